// The call protocol's shared roads (call.cpp has the rest): running a
// function!'s body in the frame its caller opened, the kept plans of
// refined calls, either's and if's branch, and call_value, which sends every
// call made from code to its road. Inline: the evaluator's expressions and
// path steps call through here on every call.
#pragma once

#include "interpreter/eval_core.h"
#include "interpreter/natives_control.h"
#include "runtime/collector.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/unset.h"

namespace oru::interpreter::eval {

// The epilog event of a function body that ended with code c (0, or the
// code pending or thrown): the tracer runs with no code pending, the body's
// kept aside, and the body's result at the top when it ended otherwise.
void fire_epilog(const Cell& body, const Cell& name, const Cell& fn, u32 c);

// Runs a function!'s body in the frame its caller opened, with its
// arguments pushed. Returns the pending code. Inlined into the direct call
// road; everyone else goes through run_function. A caller that opened the
// frame with the body flag set and fetched the context's cell (nothing
// allocating since), while tracing is off, passes that cell (`opened`); it
// closes the frame as soon as the body ends, so that the body flag is left
// as it is there (no one reads the flag of a closed frame).
template <bool opened = false>
[[gnu::always_inline]] inline u32 run_body(const Cell& fn, const Cell& name, Cell* opened_cell = nullptr) {
    const Node ctx = function::context_of(fn);
    // The context's cell, fetched once: nothing allocates before the body runs.
    Cell* const ctx_cell = opened ? opened_cell : context::cell_of(ctx);
    const u32 saved = ctx_cell->data2;
    const u32 ref = stack::index_of(stack::arguments) + 1;
    ctx_cell->data2 = ref;
    const RunningFunction outer = running;
    // Nothing is kept with the road off (nor for a context whose values
    // are not on the stack).
    if (!(ctx_cell->header & context::on_stack) | !road_on(Road::kept_words)) [[unlikely]] {
        running = RunningFunction{};
    } else {
        running.ctx = ctx;
        running.ref = ref;
        running.values = stack::arguments;
        running.writes = stack::reference_writes;
    }
    // The caller's frame is the top one (stack::set_body_flag without its
    // test for an empty frame stack).
    if (stack::frame_top == stack::frame_bottom) __builtin_unreachable();
    if (!opened) stack::set_body_flag(true);
    const bool was_tracing = tracing;
    const bool flagged = (fn.header & function::attribute::mask) != 0;
    if (flagged) [[unlikely]] {
        if (fn.header & function::attribute::trace) set_tracing(trace_run);
        else if (fn.header & function::attribute::no_trace) set_tracing(false);
    }
    Cell body = *extra_at(fn, function::extra::body);
    // A library body deferred at boot is made now (it is a paren! until then).
    if (cell::type_of(body) != type::block) [[unlikely]] body = function::body_of(fn);
    // A caller that `opened` runs while tracing is off: only a trace
    // attribute can have turned it on.
    if (!opened || flagged) ORU_TRACE(event::prolog, &body, -1, &name, &fn);
    u32 code = 0;
    try {
        if (cell::type_of(body) == type::block) code = eval_block(body, true);
        else stack::set_result(unset::value);
    } catch (const SystemThrow& t) {
        if (t.code != throw_code::return_ && t.code != throw_code::exit) {
            context::cell_of(ctx)->data2 = saved;
            running = outer;
            if (flagged) set_tracing(was_tracing);
            throw;
        }
        runtime.pending_code = 0;
        code = t.code;
    }
    if (tracing) [[unlikely]] fire_epilog(body, name, fn, code);
    if (flagged) set_tracing(was_tracing);
    context::cell_of(ctx)->data2 = saved;
    running = outer;
    if (code == throw_code::return_ || code == throw_code::exit) {
        pending = 0;
        code = 0;
        stack::top = stack::arguments + 1;
    }
    if (code) return code;
    if (stack::frame_top == stack::frame_bottom) __builtin_unreachable();
    if (!opened) stack::set_body_flag(false);
    return 0;
}

// run_body out of line (call_value's general road, call_plain, apply).
// Inlined, its unwinding state made every call_value, native calls
// included, save more registers.
u32 run_function(const Cell& fn, const Cell& name);

// A function body's evaluation in the frame opened for it at the top
// (evaluator.cpp): eval_block's run of the block, the frame left open.
u32 eval_opened(const Cell& block);

// run_framed's rare roads (call.cpp): a function run_body runs (a trace
// attribute, a body that is no block, no room for the body's frame), and
// the end of a body during which tracing was turned on.
u32 framed_by_run_body(const Cell& fn, const Cell& name, const Cell& code, i32 pc, Cell* ctx_cell);
u32 framed_end_traced(const Cell& fn, const Cell& name, const Cell& body, const Cell& code, i32 pc, Node ctx,
                      u32 saved, const RunningFunction& outer, u32 c);

// A direct call of a function! once its arguments and locals are pushed:
// run_body's steps and close_call's (call.cpp) with the frames written in
// one go. The caller opened the function's frame at the top as mark_frame
// opens one of kind 1 with the interpreter flag (no context, no saved
// reference: until the body starts nothing changes the context's
// reference for good, a call in an argument puts back what it set, so the
// frame saves the same reference read now) and tracing is off. The frame
// gets the context, its reference and the body flag, and the body's own
// frame (eval_block's, named <body>) is opened with them; the body runs as
// run_body runs it; both frames are then closed in one step, the result
// going to the cell below the arguments (the function value's, as
// close_call leaves it). Returns the pending code, the stacks as the
// unwinding left them.
[[gnu::always_inline]] inline u32 run_framed(const Cell& fn, const Cell& name, const Cell& code, i32 pc) {
    const Node ctx = function::context_of(fn);
    Cell* const ctx_cell = context::cell_of(ctx);
    CallFrame* const f = stack::frame_top;
    if (f == stack::frame_bottom) __builtin_unreachable();
    const u32 saved = ctx_cell->data2;
    stack::set_frame_context(f[-1], ctx, saved, frame_flag::body);
    const Cell* const body_cell = extra_at(fn, function::extra::body);
    if ((fn.header & function::attribute::mask) || cell::type_of(*body_cell) != type::block ||
        stack::frame_end - f < 1) [[unlikely]]
        return framed_by_run_body(fn, name, code, pc, ctx_cell);
    const Cell body = *body_cell;
    Cell* const args = stack::arguments;
    const u32 ref = stack::index_of(args) + 1;
    ctx_cell->data2 = ref;
    // The body's frame, as eval_block's mark_interp_eval writes it (its
    // room was found above).
    stack::mark_interp_eval_in_room(body_name());
    const RunningFunction outer = running;
    if (!(ctx_cell->header & context::on_stack) | !road_on(Road::kept_words)) [[unlikely]] running = RunningFunction{};
    else running = RunningFunction{ctx, ref, args, stack::reference_writes};
    u32 c;
    try {
        c = eval_opened(body);
    } catch (const SystemThrow& t) {
        if (t.code != throw_code::return_ && t.code != throw_code::exit) {
            context::cell_of(ctx)->data2 = saved;
            running = outer;
            throw;
        }
        runtime.pending_code = 0;
        c = t.code;
    }
    if (tracing) [[unlikely]] return framed_end_traced(fn, name, body, code, pc, ctx, saved, outer, c);
    context::cell_of(ctx)->data2 = saved;
    running = outer;
    if (c == 0) [[likely]] {
        // Both frames open: the body's result to the function value's cell.
        stack::close_to_callee(2, args, *stack::arguments);
        return 0;
    }
    if (c == throw_code::return_ || c == throw_code::exit) {
        // Landed on the function's frame, its result in the result slot.
        pending = 0;
        stack::top = stack::arguments + 1;
        stack::unwind_below();
        return 0;
    }
    return c;
}

// Runs a routine! whose arguments are in the current frame.
void call_routine(const Cell& r, const Cell& name);

// What the refined road's walk finds for a direct description and a path
// naming one refinement by a word of symbol `sym`, kept for the next call
// of the same kind: the cells pushed after the fixed arguments (a flag false
// or a none each), the named refinement's flag slot, its argument items and
// the /local count. A description never changes once built, and its node
// stays the same description until a collection frees or renumbers it (or
// the memory manager is set up again): path_value uses a plan while
// memory::moves keeps its value; the refined road also when no cycle has
// run since it was kept, under the same memory manager (plan_current), and
// then brings moves up to date, so that buffers growing between two calls
// cost one call on the refined road, not the plan. Kept only when the
// refinement's arguments are evaluated ones, in a row, and at most 64 cells
// follow the fixed arguments.
struct RefinedPlan {
    Node desc = 0;
    u32 generation = 0;  // memory::generation when kept
    u64 moves = ~u64{0};
    i32 sym = 0;
    i32 slots = 0;       // cells pushed after the fixed arguments
    u64 flags = 0;       // bit i set: the i-th of them is a refinement's flag
    i32 found_slot = 0;  // the named refinement's flag, from stack::arguments
    i32 first_arg = 0;   // its argument items: first_arg to first_arg + arg_count - 1
    i32 arg_count = 0;
    i32 locals = 0;
    // The cells planned_path_call writes from the data stack's top: the
    // path, the function, the fixed arguments and the cells after them.
    i32 room = 0;
    // Where path_value's planned road last found an argument it cannot read
    // in place (the code's node and the path's position): it is not tried
    // there again while the plan lasts. Only a hint: code that has changed
    // since then just takes the ordinary road.
    Node declined_code = 0;
    i32 declined_at = -1;
    u32 cycles = 0;  // collector::cycles() when kept
    // Bit k set: argument k of the call (the fixed ones, then the
    // refinement's) has a typeset that refuses some type other than unset!
    // (which no argument read in place has), so that its type is checked.
    u64 checked = ~u64{0};
    // The first template_cells of the cells after the fixed arguments as
    // they are once the named refinement's flag is set, before its
    // arguments are taken: a flag false or true, or a none (then unused).
    Cell cells[4];
};
constexpr i32 template_cells = 4;
// A few plans, one per (description, symbol) hash, so that calls naming
// different refinements in turn keep theirs.
constexpr u32 refined_plan_count = 8;

extern RefinedPlan refined_plans[refined_plan_count];
inline RefinedPlan& plan_for(Node desc, i32 sym) {
    return refined_plans[(desc ^ static_cast<u32>(sym) * 5u) & (refined_plan_count - 1)];
}

// What was derived from values and kept with the collection cycles and
// memory generation of its making (a refined plan, a code cache entry, a
// pure call's plan) still holds though memory::moves has moved when no
// collection cycle has run since (not even one running now) under the same
// memory manager: only a cycle frees or renumbers a node. Then moves is
// brought up to date, and the next use takes one compare again.
template <class Kept>
inline bool derived_current(Kept& k) {
    if (collector::active() || k.cycles != collector::cycles() || k.generation != memory::generation) return false;
    k.moves = memory::moves;
    return true;
}

// derived_current of a refined plan, out of line.
bool plan_current(RefinedPlan& plan);
inline bool plan_holds(RefinedPlan& plan) {
    if (plan.moves == memory::moves) [[likely]] return true;
    return plan_current(plan);
}

// --- either and if ---------------------------------------------------------

// either and if, recognised here only: the count of blocks the native takes
// after its condition (2 for either, 1 for if), 0 for any other entry. The
// code cache's sites and call_branching run the chosen block from the call
// itself, inside the native's frame, as the natives would.
inline i32 branch_blocks(native::Entry entry) {
    return entry == natives::either ? 2 : entry == natives::if_ ? 1 : 0;
}

// either (two blocks) or if (one) after its arguments: the block the
// condition in the first argument slot chose runs in the native's frame;
// if with a false condition gives none. The caller tests pending.
template <bool either>
[[gnu::always_inline]] inline void choose_branch(Cell* args) {
    if constexpr (either) {
        if (cell::type_of(args[0]) == type::unset) [[unlikely]] logic::truth_strict(args[0]);
        Cell* const branch = logic::truth(args[0]) ? args + 1 : args + 2;
        stack::top = branch + 1;
        (void)eval_block(*branch, true);
    } else if (!logic::truth(args[0])) {
        stack::set_result(none::value);
    } else {
        stack::top = args + 2;
        (void)eval_block(args[1], true);
    }
}

// --- Call roads (call.cpp) ---------------------------------------------------

i32 call_general(Call& call, const Cell& code, i32 pc, i32 end);
i32 call_direct_function(Call& call, Node desc, u32 sig, const Cell& code, i32 pc, i32 end);
i32 call_refined_function(Call& call, Node desc, u32 sig, const Cell& code, i32 pc, i32 end);
// either's (blocks 2) and if's (1) road.
template <i32 blocks>
i32 call_branching(Call& call, Node desc, const Cell& code, i32 pc, i32 end);
// The direct road of a native or action, not infix or infix.
template <bool infix>
i32 call_direct_native(Call& call, Node desc, u32 sig, const Cell& code, i32 pc, i32 end);

// Every call made from code. While not tracing, a function or native whose
// description is cached (it is never built here) takes a road of its own:
// the direct roads for a direct description not refined by a path (plain
// too for a function; natives only when infix), the refined road for any
// other function not infix; the rest takes call_general. either and if,
// called directly and not infix, take call_branching.

[[gnu::always_inline]] inline i32 call_value(Call& call, const Cell& code, i32 pc, i32 end) {
    constexpr u32 valid_direct = function::signature::valid | function::signature::direct;
    constexpr u32 valid_plain = valid_direct | function::signature::plain;
    const u32 t = cell::type_of(call.fn);
    if (!road_on(Road::direct_calls)) [[unlikely]] return call_general(call, code, pc, end);
    if (t == type::function) {
        // An infix function takes call_general.
        const Cell* cached = cell_at(function::extra_of(call.fn), 1);
        const u32 sig = cached->data3;
        if (cell::type_of(*cached) == type::block && (sig & function::signature::valid) && !call.infix) [[likely]] {
            if (cell::type_of(call.name) != type::word) call.name = anon_name();
            if ((sig & valid_plain) == valid_plain && !call.path) [[likely]]
                return call_direct_function(call, cell::node(*cached), sig, code, pc, end);
            return call_refined_function(call, cell::node(*cached), sig, code, pc, end);
        }
    } else if (t == type::native || t == type::action) {
        const Cell* cached = cell_at(native::auxiliary_of(call.fn), 1);
        const u32 sig = cached->data3;
        if (cell::type_of(*cached) == type::block && (sig & valid_direct) == valid_direct && !call.path) {
            if (call.infix && function::signature::arity(sig) == 0) return call_general(call, code, pc, end);
            if (cell::type_of(call.name) != type::word) call.name = anon_name();
            if (call.infix) return call_direct_native<true>(call, cell::node(*cached), sig, code, pc, end);
            // pick and poke computed in place when they can be.
            if (t == type::action && road_on(Road::pick_poke)) {
                const i32 slot = native::slot_of(call.fn);
                if (slot == static_cast<i32>(action::pick) || slot == static_cast<i32>(action::poke)) {
                    const i32 next = element_call(slot == static_cast<i32>(action::poke), cell::node(*cached), sig,
                                                  code, pc, end);
                    if (next >= 0) return next;
                }
            }
            // either and if (entries, never null) take their own road.
            if (t == type::native && road_on(Road::branch_args)) {
                const native::Entry entry = native::entry_of(call.fn);
                const i32 arity = function::signature::arity(sig);
                const i32 blocks = branch_blocks(entry);
                if (blocks == 2 && arity == 3) return call_branching<2>(call, cell::node(*cached), code, pc, end);
                if (blocks == 1 && arity == 2) return call_branching<1>(call, cell::node(*cached), code, pc, end);
            }
            return call_direct_native<false>(call, cell::node(*cached), sig, code, pc, end);
        }
    }
    return call_general(call, code, pc, end);
}

}  // namespace oru::interpreter::eval
