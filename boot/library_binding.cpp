// The hidden library context and the rebinding of start-up function bodies.
// The context's node is a collector root (a mark callback) from the moment it
// is made. The walk over bodies allocates nothing, so the cells it rewrites
// stay where they are while it runs.
#include "boot/library_binding.h"

#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/memory.h"

#include <vector>

namespace oru::boot {

namespace {

Node library_context = 0;

void mark_library() {
    if (library_context) collector::mark_context(&library_context);
}

bool function_type_q(u32 t) {
    return t == type::native || t == type::action || t == type::op || t == type::function || t == type::routine;
}

bool word_type_q(u32 t) {
    return t == type::word || t == type::get_word || t == type::set_word || t == type::lit_word;
}

bool block_type_q(u32 t) {
    return t == type::block || t == type::paren || t == type::path || t == type::lit_path ||
           t == type::set_path || t == type::get_path;
}

// The nodes a walk has met: one bit a node id, grown as larger ids come.
struct NodeSet {
    std::vector<u64> bits;
    bool has(Node n) const {
        const size_t word = n >> 6;
        return word < bits.size() && (bits[word] >> (n & 63) & 1);
    }
    // True when n was not in the set (it is now).
    bool insert(Node n) {
        const size_t word = n >> 6;
        if (word >= bits.size()) bits.resize(word + 1 + bits.size() / 2, 0);
        const u64 bit = u64{1} << (n & 63);
        if (bits[word] & bit) return false;
        bits[word] |= bit;
        return true;
    }
};

struct Rebinder {
    NodeSet seen;
    // The hidden context's slot by symbol id (exact spelling, as its
    // lookups were), -1 where it has none: one index a word instead of a
    // search of its word list.
    std::vector<i32> slots;
    // While a deferred body's source is walked: the function's context,
    // whose words the body's copy will bind to it (0 otherwise). Such a
    // source is only read (the walk rewrites nothing in it): the copy made
    // on first use has its words rewritten then (rebind_made_body). Its
    // blocks are noted apart: a block met there and again in a body that is
    // rewritten now is rewritten there.
    Node locals = 0;
    bool reading = false;
    NodeSet read;
    // What the reading went through, for watch_read_sources: the blocks
    // read, and the other series met in them (watched deeply: a hash! is
    // not read into).
    std::vector<Node> read_blocks;
    std::vector<Node> other_series;

    Rebinder() {
        const i32 n = context::length(library_context);
        for (i32 pos = 0; pos < n; pos++) {
            const Cell* w = context::word_at(library_context, pos);
            const size_t sym = static_cast<size_t>(word::symbol_of(*w));
            if (sym >= slots.size()) slots.resize(sym + 1, -1);
            // The word's own slot: each spelling is in the list once, so
            // the exact lookup would find this word.
            if (slots[sym] < 0) slots[sym] = static_cast<i32>(w->data3);
        }
    }

    i32 slot_of(i32 sym) const {
        return static_cast<size_t>(sym) < slots.size() ? slots[static_cast<size_t>(sym)] : -1;
    }

    // Rewrites the words of a block's cells, nested blocks included. The
    // walk allocates nothing: the cells are fetched once a block.
    void block(Node n) {
        if (!n || !(reading ? read.insert(n) : seen.insert(n))) return;
        if (reading) read_blocks.push_back(n);
        // A list still in the boot image: its stand-in's words, one of each.
        if (memory::lazy_q(n)) {
            i32 count;
            Cell* c = memory::stand_in_words(n, count);
            for (i32 i = 0; i < count; i++) cell(c[i]);
            return;
        }
        SeriesBuffer* s = memory::buffer(n);
        const i32 count = static_cast<i32>((s->tail - s->head) / sizeof(Cell));
        Cell* c = memory::cells_for_write(s);
        for (i32 i = 0; i < count; i++) cell(c[i]);
    }

    void cell(Cell& c) {
        const u32 t = cell::type_of(c);
        if ((t == type::word || t == type::get_word) && c.data1 == context::global) {
            if (reading) return;
            const i32 slot = slot_of(word::symbol_of(c));
            if (slot >= 0) {
                c.data1 = library_context;
                c.data3 = static_cast<u32>(slot);
            }
        } else if (word_type_q(t) && c.data1 && c.data1 != context::global && c.data1 != library_context) {
            // A word of a private library context (a helper kept beside the
            // function that uses it): that context's functions are library
            // code too. Most such words are a function's own locals, met
            // many times over: a context already walked costs one test. Not
            // one the copy of a deferred body binds to the function's
            // context: that copy's word leads nowhere.
            if (seen.has(c.data1)) return;
            if (locals && context::find_word(locals, word::symbol_of(c), true) >= 0) return;
            object(c.data1);
        } else if (block_type_q(t)) {
            block(cell::node(c));
        } else if (t == type::function) {
            function(c);
        } else if (t == type::object) {
            object(c.data1);
        } else if (reading && series::series_q(t)) {
            other_series.push_back(cell::node(c));
        }
    }

    // Watches every series the reading went through: each deferred source
    // of a function marked for rebinding, deeply, as the guard would watch
    // it (guard_deferred_sources passes those functions over). Done once
    // the walk has ended: the walk's own writes are no script's.
    void watch_read_sources() const {
        // A list still in the boot image is watched once made (see
        // function::guard_deferred_sources): nothing writes it before.
        for (const Node n : read_blocks)
            if (!memory::lazy_q(n)) memory::watch(n);
        for (const Node n : other_series) function::watch_source_deeply(n);
    }

    void function(const Cell& fn) {
        const Node extra = function::extra_of(fn);
        if (!extra || !seen.insert(extra)) return;
        const Cell body = memory::buffer(extra)->cells()[function::extra::body];
        if (!block_type_q(cell::type_of(body))) return;
        // A deferred body (a paren! of its source) is read for the contexts
        // and functions it leads to, and its copy rewritten when made.
        const bool deferred = cell::type_of(body) == type::paren;
        if (deferred) function::mark_for_rebinding(fn);
        const Node outer = locals;
        const bool was_reading = reading;
        locals = deferred ? function::context_of(fn) : 0;
        reading = deferred;
        block(cell::node(body));
        locals = outer;
        reading = was_reading;
    }

    // The functions held by an object's fields (the system object's, for one).
    void object(Node ctx) {
        if (!ctx || !seen.insert(ctx) || context::on_stack_q(ctx)) return;
        const i32 n = context::length(ctx);
        for (i32 i = 0; i < n; i++) {
            Cell& v = context::values(ctx)[i];
            const u32 t = cell::type_of(v);
            if (t == type::function) function(v);
            else if (t == type::object) object(v.data1);
            else if (t == type::block) functions_in(cell::node(v));
        }
    }

    // The functions listed in a block an object holds (system/view's
    // global event functions); the block's other values are data and keep
    // their bindings.
    void functions_in(Node n) {
        if (!n) return;
        SeriesBuffer* s = memory::buffer(n);
        const i32 count = static_cast<i32>((s->tail - s->head) / sizeof(Cell));
        for (i32 i = 0; i < count; i++) {
            Cell& c = memory::cells_for_write(memory::buffer(n))[i];
            if (cell::type_of(c) == type::function) function(c);
        }
    }
};

// The hidden context's slots by symbol id, kept from bind_library for the
// bodies made later.
std::vector<i32> library_slots;

// A deferred library body just made: its words rewritten as bind_library
// rewrites a body made at once (its blocks are copies of its own; the
// contexts and functions its source leads to were walked then).
void rebind_words(Node n) {
    SeriesBuffer* s = memory::buffer(n);
    const i32 count = static_cast<i32>(s->length());
    Cell* c = memory::cells_for_write(s);
    for (i32 i = 0; i < count; i++) {
        const u32 t = cell::type_of(c[i]);
        if ((t == type::word || t == type::get_word) && c[i].data1 == context::global) {
            const size_t sym = static_cast<size_t>(word::symbol_of(c[i]));
            const i32 slot = sym < library_slots.size() ? library_slots[sym] : -1;
            if (slot >= 0) {
                c[i].data1 = library_context;
                c[i].data3 = static_cast<u32>(slot);
            }
        } else if (block_type_q(t)) {
            rebind_words(cell::node(c[i]));
        }
    }
}

void rebind_made_body(const Cell& body) {
    if (library_context && block_type_q(cell::type_of(body))) rebind_words(cell::node(body));
}

}  // namespace

void reset_library_binding() {
    library_context = 0;
    library_slots.clear();
    function::rebind_made_body = nullptr;
}

void bind_library() {
    static bool registered = false;
    if (!registered) {
        collector::register_marker(mark_library);
        registered = true;
    }
    const Node global = context::global;
    const i32 n = context::length(global);
    i32 functions = 0;
    for (i32 i = 0; i < n; i++)
        if (function_type_q(cell::type_of(context::values(global)[i]))) functions++;
    library_context = context::create(functions, false, false, 0, context::kind::global);
    for (i32 i = 0; i < n; i++) {
        // Each add may move the global buffers: fetch the cells again.
        const Cell value = context::values(global)[i];
        if (!function_type_q(cell::type_of(value))) continue;
        const Cell word = *context::word_at(global, i);
        context::add_with(library_context, word, value);
    }
    Rebinder rebinder;
    library_slots = rebinder.slots;
    function::rebind_made_body = rebind_made_body;
    for (i32 i = 0; i < n; i++) {
        Cell& v = context::values(global)[i];
        const u32 t = cell::type_of(v);
        if (t == type::function) rebinder.function(v);
        else if (t == type::op && ((v.header & flag::op_fn_type_mask) >> flag::op_fn_type_shift) == type::function)
            rebinder.function(v);
        else if (t == type::object) rebinder.object(v.data1);
    }
    rebinder.watch_read_sources();
}

}  // namespace oru::boot
