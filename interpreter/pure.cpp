// Pure calls: the plans' table, their checking, and the walk that computes
// a call (pure.h says what is kept and how each use is checked). Plans are
// made in pure_make.cpp.
#include "interpreter/pure_plan.h"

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

constinit Plan table[plan_count];
u64 plans_made = 0;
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

u64 epoch = 0;
Plan scratch;

bool resolve(Field& f, const Cell& element, Node ctx) {
    const Cell& c = *context::cell_of(ctx);
    if (!context::object_values_q(ctx) || !c.data2) return false;
    const i32 index = context::find_word(ctx, word::symbol_of(element), true);
    if (index < 0 || index >= context::length(ctx)) return false;
    if (word::context_of(element) == ctx && word::index_of(element) >= 0 && word::index_of(element) != index)
        return false;
    f.layout = c.data1;
    f.index = index;
    return true;
}

namespace {

constexpr u8 replace_after = 16;

// Room kept aside on top of the counted levels, as the in-place roads keep it.
constexpr i32 spare_frames = 12;
constexpr i32 spare_cells = 48;
// Steps of a harness's budget charged per call (the body's block, the
// chosen block, a paren).
constexpr u64 steps_per_call = 3;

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
        if (w.index >= globals_now || !same_cell(globals.cells[w.index], w.value)) goto rebound;
    }
    for (i32 k = 0; k < p.plain_n; k++) {
        const i32 i = p.plain[k];
        if (i >= globals_now || refused(cell::type_of(globals.cells[i]))) goto rebound;
    }
    p.epoch = now;
    return true;
rebound:
    // A word it relies on holds another value. A word that does so run
    // after run (a loop calling a new function each time) would have the
    // plan made again at every run, for nothing: after a few such changes
    // the plan is given up, and tried again now and then as any other.
    if (++slots[p.slot].changes >= changes_to_give_up) {
        slots[p.slot].changes = 0;
        slots[p.slot].state = State::given_up;
        return false;
    }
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
    plans_made++;
    if (!make(fn, slot_count)) {
        if (s.node == n || s.state != State::ready) s = Slot{n, State::failed, 0, s.node == n ? s.changes : u8{0}};
        return false;
    }
    p = scratch;
    p.slot = i;
    s = Slot{n, State::ready, 0, s.node == n ? s.changes : u8{0}};
    return true;
}

// make_into for a block's plan.
bool make_block_into(const Cell& block, Node n) {
    const u32 i = slot_of(n);
    Slot& s = slots[i];
    Plan& p = table[i];
    if (p.epoch == epoch) return false;
    plans_made++;
    if (!make_block(block)) {
        if (s.node == n || s.state != State::ready) s = Slot{n, State::failed, 0, s.node == n ? s.changes : u8{0}};
        return false;
    }
    p = scratch;
    p.slot = i;
    s = Slot{n, State::ready, 0, s.node == n ? s.changes : u8{0}};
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
    if (s.node != n) {
        // A body met in a slot held by another is made as a call's is
        // (admit): noted first, made when met again, and a slot whose plan
        // is ready is not taken at once. A callee met once (a new function
        // each run) would otherwise take the slot of the plan calling it.
        if (!admit(s, n, [&] { return make_into(fn, n, arity); })) return false;
    } else if (s.state != State::ready || !same_cell(q.fn, fn)) {
        if (s.state == State::given_up) return false;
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
