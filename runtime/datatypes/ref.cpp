// ref!: mold with the at sign, and the registration.
#include "runtime/datatypes/ref.h"

#include "runtime/stack.h"
#include "runtime/datatypes/string.h"
#include "runtime/registry.h"

namespace oru::ref {

// Pushes the value unchanged onto the data stack and returns the pushed cell.
Cell* push(const Cell& value) { return stack::push(value); }

namespace {

// The text is an at sign followed by the value's string form. The budget passed on is one less, to
// pay for the "@".
i32 mold(Cell* value, Cell* buffer, const MoldOptions& options, i32 limit) {
    string::concatenate_literal(*buffer, "@");
    // The form handler of string! is looked up in the registry at each call.
    return registry::handler<action_fn::Form>(type::string, action::form)(value, buffer, options.part, limit - 1);
}

constexpr ActionTable ref_actions = {
    .make = inherit, .reflect = inherit, .to = inherit, .form = inherit, .mold = mold, .compare = inherit,
    .at = inherit, .back = inherit, .change = inherit, .clear = inherit, .copy = inherit, .find = inherit,
    .head = inherit, .head_q = inherit, .index_q = inherit, .insert = inherit, .length_q = inherit,
    .move = inherit, .next = inherit, .pick = inherit, .poke = inherit, .remove = inherit, .reverse = inherit,
    .select = inherit, .skip = inherit, .swap = inherit, .tail = inherit, .tail_q = inherit, .take = inherit,
    .modify = inherit,
};

}  // namespace

// Registered with string! as its base type, whose handlers the inherit entries take.
void init() { registry::add(type::ref, type::string, "ref!", ref_actions); }

}  // namespace oru::ref
