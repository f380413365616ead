// The shared routines of the natives that need no evaluation: loop counts,
// max/min, integer arguments, and the guards that stop only the
// interpreter's own unwinding codes. The control natives' behaviour is
// checked by the script tests in tests/scripts/control.
#include "interpreter/evaluator.h"
#include "interpreter/natives.h"
#include "interpreter/natives_shared.h"
#include "runtime/stack.h"
#include "runtime/fire.h"
#include "boot/start.h"
#include "runtime/system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace oru;

namespace {

struct Outcome {
    std::optional<ErrorId> error;
    Cell value{};
};

}  // namespace

TEST(NativesShared, FloatCountsTruncateWithoutUndefinedBehaviour) {
    struct { double in; i32 out; } cases[] = {
        {2.9, 2}, {-2.9, -2}, {0.0, 0}, {2147483647.0, 2147483647}, {2147483647.9, 2147483647},
        {-2147483648.0, INT32_MIN}, {-2147483648.9, INT32_MIN},
        {2147483648.0, natives::integer_indefinite}, {1e300, natives::integer_indefinite},
        {-1e300, natives::integer_indefinite}, {NAN, natives::integer_indefinite},
        {INFINITY, natives::integer_indefinite}, {-INFINITY, natives::integer_indefinite},
    };
    for (auto& c : cases) EXPECT_EQ(natives::truncate_count(c.in), c.out) << c.in;
    Cell big = cell::float_(1e10);
    natives::loop_count(big);
    EXPECT_EQ(cell::type_of(big), type::integer);
    EXPECT_LT(static_cast<i32>(big.data2), 0);  // so a loop over it does not run
}

class NativesSharedRt : public ::testing::Test {
protected:
    void SetUp() override { runtime_init(); }
    void TearDown() override { runtime_shutdown(); }
    // Runs max_min in a frame over two arguments; returns the result.
    Outcome max_min(bool max_q, const Cell& a, const Cell& b) {
        Outcome out;
        Cell* saved = stack::top;
        stack::mark_try(stack::word(0));
        try {
            stack::mark_native(stack::word(0));
            stack::push_value(a);
            stack::push_value(b);
            natives::max_min(max_q);
            out.value = *stack::arguments;
            stack::unwind();
            stack::unwind();
        } catch (const SystemThrow&) {
            out.error = pending_error.id;
        }
        stack::top = saved;
        return out;
    }
};

TEST_F(NativesSharedRt, MaxMin) {
    const Cell nan = cell::float_(NAN);
    const Cell one = cell::integer(1);
    for (bool max_q : {true, false}) {
        EXPECT_TRUE(std::isnan(cell::get_float(max_min(max_q, one, nan).value)));
        EXPECT_TRUE(std::isnan(cell::get_float(max_min(max_q, nan, one).value)));
    }
    // Equal values: max keeps the first, min takes the second.
    EXPECT_EQ(cell::type_of(max_min(true, one, cell::float_(1.0)).value), type::integer);
    EXPECT_EQ(cell::type_of(max_min(false, one, cell::float_(1.0)).value), type::float_);
    EXPECT_EQ(static_cast<i32>(max_min(true, one, cell::integer(5)).value.data2), 5);
    EXPECT_EQ(static_cast<i32>(max_min(false, one, cell::integer(5)).value.data2), 1);
    // pair! component by component: min 1x5 3 is 1x3.
    const Outcome p = max_min(false, Cell{type::pair, 0, 1, 5}, cell::integer(3));
    EXPECT_EQ(cell::type_of(p.value), type::pair);
    EXPECT_EQ(static_cast<i32>(p.value.data2), 1);
    EXPECT_EQ(static_cast<i32>(p.value.data3), 3);
    // A float too large for a pair turns it into a point.
    EXPECT_EQ(cell::type_of(max_min(true, Cell{type::pair, 0, 1, 5}, cell::float_(1e20)).value), type::point2D);
}

TEST_F(NativesSharedRt, ToIntArg) {
    EXPECT_EQ(natives::to_int_arg(cell::float_(-3.7)), -3);
    for (double d : {3e9, -3e9, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
        stack::mark_try(stack::word(0));
        EXPECT_THROW(natives::to_int_arg(cell::float_(d)), SystemThrow) << d;
        EXPECT_EQ(pending_error.id, ErrorId::script_type_limit) << d;
        stack::frame_top = stack::frame_bottom;
        stack::arguments = stack::top = stack::bottom;
    }
}

// The loops, catch and try stop only the interpreter's own codes: a quit or
// a memory failure goes on as the system-level throw it is.
TEST(NativesShared, GuardsPassForeignCodesOn) {
    for (u32 level : {throw_code::break_, throw_code::throw_, throw_code::error}) {
        for (u32 code : {throw_code::quiet_exit, throw_code::mem_alloc}) {
            try {
                interpreter::guard(level, [&]() -> u32 { system_throw(code); });
                ADD_FAILURE() << "stopped " << code << " at " << level;
            } catch (const SystemThrow& t) {
                EXPECT_EQ(t.code, code);
            }
        }
        EXPECT_EQ(interpreter::guard(level, []() -> u32 { system_throw(throw_code::throw_); }), throw_code::throw_);
    }
    EXPECT_EQ(interpreter::guard(throw_code::error, []() -> u32 { system_throw(throw_code::error); }),
              throw_code::error);
}
