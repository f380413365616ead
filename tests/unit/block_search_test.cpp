// A hash!'s index where a script cannot look: the index follows put and
// survives a collection (words and blocks hash by node), and a set operation
// with a hash! first set gives a hash! with an index of its own. That find
// and select through the index answer as a scan does is checked by
// tests/scripts/hash/find_as_scan.oru.
#include "boot/boot.h"
#include "runtime/actions.h"
#include "interpreter/evaluator.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/hashtable.h"
#include "boot/start.h"
#include "runtime/system.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace oru;

namespace {

class BlockSearch : public ::testing::Test {
public:
    void SetUp() override {
        runtime_init();
        interpreter::init();
        boot::define_base();
        stack::push(none::value);
        stack::mark_native(stack::word(0));
        stack::push(none::value);
    }
    void TearDown() override { runtime_shutdown(); }

    // A hash! over a copy of the block, pushed.
    Cell* hashed(const Cell& blk) {
        Cell* h = stack::push();
        *h = *actions::copy(stack::push(blk), stack::push(none::value), nullptr, false, nullptr);
        const Node table = hashtable::init(series::abs_length_q(*h), h, hashtable::kind::hash, 0);
        h->header = type::hash;
        h->data3 = table;
        return h;
    }
};

// Where a find ended: the result's index, or -1 for none.
i32 index_of(const Cell* r) { return cell::type_of(*r) == type::none ? -1 : cell::head_index(*r); }

// put keeps the index: new keys, replaced values and values after a
// collection (words and blocks hash by node) are all found through it.
TEST_F(BlockSearch, HashIndexFollowsPut) {
    Cell* h = hashed(*test::load("a 1 b [x]"));
    Cell key = test::value_at(*test::load("c"), 0), value = cell::integer(3);
    block::put(h, &key, &value, false);
    Cell a = test::value_at(*test::load("a"), 0), nine = cell::integer(9);
    block::put(h, &a, &nine, false);
    collector::recycle();
    Cell* r = block::select(h, &key, {});
    EXPECT_EQ(r->data2, 3u);
    r = block::find(h, &nine, {});
    EXPECT_EQ(index_of(r), 1);
    Cell one = cell::integer(1);
    r = block::find(h, &one, {});
    EXPECT_EQ(index_of(r), -1) << "the replaced value left the index";
    Cell x_block = test::value_at(*h, 3);
    r = block::find(h, &x_block, {.only = true, .same = true});
    EXPECT_EQ(index_of(r), 3) << "a block found by identity after the collection";
}

// A hash! first set gives a hash! with an index of its own; a block first
// set with a hash! second gives a block!.
TEST_F(BlockSearch, SetOperationResultTypes) {
    Cell* h = hashed(*test::load("a b c a"));
    Cell* other = test::load("c d");
    test::in_frame([&] {
        stack::push(*h);
        stack::push(*other);
        Cell* r = block::do_set_op(false, 1, string::set_op::union_);
        EXPECT_EQ(cell::type_of(*r), type::hash);
        EXPECT_NE(r->data3, 0u);
        EXPECT_NE(r->data3, h->data3);
        EXPECT_EQ(series::abs_length_q(*r), 4);  // a b c d
        Cell d = test::value_at(*other, 1);
        Cell* found = block::find(r, &d, {});
        EXPECT_EQ(index_of(found), 3);
    });
    test::in_frame([&] {
        stack::push(*other);
        stack::push(*h);
        Cell* r = block::do_set_op(false, 1, string::set_op::intersect);
        EXPECT_EQ(cell::type_of(*r), type::block);
        EXPECT_EQ(r->data3, 0u);
        EXPECT_EQ(series::abs_length_q(*r), 1);  // c
    });
}

}  // namespace
