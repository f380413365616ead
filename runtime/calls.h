// Root records and argument checks.
//
// The root block holds the records that start-up and the boot image fill
// (literal cells, context handles); these read them by number. The checks
// test a called function's arguments against its spec's types and convert
// numbers with range checks. All of them work on the data stack
// (runtime/stack.h): arguments at stack::arguments, the result slot first.
// Errors go out through `fire` (fire.h). Loading a value from text needs the
// lexer, a layer above: block::loader, which the lexer installs.
//
// Argument numbers count the called function's arguments from 1.
#pragma once

#include "runtime/cell.h"

namespace oru {

// Start-up hands over the root block: a fixed cell buffer (it never moves).
void set_root_block(Node root);
Node root_block();

// Root record n: the n-th cell of the root block. A record number outside
// the block's used cells raises internal/limit-hit.
Cell* literal_cell(i32 n);
// Word 1 of root record n: the node of a context or object record.
Node literal_node(i32 n);

// Raises script/expect-arg: the innermost named call, the datatype given, and
// the argument's word from the called function's spec (its number when the
// innermost named call has no spec to read it from).
[[noreturn]] void fire_expect_arg(i32 arg_number, u32 type);

// script/expect-arg for an argument outside the types a routine's code
// reads (a caller that skipped the spec's checks): the running call's name,
// the value's datatype and the argument's word.
[[noreturn]] void expect_arg(const Cell& value, const char* argument);

// The value when its type is in the typeset; else script/expect-arg.
Cell* check_arg_type(const Cell& typeset, i32 arg_number, Cell* value);
// check_arg_type on the stack argument at stack::arguments + index; a negative
// index (a refinement that is absent) is returned unchanged, as is any other.
i32 check_arg_type_index(i32 index, const Cell& typeset, i32 arg_number);
// check_arg_type only when the refinement is set (true); else the value.
Cell* check_arg_type_at(const Cell& refinement, const Cell& typeset, i32 arg_number, Cell* value);
// The value unless it is unset!; else script/expect-arg naming unset!.
Cell* check_arg_set(i32 arg_number, Cell* value);

// The integer of an integer!, or a float! (or percent!) truncated toward zero.
// A float above 2147483647.0 or below -2147483648.0, or a NaN, raises
// script/out-of-range with the value; other types raise script/invalid-arg.
i32 check_float_range(const Cell& value);

// When the value is true (anything but none and false) the refinement's slot
// at stack::arguments + index becomes true; otherwise the `count` argument
// cells after that slot become none.
void clear_refinement_args(const Cell& value, i32 index, i32 count);

// Loads the string! text (from its head) into a block stored in *target.
// When the lexer stopped before the end of the text the result is none; when
// the block is empty *target becomes unset! and that is the result;
// otherwise the block's first value. Syntax errors are raised; without a
// loader installed, internal/not-done.
Cell load_value_in(const Cell& text, Cell* target);
// load_value_in of the text into stack::arguments.
Cell load_value(const Cell& text);

}  // namespace oru

namespace oru::callback {

// Calling language code from below the evaluator (a url!'s parser, the
// lexer's trace callback). The interpreter installs these at start-up;
// interpreter/natives_eval.h says what each does. Until then a call raises
// internal/not-done.
struct Hooks {
    Cell (*call)(const Cell& callback, const Cell& name, u32 callback_bit, Cell* args, i32 count, bool keep_top);
    u32 (*event_filter)(const Cell& callback, const Cell* events, i32 count, u32 all);
};
void install(const Hooks& hooks);

Cell call(const Cell& callback, const Cell& name, u32 callback_bit, Cell* args, i32 count, bool keep_top = false);
u32 event_filter(const Cell& callback, const Cell* events, i32 count, u32 all);

}  // namespace oru::callback
