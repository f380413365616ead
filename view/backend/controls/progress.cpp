// The progress bar: its range and position, and its painting.
#include "view/backend/controls/progress.h"

#include "view/backend/controls/colors.h"

#include <algorithm>

namespace oru::gui::progress {

namespace {

using wl::Hwnd;

// Per-bar numbers, created on first use by `state` and kept as the window's user data; until a
// range is set the bar runs 0..100 at position 0.
struct State {
    int32_t min = 0, max = 100, pos = 0;
};

// Allocates and attaches a fresh State the first time a bar is touched; proc frees it at
// ncdestroy, so nothing else may delete it.
State& state(Hwnd h) {
    if (auto* s = static_cast<State*>(wl::get_user_data(h))) return *s;
    auto* s = new State;
    wl::set_user_data(h, s);
    return *s;
}

void paint(Hwnd h) {
    wl::PaintStruct ps;
    cairo_t* cr = wl::begin_paint(h, ps);
    if (cr) {
        const State& s = state(h);
        const colors::Palette& p = colors::of(h);
        const wl::Rect c = wl::get_client_rect(h);
        colors::fill(cr, c, p.trough);
        colors::frame(cr, c, p.border);
        // The bar is drawn inside the one-pixel frame.
        const wl::Rect inner{c.left + 1, c.top + 1, c.right - 1, c.bottom - 1};
        const bool up = wl::get_style(h) & pbs_vertical;
        // Worked in 64 bits so that length times offset cannot overflow; a range of 0 fills
        // nothing. Example: range 0..200, position 50, inner width 98 gives 98*50/200 = 24 filled
        // pixels.
        const int64_t span = int64_t(s.max) - s.min;
        const int64_t length = up ? inner.height() : inner.width();
        const int32_t done = span > 0 ? int32_t(length * (int64_t(s.pos) - s.min) / span) : 0;
        wl::Rect bar = inner;
        if (up) bar.top = inner.bottom - done;
        else bar.right = inner.left + done;
        colors::fill(cr, bar, wl::is_window_enabled(h) ? p.fill : p.text_disabled);
    }
    // Paired with begin_paint even when it gave no context.
    wl::end_paint(h, ps);
}

}  // namespace

void set_range(Hwnd h, int32_t length) {
    if (!wl::is_window(h)) return;
    State& s = state(h);
    s.min = 0;
    s.max = std::clamp(length, 0, 0xFFFF);
    // Clamped again so that shrinking the range never leaves the position past the new maximum.
    s.pos = std::clamp(s.pos, s.min, s.max);
    wl::invalidate_rect(h, nullptr, false);
}

void set_position(Hwnd h, int32_t position) {
    if (!wl::is_window(h)) return;
    State& s = state(h);
    s.pos = std::clamp(position, s.min, s.max);
    wl::invalidate_rect(h, nullptr, false);
}

int32_t position(Hwnd h) { return wl::is_window(h) ? state(h).pos : 0; }
int32_t range_max(Hwnd h) { return wl::is_window(h) ? state(h).max : 0; }

wl::LResult proc(Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    switch (m) {
    case wl::wm::paint: paint(h); return 0;
    // paint covers the whole client area itself, so erasing is reported as done.
    case wl::wm::erasebkgnd: return 1;
    case wl::wm::enable: wl::invalidate_rect(h, nullptr, false); return 0;
    // Frees the state and clears the pointer so a late `state` call cannot reach freed memory,
    // then lets the default procedure finish.
    case wl::wm::ncdestroy:
        delete static_cast<State*>(wl::get_user_data(h));
        wl::set_user_data(h, nullptr);
        break;
    default: break;
    }
    return wl::def_window_proc(h, m, wp, lp);
}

}  // namespace oru::gui::progress
