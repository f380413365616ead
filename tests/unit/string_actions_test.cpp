// string! actions as the module gives them: the form/mold /part budgets,
// append/insert/change across units (the series into itself included), the
// comparator's answers, comparison with letter case folded beyond ASCII, the
// room make gives, the width swap gives, and a run of them with a collection
// at every allocation. mold's quotes and escapes, find, select, trim, sort,
// the set operations, make and to, path access, take and swap are checked by
// the script tests in tests/scripts/string.
#include "runtime/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/bitset.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "boot/start.h"
#include "runtime/sort.h"
#include "runtime/system.h"
#include "runtime/unicode.h"

#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace oru;

namespace {

using namespace test;

using namespace test;

constexpr i32 absent = -1;  // a refinement that is not given

// A string value holding the code points at the given unit (the narrowest
// that holds them when 0), positioned at `head`.
Cell str(const std::u32string& text, u32 unit = 0, i32 head = 0, u32 t = type::string) {
    if (!unit) {
        unit = 1;
        for (char32_t c : text) unit = std::max(unit, c < 0x100 ? 1u : c < 0x10000 ? 2u : 4u);
    }
    Cell s;
    string::make_at_unit(s, static_cast<i32>(text.size()), unit);
    SeriesBuffer* b = memory::buffer(cell::node(s));
    for (size_t i = 0; i < text.size(); i++) string::put_char(memory::head_for_write(b) + i * unit, unit, text[i]);
    memory::set_tail(b, b->head + static_cast<u32>(text.size()) * unit);
    s.header = t;
    s.data1 = static_cast<u32>(head);
    return s;
}

Cell at(Cell s, i32 head) {
    s.data1 = static_cast<u32>(head);
    return s;
}

Cell ch(char32_t c) { return cell::make(type::char_, 0, static_cast<u32>(c), 0); }
Cell w(const char* s) { return stack::word(symbol::make(s)); }

// The code points from the head, and of the whole buffer.
std::u32string text(const Cell& s) {
    SeriesBuffer* b = memory::buffer(cell::node(s));
    std::u32string out;
    for (u32 i = static_cast<u32>(std::max(cell::head_index(s), 0)); i < b->length(); i++)
        out.push_back(string::get_char(b->head_ptr() + i * b->unit(), b->unit()));
    return out;
}
std::u32string whole(const Cell& s) { return text(at(s, 0)); }
u32 unit_of(const Cell& s) { return memory::buffer(cell::node(s))->unit(); }

Cell block_of(std::initializer_list<Cell> cells) {
    Node n = memory::alloc_cells(static_cast<i32>(cells.size()) + 1);
    for (const Cell& c : cells) *memory::alloc_tail(n) = c;
    return cell::make(type::block, 0, n, 0);
}

class StringActions : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_init();
        if (!registry::entry(type::string, action::form)) {
            string::init();
            registered.push_back(type::string);
        }
        if (!registry::entry(type::char_, action::form)) {
            char_::init();
            registered.push_back(type::char_);
        }
        // file! stands for the children of string!, which take every handler
        // from it, until its module registers.
        if (!registry::entry(type::file, action::form)) {
            ActionTable all_inherited;
#define ORU_INHERIT_SLOT(n, member, spelling, fn) all_inherited.member = inherit;
            ORU_ACTIONS(ORU_INHERIT_SLOT)
#undef ORU_INHERIT_SLOT
            registry::add(type::file, type::string, "file!", all_inherited);
            registered.push_back(type::file);
        }
        cycles::reset();
    }
    void TearDown() override {
        cycles::reset();
        // No row left behind for tests that skip start-up.
        for (u32 t : registered) {
            std::fill_n(registry::actions + t * registry::row_size, registry::row_size, nullptr);
            registry::datatypes[t] = {};
        }
        runtime_shutdown();
    }
    std::vector<u32> registered;

    static std::u32string mold(const Cell& v, bool all = false) {
        return text(call_action(action::mold, {v}, {absent, all ? 0 : absent, absent, absent}));
    }
    static std::u32string form(const Cell& v) { return text(call_action(action::form, {v}, {absent})); }
};

// --- Form and mold ----------------------------------------------------------

TEST_F(StringActions, FormAndMoldBudgets) {
    Cell s = str(U"abcdef");
    EXPECT_EQ(utf8(form(str(U"a\"b\n", 0, 1))), "\"b\n");
    EXPECT_EQ(utf8(text(call_action(action::form, {s, cell::integer(3)}, {1}))), "abc");
    EXPECT_EQ(utf8(text(call_action(action::form, {s, cell::integer(0)}, {1}))), "");
    EXPECT_EQ(utf8(text(call_action(action::mold, {s, cell::integer(4)}, {absent, absent, absent, 1}))), "\"abc");

    // The handlers' answers: the budget less the length (form), less the
    // molded range and its two delimiters (mold).
    Cell* buffer = stack::push();
    string::make_at(*buffer, 16);
    Cell part = cell::integer(3);
    EXPECT_EQ(actions::form(stack::push(s), buffer, &part, 3), -3);
    EXPECT_EQ(utf8(text(*buffer)), "abc") << "only the budget's worth is written";
    string::make_at(*buffer, 16);
    EXPECT_EQ(actions::mold(stack::push(s), buffer, {.part = &part}, 3), -2);
    EXPECT_EQ(utf8(text(*buffer)), "\"abc\"");
    string::make_at(*buffer, 16);
    EXPECT_EQ(actions::mold(stack::push(s), buffer, {}, 100), 92);

    // The brace rule looks at the whole length, the line feeds only at the range.
    Cell long_text = str(std::u32string(60, U'x'));
    EXPECT_EQ(utf8(text(call_action(action::mold, {long_text, cell::integer(4)}, {absent, absent, absent, 1}))), "{xxx");
    Cell lines = str(U"a\nb\nc\nd");
    EXPECT_EQ(utf8(text(call_action(action::mold, {lines, cell::integer(4)}, {absent, absent, absent, 1}))), "\"a^/");
    EXPECT_EQ(utf8(text(call_action(action::mold, {lines, cell::integer(6)}, {absent, absent, absent, 1}))), "{a\nb\nc");

    // Inside a block the string takes what the budget leaves it.
    Cell blk = block_of({str(U"abcdef"), str(U"xyz")});
    EXPECT_EQ(utf8(text(call_action(action::mold, {blk, cell::integer(6)}, {absent, absent, absent, 1}))), "[\"abcd");
    EXPECT_EQ(utf8(text(call_action(action::form, {blk, cell::integer(8)}, {1}))), "abcdef x");
}

// --- Append, insert, change -------------------------------------------------

TEST_F(StringActions, AppendInsertChangeAcrossUnits) {
    enum Op { append, insert, change };
    struct Case {
        const char* name;
        Op op;
        Cell series;
        Cell value;
        i32 part;  // -1: none
        i32 dup;
        std::u32string out;
        u32 unit;
        i32 head;  // of the result
    };
    Cell tag = str(U"b", 0, 0, type::tag);
    const Case cases[] = {
        {"append wider", append, str(U"abc"), str(U"\u20AC"), -1, 1, U"abc\u20AC", 2, 0},
        {"append narrower", append, str(U"ab\u20AC"), str(U"cd"), -1, 1, U"ab\u20ACcd", 2, 0},
        {"append Latin-1 char widens", append, str(U"ab"), ch(0xE9), -1, 1, U"ab\u00E9", 2, 0},
        {"append ASCII char keeps", append, str(U"ab"), ch('c'), -1, 1, U"abc", 1, 0},
        {"append astral char", append, str(U"ab"), ch(0x1F600), -1, 1, U"ab\U0001F600", 4, 0},
        {"append astral text to 2", append, str(U"\u20AC"), str(U"\U0001F600x"), -1, 1, U"\u20AC\U0001F600x", 4, 0},
        {"append 4 to 4 narrower", append, str(U"\U0001F600"), str(U"\u00E9"), -1, 1, U"\U0001F600\u00E9", 4, 0},
        {"append from a later head", append, str(U"abc", 0, 2), str(U"d"), -1, 1, U"abcd", 1, 0},
        {"append tag", append, str(U"x"), tag, -1, 1, U"x<b>", 1, 0},
        {"append/part tag counts brackets", append, str(U"x"), tag, 2, 1, U"x<b", 1, 0},
        {"append/part", append, str(U"abc"), str(U"defg"), 2, 1, U"abcde", 1, 0},
        {"append/dup", append, str(U"a"), str(U"xy"), -1, 3, U"axyxyxy", 1, 0},
        {"append integer", append, str(U"x"), cell::integer(42), -1, 1, U"x42", 1, 0},
        {"append block joins", append, str(U"x"), block_of({w("a"), cell::integer(1), str(U"b"), ch('c')}), -1, 1,
         U"xa1bc", 1, 0},
        {"append/part block counts elements", append, str(U"x"), block_of({w("ab"), cell::integer(12), str(U"c")}), 2,
         1, U"xab12", 1, 0},
        {"append/dup block", append, str(U""), block_of({w("a"), cell::integer(1)}), -1, 2, U"a1a1", 1, 0},
        {"insert wider", insert, str(U"bc"), str(U"a\u20AC"), -1, 1, U"a\u20ACbc", 2, 2},
        {"insert/dup", insert, str(U"ab", 0, 1), str(U"x"), -1, 3, U"axxxb", 1, 4},
        {"insert at the tail", insert, str(U"ab", 0, 2), str(U"c"), -1, 1, U"abc", 1, 3},
        {"insert past the tail", insert, str(U"ab", 0, 9), str(U"c"), -1, 1, U"abc", 1, 3},
        {"insert astral", insert, str(U"ab", 0, 1), ch(0x10400), -1, 1, U"a\U00010400b", 4, 2},
        {"insert/part", insert, str(U"ab", 0, 1), str(U"xyz"), 2, 1, U"axyb", 1, 3},
        {"insert integer", insert, str(U"ab", 0, 1), cell::integer(-7), -1, 1, U"a-7b", 1, 3},
        {"change", change, str(U"abcdef", 0, 1), str(U"XY"), -1, 1, U"aXYdef", 1, 3},
        {"change/part", change, str(U"abcdef", 0, 1), str(U"XY"), 4, 1, U"aXYf", 1, 3},
        {"change/part 0 inserts", change, str(U"abc", 0, 1), str(U"X"), 0, 1, U"aXbc", 1, 2},
        {"change longer than what is left", change, str(U"abc", 0, 1), str(U"WXYZ"), -1, 1, U"aWXYZ", 1, 5},
        {"change/dup", change, str(U"abcdef"), str(U"x"), -1, 3, U"xxxdef", 1, 3},
        {"change/part/dup", change, str(U"abcdef"), str(U"x"), 1, 3, U"xxxbcdef", 1, 3},
        {"change at the tail appends", change, str(U"abc", 0, 3), str(U"de"), 1, 1, U"abcde", 1, 5},
        {"change widens", change, str(U"abc", 0, 1), ch(0x20AC), -1, 1, U"a\u20ACc", 2, 2},
        {"change never narrows", change, str(U"a\u20ACc", 0, 1), str(U"b"), -1, 1, U"abc", 2, 2},
        {"change formed", change, str(U"abcd", 0, 1), cell::integer(42), -1, 1, U"a42d", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cell* s = stack::push(c.series);
        Cell* v = stack::push(c.value);
        Cell part = cell::integer(c.part);
        switch (c.op) {
            case append: actions::append(s, v, c.part, false, c.dup); break;
            case insert: actions::insert(s, v, c.part, false, c.dup); break;
            case change: actions::change(s, v, c.part >= 0 ? &part : nullptr, false, c.dup); break;
        }
        EXPECT_EQ(utf8(whole(*s)), utf8(c.out));
        EXPECT_EQ(unit_of(*s), c.unit);
        EXPECT_EQ(cell::head_index(*s), c.head);
        EXPECT_EQ(cell::type_of(*s), type::string);
    }
}

// The series written into itself reads the text as it was before the write.
TEST_F(StringActions, WritingASeriesIntoItself) {
    Cell s = str(U"ab");
    actions::append(stack::push(s), stack::push(s), -1, false, 2);
    EXPECT_EQ(whole(s), U"ababab");

    s = str(U"abc");
    Cell* pos = stack::push(at(s, 2));
    actions::insert(pos, stack::push(s), -1, false, 1);
    EXPECT_EQ(whole(s), U"ababcc");
    EXPECT_EQ(cell::head_index(*pos), 5);

    s = str(U"abcd");
    Cell* head = stack::push(s);
    actions::change(head, stack::push(at(s, 2)), nullptr, false, 1);
    EXPECT_EQ(whole(s), U"cdcd");
    EXPECT_EQ(cell::head_index(*head), 2);

    // Appending a wide text to itself while it grows past its first buffer.
    s = str(U"\u20AC" + std::u32string(40, U'x'));
    actions::append(stack::push(s), stack::push(at(s, 40)), -1, false, 3);
    EXPECT_EQ(whole(s), U"\u20AC" + std::u32string(40, U'x') + U"xxx");

    // Through the stack entry: /dup 0 changes nothing.
    s = str(U"ab");
    call_action(action::append, {s, str(U"c"), cell::integer(0)}, {absent, absent, 2});
    EXPECT_EQ(whole(s), U"ab");
}

// --- Sort -------------------------------------------------------------------

// A comparator function's answer orders string records as it orders block
// records: an integer answer by its own sign, as block sorting takes it.
TEST_F(StringActions, ComparatorAnswers) {
    struct Case {
        Cell answer;
        i32 order;
    } cases[] = {
        {logic::make(true), 1},   {logic::make(false), -1}, {cell::integer(5), 5},   {cell::integer(-3), -3},
        {cell::integer(0), 0},    {cell::float_(0.5), 1},   {cell::float_(-2.0), -1}, {cell::float_(0.0), 0},
        {none::value, -1},        {str(U"x"), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(sort::answer_order(c.answer), c.order);
}

// --- Compare ----------------------------------------------------------------

TEST_F(StringActions, CompareFoldsBeyondAscii) {
    struct Case {
        const char* name;
        Cell a, b;
        i32 op, expected;
    } cases[] = {
        {"Latin-1 equal", str(U"\u00C9COLE"), str(U"\u00E9cole"), 0, 0},
        {"Latin-1 strict", str(U"\u00C9COLE"), str(U"\u00E9cole"), 2, -1},
        {"across units", str(U"\u00C4\u00D6\u00DC", 2), str(U"\u00E4\u00F6\u00FC", 1), 0, 0},
        {"Greek", str(U"\u0391\u0392\u0393"), str(U"\u03B1\u03B2\u03B3"), 0, 0},
        {"Cyrillic ordering folds", str(U"\u042F"), str(U"\u0430"), 3, 1},
        {"Cyrillic ordering /case", str(U"\u042F"), str(U"\u0430"), 8, -1},
        {"astral", str(U"\U00010400"), str(U"\U00010428"), 0, 0},
        {"astral strict", str(U"\U00010400"), str(U"\U00010428"), 2, -1},
        {"lesser", str(U"abc"), str(U"abd"), 3, -1},
        {"prefix is lesser", str(U"ab"), str(U"abc"), 3, -1},
        {"string against file", str(U"a"), str(U"A", 0, 0, type::file), 0, 0},
        {"string against file, not-equal", str(U"a"), str(U"b", 0, 0, type::file), 1, -1},
        {"string against file, ordering", str(U"a"), str(U"a", 0, 0, type::file), 3, -2},
        {"string against file, strict", str(U"a"), str(U"a", 0, 0, type::file), 2, -2},
        {"string against integer", str(U"1"), cell::integer(1), 0, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cell* a = stack::push(c.a);
        Cell* b = stack::push(c.b);
        EXPECT_EQ(actions::compare_raw(a, b, c.op), c.expected);
    }
    EXPECT_EQ(test::error_unrolled([&] { actions::compare(stack::push(str(U"a")), stack::push(str(U"a", 0, 0, type::file)), 3); }),
              ErrorId::script_invalid_compare);
}

// --- Make and swap -----------------------------------------------------------

// make and to as code uses them are checked by
// tests/scripts/string/make_path_take.oru; here, the room make gives.
TEST_F(StringActions, MakeGivesTheRoomAskedFor) {
    Cell r = call_action(action::make, {datatype::make(type::string), cell::integer(10)});
    EXPECT_EQ(cell::type_of(r), type::string);
    EXPECT_EQ(whole(r), U"");
    EXPECT_GE(memory::buffer(cell::node(r))->size, 10);
}


// take and swap are checked by tests/scripts/string/make_path_take.oru;
// here, the width a swap gives the narrower string.
TEST_F(StringActions, SwapWidensTheNarrowerString) {
    Cell a = str(U"abc"), b = str(U"\u20ACx");
    actions::swap(stack::push(a), stack::push(b));
    EXPECT_EQ(whole(a), U"\u20ACbc");
    EXPECT_EQ(unit_of(a), 2u);
    EXPECT_EQ(whole(b), U"ax");
}

// Positional actions come from series!.
TEST_F(StringActions, InheritsTheSeriesHandlers) {
    Cell s = str(U"ab\u20AC", 0, 1);
    EXPECT_EQ(actions::length_q(stack::push(s)), 2);
    EXPECT_EQ(call_action(action::pick, {s, cell::integer(2)}).data2, 0x20ACu);
    Cell c = call_action(action::copy, {s}, {absent, absent, absent});
    EXPECT_EQ(whole(c), U"b\u20AC");
    EXPECT_EQ(registry::entry(type::string, action::put), nullptr);
}

}  // namespace

// --- Collector discipline ---------------------------------------------------

// Every handler keeps nodes and indexes across allocations: with a collection
// (and compaction) at every allocation the results stay the same. The values
// live on the data stack, where the collector finds them.
TEST_F(StringActions, SurvivesACollectionAtEveryAllocation) {
    struct Stress {
        bool enabled = collector::enable(true);
        bool stressed = collector::set_stress(true);
        ~Stress() {
            collector::set_stress(stressed);
            collector::enable(enabled);
        }
    } stress;
    const u32 cycles = collector::cycles();
    auto keep = [](const Cell& v) { return stack::push(v); };

    Cell* s = keep(str(U"ab"));
    Cell* blk = keep(block_of({}));
    block::rs_append(*blk, cell::integer(12));
    block::rs_append(*blk, *keep(str(U"\u20ACx")));
    block::rs_append(*blk, w("word"));
    actions::append(s, blk, -1, false, 3);  // formed: "12€xword" three times
    EXPECT_EQ(utf8(whole(*s)), utf8(U"ab12\u20ACxword12\u20ACxword12\u20ACxword"));
    Cell* pos = keep(at(*s, 2));
    actions::insert(pos, keep(*s), -1, false, 2);  // itself, twice: 26 + 52 characters
    EXPECT_EQ(cell::head_index(*pos), 54);
    Cell* r = actions::find(keep(*s), keep(cell::integer(12)), {.last = true});
    EXPECT_EQ(cell::head_index(*r), 70);
    actions::change(keep(at(*s, 1)), keep(ch(0x1F600)), nullptr, false, 4);
    EXPECT_EQ(unit_of(*s), 4u);
    EXPECT_EQ(utf8(whole(*s).substr(0, 7)), utf8(U"a\U0001F600\U0001F600\U0001F600\U0001F6002\u20AC"));

    Cell* t = keep(*actions::to(keep(datatype::make(type::string)), blk));
    EXPECT_EQ(utf8(whole(*t)), utf8(U"12\u20ACxword"));
    Cell* m = keep(str(U""));
    actions::mold(keep(*t), m, {.all = true}, 0x7FFFFFFF);
    EXPECT_EQ(utf8(whole(*m)), "\"12^(20AC)xword\"");
    actions::sort(t, {.stable = true});
    EXPECT_EQ(utf8(whole(*t)), utf8(U"12dorwx\u20AC"));
    actions::trim(keep(*t), false, false, false, false, false, keep(str(U"d\u20AC")));
    EXPECT_EQ(utf8(whole(*t)), "12orwx");

    stack::mark_native(w("test"));
    stack::push_value(*t);
    stack::push_value(str(U"xyz\U0001F600"));
    Cell u = *string::do_set_op(false, 1, string::set_op::union_);
    EXPECT_EQ(utf8(whole(u)), utf8(U"12orwxyz\U0001F600"));
    stack::unroll();
    EXPECT_GT(collector::cycles(), cycles + 10) << "a collection ran at each allocation";
}
