// Root records and argument checks: the root block, the spec type checks,
// refinement clearing, the range-checked float conversion and loading a
// value from text.
#include "runtime/calls.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/unset.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/stack.h"

#include <cmath>

namespace oru {

namespace {
Node root = 0;
}  // namespace

void set_root_block(Node r) { root = r; }
Node root_block() { return root; }

Cell* literal_cell(i32 n) {
    SeriesBuffer* s = memory::buffer(root);
    if (n < 0 || static_cast<u32>(n) >= s->length()) fire(ErrorId::internal_limit_hit, cell::integer(n));
    return memory::cells_for_write(s) + n;
}

Node literal_node(i32 n) { return literal_cell(n)->data1; }

// The argument is named by the word of the called function's spec; a call
// with no spec to read (an unnamed or unknown frame) keeps the number, so the
// message still says which argument it was.
[[noreturn]] void fire_expect_arg(i32 arg_number, u32 t) {
    Cell argument = error::get_call_argument(arg_number - 1);
    if (cell::type_of(argument) == type::none) argument = cell::integer(arg_number);
    fire(ErrorId::script_expect_arg, stack::get_call(), datatype::make(t), argument);
}

void expect_arg(const Cell& value, const char* argument) {
    fire(ErrorId::script_expect_arg, stack::get_call(), datatype::make(cell::type_of(value)),
         stack::word(symbol::make(argument)));
}

Cell* check_arg_type(const Cell& typeset, i32 arg_number, Cell* value) {
    const u32 t = cell::type_of(*value);
    if (!typeset::member_q(typeset, t)) fire_expect_arg(arg_number, t);
    return value;
}

i32 check_arg_type_index(i32 index, const Cell& typeset, i32 arg_number) {
    if (index >= 0) check_arg_type(typeset, arg_number, stack::arguments + index);
    return index;
}

Cell* check_arg_type_at(const Cell& refinement, const Cell& typeset, i32 arg_number, Cell* value) {
    return logic::truth(refinement) ? check_arg_type(typeset, arg_number, value) : value;
}

Cell* check_arg_set(i32 arg_number, Cell* value) {
    if (cell::type_of(*value) == type::unset) fire_expect_arg(arg_number, type::unset);
    return value;
}

i32 check_float_range(const Cell& value) {
    switch (cell::type_of(value)) {
        case type::integer: return static_cast<i32>(value.data2);
        case type::float_:
        case type::percent: {
            const double d = cell::get_float(value);
            // The negated tests also catch NaN.
            if (!(d <= 2147483647.0) || !(d >= -2147483648.0)) fire(ErrorId::script_out_of_range, value);
            return static_cast<i32>(std::trunc(d));
        }
        default: fire(ErrorId::script_invalid_arg, value);
    }
}

void clear_refinement_args(const Cell& value, i32 index, i32 count) {
    Cell* slot = stack::arguments + index;
    if (logic::truth(value)) {
        *slot = logic::true_value;
        return;
    }
    for (i32 i = 1; i <= count; i++) slot[i] = none::value;
}

Cell load_value_in(const Cell& text_value, Cell* target) {
    stack::Mark mark;
    // The text may be the target itself (load-value): keep it on the stack
    // while the lexer allocates.
    Cell* text = stack::push(text_value);
    const i32 length = series::abs_length_q(*text) - cell::head_index(*text);
    i32 consumed = 0;
    Cell loaded = none::value;
    if (!block::loader) fire(ErrorId::internal_not_done);
    block::loader(*text, loaded, &consumed);
    *target = loaded;
    if (consumed < length) return none::value;
    if (series::abs_length_q(loaded) <= cell::head_index(loaded)) {
        *target = unset::value;
        return *target;
    }
    return *block::rs_abs_at(loaded, cell::head_index(loaded));
}

Cell load_value(const Cell& text) { return load_value_in(text, stack::arguments); }

}  // namespace oru

namespace oru::callback {

namespace {
Hooks hooks{};
}  // namespace

void install(const Hooks& h) { hooks = h; }

Cell call(const Cell& callback, const Cell& name, u32 callback_bit, Cell* args, i32 count, bool keep_top) {
    if (!hooks.call) fire(ErrorId::internal_not_done);
    return hooks.call(callback, name, callback_bit, args, count, keep_top);
}

u32 event_filter(const Cell& callback, const Cell* events, i32 count, u32 all) {
    if (!hooks.event_filter) fire(ErrorId::internal_not_done);
    return hooks.event_filter(callback, events, count, all);
}

}  // namespace oru::callback
