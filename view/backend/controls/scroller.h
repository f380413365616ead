// Scroll-bar controls of scroller faces: a range, a page, a position and,
// while the thumb is dragged, a track position.
//
// The control keeps its numbers in the window layer's whole-window bar
// (wl::Bar::ctl), so they are clamped as every bar's are: min <= pos <=
// max - page + 1. A press on it runs without a loop of its own: the
// control holds the mouse and tells its parent each step through
// WM_HSCROLL/WM_VSCROLL (lParam: the control), again after 250 ms and then
// every 50 ms while an arrow or the track is held, sb::end_scroll last. A
// thumb drag sends sb::thumb_track with the track position in the high 16
// bits of wParam, as the system does; above 65535 those bits wrap, so
// readers take the 32-bit position from `info` instead.
#pragma once

#include "view/backend/window_proc.h"

namespace oru::gui::scroller {

constexpr uint32_t sbs_vert = 0x1;  // style: the bar runs down

// Everything the control holds; `track` is the position while the thumb
// is dragged, else the position itself.
ScrollInfo info(wl::Hwnd);
// Applies the parts of `si` its mask names; the position the control then has.
int32_t set_info(wl::Hwnd, const ScrollInfo&, bool redraw);

// The window procedure of the control's class ("SCROLLBAR").
wl::LResult proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);

// A scroller face's `data` and `selected` from its control: the position
// as a fraction of the range, the page as a percent of it; a range of no
// length gives 0.0 and 100%.
void copy_into_face(wl::Hwnd);
// A changed field of a scroller! object (its position) applied to the
// window of its parent face.
void update(const Cell& scroller, int32_t field);

void install();
void uninstall();

}  // namespace oru::gui::scroller
