// Mold cycle tracking: the depth limit, the markers and their budgets, the
// guard, node remapping; indentation and the pattern fill.
#include "runtime/cycles.h"

#include "runtime/datatypes/string.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/system.h"

#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace oru;

namespace {

// Every test starts from a fresh memory pool and an empty cycle stack. TearDown empties the stack
// again before releasing memory, so nodes pushed by one test, including a test that failed midway,
// never reach the next.
class Cycles : public ::testing::Test {
protected:
    void SetUp() override {
        memory::init();
        cycles::reset();
        // Makes the string cell that mold_marker and mold_indent append to, with a size argument
        // of 16; text() reads it back.
        string::make_at(buffer, 16);
    }
    void TearDown() override {
        cycles::reset();
        memory::release_all();
    }

    // The buffer's text (1-byte characters only).
    std::string text() const { return test::ascii(buffer); }

    Cell buffer{};
};

// Nodes 1 to 999 fill the stack to 999 entries, so the failing push is the 1000th. Afterwards the
// stack is empty, not left full, which the find of 1 and the new push of 7 both check.
TEST_F(Cycles, TheThousandthPushRaisesTooDeepAndEmptiesTheStack) {
    for (Node n = 1; n < 1000; n++) cycles::push(n);
    EXPECT_EQ(cycles::depth(), 999);
    EXPECT_TRUE(cycles::find(1));
    EXPECT_TRUE(cycles::find(999));
    try {
        cycles::push(1000);
        FAIL() << "no error";
    } catch (const SystemThrow& t) {
        // The failed push unwinds as a SystemThrow carrying the error code, and the error's id is
        // left in pending_error.
        EXPECT_EQ(t.code, throw_code::error);
        EXPECT_EQ(pending_error.id, ErrorId::internal_too_deep);
    }
    EXPECT_EQ(cycles::depth(), 0);
    EXPECT_FALSE(cycles::find(1));
    // Usable again at once.
    cycles::push(7);
    EXPECT_TRUE(cycles::find(7));
}

// pop on an empty stack leaves it at depth 0. drop(n) removes n entries from the top: with 1 to 5
// pushed, drop(2) leaves 1, 2 and 3, so 4 is gone and 3 remains. drop(10) stops at empty, and a
// negative count changes nothing.
TEST_F(Cycles, PopAndDropNeverGoBelowEmpty) {
    cycles::pop();
    EXPECT_EQ(cycles::depth(), 0);
    for (Node n = 1; n <= 5; n++) cycles::push(n);
    cycles::drop(2);
    EXPECT_EQ(cycles::depth(), 3);
    EXPECT_FALSE(cycles::find(4));
    EXPECT_TRUE(cycles::find(3));
    cycles::drop(10);
    EXPECT_EQ(cycles::depth(), 0);
    cycles::drop(-1);
    EXPECT_EQ(cycles::depth(), 0);
}

// In mold mode each type writes its own marker; otherwise it writes "...". The budget falls by the
// marker's length: for an object in mold mode, "make object! [...]" is 18 characters, so 100
// becomes 82.
TEST_F(Cycles, MarkersByTypeAndMode) {
    struct Case {
        u32 type;
        const char* mold;
    } cases[] = {
        {type::block, "[...]"},         {type::hash, "[...]"},     {type::paren, "(...)"},
        {type::map, "#[...]"},          {type::path, "..."},       {type::lit_path, "..."},
        {type::set_path, "..."},        {type::get_path, "..."},   {type::object, "make object! [...]"},
    };
    // 42 is the node on the stack, and 99 fills the identity word that must not match.
    const Node node = 42;
    cycles::push(node);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mold);
        // An object is known by its context (word 1), a series by its node (word 2).
        Cell v = c.type == type::object ? cell::make(c.type, node, 99, 0) : cell::make(c.type, 99, node, 0);
        for (bool mold : {true, false}) {
            // Empties the buffer before each write, so text() shows only this marker.
            memory::set_tail(memory::buffer(cell::node(buffer)), 0);
            i32 budget = 100;
            ASSERT_TRUE(cycles::mold_marker(v, buffer, budget, mold));
            const std::string expected = mold ? c.mold : "...";
            EXPECT_EQ(text(), expected);
            EXPECT_EQ(budget, 100 - static_cast<i32>(expected.size()));
        }
        // The other identity word does not count.
        Cell other = c.type == type::object ? cell::make(c.type, 99, node, 0) : cell::make(c.type, node, 99, 0);
        i32 budget = 100;
        EXPECT_FALSE(cycles::mold_marker(other, buffer, budget, true));
        EXPECT_EQ(budget, 100);
    }
    // Types without a marker are never reported, even when their node is on the stack.
    memory::set_tail(memory::buffer(cell::node(buffer)), 0);
    i32 budget = 100;
    EXPECT_FALSE(cycles::mold_marker(cell::make(type::string, 0, node, 0), buffer, budget, true));
    EXPECT_EQ(text(), "");
    EXPECT_EQ(budget, 100);
}

// Node 1 is pushed outside the guard. After the unwind only the guard's own node 2 is gone, and
// depth is back to 1.
TEST_F(Cycles, GuardPopsWhenAnErrorUnwinds) {
    cycles::push(1);
    try {
        cycles::Guard g(2);
        EXPECT_TRUE(cycles::find(2));
        fire(ErrorId::internal_not_done);
    } catch (const SystemThrow&) {
    }
    EXPECT_FALSE(cycles::find(2));
    EXPECT_EQ(cycles::depth(), 1);
}

TEST_F(Cycles, RemapFollowsMovedNodes) {
    for (Node n : {10u, 20u, 30u}) cycles::push(n);
    // The callback sees each stacked node. 10 and 30 map to 0 and stay findable unchanged, so 0
    // means "not moved", while 20 is replaced by 21.
    cycles::remap([](Node old_node) -> Node { return old_node == 20 ? 21 : 0; });
    EXPECT_TRUE(cycles::find(10));
    EXPECT_FALSE(cycles::find(20));
    EXPECT_TRUE(cycles::find(21));
    EXPECT_TRUE(cycles::find(30));
}

TEST_F(Cycles, IndentWritesFourSpacesALevel) {
    // Four spaces per level are written, and the remaining budget is returned: 3 levels give 12
    // spaces and 100 - 12 = 88. Levels 0 and -2 write nothing and return the budget as given, so
    // the text stays 12 spaces long.
    EXPECT_EQ(mold_indent(buffer, 3, 100), 88);
    EXPECT_EQ(text(), std::string(12, ' '));
    EXPECT_EQ(mold_indent(buffer, 0, 5), 5);
    EXPECT_EQ(mold_indent(buffer, -2, 5), 5);
    EXPECT_EQ(text().size(), 12u);
}

// fill copies the first unit over the next count - 1 units. The first unit holds 1..unit, and
// every byte from unit max(count, 1) onward must keep 0xEE. So counts 0 and 1 write nothing past
// the first unit, and nothing is ever written past count units.
TEST(Fill, RepeatsTheFirstUnit) {
    for (size_t unit : {1u, 3u, 16u}) {
        for (size_t count : {0u, 1u, 2u, 3u, 5u, 8u, 1000u}) {
            SCOPED_TRACE(testing::Message() << "unit " << unit << " count " << count);
            // Exactly sized, with one guard unit after it that must stay untouched.
            std::vector<u8> mem((count + 1) * unit, 0xEE);
            for (size_t i = 0; i < unit; i++) mem[i] = static_cast<u8>(i + 1);
            fill(mem.data(), unit, count);
            for (size_t k = 1; k < count; k++)
                for (size_t i = 0; i < unit; i++) ASSERT_EQ(mem[k * unit + i], static_cast<u8>(i + 1));
            for (size_t i = std::max<size_t>(count, 1) * unit; i < mem.size(); i++) ASSERT_EQ(mem[i], 0xEE);
        }
    }
}

}  // namespace
