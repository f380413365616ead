// Static text: the STATIC class behind text faces, a label with no input
// of its own (the mouse passes through it unless a superclass answers the
// hit test).
//
// The style says how the text sits: left, centred (ss::center) or right
// (ss::right); wrapped at words unless it ends in an ellipsis
// (ss::end_ellipsis) or is centred vertically as one line
// (ss::center_image); "&" marks a mnemonic unless ss::no_prefix. Colours
// come from the parent's WM_CTLCOLORSTATIC answer; without one the label
// shows its parent's pixels under its text.
#pragma once

#include "view/backend/wl/wl.h"

namespace oru::gui::static_text {

namespace ss {
enum : uint32_t { left = 0, center = 0x1, right = 0x2, no_prefix = 0x80, center_image = 0x200, end_ellipsis = 0x4000 };
}

wl::LResult window_proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);

}  // namespace oru::gui::static_text
