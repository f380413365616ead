// Face flags, face handles, font links, gestures, client points, pairs and
// points, colours, wide lengths, native objects and their resource kinds.
#include "view/backend/utils.h"

#include "view/backend/classes.h"
#include "view/backend/language.h"
#include "view/backend/text/rich_text.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/memory.h"
#include "runtime/resources.h"
#include "runtime/stack.h"
#include "runtime/system_object.h"

#include <cmath>
#include <cstring>

namespace oru::gui {

namespace {

struct FlagName {
    const char* word;
    uint32_t bit;
};
constexpr FlagName flag_names[] = {
    {"all-over", face_flag::all_over},     {"focusable", face_flag::focusable},
    {"tri-state", face_flag::tri_state},   {"scrollable", face_flag::scrollable},
    {"password", face_flag::password},     {"no-sync", face_flag::no_sync},
    {"fullscreen", face_flag::fullscreen}, {"popup", face_flag::popup},
    {"modal", face_flag::modal},           {"resize", face_flag::resize},
    {"no-buttons", face_flag::no_buttons}, {"no-max", face_flag::no_max},
    {"no-min", face_flag::no_min},         {"no-title", face_flag::no_title},
    {"no-border", face_flag::no_border},
};

// The flag bit of a word or lit-word. The flag names are interned without
// case (once each), which may allocate: callers pass a copy of the cell.
uint32_t word_bit(const Cell w) {
    // The canonical symbol makes the match ignore letter case. The first table entry whose name
    // matches wins, and 0 means the word names no flag.
    const i32 sym = symbol::canonical(word::symbol_of(w));
    for (const FlagName& f : flag_names)
        if (symbol::make_nocase(f.word) == sym) return f.bit;
    return 0;
}

// These are the kind numbers last registered. They start at 0, and resource_kinds answers them as
// they stand.
ResourceKinds kinds;

// This is the sweep callback for both resource kinds. The u64 holds the NativeObject pointer, and
// rich text must let go of its slot references before the object's own reference is dropped.
void release_resource(u64 value) {
    auto* object = reinterpret_cast<NativeObject*>(static_cast<uintptr_t>(value));
    // Rich text counts the references its slots hold.
    if (object) text::slot_lets_go(object);
    release(object);
}

}  // namespace

// The cell is copied first because word_bit may allocate while interning flag names.
uint32_t get_flags(const Cell& given) {
    const Cell value = given;
    const u32 t = cell::type_of(value);
    if (t == type::word || t == type::lit_word) return word_bit(value);
    if (t != type::block) return 0;
    uint32_t bits = 0;
    // This scans from the block's head index to its absolute length. Values that are not words are
    // skipped, and unknown words add no bits, so [modal foo 3] gives face_flag::modal alone.
    for (i32 i = cell::head_index(value); i < series::abs_length_q(value); i++) {
        const Cell w = *block::rs_abs_at(value, i);
        if (cell::type_of(w) == type::word || cell::type_of(w) == type::lit_word) bits |= word_bit(w);
    }
    return bits;
}

wl::Hwnd face_handle(const Cell& face) {
    if (cell::type_of(face) != type::object) return 0;
    // The face must be long enough to have a `state` field. The state block must also not sit at
    // its tail, so there is a first value to read.
    if (object::get_size(face) <= face_field::state) return 0;
    const Cell state = *object::field_value(object::context_of(face), face_field::state);
    if (cell::type_of(state) != type::block || block::rs_tail_q(state)) return 0;
    const Cell first = *block::rs_abs_at(state, cell::head_index(state));
    if (cell::type_of(first) != type::handle) return 0;
    return handle::value_of(first);
}

Cell* window_face(wl::Hwnd h) {
    // The face slot number is stored in the window's extra data at wc_offset.
    const int32_t n = h ? wl::get_long(h, wc_offset) : 0;
    // Slots accepted run from 1 to the table's length. Zero or a negative value means the window
    // has no face.
    if (n <= 0 || !slot_table::live_block()) return nullptr;
    // A slot past the table's end names no face: answer null rather than
    // raise an error inside a window procedure.
    if (n > static_cast<i32>(memory::buffer(slot_table::live_block())->length())) return nullptr;
    return slot_table::get(n);
}

Cell* window_face_field(wl::Hwnd h, int32_t n) {
    Cell* face = window_face(h);
    // This checks the same bounds as field_at in view_values.cpp, but the face is reached through
    // its window.
    if (!face || cell::type_of(*face) != type::object || n < 0 || object::get_size(*face) <= n) return nullptr;
    return object::field_value(object::context_of(*face), n);
}

void move_to_screen(uint32_t monitor, wl::Hwnd window) {
    const Cell* held = window_face(window);
    if (!held || cell::type_of(*held) != type::object) return;
    const Cell face = *held;
    // The path is built once and reused across calls.
    static system_object::Path screens_path("view", "screens");
    const Cell* list = system_object::select(screens_path);
    if (!list || cell::type_of(*list) != type::block) return;
    const Cell screens = *list;
    Cell target = none::value;
    for (i32 i = cell::head_index(screens); i < series::abs_length_q(screens); i++) {
        const Cell screen = *block::rs_abs_at(screens, i);
        // Each screen face is matched by the handle at the head of its state block, and the first
        // screen that matches is used.
        if (face_handle(screen) == monitor) {
            target = screen;
            break;
        }
    }
    if (cell::type_of(target) != type::object) return;
    const Cell parent = *object::field_value(object::context_of(face), face_field::parent);
    // A face already parented to the target screen, compared by context, is left where it is.
    if (cell::type_of(parent) != type::object || object::context_of(parent) == object::context_of(target)) return;
    const Cell old_pane = *object::field_value(object::context_of(parent), face_field::pane);
    // The face is removed from the old pane before it is appended to the new one. This way it
    // never appears in both panes, and the parent field is set last.
    if (cell::type_of(old_pane) == type::block) block::remove_value(old_pane, face, true);
    const Cell new_pane = *object::field_value(object::context_of(target), face_field::pane);
    if (cell::type_of(new_pane) == type::block) block::rs_append(new_pane, face);
    object::set_field(object::context_of(face), face_field::parent, target);
}

void link_font_parent(const Cell& font_given, const Cell& face_given) {
    // Local copies are taken because the referenced cells may lie in buffers that move when the
    // block below is allocated or grown.
    const Cell font = font_given, face = face_given;
    if (cell::type_of(font) != type::object || cell::type_of(face) != type::object) return;
    if (object::get_size(font) <= font_field::parent) return;
    const Node font_ctx = object::context_of(font);
    const Node face_ctx = object::context_of(face);
    // Both stay on the data stack while a new block or a grown one is made.
    stack::Mark mark;
    stack::push(font);
    stack::push(face);
    Cell faces = *object::field_value(font_ctx, font_field::parent);
    if (cell::type_of(faces) != type::block) {
        // This runs when `parent` is not yet a block. A new block replaces it, so the face becomes
        // its first entry.
        faces = *block::push_only(4);
        object::set_field(font_ctx, font_field::parent, faces);
    } else {
        // From the block's first value: the reference kept may stand at its tail.
        for (i32 i = 0; i < series::abs_length_q(faces); i++) {
            const Cell f = *block::rs_abs_at(faces, i);
            // Duplicates are found by context, not by cell identity. A second link of the same
            // face therefore leaves the block unchanged.
            if (cell::type_of(f) == type::object && object::context_of(f) == face_ctx) return;
        }
    }
    block::rs_append(faces, face);
}

const GestureInfo* get_gesture_info(wl::LParam gesture) {
    // Every call fills and returns this same static record, so a caller must copy it before asking
    // again.
    static GestureInfo record;
    return gesture_info(gesture, record) ? &record : nullptr;
}

wl::Hwnd child_at(wl::Hwnd window, wl::Point client) {
    // The first child in enumeration order that passes the tests is answered.
    for (wl::Hwnd c : wl::children(window)) {
        if (!(wl::get_style(c) & wl::ws::visible) || (wl::get_ex_style(c) & wl::ws_ex::transparent)) continue;
        const wl::Rect r = wl::get_window_rect(c);
        // Only the top-left corner is converted, and width and height carry over. A child at
        // screen (110, 220) of size 50×20, under a client origin at screen (100, 200), covers (10,
        // 20)–(60, 40). The point (30, 25) lands in it.
        const wl::Point at = wl::screen_to_client(window, {r.left, r.top});
        if (wl::Rect{at.x, at.y, at.x + r.width(), at.y + r.height()}.contains(client)) return c;
    }
    return window;
}

const wl::Point& screen_to_client(wl::Hwnd h, int32_t x, int32_t y) {
    static wl::Point record;
    record = wl::screen_to_client(h, {x, y});
    return record;
}

namespace {
// A coordinate truncated toward zero into 32 bits: converting a double
// outside the range is undefined, so the ends clamp and NaN gives 0.
i32 truncated(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    // The cast truncates toward zero: 3.9 gives 3, -3.9 gives -3, and 1e10 has already been
    // clamped to INT32_MAX above.
    return static_cast<i32>(v);
}
}  // namespace

void pair_to_point(Cell& value) {
    if (cell::type_of(value) != type::pair) return;
    value = point::make2D(pair::x_of(value), pair::y_of(value));
}

void point_to_pair(Cell& value) {
    if (cell::type_of(value) != type::point2D) return;
    value = pair::make(truncated(point::get(value, 0)), truncated(point::get(value, 1)));
}

uint32_t tuple_to_colorref(const Cell& t) {
    if (cell::type_of(t) != type::tuple) return 0;
    // data1 holds the tuple's first four bytes with R lowest. For 3-byte tuples the top byte is
    // masked, since it may hold leftover data.
    uint32_t word = t.data1;
    if (tuple::length_of(t) == 3) word &= 0x00FFFFFFu;
    return word;
}

uint32_t to_argb(uint32_t rgba) {
    // The top byte is transparency, so opacity is 0xFF minus it. For example, 0x80302010 gives
    // r=0x10, g=0x20, b=0x30, a=0x7F, which becomes 0x7F102030. A transparency of 0 gives 0xFF.
    const uint32_t r = rgba & 0xFF, g = (rgba >> 8) & 0xFF, b = (rgba >> 16) & 0xFF, a = 0xFF - (rgba >> 24);
    return (a << 24) | (r << 16) | (g << 8) | b;
}

uint32_t to_gdiplus_argb(uint32_t rgba) {
    uint32_t c = to_argb(rgba);
    // XOR with 0x01000000 turns alpha 0xFF into 0xFE and leaves every other alpha untouched.
    if ((c >> 24) == 0xFF) c ^= 0x01000000u;
    return c;
}

size_t wide_length(const char16_t* text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n]) n++;
    return n;
}

void release(NativeObject* p) {
    if (p) p->release();
}

ResourceKinds register_resource_kinds() {
    // Without a runtime (the window layer alone) there is no table to join.
    if (!handles::ready()) return kinds = {};
    // A stored kind counts only if it is positive and the live table still names it this way. A
    // table rebuilt by a new runtime therefore gets both kinds registered again.
    auto known = [](int32_t kind, const char* name) {
        const char* n = kind > 0 ? handles::kind_name(kind) : nullptr;
        return n && std::strcmp(n, name) == 0;
    };
    // Both kinds share release_resource, so each holds a NativeObject whose reference the sweep
    // drops.
    if (!known(kinds.font, "font")) kinds.font = handles::push("font", release_resource);
    if (!known(kinds.native_object, "native-object"))
        kinds.native_object = handles::push("native-object", release_resource);
    return kinds;
}

const ResourceKinds& resource_kinds() { return kinds; }

void* SmallMap::find(uint64_t key) const {
    // This is a linear scan in insertion order. When a key was added twice, the earlier value is
    // found.
    for (int32_t i = 0; i < count; i++)
        if (pairs[i].key == key) return pairs[i].value;
    return nullptr;
}

bool SmallMap::add(uint64_t key, void* value) {
    // add does not look for an existing key. It fails only when all `capacity` pairs are used, and
    // the table stays unchanged then.
    if (count >= capacity) return false;
    pairs[count++] = {key, value};
    return true;
}

}  // namespace oru::gui
