// block!: cell-buffer helpers, copying and cloning, form, mold, compare,
// path access and the editing handlers, with the action table at the bottom.
//
// Cell addresses are taken from the node again after every call that can
// allocate or dispatch (another type's handler may allocate). A cell being
// passed to a handler is copied to the data stack first, so that the handler
// never holds an address inside a buffer that its own allocations can move.
// Nested form, mold, compare and deep copies push the block's node on the
// cycle stack, so a block that contains itself ends in a marker or an error
// instead of endless recursion.
#include "runtime/datatypes/block.h"

#include "runtime/actions.h"
#include "runtime/stack.h"
#include "runtime/calls.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/unset.h"
#include "runtime/fire.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/system.h"
#include "runtime/words.h"

#include <climits>
#include <cstring>

namespace oru::block {

// Set from outside this file; to() raises internal/not-done for a string! spec while it is still
// null, and otherwise calls it to load the string into the result cell.
Loader loader = nullptr;

namespace {

// Byte offsets into a cell buffer are always a cell index times this size.
constexpr i32 cell_bytes = sizeof(Cell);
// Insert and change check the block's final byte size against this limit before growing, and raise
// internal/no-memory when it is exceeded.
constexpr i64 max_bytes = 0x7FFFFFF0;

inline SeriesBuffer* buf(Node n) { return memory::buffer(n); }
inline const Cell* cells(Node n) { return buf(n)->cells(); }
inline Cell* cells_for_write(Node n) { return memory::cells_for_write(n); }
// Cell count of the node's buffer, narrowed to i32.
inline i32 length(Node n) { return static_cast<i32>(buf(n)->length()); }

// The head index clamped to [0, length].
inline i32 clamped_head(const Cell& blk) {
    // For example, head 5 on a 3-cell block gives 3, and head -2 gives 0.
    const i32 h = cell::head_index(blk), len = length(cell::node(blk));
    return h < 0 ? 0 : h > len ? len : h;
}

// A heap copy of cells, for sources that live in the buffer being changed.
class CellSnapshot {
public:
    // Nothing is copied (or allocated) for a count of 0.
    CellSnapshot(Node n, i32 first, i32 count) {
        if (count <= 0) return;
        // Room for exactly `count` cells, released by the destructor.
        cells_ = static_cast<Cell*>(heap::allocate(static_cast<size_t>(count) * cell_bytes));
        // Takes the cells from `first` onward as they are now, so the copy must be made before
        // anything moves or overwrites the source.
        std::memcpy(cells_, memory::buffer(n)->cells() + first, static_cast<size_t>(count) * cell_bytes);
    }
    ~CellSnapshot() {
        if (cells_) heap::free(cells_);
    }
    // Copying is deleted so that the heap block has one owner and is freed once.
    CellSnapshot(const CellSnapshot&) = delete;
    CellSnapshot& operator=(const CellSnapshot&) = delete;
    const Cell* get() const { return cells_; }

private:
    Cell* cells_ = nullptr;
};

// Appends the C string to the buffer string through the string module.
inline void put_text(const Cell& buffer, const char* text) { string::concatenate_literal(buffer, text); }

// The last character written to a buffer string (0 when it is empty).
u32 last_char(const Cell& buffer) {
    SeriesBuffer* s = memory::buffer(cell::node(buffer));
    if (s->tail == s->head) return 0;
    // Steps back one unit from the tail, so the string's unit width decides how many bytes make up
    // the last character.
    return string::get_char(s->tail_ptr() - s->unit(), s->unit());
}

// Relies on the word types being numbered as one run from word to get_word.
inline bool any_word_q(u32 t) { return t >= type::word && t <= type::get_word; }

// A block deep operation entering `n`: raises internal/no-cycle (after
// emptying the cycle stack) when the block is already being copied.
void enter_copy(Node n) {
    if (cycles::find(n)) {
        // The stack is emptied before firing because the error leaves this frame, and the entries
        // pushed by the outer copies would otherwise remain.
        cycles::reset();
        fire(ErrorId::internal_no_cycle);
    }
}

// Replaces the cell at index i of node n by the copy that `copy` gives of it.
template <class Copy>
void replace_with_copy(Node n, i32 i, Copy copy) {
    // On return the mark drops both pushed cells.
    stack::Mark mark;
    // The source goes to the stack, so the copy handler never holds an address inside n's buffer.
    Cell* src = stack::push(cells(n)[i]);
    Cell* result = stack::push(none::value);
    // The result is kept in a local, and n's slot address is fetched only afterwards, because the
    // copy may allocate and move n's cells.
    const Cell got = *copy(src, result);
    cells_for_write(n)[i] = got;
}

// A new series of type t holding the one value.
Cell* one_value(const Cell& value, u32 t) {
    Cell* r = stack::push(value);  // holds the value while the buffer is made
    // A local copy is needed because make_at overwrites *r with the new block.
    const Cell v = *r;
    make_at(*r, 1);
    *memory::alloc_tail(cell::node(*r)) = v;
    // The result is built as a block! and then given type t, so the same code makes a one-value
    // series of any block-like type.
    cell::set_type(*r, t);
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cell-buffer helpers

i32 rs_length_q(const Cell& blk) { return length(cell::node(blk)) - cell::head_index(blk); }

// Moves the head one step forward and returns series::move_head's answer.
bool rs_next(Cell& blk) { return series::move_head(blk, 1); }

const Cell* rs_head(Cell& blk) {
    const i32 len = length(cell::node(blk));
    // A head index past the tail is written back into the cell itself, so later calls on the same
    // cell see the clamped index too.
    if (cell::head_index(blk) > len) blk.data1 = static_cast<u32>(len);
    return cells(cell::node(blk)) + clamped_head(blk);
}

Cell* rs_head_for_write(Cell& blk) {
    const i32 len = length(cell::node(blk));
    if (cell::head_index(blk) > len) blk.data1 = static_cast<u32>(len);
    // Same clamp as rs_head, but it returns an address that allows writing.
    return cells_for_write(cell::node(blk)) + clamped_head(blk);
}

// The address holds only until the next allocation.
const Cell* rs_tail(const Cell& blk) { return reinterpret_cast<const Cell*>(buf(cell::node(blk))->tail_ptr()); }
Cell* rs_tail_for_write(const Cell& blk) {
    return reinterpret_cast<Cell*>(memory::tail_for_write(buf(cell::node(blk))));
}

// True at the tail and also when the head index lies past it.
bool rs_tail_q(const Cell& blk) { return cell::head_index(blk) >= length(cell::node(blk)); }

// The index counts from the buffer start and ignores the cell's head; there is no bounds check
// here.
const Cell* rs_abs_at(const Cell& blk, i32 index) { return cells(cell::node(blk)) + index; }
Cell* rs_abs_at_for_write(const Cell& blk, i32 index) { return cells_for_write(cell::node(blk)) + index; }

void rs_clear(const Cell& blk) {
    SeriesBuffer* s = buf(cell::node(blk));
    // Cells before the head stay: with head 2 on a 5-cell block, 2 cells are left.
    memory::set_tail(s, s->head + static_cast<u32>(clamped_head(blk)) * cell_bytes);
}

void rs_set_tail(const Cell& blk, i32 index) {
    SeriesBuffer* s = buf(cell::node(blk));
    const i32 len = static_cast<i32>(s->length());
    if (index < 0) index = 0;
    if (index > len) index = len;  // only ever a truncation
    // The index is clamped to [0, length] first, so only cells at the end are ever cut off.
    memory::set_tail(s, s->head + static_cast<u32>(index) * cell_bytes);
}

Cell* rs_append(const Cell& blk, const Cell& value) {
    const Cell v = value;  // the value may lie in the buffer that grows
    // Grows the buffer by one cell and returns the new slot; the buffer may have moved.
    Cell* c = memory::alloc_tail(cell::node(blk));
    *c = v;
    return c;
}

void rs_remove_last(Cell& blk) {
    SeriesBuffer* s = buf(cell::node(blk));
    // On an empty buffer nothing happens.
    if (s->tail == s->head) return;
    memory::set_tail(s, s->tail - cell_bytes);
    const i32 len = static_cast<i32>(s->length());
    // Pulls the head back when the shorter block leaves it past the tail.
    if (cell::head_index(blk) > len) blk.data1 = static_cast<u32>(len);
}

// Copies raw cells from the source's clamped head onto the tail; unlike insert, it does not touch
// any hash index or call the notify handlers.
const Cell& rs_append_block(const Cell& dst, const Cell& src) {
    const Node sn = cell::node(src), dn = cell::node(dst);
    const i32 first = clamped_head(src);
    const i32 count = length(sn) - first;
    if (count <= 0) return dst;
    // reserve returns the buffer again, since making room may move it.
    SeriesBuffer* d = series::reserve(dn, count, true);
    // Copying past the destination's tail never overlaps the source cells.
    std::memcpy(memory::tail_for_write(d), cells(sn) + first, static_cast<size_t>(count) * cell_bytes);
    // The tail moves only after the copy, by count cells.
    memory::set_tail(d, d->tail + (static_cast<u32>(count) * cell_bytes));
    return dst;
}

const Cell* select_value(const Cell& blk, const Cell& value) {
    // The mark drops the pushed value and any candidate when the function returns.
    stack::Mark mark;
    const Node n = cell::node(blk);
    Cell* v = stack::push(value);
    for (i32 i = clamped_head(blk); i < length(n); i++) {
        // Each candidate is compared as a stack copy and popped right after, so the stack does not
        // grow with the block.
        Cell* c = stack::push(cells(n)[i]);
        const bool equal = actions::compare(v, c, actions::op::hash);
        stack::pop(1);
        // With [a 1 b 2], selecting b gives the address of 2; selecting 2 gives none, since
        // nothing follows it.
        if (equal) return i + 1 < length(n) ? cells(n) + i + 1 : &none::value;
    }
    return &none::value;
}

// Removes only the first match; the search starts at index 0 with from_start and at the head
// otherwise.
i32 remove_value(const Cell& blk, const Cell& value, bool from_start) {
    stack::Mark mark;
    const Node n = cell::node(blk);
    const i32 head = clamped_head(blk);
    Cell* v = stack::push(value);
    for (i32 i = from_start ? 0 : head; i < length(n); i++) {
        Cell* c = stack::push(cells(n)[i]);
        const bool equal = actions::compare(v, c, actions::op::hash);
        stack::pop(1);
        if (!equal) continue;
        SeriesBuffer* s = buf(n);
        // Count of the cells that follow the match, which shift down by one.
        const i32 moved = static_cast<i32>(s->length()) - i - 1;
        std::memmove(memory::cells_for_write(s) + i, memory::read_cells(s) + i + 1, static_cast<size_t>(moved) * cell_bytes);
        memory::set_tail(s, s->tail - (cell_bytes));
        // The hash index learns of one removal at i and of the shifted cells after it.
        if (Node table = series::hash_table_of(blk)) series::hash_removed(table, n, i, 1, moved);
        // Returns 2 when the removed cell lay at or before the head, 1 when it lay after it, and 0
        // when nothing matched.
        return i <= head ? 2 : 1;
    }
    return 0;
}

const Cell* select_word(const Cell& blk, const Cell& word, bool exact) {
    const Node n = cell::node(blk);
    // The word's symbol is held in data2.
    const i32 sym = static_cast<i32>(word.data2);
    const i32 canon = symbol::canonical(sym);
    const i32 len = length(n);
    const Cell* c = cells(n);
    for (i32 i = clamped_head(blk); i < len; i++) {
        // Cells that are not some kind of word are skipped, whatever their value.
        if (!any_word_q(cell::type_of(c[i]))) continue;
        const i32 s = static_cast<i32>(c[i].data2);
        // exact compares the symbols themselves; otherwise their canonical forms must agree. A
        // match on the last cell gives none.
        if (exact ? s == sym : symbol::canonical(s) == canon) return i + 1 < len ? c + i + 1 : &none::value;
    }
    return &none::value;
}

void insert_value(Cell& blk, const Cell& value, bool advance, bool at_start) {
    // Copied first, since the value may lie in the buffer that reserve can move.
    const Cell v = value;
    const Node n = cell::node(blk);
    const i32 pos = at_start ? 0 : clamped_head(blk);
    const i32 len = length(n);
    // Room for one more cell; s is taken from reserve because the buffer may move.
    SeriesBuffer* s = series::reserve(n, 1, true);
    // Shifts every cell from pos to the tail up by one to open the slot.
    std::memmove(memory::cells_for_write(s) + pos + 1, memory::read_cells(s) + pos, static_cast<size_t>(len - pos) * cell_bytes);
    memory::cells_for_write(s)[pos] = v;
    memory::set_tail(s, s->tail + (cell_bytes));
    // The hash index learns of one insertion at pos and of the len - pos cells that moved.
    if (Node table = series::hash_table_of(blk)) series::hash_inserted(table, n, pos, 1, len - pos);
    // With advance, repeated calls keep their order: inserting a, b, c at head 0 gives a b c
    // before the old cells.
    if (advance) blk.data1 = static_cast<u32>(pos + 1);
}

// Inserts at dst's head, one cell at a time with advance, so the cells land in source order and
// dst's head ends up past them.
void append_block(Cell& dst, const Cell& src) {
    const Node sn = cell::node(src);
    const i32 first = clamped_head(src);
    const i32 count = length(sn) - first;
    if (count <= 0) return;
    CellSnapshot snapshot(sn, first, count);  // the source may be the destination
    for (i32 k = 0; k < count; k++) insert_value(dst, snapshot.get()[k], true, false);
}

// Argument slot -1 holds the series and slot 0 the value.
void insert_arg() { insert_value(stack::arguments[-1], stack::arguments[0], true, false); }

namespace {
// Appends at the tail and, when the block has a hash index, adds the new cell's address to it.
void append_indexed(const Cell& blk, const Cell& value) {
    Cell* c = rs_append(blk, value);
    if (Node table = series::hash_table_of(blk)) hashtable::put(table, c);
}
}  // namespace

// Slot 0 holds the series and slot 1 the value.
void append_arg() { append_indexed(stack::arguments[0], stack::arguments[1]); }

// Same as append_arg, with the series in slot -1 and the value in slot 0.
void append_stack_value() { append_indexed(stack::arguments[-1], stack::arguments[0]); }

Cell* make_at(Cell& c, i32 size) {
    // The cell is marked unset before the allocation, so it is not read as its old value while the
    // new buffer is made.
    c.header = type::unset;
    // Sizes below 2, including 0 and negatives, still allocate one cell of room.
    const Node n = memory::alloc_cells(size > 1 ? size : 1);
    c = cell::make(type::block, 0, n, 0);
    return &c;
}

Cell* make_fixed_at(Cell& c, i32 size, bool fixed) {
    if (size < 1) size = 1;
    c.header = type::unset;
    // A fixed buffer comes from alloc_fixed_series; otherwise the buffer comes from
    // alloc_cells_unset.
    const Node n = fixed ? memory::alloc_fixed_series(size, cell_bytes, 0) : memory::alloc_cells_unset(size);
    c = cell::make(type::block, 0, n, 0);
    return &c;
}

namespace {
Cell fixed_global{type::none, 0, 0, 0};  // the block make_fixed_in makes without a parent

// Appends a cell to the parent first and fills it after the allocation, so
// the new node is never held only by a local while the parent grows.
template <class Make>
Cell* make_child(const Cell& parent, Make make_buffer) {
    const Node p = cell::node(parent);
    // The new cell's index is the parent's length before the append.
    const i32 index = length(p);
    // Reserves the slot now; it is filled once the child buffer exists.
    memory::alloc_tail(p);
    const Node n = make_buffer();
    // The slot address is fetched only now, since make_buffer may have moved the parent's cells.
    Cell* c = cells_for_write(p) + index;
    *c = cell::make(type::block, 0, n, 0);
    return c;
}
}  // namespace

// Gives access to the block that make_fixed_in builds when it has no parent.
Cell& fixed_cell() { return fixed_global; }

Cell* make_fixed_in(const Cell* parent, i32 size) {
    // Without a parent, the new block replaces whatever fixed_global held before.
    if (!parent) return make_fixed_at(fixed_global, size, true);
    if (size < 1) size = 1;
    return make_child(*parent, [size] { return memory::alloc_fixed_series(size, cell_bytes, 0); });
}

Cell* make_in(const Cell* parent, i32 size) {
    // Without a parent, the block is added to root_block.
    const Cell p = parent ? *parent : cell::make(type::block, 0, root_block(), 0);
    return make_child(p, [size] { return memory::alloc_cells(size > 1 ? size : 1); });
}

Cell* push(const Cell& blk) { return stack::push(blk); }

Cell* push_only(i32 size) {
    Cell* c = stack::push(unset::value);
    // make_at already turns any size below 2 into 1, so this mapping of 0 does not change the
    // result.
    return make_at(*c, size == 0 ? 1 : size);
}

Cell* clone(const Cell& blk, bool deep, bool any_type) {
    // A local copy is taken because blk may lie in a buffer that the allocation below moves.
    const Cell source = blk;
    const Node sn = cell::node(source);
    const i32 first = clamped_head(source);
    const i32 count = length(sn) - first;
    Cell* r = stack::push(unset::value);
    // The new buffer has room for at least one cell, even when the source is empty.
    const Node n = memory::alloc_cells(count > 1 ? count : 1);
    *r = cell::make(cell::type_of(source), 0, n, 0);
    // Copies the cells from the source's clamped head, so the clone starts at index 0 and holds
    // only the rest of the series.
    std::memcpy(cells_for_write(n), cells(sn) + first, static_cast<size_t>(count) * cell_bytes);
    memory::set_tail(buf(n), static_cast<u32>(count) * cell_bytes);
    if (!deep) return r;

    // Raises internal/no-cycle when the source is already being cloned; the guard below marks it
    // for the nested clones.
    enter_copy(sn);
    cycles::Guard guard(sn);
    for (i32 i = 0; i < count; i++) {
        const Cell c = cells(n)[i];
        const u32 t = cell::type_of(c);
        // Always recurses into block! cells; with any_type also into every other block-like type
        // except hash!.
        if (t != type::block && !(any_type && t != type::hash && series::block_like_q(t))) continue;
        stack::Mark mark;
        // The mark drops the nested clone's stack cell once its node is stored in n.
        const Cell* sub = clone(c, true, any_type);
        // The header keeps the nested cell's type and flags, while the index is reset to 0.
        cells_for_write(n)[i] = cell::make(c.header, 0, cell::node(*sub), 0);
    }
    return r;
}

void deep_copy_cells(const Cell& blk) {
    const Node n = cell::node(blk);
    // The cells are fetched again after each copy, which allocates.
    i32 count = length(n);
    // Each series cell from the head onward is replaced by a deep copy through its own type's copy
    // action.
    const Cell* c = cells(n);
    for (i32 i = clamped_head(blk); i < count; i++) {
        if (!series::series_q(cell::type_of(c[i]))) continue;
        replace_with_copy(n, i, [](Cell* src, Cell* result) {
            return actions::copy(src, result, nullptr, true, nullptr);
        });
        count = length(n);
        c = cells(n);
    }
}

void copy_nested_types(const Cell& blk, bool deep, const Cell& types) {
    const Node n = cell::node(blk);
    const Cell kinds = types;
    for (i32 i = clamped_head(blk); i < length(n); i++) {
        const u32 t = cell::type_of(cells(n)[i]);
        // Only series, bitsets, objects, errors and maps are candidates for copying; other cells
        // stay as they are.
        const bool copied_kind = series::series_q(t) || t == type::bitset || t == type::object ||
                                 t == type::error || t == type::map;
        // A datatype! needs an exact type match, while a typeset! needs the type to be a member of
        // it.
        const bool wanted = cell::type_of(kinds) == type::datatype ? datatype::get(kinds) == t
                                                                   : typeset::member_q(kinds, t);
        if (!copied_kind || !wanted) continue;
        replace_with_copy(n, i, [&](Cell* src, Cell* result) {
            // The kinds are pushed again for each copy, and they are passed on only for a deep
            // copy.
            Cell* k = stack::push(kinds);
            return actions::copy(src, result, nullptr, deep, deep ? k : nullptr);
        });
    }
}

// ---------------------------------------------------------------------------
// Form, mold, compare

i32 mold_each(const Cell& blk, Cell* buffer, const MoldOptions& options, i32 budget) {
    i32 indent = options.indent;  // one level deeper when the first cell opens a line
    const Node n = cell::node(blk);
    const i32 first = clamped_head(blk);
    bool closing = false;  // a line break goes before the closing bracket
    {
        cycles::Guard guard(n);
        for (i32 i = first; i < length(n); i++) {
            // With part, molding stops once the budget reaches zero; each separator costs one, and
            // so does each written break.
            if (options.part && budget < 1) break;
            // The cell goes to the stack before the separators are written:
            // writing allocates, and the collector sees only what is rooted.
            stack::Mark mark;
            Cell* c = stack::push(cells(n)[i]);
            const bool at_first = i == first;
            // A cell with the new_line flag starts a new line unless flat is set.
            if (!options.flat && (c->header & flag::new_line)) {
                // Only a new-line flag on the first cell makes the whole body indented one level
                // and ends it with a break before the closing bracket; with only this is skipped.
                if (at_first && !options.only) {
                    indent++;
                    closing = true;
                }
                // With only, the first cell gets no leading line break, though its indent is still
                // written.
                if (!(options.only && at_first)) {
                    put_text(*buffer, "\n");
                    budget--;
                }
                budget = mold_indent(*buffer, indent, budget);
            } else if (!at_first) {
                // Cells on the same line are separated by one space.
                put_text(*buffer, " ");
                budget--;
            }
            // The nested options carry the current indent into the cell's own mold.
            budget = actions::mold(c, buffer, options.nested(indent), budget);
        }
    }
    if (closing) {
        indent--;
        // The closing break is written at the outer indent again, and it costs one from the
        // budget.
        put_text(*buffer, "\n");
        budget = mold_indent(*buffer, indent, budget - 1);
    }
    return budget;
}

i32 form(Cell* value, Cell* buffer, Cell* part, i32 limit) {
    i32 budget = limit;
    // When mold_marker handles the value, it returns true and its budget is passed back without
    // walking the cells.
    if (cycles::mold_marker(*value, *buffer, budget, false)) return budget;
    const Node n = cell::node(*value);
    cycles::Guard guard(n);
    for (i32 i = clamped_head(*value); i < length(n); i++) {
        // A non-null part turns on the budget limit.
        if (part && budget < 1) break;
        {
            stack::Mark mark;
            budget = actions::form(stack::push(cells(n)[i]), buffer, part, budget);
        }
        // Values are separated by a space unless the last character written was a tab, newline or
        // carriage return: [1 2] forms as "1 2".
        if (i + 1 < length(n)) {
            const u32 ch = last_char(*buffer);
            if (ch != '\t' && ch != '\n' && ch != '\r') {
                put_text(*buffer, " ");
                budget--;
            }
        }
    }
    return budget;
}

i32 mold_enclosed(Cell* value, Cell* buffer, const char* open, const char* close, const MoldOptions& options,
                  i32 limit) {
    i32 budget = limit;
    // Called with true here, whereas form passes false.
    if (cycles::mold_marker(*value, *buffer, budget, true)) return budget;
    // With only, the open and close texts are left out and only the cells are written.
    if (!options.only) {
        put_text(*buffer, open);
        budget--;
    }
    budget = mold_each(*value, buffer, options, budget);
    if (!options.only) {
        put_text(*buffer, close);
        budget--;
    }
    return budget;
}

namespace {

// A block! molds between square brackets.
i32 mold(Cell* value, Cell* buffer, const MoldOptions& options, i32 limit) {
    return mold_enclosed(value, buffer, "[", "]", options, limit);
}

// Integers, floats and percents compare with each other by value.
inline bool number_q(u32 t) { return t == type::integer || t == type::float_ || t == type::percent; }
// Relies on the word types through issue being numbered as one run.
inline bool word_family_q(u32 t) { return t >= type::word && t <= type::issue; }

// Cells of different types still compare by value when both are words of
// any kind or both are numbers.
inline bool comparable_q(u32 a, u32 b) {
    // An integer against a float compares by value; an integer against a string falls back to type
    // order.
    return a == b || (word_family_q(a) && word_family_q(b)) || (number_q(a) && number_q(b));
}

// For these ops, a difference in remaining length alone decides the result.
inline bool equality_op_q(i32 op) {
    return op == actions::op::equal || op == actions::op::not_equal || op == actions::op::strict_equal ||
           op == 10 || op == 11 || op == 12;
}

}  // namespace

i32 compare_each(Cell* a, Cell* b, i32 op) {
    const Node na = cell::node(*a), nb = cell::node(*b);
    // Same node and same head index, whatever the types of the two cells.
    const bool same_place = na == nb && cell::head_index(*a) == cell::head_index(*b);
    if (op == 9) return same_place ? 0 : -1;  // same?: the very same series and position
    if (same_place) return 0;
    // A block already being compared counts as equal only when the other one is being compared
    // too; otherwise it is -1.
    if (cycles::find(na)) return cycles::find(nb) ? 0 : -1;
    const i32 ha = clamped_head(*a), hb = clamped_head(*b);
    const i32 ra = length(na) - ha, rb = length(nb) - hb;
    // For equality ops, blocks with different remaining lengths give 1 at once, without any cell
    // being looked at.
    if (ra != rb && equality_op_q(op)) return 1;
    // An empty side is not "equal" to a longer one: when either runs out
    // first, the lengths decide below, so [] < [1] and [1] > [] agree.
    cycles::Guard guard_a(na);
    cycles::Guard guard_b(nb);
    const i32 common = ra < rb ? ra : rb;
    for (i32 i = 0; i < common; i++) {
        stack::Mark mark;
        Cell* x = stack::push(cells(na)[ha + i]);
        Cell* y = stack::push(cells(nb)[hb + i]);
        const u32 tx = cell::type_of(*x), ty = cell::type_of(*y);
        // Cells of types that do not compare are ordered by their type numbers.
        if (!comparable_q(tx, ty)) return tx < ty ? -1 : 1;
        const i32 r = actions::compare_value(x, y, op);
        if (r != 0) return r;
    }
    // [1 2] against [1 2 3] matches on both common cells, so the shorter one gives -1.
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

namespace {

// Different types give -2, except path! against lit-path! under ops 10 and 11.
i32 compare(Cell* value1, Cell* value2, i32 op) {
    const u32 t1 = cell::type_of(*value1), t2 = cell::type_of(*value2);
    if (t1 != t2) {
        const bool paths = (t1 == type::path && t2 == type::lit_path) || (t1 == type::lit_path && t2 == type::path);
        if (!paths || (op != 10 && op != 11)) return -2;
    }
    return compare_each(value1, value2, op);
}

// ---------------------------------------------------------------------------
// Path access

// Getting when `value` is null; setting (the last step of a set-path) when
// it points at the value to store.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, i32, bool case_, bool, bool,
                bool) {
    // An integer element picks from, or pokes into, that position through the series module.
    const u32 et = cell::type_of(*element);
    if (et == type::integer) {
        const i32 n = static_cast<i32>(element->data2);
        return value ? series::poke(parent, n, value, element) : series::pick(parent, n, element);
    }
    if (!value) {
        // A word on a non-hash block uses select_word, with case_ as the exact flag: for [a 1 b
        // 2], blk/b gives 2.
        if (et == type::word && cell::type_of(*parent) != type::hash)
            return stack::push(*select_word(*parent, *element, case_));
        Cell* s = stack::push(*parent);
        Cell* e = stack::push(*element);
        // Every other get goes through the type's select action with only.
        return actions::select(s, e, {.only = true, .case_ = case_});
    }
    Cell* s = stack::push(*parent);
    Cell* e = stack::push(*element);
    // Setting by a non-integer finds the element and pokes position 2 of the found series: with [a
    // 1 b 2], blk/b: 5 replaces the 2.
    Cell* found = actions::find(s, e, {.case_ = case_});
    // The element must be found and must give a block-like series; otherwise script/bad-path-set
    // is raised.
    if (!found || !series::block_like_q(cell::type_of(*found)))
        fire(ErrorId::script_bad_path_set, path ? *path : none::value, *element);
    Cell* at = stack::push(*found);
    series::poke(at, 2, value, nullptr);
    return value;
}

// ---------------------------------------------------------------------------
// Editing

void insert(Cell* series, Cell* value, i32 part, bool only, i32 dup, bool append) {
    // A dup count below 1 inserts nothing and leaves the head as it was.
    if (dup < 1) return;
    const u32 vt = cell::type_of(*value);
    const bool spread = !only && series::block_like_q(vt);  // the value's cells, not the value
    const Node vn = spread ? cell::node(*value) : 0;
    const i32 vfirst = spread ? clamped_head(*value) : 0;
    i64 count = spread ? length(vn) - vfirst : 1;
    if (part >= 0 && part < count) count = part;  // a negative /part means all

    series::rest(*series, false);  // a head index past the tail comes back to it
    const Node n = cell::node(*series);
    const i32 len = length(n);
    // Append writes at the tail whatever the head is.
    const i32 pos = append ? len : cell::head_index(*series);
    if (count > 0) {
        const i64 total = count * dup;
        // Both the total count and the final byte size are checked before anything is changed.
        if (total > INT32_MAX || (static_cast<i64>(len) + total) * cell_bytes > max_bytes)
            fire(ErrorId::internal_no_memory);
        // A copy of the value cell, which is both the data source when not spreading and the value
        // the handlers are shown.
        const Cell single = *value;
        // Cells of the series itself are copied aside before anything moves.
        CellSnapshot snapshot(spread ? vn : n, spread ? vfirst : 0, spread && vn == n ? static_cast<i32>(count) : 0);
        const i32 vlen = spread ? length(vn) : 0;
        // A handler may veto the change, or it may alter the source's length; in either case the
        // insert stops with nothing written.
        if (!series::notify_before(*series, append ? words::word::append : words::word::insert, &single, pos,
                                   static_cast<i32>(total)) ||
            (spread && length(vn) != vlen))
            return;
        // Room for all the inserted cells; s is taken from reserve since the buffer may move.
        SeriesBuffer* s = series::reserve(n, total, dup < 5);
        Cell* at = memory::cells_for_write(s) + pos;
        // The cells from pos to the old tail move up by total cells.
        std::memmove(at + total, at, static_cast<size_t>(len - pos) * cell_bytes);
        const Cell* from = !spread ? &single : vn == n ? snapshot.get() : cells(vn) + vfirst;
        std::memcpy(at, from, static_cast<size_t>(count) * cell_bytes);
        // With dup above 1, the first written run of count cells and the repeat count go to fill.
        if (dup > 1) fill(at, static_cast<size_t>(count) * cell_bytes, static_cast<size_t>(dup));
        memory::set_tail(s, s->tail + (static_cast<u32>(total) * cell_bytes));
        if (Node table = series::hash_table_of(*series))
            series::hash_inserted(table, n, pos, static_cast<i32>(total), len - pos);
        series::notify(*series, append ? words::word::appended : words::word::inserted, &single, pos,
                       static_cast<i32>(total));
        // Insert leaves the head past the new cells (head 2, inserting [x y] gives 4), while
        // append resets it to 0.
        series->data1 = append ? 0 : static_cast<u32>(pos + total);
        return;
    }
    // When nothing is inserted, append still resets the head to 0.
    if (append) series->data1 = 0;
}

void change(Cell* series, Cell* value, Cell* part, bool only, i32 dup) {
    if (dup < 1) return;
    series::rest(*series, false);
    const Node n = cell::node(*series);
    const i32 len = length(n);
    const i32 pos = cell::head_index(*series);
    const i32 available = len - pos;
    const u32 vt = cell::type_of(*value);
    const bool spread = !only && series::block_like_q(vt);
    const Node vn = spread ? cell::node(*value) : 0;
    const i32 vfirst = spread ? clamped_head(*value) : 0;
    const i64 count = spread ? length(vn) - vfirst : 1;
    // Number of cells written: the count times dup.
    const i64 total = count * dup;
    if (total > INT32_MAX) fire(ErrorId::internal_no_memory);
    i64 replaced = total;
    // With part, the replaced count comes from part_length; without it, as many cells are replaced
    // as are written.
    if (part) replaced = series::part_length(*series, *part);
    if (replaced < 0) replaced = 0;
    // Clamped to what lies after the head: for 5 cells at head 3, changing with [a b c] replaces 2
    // and the block grows to 6.
    if (replaced > available) replaced = available;
    const i64 new_len = len - replaced + total;
    if (new_len * cell_bytes > max_bytes) fire(ErrorId::internal_no_memory);

    const Cell single = *value;
    CellSnapshot snapshot(spread ? vn : n, spread ? vfirst : 0, spread && vn == n ? static_cast<i32>(count) : 0);
    const i32 vlen = spread ? length(vn) : 0;
    if (!series::notify_before(*series, words::word::change, &single, pos, static_cast<i32>(total)) ||
        (spread && length(vn) != vlen))
        return;
    // The buffer is reserved only when the block grows; otherwise it is changed where it is.
    SeriesBuffer* s = new_len > len ? series::reserve(n, new_len - len, false) : buf(n);
    Cell* at = memory::cells_for_write(s) + pos;
    // Cells after the replaced range move to just after the written ones, closing or opening the
    // gap.
    std::memmove(at + total, at + replaced, static_cast<size_t>(len - pos - replaced) * cell_bytes);
    const Cell* from = !spread ? &single : vn == n ? snapshot.get() : cells(vn) + vfirst;
    if (count > 0) std::memcpy(at, from, static_cast<size_t>(count) * cell_bytes);  // no snapshot for 0
    if (dup > 1) fill(at, static_cast<size_t>(count) * cell_bytes, static_cast<size_t>(dup));
    memory::set_tail(s, s->head + static_cast<u32>(new_len) * cell_bytes);
    // The hash index is rebuilt as a whole instead of being told of each cell.
    if (Node table = series::hash_table_of(*series)) series::hash_rebuild(table, n);
    series::notify(*series, words::word::changed, &single, pos, static_cast<i32>(total));
    // The head ends just past the written cells.
    series->data1 = static_cast<u32>(pos + total);
}

void swap(Cell* series1, Cell* series2) {
    // The second series must be block-like; otherwise script/invalid-arg is raised.
    if (!series::block_like_q(cell::type_of(*series2))) fire(ErrorId::script_invalid_arg, *series2);
    // When either side is at its tail, nothing is swapped.
    if (series::rest(*series1, false) < 1 || series::rest(*series2, false) < 1) return;
    const Node n1 = cell::node(*series1), n2 = cell::node(*series2);
    const i32 i1 = cell::head_index(*series1), i2 = cell::head_index(*series2);
    if (n1 == n2 && i1 == i2) return;  // a cell swapped with itself
    // Either side's handler may veto; the tails are checked again because a handler may have
    // changed the series.
    if (!series::notify_before(*series1, words::word::swap, series2, i1, 1) ||
        !series::notify_before(*series2, words::word::swap, series1, i2, 1) || series::tail_q(*series1) ||
        series::tail_q(*series2))
        return;
    const Node t1 = series::hash_table_of(*series1), t2 = series::hash_table_of(*series2);
    // Each cell leaves its hash index before it changes, and it is put back afterwards under its
    // new value.
    if (t1) hashtable::delete_(t1, cells(n1) + i1);
    if (t2) hashtable::delete_(t2, cells(n2) + i2);
    const Cell c = cells(n1)[i1];
    cells_for_write(n1)[i1] = cells(n2)[i2];
    cells_for_write(n2)[i2] = c;
    if (t1) hashtable::put(t1, cells(n1) + i1);
    if (t2) hashtable::put(t2, cells(n2) + i2);
    series::notify(*series1, words::word::swaped, series2, i1, 1);
    series::notify(*series2, words::word::swaped, series1, i2, 1);
}

Cell* take(Cell* series, Cell* part, bool deep, bool last) {
    // The series module does the taking; a none! result is passed back as it is.
    Cell* r = series::take(series, part, deep, last);
    if (cell::type_of(*r) == type::none) return r;
    if (!part) {
        // The one taken cell is the result, not a block around it. Nothing
        // was taken when an owner's handler changed the series first: the
        // shared buffer is empty then, and its old cell is no value of ours.
        if (length(cell::node(*r)) < 1) {
            *r = none::value;
            return r;
        }
        *r = cells(cell::node(*r))[0];
        // With deep, a taken series is replaced by its deep copy.
        if (deep && series::series_q(cell::type_of(*r))) {
            stack::Mark mark;
            Cell* result = stack::push(none::value);
            *r = *actions::copy(r, result, nullptr, true, nullptr);
        }
        return r;
    }
    if (deep) {
        // With part, each series cell in the taken block is deep-copied.
        deep_copy_cells(*r);
        // The copies are new values: a hash! result's index must see them.
        if (Node table = series::hash_table_of(*r)) series::hash_rebuild(table, cell::node(*r));
    }
    return r;
}

// Keeps every cell but none!, in order, from the position to the tail.
void trim(Cell* series, bool, bool, bool, bool, bool, Cell*) {
    // Number of cells from the head to the tail.
    const i32 count = series::rest(*series, false);
    const Node n = cell::node(*series);
    const i32 pos = cell::head_index(*series);
    if (!series::notify_before(*series, words::word::trim, nullptr, pos, count)) return;
    SeriesBuffer* s = buf(n);
    Cell* c = memory::cells_for_write(s);
    i32 kept = pos;
    // Compacts in place, with kept trailing i: [1 none 2 none] from head 0 becomes [1 2].
    for (i32 i = pos; i < pos + count; i++)
        if (cell::type_of(c[i]) != type::none) c[kept++] = c[i];
    // The tail is set right after the last kept cell; cells before pos stay untouched.
    memory::set_tail(s, s->head + static_cast<u32>(kept) * cell_bytes);
    if (Node table = series::hash_table_of(*series)) series::hash_rebuild(table, n);
    series::notify(*series, words::word::trimmed, nullptr, pos, count);
}

}  // namespace

// ---------------------------------------------------------------------------
// Copy, make, to

Cell* copy(Cell* value, Cell* result, Cell* part, bool deep, Cell* types) {
    // A shallow copy is made first; deep copying and type filtering then work on its cells.
    result = series::copy(value, result, part, false, nullptr);
    if (!deep && !types) return result;
    // A hash! result becomes a plain block! with data3 cleared when its nested values are copied.
    if (cell::type_of(*result) == type::hash) {
        cell::set_type(*result, type::block);
        result->data3 = 0;
    }
    if (!deep) {
        // types without deep copies only the nested values of the chosen types, each of them
        // shallowly.
        copy_nested_types(*result, false, *types);
        return result;
    }
    const Node source = cell::node(*value);
    // Raises internal/no-cycle when this block is already being copied, and the guard then marks
    // it for the nested copies.
    enter_copy(source);
    cycles::Guard guard(source);
    if (types) copy_nested_types(*result, true, *types);
    else deep_copy_cells(*result);
    return result;
}

Cell* make(Cell*, Cell* spec, u32 t) {
    const u32 st = cell::type_of(*spec);
    Cell* r;
    if (series::block_like_q(st)) {
        // A block-like spec is cloned shallowly from its head.
        r = clone(*spec, false, false);
    } else if (st == type::integer || st == type::float_) {
        // A number spec gives the initial size through check_float_range.
        const i32 size = check_float_range(*spec);
        r = stack::push(unset::value);
        make_at(*r, size);
    } else if (st == type::object || st == type::map) {
        r = stack::push(*spec);
        // An object or map gives its body through its reflect action.
        actions::reflect(r, static_cast<u32>(words::sym::body));
    } else if (st == type::vector) {
        // A vector spec needs the vector service's to_block, or internal/not-done is raised.
        if (!series::vector_service.to_block) fire(ErrorId::internal_not_done);
        r = stack::push(unset::value);
        series::vector_service.to_block(*spec, *r);
    } else {
        fire(ErrorId::script_bad_make_arg, datatype::make(t), *spec);
    }
    // Whichever branch made the result, it is given the requested type.
    cell::set_type(*r, t);
    return r;
}

Cell* to(Cell* proto, Cell* spec, u32 t) {
    const u32 st = cell::type_of(*spec);
    Cell* r;
    // These spec types are converted exactly as make converts them.
    if (st == type::object || st == type::map || st == type::vector || series::block_like_q(st))
        return make(proto, spec, t);
    if (st == type::string) {
        if (!loader) fire(ErrorId::internal_not_done);
        r = stack::push(*spec);
        // The loader fills r from the string's text.
        loader(*spec, *r, nullptr);
    } else if (st == type::typeset) {
        r = stack::push(*spec);
        typeset::to_block(*spec, *r);
    } else {
        // Any other spec is wrapped as the one value of a new series.
        r = one_value(*spec, t);
    }
    cell::set_type(*r, t);
    return r;
}

namespace {

// find, put, select and sort are in block_search.cpp.
constexpr ActionTable block_actions = {
    .make = make, .random = inherit, .reflect = inherit, .to = to, .form = form, .mold = mold,
    .eval_path = eval_path, .compare = compare,
    .append = insert, .at = inherit, .back = inherit, .change = change, .clear = inherit, .copy = copy,
    .find = find, .head = inherit, .head_q = inherit, .index_q = inherit, .insert = insert, .length_q = inherit,
    .move = inherit, .next = inherit, .pick = inherit, .poke = inherit, .put = put, .remove = inherit,
    .reverse = inherit, .select = select, .sort = sort, .skip = inherit, .swap = swap, .tail = inherit,
    .tail_q = inherit, .take = take,
    .trim = trim, .modify = inherit,
};

}  // namespace

// block! has series! as its parent, and every inherit entry in the table uses that parent's
// action.
void init() { registry::add(type::block, type::series, "block!", block_actions); }

}  // namespace oru::block
