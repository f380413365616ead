// pick and poke computed in place. A call of the pick action on a vector! or
// block!, or of the poke action on a vector!, whose arguments are read in
// place (plain_read, the integer operators after each computed in place, a
// paren computed in place), and whose outcome raises nothing and runs no
// code (an integer! index; for poke one inside the vector, a value of the
// vector's element type, no owner to notify), is carried out here without
// the call's frame or its pushes: nothing in it can raise, trace or unwind,
// so nothing could see them, as with the integer operators done in place.
// Every check comes before the one write, and a call that fails one is
// left to the ordinary road with nothing done but reads, which then raises
// what it raises where it raises it.
//
// The action is recognised by its slot (a word holding another value, or an
// action! of another slot, goes the ordinary road), and its description must
// be built and take the arguments' types, as the direct road checks them.
#include "interpreter/call.h"

#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/vector.h"

namespace oru::interpreter::eval {

namespace {

// The argument items of an action! whose description is built and direct
// with `arity` arguments; else null.
inline const Cell* direct_items(const Cell& fn, i32 arity) {
    constexpr u32 valid_direct = function::signature::valid | function::signature::direct;
    const Cell* const cached = cell_at(native::auxiliary_of(fn), 1);
    const u32 sig = cached->data3;
    if (cell::type_of(*cached) != type::block || (sig & valid_direct) != valid_direct ||
        function::signature::arity(sig) != arity)
        return nullptr;
    return cell_at(cell::node(*cached), 0);
}

// The series and the index of a pick or poke whose arguments start at pc,
// read in place: the series a vector! (or a block! when blocks_too) and the
// index an integer!, each taken by the description's item, the integer
// operators after the index applied. Returns the pc after the index, or -1.
// The index's operators take no paren: a paren computed in place may hold a
// pick, whose index then takes none, so that this never nests.
inline i32 series_and_index(const Cell* items, const Cell* cells, i32 length, i32 pc, i32 end, i32 kept,
                            bool blocks_too, Cell& series, i32& n) {
    if (pc + 1 >= std::min(end, length)) return -1;
    const Cell* const s = plain_read(cells + pc, kept);
    if (!s) return -1;
    const u32 st = cell::type_of(*s);
    if (st != type::vector && !(blocks_too && st == type::block)) return -1;
    const Cell* const index = plain_read(cells + pc + 1, kept);
    if (!index || cell::type_of(*index) != type::integer) return -1;
    Cell value = *index;
    bool more;
    const i32 next = int_chain<false>(value, cells, length, pc + 2, end, more, kept);
    if (more || cell::type_of(value) != type::integer) return -1;
    if (!type_bits(items[0]).has(st) || !type_bits(items[1]).has(type::integer)) return -1;
    series = *s;
    n = static_cast<i32>(value.data2);
    return next;
}

// pick's arguments at pc read in place and its result into `out`.
inline i32 pick_from(const Cell* items, const Cell* cells, i32 length, i32 pc, i32 end, i32 kept, Cell& out) {
    Cell series;
    i32 n;
    const i32 next = series_and_index(items, cells, length, pc, end, kept, true, series, n);
    if (next < 0) return -1;
    const i64 i = series::pick_at(series, n);
    if (i < 0) out = none::value;
    else if (cell::type_of(series) == type::block) out = memory::buffer(cell::node(series))->cells()[i];
    else out = vector::get_value(series, static_cast<i32>(i));
    return next;
}

// poke's arguments at pc read in place and carried out; the value poked
// into `out`. The value is one read in place or a paren computed in place to
// an integer!, with the integer operators after it.
inline i32 poke_from(const Cell* items, const Cell* cells, i32 length, i32 pc, i32 end, i32 kept, Cell& out) {
    Cell series;
    i32 n;
    i32 at = series_and_index(items, cells, length, pc, end, kept, false, series, n);
    if (at < 0 || at >= std::min(end, length)) return -1;
    Cell value;
    if (const Cell* v = plain_read(cells + at, kept)) {
        value = *v;
    } else if (cell::type_of(cells[at]) != type::paren || !paren_integer_cell(cells[at], value, kept)) {
        return -1;
    }
    bool more;
    at = int_chain<true>(value, cells, length, at + 1, end, more, kept);
    if (more) return -1;
    const u32 vt = cell::type_of(value);
    if (vt == type::unset || !type_bits(items[2]).has(vt)) return -1;
    // vector's poke: an index inside it, a value of its element type; an
    // owner's handler would run code.
    const i64 i = series::pick_at(series, n);
    if (i < 0 || vt != vector::element_type(series) || series::may_be_owned(series)) return -1;
    vector::set_value(series, static_cast<i32>(i), value);
    out = value;
    return at;
}

}  // namespace

[[gnu::noinline]] i32 pick_in_place(const Cell& fn, const Cell* cells, i32 length, i32 pc, i32 end, i32 kept,
                                    Cell& out) {
    if (cell::type_of(fn) != type::action || native::slot_of(fn) != static_cast<i32>(action::pick)) return -1;
    const Cell* const items = direct_items(fn, 2);
    return items ? pick_from(items, cells, length, pc, end, kept, out) : -1;
}

[[gnu::noinline]] i32 element_call(bool poke, Node desc, u32 sig, const Cell& code, i32 pc, i32 end) {
    if (!room_q() || function::signature::arity(sig) != (poke ? 3 : 2)) return -1;
    const Cell* const items = cell_at(desc, 0);
    const i32 kept = kept_globals();
    const SeriesBuffer* const b = memory::buffer(cell::node(code));
    const i32 length = static_cast<i32>((b->tail - b->head) / sizeof(Cell));
    const Cell* const cells = b->cells();
    Cell result;
    const i32 next = poke ? poke_from(items, cells, length, pc, end, kept, result)
                          : pick_from(items, cells, length, pc, end, kept, result);
    if (next < 0) return -1;
    push_inline(result);
    return next;
}

}  // namespace oru::interpreter::eval
