// The colours the range and tab controls paint with, light and dark (the
// window's `dark` flag), and the background a parent asks for through
// WM_CTLCOLORSTATIC. Colours are 0xRRGGBB.
#pragma once

#include "view/backend/window_proc.h"

#include <cairo.h>

namespace oru::gui::colors {

struct Palette {
    uint32_t face;        // the panel colour behind a control
    uint32_t window;      // a tab panel's display area, a selected tab
    uint32_t text, text_disabled;
    uint32_t border;      // frames of tabs, channels and bars
    uint32_t trough;      // an empty progress bar, a slider's channel
    uint32_t fill;        // a progress bar's done part
    uint32_t thumb, thumb_hot;
    uint32_t tab, tab_hot;  // unselected tabs
    uint32_t focus;
};
constexpr Palette light{0xF0F0F0, 0xFFFFFF, 0x000000, 0x6D6D6D, 0xADADAD, 0xE6E6E6, 0x06B025,
                        0x007AD9, 0x1C97EA, 0xF0F0F0, 0xD8EAF9, 0x000000};
constexpr Palette dark{0x202020, 0x2B2B2B, 0xFFFFFF, 0x8A8A8A, 0x5A5A5A, 0x3A3A3A, 0x16C60C,
                       0x4CC2FF, 0x62CDFF, 0x202020, 0x383838, 0xFFFFFF};

inline const Palette& of(wl::Hwnd h) {
    const wl::WindowData* d = wl::window_data(h);
    return d && d->dark ? dark : light;
}

inline void set(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}
inline void fill(cairo_t* cr, const wl::Rect& r, uint32_t c) {
    if (r.empty()) return;
    set(cr, c);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_fill(cr);
}
// A one-pixel line inside the rectangle's edge.
inline void frame(cairo_t* cr, const wl::Rect& r, uint32_t c) {
    if (r.empty()) return;
    set(cr, c);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.width() - 1, r.height() - 1);
    cairo_stroke(cr);
}

// The background the parent gives the control (its face's `color`, say),
// else the palette's panel colour.
inline uint32_t background(wl::Hwnd h) {
    const uint32_t own = of(h).face;
    const wl::Hwnd parent = wl::get_parent(h);
    if (!parent) return own;
    ControlColors c;
    if (!wl::send_message(parent, wl::wm::ctlcolorstatic, wl::WParam(&c), wl::LParam(h)) || !c.back_set) return own;
    // The answer is 0x00BBGGRR.
    return ((c.brush_color & 0xFF) << 16) | (c.brush_color & 0xFF00) | ((c.brush_color >> 16) & 0xFF);
}

}  // namespace oru::gui::colors
