// function!: the spec dialect, the makers, locals, the arguments description
// and the actions. Blocks are walked by node and cell index and the buffer is
// fetched again after every call that can allocate; what is made here stays
// on the data stack until a rooted value holds it.
#include "runtime/datatypes/function.h"

#include "runtime/actions.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/context_copy.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/words.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace oru::function {

namespace {

// --- Block walking ---------------------------------------------------------

// Cells in use in a block buffer.
i32 length(Node n) { return static_cast<i32>(memory::buffer(n)->length()); }

// A copy of cell i of a block buffer (i counted from the buffer's head).
Cell at(Node n, i32 i) { return memory::buffer(n)->cells()[i]; }

// A series value's position, clamped to [0, length].
i32 position(const Cell& series) {
    const i32 head = cell::head_index(series);
    // At the head: no length read (a body still in the boot image stays so).
    if (head <= 0) return 0;
    return std::clamp(head, 0, length(cell::node(series)));
}

inline u32 type_at(Node n, i32 i) { return i < length(n) ? cell::type_of(at(n, i)) : 0; }

// symbol::canonical without the call (asked once a word of every body a
// `function` walks): the symbol table read where it is, as context.cpp's
// binding reads it.
inline i32 canonical_id(i32 id) {
    const Cell* cells = reinterpret_cast<const Cell*>(memory::read_data(memory::buffer(symbol::block)));
    const i32 alias = static_cast<i32>(cells[id - 1].data1);
    return alias > 0 ? alias : id;
}
// The canonical symbol id of a word-family cell.
inline i32 canonical(const Cell& w) { return canonical_id(static_cast<i32>(w.data2)); }

inline bool is_refinement(const Cell& v, i32 sym) {
    return cell::type_of(v) == type::refinement && canonical(v) == symbol::canonical(sym);
}
inline bool is_local(const Cell& v) { return is_refinement(v, static_cast<i32>(words::refinement::local.data2)); }

inline Cell block_of(Node n) { return cell::make(type::block, 0, n, 0); }

// Appends the value to the block buffer. Taken by value: the allocation may
// move the buffer a referenced cell lies in.
void append(Node n, Cell v) { *memory::alloc_tail(n) = v; }

// The value of a word met in a type block: script/no-value when it has none.
Cell type_word_value(const Cell& w) {
    const Cell v = *word::get(w);
    stack::pop(1);
    return v;
}

}  // namespace

// The extra block is the function's record (its body is a series of its
// own): written unwatched (memory.h).
Cell* extra_cell(const Cell& fn, i32 i) { return memory::unwatched_cells(extra_of(fn)) + i; }

// --- The spec dialect ------------------------------------------------------

i32 attribute_flags(const Cell& block) {
    const Node n = cell::node(block);
    i32 flags = 0;
    for (i32 i = position(block); i < length(n); i++) {
        const Cell v = at(n, i);
        if (cell::type_of(v) != type::word) return -1;
        const i32 sym = canonical(v);
        if (sym == symbol::canonical(words::sym::trace)) flags |= static_cast<i32>(attribute::trace);
        else if (sym == symbol::canonical(words::sym::no_trace)) flags |= static_cast<i32>(attribute::no_trace);
    }
    return flags;
}

void check_type_block(const Cell& block) {
    const Node n = cell::node(block);
    for (i32 i = position(block); i < length(n); i++) {
        Cell v = at(n, i);
        if (cell::type_of(v) == type::word) v = type_word_value(v);
        switch (cell::type_of(v)) {
            case type::datatype: case type::typeset: case type::word: break;
            default: fire(ErrorId::script_invalid_type_spec, v);
        }
    }
}

void check_duplicates(const Cell& spec) {
    const Node n = cell::node(spec);
    std::vector<i32> seen;
    for (i32 i = position(spec); i < length(n); i++) {
        const Cell v = at(n, i);
        switch (cell::type_of(v)) {
            case type::word: case type::lit_word: case type::get_word: case type::refinement: break;
            default: continue;
        }
        const i32 sym = canonical(v);
        if (std::find(seen.begin(), seen.end(), sym) != seen.end()) fire(ErrorId::script_dup_vars, v);
        seen.push_back(sym);
    }
}

namespace {

// The flags of a spec's attribute block, 0 without one (validate's first step).
u32 leading_attributes(const Cell& spec) {
    const Node n = cell::node(spec);
    const i32 i = position(spec);
    if (type_at(n, i) != type::block) return 0;
    const i32 f = attribute_flags(at(n, i));
    if (f < 0) fire(ErrorId::script_bad_func_def, spec);
    return static_cast<u32>(f);
}

}  // namespace

u32 validate(const Cell& spec_value) {
    const Cell spec = spec_value;  // the argument may lie in a buffer that moves
    const Node n = cell::node(spec);
    auto bad = [&spec]() { fire(ErrorId::script_bad_func_def, spec); };
    i32 i = position(spec);
    const u32 flags = leading_attributes(spec);
    if (type_at(n, i) == type::block) i++;  // the attribute block

    bool locals = false;    // after /local
    bool returned = false;  // after return:
    while (i < length(n)) {
        const Cell v = at(n, i++);
        switch (cell::type_of(v)) {
            case type::string: break;  // doc strings go anywhere
            case type::word: case type::lit_word: case type::get_word:
                if (locals) {
                    if (cell::type_of(v) != type::word) bad();
                    break;
                }
                if (returned) bad();
                if (type_at(n, i) == type::block) check_type_block(at(n, i++));
                while (type_at(n, i) == type::string) i++;
                if (type_at(n, i) == type::block) bad();  // the type block must come before the doc strings
                break;
            case type::refinement: {
                if (!is_local(v) && (locals || returned)) bad();
                if (is_local(v)) locals = true;
                switch (type_at(n, i)) {
                    case 0: case type::word: case type::get_word: case type::lit_word: case type::refinement:
                    case type::set_word: case type::string: break;
                    default: bad();
                }
                break;
            }
            case type::set_word:
                if (canonical(v) != symbol::canonical(words::sym::return_) || returned || locals) bad();
                returned = true;
                if (type_at(n, i) != type::block) bad();
                i++;  // the return type block is not checked
                switch (type_at(n, i)) {
                    case 0: case type::refinement: case type::string: break;
                    default: bad();
                }
                break;
            default: bad();
        }
    }
    check_duplicates(spec);
    return flags;
}

namespace {

// What `collect_locals` gathers: canonical ids left out or already taken,
// and the words to append, in a block held on the data stack.
struct Collector {
    std::vector<i32> taken;  // ids only: nothing here refers to a buffer
    Node words;

    bool has(i32 sym) const { return std::find(taken.begin(), taken.end(), sym) != taken.end(); }
    void exclude(const Cell& w) {
        if (!has(canonical(w))) taken.push_back(canonical(w));
    }
    void add(const Cell& w) {
        if (has(canonical(w))) return;
        taken.push_back(canonical(w));
        Cell local = w;
        cell::set_type(local, type::word);
        cell::clear_new_line(local);
        append(words, local);
    }
};

// The words, get-words and lit-words of the block after foreach or
// remove-each (its top level only).
void add_loop_words(const Cell& block, Collector& c) {
    const Node n = cell::node(block);
    for (i32 i = position(block); i < length(n); i++) {
        const Cell w = at(n, i);
        const u32 t = cell::type_of(w);
        if (t == type::word || t == type::get_word || t == type::lit_word) c.add(w);
    }
}

// Collects from a body block and, deeply, from the blocks and parens in it.
// A block met again on the way down is not walked twice.
void walk_body(const Cell& block, Collector& c) {
    const Node n = cell::node(block);
    if (cycles::find(n)) return;
    cycles::Guard guard(n);
    const i32 foreach_ = canonical_id(words::sym::foreach);
    const i32 remove_each = canonical_id(words::sym::remove_each);
    const i32 repeat = canonical_id(words::sym::repeat);
    if (memory::lazy_q(n) && position(block) == 0) {
        // A body still in the boot image: with no loop word among its
        // words, its locals are its set-words, which its stand-in lists in
        // the order they first come (after its first cell).
        i32 count;
        const Cell* words = memory::stand_in_words(n, count);
        bool loops = false;
        for (i32 i = 0; i < count && !loops; i++) {
            const i32 sym = canonical(words[i]);
            loops = cell::type_of(words[i]) == type::word && (sym == foreach_ || sym == remove_each || sym == repeat);
        }
        if (!loops) {
            // Adding a word can allocate: the words are fetched again after.
            for (i32 i = 0; i < count; i++) {
                const Cell v = memory::stand_in_words(n, count)[i];
                if (cell::type_of(v) == type::set_word) c.add(v);
            }
            return;
        }
    }
    // The cells are read in place; what adds a word (and a nested walk,
    // which may add one) can allocate, so they are fetched again after it.
    const Cell* cells = memory::buffer(n)->cells();
    i32 count = length(n);
    auto refetch = [&] {
        cells = memory::buffer(n)->cells();
        count = length(n);
    };
    for (i32 i = position(block); i < count; i++) {
        const Cell v = cells[i];
        switch (cell::type_of(v)) {
            case type::block: case type::paren: walk_body(v, c); refetch(); break;
            case type::set_word: c.add(v); refetch(); break;
            case type::word: {
                const i32 sym = canonical(v);
                if (sym != foreach_ && sym != remove_each && sym != repeat) break;
                if (i + 1 >= count) break;
                const Cell next = cells[i + 1];
                const u32 t = cell::type_of(next);
                if (t == type::word || t == type::set_word) c.add(next);
                else if (t == type::block && sym != repeat) add_loop_words(next, c);
                refetch();
                break;
            }
            default: break;
        }
    }
}

}  // namespace

void collect_locals(const Cell& spec_value, const Cell& body_value) {
    const Cell spec = spec_value, body = body_value;
    const Node n = cell::node(spec);
    const i32 head = position(spec);
    Collector c;
    c.words = memory::alloc_cells(8);
    Cell* held = stack::push(block_of(c.words));  // keeps the words reachable

    // /extern: its words are left out, those after a /local that follows
    // them are locals already; /extern and all after it leave the spec.
    i32 ext = -1;
    for (i32 i = head; i < length(n) && ext < 0; i++)
        if (is_refinement(at(n, i), static_cast<i32>(words::refinement::extern_.data2))) ext = i;
    if (ext >= 0) {
        for (i32 i = head; i < length(n); i++) {
            const Cell v = at(n, i);
            switch (cell::type_of(v)) {
                case type::block: case type::string: case type::word: case type::set_word: case type::get_word:
                case type::lit_word: case type::refinement: break;
                default: fire(ErrorId::script_bad_func_extern, v);
            }
        }
        bool keep = false;
        for (i32 i = ext + 1; i < length(n); i++) {
            const Cell v = at(n, i);
            if (is_local(v)) keep = true;
            else if (word::any_word_type_q(cell::type_of(v))) keep ? c.add(v) : c.exclude(v);
        }
        SeriesBuffer* s = memory::buffer(n);
        memory::set_tail(s, s->head + static_cast<u32>(ext) * sizeof(Cell));
    }

    // The spec's own names.
    for (i32 i = head; i < length(n); i++) {
        const Cell v = at(n, i);
        if (word::any_word_type_q(cell::type_of(v))) c.exclude(v);
    }

    walk_body(body, c);

    if (length(c.words) > 0) {
        bool has_local = false;
        for (i32 i = head; i < length(n); i++) has_local = has_local || is_local(at(n, i));
        if (!has_local) append(n, words::refinement::local);
        const i32 local_sym = symbol::canonical(static_cast<i32>(words::word::local.data2));
        for (i32 i = 0; i < length(c.words); i++) {
            const Cell w = at(c.words, i);
            if (canonical(w) != local_sym) append(n, w);
        }
    }
    stack::top = held;
}

i32 count_locals(Node spec, i32 start, bool required) {
    i32 i = std::max(start, 0);
    while (i < length(spec) && !is_local(at(spec, i))) i++;
    if (i >= length(spec)) return required ? -1 : 0;
    i32 count = 1;
    for (i++; i < length(spec); i++) {
        const u32 t = cell::type_of(at(spec, i));
        if (t == type::word) count++;
        else if (t == type::set_word || t == type::refinement) break;
    }
    return count;
}

void init_locals(i32 n) {
    if (n < 1) return;
    stack::push(logic::false_value);
    for (i32 i = 1; i < n; i++) stack::push(none::value);
}

// --- Spec layouts ----------------------------------------------------------

namespace {

// What making a function decodes from its spec, kept for the next function
// made from a spec of the same cells (the same block made again in a loop,
// or a copy of it such as the `function` native makes): the spec is valid,
// its attribute flags are none, and its arguments description (which never
// changes once built) and signature are shared by every function made from
// it. Kept only for specs of words, refinements, set-words and doc strings,
// at most layout_cells of them: a type or attribute block is a series of
// its own whose cells could change unseen, and a description reads the
// values of the words in a type block when it is built. Doc strings are
// compared by type only (nothing decoded reads them); every other cell
// whole, so that a spec changed between two makings decodes again.
//
// A layout refers to its description by node: it holds while no collection
// cycle has run since it was kept, under the same memory manager (only a
// cycle frees or renumbers a node); then it is dropped and made again.
constexpr i32 layout_cells = 16;
constexpr u32 layout_count = 16;
struct SpecLayout {
    u32 hash = 0;
    i32 length = -1;
    u32 cycles = 0;
    u32 generation = 0;
    Node desc = 0;
    u32 sig = 0;
    // A function context made from the spec and referred to by nothing
    // else: each function made from the layout shares its word list
    // instead of adding the words one by one (0: none yet).
    Node proto = 0;
    // The proto's words as a flat binding takes them (valid with proto
    // when flat_ok): a function sharing its word list binds a fresh body
    // without reading the list again.
    context::FlatList flat;
    bool flat_ok = false;
    bool validated = false;  // make_func validated a spec of these cells
    Cell cells[layout_cells];
};
SpecLayout layouts[layout_count];

bool same_cell(const Cell& a, const Cell& b) {
    if (cell::type_of(a) == type::string) return cell::type_of(b) == type::string;
    return a.header == b.header && a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3;
}

// The hash of the spec's cells from `head` (type and word symbol), or 0
// when the spec cannot have a layout kept (a block in it, too many cells).
u32 layout_hash(Node n, i32 head) {
    const i32 count = length(n) - head;
    if (count > layout_cells) return 0;
    const Cell* c = memory::buffer(n)->cells() + head;
    u32 h = 0x9E3779B9u ^ static_cast<u32>(count);
    for (i32 i = 0; i < count; i++) {
        const u32 t = cell::type_of(c[i]);
        switch (t) {
            case type::set_word:
                // Only return: is allowed; the description of another fires.
                if (canonical(c[i]) != symbol::canonical(words::sym::return_)) return 0;
                [[fallthrough]];
            case type::word: case type::get_word: case type::lit_word: case type::refinement:
                h = (h ^ (t * 0x45D9F3Bu) ^ c[i].data2) * 0x01000193u;
                break;
            case type::string: h = (h ^ t) * 0x01000193u; break;
            default: return 0;
        }
    }
    return h | 1;
}

// Collection held off for a scope.
struct CollectionOff {
    bool was = collector::enable(false);
    CollectionOff() = default;
    CollectionOff(const CollectionOff&) = delete;
    CollectionOff& operator=(const CollectionOff&) = delete;
    ~CollectionOff() { collector::enable(was); }
};

// A kept layout's nodes are still its own: no cycle since it was kept.
inline bool current(const SpecLayout& l) {
    return l.generation == memory::generation && l.cycles == collector::cycles() && !collector::active();
}

// The kept layout of the spec's cells from `head`, or null. Valid until the
// next allocation (test current() again after one).
SpecLayout* kept_layout(Node n, i32 head, u32 hash) {
    if (!hash) return nullptr;
    SpecLayout& l = layouts[hash & (layout_count - 1)];
    if (l.hash != hash || !current(l)) return nullptr;
    const i32 count = length(n) - head;
    if (l.length != count) return nullptr;
    const Cell* c = memory::buffer(n)->cells() + head;
    for (i32 i = 0; i < count; i++)
        if (!same_cell(c[i], l.cells[i])) return nullptr;
    return &l;
}

// Keeps the layout of the spec's cells from `head` with its description.
void keep_layout(Node n, i32 head, u32 hash, Node desc, u32 sig) {
    SpecLayout& l = layouts[hash & (layout_count - 1)];
    const i32 count = length(n) - head;
    const Cell* c = memory::buffer(n)->cells() + head;
    for (i32 i = 0; i < count; i++) l.cells[i] = c[i];
    l.hash = hash;
    l.length = count;
    l.desc = desc;
    l.sig = sig;
    l.validated = false;
    l.proto = 0;
    l.flat_ok = false;
    l.cycles = collector::cycles();
    l.generation = memory::generation;
}

}  // namespace

// --- Function values -------------------------------------------------------

namespace {

// --- Bodies copied now or on first use --------------------------------------

// The body (from its position) copied deeply and bound to the function's own
// context, head 0. A flat body is copied and bound in one walk.
Cell bound_copy(const Cell& body_value, Node ctx) {
    Cell* const body = stack::push(body_value);  // the collector sees the source
    if (const Node copied = context::copy_bound_flat(*body, ctx)) {
        const Cell c = cell::make(type::block | (body->header & flag::new_line), 0, copied, 0);
        stack::top = body;
        return c;
    }
    Cell* const result = stack::push(none::value);
    Cell copy = *context::copy_bound(body, result, ctx);
    copy.data1 = 0;
    stack::top = body;
    return copy;
}

// The body's source as a deferred body cell: a paren! of the same node,
// position and flags.
Cell deferred(Cell body) {
    cell::set_type(body, type::paren);
    return body;
}

// Word 3 of a deferred body cell: the function's place in the list of
// deferred functions (shifted) and bit 0, set when the library's rebinding
// is to be done on the body once made. (A block cell leaves word 3 unused:
// a body whose cell has it set is copied at once.)
constexpr u32 rebind_bit = 1;

// The functions made with a deferred body, in a block the collector marks
// (0 until the first under the current memory manager): make_deferred_bodies
// finds them there.
Node deferred_list = 0;
i32 deferred_left = 0;
u32 deferred_generation = 0;

void mark_deferred() {
    if (deferred_list && deferred_generation == memory::generation) collector::mark_values(&deferred_list);
}

// The checking mode's fingerprints of the deferred sources, by place in
// the list (0: not kept, or the body made); empty when not checking.
std::vector<u64> fingerprints;
bool checking = false;

// A hash of every cell of the series from `head`, and of the series in
// it, deeply (text and bytes by content): a source rebound or changed in
// any way hashes otherwise. 0 for a series met again on the way down.
u64 fingerprint(Node n, i32 head, std::vector<Node>& path) {
    if (std::find(path.begin(), path.end(), n) != path.end()) return 0;
    if (memory::lazy_q(n)) {
        // A list still in the boot image: its stand-in's words, which a
        // bind changes (nothing else can change it without making it).
        i32 count;
        const Cell* words = memory::stand_in_words(n, count);
        u64 h = 0x84222325CBF29CE4ull;
        for (const Cell *c = words, *end = c + count; c < end; c++)
            h = (h ^ c->header ^ (static_cast<u64>(c->data1) << 32) ^ c->data2 ^ (static_cast<u64>(c->data3) << 16)) *
                0x100000001B3ull;
        return h | 3;
    }
    const SeriesBuffer* b = memory::buffer(n);
    u64 h = 0xCBF29CE484222325ull ^ b->length() ^ (static_cast<u64>(b->unit()) << 40);
    auto mix = [&h](u64 v) { h = (h ^ v) * 0x100000001B3ull; };
    if (b->unit() != sizeof(Cell)) {
        for (const u8* p = b->head_ptr(); p < b->tail_ptr(); p++) mix(*p);
        return h | 1;
    }
    path.push_back(n);
    for (i32 i = std::max(head, 0); i < static_cast<i32>(memory::buffer(n)->length()); i++) {
        const Cell c = memory::buffer(n)->cells()[i];
        mix(c.header);
        mix((static_cast<u64>(c.data1) << 32) | c.data3);
        mix(c.data2);
        const u32 t = cell::type_of(c);
        if (series::series_q(t)) mix(fingerprint(cell::node(c), 0, path));
    }
    path.pop_back();
    return (h | 1) & ~u64{2};
}

// True when a source fingerprinted as a list still in the boot image has
// been made since (by a read): its fingerprint no longer applies.
bool made_since(const Cell& fn, u64 kept) {
    return (kept & 2) && !memory::lazy_q(cell::node(*extra_cell(fn, extra::body)));
}

u64 fingerprint_of(const Cell& fn) {
    std::vector<Node> path;
    const Cell source = *extra_cell(fn, extra::body);
    return fingerprint(cell::node(source), cell::head_index(source), path);
}

void note_deferred(const Cell& fn_value) {
    const Cell fn = fn_value;  // on the data stack: an allocation may move nothing it needs
    if (!deferred_list || deferred_generation != memory::generation) {
        // A new memory manager (the runtime started again) has no marker yet.
        if (deferred_generation != memory::generation) collector::register_marker(mark_deferred);
        deferred_generation = memory::generation;
        deferred_list = memory::alloc_cells(512);
        deferred_left = 0;
        fingerprints.clear();
    }
    const u32 place = static_cast<u32>(length(deferred_list));
    append(deferred_list, fn);
    extra_cell(fn, extra::body)->data3 = place << 1;
    deferred_left++;
    if (checking) {
        fingerprints.resize(static_cast<size_t>(length(deferred_list)), 0);
        fingerprints.back() = fingerprint_of(fn);
    }
}

[[noreturn]] void changed_source(const Cell& fn) {
    // Making the body later would not give what making it at once gave:
    // the library broke the rule deferral rests on.
    (void)fn;
    std::fprintf(stderr, "*** Error: the library changed the source of a function body it deferred\n");
    std::fflush(stderr);
    std::_Exit(uncaught_error_status);
}

// In the checking mode: the deferred source of `fn` is as it was when the
// function was made.
void check_source(const Cell& fn) {
    const size_t place = extra_cell(fn, extra::body)->data3 >> 1;
    if (place >= fingerprints.size()) return;
    if (fingerprints[place] && !made_since(fn, fingerprints[place]) && fingerprints[place] != fingerprint_of(fn))
        changed_source(fn);
    fingerprints[place] = 0;
}

// Copies and binds a deferred body and keeps it in the function.
Cell make_body(const Cell& fn_value) {
    Cell* const fn = stack::push(fn_value);
    if (checking) [[unlikely]] check_source(*fn);
    Cell source = *extra_cell(*fn, extra::body);
    const bool rebind = (source.data3 & rebind_bit) != 0;
    cell::set_type(source, type::block);
    source.data3 = 0;
    const Cell made = bound_copy(source, context_of(*fn));
    *extra_cell(*fn, extra::body) = made;
    if (rebind && rebind_made_body) rebind_made_body(made);
    deferred_left--;
    stack::top = fn;
    return made;
}

// push, with the spec's kept layout already looked up (`looked`: `kept` is
// the layout of the cells from the spec's position, or null), and the body
// fresh as make_func takes it or not.
Node push_looked(const Cell& spec_value, const Cell& body_value, Node ctx, u32 entry, Node owner, u32 flags,
                 bool looked, SpecLayout* kept, bool body_fresh = false) {
    Cell spec = spec_value, body = body_value;
    Cell* out = stack::push(none::value);  // becomes the function value
    Cell* held = stack::push(none::value);

    // A spec taken from its middle is copied from there.
    const i32 head = position(spec);
    if (head > 0) spec = block_of(memory::copy_series_part(cell::node(spec), head, length(cell::node(spec)) - head));
    else spec.data1 = 0;
    held[0] = spec;

    // The spec starts at its head now, with the same cells from there. The
    // layout is tested again after each allocation: a cycle drops it.
    const Node sn = cell::node(spec);
    // A layout looked up by the caller was found by the hash of these cells.
    const u32 hash = looked && kept ? kept->hash : layout_hash(sn, 0);
    if (!looked) kept = kept_layout(sn, 0, hash);
    else if (kept && !current(*kept)) kept = nullptr;
    const bool own_context = ctx == 0;
    Node extra_node = 0;
    const context::FlatList* flat = nullptr;  // the shared list's words, for a fresh body
    if (own_context && kept && kept->proto) {
        // The kept layout's word list shared, and the extra block kept in
        // the context's buffer: one allocation. Nothing refers to the
        // layout's context but the layout: a word bound to it keeps it
        // while the buffer is allocated. Collection stays on there, so that
        // making many closures collects as any allocation does (held off,
        // a full frame would take a new one from the OS every time).
        Cell* const proto = stack::push(cell::make(type::word, kept->proto, 0, 0xFFFFFFFFu));
        ctx = context::create_sharing(*proto, extra::cells);
        stack::top = proto;
        extra_node = ctx;
        // A cycle meanwhile drops the layout (its flat words included).
        if (!current(*kept)) kept = nullptr;
        else if (kept->flat_ok) flat = &kept->flat;
    } else {
        // Its cells are set just below, before anything can read them.
        extra_node = memory::alloc_cells(extra::cells);
        *out = block_of(extra_node);  // reachable while the context is made
        {
            SeriesBuffer* s = memory::buffer(extra_node);
            memory::set_tail(s, s->head + extra::cells * sizeof(Cell));
            for (i32 i = 0; i < extra::cells; i++) memory::cells_for_write(s)[i] = unset::value;
        }
        if (kept && !current(*kept)) kept = nullptr;
        if (own_context) {
            // Made from the spec, and the first such made for a kept layout
            // a second time as the layout's own (a context whose words are
            // its spec's, in order, with its values on the stack: the word
            // list make would build; a word added later gives the context a
            // copy of its own).
            ctx = context::make(spec, true, false, context::kind::function);
            if (kept) {
                // A word bound to the context keeps it while the next is made.
                Cell* const bound = stack::push(cell::make(type::word, ctx, 0, 0xFFFFFFFFu));
                const Node proto = context::make(spec, true, false, context::kind::function);
                ctx = bound->data1;
                stack::top = bound;
                // Kept only while the layout is current (no cycle ran meanwhile).
                if (!current(*kept)) {
                    kept = nullptr;
                } else {
                    kept->proto = proto;
                    kept->flat_ok = context::flat_list(proto, kept->flat);
                }
            }
            if (kept && !current(*kept)) kept = nullptr;
        }
    }

    *out = cell::make(type::function | (flags & attribute::mask), ctx, cell::node(spec), extra_node);
    *context::self(ctx) = *out;
    stack::top = held;  // the function value holds everything now

    // The arguments description: the kept layout's, or built now and kept
    // for the next function made from the same cells. A spec that cannot
    // have a layout kept has its description built on its first call.
    if (hash) {
        Cell d = kept ? block_of(kept->desc) : block_of(build_arguments(block_of(sn), false));
        d.data3 = kept ? kept->sig : signature_of(cell::node(d));
        memory::unwatched_cells(extra_node)[extra::arguments] = d;
        if (!kept) keep_layout(sn, 0, hash, cell::node(d), d.data3);
    }

    Cell* e = memory::cells_for_write(memory::buffer(extra_node));
    e[extra::body] = none::value;
    if (entry) e[extra::entry] = cell::integer(static_cast<i32>(entry));
    if (owner) e[extra::owner] = cell::integer(static_cast<i32>(owner));

    if (cell::type_of(body) == type::block) {
        body.data1 = static_cast<u32>(position(body));
        if (own_context) {
            // A fresh body is bound in place: nothing else sees it.
            if (body_fresh && (flat ? context::bind_flat(body, ctx, *flat) : context::bind_flat(body, ctx))) {
                memory::cells_for_write(memory::buffer(extra_node))[extra::body] =
                    cell::make(type::block | (body.header & flag::new_line), 0, cell::node(body), 0);
                return ctx;
            }
            // The function value on the stack keeps the context.
            const Cell kept = defer_bodies && body.data3 == 0 ? deferred(body) : bound_copy(body, ctx);
            memory::cells_for_write(memory::buffer(extra_node))[extra::body] = kept;
            if (cell::type_of(kept) == type::paren) note_deferred(*out);
            return ctx;
        }
        Cell* result = stack::push(none::value);
        Cell copy = *actions::copy(&body, result, nullptr, true, nullptr);
        copy.data1 = 0;
        stack::top = result;
        memory::cells_for_write(memory::buffer(extra_node))[extra::body] = copy;
    }
    return ctx;
}

}  // namespace

Node push(const Cell& spec, const Cell& body, Node ctx, u32 entry, Node owner, u32 flags) {
    return push_looked(spec, body, ctx, entry, owner, flags, false, nullptr);
}

namespace {

// The spec block (node and position) make_func last found a kept layout
// for, with the hash of that layout's cells: the same block made into a
// function again (func in a loop) is compared with the layout's cells
// without being hashed first. Only a hint: kept_layout compares every cell,
// so a block changed since, or a node now another block's, finds no layout
// by it (or the one its cells have) and is hashed as any other.
struct LastSpec {
    Node node = 0;
    i32 head = -1;
    u32 hash = 0;
};
LastSpec last_spec;

SpecLayout* spec_layout(Node n, i32 head) {
    if (last_spec.node == n && last_spec.head == head)
        if (SpecLayout* l = kept_layout(n, head, last_spec.hash)) return l;
    const u32 hash = layout_hash(n, head);
    SpecLayout* l = kept_layout(n, head, hash);
    if (l) last_spec = LastSpec{n, head, hash};
    return l;
}

}  // namespace

Cell* make_func(const Cell& spec_value, const Cell& body_value, bool body_fresh) {
    const Cell spec = spec_value, body = body_value;
    // A spec of the same cells as a layout kept after validating is valid
    // and has no attribute flags.
    const Node n = cell::node(spec);
    const i32 head = position(spec);
    SpecLayout* const kept = spec_layout(n, head);
    if (kept && kept->validated) {
        push_looked(spec, body, 0, 0, 0, 0, true, kept, body_fresh);
        return stack::last_pushed();
    }
    // The library's specs while it boots are trusted as its image is: only
    // their attribute block is read (the checking mode validates them, so
    // the stress runs check every one).
    const bool trusted = defer_bodies && !checking;
    const u32 flags = trusted ? leading_attributes(spec) : validate(spec);
    push_looked(spec, body, 0, 0, 0, flags, false, nullptr, body_fresh);
    if (trusted) return stack::last_pushed();
    // The layout push kept (the function's spec starts at its head).
    const Node made = spec_of(*stack::last_pushed());
    if (SpecLayout* l = kept_layout(made, 0, layout_hash(made, 0))) l->validated = true;
    return stack::last_pushed();
}

// --- Library bodies made on first use --------------------------------------

bool defer_bodies = false;
void (*rebind_made_body)(const Cell& body) = nullptr;

void mark_for_rebinding(const Cell& fn) { extra_cell(fn, extra::body)->data3 |= rebind_bit; }

// (A routine's body may be any value, a paren! too: only a function's is
// ever deferred.)
bool deferred_q(const Cell& fn) {
    return cell::type_of(fn) == type::function && cell::type_of(*extra_cell(fn, extra::body)) == type::paren;
}

Cell body_of(const Cell& fn) { return deferred_q(fn) ? make_body(fn) : *extra_cell(fn, extra::body); }

Cell body_or_source(const Cell& fn) {
    Cell body = *extra_cell(fn, extra::body);
    if (deferred_q(fn)) {
        cell::set_type(body, type::block);
        body.data3 = 0;
    }
    return body;
}

void make_deferred_bodies() {
    if (!deferred_list || deferred_left == 0 || deferred_generation != memory::generation) return;
    for (i32 i = 0; i < length(deferred_list); i++) {
        const Cell fn = at(deferred_list, i);
        if (deferred_q(fn)) make_body(fn);
    }
    memory::set_tail(memory::buffer(deferred_list), memory::buffer(deferred_list)->head);
}

namespace {

// Set while the write hook makes the bodies: a write it causes is not
// reported again.
bool making_all = false;

// The nodes a deep walk has met: an open-addressed set, its size following
// the nodes met, not the largest node id (a bit for each id up to it would
// clear a large block for a walk over a few lists).
class MetNodes {
public:
    // True when n was not in the set (it is now).
    bool insert(Node n) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash(n) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == n) return false;
            if (slots_[i] == 0) {
                slots_[i] = n;
                count_++;
                return true;
            }
        }
    }

private:
    static size_t hash(Node n) { return (n * 0x9E3779B1u) >> 7; }
    void grow() {
        std::vector<Node> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : 2 * old.size(), 0);
        count_ = 0;
        for (const Node n : old)
            if (n) insert(n);
    }
    std::vector<Node> slots_;
    size_t count_ = 0;
};

// Watches series n and every series in it, deeply. `met` holds each node
// the guard's walk has reached: such a node is watched with all it holds
// (or is on the way down, a cycle), so it is not walked again: a series
// shared by several sources is walked once.
void watch_deep(Node n, MetNodes& met) {
    if (!met.insert(n)) return;
    // A list still in the boot image is watched when it is made
    // (watch_made): nothing can write it before.
    if (memory::lazy_q(n)) return;
    memory::watch(n);
    const SeriesBuffer* const b = memory::buffer(n);
    if (b->unit() != sizeof(Cell)) return;
    // Nothing below allocates: the buffer stays where it is.
    for (const Cell *c = b->cells(), *end = c + b->length(); c < end; c++)
        if (series::series_q(cell::type_of(*c))) watch_deep(cell::node(*c), met);
}

// A write to a watched series while bodies are deferred: the series may be
// (in) a deferred source a script reached through a block the library
// keeps, so every deferred body is made now, from the sources as they still
// are, before the write. Collection stays off meanwhile: the writer holds
// its buffer's address.
void deferred_source_written(memory::WatchEvent event, Node, Node) {
    if (event != memory::WatchEvent::write || making_all || deferred_count() == 0) return;
    making_all = true;
    {
        const CollectionOff off;
        make_deferred_bodies();
    }
    making_all = false;
}

// A list of the boot image just made while bodies are deferred and guarded:
// it may be (in) a deferred source, so it is watched as the guard watches one.
void watch_made(Node n) {
    if (memory::watch_hook == deferred_source_written && deferred_count() > 0) watch_source_deeply(n);
}

}  // namespace

void guard_deferred_sources(bool rebinding_watched) {
    if (!deferred_list || deferred_left == 0 || deferred_generation != memory::generation) return;
    MetNodes met;
    for (i32 i = 0; i < length(deferred_list); i++) {
        const Cell fn = at(deferred_list, i);
        if (!deferred_q(fn)) continue;
        const Cell* body = extra_cell(fn, extra::body);
        if (!(rebinding_watched && (body->data3 & rebind_bit))) watch_deep(cell::node(*body), met);
    }
    memory::watch_hook = deferred_source_written;
    memory::materialized_hook = watch_made;
}

void watch_source_deeply(Node n) {
    if (memory::buffer(n)->unit() != sizeof(Cell)) return memory::watch(n);  // holds no series
    MetNodes met;
    watch_deep(n, met);
}

void check_deferred_sources(bool on) {
    checking = on;
    fingerprints.clear();
}

void check_deferred_sources_now() {
    if (fingerprints.empty() || deferred_generation != memory::generation) return;
    for (i32 i = 0; i < length(deferred_list) && static_cast<size_t>(i) < fingerprints.size(); i++) {
        const Cell fn = at(deferred_list, i);
        const u64 kept = fingerprints[static_cast<size_t>(i)];
        if (kept && deferred_q(fn) && !made_since(fn, kept) && kept != fingerprint_of(fn)) changed_source(fn);
    }
    fingerprints.clear();
}

i32 deferred_count() { return deferred_generation == memory::generation ? deferred_left : 0; }

// --- Arguments description -------------------------------------------------

namespace {

// Appends to the description the typeset of an argument or of return:, from
// the type block at spec cell i when there is one (then i moves past it). No
// type block, or an empty one, gives the default typeset (every type but
// unset!); a word in the block that has no value, or whose value names no
// type, raises script/invalid-type-spec with the word.
void add_typeset(Node desc, Node spec, i32& i, u32 kind) {
    const Cell list = block_of(desc);
    const bool typed = type_at(spec, i) == type::block;
    const Cell types = typed ? at(spec, i++) : none::value;
    if (typed && position(types) < length(cell::node(types))) typeset::make_with(list, types);
    else typeset::make_default(list);
    SeriesBuffer* s = memory::buffer(desc);
    memory::cells_for_write(s)[s->length() - 1].header |= kind;
}

}  // namespace

Node build_arguments(const Cell& spec_value, bool native) {
    const Cell spec = spec_value;
    const Node n = cell::node(spec);
    const Node desc = memory::alloc_cells(8);
    Cell* held = stack::push(block_of(desc));
    i32 refinements = 0;
    i32 locals = -1;
    i32 i = position(spec);
    while (i < length(n)) {
        const Cell v = at(n, i++);
        switch (cell::type_of(v)) {
            case type::word: add_typeset(desc, n, i, arg_kind::word); break;
            case type::get_word: add_typeset(desc, n, i, arg_kind::get_word); break;
            case type::lit_word: add_typeset(desc, n, i, arg_kind::lit_word); break;
            case type::refinement:
                if (is_local(v)) {
                    // The local words are slots, not items: skip to the next set-word.
                    locals = count_locals(n, i - 1, false);
                    while (i < length(n) && type_at(n, i) != type::set_word && type_at(n, i) != type::refinement) i++;
                } else {
                    Cell r = v;
                    if (native) r.data3 = static_cast<u32>(refinements + 1);
                    refinements++;
                    append(desc, r);
                }
                break;
            case type::set_word:
                if (canonical(v) != symbol::canonical(words::sym::return_)) fire(ErrorId::script_bad_func_def, v);
                add_typeset(desc, n, i, arg_kind::return_);
                break;
            default: break;  // doc strings, the attribute block
        }
    }
    if (locals >= 0) append(desc, cell::integer(locals));
    if (native && refinements > 0) append(desc, cell::integer(refinements));
    stack::top = held;
    return desc;
}

u32 signature_of(Node desc) {
    const SeriesBuffer* b = memory::buffer(desc);
    const Cell* items = b->cells();
    const i32 count = static_cast<i32>((b->tail - b->head) / sizeof(Cell));
    auto takes_integer = [](const Cell& item) {
        return cell::type_of(item) == type::typeset && (item.header & arg_kind::mask) == arg_kind::word &&
               typeset::member_q(item, type::integer);
    };
    u32 sig = signature::valid | signature::plain;
    u32 refinements = 0;
    i32 arguments = 0;  // fixed arguments, before the first refinement
    bool fixed = true;
    bool direct = true;      // the fixed arguments are evaluated ones and come first
    bool past_args = false;  // an item other than a fixed argument has been seen
    i32 last_integer = 0;
    for (i32 d = 0; d < count; d++) {
        const u32 t = cell::type_of(items[d]);
        if (t == type::refinement) {
            sig &= ~signature::plain;
            if (refinements < 255) refinements++;
            fixed = false;
            past_args = true;
        } else if (t == type::typeset) {
            const u32 kind = items[d].header & arg_kind::mask;
            if (kind == arg_kind::return_) {
                past_args = true;
                continue;
            }
            if (kind != arg_kind::word) sig &= ~signature::plain;
            if (fixed) {
                if (past_args || kind != arg_kind::word) direct = false;
                arguments++;
            }
        } else {
            past_args = true;
            if (t == type::integer) last_integer = static_cast<i32>(items[d].data2);
            else direct = false;
        }
    }
    if (arguments == 2 && count >= 2 && takes_integer(items[0]) && takes_integer(items[1]))
        sig |= signature::integer_pair;
    if (direct && arguments < 256 && last_integer >= 0 && last_integer < 256 &&
        refinements <= signature::most_refinements)
        sig |= signature::direct | static_cast<u32>(arguments) | (static_cast<u32>(last_integer) << 8);
    return sig | (refinements << signature::refinements_shift);
}

Node arguments(const Cell& fn_value) {
    const Cell fn = fn_value;
    const Cell cached = *extra_cell(fn, extra::arguments);
    if (cell::type_of(cached) == type::block) return cell::node(cached);
    const Node desc = build_arguments(block_of(spec_of(fn)), false);
    Cell c = block_of(desc);
    c.data3 = signature_of(desc);
    *extra_cell(fn, extra::arguments) = c;
    return desc;
}

// --- Actions ---------------------------------------------------------------

namespace {

// make function! [spec body ...]: the first two values must be blocks.
Cell* make(Cell*, Cell* arg, u32) {
    const Cell spec = *arg;
    if (cell::type_of(spec) != type::block) fire(ErrorId::script_bad_func_def, spec);
    const Node n = cell::node(spec);
    const i32 i = position(spec);
    if (length(n) - i < 2 || type_at(n, i) != type::block || type_at(n, i + 1) != type::block)
        fire(ErrorId::script_bad_func_def, spec);
    return make_func(at(n, i), at(n, i + 1));
}

// spec: the spec block itself; body: the body (or none); words: a copy of
// the context's word list bound to the function's context.
void reflect(Cell* value, u32 field) {
    const Cell fn = *value;
    const i32 sym = symbol::canonical(static_cast<i32>(field));
    if (sym == symbol::canonical(words::sym::spec)) {
        stack::set_last(block_of(spec_of(fn)));
    } else if (sym == symbol::canonical(words::sym::body)) {
        stack::set_last(body_of(fn));
    } else if (sym == symbol::canonical(words::sym::words)) {
        const Node ctx = context_of(fn);
        const Node list = context::word_block(ctx);
        const Node copy = memory::copy_series_part(list, 0, length(list));
        Cell* w = memory::cells_for_write(memory::buffer(copy));
        for (i32 i = 0; i < length(copy); i++) {
            w[i].data1 = ctx;
            w[i].data3 = static_cast<u32>(i);
        }
        stack::set_last(block_of(copy));
    } else {
        fire(ErrorId::internal_not_done);
    }
}

i32 form(Cell*, Cell* buffer, Cell*, i32 limit) {
    string::concatenate_literal(*buffer, "?function?");
    return limit - 10;
}

// func [spec] [body], or func [spec] none for a function without a body.
i32 mold(Cell* value, Cell* buffer, const MoldOptions& options, i32 limit) {
    const Cell fn = *value;
    string::concatenate_literal(*buffer, "func ");
    i32 budget = limit - 5;
    Cell spec = block_of(spec_of(fn));
    budget = actions::mold(&spec, buffer, options.nested(), budget);
    Cell body = body_of(fn);
    if (cell::type_of(body) == type::none) {
        string::concatenate_literal(*buffer, " none");
        return budget - 5;
    }
    return actions::mold(&body, buffer, options.nested(), budget);
}

// Only the same function is equal: the extra blocks are compared.
i32 compare(Cell* value1, Cell* value2, i32 op) {
    if (cell::type_of(*value2) != type::function) return -2;
    switch (op) {
        case 0: case 1: case 2: case 7: case 8: case 9: case 12: {
            const Node a = extra_of(*value1), b = extra_of(*value2);
            return a < b ? -1 : a > b ? 1 : 0;
        }
        default: return -2;
    }
}

constexpr ActionTable function_actions = {
    .make = make, .reflect = reflect, .form = form, .mold = mold, .compare = compare,
};

}  // namespace

void init() { registry::add(type::function, type::context, "function!", function_actions); }

}  // namespace oru::function
