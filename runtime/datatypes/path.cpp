// The path family: make, to, form, mold and the four registrations.
#include "runtime/datatypes/path.h"

#include "runtime/actions.h"
#include "runtime/stack.h"
#include "runtime/calls.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/unset.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

namespace oru::path {

namespace {

// Sets the type on the caller's cell itself before pushing, so the caller's block cell stays
// retyped too, not just the pushed copy.
Cell* retype_push(Cell& blk, u32 t) {
    cell::set_type(blk, t);
    return stack::push(blk);
}

// An empty series of type t with room for `capacity` cells, pushed.
Cell* push_empty(u32 t, i32 capacity) {
    // make_at builds an empty block! in the pushed slot, and the next line overwrites its type
    // with t; the order keeps the block's buffer setup and changes only the type.
    Cell* r = stack::push(unset::value);
    block::make_at(*r, capacity);
    cell::set_type(*r, t);
    return r;
}

// Writes the values from the head separated by "/", formed or molded.
i32 write(Cell* value, Cell* buffer, bool mold, const MoldOptions& options, i32 limit) {
    i32 budget = limit;
    // A value already being written gets only its marker and the adjusted budget, which stops a
    // path that contains itself from recursing without end.
    if (cycles::mold_marker(*value, *buffer, budget, mold)) return budget;
    const u32 t = cell::type_of(*value);
    // The prefix is molded only; form writes the bare values, so a lit-path! and a path! form
    // alike.
    if (mold && (t == type::lit_path || t == type::get_path)) {
        string::concatenate_literal(*buffer, t == type::lit_path ? "'" : ":");
        budget--;
    }
    const Node n = cell::node(*value);
    {
        // The guard marks the node as being written for the whole loop, so a nested occurrence
        // reaches mold_marker above.
        cycles::Guard guard(n);
        i32 i = cell::head_index(*value);
        if (i < 0) i = 0;
        // The length and cells are read again through the node on every step rather than held,
        // since the nested handler may allocate.
        for (; i < static_cast<i32>(memory::buffer(n)->length()); i++) {
            // Under /part the loop stops once the budget is used up; without /part every value is
            // written.
            if (options.part && budget < 1) break;
            {
                // Each element is copied onto the stack so the handler gets a stable pointer, and
                // restoring top drops it with anything the handler pushed.
                Cell* top = stack::top;
                Cell* c = stack::push(memory::buffer(n)->cells()[i]);
                budget = mold ? actions::mold(c, buffer, options.nested(), budget)
                              : actions::form(c, buffer, options.part, budget);
                stack::top = top;
            }
            // The separator goes only between values: three values a, b and c give a/b/c with two
            // slashes.
            if (i + 1 < static_cast<i32>(memory::buffer(n)->length())) {
                string::concatenate_literal(*buffer, "/");
                budget--;
            }
        }
    }
    // set-path! carries its colon after the values, unlike the lit and get prefixes.
    if (mold && t == type::set_path) {
        string::concatenate_literal(*buffer, ":");
        budget--;
    }
    return budget;
}

// A table taking every slot from the parent.
constexpr ActionTable all_inherited() {
    ActionTable t{};
#define ORU_INHERIT(n, member, spelling, fn) t.member = inherit;
    ORU_ACTIONS(ORU_INHERIT)
#undef ORU_INHERIT
    return t;
}

}  // namespace

Cell* push(Cell& blk) { return retype_push(blk, type::path); }

Cell* make_at(Cell& c, i32 capacity) {
    block::make_at(c, capacity);
    cell::set_type(c, type::path);
    return &c;
}

Cell* make(Cell*, Cell* spec, u32 t) {
    const u32 st = cell::type_of(*spec);
    if (series::block_like_q(st)) {
        Cell* r = block::clone(*spec, false, false);
        cell::set_type(*r, t);
        return r;
    }
    if (st == type::integer || st == type::float_ || st == type::percent) {
        // The number becomes a capacity; anything below 1 is raised to 1, so make path! 0 still
        // gives room for one cell.
        const i32 capacity = check_float_range(*spec);
        return push_empty(t, capacity < 1 ? 1 : capacity);
    }
    fire(ErrorId::script_bad_make_arg, datatype::make(t), *spec);
}

Cell* to(Cell* proto, Cell* spec, u32 t) {
    const u32 st = cell::type_of(*spec);
    // Only these three types differ from block!'s conversion; they go in whole as a single value.
    if (st != type::object && st != type::typeset && st != type::map) return block::to(proto, spec, t);
    const Cell v = *spec;  // read before the allocations
    Cell* r = push_empty(t, 1);
    *memory::alloc_tail(cell::node(*r)) = v;
    return r;
}

i32 form(Cell* value, Cell* buffer, Cell* part, i32 limit) {
    return write(value, buffer, false, {.part = part}, limit);
}

i32 mold(Cell* value, Cell* buffer, const MoldOptions& options, i32 limit) {
    return write(value, buffer, true, options, limit);
}

namespace {

// path! takes block!'s handlers except its own make, to, form, mold and copy;
// it has no random, sort or trim.
constexpr ActionTable path_actions = [] {
    ActionTable t = all_inherited();
    t.make = make;
    t.to = to;
    t.form = form;
    t.mold = mold;
    // copy is block!'s own handler set directly rather than inherited through the parent slot.
    t.copy = block::copy;
    // Cleared slots leave path! with no handler for these actions.
    t.random = {};
    t.sort = {};
    t.trim = {};
    return t;
}();

// lit-path!, set-path! and get-path!: path!'s handlers, with their own mold.
constexpr ActionTable child_actions = [] {
    // The shared mold reads the type of the value, so one table gives each child its own prefix or
    // suffix.
    ActionTable t = all_inherited();
    t.mold = mold;
    return t;
}();

}  // namespace

void init() { registry::add(type::path, type::block, "path!", path_actions); }

}  // namespace oru::path

namespace oru::lit_path {
Cell* push(Cell& blk) {
    cell::set_type(blk, type::lit_path);
    return stack::push(blk);
}
void init() { registry::add(type::lit_path, type::path, "lit-path!", oru::path::child_actions); }
}  // namespace oru::lit_path

namespace oru::set_path {
Cell* push(Cell& blk) {
    cell::set_type(blk, type::set_path);
    return stack::push(blk);
}
void init() { registry::add(type::set_path, type::path, "set-path!", oru::path::child_actions); }
}  // namespace oru::set_path

namespace oru::get_path {
Cell* push(Cell& blk) {
    cell::set_type(blk, type::get_path);
    return stack::push(blk);
}
void init() { registry::add(type::get_path, type::path, "get-path!", oru::path::child_actions); }
}  // namespace oru::get_path
