// context!: name-to-value tables and binding.
//
// A context is a series buffer of two cells (three for an object context of
// more than 32 words) known by its node. Cell 0, the context cell (type 14),
// holds the kind in header bits 11-12 (0 global and plain, 1 function, 2
// object), flag::ctx_on_stack when the values live on the data stack,
// context::for_object for contexts made for objects and context::shared_words
// when the word list may be used by another context; word 1 is the word list
// (a symbols-kind hash table whose block holds one word! cell per slot, in
// slot order), word 2 the values: the node of a block with one cell per slot,
// or, for values on the data stack, the data-stack cell index of the first
// value plus one while the owning function runs and 0 while it does not (a
// function may start at the stack's first cell); word 3 the assigned bits of
// an object context's first 32 fields. Cell 1, the self cell, holds the
// owning object! or function! (unset! until the owner stores itself there).
// Cell 2, present once an object context has more than 32 words, is a
// binary! whose bits are the assigned flags of fields 32 and up.
//
// Shapes. Objects made from one another, or from one spec block, share one
// word list: an object costs its context, its values and nothing for its
// names. A shared list is never changed: a context flagged shared_words that
// gains a word first takes a private copy (the other sharers keep the old
// one), so a word list node with a slot index names one field for good and
// may serve as the identity of a layout. The word cells of a list carry
// their symbol (word 2) and slot (word 3); word 1 is not a binding a reader
// may use (0 in a shared list): word_of gives the word bound to a context.
// Whether an object's field was assigned is the object's own fact, so it
// lives in the context's assigned bits, not in the shared names.
//
// Invariant: without values on the stack the word list and the values block
// have the same length; every word added appends one unset! value.
//
// Lookups that bind or add compare canonical symbol ids, so they ignore
// letter case while each word keeps its own spelling. The slot of a symbol
// is word 3 of its cell in the word list: in the global context a spelling
// that differs only in case gets its own entry carrying the slot of the first
// spelling, so every spelling reaches one value.
//
// Adding words and values allocates, and any allocation may move buffers:
// value cells handed out are valid until the next allocation. Word cells
// passed by reference and updated (binding, resolving a slot) must not lie
// in a buffer that the call can move when the call adds a word.
#pragma once

#include "runtime/stack.h"
#include "runtime/cell.h"
#include "runtime/memory.h"

namespace oru::context {

namespace kind {
constexpr u32 global = 0;    // the global context and plain contexts
constexpr u32 function = 1;  // arguments, refinements and locals of a function
constexpr u32 object = 2;
}  // namespace kind

constexpr u32 kind_shift = 11;
constexpr u32 kind_mask = 0x1800;
constexpr u32 on_stack = flag::ctx_on_stack;  // values live on the data stack
constexpr u32 for_object = 0x1000000;         // made for an object (kept through cloning)
constexpr u32 shared_words = 0x2000000;       // the word list may be another context's too

constexpr i32 global_slots = 4000;

// The global context (0 before init_global).
extern Node global;

// --- Access ----------------------------------------------------------------

// The context's own two cells are its bookkeeping (kind, value reference,
// owner), shown by no series value: written unwatched. They are the first
// cells of the buffer's data area, not of its head: a function context made
// with its function's record (create_sharing) has its head past them.
inline Cell* cell_of(Node ctx) { return reinterpret_cast<Cell*>(memory::unwatched_data(memory::known_buffer(ctx))); }
inline Cell* self(Node ctx) { return cell_of(ctx) + 1; }
inline u32 kind_of(Node ctx) { return (cell_of(ctx)->header & kind_mask) >> kind_shift; }
inline bool on_stack_q(Node ctx) { return (cell_of(ctx)->header & on_stack) != 0; }
// Whether ctx holds an object's own fields: its values in a heap buffer, not
// in a running function's frame on the stack.
inline bool object_values_q(Node ctx) {
    const u32 header = cell_of(ctx)->header;
    return !(header & on_stack) && ((header & kind_mask) >> kind_shift) == kind::object;
}
// The word list's hash table.
inline Node word_list(Node ctx) { return cell_of(ctx)->data1; }
// The block of word cells of the word list.
Node word_block(Node ctx);
// Word cell i of the word list: its symbol and slot (read-only: the list
// may be shared).
const Cell* word_at(Node ctx, i32 i);
// Word i of the word list as a word! bound to ctx.
Cell word_of(Node ctx, i32 i);
// Number of words (slots).
i32 length(Node ctx);

// The first value cell, or null while a function context's function is not
// running.
inline Cell* values(Node ctx) {
    const Cell& c = *cell_of(ctx);
    // On the stack the reference is the first value's cell index + 1 (0: not running).
    if (c.header & on_stack) return c.data2 ? stack::at_index(c.data2 - 1) : nullptr;
    // Value slots are variables: written unwatched (see memory.h).
    return memory::unwatched_cells(c.data2);
}

// --- Making ------------------------------------------------------------------

// A new context of `slots` slots (0 taken as 1) of the given kind. With a
// source context the values (unless on the stack) start as one unset! per
// word and the assigned bits as the source's; an object context whose values
// are in a block shares the source's word list (both are flagged
// shared_words), any other takes a copy.
Node create(i32 slots, bool values_on_stack, bool object, Node source, u32 kind);

// A function context (values on the stack) sharing the source's word
// list, as objects share their layout: both are flagged shared_words and
// the first word added to either gives it a copy of its own. Allocates
// one buffer: the context's own two cells, then `record` unset! cells, the
// buffer's head placed at the first of those (0: none). The function made
// with the context keeps its extra block there (the same node), so that a
// function made from a kept spec layout costs one buffer besides its body.
// Such a buffer never grows (a function context gains no cells), and the
// collector marks the context's own cells as it marks any context's.
// The source is the context a word cell the caller keeps reachable (on the
// data stack) is bound to: the allocation may run a cycle, which may
// renumber it; it is read from the cell afterwards.
Node create_sharing(const Cell& source_holder, i32 record = 0);

// The layout of the objects a spec block makes (make, construct): a
// context without values or owner whose word list is the set-words of the
// block from its head (first spellings, in order, case variants once),
// after the words of the base object context when there is one. Objects
// made from one spec block get one layout while its set-words stay the
// same: a small cache keyed by the block (and the base's word list) holds
// them. Pass the result at once to create as the source: the next call may
// replace it.
Node layout_for_spec(const Cell& spec, Node base);

// A context with one slot for each word!, get-word!, lit-word! and
// refinement! of the spec block from its head (case variants share a slot).
Node make(const Cell& spec, bool values_on_stack, bool object, u32 kind);

// A copy of the block from its position with its words bound to ctx (as
// copy/deep then bind would give) made in one walk, when the block holds no
// series or map and ctx has at most 16 words; else 0 and nothing is made.
// For function bodies: most are short and flat, and a word list of a few
// words is searched quicker than any index is built.
Node copy_bound_flat(const Cell& block, Node ctx);

// The same binding made in place, for a block held by nothing but its
// caller (a body made for the function that binds it): true when the
// block, at its head, qualifies as copy_bound_flat's. Else false, some of
// its words perhaps bound to ctx already: the caller binds a copy of it
// (a copy the binding of which gives those words the same binding).
bool bind_flat(const Cell& block, Node ctx);

// What bind_flat binds to, worked out once for contexts of one word list:
// each word's canonical symbol id and slot, in the list's order. False
// (nothing written) for a list of more than flat_words words.
constexpr i32 flat_words = 16;
struct FlatList {
    i32 count = 0;
    i32 syms[flat_words];
    u32 slots[flat_words];
};
bool flat_list(Node ctx, FlatList& out);

// bind_flat with the words of ctx given as flat_list gave them for a
// context of the same word list.
bool bind_flat(const Cell& block, Node ctx, const FlatList& words);

// Makes the global context (runtime start-up, right after the symbol table).
void init_global();

// Registers context! (type 14, no parent, no actions).
void init();

// --- Words ---------------------------------------------------------------------

// The slot of the symbol, -1 when absent; with case_ any spelling of the
// same canonical id matches.
i32 find_word(Node ctx, i32 sym, bool case_);

// The word cell of the symbol in the word list (its own spelling's entry
// when looked up exactly), or null. Its word 1 is no binding (see word_of).
const Cell* find_word_cell(Node ctx, i32 sym, bool case_);

// As find_word; with add, a missing symbol is added (its new slot goes to
// *index and the result is -1).
i32 find_word_in(Node ctx, i32 sym, bool case_, bool add, i32* index);

// The slot of the word's symbol (ignoring case), adding the word (and an
// unset! value, unless the values are on the stack) when absent.
i32 add_word(Node ctx, const Cell& word);

// When the word is absent: adds it with a copy of the value and returns the
// new value cell. Null when it was already there (nothing is stored).
Cell* add_with(Node ctx, const Cell& word, const Cell& value);

// Stores a copy of the value into the word's slot (ignoring case), adding
// the word when absent.
void set_or_add(Node ctx, const Cell& word, const Cell& value);

// Adds every set-word! of the block from its head; true when the context grew.
bool collect_set_words(Node ctx, const Cell& block);

// The global word of a symbol, looked up exactly or ignoring case and added
// when absent. With `spelling`, a word found under another spelling comes
// back carrying the requested symbol (and the shared slot).
Cell add_global_word(i32 sym, bool case_, bool spelling);
// add_word on the global context for n symbols at once (the same slots, in
// the same order): slots[i] gets the slot of syms[i]. The index is sized
// once for them all.
void add_global_words(const i32* syms, i32 n, i32* slots);

// The global word of a symbol (exact lookup, added when absent); in
// root-allocation mode the word is also appended to the root block.
Cell make_global_word(i32 sym);

// --- Assigned fields -------------------------------------------------------------

// An object context's per-field flag, set by every store into the field and
// cleared by make once its spec has run (reflect's `changed`). Setting and
// reading never allocate: room for every word is made as words are added.
// The first 32 fields' flags are word 3 of the context cell, inline; the
// others' are a binary's bits (the _wide forms).
void set_assigned_wide(Node ctx, i32 slot);
bool assigned_wide_q(Node ctx, i32 slot);
inline void set_assigned(Node ctx, i32 slot) {
    if (slot < 32) [[likely]] {
        cell_of(ctx)->data3 |= 1u << slot;
        return;
    }
    set_assigned_wide(ctx, slot);
}
inline bool assigned_q(Node ctx, i32 slot) {
    if (slot < 32) [[likely]] return (cell_of(ctx)->data3 >> slot) & 1u;
    return assigned_wide_q(ctx, slot);
}
void clear_assigned(Node ctx);
// Clears one field's flag (a store taken back).
void clear_assigned(Node ctx, i32 slot);

// --- Values ----------------------------------------------------------------------

// The value cell of the symbol (ignoring case), or null when absent. A
// context whose values live on the stack is looked up in the global
// context instead.
Cell* find_value(i32 sym, Node ctx);

// Stores a copy of the value into the symbol's global slot (exact lookup),
// adding the global word when absent.
void set_global(i32 sym, const Cell& value);

// The symbol's global value cell (ignoring case), or null when absent.
Cell* global_slot(i32 sym);

// The value cell of a word in its own context. Slot -1 reads the self cell
// for the word `self`; any other unresolved word raises script/no-value. A
// function context that is not running raises script/not-in-context, a word
// bound to no context script/not-defined.
Cell* get_slow(const Cell& word);
inline Cell* get(const Cell& word) {
    const Node ctx = word.data1;
    const i32 index = static_cast<i32>(word.data3);
    if (ctx && index >= 0) [[likely]] {
        if (Cell* vals = values(ctx)) [[likely]] return vals + index;
    }
    return get_slow(word);
}

// Calls on-change* of an object: the object, the field's word, its old and
// its new value (all on the data stack). The object module installs it.
using OnChange = void (*)(Cell* object, Cell* word, Cell* old_value, Cell* new_value);
void set_on_change_hook(OnChange hook);

// Writes a copy of the value into the word's slot of ctx and returns the
// slot. A word whose slot is -1 is resolved first (exact lookup, else added
// through add_word) and the slot is stored in the word. Object fields get the
// assigned flag; with notify the owning object's on-change* runs after the
// store. A function context that is not running raises
// script/not-in-context.
Cell* set_in(Cell& word, const Cell& value, Node ctx, bool notify);

// set_in on the word's own context, change handlers on. Inline: a resolved
// word of a context that is no object's (nothing to flag, no handler to
// run) is one store.
Cell* set_slow(Cell& word, const Cell& value);
inline Cell* set(Cell& word, const Cell& value) {
    const Node ctx = word.data1;
    const i32 index = static_cast<i32>(word.data3);
    if (ctx && index >= 0) [[likely]] {
        if (!object_values_q(ctx)) {
            if (Cell* vals = values(ctx)) [[likely]] {
                vals[index] = value;
                return vals + index;
            }
        }
    }
    return set_slow(word, value);
}

// Stores an integer! into the word's slot (resolving a slot of -1 as set_in).
void set_integer(Node ctx, Cell& word, i32 value);

// --- Binding -----------------------------------------------------------------------

// When ctx holds the word's symbol (ignoring case), binds the word there and
// returns the slot; otherwise leaves it as it was and returns -1.
i32 bind_word(Node ctx, Cell& word);

// Binds every word of the block, deeply (blocks, parens, paths, hash!),
// skipping series already being bound. With self_, the word! `self` is
// bound to the context with slot -1 (it reads the self cell).
void bind(const Cell& block, Node ctx, bool self_);

// Gives the value (a function or object held where allocation cannot move
// it) a new context of the given kind with the same words, unset! values
// and the old context's on-stack and object flags; the value is stored in
// the new self cell. Returns the new context.
Node clone(Cell& value, u32 kind);

}  // namespace oru::context
