// Native views of faces: making a face's window (`make-view`), applying the
// changes its `state` records (`update-view`, `on-change-facet`), and the
// rest of its life: showing, ordering, moving between parents, repainting,
// capturing and tearing down.
//
// A face is read by field position (face::Field). Its `state` block holds
// [window handle!, change bits, deep changes, loop owner]; bit n of the
// change bits stands for field n. A window finds its face through its face
// slot (a number in the global slot table).
//
// Everything here may run language code (an event raised by a control, a
// face destroyed by an actor): faces passed in are kept on the data stack
// and every window is looked up again after anything that can send a
// message.
#pragma once

#include "runtime/cell.h"
#include "view/backend/face_types.h"
#include "view/backend/window_proc.h"
#include "view/backend/wl/wl.h"

#include <string>

namespace oru::gui {

// --- Making ------------------------------------------------------------------------

// Window styles and classes of faces.
namespace style {
enum : uint32_t {
    child = 0x40000000u, popup = 0x80000000u, visible = 0x10000000u, disabled = 0x08000000u,
    clip_siblings = 0x04000000u, clip_children = 0x02000000u, caption = 0x00C00000u, border = 0x00800000u,
    vscroll = 0x00200000u, hscroll = 0x00100000u, sysmenu = 0x00080000u, thickframe = 0x00040000u,
    group = 0x00020000u, minimize_box = 0x00020000u, tabstop = 0x00010000u, maximize_box = 0x00010000u,
};
}
namespace ex_style {
enum : uint32_t { toolwindow = 0x80, client_edge = 0x200, layered = 0x80000, composited = 0x2000000 };
}

// What a face's window is made of: steps 1 to 7 of making it.
struct ViewStyle {
    std::string class_name;
    uint32_t style = 0, ex_style = 0;
    uint32_t id = 0;
    bool layered = false;
    bool menu_bar = false;
};
// The class and styles of a face's window under a parent window (0 for a
// window face). A type of no kind that no extra class was registered for
// raises script/face-type with the face.
ViewStyle view_style(const Cell& face, wl::Hwnd parent);

// Makes the face's window under the parent window (0 for a window face)
// and fills it with the face's content; the window, or 0 when it could not
// be made ("*** Dora Error: CreateWindowEx failed!" printed). An error
// while the made window is filled destroys it and goes on.
wl::Hwnd make_view(const Cell& face, wl::Hwnd parent);

// An extra face type: its windows are of the class with these styles.
void register_face_class(const char* type_word, const std::string& class_name, uint32_t ex_style, uint32_t style,
                         uint32_t id);

// The window of the first window face made, the clipboard's owner (once it
// is gone, the next window face made takes its place); 0 while none is.
wl::Hwnd main_window();

bool menu_bar_q(const Cell& face);
// A 4-byte tuple whose fourth byte (transparency) is not 0.
bool transparent_color_q(const Cell& color);
// True unless the colour is an opaque tuple (3 bytes, or a fourth of 0).
bool transparent_q(const Cell& color);
// ws_ex::layered when `options` has `accelerated: true`, else 0.
uint32_t accelerated_style(const Cell& options);
// The `cursor` option of the face's `options` into the window's cursor
// slot (an image becomes a cursor of the window's own).
void set_face_cursor(wl::Hwnd, const Cell& face);

// A slider's or progress bar's length (the larger side) and the position
// its `data` gives (from the bottom when it stands upright).
struct Span {
    int32_t length = 0, position = 0;
};
Span slider_span(const Cell& face);
// A scroller's scroll information at its making: a page of its `selected`
// (10% when it gives none, which `selected` then holds too).
ScrollInfo scroller_info(const Cell& face);

// --- Updating ------------------------------------------------------------------------

// Applies the pending changes of one face, or of a block of faces (their
// moves in one batch per parent). A failure leaves the face's bits pending.
void update_view(const Cell& face);
void update_views(const Cell& faces);
// An in-place change of a series the face owns (`pane`, a list's `data`).
void update_facet(const Cell& owner, const Cell& word, const Cell& target, const Cell& action, const Cell& added,
                  int32_t index, int32_t part);
// The face's `text` into its window (an area makes room for it first; a
// group box gives it to its frame too).
void apply_text(wl::Hwnd, const Cell& face, Kind);
// Starts, changes or stops the face timer of a window: an integer n >= 1
// gives 1000 / n ms, a time! above 0 its milliseconds, none stops it;
// anything else raises script/invalid-facet-type.
void change_rate(wl::Hwnd, const Cell& rate);
// The period a `rate` gives, in milliseconds; 0 for none (the same errors).
uint32_t rate_period(const Cell& rate);

// --- Life ---------------------------------------------------------------------------

void show_window(wl::Hwnd);
void destroy_view(const Cell& face, bool owns_loop);
void free_face(const Cell& face, bool top);
// The pane's windows stacked in block order (the last on top), in the
// batch given or one of its own.
void order_pane(const Cell& pane, wl::DeferHandle batch);
void reparent_face(const Cell& face, const Cell& parent);
void redraw(wl::Hwnd);
void refresh_window(wl::Hwnd);
// The face's pixels as a new image!, pushed; none when it has no window.
Cell* to_image(const Cell& face);

}  // namespace oru::gui
