// The system caret that a caret face (a base face with the `caret` option)
// stands for, in its owner's window, and the input method's composition
// window beside it.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

namespace oru::gui::caret {

// Made in the owner window at the caret face's size, as the face shows.
void show(wl::Hwnd caret_window, const Cell& face);
void hide(wl::Hwnd caret_window);
// Follows the caret face to a position in pixels.
void move(wl::Hwnd caret_window, int32_t x, int32_t y);

}  // namespace oru::gui::caret
