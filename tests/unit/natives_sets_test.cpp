// The sizes that are too long for the encoding and sorting natives:
// enbase's room past the largest buffer, the merge sort's buffer past 32
// bits. What enbase and debase give is checked by the script tests in
// tests/scripts/binary (enbase_text.oru, bases.oru).
#include "interpreter/natives_sets.h"
#include "runtime/stack.h"
#include "boot/start.h"
#include "runtime/sort.h"
#include "runtime/system.h"
#include "support.h"

#include <gtest/gtest.h>

using namespace oru;

namespace {

class EncodingNatives : public ::testing::Test {
public:
    void SetUp() override { runtime_init(); }
    void TearDown() override { runtime_shutdown(); }
};

TEST_F(EncodingNatives, RoomsAndTooLong) {
    struct Case {
        i64 n;
        i32 base;
        i64 room;
    } cases[] = {
        {0, 64, 5},  {1, 64, 6},  {3, 64, 9},     {32, 64, 49}, {0, 58, 0},        {5, 58, 10},
        {1, 16, 34}, {64, 16, 162}, {1, 2, 12},   {16, 2, 136}, {100, 10, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(natives::encoded_room(c.n, c.base), c.room) << c.n << " base " << c.base;
    const auto id = test::error_of([] { natives::encoded_room(i64{0x7FFFFFFF}, 2); });
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, ErrorId::script_too_long);
    // The merge buffer of n / 2 cells past 32 bits: refused before any
    // allocation or any read of the records.
    u8 record[16] = {};
    const auto merge = test::error_of([&] {
        sort::merge(record, 0x7FFFFFFF, 16, nullptr, nullptr, [](const void*, const void*, const void*, const void*) {
            return 0;
        });
    });
    ASSERT_TRUE(merge);
    EXPECT_EQ(*merge, ErrorId::script_too_long);
}

}  // namespace
