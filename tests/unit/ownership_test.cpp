// Ownership tracking: binding walks, cycles, first owner wins, weak owners.
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/object.h"
#include "runtime/memory.h"
#include "runtime/ownership.h"
#include "boot/start.h"

#include <gtest/gtest.h>

using namespace oru;

namespace {

// Each test starts from a freshly initialised runtime, collector and ownership table, and tears
// the runtime down afterwards, so no ownership records carry over between tests.
class Ownership : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_init();
        collector::init();
        ownership::init();
    }
    void TearDown() override { runtime_shutdown(); }
};

Cell new_object() { return object::make_cell(context::create(1, false, true, 0, context::kind::object), 0, 0); }
// The node lands in data2 of the block cell, which the second test reads back as blk->data2.
Cell block_of(Node n) { return cell::make(type::block, 0, n, 0); }

TEST_F(Ownership, CyclicBlocksBindAndUnbindAndTheFirstOwnerWins) {
    Cell* first = stack::push(new_object());
    Cell* second = stack::push(new_object());
    Node outer = memory::alloc_cells(4);
    // Each buffer's tail holds a block pointing at the other, so a binding walk must stop at
    // buffers it has already visited.
    Node inner = memory::alloc_cells(4);
    *memory::alloc_tail(outer) = block_of(inner);
    *memory::alloc_tail(inner) = block_of(outer);  // a cycle
    Cell* blk = stack::push(block_of(outer));
    Cell word = stack::word(1);
    ownership::set(*blk, *first, word);
    // Binding again with a different owner leaves the first owner in place, as the next assertions
    // check.
    ownership::set(*blk, *second, word);
    ASSERT_NE(ownership::owner_of(inner), nullptr);
    EXPECT_EQ(ownership::owner_of(inner)->data1, first->data1);
    EXPECT_TRUE(memory::buffer(inner)->flags & sflag::owned);
    // Unbinding follows the same cycle, so both buffers lose their record and the owned flag.
    ownership::unbind(*blk);
    EXPECT_EQ(ownership::owner_of(outer), nullptr);
    EXPECT_EQ(ownership::owner_of(inner), nullptr);
    EXPECT_FALSE(memory::buffer(inner)->flags & sflag::owned);
}

TEST_F(Ownership, RecordsOfADeadOwnerAreDroppedByTheCollector) {
    // The owner is never pushed on the stack, so the ownership record holds the only reference to
    // it.
    Cell owner = new_object();
    Node owned = memory::alloc_cells(2);
    Cell* blk = stack::push(block_of(owned));
    ownership::bind(*blk, owner, stack::word(1));
    ASSERT_NE(ownership::owner_of(owned), nullptr);
    collector::recycle();  // the owner is held weakly: nothing else refers to it
    EXPECT_EQ(ownership::owner_of(blk->data2), nullptr);
    EXPECT_EQ(ownership::check(*blk, stack::word(1), nullptr, 0, 1), 0);
    // The buffer is free to be owned again: its owned flag went with the record.
    EXPECT_FALSE(memory::buffer(blk->data2)->flags & sflag::owned);
    // This owner is pushed on the stack, which keeps it reachable.
    Cell* next = stack::push(new_object());
    ownership::bind(*blk, *next, stack::word(1));
    ASSERT_NE(ownership::owner_of(blk->data2), nullptr);
    EXPECT_EQ(ownership::owner_of(blk->data2)->data1, next->data1);
}

}  // namespace
