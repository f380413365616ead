// Base faces: windows whose every pixel the program draws (base and
// rich-text faces, the console's surface), and the layered path that
// gives transparent faces their alpha.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

typedef struct _cairo cairo_t;

namespace oru::gui {

// The procedures of OruBase windows (base and rich-text faces) and of
// OruBaseInternal windows.
wl::LResult base_proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);
wl::LResult base_internal_proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);

// A container's background (its WM_ERASEBKGND): the face's colour (or the
// panel colour for a top-level), its `image` stretched over the client
// area, and a base face's `text` placed by its para; true when it painted.
bool paint_background(wl::Hwnd, cairo_t*);
// A base face's text in a rectangle: its font (or the default one), its
// font's colour (else the system's text colour), aligned by its para; on
// one line unless the para wraps.
void draw_base_text(const Cell& face, cairo_t*, const wl::Rect&);

// The slots of a new base window (and of a layered panel or window): its
// parent, size bits, client position, the `caret` option; a layered one is
// rendered at once.
void init_base_window(wl::Hwnd, wl::Hwnd parent, const Cell& face, bool layered, int32_t size_bits);

// A face's window painted again after a change of its look: a layered one
// is rendered anew; a base or window face that must become layered (a
// transparent colour) becomes so in place, keeping its window, children
// and place; any other is invalidated.
void repaint(wl::Hwnd, const Cell& face);

// A base face's pixels as a new image!, pushed: its draw block drawn on it,
// or its own paint; null when it cannot be drawn.
Cell* base_image(wl::Hwnd, const Cell& face);

// Renders a layered window's face off-screen and hands the pixels to the
// window layer; false when nothing could be rendered.
bool render_layered(wl::Hwnd, const Cell& face);

// A backend window going away (WM_DESTROY): its render record and caret
// are released, and a face slot still set is freed.
void release_window(wl::Hwnd);

// The backend shutting down: what it kept for each window (when each layered
// window was rendered last, the reach of its drawn ink, the window with the
// input method) is dropped, since the window layer ends its windows without
// a WM_DESTROY to the base procedure, and a later start-up may reuse their
// handles.
void forget_windows();

// A layered window resized: rendered again once the sizing pauses (a timer
// of 16 ms, restarted by each size).
void layered_resized(wl::Hwnd);

}  // namespace oru::gui
