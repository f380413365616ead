// Progress bars: a range 0..length and a position in it.
#pragma once

#include "view/backend/wl/wl.h"

namespace oru::gui::progress {

void set_range(wl::Hwnd, int32_t length);
void set_position(wl::Hwnd, int32_t position);

}  // namespace oru::gui::progress
