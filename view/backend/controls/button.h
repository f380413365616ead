// Buttons: push buttons, toggles, check boxes, radio buttons and group-box
// frames (the windows of the BUTTON class behind button, toggle, check,
// radio and group-box faces).
//
// A button tells its parent of a click with WM_COMMAND (code `bn::clicked`
// in the high word, the button in lParam). An automatic check box or toggle
// flips its check before that; a three-state one leaves its check alone
// (the face code advances it, once per click); a radio button only
// notifies. Before its label is drawn the button asks its parent with
// NM_CUSTOMDRAW (stage prepaint, the client rectangle, state bits disabled
// 4 and focus 0x10): an answer with the skip-default bit draws no label.
// Colours come from the parent's WM_CTLCOLORSTATIC answer for check boxes,
// radio buttons and group boxes, which otherwise show their parent's pixels.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

namespace oru::gui::button {

// Check states.
enum : int32_t { unchecked = 0, checked = 1, indeterminate = 2 };

// Styles: the kind in the low four bits, then placement and options.
namespace bs {
enum : uint32_t {
    push = 0, default_push = 1, checkbox = 2, auto_checkbox = 3, radio = 4, three_state = 5, auto_three_state = 6,
    group_box = 7, auto_radio = 9, kind_mask = 0xF,
    bitmap = 0x80,  // the image alone, no label
    left = 0x100, right = 0x200, center = 0x300, top = 0x400, bottom = 0x800, vcenter = 0xC00,
    pushlike = 0x1000,   // a check box drawn as a push button, pressed while checked
    multiline = 0x2000,  // the label wraps
};
}
// Bits of `get_state` beside the check.
namespace state {
enum : int32_t { pushed = 4, focus = 8 };
}
// Notification codes.
namespace bn {
enum : uint32_t { clicked = 0, double_clicked = 5 };
}

// The BUTTON class's window procedure.
wl::LResult window_proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);

// Shows the face's `image` on a button or toggle: an image!, a block of
// images for the button's states (normal, hot, pressed, disabled, default,
// focused hot; a shorter block repeats its first), with a block of an image
// and a pair! giving the image's size; a block of several images takes the
// face's size. Anything else: no image. With images the button shows them
// alone, centred.
void set_image(wl::Hwnd, const Cell& face);
// The size of the button's images; 0x0 when it has none.
wl::Point image_size(wl::Hwnd);

void set_check(wl::Hwnd, int32_t state);
int32_t get_check(wl::Hwnd);
// The check | state::pushed | state::focus.
int32_t get_state(wl::Hwnd);
// As a click of the user's: the button's own change, then its notification.
void click(wl::Hwnd);

// The label's left edge in a check box or radio button at a DPI: the box
// and the gap after it.
int32_t label_offset(int32_t dpi);

}  // namespace oru::gui::button
