// context!: making contexts, finding and adding words, reading and writing
// slots, binding blocks and cloning. Adding a word allocates (word list,
// hash buckets, values), so cells are fetched again by node and index after
// every add, and values held across one go on the data stack.
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/context_copy.h"

#include "runtime/actions.h"
#include "runtime/calls.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/fire.h"
#include "runtime/hashtable.h"
#include "runtime/registry.h"
#include "runtime/runtime.h"
#include "runtime/stack.h"
#include "runtime/words.h"

#include <algorithm>
#include <vector>

namespace oru::context {

Node global = 0;

namespace {

OnChange on_change = nullptr;

// Keeps a value on the data stack, where the collector sees it, while the
// caller allocates; release() gives it back (it may have been remapped) and
// drops it. Before the stack exists the local copy is all there is.
class Held {
public:
    explicit Held(const Cell& v) : local_(v), at_(stack::ready() ? stack::push_value(v) : nullptr) {}
    Cell release() {
        if (!at_) return local_;
        Cell v = *at_;
        stack::top = at_;
        return v;
    }

private:
    Cell local_;
    Cell* at_;
};

inline i32 symbol_of(const Cell& word) { return static_cast<i32>(word.data2); }
inline i32 index_of(const Cell& word) { return static_cast<i32>(word.data3); }

// The slot of the word cell at position `pos` of the word list (its word 3:
// a case variant in the global context carries the first spelling's slot).
inline i32 slot_at(Node ctx, i32 pos) { return pos < 0 ? -1 : static_cast<i32>(word_at(ctx, pos)->data3); }

// Appends one unset! value for a new word, unless the values are on the stack.
void append_value(Node ctx) {
    if (on_stack_q(ctx)) return;
    *memory::alloc_tail(cell_of(ctx)->data2) = unset::value;
}

// Writable word cell of ctx's own word list (never of a shared one).
inline Cell* own_word_at(Node ctx, i32 i) { return hashtable::block_cell_for_write(ctx, i); }

// Gives ctx a private copy of its word list when the list may be shared, so
// that the word it is about to gain reaches no other context.
void own_words(Node ctx) {
    Cell* c = cell_of(ctx);
    if (!(c->header & shared_words)) return;
    const Cell src = *c;
    const Node table = hashtable::init(0, &src, hashtable::kind::symbols, 2);
    c = cell_of(ctx);
    c->data1 = table;
    c->header &= ~shared_words;
}

// The binary! cell after the self cell holding the assigned bits of fields
// 32 and up, or null when the context has none.
Cell* wide_bits_cell(Node ctx) {
    SeriesBuffer* s = memory::buffer(ctx);
    // (A buffer whose head is past the context's cells holds a function's
    // record there, no bits: create_sharing.)
    return s->head == 0 && s->length() > 2 ? memory::unwatched_cells(s) + 2 : nullptr;
}

// Makes room for the assigned bits of every word of an object context past
// the first 32, so that setting a bit never allocates.
void reserve_assigned(Node ctx) {
    if (!object_values_q(ctx)) return;
    const i32 n = length(ctx);
    if (n <= 32) return;
    const i32 bytes = (n - 32 + 7) / 8;
    if (!wide_bits_cell(ctx)) *memory::alloc_tail(ctx) = unset::value;  // the cell first: the bits node is held by it at once
    Cell* cell = wide_bits_cell(ctx);
    const Node old = cell::type_of(*cell) == type::binary ? cell::node(*cell) : 0;
    const i32 have = old ? static_cast<i32>(memory::buffer(old)->length()) : 0;
    if (have >= bytes) return;
    const i32 want = bytes < 16 ? 16 : bytes * 2;
    const Node bits = memory::alloc_bytes_filled(want, 0);  // nothing allocates until it is stored
    SeriesBuffer* b = memory::buffer(bits);
    if (old) {
        const SeriesBuffer* o = memory::buffer(old);
        std::copy_n(o->head_ptr(), have, memory::unwatched_head(b));
    }
    memory::set_tail(b, b->head + static_cast<u32>(want));
    *wide_bits_cell(ctx) = cell::make(type::binary, 0, bits, 0);
}

// Adds the symbol, which the caller found absent, and returns its slot. In
// the global context a spelling whose case variant is already there shares
// that variant's slot. `no_variant`: the caller's lookup ignored case, so no
// variant is there and the word list is not probed for one again.
i32 append_word(Node ctx, i32 sym, bool no_variant) {
    own_words(ctx);
    const i32 shared = ctx == global && !no_variant ? find_word(ctx, sym, true) : -1;
    i32 pos = -1;
    hashtable::find_word(word_list(ctx), sym, false, ctx, &pos);
    if (shared >= 0) own_word_at(ctx, pos)->data3 = static_cast<u32>(shared);
    append_value(ctx);
    reserve_assigned(ctx);
    return shared >= 0 ? shared : pos;
}

// The slot a word takes when it is added to ctx: its case variant's, or the
// next position. Known before the add, so that the word can be updated
// before anything moves.
i32 slot_for(Node ctx, i32 sym) {
    const i32 s = find_word(ctx, sym, true);
    return s >= 0 ? s : length(ctx);
}

// The slot written by set_in and set_integer, resolving (and storing in the
// word) a slot of -1: exact lookup first, else add_word. Returns the slot;
// *word_copy receives the word with the slot, taken before any allocation.
i32 resolve_slot(Cell& word, Node ctx, Cell* word_copy, Cell& value) {
    i32 index = index_of(word);
    if (index < 0) {
        const i32 sym = symbol_of(word);
        index = find_word(ctx, sym, false);
        if (index < 0) {
            index = slot_for(ctx, sym);
            word.data3 = static_cast<u32>(index);
            *word_copy = word;
            Held held(value);
            add_word(ctx, *word_copy);
            value = held.release();
            return index;
        }
        word.data3 = static_cast<u32>(index);
    }
    *word_copy = word;
    return index;
}

// symbol::canonical without the call: binding asks it once a word. The
// symbol table is read where it is (nothing here allocates meanwhile).
inline i32 canonical_of(i32 id) {
    const Cell* cells = reinterpret_cast<const Cell*>(memory::read_data(memory::buffer(symbol::block)));
    const i32 alias = static_cast<i32>(cells[id - 1].data1);
    return alias > 0 ? alias : id;
}

bool bindable_series(u32 t) {
    switch (t) {
        case type::block: case type::paren: case type::path: case type::lit_path:
        case type::set_path: case type::get_path: case type::hash: case type::map: return true;
        default: return false;
    }
}

bool bindable_word(u32 t) { return t >= type::word && t <= type::refinement; }

// The cells in use of a list's buffer (every bindable series keeps cells).
inline i32 cell_count(const SeriesBuffer* s) { return static_cast<i32>((s->tail - s->head) / sizeof(Cell)); }

// One bind of a block's words to a context. Its first words are looked up
// in the context's word list; once a walk has looked up more than a quarter
// of the context's words, the context's slots are laid out once in a table
// by canonical symbol and every later word costs one index (a function body
// bound to its locals, an object's spec to its fields). The table is laid
// out and cleared within one bind, which allocates nothing and evaluates
// nothing, so the context's words cannot change meanwhile.
class BindWalk {
public:
    BindWalk(Node ctx, bool self_) : ctx_(ctx), self_(self_) {}
    ~BindWalk() {
        if (!filled_) return;
        const i32 n = length(ctx_);
        for (i32 pos = 0; pos < n; pos++) table_[static_cast<size_t>(symbol::canonical(symbol_of(*word_at(ctx_, pos))))] = 0;
        busy_ = false;
    }

    void series(Node node, i32 head) {
        if (!node || cycles::find(node)) return;
        if (memory::lazy_q(node) && head <= 0) {
            // A list still in the boot image: its stand-in's words are
            // bound, one of each, for all the words they stand for.
            symbols_ = symbol_cells();
            i32 count;
            Cell* c = memory::stand_in_words(node, count);
            for (i32 i = 0; i < count; i++) {
                const u32 t = cell::type_of(c[i]);
                if (bindable_word(t)) any_word(c[i], t);
            }
            return;
        }
        cycles::Guard guard(node);
        symbols_ = symbol_cells();
        // Binding allocates nothing, so the cells stay where they are
        // between two nested series; they are fetched again after each one
        // anyway, so the walk never leans on an address across the recursion.
        i32 i = head < 0 ? 0 : head;
        SeriesBuffer* s = memory::buffer(node);
        i32 count = cell_count(s);
        Cell* c = memory::cells_for_write(s);
        for (; i < count; i++) {
            const u32 t = cell::type_of(c[i]);
            if (bindable_word(t)) {
                any_word(c[i], t);
            } else if (bindable_series(t)) {
                series(cell::node(c[i]), cell::head_index(c[i]));
                s = memory::buffer(node);
                count = cell_count(s);
                c = memory::cells_for_write(s);
            }
        }
    }

    // The new list `node`, a shallow copy of the list `source`, made a deep
    // copy as copy/deep makes one (every nested series copied, a list
    // nested in itself an error) with its words bound on the way: one walk
    // instead of a copy and then a bind. A series that is not copied (a
    // map!) is bound where it is, as a bind of the copy would bind it.
    // Copying allocates: the cells are fetched again after each nested
    // copy. The context's words cannot change meanwhile (nothing is
    // evaluated), so the table stays right.
    void copy(Node source, Node node) {
        if (cycles::find(source)) {
            cycles::reset();
            fire(ErrorId::internal_no_cycle);
        }
        cycles::Guard guard(source);
        symbols_ = symbol_cells();  // the caller may have allocated since
        SeriesBuffer* s = memory::buffer(node);
        i32 count = static_cast<i32>(s->length());
        Cell* c = memory::cells_for_write(s);
        for (i32 i = 0; i < count; i++) {
            const u32 t = cell::type_of(c[i]);
            if (bindable_word(t)) {
                any_word(c[i], t);
                continue;
            }
            if (!series::series_q(t)) {
                if (bindable_series(t)) {
                    series(cell::node(c[i]), cell::head_index(c[i]));
                    s = memory::buffer(node);
                    count = static_cast<i32>(s->length());
                    c = memory::cells_for_write(s);
                }
                continue;
            }
            stack::Mark mark;
            Cell* from = stack::push(c[i]);
            Cell* result = stack::push(none::value);
            if (series::block_like_q(t) && t != type::hash) {
                // What block::copy does for a list: a shallow copy, then
                // its cells copied in turn.
                series::copy(from, result, nullptr, false, nullptr);
                copy(cell::node(*from), cell::node(*result));
            } else {
                actions::copy(from, result, nullptr, true, nullptr);
                if (bindable_series(cell::type_of(*result))) series(cell::node(*result), cell::head_index(*result));
            }
            symbols_ = symbol_cells();  // the copy may have moved the symbol table
            s = memory::buffer(node);
            count = static_cast<i32>(s->length());
            c = memory::cells_for_write(s);
            c[i] = *result;
        }
    }

private:
    void any_word(Cell& c, u32 t) {
        if (self_ && t == type::word && symbol_of(c) == words::sym::self) {
            c.data1 = ctx_;
            c.data3 = 0xFFFFFFFFu;
        } else {
            word(c);
        }
    }

    // The symbol table's cells, fetched where a series or a copy is walked
    // and after each nested copy (nothing else here allocates): a word's
    // lookup reads them without a test.
    static const Cell* symbol_cells() {
        return reinterpret_cast<const Cell*>(memory::read_data(memory::buffer(symbol::block)));
    }

    void word(Cell& c) {
        if (filled_) {
            const i32 id = symbol_of(c);
            const i32 alias = static_cast<i32>(symbols_[id - 1].data1);
            const size_t canon = static_cast<size_t>(alias > 0 ? alias : id);
            const i32 slot = canon < slots_size_ ? slots_[canon] - 1 : -1;
            if (slot >= 0) {
                c.data1 = ctx_;
                c.data3 = static_cast<u32>(slot);
            }
            return;
        }
        bind_word(ctx_, c);
        if (++lookups_ == limit_) fill();
    }

    // Lays out the table, unless another bind holds it, the context is the
    // global one (its hash index is as quick, and case variants share
    // slots there), or two of its words are case variants of one name (a
    // word list search then finds the first; a table would keep one).
    void fill() {
        if (busy_ || ctx_ == global) return;
        const i32 n = length(ctx_);
        for (i32 pos = 0; pos < n; pos++) {
            const size_t canon = static_cast<size_t>(symbol::canonical(symbol_of(*word_at(ctx_, pos))));
            if (canon >= table_.size()) table_.resize(canon + canon / 2 + 64, 0);
            if (table_[canon]) {
                for (i32 k = 0; k < pos; k++) table_[static_cast<size_t>(symbol::canonical(symbol_of(*word_at(ctx_, k))))] = 0;
                return;
            }
            table_[canon] = slot_at(ctx_, pos) + 1;
        }
        filled_ = busy_ = true;
        slots_ = table_.data();
        slots_size_ = table_.size();
    }

    const Node ctx_;
    const bool self_;
    bool filled_ = false;
    i32 lookups_ = 0;
    const i32 limit_ = length(ctx_) / 4 + 8;
    const Cell* symbols_ = nullptr;
    // table_'s cells while this walk holds it.
    const i32* slots_ = nullptr;
    size_t slots_size_ = 0;
    // Slot + 1 by canonical symbol, 0 where the context has no such word.
    static inline std::vector<i32> table_;
    static inline bool busy_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Access

Node word_block(Node ctx) { return hashtable::get_block(ctx); }

const Cell* word_at(Node ctx, i32 i) { return hashtable::block_cell(ctx, i); }

Cell word_of(Node ctx, i32 i) {
    const Cell& w = *word_at(ctx, i);
    return cell::make(type::word, ctx, w.data2, w.data3);
}

i32 length(Node ctx) { return static_cast<i32>(memory::buffer(word_block(ctx))->length()); }

// ---------------------------------------------------------------------------
// Making

Node create(i32 slots, bool values_on_stack, bool object, Node source, u32 kind) {
    if (slots <= 0) slots = 1;
    const Node ctx = memory::alloc_cells(2);
    {
        SeriesBuffer* s = memory::buffer(ctx);
        memory::set_tail(s, s->head + 2 * sizeof(Cell));
        u32 header = type::context | ((kind << kind_shift) & kind_mask);
        if (values_on_stack) header |= on_stack;
        if (object) header |= for_object;
        memory::cells_for_write(s)[0] = cell::make(header);
        memory::cells_for_write(s)[1] = unset::value;
    }
    // A word bound to the context keeps it alive while its parts are made.
    Held holder(cell::make(type::word, ctx, 0, 0xFFFFFFFFu));

    Node table;
    i32 words = 0;
    if (source && object && !values_on_stack && kind == kind::object) {
        // One layout for both: the list is shared, its cells bound to neither.
        Cell* src = cell_of(source);
        if (!(src->header & shared_words)) {
            src->header |= shared_words;
            for (i32 i = 0, n = length(source); i < n; i++) own_word_at(source, i)->data1 = 0;
        }
        Cell* c = cell_of(ctx);
        c->data1 = src->data1;
        c->data3 = src->data3;
        c->header |= shared_words;
        words = length(ctx);
    } else if (source) {
        const Cell src = *cell_of(source);
        table = hashtable::init(slots, &src, hashtable::kind::symbols, 2);
        cell_of(ctx)->data1 = table;
        cell_of(ctx)->data3 = src.data3;
        words = length(ctx);
        for (i32 i = 0; i < words; i++) own_word_at(ctx, i)->data1 = ctx;
    } else {
        table = hashtable::init(slots, nullptr, hashtable::kind::symbols, 2);
        cell_of(ctx)->data1 = table;
    }
    if (!values_on_stack) {
        const Node vals = memory::alloc_cells(slots > words ? slots : words);
        SeriesBuffer* v = memory::buffer(vals);
        for (i32 i = 0; i < words; i++) memory::cells_for_write(v)[i] = unset::value;
        memory::set_tail(v, v->head + static_cast<u32>(words) * sizeof(Cell));
        cell_of(ctx)->data2 = vals;
    }
    if (source && words > 32) {
        reserve_assigned(ctx);
        if (const Cell* from = wide_bits_cell(source)) {
            const Cell* to = wide_bits_cell(ctx);
            if (to && cell::type_of(*from) == type::binary) {
                const SeriesBuffer* f = memory::buffer(cell::node(*from));
                SeriesBuffer* t = memory::buffer(cell::node(*to));
                std::copy_n(f->head_ptr(), std::min(f->length(), t->length()), memory::unwatched_head(t));
            }
        }
    }
    holder.release();
    return ctx;
}

Node create_sharing(const Cell& source_holder, i32 record) {
    const Node ctx = memory::alloc_cells(2 + record);
    // Read after the allocation: a cycle it ran may have renumbered it.
    const Node source = source_holder.data1;
    Cell* src = cell_of(source);
    if (!(src->header & shared_words)) {
        src->header |= shared_words;
        for (i32 i = 0, n = length(source); i < n; i++) own_word_at(source, i)->data1 = 0;
    }
    // A new buffer, its head at 0: nobody watches it yet.
    SeriesBuffer* s = memory::buffer(ctx);
    const u32 header = type::context | ((kind::function << kind_shift) & kind_mask) | on_stack | shared_words;
    Cell* c = reinterpret_cast<Cell*>(memory::unwatched_data(s));
    c[0] = cell::make(header, src->data1, 0, src->data3);
    c[1] = unset::value;
    for (i32 i = 0; i < record; i++) c[2 + i] = unset::value;
    memory::unwatched_set_head(s, record ? 2 * sizeof(Cell) : 0);
    memory::unwatched_set_tail(s, static_cast<u32>(2 + record) * sizeof(Cell));
    return ctx;
}

Node make(const Cell& spec_value, bool values_on_stack, bool object, u32 kind) {
    const Cell spec = spec_value;
    const Node node = cell::node(spec);
    const i32 head = cell::head_index(spec) < 0 ? 0 : cell::head_index(spec);
    auto takes_slot = [](u32 t) {
        return t == type::word || t == type::get_word || t == type::lit_word || t == type::refinement;
    };
    i32 count = 0;
    {
        SeriesBuffer* s = memory::buffer(node);
        for (i32 i = head; i < static_cast<i32>(s->length()); i++)
            if (takes_slot(cell::type_of(s->cells()[i]))) count++;
    }
    Held held_spec(spec);
    const Node ctx = create(count, values_on_stack, object, 0, kind);
    Held holder(cell::make(type::word, ctx, 0, 0xFFFFFFFFu));
    for (i32 i = head; i < static_cast<i32>(memory::buffer(node)->length()); i++) {
        const Cell w = memory::buffer(node)->cells()[i];
        if (takes_slot(cell::type_of(w))) add_word(ctx, w);
    }
    holder.release();
    held_spec.release();
    return ctx;
}

// --- Layouts of spec blocks --------------------------------------------------------

namespace {

// One cached layout: the spec block (node and head) and the base's word
// list it was made for. The keys are hints only: a layout is used after
// spec_fits has checked it against the block as it is now.
struct Layout {
    Node spec;
    i32 head;
    Node base;
    Node layout;  // a context: kept alive (and renumbered) by mark_layouts
};
constexpr u32 layout_count = 64;
Layout layouts[layout_count];
u32 layouts_generation = 0;
u32 layouts_seen = 0;    // collector cycles when the cache was last checked
u32 layouts_marked = 0;  // cycles that have marked it since

void mark_layouts() {
    layouts_marked++;
    for (Layout& l : layouts)
        if (l.layout) collector::mark_context(&l.layout);
}

// Empties the cache unless every collection since the last check marked it
// (a new start-up forgets the marker: it is registered again).
void check_layouts() {
    const u32 cycles = collector::cycles();
    if (layouts_generation == memory::generation && cycles - layouts_seen == layouts_marked) {
        layouts_seen = cycles;
        layouts_marked = 0;
        return;
    }
    for (Layout& l : layouts) l = Layout{};
    collector::unregister_marker(mark_layouts);
    collector::register_marker(mark_layouts);
    layouts_generation = memory::generation;
    layouts_seen = cycles;
    layouts_marked = 0;
}

// True when adding the spec's set-words in order to a context holding the
// base's words (none without a base) gives exactly the layout's words.
bool spec_fits(const Cell& spec, Node base, Node layout) {
    const i32 n = length(layout);
    i32 k = 0;
    if (base) {
        const i32 b = length(base);
        if (b > n) return false;
        for (; k < b; k++)
            if (word_at(base, k)->data2 != word_at(layout, k)->data2) return false;
    }
    const SeriesBuffer* s = memory::buffer(cell::node(spec));
    const Cell* cells = s->cells();
    for (i32 i = std::max(cell::head_index(spec), 0), len = static_cast<i32>(s->length()); i < len; i++) {
        if (cell::type_of(cells[i]) != type::set_word) continue;
        const i32 sym = symbol_of(cells[i]);
        if (k < n && static_cast<i32>(word_at(layout, k)->data2) == sym) {
            k++;
            continue;
        }
        // Only a word already added (a case variant, a base word) is passed over.
        const i32 at = find_word(layout, sym, true);
        if (at < 0 || at >= k) return false;
    }
    return k == n;
}

}  // namespace

Node layout_for_spec(const Cell& spec_value, Node base) {
    const Cell spec = spec_value;
    check_layouts();
    const Node node = cell::node(spec);
    const i32 head = std::max(cell::head_index(spec), 0);
    const Node base_list = base ? word_list(base) : 0;
    Layout& entry = layouts[((node * 2654435761u) ^ (base_list * 40503u) ^ static_cast<u32>(head)) % layout_count];
    if (entry.layout && entry.spec == node && entry.head == head && entry.base == base_list &&
        spec_fits(spec, base, entry.layout))
        return entry.layout;

    Held held_spec(spec);
    i32 count = 0;
    {
        const SeriesBuffer* s = memory::buffer(node);
        for (i32 i = head, len = static_cast<i32>(s->length()); i < len; i++)
            if (cell::type_of(s->cells()[i]) == type::set_word) count++;
    }
    const Node layout = base ? create(length(base) + count, false, true, base, kind::object)
                             : create(count, false, true, 0, kind::object);
    Held holder(cell::make(type::word, layout, 0, 0xFFFFFFFFu));
    collect_set_words(layout, spec);
    // A layout holds names only: its objects get values and bits of their own.
    Cell* c = cell_of(layout);
    c->data2 = 0;
    c->data3 = 0;
    c->header |= shared_words;
    if (const Cell* wide = wide_bits_cell(layout); wide && cell::type_of(*wide) == type::binary) {
        SeriesBuffer* b = memory::buffer(cell::node(*wide));
        memory::fill_bytes(memory::unwatched_head(b), memory::unwatched_head(b) + b->length(), 0);
    }
    for (i32 i = 0, n = length(layout); i < n; i++)
        if (!(word_at(layout, i)->data1 == 0)) own_word_at(layout, i)->data1 = 0;
    holder.release();
    held_spec.release();
    entry = Layout{node, head, base_list, layout};
    return layout;
}

void init_global() { global = create(global_slots, false, false, 0, kind::global); }

void init() { registry::add(type::context, 0, "context!", ActionTable{}); }

// ---------------------------------------------------------------------------
// Words

i32 find_word(Node ctx, i32 sym, bool case_) {
    return slot_at(ctx, hashtable::find_word(word_list(ctx), sym, case_, 0, nullptr));
}

const Cell* find_word_cell(Node ctx, i32 sym, bool case_) {
    const i32 pos = hashtable::find_word(word_list(ctx), sym, case_, 0, nullptr);
    return pos < 0 ? nullptr : word_at(ctx, pos);
}

i32 find_word_in(Node ctx, i32 sym, bool case_, bool add, i32* index) {
    const i32 slot = find_word(ctx, sym, case_);
    if (slot >= 0 || !add) {
        if (index && slot >= 0) *index = slot;
        return slot;
    }
    const i32 added = append_word(ctx, sym, case_);
    if (index) *index = added;
    return -1;
}

namespace {

// The slot of the word or of a case variant of it, as find_word finds it
// ignoring case; when neither is there the word is added as append_word
// adds it, and `added` is set. A context with a word list of its own takes
// one probe of the list for both.
i32 find_or_append(Node ctx, i32 sym, bool& added) {
    added = false;
    if (cell_of(ctx)->header & shared_words) {
        const i32 slot = find_word(ctx, sym, true);
        if (slot >= 0) return slot;
        added = true;
        return append_word(ctx, sym, true);
    }
    i32 pos = -1;
    const i32 at = hashtable::find_word(word_list(ctx), sym, true, ctx, &pos);
    if (at >= 0) return slot_at(ctx, at);
    added = true;
    append_value(ctx);
    reserve_assigned(ctx);
    return pos;
}

}  // namespace

i32 add_word(Node ctx, const Cell& word) {
    bool added;
    return find_or_append(ctx, symbol_of(word), added);
}

Cell* add_with(Node ctx, const Cell& word, const Cell& value) {
    const i32 sym = symbol_of(word);
    Held held(value);
    bool added;
    const i32 slot = find_or_append(ctx, sym, added);
    if (!added) {
        held.release();
        return nullptr;
    }
    const Cell v = held.release();
    Cell* vals = values(ctx);
    if (!vals) return nullptr;  // a function that is not running has nowhere to keep it
    vals[slot] = v;
    return vals + slot;
}

void set_or_add(Node ctx, const Cell& word, const Cell& value) {
    const i32 sym = symbol_of(word);
    i32 slot = find_word(ctx, sym, true);
    Cell v = value;
    if (slot < 0) {
        Held held(v);
        slot = append_word(ctx, sym, true);
        v = held.release();
    }
    Cell* vals = values(ctx);
    if (!vals) fire(ErrorId::script_not_in_context, word);
    vals[slot] = v;
}

bool collect_set_words(Node ctx, const Cell& block) {
    const i32 before = length(ctx);
    const Node node = cell::node(block);
    Held held(block);
    const i32 head = cell::head_index(block) < 0 ? 0 : cell::head_index(block);
    for (i32 i = head; i < static_cast<i32>(memory::buffer(node)->length()); i++) {
        const Cell w = memory::buffer(node)->cells()[i];
        if (cell::type_of(w) == type::set_word) add_word(ctx, w);
    }
    held.release();
    return length(ctx) > before;
}

Cell add_global_word(i32 sym, bool case_, bool spelling) {
    const i32 pos = hashtable::find_word(word_list(global), sym, case_, 0, nullptr);
    if (pos >= 0) {
        Cell w = *word_at(global, pos);
        if (spelling) w.data2 = static_cast<u32>(sym);
        return w;
    }
    const i32 slot = append_word(global, sym, case_);
    return cell::make(type::word, global, static_cast<u32>(sym), static_cast<u32>(slot));
}

void add_global_words(const i32* syms, i32 n, i32* slots) {
    if (n <= 0) return;
    const Node list = word_list(global);
    hashtable::Table* t = hashtable::record(list);
    if (t->keys && static_cast<i64>(t->occupied) + n >= t->limit)
        hashtable::resize_in_place(list, static_cast<i32>(std::min<i64>((static_cast<i64>(t->size) + n) * 2, INT32_MAX)));
    // The global context is no object and never on the stack: a new word
    // gains an unset value and no assigned bit.
    for (i32 i = 0; i < n; i++) {
        i32 pos = -1;
        const i32 at = hashtable::find_word(list, syms[i], true, global, &pos);
        if (at >= 0) {
            slots[i] = slot_at(global, at);
            continue;
        }
        *memory::alloc_tail(cell_of(global)->data2) = unset::value;
        slots[i] = pos;
    }
}

Cell make_global_word(i32 sym) {
    const Cell w = add_global_word(sym, false, false);
    if (root_allocation && root_block()) *memory::alloc_tail(root_block()) = w;
    return w;
}

// ---------------------------------------------------------------------------
// Assigned fields

void set_assigned_wide(Node ctx, i32 slot) {
    const Cell* c = wide_bits_cell(ctx);
    if (!c || cell::type_of(*c) != type::binary) return;  // no field there (reserve_assigned covers every word)
    SeriesBuffer* b = memory::buffer(cell::node(*c));
    const u32 bit = static_cast<u32>(slot - 32);
    if (bit / 8 < b->length()) memory::unwatched_head(b)[bit / 8] |= static_cast<u8>(1u << (bit % 8));
}

bool assigned_wide_q(Node ctx, i32 slot) {
    const Cell* c = wide_bits_cell(ctx);
    if (!c || cell::type_of(*c) != type::binary) return false;
    const SeriesBuffer* b = memory::buffer(cell::node(*c));
    const u32 bit = static_cast<u32>(slot - 32);
    return bit / 8 < b->length() && ((b->head_ptr()[bit / 8] >> (bit % 8)) & 1u);
}

void clear_assigned(Node ctx, i32 slot) {
    if (slot < 32) {
        cell_of(ctx)->data3 &= ~(1u << slot);
        return;
    }
    const Cell* c = wide_bits_cell(ctx);
    if (!c || cell::type_of(*c) != type::binary) return;
    SeriesBuffer* b = memory::buffer(cell::node(*c));
    const u32 bit = static_cast<u32>(slot - 32);
    if (bit / 8 < b->length()) memory::unwatched_head(b)[bit / 8] &= static_cast<u8>(~(1u << (bit % 8)));
}

void clear_assigned(Node ctx) {
    cell_of(ctx)->data3 = 0;
    if (const Cell* c = wide_bits_cell(ctx); c && cell::type_of(*c) == type::binary) {
        SeriesBuffer* b = memory::buffer(cell::node(*c));
        memory::fill_bytes(memory::unwatched_head(b), memory::unwatched_head(b) + b->length(), 0);
    }
}

// ---------------------------------------------------------------------------
// Values

Cell* find_value(i32 sym, Node ctx) {
    if (on_stack_q(ctx)) ctx = global;
    const i32 slot = find_word(ctx, sym, true);
    if (slot < 0) return nullptr;
    Cell* vals = values(ctx);
    return vals ? vals + slot : nullptr;
}

void set_global(i32 sym, const Cell& value) {
    i32 slot = find_word(global, sym, false);
    Cell v = value;
    if (slot < 0) {
        Held held(v);
        slot = index_of(make_global_word(sym));
        v = held.release();
    }
    values(global)[slot] = v;
}

Cell* global_slot(i32 sym) {
    const i32 slot = find_word(global, sym, true);
    return slot < 0 ? nullptr : values(global) + slot;
}

Cell* get_slow(const Cell& word) {
    const Node ctx = word.data1;
    if (!ctx) fire(ErrorId::script_not_defined, word);
    const i32 index = index_of(word);
    if (index >= 0) [[likely]] {
        Cell* vals = values(ctx);
        if (!vals) fire(ErrorId::script_not_in_context, word);
        return vals + index;
    }
    if (symbol_of(word) == words::sym::self) return self(ctx);
    fire(ErrorId::script_no_value, word);
}

void set_on_change_hook(OnChange hook) { on_change = hook; }

Cell* set_in(Cell& word, const Cell& value, Node ctx, bool notify) {
    Cell v = value, w;
    const i32 index = resolve_slot(word, ctx, &w, v);
    Cell* vals = values(ctx);
    if (!vals) fire(ErrorId::script_not_in_context, w);
    if (object_values_q(ctx)) {
        set_assigned(ctx, index);
        const Cell owner = *self(ctx);
        if (notify && on_change && cell::type_of(owner) == type::object && owner.data3 != 0) {
            // The handler evaluates: everything it gets lives on the stack.
            Cell* saved = stack::top;
            Cell* args = stack::push_value(owner);
            stack::push_value(w);
            stack::push_value(vals[index]);
            stack::push_value(v);
            values(ctx)[index] = v;
            on_change(args, args + 1, args + 2, args + 3);
            stack::top = saved;
            return values(ctx) + index;
        }
    }
    vals[index] = v;
    return vals + index;
}

Cell* set_slow(Cell& word, const Cell& value) {
    const Node ctx = word.data1;
    if (!ctx) fire(ErrorId::script_not_defined, word);
    return set_in(word, value, ctx, true);
}

void set_integer(Node ctx, Cell& word, i32 value) {
    Cell v = cell::integer(value), w;
    const i32 index = resolve_slot(word, ctx, &w, v);
    Cell* vals = values(ctx);
    if (!vals) fire(ErrorId::script_not_in_context, w);
    vals[index] = v;
}

// ---------------------------------------------------------------------------
// Binding

i32 bind_word(Node ctx, Cell& word) {
    const i32 slot = find_word(ctx, symbol_of(word), true);
    if (slot < 0) return -1;
    word.data1 = ctx;
    word.data3 = static_cast<u32>(slot);
    return slot;
}

namespace {

// The words of a context of at most flat_words words, as a flat walk binds
// to them: canonical symbols and slots side by side, searched in order.
// The word list and the symbol table are read where they are: nothing
// allocates while a walk binds.
struct FlatWords {
    Node ctx;
    const Cell* symbols;
    FlatList own;
    const FlatList* list = &own;
    explicit FlatWords(Node context) : FlatWords(context, nullptr) {}
    FlatWords(Node context, const FlatList* given)
        : ctx(context), symbols(reinterpret_cast<const Cell*>(memory::read_data(memory::buffer(symbol::block)))) {
        if (given) {
            list = given;
            return;
        }
        own.count = length(context);
        if (own.count > flat_words) return;
        const Cell* w = reinterpret_cast<const Cell*>(memory::read_data(memory::buffer(word_block(ctx))));
        for (i32 k = 0; k < own.count; k++) {
            own.syms[k] = canonical(symbol_of(w[k]));
            own.slots[k] = w[k].data3;
        }
    }
    FlatWords(const FlatWords&) = delete;
    FlatWords& operator=(const FlatWords&) = delete;
    bool fits() const { return list->count <= flat_words; }
    i32 canonical(i32 id) const {
        const i32 alias = static_cast<i32>(symbols[id - 1].data1);
        return alias > 0 ? alias : id;
    }
    // Binds the cell to ctx when it is a word of one of its words.
    void bind(Cell& v) const {
        if (!bindable_word(cell::type_of(v))) return;
        const i32 sym = canonical(symbol_of(v));
        for (i32 k = 0; k < list->count; k++) {
            if (list->syms[k] != sym) continue;
            v.data1 = ctx;
            v.data3 = list->slots[k];
            return;
        }
    }
};

// Whether the cells hold no series or map: binding them binds no block
// within, and a copy of them copies no series (as copy/deep would).
inline bool flat_cell_q(const Cell& c) {
    const u32 t = cell::type_of(c);
    return !series::series_q(t) && !bindable_series(t);
}

}  // namespace

Node copy_bound_flat(const Cell& block, Node ctx) {
    const Node src = cell::node(block);
    if (length(ctx) > flat_words || cycles::find(src)) return 0;
    const i32 len = static_cast<i32>(memory::buffer(src)->length());
    const i32 from = std::clamp(cell::head_index(block), 0, len);
    const i32 count = len - from;
    {
        const Cell* c = memory::read_cells(src) + from;
        for (i32 i = 0; i < count; i++)
            if (!flat_cell_q(c[i])) return 0;
    }
    const Node n = memory::alloc_series(count > 0 ? count : 1, sizeof(Cell), 0);
    const FlatWords words(ctx);
    SeriesBuffer* s = memory::buffer(src);
    SeriesBuffer* d = memory::buffer(n);
    // A copy is a new series: nobody watches it yet (as series::copy).
    constexpr u32 kept = ~(sflag::fixed | sflag::big | sflag::mark | sflag::owned | sflag::mid_head | sflag::watched);
    d->flags = (s->flags & kept) | (d->flags & (sflag::fixed | sflag::big));
    const Cell* from_cells = memory::read_cells(s) + from;
    Cell* to = reinterpret_cast<Cell*>(memory::unwatched_data(d));
    for (i32 i = 0; i < count; i++) {
        Cell v = from_cells[i];
        words.bind(v);
        to[i] = v;
    }
    memory::set_tail(d, static_cast<u32>(count) * sizeof(Cell));
    return n;
}

bool flat_list(Node ctx, FlatList& out) {
    const FlatWords words(ctx);
    if (!words.fits()) return false;
    out = words.own;
    return true;
}

namespace {

bool bind_flat_with(const Cell& block, const FlatWords& words) {
    SeriesBuffer* s = memory::buffer(cell::node(block));
    Cell* c = memory::cells_for_write(s);
    // A word bound before a series is met binds to ctx whichever way the
    // caller goes on, so the check is made in the same walk.
    for (i32 i = 0, n = static_cast<i32>(s->length()); i < n; i++) {
        if (!flat_cell_q(c[i])) return false;
        words.bind(c[i]);
    }
    return true;
}

}  // namespace

bool bind_flat(const Cell& block, Node ctx) {
    if (cell::head_index(block) != 0) return false;
    const FlatWords words(ctx);
    if (!words.fits()) return false;
    return bind_flat_with(block, words);
}

bool bind_flat(const Cell& block, Node ctx, const FlatList& words) {
    if (cell::head_index(block) != 0) return false;
    return bind_flat_with(block, FlatWords(ctx, &words));
}

void bind(const Cell& block, Node ctx, bool self_) {
    BindWalk walk(ctx, self_);
    walk.series(cell::node(block), cell::head_index(block));
}

Cell* copy_bound(Cell* list, Cell* result, Node ctx) {
    const u32 t = cell::type_of(*list);
    if (!series::block_like_q(t) || t == type::hash) {
        actions::copy(list, result, nullptr, true, nullptr);
        bind(*result, ctx, false);
        return result;
    }
    series::copy(list, result, nullptr, false, nullptr);
    BindWalk walk(ctx, false);
    walk.copy(cell::node(*list), cell::node(*result));
    return result;
}

Node clone(Cell& value, u32 kind) {
    const Node old = value.data1;
    const u32 header = cell_of(old)->header;
    Held held(value);
    const Node fresh =
        create(length(old), (header & on_stack) != 0, (header & for_object) != 0, old, kind);
    Cell v = held.release();
    v.data1 = fresh;
    *self(fresh) = v;
    value = v;
    return fresh;
}

}  // namespace oru::context
