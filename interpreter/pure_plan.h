// The plans' inner form: their steps, the cells and words they keep, and
// the state shared by making a plan (pure_make.cpp) and running and
// checking it (pure.cpp). For those two files only; pure.h is the
// interface.
#pragma once

#include "interpreter/pure.h"

#include <algorithm>

namespace oru::interpreter::eval::pure {

// A step of a plan: what it computes and from which operands.
enum class Kind : u8 {
    constant,  // a: the kept cell
    arg,       // a: the argument's slot
    global,    // a: the word (its value kept when the plan is checked)
    op,        // iop: the operation; a, b: the operands
    leaf_op,   // the same, both operands a constant, an argument or a global word
    arith,     // iop: an integer operation giving an integer; a, b: integer operands (int_q); c: the leftmost leaf
    compare,   // iop: an integer comparison; a, b: integer operands (int_q)
    call,      // iop: the callee's plan; a: its word; b: first argument in list; c: count; d: first typeset
    seq,       // b: first expression in list; c: count, never 1 (a block of one expression is that expression)
    either,    // a: condition; b, c: the blocks; d: the condition's typeset; iop: 1 for a comparison of
               // integers the typeset takes, 2 for an argument, else 0
    if_,       // a: condition; b: the block; d: the condition's typeset; iop as either's
    set,       // a: a global word's slot; b: its value's expression (a set-word)
    set_local, // a: the local context's slot; b: its value's expression (a block's plan only)
    field,     // a: the object's step (arg or global); c: the path's field in plan.fields
    set_field, // a: the object's step; b: the value's expression; c: the path's field (a set-path)
    refined,   // a call of a function with refinements, by its word or a path naming some: as call,
               // c: its layout in plan.layouts (which holds the count)
    switch_,   // a: the value; b: first case in list (a key's cell, then its block's step or no_case); c: count;
               // iop 1: the keys are consecutive integers, in order from the first
    set_arg,   // a: the function's own argument slot; b: its value's expression (a function's plan only)
    defined,   // a: a set-word's value that may be unset!, which gives up (the ordinary road raises)
    action,    // iop: the Lookup; a: its word; b: first argument in list (two); d: first typeset
};

// The actions a plan calls on their fast case: select and find on a map!
// with an integer or word key, pick on a block! with an integer index.
enum class Lookup : u8 { select, find, pick };

struct Step {
    Kind kind;
    u8 iop;
    u16 a, b, c, d;
};

// A switch case whose key has no block after it (switch gives none).
constexpr u16 no_case = 0xFFFF;

// The argument cells of a refined call: `slots` of them, each a refinement's
// flag (true when the call names it, else false) or a none (a refinement's
// argument), until the evaluated arguments are put in their slots: the
// fixed ones first, then those of each named refinement in the path's order
// (target, in that order).
struct Layout {
    u8 slots;
    u8 args;  // evaluated arguments
    u8 target[max_args];
    u16 trues;
    u16 falses;
    // The slots no argument is put in (bits), and what they hold: a flag
    // or a none.
    u16 fill;
    Cell start[max_args];
};
static_assert(max_args <= 16, "a layout's flags fit 16 bits");

// A block or paren the tree was made from: its `count` cells from head to
// its end (its buffer `bytes` long), kept from plan.cells[first].
struct Kept {
    Node node;
    i32 head;
    i32 count;
    i32 first;
    ptrdiff_t bytes;
};

// A global word the tree relies on holding this value, compared whole (an
// op, a native, a function), by its slot in the global values.
struct Word {
    i32 index;
    Cell value;
};

// A path's field (`word/field`) as last resolved: the word list of the
// object it was found in (its layout: objects of one word list have each
// field in one slot) and its slot there; `element` is the field's word among
// the plan's kept cells. Layout 0 (no node) until it is first resolved.
struct Field {
    Node layout;
    i32 index;
    u16 element;
};

// The frames and cells the ordinary road holds open within a step's
// evaluation, at most (Maker::room_).
struct Room {
    i32 frames;
    i32 cells;
};

// A function body's or a block's plan: its steps from `root`, and what it
// was made from and relies on, checked before each computation.
struct Plan {
    Cell fn{};      // none for a block's plan
    Cell body{};
    Node ctx = 0;   // a block's plan: the context of its local words (~0: none)
    bool block = false;
    u32 cycles = 0;
    u32 generation = 0;
    u64 moves = 0;
    u64 epoch = 0;  // the computation that last checked it
    // memory::watch_reports when its blocks' cells were last compared, its
    // blocks watched since (+1: 0 is never a count found).
    u64 verified = 0;
    i32 slots = 0;
    u8 score = 0;
    u16 root = 0;
    Room level{};   // per call of this function
    u32 slot = 0;   // its place in the table
    u16 steps_n = 0, list_n = 0, cells_n = 0, kept_n = 0, words_n = 0, plain_n = 0, types_n = 0, fields_n = 0;
    // Every member starts zeroed, so that the table is constant-initialised
    // (zero pages the program touches only as plans are made, not at start-up).
    Step steps[max_steps]{};
    u16 list[max_list]{};
    TypeBits types[max_types]{};
    Kept kept[max_blocks]{};
    Word words[max_words]{};
    // The global words read as plain values, by their slots (read live: a
    // set step may write them).
    i32 plain[max_words]{};
    Cell cells[max_cells]{};
    // The paths' fields, resolved again whenever an object of another
    // layout is met (run time writes them: they are a cache, not a check).
    Field fields[max_fields]{};
    // The layouts of its refined calls.
    Layout layouts[max_layouts]{};
    u16 layouts_n = 0;
    // A function's plan whose body sets its own arguments: a computation
    // works on a copy of them, so that giving up leaves the call's cells as
    // they were.
    bool sets_args = false;
};

// The computation now running (or last run): plans checked with it are in use.
extern u64 epoch;

// Where a plan is made before it takes its slot.
extern Plan scratch;

[[gnu::always_inline]] inline Room widest(Room a, Room b) {
    return {std::max(a.frames, b.frames), std::max(a.cells, b.cells)};
}

// The types a word's value may not have to be read as a plain value:
// unset!, op! and the callable ones.
constexpr u64 refused_types = type_bit(type::unset) | type_bit(type::op) | type_bit(type::native) |
                              type_bit(type::action) | type_bit(type::function) | type_bit(type::routine);
static_assert(type::unset < 64 && type::op < 64 && type::native < 64 && type::action < 64 && type::function < 64 &&
              type::routine < 64);
[[gnu::always_inline]] inline bool refused(u32 t) { return t < 64 && ((refused_types >> t) & 1); }

// A path's field resolved in the object context ctx as the ordinary road
// finds it (object.cpp's eval_path: the field word's own binding when it is
// bound to ctx, else its symbol looked up ignoring case), when ctx is an
// object's with its values in a block. Reads only. False when the field is
// not there, or when the two ways could disagree (a word bound to ctx at
// another slot than its symbol's), so that the ordinary road takes it.
bool resolve(Field& f, const Cell& element, Node ctx);

// The plan of fn (its call's `slot_count` argument cells) or of a block
// run in its caller's frame, made into scratch: false when it cannot be
// made (pure_make.cpp).
bool make(const Cell& fn, i32 slot_count);
bool make_block(const Cell& block);

}  // namespace oru::interpreter::eval::pure
