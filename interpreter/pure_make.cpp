// Making a plan: a function's body or a block walked once into the steps
// pure.cpp runs, with the cells, words and fields it relies on kept for
// the checks.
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

namespace {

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
    // The object whose own words the body reads and stores (a method's
    // fields) and the constant step holding it: one object a plan.
    Node own_ctx_ = 0;
    i32 own_holder_ = -1;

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
                // A word of the function's own context or of the object
                // its body reads fields of is read at its call (an op
                // there gives up); any other is not taken.
                if (word::context_of(w) == ctx_ || own_word_q(w)) break;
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
        if (!v) {
            // A word of an object's own context (a method's field): read
            // as the path `object/word` is read.
            i32 holder = -1;
            const i32 f = own_field(c, at, holder);
            if (f < 0) return -1;
            return step({Kind::field, 0, static_cast<u16>(holder), 0, static_cast<u16>(f), 0}, {1, 10});
        }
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
        if (!own && !global_slot(w)) return set_own_field(w, first, count, pc);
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

    // Whether w is bound to an object's own context, resolved: the context
    // of a method's fields (a function made inside `make object!` has its
    // body bound there).
    bool own_word_q(const Cell& w) const {
        const Node ctx = word::context_of(w);
        if (!ctx || ctx == ctx_ || word::index_of(w) < 0) return false;
        if (!context::object_values_q(ctx)) return false;
        const Cell& owner = *context::self(ctx);
        return cell::type_of(owner) == type::object && object::context_of(owner) == ctx;
    }

    // A word of an object's own context (the cell at `at` of the plan's
    // cells), read and stored as the path `object/word` is: the object is a
    // constant of the plan (a cell of its own, past the kept ones), the
    // word's field resolved now. Gives the field's place in the plan's
    // fields and the object's step into `holder`; -1 when the word is not
    // such or there is no room.
    i32 own_field(const Cell& w, i32 at, i32& holder) {
        if (!road_on(Road::plan_paths) || p_.fields_n == max_fields || !own_word_q(w)) return -1;
        const Node ctx = word::context_of(w);
        if (own_ctx_ != ctx) {
            if (own_ctx_ || p_.cells_n == max_cells) return -1;
            const i32 cell = p_.cells_n++;
            p_.cells[cell] = *context::self(ctx);
            own_holder_ = step({Kind::constant, 0, static_cast<u16>(cell), 0, 0, 0}, {0, 1});
            if (own_holder_ < 0) return -1;
            own_ctx_ = ctx;
        }
        Field f{0, 0, static_cast<u16>(at)};
        if (!resolve(f, p_.cells[at], ctx)) return -1;
        holder = own_holder_;
        p_.fields[p_.fields_n] = f;
        return p_.fields_n++;
    }

    // A set-word of an object's own context and its value's expression,
    // stored as the set-path `object/word:` stores (its value evaluated
    // first, the object's change handler giving up).
    i32 set_own_field(const Cell& w, i32 first, i32 count, i32& pc) {
        if (pc >= count) return -1;
        i32 holder = -1;
        const i32 f = own_field(w, first + pc - 1, holder);
        if (f < 0) return -1;
        return field_store(holder, f, first, count, pc);
    }

    // The store into field f of the object step `holder` reads, after its
    // value's expression from pc (with its operators): the set_field step.
    i32 field_store(i32 holder, i32 f, i32 first, i32 count, i32& pc) {
        const i32 value = expression(first, count, pc, true);
        if (value < 0) return -1;
        const Room r = room_[value];
        return step({Kind::set_field, 0, static_cast<u16>(holder), static_cast<u16>(value), static_cast<u16>(f), 0},
                    {r.frames + 2, std::max(r.cells + 3, 16)});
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
        return field_store(holder, f, first, count, pc);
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
    // What a call step needs of its callee, plannable with the `need`
    // signature bits: its arity, its body, its word among the plan's words
    // and its description. False when it is not such.
    struct Callee {
        i32 arity;
        const Cell* body;
        i32 named;
        Node desc;
    };
    bool callee_of(const Cell& w, const Cell& fn, u32 need, Callee& c) {
        const Cell* const cached = plannable(fn, need);
        if (!cached) return false;
        c.arity = function::signature::arity(cached->data3);
        c.body = extra_at(fn, function::extra::body);
        c.named = word(w, fn);
        c.desc = cell::node(*cached);
        return c.named >= 0;
    }

    i32 call(const Cell& w, const Cell& fn, i32 first, i32 count, i32& pc) {
        constexpr u32 valid_plain = function::signature::valid | function::signature::direct | function::signature::plain;
        Callee c;
        if (!callee_of(w, fn, valid_plain, c)) return -1;
        const auto& [arity, body, named, desc] = c;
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
        const u8 callee = static_cast<u8>(slot_of(cell::node(*body)));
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
        Callee c;
        if (!callee_of(w, fn, valid_direct, c)) return -1;
        const auto& [arity, body, named, desc] = c;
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
        const u8 callee = static_cast<u8>(slot_of(cell::node(*body)));
        // The path's cell too, held on the data stack while the call runs.
        return step({Kind::refined, callee, static_cast<u16>(named), static_cast<u16>(at), layout,
                     static_cast<u16>(types)},
                    {r.frames + 2, r.cells + 3 + l.slots});
    }

    // The description of a native or action taking two evaluated
    // arguments, built and direct (switch, select, find, pick): its node, 0
    // for any other.
    static Node two_argument_desc(const Cell& fn) {
        const Cell* const cached = cell_at(native::auxiliary_of(fn), 1);
        constexpr u32 valid_direct = function::signature::valid | function::signature::direct;
        if (cell::type_of(*cached) != type::block || (cached->data3 & valid_direct) != valid_direct ||
            function::signature::arity(cached->data3) != 2)
            return 0;
        return cell::node(*cached);
    }

    // switch with a block of literal cases, the value an integer: the cases
    // with an integer key (the only ones an integer can select: switch
    // compares values of the very same type), each with the block after it
    // made into steps, or none when no block follows. The case block's
    // cells are kept, as any block's: a change to them is seen.
    i32 switch_of(const Cell& w, const Cell& fn, i32 first, i32 count, i32& pc) {
        if (!road_on(Road::plan_switch)) return -1;
        const Node desc = two_argument_desc(fn);
        if (!desc) return -1;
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
        const Node desc = two_argument_desc(fn);
        if (!desc) return -1;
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

// A plan with no steps, cells, words or fields yet.
void empty(Plan& p) {
    p.steps_n = p.list_n = p.cells_n = p.kept_n = p.words_n = p.plain_n = p.types_n = p.fields_n = 0;
    p.layouts_n = 0;
    p.sets_args = false;
}

// What a plan is made from (a function's body, or a block with `ctx` its
// local context) and the state of memory it is made in, checked before
// each computation; its score and checks begin anew.
void start(Plan& p, const Cell& fn, const Cell& body, Node ctx, bool block, i32 slots) {
    p.fn = fn;
    p.body = body;
    p.ctx = ctx;
    p.block = block;
    p.slots = slots;
    p.cycles = collector::cycles();
    p.generation = memory::generation;
    p.moves = memory::moves;
    p.epoch = 0;
    p.verified = 0;
    p.score = 0;
}

}  // namespace

// Makes the plan of fn's body into `scratch`; false when it cannot be made.
// Reads only.
bool make(const Cell& fn, i32 slot_count) {
    Plan& p = scratch;
    empty(p);
    if (fn.header & function::attribute::mask) return false;
    const Cell& body = *extra_at(fn, function::extra::body);
    if (cell::type_of(body) != type::block || collector::active()) return false;
    if (!(context::cell_of(function::context_of(fn))->header & context::on_stack)) return false;
    const i32 kept = kept_globals();
    if (kept < 0) return false;
    start(p, fn, body, 0, false, slot_count);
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
    empty(p);
    if (cell::type_of(block) != type::block || collector::active()) return false;
    const i32 kept = kept_globals();
    if (kept < 0) return false;
    i32 count = 0;
    const Node ctx = local_context(count);
    start(p, none::value, block, ctx, true, count);
    Maker m(p, ctx, count, kept, true);
    const i32 root = m.block(block, false);
    if (root < 0) return false;
    p.root = static_cast<u16>(root);
    p.level = m.room(root);
    return true;
}

}  // namespace oru::interpreter::eval::pure
