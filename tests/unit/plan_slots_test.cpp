// The plans' slots under code that calls a new function at every run: a
// loop body calling closures held in a block, and a block relying on a word
// that holds another function each time. The results are the ordinary
// road's (the script tests check that); here, that the plans are not made
// again at every run, which cost more than running the code unplanned.
#include "interpreter/pure.h"
#include "runtime/stack.h"
#include "boot/start.h"
#include "runtime/system.h"
#include "support.h"

#include <gtest/gtest.h>

using namespace oru;
using interpreter::eval::pure::plans_made;

namespace {

class PlanSlots : public ::testing::Test {
protected:
    void SetUp() override {
        test::start_language();
        base = stack::top;
    }
    void TearDown() override { runtime_shutdown(); }
    Cell* base = nullptr;
};

// Each callee is new and called once: its plan would take the slot of the
// loop body's plan, which would then be made again at the next run.
TEST_F(PlanSlots, ALoopCallingANewFunctionEachRunKeepsItsPlan) {
    ASSERT_EQ(test::run_text(base, "fs: copy [] repeat n 2000 [append/only fs func [x] compose [x + (n)]] 0"), "0");
    const u64 before = plans_made;
    EXPECT_EQ(test::run_text(base, "t: 0 foreach f fs [t: t + f 1] t"), "2003000");
    EXPECT_LT(plans_made - before, 200u) << "plans made for 2,000 runs";
}

// A word the body relies on holds a new function at every run: after a few
// such changes the body's plan is given up instead of made again each time.
TEST_F(PlanSlots, AWordHoldingANewFunctionEachRunGivesThePlanUp) {
    ASSERT_EQ(test::run_text(base, "fs: copy [] repeat n 2000 [append/only fs func [x] compose [x + (n)]] 0"), "0");
    const u64 before = plans_made;
    EXPECT_EQ(test::run_text(base, "t: 0 repeat n 2000 [g: pick fs n t: t + g 1] t"), "2003000");
    EXPECT_LT(plans_made - before, 200u) << "plans made for 2,000 runs";
}

}  // namespace
