// typeset!: building typesets from type specs, the set operations, and the
// handlers. Typesets are plain cells: nothing here keeps a buffer address
// across an allocation (blocks are walked by index through their node).
#include "runtime/datatypes/typeset.h"

#include "runtime/stack.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/string.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

#include <initializer_list>

namespace oru::typeset {

namespace {

// The value of a word in a type spec, read through its context (the global
// context for an unbound word); null when it has none.
const Cell* word_value(const Cell& w) {
    // The word's own context is searched when it has one; an unbound word (context 0) goes to the
    // global slot for its symbol.
    i32 sym = static_cast<i32>(w.data2);
    Node ctx = w.data1;
    if (!ctx && !context::global) return nullptr;  // no global context yet
    const Cell* v = ctx ? context::find_value(sym, ctx) : context::global_slot(sym);
    // A value of type unset counts as no value, so callers see the same null as for a word that
    // was never set.
    return v && cell::type_of(*v) != type::unset ? v : nullptr;
}

// Adds a datatype's bit or a typeset's members; false for other values.
bool add(Cell& ts, const Cell& v) {
    // A datatype sets its single bit; a typeset is merged by OR-ing all three 32-bit words, so
    // every one of its 96 bits carries over.
    switch (cell::type_of(v)) {
        case type::datatype: set_bit(ts, datatype::get(v)); return true;
        case type::typeset:
            ts.data1 |= v.data1;
            ts.data2 |= v.data2;
            ts.data3 |= v.data3;
            return true;
        default: return false;
    }
}

// The cells of a block from its position to its tail, by index: the buffer
// is fetched again for every cell.
template <class F>
void each_cell(const Cell& block, F&& f) {
    // A negative head index is raised to 0. The tail is checked against a freshly fetched buffer
    // each step, so cells appended by the callback are also visited.
    const Node node = cell::node(block);
    i32 i = cell::head_index(block);
    if (i < 0) i = 0;
    for (;; i++) {
        // The callback may allocate and move the buffer, so a pointer from an earlier step cannot
        // be reused.
        SeriesBuffer* s = memory::buffer(node);
        if (static_cast<u32>(i) >= s->length()) return;
        // The cell is copied out before the call, so the callback never holds a reference into
        // memory that may move.
        const Cell v = s->cells()[i];
        f(v);
    }
}

}  // namespace

// Only type ids from 1 up to the highest registered type (and below bits) are counted, so bits set
// beyond them, as after complement, add nothing.
i32 count(const Cell& ts) {
    i32 n = 0;
    for (u32 t = 1; t <= registry::highest_type && t < bits; t++) n += member_q(ts, t);
    return n;
}

void make_in(const Cell& block, u32 w1, u32 w2, u32 w3) {
    *memory::alloc_tail(cell::node(block)) = cell::make(type::typeset, w1, w2, w3);
}

// Every bit is set except the unset type's, so the cell marks all values except unset.
void make_default(const Cell& block) {
    Cell ts = cell::make(type::typeset, ~0u, ~0u, ~0u);
    clear_bit(ts, type::unset);
    *memory::alloc_tail(cell::node(block)) = ts;
}

// out is written only on success. On the first bad element ok turns false, later elements are
// skipped, and that element goes to bad. Example: [integer! foo] with foo unset gives false and
// bad = foo.
bool build(const Cell& spec, Cell& out, Cell* bad) {
    Cell ts = make();
    bool ok = true;
    each_cell(spec, [&](const Cell& element) {
        // Stops work after the first failure, since each_cell itself has no early exit.
        if (!ok) return;
        const Cell* v = &element;
        if (cell::type_of(element) == type::word) v = word_value(element);
        if (v && add(ts, *v)) return;
        // A word whose value is itself a word adds the object bit; a block value is passed over
        // without adding anything.
        if (v && cell::type_of(*v) == type::word) return set_bit(ts, type::object);
        if (v && cell::type_of(*v) == type::block) return;
        ok = false;
        if (bad) *bad = element;
    });
    if (ok) out = ts;
    return ok;
}

// Unlike build, a failure is raised here as script/invalid-type-spec naming the offending element.
void make_with(const Cell& block, const Cell& spec) {
    Cell ts, bad;
    if (!build(spec, ts, &bad)) fire(ErrorId::script_invalid_type_spec, bad);
    *memory::alloc_tail(cell::node(block)) = ts;
}

// Stricter than build: an unset word fires script/no-value, and a value other than a datatype or
// typeset fires script/invalid-arg.
void set_type(Cell& ts, const Cell& value) {
    const Cell* v = &value;
    if (cell::type_of(value) == type::word) {
        v = word_value(value);
        if (!v) fire(ErrorId::script_no_value, value);
    }
    if (!add(ts, *v)) fire(ErrorId::script_invalid_arg, *v);
}

void to_block(const Cell& ts, Cell& result) {
    // The new block goes straight into result, so it must not alias ts.
    const Cell copy = ts;  // `ts` may lie in a buffer the allocations move
    // The new block goes into `result` at once, so that it is reachable while
    // interning a name or growing the block allocates; its node is read back
    // from there after every such call.
    result = cell::make(type::block, 0, memory::alloc_cells(4), 0);
    for (u32 t = 1; t <= registry::highest_type && t < bits; t++) {
        // Types with no registered name are left out of the block.
        if (!member_q(copy, t) || !registry::datatypes[t].name) continue;
        const u32 sym = datatype::symbol_of(t);
        *memory::alloc_tail(cell::node(result)) = cell::make(type::word, 0, sym, 0xFFFFFFFFu);
    }
}

void set_op(i32 op) {
    Cell* args = stack::arguments;
    // Op codes 5-12 are taken as plain numbers; and_, or_ and xor_ pass 6, 5 and 7.
    if (op == 8) return;  // unique: the first value as it is
    Cell other = args[1];
    // A datatype on the right becomes a one-bit typeset, so make typeset! [integer!] and integer!
    // combine the same way.
    if (cell::type_of(other) == type::datatype) {
        const u32 t = datatype::get(other);
        other = make();
        set_bit(other, t);
    } else if (cell::type_of(other) != type::typeset) {
        fire(ErrorId::script_invalid_arg, args[1]);
    }
    Cell& ts = args[0];
    auto apply = [&](u32 a, u32 b) -> u32 {
        switch (op) {
            case 5: case 9: return a | b;
            case 6: case 10: return a & b;
            case 7: case 12: return a ^ b;
            // Keeps the bits of the first value that are absent from the second: {integer! float!}
            // with {float!} gives {integer!}.
            case 11: return a & ~b;
            default: return a;
        }
    };
    // The result replaces the first argument as a whole new cell.
    ts = cell::make(type::typeset, apply(ts.data1, other.data1), apply(ts.data2, other.data2),
                    apply(ts.data3, other.data3));
}

namespace {

// --- Actions ---------------------------------------------------------------

Cell* make_(Cell*, Cell* spec, u32) {
    // A spec block goes through set_type element by element, so a block inside the spec, or a word
    // naming a word, raises an error here, where build would accept it.
    switch (cell::type_of(*spec)) {
        case type::typeset: return spec;
        case type::block: {
            Cell ts = make();
            each_cell(*spec, [&](const Cell& element) { set_type(ts, element); });
            return stack::push(ts);
        }
        default: fire(ErrorId::script_bad_to_arg, datatype::make(type::typeset), *spec);
    }
}

i32 mold(Cell* value, Cell* buffer, const MoldOptions& options, i32 limit) {
    const Cell ts = *value;
    i32 budget = limit;
    // The budget drops by each character written; with /only the wrapper is left out and only the
    // names are written.
    if (!options.only) budget -= string::concatenate_literal(*buffer, "make typeset! [");
    bool wrote = false;
    for (u32 t = 1; t <= registry::highest_type && t < bits; t++) {
        if (!member_q(ts, t) || !registry::datatypes[t].name) continue;
        // With /part, output stops before the next name once the budget is spent, and the partial
        // text is returned without the closing bracket.
        if (options.part && budget <= 0) return budget;
        budget -= string::concatenate_literal(*buffer, registry::datatypes[t].name);
        budget -= string::concatenate_literal(*buffer, " ");
        wrote = true;
    }
    // Every name is followed by a space, so one unit is taken off the tail and its count is given
    // back. Example: integer! and float! give "make typeset! [integer! float!]".
    if (wrote) {  // drop the last space
        SeriesBuffer* s = memory::buffer(cell::node(*buffer));
        memory::set_tail(s, s->tail - (s->unit()));
        budget += 1;
    }
    if (!options.only) budget -= string::concatenate_literal(*buffer, "]");
    return budget;
}

// form is mold without /only.
i32 form(Cell* value, Cell* buffer, Cell* part, i32 limit) {
    return mold(value, buffer, {.part = part}, limit);
}

i32 compare(Cell* value1, Cell* value2, i32 op) {
    if (cell::type_of(*value2) != type::typeset) return -2;
    switch (op) {
        case 0: case 1: case 2: case 9: case 12:
            // Equality ops compare all 96 bits and answer 0 or 1, never -1.
            return value1->data1 == value2->data1 && value1->data2 == value2->data2 &&
                           value1->data3 == value2->data3
                       ? 0
                       : 1;
        // Ordering goes by member count only: 3 members against 5 gives -1, and two different sets
        // of equal size give 0.
        case 7: case 8: {
            const i32 a = count(*value1), b = count(*value2);
            return a < b ? -1 : a > b ? 1 : 0;
        }
        // Other ops, or a value2 that is not a typeset, report -2.
        default: return -2;
    }
}

// A new typeset with all 96 bits inverted; the argument is not changed.
Cell* complement(Cell* value) {
    return stack::push(cell::make(type::typeset, ~value->data1, ~value->data2, ~value->data3));
}

Cell* find(Cell* series, Cell* value, const SearchOptions&) {
    if (cell::type_of(*value) != type::datatype) fire(ErrorId::script_invalid_arg, *value);
    // The answer is a logic! value on the stack, true when the datatype's bit is set.
    return logic::push(member_q(*series, datatype::get(*value)));
}

void and_() { set_op(6); }
void or_() { set_op(5); }
void xor_() { set_op(7); }

constexpr ActionTable typeset_actions = {
    .make = make_, .to = make_, .form = form, .mold = mold, .compare = compare,
    .and_ = and_, .complement = complement, .or_ = or_, .xor_ = xor_, .find = find,
};

}  // namespace

// --- Named typesets ------------------------------------------------------------

namespace {

// Bits from the type list are set first, then each given typeset is OR-ed in.
Cell of(std::initializer_list<u32> types, std::initializer_list<const Cell*> with = {}) {
    Cell ts = make();
    for (u32 t : types) set_bit(ts, t);
    for (const Cell* o : with) {
        ts.data1 |= o->data1;
        ts.data2 |= o->data2;
        ts.data3 |= o->data3;
    }
    return ts;
}

struct NamedList {
    Named items[18];
    NamedList() {
        namespace t = type;
        // Each set is built only from sets above it, so the order of these statics matters: scalar
        // needs number and any_point to be built first.
        static const Cell internal = of({t::unset});
        static const Cell external = of({t::event});
        static const Cell number = of({t::integer, t::float_, t::percent});
        static const Cell planar = of({t::pair, t::point2D});
        static const Cell any_point = of({t::point2D, t::point3D});
        static const Cell scalar = of({t::money, t::char_, t::pair, t::tuple, t::time, t::date}, {&number, &any_point});
        static const Cell any_word = of({t::word, t::set_word, t::lit_word, t::get_word});
        static const Cell all_word = of({t::refinement, t::issue}, {&any_word});
        static const Cell any_list = of({t::block, t::paren, t::hash});
        static const Cell any_path = of({t::path, t::lit_path, t::set_path, t::get_path});
        static const Cell any_block = of({}, {&any_path, &any_list});
        static const Cell any_function = of({t::native, t::action, t::op, t::function, t::routine});
        static const Cell any_object = of({t::object, t::error, t::port});
        static const Cell any_string = of({t::string, t::file, t::url, t::tag, t::email, t::ref});
        static const Cell series = of({t::binary, t::image, t::vector}, {&any_block, &any_string});
        static const Cell immediate =
            of({t::none, t::logic, t::datatype, t::typeset, t::handle, t::date}, {&scalar, &all_word});
        // Everything but internal! is here, and any-type! then adds unset on top.
        static const Cell default_ = of({t::map, t::bitset}, {&series, &immediate, &any_object, &external, &any_function});
        static const Cell any_type = of({}, {&default_, &internal});
        const Named named[] = {
            {"internal!", internal},     {"external!", external},     {"number!", number},
            {"planar!", planar},         {"any-point!", any_point},   {"scalar!", scalar},
            {"any-word!", any_word},     {"all-word!", all_word},     {"any-list!", any_list},
            {"any-path!", any_path},     {"any-block!", any_block},   {"any-function!", any_function},
            {"any-object!", any_object}, {"any-string!", any_string}, {"series!", series},
            {"immediate!", immediate},   {"default!", default_},      {"any-type!", any_type},
        };
        // Keeps the list of names and the item array at the same count of 18.
        static_assert(sizeof named / sizeof named[0] == sizeof items / sizeof items[0]);
        for (size_t i = 0; i < sizeof named / sizeof named[0]; i++) items[i] = named[i];
    }
};

const NamedList& named_list() {
    // Built on first use, so the sets exist before any lookup.
    static const NamedList list;
    return list;
}

}  // namespace

std::span<const Named> predefined() { return named_list().items; }

// A linear search that matches the whole name, "!" included; when nothing matches it returns false
// and out is left as it was.
bool named(std::string_view name, Cell& out) {
    for (const Named& n : predefined())
        if (name == n.name) {
            out = n.value;
            return true;
        }
    return false;
}

void init() { registry::add(type::typeset, 0, "typeset!", typeset_actions); }

}  // namespace oru::typeset
