// The slider: its range and position, the channel and thumb it paints,
// the keys, wheel and presses that move it, and its face's `data`.
//
// A parent told of a move may destroy the control, so each notification
// is followed by a check that it still lives.
#include "view/backend/controls/slider.h"

#include "runtime/datatypes/float.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "view/backend/controls/colors.h"
#include "view/backend/face_access.h"

#include <algorithm>
#include <cmath>

namespace oru::gui::slider {

namespace {

using wl::Hwnd;
using wl::LParam;
using wl::LResult;
using wl::WParam;

// Drives a held channel press: the first repeat after 250 ms, then every 50 ms.
constexpr uint64_t repeat_timer = wl::control_timer_base;

// Created on first use by `state` as the window's user data and freed at ncdestroy.
struct State {
    int32_t min = 0, max = 100, pos = 0;
    int32_t pressed = 0;  // 0 none, 1 the thumb, 2 the channel before it, 3 after it
    int32_t grip = 0;     // the pointer's distance from the thumb's centre when taken
    int32_t pointer = 0;  // the last place along the axis seen
};

State* state_of(Hwnd h) { return static_cast<State*>(wl::get_user_data(h)); }
State& state(Hwnd h) {
    if (State* s = state_of(h)) return *s;
    State* s = new State;
    wl::set_user_data(h, s);
    return *s;
}

bool upright(Hwnd h) { return wl::get_style(h) & tbs_vert; }
// Scales a length given at 96 dpi to the window's dpi, rounded to nearest, with dpi taken as at
// least 1. Example: 11 at 144 dpi gives (1584+48)/96 = 17.
int32_t px(Hwnd h, int32_t v) {
    const int32_t dpi = std::max(wl::get_dpi_for_window(h), 1);
    return (v * dpi + 48) / 96;
}
int32_t line_step(const State&) { return 1; }
// A fifth of the range, at least 1: 0..100 gives 20, 0..3 gives 1.
int32_t page_step(const State& s) { return std::max<int32_t>(int32_t((int64_t(s.max) - s.min) / 5), 1); }

// The channel and thumb along the axis, in client pixels.
struct Geometry {
    int32_t length = 0, thickness = 0;
    int32_t start = 0, span = 0;  // where the thumb's centre may go
    int32_t thumb = 0;            // the thumb's centre now
    int32_t thumb_length = 0, thumb_thickness = 0;
};
// The thumb's centre travels from `start` to start+span, `start` being half a thumb plus 3 scaled
// pixels in from each end. Example at 96 dpi, width 200: thumb_length 11, start 5+3 = 8, span 184;
// position 50 of 0..100 puts the centre at 8+92 = 100.
Geometry geometry(Hwnd h) {
    const State& s = state(h);
    const wl::Rect c = wl::get_client_rect(h);
    Geometry g;
    const bool v = upright(h);
    g.length = v ? c.height() : c.width();
    g.thickness = v ? c.width() : c.height();
    g.thumb_length = px(h, 11);
    // At most two pixels thinner than the control, yet never below 1.
    g.thumb_thickness = std::max(std::min(px(h, 20), g.thickness - 2), 1);
    g.start = g.thumb_length / 2 + px(h, 3);
    g.span = std::max(g.length - 2 * g.start, 0);
    const int64_t range = int64_t(s.max) - s.min;
    g.thumb = g.start + (range > 0 ? int32_t(int64_t(g.span) * (int64_t(s.pos) - s.min) / range) : 0);
    return g;
}

// The position at a place along the axis.
int32_t position_at(Hwnd h, int32_t at) {
    // The inverse of geometry's mapping, rounded to nearest and clamped, so places beyond either
    // end give min or max. Example: span 184, range 100, at 100 gives offset 92 and (9200+92)/184
    // = 50.
    const State& s = state(h);
    const Geometry g = geometry(h);
    // A control too short for any travel has only its minimum.
    if (g.span <= 0) return s.min;
    const int64_t range = int64_t(s.max) - s.min;
    const int64_t offset = std::clamp<int64_t>(at - g.start, 0, g.span);
    return int32_t(s.min + (offset * range + g.span / 2) / g.span);
}

// Sends the stored position's low 16 bits in the high word; false when the parent's handling
// destroyed the control.
bool notify(Hwnd h, uint32_t code) {
    const Hwnd parent = wl::get_parent(h);
    const uint32_t message = upright(h) ? wl::wm::vscroll : wl::wm::hscroll;
    const int32_t pos = state(h).pos;
    if (parent) wl::send_message(parent, message, WParam(code | (uint32_t(uint16_t(pos)) << 16)), LParam(h));
    return wl::is_window(h);
}

// Moves the thumb and tells the parent, then ends the action.
void act(Hwnd h, uint32_t code, int32_t to) {
    // end_track is sent only if the control survived the first notification.
    State& s = state(h);
    s.pos = std::clamp(to, s.min, s.max);
    wl::invalidate_rect(h, nullptr, false);
    if (notify(h, code)) notify(h, tb::end_track);
}

void key(Hwnd h, uint32_t vk) {
    const State& s = state(h);
    const bool v = upright(h);
    // Raising the face's value moves an upright thumb up: towards the start.
    const int32_t raise = v ? -1 : 1;
    // The codes follow the position, not the key: lowering pos is line_up or page_up, raising it
    // line_down or page_down, in both orientations.
    const uint32_t raise_line = v ? tb::line_up : tb::line_down, lower_line = v ? tb::line_down : tb::line_up;
    const uint32_t raise_page = v ? tb::page_up : tb::page_down, lower_page = v ? tb::page_down : tb::page_up;
    switch (vk) {
    case wl::vk::up:
    case wl::vk::right: act(h, raise_line, s.pos + raise * line_step(s)); break;
    case wl::vk::down:
    case wl::vk::left: act(h, lower_line, s.pos - raise * line_step(s)); break;
    case wl::vk::prior: act(h, raise_page, s.pos + raise * page_step(s)); break;
    case wl::vk::next: act(h, lower_page, s.pos - raise * page_step(s)); break;
    // Home and End go to min and max whatever the orientation.
    case wl::vk::home: act(h, tb::top, s.min); break;
    case wl::vk::end: act(h, tb::bottom, s.max); break;
    default: break;
    }
}

int32_t along(Hwnd h, LParam lp) {
    // The halves are read as signed 16-bit values so that, while the mouse is captured, points
    // left of or above the control come out negative.
    const int32_t x = int16_t(lp & 0xFFFF), y = int16_t((lp >> 16) & 0xFFFF);
    return upright(h) ? y : x;
}

// One page towards the pointer while the channel is held; false once the
// thumb has reached it.
bool page_towards(Hwnd h) {
    // Nothing moves once the pointer lies within or past the thumb; false then, or when notify
    // finds the control gone, which stops the repeat.
    State& s = state(h);
    const Geometry g = geometry(h);
    const bool before = s.pressed == 2;
    if (before ? s.pointer >= g.thumb - g.thumb_length / 2 : s.pointer <= g.thumb + g.thumb_length / 2) return false;
    s.pos = std::clamp(before ? s.pos - page_step(s) : s.pos + page_step(s), s.min, s.max);
    wl::invalidate_rect(h, nullptr, false);
    return notify(h, before ? tb::page_up : tb::page_down);
}

void press(Hwnd h, LParam lp) {
    if (!wl::is_window_enabled(h)) return;
    // Setting focus can run other handlers that destroy the control, hence the check.
    wl::set_focus(h);
    if (!wl::is_window(h)) return;
    State& s = state(h);
    if (s.pressed) return;
    const Geometry g = geometry(h);
    const int32_t at = along(h, lp);
    s.pointer = at;
    // Capture is taken before the part is decided, so moves and the release reach this control
    // even outside it.
    wl::set_capture(h);
    // A press within half a thumb of its centre takes the thumb; `grip` keeps that offset so the
    // thumb does not jump to the pointer.
    if (std::abs(at - g.thumb) <= g.thumb_length / 2) {
        s.pressed = 1;
        s.grip = at - g.thumb;
        wl::invalidate_rect(h, nullptr, false);
        return;
    }
    s.pressed = at < g.thumb ? 2 : 3;
    // The first page step happens at once; the timer starts only if that step moved and the press
    // still holds.
    if (page_towards(h) && state_of(h) && state_of(h)->pressed) wl::set_timer(h, repeat_timer, 250);
}

void drag(Hwnd h, LParam lp) {
    State* s = state_of(h);
    if (!s || !s->pressed) return;
    s->pointer = along(h, lp);
    if (s->pressed != 1) return;
    // Subtracting the grip keeps the thumb under the same point of the pointer.
    const int32_t to = position_at(h, s->pointer - s->grip);
    if (to == s->pos) return;
    s->pos = to;
    wl::invalidate_rect(h, nullptr, false);
    notify(h, tb::thumb_track);
}

void release(Hwnd h) {
    State* s = state_of(h);
    if (!s || !s->pressed) return;
    const bool thumb = s->pressed == 1;
    // Cleared before releasing capture, so the capturechanged that release_capture may bring finds
    // no press and does nothing.
    s->pressed = 0;
    wl::kill_timer(h, repeat_timer);
    if (wl::get_capture() == h) wl::release_capture();
    wl::invalidate_rect(h, nullptr, false);
    // thumb_position follows a thumb drag only; end_track ends every press unless the control is
    // gone.
    if (thumb && !notify(h, tb::thumb_position)) return;
    notify(h, tb::end_track);
}

void repeat(Hwnd h) {
    State* s = state_of(h);
    // Only channel presses (2 and 3) repeat.
    if (!s || s->pressed < 2) return;
    if (page_towards(h) && (s = state_of(h)) && s->pressed) wl::set_timer(h, repeat_timer, 50);
}

void paint(Hwnd h) {
    const uint32_t back = colors::background(h);
    if (!wl::is_window(h)) return;
    wl::PaintStruct ps;
    cairo_t* cr = wl::begin_paint(h, ps);
    if (cr) {
        const colors::Palette& p = colors::of(h);
        const wl::Rect c = wl::get_client_rect(h);
        colors::fill(cr, c, back);
        const Geometry g = geometry(h);
        const bool v = upright(h);
        const bool enabled = wl::is_window_enabled(h);
        // A rectangle along the axis from a to b, centred across it with the given thickness.
        auto span = [&](int32_t a, int32_t b, int32_t thick) {
            const int32_t across = (g.thickness - thick) / 2;
            return v ? wl::Rect{across, a, across + thick, b} : wl::Rect{a, across, b, across + thick};
        };
        // The channel is at least 2 pixels thick and reaches one pixel past the thumb's travel at
        // each end.
        const int32_t channel = std::max(px(h, 4), 2);
        const wl::Rect ch = span(g.start - 1, g.start + g.span + 1, channel);
        colors::fill(cr, ch, p.trough);
        colors::frame(cr, ch, p.border);
        const State& s = state(h);
        const wl::Rect thumb = span(g.thumb - g.thumb_length / 2, g.thumb - g.thumb_length / 2 + g.thumb_length,
                                    g.thumb_thickness);
        colors::fill(cr, thumb, !enabled ? p.text_disabled : s.pressed == 1 ? p.thumb_hot : p.thumb);
        // The focus outline sits on half-pixel coordinates so that 1-pixel lines stay sharp; the
        // dash is reset afterwards so later strokes are solid.
        if (wl::get_focus() == h) {
            colors::set(cr, p.focus);
            const double dash = 1;
            cairo_set_dash(cr, &dash, 1, 0);
            cairo_set_line_width(cr, 1);
            cairo_rectangle(cr, c.left + 0.5, c.top + 0.5, c.width() - 1, c.height() - 1);
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0);
        }
    }
    wl::end_paint(h, ps);
}

}  // namespace

void set_range(Hwnd h, int32_t length) {
    if (!wl::is_window(h)) return;
    State& s = state(h);
    s.min = 0;
    // A negative length gives the range 0..0; unlike the progress bar there is no upper limit.
    s.max = std::max(length, 0);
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

LResult proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    switch (m) {
    case wl::wm::paint: paint(h); return 0;
    case wl::wm::erasebkgnd: return 1;
    // Asks dialog navigation to pass the arrow keys on as keydown.
    case wl::wm::getdlgcode: return wl::dlgc::want_arrows;
    case wl::wm::keydown:
        if (wl::is_window_enabled(h)) key(h, uint32_t(wp));
        return 0;
    case wl::wm::mousewheel: {
        if (!wl::is_window_enabled(h)) return 0;
        // Away from the user raises the value, a line a notch.
        const int32_t notches = int16_t((wp >> 16) & 0xFFFF) / wl::wheel_delta;
        if (!notches) return 0;
        const State& s = state(h);
        const int32_t raise = upright(h) ? -1 : 1;
        const uint32_t code = (notches > 0) == (raise > 0) ? tb::line_down : tb::line_up;
        act(h, code, s.pos + raise * notches * line_step(s));
        return 0;
    }
    case wl::wm::lbuttondown:
    case wl::wm::lbuttondblclk: press(h, lp); return 0;
    case wl::wm::mousemove: drag(h, lp); return 0;
    case wl::wm::lbuttonup: release(h); return 0;
    case wl::wm::capturechanged:
        // Capture taken by another window ends the press as a release would; lp equal to h is this
        // control's own capture.
        if (State* s = state_of(h); s && s->pressed && Hwnd(lp) != h) release(h);
        return 0;
    case wl::wm::timer:
        if (wp == repeat_timer) repeat(h);
        return 0;
    case wl::wm::setfocus:
    case wl::wm::killfocus:
    // Focus changes repaint so the focus outline appears or goes.
    case wl::wm::enable: wl::invalidate_rect(h, nullptr, false); return 0;
    case wl::wm::ncdestroy:
        delete state_of(h);
        wl::set_user_data(h, nullptr);
        break;
    default: break;
    }
    return wl::def_window_proc(h, m, wp, lp);
}

// The fraction uses the face's size, not the control's range. Example: size 20x200 (upright) with
// position 50 gives (200-50)/200 = 0.75; 200x20 gives 0.25. A size that is neither pair nor point
// gives 0.0.
void copy_into_face(Hwnd h) {
    const int32_t pos = position(h);
    Cell* face = face::of_window(h);
    if (!face) return;
    const Cell* size = face::field(*face, face::size);
    double w = 0, ht = 0;
    if (size && cell::type_of(*size) == type::pair) w = pair::x_of(*size), ht = pair::y_of(*size);
    else if (size && cell::type_of(*size) == type::point2D) w = point::get(*size, 0), ht = point::get(*size, 1);
    const double length = std::trunc(std::max(w, ht));
    // No length, no fraction.
    double data = 0.0;
    if (length > 0 && std::isfinite(length)) data = (ht > w ? length - pos : pos) / length;
    if (Cell* d = face::field(*face, face::data)) *d = cell::float_(data);
}

void install() { proc_hooks.slider_changed = copy_into_face; }
void uninstall() { proc_hooks.slider_changed = nullptr; }

}  // namespace oru::gui::slider
