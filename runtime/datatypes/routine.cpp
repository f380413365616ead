// routine!: the maker, the entry table and the actions of its own. What is
// made stays on the data stack until the routine value holds it.
#include "runtime/datatypes/routine.h"

#include "runtime/actions.h"
#include "runtime/stack.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/unset.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

#include <algorithm>
#include <vector>

namespace oru::routine {

namespace {

// The entry table: index i + 1 is entries[i]. Entries are code addresses of
// the program, the same in every start-up, so the table outlives shutdown.
std::vector<Entry>& entries() {
    // A function-local static, built on first use, so registration can run before any other
    // start-up code.
    static std::vector<Entry> table;
    return table;
}

i32 length(Node n) { return static_cast<i32>(memory::buffer(n)->length()); }

}  // namespace

// Returns the entry's 1-based index. Registering the same entry again finds it by a linear search
// and returns its old index. Index 0 is never handed out, so entry(0) always gives null.
u32 register_entry(Entry fn) {
    std::vector<Entry>& table = entries();
    auto it = std::find(table.begin(), table.end(), fn);
    if (it != table.end()) return static_cast<u32>(it - table.begin()) + 1;
    table.push_back(fn);
    return static_cast<u32>(table.size());
}

Entry entry(u32 index) {
    const std::vector<Entry>& table = entries();
    // Both 0 and indexes past the end give null.
    return index >= 1 && index <= table.size() ? table[index - 1] : nullptr;
}

// The arity is the five-bit field in the header that set_arity writes.
u32 get_arity(const Cell& routine) { return (routine.header >> arity_shift) & arity_mask; }

void set_arity(Cell& routine) {
    const Node spec = function::spec_of(routine);
    u32 count = 0;
    // Only word cells count, so a spec such as [a "doc" b] gives an arity of 2.
    for (i32 i = 0; i < length(spec); i++)
        if (cell::type_of(memory::buffer(spec)->cells()[i]) == type::word) count++;
    // Five bits: a larger count would read back as a smaller arity.
    if (count > arity_mask) fire(ErrorId::script_bad_func_def, cell::make(type::block, 0, spec, 0));
    // The old arity bits are cleared first; otherwise the new count would be OR-ed into a stale
    // one.
    routine.header = (routine.header & ~(arity_mask << arity_shift)) | (count << arity_shift);
}

// Reads the code that push stored as an integer in the extra series' return cell.
u32 return_type(const Cell& routine) { return function::extra_cell(routine, return_cell)->data2; }

void push(const Cell& spec_value, const Cell& body_value, u32 entry_index, i32 return_type_, bool external_) {
    Cell spec = spec_value;
    const Cell body = body_value;
    // A negative return type is taken as 0.
    const u32 rt = return_type_ < 0 ? 0 : static_cast<u32>(return_type_);
    if (rt != 0 && rt != return_logic && rt != return_integer && rt != return_float)
        fire(ErrorId::script_invalid_arg, cell::integer(return_type_));

    // Both cells stay pushed across the allocations below, so the spec and the extra series stay
    // reachable.
    Cell* out = stack::push(none::value);  // becomes the routine value
    Cell* held = stack::push(none::value);
    const Node spec_node = cell::node(spec);
    const i32 len = length(spec_node);
    const i32 head = std::clamp(cell::head_index(spec), 0, len);
    // A spec that is not at its head is copied from its current position onward, so the routine's
    // spec always starts at index 0.
    if (head > 0) spec = cell::make(type::block, 0, memory::copy_series_part(spec_node, head, len - head), 0);
    else spec.data1 = 0;
    *held = spec;

    const Node extra_node = memory::alloc_cells_unset(function::extra::cells);
    *out = cell::make(type::block, 0, extra_node, 0);
    {
        SeriesBuffer* s = memory::buffer(extra_node);
        // The tail is set to cover every extra cell before they are written.
        memory::set_tail(s, s->head + function::extra::cells * sizeof(Cell));
        Cell* e = memory::cells_for_write(s);
        for (i32 i = 0; i < function::extra::cells; i++) e[i] = unset::value;
        // An unset body is stored as none.
        e[function::extra::body] = cell::type_of(body) == type::unset ? none::value : body;
        e[function::extra::entry] = cell::integer(static_cast<i32>(entry_index));
        e[return_cell] = cell::integer(static_cast<i32>(rt));
    }

    const Node ctx = context::make(spec, true, false, context::kind::function);
    // The external flag travels in the type bits of the value.
    Cell value = cell::make(type::routine | (external_ ? external : 0), ctx, cell::node(spec), extra_node);
    set_arity(value);
    *out = value;
    *context::self(ctx) = value;
    // Drops the held spec and leaves only the routine value pushed.
    stack::top = held;
}

namespace {

// --- Actions ---------------------------------------------------------------

i32 form(Cell*, Cell* buffer, Cell*, i32 limit) {
    string::concatenate_literal(*buffer, "?routine?");
    return limit - 10;
}

// routine [spec] [body]; a body that is no block is written after a space.
i32 mold(Cell* value, Cell* buffer, const MoldOptions& options, i32 limit) {
    const Cell r = *value;
    string::concatenate_literal(*buffer, "routine ");
    // Eight is the length of "routine ".
    i32 budget = limit - 8;
    Cell spec = cell::make(type::block, 0, function::spec_of(r), 0);
    budget = actions::mold(&spec, buffer, options.nested(), budget);
    Cell body = *function::extra_cell(r, function::extra::body);
    // A block body molds with its own brackets. Any other body, such as none, would otherwise run
    // straight into the spec.
    if (cell::type_of(body) != type::block) {
        string::concatenate_literal(*buffer, " ");
        budget -= 1;
    }
    return actions::mold(&body, buffer, options.nested(), budget);
}

i32 compare(Cell* value1, Cell* value2, i32 op) {
    // Any value that is not a routine compares as -2.
    if (cell::type_of(*value2) != type::routine) return -2;
    switch (op) {
        case 0: case 1: case 2: case 7: case 8: case 9: case 12: {
            const Node a = function::extra_of(*value1), b = function::extra_of(*value2);
            // Routines are ordered by the address of their extra series, so two routines are equal
            // only when they share it.
            return a < b ? -1 : a > b ? 1 : 0;
        }
        default: return -2;
    }
}

constexpr ActionTable routine_actions = {
    .reflect = inherit, .form = form, .mold = mold, .compare = compare,
};

}  // namespace

void init() { registry::add(type::routine, type::function, "routine!", routine_actions); }

}  // namespace oru::routine
