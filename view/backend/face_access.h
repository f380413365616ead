// Faces as the event side of the backend reads them: a window's face
// through its face slot and the global slot table, face fields by
// position, and the few window-data slots the events use.
//
// Cells returned here live in series buffers: they are valid until the
// next allocation, so read them, copy what is needed, and look again.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

namespace oru::gui::face {

// Byte offsets in a window's data (get_long/set_long).
constexpr int32_t cursor_slot = 32;       // cursor id; bit 31: also over base and rich-text faces
constexpr int32_t sizing_kind_slot = 36;  // 31 after WM_MOVING, 32 after WM_SIZING
constexpr int32_t frame_slot = 44;        // dx << 16 | dy: window origin to client origin
constexpr int32_t size_kind_slot = 48;    // bit 0x10: the face's size is a pair!
constexpr int32_t client_pos_slot = 52;   // lParam of the last WM_MOVE
constexpr int32_t face_slot = 60;         // 1-based slot-table number of the face; 0: not a backend window
constexpr int32_t flag_bits_slot = 76;    // the face's flags as bits; 0x1 all-over
constexpr uint32_t size_is_pair = 0x10;

// Field positions of a face.
enum Field : i32 {
    type = 0, offset, size, text, image, color, menu, data, enabled, visible, selected, flags, options, parent,
    pane, state, rate, edge, para, font, actors, extra, draw,
    // The first field a style appends: a scroller's `steps`.
    steps = 25,
};
// Face flag bits.
constexpr uint32_t all_over = 0x1, tri_state = 0x20000, no_sync = 0x100000;

// True when the window carries a face (gui::backend_window).
bool backend_window(wl::Hwnd);
// The cell that holds the window's face when it holds an object, or null
// (gui::window_face, narrowed to objects).
Cell* of_window(wl::Hwnd);
// Field n of an object, or null when it is no object or has no field n.
Cell* field(const Cell& object, i32 n);
// True when the value is an object whose `type` is the word (any case).
bool type_is(const Cell& face, const char* word);
// The face's `type` word's canonical symbol, or 0.
i32 type_symbol(const Cell& face);
// The window of a face: the handle first in its `state` block, or 0
// (gui::face_handle).
wl::Hwnd handle_of(const Cell& face);
// True when the window's face is of the type.
bool window_type_is(wl::Hwnd, const char* word);

// The scale from face units to pixels (DPI / 96).
double scale();

}  // namespace oru::gui::face
