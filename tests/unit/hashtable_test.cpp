// Hash tables: the hash functions, the sizes at creation, and each key kind
// against a standard-library oracle under random operations (puts, deletes,
// equal keys, shifts, moves and growth), plus the edge cases of the index:
// case variants sharing a bucket, address keys after a collection, copies
// owning their groups, map! keys, context word lists.
#include "runtime/stack.h"
#include "runtime/array.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/fire.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/system.h"
#include "runtime/unicode.h"

#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

using namespace oru;
namespace ht = oru::hashtable;

namespace {

// Every test starts from fresh symbols and the default map! key rule, and TearDown releases all
// memory so no nodes carry over into the next test.
class HashTables : public ::testing::Test {
protected:
    // The default key rule of map!, whatever an earlier start-up of the whole
    // runtime installed: its hook works on a data stack these tests have not.
    void SetUp() override {
        test::start_symbols();
        ht::set_map_key_hook(nullptr);
    }
    void TearDown() override { memory::release_all(); }
};

// A string! cell over a new buffer of the narrowest unit.
Cell string_cell(const std::u32string& text, u32 type = type::string) {
    u32 unit = 1;
    for (char32_t c : text) unit = std::max<u32>(unit, c > 0xFFFF ? 4 : c > 0xFF ? 2 : 1);
    // The series holds text.size() units of that width; the tail set below is in bytes, count
    // times unit.
    Node n = memory::alloc_series(static_cast<i32>(text.size()), unit, 0);
    SeriesBuffer* s = memory::buffer(n);
    for (size_t i = 0; i < text.size(); i++) {
        u32 c = text[i];
        // Copies unit bytes of the 32-bit code point into slot i. The unit chosen above is wide
        // enough for every code point in the text.
        std::memcpy(memory::data_for_write(s) + i * unit, &c, unit);
    }
    memory::set_tail(s, static_cast<u32>(text.size() * unit));
    // The head sits in the first payload word and the node in the second. The limited-string tests
    // later write a head and a length over these.
    return cell::make(type, 0, n, 0);
}

// A raw pointer into the block's data with no bounds check; callers index only cells already
// appended or allocated with alloc_tail.
Cell* at(Node blk, i32 i) { return reinterpret_cast<Cell*>(memory::data_for_write(memory::buffer(blk))) + i; }
// The tail is in bytes, so the cell count is tail divided by sizeof(Cell).
i32 length(Node blk) { return static_cast<i32>(memory::buffer(blk)->tail / sizeof(Cell)); }

// Reads the index before alloc_tail grows the block, so the returned position is the new cell's
// own.
i32 append(Node blk, const Cell& c) {
    i32 i = length(blk);
    *memory::alloc_tail(blk) = c;
    return i;
}

// A null result maps to -1, the same value scan returns for no match, so misses compare equal in
// the oracle checks.
i32 position(Node blk, const Cell* c) { return c ? static_cast<i32>(c - at(blk, 0)) : -1; }

// Case-folds each code point with unicode::case_fold(c, false). The hash! and map! models use this
// to decide equality that ignores case.
std::u32string fold(const std::u32string& s) {
    std::u32string out;
    for (char32_t c : s) out.push_back(unicode::case_fold(c, false));
    return out;
}

// A word cell with the symbol id in the second word and 0xFFFFFFFF in the third. It is used both
// for keys and for plain items.
Cell word(u32 type, const char* name) { return cell::make(type, 0, static_cast<u32>(symbol::make(name)), 0xFFFFFFFF); }

// A table's view for the checks.
ht::Table* rec(Node table) { return ht::record(table); }

}  // namespace

// --- Hash functions ----------------------------------------------------------

TEST_F(HashTables, MurmurMatchesThePublishedVectors) {
    struct Case {
        const char* text;
        i32 len;
        u32 seed;
        u32 want;
    } cases[] = {
        {"", 0, 0, 0},
        {"", 0, 1, 0x514E28B7},
        {"", 0, 0xFFFFFFFF, 0x81F16F39},
        {"\0\0\0\0", 4, 0, 0x2362F9DE},
        {"aaaa", 4, 0x9747B28C, 0x5A97808A},
        {"abc", 3, 0, 0xB3DD93FA},
        {"Hello, world!", 13, 0x9747B28C, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 43, 0x9747B28C, 0x2FA826CD},
    };
    // The seed is global to the hash functions, so it is saved and restored to leave later tests
    // hashing under the seed they started with.
    u32 saved = ht::seed();
    for (const Case& c : cases) {
        ht::set_seed(c.seed);
        EXPECT_EQ(ht::murmur3_hash(c.text, c.len), c.want) << '"' << c.text << "\" seed " << c.seed;
    }
    ht::set_seed(saved);
    EXPECT_EQ(ht::mix32(0), 0u);
    EXPECT_EQ(ht::mix32(1), 0x514E28B7u) << "the finaliser alone is the hash of nothing under seed 1";
}

TEST_F(HashTables, NameHashIsMurmurOfTheAsciiLoweredName) {
    std::mt19937 rng(7);
    // Only 'A' to 'Z' may change, so the alphabet mixes them with the ASCII characters just
    // outside both letter ranges and some non-ASCII bytes.
    const std::string alphabet = "AZaz@[`{09_-!\xC3\x89\xC3\xA9";  // the letters' neighbours stay as they are
    for (int n = 0; n < 300; n++) {
        std::string name;
        // Names run from 0 to 12 bytes long, so the empty name is among the random cases.
        for (int i = 0, len = static_cast<int>(rng() % 13); i < len; i++) name += alphabet[rng() % alphabet.size()];
        std::string lowered = name;
        // OR-ing 0x60 turns 'A' (0x41) into 'a' (0x61); only bytes in A..Z are touched, matching
        // what name_hash is expected to do.
        for (char& ch : lowered)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch | 0x60);
        EXPECT_EQ(ht::name_hash(reinterpret_cast<const u8*>(name.data()), static_cast<i32>(name.size())),
                  ht::murmur3_hash(lowered.data(), static_cast<i32>(lowered.size())))
            << name;
    }
}

// Each branch of hash_value is pinned to a simpler function, so a change to one key type's hash
// shows up here and not only as a slower table.
TEST_F(HashTables, HashValueFollowsTheKeyType) {
    EXPECT_EQ(ht::hash_value(cell::integer(42), false), ht::mix32(42));
    EXPECT_EQ(ht::hash_value(cell::make(type::char_, 0, 'a'), false), ht::mix32('a'));
    EXPECT_EQ(ht::hash_value(cell::make(type::none), false), 0xFFFFFFFFu);
    EXPECT_EQ(ht::hash_value(cell::make(type::unset), false), 0xFFFFFFFEu);
    // none! and unset! get fixed hashes, while context! falls to the shared 0 of types without a
    // hash rule.
    EXPECT_EQ(ht::hash_value(cell::make(type::context, 1, 2, 3), false), 0u) << "unhashed types share 0";

    // Words hash by canonical id, so case variants and word types meet.
    EXPECT_EQ(ht::hash_value(word(type::word, "Name"), false), ht::hash_value(word(type::set_word, "nAME"), false));
    // A word's hash is mix32 of its canonical symbol id, which is what lets "Name" and "nAME" meet
    // above across word types.
    EXPECT_EQ(ht::hash_value(word(type::word, "name"), false),
              ht::mix32(static_cast<u32>(symbol::canonical(symbol::make("name")))));

    // Strings: case folded unless asked, the unit does not matter.
    Cell lower = string_cell(U"straße"), upper = string_cell(U"STRAßE"), wide = string_cell(U"straße\u0100");
    // Without strict, "straße" and "STRAßE" fold to the same text and hash alike; with strict they
    // differ.
    EXPECT_EQ(ht::hash_value(lower, false), ht::hash_value(upper, false));
    EXPECT_NE(ht::hash_value(lower, true), ht::hash_value(upper, true));
    Cell wide_prefix = wide;
    wide_prefix.header = ht::limited_string;
    wide_prefix.data3 = 6;
    EXPECT_EQ(ht::hash_value(wide_prefix, false), ht::hash_value(lower, false)) << "a limited string hashes its prefix";
    Cell tail = lower;
    tail.data1 = 99;  // a head past the tail hashes as empty
    EXPECT_EQ(ht::hash_value(tail, false), ht::hash_value(string_cell(U""), false));

    // Payload words, as murmur of the named bytes.
    Cell f = cell::float_(1.5);
    // A float hashes the 8 bytes starting at its second payload word, and a block hashes the 8
    // bytes starting at its first (head and node).
    EXPECT_EQ(ht::hash_value(f, false), ht::murmur3_hash(&f.data2, 8));
    Cell blk = cell::make(type::block, 3, 77, 5);
    EXPECT_EQ(ht::hash_value(blk, false), ht::murmur3_hash(&blk.data1, 8));
    // Both headers set 0x4000 but only one sets 0x200, and their hashes match. Dropping 0x4000
    // changes the hash.
    Cell money = cell::make(type::money | 0x4000 | 0x200, 1, 2, 3);
    Cell money_plain = cell::make(type::money | 0x4000, 1, 2, 3);
    EXPECT_EQ(ht::hash_value(money, false), ht::hash_value(money_plain, false)) << "only the type and sign count";
    EXPECT_NE(ht::hash_value(money, false), ht::hash_value(cell::make(type::money, 1, 2, 3), false));
    // Only address-like types such as block! are address keys; a string! hashes by content and is
    // not one.
    EXPECT_TRUE(ht::address_key_q(type::block));
    EXPECT_FALSE(ht::address_key_q(type::string));
}

// Every indexed case here has a limit of capacity × 77 / 100 rounded down: 8 gives 6, 16 gives 12,
// 2048 gives 1576, 8192 gives 6307 and 16384 gives 12615. Capacity-0 cases have no index, and
// their limit is the count read by scanning.
TEST_F(HashTables, CapacityAndLimitAtCreation) {
    struct Case {
        i32 size, kind, values;
        i32 capacity, limit;
    } cases[] = {
        {4000, ht::kind::symbols, 1, 16384, 12615},  // sizes of 4000 and more double for symbols
        {2, ht::kind::symbols, 2, 0, 8},    // a short word list reads its words: no index
        {9, ht::kind::symbols, 2, 16, 12},
        {1000, ht::kind::ownership, 3, 2048, 1576},
        {1024, ht::kind::pointer, 1, 2048, 1576},
        {4, ht::kind::hash, 0, 8, 6},
        {0, ht::kind::map, 0, 0, 4},  // a map of up to 4 pairs reads its pairs: no entries
        {5, ht::kind::map, 0, 8, 6},
        {4000, ht::kind::hash, 0, 8192, 6307},
    };
    for (const Case& c : cases) {
        Node t = ht::init(c.size, nullptr, c.kind, c.values);
        EXPECT_EQ(rec(t)->capacity, c.capacity) << c.size;
        EXPECT_EQ(rec(t)->limit, c.limit) << c.size;
        EXPECT_EQ(rec(t)->kind, c.kind);
        EXPECT_EQ(rec(t)->size, 0);
        // For kinds from pointer up, slots is (values + 1) × 16, so the ownership case with 3
        // values expects 64.
        if (c.kind >= ht::kind::pointer) { EXPECT_EQ(rec(t)->slots, (c.values + 1) * 16); }
    }
    // next_pow2 rounds up to a power of two, leaves 1 as 1, and throws SystemThrow for anything
    // above 2^30.
    EXPECT_EQ(ht::next_pow2(1), 1u);
    EXPECT_EQ(ht::next_pow2(1025), 2048u);
    EXPECT_THROW(ht::next_pow2((u64{1} << 30) + 1), SystemThrow);
}

// --- Kind 0: hash! ---------------------------------------------------------------

namespace {

// A hash! item of the model: an integer or a string.
struct Item {
    // Selects which field counts: n for an integer item, s for a string item.
    bool text;
    i32 n;
    std::u32string s;
};

// Items of different kinds are never equal, so integer 5 and string "5" stay apart. strict_equal
// compares exact code points, while equal compares folded text.
bool equal(const Item& a, const Item& b, i32 op) {
    if (a.text != b.text) return false;
    if (!a.text) return a.n == b.n;
    return op == ht::op::strict_equal ? a.s == b.s : fold(a.s) == fold(b.s);
}

// Names the class of keys equal under op::equal. The "s" and "i" prefixes keep strings and
// integers apart, and an integer is stored as one char32_t holding n.
std::u32string class_of(const Item& it) { return it.text ? U"s" + fold(it.s) : U"i" + std::u32string(1, it.n); }

Cell item_cell(const Item& it) { return it.text ? string_cell(it.s) : cell::integer(it.n); }

// The position find must give, by a plain scan of the model.
i32 scan(const std::vector<Item>& v, const Item& key, i32 head, i32 skip, i32 op, bool last, bool reverse) {
    if (reverse) last = true;
    i32 best = -1;
    for (i32 j = 0; j < static_cast<i32>(v.size()); j++) {
        if (!equal(v[j], key, op)) continue;
        i32 off = last ? head - 1 - j : j - head;
        // C++ % keeps the sign of a negative offset, so the extra +skip and second % map -2 to 0
        // and -1 to 1 before the test.
        if (((off % skip) + skip) % skip != 0) continue;
        if (!reverse && j >= head) {
            if (!last) return j;
            best = j;
        } else if (reverse && j < head) {
            best = j;
        }
    }
    return best;
}

// Integers 1 to 8 and strings with case variants: "ab", "AB" and "Ab" form one class, "cd" and
// "CD" another, plus accented and Greek pairs, a digit string that must not meet integer 5, and
// the empty string.
const std::vector<Item> item_pool = {
    {false, 1, {}},        {false, 2, {}},        {false, 3, {}},         {false, 4, {}},
    {false, 5, {}},        {false, 6, {}},        {false, 7, {}},         {false, 8, {}},
    {true, 0, U"ab"},      {true, 0, U"AB"},      {true, 0, U"Ab"},       {true, 0, U"cd"},
    {true, 0, U"CD"},      {true, 0, U"x"},       {true, 0, U"5"},        {true, 0, U"\u00e9t\u00e9"},
    {true, 0, U"\u00c9T\u00c9"}, {true, 0, U"\u03c9"}, {true, 0, U"\u03a9"}, {true, 0, U""},
};

}  // namespace

TEST_F(HashTables, HashKindMatchesOracle) {
    // A fixed seed makes every random run, and any failing step it reports, repeat exactly.
    std::mt19937 rng(20240611);
    std::vector<Item> pool = item_pool;
    // Integers 9 to 119 give the table enough distinct classes to pass its limit and grow.
    for (i32 n = 9; n < 120; n++) pool.push_back({false, n, {}});  // enough distinct keys to grow

    Node blk = memory::alloc_cells(0);
    Cell hash_cell = cell::make(type::hash, 0, blk, 0);
    // The index starts over an empty block with size 0, so every entry comes from the put, shift,
    // move and remove calls below.
    Node table = ht::init(0, &hash_cell, ht::kind::hash, 0);
    std::vector<Item> model;
    // About one draw in four comes from the whole pool and the rest from item_pool, so equal and
    // case-variant keys keep repeating while growth still happens.
    auto pick = [&] { return pool[rng() % (rng() % 4 == 0 ? pool.size() : item_pool.size())]; };

    // The size must equal the number of distinct classes in the model. Every item_pool key, under
    // both ops and with head at 0, middle and end, must give scan's answer for first, last and
    // reverse.
    auto check_everything = [&] {
        std::set<std::u32string> classes;
        for (const Item& it : model) classes.insert(class_of(it));
        ASSERT_EQ(rec(table)->size, static_cast<i32>(classes.size())) << "one live bucket per class of equal keys";
        // Checks the occupied count stays below capacity throughout the random steps.
        ASSERT_LT(rec(table)->occupied, rec(table)->capacity);
        for (const Item& key : item_pool) {
            Cell k = item_cell(key);
            for (i32 op : {ht::op::equal, ht::op::strict_equal}) {
                i32 end = static_cast<i32>(model.size());
                for (i32 head : {0, end / 2, end}) {
                    ASSERT_EQ(position(blk, ht::find(table, &k, head, 1, op, false, false)),
                              scan(model, key, head, 1, op, false, false));
                    ASSERT_EQ(position(blk, ht::find(table, &k, head, 1, op, true, false)),
                              scan(model, key, head, 1, op, true, false));
                    ASSERT_EQ(position(blk, ht::find(table, &k, head, 1, op, false, true)),
                              scan(model, key, head, 1, op, false, true));
                }
            }
        }
    };

    // These counters prove the move and shift branches actually ran, since those branches are
    // skipped when their random picks do not fit.
    i32 moves = 0, shifts = 0;
    for (int step = 0; step < 3000; step++) {
        i32 end = static_cast<i32>(model.size());
        u32 r = rng() % 100;
        // Appending is forced while there are fewer than 4 items, so the other branches can always
        // draw a position with rng() % end.
        if (r < 40 || end < 4) {  // append
            Item it = pick();
            Cell c = item_cell(it);
            i32 i = append(blk, c);
            ht::put(table, at(blk, i));
            model.push_back(it);
        } else if (r < 55) {  // insert in the middle: shift the entries up, then index the new item
            Item it = pick();
            i32 p = static_cast<i32>(rng() % end);
            Cell c = item_cell(it);
            // alloc_tail grows the block by one cell first, so the memmove can write the last item
            // into at(blk, end).
            memory::alloc_tail(blk);
            std::memmove(at(blk, p + 1), at(blk, p), static_cast<size_t>(end - p) * sizeof(Cell));
            *at(blk, p) = c;
            // shift must report 0 (done) for the end - p entries from p. The new item is indexed
            // only after the old ones have moved up, so two entries never claim position p.
            ASSERT_EQ(ht::shift(table, 1, p, end - p, true), 0);
            ht::put(table, at(blk, p));
            model.insert(model.begin() + p, it);
            shifts++;
        } else if (r < 70) {  // remove one item: the drop removes it and shifts the rest down
            i32 p = static_cast<i32>(rng() % end);
            // The index is shifted before the memmove, while the block still holds the old layout.
            ASSERT_EQ(ht::shift(table, -1, p + 1, end - p - 1, true), 0);
            std::memmove(at(blk, p), at(blk, p + 1), static_cast<size_t>(end - p - 1) * sizeof(Cell));
            memory::set_tail(memory::buffer(blk), memory::buffer(blk)->tail - (sizeof(Cell)));
            model.erase(model.begin() + p);
            shifts++;
        } else if (r < 75) {  // remove a range
            // n is 1 to min(4, end - f), so the range stays inside the block. remove_range
            // unindexes the range, then shift moves the entries after it down by n.
            i32 f = static_cast<i32>(rng() % end);
            i32 n = 1 + static_cast<i32>(rng() % std::min(4, end - f));
            ht::remove_range(table, f, n);
            ASSERT_EQ(ht::shift(table, -n, f + n, end - f - n, true), 0);
            std::memmove(at(blk, f), at(blk, f + n), static_cast<size_t>(end - f - n) * sizeof(Cell));
            memory::set_tail(memory::buffer(blk), memory::buffer(blk)->tail - (static_cast<u32>(n) * sizeof(Cell)));
            model.erase(model.begin() + f, model.begin() + f + n);
        } else if (r < 82) {  // move a run inside the block
            i32 f = static_cast<i32>(rng() % end);
            i32 n = 1 + static_cast<i32>(rng() % std::min(3, end - f));
            i32 t = static_cast<i32>(rng() % end);
            // A target inside the run would move nothing, so the step is skipped. The step still
            // counts toward the 3000.
            if (t >= f && t < f + n) continue;
            i32 dist = t - f;
            if (dist > 0) dist -= n - 1;
            i32 lo = dist > 0 ? f : f + dist, hi = dist > 0 ? f + n + dist : f + n;
            auto to = [&](i32 v) { return v >= f && v < f + n ? v + dist : dist > 0 ? v - n : v + n; };
            std::vector<Item> items(model.begin() + lo, model.begin() + hi);
            std::vector<Cell> cells(at(blk, lo), at(blk, hi));
            for (i32 x = lo; x < hi; x++) {
                model[to(x)] = items[x - lo];
                *at(blk, to(x)) = cells[x - lo];
            }
            // The block and model are rearranged first, then the index is told; ht::move takes the
            // same t, f and n.
            ht::move(table, t, f, n);
            moves++;
        } else {  // look up one key with random head, skip and flags
            // Head ranges over 0..end inclusive, skip over 1..3, and reverse is drawn one time in
            // three, so lookups cover the edges scan handles specially.
            Item key = pick();
            Cell k = item_cell(key);
            i32 head = static_cast<i32>(rng() % (end + 1));
            i32 skip = 1 + static_cast<i32>(rng() % 3);
            i32 op = rng() % 2 ? ht::op::equal : ht::op::strict_equal;
            bool last = rng() % 2, reverse = rng() % 3 == 0;
            ASSERT_EQ(position(blk, ht::find(table, &k, head, skip, op, last, reverse)),
                      scan(model, key, head, skip, op, last, reverse))
                << "step " << step << " head " << head << " skip " << skip << " op " << op << " last " << last
                << " reverse " << reverse;
        }
        // check_everything is a lambda, so an ASSERT inside it only leaves the lambda;
        // HasFatalFailure stops the whole test.
        if (step % 100 == 0) {
            check_everything();
            if (HasFatalFailure()) return;
        }
    }
    check_everything();
    EXPECT_GT(rec(table)->capacity, 64) << "the index grew on the way";
    EXPECT_GT(moves, 0);
    EXPECT_GT(shifts, 0);

    // A rebuild from the block gives the same answers.
    ht::resize(table, length(blk));
    check_everything();
}

TEST_F(HashTables, CaseVariantsShareOneBucket) {
    Node blk = memory::alloc_cells(0);
    for (const char32_t* s : {U"Key", U"other", U"KEY", U"key"}) append(blk, string_cell(s));
    Cell h = cell::make(type::hash, 0, blk, 0);
    Node table = ht::init(4, &h, ht::kind::hash, 0);
    // "Key", "KEY" and "key" fold alike and share one bucket, and "other" has its own, so two
    // buckets are live.
    EXPECT_EQ(rec(table)->size, 2) << "the three spellings are one group";

    Cell key = string_cell(U"kEy");
    EXPECT_EQ(position(blk, ht::find(table, &key, 0, 1, ht::op::equal, false, false)), 0);
    // Under equal, forward-first from 0 finds "Key" at 0 and forward-last finds "key" at 3. Strict
    // "kEy" matches nothing, and strict "KEY" finds only index 2.
    EXPECT_EQ(position(blk, ht::find(table, &key, 0, 1, ht::op::equal, true, false)), 3);
    EXPECT_EQ(position(blk, ht::find(table, &key, 0, 1, ht::op::strict_equal, false, false)), -1);
    Cell exact = string_cell(U"KEY");
    EXPECT_EQ(position(blk, ht::find(table, &exact, 0, 1, ht::op::strict_equal, false, false)), 2);
    EXPECT_EQ(position(blk, ht::find(table, &key, 3, 1, ht::op::equal, false, true)), 2)
        << "reverse: the closest equal item before the head";

    // Deleting "Key" leaves two spellings in the group, so the bucket stays and the first equal
    // match becomes 2.
    ht::delete_(table, at(blk, 0));
    EXPECT_EQ(rec(table)->size, 2) << "the group keeps its bucket while it has items";
    EXPECT_EQ(position(blk, ht::find(table, &key, 0, 1, ht::op::equal, false, false)), 2);
    // With all three spellings gone only "other" is live, so size drops to 1 and the lookup finds
    // nothing.
    ht::delete_(table, at(blk, 2));
    ht::delete_(table, at(blk, 3));
    EXPECT_EQ(rec(table)->size, 1);
    EXPECT_EQ(ht::find(table, &key, 0, 1, ht::op::equal, false, false), nullptr);
    ht::delete_(table, at(blk, 3));  // a second delete of the same item changes nothing
    EXPECT_EQ(rec(table)->size, 1);
    Cell other = string_cell(U"OTHER");
    EXPECT_EQ(position(blk, ht::find(table, &other, 0, 1, ht::op::equal, false, false)), 1);
}

TEST_F(HashTables, ShiftRefusesMoreThanTheLimit) {
    Node blk = memory::alloc_cells(0);
    for (i32 i = 0; i < 10; i++) append(blk, cell::integer(i));
    Cell h = cell::make(type::hash, 0, blk, 0);
    Node table = ht::init(10, &h, ht::kind::hash, 0);
    // A shift over more than shift_limit entries is refused with 1 and leaves the index as it was,
    // so 7 is still found at 7.
    EXPECT_EQ(ht::shift(table, 1, 0, ht::shift_limit + 1, true), 1);
    Cell seven = cell::integer(7);
    EXPECT_EQ(position(blk, ht::find(table, &seven, 0, 1, ht::op::equal, false, false)), 7) << "nothing moved";
    // Exactly shift_limit entries with a delta of 0 is accepted and returns 0.
    EXPECT_EQ(ht::shift(table, 0, 0, ht::shift_limit, false), 0);
}

TEST_F(HashTables, AddressKeysAreReindexedAfterACollection) {
    Node blk = memory::alloc_cells(0);
    std::vector<Node> inner;
    for (i32 i = 0; i < 20; i++) {
        inner.push_back(memory::alloc_cells(1));
        append(blk, cell::make(type::block, 0, inner.back(), 0));
    }
    Cell h = cell::make(type::hash, 0, blk, 0);
    Node table = ht::init(20, &h, ht::kind::hash, 0);
    // A block of block! keys gives the index a nonzero stamp, which the lookups below compare
    // against.
    i32 stamp = rec(table)->stamp;
    EXPECT_NE(stamp, 0) << "block! keys stamp the index";

    // Node compaction gives item 5 a new node; the index learns it on the
    // first lookup after the collection.
    Node moved = memory::alloc_node();
    // The new node shares item 5's buffer, and the item now names it. This matches what the
    // comment above describes for compaction.
    memory::set_buffer(moved, memory::buffer(inner[5]));
    at(blk, 5)->data2 = moved;
    rec(table)->stamp = stamp + 1;  // as if a cycle ran since the index was built
    Cell key = cell::make(type::block, 0, moved, 0);
    // The lookup by the new node must find item 5. Afterwards the stamp again equals the value
    // read at creation and all 20 entries remain.
    EXPECT_EQ(position(blk, ht::find(table, &key, 0, 1, ht::op::equal, false, false)), 5);
    EXPECT_EQ(rec(table)->stamp, stamp);
    EXPECT_EQ(rec(table)->size, 20);

    Node plain_blk = memory::alloc_cells(0);
    append(plain_blk, cell::integer(1));
    Cell p = cell::make(type::hash, 0, plain_blk, 0);
    // A block holding only integer keys leaves the stamp at 0.
    EXPECT_EQ(rec(ht::init(1, &p, ht::kind::hash, 0))->stamp, 0) << "integer keys never need it";
}

TEST_F(HashTables, CopyOwnsItsGroups) {
    Node blk = memory::alloc_cells(0);
    // Three equal 1s make one group, so the copy and the source each hold a group of three
    // positions (0, 2, 3).
    for (i32 v : {1, 2, 1, 1, 3}) append(blk, cell::integer(v));
    Cell h = cell::make(type::hash, 0, blk, 0);
    Node source = ht::init(5, &h, ht::kind::hash, 0);
    Node copy_blk = memory::copy_series_buffer(memory::buffer(blk));
    Node copied = ht::copy(source, copy_blk);
    EXPECT_EQ(static_cast<Node>(rec(copied)->block), copy_blk);
    // The copy's duplicates storage is not the source's, which is why deleting from the copy below
    // leaves the source's answers alone.
    EXPECT_NE(rec(copied)->duplicates, rec(source)->duplicates);

    // Removing the equal items from the copy leaves the source's group whole.
    for (i32 i : {0, 2}) ht::delete_(copied, at(copy_blk, i));
    Cell one = cell::integer(1);
    // With items 0 and 2 gone from the copy its only 1 is at 3, while the source still finds 0
    // first, 2 from head 1, and 3 as the last.
    EXPECT_EQ(position(copy_blk, ht::find(copied, &one, 0, 1, ht::op::equal, false, false)), 3);
    EXPECT_EQ(position(blk, ht::find(source, &one, 0, 1, ht::op::equal, false, false)), 0);
    EXPECT_EQ(position(blk, ht::find(source, &one, 1, 1, ht::op::equal, false, false)), 2);
    EXPECT_EQ(position(blk, ht::find(source, &one, 0, 1, ht::op::equal, true, false)), 3);

    // reset empties only the copy's index; the source still finds its first 1 at 0.
    ht::reset(copied);
    EXPECT_EQ(rec(copied)->size, 0);
    EXPECT_EQ(ht::find(copied, &one, 0, 1, ht::op::equal, false, false), nullptr);
    EXPECT_EQ(position(blk, ht::find(source, &one, 0, 1, ht::op::equal, false, false)), 0);
}

TEST_F(HashTables, FindNextWalksEqualKeysAlongTheProbe) {
    Node blk = memory::alloc_cells(0);
    for (const char* n : {"alpha", "ALPHA", "beta", "Alpha"}) append(blk, word(type::word, n));
    Cell m = cell::make(type::map, 0, blk, 0);
    // Before the extra put, the four cells form two pairs, and only cells 0 and 2 are keys.
    Node table = ht::init(4, &m, ht::kind::map, 0);  // pairs: alpha ALPHA, beta Alpha
    append(blk, word(type::set_word, "Alpha"));
    append(blk, cell::integer(0));
    // The appended pair's key is indexed by hand with put, as the tests do for every pair added
    // after init.
    ht::put(table, at(blk, 4));
    // Keys at 0 (set-word alpha), 2 (set-word beta), 4 (set-word Alpha).
    Cell key = word(type::set_word, "alpha");
    std::set<i32> seen;
    i32 bucket = -1, home = 0, step = 0;
    while (const Cell* c = ht::find_next(table, &key, &bucket, &home, &step)) seen.insert(position(blk, c));
    EXPECT_EQ(seen, (std::set<i32>{0, 4}));
    EXPECT_GT(home, 0);
}

// --- Kind 1: map! ----------------------------------------------------------------

namespace {

struct Key {
    // n is the integer value for integer!, the whole-number value for float!, and the symbol id
    // for word types.
    u32 type;  // word types, integer!, float!, string!
    i32 n;
    std::u32string s;
};

// Floats are built from the integer n, so pool floats are 1.0, 2.0 and 3.0. Word types put the
// symbol id in the second word.
Cell key_cell(const Key& k) {
    switch (k.type) {
        case type::integer: return cell::integer(k.n);
        case type::float_: return cell::float_(k.n);
        case type::string: return string_cell(k.s);
        default: return cell::make(k.type, 0, static_cast<u32>(k.n), 0xFFFFFFFF);
    }
}

bool word_key(u32 t) { return t == type::word || t == type::set_word || t == type::get_word || t == type::lit_word; }

// Strict identity of a map! key (word types are stored as set-words).
std::u32string strict_of(const Key& k) {
    if (word_key(k.type)) return U"w" + std::u32string(1, k.n);
    if (k.type == type::string) return U"s" + k.s;
    return std::u32string(1, k.type) + std::u32string(1, k.n);
}

// Identity under equality: words by canonical id, strings folded.
std::u32string equal_of(const Cell& c) {
    u32 t = cell::type_of(c);
    // Words meet by canonical id, so "alpha", "Alpha" and "ALPHA" give one identity whatever the
    // word type.
    if (word_key(t)) return U"w" + std::u32string(1, symbol::canonical(static_cast<i32>(c.data2)));
    if (t == type::string) {
        SeriesBuffer* s = memory::buffer(c.data2);
        std::u32string text;
        // Reads the string unit by unit into a zeroed 32-bit value, then folds the whole text.
        for (u32 i = 0; i < s->length(); i++) {
            u32 ch = 0;
            std::memcpy(&ch, s->data() + i * s->unit(), s->unit());
            text.push_back(ch);
        }
        return U"s" + fold(text);
    }
    // Floats are identified by their truncated integer value, which is exact for the whole-number
    // floats in the pool.
    if (t == type::float_) return std::u32string(1, t) + std::u32string(1, static_cast<i32>(cell::get_float(c)));
    return std::u32string(1, t) + std::u32string(1, static_cast<i32>(c.data2));
}

}  // namespace

TEST_F(HashTables, MapKindMatchesOracle) {
    std::mt19937 rng(424242);
    // 6 names × 4 word types give 24 word keys, plus 59 integers, 3 floats and 6 strings with case
    // variants and the empty string.
    std::vector<Key> pool;
    for (const char* n : {"alpha", "Alpha", "ALPHA", "beta", "Beta", "gamma"})
        for (u32 t : {type::word, type::set_word, type::get_word, type::lit_word})
            pool.push_back({t, symbol::make(n), {}});
    for (i32 i = 1; i < 60; i++) pool.push_back({type::integer, i, {}});
    for (i32 i = 1; i < 4; i++) pool.push_back({type::float_, i, {}});
    for (const char32_t* s : {U"k", U"K", U"key", U"KEY", U"Key", U""}) pool.push_back({type::string, 0, s});

    Node blk = memory::alloc_cells(0);
    Cell m = cell::make(type::map, 0, blk, 0);
    Node table = ht::init(0, &m, ht::kind::map, 0);
    // Tracks, by strict identity, the last value put and whether the pair was removed; a new entry
    // starts as not removed.
    struct Entry {
        i32 value;
        bool removed;
    };
    std::unordered_map<std::u32string, Entry> model;

    // Strict lookup must match the model. A found key sits at an even index, its value header is 0
    // only when removed, and word keys are stored as set-words. Equal lookup must succeed exactly
    // when some model key shares the equal identity.
    auto check = [&](const Key& key) {
        Cell k = key_cell(key);
        const Cell* found = ht::find(table, &k, 0, 1, ht::op::strict_equal, false, false);
        auto it = model.find(strict_of(key));
        ASSERT_EQ(found != nullptr, it != model.end()) << "strict lookup";
        if (found) {
            i32 i = position(blk, found);
            ASSERT_EQ(i % 2, 0) << "keys sit at every second cell";
            const Cell& value = *at(blk, i + 1);
            ASSERT_EQ(value.header == 0, it->second.removed);
            if (!it->second.removed) { ASSERT_EQ(static_cast<i32>(value.data2), it->second.value); }
            if (word_key(key.type)) { ASSERT_EQ(cell::type_of(*found), type::set_word); }
        }
        const Cell* loose = ht::find(table, &k, 0, 1, ht::op::equal, false, false);
        bool any = false;
        for (const Key& other : pool)
            if (model.count(strict_of(other)) && equal_of(key_cell(other)) == equal_of(k)) any = true;
        ASSERT_EQ(loose != nullptr, any) << "equal lookup";
        if (loose) { ASSERT_EQ(equal_of(*loose), equal_of(k)); }
    };

    // About half the steps put, a fifth delete, and the rest check one random key.
    for (int step = 0; step < 4000; step++) {
        const Key& key = pool[rng() % pool.size()];
        Cell k = key_cell(key);
        const Cell* found = ht::find(table, &k, 0, 1, ht::op::strict_equal, false, false);
        u32 r = rng() % 10;
        if (r < 5) {
            i32 v = static_cast<i32>(rng() % 1000);
            if (found) {
                if (at(blk, position(blk, found) + 1)->header == 0) continue;  // removed pairs stay removed here
                at(blk, position(blk, found) + 1)->data2 = static_cast<u32>(v);
            } else {
                i32 i = append(blk, k);
                append(blk, cell::integer(v));
                ht::put(table, at(blk, i));
                // The type changes only after put. Word hashes depend on the canonical id and not
                // on the word type, so the pair's bucket stays valid.
                if (word_key(key.type)) cell::set_type(*at(blk, i), type::set_word);  // as the map! module does
            }
            model[strict_of(key)].value = v;
        } else if (r < 7) {
            // Deleting a key not in the map is skipped. A removed pair is still found, so it may
            // be deleted again; the model simply stays removed.
            if (!found) continue;
            ht::delete_(table, found);
            model[strict_of(key)].removed = true;
        } else {
            check(key);
            if (HasFatalFailure()) return;
        }
    }
    // size counts live pairs only, while occupied counts every key ever put, removed or not.
    i32 live = 0;
    for (auto& [k, e] : model) live += e.removed ? 0 : 1;
    EXPECT_EQ(rec(table)->size, live);
    EXPECT_EQ(rec(table)->occupied, static_cast<i32>(model.size())) << "removed pairs keep their buckets";
    for (const Key& key : pool) {
        check(key);
        if (HasFatalFailure()) return;
    }
    // Starting from size 0, the count of distinct keys forces the index through several resizes to
    // at least 128 buckets.
    EXPECT_GE(rec(table)->capacity, 128);
}

TEST_F(HashTables, MapFromABlockFoldsRepeatedKeys) {
    Node blk = memory::alloc_cells(0);
    append(blk, word(type::set_word, "a"));
    append(blk, cell::integer(1));
    // The pairs are (a: 1), (1 2), (a 3), (1.0 4) and (A: 5). Only the first and third share a
    // strict key, so one pair is dropped and 8 cells remain.
    append(blk, cell::integer(1));  // integer 1 and float 1.0 are different keys
    append(blk, cell::integer(2));
    append(blk, word(type::word, "a"));  // the same key as the set-word
    append(blk, cell::integer(3));
    append(blk, cell::float_(1.0));
    append(blk, cell::integer(4));
    append(blk, word(type::set_word, "A"));  // another spelling: another key under strict equality
    append(blk, cell::integer(5));
    Cell m = cell::make(type::map, 0, blk, 0);
    Node table = ht::init(4, &m, ht::kind::map, 0);

    ASSERT_EQ(length(blk), 8) << "the repeated pair left the block";
    EXPECT_EQ(rec(table)->size, 4);
    // After the fold the block is a: 3, 1 2, 1.0 4, A: 5: the float key sits at 4 and the last
    // value, 5, at 7.
    EXPECT_EQ(cell::type_of(*at(blk, 0)), type::set_word);
    EXPECT_EQ(at(blk, 1)->data2, 3u) << "the first pair's place, the last pair's value";
    EXPECT_EQ(cell::type_of(*at(blk, 4)), type::float_);
    EXPECT_EQ(at(blk, 7)->data2, 5u);

    Cell w = word(type::word, "a");
    EXPECT_EQ(position(blk, ht::find(table, &w, 0, 1, ht::op::strict_equal, false, false)), 0)
        << "a word! key finds the set-word!";
    EXPECT_EQ(w.header, type::word) << "the caller's key is left as it was";
    // Even under equal, integer 1 and float 1.0 stay different keys: each finds only its own pair.
    Cell f = cell::float_(1.0), i = cell::integer(1);
    EXPECT_EQ(position(blk, ht::find(table, &f, 0, 1, ht::op::equal, false, false)), 4);
    EXPECT_EQ(position(blk, ht::find(table, &i, 0, 1, ht::op::equal, false, false)), 2);

    // A length-limited string finds a string key by its prefix.
    append(blk, string_cell(U"pre"));
    append(blk, cell::integer(6));
    ht::put(table, at(blk, 8));
    // The key's third word limits it to 3 units, "PRE", which folds to the stored "pre"; the rest
    // of "PREFIX" is ignored.
    Cell limited = string_cell(U"PREFIX", ht::limited_string);
    limited.data3 = 3;
    EXPECT_EQ(position(blk, ht::find(table, &limited, 0, 1, ht::op::equal, false, false)), 8);
}

// Integer keys sit in the index beside their positions, at homes that keep
// their low bits: families that share low bits (multiples of powers of two,
// of capacity - 1 under the fold), dense runs either side of 0, the extremes
// and random ones, all in one map with float, string and word keys of equal
// value. Every key is found at its own pair through every resize, by
// find and find_next, in a copy, and after the index is emptied and rebuilt;
// keys never put are not found.
TEST_F(HashTables, MapIntegerKeyFamilies) {
    // The list holds 0..699 and -1..-700 as dense runs either side of zero.
    std::vector<i32> ints;
    for (i32 i = 0; i < 700; i++) ints.push_back(i);
    for (i32 i = 1; i <= 700; i++) ints.push_back(-i);
    for (i32 shift : {3, 10, 16, 21, 24, 28})
        for (i32 i = 1; i < 90 && (static_cast<i64>(i) << shift) <= INT32_MAX; i++) {
            ints.push_back(static_cast<i32>(static_cast<i64>(i) << shift));
            ints.push_back(static_cast<i32>(-(static_cast<i64>(i) << shift)));
        }
    // Each family adds 1000000 to multiples of cap - 1, putting them in a range away from the
    // dense runs.
    for (i32 cap : {16, 64, 1024, 4096})  // j (cap - 1) all share one home at that capacity
        for (i32 j = 1; j < 60; j++) ints.push_back(j * (cap - 1) + 1000000);
    for (i32 v : {INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1}) ints.push_back(v);
    std::mt19937 rng(51);
    for (i32 i = 0; i < 300; i++) ints.push_back(static_cast<i32>(rng()));
    // Sorting and unique drop values the families share, such as 1 << 3 and 8, so each key is put
    // once; the shuffle then mixes the families.
    std::sort(ints.begin(), ints.end());
    ints.erase(std::unique(ints.begin(), ints.end()), ints.end());
    std::shuffle(ints.begin(), ints.end(), rng);

    Node blk = memory::alloc_cells(0);
    Cell m = cell::make(type::map, 0, blk, 0);
    Node table = ht::init(0, &m, ht::kind::map, 0);
    std::unordered_map<i32, i32> where;  // integer key -> position of its pair
    // Appends a key and its value as one pair, indexes the key cell, and returns the key's
    // position.
    auto put = [&](const Cell& key, i32 value) {
        i32 i = append(blk, key);
        append(blk, cell::integer(value));
        ht::put(table, at(blk, i));
        return i;
    };
    // Keys of other types equal in value to a few integers: never found by them.
    const Cell others[] = {cell::float_(1.0), cell::float_(-1.0), cell::float_(65536.0), string_cell(U"1"),
                           word(type::set_word, "a")};
    std::vector<i32> other_at;
    // Only the first half of the shuffled list is put; the rest are looked up as keys never put.
    i32 absent_from = static_cast<i32>(ints.size()) / 2;

    // For the first upto integers, both ops must find the key at its own pair, and so must the
    // first find_next from a fresh state. Every never-put integer must miss, and each other-type
    // key must be found only at its own pair.
    auto check = [&](Node t, Node b, i32 upto) {
        for (i32 n = 0; n < upto; n++) {
            Cell k = cell::integer(ints[n]);
            for (i32 op : {ht::op::equal, ht::op::strict_equal}) {
                ASSERT_EQ(position(b, ht::find(t, &k, 0, 1, op, false, false)), where[ints[n]]) << ints[n];
            }
            i32 bucket = -1, home = 0, step = 0;
            ASSERT_EQ(position(b, ht::find_next(t, &k, &bucket, &home, &step)), where[ints[n]]) << "find_next " << ints[n];
        }
        for (size_t n = upto; n < ints.size(); n++) {
            Cell k = cell::integer(ints[n]);
            ASSERT_EQ(ht::find(t, &k, 0, 1, ht::op::equal, false, false), nullptr) << "never put: " << ints[n];
        }
        for (size_t n = 0; n < other_at.size(); n++) {
            ASSERT_EQ(position(b, ht::find(t, &others[n], 0, 1, ht::op::strict_equal, false, false)), other_at[n]);
        }
    };

    // The five other keys are put first, at positions 0, 2, 4, 6 and 8, before any integer.
    for (const Cell& o : others) other_at.push_back(put(o, -1));
    for (i32 n = 0; n < absent_from; n++) {
        where[ints[n]] = put(cell::integer(ints[n]), n);
        // (n & (n - 1)) == 0 holds for n = 0, 1, 2, 4, 8…, so checks fall at each power of two
        // while the table grows.
        if ((n & (n - 1)) == 0) {  // at powers of two: before and after each resize
            check(table, blk, n + 1);
            if (HasFatalFailure()) return;
        }
    }
    check(table, blk, absent_from);
    if (HasFatalFailure()) return;
    EXPECT_GE(rec(table)->capacity, 1024) << "grown from 8 buckets through several resizes";

    Node copy_blk = memory::copy_series_buffer(memory::buffer(blk));
    // The copy is checked against the same positions, through its own block.
    Node copied = ht::copy(table, copy_blk);
    check(copied, copy_blk, absent_from);
    if (HasFatalFailure()) return;

    // Emptied and indexed again in the reverse order, from another capacity.
    ht::reset(table);
    // Stepping back from length - 2 by 2 visits every key cell, the others included, and puts them
    // in reverse order.
    for (i32 i = length(blk) - 2; i >= 0; i -= 2) ht::put(table, at(blk, i));
    check(table, blk, absent_from);
    if (HasFatalFailure()) return;

    // A removed pair keeps its bucket: its key is still found, its value is gone.
    Cell k = cell::integer(ints[3]);
    // Deleting ints[3]'s pair zeroes its value's header but leaves its key findable at the same
    // pair. Size drops by one from the integers put plus the five others.
    ht::delete_(table, ht::find(table, &k, 0, 1, ht::op::strict_equal, false, false));
    EXPECT_EQ(position(blk, ht::find(table, &k, 0, 1, ht::op::strict_equal, false, false)), where[ints[3]]);
    EXPECT_EQ(at(blk, where[ints[3]] + 1)->header, 0u);
    EXPECT_EQ(rec(table)->size, absent_from + static_cast<i32>(other_at.size()) - 1);
}

namespace {
// What the hook saw just below the data stack top, and how many times it ran, for the test to read
// back.
Cell held_during_hook;
i32 hooks_seen;
// Runs once per key cell the map indexes. On the third call, if that key's second word is 99, it
// throws to act as an exit passing through init.
void recording_hook(Node block, i32 index) {
    held_during_hook = *(oru::stack::top - 1);
    const Cell* key = reinterpret_cast<const Cell*>(memory::buffer(block)->data()) + index;
    if (++hooks_seen == 3 && key->data2 == 99) throw SystemThrow{0x7FFFFFFB};  // as an exit passing through
}
}  // namespace

TEST_F(HashTables, IndexingABlockKeepsTheTableOnTheDataStack) {
    // While a new map! indexes its block (the key hook may allocate), the
    // data stack holds a map! value naming the table, so a collection keeps
    // the table; the cell goes away afterwards. When a throw passes, the
    // catch point resets the stack, not the holder (an error cell may lie above).
    stack::init(memory::alloc_fixed_series(stack::data_cells, 16, 0),
                memory::alloc_fixed_series(stack::frame_block_cells, 16, 0));
    Cell* top = stack::top;
    ht::set_map_key_hook(recording_hook);
    Node blk = memory::alloc_cells(0);
    for (i32 v : {1, 10, 2, 20, 3, 30}) append(blk, cell::integer(v));
    Cell m = cell::make(type::map, 0, blk, 0);
    hooks_seen = 0;
    // Three pairs give three hook calls, each seeing a map! cell naming blk and the new table just
    // below the top.
    Node table = ht::init(4, &m, ht::kind::map, 0);
    EXPECT_EQ(hooks_seen, 3);
    EXPECT_EQ(cell::type_of(held_during_hook), type::map);
    EXPECT_EQ(held_during_hook.data2, blk);
    EXPECT_EQ(held_during_hook.data3, table);
    EXPECT_EQ(stack::top, top);

    Node failing = memory::alloc_cells(0);
    for (i32 v : {1, 10, 2, 20, 99, 30}) append(failing, cell::integer(v));
    Cell f = cell::make(type::map, 0, failing, 0);
    hooks_seen = 0;
    // In this block the third key is 99, so the hook throws inside init.
    EXPECT_THROW(ht::init(4, &f, ht::kind::map, 0), SystemThrow);
    EXPECT_GT(stack::top, top) << "a passing throw leaves the top to the catch point";
    stack::top = top;  // what a catch point does
    ht::set_map_key_hook(nullptr);

    // A hash! is held the same way, as a hash! value.
    Node items = memory::alloc_cells(0);
    for (i32 v : {5, 6, 5}) append(items, cell::integer(v));
    Cell h = cell::make(type::hash, 0, items, 0);
    Node index = ht::init(3, &h, ht::kind::hash, 0);
    EXPECT_EQ(stack::top, top);
    EXPECT_EQ(cell::type_of(*top), type::hash) << "the cell it used";
    EXPECT_EQ(top->data3, index);
    // The stacks set up above are shut down before the test ends.
    stack::shutdown();
}

// --- Kind 2: context word lists ---------------------------------------------

TEST_F(HashTables, WordListMatchesOracle) {
    std::mt19937 rng(99);
    std::vector<i32> syms;
    // Names w0..w349 and, for the second half, W0..W349, so every symbol has one case variant with
    // the same canonical id.
    for (i32 i = 0; i < 700; i++) {
        std::string name = "w" + std::to_string(i % 350);
        if (i >= 350) name[0] = 'W';  // case variants of the first half
        syms.push_back(symbol::make(name.c_str()));
    }
    constexpr Node context = 4321;
    // The word list starts with size 1, no source cell and 2 values, so growth must happen in
    // place as words are added.
    Node table = ht::init(1, nullptr, ht::kind::symbols, 2);
    std::unordered_map<i32, i32> slots;  // symbol -> slot
    std::vector<i32> order;

    for (int step = 0; step < 5000; step++) {
        i32 sym = syms[rng() % syms.size()];
        u32 r = rng() % 3;
        // find_word with a context and a slot pointer adds a missing word. It returns -1 and
        // writes the new slot, the next in order; for a known word it returns and writes that
        // word's slot. The -2 start shows the slot was written.
        if (r == 0) {
            i32 slot = -2;
            i32 result = ht::find_word(table, sym, false, context, &slot);
            auto it = slots.find(sym);
            if (it != slots.end()) {
                ASSERT_EQ(result, it->second);
                ASSERT_EQ(slot, it->second);
            } else {
                ASSERT_EQ(result, -1) << "added";
                ASSERT_EQ(slot, static_cast<i32>(order.size()));
                slots[sym] = slot;
                order.push_back(sym);
            }
        } else if (r == 1) {
            auto it = slots.find(sym);
            ASSERT_EQ(ht::find_word(table, sym, false, 0, nullptr), it == slots.end() ? -1 : it->second);
        } else {
            // With the third argument true, a lookup succeeds when any stored word shares the
            // canonical id, and the returned slot must hold such a word.
            i32 got = ht::find_word(table, sym, true, 0, nullptr);
            bool any = false;
            for (i32 s : order) any |= symbol::canonical(s) == symbol::canonical(sym);
            ASSERT_EQ(got >= 0, any);
            if (got >= 0) { ASSERT_EQ(symbol::canonical(order[got]), symbol::canonical(sym)); }
        }
    }
    ASSERT_EQ(rec(table)->size, static_cast<i32>(order.size()));
    EXPECT_GT(rec(table)->capacity, 16) << "the word list grew in place";
    Node words = static_cast<Node>(rec(table)->block);
    // The word block must list the added words in slot order. Each is a word! cell holding the
    // context, the symbol id and its own slot.
    ASSERT_EQ(length(words), static_cast<i32>(order.size()));
    for (i32 i = 0; i < length(words); i++) {
        const Cell& w = *at(words, i);
        ASSERT_EQ(w.header, type::word);
        ASSERT_EQ(w.data1, context);
        ASSERT_EQ(static_cast<i32>(w.data2), order[i]);
        ASSERT_EQ(static_cast<i32>(w.data3), i);
    }
}

TEST_F(HashTables, ShortWordListsTakeTheirIndexBeforeLeavingAWordOut) {
    // A word list without an index finds words by reading them all, so
    // removing a word or emptying the list must make the index first.
    const char* names[] = {"one", "two", "Three"};
    for (int emptied = 0; emptied < 2; emptied++) {
        // A list of 3 words starts with keys at 0, meaning no index yet.
        Node table = ht::init(3, nullptr, ht::kind::symbols, 2);
        ASSERT_EQ(rec(table)->keys, 0);
        i32 slot;
        for (const char* n : names) ht::find_word(table, symbol::make(n), false, 77, &slot);
        // The lookup that ignores case finds "Three" at slot 2 before either change.
        EXPECT_EQ(ht::find_word(table, symbol::make("THREE"), true, 0, nullptr), 2);
        if (emptied) {
            ht::reset(table);
            // After reset, none of the three names is found.
            for (const char* n : names) EXPECT_EQ(ht::find_word(table, symbol::make(n), false, 0, nullptr), -1) << n;
        } else {
            // Deleting slot 1 removes "two" but leaves the other slots where they were: "one" at
            // 0, "three" at 2.
            ht::delete_(table, at(static_cast<Node>(rec(table)->block), 1));
            EXPECT_EQ(ht::find_word(table, symbol::make("two"), false, 0, nullptr), -1);
            EXPECT_EQ(ht::find_word(table, symbol::make("one"), false, 0, nullptr), 0);
            EXPECT_EQ(ht::find_word(table, symbol::make("three"), true, 0, nullptr), 2);
        }
        // Either path leaves keys set, meaning the index was built.
        EXPECT_NE(rec(table)->keys, 0);
        EXPECT_EQ(ht::find_word(table, symbol::make("four"), false, 77, &slot), -1);
        // Even after reset, "four" is given slot 3.
        EXPECT_EQ(slot, 3) << "a new word still goes to the end of the block";
        EXPECT_EQ(ht::find_word(table, symbol::make("four"), false, 0, nullptr), 3);
    }
}

TEST_F(HashTables, ContextWordListsCopyAndLookUpThroughTheContext) {
    Node source = ht::init(4, nullptr, ht::kind::symbols, 2);
    i32 slot;
    // Three words added with context 77 fill slots 0 to 2 of the source list.
    for (const char* n : {"one", "two", "three"}) ht::find_word(source, symbol::make(n), false, 77, &slot);
    // A two-cell context block whose first cell names the source table. block_cell, get_block and
    // flags reach the table's block and flags through it, so slot 1 gives "two".
    Node ctx = memory::alloc_cells(2);
    *memory::alloc_tail(ctx) = cell::make(type::context, source, 0, 0);
    *memory::alloc_tail(ctx) = cell::make(type::unset);

    EXPECT_EQ(static_cast<i32>(ht::block_cell(ctx, 1)->data2), symbol::make("two"));
    EXPECT_EQ(ht::get_block(ctx), static_cast<Node>(rec(source)->block));
    EXPECT_EQ(ht::flags(ctx), static_cast<Node>(rec(source)->flags));

    // A new context's list starts as a copy of another's.
    Cell c = cell::make(type::context, source, 0, 0);
    // A context! cell as the source makes the new list a copy with its own block, so adding "four"
    // there (slot 3) leaves the source without it.
    Node copied = ht::init(3, &c, ht::kind::symbols, 2);
    EXPECT_NE(rec(copied)->block, rec(source)->block);
    ht::find_word(copied, symbol::make("four"), false, 78, &slot);
    EXPECT_EQ(slot, 3);
    EXPECT_EQ(ht::find_word(source, symbol::make("four"), false, 0, nullptr), -1);
    // The copy keeps the source's words: "three" is at slot 2 when case is ignored, while an exact
    // "THREE" is not found.
    EXPECT_EQ(ht::find_word(copied, symbol::make("THREE"), true, 0, nullptr), 2);
    EXPECT_EQ(ht::find_word(copied, symbol::make("THREE"), false, 0, nullptr), -1);
}
