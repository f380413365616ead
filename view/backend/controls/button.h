// Buttons: push buttons, toggles, check boxes and radio buttons (the
// OruButton windows of button, toggle, check and radio faces).
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

namespace oru::gui::button {

// Check states.
enum : int32_t { unchecked = 0, checked = 1, indeterminate = 2 };

// Shows the face's `image` on a button or toggle: an image!, a block of
// images for the button's states (a block of an image and a pair! gives
// the image's size), anything else no image.
void set_image(wl::Hwnd, const Cell& face);
void set_check(wl::Hwnd, int32_t state);

}  // namespace oru::gui::button
