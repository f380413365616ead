// Support for calls that library code makes from C++: the select and
// switch lookup over a block, natives and actions called with refinement
// positions, paths evaluated item by item, and an error reported without
// unwinding. All of them work on the data stack (runtime/stack.h):
// arguments at stack::arguments, the result slot first.
#pragma once

#include "runtime/cell.h"

#include <span>

namespace oru {

// The lookup of compiled select (block_flag off) and switch (block_flag on):
// the key is the first stack argument, the block the second. See calls.cpp.
// The result is pushed when push_flag is set, else stored in the result slot.
void find_in_block(bool push_flag, bool block_flag);

// One refinement of a compiled call: its value (set when true: anything but
// none and false), its position in the called spec (1-based), the stack
// offset of its first argument from stack::arguments, and its argument count.
struct RefinementGroup {
    Cell value;
    i32 position;
    i32 offset;
    i32 count;
};

// Calls native slot `number` (natives_table on) or action slot `number`
// (off) with a table of `slots` refinement positions: -1 for each slot, the
// stack offset of its first argument for each set refinement; the argument
// cells of a refinement that is not set become none. Natives get check on.
// A position outside 1..slots, or argument cells outside the data stack,
// raise internal/limit-hit; a slot with no
// entry point internal/not-done. Returns the callee's pending unwinding code
// (0 for actions).
u32 call_with_refinements(i32 number, bool natives_table, i32 slots, std::span<const RefinementGroup> groups);

// Evaluates a path item by item through the eval-path action of each value's
// type. The first item, when a word!, is replaced by its value. With `set`
// the last item stores the value at stack::arguments. The final value goes
// into the last stack cell (pushed when the frame has none). The items must
// not lie in a buffer that allocation can move: they are read between steps.
void eval_path_items(bool set, const Cell& path, std::span<const Cell> items);

// Makes the error of the category and id words with the three arguments
// (null: none) and prints it with the print native inside a native call
// frame; the frame's result, left as the last pushed cell, is unset!.
// The error is not thrown.
void report_error(const Cell& category, const Cell& id, const Cell* arg1, const Cell* arg2, const Cell* arg3);

}  // namespace oru
