// Scroll-bar controls of scroller faces: a range, a page and a position.
#pragma once

#include "view/backend/window_proc.h"

namespace oru::gui::scroller {

ScrollInfo info(wl::Hwnd);
void set_info(wl::Hwnd, const ScrollInfo&, bool redraw);

}  // namespace oru::gui::scroller
