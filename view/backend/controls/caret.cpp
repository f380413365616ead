// The system caret of caret faces. A caret face's window records its owner
// (the base face the caret shows in) in the sizing slot and the flag 0x2
// in its size kind; once it has made the caret it also carries 0x8, so the
// caret goes with the window.
#include "view/backend/controls/caret.h"

#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "view/backend/classes.h"
#include "view/backend/dpi.h"
#include "view/backend/face_access.h"
#include "view/backend/view_values.h"

#include <algorithm>
#include <cmath>

namespace oru::gui::caret {

namespace {

wl::Hwnd owner_of(wl::Hwnd h) {
    if (wl::get_long(h, slot::size_kind) & 0x2) {
        const wl::Hwnd owner = wl::Hwnd(uint32_t(wl::get_long(h, slot::sizing)));
        if (owner && wl::is_window(owner)) return owner;
    }
    return h;
}

// The face's size as it stands: no scaling, a point's values truncated.
void face_size(const Cell& face, int32_t& width, int32_t& height) {
    const Cell size = value(face, face::size);
    width = height = 0;
    if (cell::type_of(size) == type::pair) {
        width = pair::x_of(size), height = pair::y_of(size);
    } else if (cell::type_of(size) == type::point2D) {
        const double x = point::get(size, 0), y = point::get(size, 1);
        if (std::isfinite(x) && std::isfinite(y)) {
            width = int32_t(std::clamp(x, -1e9, 1e9));
            height = int32_t(std::clamp(y, -1e9, 1e9));
        }
    }
    width = std::max(width, 0), height = std::max(height, 0);
}

}  // namespace

bool shown(const Cell& face) { return truthy(value(face, face::visible)) && truthy(value(face, face::enabled)); }

void show(wl::Hwnd h, const Cell& face) {
    if (!wl::is_window(h)) return;
    int32_t width = 0, height = 0;
    face_size(face, width, height);
    const wl::Hwnd owner = owner_of(h);
    wl::create_caret(owner, width, height);
    wl::set_long(h, slot::size_kind, wl::get_long(h, slot::size_kind) | 0x8);
    // The face's window goes to its offset; the caret follows later moves.
    const Cell offset = value(face, face::offset);
    double x = 0, y = 0;
    if (cell::type_of(offset) == type::pair) x = pair::x_of(offset), y = pair::y_of(offset);
    else if (cell::type_of(offset) == type::point2D) x = point::get(offset, 0), y = point::get(offset, 1);
    wl::set_window_pos(h, 0, dpi_scale(x), dpi_scale(y), 0, 0,
                       wl::swp::nosize | wl::swp::nozorder | wl::swp::noactivate);
    // The system caret is made hidden and stays so: the caret face is what
    // shows, and it blinks by turning nearly clear, which a caret drawn
    // under it would spoil. The caret still places input methods.
}

void hide(wl::Hwnd h) {
    if (!wl::is_window(h)) return;
    const wl::Hwnd owner = owner_of(h);
    if (wl::caret_window() == owner || wl::caret_window() == h) wl::destroy_caret();
    wl::set_long(h, slot::size_kind, wl::get_long(h, slot::size_kind) & ~0x8);
}

void move(wl::Hwnd h, int32_t x, int32_t y) {
    if (!wl::is_window(h)) return;
    if (wl::caret_window() != owner_of(h)) return;
    wl::set_caret_pos(x, y);
    // The caret face shows in its parent at (x, y), as high as its window.
    set_ime_position(wl::get_parent(h), x, y, wl::get_client_rect(h).height());
}

void set_ime_position(wl::Hwnd h, int32_t x, int32_t y, int32_t height) { wl::set_ime_position(h, x, y, height); }

}  // namespace oru::gui::caret
