// The program fuzzer's grammar, inside: the decisions read from the input
// (Choices), the words and limits every writer uses, and the writer itself
// (Gen), whose parts are defined in eval_grammar.cpp (literals, calls,
// expressions, control, parse rules, self-modifying code, statements) and
// eval_grammar_pure.cpp (pure recursive functions). Only the grammar's own
// sources include it.
#pragma once

#include "eval_grammar.h"
#include "eval_vocabulary.h"

#include "runtime/cell.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace oru::eval_grammar::detail {

// ---------------------------------------------------------------------------
// Decisions

// The input read one decision at a time. Past its end every answer is 0 (and
// no chance is taken).
class Choices {
public:
    Choices(const u8* data, size_t size) : data_(data), size_(size) {}

    bool exhausted() const { return at_ >= size_; }
    // 0 .. n-1 (0 when n < 2): one byte, two when n needs them.
    u32 below(u32 n) {
        if (n < 2) return 0;
        u32 v = byte();
        if (n > 256) v = (v << 8) | byte();
        return v % n;
    }
    // True with the chance in256 / 256.
    bool chance(u32 in256) { return !exhausted() && byte() < in256; }
    // An index chosen by weights: the first entry is the answer past the end.
    template <size_t N>
    u32 weighted(const u8 (&weights)[N]) {
        u32 total = 0;
        for (u8 w : weights) total += w;
        u32 v = below(total);
        for (u32 i = 0; i < N; i++) {
            if (v < weights[i]) return i;
            v -= weights[i];
        }
        return 0;
    }

private:
    u32 byte() { return at_ < size_ ? data_[at_++] : 0; }
    const u8* data_;
    size_t size_;
    size_t at_ = 0;
};

// ---------------------------------------------------------------------------
// The grammar

// The words programs use for their own values (set, read, looped over,
// thrown as names), and the object fields.
inline constexpr const char* variables[] = {"a", "b", "c", "s", "o", "f", "g", "x", "p", "t", "d", "e"};
inline constexpr const char* fields[] = {"x", "y", "f", "self"};

inline constexpr int max_depth = 5;
inline constexpr size_t max_text = 6000;

class Gen;

// A literal generator: writes text that evaluates to a value of `type`.
struct Literal {
    u32 type;
    void (*write)(Gen& g);
};

class Gen {
public:
    explicit Gen(Choices& in) : in(in) {}

    Choices& in;
    std::string out;
    int depth = 0;
    bool varying = false;

    void put(std::string_view s) {
        if (!out.empty() && out.back() != ' ' && out.back() != '\n' && out.back() != '[' &&
            out.back() != '(' && s.size() && s[0] != ']' && s[0] != ')')
            out += ' ';
        out += s;
    }
    bool deep() const { return depth >= max_depth || out.size() >= max_text / 4; }

    template <size_t N>
    const char* one_of(const char* const (&list)[N]) {
        return list[in.below(N)];
    }
    void variable() { put(one_of(variables)); }

    void program(std::vector<std::string>& list);
    void statements(u32 most);
    void statement();
    void expression();
    void code_block();
    void data_block();
    void literal();
    void literal_of(const Param& p);
    void call(const Callable& c);
    void argument(const Param& p);
    void control();
    void unwinding();
    void self_modifying();
    void path();
    void set_path();
    void parse_call();
    void parse_rules();
    void parse_rule();
    void do_source();
    void nested_reduce();
    void function_value();
    void object_value();
    void object_fields();
    void object_definition();
    void pure_functions();
    void switch_loop();
};

struct Deeper {
    Gen& g;
    explicit Deeper(Gen& g) : g(g) { g.depth++; }
    ~Deeper() { g.depth--; }
};

}  // namespace oru::eval_grammar::detail
