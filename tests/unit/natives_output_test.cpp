// Output, conversion and system natives, run as a script would run them
// (lexer, global binding, evaluator), with the results read as cells: the
// value builders make cells of datatypes whose modules come later, so their
// payload words are checked directly.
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
        // The hook lists outlive a start-up: swap the standard output hook
        // that define_base added for the capturing one, and undo it after.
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

// The 22 digits of a money! value as text, with the point after digit 17.
std::string money_digits(const Cell& m) {
    std::string s;
    for (i32 k = 1; k <= money_cell::digits; k++) {
        if (k == money_cell::integer_digits + 1) s += '.';
        s += static_cast<char>('0' + money_cell::digit(m, k));
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Value builders

TEST_F(NativesOutput, AsPairTruncatesTowardZeroAndRefusesSpecialFloats) {
    struct Case {
        const char* code;
        i32 x, y;
    } cases[] = {
        {"as-pair 1.9 -1.9", 1, -1},
        {"as-pair 3 -4", 3, -4},
        {"as-pair -2147483648 2147483647", INT32_MIN, INT32_MAX},
        {"as-pair -2147483648.9 2147483647.9", INT32_MIN, INT32_MAX},
        {"as-pair -0.5 0.0", 0, 0},
    };
    for (const Case& c : cases) {
        const Cell v = value(c.code);
        EXPECT_EQ(cell::type_of(v), type::pair) << c.code;
        EXPECT_EQ(static_cast<i32>(v.data2), c.x) << c.code;
        EXPECT_EQ(static_cast<i32>(v.data3), c.y) << c.code;
    }
    // Infinite and NaN coordinates, and floats no 32-bit integer can hold.
    const double bad[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(), 2147483648.0, -2147483649.0, 1e300};
    for (double d : bad) {
        for (int which = 0; which < 2; which++) {
            const test::Outcome o = test::run_native([&] {
                stack::push(which ? cell::integer(1) : cell::float_(d));
                stack::push(which ? cell::float_(d) : cell::integer(1));
                natives::as_pair(false, nullptr);
            });
            test::expect_error(o, ErrorId::script_invalid_arg);
            EXPECT_EQ(cell::type_of(pending_error.args[0]), type::float_);
        }
    }
}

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

TEST_F(NativesOutput, AsMoneyDigitsSignAndCurrency) {
    struct Case {
        const char* code;
        const char* currency;
        bool negative;
        const char* digits;
    } cases[] = {
        {"as-money 'USD 1", "USD", false, "00000000000000001.00000"},
        {"as-money 'usd -1234", "USD", true, "00000000000001234.00000"},
        {"as-money 'EUR -2147483648", "EUR", true, "00000002147483648.00000"},
        {"as-money 'ORU 1.5", "ORU", false, "00000000000000001.50000"},
        {"as-money 'ZMW 0.1", "ZMW", false, "00000000000000000.10000"},
        {"as-money 'ZMW 0.3", "ZMW", false, "00000000000000000.30000"},    // not 0.29999...
        {"as-money 'ZMW -1.15", "ZMW", true, "00000000000000001.15000"},   // not 1.14999...
        {"as-money 'ZMW 123.456789", "ZMW", false, "00000000000000123.45678"},  // cut, not rounded
        {"as-money 'AED 12345.678901", "AED", false, "00000000000012345.67890"},
        {"as-money 'JPY 0.00001", "JPY", false, "00000000000000000.00001"},
        {"as-money 'CHF 99999999999999984.0", "CHF", false, "99999999999999980.00000"},
        {"as-money 'GBP 0", "GBP", false, "00000000000000000.00000"},
        {"as-money 'GBP -0.0", "GBP", false, "00000000000000000.00000"},
    };
    for (const Case& c : cases) {
        const Cell v = value(c.code);
        ASSERT_EQ(cell::type_of(v), type::money) << c.code;
        EXPECT_EQ((v.header & money_cell::sign_bit) != 0, c.negative) << c.code;
        EXPECT_EQ(static_cast<i32>(v.data1 & 0xFF), currency_index(c.currency)) << c.code;
        EXPECT_EQ(money_digits(v), c.digits) << c.code;
    }
    EXPECT_EQ(currency_index("ORU"), 123);
}

TEST_F(NativesOutput, AsMoneyErrors) {
    EXPECT_EQ(error("as-money 'XYZ 1"), ErrorId::script_bad_denom);
    EXPECT_EQ(symbol::get_c_string(static_cast<i32>(pending_error.args[0].data2)), std::string("XYZ"));
    EXPECT_EQ(error("as-money 'USD 1e17"), ErrorId::script_bad_make_arg);
    EXPECT_EQ(error("as-money 'USD -1e17"), ErrorId::script_bad_make_arg);
    EXPECT_EQ(error("as-money 'USD 0.000001"), ErrorId::script_bad_make_arg);
    const test::Outcome o = test::run_native([] {
        stack::push(stack::word(symbol::make("USD")));
        stack::push(cell::float_(std::numeric_limits<double>::infinity()));
        natives::as_money(false, nullptr);
    });
    test::expect_error(o, ErrorId::script_bad_make_arg);
}

TEST_F(NativesOutput, AsMoneyReadsTheLiveCurrencyList) {
    value("set-quiet in system/locale/currencies 'list [ABC usd]");
    const Cell v = value("as-money 'USD 2");
    EXPECT_EQ(v.data1 & 0xFF, 2u);
    EXPECT_EQ(error("as-money 'EUR 2"), ErrorId::script_bad_denom);
    // A system object without the list: the start-up list is searched.
    value("system/locale: none");
    EXPECT_EQ(value("as-money 'EUR 2").data1 & 0xFF, static_cast<u32>(currency_index("EUR")));
}

// A money! keeps its currency index in one byte: a word found past position
// 255 of a longer list is refused, not stored as "no currency".
TEST_F(NativesOutput, AsMoneyRefusesACurrencyIndexBeyondOneByte) {
    value("list: copy [] loop 254 [append list 'AAA] append list 'YYY append list 'ZZZ "
          "set-quiet in system/locale/currencies 'list list");
    EXPECT_EQ(value("length? list").data2, 256u);
    EXPECT_EQ(value("as-money 'YYY 1").data1 & 0xFF, 255u);
    EXPECT_EQ(error("as-money 'ZZZ 1"), ErrorId::script_bad_denom);
    EXPECT_EQ(symbol::get_c_string(static_cast<i32>(pending_error.args[0].data2)), std::string("ZZZ"));
}

// ---------------------------------------------------------------------------
// uppercase and lowercase

TEST_F(NativesOutput, CaseConversionInPlace) {
    struct Case {
        const char* code;
        const char* expected;  // UTF-8
    } cases[] = {
        {"uppercase \"abc\"", "ABC"},
        {"lowercase \"ÀÉÎ xY\"", "àéî xy"},
        {"uppercase/part \"abcdef\" 2", "ABcdef"},
        {"uppercase/part \"abcdef\" 0", "abcdef"},
        {"uppercase/part \"abcdef\" -2", "abcdef"},
        {"uppercase/part \"abcdef\" 100", "ABCDEF"},
        {"s: \"abcdef\" uppercase/part next s skip s 3", "BCdef"},
        {"s: \"abcdef\" uppercase/part skip s 3 next s", "def"},
        {"s: \"abcdef\" uppercase next s s", "aBCDEF"},
        {"uppercase \"ÿ\"", "Ÿ"},          // widens the buffer to 2 bytes
        {"uppercase \"a𐐨b\"", "A𐐀B"},     // beyond the BMP
        {"s: \"abc\" t: skip s 3 clear s uppercase t", ""},
    };
    for (const Case& c : cases) {
        const Cell v = value(c.code);
        EXPECT_EQ(chars(v), from_utf8(c.expected)) << c.code;
    }
    // The argument itself is changed and returned.
    value("s: \"abc\" t: uppercase s");
    EXPECT_EQ(chars(value("s")), U"ABC");
    EXPECT_EQ(value("same? s t").data1, 1u);
    // char!
    EXPECT_EQ(value("uppercase #\"a\"").data2, static_cast<u32>('A'));
    EXPECT_EQ(value("lowercase #\"Ä\"").data2, 0xE4u);
    EXPECT_EQ(value("uppercase #\"1\"").data2, static_cast<u32>('1'));
}

TEST_F(NativesOutput, CasePartMustBeACountOrAPositionInTheSameString) {
    for (const char* code : {"uppercase/part \"abc\" \"ab\"", "s: \"abc\" uppercase/part s copy s",
                             "uppercase/part \"abc\" 1.5"}) {
        EXPECT_EQ(error(code), ErrorId::script_invalid_refine_arg) << code;
    }
}

TEST_F(NativesOutput, CaseConversionNotifiesTheOwner) {
    value(
        "log: copy [] "
        "o: make object! [s: \"abcd\" on-deep-change*: func [owner word target action new index part]"
        "[append log reduce [word action index part]]]");
    value("uppercase/part next o/s 2");
    EXPECT_EQ(chars(value("o/s")), U"aBCd");
    EXPECT_EQ(test::written(value("log"), true), "[s uppercase 1 2]");
    value("clear log lowercase o/s");
    EXPECT_EQ(test::written(value("log"), true), "[s lowercase 0 4]");
}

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

// last-lf? reads the flag the last print or prin left, as a logic! value.
TEST_F(NativesOutput, LastLfRoutineGivesTheFlagOfTheLastPrint) {
    natives_output::define_last_lf();
    struct Case {
        const char* code;
        bool expected;
    } cases[] = {
        {"prin \"x\" last-lf?", false},
        {"print \"x\" last-lf?", true},
        {"prin [1 2] last-lf?", false},
        {"print [] last-lf?", true},
    };
    for (const Case& c : cases) {
        const Cell v = value(c.code);
        ASSERT_EQ(cell::type_of(v), type::logic) << c.code;
        EXPECT_EQ(v.data1 != 0, c.expected) << c.code;
    }
    // A print that fails while reducing leaves the flag as it was.
    value("prin \"\"");
    EXPECT_EQ(error("print [1 + \"a\"]"), ErrorId::script_invalid_type);
    EXPECT_EQ(value("last-lf?").data1, 0u);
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

// ---------------------------------------------------------------------------
// extend, to-local-file, size?, wait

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

TEST_F(NativesOutput, ToLocalFile) {
    const std::u32string cwd = from_utf8(platform::get_current_dir());
    struct Case {
        const char* code;
        std::u32string expected;
    } cases[] = {
        {"to-local-file \"a/b.txt\"", U"a/b.txt"},
        {"to-local-file \"/c/dir/\"", U"/c/dir/"},
        {"to-local-file/full \"/abs\"", U"/abs"},
        {"to-local-file/full \"a/b\"", cwd + U"/a/b"},
        {"to-local-file/full \"\"", cwd + U"/"},
        {"to-local-file next \"xna\u00EFve\"", U"na\u00EFve"},
    };
    for (const Case& c : cases) {
        const Cell v = value(c.code);
        EXPECT_EQ(cell::type_of(v), type::string) << c.code;
        EXPECT_EQ(chars(v), c.expected) << c.code;
    }
    // A new string each time.
    value("s: \"a\" t: to-local-file s");
    EXPECT_EQ(value("same? s t").data1, 0u);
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
