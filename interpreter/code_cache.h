// The code cache: what the evaluator worked out about a block it runs again
// and again, kept beside the block rather than worked out anew.
//
// A block that starts with a word gets an entry on its second run by
// eval_block or eval_in_frame (function bodies, loop bodies, do; not
// parens). The entry sits in a side table keyed by the block's node. It
// holds a site when the block's head (the position it is run from) is a
// call of `either` or `if` of the shape of most loop bodies and recursive
// functions: a condition that is a value read in place with integer
// operators after it, and literal blocks after that. The site records the
// positions of those parts, the native the word held and its arguments
// description (whether its typesets take the blocks), and each operator's
// op! value and the operation it performs on two integers. Only the head is
// decoded: a test for sites inside the block loop made every expression of
// every block dearer than the sites saved.
//
// Nothing decoded is trusted without a check at each use, and each check
// is a read the general road makes anyway, of the live cells and slots:
// - the word at the site holds, compared whole, the native decoded (a word
//   set to another function, another kind of value or a function of
//   another arity fails here, as does a cell changed to another word or
//   to something else: a word's cell holds its binding);
// - the condition is read as call_branching reads it: a plain value, then
//   at each operator position a word holding, compared whole, the op!
//   decoded, and its operand an integer! literal or a word holding one;
//   the blocks are blocks and no word follows them. So whatever wrote the
//   cells (poke, change, insert, remove, bind, a node reused for another
//   block...), the site runs only where the general road would take the
//   same road with the same values, and no write stamp is needed;
// - what is derived from a value (its description, an op's operation)
//   holds while no collection cycle has run under the same memory manager
//   (only a cycle frees or renumbers a node, and a description never
//   changes once built): the entry keeps memory::moves, and when that has
//   moved, collector::cycles and memory::generation decide;
// - the general road runs instead whenever the road is off (road_on:
//   tracing, ORU_EVAL_GENERAL=1, ORU_EVAL_OFF=code_cache), so tracing switched on
//   mid-run, even inside a branch, is seen at the next expression.
// A site that fails a check, or whose condition is not an integer
// computation that stays in range, is handed to the general road with
// nothing done: the checks only read. The road a site takes is the one
// call_branching takes for the same cells and values (the same frame, the
// same pushes, choose_branch for the block), so errors, trace events and
// the stack are the general road's.
//
// The table holds no cell the collector must see: the decoded values are
// plain bits, only compared (the live cells and slots are read instead).
// Its size is fixed (entry_count entries, direct-mapped by node), a block
// of more than max_cells cells is not kept, and a block pays only one
// probe of a table of node ids on its first run: a block run once is never
// decoded. A block whose length keeps changing stops being decoded after
// max_decodes tries, until its entry is reused; a block whose node shares
// a slot with a block that has a site takes the slot only after many runs
// (two hot blocks of one slot would otherwise decode each other out at
// every run).
#pragma once

#include "interpreter/eval_core.h"

namespace oru::interpreter::eval::code_cache {

// Blocks longer than this are not kept.
constexpr i32 max_cells = 32;
// Integer operators in a site's condition.
constexpr i32 max_ops = 2;
// Entries in the table, and decodings of one entry before it gives up on a
// block that keeps changing its length.
constexpr u32 entry_count = 1024;
constexpr u32 seen_count = 4096;
constexpr u8 max_decodes = 4;

// A call of either (blocks 2) or if (1) at pc: the word at pc, the
// condition's first value at pc + 1, ops operator words each followed by
// its right operand, then the blocks; `span` cells in all.
struct Site {
    Cell fn{};           // the native the word held
    Cell op[max_ops]{};  // each operator word's op! value
    Node desc = 0;       // fn's arguments description
    u16 pc = 0;
    u8 span = 0;
    u8 blocks = 0;
    u8 ops = 0;
    IntOp iop[max_ops]{};
};

struct alignas(256) Entry {
    Node node = 0;
    u32 cycles = 0;      // collector::cycles() when decoded
    u32 generation = 0;  // memory::generation when decoded
    u64 moves = 0;       // memory::moves when last found current
    i32 length = -1;     // the block's length when decoded
    u8 decodes = 0;
    u8 sites = 0;        // 1 when the expression where the block was run from is a site
    Site site;           // that site (its pc, the position the block was run from)
};

// One entry takes 256 bytes, so that finding it takes a shift.
static_assert(sizeof(Entry) == 256);
extern Entry table[entry_count];

// Node ids are handed out in order, so their low bits spread the blocks
// of a program over the table.
inline u32 hash(Node n) { return n; }

// The entry a block's node maps to (it may be another block's).
[[gnu::always_inline]] inline Entry& entry_for(Node n) { return table[hash(n) & (entry_count - 1)]; }

// A block of `length` cells whose entry is not there or was decoded at
// another length: its node noted on its first run, its entry decoded on
// the next (code_cache.cpp). Reads only.
void miss(Node n, i32 length, i32 start);

// Runs the site at i, the start of an expression of the block `code`
// (whose node is n; `end` its length as the block loop read it), when
// every check holds: the expression's result is left at the frame's base
// as eval_expression leaves it (operators after it applied), and the pc
// after it is returned (pending may be set). -1 with nothing done when the
// general road must run it.
i32 run_site(Entry& e, Node n, const Cell& code, i32 i, i32 end);

// Whether the entry has a site at i (the caller's cheap test).
[[gnu::always_inline]] inline bool site_q(const Entry* e, i32 i) {
    return e && e->sites && e->site.pc == i;
}

}  // namespace oru::interpreter::eval::code_cache
