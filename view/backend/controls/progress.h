// Progress bars: a range min..max and a position in it, drawn as a bar
// filled from the left (from the bottom when upright) by the position's
// share of the range.
//
// The range is set as the system's range message carries it: 16-bit
// halves. A length above 65535 is held as 65535 rather than wrapped (a
// wrapped maximum of 0 would leave a bar with no range at all). The
// position is kept within the range.
#pragma once

#include "view/backend/wl/wl.h"

namespace oru::gui::progress {

constexpr uint32_t pbs_vertical = 0x4;  // style: the bar fills upwards

// The range 0..length.
void set_range(wl::Hwnd, int32_t length);
void set_position(wl::Hwnd, int32_t position);
int32_t position(wl::Hwnd);
int32_t range_max(wl::Hwnd);

// The window procedure of the control's class ("msctls_progress32").
wl::LResult proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);

}  // namespace oru::gui::progress
