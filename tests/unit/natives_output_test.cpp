// Output, conversion and system natives where a script cannot see what
// matters: the single-precision bits of points, the print buffer and the
// print hooks, the services the natives call (map extend, message pumping),
// and survival of a collection at every allocation. The code runs as a
// script's would (lexer, global binding, evaluator), with the results read
// as cells. What a script can see is checked by the script tests:
// tests/scripts/string/case.oru, money/as_money.oru, pair/as_pair.oru,
// print/last_lf.oru and file/to_local_file.oru.
#include "boot/boot.h"
#include "codecs/lexer.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives.h"
#include "interpreter/natives_output.h"
#include "interpreter/natives_system.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/console.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/platform/platform.h"
#include "runtime/resources.h"
#include "boot/start.h"
#include "runtime/system.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unistd.h>

using namespace oru;

namespace {

std::string printed;  // what the capture hook received

void capture_hook(const Cell* value, bool new_line) {
    SeriesBuffer* s = memory::buffer(cell::node(*value));
    for (u32 i = static_cast<u32>(cell::head_index(*value)); i < s->length(); i++) {
        const u32 cp = string::get_char(s->head_ptr() + i * s->unit(), s->unit());
        printed += cp < 0x80 ? static_cast<char>(cp) : '?';
    }
    if (new_line) printed += '\n';
}

// A hook that raises an error once armed: print must still give its buffer back.
bool hook_fails = false;
void failing_hook(const Cell*, bool) {
    if (hook_fails) fire(ErrorId::internal_not_done);
}

struct Result {
    std::optional<ErrorId> error;
    Cell value{};
    bool ok() const { return !error; }
};

class NativesOutput : public ::testing::Test {
public:
    void SetUp() override {
        runtime_init();
        natives_output::register_all();
        interpreter::init();
        boot::define_base();
        // Swap the standard output hook that define_base added for the
        // capturing one (the runtime's shutdown empties the lists).
        dyn_print::remove(natives_output::stdout_hook, nullptr);
        dyn_print::add(capture_hook, nullptr);
        printed.clear();
        // As the executable runs scripts: collection on (and at every
        // allocation under ORU_GC_STRESS=1).
        root_allocation = false;
        collector::enable(true);
        base = stack::top;
    }
    void TearDown() override {
        natives_system::services = {nullptr, nullptr};
        dyn_print::remove(capture_hook, nullptr);
        dyn_print::remove(failing_hook, nullptr);
        runtime_shutdown();
    }

    // Loads, binds and evaluates the text; the last value (left on the data
    // stack's result cell, valid until the next run) or the error raised.
    Result run(const char* text) {
        stack::top = stack::arguments = base;
        Result r;
        CallFrame* frames = stack::frame_top;
        try {
            EXPECT_EQ(test::evaluate(text), 0u) << text;
            r.value = *stack::arguments;
        } catch (const SystemThrow& t) {
            EXPECT_EQ(t.code, throw_code::error) << text;
            r.error = pending_error.id;
        }
        interpreter::pending = 0;
        stack::frame_top = frames;
        stack::arguments = stack::top = base;
        return r;
    }

    Cell value(const char* text) {
        Result r = run(text);
        EXPECT_TRUE(r.ok()) << text << ": error " << (r.error ? error_id_name(*r.error) : "");
        return r.value;
    }

    std::optional<ErrorId> error(const char* text) { return run(text).error; }

    Cell* base = nullptr;
};

// A string value's code points from its head.
std::u32string chars(const Cell& s) {
    std::u32string out;
    SeriesBuffer* b = memory::buffer(cell::node(s));
    for (u32 i = static_cast<u32>(cell::head_index(s)); i < b->length(); i++)
        out += static_cast<char32_t>(string::get_char(b->head_ptr() + i * b->unit(), b->unit()));
    return out;
}

std::u32string from_utf8(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const u8 c = static_cast<u8>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        u32 cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (int k = 1; k < n; k++) cp = (cp << 6) | (static_cast<u8>(s[i + k]) & 0x3F);
        out += static_cast<char32_t>(cp);
        i += static_cast<size_t>(n);
    }
    return out;
}

u32 bits_of(float f) {
    u32 b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

i32 currency_index(const char* name) {
    for (i32 i = 0; i < money_cell::currencies; i++)
        if (std::strcmp(money_cell::currency_names[i], name) == 0) return i + 1;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Value builders

TEST_F(NativesOutput, AsPointsStoreSingles) {
    Cell v = value("as-point2D 1 2.5");
    EXPECT_EQ(cell::type_of(v), type::point2D);
    EXPECT_EQ(v.data1, bits_of(1.0f));
    EXPECT_EQ(v.data2, bits_of(2.5f));
    v = value("as-point3D 0.1 -7 16777217");
    EXPECT_EQ(cell::type_of(v), type::point3D);
    EXPECT_EQ(v.data1, bits_of(0.1f));
    EXPECT_EQ(v.data2, bits_of(-7.0f));
    EXPECT_EQ(v.data3, bits_of(16777216.0f));  // rounded to single precision
    // No check for special values: out-of-range magnitudes become infinities.
    const test::Outcome o = test::run_native([] {
        stack::push(cell::float_(1e300));
        stack::push(cell::float_(-1e300));
        stack::push(cell::float_(std::numeric_limits<double>::quiet_NaN()));
        natives::as_point3D(false, nullptr);
    });
    ASSERT_FALSE(o.error);
    EXPECT_EQ(o.value.data1, bits_of(std::numeric_limits<float>::infinity()));
    EXPECT_EQ(o.value.data2, bits_of(-std::numeric_limits<float>::infinity()));
    float z;
    std::memcpy(&z, &o.value.data3, sizeof z);
    EXPECT_TRUE(std::isnan(z));
    // The largest single itself stays finite.
    const test::Outcome m = test::run_native([] {
        stack::push(cell::float_(static_cast<double>(std::numeric_limits<float>::max())));
        stack::push(cell::integer(0));
        natives::as_point2D(false, nullptr);
    });
    EXPECT_EQ(m.value.data1, bits_of(std::numeric_limits<float>::max()));
}

// The currency table's order is part of the money! cell: ORU is entry 123.
// (as-money itself is checked by tests/scripts/money/as_money.oru.)
TEST_F(NativesOutput, CurrencyTableIndexOfOru) { EXPECT_EQ(currency_index("ORU"), 123); }

// ---------------------------------------------------------------------------
// print and prin

TEST_F(NativesOutput, PrintFormsAndReduces) {
    value("print [1 + 1 \"a\"]");
    EXPECT_EQ(printed, "2 a\n");
    EXPECT_TRUE(natives::last_lf_q);
    printed.clear();
    value("prin \"x\"");
    EXPECT_EQ(printed, "x");
    EXPECT_FALSE(natives::last_lf_q);
    printed.clear();
    const Cell r = value("s: \"abc\" t: skip s 2 clear s print t");
    EXPECT_EQ(cell::type_of(r), type::unset);
    EXPECT_EQ(printed, "\n");
    // With no hook installed nothing is written and nothing fails.
    dyn_print::remove(capture_hook, nullptr);
    printed.clear();
    EXPECT_EQ(cell::type_of(value("prin [1 + 1]")), type::unset);
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(natives::last_lf_q);
    EXPECT_EQ(block::rs_length_q(natives::print_buffer()), 0);
}

TEST_F(NativesOutput, NestedPrintKeepsTheOuterValues) {
    value("print [1 print [2 3] 4]");
    EXPECT_EQ(printed, "2 3\n1  4\n");
    EXPECT_EQ(block::rs_length_q(natives::print_buffer()), 0);
    EXPECT_EQ(natives::print_buffer().data1, 0u);
}

TEST_F(NativesOutput, PrintGivesItsBufferBackOnEveryExit) {
    const char* codes[] = {
        "print [1 2 1 + \"a\"]",           // an error while reducing
        "loop 1 [print [1 break]]",         // break while reducing
        "f: does [print [1 return 2]] f",   // return while reducing
    };
    for (const char* code : codes) {
        run(code);
        EXPECT_EQ(block::rs_length_q(natives::print_buffer()), 0) << code;
        EXPECT_EQ(natives::print_buffer().data1, 0u) << code;
    }
    EXPECT_EQ(printed, "");
    // An error raised by a hook passes through, and the buffer is given back.
    dyn_print::add(failing_hook, nullptr);
    hook_fails = true;
    EXPECT_EQ(error("print [1 2]"), ErrorId::internal_not_done);
    hook_fails = false;
    EXPECT_EQ(block::rs_length_q(natives::print_buffer()), 0);
    EXPECT_EQ(natives::print_buffer().data1, 0u);
    value("print [3]");
    EXPECT_EQ(printed, "1 2\n3\n");  // the failed print reached the earlier hook
}

// ---------------------------------------------------------------------------
// stats

TEST_F(NativesOutput, StatsTotalInfoAndShow) {
    const Cell total = value("stats");
    ASSERT_EQ(cell::type_of(total), type::integer);
    EXPECT_GT(static_cast<i32>(total.data2), 0);
    EXPECT_LT(static_cast<u64>(total.data2), memory::record.total);

    const Cell info = value("stats/info");
    ASSERT_EQ(cell::type_of(info), type::block);
    EXPECT_EQ(block::rs_length_q(info), 5);

    // The library's report set aside: stats/show needs a function there.
    value("unset 'show-memory-stats");
    EXPECT_EQ(error("stats/show"), ErrorId::script_no_value);
    value("got: none show-memory-stats: func [data [block!] /local n][got: data n: 1]");
    const Cell shown = value("stats/show");
    EXPECT_EQ(cell::type_of(shown), type::unset);
    const Cell got = value("got");
    ASSERT_EQ(cell::type_of(got), type::block);
    EXPECT_EQ(block::rs_length_q(got), 5);
    EXPECT_EQ(cell::type_of(value("pick got 4")), type::integer);  // the OS total
    // Errors of the library function pass through.
    value("show-memory-stats: func [data] [1 + \"a\"]");
    EXPECT_EQ(error("stats/show"), ErrorId::script_invalid_type);
}

// A cell left above the top by an earlier call, naming a series that lives
// on: a string! whose buffer node is a block held by a marker (marked after
// the data stack). Were the collector to see that cell as a value, it would
// mark the block without walking its cells, and the string inside the block
// would be freed. With a collection at every allocation, the string must
// come through.
Node held = 0;
void mark_held() { collector::mark_values(&held); }

class StaleCell : public NativesOutput {
public:
    void SetUp() override {
        NativesOutput::SetUp();
        stack::top = stack::arguments = base;
        Cell* blk = stack::push();
        block::make_at(*blk, 1);
        Cell* str = stack::push();
        string::make_at(*str, 4);
        string::concatenate_literal(*str, "kept");
        block::rs_append(*blk, *str);
        held = cell::node(*blk);
        inner = cell::node(*str);
        stack::top = base;
        collector::register_marker(mark_held);
        stale = cell::make(type::string, 0, held, 0);
        stressed = collector::set_stress(true);
    }
    void TearDown() override {
        collector::set_stress(stressed);
        collector::unregister_marker(mark_held);
        held = 0;
        NativesOutput::TearDown();
    }

    // The string inside the held block, as it was made.
    void expect_kept() {
        ASSERT_EQ(cell::node(memory::buffer(held)->cells()[0]), inner);
        ASSERT_TRUE(memory::has_buffer(inner));
        ASSERT_EQ(memory::buffer(inner)->unit(), 1u);
        ASSERT_EQ(memory::buffer(inner)->length(), 4u);
        EXPECT_EQ(std::memcmp(memory::buffer(inner)->head_ptr(), "kept", 4), 0);
    }

    Node inner = 0;
    Cell stale{};
    bool stressed = false;
};

// stats takes no argument: its result cell is the one above the top when it
// is called, and /info and /show allocate the figures once it is live.
TEST_F(StaleCell, StatsWritesItsResultCellBeforeTheFiguresAllocate) {
    for (const i32 refinement : {1, 0}) {
        if (refinement == 0) value("show-memory-stats: func [data [block!]] [length? data]");
        stack::top = stack::arguments = base;
        stack::mark_native(stack::word(symbol::make("stats")));
        *stack::top = stale;
        i32 refs[2] = {-1, -1};
        refs[refinement] = 0;
        EXPECT_EQ(natives::stats(false, refs), 0u);
        EXPECT_EQ(cell::type_of(*stack::arguments), refinement == 1 ? type::block : type::unset);
        stack::unwind();
        stack::top = stack::arguments = base;
        expect_kept();
    }
}

// ---------------------------------------------------------------------------
// extend, OS text, size?, wait

TEST_F(NativesOutput, ExtendOfAnObjectIsNotDoneAndAMapGoesToItsModule) {
    EXPECT_EQ(error("extend make object! [a: 1] [b 2]"), ErrorId::internal_not_done);
    static bool case_seen;
    static i32 calls;
    calls = 0;
    natives_system::services.map_extend = [](Cell& map, const Cell& spec, bool case_) {
        calls++;
        case_seen = case_;
        EXPECT_EQ(cell::type_of(map), type::map);
        EXPECT_EQ(cell::type_of(spec), type::block);
    };
    for (bool with_case : {false, true}) {
        const test::Outcome o = test::run_native([&] {
            stack::push(cell::make(type::map, 0, 0, 0));
            block::make_at(*stack::push(), 2);
            stack::push(cell::make(type::none));
            const i32 refs[] = {with_case ? 2 : -1};
            natives::extend(false, refs);
        });
        ASSERT_FALSE(o.error);
        EXPECT_EQ(cell::type_of(o.value), type::map);
        EXPECT_EQ(case_seen, with_case);
    }
    EXPECT_EQ(calls, 2);
}

TEST_F(NativesOutput, OsTextIsDecodedLeniently) {
    Cell* s = stack::push();
    string::make_at(*s, 4);
    const u8 bytes[] = {'a', 0xC3, 0xA9, 0xFF, 'b', 0xE2, 0x82};
    natives_system::append_os_text(*s, bytes, sizeof bytes);
    EXPECT_EQ(chars(*s), U"a\u00E9\uFFFDb\uFFFD");
    stack::pop(1);
}

TEST_F(NativesOutput, SizeOfFiles) {
    char dir[] = "/tmp/oru-size-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/five.txt";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("12345", f);
    std::fclose(f);
    const std::string empty = std::string(dir) + "/empty";
    std::fclose(std::fopen(empty.c_str(), "wb"));

    // A file! value: a string-like series cell of type file!.
    auto size_of = [&](const std::string& path, bool nul = false) {
        return test::run_native([&] {
            Cell* c = stack::push();
            string::make_at(*c, 8);
            string::concatenate_literal(*c, path.c_str());
            if (nul) string::append_char(cell::node(*c), 0);
            cell::set_type(*c, type::file);
            natives::size_q(false, nullptr);
        });
    };
    test::expect_integer(size_of(file), 5);
    test::expect_integer(size_of(empty), 0);
    for (const test::Outcome& o : {size_of(std::string(dir) + "/missing"), size_of(dir), size_of(""),
                                   size_of(file, true)}) {
        ASSERT_FALSE(o.error);
        EXPECT_EQ(cell::type_of(o.value), type::none);
    }
    // A string! is not a file.
    const test::Outcome o = test::run_native([] {
        string::make_at(*stack::push(), 1);
        natives::size_q(false, nullptr);
    });
    test::expect_error(o, ErrorId::script_expect_arg);
    std::remove(file.c_str());
    std::remove(empty.c_str());
    rmdir(dir);
}

TEST_F(NativesOutput, WaitSleepsThenPumpsMessagesOnce) {
    static i32 pumps;
    static bool no_wait;
    pumps = 0;
    natives_system::services.do_events = [](bool nw) {
        pumps++;
        no_wait = nw;
    };
    for (const char* code : {"wait 0", "wait 0.001", "wait -5", "wait/all 0"}) {
        const Cell v = value(code);
        EXPECT_EQ(cell::type_of(v), type::none) << code;
    }
    EXPECT_EQ(pumps, 4);
    EXPECT_TRUE(no_wait);
    // Zero and negative times still sleep the minimum of 1 ms.
    for (const char* code : {"wait 0", "wait -1.5"}) {
        const auto start = std::chrono::steady_clock::now();
        value(code);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1)) << code;
    }
    EXPECT_EQ(pumps, 6);
    const test::Outcome t = test::run_native([] {
        Cell c = cell::float_(0.0);
        cell::set_type(c, type::time);
        stack::push(c);
        natives::wait(false, nullptr);
    });
    ASSERT_FALSE(t.error);
    EXPECT_EQ(cell::type_of(t.value), type::none);
    EXPECT_EQ(pumps, 7);
    for (const char* code : {"wait [1]", "wait none"}) EXPECT_EQ(error(code), ErrorId::script_invalid_arg) << code;
    const test::Outcome p = test::run_native([] {
        Cell c = cell::float_(0.5);
        cell::set_type(c, type::percent);
        stack::push(c);
        natives::wait(false, nullptr);
    });
    test::expect_error(p, ErrorId::script_invalid_arg);
    EXPECT_EQ(pumps, 7);  // no pass after an error
}

// Every native here keeps cells, not buffer addresses, across allocations:
// with a collection and compaction at every allocation the results stay the
// same.
TEST_F(NativesOutput, SurviveACollectionAtEveryAllocation) {
    struct Stress {
        bool stressed = collector::set_stress(true);
        ~Stress() { collector::set_stress(stressed); }
    } stress;
    const u32 cycles = collector::cycles();
    value("print [\"a\" print [1 + 1 \"b\"] \"c\"]");
    EXPECT_EQ(printed, "2 b\na  c\n");
    EXPECT_EQ(chars(value("uppercase/part skip \"xx\u00FF\u00FF\u00FFa\" 2 2")), U"\u0178\u0178\u00FFa");
    EXPECT_EQ(chars(value("to-local-file/full \"d/e\"")), from_utf8(platform::get_current_dir()) + U"/d/e");
    EXPECT_EQ(block::rs_length_q(value("stats/info")), 5);
    value("set-quiet in system/locale/currencies 'list [ABC usd]");
    EXPECT_EQ(value("as-money 'USD 2").data1 & 0xFF, 2u);
    EXPECT_GT(collector::cycles(), cycles);
}

// What a start-up made goes with its shutdown. Before, the print hooks
// stayed in their lists, so that a print between two start-ups (or by code
// that never started one) called the standard output hook on released
// memory, and each start-up in one process added its hooks once more; and
// the slot table's block, kept by the memory's generation, still named a
// released node until the next start-up (a window procedure looking up its
// face then read it).
TEST(StartUps, EndWithTheirPrintHooksAndKeptNodes) {
    int values = -1, texts = -1;
    for (int round = 0; round < 2; round++) {
        runtime_init();
        natives_output::register_all();
        interpreter::init();
        boot::define_base();
        if (round == 0) {
            values = dyn_print::value_hook_count();
            texts = dyn_print::text_hook_count();
            EXPECT_GT(values, 0);
        } else {
            EXPECT_EQ(dyn_print::value_hook_count(), values);
            EXPECT_EQ(dyn_print::text_hook_count(), texts);
        }
        EXPECT_NE(slot_table::live_block(), 0u);
        runtime_shutdown();
        EXPECT_EQ(slot_table::live_block(), 0u);
        EXPECT_EQ(dyn_print::value_hook_count(), 0);
        EXPECT_EQ(dyn_print::text_hook_count(), 0);
        // Nothing left to reach the released memory.
        const Cell s = cell::make(type::string);
        dyn_print::call_value_hooks(&s, true);
        dyn_print::call_text_hooks("x", 1, true);
    }
}
