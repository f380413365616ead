// Watched series: every route that writes a series' cells reports the write
// through memory's watch hook, reads do not, the collector sliding a buffer
// is no write and keeps the watch, freeing a watched series tells the
// watcher, and a series nobody watches reports nothing at all.
#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "runtime/stack.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace oru;

namespace {

struct Report {
    memory::WatchEvent event;
    Node node;
    Node other;
};
std::vector<Report> reports;

void record(memory::WatchEvent event, Node node, Node other) { reports.push_back({event, node, other}); }

struct Counted {
    const char* setup;  // makes `w`
    const char* code;
    i32 writes;
};

class WatchedWrites : public ::testing::Test {
protected:
    memory::WatchHook saved_hook = nullptr;
    void SetUp() override {
        test::start_language();
        base = stack::top;
        reports.clear();
        saved_hook = memory::watch_hook;
        memory::watch_hook = record;
    }
    void TearDown() override {
        memory::watch_hook = saved_hook;
        collector::set_stress(false);
        runtime_shutdown();
    }

    // The series `w` names after running src.
    Node series_of_w(const std::string& src) {
        EXPECT_EQ(test::run_text(base, src + " w", "{ok}"), "ok") << src;
        const Cell* slot = context::global_slot(symbol::make("w"));
        EXPECT_NE(slot, nullptr);
        if (!slot) return 0;
        const Cell w = *slot;
        return cell::node(w);  // a map: its block of pairs
    }

    // Write reports for node n made while running src.
    i32 writes_to(Node n, const std::string& src) {
        reports.clear();
        EXPECT_EQ(test::run_text(base, src, "{ok}"), "ok") << src;
        i32 count = 0;
        for (const Report& r : reports)
            if (r.event == memory::WatchEvent::write && r.node == n) count++;
        return count;
    }

    // Each route's write reports on its watched `w`, and the watch kept.
    template <size_t N>
    void expect_counts(const Counted (&routes)[N]) {
        for (const Counted& r : routes) {
            const Node n = series_of_w(r.setup);
            ASSERT_NE(n, 0u) << r.setup;
            memory::watch(n);
            EXPECT_EQ(writes_to(n, r.code), r.writes) << r.setup << " / " << r.code;
            EXPECT_TRUE(memory::watched_q(n)) << r.code;
        }
    }

    Cell* base = nullptr;
};

struct Route {
    const char* setup;  // makes `w`
    const char* code;   // runs on it
};

// Each route that changes w's cells or length.
constexpr Route writing_routes[] = {
    {"w: [1 2 3 4]", "append w 5"},
    {"w: [1 2 3 4]", "append/only w [x]"},
    {"w: [1 2 3 4]", "insert w 0"},
    {"w: [1 2 3 4]", "insert at w 3 [a b]"},
    {"w: [1 2 3 4]", "change w 9"},
    {"w: [1 2 3 4]", "change/part w [a] 2"},
    {"w: [1 2 3 4]", "poke w 2 9"},
    {"w: [1 2 3 4]", "remove w"},
    {"w: [1 2 3 4]", "remove/part at w 2 2"},
    {"w: [1 2 3 4]", "take/last w"},
    {"w: [1 2 3 4]", "clear at w 3"},
    {"w: [4 3 2 1]", "sort w"},
    {"w: [1 2 3 4]", "reverse w"},
    {"w: [1 2 3 4]", "w/2: 9"},
    {"w: [1 2 3 4]", "swap w at w 3"},
    {"w: [a b c]", "bind w context [a: 1]"},
    {"w: [1 2 3]", "parse w [insert (0) to end]"},
    {"w: [1 2 3]", "parse w [change quote 1 9 to end]"},
    {"w: [1 2 3]", "parse w [remove quote 1 to end]"},
    {"w: to paren! [1 2 3]", "append w 4"},
    {"w: to path! [a b c]", "poke w 2 'x"},
    {"w: make hash! [a 1 b 2]", "append w [c 3]"},
    {"w: make map! [a 1]", "put w 'b 2"},
    {"w: make map! [a 1]", "w/a: 5"},
    {"w: make map! [a 1 b 2]", "remove/key w 'a"},
    // A body changed while it runs.
    {"w: [append w [1] 2]", "do w"},
    {"w: [1]", "f: func [] w  append w [2]  f"},
    {"w: copy \"abc\"", "append w \"d\""},
    {"w: copy \"abc\"", "poke w 1 #\"x\""},
    {"w: #{0102}", "insert w #{00}"},
};

TEST_F(WatchedWrites, EveryWriteRouteReports) {
    for (const Route& r : writing_routes) {
        const Node n = series_of_w(r.setup);
        ASSERT_NE(n, 0u) << r.setup;
        memory::watch(n);
        EXPECT_GE(writes_to(n, r.code), 1) << r.setup << " / " << r.code;
        EXPECT_TRUE(memory::watched_q(n)) << "the watch stays: " << r.code;
    }
}

// Routes that only read: no report. A report here would throw away what a
// watcher derived from code that was only looked at, run or copied.
constexpr Route reading_routes[] = {
    {"w: [1 2 3 4]", "pick w 2"},
    {"w: [1 2 3 4]", "w/2"},
    {"w: [1 2 3 4]", "copy w"},
    {"w: [1 2 3 4]", "copy/deep w"},
    {"w: [1 2 3 4]", "find w 3"},
    {"w: [1 2 3 4]", "select w 2"},
    {"w: [1 2 3 4]", "length? w"},
    {"w: [1 2 3 4]", "mold w"},
    {"w: [1 2 3 4]", "foreach x w [x]"},
    {"w: [1 + 2]", "do w"},
    {"w: [n + 1]", "f: func [n] w  f 1  f 2"},
    {"w: [1 2 3]", "parse w [some integer!]"},
    {"w: [1 2 3]", "sort copy w"},
};

TEST_F(WatchedWrites, ReadsDoNotReport) {
    for (const Route& r : reading_routes) {
        const Node n = series_of_w(r.setup);
        ASSERT_NE(n, 0u) << r.setup;
        memory::watch(n);
        EXPECT_EQ(writes_to(n, r.code), 0) << r.setup << " / " << r.code;
    }
}

// Keyed storage, counted exactly: w is a map's pair block or a hash!'s
// block. A lookup (also on the evaluator's fast road for select and find in
// a function called again and again), a walk, a copy or a collection
// reports nothing; each put, revival, removal or clear reports once, and a
// miss that changes nothing reports nothing. A block that a map native only
// reads (foreach's words, extend's spec) is not written either.
constexpr Counted keyed_routes[] = {
    // Up to four pairs a map reads its keys in order; past them it has an index.
    {"w: make map! [a 1 b 2 3 x \"k\" y]", "select w 'a  select w 3  select w \"K\"  select w 'zz", 0},
    {"w: make map! [a 1 b 2 c 3 d 4 e 5 3 x \"k\" y]", "select w 'a  select w 3  select w \"K\"  select w 'zz", 0},
    {"w: make map! [a 1 b 2 c 3 d 4 e 5 3 x]", "find w 'b  find w 3  select/case w 'a  find w 99", 0},
    {"w: make map! [a 1 b 2 c 3 d 4 e 5]", "w/a  w/zz  w/e", 0},
    {"w: make map! [a 1 b 2 c 3 d 4 e 5 1 x]", "f: func [k] [select w k]  loop 50 [f 'a f 1 f 'zz]", 0},
    {"w: make map! [a 1 b 2 c 3 d 4 e 5 1 x]", "f: func [] [find w 'a  find w 1]  loop 50 [f]", 0},
    {"w: make map! [a 1 b 2]", "foreach [k v] w [k]  mold w  words-of w  length? w", 0},
    {"w: make map! [a 1 b 2]", "copy w  equal? w copy w  extend make map! [] w", 0},
    {"w: make map! [a 1 b 2]", "recycle", 0},
    {"w: make map! [a 1]", "put w 'b 2", 1},
    {"w: make map! [a 1 b 2 c 3 d 4 e 5]", "put w 'f 6", 1},
    {"w: make map! [a 1 b 2 c 3 d 4 e 5]", "put w 'c 6", 1},
    {"w: make map! [a 1 b 2 c 3 d 4 e 5]", "remove/key w 'c  w/c: 7", 2},
    {"w: make map! [a 1]", "put w 'a 5", 1},
    {"w: make map! [a 1]", "w/a: 5", 1},
    {"w: make map! [a 1]", "w/b: 5", 1},
    {"w: make map! [a 1 b 2]", "remove/key w 'a", 1},
    {"w: make map! [a 1 b 2]", "remove/key w 'zz", 0},
    {"w: make map! [a 1 b 2]", "remove/key w 'a  put w 'a 3", 2},
    {"w: make map! [a 1]", "extend w [b 2 c 3]", 2},
    {"w: make map! [a 1]", "clear w", 1},
    {"w: make hash! [a 1 b 2]", "select w 'a  find w 'b  find w 'zz", 0},
    {"w: make hash! [a 1 b 2]", "recycle", 0},
    {"w: make hash! [a 1 b 2]", "poke w 2 9", 1},
    {"body: [foreach [k v] make map! [a 1] [k]]  w: second body", "do body", 0},
    {"w: [a 1 b 2]", "extend make map! [] w  make map! w", 0},
};

TEST_F(WatchedWrites, KeyedLookupsReportNothingAndEachChangeOnce) { expect_counts(keyed_routes); }

// A binary's bytes are read through read-only addresses: reading, searching,
// converting and comparing report nothing; each change reports once.
constexpr Counted binary_routes[] = {
    {"w: #{0102030405}", "to string! w  enbase w  copy w  find w #{03}  pick w 2  w = #{01}  checksum w 'crc32", 0},
    {"w: #{0102030405}", "mold w  form w  to integer! copy/part w 4  to-hex 1  debase enbase w", 0},
    {"w: #{0102030405}", "complement w", 1},
    {"w: #{0102030405}", "poke w 1 9", 1},
};

TEST_F(WatchedWrites, BinaryReadsReportNothingAndEachChangeOnce) { expect_counts(binary_routes); }

TEST_F(WatchedWrites, UnwatchedSeriesReportNothing) {
    const u64 before = memory::watch_reports;
    for (const Route& r : writing_routes) {
        series_of_w(r.setup);
        writes_to(0, r.code);
    }
    EXPECT_EQ(memory::watch_reports, before);
    EXPECT_TRUE(reports.empty());
}

TEST_F(WatchedWrites, GrowthAndCopies) {
    const Node n = series_of_w("w: [1]");
    memory::watch(n);
    // Growing into larger buffers keeps the watch on the series.
    EXPECT_GE(writes_to(n, "loop 200 [append w 1]"), 200);
    EXPECT_TRUE(memory::watched_q(n));
    // A copy is a new series: not watched, its writes not reported.
    const Node c = series_of_w("w: copy w");
    EXPECT_NE(c, n);
    EXPECT_FALSE(memory::watched_q(c));
    EXPECT_EQ(writes_to(c, "append w 2"), 0);
}

TEST_F(WatchedWrites, CollectionMovesWithoutReportingAndFreeingTellsTheWatcher) {
    // Garbage made before the watched block (a copy made as the text runs,
    // after the junk), so that compaction slides it, also when every
    // allocation collects first.
    const Node n = series_of_w("junk: make block! 10000  w: copy [1 2 3]  keep: w");
    memory::watch(n);
    test::run_text(base, "junk: none", "{ok}");
    const SeriesBuffer* before = memory::buffer(n);
    reports.clear();
    collector::recycle();
    EXPECT_NE(memory::buffer(n), before) << "the collector was expected to slide the buffer";
    for (const Report& r : reports) EXPECT_NE(r.node, n) << "a move is no write";
    EXPECT_TRUE(memory::watched_q(n));
    EXPECT_EQ(writes_to(n, "poke keep 1 0"), 1);

    // Once nothing holds it, the collector frees it and says so before the
    // node can name another series; a new series on that node is unwatched.
    test::run_text(base, "w: keep: none", "{ok}");
    reports.clear();
    collector::recycle();
    bool freed = false;
    for (const Report& r : reports) freed |= r.event == memory::WatchEvent::freed && r.node == n;
    EXPECT_TRUE(freed);
    const Node again = series_of_w("w: make block! 4");
    EXPECT_FALSE(memory::watched_q(again));
}

}  // namespace
