// The program fuzzer's grammar, its pure shapes: statements that define
// functions computing an integer from their arguments and global values
// alone (a recursive one, with a helper or a partner calling it back), then
// call them, changing a body, a global word or an operator between calls.
// The evaluator computes such calls on a road of its own; these statements
// drive it, and every way it must give up, against the ordinary road.
#include "eval_grammar_gen.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace oru::eval_grammar::detail {

namespace {

// --- Pure functions -------------------------------------------------------------

// Functions whose bodies compute a value from their arguments and global
// values alone (integer operators, either and if, parens, calls of such
// functions, their own among them), defined and called in one statement.
// The evaluator computes such calls on a road of their own, which must give
// up, leaving the call to the ordinary road, on whatever it cannot do: a
// value of another type, an operator that raises or overflows, a body, a
// callee, an operator or a global word changed since the last call, a spec
// with locals or refinements, too little room on the stacks.
//
// The recursion is bounded: every call of f or of its partner passes n
// less 1 or 2 as its first argument, and the recursion stops below a
// small limit; the first value given bounds the depth, and the calls each
// level makes (one to three) bound the tree to a few hundred calls. No
// change the statement makes between its calls lets n grow. Only the rare
// deep form (pure_deep) goes on to the stack's end.
struct PureShape {
    const char* f = "pf";  // the recursive function
    const char* g = "pg";  // a helper f calls, or a partner calling f back
    const char* k = "k";   // the global word the bodies read
    enum Partner { none, helper, mutual } partner = none;
    u32 arity = 1;    // f's arguments, n first
    u32 g_arity = 0;  // g's
    u32 calls = 1;    // calls of f or its partner in f's recursive branch
    u32 limit = 0;
    i32 limit_at = 0;  // where f's body holds its limit, when raising it is an edit made
    // Integers and + - * and bits alone in the bodies: the road can compute
    // the calls through (until an overflow).
    bool clean = false;
};

constexpr const char* pure_params[] = {"n", "m", "q"};

void pure_expression(Gen& g, const PureShape& s, u32 arity, bool helper, int depth);

// A value in a body of `arity` arguments: mostly an argument or a small
// integer, else the global word, a call of the helper, a paren, a value an
// operator overflows with or divides by, or a value of another type.
void pure_leaf(Gen& g, const PureShape& s, u32 arity, bool helper, int depth) {
    static const char* const edges[] = {"0", "2147483647", "-2147483648", "65536", "-1", "1073741824"};
    static const char* const others[] = {"1.5", "none", "\"a\"", "true", "1x2", "$1", "50%", "#\"a\"", "[1]"};
    static const u8 weights[] = {
        12,  // an argument
        8,   // a small integer
        4,   // the global word
        3,   // the helper's call
        3,   // a paren
        2,   // an integer at an edge
        1,   // another type
    };
    static const u8 clean_weights[] = {12, 8, 4, 3, 3};
    switch (s.clean ? g.in.weighted(clean_weights) : g.in.weighted(weights)) {
    case 0:
        if (arity) return g.put(pure_params[g.in.below(arity)]);
        [[fallthrough]];
    case 1:
        return g.put(std::to_string(g.in.below(8)));
    case 2:
        return g.put(s.k);
    case 3:
        if (helper && s.partner == PureShape::helper) {
            const bool paren = g.in.chance(192);
            if (paren) g.put("(");
            g.put(s.g);
            for (u32 i = 0; i < s.g_arity; i++) arity ? g.put(pure_params[g.in.below(arity)]) : g.put("1");
            if (paren) g.put(")");
            return;
        }
        return g.put(s.k);
    case 4:
        if (depth < 2) {
            g.put("(");
            pure_expression(g, s, arity, helper, depth + 1);
            return g.put(")");
        }
        return g.put("1");
    case 5:
        return g.put(g.one_of(edges));
    default:
        return g.put(g.one_of(others));
    }
}

// An operator: mostly + - *, else those that divide, compare or take bits,
// and now and then any the global context holds; in a clean shape + - *
// and bits.
void pure_op(Gen& g, const PureShape& s) {
    static const char* const ops[] = {"+", "-", "*", "+", "-", "*", "/", "%", "and", "or", "xor", "<", "=", "<>"};
    static const char* const clean[] = {"+", "-", "*", "+", "-", "*", "and", "or", "xor"};
    if (s.clean) return g.put(g.one_of(clean));
    if (g.in.chance(10) && !operators.empty())
        return g.put(operators[g.in.below(static_cast<u32>(operators.size()))]);
    g.put(g.one_of(ops));
}

void pure_expression(Gen& g, const PureShape& s, u32 arity, bool helper, int depth) {
    pure_leaf(g, s, arity, helper, depth);
    for (u32 n = g.in.below(3); n > 0; n--) {
        pure_op(g, s);
        pure_leaf(g, s, arity, helper, depth);
    }
}

// A call from the body of a function of `arity` arguments of f, or of its
// partner, with n less 1 or 2. A call whose only argument is n's is put in
// a paren unless it ends the expression: an operator after it would take n
// less 1 as its left operand.
void pure_recursive_call(Gen& g, const PureShape& s, u32 arity, bool to_partner, bool last) {
    const char* name = to_partner ? s.g : s.f;
    const u32 count = to_partner ? s.g_arity : s.arity;
    const bool paren = (count == 1 && !last) || g.in.chance(128);
    if (paren) g.put("(");
    g.put(name);
    g.put("n -");
    g.put(g.in.chance(64) ? "2" : "1");
    for (u32 i = 1; i < count; i++) pure_expression(g, s, arity, true, 1);
    if (paren) g.put(")");
}

// f's recursive branch: its calls joined by operators, now and then with a
// value before them or after the last.
void pure_recursion(Gen& g, const PureShape& s) {
    if (g.in.chance(48)) {
        pure_leaf(g, s, s.arity, true, 1);
        pure_op(g, s);
    }
    const bool after = g.in.chance(40);
    for (u32 i = 0; i < s.calls; i++) {
        if (i) pure_op(g, s);
        const bool to_partner = s.partner == PureShape::mutual && g.in.chance(128);
        pure_recursive_call(g, s, s.arity, to_partner, i + 1 == s.calls && !after);
    }
    if (after) {
        pure_op(g, s);
        pure_leaf(g, s, s.arity, true, 1);
    }
}

// A condition true below the limit (with `turned`, true above it), n
// compared with it in a few spellings; `plain` tells the spelling is
// `n < limit` or `n <= limit`, the limit the 4th cell of `either n < limit`.
void pure_condition(Gen& g, const PureShape& s, u32 arity, u32 limit, bool turned, bool* plain = nullptr) {
    const std::string l = std::to_string(limit);
    const u32 k = g.in.below(turned ? 4 : 7);
    if (plain) *plain = !turned && k < 2;
    if (turned) {
        static const char* const texts[] = {"n > #", "# < n", "n - # > 0", "not n <= #"};
        std::string t = texts[k];
        t.replace(t.find('#'), 1, l);
        return g.put(t);
    }
    static const char* const texts[] = {"n < #", "n <= #", "# > n", "# >= n", "n - # < 1", "(n < #)", "(n < #) or"};
    std::string t = texts[k];
    t.replace(t.find('#'), 1, l);
    g.put(t);
    if (k == 6) {
        // or'd with another test, which can only end the recursion sooner.
        g.put("(");
        pure_leaf(g, s, arity, false, 2);
        g.put(g.in.chance(128) ? "> 1000)" : "= 0)");
    }
}

void pure_spec(Gen& g, u32 arity) {
    static const char* const types[] = {"[integer!]", "[integer! float!]", "[number!]", "[any-type!]",
                                        "[integer! none!]"};
    static const char* const ends[] = {"/local l", "/r", "/r z [integer!]"};
    g.put("[");
    for (u32 i = 0; i < arity; i++) {
        g.put(pure_params[i]);
        if (g.in.chance(24)) g.put(g.one_of(types));
    }
    if (g.in.chance(8)) g.put(g.one_of(ends));
    g.put("]");
}

// name: func spec (or function, or does with no arguments).
void pure_maker(Gen& g, const char* name, u32 arity) {
    g.put(name);
    g.out += ':';
    if (arity == 0 && g.in.chance(128)) return g.put("does");
    g.put(g.in.chance(24) ? "function" : "func");
    pure_spec(g, arity);
}

// f's body: either with the recursion in one block, in a few shapes.
void pure_body(Gen& g, PureShape& s) {
    static const u8 weights[] = {
        12,  // either below [base] [recursion]
        3,   // either above [recursion] [base]
        2,   // if above [recursion]: none at the limit
        2,   // (either ...) and an operator after the paren
        2,   // a value before the either
        2,   // an either nested in the recursive branch
        1,   // an operator after either's last block
    };
    s.limit = g.in.below(4);
    s.limit_at = 0;
    auto either_below = [&](bool* plain) {
        g.put("either");
        pure_condition(g, s, s.arity, s.limit, false, plain);
        g.put("[");
        pure_expression(g, s, s.arity, true, 0);
        g.put("] [");
        pure_recursion(g, s);
        g.put("]");
    };
    g.put("[");
    switch (g.in.weighted(weights)) {
    case 0: {
        bool plain = false;
        either_below(&plain);
        if (plain) s.limit_at = 4;
        break;
    }
    case 1:
        g.put("either");
        pure_condition(g, s, s.arity, s.limit, true);
        g.put("[");
        pure_recursion(g, s);
        g.put("] [");
        pure_expression(g, s, s.arity, true, 0);
        g.put("]");
        break;
    case 2:
        g.put("if");
        pure_condition(g, s, s.arity, s.limit, true);
        g.put("[");
        pure_recursion(g, s);
        g.put("]");
        break;
    case 3:
        g.put("(");
        either_below(nullptr);
        g.put(")");
        pure_op(g, s);
        pure_leaf(g, s, s.arity, true, 1);
        break;
    case 4:
        pure_expression(g, s, s.arity, true, 1);
        either_below(nullptr);
        break;
    case 5:
        g.put("either");
        pure_condition(g, s, s.arity, s.limit, false);
        g.put("[");
        pure_expression(g, s, s.arity, true, 0);
        g.put("] [either");
        pure_condition(g, s, s.arity, g.in.below(6), false);
        g.put("[");
        pure_expression(g, s, s.arity, true, 0);
        g.put("] [");
        pure_recursion(g, s);
        g.put("]]");
        break;
    default:
        either_below(nullptr);
        pure_op(g, s);
        pure_leaf(g, s, s.arity, true, 1);
        break;
    }
    g.put("]");
}

void pure_define_f(Gen& g, PureShape& s) {
    pure_maker(g, s.f, s.arity);
    pure_body(g, s);
}

// g: a helper of its own arguments and the global word, or a partner that
// calls f back once with n less 1 or 2.
void pure_define_g(Gen& g, const PureShape& s) {
    pure_maker(g, s.g, s.g_arity);
    g.put("[");
    if (s.partner == PureShape::helper) {
        pure_expression(g, s, s.g_arity, false, 0);
    } else {
        g.put("either");
        pure_condition(g, s, s.g_arity, g.in.below(3), false);
        g.put("[");
        pure_expression(g, s, s.g_arity, false, 0);
        g.put("] [");
        PureShape back = s;
        back.arity = s.g_arity;
        if (g.in.chance(64)) {
            pure_leaf(g, back, s.g_arity, false, 1);
            pure_op(g, s);
        }
        // The call's other arguments are g's own expressions.
        g.put(s.f);
        g.put("n -");
        g.put(g.in.chance(64) ? "2" : "1");
        for (u32 i = 1; i < s.arity; i++) pure_expression(g, back, s.g_arity, false, 1);
        g.put("]");
    }
    g.put("]");
}

// A value an argument other than n is given: mostly a small integer, else
// an edge, the global word, another type, or anything the grammar writes.
void pure_argument(Gen& g, const PureShape& s) {
    static const char* const values[] = {"1", "0", "2", "-1", "3", "7", "100", "65536", "2147483647",
                                         "-2147483648", "1.5", "none", "\"a\"", "[1]"};
    if (g.in.chance(24)) return g.put(s.k);
    if (g.in.chance(10) && !g.deep()) {
        Deeper d(g);
        g.put("(");
        g.expression();
        return g.put(")");
    }
    if (g.in.chance(160)) return g.put(std::to_string(g.in.below(6)));
    g.put(g.one_of(values));
}

// A call of f (now and then of g): n from 0 to as deep as its calls per
// level allow, or a value the recursion cannot go down from (the road
// gives up, the ordinary road raises or computes it).
void pure_call(Gen& g, const PureShape& s) {
    static const u32 deepest[] = {0, 12, 8, 5};
    static const char* const odd[] = {"-1", "-2147483648", "3.0", "none", "\"3\"", "2.5", "1x1", "[]", "-5"};
    const bool held = g.in.chance(64);
    if (held) g.put("try [");
    const bool to_g = s.partner != PureShape::none && g.in.chance(40);
    g.put(to_g ? s.g : s.f);
    const u32 count = to_g ? s.g_arity : s.arity;
    for (u32 i = 0; i < count; i++) {
        if (i) {
            pure_argument(g, s);
        } else if (g.in.chance(20)) {
            g.put(g.one_of(odd));
        } else {
            u32 most = deepest[std::min(s.calls, 3u)];
            // One call a level goes deeper now and then.
            if (s.calls == 1 && g.in.chance(32)) most = 40;
            g.put(std::to_string(g.in.below(most + 1)));
        }
    }
    if (held) g.put("]");
}

// A change between two calls: the global word's value, f or g defined
// again (as bounded as before), an edit of a body, an operator word given
// another operator for one call.
void pure_change(Gen& g, PureShape& s) {
    static const char* const values[] = {"0", "1", "-1", "7", "2147483647", "1.5", "none", "\"a\"", "[]"};
    static const u8 weights[] = {
        8,  // the global word's value
        4,  // an edit of f's or g's body
        3,  // f defined again
        2,  // g defined again
        2,  // an operator swapped for one call
        1,  // the global word unset
    };
    const bool has_g = s.partner != PureShape::none;
    switch (g.in.weighted(weights)) {
    case 0:
        g.put("(");
        g.put(s.k);
        g.out += ':';
        g.put(g.one_of(values));
        g.put(")");
        return;
    case 1: {
        // What an edit appends to the last block takes n less 1 or 2 as
        // its left operand when that block ends with a call of one
        // argument: so it subtracts.
        static const char* const edits[] = {
            "append body-of :# [+ 1]",    "append last body-of :# [- 1]", "clear last body-of :#",
            "poke body-of :# 1 'if",      "insert body-of :# [@: n]",     "remove body-of :#",
            "reverse body-of :#",         "insert last body-of :# [0 +]", "append/only body-of :# [1]",
            "change last body-of :# [1]", "sort last body-of :#", "bind body-of :# context [@: 1]",
            "parse last body-of :# [insert (1) to end]",
            // The remaining write routes: take, swap, set-path, parse's
            // change and remove, and a collection between calls.
            "take last body-of :#", "swap last body-of :# next last body-of :#",
            "p: last body-of :# p/1: 1", "parse last body-of :# [change skip (1) to end]",
            "parse last body-of :# [remove skip to end]", "recycle body-of :#",
        };
        const char* name = has_g && g.in.chance(64) ? s.g : s.f;
        const i32 limit_at = s.limit_at;
        // Past an edit of f's body its limit may be elsewhere.
        if (name == s.f) s.limit_at = 0;
        g.put("(");
        if (name == s.f && limit_at && g.in.chance(64)) {
            // A higher limit: the recursion only ends sooner.
            s.limit_at = limit_at;
            g.put("poke body-of :");
            g.out += s.f;
            g.put(std::to_string(limit_at));
            g.put(std::to_string(s.limit + g.in.below(3)));
        } else {
            std::string t = g.one_of(edits);
            for (size_t at = t.find('#'); at != std::string::npos; at = t.find('#', at + 1)) t.replace(at, 1, name);
            if (const size_t at = t.find('@'); at != std::string::npos) t.replace(at, 1, s.k);
            g.put(t);
        }
        g.put(")");
        return;
    }
    case 2:
        g.put("(");
        pure_define_f(g, s);
        g.put(")");
        return;
    case 3:
        if (!has_g) return pure_call(g, s);
        g.put("(");
        pure_define_g(g, s);
        g.put(")");
        return;
    case 4: {
        // + given * or -, or either given if, for one call in try, then put
        // back (neither changes how n goes down).
        static const char* const swaps[][2] = {{"+", "*"}, {"+", "-"}, {"*", "+"}, {"either", "if"}};
        const auto& w = swaps[g.in.below(std::size(swaps))];
        g.put(std::string("(kept-op: get '") + w[0] + " set '" + w[0] + " get '" + w[1] + " 0)");
        g.put("try [");
        pure_call(g, s);
        g.put(std::string("] (set '") + w[0] + " :kept-op 0)");
        return;
    }
    default:
        g.put("(unset '");
        g.out += s.k;
        g.put("0)");
        return;
    }
}

// The rare deep form: a recursion to the stack's end, or to near it with a
// pure computation of a few levels at its bottom (a word set at each level
// keeps the outer function off the pure road).
void pure_deep(Gen& g, const PureShape& s) {
    static const char* const depths[] = {"100000", "2000", "2300", "2400", "2500", "3000"};
    // Near where the program fuzzer's stacks end, or past it.
    auto depth = [&] {
        g.put(g.in.chance(128) ? std::to_string(2360 + g.in.below(48)) : g.one_of(depths));
    };
    if (g.in.chance(128)) {
        pure_maker(g, s.f, 1);
        g.put("[either n < 1 [0] [");
        if (g.in.chance(128)) g.put("1 +");
        g.put(s.f);
        g.put("n - 1]]");
        g.put("try [");
        g.put(s.f);
        depth();
        g.put("]");
        return;
    }
    pure_maker(g, s.g, 2);
    g.put("[either n < 1 [m] [(");
    g.put(s.g);
    g.put("n - 1 m + 1) + ");
    g.put(s.g);
    g.put("n - 2 m]]");
    pure_maker(g, s.f, 2);
    g.put("[either n < 1 [");
    g.put(s.g);
    g.put(std::to_string(g.in.below(8)));
    g.put("m] [");
    g.put(s.k);
    g.out += ':';
    g.put("n 1 +");
    g.put(s.f);
    g.put("n - 1 m]]");
    g.put("try [");
    g.put(s.f);
    depth();
    g.put("1]");
}

}  // namespace

void Gen::pure_functions() {
    static const char* const names[][2] = {{"pf", "pg"}, {"f", "g"}, {"g", "f"}, {"pf", "f"}};
    static const u8 partners[] = {4, 2, 3};  // none, a helper, a partner
    static const u8 calls[] = {6, 4, 1};     // one call a level, two, three
    PureShape s;
    const auto& pair = names[in.below(std::size(names))];
    s.f = pair[0];
    s.g = pair[1];
    s.k = in.chance(64) ? "x" : "k";
    if (in.chance(160)) {
        put(s.k);
        out += ':';
        put(std::to_string(static_cast<i32>(in.below(8)) - 1));
    }
    if (in.chance(2)) return pure_deep(*this, s);
    s.clean = in.chance(128);
    s.arity = 1 + in.below(3);
    s.calls = 1 + in.weighted(calls);
    s.partner = static_cast<PureShape::Partner>(in.weighted(partners));
    if (s.partner == PureShape::helper) s.g_arity = in.below(3);
    if (s.partner == PureShape::mutual) s.g_arity = 1 + in.below(3);
    // g before f or after: either way both are defined before the calls.
    const bool g_first = in.chance(128);
    if (s.partner != PureShape::none && g_first) pure_define_g(*this, s);
    pure_define_f(*this, s);
    if (s.partner != PureShape::none && !g_first) pure_define_g(*this, s);
    put("reduce [");
    for (u32 n = 1 + in.below(4); n > 0; n--) {
        pure_call(*this, s);
        if (n > 1 && in.chance(96)) pure_change(*this, s);
    }
    put("]");
}

}  // namespace oru::eval_grammar::detail
