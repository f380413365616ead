// The random number service and the random actions: the generator's exact
// sequence, its non-negative draws, reseeding, the uniform integer draw, the
// random handlers of the scalar types, shuffle and pick of the series types,
// and to integer! of text through the lexer's integer scanner.
#include "runtime/actions.h"
#include "runtime/stack.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/unset.h"
#include "runtime/fire.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/random.h"
#include "runtime/registry.h"
#include "boot/start.h"
#include "runtime/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace oru;

namespace {

std::vector<i32> draws(i32 seed, int n) {
    random::seed(seed);
    std::vector<i32> out;
    for (int i = 0; i < n; i++) out.push_back(random::rand());
    return out;
}

// --- The generator -----------------------------------------------------------

// The expected values come from a separate transcription of the algorithm in
// Python, whose integers are unbounded and whose >> is an arithmetic shift:
// each word is reduced to a signed 32-bit value after every step, so the
// shifts copy the sign bit exactly as the generator's do. Draw 625 is the
// first after the second regeneration of the 624-word state. The standard
// (logical-shift) generator gives 3499211612 first for seed 5489; ours can
// never give it, since every draw is below 2^31.
TEST(RandomGenerator, KnownSequences) {
    struct Case {
        i32 seed;
        std::vector<i32> first;
        i32 draw624, draw625, draw700;
    };
    const Case cases[] = {
        {19650218, {299300835, 1547650282, 584073194, 393202974, 1260650809}, 864815447, 141349932, 1083725611},
        {5489, {31526908, 1465395198, 1404365412, 205606042, 1832222152}, 1158754290, 403217492, 440603585},
        {0, {503881347, 1420691967, 1095544862, 1428414878, 1416032285}, 555893184, 82993632, 360572029},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        const std::vector<i32> v = draws(c.seed, 700);
        EXPECT_EQ(std::vector<i32>(v.begin(), v.begin() + 5), c.first);
        EXPECT_EQ(v[623], c.draw624);
        EXPECT_EQ(v[624], c.draw625);
        EXPECT_EQ(v[699], c.draw700);
    }
}

// Seeds 0 and -1 differ only in word 0: word 1 is 0x6C078965 * (s ^ (s >> 30))
// + 1, and with an arithmetic shift s ^ (s >> 30) is 0 for both, so every
// later word is equal. The first regeneration reads the old word 0 only for
// its top bit (step 0: 0 against 1), so the new word 0 differs in bits 30 and
// 31. From there the difference spreads only through reads of changed words:
// step 227 reads the new word 0 as word (227 + 397) mod 624, step 454 reads
// the new word 227, step 623 takes the low bits of the new word 0. Tempering
// is one-to-one, so of the first 624 draws exactly 1, 228, 455 and 624
// differ. A logical shift would make -1 >> 30 = 3 and the two sequences
// would share nothing.
TEST(RandomGenerator, SeedsZeroAndMinusOneDifferOnlyWhereWordZeroReaches) {
    const std::vector<i32> a = draws(0, 624);
    const std::vector<i32> b = draws(-1, 624);
    std::vector<int> differ;
    for (int i = 0; i < 624; i++)
        if (a[i] != b[i]) differ.push_back(i);
    EXPECT_EQ(differ, (std::vector<int>{0, 227, 454, 623}));
}

TEST(RandomGenerator, EveryDrawIsNonNegativeAndBitsVary) {
    for (i32 seed : {0, 1, -1, 19650218, INT32_MIN, INT32_MAX, 0x5EED}) {
        u32 seen_or = 0;
        for (i32 r : draws(seed, 5000)) {
            ASSERT_GE(r, 0) << "seed " << seed;
            seen_or |= static_cast<u32>(r);
        }
        EXPECT_EQ(seen_or, 0x7FFFFFFFu) << "every low bit should turn up, seed " << seed;
    }
    for (int i = 0; i < 1000; i++) ASSERT_GE(random::secure_int(), 0);
}

TEST(RandomGenerator, ReseedingRestartsTheSequence) {
    EXPECT_EQ(draws(42, 1500), draws(42, 1500));
    EXPECT_NE(draws(42, 10), draws(43, 10));
    // Start-up seeds with 19650218; it also sets the process hash seed, which
    // is put back so no later table looks under another one.
    const u32 hash_seed = hashtable::seed();
    random::init();
    std::vector<i32> after_init;
    for (int i = 0; i < 700; i++) after_init.push_back(random::rand());
    hashtable::set_seed(hash_seed);
    EXPECT_EQ(after_init, draws(random::startup_seed, 700));
}

TEST(RandomGenerator, UniformIntegerRanges) {
    random::seed(7);
    struct Case {
        i32 n, low, high;
        bool every_value;  // small ranges: each value must turn up
    };
    const Case cases[] = {
        {1, 1, 1, true},   {-1, -1, -1, true}, {0, 0, 0, true},  {6, 1, 6, true},
        {-6, -6, -1, true}, {INT32_MAX, 1, INT32_MAX, false},     {INT32_MIN, INT32_MIN, -1, false},
        {-INT32_MAX, -INT32_MAX, -1, false},
    };
    for (bool secure : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.n) + (secure ? " secure" : ""));
            std::set<i32> seen;
            for (int i = 0; i < 600; i++) {
                const i32 r = random::int_uniform_distr(secure, c.n);
                ASSERT_GE(r, c.low);
                ASSERT_LE(r, c.high);
                seen.insert(r);
            }
            if (c.every_value) {
                EXPECT_EQ(seen.size(), static_cast<size_t>(c.high - c.low + 1));
            }
        }
    }
    // The draw is the generator's: for seed 5489 the first draw (31526908) is
    // below the limit for 10, so it gives 31526908 mod 10 + 1.
    random::seed(5489);
    EXPECT_EQ(random::int_uniform_distr(false, 10), 9);
    random::seed(5489);
    EXPECT_EQ(random::int_uniform_distr(false, -10), -9);
    // The smallest integer takes one draw r and gives -1 - r.
    random::seed(5489);
    EXPECT_EQ(random::int_uniform_distr(false, INT32_MIN), -1 - 31526908);
}

// --- The random actions ------------------------------------------------------

class RandomAction : public ::testing::Test {
protected:
    void SetUp() override { runtime_init(); }
    void TearDown() override { runtime_shutdown(); }

    // Runs the random action on a copy of v held on the data stack; the
    // result slot afterwards.
    static Cell random_of(const Cell& v, bool seed = false, bool secure = false, bool only = false) {
        Cell* saved = stack::top;
        Cell* slot = stack::push(v);
        actions::random(slot, seed, secure, only);
        const Cell out = *slot;
        stack::top = saved;
        return out;
    }

    // A block of the integers 1..n at head index `head`.
    static Cell ints(i32 n, i32 head) {
        Node node = memory::alloc_cells(n + 1);
        for (i32 v = 1; v <= n; v++) *memory::alloc_tail(node) = cell::integer(v);
        return cell::make(type::block, static_cast<u32>(head), node, 0);
    }
    static std::vector<i32> all(const Cell& blk) {
        std::vector<i32> out;
        SeriesBuffer* s = memory::buffer(cell::node(blk));
        for (u32 i = 0; i < s->length(); i++) out.push_back(static_cast<i32>(s->cells()[i].data2));
        return out;
    }
    static Cell text(const char* s, i32 head = 0) {
        Cell str;
        string::make_at(str, 16);
        string::concatenate_literal(str, s);
        str.data1 = static_cast<u32>(head);
        return str;
    }
    static std::u32string chars(const Cell& str) {
        SeriesBuffer* s = memory::buffer(cell::node(str));
        std::u32string out;
        for (u32 i = 0; i < s->length(); i++) out += string::get_char(s->head_ptr() + i * s->unit(), s->unit());
        return out;
    }
};

TEST_F(RandomAction, IntegerAndChar) {
    std::set<i32> seen;
    for (int i = 0; i < 300; i++) {
        const Cell r = random_of(cell::integer(5));
        ASSERT_EQ(cell::type_of(r), type::integer);
        seen.insert(static_cast<i32>(r.data2));
    }
    EXPECT_EQ(seen, (std::set<i32>{1, 2, 3, 4, 5}));
    for (int i = 0; i < 100; i++) {
        const i32 r = static_cast<i32>(random_of(cell::integer(-3)).data2);
        ASSERT_TRUE(r >= -3 && r <= -1) << r;
        const i32 s = static_cast<i32>(random_of(cell::integer(-3), false, true).data2);
        ASSERT_TRUE(s >= -3 && s <= -1) << s;
    }
    EXPECT_EQ(random_of(cell::integer(0)).data2, 0u);

    // /seed gives unset! and restarts the sequence.
    EXPECT_EQ(cell::type_of(random_of(cell::integer(5489), true)), type::unset);
    EXPECT_EQ(random::rand(), 31526908);

    // char! inherits integer!'s random and stays a char!.
    for (int i = 0; i < 100; i++) {
        const Cell c = random_of(cell::make(type::char_, 0, 'z'));
        ASSERT_EQ(cell::type_of(c), type::char_);
        ASSERT_TRUE(c.data2 >= 1 && c.data2 <= 'z');
    }
}

TEST_F(RandomAction, FloatStaysWithinZeroAndTheValue) {
    for (bool secure : {false, true}) {
        for (double x : {1.0, 1000.5, -2.5}) {
            for (int i = 0; i < 200; i++) {
                const Cell r = random_of(cell::float_(x), false, secure);
                ASSERT_EQ(cell::type_of(r), type::float_);
                const double d = cell::get_float(r);
                ASSERT_TRUE(x > 0 ? d >= 0.0 && d <= x : d <= 0.0 && d >= x) << d;
            }
        }
    }
    EXPECT_EQ(cell::get_float(random_of(cell::float_(0.0))), 0.0);
    // The generator's form is r / (2^31-1) * x; /seed uses the XOR of the
    // double's halves (1.5 is 0x3FF80000_00000000).
    const i32 expected = draws(0x3FF80000, 1)[0];
    EXPECT_EQ(cell::type_of(random_of(cell::float_(1.5), true)), type::unset);
    EXPECT_EQ(random::rand(), expected);
    random::seed(5489);
    EXPECT_DOUBLE_EQ(cell::get_float(random_of(cell::float_(10.0))), 31526908 / 2147483647.0 * 10.0);
}

TEST_F(RandomAction, Logic) {
    // true exactly when the draw is above 0x3FFFFFFF.
    const std::vector<i32> expected = draws(99, 200);
    random::seed(99);
    int trues = 0;
    for (i32 r : expected) {
        const Cell v = random_of(logic::false_value);
        ASSERT_EQ(cell::type_of(v), type::logic);
        ASSERT_EQ(logic::get(v), r > 0x3FFFFFFF);
        trues += logic::get(v);
    }
    EXPECT_GT(trues, 50);
    EXPECT_LT(trues, 150);
    const i32 seeded_with_1 = draws(1, 1)[0];
    EXPECT_EQ(cell::type_of(random_of(logic::true_value, true)), type::unset);
    EXPECT_EQ(random::rand(), seeded_with_1);
    bool both[2] = {};
    for (int i = 0; i < 100; i++) both[logic::get(random_of(logic::true_value, false, true))] = true;
    EXPECT_TRUE(both[0] && both[1]);
}

TEST_F(RandomAction, BlockShuffleIsAPermutationOfTheRest) {
    const Cell blk = ints(30, 10);
    std::set<std::vector<i32>> orders;
    for (int round = 0; round < 5; round++) {
        const Cell r = random_of(blk);
        EXPECT_EQ(cell::type_of(r), type::block);
        EXPECT_EQ(cell::head_index(r), 10);
        const std::vector<i32> v = all(blk);
        for (i32 i = 0; i < 10; i++) ASSERT_EQ(v[i], i + 1) << "before the position";
        std::vector<i32> rest(v.begin() + 10, v.end());
        orders.insert(rest);
        std::sort(rest.begin(), rest.end());
        for (i32 i = 0; i < 20; i++) ASSERT_EQ(rest[i], i + 11);
    }
    EXPECT_GT(orders.size(), 1u) << "20! orders: five shuffles should not agree";

    // The same seed gives the same order.
    const Cell a = ints(15, 0), b = ints(15, 0);
    random::seed(3);
    random_of(a);
    random::seed(3);
    random_of(b);
    EXPECT_EQ(all(a), all(b));
    EXPECT_NE(all(a), all(ints(15, 0)));

    // An empty rest is left alone and returned.
    const Cell at_tail = ints(3, 3);
    EXPECT_EQ(cell::type_of(random_of(at_tail)), type::block);
    EXPECT_EQ(all(at_tail), (std::vector<i32>{1, 2, 3}));
}

// hash! takes block!'s handlers (its own module registers later): after a
// shuffle its index must find every key at the key's new place.
TEST_F(RandomAction, HashIndexFollowsTheShuffle) {
    // Start-up clears the registry, so the stand-in does not outlive the test.
    if (!registry::entry(type::hash, action::random)) {
        ActionTable inherited{};
#define ORU_INHERIT(n, member, spelling, fn) inherited.member = inherit;
        ORU_ACTIONS(ORU_INHERIT)
#undef ORU_INHERIT
        registry::add(type::hash, type::block, "hash!", inherited);
    }
    Cell h = ints(12, 0);
    cell::set_type(h, type::hash);
    h.data3 = hashtable::init(12, &h, hashtable::kind::hash, 0);  // indexes from the head
    h.data1 = 2;  // shuffle all but the first two
    Cell* saved = stack::top;
    Cell* held = stack::push(h);  // the index and block stay reachable
    random_of(*held);
    const Node table = held->data3, n = cell::node(*held);
    const std::vector<i32> cells = all(*held);
    for (size_t i = 0; i < cells.size(); i++) {
        Cell k = cell::integer(cells[i]);
        const Cell* c = hashtable::find(table, &k, series::item_of(n, 0), 1, 0, false, false);
        ASSERT_NE(c, nullptr) << cells[i];
        EXPECT_EQ(c - memory::buffer(n)->cells(), static_cast<std::ptrdiff_t>(i)) << cells[i];
    }
    stack::top = saved;
}

TEST_F(RandomAction, OnlyPicksAnElementOfTheRest) {
    const Cell blk = ints(8, 3);
    std::set<i32> seen;
    for (int i = 0; i < 300; i++) {
        const Cell r = random_of(blk, false, i % 2 == 1, true);
        ASSERT_EQ(cell::type_of(r), type::integer);
        seen.insert(static_cast<i32>(r.data2));
    }
    EXPECT_EQ(seen, (std::set<i32>{4, 5, 6, 7, 8}));
    EXPECT_EQ(all(blk), (std::vector<i32>{1, 2, 3, 4, 5, 6, 7, 8})) << "/only changes nothing";
    EXPECT_EQ(cell::type_of(random_of(ints(2, 2), false, false, true)), type::none);

    // A string gives a char! of its rest.
    const Cell str = text("abcxyz", 3);
    for (int i = 0; i < 50; i++) {
        const Cell c = random_of(str, false, false, true);
        ASSERT_EQ(cell::type_of(c), type::char_);
        ASSERT_TRUE(c.data2 >= 'x' && c.data2 <= 'z');
    }
}

TEST_F(RandomAction, StringShuffleAndSeed) {
    const Cell str = text("hello, world");
    string::append_char(cell::node(str), 0x1F600);  // widens the buffer to 4 bytes a character
    const std::u32string before = chars(str);
    random_of(str);
    std::u32string after = chars(str);
    std::u32string a = after, b = before;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);

    // /seed hashes the bytes from the position: equal rests seed alike.
    EXPECT_EQ(cell::type_of(random_of(text("xxabc", 2), true)), type::unset);
    const i32 first = random::rand();
    random_of(text("abc"), true);
    EXPECT_EQ(random::rand(), first);
    random_of(text("abd"), true);
    EXPECT_NE(random::rand(), first);
}

TEST_F(RandomAction, ToIntegerOfText) {
    struct Case {
        const char* text;
        i32 head;
        i32 value;
    };
    const Case good[] = {
        {"123", 0, 123}, {"-2147483648", 0, INT32_MIN}, {"2147483647", 0, INT32_MAX},
        {"2'147", 0, 2147}, {"+7", 0, 7}, {"ab-12", 2, -12},
    };
    const char* bad[] = {"12x", "", "-", "'", "2147483648", "-2147483649", "1.5", " 1"};
    Cell* saved = stack::top;
    for (const Case& c : good) {
        SCOPED_TRACE(c.text);
        Cell* proto = stack::push(cell::make(type::datatype, type::integer));
        Cell* s = stack::push(text(c.text, c.head));
        const Cell r = *actions::to(proto, s);
        EXPECT_EQ(cell::type_of(r), type::integer);
        EXPECT_EQ(static_cast<i32>(r.data2), c.value);
        stack::top = saved;
    }
    for (const char* t : bad) {
        SCOPED_TRACE(t);
        const Cell spec = text(t);
        // Inside a try frame and a native frame of its own, as the
        // evaluator runs an action.
        stack::mark_try(stack::word(0));
        bool raised = false;
        try {
            stack::mark_native(stack::word(0));
            Cell* proto = stack::push(cell::make(type::datatype, type::integer));
            actions::to(proto, stack::push(spec));
            stack::unwind();
            stack::unwind();
        } catch (const SystemThrow& thrown) {
            EXPECT_EQ(thrown.code, throw_code::error);
            raised = true;
        }
        stack::top = saved;
        ASSERT_TRUE(raised);
        EXPECT_EQ(pending_error.id, ErrorId::script_bad_to_arg);
        EXPECT_EQ(pending_error.args[0].data1, type::integer);
        EXPECT_EQ(cell::node(pending_error.args[1]), cell::node(spec));
    }
}

}  // namespace
