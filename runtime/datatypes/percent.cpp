// percent!: the text form; everything else comes from float!.
#include "runtime/datatypes/percent.h"

#include "runtime/stack.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/string.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

namespace oru::percent {

// Appends the percent at the tail of the block's buffer.
void make_in(const Cell& block, double fraction) { *memory::alloc_tail(cell::node(block)) = make(fraction); }

Cell* push(double fraction) { return stack::push(make(fraction)); }

namespace {

// The fraction times 100 in the float printer's percent form, "%" included.
i32 form(Cell* value, Cell* buffer, Cell*, i32 limit) {
    // The returned budget is the limit less the characters written; a fraction of 0.5 goes to the
    // printer as 50.
    return limit - string::concatenate_literal(*buffer, float_::form_float(get(*value) * 100.0, float_::kind::percent));
}

// mold is the same text as form.
i32 mold(Cell* value, Cell* buffer, const MoldOptions& options, i32 limit) {
    return form(value, buffer, options.part, limit);
}

// Only form and mold are percent!'s own; every other listed action is inherited from float!.
constexpr ActionTable percent_actions = {
    .make = inherit, .random = inherit, .to = inherit, .form = form, .mold = mold,
    .compare = inherit, .absolute = inherit, .add = inherit, .divide = inherit, .multiply = inherit,
    .negate = inherit, .power = inherit, .remainder = inherit, .round = inherit, .subtract = inherit,
    .even_q = inherit, .odd_q = inherit,
};

}  // namespace

// Registered with float! as parent, which supplies the inherited slots.
void init() { registry::add(type::percent, type::float_, "percent!", percent_actions); }

}  // namespace oru::percent
