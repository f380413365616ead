// object!: class ids, field access, the change-handler record and its calls,
// making and copying, the serializer behind form and mold, and the actions.
// Anything that copies, binds, adds a field or runs a handler may move every
// buffer: fields are reached by context node and index and fetched again
// after each such call, and values in flight are held on the data stack.
#include "runtime/datatypes/object.h"

#include "runtime/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/words.h"

#include <algorithm>
#include <exception>
#include <initializer_list>

namespace oru::object {

namespace {

// Class ids are handed out by pre-increment, so the first object made after init gets
// class_id_base + 1; init puts the counter back to the base.
i32 class_counter = class_id_base;
// Set by set_spec_evaluator; while it is null, make refuses any block spec with internal/not-done
// before binding anything.
SpecEvaluator spec_evaluator = nullptr;
// Set by set_handler_caller; run_handler raises internal/not-done while it is null, so on-change*
// and on-deep-change* cannot run without it.
HandlerCaller handler_caller = nullptr;

inline i32 symbol_of(const Cell& w) { return static_cast<i32>(w.data2); }
inline i32 canonical_of(const Cell& w) { return symbol::canonical(symbol_of(w)); }
// A symbol of 0 or below never matches; otherwise both sides are compared by canonical symbol, so
// the match ignores case.
inline bool named(const Cell& w, i32 sym) { return symbol_of(w) > 0 && canonical_of(w) == symbol::canonical(sym); }

// A block cell at head 0 over a bare node, so that block routines can work on a context's values
// buffer directly.
inline Cell block_of(Node n) { return cell::make(type::block, 0, n, 0); }

// The slot of the field named `sym` in an object's context, as
// context::find_word finds it (ignoring case), or -1. A path into objects of
// one layout (a method called as `obj/name`, a field read in a loop) names
// the same field of the same word list again and again: the last slot found
// for a word list and a symbol is kept in a small table, and used again
// while no cycle has run (which may free the list's node for another) and
// the word in that slot is still the one found there (words are only ever
// added to a list, never moved).
i32 field_slot(Node ctx, i32 sym) {
    // One cached lookup: the word list and symbol asked for, the slot found, and the stamps that
    // must still hold before the slot is used again.
    struct Entry {
        Node words;
        i32 sym;
        i32 slot;
        u32 found;  // the symbol of the word in the slot
        u32 cycles;
        u32 generation;
    };
    // A direct-mapped table of 64 entries: a lookup that hashes to an occupied entry simply
    // overwrites it, so a miss only costs a fresh search.
    static Entry kept[64];
    const Node words = context::word_list(ctx);
    // The entry is picked by hashing the word-list node and the symbol; e.g. words node 2 and
    // symbol 5 give 2*31+5 = 67, and 67 & 63 = 3.
    Entry& e = kept[(words * 31u + static_cast<u32>(sym)) & 63u];
    // The entry is reused only if the list, the symbol, the collector cycle count and the memory
    // generation all match and the word in that slot still has the recorded symbol.
    if (e.words == words && e.sym == sym && e.cycles == collector::cycles() && e.generation == memory::generation &&
        context::word_at(ctx, e.slot)->data2 == e.found)
        return e.slot;
    // On a miss the search runs case-insensitively; a field that is not found (-1) is not cached,
    // so it is searched again every time.
    const i32 slot = context::find_word(ctx, sym, true);
    if (slot >= 0)
        e = Entry{words, sym, slot, context::word_at(ctx, slot)->data2, collector::cycles(), memory::generation};
    return slot;
}

// object! and its children (error!, port!) share the cell and the context.
inline bool object_like(u32 t) { return t == type::object || t == type::error || t == type::port; }

// This relies on the word types from word! to get-word! having consecutive type numbers.
inline bool any_word(u32 t) { return t >= type::word && t <= type::get_word; }

inline i32 size_of(Node ctx) { return context::length(ctx); }
inline Cell* values_of(Node ctx) { return context::values(ctx); }
// The context cell's data2 is the node of its values buffer, which block routines and the
// allocator take directly.
inline Node values_node(Node ctx) { return context::cell_of(ctx)->data2; }

// The handler fields' symbols.
inline i32 on_change_symbol() { return symbol_of(words::word::on_change); }
// Both handler symbols are read from the global word cells; serialize and build_on_set compare
// against them.
inline i32 on_deep_symbol() { return symbol_of(words::word::on_deep_change); }

// Appends fixed text to the buffer string; returns the budget less its length.
i32 text(Cell* buffer, const char* s, i32 budget) { return budget - string::concatenate_literal(*buffer, s); }

// --- The change-handler record ----------------------------------------------

inline u32 encode(i32 index, i32 locals) {
    // The handler's field index goes in the high 16 bits and its locals count in the low 16 bits;
    // e.g. index 3 with 2 locals gives 0x00030002. An index of -1 leaves 0xFFFF in the high half,
    // which handler_index reads back as -1.
    return (static_cast<u32>(index) << 16) | (static_cast<u32>(locals) & 0xFFFF);
}
// The record is the object's bookkeeping: written unwatched (memory.h).
inline Cell* record_cell(Node record, i32 which) { return memory::unwatched_cells(record) + which; }

// Both function! and routine! count as handlers when the record is built; the firing routines
// below are stricter.
inline bool function_like(u32 t) { return t == type::function || t == type::routine; }

// The handler's spec node, 0 for a value that is no function.
inline Node spec_node(const Cell& fn) { return function_like(cell::type_of(fn)) ? function::spec_of(fn) : 0; }
// The locals count comes from the function's spec, and run_handler uses it to size the frame it
// opens.
inline i32 locals_of(const Cell& fn) { return function::count_locals(function::spec_of(fn), 0, false); }

// The locals count of a record cell, counted again when the handler's spec
// is no longer the one the count was taken from.
i32 refresh_locals(Node record, i32 which, const Cell& fn) {
    // The record cell's data3 keeps the spec node the count was taken from, so a handler field
    // that now holds another function is counted again.
    Cell* c = record_cell(record, which);
    const Node spec = function::spec_of(fn);
    if (c->data3 != spec) {
        const i32 n = locals_of(fn);
        // The cell is fetched again after counting before anything is written to it.
        c = record_cell(record, which);
        // The field index is kept as it was; only the locals half and the spec node are replaced.
        c->data2 = encode(handler_index(record, which), n);
        c->data3 = spec;
    }
    return handler_locals(record, which);
}

// Opens a frame named `name` for the handler (a data-stack cell), pushes the
// arguments and the locals, runs the handler's code and closes the frame,
// dropping its result.
void run_handler(Cell* fn, const Cell& name, std::initializer_list<Cell> args, i32 locals) {
    if (!handler_caller) fire(ErrorId::internal_not_done);
    // The saved top is restored after the frame closes, so the handler's result and every cell
    // pushed for the call are dropped.
    Cell* saved = stack::top;
    stack::mark(name, function::context_of(*fn));
    for (const Cell& a : args) stack::push(a);
    function::init_locals(locals);
    handler_caller(*fn);
    stack::unwind_func();
    stack::top = saved;
}

// Stores v into field i of the object, reporting to on-change* unless the
// field is one of the handler fields h1 and h2.
void store_field(const Cell& obj, i32 i, const Cell& value, i32 h1, i32 h2) {
    // The value is copied into a local first, because the caller's cell may lie in a buffer that
    // the handler can move.
    const Node ctx = context_of(obj);
    const Cell v = value;
    // The field is marked as assigned even when no handler runs; reflect's changed field reads
    // this mark.
    context::set_assigned(ctx, i);
    // A plain store happens when there is no handler record, or when the field is itself
    // on-change* or on-deep-change*, so setting a handler never reports the change.
    if (!record_of(obj) || i == h1 || i == h2) {
        values_of(ctx)[i] = v;
        return;
    }
    // The object, the field's word and both values are held on the data stack so they stay valid
    // while the handler runs. The new value is stored before firing, so the handler sees it
    // already in the object.
    stack::Mark mark;
    Cell* o = stack::push(obj);
    Cell* w = stack::push(context::word_of(ctx, i));
    Cell* old = stack::push(values_of(ctx)[i]);
    Cell* nv = stack::push(v);
    values_of(ctx)[i] = v;
    fire_on_set(o, w, old, nv);
}

// Replaces field i of ctx by a copy of its value (deep with `deep`).
void replace_with_copy(Node ctx, i32 i, bool deep, Cell* types) {
    // The source is pushed before copying; the copy's result is written back through values_of
    // again, because copying may move the values buffer.
    stack::Mark mark;
    Cell* src = stack::push(values_of(ctx)[i]);
    Cell* result = stack::push(none::value);
    const Cell got = *actions::copy(src, result, nullptr, deep, types);
    values_of(ctx)[i] = got;
}

// The types the deep copy without /types replaces by copies.
bool deep_copied(u32 t) {
    // These are the series types that a deep copy without /types replaces by copies; any other
    // value, objects included, is shared with the source.
    switch (t) {
        case type::block: case type::paren: case type::string: case type::file: case type::url:
        case type::path: case type::lit_path: case type::set_path: case type::get_path:
        case type::tag: case type::email: case type::ref: return true;
        default: return false;
    }
}

// A new block holding what `each` appends for every field, written to *out.
template <class Each>
void field_block(const Cell& obj, Cell* out, i32 per_field, Each each) {
    // The result block is sized per_field cells per field (body uses 2) and held on the stack
    // while each appends to it; it is copied to *out only at the end.
    const Node ctx = context_of(obj);
    stack::Mark mark;
    Cell* r = stack::push(none::value);
    block::make_at(*r, size_of(ctx) * per_field);
    for (i32 i = 0; i < size_of(ctx); i++) each(*r, ctx, i);
    *out = *r;
}

// eval-path on a missing or unset field. At the path's end a get gives
// none and anything else raises invalid-path; before the end, unset-path.
Cell* missing_field(const Cell& path, const Cell& element, bool get, bool tail) {
    // At the end of a path a get gives none (e.g. get obj/missing); any other end access raises
    // invalid-path, and a missing field before the end raises unset-path.
    if (get && tail) return stack::push(none::value);
    if (tail) fire(ErrorId::script_invalid_path, path, element);
    fire(ErrorId::script_unset_path, path, element);
}

}  // namespace

// ---------------------------------------------------------------------------
// Class ids and fields

i32 new_class_id() { return ++class_counter; }
// set_last_class_id sets the value that the next id counts up from: after setting 500,
// new_class_id returns 501.
i32 last_class_id() { return class_counter; }
void set_last_class_id(i32 id) { class_counter = id; }

// Finds the field by the word's symbol, ignoring case; -1 when there is no such field.
i32 find_word(const Cell& obj, const Cell& word) { return context::find_word(context_of(obj), symbol_of(word), true); }

// A missing field gives the shared none value; a found one gives a pointer into the values buffer,
// which holds only until that buffer moves.
const Cell* rs_select(const Cell& obj, const Cell& word) {
    const i32 i = find_word(obj, word);
    return i < 0 ? &none::value : values_of(context_of(obj)) + i;
}

// Returns the field's word, not its value; field_value gives the value.
Cell get_field(Node ctx, i32 index) { return context::word_of(ctx, index); }

Cell get_first_word(const Cell& obj) { return get_field(context_of(obj), 0); }

Cell* field_value(Node ctx, i32 index) { return values_of(ctx) + index; }

// Marks the field as assigned but never calls on-change*, unlike store_field.
void set_field(Node ctx, i32 index, const Cell& value) {
    const Cell v = value;
    context::set_assigned(ctx, index);
    values_of(ctx)[index] = v;
}

Cell* get_values(const Cell& obj) { return values_of(context_of(obj)); }

i32 get_size(const Cell& obj) { return size_of(context_of(obj)); }

// Drops the new-line flag from every cell of a values buffer; make applies it once the spec has
// been evaluated.
void clear_newlines(Node values) {
    SeriesBuffer* s = memory::buffer(values);
    Cell* c = memory::cells_for_write(s);
    for (u32 i = 0, n = s->length(); i < n; i++) cell::clear_new_line(c[i]);
}

void clear_set_flags(Node ctx) { context::clear_assigned(ctx); }

// With a record, h1 and h2 are the handler fields' indexes, which store_field writes without
// reporting; without a record both are -1.
void set_many(Cell& obj_cell, const Cell& value_cell, bool any, bool only, bool some) {
    const Cell obj = obj_cell;
    const Node ctx = context_of(obj);
    const Node rec = record_of(obj);
    const i32 h1 = rec ? handler_index(rec, handler::on_change) : -1;
    const i32 h2 = rec ? handler_index(rec, handler::on_deep_change) : -1;
    stack::Mark mark;
    // Held because it is read again after handlers that may move buffers have run.
    const Cell* value = stack::push(value_cell);  // held while handlers run
    const u32 vt = cell::type_of(*value);

    // With /only, or with a value that is neither a block nor an object, every field gets that
    // same value; e.g. setting 0 zeroes every field.
    if (only || !(vt == type::block || object_like(vt))) {
        for (i32 i = 0; i < size_of(ctx); i++) store_field(obj, i, *value, h1, h2);
        return;
    }
    // An object source supplies fields by name; a block source supplies them by position from its
    // head.
    const bool from_object = vt != type::block;
    // The value field i takes, or null when it keeps its own.
    auto source = [&](i32 i) -> const Cell* {
        // A field the source object lacks gives null, and that field keeps its own value.
        if (from_object) {
            const i32 j = context::find_word(context_of(*value), symbol_of(*context::word_at(ctx, i)), true);
            return j < 0 ? nullptr : values_of(context_of(*value)) + j;
        }
        // A negative head index counts as 0; positions past the block's end give none, so [1 2] on
        // three fields gives 1, 2 and none.
        const i32 at = std::max(cell::head_index(*value), 0) + i;
        SeriesBuffer* s = series::buffer_of(*value);
        return at < static_cast<i32>(s->length()) ? s->cells() + at : &none::value;
    };
    // Unless /any or /some is given, unset values are checked for before anything is stored, so a
    // need-value error leaves the object unchanged.
    if (!some && !any) {
        for (i32 i = 0; i < size_of(ctx); i++) {
            const Cell* v = source(i);
            if (v && cell::type_of(*v) == type::unset)
                fire(ErrorId::script_need_value, context::word_of(ctx, i));
        }
    }
    for (i32 i = 0; i < size_of(ctx); i++) {
        const Cell* v = source(i);
        // With /some a none in the source leaves the field as it is.
        if (!v || (some && cell::type_of(*v) == type::none)) continue;
        store_field(obj, i, *v, h1, h2);
    }
}

// ---------------------------------------------------------------------------
// Change handlers

Node make_on_set_record(i32 on_change, i32 on_change_locals, i32 on_deep, i32 on_deep_locals, Node on_change_spec,
                        Node on_deep_spec) {
    // The record is a two-cell buffer, indexed by the handler::on_change and
    // handler::on_deep_change constants, and its tail is set so that both cells count as its
    // length.
    const Node rec = memory::alloc_cells(2);
    SeriesBuffer* s = memory::buffer(rec);
    memory::set_tail(s, s->head + 2 * sizeof(Cell));
    // Each cell is a pair!: data2 holds the encoded field index and locals count, data3 the spec
    // node the count was taken from.
    memory::cells_for_write(s)[handler::on_change] = cell::make(type::pair, 0, encode(on_change, on_change_locals), on_change_spec);
    memory::cells_for_write(s)[handler::on_deep_change] = cell::make(type::pair, 0, encode(on_deep, on_deep_locals), on_deep_spec);
    return rec;
}

// A high half of 0xFFFF is how make_on_set_record encodes -1, meaning the object has no such
// handler field.
i32 handler_index(Node record, i32 which) {
    const u32 high = record_cell(record, which)->data2 >> 16;
    return high == 0xFFFF ? -1 : static_cast<i32>(high);
}

i32 handler_locals(Node record, i32 which) { return static_cast<i32>(record_cell(record, which)->data2 & 0xFFFF); }

bool has_on_deep_q(const Cell& obj) {
    return record_of(obj) != 0 && handler_index(record_of(obj), handler::on_deep_change) >= 0;
}

// No record is built (0) when neither handler field exists; a handler field holding anything but a
// function or routine raises bad-field-set with the field's word and the value's datatype.
Node build_on_set(Node ctx) {
    const i32 change = context::find_word(ctx, on_change_symbol(), true);
    const i32 deep = context::find_word(ctx, on_deep_symbol(), true);
    if (change < 0 && deep < 0) return 0;
    i32 counts[2] = {0, 0};
    Node specs[2] = {0, 0};
    const i32 fields[2] = {change, deep};
    for (int k = 0; k < 2; k++) {
        if (fields[k] < 0) continue;
        const Cell fn = values_of(ctx)[fields[k]];
        const u32 t = cell::type_of(fn);
        if (!function_like(t))
            fire(ErrorId::script_bad_field_set, context::word_of(ctx, fields[k]), datatype::make(t));
        counts[k] = locals_of(fn);
        specs[k] = spec_node(fn);
    }
    return make_on_set_record(change, counts[0], deep, counts[1], specs[0], specs[1]);
}

// Nothing happens without a record or without an on-change* field; the handler is fetched fresh
// from the object each time.
void fire_on_set(Cell* obj, Cell* word, Cell* old_value, Cell* new_value) {
    const Node rec = record_of(*obj);
    if (!rec) return;
    const i32 index = handler_index(rec, handler::on_change);
    if (index < 0) return;
    const Node ctx = context_of(*obj);
    stack::Mark mark;
    Cell* fn = stack::push(values_of(ctx)[index]);
    // Only a function! is called here; a routine or any other value in the field raises
    // invalid-obj-evt.
    if (cell::type_of(*fn) != type::function) fire(ErrorId::script_invalid_obj_evt, *fn);
    const i32 locals = refresh_locals(rec, handler::on_change, *fn);
    Cell* w = word;
    // A word bound elsewhere is copied and bound to this object, so the handler always receives a
    // word of the object itself.
    if (word::context_of(*word) != ctx) {
        w = stack::push(*word);
        context::bind_word(ctx, *w);
    }
    // The handler gets three arguments: the word, the old value and the new value.
    run_handler(fn, words::word::on_change, {*w, *old_value, *new_value}, locals);
}

// The caller must have pushed the new value and then the old one, so the old one is on top with
// the new one just below it.
void fire_on_set_top(Cell* obj, Cell* word) {
    Cell* old = stack::last_pushed();
    fire_on_set(obj, word, old, old - 1);
}

// The old and new values are read off the stack before the mark, so this function's own pushes
// land above them. A holder whose value is not an object, error or port fires nothing.
void fire_on_set_word(const Cell& holder, const Cell& word) {
    Cell* old = stack::last_pushed();
    stack::Mark mark;
    Cell* w = stack::push(word);
    Cell* obj = stack::push(*context::get(holder));
    if (!object_like(cell::type_of(*obj))) return;
    fire_on_set(obj, w, old, old - 1);
}

// Same as fire_on_set_word, but the object is found through the context's self cell.
void fire_on_set_ctx(Node ctx, const Cell& word) {
    Cell* old = stack::last_pushed();
    stack::Mark mark;
    Cell* w = stack::push(word);
    Cell* obj = stack::push(*context::self(ctx));
    if (!object_like(cell::type_of(*obj))) return;
    fire_on_set(obj, w, old, old - 1);
}

// Unlike fire_on_set, an owner without a record raises invalid-obj-evt, and an on-deep-change*
// field that holds no function is skipped quietly.
void fire_on_deep(const Cell& owner, const Cell& word, const Cell& target, const Cell& action,
                  const Cell* new_value, i32 index, i32 part) {
    const Node rec = record_of(owner);
    if (!rec) fire(ErrorId::script_invalid_obj_evt, owner);
    const i32 field = handler_index(rec, handler::on_deep_change);
    if (field < 0) return;
    stack::Mark mark;
    Cell* fn = stack::push(values_of(context_of(owner))[field]);
    if (cell::type_of(*fn) != type::function) return;
    const i32 locals = refresh_locals(rec, handler::on_deep_change, *fn);
    // Seven arguments in order: owner, word, target, action, the new value (none when absent),
    // index and part.
    run_handler(fn, words::word::on_deep_change,
                {owner, word, target, action, new_value ? *new_value : none::value, cell::integer(index),
                 cell::integer(part)},
                locals);
}

// True only when the word's value is an object, error or port whose context is obj_ctx.
bool holds_object_q(const Cell& word, Node obj_ctx) {
    const Cell* v = context::get(word);
    return object_like(cell::type_of(*v)) && context_of(*v) == obj_ctx;
}

// An index outside the context's fields, or a context without values, gives false instead of
// reading.
bool holds_object_at_q(Node ctx, i32 index, Node obj_ctx) {
    const Cell* vals = values_of(ctx);
    if (!vals || index < 0 || index >= size_of(ctx)) return false;
    return object_like(cell::type_of(vals[index])) && context_of(vals[index]) == obj_ctx;
}

// ---------------------------------------------------------------------------
// Making and copying

Cell* make_empty_at(Cell& c, i32 slots) {
    // A heap context with room for `slots` fields and no layout; its self cell is set to the new
    // object so that code inside can reach it.
    const Node ctx = context::create(slots, false, true, 0, context::kind::object);
    c = make_cell(ctx, 0, 0);
    *context::self(ctx) = c;
    return &c;
}

// A word bound to a layout keeps it alive while an object is made from it.
inline Cell layout_holder(Node layout) { return cell::make(type::word, layout, 0, 0xFFFFFFFFu); }

// The layout is held by a bound word on the stack while the context is created, and is released
// when the inner scope's mark unwinds.
Cell* make_for_spec_at(Cell& c, const Cell& spec) {
    const Node layout = context::layout_for_spec(spec, 0);
    Node ctx;
    {
        stack::Mark mark;
        stack::push(layout_holder(layout));
        ctx = context::create(context::length(layout), false, true, layout, context::kind::object);
    }
    c = make_cell(ctx, 0, 0);
    *context::self(ctx) = c;
    return &c;
}

// A heap context whose values buffer is still empty gets one unset per word, so the values line up
// with the words; contexts on the data stack are left as they are.
Cell* make_at(Node ctx, i32 class_id) {
    Cell* obj = stack::push(make_cell(ctx, class_id, 0));
    *context::self(ctx) = *obj;
    if (!context::on_stack_q(ctx)) {
        const Node vals = values_node(ctx);
        if (memory::buffer(vals)->length() == 0)
            for (i32 i = 0; i < size_of(ctx); i++) *memory::alloc_tail(vals) = unset::value;
    }
    return obj;
}

// The object cell must already be on top of the data stack; the record is attached to it and the
// self cell refreshed to match.
Cell* push_with_handlers(Node ctx, i32 on_change, i32 on_change_locals, i32 on_deep, i32 on_deep_locals) {
    Cell* obj = stack::last_pushed();
    const Node change_spec = on_change >= 0 ? spec_node(values_of(ctx)[on_change]) : 0;
    const Node deep_spec = on_deep >= 0 ? spec_node(values_of(ctx)[on_deep]) : 0;
    obj->data3 = make_on_set_record(on_change, on_change_locals, on_deep, on_deep_locals, change_spec, deep_spec);
    *context::self(ctx) = *obj;
    // An on-deep-change* field makes the object the owner of its own series, reported under that
    // field's word.
    if (on_deep >= 0) series::ownership.set(*obj, *obj, context::word_of(ctx, on_deep));
    return obj;
}

Cell* push(Node ctx, i32 class_id, Node record) {
    Cell* obj = stack::push(make_cell(ctx, class_id, record));
    *context::self(ctx) = *obj;
    return obj;
}

// Builds the record again from the fields as they are now, then refreshes the self cell, since the
// object's data3 has changed.
void finish(Cell& obj, Node ctx) {
    const Node rec = build_on_set(ctx);
    obj.data3 = rec;
    *context::self(ctx) = obj;
    if (rec) {
        const i32 deep = handler_index(rec, handler::on_deep_change);
        if (deep >= 0) series::ownership.set(obj, obj, context::word_of(ctx, deep));
    }
}

// The source is held by value before the target is written; the new context uses the given layout
// or else the source's, and the values are first copied shallowly.
void copy_into(const Cell& source_cell, Cell* target, bool deep, const Cell* types, bool rebuild, Node layout) {
    const Cell source = source_cell;
    const Node from = context_of(source);
    const i32 n = size_of(from);
    const Node ctx = context::create(n, false, true, layout ? layout : from, context::kind::object);
    *target = make_cell(ctx, class_of(source), rebuild ? 0 : record_of(source), cell::type_of(source));
    *context::self(ctx) = *target;
    std::copy_n(values_of(from), n, values_of(ctx));

    // Deep without /types replaces only the series types listed in deep_copied; functions are
    // always rebound to the new context, so their bodies refer to the copy.
    if (deep && !types) {
        for (i32 i = 0; i < n; i++) {
            const u32 t = cell::type_of(values_of(ctx)[i]);
            if (deep_copied(t)) replace_with_copy(ctx, i, true, nullptr);
            else if (t == type::function) rebind_function(ctx, i);
        }
    } else {
        for (i32 i = 0; i < n; i++)
            if (cell::type_of(values_of(ctx)[i]) == type::function) rebind_function(ctx, i);
        if (types) {
            stack::Mark mark;
            const Cell* kinds = stack::push(*types);
            if (deep) {
                // An object met again inside its own deep copy would copy forever.
                if (cycles::find(from)) fire(ErrorId::internal_no_cycle);
                cycles::Guard guard(from);
                // The guard marks the source as being copied while nested values of the given
                // types are copied in place inside the new values buffer.
                block::copy_nested_types(block_of(values_node(ctx)), true, *kinds);
            } else {
                block::copy_nested_types(block_of(values_node(ctx)), false, *kinds);
            }
        }
    }
    // With `rebuild`, the handlers are found again in the copied fields and the record is built
    // for them.
    if (rebuild) finish(*target, ctx);
}

// Only the fields both contexts have are visited. Values that are not series are copied only with
// copy_all; series are always deep-copied, and block-like ones are rebound to the target.
void duplicate(Node source_ctx, Node target_ctx, bool copy_all) {
    const i32 n = std::min(size_of(source_ctx), size_of(target_ctx));
    for (i32 i = 0; i < n; i++) {
        const Cell v = values_of(source_ctx)[i];
        const u32 t = cell::type_of(v);
        if (!series::series_q(t)) {
            if (copy_all) values_of(target_ctx)[i] = v;
            continue;
        }
        stack::Mark mark;
        Cell* src = stack::push(v);
        Cell* result = stack::push(none::value);
        Cell* got = stack::push(*actions::copy(src, result, nullptr, true, nullptr));
        if (series::block_like_q(t)) context::bind(*got, target_ctx, true);
        values_of(target_ctx)[i] = *got;
    }
}

// Each field of the spec object is set in ctx, or added when ctx lacks it. Then every series field
// in ctx is deep-copied and every function rebound, whether it came from the prototype or the
// spec.
bool extend_from(Node ctx, const Cell& spec_cell) {
    stack::Mark mark;
    const Cell* spec = stack::push(spec_cell);
    const Node from = context_of(*spec);
    const i32 before = size_of(ctx);
    for (i32 i = 0; i < size_of(from); i++) {
        const Cell w = *context::word_at(from, i);
        context::set_or_add(ctx, w, values_of(from)[i]);
    }
    for (i32 i = 0; i < size_of(ctx); i++) {
        const u32 t = cell::type_of(values_of(ctx)[i]);
        if (series::series_q(t)) replace_with_copy(ctx, i, true, nullptr);
        else if (t == type::function) rebind_function(ctx, i);
    }
    // True only when new fields were added; make gives a new class id in that case.
    return size_of(ctx) > before;
}

// Makes a new function from the old one, with its body deep-copied and bound first to the object
// and then to a fresh function context; a function whose body is none raises bad-func-def.
void rebind_function(Node ctx, i32 index) {
    stack::Mark mark;
    Cell* fn = stack::push(values_of(ctx)[index]);
    const Cell body = function::body_of(*fn);
    if (cell::type_of(body) == type::none) fire(ErrorId::script_bad_func_def, *fn);

    Cell* src = stack::push(body);
    Cell* result = stack::push(none::value);
    Cell* copy = stack::push(*actions::copy(src, result, nullptr, true, nullptr));
    context::bind(*copy, ctx, true);

    // The new function gets its own context, so the two functions' locals
    // never share slots.
    const Node own = function::context_of(*fn);
    // The fresh context copies the old one's size and on-stack kind and uses it as its layout, so
    // the two functions never share locals.
    const Node fresh = context::create(size_of(own), context::on_stack_q(own), false, own, context::kind::function);
    stack::push(cell::make(type::word, fresh, 0, 0xFFFFFFFFu));  // keeps it alive while the function is made
    context::bind(*copy, fresh, false);

    const Cell spec = block_of(function::spec_of(*fn));
    function::push(spec, *copy, fresh, 0, ctx, fn->header & function::attribute::mask);
    Cell made = *stack::last_pushed();
    // The new function keeps the original's new-line flag, so molded blocks keep their line
    // breaks.
    made.header = (made.header & ~flag::new_line) | (fn->header & flag::new_line);
    values_of(ctx)[index] = made;
}

// The spec is read without being evaluated. Consecutive set-words all take the next value, so [a:
// b: yes c:] sets a and b to true and c to none, because the end of the block counts as none.
void construct_fields(Node ctx, const Cell& spec_cell, bool only) {
    stack::Mark mark;
    const Cell* spec = stack::push(spec_cell);
    const Node n = cell::node(*spec);
    // Length and cells are read from the buffer again on every access, because set_or_add may move
    // memory.
    auto length = [n] { return static_cast<i32>(memory::buffer(n)->length()); };
    auto at = [n](i32 i) { return memory::buffer(n)->cells()[i]; };
    i32 pending = -1;  // the first set-word waiting for its value
    for (i32 i = std::max(cell::head_index(*spec), 0);; i++) {
        const bool end = i >= length();
        Cell v = end ? none::value : at(i);
        if (!end && cell::type_of(v) == type::set_word) {
            if (pending < 0) pending = i;
            continue;
        }
        if (pending >= 0) {
            // Without /only, the words true, yes, on, false, no, off and none become logic or none
            // values; any other value is stored as it stands.
            if (!only && cell::type_of(v) == type::word) {
                if (named(v, words::sym::true_) || named(v, words::sym::yes) || named(v, words::sym::on))
                    v = logic::true_value;
                else if (named(v, words::sym::false_) || named(v, words::sym::no) || named(v, words::sym::off))
                    v = logic::false_value;
                else if (named(v, words::sym::none))
                    v = none::value;
            }
            for (i32 k = pending; k < i; k++) context::set_or_add(ctx, at(k), v);
            pending = -1;
        }
        if (end) break;
    }
}

// A prototype object is deep-copied with its record rebuilt; any other prototype gives a fresh
// layout from the spec and a new class id.
Cell* construct(const Cell& proto_cell, const Cell& spec_cell, bool only) {
    const Cell proto = proto_cell, spec = spec_cell;
    Cell* r = stack::push(none::value);
    Cell* held = stack::push(spec);
    if (object_like(cell::type_of(proto))) {
        stack::push(proto);
        copy_into(proto, r, true, nullptr, true);
    } else {
        make_for_spec_at(*r, *held);
        r->data2 = static_cast<u32>(new_class_id());
        *context::self(context_of(*r)) = *r;
    }
    construct_fields(context_of(*r), *held, only);
    // Drops the held spec and prototype, leaving the new object as the top cell.
    stack::top = r + 1;
    return r;
}

// ---------------------------------------------------------------------------
// Text

i32 serialize(const Cell& object, Cell* buffer, const MoldOptions& options, i32 budget, bool mold) {
    const Cell obj = object;
    const Node ctx = context_of(obj);
    if (size_of(ctx) == 0) return budget;
    const i32 change = symbol::canonical(on_change_symbol()), deep = symbol::canonical(on_deep_symbol());
    // Mold's layout: a line for each pair, indented.
    const bool lines = mold && !options.flat && !options.only;
    const char* separator = mold && options.flat ? " " : "\n";
    const i32 tabs = options.indent;

    // The guard keeps the context marked as being serialized while its fields are molded, which
    // mold_marker checks for a nested self-reference.
    cycles::Guard guard(ctx);
    if (lines) budget = text(buffer, "\n", budget);
    bool first = true;
    for (i32 i = 0; i < size_of(ctx); i++) {
        if (budget <= 0) break;
        const Cell w = *context::word_at(ctx, i);
        if (!options.all && (canonical_of(w) == change || canonical_of(w) == deep)) continue;
        if (lines) budget = mold_indent(*buffer, tabs, budget);
        else if (!first) budget = text(buffer, separator, budget);
        first = false;

        stack::Mark mark;
        Cell* name = stack::push(context::word_of(ctx, i));
        budget = actions::form(name, buffer, options.part, budget);
        budget = text(buffer, ": ", budget);
        Cell* v = stack::push(values_of(ctx)[i]);
        // A value of type 0 is shown as unset.
        if (cell::type_of(*v) == 0) cell::set_type(*v, type::unset);
        // A word value gets a leading quote, so the molded text reads back as a lit-word and is
        // not evaluated.
        if (cell::type_of(*v) == type::word) budget = text(buffer, "'", budget);
        budget = actions::mold(v, buffer, options.nested(), budget);
        if (lines) budget = text(buffer, "\n", budget);
    }
    // The closing line returns to one level less; e.g. at indent 1 inside "make object! [" no
    // indent is written, so "]" starts the line.
    if (lines && tabs - 1 >= 1) budget = mold_indent(*buffer, tabs - 1, budget);
    return budget;
}

// ---------------------------------------------------------------------------
// Services of the evaluator

void set_spec_evaluator(SpecEvaluator evaluate) { spec_evaluator = evaluate; }
// Used by run_handler to run each handler's code.
void set_handler_caller(HandlerCaller call) { handler_caller = call; }

// ---------------------------------------------------------------------------
// Actions

Cell* make(Cell* proto, Cell* spec, u32 t) {
    // The spec must be a block or an object-like value, else malconstruct.
    const u32 st = cell::type_of(*spec);
    const bool from_object = object_like(st);
    if (!from_object && st != type::block) fire(ErrorId::syntax_malconstruct, *spec);
    // Without the evaluator a block spec cannot be run: refuse before
    // anything is bound.
    if (st == type::block && !spec_evaluator) fire(ErrorId::internal_not_done);

    const bool has_proto = object_like(cell::type_of(*proto));
    Cell* r = stack::push(none::value);
    // A block spec gives the layout at once, shared by every object made
    // from the same block (and prototype).
    if (has_proto) {
        const Node layout = st == type::block ? context::layout_for_spec(*spec, context_of(*proto)) : 0;
        stack::push(layout_holder(layout));
        copy_into(*proto, r, true, nullptr, false, layout);
    } else if (st == type::block) {
        make_for_spec_at(*r, *spec);
    } else {
        // An object spec without a prototype starts from an empty context with room for 4 fields,
        // which extend_from then fills.
        make_empty_at(*r, 4);
    }
    // The type is set to t so error! and port! can be made through this path.
    cell::set_type(*r, t);
    const Node ctx = context_of(*r);

    if (from_object) {
        // An object spec gives a new class id only when it added fields to the copy.
        if (extend_from(ctx, *spec)) r->data2 = static_cast<u32>(new_class_id());
        *context::self(ctx) = *r;
    } else {
        // The block's set-words become fields first; a new class id is given when there is no
        // prototype or the prototype gained fields.
        context::collect_set_words(ctx, *spec);
        const bool grew = has_proto && size_of(ctx) > size_of(context_of(*proto));
        if (grew || !has_proto) r->data2 = static_cast<u32>(new_class_id());
        *context::self(ctx) = *r;
        // The spec is bound before duplicate runs, and the prototype's series are deep-copied
        // again and their blocks bound to the new context before the spec runs.
        context::bind(*spec, ctx, true);
        if (has_proto) duplicate(context_of(*proto), ctx, false);
        spec_evaluator(*spec);
        // Clears the assigned marks the spec set, so the changed field starts empty after make.
        clear_set_flags(ctx);
        clear_newlines(values_node(ctx));
    }
    finish(*r, ctx);
    stack::top = r + 1;
    return r;
}

// The field symbol is compared canonically; an unknown field raises internal/not-done.
void reflect(Cell* value, u32 field) {
    const Cell obj = *value;
    const Node ctx = context_of(obj);
    const i32 f = symbol::canonical(static_cast<i32>(field));
    auto is = [f](i32 sym) { return sym > 0 && f == symbol::canonical(sym); };

    // changed lists only fields marked as assigned since the marks were last cleared.
    if (is(symbol_of(words::word::changed))) {
        field_block(obj, value, 1, [](const Cell& blk, Node c, i32 i) {
            if (context::assigned_q(c, i)) block::rs_append(blk, context::word_of(c, i));
        });
    } else if (is(words::sym::class_)) {
        *value = cell::integer(class_of(obj));
    } else if (is(words::sym::words)) {
        field_block(obj, value, 1, [](const Cell& blk, Node c, i32 i) { block::rs_append(blk, context::word_of(c, i)); });
    } else if (is(words::sym::values)) {
        field_block(obj, value, 1, [](const Cell& blk, Node c, i32 i) { block::rs_append(blk, values_of(c)[i]); });
    } else if (is(words::sym::body)) {
        // body writes each word as a set-word starting a new line; a word or path value becomes a
        // lit-word or lit-path, so the body does not evaluate it when made again.
        field_block(obj, value, 2, [](const Cell& blk, Node c, i32 i) {
            Cell w = context::word_of(c, i);
            w.header = type::set_word | flag::new_line;
            block::rs_append(blk, w);
            Cell v = values_of(c)[i];
            if (cell::type_of(v) == type::word) cell::set_type(v, type::lit_word);
            else if (cell::type_of(v) == type::path) cell::set_type(v, type::lit_path);
            block::rs_append(blk, v);
        });
    } else if (is(words::sym::owner)) {
        *value = logic::make((context::cell_of(ctx)->header & owner_flag) != 0);
    } else if (is(words::sym::events_q)) {
        *value = logic::make(record_of(obj) != 0);
    } else {
        fire(ErrorId::internal_not_done);
    }
}

i32 form(Cell* value, Cell* buffer, Cell* part, i32 limit) {
    i32 budget = limit;
    // mold_marker handles an object that is already being written and gives the budget left; the
    // fields are then skipped.
    if (cycles::mold_marker(*value, *buffer, budget, false)) return budget;
    return serialize(*value, buffer, {.part = part}, budget, false);
}

i32 mold(Cell* value, Cell* buffer, const MoldOptions& options, i32 limit) {
    i32 budget = limit;
    if (cycles::mold_marker(*value, *buffer, budget, true)) return budget;
    // With /only the brackets are dropped and the fields stay at the caller's indent level.
    if (!options.only) budget = text(buffer, "make object! [", budget);
    // Without the enclosing brackets the pairs stay at the current level.
    MoldOptions fields = options;
    if (!options.only) fields.indent++;
    budget = serialize(*value, buffer, fields, budget, true);
    if (!options.only) budget = text(buffer, "]", budget);
    return budget;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, i32, bool, bool get, bool tail,
                bool) {
    const Cell where = path ? *path : none::value;
    // Only word kinds select a field; anything else raises invalid-path.
    if (!any_word(cell::type_of(*element))) fire(ErrorId::script_invalid_path, where, *element);
    const Node ctx = context_of(*parent);
    i32 index = word::index_of(*element);
    // An element already bound to this context with a valid index is used directly. Otherwise the
    // slot is found (through the cache), and the binding is written back into the element so the
    // next evaluation of the same path skips the search.
    if (word::context_of(*element) != ctx || index < 0) {
        index = field_slot(ctx, symbol_of(*element));
        if (index < 0) return missing_field(where, *element, get, tail);
        element->data1 = ctx;
        element->data3 = static_cast<u32>(index);
    }
    if (value) {
        stack::Mark mark;
        const Cell obj = *parent;
        Cell* w = stack::push(*element);
        // An object without a record is set directly; with one, the old and new values are held on
        // the stack, the field is set, and on-change* is told.
        if (!record_of(obj)) {
            context::set_in(*w, *value, ctx, false);
            return value;
        }
        Cell* o = stack::push(obj);
        Cell* old = stack::push(values_of(ctx)[index]);
        Cell* nv = stack::push(*value);
        context::set_in(*w, *nv, ctx, false);
        fire_on_set(o, w, old, nv);
        return value;
    }
    const Cell v = values_of(ctx)[index];
    // An unset field counts as missing, like an absent one.
    if (cell::type_of(v) == type::unset) return missing_field(where, *element, get, tail);
    return stack::push(v);
}

i32 compare(Cell* value1, Cell* value2, i32 op) {
    // port! compares with this too: ports with ports, objects with objects.
    if (cell::type_of(*value2) != cell::type_of(*value1)) return -2;
    const Node a = context_of(*value1), b = context_of(*value2);
    if (a == b) return 0;
    // For same?, different contexts are never the same.
    if (op == actions::op::same) return -1;  // same?: only one context is the same
    // A context already being compared is treated as equal only when the other one is also in a
    // comparison.
    if (cycles::find(a)) return cycles::find(b) ? 0 : -1;
    const i32 na = size_of(a), nb = size_of(b);
    // A larger object sorts after a smaller one, e.g. 3 fields against 2 gives 1.
    if (na != nb) return na > nb ? 1 : -1;

    auto number = [](u32 t) { return t == type::integer || t == type::float_ || t == type::percent; };
    auto word_family = [](u32 t) { return t >= type::word && t <= type::issue; };
    cycles::Guard guard_a(a);
    cycles::Guard guard_b(b);
    for (i32 i = 0; i < na; i++) {
        // Fields are ordered by canonical symbol first, so the field names decide before any value
        // is looked at.
        const i32 wa = canonical_of(*context::word_at(a, i)), wb = canonical_of(*context::word_at(b, i));
        if (wa != wb) return wa < wb ? -1 : 1;
        stack::Mark mark;
        Cell* va = stack::push(values_of(a)[i]);
        Cell* vb = stack::push(values_of(b)[i]);
        if (cell::type_of(*va) == 0) cell::set_type(*va, type::unset);
        if (cell::type_of(*vb) == 0) cell::set_type(*vb, type::unset);
        const u32 ta = cell::type_of(*va), tb = cell::type_of(*vb);
        i32 r;
        // Values of one type, of the word family, or of the numeric types are compared by the
        // action; unlike types are ordered by type number.
        if (ta == tb || (word_family(ta) && word_family(tb)) || (number(ta) && number(tb)))
            r = actions::compare_raw(va, vb, op);
        else
            r = ta < tb ? -1 : 1;
        if (r != 0) return r;
    }
    return 0;
}

Cell* copy(Cell* value, Cell* result, Cell* part, bool deep, Cell* types) {
    // /part is refused for objects with invalid-refine-arg.
    if (part) fire(ErrorId::script_invalid_refine_arg, words::refinement::part, *part);
    copy_into(*value, result, deep, types, true);
    return result;
}

Cell* put(Cell* obj, Cell* key, Cell* value, bool case_) {
    // Only a word! key is accepted; the value is then set through the eval_path store with no
    // path, so on-change* runs.
    if (cell::type_of(*key) != type::word) fire(ErrorId::script_invalid_key_type, datatype::make(cell::type_of(*key)));
    return eval_path(obj, key, value, nullptr, nullptr, nullptr, 0, case_, false, false, false);
}

Cell* select(Cell* obj, Cell* value, const SearchOptions&) {
    const u32 t = cell::type_of(*value);
    // Any word kind selects; a missing field gives none.
    if (!any_word(t)) fire(ErrorId::script_invalid_type, datatype::make(t));
    return stack::push(*rs_select(*obj, *value));
}

Cell* modify(Cell* target, Cell* field, Cell* value, bool) {
    const u32 ft = cell::type_of(*field);
    const bool word = any_word(ft);
    const u32 vt = cell::type_of(*value);
    // changed only accepts none, which clears every assigned mark.
    if (word && named(*field, symbol_of(words::word::changed))) {
        if (vt != type::none) fire(ErrorId::script_invalid_arg, *value);
        clear_set_flags(context_of(*target));
    } else if (word && named(*field, words::sym::owner)) {
        series::ownership.set(*target, *target, *field);
    } else if (word && named(*field, words::sym::owned)) {
        if (vt == type::none) {
            series::ownership.unbind(*target);
        } else if (vt == type::block) {
            // owned takes none to drop the object's ownership, or a block of at least two cells
            // giving the owner and its word.
            if (block::rs_length_q(*value) < 2) fire(ErrorId::script_invalid_arg, *value);
            const Cell* c = series::buffer_of(*value)->cells() + cell::head_index(*value);
            const Cell owner = c[0], owner_word = c[1];
            series::ownership.set(*target, owner, owner_word);
        } else {
            fire(ErrorId::script_invalid_arg, *value);
        }
    } else {
        fire(ErrorId::internal_not_done);
    }
    return value;
}

namespace {

// Entries left out here fall back to whatever the registry provides for types without a handler.
constexpr ActionTable object_actions = {
    .make = make, .reflect = reflect, .form = form, .mold = mold, .eval_path = eval_path,
    .compare = compare, .copy = copy, .put = put, .select = select, .modify = modify,
};

}  // namespace

void init() {
    class_counter = class_id_base;
    // Every context assignment that the context module reports goes through fire_on_set.
    context::set_on_change_hook(fire_on_set);
    registry::add(type::object, 0, "object!", object_actions);
}

}  // namespace oru::object
