// transcode/part over a binary! source with a position as the end: the
// native takes a position in the same binary, which the argument types of
// its library spec ([integer! string!]) keep scripts from giving, so the
// native runs here on a hand-made argument frame. The rest of transcode over
// binaries is checked by tests/scripts/lexer/transcode_binary.oru.
#include "interpreter/natives.h"
#include "interpreter/natives_eval.h"
#include "runtime/stack.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/string.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "boot/start.h"
#include "runtime/system.h"
#include "runtime/words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace oru;

namespace {

// Refinement order of transcode: /next /one /prescan /scan /part /into /trace.
enum { next_r, one_r, prescan_r, scan_r, part_r, into_r, trace_r, refinement_count };

class NativesEval : public ::testing::Test {
public:
    void SetUp() override {
        runtime_init();
        natives_eval::register_all();
    }
    void TearDown() override { runtime_shutdown(); }

    // A binary! holding the bytes, at index `index`.
    static Cell binary(const std::string& bytes, i32 index = 0) {
        const Node n = memory::alloc_bytes(static_cast<i32>(bytes.size()) + 1);
        SeriesBuffer* b = memory::buffer(n);
        std::memcpy(memory::head_for_write(b), bytes.data(), bytes.size());
        memory::set_tail(b, b->head + static_cast<u32>(bytes.size()));
        return cell::make(type::binary, static_cast<u32>(index), n, 0);
    }

    // Runs transcode on src with the refinements named (a /part argument
    // when given) and returns its result.
    static Cell transcode(const Cell& src, std::initializer_list<int> used, const Cell* part = nullptr) {
        stack::mark_native(words::word::tag_body);
        stack::push(src);
        i32 refinements[refinement_count];
        for (i32& r : refinements) r = -1;
        for (int u : used) refinements[u] = 1;
        if (part) {
            refinements[part_r] = static_cast<i32>(stack::top - stack::arguments);
            stack::push(*part);
        }
        natives::transcode(false, refinements);
        const Cell result = *stack::arguments;
        stack::unwind();
        return result;
    }

    // The error transcode/part raises, under a try frame as a script's try.
    static ErrorId error_of(const Cell& src, const Cell& part) {
        Cell* saved = stack::top;
        Cell* arguments = stack::arguments;
        CallFrame* frames = stack::frame_top;
        stack::mark_try(stack::word(0));
        ErrorId id{};
        try {
            transcode(src, {}, &part);
            ADD_FAILURE() << "no error";
        } catch (const SystemThrow&) {
            id = pending_error.id;
        }
        stack::frame_top = frames;
        stack::arguments = arguments;
        stack::top = saved;
        return id;
    }

    static std::vector<i32> integers(const Cell& blk) {
        std::vector<i32> out;
        for (i32 i = cell::head_index(blk); i < block::rs_length_q(blk) + cell::head_index(blk); ++i)
            out.push_back(static_cast<i32>(block::rs_abs_at(blk, i)->data2));
        return out;
    }
};

TEST_F(NativesEval, PartOfABinary) {
    const Cell src = binary("12 34 56");
    Cell at = src;
    at.data1 = 5;  // just after "34"
    EXPECT_EQ(integers(transcode(src, {}, &at)), (std::vector<i32>{12, 34}));
    const Cell count = cell::integer(2);
    EXPECT_EQ(integers(transcode(src, {}, &count)), (std::vector<i32>{12}));
    const Cell too_long = cell::integer(1000);
    EXPECT_EQ(integers(transcode(src, {}, &too_long)), (std::vector<i32>{12, 34, 56}));

    // A string position for a binary source is another type; a position in
    // another binary says nothing about this one.
    Cell* text = stack::push();
    string::make_at(*text, 4);
    string::concatenate_literal(*text, "12");
    EXPECT_EQ(error_of(src, *text), ErrorId::script_not_same_type);
    EXPECT_EQ(error_of(src, binary("99")), ErrorId::script_invalid_part);
}

}  // namespace
