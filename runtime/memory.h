// Memory manager: nodes, node frames, series frames and series buffers.
//
// Values that own variable-size data refer to a node: a 32-bit id whose slot
// holds the address of the current series buffer. Buffers are carved from
// series frames (OS blocks of 1 or 2 MiB) by a pointer bump, or get an OS
// block of their own when they need 2 MiB or more (big buffers). Only the
// collector frees buffers, and it may slide any buffer in a series frame to a
// new address: never keep a buffer address across a call that can allocate;
// keep the node and fetch the address again with memory::buffer().
//
// Node ids: bits 14 and up give the node frame number (from 1), bits 0-13 the
// slot. All node slots live in one reserved virtual region indexed by id, so
// reading a node is one load; a node frame is a 16384-slot stretch of that
// region of which slots 1 to 10000 are committed and used (slot 0 is left out
// so that no node id is 0). The region has room for max_node_frames frames
// (2 GiB of addresses, committed only as frames are made) unless the process
// has an address-space limit: then for frames_limit, an eighth of the limit.
#pragma once

#include "runtime/cell.h"

#include <cstddef>

namespace oru {

// Buffer flag bits.
namespace sflag {
constexpr u32 unit_mask = 0x1F;       // bits 0-4: bytes per unit
constexpr u32 owned = 0x20000;        // bit 17: tracked by the ownership table
constexpr u32 complement = 0x80000;   // bit 19: bitset! past its bits, every number is a member
constexpr u32 fixed = 0x100000;       // bit 20: heap block outside the frames, never moved
constexpr u32 watched = 0x200000;     // bit 21: writes to the cells are reported (see memory::watch)
constexpr u32 big = 0x1000000;        // bit 24: own OS block
constexpr u32 mark = 0x08000000;      // bit 27: collector mark
constexpr u32 mid_head = 0x10000000;  // bit 28: head placed mid-buffer at allocation
constexpr u32 allocated = 0x20000000; // bit 29: set on every buffer at allocation
constexpr u32 in_use = 0x80000000;    // bit 31: cleared once replaced by a larger buffer
}  // namespace sflag

struct SeriesBuffer;
namespace memory {
inline void unwatched_set_head(SeriesBuffer* s, u32 head);
inline void unwatched_set_tail(SeriesBuffer* s, u32 tail);
}  // namespace memory

// A buffer's head or tail offset: read as a u32 anywhere, written only by
// memory's head and tail primitives below (set_head, set_tail and their
// unwatched_ forms). A plain assignment, `+=` or `++` does not compile, nor
// does copying another buffer's offset in: moving either end changes what
// every reader of the series sees, so each move goes where it is reported.
class BufferOffset {
  public:
    constexpr operator u32() const { return v_; }
    BufferOffset& operator=(const BufferOffset&) = delete;

  private:
    u32 v_;
    friend void memory::unwatched_set_head(SeriesBuffer* s, u32 head);
    friend void memory::unwatched_set_tail(SeriesBuffer* s, u32 tail);
};

// A series buffer: a 20-byte header, then `size` bytes of data. Head and tail
// are byte offsets from the data start.
//
// The accessors give read-only addresses, and head and tail read as numbers
// but cannot be assigned. Writable addresses and moves of either end come
// only from the write primitives in memory:: below (cells_for_write and its
// forms, set_tail, set_head), which report a write to a watched series: a
// write site that skips them does not compile.
struct SeriesBuffer {
    u32 flags;
    Node node;  // back-link to the owning node, 0 once replaced
    i32 size;   // bytes in the data area, a multiple of 16
    BufferOffset head;
    BufferOffset tail;

    const u8* data() const { return reinterpret_cast<const u8*>(this) + sizeof(SeriesBuffer); }
    const u8* head_ptr() const { return data() + head; }
    const u8* tail_ptr() const { return data() + tail; }
    const u8* end_ptr() const { return data() + size; }
    u32 unit() const { return flags & sflag::unit_mask; }
    // Used length in units.
    u32 length() const { return unit() ? (tail - head) / unit() : 0; }
    const Cell* cells() const { return reinterpret_cast<const Cell*>(head_ptr()); }
    bool watched_q() const { return (flags & sflag::watched) != 0; }
};
static_assert(sizeof(SeriesBuffer) == 20, "buffer header is 20 bytes");

namespace memory {

constexpr u32 node_frame_capacity = 10000;
constexpr u32 node_slot_bits = 14;          // room for 16384 slots a frame
constexpr u32 max_node_frames = 1u << 14;   // 163,840,000 nodes at most
constexpr u32 buffer_overhead = 24;         // header + 4 bytes of slack, per buffer in a frame
constexpr u32 initial_frame_size = 0x100000;
constexpr u32 max_frame_size = 0x200000;    // also the big-buffer threshold
constexpr i32 min_frame_room = 0xCCCC;      // a found frame with less room is passed over
constexpr u32 big_header = 28;              // {next, link, size} and padding before a big buffer

// Free room kept after a cycle. A cycle costs time in proportion to the live
// bytes it marks and moves. Were the next cycle to come as soon as the room
// one cycle left is used up, a program whose live data only grows (a large
// load) would run a cycle for every frame it fills, each marking all that it
// made so far: quadratic in its live size. So a cycle leaves room for at
// least live x free_ratio_num / free_ratio_den bytes, and never less than
// min_free_room, before the next one: cycles then come at growing live
// sizes, and their work is amortised against the allocation between them.
// The room is kept as emptied frames the cycle does not release, plus a
// budget (Record::s_budget) of frames and big buffers that the allocator may
// take from the OS without collecting first. A request the budget cannot
// cover, or one the OS refuses, collects first as without a budget, so the
// heap stays within live data + room + one request.
// Ratio 1 (the heap peaks near twice its live data) took the lexer's load of
// a 20 MB source with collection on from a fifth to three quarters of its
// rate with collection held off (3 cycles instead of 26), and the collector
// benchmark (100 MB live, 1.2 GB of garbage) from 314 cycles to 26, at a
// peak of 215 MB instead of 129 MB. Ratio 1/2 gave a load at two thirds of
// the held-off rate and 49 cycles at 178 MB; ratio 2, a load at 85% and 14
// cycles, but at 302 MB. 8 MiB keeps a program with little live data from
// collecting every megabyte it allocates.
constexpr u64 free_ratio_num = 1;
constexpr u64 free_ratio_den = 1;
constexpr u64 min_free_room = u64{8} << 20;

// A node frame's record. The slots themselves live in the node region.
struct NodeFrame {
    u32 number;         // frame number (node id >> 14); 0 when the record is unused
    NodeFrame* next;
    NodeFrame* prev;
    u32 capacity;
    Node free;          // first free node, 0 when full
    u32 used;
    u32 stamp;          // collector cycle when made
    u32 previous_used;
    u32 history;
    bool releasing;
};

// A series frame: header, then buffers back to back (each size + 24 bytes).
struct SeriesFrame {
    SeriesFrame* next;
    SeriesFrame* prev;
    u64 size;           // bytes including the header
    u8* top;            // next free byte
    u8* end;            // one past the frame
    u8* mapped;         // pages below are mapped in already (populate_ahead)
    u8* first() { return reinterpret_cast<u8*>(this) + header_size(); }
    static constexpr size_t header_size() { return 60; }  // keeps the first buffer's data 16-aligned
};

static_assert(sizeof(SeriesFrame) <= SeriesFrame::header_size(), "the frame header fits its room");

// A big buffer's OS block starts with this header, then the series buffer.
// Big buffers form one list in creation order from record.b_head.
struct BigHeader {
    BigHeader* next;
    BigHeader* link;    // stays null
    u64 size;           // size of the block request
    // The padding keeps the buffer's data 16-aligned.
    SeriesBuffer* buffer() { return reinterpret_cast<SeriesBuffer*>(reinterpret_cast<u8*>(this) + big_header); }
};

// The memory record.
struct Record {
    u64 total = 0;                       // bytes taken from the OS
    NodeFrame* n_head = nullptr;         // node frames, creation order
    NodeFrame* n_tail = nullptr;
    NodeFrame* n_active = nullptr;
    SeriesFrame* s_head = nullptr;       // series frames, sorted by address
    SeriesFrame* s_active = nullptr;
    SeriesFrame* s_tail = nullptr;
    u32 s_start = initial_frame_size;
    u32 s_size = initial_frame_size;     // next series frame size
    u32 s_max = max_frame_size;
    BigHeader* b_head = nullptr;
    // Bytes of new series frames and big buffers the allocator may still take
    // from the OS without a cycle; set at the end of each cycle (see
    // min_free_room), spent while collection is enabled and not in stress
    // mode, voided when the OS refuses a request it pays for.
    u64 s_budget = 0;
    // Bytes held outside the frames on behalf of live values (image pixels):
    // counted as live data when a cycle sets the room to keep.
    u64 external = 0;
    u32* fixup = nullptr;                // collector fix-up table: pairs of words
    u32* fixup_fill = nullptr;
    u32 fixup_capacity = 0;              // in pairs
};
extern Record record;

// The node region: slot n holds the address of node n's buffer while the
// node is live, 0 while it has none (just taken, or queued to be freed by a
// cycle), and the next free node marked with free_slot_tag while it is free.
// The mark, not the size of the value, tells a free slot from an address:
// the OS may place buffers anywhere, below 4 GiB included (it does under
// some loaders and tools), and a buffer taken for a free node is a live
// value lost.
extern u64* node_slots;
// Whether series frames come in huge pages: those of 2 MiB or more, and the
// heap's first frame, made one huge page whole. Set by init where the kernel
// gives huge pages on request.
extern bool huge_frames;
constexpr u64 free_slot_tag = u64{1} << 62;  // never set in a user-space address
extern NodeFrame* node_frames;           // indexed by frame number
extern u32 frames_limit;                 // node frames the region has room for (at most max_node_frames)
// The node frames a region for an address space of `limit` bytes holds: all
// of them without a limit, else an eighth of the limit's worth, at least 64.
u32 node_frames_for(u64 limit);
// Counts memory::init calls: module state that holds nodes or heap blocks
// checks it to tell state made under an earlier memory manager (start-up
// run again, as the unit tests do) from its own.
extern u32 generation;
// Kept buffer addresses. A buffer address read through memory::buffer(n),
// and that buffer's head offset, stay node n's buffer and head for as long
// as `moves` keeps the value it had when they were read: every event that
// can move, replace or free a buffer, renumber a node or move a head bumps
// it first. These are a collection cycle (compaction, freeing, node
// renumbering: bumped at its start and at its end), a buffer replaced by a
// larger one (expand_series and its forms), and the memory manager set up or
// released (runtime restart). An allocation that does not collect moves
// nothing and leaves it alone, and so does a write of the tail. A buffer's
// head offset is set when the buffer is made and changed in place nowhere
// but in series take's shared result buffer (a fixed buffer its owner
// empties in place; nothing keeps its head). So code may keep a buffer
// address or a cell address inside it, with the value of `moves`, across
// calls that can allocate, and use it again after one compare; on a
// mismatch it fetches the address through the node again. Never reset (64
// bits do not wrap), so a value kept under an earlier memory manager never
// matches a later one.
extern u64 moves;
// Tests: the next this many OS block requests are refused as though the OS
// had no memory left. memory::init clears it.
extern u32 refuse_os_blocks;

// A block whose cells are still in the boot image: its node's slot holds
// the address of a stand-in buffer marked with lazy_tag. The stand-in's
// first cell says where the cells lie in the image; the cells after it are
// the block's words, one of each (type, spelling, binding) in order of
// first use, and a bind of the block binds them (every bind acts on a word
// by its type, spelling and binding alone, so binding these binds every
// word they stand for). Anything else that takes the block's buffer makes
// the cells first (materialize_hook): the node then names an ordinary
// buffer holding what decoding the block at once would have made, its
// words bound as the stand-in's are. Only the collector, the memory
// manager and the few walks that bind its words or only read them (local
// collection, the deferred-body checks) take the stand-in as it is
// (raw_buffer).
// The sign bit: one test on the slot already loaded. Never set in a
// user-space address, nor in a free slot.
constexpr u64 lazy_tag = u64{1} << 63;
// Makes node n's cells from the image and returns its buffer (set by the
// boot image's decoder). Collection is held off meanwhile, so no other
// buffer moves; `moves` is bumped.
extern SeriesBuffer* (*materialize_hook)(Node n);
// Called with node n once its cells are made (the deferred-body guard
// watches them).
extern void (*materialized_hook)(Node n);

inline bool lazy_q(Node n) { return (node_slots[n] & lazy_tag) != 0; }
inline SeriesBuffer* raw_buffer(Node n) { return reinterpret_cast<SeriesBuffer*>(node_slots[n] & ~lazy_tag); }
inline SeriesBuffer* buffer(Node n) {
    const u64 slot = node_slots[n];
    if (static_cast<i64>(slot) < 0) [[unlikely]] return materialize_hook(n);
    return reinterpret_cast<SeriesBuffer*>(slot);
}
// Node n's buffer, for a node that is never a stand-in: a table's or a
// context's own buffers, a block a hash table indexes (indexing read it).
inline SeriesBuffer* known_buffer(Node n) { return reinterpret_cast<SeriesBuffer*>(node_slots[n]); }
// A buffer for node n; a stand-in stays marked (the collector moves it).
inline void set_buffer(Node n, SeriesBuffer* s) {
    node_slots[n] = (node_slots[n] & lazy_tag) | reinterpret_cast<u64>(s);
}
// A stand-in's words (the cells after its first) and their count, as they
// are: for the walks that bind or read them. Valid until the next allocation.
inline Cell* stand_in_words(Node n, i32& count) {
    SeriesBuffer* s = raw_buffer(n);
    count = static_cast<i32>((s->tail - s->head) / sizeof(Cell)) - 1;
    return reinterpret_cast<Cell*>(const_cast<u8*>(s->data()) + s->head) + 1;
}
// Marks node n's buffer a stand-in, or gives the node its made buffer.
inline void set_lazy(Node n) { node_slots[n] |= lazy_tag; }
inline void set_made_buffer(Node n, SeriesBuffer* s) { node_slots[n] = reinterpret_cast<u64>(s); }
// A free node's slot, linking it to `next` (0: the end of the free list).
inline u64 free_slot(Node next) { return free_slot_tag | next; }
// True when node n (not 0) names a buffer: neither free nor without one.
inline bool has_buffer(Node n) {
    const u64 slot = node_slots[n];
    return slot != 0 && !(slot & free_slot_tag);
}
inline u32 frame_number(Node n) { return n >> node_slot_bits; }

// --- Writing: one path for every write to a series' data -------------------
//
// Every write to a series' cells or bytes takes its address from one of the
// primitives below. A series that something depends on (a future compiled
// form of a block, keyed by the block) is *watched*: sflag::watched is set
// on its buffer, and a write primitive that meets the flag calls the watch
// hook before it hands out the address. The test is one bit of the header
// the write is about to touch anyway, so a series nobody watches pays a load
// and a branch not taken.
//
// What counts as a write: handing out a writable address of the data (the
// caller may write anything inside [data, end)), and moving the tail or the
// head (set_tail, set_head: length changes). The hook is called once per
// primitive call, before the write, so a watcher drops what it derived
// while the old cells are still there to compare if it wants.
//
// The watch belongs to the series, not to the buffer address or the node's
// slot:
// - growth (expand_series and its forms) carries the flag to the new buffer
//   (the flags move with the series); a copy (copy_series_buffer,
//   copy_series_part) is a new series and is not watched;
// - the collector sliding a buffer moves its header, flag and all: no hook
//   call, the watch stays;
// - the collector freeing a watched series calls the hook with
//   WatchEvent::freed for its node before the node can be reused, and a
//   new series starts unwatched, so a reused node never carries a stale
//   watch; the collector renumbering a watched series' node calls it with
//   WatchEvent::renumbered (node: the old number, other: the new one).
// The hook runs inside a collection cycle for freed and renumbered: it must
// not allocate, evaluate or fire.
//
// Writes that need no report use the unwatched_ forms: to a series nobody
// can watch (just made by the caller, not yet reachable; private
// bookkeeping no value shows, such as a hash table's record and index or the
// collector renumbering nodes inside cells) and to the value slots of a
// context (variables: what compiled code reads live at each use and never
// derives anything from). They are named primitives all the same, so every
// writable address of series data in the tree is found by grepping
// `_for_write` and `unwatched_`.
//
// Both the data and the length are enforced by the compiler: readers get
// const addresses and offsets that cannot be assigned, so a new write site
// that skips these primitives does not compile. flags, node and size stay
// plain fields: none of them changes the cells or the length a reader
// sees, but for the unit bits, which change only with the data rewritten
// through data_for_write (a string widened). Map and hash! lookups give
// read-only addresses (see hashtable.h).

enum class WatchEvent : u8 { write, freed, renumbered };
using WatchHook = void (*)(WatchEvent event, Node node, Node other);
// The hook (null: reports are counted only). Set by whoever watches.
extern WatchHook watch_hook;
// Reports made (every event, hook or not): for tests and statistics.
extern u64 watch_reports;

// Watches node n's series (a series with a buffer) or stops watching it.
void watch(Node n);
void unwatch(Node n);
inline bool watched_q(Node n) { return buffer(n)->watched_q(); }

// The slow side of a write to a watched series: one report.
void report_watched(WatchEvent event, Node node, Node other);
inline void note_write(const SeriesBuffer* s) {
    if (s->flags & sflag::watched) [[unlikely]] report_watched(WatchEvent::write, s->node, 0);
}

// Writable addresses, reporting a write to a watched series. Valid until
// the next allocation, like every buffer address.
inline u8* data_for_write(SeriesBuffer* s) {
    note_write(s);
    return const_cast<u8*>(s->data());
}
inline u8* head_for_write(SeriesBuffer* s) { return data_for_write(s) + s->head; }
inline u8* tail_for_write(SeriesBuffer* s) { return data_for_write(s) + s->tail; }
inline u8* end_for_write(SeriesBuffer* s) { return data_for_write(s) + s->size; }
inline Cell* cells_for_write(SeriesBuffer* s) { return reinterpret_cast<Cell*>(head_for_write(s)); }
inline Cell* cells_for_write(Node n) { return cells_for_write(buffer(n)); }
// The cell at `index` units from the head of a cell series.
inline Cell* cell_for_write(Node n, i32 index) { return cells_for_write(n) + index; }
inline void write_cell(Node n, i32 index, const Cell& c) { *cell_for_write(n, index) = c; }
// Length changes: the only writers of head and tail (see BufferOffset).
// The unwatched_ forms are for a buffer nobody can watch: one the caller
// has just made and nothing refers to yet (a new buffer or a copy being
// set up, a take's scratch result), or one whose caller has tested the
// watched flag itself (the decoder filling a block). They cost a store.
inline void unwatched_set_tail(SeriesBuffer* s, u32 tail) { s->tail.v_ = tail; }
inline void unwatched_set_head(SeriesBuffer* s, u32 head) { s->head.v_ = head; }
inline void set_tail(SeriesBuffer* s, u32 tail) {
    note_write(s);
    unwatched_set_tail(s, tail);
}
inline void set_head(SeriesBuffer* s, u32 head) {
    note_write(s);
    unwatched_set_head(s, head);
}

// Read-only addresses: the same places as the write forms above.
inline const u8* read_data(const SeriesBuffer* s) { return s->data(); }
inline const u8* read_head(const SeriesBuffer* s) { return s->head_ptr(); }
inline const u8* read_tail(const SeriesBuffer* s) { return s->tail_ptr(); }
inline const Cell* read_cells(const SeriesBuffer* s) { return s->cells(); }
inline const Cell* read_cells(Node n) { return buffer(n)->cells(); }

// Writable addresses without a report: for a series nobody watches (see
// above).
inline u8* unwatched_data(SeriesBuffer* s) { return const_cast<u8*>(s->data()); }
inline u8* unwatched_head(SeriesBuffer* s) { return unwatched_data(s) + s->head; }
inline Cell* unwatched_cells(SeriesBuffer* s) { return reinterpret_cast<Cell*>(unwatched_head(s)); }
// By node: a runtime record's cells (a context's values, a function's extra
// block), never a block still in the boot image.
inline Cell* unwatched_cells(Node n) { return unwatched_cells(known_buffer(n)); }

void init();
void release_all();                      // frees every frame and big buffer (process end)

// Maps the whole pages inside [p, p + bytes) of writable memory in one call,
// where a page fault each would cost far more: for a large block about to be
// written through (a table filled at start-up). Only a hint.
void prefault(void* p, size_t bytes);

// OS blocks: committed read-write memory (read-write-execute with the flag),
// rounded up to pages; the record's total follows them. The OS refusing to
// give or take back memory raises internal/no-memory or internal/wrong-mem.
void* allocate_os_block(size_t size, bool executable = false);
void free_os_block(void* p);

NodeFrame* new_node_frame(u32 count);
Node alloc_node();
void free_node(NodeFrame* frame, Node n);
SeriesFrame* new_series_frame();
// The frame for a buffer of `need` bytes (size + 24) once the current frame is
// full and a collection has run: the first frame with room, unless it has
// less than min_frame_room bytes free; then a new frame, of the maximum size
// when the next frame size is not above need. A nearly full frame would only
// send the next few allocations searching again.
SeriesFrame* frame_after_collection(u64 need);

// Memory outside the series frames that a value owns and the collector
// frees (image pixels): a request of `bytes` is paid from the budget the
// last cycle left, or collects first when the budget cannot cover it, as a
// big buffer does, so that a loop making large values collects in time.
// The bytes count as live data until released.
void charge_external(u64 bytes);
void release_external(u64 bytes);

// Frame upkeep at the end of a cycle, after compaction and the big-buffer
// sweep: releases emptied frames beyond the free room to keep and sets the
// budget for the rest (see min_free_room). Returns the live bytes: the used
// bytes of the frames and the big buffers' blocks.
u64 settle_series_frames();
// The free room a cycle keeps for `live` bytes of live data.
u64 free_room_for(u64 live);

SeriesBuffer* alloc_series_buffer(i32 count, u32 unit, i32 offset);
Node alloc_series(i32 count, u32 unit, i32 offset);
Node alloc_fixed_series(i32 count, u32 unit, i32 offset);
Node alloc_cells(i32 count);
Node alloc_cells_unset(i32 count);
Node alloc_bytes(i32 count);
Node alloc_codepoints(i32 count, u32 unit);
Node alloc_bytes_filled(i32 count, u8 byte);
void set_buffer_flag(Node n, u32 bits);

// Growth. Each returns the new buffer; the old one is dropped (node 0, not in use).
SeriesBuffer* expand_series(SeriesBuffer* s, i32 new_size);
SeriesBuffer* expand_series_copy(SeriesBuffer* s, i32 new_size);
SeriesBuffer* expand_series_filled(SeriesBuffer* s, i32 new_size, u8 byte);

Node copy_series_buffer(SeriesBuffer* s);
Node copy_series_part(Node n, i32 offset, i32 count);

// Appends one cell (header unset!, payload untouched) and returns it: a
// write primitive (a watched series reports).
Cell* alloc_tail(Node n);
Cell* alloc_tail_raw(SeriesBuffer* s);
// Moves the tail n bytes on and returns the old tail address: a write
// primitive.
u8* reserve_bytes(Node n, i32 count);

// Released and moved-from series memory is poisoned, so that a read through
// a stale buffer address shows instead of quietly finding the old values:
// under the address sanitizer the range is marked unaddressable (a read is
// a report); otherwise, in stress mode, it is filled with poison_byte (a read
// gives a cell of no type and nodes past every frame). A buffer's header
// stays readable: the collector walks the headers of dead buffers. `reuse`
// clears the mark where memory is handed out or written again.
constexpr u8 poison_byte = 0xDB;
void poison(void* start, size_t bytes);
void reuse(void* start, size_t bytes);

void fill_bytes(u8* start, u8* end, u8 byte);
void zero_words(u32* start, u32* end);

// Node frame upkeep after a collection.
void update_node_frames(u32 cycle);
void release_node_frame(NodeFrame* f);

}  // namespace memory
}  // namespace oru
