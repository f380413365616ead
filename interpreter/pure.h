// Pure calls: a function! whose body computes its value from its arguments
// and global values alone (integer operators, either and if, parens, and
// calls of other such functions, itself included), and may set global
// words to the values it computes (a call counter, an accumulator), is
// computed by a walk of a tree made from its body once, with no frame,
// push or event. Nothing in such a computation writes anything but C++
// locals and the global slots its set-words name: no series changed,
// nothing allocated, nothing raised. So the world is frozen while it runs
// but for those slots: what the tree relies on is checked once per
// computation (per function it enters), not per step. A computation gives
// up when it meets anything it cannot do: a value of another type, an
// operator that would raise, a pending halt, too little room for the
// frames the ordinary road would open. The global slots it wrote then get
// back the values they held before its first write to each, and the
// ordinary road runs the call from its start, as if the pure road had
// never been tried, raising what it raises where it raises it.
//
// A block run in its loop's frame again and again (eval_in_frame: while's
// condition and body, loop's body) has a plan of its own the same way
// (run_block): its words are global ones and the running function's,
// whose slots on the data stack it reads at each use and its set-words
// write (put back like the global ones when a run gives up); its value is
// left as the frame's result, as eval_in_frame leaves it. The plan is for
// the function that was running when it was made (its context): run where
// another runs, or none, the ordinary road runs the block.
//
// The cells of the blocks a plan was made from are compared with the kept
// ones only when some watched series has been written since they last were
// (memory::watch_reports): once found the same, those blocks are watched
// (memory::watch), so that any write to them, a node freed or renumbered
// included, is reported. Their lengths, every word compared whole and
// every plain word's kind are checked at each computation.
//
// A set-word is taken only when it is bound to the global context (or, in
// a block's plan, to the running function's; in a function's plan, to the
// function's own context: it sets an argument, in a copy of the arguments
// the computation keeps for each call, so that a computation giving up
// leaves the call's cells as they were), and
// a global slot is written only while it holds no op! and nothing called (else
// the computation gives up): the words whose values a checked plan
// compares whole are never written under it, and a value the walk computes
// is never an op or callable, nor stored when unset (an empty block's or
// paren's: the ordinary road raises there), so a word a checked plan reads
// as a plain value stays one. Those words are read from their slots at each use,
// so a write is seen by every later read, in this plan or another. A
// computation writes at most max_written distinct slots (more gives up).
//
// The tree (a Plan) is made from the body's cells and the values its words
// held then: a literal that stands for itself, a word of the function's
// context naming an argument, a global word holding such a value, an op!
// (its integer operation), a function (a call, its arguments parsed as
// the ordinary road takes them: each an expression with its operators, an
// operator's right operand one value), a function with refinements called
// by its word or by a path of words naming some (its evaluated arguments
// in the ordinary road's order, the fixed ones and then each named
// refinement's in the path's order, each put in its slot; the other slots
// a flag, true for a refinement named, or a none, as the ordinary road
// fills them; a name the function lacks or names twice is not taken),
// either or if with block literals, switch with a block literal of cases
// (each integer key with the block after it: an integer value equals no
// key of another type; a value of another type gives up), a paren, and a
// path of two words into an object (`word/field`, read, or written by
// `word/field:`) held by an argument, a local or a global word.
// A path's field is kept with the object's word list it was found in (its
// layout: objects of one word list keep each field in one slot) and its
// slot there: each use reads the object live and checks its word list is
// that one, or finds the field again as the ordinary road would (an object
// of another layout, one grown into a copy of its own); a value that is no
// object, a field it lacks or a value the ordinary road would call or
// refuse gives up, as does a store into an object with change handlers.
// The path's own cells are kept as a block's. A store sets the field's
// assigned flag as the ordinary road's does, and giving up clears it again
// with the value put back.
//
// Before a computation uses a plan it checks, reading only:
// - the function cell, its body cell, and every cell of every block and
//   paren the tree was made from (the cells hold the words' bindings);
// - the value of every global word, compared whole (ops, natives,
//   functions) or read by kind (a plain value);
// - as the code cache does, that no collection cycle has freed or
//   renumbered a node since the plan was made.
// Arguments are read per call, and a value that is unset, an op or callable
// gives up (the ordinary road would call it).
//
// A computation keeps the values exactly as the ordinary road leaves them:
// whole cells copied from where it reads them, an integer operation
// writing the left cell's value only, a comparison a fresh logic!. The
// frames the ordinary road would open are counted per level of calls, with
// room to spare, against the room on both stacks: where the ordinary road
// could overflow, the pure road gives up. The halt request is polled at
// every call a computation makes (a halt arriving during one that makes
// none is seen at the ordinary road's next block, as if it came a moment
// later), and a harness's step budget is charged three steps for each such
// call, about the blocks the ordinary road would have entered.
//
// The plans live in a fixed table (plan_count entries, direct-mapped by
// the body's node, taken on a function's second call, as the code cache
// takes its entries). A plan that the current computation has checked is
// in use and is never replaced while it runs. A plan whose computations
// keep giving up is tried less and less (a score: two for each failure,
// less one for each success), and a body that cannot be made into a tree
// is tried again only now and then.
#pragma once

#include "interpreter/eval_core.h"

namespace oru::interpreter::eval::pure {

constexpr u32 plan_count = 256;
static_assert(plan_count <= 256, "a call step names its callee's slot in a byte");
// A plan's sizes: tree nodes, argument lists, kept cells of the blocks (and
// paths) it was made from, those blocks, global words, typesets checked.
constexpr i32 max_steps = 64;
constexpr i32 max_list = 48;
constexpr i32 max_cells = 64;
constexpr i32 max_blocks = 16;
constexpr i32 max_words = 24;
constexpr i32 max_types = 24;
// Paths into objects (`word/field`, `word/field:`) in a plan.
constexpr i32 max_fields = 8;
// Argument cells of a call the tree makes (a refined call's flags and
// refinement arguments included), and refined calls in a plan.
constexpr i32 max_args = 10;
constexpr i32 max_layouts = 6;
// The score at which a plan is no longer tried, and the calls skipped
// before it is tried again.
constexpr u8 give_up = 32;

enum class State : u8 { empty, ready, failed, given_up };

struct Plan;
extern Plan table[plan_count];

// The state of the plan a body's node maps to, and its node (kept apart
// from the rest of a plan so that the first test reads one cache line).
struct Slot {
    Node node = 0;
    State state = State::empty;
    u8 skipped = 0;
    u8 changes = 0;  // plans found with a word holding another value (check)
};
// The changes after which a plan is given up.
constexpr u8 changes_to_give_up = 4;
extern Slot slots[plan_count];
// The plans made so far (each try, made or not): a measure for tests.
extern u64 plans_made;

[[gnu::always_inline]] inline u32 slot_of(Node body) { return body & (plan_count - 1); }

// The function's call computed by its plan: its value into `out`, true;
// false with nothing done when the ordinary road must run it. `args` holds
// the call's `slots` argument cells (the function has no locals).
bool call(const Cell& fn, const Cell* args, i32 slots, Cell& out);

// call's first test, inline at the call: the function's body has a plan
// ready, or none yet (call then notes the body, and makes its plan on its
// second call), or one to make again; a body that could not be made, or
// whose computations gave up too often, is tried again every 256 calls.
//
// A body met for the first time, while the road is on and nobody traces,
// is noted here and no more, without the call: a body run once, as a
// function made anew on each run of a loop is, pays that only.
extern Node seen[plan_count * 4];
extern u8 seen_runs[plan_count * 4];
extern u8 seen_wait[plan_count * 4];
[[gnu::always_inline]] inline bool candidate(const Cell& fn) {
    const Cell& body = *extra_at(fn, function::extra::body);
    const Node n = cell::node(body);
    Slot& s = slots[slot_of(n)];
    if (s.node != n) {
        const u32 h = n & (plan_count * 4 - 1);
        if (seen[h] == n || !road_on(Road::pure_call) || tracing) return true;
        if (cell::type_of(body) == type::block) {
            seen[h] = n;
            seen_runs[h] = 1;
            seen_wait[h] = 0;
        }
        return false;
    }
    if (s.state <= State::ready) return true;
    return ++s.skipped == 0;
}

// A block run in its caller's frame (eval_in_frame: a loop's body or
// condition) computed by its plan, whose words are the global context's
// and the running function's (read and set in their slots on the data
// stack): its value set as the frame's result, true; false with nothing
// done when the ordinary road must run it.
bool run_block(const Cell& block);

// run_block's first test, inline: as candidate's, by the block's node.
[[gnu::always_inline]] inline bool block_candidate(const Cell& block) {
    const Node n = cell::node(block);
    Slot& s = slots[slot_of(n)];
    if (s.node != n || s.state <= State::ready) return true;
    return ++s.skipped == 0;
}

// --- Loops run by their blocks' plans --------------------------------------
//
// Once a loop's blocks have plans (made as run_block runs them), the loop
// native hands its next runs to one computation that walks those plans run
// after run: the plans are checked once for all of them (nothing but the
// words the plans set changes while they run: no series, no allocation),
// the halt request is polled before each run, and a harness's budget is
// charged as run_block charges it, three steps a block. Each run is whole
// or not done: a run that gives up has its writes put back (the loop's own
// step too) and the native takes that run on the general road, then may
// hand the next ones back (when a block's plan has run again). The frames
// the general road keeps open between runs are the loop's (BodyFrame), so
// a run here leaves the stack as a run there would: the last value in the
// loop frame's result slot.

// Set when run_block computed a block by its plan; the loop natives read
// and clear it after a run and, when set, try their next runs here.
extern bool block_planned;

// while's runs from the condition: true when the condition gave a value
// that is not truthy (the loop ends, that value the frame's result); false
// when the next run must take the general road from its condition, nothing
// of it done.
bool run_while(const Cell& condition, const Cell& body);

// The runs of loop and repeat: before each run, repeat's counter word (its
// slot, `word`; null for loop) is set to `counter`; after it, `left` counts
// down and the counter (repeat's) moves on. True when `left` reached 0 (the
// last run's value the frame's result); false when the next run must take
// the general road, the word not yet set.
bool run_times(const Cell& body, Cell* word, Cell& counter, i32& left);

// foreach's runs over a block with one word (`word` its slot): each run's
// step moves the hidden series past the next value and sets the word to it,
// then the body runs. True when the series has no more values (nothing
// done); false when the next run, its step included, must take the general
// road.
bool run_foreach(const Cell& body, Cell& series, Cell* word);

}  // namespace oru::interpreter::eval::pure
