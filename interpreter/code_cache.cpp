// The code cache's table, its decoding and the run of a decoded site
// (code_cache.h says what is kept and how each use is checked).
#include "interpreter/code_cache.h"

#include "interpreter/call.h"
#include "runtime/collector.h"

namespace oru::interpreter::eval::code_cache {

// Constant-initialised: its pages are touched as entries are taken, not at start-up.
constinit Entry table[entry_count];

namespace {

// The nodes of blocks run once, by hash: a block is decoded on its second
// run; with the runs each has had since (up to replace_after).
Node seen[seen_count];
u8 seen_runs[seen_count];
constexpr u8 replace_after = 16;

// Decodes the site of an either or if call at pc, when the cells there
// have its shape and the word holds either or if with a direct description
// whose block arguments take blocks (the road call_value sends it to):
// true with the site filled in.
bool decode_site(Site& s, const Cell* cells, i32 pc, i32 length) {
    const Cell* const fn = quiet_slot(cells[pc]);
    if (!fn || cell::type_of(*fn) != type::native) return false;
    const i32 blocks = branch_blocks(native::entry_of(*fn));
    if (!blocks) return false;
    const Cell* cached = cell_at(native::auxiliary_of(*fn), 1);
    constexpr u32 valid_direct = function::signature::valid | function::signature::direct;
    if (cell::type_of(*cached) != type::block || (cached->data3 & valid_direct) != valid_direct) return false;
    if (function::signature::arity(cached->data3) != blocks + 1) return false;
    const Node desc = cell::node(*cached);
    if (length_of(desc) < blocks + 1) return false;
    i32 at = pc + 1;
    if (at >= length) return false;
    const u32 lt = cell::type_of(cells[at]);
    if (lt != type::word && !plain_q(lt)) return false;
    at++;
    s.ops = 0;
    while (at < length && cell::type_of(cells[at]) == type::word) {
        const Cell* op = op_peek(cells[at]);
        if (!op || cell::type_of(*op) != type::op || s.ops == max_ops || at + 1 >= length) return false;
        const IntOp iop = integer_op_of(*op);
        const u32 rt = cell::type_of(cells[at + 1]);
        if (iop == IntOp::none || (rt != type::integer && rt != type::word)) return false;
        s.op[s.ops] = *op;
        s.iop[s.ops] = iop;
        s.ops++;
        at += 2;
    }
    const Cell* const items = cell_at(desc, 0);
    for (i32 k = 0; k < blocks; k++) {
        if (at + k >= length || cell::type_of(cells[at + k]) != type::block) return false;
        if (!type_bits(items[1 + k]).has(type::block)) return false;
    }
    at += blocks;
    if (at < length && cell::type_of(cells[at]) == type::word) return false;
    s.fn = *fn;
    s.desc = desc;
    s.pc = static_cast<u16>(pc);
    s.span = static_cast<u8>(at - pc);
    s.blocks = static_cast<u8>(blocks);
    return true;
}

// Decodes the block into e: the site at `start`, the position it is run
// from, when there is one there. Reads only (cells, slots,
// cached descriptions): nothing allocates or raises.
void decode(Entry& e, Node n, i32 length, i32 start) {
    const u8 decodes = e.node == n ? e.decodes : 0;
    e.node = n;
    e.cycles = collector::cycles();
    e.generation = memory::generation;
    e.moves = memory::moves;
    e.length = length;
    e.decodes = decodes < 255 ? decodes + 1 : decodes;
    e.sites = 0;
    if (e.decodes > max_decodes) return;
    const Cell* const cells = cell_at(n, 0);
    if (start >= 0 && start < length && cell::type_of(cells[start]) == type::word &&
        decode_site(e.site, cells, start, length))
        e.sites = 1;
}

// The operand a site reads: an integer! literal or a word holding one.
[[gnu::always_inline]] inline bool operand(const Cell& c, i32& out) {
    const Cell* v = &c;
    if (cell::type_of(c) == type::word) {
        v = quiet_slot(c);
        if (!v) return false;
    }
    if (cell::type_of(*v) != type::integer) return false;
    out = static_cast<i32>(v->data2);
    return true;
}

// The checks every use of a site makes (`after` is i + the site's span):
// the word at i holds the native decoded, the condition is read and
// computed as call_branching computes it in place (each operator word
// holding the op! decoded), into `value`, the blocks are blocks and the
// native takes the condition's type. Reads only.
[[gnu::always_inline]] inline bool site_checks(const Site& s, const Cell* cells, i32 i, i32 after, Cell& value) {
    if (cell::type_of(cells[i]) != type::word) return false;
    const Cell* const fn = quiet_slot(cells[i]);
    if (!fn || !same_cell(*fn, s.fn)) return false;
    const Cell* const first = plain_read(cells + i + 1);
    if (!first) return false;
    value = *first;
    for (i32 k = 0; k < s.ops; k++) {
        const Cell& w = cells[i + 2 + 2 * k];
        if (cell::type_of(w) != type::word) return false;
        const Cell* const op = op_peek(w);
        if (!op || !same_cell(*op, s.op[k])) return false;
        i32 right;
        if (cell::type_of(value) != type::integer || !operand(cells[i + 3 + 2 * k], right)) return false;
        if (!integer_op<false>(s.iop[k], &value, right)) return false;
    }
    const Cell* const blocks = cells + after - s.blocks;
    if (cell::type_of(blocks[0]) != type::block) return false;
    if (s.blocks == 2 && cell::type_of(blocks[1]) != type::block) return false;
    return type_bits(*cell_at(s.desc, 0)).has(cell::type_of(value));
}

// The closing steps of call_branching (close_call): the frame closed and
// the result moved to the native's cell below it, the return event
// delivered between when tracing was switched on meanwhile.
[[gnu::always_inline]] inline void close_branch(const Cell& code, i32 pc, const Cell& name) {
    if (tracing) [[unlikely]] {
        close_frame();
        fire_event(event::return_, &code, pc, &name, stack::top - 1);
        Cell* result = stack::top - 1;
        result[-1] = *result;
        stack::top = result;
        return;
    }
    if (stack::frame_top == stack::frame_bottom) __builtin_unreachable();
    stack::unwind_below();
}

}  // namespace

[[gnu::noinline]] void miss(Node n, i32 length, i32 start) {
    if (static_cast<u32>(length - 1) >= static_cast<u32>(max_cells) || collector::active()) return;
    Entry& e = entry_for(n);
    if (e.node != n) {
        const u32 h = hash(n) & (seen_count - 1);
        if (seen[h] != n) {
            seen[h] = n;
            seen_runs[h] = 1;
            return;
        }
        // An entry that has a site goes to another block of its slot only
        // after that block has run replace_after times since it was noted,
        // so that two blocks run in turn do not decode each other out of
        // the slot at every run.
        if (e.node && e.sites && ++seen_runs[h] < replace_after) return;
        seen_runs[h] = 0;
    }
    decode(e, n, length, start);
}

[[gnu::always_inline]] inline i32 run_site_inline(Entry& e, Node n, const Cell& code, i32 i, i32 end) {
    if (!road_on(Road::code_cache) || e.node != n) return -1;
    if (e.length != end) [[unlikely]] {
        // The block has grown or shrunk since it was decoded: decoded again
        // for its length (a few times at most: decode).
        miss(n, end, i);
        return -1;
    }
    if (e.moves != memory::moves && !derived_current(e)) [[unlikely]] {
        // Decoded against values a collection may have freed: decoded
        // again at the block's next run.
        e.node = 0;
        return -1;
    }
    const Site& s = e.site;
    SeriesBuffer* const b = memory::buffer(n);
    const i32 limit = std::min(end, static_cast<i32>((b->tail - b->head) / sizeof(Cell)));
    const i32 after = i + s.span;
    if (after > limit) return -1;
    const Cell* const cells = b->cells();
    Cell value;
    if (!site_checks(s, cells, i, after, value)) return -1;
    // No word after the blocks (no operator applies to the last).
    if (after < limit && cell::type_of(cells[after]) == type::word) return -1;
    const Cell* const blocks = cells + after - s.blocks;
    if (!room_q() || stack::end - stack::top <= s.blocks + 1) return -1;
    // call_branching's steps from here: the native pushed, its frame, the
    // condition and the blocks, the chosen block run, the frame closed.
    const Cell name = cells[i];
    const Cell first_block = blocks[0];
    const Cell second_block = blocks[s.blocks - 1];
    const bool either = s.blocks == 2;
    Cell* const start = stack::top;
    push_inline(s.fn);
    stack::mark_interp_native(name);
    Cell* const to = push_inline(value);
    to[1] = first_block;
    if (either) {
        to[2] = second_block;
        stack::top = to + 3;
        choose_branch<true>(stack::arguments);
    } else {
        stack::top = to + 2;
        choose_branch<false>(stack::arguments);
    }
    if (pending) return after;
    close_branch(code, after, name);
    // eval_expression's end: an operator the branch put after the call
    // applies, as apply_infix would find it; the result stays at the
    // frame's base; the expr event when tracing was switched on meanwhile.
    i32 pc = after;
    SeriesBuffer* const nb = memory::buffer(n);
    const i32 now = std::min(end, static_cast<i32>((nb->tail - nb->head) / sizeof(Cell)));
    if (after < now && cell::type_of(nb->cells()[after]) == type::word) {
        pc = infix_general(code, after, end, start);
        if (pending) return pc;
    }
    stack::keep();
    ORU_TRACE(event::expr, &code, pc, nullptr, stack::arguments);
    return pc;
}

[[gnu::noinline]] i32 run_site(Entry& e, Node n, const Cell& code, i32 i, i32 end) {
    return run_site_inline(e, n, code, i, end);
}

}  // namespace oru::interpreter::eval::code_cache
