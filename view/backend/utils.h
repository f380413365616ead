// Small routines the whole backend shares: a face's flags as a bits word,
// the window of a face, a font's list of faces, gesture and client-point
// look-ups, pair and point conversions, colour conversions, the length of a
// wide text, the reference-counted native objects and the external-resource
// kinds they are kept under, and a small fixed table.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

#include <cstddef>
#include <cstdint>

namespace oru::gui {

// Face flag bits.
namespace face_flag {
enum : uint32_t {
    all_over = 0x00000001, focusable = 0x00000002, tri_state = 0x00020000, scrollable = 0x00040000,
    password = 0x00080000, no_sync = 0x00100000, fullscreen = 0x00200000, popup = 0x01000000,
    modal = 0x02000000, resize = 0x04000000, no_buttons = 0x08000000, no_max = 0x10000000,
    no_min = 0x20000000, no_title = 0x40000000, no_border = 0x80000000,
};
}

// Positions of the face fields the backend reads.
namespace face_field {
enum : int32_t { type = 0, text = 3, flags = 11, parent = 13, pane = 14, state = 15 };
}

// Position of a font's `parent` field: the block of faces that use it.
namespace font_field {
enum : int32_t { parent = 8 };
}

struct GestureInfo;  // view/backend/language.h

// A word gives its bit, a block ORs the bits of its words; anything else,
// and words that are no flag, give 0. Words compare by canonical symbol.
uint32_t get_flags(const Cell& value);

// The window of a face that has one: an object whose `state` is a block
// whose first value is a handle!; else 0.
wl::Hwnd face_handle(const Cell& face);

// The face of a backend window: the global slot table's cell that its face
// slot names; null for a null window, a window without a face, or a slot
// past the table's end (valid until the next allocation).
Cell* window_face(wl::Hwnd);
// Field n of the face of a window; null as above or past the face's fields.
Cell* window_face_field(wl::Hwnd, int32_t n);

// Moves a window's face to the screen face of the monitor (the one whose
// state/1 handle is the monitor): when the face's parent is another screen,
// the face leaves that screen's pane for the new one's, and its parent
// becomes the new screen. Nothing happens for a window without a face or a
// monitor without a screen face.
void move_to_screen(uint32_t monitor, wl::Hwnd window);

// Records that a face uses a font: when both are objects, the font's
// `parent` becomes a block if it is not one, and the face is appended to it
// unless that block already holds the same face. A font without a `parent`
// field is left alone. May allocate; the arguments may lie in any buffer.
void link_font_parent(const Cell& font, const Cell& face);

// The gesture a WM_GESTURE message's lParam names, copied into one static
// record that the next call overwrites; null when the handle names no
// gesture still kept.
const GestureInfo* get_gesture_info(wl::LParam gesture);

// The child of a window at a point of its client area: the topmost direct
// child there that is visible and not transparent (ws_ex::transparent);
// disabled children count. The window itself when there is none.
wl::Hwnd child_at(wl::Hwnd window, wl::Point client);

// The screen point (x, y) in the window's client coordinates, in one static
// record that the next call overwrites.
const wl::Point& screen_to_client(wl::Hwnd, int32_t x, int32_t y);

// In place: a pair! becomes the point2D! of the same coordinates; a point2D!
// becomes the pair! of its coordinates truncated toward zero, clamped to
// the 32-bit range (NaN gives 0). Other values are left as they are.
void pair_to_point(Cell& value);
void point_to_pair(Cell& value);

// A tuple's first four bytes as a word, R lowest; a 3-byte tuple has its
// fourth byte cleared.
uint32_t tuple_to_colorref(const Cell& tuple);
// RGBA (transparency in the top byte) to ARGB with opacity.
uint32_t to_argb(uint32_t rgba);
// As to_argb, with a fully opaque result given alpha 254.
uint32_t to_gdiplus_argb(uint32_t rgba);

// The number of UTF-16 units before the terminating 0; 0 for null.
size_t wide_length(const char16_t* text);

// A native object shared by reference count: the backend's fonts, layouts,
// render records. `release` of the last reference deletes it. The window
// layer holds references too (a window's font).
class NativeObject : public wl::Counted {};
// Drops a reference when the pointer is not null.
void release(NativeObject*);

// The external-resource kinds of the backend: "font" and "native-object",
// both holding a NativeObject whose reference the collector's sweep drops.
// Registered once per resource table; answers the kind numbers (0 when no
// runtime has made the table).
struct ResourceKinds {
    int32_t font = 0;
    int32_t native_object = 0;
};
ResourceKinds register_resource_kinds();
const ResourceKinds& resource_kinds();

// A table of at most 64 (key, value) pairs; adding to a full table does nothing.
struct SmallMap {
    static constexpr int32_t capacity = 64;
    struct Pair {
        uint64_t key;
        void* value;
    } pairs[capacity];
    int32_t count = 0;
    void* find(uint64_t key) const;
    bool add(uint64_t key, void* value);
};

}  // namespace oru::gui
