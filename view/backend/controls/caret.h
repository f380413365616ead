// The system caret that a caret face (a base face with the `caret` option)
// stands for, in its owner's window, and the input method's composition
// window beside it.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

namespace oru::gui::caret {

// Whether a caret face shows: while it is both visible and enabled. A
// disabled caret marks no input point, so its window is hidden as well as
// the system caret: a caret face left out of the input must not cover what
// its owner paints (a console scrolled away from its input line).
bool shown(const Cell& face);
// Made in the owner window at the caret face's size, as the face shows.
void show(wl::Hwnd caret_window, const Cell& face);
void hide(wl::Hwnd caret_window);
// Follows the caret face to a position in pixels (its parent's client
// coordinates): the system caret and the input method's pre-edit go there.
void move(wl::Hwnd caret_window, int32_t x, int32_t y);
// The input method's pre-edit window at a caret whose top-left is (x, y)
// in the window's client pixels, `height` high.
void set_ime_position(wl::Hwnd, int32_t x, int32_t y, int32_t height);

}  // namespace oru::gui::caret
