// event!: made events, field access, the routines and the registration.
//
// A made event's four-cell block is built on the data stack while the spec
// is read (reading a word's value and making the block can move buffers), so
// the spec block is read again by index at each step.
#include "runtime/datatypes/event.h"

#include "runtime/actions.h"
#include "runtime/stack.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/path_store.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/words.h"

#include <iterator>

namespace oru::event {

namespace {

// Default reader for every `native` slot except flags. It ignores the event and pushes none, so
// fields 2-6 and 15 of an event not made by `make event!` read as none until a backend installs
// its own readers.
Cell* push_none(const Cell&) { return stack::push(none::value); }

#define ORU_EVENT_TYPE_NAME(spelling) spelling,
// Expands the type list into its spellings in macro order, so `type_names[i]` is the type whose
// code is i + 1. The assert makes the build fail when the macro and `type_count` disagree.
constexpr const char* type_names[] = {ORU_EVENT_TYPES(ORU_EVENT_TYPE_NAME)};
#undef ORU_EVENT_TYPE_NAME
static_assert(std::size(type_names) == type_count);

struct FlagName {
    u32 bit;
    const char* name;
};
#define ORU_EVENT_FLAG_NAME(bit, spelling) {bit, spelling},
// Pairs each flag bit with its spelling in macro order. `push_flags` lists words in this order and
// `flag_bit` searches it.
constexpr FlagName flag_names[] = {ORU_EVENT_FLAGS(ORU_EVENT_FLAG_NAME)};
#undef ORU_EVENT_FLAG_NAME
constexpr i32 flag_count = static_cast<i32>(std::size(flag_names));

// Symbol ids of the type and flag words, interned by init.
i32 type_symbols[type_count];
// Parallel to `flag_names`: `flag_symbols[i]` is the interned symbol of `flag_names[i].name`.
i32 flag_symbols[flag_count];

// Field words in field order (1-based field = index + 1).
const i32* const field_symbols[field_count] = {
    &words::sym::type,      &words::sym::face,       &words::sym::window,     &words::sym::offset,
    &words::sym::key,       &words::sym::picked,     &words::sym::flags,      &words::sym::away_q,
    &words::sym::down_q,    &words::sym::mid_down_q, &words::sym::alt_down_q, &words::sym::aux_down_q,
    &words::sym::ctrl_q,    &words::sym::shift_q,    &words::sym::orientation,
};
// The bits the logic fields 8-14 test.
constexpr u32 field_bits[7] = {0x04000000, 0x02000000, 0x01000000, 0x00800000,
                               0x00400000, 0x10000000, 0x20000000};

// Accepts every type code from word through get_word inclusive.
bool word_q(u32 t) { return t >= type::word && t <= type::get_word; }
// Lookups compare canonical symbols, so spellings that share a canonical symbol match the same
// field, type or flag.
i32 canonical_of(const Cell& w) { return symbol::canonical(word::symbol_of(w)); }

// The field number of a word accessor, 0 when it names none.
i32 field_of_word(const Cell& w) {
    // Non-word kinds answer 0, which makes pick and paths raise. Otherwise the answer is the
    // 1-based position in `field_symbols`, e.g. offset sits at index 3 and gives field 4.
    if (!word_q(cell::type_of(w))) return 0;
    const i32 sym = canonical_of(w);
    for (i32 i = 0; i < field_count; i++)
        if (symbol::canonical(*field_symbols[i]) == sym) return i + 1;
    return 0;
}

// Answers 0 for a word that names no flag, so or-ing the result into the flags adds nothing. For
// example, shift gives 0x20000000.
u32 flag_bit(const Cell& w) {
    const i32 sym = canonical_of(w);
    for (i32 i = 0; i < flag_count; i++)
        if (symbol::canonical(flag_symbols[i]) == sym) return flag_names[i].bit;
    return 0;
}

// The value of a bound word or get-word, when it has one; else the value
// itself.
Cell resolved(const Cell& v) {
    // Only word! and get-word! are looked up; lit-words pass through unchanged. An unbound word, a
    // negative index, a context without values or an unset value leaves the word itself, so `type:
    // down` still names the type when `down` has no value.
    const u32 t = cell::type_of(v);
    if (t != type::word && t != type::get_word) return v;
    const Node ctx = word::context_of(v);
    const i32 index = word::index_of(v);
    if (!ctx || index < 0) return v;
    const Cell* values = context::values(ctx);
    if (!values || cell::type_of(values[index]) == type::unset) return v;
    return values[index];
}

// The type code a word names; not-event-type when it names none.
u32 checked_type(const Cell& w) {
    // A word that names no event type raises script/not-event-type with that word.
    const i32 code = type_code(w);
    if (!code) fire(ErrorId::script_not_event_type, w);
    return static_cast<u32>(code);
}

}  // namespace

namespace {
// Declared ahead because the default flags reader below needs it, while its definition follows
// make.
Cell* push_flags(u32 flags);
// The default flags reader decodes the payload's flag word just as a made event's flags are
// decoded.
Cell* push_event_flags(const Cell& ev) { return push_flags(ev.data3); }
}  // namespace

// Slots in declaration order are face, window, offset, key, picked, orientation and flags; only
// flags has a real default.
Native native = {push_none, push_none, push_none, push_none, push_none, push_none, push_event_flags};
// Null until a backend installs it; send-event-os tests it before calling.
bool (*send_os)(const Cell& event, bool queued) = nullptr;

// Accepts any word kind and answers the 1-based position in the type list, e.g. key gives 13.
i32 type_code(const Cell& w) {
    if (!word::any_word_type_q(cell::type_of(w))) return 0;
    const i32 sym = canonical_of(w);
    for (i32 i = 0; i < type_count; i++)
        if (symbol::canonical(type_symbols[i]) == sym) return i + 1;
    return 0;
}

namespace {

// --- make ------------------------------------------------------------------------

// Set-words with their values: type:, key:, flags:, face:, window:, offset:
// and picked:; anything else is passed over.
Cell* make_(Cell*, Cell* spec, u32) {
    // The event is pushed first so it stays the result after the scratch cells above it are
    // dropped. The made flag makes `field` read face, window, offset and picked from the block in
    // payload word 2.
    Cell* out = stack::push(cell::make(type::event | made_flag));
    // A spec that is not a block gives a made event with no type and no parts block.
    if (cell::type_of(*spec) != type::block) return out;
    const Cell blk = *spec;
    // face, window, offset, picked
    Cell* parts = stack::push(none::value);
    stack::push(none::value);
    stack::push(pair::make(0, 0));
    stack::push(cell::integer(0));
    bool carried = false;
    // A negative head index is read from position 0.
    for (i32 i = cell::head_index(blk) < 0 ? 0 : cell::head_index(blk);; i++) {
        SeriesBuffer* s = series::buffer_of(blk);
        // The buffer is fetched again on each pass because resolving and pushing may move it. A
        // set-word with no value after it ends the loop.
        if (i + 1 >= static_cast<i32>(s->length())) break;
        const Cell key = s->cells()[i];
        // Other values are skipped one at a time. A set-word consumes the following cell through
        // `++i`, so a value is never taken as a key.
        if (cell::type_of(key) != type::set_word) continue;
        const Cell v = resolved(s->cells()[++i]);
        const u32 vt = cell::type_of(v);
        switch (field_of_word(key)) {
            case 1:  // type
                // Only a word or lit-word is accepted. A get-word that stays unresolved, or any
                // other value, is ignored, while a word that names no type raises.
                if (vt == type::word || vt == type::lit_word) out->data1 = checked_type(v);
                break;
            case 2:  // face
            case 3:  // window
                if (vt == type::object) {
                    // Field 2 (face) goes to `parts[0]` and field 3 (window) to `parts[1]`.
                    parts[field_of_word(key) - 2] = v;
                    carried = true;
                }
                break;
            case 4:  // offset
                if (vt == type::pair || vt == type::point2D) {
                    parts[2] = v;
                    carried = true;
                }
                break;
            case 5:  // key
                // The char's code point is masked to bits 0-20 and or-ed in, leaving the modifier
                // and button bits above it as set.
                if (vt == type::char_) out->data3 |= v.data2 & key_mask;
                break;
            case 6:  // picked
                if (vt == type::integer) {
                    parts[3] = v;
                    carried = true;
                }
                break;
            case 7:  // flags
                // Each word or lit-word in the block ors in its bit; unknown words add 0 and other
                // values are skipped.
                if (vt == type::block) {
                    SeriesBuffer* f = series::buffer_of(v);
                    for (i32 j = cell::head_index(v) < 0 ? 0 : cell::head_index(v); j < static_cast<i32>(f->length()); j++) {
                        const Cell w = f->cells()[j];
                        if (cell::type_of(w) == type::word || cell::type_of(w) == type::lit_word) out->data3 |= flag_bit(w);
                    }
                }
                break;
            default: break;
        }
    }
    // The parts block is built only when face, window, offset or picked was given. Otherwise
    // payload word 2 stays 0 and `field` answers the defaults.
    if (carried) {
        Cell* b = stack::push(none::value);
        block::make_at(*b, 4);
        // Cells are appended in parts order, so `field` finds face at 0, window at 1, offset at 2
        // and picked at 3.
        for (i32 j = 0; j < 4; j++) *memory::alloc_tail(cell::node(*b)) = parts[j];
        out->data2 = cell::node(*b);
    }
    // Drops the four scratch slots and the block cell, leaving only the event on the stack. The
    // block stays reachable through payload word 2 and the made flag.
    stack::top = out + 1;
    return out;
}

// --- Fields ----------------------------------------------------------------------

Cell* push_flags(u32 flags) {
    // Words are made only for set bits, in table order; for example, flags 0x30000000 give
    // [control shift].
    Cell* b = stack::push(none::value);
    block::make_at(*b, flag_count);
    for (i32 i = 0; i < flag_count; i++)
        if (flags & flag_names[i].bit) word::make_in(flag_symbols[i], *b);
    return b;
}

// Field n (1-15) of an event, pushed.
Cell* field(const Cell& ev, i32 n) {
    // A made event answers fields 2-6 and 15 from its own payload; everything else falls through
    // to the shared switch.
    const bool made = ev.header & made_flag;
    const u32 flags = ev.data3;
    if (made) {
        switch (n) {
            case 2: case 3: case 4: case 6: {
                // Without a parts block, offset answers 0x0, picked answers 0, and face and window
                // answer none.
                if (!ev.data2) return stack::push(n == 4 ? pair::make(0, 0) : n == 6 ? cell::integer(0) : none::value);
                // Picked is stored at slot 3; face, window and offset are stored at n - 2, i.e. 0,
                // 1 and 2.
                const i32 at = n == 6 ? 3 : n - 2;
                return stack::push(memory::buffer(ev.data2)->cells()[at]);
            }
            case 5:
                // With no key bits the field is none; otherwise it is a char! carrying the code
                // point in its second payload word.
                if (!(flags & key_mask)) return stack::push(none::value);
                return stack::push(cell::make(type::char_, 0, flags & key_mask, 0));
            case 15: return stack::push(none::value);
            default: break;
        }
    }
    switch (n) {
        case 1: {
            const u32 code = ev.data1;
            // Code 0 (an event made without a type) or any code above 35 answers none. Otherwise
            // the word of `type_symbols[code - 1]` is pushed.
            if (code < 1 || code > type_count) return stack::push(none::value);
            return word::push_symbol(type_symbols[code - 1]);
        }
        case 2: return native.face(ev);
        case 3: return native.window(ev);
        case 4: return native.offset(ev);
        case 5: return native.key(ev);
        case 6: return native.picked(ev);
        // A made event decodes its own flags; other events use the backend's reader.
        case 7: return made ? push_flags(flags) : native.flags(ev);
        case 15: return native.orientation(ev);
        // Fields 8-14 index `field_bits[n - 8]`. For example, 13 (ctrl?) tests 0x10000000, the
        // same bit as the control flag. Callers only pass n from 1 to 15.
        default: return stack::push(logic::make((flags & field_bits[n - 8]) != 0));
    }
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, i32 index,
                bool, bool, bool, bool) {
    // Only word accessors are accepted in paths; an integer element raises invalid-path.
    const i32 n = field_of_word(*element);
    if (!n) fire(ErrorId::script_invalid_path, path ? *path : none::value, *element);
    // A null value means the path is being read, not set.
    if (!value) return field(*parent, n);
    const u32 vt = cell::type_of(*value);
    // Only the type field can be set, and only to a word or lit-word.
    if (n != 1 || (vt != type::word && vt != type::lit_word))
        fire(ErrorId::script_bad_path_set, path ? *path : none::value, *element);
    parent->data1 = checked_type(*value);
    // After payload word 1 changes, the parent cell is written back through the container and the
    // previous path element, so the change reaches wherever the event is held.
    path_store::store_back(*parent, container, previous, path, index);
    return value;
}

// pick: 1-15 or a field word.
Cell* pick(Cell* series, i32, Cell* index) {
    // An integer index replaces any word lookup. An integer outside 1-15 and any non-word value
    // give 0, which raises out-of-range with the index.
    i32 n = field_of_word(*index);
    if (cell::type_of(*index) == type::integer) {
        const i32 k = integer::get(*index);
        n = k >= 1 && k <= field_count ? k : 0;
    }
    if (!n) fire(ErrorId::script_out_of_range, *index);
    return field(*series, n);
}

// Every event forms as the text "event"; the budget shrinks by what `concatenate_literal` reports.
i32 form(Cell*, Cell* buffer, Cell*, i32 limit) { return limit - string::concatenate_literal(*buffer, "event"); }

i32 mold(Cell* value, Cell* buffer, const MoldOptions& options, i32 limit) {
    return form(value, buffer, options.part, limit);
}

// Events are all alike to the equality and sort codes; they have no order.
i32 compare(Cell*, Cell* value2, i32 op) {
    // Any other type, and any ordering op, answers -2. Any two events are equal (0) under the
    // remaining ops.
    if (cell::type_of(*value2) != type::event) return -2;
    switch (op) {
        case actions::op::lesser:
        case actions::op::lesser_equal:
        case actions::op::greater:
        case actions::op::greater_equal: return -2;
        default: return 0;
    }
}

constexpr ActionTable event_actions = {
    .make = make_, .form = form, .mold = mold, .eval_path = eval_path, .compare = compare, .pick = pick,
};

}  // namespace

// --- Routines ----------------------------------------------------------------------

routine::Machine event_q(const routine::Machine*, i32) {
    // Writes the result slot itself and also returns the same truth as an integer.
    const bool r = cell::type_of(stack::arguments[0]) == type::event;
    stack::set_last(logic::make(r));
    return routine::Machine{.integer = r};
}

routine::Machine send_event_os(const routine::Machine*, i32) {
    const Cell* args = stack::arguments;
    // Answers false while no backend is installed; the short-circuit keeps the null pointer from
    // being called.
    const bool r = send_os && send_os(args[0], logic::truth(args[1]));
    stack::set_last(logic::make(r));
    return routine::Machine{.integer = r};
}

routine::Machine find_flag_q(const routine::Machine*, i32) {
    const Cell facet = stack::arguments[0];
    const Cell flag = stack::arguments[1];
    // The facet may be a single word or a block; any other facet type answers false. The block
    // scan stops at the first match.
    const i32 sym = canonical_of(flag);
    bool r = false;
    if (cell::type_of(facet) == type::word) {
        r = canonical_of(facet) == sym;
    } else if (cell::type_of(facet) == type::block) {
        SeriesBuffer* s = series::buffer_of(facet);
        for (i32 i = cell::head_index(facet) < 0 ? 0 : cell::head_index(facet); i < static_cast<i32>(s->length()) && !r; i++) {
            const Cell& c = s->cells()[i];
            r = (cell::type_of(c) == type::word || cell::type_of(c) == type::lit_word) && canonical_of(c) == sym;
        }
    }
    stack::set_last(logic::make(r));
    return routine::Machine{.integer = r};
}

void init() {
    // Registered with parent 0. Interning follows, and `type_code`, `field` and the flag lookups
    // depend on these symbol tables.
    registry::add(type::event, 0, "event!", event_actions);
    for (i32 i = 0; i < type_count; i++) type_symbols[i] = symbol::make(type_names[i]);
    for (i32 i = 0; i < flag_count; i++) flag_symbols[i] = symbol::make(flag_names[i].name);
}

}  // namespace oru::event
