// The program fuzzer's grammar (eval_grammar.h): the decisions read from
// the input, the vocabulary of callables read from the global context, and
// the writers of literals, calls, expressions, control, parse rules,
// self-modifying code and statements; the pure recursive functions are in
// eval_grammar_pure.cpp, what both share in eval_grammar_gen.h.
#include "eval_grammar.h"
#include "eval_grammar_gen.h"
#include "eval_vocabulary.h"

#include "boot/boot.h"
#include "codecs/lexer.h"
#include "runtime/actions.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives.h"
#include "interpreter/natives_output.h"
#include "interpreter/parse.h"
#include "interpreter/trace.h"
#include "runtime/stack.h"
#include "runtime/budget.h"
#include "runtime/collector.h"
#include "runtime/console.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "boot/start.h"
#include "runtime/system.h"
#include "runtime/unicode.h"
#include "runtime/words.h"
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using namespace oru;
namespace oru::eval_grammar::detail {

namespace {

// --- Literals: one row per datatype --------------------------------------------

template <size_t N>
void put_one(Gen& g, const char* const (&list)[N]) {
    g.put(g.one_of(list));
}

void lit_none(Gen& g) { g.put("none"); }
void lit_unset(Gen& g) {
    static const char* const texts[] = {"()", "get/any 'unset-word", "do []"};
    put_one(g, texts);
}
void lit_logic(Gen& g) {
    static const char* const texts[] = {"true", "false", "on", "no"};
    put_one(g, texts);
}
void lit_integer(Gen& g) {
    static const char* const texts[] = {"0",     "1",          "-1",          "2",       "3",       "7",
                                        "255",   "65536",      "2147483647",  "-2147483648", "-2147483647",
                                        "1000000", "-100",     "1073741824",  "99999999999", "16",
                                        "58",    "64",         "13",          "-25"};
    if (g.in.chance(128)) g.put(std::to_string(static_cast<i32>(g.in.below(12)) - 3));
    else put_one(g, texts);
}
void lit_float(Gen& g) {
    static const char* const texts[] = {"0.0",    "-0.0",      "1.5",   "-2.5",    "0.1",  "1e308", "-1e308",
                                        "1e-308", "4.9e-324",  "3.0",   "2147483648.0", "-2147483649.0",
                                        "(1e308 * 10)", "(0.0 / 0.0)", "1.7976931348623157e308"};
    put_one(g, texts);
}
void lit_char(Gen& g) {
    static const char* const texts[] = {"#\"a\"", "#\"^/\"", "#\"^@\"", "#\"^(FF)\"", "#\"^(1F600)\"",
                                        "#\"^(10FFFF)\"", "#\" \"", "#\"^^\""};
    put_one(g, texts);
}
void lit_string(Gen& g) {
    static const char* const texts[] = {"\"\"",        "\"abc\"",       "\"a^/b\"",  "\"^\"q^\"\"",
                                        "\"\xC3\xA9\xE2\x82\xAC\"", "\"^(1F600)\"", "\"a^(00)b\"", "{}",
                                        "{x {y} z}",   "copy \"\"",     "tail \"ab\"", "next \"abc\"",
                                        "\"123\"",     "\"a b c\"",
                                        // JSON and CSV texts for load-json and load-csv
                                        "{{\"a\": [1, -2.5e3, \"\\u00e9\\ud83d\\ude00\", null], \"b c\": {}}}",
                                        "\"a,b^/^\"c^\"^\"d^\",e^M^/\""};
    put_one(g, texts);
}
// Words some natives read as names: checksum methods, compression
// codecs, date, time, point and email fields.
constexpr const char* named_words[] = {"sha256", "md5", "crc32", "adler32", "tcp", "sha1", "sha512", "hash",
                                       "zlib", "deflate", "gzip", "month", "year", "zone", "time", "hour",
                                       "weekday", "x", "z", "user", "host"};

void lit_word(Gen& g) {
    if (g.in.chance(24)) {
        g.put("'");
        g.out += g.one_of(named_words);
    } else if (g.in.chance(128)) {
        g.put("'");
        g.out += g.one_of(variables);
    } else if (!callables.empty()) {
        g.put("'");
        g.out += callables[g.in.below(static_cast<u32>(callables.size()))].name;
    } else {
        g.put("'a");
    }
}
void lit_set_word(Gen& g) {
    g.put("pick [");
    g.out += g.one_of(variables);
    g.out += ":] 1";
}
void lit_get_word(Gen& g) {
    g.put("pick [:");
    g.out += g.one_of(variables);
    g.out += "] 1";
}
void lit_lit_word(Gen& g) {
    g.put("pick ['");
    g.out += g.one_of(variables);
    g.out += "] 1";
}
void lit_refinement(Gen& g) {
    static const char* const texts[] = {"/only", "/part", "/x", "/deep", "/local"};
    put_one(g, texts);
}
void lit_issue(Gen& g) {
    static const char* const texts[] = {"#a", "#123", "#x-y"};
    put_one(g, texts);
}
void lit_path(Gen& g) {
    static const char* const texts[] = {"pick [a/b] 1", "pick [o/x] 1", "pick [a/1/(1 + 1)] 1", "pick [s/2] 1"};
    put_one(g, texts);
}
void lit_lit_path(Gen& g) {
    static const char* const texts[] = {"'a/b", "'o/x/y", "'s/1"};
    put_one(g, texts);
}
void lit_set_path(Gen& g) {
    static const char* const texts[] = {"pick [a/b:] 1", "pick [o/x:] 1", "pick [s/1:] 1"};
    put_one(g, texts);
}
void lit_get_path(Gen& g) {
    static const char* const texts[] = {"pick [:a/b] 1", "pick [:o/f] 1"};
    put_one(g, texts);
}
void lit_block(Gen& g) {
    static const char* const holding_themselves[] = {"(s: copy [] append/only s s s)",
                                                     "(s: copy [1 [2]] append/only s/2 s s)",
                                                     "(s: copy [] insert/only s s insert/only s s s)"};
    if (g.in.chance(16)) put_one(g, holding_themselves);
    else if (g.in.chance(128)) g.code_block();
    else g.data_block();
}
void lit_paren(Gen& g) {
    g.put("to paren!");
    g.data_block();
}
void lit_datatype(Gen& g) {
    u32 t = 1 + g.in.below(registry::highest_type);
    for (u32 i = 0; i < registry::highest_type && !registry::datatypes[t].name; i++)
        t = t % registry::highest_type + 1;
    g.put(registry::datatypes[t].name ? registry::datatypes[t].name : "integer!");
}
void lit_typeset(Gen& g) {
    if (typeset_words.empty()) return g.put("any-type!");
    g.put(typeset_words[g.in.below(static_cast<u32>(typeset_words.size()))]);
}
void lit_native(Gen& g) {
    if (callables.empty()) return g.put(":print");
    const Callable& c = callables[g.in.below(static_cast<u32>(callables.size()))];
    g.varying |= c.varying;
    g.put(":");
    g.out += c.name;
}
void lit_op(Gen& g) {
    if (operators.empty()) return g.put(":print");
    g.put(":");
    g.out += operators[g.in.below(static_cast<u32>(operators.size()))];
}
void lit_function(Gen& g) { g.function_value(); }
void lit_routine(Gen& g) {
    for (const Callable& c : callables)
        if (c.kind == type::routine) {
            g.put(":");
            g.out += c.name;
            return;
        }
    g.put(":print");
}
void lit_object(Gen& g) {
    if (g.in.chance(16)) g.put("(o: make object! [x: none] o/x: o o)");
    else g.object_value();
}
void lit_error(Gen& g) {
    static const char* const texts[] = {"make error! \"boom\"", "try [1 / 0]", "try [do \"1 +\"]",
                                        "make error! [type: 'math id: 'zero-divide]", "try [unset-word]",
                                        "make error! [type: 'user id: 'message arg1: \"x\"]"};
    put_one(g, texts);
}
void lit_time(Gen& g) {
    static const char* const texts[] = {"1:30", "-0:00:01.5", "1:02:03", "0:00", "23:59:59.999999", "-596523:14:07",
                                        "596523:14:07.999"};
    put_one(g, texts);
}
void lit_date(Gen& g) {
    static const char* const texts[] = {"1-Jan-2020",         "29-Feb-2000/23:59:59+05:00", "5-Mar-2021/10:00+05:30",
                                        "2021-03-05T10:00Z",  "1-Jan-0001",                 "31-Dec-9999/23:59:59",
                                        "5-Mar-2021/0:00-12:00", "31-Jan-2021/10:00"};
    put_one(g, texts);
}
void lit_money(Gen& g) { g.put(g.in.chance(128) ? "$1.50" : "-EUR$1'000"); }
void lit_pair(Gen& g) {
    static const char* const texts[] = {"10x20", "2x3", "-2147483648x0", "0x0", "2147483647x-1"};
    put_one(g, texts);
}
void lit_tuple(Gen& g) {
    static const char* const texts[] = {"1.2.3", "255.255.255.255", "0.0.0", "1.2.3.4.5.6.7.8.9.10.11.12"};
    put_one(g, texts);
}
void lit_percent(Gen& g) {
    static const char* const texts[] = {"50%", "-0.5%", "0%", "12.5%", "100%", "10000000000.5%"};
    put_one(g, texts);
}
void lit_point2D(Gen& g) {
    static const char* const texts[] = {"(1, 2)", "(0, 0)", "(1e308, -1e308)", "(-0.5, 2147483648)"};
    put_one(g, texts);
}
void lit_point3D(Gen& g) {
    static const char* const texts[] = {"(1, 2, 3)", "(1.5, -2, 3)", "(-0.0, 1, 2)", "(0, 0, 1e-308)"};
    put_one(g, texts);
}
void lit_binary(Gen& g) {
    // Now and then a codec's output, which decompress reads.
    static const char* const texts[] = {"#{0102}", "#{}", "64#{YWJj}", "2#{00000001}", "16#{0A0B}",
                                        "copy #{616263}", "#{FF00FF00FF}", "compress \"aaaaab\" 'zlib",
                                        "compress #{} 'gzip", "compress \"abc^(1F600)\" 'deflate",
                                        "#{789C030000000001}", "#{1F8B08000000000000FF}"};
    put_one(g, texts);
}
void lit_file(Gen& g) { g.put(g.in.chance(128) ? "%a.txt" : "%\"a b\""); }
void lit_url(Gen& g) { g.put("http://x.com/a%20b"); }
void lit_tag(Gen& g) {
    static const char* const texts[] = {"<b>", "<a href='x'>", "</b>", "copy <b>"};
    put_one(g, texts);
}
void lit_email(Gen& g) {
    static const char* const texts[] = {"user@host.org", "a@b.com", "copy x@y"};
    put_one(g, texts);
}
void lit_ref(Gen& g) {
    static const char* const texts[] = {"@name", "@a", "copy @ref"};
    put_one(g, texts);
}
void lit_vector(Gen& g) {
    static const char* const texts[] = {"make vector! [integer! 8 [1 2 300]]", "make vector! [1.5 2.0]",
                                        "make vector! [integer! 32 3]", "make vector! []",
                                        "make vector! [char! 16 [#\"a\"]]", "make vector! [percent! 32 [50%]]"};
    put_one(g, texts);
}
// A port needs a scheme the program registers: without one, make raises.
void lit_port(Gen& g) {
    static const char* const texts[] = {"make port! [scheme: 'x]", "make port! []"};
    put_one(g, texts);
}

void lit_bitset(Gen& g) {
    static const char* const texts[] = {"make bitset! \"abc\"", "make bitset! 64", "make bitset! [#\"a\" - #\"z\"]",
                                        "complement make bitset! \"x\"", "make bitset! #{FF00}"};
    put_one(g, texts);
}
// The integer keys share their low bits (multiples of 2^16 and 2^24, their
// negatives) beside a float of equal value; the last text looks some up,
// found and not, and puts one more, before it gives the map.
void lit_map(Gen& g) {
    static const char* const texts[] = {
        "#[a 1 b 2]", "#[]", "make map! [\"k\" 1 2 [x]]", "copy #[a #[b 1]]",
        "make map! [0 a 65536 b -65536 c 131072 d 16777216 e -1 f 1.0 g 1 h]",
        "first reduce [mk: make map! [65536 1 131072 2 196608 3 -65536 4 16777216 5 1 6] select mk 131072 "
        "select mk 65537 select mk -65536 put mk 33554432 7 remove/key mk 65536 mk]"};
    put_one(g, texts);
}
void lit_hash(Gen& g) {
    static const char* const texts[] = {"make hash! [a 1 b 2]", "make hash! []", "make hash! 10"};
    put_one(g, texts);
}
void lit_handle(Gen& g) { g.put("null-handle"); }
void lit_event(Gen& g) {
    static const char* const texts[] = {"make event! [type: 'key key: #\"a\"]", "make event! [type: 'down]"};
    put_one(g, texts);
}
void lit_image(Gen& g) {
    static const char* const texts[] = {"make image! [2x2 1.2.3]", "make image! 0x0", "make image! [1x3 #{010203}]"};
    put_one(g, texts);
}

// ORDER: the first row is the answer past the input's end: keep it a leaf.
// A new datatype adds its row here (start-up stops on a registered datatype
// with no row that is not in no_literal).
const Literal literals[] = {
    {type::none, lit_none},         {type::unset, lit_unset},         {type::logic, lit_logic},
    {type::integer, lit_integer},   {type::float_, lit_float},        {type::char_, lit_char},
    {type::string, lit_string},     {type::word, lit_word},           {type::set_word, lit_set_word},
    {type::get_word, lit_get_word}, {type::lit_word, lit_lit_word},   {type::refinement, lit_refinement},
    {type::issue, lit_issue},       {type::path, lit_path},           {type::lit_path, lit_lit_path},
    {type::set_path, lit_set_path}, {type::get_path, lit_get_path},   {type::block, lit_block},
    {type::paren, lit_paren},       {type::datatype, lit_datatype},   {type::typeset, lit_typeset},
    {type::native, lit_native},     {type::action, lit_native},       {type::op, lit_op},
    {type::function, lit_function}, {type::routine, lit_routine},     {type::object, lit_object},
    {type::error, lit_error},
    {type::time, lit_time},         {type::date, lit_date},           {type::money, lit_money},
    {type::pair, lit_pair},         {type::tuple, lit_tuple},         {type::percent, lit_percent},
    {type::point2D, lit_point2D},   {type::point3D, lit_point3D},       {type::binary, lit_binary},
    {type::file, lit_file},
    {type::url, lit_url},           {type::tag, lit_tag},             {type::email, lit_email},
    {type::ref, lit_ref},           {type::vector, lit_vector},       {type::port, lit_port},
    {type::bitset, lit_bitset},     {type::map, lit_map},             {type::hash, lit_hash},
    {type::handle, lit_handle},     {type::event, lit_event},         {type::image, lit_image},
};
constexpr u32 literal_count = sizeof literals / sizeof literals[0];

// Registered datatypes with no row: no value of theirs reaches a program
// (symbol!, context!), the runtime alone makes one (triple!), or the type
// has no values of its own (series!).
constexpr u32 no_literal[] = {type::symbol, type::context, type::triple, type::series};

// Every registered datatype has its row, or is listed in no_literal.
void check_literal_rows() {
    for (u32 t = 1; t <= registry::highest_type; t++) {
        if (!registry::datatypes[t].name) continue;
        bool found = std::find(std::begin(no_literal), std::end(no_literal), t) != std::end(no_literal);
        for (const Literal& l : literals) found |= l.type == t;
        if (found) continue;
        std::fprintf(stderr, "eval_fuzz: %s has no row in the table of literals (tests/fuzz/eval_fuzz.cpp)\n",
                     registry::datatypes[t].name);
        std::abort();
    }
}
// The rows before block!'s write no nested code.
constexpr u32 leaf_rows = 17;
static_assert(leaf_rows < literal_count);

}  // namespace

void Gen::literal() {
    // Past the depth limit only the leaves: the first rows up to block!.
    const u32 rows = deep() ? leaf_rows : literal_count;
    literals[in.below(rows)].write(*this);
}

// A value of one of the argument's types when the table has one, else any.
void Gen::literal_of(const Param& p) {
    if (!p.typed) return literal();
    u32 fits[literal_count];
    u32 n = 0;
    for (u32 i = 0; i < literal_count; i++)
        if (typeset::member_q(p.types, literals[i].type) && (!deep() || i < leaf_rows)) fits[n++] = i;
    // Past the depth limit the rows that nest write their shortest form.
    if (n == 0)
        for (u32 i = 0; i < literal_count; i++)
            if (typeset::member_q(p.types, literals[i].type)) fits[n++] = i;
    if (n == 0) return literal();
    literals[fits[in.below(n)]].write(*this);
}

void Gen::data_block() {
    put("[");
    if (!deep()) {
        Deeper d(*this);
        for (u32 n = in.below(5); n > 0; n--) {
            if (in.chance(64)) variable();
            else literal();
        }
    }
    put("]");
}

void Gen::code_block() {
    put("[");
    if (!deep()) {
        Deeper d(*this);
        statements(4);
    }
    put("]");
}

// --- Calls ---------------------------------------------------------------------

void Gen::argument(const Param& p) {
    if (p.fetch == Param::literal) {
        // A quoted argument: a word mostly, else whatever comes.
        if (in.chance(192)) variable();
        else literal();
        return;
    }
    // Mostly a value of the right types, now and then anything at all.
    if (in.chance(40) && !deep()) {
        Deeper d(*this);
        expression();
    } else if (in.chance(210)) {
        literal_of(p);
    } else {
        literal();
    }
}

void Gen::call(const Callable& c) {
    varying |= c.varying;
    put(c.name);
    // Refinements in any combination and order, one now and then twice.
    std::vector<const Refinement*> used;
    for (const Refinement& r : c.refinements)
        if (in.chance(64)) used.push_back(&r);
    for (size_t i = 1; i < used.size(); i++)
        if (in.chance(64)) std::swap(used[i - 1], used[i]);
    if (!used.empty() && in.chance(8)) used.push_back(used[in.below(static_cast<u32>(used.size()))]);
    for (const Refinement* r : used) {
        out += '/';
        out += r->name;
    }
    Deeper d(*this);
    // Now and then an argument short: the call runs into what follows.
    const bool short_one = in.chance(6);
    for (u32 i = 0; i < c.params.size(); i++) {
        if (short_one && i + 1 == c.params.size()) return;
        argument(c.params[i]);
    }
    for (const Refinement* r : used)
        for (const Param& p : r->params) argument(p);
}

// --- Expressions -------------------------------------------------------------------

void Gen::expression() {
    if (deep()) return literal();
    Deeper d(*this);
    static const u8 weights[] = {
        30,  // literal
        14,  // variable
        40,  // call
        12,  // operator
        5,   // paren
        5,   // get-word, lit-word
        8,   // path
        5,   // user function call
        4,   // nested reduce/compose
        3,   // function
        8,   // control construct
        4,   // unwinding
        2,   // do of generated source
        2,   // object
        6,   // parse
    };
    switch (in.weighted(weights)) {
    case 0:
        return literal();
    case 1:
        return variable();
    case 2:
        if (callables.empty()) return literal();
        return call(callables[in.below(static_cast<u32>(callables.size()))]);
    case 3:
        expression();
        if (operators.empty()) return;
        put(operators[in.below(static_cast<u32>(operators.size()))]);
        return expression();
    case 4:
        put("(");
        statements(3);
        return put(")");
    case 5:
        put(in.chance(128) ? ":" : "'");
        out += one_of(variables);
        return;
    case 6:
        return path();
    case 7: {
        static const char* const calls[] = {"f", "g", "f/r", "g/t", "o/f", "f/t/r", "pf", "pg"};
        put(one_of(calls));
        for (u32 n = in.below(4); n > 0; n--) expression();
        return;
    }
    case 8:
        return nested_reduce();
    case 9:
        return function_value();
    case 10:
        return control();
    case 11:
        return unwinding();
    case 12:
        return do_source();
    case 13:
        return object_value();
    case 14:
        return parse_call();
    }
}

namespace {

// A path: mostly a field the head's value has (the program's typed
// variables: p a pair or point, t a tuple or time, d a date, e an email),
// else any head with any selector.
constexpr const char* path_heads[] = {"a", "b", "s", "o", "o/f", "o/x", "a/1", "b/2", "p", "t", "d", "e", "d/time"};
constexpr const char* path_tails[] = {"1", "2", "3", "x", "y", "z", "f", "self", "0", "-1", "2147483647",
                                      "month", "day", "year", "zone", "time", "date", "hour", "minute", "second",
                                      "weekday", "yearday", "julian", "week", "isoweek", "timezone", "user", "host"};
struct FieldPath {
    const char* head;
    std::initializer_list<const char*> fields;
};
const FieldPath field_paths[] = {
    {"p", {"x", "y", "z", "1", "2", "3"}},
    {"t", {"1", "2", "3", "4", "hour", "minute", "second"}},
    {"d", {"year", "month", "day", "zone", "time", "date", "hour", "minute", "second", "weekday", "yearday",
           "julian", "week", "isoweek", "timezone", "1", "14", "15"}},
    {"e", {"user", "host", "1"}},
};

}  // namespace

void Gen::path() {
    if (in.chance(128)) {
        const FieldPath& f = field_paths[in.below(std::size(field_paths))];
        put(f.head);
        out += '/';
        out += f.fields.begin()[in.below(static_cast<u32>(f.fields.size()))];
        return;
    }
    put(one_of(path_heads));
    out += '/';
    if (in.chance(40)) {
        out += '(';
        expression();
        out += ')';
    } else {
        out += one_of(path_tails);
    }
}

// A set-path and the value it writes.
void Gen::set_path() {
    static const char* const targets[] = {"a/1", "b/2", "o/x", "s/1", "o/f", "a/x"};
    if (in.chance(128)) path();
    else put(one_of(targets));
    out += ':';
    expression();
}

void Gen::function_value() {
    static const char* const specs[] = {"[]", "[n]", "[n m]", "[n /r m]", "[n [integer!] /local l]",
                                        "['n]", "[:n]", "[n [block! string!] /r /t m [integer!]]"};
    static const char* const makers[] = {"func", "function", "does", "has"};
    if (in.chance(16)) {
        put("make function! reduce [");
        put(one_of(specs));
        code_block();
        put("]");
        return;
    }
    const char* maker = one_of(makers);
    put(maker);
    if (std::strcmp(maker, "does") != 0) put(std::strcmp(maker, "has") == 0 ? "[l]" : one_of(specs));
    code_block();
}

void Gen::object_value() {
    put(in.chance(200) ? "make object! [" : "construct [");
    object_fields();
    put("]");
}

void Gen::object_fields() {
    if (deep()) return;
    Deeper d(*this);
    for (u32 n = in.below(4); n > 0; n--) {
        put(one_of(fields));
        out += ':';
        expression();
    }
}

// Objects that share a layout: made twice from one spec block, from `o`
// (with or without new fields) or copied, so that one of them grows while
// the others are still around. Or an object whose method reads and stores
// its fields, called by path in a loop, a field or the method's body
// changed between calls, or a copy's method called (its body bound to the
// copy), or a change handler watching the stores.
void Gen::object_definition() {
    if (in.chance(24)) {
        static const char* const bodies[] = {"[x: x + n y: x - n]", "[x: x * 2 + n y: y + x x]",
                                             "[y: x x: n + y]", "[x: x + n f]", "[x: x + n y: n / x]"};
        static const char* const between[] = {"o/x: 1", "o/x: \"s\"", "o/y: none", "o: make o [x: 2]",
                                               "append body-of :o/f [x]", "o/x: 2147483647", "o/f: :add",
                                               "o: make o [on-change*: func [w a b] [t: w]]"};
        put("o: make object! [x: 1 y: 0 f: func [n] ");
        put(one_of(bodies));
        put("] loop 3 [o/f ");
        literal();
        put("]");
        if (in.chance(2)) put(one_of(between));
        put(" loop 2 [o/f ");
        literal();
        put("]");
        return;
    }
    switch (in.below(5)) {
    case 0:
        put("loop 2 [o: make object! [");
        object_fields();
        put("]]");
        return;
    case 1:
        put("o: make o [");
        object_fields();
        put("]");
        return;
    case 2:
        put("o: copy o");
        return;
    default:
        put("o:");
        return object_value();
    }
}

void Gen::nested_reduce() {
    static const char* const forms[] = {"reduce", "compose", "compose/deep", "compose/only", "compose/into",
                                        "compose/deep/only", "reduce/into"};
    const char* form = one_of(forms);
    put(form);
    put("[");
    {
        Deeper d(*this);
        for (u32 n = in.below(4); n > 0 && !deep(); n--) {
            switch (in.below(4)) {
            case 0:
                expression();
                break;
            case 1:
                put("(");
                statements(2);
                put(")");
                break;
            case 2:
                nested_reduce();
                break;
            case 3:
                put("[");
                put("(");
                expression();
                put(")");
                variable();
                put("]");
                break;
            }
        }
    }
    put("]");
    if (std::strstr(form, "/into")) {
        if (in.chance(128)) put("copy []");
        else variable();
    }
}

// --- Control ------------------------------------------------------------------------

void Gen::unwinding() {
    static const char* const plain[] = {"break", "continue", "exit", "break/return", "return", "throw",
                                        "throw/name"};
    const u32 k = in.below(7);
    put(plain[k]);
    if (k >= 3) expression();
    if (k == 6) {
        put("'");
        out += one_of(variables);
    }
}

void Gen::control() {
    static const u8 weights[] = {
        10,  // if / unless / either
        8,   // loop / repeat
        5,   // while / until
        4,   // forever with break
        5,   // foreach / forall / remove-each
        8,   // try / try/all
        7,   // catch with throw
        4,   // case / switch
        3,   // any / all
        3,   // do block, do/next
    };
    switch (in.weighted(weights)) {
    case 0:
        switch (in.below(3)) {
        case 0:
            put("if");
            expression();
            return code_block();
        case 1:
            put("unless");
            expression();
            return code_block();
        default:
            put("either");
            expression();
            code_block();
            return code_block();
        }
    case 1:
        if (in.chance(128)) {
            put("loop");
        } else {
            put("repeat");
            variable();
        }
        put(std::to_string(static_cast<i32>(in.below(6)) - 1));
        return code_block();
    case 2:
        // A counter keeps most of them finite; the step budget the rest.
        if (in.chance(128)) {
            put("x: 0 while [(x: x + 1) <");
            put(std::to_string(in.below(5)));
            put("]");
            return code_block();
        }
        put("until [");
        statements(3);
        put("true]");
        return;
    case 3:
        put("forever [");
        statements(3);
        put("break]");
        return;
    case 4: {
        static const char* const loops[] = {"foreach", "remove-each", "forall"};
        const char* loop = one_of(loops);
        put(loop);
        if (std::strcmp(loop, "forall") == 0) {
            put(in.chance(128) ? "s" : "b");
            return code_block();
        }
        if (in.chance(40)) put("[x y]");
        else variable();
        if (in.chance(128)) variable();
        else literal();
        return code_block();
    }
    case 5: {
        static const char* const tries[] = {"try", "try/all", "try/keep", "try/all/keep"};
        put(one_of(tries));
        return code_block();
    }
    case 6:
        if (in.chance(128)) {
            put("catch");
            return code_block();
        }
        put("catch/name");
        code_block();
        if (in.chance(128)) {
            put("'");
            out += one_of(variables);
        } else {
            put("[a b]");
        }
        return;
    case 7:
        if (in.chance(128)) {
            put(in.chance(128) ? "case [" : "case/all [");
            for (u32 n = in.below(3); n > 0; n--) {
                expression();
                code_block();
            }
            put("]");
            return;
        }
        {
            const bool fallback = in.chance(128);
            put(fallback ? "switch/default" : "switch");
            expression();
            put("[");
            for (u32 n = in.below(3); n > 0; n--) {
                literal();
                code_block();
            }
            put("]");
            if (fallback) code_block();
        }
        return;
    case 8:
        put(in.chance(128) ? "any [" : "all [");
        statements(3);
        put("]");
        return;
    case 9:
        if (in.chance(128)) {
            put("do");
            return code_block();
        }
        put("do/next");
        code_block();
        put("'x");
        return;
    }
}

// --- Parse -----------------------------------------------------------------------

// parse over an input the rules' parens can reach as `s`, with refinements
// in any combination: /part as a count, a float or a position, /trace with
// a callback that stops after some events or misbehaves.
void Gen::parse_call() {
    const bool case_q = in.chance(48), part_q = in.chance(64), trace_q = in.chance(48);
    if (trace_q) put("(x: 0");
    put("parse");
    if (case_q) out += "/case";
    // /part and /trace in either order: their arguments follow it.
    const bool trace_first = trace_q && part_q && in.chance(128);
    if (trace_first) out += "/trace";
    if (part_q) out += "/part";
    if (trace_q && !trace_first) out += "/trace";
    static const char* const inputs[] = {
        "copy \"aab=A\"", "copy \"a^(1F600)b\"", "copy \"ab^(0101)a\"", "copy \"\"", "copy [1 a \"a\" [a] 2.5 #\"a\" <b> a/b]",
        "copy [a a b]", "copy []", "copy #{616162}", "copy <aab>", "copy 'a/b/c", "copy \"AaB\"",
        "next copy \"xaab\"",
    };
    Deeper d(*this);
    put("s:");
    if (in.chance(24)) literal();
    else if (in.chance(16)) variable();
    else put(one_of(inputs));
    if (in.chance(16)) literal();
    else parse_rules();
    auto part = [&] {
        static const char* const parts[] = {"2", "0", "-1", "2.5", "skip s 2", "tail s", "\"xx\"", "100",
                                            "2147483647"};
        put(one_of(parts));
    };
    auto trace = [&] {
        static const char* const callbacks[] = {
            "func [e m r i v] [(x: x + 1) < 4]", "func [e m r i v] [false]", "func [e m r i v] [true]",
            "func [e m r i v] [none]", "func [e] [true]", ":print",
            "func [e m r i v] [clear s true]", "func [e m r i v] [throw 1]",
        };
        if (in.chance(24)) function_value();
        else put(one_of(callbacks));
    };
    if (trace_first) trace();
    if (part_q) part();
    if (trace_q && !trace_first) trace();
    if (trace_q) put(")");
}

void Gen::parse_rules() {
    put("[");
    {
        Deeper d(*this);
        for (u32 n = 1 + in.below(5); n > 0 && !deep(); n--) {
            parse_rule();
            if (in.chance(24)) put("|");
        }
    }
    put("]");
}

// One rule: keywords with what they take, matches, captures, collect and
// keep, edits of the input, and parens that edit, throw, break or parse.
void Gen::parse_rule() {
    static const char* const matches[] = {
        "\"a\"", "\"ab\"", "\"\"", "#\"a\"", "#\"A\"", "#\"b\"", "\"^(1F600)\"", "1", "2", "'a", "'b", "a",
        "<b>", "#{61}", "2.5", "[a]", "integer!", "string!", "char!", "word!", "block!", "any-string!", "number!",
        "any-type!", "\"=\"", "#\"^(0101)\"", "a/b", "quote 1", "quote [a]",
    };
    static const char* const plain[] = {"skip", "end", "none", "fail", "break", "reject", "to end", "thru end"};
    static const char* const edits[] = {"(append s \"x\")", "(clear s)", "(remove s)", "(insert s 1)",
                                        "(change s #\"z\")", "(s: 1)", "(s: next s)", "(x: 1)"};
    static const char* const exits[] = {"(throw 1)", "(break)", "(1 / 0)", "(return 1)", "(exit)",
                                        "(throw/name 2 'a)", "(continue)"};
    static const u8 weights[] = {
        20,  // a value to match
        8,   // skip, end, none, fail, break, reject
        14,  // repetition: some, any, opt, while, counts
        6,   // to, thru, not, ahead
        4,   // into a block
        8,   // copy or set a word
        4,   // marks: x: and :x
        6,   // collect
        6,   // keep
        6,   // insert, remove, change
        6,   // a paren that edits the input
        3,   // a paren that leaves
        3,   // a paren that parses again, or runs statements
        3,   // quote, if, case
        6,   // a nested block of alternatives
        3,   // a variable or a literal as a rule
    };
    if (deep()) return put(one_of(matches));
    Deeper d(*this);
    switch (in.weighted(weights)) {
    case 0:
        return put(one_of(matches));
    case 1:
        return put(one_of(plain));
    case 2: {
        static const char* const reps[] = {"some", "any", "opt", "while", "2", "0 2", "1 3", "3 1", "-1"};
        put(one_of(reps));
        return parse_rule();
    }
    case 3: {
        static const char* const looks[] = {"to", "thru", "not", "ahead"};
        put(one_of(looks));
        return parse_rule();
    }
    case 4:
        put("into");
        return parse_rules();
    case 5:
        put(in.chance(128) ? "copy" : "set");
        variable();
        return parse_rule();
    case 6:
        if (in.chance(128)) {
            variable();
            out += ':';
        } else {
            put(":");
            out += one_of(variables);
        }
        return;
    case 7: {
        static const char* const modes[] = {"collect", "collect", "collect set x", "collect into b",
                                            "collect after b", "collect into s", "collect set a"};
        put(one_of(modes));
        return in.chance(200) ? parse_rules() : parse_rule();
    }
    case 8:
        put(in.chance(64) ? "keep pick" : "keep");
        if (in.chance(48)) {
            put("(");
            expression();
            return put(")");
        }
        return parse_rule();
    case 9:
        switch (in.below(3)) {
        case 0:
            put(in.chance(64) ? "insert only" : "insert");
            if (in.chance(48)) variable();
            return put(one_of(matches));
        case 1:
            put("remove");
            return parse_rule();
        default:
            put(in.chance(64) ? "change only" : "change");
            parse_rule();
            if (in.chance(48)) {
                put("(");
                expression();
                return put(")");
            }
            return put(one_of(matches));
        }
    case 10:
        return put(one_of(edits));
    case 11:
        return put(one_of(exits));
    case 12:
        put("(");
        if (in.chance(128)) {
            put(in.chance(128) ? "parse s" : "parse copy \"ab\"");
            parse_rules();
        } else {
            statements(2);
        }
        return put(")");
    case 13:
        switch (in.below(3)) {
        case 0:
            put("quote");
            return literal();
        case 1:
            put("if (");
            expression();
            return put(")");
        default:
            put("case");
            return variable();
        }
    case 14:
        return parse_rules();
    default:
        if (in.chance(128)) variable();
        else literal();
        return;
    }
}

// --- Self-modifying code ------------------------------------------------------

void Gen::self_modifying() {
    static const char* const edits[] = {
        "append b [x: 1]", "clear b", "clear head b", "insert b [x: 2]", "remove b", "change b [x: 3]",
        "poke b 1 [x]", "append/only b b", "take b", "insert head b 'x", "remove head b", "reverse b",
        // Every other route that writes a block's cells, on the block that runs.
        "sort b", "b/1: 'x", "swap b next b", "bind b context [x: 5]", "parse b [insert (0) to end]",
        "parse b [change skip [y] to end]", "parse b [remove skip to end]", "change/part b [x: 4] 2",
        // A collection while the block runs (its value left out: it varies).
        "recycle none", "append b [recycle none]",
        // Moves within the block and in-place filters.
        "move b tail b", "move/part next b b 2", "trim b", "alter b 'x", "replace b [x] [y: 1]",
    };
    switch (in.below(8)) {
    case 4: {
        // A series changed by the loop that walks it, or by the native
        // reading it as code.
        static const char* const walkers[] = {"foreach x s", "forall s", "remove-each x s", "foreach [x y] s",
                                              "any s", "all s", "case s", "reduce s", "compose s"};
        static const char* const changes[] = {"clear s", "clear head s", "append s [1 2]", "insert s 0",
                                              "remove s", "remove head s", "take s", "s: next s", "s: 1",
                                              "poke s 1 none", "insert/dup s 1 100", "change s [x]"};
        const char* walker = one_of(walkers);
        const bool body = std::strncmp(walker, "for", 3) == 0 || std::strncmp(walker, "remove", 6) == 0;
        if (!body) {
            // The series is the code, and it changes itself.
            put("s: copy [1 (");
            put(one_of(changes));
            put(") 2 (");
            put(one_of(changes));
            put(") 3]");
            return put(walker);
        }
        put(in.chance(128) ? "s: copy [1 2 3 4]" : "s: copy \"abcd\"");
        put(walker);
        put("[");
        {
            Deeper d(*this);
            statements(1);
            put(one_of(changes));
            statements(1);
            put(in.chance(128) ? "true" : "false");
        }
        put("]");
        return;
    }
    case 0: {
        // A block that edits itself while it runs: on every run, or on a
        // later one only, after the loop has run it often enough to plan it
        // (the loop at top level or inside a function).
        const bool late = in.chance(96);
        if (late) put("k: 0");
        put("b: copy [");
        {
            Deeper d(*this);
            statements(2);
            put(late ? "(k: k + 1 if k = 3 [" : "(");
            put(one_of(edits));
            put(late ? "])" : ")");
            statements(2);
        }
        put("]");
        if (late) put(in.chance(128) ? "loop 5 b" : "f: func [n] [loop n b] f 5");
        else put(in.chance(128) ? "do b" : in.chance(128) ? "loop 3 b" : "x: 0 while [(x: x + 1) < 3] b");
        return;
    }
    case 1:
        // A function that replaces itself while it runs, then calls its name again.
        put(in.chance(128) ? "f: func [n] [f: " : "f: does [f: ");
        {
            Deeper d(*this);
            if (in.chance(128)) function_value();
            else expression();
            statements(2);
        }
        put("] f 1 f 2");
        return;
    case 2: {
        // A callable word given a new value inside code that is calling it.
        if (callables.empty()) return;
        const Callable& c = callables[in.below(static_cast<u32>(callables.size()))];
        put("loop 2 [");
        put(c.name);
        out += ':';
        {
            Deeper d(*this);
            expression();
        }
        put("]");
        return;
    }
    case 3: {
        // A function whose running body, or the context its words are
        // bound to, is changed by the body itself.
        static const char* const body_edits[] = {
            "append body-of :f [n]", "poke body-of :f 1 'n", "clear body-of :f", "reverse body-of :f",
            "sort body-of :f", "insert body-of :f [n: n + 1]", "remove body-of :f", "change body-of :f [1]",
            "bind body-of :f context [n: 5]", "parse body-of :f [insert (0) to end]",
            "p: body-of :f p/1: 'n", "take body-of :f", "swap body-of :f next body-of :f",
            "parse body-of :f [change skip (1) to end]", "parse body-of :f [remove skip to end]",
            "change/part body-of :f [n + 1] 2", "bind body-of :f :g", "recycle none",
            "bind body-of :f o", "append body-of :f [recycle n]",
            "move body-of :f tail body-of :f", "trim body-of :f", "move/part next body-of :f body-of :f 2",
        };
        // Now and then the edit waits for a later call, after the body has
        // run often enough to be planned.
        const u32 when = in.below(4);
        put("f: func [n] [");
        {
            Deeper d(*this);
            statements(1);
            put("(");
            if (when) put("if n = " + std::to_string(when + 1) + " [");
            put(one_of(body_edits));
            if (when) put("]");
            put(")");
            statements(1);
            put("n");
        }
        put(when ? "] f 1 f 2 f 3 f 4 f 5" : "] f 1 f 2");
        return;
    }
    case 5: {
        // Paths into an object that the running body changes, or a method
        // whose object (the context its words are bound to) changes under
        // it, after a few calls.
        static const char* const object_edits[] = {
            "o: make object! [y: 1 x: 3]", "o: make o [z: 0]", "o/x: \"a\"", "o: copy o", "set o [5 6]",
            "o: context [x: 1]", "o: 1x2", "set in o 'y 'x", "bind body-of :f context [o: none]",
            "o: make o [x: does [n]]", "unset in o 'x", "append o/y 1", "recycle none",
        };
        static const char* const method_edits[] = {
            "x: 7", "set in o 'x none", "o/x: 1.5", "bind body-of get in o 'm context [x: 0]",
            "o: make o [x: 5]", "set o [1]", "clear body-of get in o 'm", "o/m: none",
            "bind body-of get in o 'm o", "recycle none",
        };
        const u32 when = 1 + in.below(3);
        const std::string at = "if n = " + std::to_string(when) + " [";
        if (in.chance(128)) {
            put("o: make object! [x: 1 y: 2] f: func [n] [o/x: o/x + n (");
            put(at);
            put(one_of(object_edits));
            put("]) o/y: o/x o/x] f 1 f 2 f 3 f 4");
        } else {
            put("o: make object! [x: 1 m: func [n] [x: x + n (");
            put(at);
            put(one_of(method_edits));
            put("]) x]] o/m 1 o/m 2 o/m 3 o/m 4");
        }
        return;
    }
    case 6: {
        // A loop whose later runs its blocks' plans compute, select, find
        // and pick among them (on a map or a block), while a change handler
        // that one run calls edits the series walked, the map, the words
        // the body reads, or leaves the loop.
        static const char* const lookups[] = {"select m k", "find m k", "pick s k", "select s k",
                                              "pick m k",   "find s k", "select m k + 1", "pick s 2"};
        static const char* const edits[] = {
            "append s [1 2]", "clear s", "remove s", "put m 2 20", "remove/key m 1", "m: make map! [1 1]",
            "s: [9]", "k: 'a", "select: :find", "pick: :select", "recycle none", "m: 5", "break",
            "continue", "throw 1", "insert s 3", "put m 'a :negate", "t: 1.5",
        };
        const std::string when = std::to_string(1 + in.below(5));
        put("s: copy [1 2 a 3 b 1 2 3] m: make map! [1 10 2 20 a 30 3 x] t: 0 o: make object! [x: 0");
        put("on-change*: func [w old new] [if new = " + when + " [");
        put(one_of(edits));
        put("]]]");
        const std::string lookup = one_of(lookups);
        switch (in.below(3)) {
        case 0:
            put("foreach k s [t: t + 1 if " + lookup + " [t: t + 1] if k = " + when + " [o/x: k]]");
            break;
        case 1:
            put("k: 0 while [k < 7] [k: k + 1 if " + lookup + " [t: t + 1] if k = " + when + " [o/x: k]]");
            break;
        default:
            put("repeat k 7 [t: t + either " + lookup + " [1] [2] if k = " + when + " [o/x: k]]");
            break;
        }
        put("t");
        return;
    }
    default:
        // A series that holds itself.
        if (in.chance(128)) put("s: copy [1] append/only s s");
        else if (in.chance(128)) put("s: copy [] insert/only s s");
        else put("o: make object! [x: none] o/x: o");
        return;
    }
}

// `do` of source text written by the grammar, now and then cut short.
void Gen::do_source() {
    Gen inner(in);
    inner.depth = depth + 1;
    inner.statements(3);
    varying |= inner.varying;
    std::string text = inner.out;
    if (in.chance(20) && !text.empty()) {
        // Cut between characters: the outer program must still be UTF-8.
        size_t cut = in.below(static_cast<u32>(text.size()));
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
        text.resize(cut);
    }
    std::string quoted = "\"";
    for (char ch : text) {
        if (ch == '"') quoted += "^\"";
        else if (ch == '^') quoted += "^^";
        else if (ch == '\n') quoted += "^/";
        else quoted += ch;
    }
    quoted += '"';
    put("do");
    put(quoted);
}

// --- Statements ---------------------------------------------------------------

void Gen::statement() {
    if (deep()) return literal();
    static const u8 weights[] = {
        30,  // expression
        24,  // variable set
        8,   // set-path
        6,   // function definition
        4,   // object definition
        6,   // self-modifying code
        8,   // control construct
        3,   // print
        4,   // pure functions defined and called
        3,   // a loop choosing refined calls by switch
    };
    switch (in.weighted(weights)) {
    case 0:
        return expression();
    case 1:
        variable();
        out += ':';
        return expression();
    case 2:
        return set_path();
    case 3:
        if (in.chance(48)) {
            // Functions made again from one spec block, the spec changed
            // between makings now and then, then called with refinements in
            // some combination and order (each layout decoded once).
            static const char* const specs[] = {"[n /r m /t]", "[n /t /r m]", "[n m /r a b]", "[/r m /t]",
                                                "[n /r m return: [block!]]"};
            static const char* const edits[] = {"append sp 'q", "change sp /t", "insert sp [/local z]",
                                                "clear sp", "append sp [n]", "remove sp", "append sp /r",
                                                "append sp [\"doc\"]"};
            static const char* const calls[] = {"f 1 2", "f/r 1 2", "f/t 1 2", "f/r/t 1 2 3", "f/t/r 1 2 3",
                                                "f/r/r 1 2", "f/t/t 1", "f/q 1", "f"};
            put("sp: copy ");
            put(one_of(specs));
            put("fs: copy [] repeat i 3 [append/only fs func sp compose/deep [reduce [(i) n r m t]]]");
            if (in.chance(96)) put(one_of(edits));
            put("append/only fs func sp [sp]");
            for (u32 n = in.below(4) + 1; n > 0; n--) {
                put(in.chance(128) ? "f: first fs" : "f: last fs");
                put(one_of(calls));
            }
            return;
        }
        if (in.chance(32)) {
            // Closures: func's body made by compose in the call itself (its
            // new block taken as the body when nothing else holds it), with
            // integer parens and others, each called once; now and then a
            // composed block held by a word, changed after the making.
            static const char* const makers[] = {"func [x] compose", "func [x /local y] compose",
                                                 "function [x] compose", "func [x] compose/deep",
                                                 "func [x] compose/only"};
            static const char* const bodies[] = {"[x + (n % 7)]", "[x * (n) - (n + 1)]", "[y: x (n) + y]",
                                                 "[either x > (n) [x] [(n)]]", "[x + (n / 0)]",
                                                 "[reduce [x (n) \"s\"]]", "[x: x + (n) x]",
                                                 "[x + (n * 2147483647)]", "[x + (n + a)]"};
            put("cs: copy [] repeat n 3 [f:");
            put(one_of(makers));
            put(one_of(bodies));
            put("append cs try [f 1]]");
            if (in.chance(64)) put("cb: compose [x + (1)] f: func [x] cb append cb [+ 1] append cs f 1");
            put("print mold cs");
            return;
        }
        put(in.chance(128) ? "f:" : "g:");
        return function_value();
    case 4:
        return object_definition();
    case 5:
        return self_modifying();
    case 6:
        return control();
    case 7:
        put(in.chance(128) ? "print" : "prin");
        return expression();
    case 8:
        return pure_functions();
    case 9:
        return switch_loop();
    }
}

// A function with refinements, then a loop whose body chooses among calls of
// it (by its word, by paths naming its refinements in either order) by
// switch on an integer among literal cases, its results added up in a
// global word: the shape the evaluator computes by a loop's plan. Now and
// then a value the plan cannot compute (a decimal, none, a string), a
// refinement named twice or unknown, a case key of another type, a key
// with no block after it, and a change between runs made from a while's
// condition: the function redefined, a refinement's word set, the sum
// turned decimal.
void Gen::switch_loop() {
    static const char* const bodies[] = {
        "[if r [n: n * m] if t [n: n + k] n]",
        "[either r [either t [n * m + k] [n * m]] [either t [n + k] [n]]]",
        "[n: n + 1 if t [n: n - k] if r [n: n * m] n]",
        "[if r [n: n / m] n]",
        "[n: n * 65536 if t [n: n * k] n]",
    };
    static const char* const values[] = {"i % 4", "i % 3", "i", "i - 3", "i % 5 - 1", "i / 2", "i * 1.0"};
    static const char* const args[] = {"i", "2", "i % 5", "3", "0", "1.5", "none", "\"a\"", "i * 1000"};
    static const char* const calls[] = {"rf", "rf/r", "rf/t", "rf/r/t", "rf/t/r", "rf/r/r", "rf/q"};
    static const u8 call_weights[] = {6, 6, 6, 5, 5, 1, 1};
    static const char* const changes[] = {"rf: func [n /r m /t k] [n]", "r: 100 t: none", "t: 1.5",
                                          "rf: func [n /t k /r m] [either r [m] [n]]"};
    const u32 body = in.below(std::size(bodies));
    put("rf: func [n /r m /t k]");
    put(bodies[body]);
    const bool changed = in.chance(96);
    put("t: 0");
    if (changed) {
        put("x: 0 while [x: x + 1 if x =");
        put(std::to_string(2 + in.below(4)));
        put("[");
        put(one_of(changes));
        put("] x <");
        put(std::to_string(3 + in.below(10)));
        put("] [i: x");
    } else {
        put("repeat i");
        put(std::to_string(2 + in.below(12)));
        put("[");
    }
    put("t: t + (switch");
    put(one_of(values));
    put("[");
    for (u32 n = 1 + in.below(5); n > 0; n--) {
        if (in.chance(16)) put(in.chance(128) ? "1.0" : "a");
        else put(std::to_string(static_cast<i32>(in.below(6)) - 1));
        if (n == 1 && in.chance(16)) break;  // a key with no block after it
        put("[");
        const u32 c = in.weighted(call_weights);
        put(calls[c]);
        put(in.chance(224) ? "i" : one_of(args));
        const u32 more = c == 1 || c == 2 || c == 5 ? 1 : c == 3 || c == 4 ? 2 : 0;
        for (u32 k = 0; k < more; k++) put(in.chance(160) ? one_of(args) : "2");
        put("]");
    }
    put("]) % 1000] t");
}

void Gen::statements(u32 most) {
    for (u32 n = in.below(most + 1); n > 0 && !deep(); n--) statement();
}

// The program: first a value for each of the program's words (so that the
// statements find something there), then statements. Each is kept apart:
// the harness runs them one by one, so that an error ends one statement,
// not the program.
void Gen::program(std::vector<std::string>& list) {
    static const char* const starts[] = {"a: ", "b: copy ", "c: ", "s: ", "o: ", "f: ", "g: ", "x: ",
                                         "p: ", "t: ", "d: ", "e: "};
    for (u32 i = 0; i < std::size(starts); i++) {
        out = starts[i];
        switch (i) {
        case 1:
            code_block();
            break;
        case 3:
            if (in.chance(128)) lit_string(*this);
            else data_block();
            break;
        case 4:
            object_value();
            break;
        case 5:
        case 6:
            function_value();
            break;
        case 7:
            lit_integer(*this);
            break;
        // Values with fields that paths read and write.
        case 8:
            (in.chance(128) ? lit_pair : in.chance(128) ? lit_point2D : lit_point3D)(*this);
            break;
        case 9:
            (in.chance(128) ? lit_tuple : lit_time)(*this);
            break;
        case 10:
            lit_date(*this);
            break;
        case 11:
            lit_email(*this);
            break;
        default:
            literal();
        }
        list.push_back(out);
    }
    size_t total = 0;
    for (u32 n = 0; n < 24 && !in.exhausted() && total < max_text; n++) {
        out.clear();
        statement();
        total += out.size();
        list.push_back(out);
    }
}

}  // namespace oru::eval_grammar::detail

namespace oru::eval_grammar {

Program write(const u8* data, size_t size) {
    detail::Choices in(data, size);
    detail::Gen gen(in);
    Program p;
    gen.program(p.statements);
    p.varying = gen.varying;
    return p;
}

void check_literal_rows() { detail::check_literal_rows(); }

}  // namespace oru::eval_grammar
