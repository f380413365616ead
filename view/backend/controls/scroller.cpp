// The scroll-bar control: its numbers in the layer's whole-window bar, its
// press (arrows, track, thumb) and the face side of its changes.
//
// A window procedure may destroy the control while it tells its parent of
// a step, so every notification is followed by a check that it still lives.
#include "view/backend/controls/scroller.h"

#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/percent.h"
#include "runtime/fire.h"
#include "view/backend/face_access.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace oru::gui::scroller {

namespace {

using wl::Hwnd;
using wl::LParam;
using wl::LResult;
using wl::WParam;

constexpr uint64_t repeat_timer = wl::control_timer_base;

// What a press holds while the button is down.
struct State {
    int32_t part = 0;     // 1, 2 arrows, 3 thumb, 4 track before it, 5 after it
    uint32_t code = 0;    // the step it repeats
    bool tracking = false;
    int32_t track = 0;    // the thumb's position while dragged
    int32_t grip = 0;     // where along the thumb it was taken
    wl::Point pointer;    // the last client point seen
};

State* state_of(Hwnd h) { return static_cast<State*>(wl::get_user_data(h)); }
State& ensure_state(Hwnd h) {
    if (State* s = state_of(h)) return *s;
    State* s = new State;
    wl::set_user_data(h, s);
    return *s;
}

bool vertical(Hwnd h) { return wl::get_style(h) & sbs_vert; }

wl::ScrollBarInfo bar_info(Hwnd h) {
    wl::ScrollBarInfo i{wl::sif::range | wl::sif::page | wl::sif::pos};
    wl::get_scroll_info(h, wl::Bar::ctl, i);
    const State* s = state_of(h);
    i.track = s && s->tracking ? s->track : i.pos;
    return i;
}

// The bar's parts along its axis, in client pixels.
struct Geometry {
    int32_t length = 0, thickness = 0;
    wl::BarLayout layout;
};
Geometry geometry(Hwnd h) {
    const wl::Rect c = wl::get_client_rect(h);
    Geometry g;
    const bool v = vertical(h);
    g.length = v ? c.height() : c.width();
    g.thickness = v ? c.width() : c.height();
    const State* s = state_of(h);
    g.layout = wl::bar_layout(g.length, g.thickness, bar_info(h), s && s->tracking);
    return g;
}

int32_t part_at(const Geometry& g, int32_t at) {
    const wl::BarLayout& l = g.layout;
    if (at < 0 || at >= g.length) return 0;
    if (at < l.arrow) return 1;
    if (at >= g.length - l.arrow) return 2;
    if (l.thumb_end <= l.thumb_start) return 0;
    if (at < l.thumb_start) return 4;
    if (at >= l.thumb_end) return 5;
    return 3;
}

int32_t along(Hwnd h, wl::Point p) { return vertical(h) ? p.y : p.x; }
wl::Point client_point(LParam lp) { return {int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)}; }

// Tells the parent of a step; false when the control went meanwhile.
bool notify(Hwnd h, uint32_t code, int32_t position = 0) {
    const Hwnd parent = wl::get_parent(h);
    const uint32_t message = vertical(h) ? wl::wm::vscroll : wl::wm::hscroll;
    // The high word carries 16 bits of the position, as the system's does.
    if (parent) wl::send_message(parent, message, WParam(code | (uint32_t(uint16_t(position)) << 16)), LParam(h));
    return wl::is_window(h);
}

void press(Hwnd h, wl::Point at) {
    if (!wl::is_window_enabled(h)) return;
    State& s = ensure_state(h);
    if (s.part) return;
    const Geometry g = geometry(h);
    const int32_t part = part_at(g, along(h, at));
    if (!part) return;
    static constexpr uint32_t codes[] = {0, wl::sb::line_up, wl::sb::line_down, wl::sb::thumb_track,
                                         wl::sb::page_up, wl::sb::page_down};
    s = State{part, codes[part], false, 0, 0, at};
    wl::set_capture(h);
    if (part == 3) {
        s.tracking = true;
        s.track = bar_info(h).pos;
        s.grip = along(h, at) - g.layout.thumb_start;
        wl::invalidate_rect(h, nullptr, false);
        return;
    }
    wl::invalidate_rect(h, nullptr, false);
    if (!notify(h, s.code)) return;
    if (state_of(h) && state_of(h)->part) wl::set_timer(h, repeat_timer, 250);
}

void drag(Hwnd h, wl::Point at) {
    State* s = state_of(h);
    if (!s || !s->part) return;
    s->pointer = at;
    if (!s->tracking) return;
    const Geometry g = geometry(h);
    const wl::BarLayout& l = g.layout;
    const wl::ScrollBarInfo i = bar_info(h);
    const int32_t room = (l.track_end - l.track_start) - (l.thumb_end - l.thumb_start);
    const int32_t offset = along(h, at) - s->grip - l.track_start;
    const int64_t top = std::max<int64_t>(int64_t(i.max) - std::max<int64_t>(int64_t(i.page) - 1, 0), i.min);
    const int64_t range = top - i.min;
    const int32_t track =
        room > 0 ? int32_t(i.min + (int64_t(std::clamp(offset, 0, room)) * range + room / 2) / room) : i.min;
    if (track == s->track) return;
    s->track = track;
    wl::invalidate_rect(h, nullptr, false);
    notify(h, wl::sb::thumb_track, track);
}

// The end of a press: where a dragged thumb stopped, then the end of the scroll.
void release(Hwnd h) {
    State* s = state_of(h);
    if (!s || !s->part) return;
    wl::kill_timer(h, repeat_timer);
    const bool tracked = s->tracking;
    const int32_t track = s->track;
    s->part = 0;
    if (wl::get_capture() == h) wl::release_capture();
    wl::invalidate_rect(h, nullptr, false);
    // The track position still reads as tracked while the parent hears where the thumb ended.
    if (tracked && !notify(h, wl::sb::thumb_position, track)) return;
    if ((s = state_of(h))) s->tracking = false;
    notify(h, wl::sb::end_scroll);
}

void repeat(Hwnd h) {
    State* s = state_of(h);
    if (!s || !s->part || s->tracking) return;
    // A page step stops once the thumb has reached the pointer.
    if (s->part >= 4 && part_at(geometry(h), along(h, s->pointer)) != s->part) return;
    if (!notify(h, s->code)) return;
    if ((s = state_of(h)) && s->part) wl::set_timer(h, repeat_timer, 50);
}

void paint(Hwnd h) {
    wl::PaintStruct ps;
    cairo_t* cr = wl::begin_paint(h, ps);
    if (cr) {
        const State* s = state_of(h);
        const int32_t pressed = s && s->part <= 3 ? s->part : 0;
        const wl::WindowData* d = wl::window_data(h);
        wl::paint_scroll_bar(cr, wl::get_client_rect(h), vertical(h), bar_info(h), wl::is_window_enabled(h), pressed,
                             d && d->dark);
    }
    wl::end_paint(h, ps);
}

// A number of a scroller! field: an integer, a float truncated into range,
// none as 0; any other value is refused.
int32_t scroller_number(const Cell& v) {
    switch (cell::type_of(v)) {
    case type::integer: return i32(v.data2);
    case type::float_: {
        const double d = cell::get_float(v);
        if (std::isnan(d)) return 0;
        return int32_t(std::clamp(std::trunc(d), -2147483648.0, 2147483647.0));
    }
    case type::none: return 0;
    default: fire(ErrorId::script_invalid_type, datatype::make(cell::type_of(v)));
    }
}

// Positions of a scroller!'s fields.
namespace field {
enum : int32_t { position = 0, page_size, min_size, max_size, visible, vertical, parent };
}

}  // namespace

ScrollInfo info(Hwnd h) {
    const wl::ScrollBarInfo i = bar_info(h);
    ScrollInfo si;
    si.min = i.min, si.max = i.max, si.page = i.page, si.pos = i.pos, si.track = i.track;
    si.mask = wl::sif::all;
    return si;
}

int32_t set_info(Hwnd h, const ScrollInfo& si, bool redraw) {
    wl::ScrollBarInfo i;
    i.mask = si.mask & (wl::sif::range | wl::sif::page | wl::sif::pos);
    i.min = si.min, i.max = si.max, i.page = si.page, i.pos = si.pos;
    return wl::set_scroll_info(h, wl::Bar::ctl, i, redraw);
}

LResult proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    switch (m) {
    case wl::wm::paint: paint(h); return 0;
    case wl::wm::erasebkgnd: return 1;  // the bar covers its whole area
    case wl::wm::lbuttondown:
    case wl::wm::lbuttondblclk: press(h, client_point(lp)); return 0;
    case wl::wm::mousemove: drag(h, client_point(lp)); return 0;
    case wl::wm::lbuttonup: release(h); return 0;
    case wl::wm::capturechanged:
        if (State* s = state_of(h); s && s->part && Hwnd(lp) != h) release(h);
        return 0;
    case wl::wm::timer:
        if (wp == repeat_timer) repeat(h);
        return 0;
    case wl::wm::enable: wl::invalidate_rect(h, nullptr, false); return 0;
    case wl::wm::ncdestroy:
        delete state_of(h);
        wl::set_user_data(h, nullptr);
        break;
    default: break;
    }
    return wl::def_window_proc(h, m, wp, lp);
}

void copy_into_face(Hwnd h) {
    const ScrollInfo si = info(h);
    const double range = double(si.max) - si.min;
    // A range of no length has no fraction: the thumb is everything.
    const double data = range > 0 ? (double(si.pos) - si.min) / range : 0.0;
    const double page = range > 0 ? double(si.page) / range : 1.0;
    Cell* face = face::of_window(h);
    if (!face) return;
    if (Cell* d = face::field(*face, face::data)) *d = cell::float_(data);
    if (Cell* sel = face::field(*face, face::selected)) *sel = percent::make(page);
}

void update(const Cell& scroller_in, int32_t index) {
    const Cell scroller = scroller_in;
    if (cell::type_of(scroller) != type::object || object::get_size(scroller) <= field::parent) return;
    auto value = [&](int32_t n) { return *object::field_value(object::context_of(scroller), n); };
    const Hwnd h = face::handle_of(value(field::parent));
    if (!h || !wl::is_window(h)) return;
    const Cell vertical = value(field::vertical);
    const wl::Bar bar = cell::type_of(vertical) == type::logic && logic::get(vertical) ? wl::Bar::vert : wl::Bar::horz;
    wl::ScrollBarInfo i;
    switch (index) {
    case field::position:
        i.mask = wl::sif::pos | wl::sif::disable_no_scroll;
        i.pos = scroller_number(value(field::position));
        break;
    case field::page_size:
    case field::max_size:
        // The range always starts at 1: min-size is never sent.
        i.mask = wl::sif::range | wl::sif::page | wl::sif::disable_no_scroll;
        i.min = 1;
        i.max = scroller_number(value(field::max_size));
        i.page = uint32_t(std::max(scroller_number(value(field::page_size)), 0));
        break;
    case field::visible: {
        const Cell v = value(field::visible);
        wl::show_scroll_bar(h, bar, cell::type_of(v) == type::logic ? logic::get(v) : cell::type_of(v) != type::none);
        return;
    }
    default: return;
    }
    wl::set_scroll_info(h, bar, i, true);
}

void install() { proc_hooks.scroller_changed = copy_into_face; }
void uninstall() { proc_hooks.scroller_changed = nullptr; }

}  // namespace oru::gui::scroller
