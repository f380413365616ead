// Sliders (trackbars): a range 0..length, a position in it and a thumb the
// user moves along a channel, from the left or, upright, from the top.
//
// Every move tells the parent through WM_HSCROLL (WM_VSCROLL when upright;
// lParam the control) with the code of the step, the position already set,
// and each action ends with tb::end_track. The arrow keys Up and Right
// raise the face's value in both orientations (an upright slider's value
// counts from the bottom), Down and Left lower it; Page Up and Page Down
// move a fifth of the range the same ways; Home and End go to either end.
#pragma once

#include "view/backend/wl/wl.h"

namespace oru::gui::slider {

constexpr uint32_t tbs_vert = 0x2, tbs_downisleft = 0x400;  // styles
// The step codes of the notifications.
namespace tb {
enum : uint32_t {
    line_up = 0, line_down = 1, page_up = 2, page_down = 3, thumb_position = 4, thumb_track = 5, top = 6,
    bottom = 7, end_track = 8,
};
}

void set_range(wl::Hwnd, int32_t length);  // 0..length
void set_position(wl::Hwnd, int32_t position);  // kept within the range
int32_t position(wl::Hwnd);
int32_t range_max(wl::Hwnd);

// The window procedure of the control's class ("msctls_trackbar32").
wl::LResult proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);

// A slider face's `data` from its control: the position over the face's
// length (the larger of its width and height), counted from the bottom
// when upright; a length of 0 gives 0.0.
void copy_into_face(wl::Hwnd);

void install();
void uninstall();

}  // namespace oru::gui::slider
