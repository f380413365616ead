// Pure calls: the plans, their making and checking, and the walk that
// computes a call (pure.h says what is kept and how each use is checked).
#include "interpreter/pure.h"

#include "interpreter/call.h"
#include "runtime/budget.h"
#include "runtime/collector.h"
#include "runtime/halt.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"

#include <cstring>

namespace oru::interpreter::eval::pure {

namespace {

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

}  // namespace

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

constinit Plan table[plan_count];
Slot slots[plan_count];

// The bodies met in a slot held by another, by hash: a plan is made on the
// second call, and a ready plan gives its slot to another body only after
// that body has been called replace_after times since it was noted. A body
// whose plan could not be made is not tried again for `wait` calls, so that
// two bodies of one slot that have none do not make each other's at every
// call. They are read by candidate (pure.h), which notes a body met first.
Node seen[plan_count * 4];
u8 seen_runs[plan_count * 4];
u8 seen_wait[plan_count * 4];

namespace {

// The computation now running (or last run): plans checked with it are in use.
u64 epoch = 0;

// Where a plan is made before it takes its slot.
Plan scratch;

constexpr u8 replace_after = 16;

// Room kept aside on top of the counted levels, as the in-place roads keep it.
constexpr i32 spare_frames = 12;
constexpr i32 spare_cells = 48;
// Steps of a harness's budget charged per call (the body's block, the
// chosen block, a paren).
constexpr u64 steps_per_call = 3;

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
bool resolve(Field& f, const Cell& element, Node ctx) {
    const Cell& c = *context::cell_of(ctx);
    if ((c.header & context::on_stack) || ((c.header & context::kind_mask) >> context::kind_shift) !=
                                                  context::kind::object || !c.data2)
        return false;
    const i32 index = context::find_word(ctx, word::symbol_of(element), true);
    if (index < 0 || index >= context::length(ctx)) return false;
    if (word::context_of(element) == ctx && word::index_of(element) >= 0 && word::index_of(element) != index)
        return false;
    f.layout = c.data1;
    f.index = index;
    return true;
}

// --- Making a plan -------------------------------------------------------------

class Maker {
public:
    Maker(Plan& p, Node ctx, i32 slots, i32 kept, bool locals = false)
        : p_(p), ctx_(ctx), slots_(slots), kept_globals_(kept), locals_(locals) {}

    Room room(i32 s) const { return room_[s]; }

    // The steps of a block's cells from its head, as one sequence; -1 when
    // it cannot be made.
    i32 block(const Cell& block, bool paren) {
        const Node n = cell::node(block);
        const i32 head = cell::head_index(block);
        const i32 length = length_of(n);
        if (head < 0 || head > length) return -1;
        const i32 count = length - head;
        const i32 first = keep(n, head, count);
        if (first < 0) return -1;
        // The expressions, each a step; their indexes then go to the list
        // in a row.
        u16 exprs[max_list];
        i32 count_exprs = 0;
        i32 pc = 0;
        while (pc < count) {
            const i32 e = expression(first, count, pc, true);
            if (e < 0 || count_exprs == max_list) return -1;
            exprs[count_exprs++] = static_cast<u16>(e);
        }
        // A paren adds its frames to what its expressions hold.
        const Room extra = paren ? Room{3, 2} : Room{0, 0};
        if (count_exprs == 1) {
            // One expression: the block is that expression.
            room_[exprs[0]] = {room_[exprs[0]].frames + extra.frames, room_[exprs[0]].cells + extra.cells};
            return exprs[0];
        }
        Room r{0, 1};
        for (i32 k = 0; k < count_exprs; k++) r = widest(r, room_[exprs[k]]);
        const i32 at = list(exprs, count_exprs);
        if (at < 0) return -1;
        return step({Kind::seq, 0, 0, static_cast<u16>(at), static_cast<u16>(count_exprs), 0},
                    {r.frames + extra.frames, r.cells + extra.cells});
    }

private:
    Plan& p_;
    Node ctx_;
    i32 slots_;
    i32 kept_globals_;
    bool locals_;  // set-words of the local context taken (a block's plan)

    // The frames and cells the ordinary road holds open while it evaluates
    // each step, before the body of a call in it starts (the callee's level
    // counts those), each counted with some to spare: either's frame and
    // its block's, with the native, the condition and two blocks pushed; a
    // paren's two frames and its cell; an operator's frame with its
    // operands; a call's frame, function and arguments.
    Room room_[max_steps];

    // Keeps the cells of series n from head to its end (count of them);
    // their first's place in the plan's cells, -1 when there is no room.
    i32 keep(Node n, i32 head, i32 count) {
        if (p_.kept_n == max_blocks || p_.cells_n + count > max_cells) return -1;
        const i32 first = p_.cells_n;
        std::memcpy(p_.cells + first, cell_at(n, 0) + head, sizeof(Cell) * static_cast<size_t>(count));
        p_.cells_n = static_cast<u16>(first + count);
        p_.kept[p_.kept_n++] = Kept{n, head, count, first, static_cast<ptrdiff_t>(head + count) * 16};
        return first;
    }

    i32 step(const Step& s, Room r) {
        if (p_.steps_n == max_steps) return -1;
        p_.steps[p_.steps_n] = s;
        room_[p_.steps_n] = r;
        return p_.steps_n++;
    }
    static bool leaf(Kind k) { return k == Kind::constant || k == Kind::arg || k == Kind::global; }
    // Whether step s is read as an integer by an operator over it (int_of):
    // an argument, a global word or an object's field (their type checked
    // at each read), a literal integer, or integer arithmetic over such
    // steps.
    bool int_q(i32 s) const {
        const Step& st = p_.steps[s];
        if (st.kind == Kind::constant) return cell::type_of(p_.cells[st.a]) == type::integer;
        if (st.kind == Kind::leaf_op)
            return arith_q(static_cast<IntOp>(st.iop)) && int_q(st.a) && int_q(st.b);
        return st.kind == Kind::arg || st.kind == Kind::global || st.kind == Kind::field || st.kind == Kind::arith;
    }
    // The operations of two integers that give an integer or an overflow's
    // decimal (a division gives a decimal when it is not exact: not taken),
    // and those that give a logic!.
    static bool arith_q(IntOp op) {
        return op == IntOp::add || op == IntOp::subtract || op == IntOp::multiply || op == IntOp::remainder ||
               op == IntOp::and_ || op == IntOp::or_ || op == IntOp::xor_;
    }
    static bool compare_q(IntOp op) { return op >= IntOp::equal && op <= IntOp::greater_equal; }
    i32 list(const u16* items, i32 count) {
        if (p_.list_n + count > max_list) return -1;
        const i32 at = p_.list_n;
        for (i32 k = 0; k < count; k++) p_.list[at + k] = items[k];
        p_.list_n = static_cast<u16>(at + count);
        return at;
    }
    i32 type(const Cell& item) {
        if (p_.types_n == max_types) return -1;
        p_.types[p_.types_n] = type_bits(item);
        return p_.types_n++;
    }
    // A global word's slot (null for any other word).
    const Cell* global_slot(const Cell& w) const { return kept_slot(w, kept_globals_); }
    i32 word(const Cell& w, const Cell& value) {
        // A word met again is checked once (its slot holds one value).
        for (i32 k = 0; k < p_.words_n; k++)
            if (p_.words[k].index == word::index_of(w) && same_cell(p_.words[k].value, value)) return k;
        if (p_.words_n == max_words) return -1;
        p_.words[p_.words_n] = Word{word::index_of(w), value};
        return p_.words_n++;
    }
    i32 plain(const Cell& w) {
        for (i32 k = 0; k < p_.plain_n; k++)
            if (p_.plain[k] == word::index_of(w)) return k;
        if (p_.plain_n == max_words) return -1;
        p_.plain[p_.plain_n] = word::index_of(w);
        return p_.plain_n++;
    }

    // An expression from cells[pc] (the kept cells from `first`, `count` of
    // them): a value, then with `infix` the operators after it, each with
    // its one-value right operand. pc moves past it.
    i32 expression(i32 first, i32 count, i32& pc, bool infix) {
        i32 left = value(first, count, pc);
        if (left < 0 || !infix) return left;
        while (pc < count) {
            const Cell& w = p_.cells[first + pc];
            if (cell::type_of(w) != type::word) break;
            const Cell* const op = global_slot(w);
            if (!op) {
                // A word of the function's own context is read at its call
                // (an op there gives up); any other is not taken.
                if (word::context_of(w) == ctx_) break;
                return -1;
            }
            if (cell::type_of(*op) != type::op) break;
            const IntOp iop = integer_op_of(*op);
            if (iop == IntOp::none || pc + 1 >= count || word(w, *op) < 0) return -1;
            pc++;
            const i32 right = value(first, count, pc);
            if (right < 0) return -1;
            const Room r = widest(room_[left], room_[right]);
            Kind k = leaf(p_.steps[left].kind) && leaf(p_.steps[right].kind) ? Kind::leaf_op : Kind::op;
            u16 leftmost = 0;
            // (Arithmetic of two leaves stays a leaf_op: the same
            // computation, which int_of takes as well.)
            if (compare_q(iop)) {
                if (int_q(left) && int_q(right)) k = Kind::compare;
            } else if (k == Kind::op && arith_q(iop) && int_q(left) && int_q(right)) {
                k = Kind::arith;
                const Step& l = p_.steps[left];
                leftmost = l.kind == Kind::arith ? l.c : l.kind == Kind::leaf_op ? l.a : static_cast<u16>(left);
            }
            left = step({k, static_cast<u8>(iop), static_cast<u16>(left), static_cast<u16>(right), leftmost, 0},
                        {r.frames + 2, r.cells + 4});
            if (left < 0) return -1;
        }
        return left;
    }

    // One value from cells[pc]: pc moves past it (and its arguments).
    i32 value(i32 first, i32 count, i32& pc) {
        const i32 at = first + pc;
        const Cell& c = p_.cells[at];
        const u32 t = cell::type_of(c);
        pc++;
        if (t == type::paren) return block(c, true);
        if (t == type::set_word) return set(c, first, count, pc);
        if (t == type::path) {
            // A path whose head is a global word holding a function: a
            // call naming refinements.
            const i32 made = refined_path(c, first, count, pc);
            if (made != not_refined) return made;
        }
        if (t == type::path || t == type::get_path) {
            i32 holder = -1;
            const i32 f = path(c, holder);
            if (f < 0) return -1;
            // The walk's cells: the path, the value so far and the one that
            // held it, the element, the store and the action's.
            return step({Kind::field, 0, static_cast<u16>(holder), 0, static_cast<u16>(f), 0}, {1, 10});
        }
        if (t == type::set_path) return set_field(c, first, count, pc);
        if (t != type::word) {
            if (!plain_q(t) || t == type::unset) return -1;
            return step({Kind::constant, 0, static_cast<u16>(at), 0, 0, 0}, {0, 1});
        }
        if (word::context_of(c) == ctx_) {
            const i32 i = word::index_of(c);
            if (i < 0 || i >= slots_) return -1;
            return step({Kind::arg, 0, static_cast<u16>(i), 0, 0, 0}, {0, 1});
        }
        const Cell* const v = global_slot(c);
        if (!v) return -1;
        const u32 vt = cell::type_of(*v);
        if (vt == type::function) {
            const Cell* const cached = extra_at(*v, 1);
            if (cell::type_of(*cached) == type::block && !(cached->data3 & function::signature::plain))
                return refined(c, *v, -1, 0, first, count, pc);
            return call(c, *v, first, count, pc);
        }
        if (vt == type::native) {
            if (native::entry_of(*v) == natives::switch_) return switch_of(c, *v, first, count, pc);
            return branch(c, *v, first, count, pc);
        }
        if (vt == type::action) return action(c, *v, first, count, pc);
        if (refused(vt)) return -1;
        const i32 w = plain(c);
        if (w < 0) return -1;
        return step({Kind::global, 0, static_cast<u16>(w), 0, 0, 0}, {0, 1});
    }

    // A set-word of the global context and its value's expression (with its
    // operators): the ordinary road's set-word frame, with the word and the
    // value pushed, holds while the value is evaluated.
    // In a function's plan, a set-word of one of its own arguments writes
    // the computation's copy of them (set_arg).
    i32 set(const Cell& w, i32 first, i32 count, i32& pc) {
        const i32 i = word::index_of(w);
        const bool own = word::context_of(w) == ctx_;
        const bool local = locals_ && own;
        const bool arg = !locals_ && own && road_on(Road::plan_arg_sets) && slots_ <= max_args;
        if (local || arg ? i < 0 || i >= slots_ : !global_slot(w)) return -1;
        if (i > 0xFFFF || pc >= count) return -1;
        const i32 value = expression(first, count, pc, true);
        if (value < 0) return -1;
        const Room r = room_[value];
        if (arg) p_.sets_args = true;
        const Kind k = local ? Kind::set_local : arg ? Kind::set_arg : Kind::set;
        // A value that may be unset! is tested before it is stored.
        const i32 stored = unset_q(value) ? step({Kind::defined, 0, static_cast<u16>(value), 0, 0, 0}, r) : value;
        if (stored < 0) return -1;
        return step({k, 0, static_cast<u16>(i), static_cast<u16>(stored), 0, 0}, {r.frames + 2, r.cells + 3});
    }

    // Whether step s may give unset!: a block or paren of no expression, or
    // one chosen or called that may end with one. Arguments and plain words
    // are read only when they hold something else, an operator gives an
    // integer, a decimal or a logic!, a path's field refuses unset.
    bool unset_q(i32 s) const {
        const Step& st = p_.steps[s];
        switch (st.kind) {
            case Kind::seq: return st.c == 0 || unset_q(p_.list[st.b + st.c - 1]);
            case Kind::either: return unset_q(st.b) || unset_q(st.c);
            case Kind::if_: return unset_q(st.b);
            case Kind::switch_:
                for (i32 k = 0; k < st.c; k++) {
                    const u16 chosen = p_.list[st.b + 2 * k + 1];
                    if (chosen != no_case && unset_q(chosen)) return true;
                }
                return false;
            case Kind::set:
            case Kind::set_local:
            case Kind::set_arg:
            case Kind::defined: return false;
            case Kind::call:
            case Kind::refined: return true;
            default: return false;
        }
    }

    // A path of two words into an object, `word/field`: the object held by
    // a word of the function's context (an argument or a block's local) or
    // by a global word holding an object now, the field resolved in it when
    // the object is known now (else at the first run). The path's cells are
    // kept as a block's, so that a change to them is seen as any other.
    // Gives the field's place in the plan's fields and the object's step
    // into `holder`; -1 when the path is not taken.
    i32 path(const Cell& path, i32& holder) {
        if (!road_on(Road::plan_paths)) return -1;
        const Node n = cell::node(path);
        const i32 head = cell::head_index(path);
        if (head < 0 || length_of(n) - head != 2 || p_.fields_n == max_fields) return -1;
        const i32 first = keep(n, head, 2);
        if (first < 0) return -1;
        const Cell& w = p_.cells[first];
        const Cell& element = p_.cells[first + 1];
        if (cell::type_of(w) != type::word || cell::type_of(element) != type::word) return -1;
        Field f{0, 0, static_cast<u16>(first + 1)};
        if (word::context_of(w) == ctx_) {
            const i32 i = word::index_of(w);
            if (i < 0 || i >= slots_) return -1;
            holder = step({Kind::arg, 0, static_cast<u16>(i), 0, 0, 0}, {0, 1});
        } else {
            const Cell* const v = global_slot(w);
            if (!v || cell::type_of(*v) != type::object || !resolve(f, element, object::context_of(*v))) return -1;
            const i32 g = plain(w);
            if (g < 0) return -1;
            holder = step({Kind::global, 0, static_cast<u16>(g), 0, 0, 0}, {0, 1});
        }
        if (holder < 0) return -1;
        p_.fields[p_.fields_n] = f;
        return p_.fields_n++;
    }

    // A set-path `word/field:` and its value's expression (with its
    // operators), which the ordinary road evaluates first, in a frame of
    // its own with the path held, and then stores through the walk.
    i32 set_field(const Cell& c, i32 first, i32 count, i32& pc) {
        if (pc >= count) return -1;
        i32 holder = -1;
        const i32 f = path(c, holder);
        if (f < 0) return -1;
        const i32 value = expression(first, count, pc, true);
        if (value < 0) return -1;
        const Room r = room_[value];
        return step({Kind::set_field, 0, static_cast<u16>(holder), static_cast<u16>(value), static_cast<u16>(f), 0},
                    {r.frames + 2, std::max(r.cells + 3, 16)});
    }

    // The description of a function a plan may call: no attribute, the
    // description built with the `need` signature bits (making one would
    // allocate), no locals, at most max_args arguments and a block body.
    // Null when the function is none of these.
    static const Cell* plannable(const Cell& fn, u32 need) {
        if (fn.header & function::attribute::mask) return nullptr;
        const Cell* const cached = extra_at(fn, 1);
        if (cell::type_of(*cached) != type::block || (cached->data3 & need) != need) return nullptr;
        const u32 sig = cached->data3;
        if (function::signature::locals(sig) || function::signature::arity(sig) > max_args) return nullptr;
        if (cell::type_of(*extra_at(fn, function::extra::body)) != type::block) return nullptr;
        return cached;
    }

    // A call of a function with only evaluated arguments, no locals and
    // no attribute, whose description is built (making one would allocate).
    i32 call(const Cell& w, const Cell& fn, i32 first, i32 count, i32& pc) {
        constexpr u32 valid_plain = function::signature::valid | function::signature::direct | function::signature::plain;
        const Cell* const cached = plannable(fn, valid_plain);
        if (!cached) return -1;
        const u32 sig = cached->data3;
        const i32 arity = function::signature::arity(sig);
        const Cell& body = *extra_at(fn, function::extra::body);
        const i32 named = word(w, fn);
        if (named < 0) return -1;
        const Node desc = cell::node(*cached);
        u16 args[max_args];
        for (i32 k = 0; k < arity; k++) {
            if (pc >= count) return -1;
            const i32 e = expression(first, count, pc, true);
            if (e < 0) return -1;
            args[k] = static_cast<u16>(e);
        }
        // The arguments' typesets, in a row.
        const i32 types = p_.types_n;
        for (i32 k = 0; k < arity; k++)
            if (type(*cell_at(desc, k)) < 0) return -1;
        const i32 at = list(args, arity);
        if (at < 0) return -1;
        Room r{0, 0};
        for (i32 k = 0; k < arity; k++) r = widest(r, room_[args[k]]);
        const u8 callee = static_cast<u8>(slot_of(cell::node(body)));
        return step({Kind::call, callee, static_cast<u16>(named), static_cast<u16>(at), static_cast<u16>(arity),
                     static_cast<u16>(types)},
                    {r.frames + 2, r.cells + 2 + arity});
    }

    // What refined_path gives for a path that is no refined call (the
    // caller then tries it as a path into an object).
    static constexpr i32 not_refined = -2;

    // A path whose head is a word of the global context holding a function,
    // the rest words naming its refinements: its call, as refined makes it.
    // The path's cells are kept as a block's. not_refined when the head
    // holds something else.
    i32 refined_path(const Cell& path, i32 first, i32 count, i32& pc) {
        const Node n = cell::node(path);
        const i32 head = cell::head_index(path);
        const i32 length = length_of(n);
        if (head < 0 || length - head < 2) return not_refined;
        const Cell& w = *cell_at(n, head);
        if (cell::type_of(w) != type::word) return not_refined;
        const Cell* const v = global_slot(w);
        if (!v || cell::type_of(*v) != type::function) return not_refined;
        const i32 names = length - head - 1;
        if (names > max_args) return -1;
        const i32 at = keep(n, head, names + 1);
        if (at < 0) return -1;
        return refined(p_.cells[at], *v, at, names, first, count, pc);
    }

    // A call of a function with refinements (`fn`, held by the global word
    // w), by its word (names 0) or by a path whose `names` words after its
    // head (kept from plan.cells[path]) name some of them: its arguments
    // parsed as the ordinary road takes them, the fixed ones, then each
    // named refinement's in the path's order, into a layout of the slots
    // the ordinary road fills (a flag false, or true when named; a none for
    // each argument of a refinement not named). The function has a direct
    // description (fixed arguments evaluated, built: making one would
    // allocate), no locals and no attribute. Not taken where the ordinary
    // road raises (a name no refinement has, one named twice) or takes an
    // argument unevaluated.
    i32 refined(const Cell& w, const Cell& fn, i32 path, i32 names, i32 first, i32 count, i32& pc) {
        if (!road_on(Road::plan_refined) || p_.layouts_n == max_layouts) return -1;
        constexpr u32 valid_direct = function::signature::valid | function::signature::direct;
        const Cell* const cached = plannable(fn, valid_direct);
        if (!cached) return -1;
        const u32 sig = cached->data3;
        const i32 arity = function::signature::arity(sig);
        const Cell& body = *extra_at(fn, function::extra::body);
        const i32 named = word(w, fn);
        if (named < 0) return -1;
        const Node desc = cell::node(*cached);
        const i32 items = length_of(desc);
        // The slots after the fixed arguments: each refinement's flag (its
        // item and slot noted) and each argument's none.
        Layout l{};
        l.slots = static_cast<u8>(arity);
        i32 ref_item[max_args], ref_slot[max_args], refs = 0;
        for (i32 d = arity; d < items; d++) {
            const Cell& item = *cell_at(desc, d);
            const u32 it = cell::type_of(item);
            if (it == type::integer && item.data2) return -1;
            if (it == type::typeset && (item.header & function::arg_kind::mask) == function::arg_kind::return_)
                continue;
            if (it != type::typeset && it != type::refinement) continue;
            if (l.slots == max_args) return -1;
            if (it == type::refinement) {
                ref_item[refs] = d;
                ref_slot[refs++] = l.slots;
                l.falses = static_cast<u16>(l.falses | 1u << l.slots);
            }
            l.slots++;
        }
        // The evaluated arguments in the ordinary road's order, each with
        // its description item and slot.
        u16 args[max_args];
        i32 arg_item[max_args];
        i32 n = 0;
        for (i32 k = 0; k < arity; k++) {
            if (pc >= count) return -1;
            const i32 e = expression(first, count, pc, true);
            if (e < 0) return -1;
            args[n] = static_cast<u16>(e);
            arg_item[n] = k;
            l.target[n++] = static_cast<u8>(k);
        }
        for (i32 j = 0; j < names; j++) {
            const Cell& el = p_.cells[path + 1 + j];
            if (cell::type_of(el) != type::word) return -1;
            // Found as path_refinements finds it: the same symbol, or one of
            // the same canonical symbol.
            const i32 sym = word::symbol_of(el);
            i32 found = -1;
            for (i32 r = 0; r < refs && found < 0; r++) {
                const i32 item_sym = word::symbol_of(*cell_at(desc, ref_item[r]));
                if (item_sym == sym || symbol::canonical(item_sym) == symbol::canonical(sym)) found = r;
            }
            if (found < 0) return -1;
            const i32 flag = ref_slot[found];
            if (l.trues & (1u << flag)) return -1;
            l.trues = static_cast<u16>(l.trues | 1u << flag);
            l.falses = static_cast<u16>(l.falses & ~(1u << flag));
            i32 slot = flag + 1;
            for (i32 d = ref_item[found] + 1; d < items; d++) {
                const Cell& item = *cell_at(desc, d);
                if (cell::type_of(item) != type::typeset) break;
                const u32 kind = item.header & function::arg_kind::mask;
                if (kind == function::arg_kind::return_) continue;
                if (kind != function::arg_kind::word || pc >= count || n == max_args) return -1;
                const i32 e = expression(first, count, pc, true);
                if (e < 0) return -1;
                args[n] = static_cast<u16>(e);
                arg_item[n] = d;
                l.target[n++] = static_cast<u8>(slot++);
            }
        }
        // The arguments' typesets, in a row.
        const i32 types = p_.types_n;
        for (i32 k = 0; k < n; k++)
            if (type(*cell_at(desc, arg_item[k])) < 0) return -1;
        const i32 at = list(args, n);
        if (at < 0) return -1;
        Room r{0, 0};
        for (i32 k = 0; k < n; k++) r = widest(r, room_[args[k]]);
        const u16 layout = p_.layouts_n;
        l.args = static_cast<u8>(n);
        l.fill = static_cast<u16>((1u << l.slots) - 1);
        for (i32 k = 0; k < n; k++) l.fill = static_cast<u16>(l.fill & ~(1u << l.target[k]));
        for (i32 k = 0; k < l.slots; k++)
            l.start[k] = (l.trues >> k) & 1    ? logic::true_value
                         : (l.falses >> k) & 1 ? logic::false_value
                                               : none::value;
        p_.layouts[p_.layouts_n++] = l;
        const u8 callee = static_cast<u8>(slot_of(cell::node(body)));
        // The path's cell too, held on the data stack while the call runs.
        return step({Kind::refined, callee, static_cast<u16>(named), static_cast<u16>(at), layout,
                     static_cast<u16>(types)},
                    {r.frames + 2, r.cells + 3 + l.slots});
    }

    // switch with a block of literal cases, the value an integer: the cases
    // with an integer key (the only ones an integer can select: switch
    // compares values of the very same type), each with the block after it
    // made into steps, or none when no block follows. The case block's
    // cells are kept, as any block's: a change to them is seen.
    i32 switch_of(const Cell& w, const Cell& fn, i32 first, i32 count, i32& pc) {
        if (!road_on(Road::plan_switch)) return -1;
        const Cell* const cached = cell_at(native::auxiliary_of(fn), 1);
        constexpr u32 valid_direct = function::signature::valid | function::signature::direct;
        if (cell::type_of(*cached) != type::block || (cached->data3 & valid_direct) != valid_direct ||
            function::signature::arity(cached->data3) != 2)
            return -1;
        const Node desc = cell::node(*cached);
        if (word(w, fn) < 0 || pc >= count) return -1;
        const i32 value = expression(first, count, pc, true);
        if (value < 0 || pc >= count) return -1;
        const Cell& cases = p_.cells[first + pc];
        if (cell::type_of(cases) != type::block || !type_bits(*cell_at(desc, 1)).has(type::block)) return -1;
        pc++;
        // An operator after the cases would take them as its left operand.
        if (pc < count && cell::type_of(p_.cells[first + pc]) == type::word) {
            const Cell* const after = global_slot(p_.cells[first + pc]);
            if (after && cell::type_of(*after) == type::op) return -1;
        }
        const Node n = cell::node(cases);
        const i32 head = cell::head_index(cases);
        const i32 length = length_of(n);
        if (head < 0 || head > length) return -1;
        const i32 kept = keep(n, head, length - head);
        if (kept < 0) return -1;
        const i32 cells = length - head;
        // Pairs of list entries: a key's cell, its block's step. A key met
        // again is never chosen (the first one equal is), and a block after
        // several keys is made once.
        u16 pairs[max_list];
        i32 pairs_n = 0;
        i32 made_at[max_cells];
        u16 made_step[max_cells];
        i32 made_n = 0;
        Room r = room_[value];
        for (i32 k = 0; k < cells; k++) {
            const Cell& key = p_.cells[kept + k];
            if (cell::type_of(key) != type::integer) continue;
            bool again = false;
            for (i32 j = 0; j < pairs_n && !again; j += 2) again = p_.cells[pairs[j]].data2 == key.data2;
            if (again) continue;
            i32 b = k + 1;
            while (b < cells && cell::type_of(p_.cells[kept + b]) != type::block) b++;
            u16 chosen = no_case;
            if (b < cells) {
                i32 m = 0;
                while (m < made_n && made_at[m] != b) m++;
                if (m == made_n) {
                    const i32 made = block(p_.cells[kept + b], false);
                    if (made < 0) return -1;
                    made_at[made_n] = b;
                    made_step[made_n++] = static_cast<u16>(made);
                    r = widest(r, room_[made]);
                }
                chosen = made_step[m];
            }
            if (pairs_n + 2 > max_list) return -1;
            pairs[pairs_n++] = static_cast<u16>(kept + k);
            pairs[pairs_n++] = chosen;
        }
        const i32 at = list(pairs, pairs_n);
        if (at < 0) return -1;
        // Keys that count up by one from the first are chosen by the
        // value's distance from it.
        bool consecutive = pairs_n > 0;
        for (i32 j = 2; j < pairs_n && consecutive; j += 2)
            consecutive = static_cast<i64>(static_cast<i32>(p_.cells[pairs[j]].data2)) ==
                          static_cast<i64>(static_cast<i32>(p_.cells[pairs[0]].data2)) + j / 2;
        // The native's frame with its value, cases, refinement and its
        // argument pushed, and the chosen block's frame.
        return step({Kind::switch_, consecutive, static_cast<u16>(value), static_cast<u16>(at),
                     static_cast<u16>(pairs_n / 2), 0},
                    {r.frames + 3, r.cells + 8});
    }

    // select, find or pick (Lookup), called with its two arguments and no
    // refinement, its description built and direct: each argument an
    // expression with its operators, as the direct road fetches them. The
    // fast case is taken at run time, any other gives up.
    i32 action(const Cell& w, const Cell& fn, i32 first, i32 count, i32& pc) {
        if (!road_on(Road::plan_actions)) return -1;
        const i32 slot = native::slot_of(fn);
        Lookup which;
        if (slot == static_cast<i32>(action::select)) which = Lookup::select;
        else if (slot == static_cast<i32>(action::find)) which = Lookup::find;
        else if (slot == static_cast<i32>(action::pick)) which = Lookup::pick;
        else return -1;
        const Cell* const cached = cell_at(native::auxiliary_of(fn), 1);
        constexpr u32 valid_direct = function::signature::valid | function::signature::direct;
        if (cell::type_of(*cached) != type::block || (cached->data3 & valid_direct) != valid_direct ||
            function::signature::arity(cached->data3) != 2)
            return -1;
        const Node desc = cell::node(*cached);
        const i32 named = word(w, fn);
        if (named < 0) return -1;
        u16 args[2];
        for (i32 k = 0; k < 2; k++) {
            if (pc >= count) return -1;
            const i32 e = expression(first, count, pc, true);
            if (e < 0) return -1;
            args[k] = static_cast<u16>(e);
        }
        const i32 types = p_.types_n;
        if (type(*cell_at(desc, 0)) < 0 || type(*cell_at(desc, 1)) < 0) return -1;
        const i32 at = list(args, 2);
        if (at < 0) return -1;
        const Room r = widest(room_[args[0]], room_[args[1]]);
        return step({Kind::action, static_cast<u8>(which), static_cast<u16>(named), static_cast<u16>(at), 2,
                     static_cast<u16>(types)},
                    {r.frames + 2, r.cells + 4});
    }

    // either or if, as call_value sends them to call_branching: the native
    // with its direct description, its block arguments block literals
    // whose typesets take blocks, and no operator after the last.
    i32 branch(const Cell& w, const Cell& fn, i32 first, i32 count, i32& pc) {
        const i32 blocks = branch_blocks(native::entry_of(fn));
        if (!blocks) return -1;
        const Cell* const cached = cell_at(native::auxiliary_of(fn), 1);
        constexpr u32 valid_direct = function::signature::valid | function::signature::direct;
        if (cell::type_of(*cached) != type::block || (cached->data3 & valid_direct) != valid_direct ||
            function::signature::arity(cached->data3) != blocks + 1)
            return -1;
        const Node desc = cell::node(*cached);
        if (word(w, fn) < 0 || pc >= count) return -1;
        const i32 checked = type(*cell_at(desc, 0));
        if (checked < 0) return -1;
        const i32 condition = expression(first, count, pc, true);
        if (condition < 0 || pc + blocks > count) return -1;
        i32 made[2] = {0, 0};
        for (i32 k = 0; k < blocks; k++) {
            const Cell& b = p_.cells[first + pc + k];
            if (cell::type_of(b) != type::block || !type_bits(*cell_at(desc, 1 + k)).has(type::block)) return -1;
        }
        for (i32 k = 0; k < blocks; k++) {
            made[k] = block(p_.cells[first + pc + k], false);
            if (made[k] < 0) return -1;
        }
        pc += blocks;
        // An operator after the last block would take it as its left
        // operand: not taken.
        if (pc < count && cell::type_of(p_.cells[first + pc]) == type::word) {
            const Cell* const after = global_slot(p_.cells[first + pc]);
            if (after && cell::type_of(*after) == type::op) return -1;
        }
        Room r = widest(room_[condition], room_[made[0]]);
        if (blocks == 2) r = widest(r, room_[made[1]]);
        // A comparison of integers the condition's typeset takes is tested
        // with no logic! made (iop 1); an argument is read in place (iop 2).
        const u8 tested = p_.steps[condition].kind == Kind::compare && p_.types[checked].has(type::logic) ? 1
                          : p_.steps[condition].kind == Kind::arg                                     ? 2
                                                                                                      : 0;
        return step({blocks == 2 ? Kind::either : Kind::if_, tested, static_cast<u16>(condition),
                     static_cast<u16>(made[0]),
                     static_cast<u16>(made[1]), static_cast<u16>(checked)},
                    {r.frames + 3, r.cells + 6});
    }
};

// Makes the plan of fn's body into `scratch`; false when it cannot be made.
// Reads only.
bool make(const Cell& fn, i32 slot_count) {
    Plan& p = scratch;
    p.steps_n = p.list_n = p.cells_n = p.kept_n = p.words_n = p.plain_n = p.types_n = p.fields_n = 0;
    p.layouts_n = 0;
    p.sets_args = false;
    if (fn.header & function::attribute::mask) return false;
    const Cell& body = *extra_at(fn, function::extra::body);
    if (cell::type_of(body) != type::block || collector::active()) return false;
    if (!(context::cell_of(function::context_of(fn))->header & context::on_stack)) return false;
    const i32 kept = kept_globals();
    if (kept < 0) return false;
    p.fn = fn;
    p.body = body;
    p.ctx = 0;
    p.block = false;
    p.slots = slot_count;
    p.cycles = collector::cycles();
    p.generation = memory::generation;
    p.moves = memory::moves;
    p.epoch = 0;
    p.verified = 0;
    p.score = 0;
    Maker m(p, function::context_of(fn), slot_count, kept);
    const i32 root = m.block(p.body, false);
    if (root < 0) return false;
    p.root = static_cast<u16>(root);
    const Room r = m.room(root);
    // The function's frame and its body's, its function cell and arguments.
    p.level = {r.frames + 3, r.cells + 2 + slot_count};
    return true;
}

// The context whose words a block's plan reads and sets as locals: the
// running function's, its values on the data stack; ~0 (no node) when none.
Node local_context(i32& count) {
    count = 0;
    const Node ctx = running.ctx;
    if (ctx == ~0u || !ctx || !context::on_stack_q(ctx) || !context::values(ctx)) return ~0u;
    count = context::length(ctx);
    return ctx;
}

// Makes the plan of a block run in its caller's frame (a loop's body or
// condition) into `scratch`: its words those of the global context and of
// the running function's. False when it cannot be made. Reads only.
bool make_block(const Cell& block) {
    Plan& p = scratch;
    p.steps_n = p.list_n = p.cells_n = p.kept_n = p.words_n = p.plain_n = p.types_n = p.fields_n = 0;
    p.layouts_n = 0;
    p.sets_args = false;
    if (cell::type_of(block) != type::block || collector::active()) return false;
    const i32 kept = kept_globals();
    if (kept < 0) return false;
    i32 count = 0;
    const Node ctx = local_context(count);
    p.fn = none::value;
    p.body = block;
    p.ctx = ctx;
    p.block = true;
    p.slots = count;
    p.cycles = collector::cycles();
    p.generation = memory::generation;
    p.moves = memory::moves;
    p.epoch = 0;
    p.verified = 0;
    p.score = 0;
    Maker m(p, ctx, count, kept, true);
    const i32 root = m.block(block, false);
    if (root < 0) return false;
    p.root = static_cast<u16>(root);
    p.level = m.room(root);
    return true;
}

// The count of global values, found current when the computation began
// (kept_globals): nothing allocates until it ends.
i32 globals_now = -1;

// Whether a plan still holds for the computation `now`, reading only: no
// collection cycle since it was made, the same body, the function's values
// on the stack, the cells of every block and paren it was made from the
// kept ones, its exact words holding the values kept and its plain words
// plain values. The words' cells are among the
// blocks' cells, so that their bindings are the ones found when the plan
// was made: global ones. Then the plan is in use until the computation
// ends. A plan found changed is made again at the next call.
bool check_cells(Plan& p, u64 now);
[[gnu::noinline]] bool check(Plan& p, u64 now) {
    if (p.moves != memory::moves && !derived_current(p)) goto changed;
    if (!same_cell(*extra_at(p.fn, function::extra::body), p.body) ||
        !(context::cell_of(function::context_of(p.fn))->header & context::on_stack))
        goto changed;
    return check_cells(p, now);
changed:
    slots[p.slot].state = State::empty;
    return false;
}

// check for a block's plan run from the cell `block`, with `values` its
// local context's values now (null when it has none).
[[gnu::noinline]] bool check_block(Plan& p, const Cell& block, u64 now) {
    if (p.moves != memory::moves && !derived_current(p)) goto changed;
    if (!same_cell(block, p.body)) return false;
    return check_cells(p, now);
changed:
    slots[p.slot].state = State::empty;
    return false;
}

// check's steps on the cells, words and plain words of any plan.
// The blocks' cells are compared with the kept ones only when a watched
// series has been written since they last were (memory::watch_reports):
// every block a plan was made from is watched once its cells are found
// the kept ones, so that no write to them goes unreported (their lengths
// are compared at each check all the same: a length is a plain field).
// A collection cycle is caught before, by moves.
bool check_cells(Plan& p, u64 now) {
    bool verified = p.verified == memory::watch_reports + 1;
    for (i32 k = 0; k < p.kept_n; k++) {
        const Kept& b = p.kept[k];
        SeriesBuffer* const s = memory::buffer(b.node);
        if (s->tail - s->head != b.bytes) goto changed;
        // (A block someone stopped watching reports no more writes.)
        verified = verified && s->watched_q();
    }
    if (!verified) {
        for (i32 k = 0; k < p.kept_n; k++) {
            const Kept& b = p.kept[k];
            if (!same_cells(memory::buffer(b.node)->cells() + b.head, p.cells + b.first, b.count)) goto changed;
        }
    }
    if (!verified) {
        for (i32 k = 0; k < p.kept_n; k++) memory::watch(p.kept[k].node);
        p.verified = memory::watch_reports + 1;
    }
    for (i32 k = 0; k < p.words_n; k++) {
        const Word& w = p.words[k];
        if (w.index >= globals_now || !same_cell(globals.cells[w.index], w.value)) goto changed;
    }
    for (i32 k = 0; k < p.plain_n; k++) {
        const i32 i = p.plain[k];
        if (i >= globals_now || refused(cell::type_of(globals.cells[i]))) goto changed;
    }
    p.epoch = now;
    return true;
changed:
    slots[p.slot].state = State::empty;
    return false;
}

// The plan of fn (n its body's node) made into its slot: false when it
// cannot be made, or its slot holds a plan in use by this computation. A
// body that cannot be made is noted as failed, unless its slot holds a
// plan ready for another body.
bool make_into(const Cell& fn, Node n, i32 slot_count) {
    const u32 i = slot_of(n);
    Slot& s = slots[i];
    Plan& p = table[i];
    if (p.epoch == epoch) return false;
    if (!make(fn, slot_count)) {
        if (s.node == n || s.state != State::ready) s = Slot{n, State::failed, 0};
        return false;
    }
    p = scratch;
    p.slot = i;
    s = Slot{n, State::ready, 0};
    return true;
}

// make_into for a block's plan.
bool make_block_into(const Cell& block, Node n) {
    const u32 i = slot_of(n);
    Slot& s = slots[i];
    Plan& p = table[i];
    if (p.epoch == epoch) return false;
    if (!make_block(block)) {
        if (s.node == n || s.state != State::ready) s = Slot{n, State::failed, 0};
        return false;
    }
    p = scratch;
    p.slot = i;
    s = Slot{n, State::ready, 0};
    return true;
}

// The running computation: room left per stack, calls made, and the calls
// a harness's budget allows.
struct Run {
    i64 frames;
    i64 cells;
    u64 calls;
    u64 limit;
};

bool eval(Plan& p, u16 s, const Cell* args, Cell& out, Run& r);

// A call of the callee whose plan is in slot i (fn its function), its
// arguments evaluated: the plan made or checked when this computation has
// not checked it yet.
[[gnu::noinline]] bool enter(u32 i, const Cell& fn, i32 arity) {
    Plan& q = table[i];
    Slot& s = slots[i];
    const Node n = cell::node(*extra_at(fn, function::extra::body));
    // (The slot was found from the callee's body when the caller's plan was
    // made; a body found elsewhere now is not looked for.)
    if (slot_of(n) != i) return false;
    if (s.node != n || s.state != State::ready || !same_cell(q.fn, fn)) {
        if (s.state == State::given_up && s.node == n) return false;
        if (!make_into(fn, n, arity)) return false;
    }
    if (q.slots != arity || !check(q, epoch)) {
        // Made again at the next call.
        s.state = State::empty;
        return false;
    }
    return true;
}

// An argument's value, as the body's run reads it (refused: the ordinary
// road raises, takes it as an operator or calls it).
[[gnu::always_inline]] inline bool read_arg(const Cell& v, Cell& out) {
    if (refused(cell::type_of(v))) return false;
    out = v;
    return true;
}

// A constant, an argument or a global word's value.
[[gnu::always_inline]] inline bool leaf(Plan& p, const Step& st, const Cell* args, Cell& out) {
    if (st.kind == Kind::arg) return read_arg(args[st.a], out);
    out = st.kind == Kind::constant ? p.cells[st.a] : globals.cells[p.plain[st.a]];
    return true;
}

// A leaf step's cell: a literal's, an argument's or a global word's.
[[gnu::always_inline]] inline const Cell* leaf_at(Plan& p, const Step& st, const Cell* args) {
    return st.kind == Kind::constant ? p.cells + st.a : st.kind == Kind::arg ? args + st.a : globals.cells + p.plain[st.a];
}

// An operator between two integers computed into out.
[[gnu::always_inline]] inline bool integer_step(const Step& st, Cell& out, const Cell& right) {
    if (cell::type_of(out) != type::integer || cell::type_of(right) != type::integer) return false;
    // The value word alone when the result is an integer; a division and
    // an overflow (which gives a decimal) take the whole cell.
    const IntOp op = static_cast<IntOp>(st.iop);
    const i32 r = static_cast<i32>(right.data2);
    return integer_op<false>(op, &out, r) || integer_op<true>(op, &out, r);
}

// The value slot of a path's field in the object its step reads (an
// argument, a local or a global word's value, read where it is: an object
// is never refused): null when that is no object! (the ordinary road walks
// the path into something else, or raises). An object of another layout
// than the one the field was last resolved in has it resolved again (null
// when it lacks the field). `holder` is left at the object's cell and
// `context` at its context's cell. Reads only.
[[gnu::always_inline]] inline Cell* field_slot(Plan& p, const Step& st, const Cell* args, const Cell*& holder,
                                               Cell*& context) {
    holder = leaf_at(p, p.steps[st.a], args);
    if (cell::type_of(*holder) != type::object) return nullptr;
    const Node ctx = object::context_of(*holder);
    Cell* const c = context::cell_of(ctx);
    Field& f = p.fields[st.c];
    if (c->data1 != f.layout) [[unlikely]] {
        if (!resolve(f, p.cells[f.element], ctx)) return nullptr;
    }
    context = c;
    return memory::unwatched_cells(c->data2) + f.index;
}

// A path's field read where it is (field_slot), for its value only.
[[gnu::always_inline]] inline const Cell* field_at(Plan& p, const Step& st, const Cell* args) {
    const Cell* holder;
    Cell* context;
    return field_slot(p, st, args, holder, context);
}

// A path's field read: unset (the ordinary road raises, or gives none for
// a get-path), an op and anything callable (it would be called) give up.
// (Out of line, as set_field: the walk's other steps keep their registers.)
[[gnu::noinline]] bool get_field(Plan& p, const Step& st, const Cell* args, Cell& out) {
    const Cell* const slot = field_at(p, st, args);
    if (!slot) return false;
    const u32 t = cell::type_of(*slot);
    if (t == type::unset || refused(t)) return false;
    out = *slot;
    return true;
}

// A path's field read as an integer operand: its integer, read in its
// slot (an integer is no unset and nothing refused); false when it holds
// something else.
[[gnu::noinline]] bool field_int(Plan& p, const Step& st, const Cell* args, i32& v) {
    const Cell* const slot = field_at(p, st, args);
    if (!slot || cell::type_of(*slot) != type::integer) return false;
    v = static_cast<i32>(slot->data2);
    return true;
}

// --- Integer operators over integer operands (Kind::arith, Kind::compare) ---
//
// Their operands are literal integers, arguments, global words and such
// operations, read with no cell made: a value that is no integer, or an
// operation that gives none (an overflow, whose decimal the operator above
// refuses; a zero divisor, which raises), gives up as the ordinary road's
// operator over it would. Nothing they read has side effects.

bool int_arith(Plan& p, const Step& st, const Cell* args, i32& v);

// Step st's integer (int_q at its making).
[[gnu::always_inline]] inline bool int_of(Plan& p, const Step& st, const Cell* args, i32& v) {
    const Cell* c;
    switch (st.kind) {
        case Kind::constant: v = static_cast<i32>(p.cells[st.a].data2); return true;
        case Kind::arg: c = args + st.a; break;
        case Kind::global: c = globals.cells + p.plain[st.a]; break;
        default: return int_arith(p, st, args, v);
    }
    if (cell::type_of(*c) != type::integer) return false;
    v = static_cast<i32>(c->data2);
    return true;
}

// An arithmetic step inside another operator's operand (or a field): its
// integer, the operation the ordinary road's in place one (integer_op).
[[gnu::noinline]] bool int_arith(Plan& p, const Step& st, const Cell* args, i32& v) {
    if (st.kind == Kind::field) return field_int(p, st, args, v);
    i32 l, r;
    if (!int_of(p, p.steps[st.a], args, l) || !int_of(p, p.steps[st.b], args, r)) return false;
    Cell t{type::integer, 0, static_cast<u32>(l), 0};
    if (!integer_op<false>(static_cast<IntOp>(st.iop), &t, r)) return false;
    v = static_cast<i32>(t.data2);
    return true;
}

// The cell of a leaf or a field step when it holds an integer.
[[gnu::always_inline]] inline bool int_cell(Plan& p, const Step& st, const Cell* args, Cell& out) {
    if (st.kind == Kind::field) return get_field(p, st, args, out) && cell::type_of(out) == type::integer;
    const Cell* const c = leaf_at(p, st, args);
    if (cell::type_of(*c) != type::integer) return false;
    out = *c;
    return true;
}

// An arithmetic step's value: the cell of its leftmost operand (a leaf or
// a field, whose flags and other words the ordinary road's in place
// operations keep) with the integer written, or the overflow's decimal.
[[gnu::always_inline]] inline bool arith_value(Plan& p, const Step& st, const Cell* args, Cell& out) {
    const Step& left = p.steps[st.a];
    if (left.kind == Kind::arith || left.kind == Kind::leaf_op) {
        i32 l;
        if (!int_arith(p, left, args, l) || !int_cell(p, p.steps[st.c], args, out)) return false;
        out.data2 = static_cast<u32>(l);
    } else if (!int_cell(p, left, args, out)) {
        return false;
    }
    i32 r;
    if (!int_of(p, p.steps[st.b], args, r)) return false;
    const IntOp op = static_cast<IntOp>(st.iop);
    return integer_op<false>(op, &out, r) || integer_op<true>(op, &out, r);
}

// A comparison step's truth.
[[gnu::always_inline]] inline bool compare_test(Plan& p, const Step& st, const Cell* args, bool& yes) {
    i32 l, r;
    if (!int_of(p, p.steps[st.a], args, l) || !int_of(p, p.steps[st.b], args, r)) return false;
    switch (static_cast<IntOp>(st.iop)) {
        case IntOp::not_equal: yes = l != r; break;
        case IntOp::lesser: yes = l < r; break;
        case IntOp::lesser_equal: yes = l <= r; break;
        case IntOp::greater: yes = l > r; break;
        case IntOp::greater_equal: yes = l >= r; break;
        default: yes = l == r; break;  // equal, strict-equal
    }
    return true;
}

// A comparison step's value: a fresh logic!.
[[gnu::always_inline]] inline bool compare_value(Plan& p, const Step& st, const Cell* args, Cell& out) {
    bool yes;
    if (!compare_test(p, st, args, yes)) return false;
    out = yes ? logic::true_value : logic::false_value;
    return true;
}

bool refined_call(Plan& p, const Step& st, const Cell* args, Cell& out, Run& r);

// A step's value: a literal, an argument, a global word or an operator
// between two of them computed here, a refined call made, any other step
// evaluated.
[[gnu::always_inline]] inline bool operand(Plan& p, u16 s, const Cell* args, Cell& out, Run& r) {
    const Step& st = p.steps[s];
    switch (st.kind) {
        case Kind::constant: out = p.cells[st.a]; return true;
        case Kind::arg: return read_arg(args[st.a], out);
        case Kind::global: out = globals.cells[p.plain[st.a]]; return true;
        case Kind::leaf_op: {
            Cell right;
            return leaf(p, p.steps[st.a], args, out) && leaf(p, p.steps[st.b], args, right) &&
                   integer_step(st, out, right);
        }
        case Kind::arith: return arith_value(p, st, args, out);
        case Kind::compare: return compare_value(p, st, args, out);
        case Kind::refined: return refined_call(p, st, args, out, r);
        default: return eval(p, s, args, out, r);
    }
}

// The global slots a computation wrote, each with the value it held before
// the computation's first write to it: put back, last first, when the
// computation gives up, so that the ordinary road then starts from the
// world as the call found it.
// An object's field written gets its assigned flag (context.h) as the
// ordinary road's store sets it: a flag the computation set is cleared
// again (`ctx` the object's context, `field` the slot; -1 when the flag
// was set before or the slot is no field).
struct Written {
    Cell* slot;
    Cell old;
    Node ctx;
    i32 field;
};
constexpr i32 max_written = 8;
Written written[max_written];
i32 written_n = 0;

void put_back() {
    for (i32 k = written_n - 1; k >= 0; k--) {
        *written[k].slot = written[k].old;
        if (written[k].field >= 0) context::clear_assigned(written[k].ctx, written[k].field);
    }
    written_n = 0;
}

// Notes a slot's value before the computation's first write to it (and,
// for an object's field, whether it was assigned); false when no room is
// left for one more.
[[gnu::always_inline]] inline bool note_write(Cell* slot, Node ctx = 0, i32 field = -1) {
    i32 k = 0;
    while (k < written_n && written[k].slot != slot) k++;
    if (k < written_n) return true;
    if (written_n == max_written) return false;
    written[written_n++] = Written{slot, *slot, ctx, field >= 0 && !context::assigned_q(ctx, field) ? field : -1};
    return true;
}

// An integer operand read in its cell for set_field: a leaf's or a
// field's (null when it is not there or holds no integer).
[[gnu::always_inline]] inline const Cell* int_operand(Plan& p, const Step& st, const Cell* args) {
    const Cell* const c = st.kind == Kind::field ? field_at(p, st, args) : leaf_at(p, st, args);
    return c && cell::type_of(*c) == type::integer ? c : nullptr;
}

static_assert(static_cast<u8>(Kind::constant) == 0 && static_cast<u8>(Kind::arg) == 1 &&
                  static_cast<u8>(Kind::global) == 2,
              "set_field takes the kinds up to global as the leaves");

// Whether two steps read one cell: the same argument, local or global word.
[[gnu::always_inline]] inline bool same_leaf(const Step& a, const Step& b) {
    return a.kind == b.kind && a.a == b.a;
}

// A set-path's store, after its value: as the ordinary road stores into an
// object's field, the assigned flag set. An object with change handlers
// (its record) gives up: on-change* would run. So does an unset value.
//
// A value that is an operator between two integers, each a leaf or a
// field (`o/x: o/x + o/y`), is computed here with the fields read in their
// slots, as arith_value computes it (the left operand's cell with the
// integer written, or the overflow's decimal); reading has no effect, so
// the order of the reads is no one's to see. When its left operand is a
// field of the object the path stores into (its word the same), that
// object is not looked for again.
[[gnu::noinline]] bool set_field(Plan& p, const Step& st, const Cell* args, Cell& out, Run& r) {
    const Cell* holder = nullptr;
    Cell* slot = nullptr;
    const Step& v = p.steps[st.b];
    const Step* const left = v.kind == Kind::arith ? p.steps + v.a : nullptr;
    const Step* const right = v.kind == Kind::arith ? p.steps + v.b : nullptr;
    if (left && (left->kind <= Kind::global || left->kind == Kind::field) &&
        (right->kind <= Kind::global || right->kind == Kind::field)) {
        const Cell* l;
        if (left->kind == Kind::field) {
            const Cell* lh;
            Cell* lc;
            Cell* const at = field_slot(p, *left, args, lh, lc);
            if (!at || cell::type_of(*at) != type::integer) return false;
            l = at;
            if (same_leaf(p.steps[left->a], p.steps[st.a])) {
                // The same object: the stored field is found in the
                // values the left one was read in.
                Field& f = p.fields[st.c];
                if (f.layout != lc->data1 && !resolve(f, p.cells[f.element], object::context_of(*lh))) return false;
                holder = lh;
                slot = at - p.fields[left->c].index + f.index;
            }
        } else {
            l = int_operand(p, *left, args);
            if (!l) return false;
        }
        const Cell* const rc = int_operand(p, *right, args);
        if (!rc) return false;
        out = *l;
        const IntOp op = static_cast<IntOp>(v.iop);
        const i32 rv = static_cast<i32>(rc->data2);
        if (!integer_op<false>(op, &out, rv) && !integer_op<true>(op, &out, rv)) return false;
    } else if (!operand(p, st.b, args, out, r) || cell::type_of(out) == type::unset) {
        return false;
    }
    if (!slot) {
        Cell* context;
        slot = field_slot(p, st, args, holder, context);
        if (!slot) return false;
    }
    if (object::record_of(*holder)) return false;
    const Node ctx = object::context_of(*holder);
    const i32 field = p.fields[st.c].index;
    // (A flag set before is left alone, and not cleared by a put back.)
    const bool assigned = context::assigned_q(ctx, field);
    if (!note_write(slot, ctx, assigned ? -1 : field)) return false;
    *slot = out;
    if (!assigned) context::set_assigned(ctx, field);
    return true;
}

// An action's call on its fast case, as the action's own arm computes it
// (a map's lookup reads the map and writes nothing): false when its
// arguments take another case or raise, or when the value found is unset,
// an op or callable (not read as a plain value): the general road calls it.
[[gnu::noinline]] bool lookup(Plan& p, const Step& st, const Cell* args, Cell& out, Run& r) {
    Cell key;
    if (!operand(p, p.list[st.b], args, out, r) || !operand(p, p.list[st.b + 1], args, key, r)) return false;
    const u32 t = cell::type_of(out);
    const u32 kt = cell::type_of(key);
    if (!p.types[st.d].has(t) || !p.types[st.d + 1].has(kt)) return false;
    if (static_cast<Lookup>(st.iop) == Lookup::pick) {
        if (t != type::block || kt != type::integer) return false;
        const i64 i = series::pick_at(out, static_cast<i32>(key.data2));
        out = i < 0 ? none::value : memory::buffer(cell::node(out))->cells()[i];
    } else {
        // A word of any kind is one key (stored as a set-word).
        if (t != type::map || (kt != type::integer && (kt < type::word || kt > type::get_word))) return false;
        if (static_cast<Lookup>(st.iop) == Lookup::select) map::select_in_place(out, key, false, false);
        else map::find_in_place(out, key, false, false);
    }
    const u32 vt = cell::type_of(out);
    return vt != type::unset && !refused(vt);
}

// A set step: its value evaluated, then stored in the global slot as the
// ordinary road's set-word stores it, the value its result. A slot holding
// an op or something called is not written (the plans in use rely on those
// words' values, compared whole when they were checked): the computation
// gives up. A value computed here is never an op or callable, and an unset
// one (an empty block's or paren's) is never stored: the ordinary road
// raises there. So a plain word a checked plan reads stays plain.
[[gnu::always_inline]] inline bool set_global(Plan& p, const Step& st, const Cell* args, Cell& out, Run& r) {
    if (!operand(p, st.b, args, out, r)) return false;
    const i32 i = st.a;
    if (i >= globals_now) return false;
    Cell& slot = globals.cells[i];
    const u32 t = cell::type_of(slot);
    if (t != type::unset && refused(t)) return false;
    if (!note_write(&slot)) return false;
    slot = out;
    return true;
}

// A set step of a block's plan on a word of its local context: `args` are
// that context's values on the data stack (run_block), which no plan
// relies on but by reading them at each use.
[[gnu::always_inline]] inline bool set_local(Plan& p, const Step& st, const Cell* args, Cell& out, Run& r) {
    if (!operand(p, st.b, args, out, r)) return false;
    Cell* const slot = const_cast<Cell*>(args) + st.a;
    if (!note_write(slot)) return false;
    *slot = out;
    return true;
}

// A call step's callee computed over its argument cells a (`slots` of
// them, in a C++ array of the caller's step: the callee's writes to them
// need no putting back). The callee's slot may hold a plan this computation
// checked for another function (the caller's own, when their bodies share a
// slot): only the callee's own plan is taken.
[[gnu::always_inline]] inline bool invoke(Plan& p, const Step& st, const Cell* a, i32 slots, Cell& out, Run& r) {
    Plan& q = table[st.iop];
    const Cell& callee = p.words[st.a].value;
    if ((q.epoch != epoch || !same_cell(q.fn, callee)) && !enter(st.iop, callee, slots)) return false;
    if (r.frames < q.level.frames || r.cells < q.level.cells || ++r.calls > r.limit || halt::pending())
        return false;
    r.frames -= q.level.frames;
    r.cells -= q.level.cells;
    const bool done = eval(q, q.root, a, out, r);
    r.frames += q.level.frames;
    r.cells += q.level.cells;
    return done;
}

// A refined call step: the flags and nones first (constants: the order of
// their writes is no one's to see), then each argument evaluated into its
// slot in the ordinary road's order. (Out of line: the walk's other steps
// keep their code as it is.)
[[gnu::noinline]] bool refined_call(Plan& p, const Step& st, const Cell* args, Cell& out, Run& r) {
    const Layout& l = p.layouts[st.c];
    Cell a[max_args];
    for (u32 m = l.fill; m; m &= m - 1) {
        const i32 k = __builtin_ctz(m);
        a[k] = l.start[k];
    }
    for (i32 k = 0; k < l.args; k++) {
        Cell& v = a[l.target[k]];
        if (!operand(p, p.list[st.b + k], args, v, r)) return false;
        if (!p.types[st.d + k].has(cell::type_of(v))) return false;
    }
    return invoke(p, st, a, l.slots, out, r);
}

// What switch_case gives when no block is chosen: none is the value, or
// the computation gives up.
constexpr i32 chose_none = -1;
constexpr i32 chose_give_up = -2;

// A switch step: the first case whose key equals the integer value chooses
// its block, whose step is given; none (out) when the key has no block
// after it or no key is equal.
[[gnu::noinline]] i32 switch_case(Plan& p, const Step& st, const Cell* args, Cell& out, Run& r) {
    Cell v;
    if (!operand(p, st.a, args, v, r) || cell::type_of(v) != type::integer) return chose_give_up;
    const u16* const cases = p.list + st.b;
    i32 k = 0;
    if (st.iop) {
        const i64 d = static_cast<i64>(static_cast<i32>(v.data2)) - static_cast<i32>(p.cells[cases[0]].data2);
        k = d >= 0 && d < st.c ? static_cast<i32>(d) : st.c;
    } else {
        while (k < st.c && p.cells[cases[2 * k]].data2 != v.data2) k++;
    }
    if (k == st.c || cases[2 * k + 1] == no_case) {
        out = none::value;
        return chose_none;
    }
    return cases[2 * k + 1];
}

// A value that may be unset! on its way to a set-word: unset gives up.
[[gnu::noinline]] bool defined(Plan& p, const Step& st, const Cell* args, Cell& out, Run& r) {
    return operand(p, st.a, args, out, r) && cell::type_of(out) != type::unset;
}

// Step s evaluated into out (false: the computation gives up). A block's
// expressions, and the block either, if or switch chose, are taken in the
// same loop rather than by a call: a sequence whose later expressions are
// still to run is noted (the place of its next one in the list, and of its
// last), and each value computed goes on to the innermost one's next
// expression; its last takes the sequence's place.
bool eval(Plan& p, u16 s, const Cell* args, Cell& out, Run& r) {
    // A sequence has two expressions at least, each a step of the plan's.
    u16 next[max_list / 2 + 1];
    u16 last[max_list / 2 + 1];
    i32 depth = 0;
    for (;;) {
        const Step& st = p.steps[s];
        bool ok;
        switch (st.kind) {
            case Kind::constant:
            case Kind::arg:
            case Kind::global:
            case Kind::leaf_op:
            case Kind::arith:
            case Kind::compare: ok = operand(p, s, args, out, r); break;
            case Kind::op: {
                // The right operand is evaluated only after the left one is
                // found an integer, as the ordinary road takes it.
                Cell right;
                ok = operand(p, st.a, args, out, r) && cell::type_of(out) == type::integer &&
                     operand(p, st.b, args, right, r) && integer_step(st, out, right);
                break;
            }
            case Kind::call: {
                Cell a[max_args];
                for (i32 k = 0; k < st.c; k++) {
                    if (!operand(p, p.list[st.b + k], args, a[k], r)) return false;
                    if (!p.types[st.d + k].has(cell::type_of(a[k]))) return false;
                }
                ok = invoke(p, st, a, st.c, out, r);
                break;
            }
            case Kind::seq: {
                if (st.c == 0) {
                    out = unset::value;
                    ok = true;
                    break;
                }
                next[depth] = static_cast<u16>(st.b + 1);
                last[depth++] = static_cast<u16>(st.b + st.c - 1);
                s = p.list[st.b];
                continue;
            }
            case Kind::set: ok = set_global(p, st, args, out, r); break;
            case Kind::set_local: ok = set_local(p, st, args, out, r); break;
            case Kind::set_arg:
                // Written in the computation's own copy of the arguments
                // (call, invoke).
                ok = operand(p, st.b, args, out, r);
                if (ok) const_cast<Cell*>(args)[st.a] = out;
                break;
            // Refined calls, switch, an argument's set and paths into
            // objects: out of the switch's table, so that the other steps'
            // code stays as it is.
            default:
                if (st.kind == Kind::refined) ok = refined_call(p, st, args, out, r);
                else if (st.kind == Kind::switch_) {
                    // The block chosen, when there is one, is taken in this loop.
                    const i32 chosen = switch_case(p, st, args, out, r);
                    if (chosen >= 0) {
                        s = static_cast<u16>(chosen);
                        continue;
                    }
                    ok = chosen == chose_none;
                } else if (st.kind == Kind::defined) ok = defined(p, st, args, out, r);
                else if (st.kind == Kind::action) ok = lookup(p, st, args, out, r);
                else if (st.kind == Kind::field) ok = get_field(p, st, args, out);
                else ok = st.kind == Kind::set_field && set_field(p, st, args, out, r);
                break;
            case Kind::either:
            case Kind::if_: {
                bool yes;
                if (st.iop == 1) {
                    if (!compare_test(p, p.steps[st.a], args, yes)) return false;
                } else if (st.iop == 2) {
                    // An argument read in place (refused: unset, an op or
                    // something called).
                    const Cell& c = args[p.steps[st.a].a];
                    const u32 t = cell::type_of(c);
                    if (refused(t) || !p.types[st.d].has(t)) return false;
                    yes = logic::truth(c);
                } else {
                    Cell c;
                    if (!operand(p, st.a, args, c, r)) return false;
                    const u32 t = cell::type_of(c);
                    if (t == type::unset || !p.types[st.d].has(t)) return false;
                    yes = logic::truth(c);
                }
                if (yes) {
                    s = st.b;
                } else if (st.kind == Kind::either) {
                    s = st.c;
                } else {
                    out = none::value;
                    ok = true;
                    break;
                }
                continue;
            }
        }
        if (!ok) return false;
        if (!depth) return true;
        // The innermost sequence's next expression; its last ends it.
        const u16 at = next[depth - 1];
        s = p.list[at];
        if (at == last[depth - 1]) depth--;
        else next[depth - 1] = static_cast<u16>(at + 1);
    }
}

// A failed computation or check: the plan is tried less.
void failed(Slot& s, Plan& p) {
    p.score = static_cast<u8>(std::min(255, p.score + 2));
    if (p.score >= give_up) s.state = State::given_up;
}

}  // namespace

namespace {

// A body or block n met in slot s held by another: noted on its first run,
// its plan made by make on the second (after replace_after runs when the
// slot's plan is ready); a plan that could not be made waits 255 runs.
template <class Make>
bool admit(const Slot& s, Node n, Make&& make) {
    const u32 h = n & (plan_count * 4 - 1);
    if (seen[h] != n) {
        seen[h] = n;
        seen_runs[h] = 1;
        seen_wait[h] = 0;
        return false;
    }
    if (seen_wait[h]) {
        seen_wait[h]--;
        return false;
    }
    if (s.state == State::ready && ++seen_runs[h] < replace_after) return false;
    seen_runs[h] = 0;
    if (make()) return true;
    seen_wait[h] = 255;
    return false;
}

// call's road when the slot of fn's body has no plan ready for fn: true
// when it has one now. A body met in a slot held by another is noted on its
// first call and its plan made on the second (see seen); a plan given up,
// and a body whose plan could not be made, are tried again every 256 calls
// (candidate counts them).
[[gnu::noinline]] bool prepare(const Cell& fn, Node n, i32 slot_count) {
    if (cell::type_of(*extra_at(fn, function::extra::body)) != type::block) return false;
    const u32 i = slot_of(n);
    Slot& s = slots[i];
    if (s.node != n) return admit(s, n, [&] { return make_into(fn, n, slot_count); });
    if (s.state == State::given_up && same_cell(table[i].fn, fn)) {
        if (s.skipped) return false;
        table[i].score = give_up / 2;
        s.state = State::ready;
        return true;
    }
    // Not made yet, failed to be made, found changed by its last check, or
    // made for another function of the same body.
    return make_into(fn, n, slot_count);
}

// Computes plan p from its root over base (arguments or a context's
// values): on giving up, the words it wrote are put back and the failure
// noted; on success its calls are charged to the budget.
bool run_root(Slot& s, Plan& p, const Cell* base, Cell& value, Run& r) {
    written_n = 0;
    if (!eval(p, p.root, base, value, r)) {
        put_back();
        failed(s, p);
        return false;
    }
    written_n = 0;
    budget::steps_left -= r.calls * steps_per_call;
    if (p.score) p.score--;
    return true;
}

}  // namespace

[[gnu::noinline]] bool call(const Cell& fn, const Cell* args, i32 slot_count, Cell& out) {
    if (!road_on(Road::pure_call) || tracing) return false;
    // (A function whose body is no block, or that has an attribute, has no
    // plan: its cell is never a plan's.)
    const Node n = cell::node(*extra_at(fn, function::extra::body));
    const u32 i = slot_of(n);
    Slot& s = slots[i];
    Plan& p = table[i];
    if (s.node != n) {
        // A body met for the first time is noted and no more (prepare's
        // admit), before anything else is looked at: candidate does so at
        // the call; this serves a caller that did not ask it first.
        const u32 h = n & (plan_count * 4 - 1);
        if (seen[h] != n) {
            if (cell::type_of(*extra_at(fn, function::extra::body)) == type::block) {
                seen[h] = n;
                seen_runs[h] = 1;
                seen_wait[h] = 0;
            }
            return false;
        }
    }
    // No plan is in use between computations.
    epoch++;
    globals_now = kept_globals();
    if (globals_now < 0) return false;
    if (s.node != n || s.state != State::ready || !same_cell(p.fn, fn)) [[unlikely]] {
        if (!prepare(fn, n, slot_count)) return false;
    }
    if (p.slots != slot_count || !check(p, epoch)) return false;
    // The budget is left at one step at least (its count raises only when
    // it reaches 0 from 1): at most a quarter of it is charged, three steps
    // a call.
    Run r{static_cast<i64>(stack::frame_end - stack::frame_top) - spare_frames - p.level.frames,
          static_cast<i64>(stack::end - (args + slot_count)) - spare_cells - p.level.cells, 0,
          budget::steps_left ? (budget::steps_left - 1) >> 2 : 0};
    if (r.frames < 0 || r.cells < 0) return false;
    Cell value;
    if (p.sets_args) {
        // The body sets its arguments: it works on a copy (the ordinary
        // road takes the call's cells as they were when it gives up).
        Cell copy[max_args];
        for (i32 k = 0; k < slot_count; k++) copy[k] = args[k];
        if (!run_root(s, p, copy, value, r)) return false;
    } else if (!run_root(s, p, args, value, r)) {
        return false;
    }
    out = value;
    return true;
}

namespace {

// prepare for a block's plan: made on the block's second run (a block met
// in a slot held by another is noted on its first), a plan for another
// block or context made again, a plan given up tried again now and then.
[[gnu::noinline]] bool prepare_block(const Cell& block, Node n) {
    const u32 i = slot_of(n);
    Slot& s = slots[i];
    if (s.node != n) return admit(s, n, [&] { return make_block_into(block, n); });
    if (s.state == State::given_up && table[i].block && same_cell(table[i].body, block)) {
        if (s.skipped) return false;
        table[i].score = give_up / 2;
        s.state = State::ready;
        return true;
    }
    return make_block_into(block, n);
}

}  // namespace

[[gnu::noinline]] bool run_block(const Cell& block) {
    if (!road_on(Road::pure_block) || tracing || halt::pending()) return false;
    const Node n = cell::node(block);
    const u32 i = slot_of(n);
    Slot& s = slots[i];
    Plan& p = table[i];
    epoch++;
    globals_now = kept_globals();
    if (globals_now < 0) return false;
    // The plan is the running function's (or made where none ran): its
    // words of that context read their slots on the data stack, the
    // values of the call running now.
    const Node ctx = running.ctx;
    if (s.node != n || s.state != State::ready || !p.block || p.ctx != ctx || !same_cell(p.body, block))
        [[unlikely]] {
        if (!prepare_block(block, n) || p.ctx != ctx) return false;
    }
    if (!check_block(p, block, epoch)) return false;
    Cell* values = nullptr;
    if (ctx != ~0u) {
        values = context::values(ctx);
        if (!values) return false;
    }
    // The block counts as one call of the budget's (the ordinary road takes
    // a step for the block and one per expression after its first).
    Run r{static_cast<i64>(stack::frame_end - stack::frame_top) - spare_frames - p.level.frames,
          static_cast<i64>(stack::end - stack::top) - spare_cells - p.level.cells, 1,
          budget::steps_left ? (budget::steps_left - 1) >> 2 : 0};
    if (r.frames < 0 || r.cells < 0 || r.limit < 1) return false;
    Cell value;
    if (!run_root(s, p, values, value, r)) return false;
    stack::set_result(value);
    block_planned = true;
    return true;
}

bool block_planned = false;

namespace {

// A loop's computation over the plans of its blocks (one or two): begun
// once, then run after run, each run whole or put back.
class Loop {
public:
    // The plans of the blocks, ready in their slots, made for the running
    // function and checked for a new computation; false when the general
    // road must take the next run.
    bool begin(const Cell& first, const Cell* second) {
        if (!road_on(Road::plan_loops) || !road_on(Road::pure_block) || tracing || halt::pending()) return false;
        // The slots first (a loop whose body has no plan asks at every run
        // that ran another block by its plan), then the checks.
        const Node ctx = running.ctx;
        plans_[0] = ready(first, ctx);
        if (!plans_[0]) return false;
        if (second) {
            // Two blocks of one slot cannot both have their plans there.
            plans_[1] = ready(*second, ctx);
            if (!plans_[1] || plans_[1] == plans_[0]) return false;
        }
        epoch++;
        globals_now = kept_globals();
        if (globals_now < 0) return false;
        Room level = plans_[0]->level;
        if (!check_block(*plans_[0], first, epoch)) return false;
        if (second) {
            if (!check_block(*plans_[1], *second, epoch)) return false;
            level = widest(level, plans_[1]->level);
        }
        values_ = nullptr;
        if (ctx != ~0u) {
            values_ = context::values(ctx);
            if (!values_) return false;
        }
        // The general road opens the block's frame (BodyFrame) when it is
        // not open yet: one frame more than the plans count.
        r_ = Run{static_cast<i64>(stack::frame_end - stack::frame_top) - spare_frames - level.frames - 1,
                 static_cast<i64>(stack::end - stack::top) - spare_cells - level.cells, 0,
                 budget::steps_left ? (budget::steps_left - 1) >> 2 : 0};
        committed_ = 0;
        runs_ = 0;
        return r_.frames >= 0 && r_.cells >= 0;
    }

    // A run may start: no halt pending (the general road sees it at its
    // next block).
    [[gnu::always_inline]] bool next() {
        written_n = 0;
        return !halt::pending();
    }

    // Block k of the loop computed into out, counted as one call of the
    // budget's; false when it gives up (the run's writes are put back and
    // the plan is tried less).
    [[gnu::always_inline]] bool block(i32 k, Cell& out) {
        Plan& p = *plans_[k];
        if (++r_.calls > r_.limit) return give_up(p);
        if (!eval(p, p.root, values_, out, r_)) [[unlikely]] return give_up(p);
        return true;
    }

    // Block k of the loop tested as a condition: false when it gives up
    // (as block), else its truth in yes; a value that is unset gives up
    // too, its run's writes put back (the general road raises). A
    // comparison of integers is tested with no logic! made.
    [[gnu::always_inline]] bool test(i32 k, bool& yes) {
        Plan& p = *plans_[k];
        if (++r_.calls > r_.limit) return give_up(p);
        const Step& root = p.steps[p.root];
        if (root.kind == Kind::compare) {
            if (!compare_test(p, root, values_, yes)) [[unlikely]] return give_up(p);
            if (!yes) stack::set_result(logic::false_value);
            return true;
        }
        Cell c;
        if (!eval(p, p.root, values_, c, r_)) [[unlikely]] return give_up(p);
        if (cell::type_of(c) == type::unset) {
            put_back();
            r_.calls = committed_;
            return false;
        }
        yes = logic::truth(c);
        if (!yes) stack::set_result(c);
        return true;
    }

    // The run done: its writes kept.
    [[gnu::always_inline]] void done() {
        written_n = 0;
        committed_ = r_.calls;
        runs_++;
    }

    // The computation's end: the runs done charged to the budget and to
    // the plans' scores.
    void end() {
        written_n = 0;
        budget::steps_left -= committed_ * steps_per_call;
        if (runs_)
            for (Plan* p : plans_)
                if (p && p->score) p->score--;
    }

    u64 runs() const { return runs_; }

private:
    Plan* plans_[2] = {nullptr, nullptr};
    Cell* values_ = nullptr;
    Run r_{};
    u64 committed_ = 0;
    u64 runs_ = 0;

    static Plan* ready(const Cell& block, Node ctx) {
        const Node n = cell::node(block);
        const u32 i = slot_of(n);
        Plan& p = table[i];
        const Slot& s = slots[i];
        if (s.node != n || s.state != State::ready || !p.block || p.ctx != ctx || !same_cell(p.body, block))
            return nullptr;
        return &p;
    }

    [[gnu::noinline]] bool give_up(Plan& p) {
        put_back();
        failed(slots[p.slot], p);
        r_.calls = committed_;
        return false;
    }
};

// Whether a loop's own step may write a slot now: one holding an op or
// something called may be a word a checked plan compares whole (as for a
// set step); a value that is unset, an op or callable would no longer be
// read as a plain value.
[[gnu::always_inline]] inline bool loop_write_q(const Cell& slot, const Cell& value) {
    const u32 t = cell::type_of(slot);
    return (t == type::unset || !refused(t)) && cell::type_of(value) != type::unset &&
           !refused(cell::type_of(value));
}

}  // namespace

bool run_while(const Cell& condition, const Cell& body) {
    Loop l;
    if (!l.begin(condition, &body)) return false;
    bool ended = false;
    while (l.next()) {
        // (A condition that is not truthy is left as the frame's result.)
        bool yes;
        if (!l.test(0, yes)) break;
        if (!yes) {
            l.done();
            ended = true;
            break;
        }
        Cell v;
        if (!l.block(1, v)) break;
        l.done();
    }
    l.end();
    return ended;
}

bool run_times(const Cell& body, Cell* word, Cell& counter, i32& left) {
    Loop l;
    if (left <= 0 || !l.begin(body, nullptr)) return false;
    // The last run's value (a run that gives up leaves its own in v).
    Cell v, last{};
    while (l.next()) {
        Cell old;
        if (word) {
            if (!loop_write_q(*word, counter)) break;
            old = *word;
            *word = counter;
        }
        if (!l.block(0, v)) {
            if (word) *word = old;
            break;
        }
        l.done();
        last = v;
        if (--left == 0) break;
        // The counter never passes the count, which fits 32 bits.
        counter.data2 = static_cast<u32>(static_cast<i32>(counter.data2) + 1);
    }
    if (l.runs()) stack::set_result(last);
    l.end();
    return left == 0;
}

bool run_foreach(const Cell& body, Cell& series, Cell* word) {
    Loop l;
    if (!l.begin(body, nullptr)) return false;
    Cell v, last{};
    bool ended = false;
    while (l.next()) {
        // foreach's step (foreach_next_plain): the position moves past the
        // value before the word is set to it.
        const u32 head = series.data1;
        if (cell::head_index(series) < 0) series.data1 = 0;
        const i32 at = cell::head_index(series);
        if (at >= series::abs_length_q(series)) {
            ended = true;
            break;
        }
        const Cell value = series::buffer_of(series)->cells()[at];
        if (!loop_write_q(*word, value)) {
            series.data1 = head;
            break;
        }
        const Cell old = *word;
        series.data1 = static_cast<u32>(at + 1);
        *word = value;
        if (!l.block(0, v)) {
            *word = old;
            series.data1 = head;
            break;
        }
        l.done();
        last = v;
    }
    if (l.runs()) stack::set_result(last);
    l.end();
    return ended;
}

}  // namespace oru::interpreter::eval::pure
