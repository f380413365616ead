// The non-client area: borders, a window's own scroll bars and the menu bar
// band, measured, painted and pressed here rather than by the window's
// procedure. The bars always adjoin the client area (right and bottom), so
// their place follows from the client rectangle on the screen.
//
// A press on a bar runs a small tracking loop until the button comes up:
// the window hears WM_HSCROLL/WM_VSCROLL (lParam 0) for each step, again
// after 250 ms and then every 50 ms while held, and sb::end_scroll last.
// Other messages (timers, paints, posted ones) are dispatched meanwhile.
#include "view/backend/wl/internal.h"

#include <cairo.h>

#include <algorithm>

namespace oru::wl {

using namespace detail;

namespace {

uint32_t bar_style(Bar b) { return b == Bar::horz ? ws::hscroll : ws::vscroll; }

// A bar scrolls only when its range holds more than one position and the page is smaller than the
// range. The sums are done in 64 bits so that max - min + 1 cannot overflow for extreme values.
// With min 0 and max 99, a page of 100 is not scrollable, while a page of 10 is.
bool scrollable(const ScrollBarInfo& i) {
    const int64_t span = int64_t(i.max) - i.min + 1;
    return i.max > i.min && int64_t(i.page) < span;
}

// The highest position: max - page + 1 (a page of 0 counts as 1), never below min.
int32_t top_position(const ScrollBarInfo& i) {
    // With min 0, max 99 and page 10, the top is 99 - 9 = 90. A page of 0 gives 99.
    const int64_t top = int64_t(i.max) - std::max<int64_t>(int64_t(i.page) - 1, 0);
    return int32_t(std::max<int64_t>(top, i.min));
}

void set_rgb(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

void fill(cairo_t* cr, const Rect& r, uint32_t c) {
    if (r.empty()) return;
    set_rgb(cr, c);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_fill(cr);
}

struct BarColors {
    uint32_t track, thumb, thumb_pressed, arrow_pressed, glyph, glyph_disabled;
};
constexpr BarColors light_bar{0xF0F0F0, 0xCDCDCD, 0xA6A6A6, 0xDADADA, 0x606060, 0xBFBFBF};
constexpr BarColors dark_bar{0x171717, 0x4D4D4D, 0x7A7A7A, 0x373737, 0xA0A0A0, 0x4A4A4A};

// A triangle pointing away from the bar's middle, centred in `r`.
void arrow_glyph(cairo_t* cr, const Rect& r, bool vertical, bool forward, uint32_t color) {
    const double cx = r.left + r.width() / 2.0, cy = r.top + r.height() / 2.0;
    const double s = std::max(2.0, std::min(r.width(), r.height()) / 4.0);
    set_rgb(cr, color);
    if (vertical) {
        const double d = forward ? 1 : -1;
        cairo_move_to(cr, cx - s, cy - d * s / 2);
        cairo_line_to(cr, cx + s, cy - d * s / 2);
        cairo_line_to(cr, cx, cy + d * s / 2);
    } else {
        const double d = forward ? 1 : -1;
        cairo_move_to(cr, cx - d * s / 2, cy - s);
        cairo_line_to(cr, cx - d * s / 2, cy + s);
        cairo_line_to(cr, cx + d * s / 2, cy);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
}

// The screen rectangles of a window's bars and the corner between them.
struct NcParts {
    Rect client, vbar, hbar, corner, band, whole;
};

NcParts parts_of(Window* w) {
    NcParts p;
    const Point o = client_origin(w);
    const Rect c = get_client_rect(w->self);
    p.client = {o.x, o.y, o.x + c.width(), o.y + c.height()};
    p.whole = {p.client.left - w->nc.left, p.client.top - w->nc.top, p.client.right + w->nc.right,
               p.client.bottom + w->nc.bottom};
    const int32_t bar = scroll_bar_size(window_dpi(w));
    if (w->style & ws::vscroll) p.vbar = {p.client.right, p.client.top, p.client.right + bar, p.client.bottom};
    if (w->style & ws::hscroll) p.hbar = {p.client.left, p.client.bottom, p.client.right, p.client.bottom + bar};
    if ((w->style & ws::vscroll) && (w->style & ws::hscroll))
        p.corner = {p.client.right, p.client.bottom, p.client.right + bar, p.client.bottom + bar};
    if (w->menu && !(w->style & ws::child)) p.band = {p.client.left, p.whole.top, p.client.right, p.client.top};
    return p;
}

bool bar_disabled(const Window::BarState& b) { return b.disabled || !scrollable(b.info); }

}  // namespace

// Rounds to the nearest pixel from 17 at 96 dpi, treating a dpi below 1 as 1. For example, 144 dpi
// gives (2448 + 48) / 96 = 26.
int32_t scroll_bar_size(int32_t dpi) { return (17 * std::max(dpi, 1) + 48) / 96; }
// Rounds the same way from 20 at 96 dpi, so 144 dpi gives 2928 / 96 = 30.
int32_t menu_bar_height(int32_t dpi) { return (20 * std::max(dpi, 1) + 48) / 96; }

void adjust_window_rect_ex(Rect& r, uint32_t style, uint32_t ex_style, bool has_menu) {
    adjust_window_rect(r, style, ex_style);
    // The menu band is added above the frame only for windows that are not children. A monitor dpi
    // of 0 falls back to 96.
    if (has_menu && !(style & ws::child)) {
        const int32_t dpi = monitor_dpi(monitor_from_rect(r));
        r.top -= menu_bar_height(dpi ? dpi : 96);
    }
}

namespace detail {

int32_t window_dpi(Window* w) {
    Window* top = top_of(w);
    // A window with no top-level gets 96 dpi.
    return top ? top->dpi : 96;
}

Rect surface_rect(Window* w) {
    // The window rectangle minus its frame on each side, with width and height never below 0.
    return {0, 0, std::max(w->rect.width() - w->frame.left - w->frame.right, 0),
            std::max(w->rect.height() - w->frame.top - w->frame.bottom, 0)};
}

void compute_nc(Window* w, bool notify) {
    // Read before w->nc is replaced, so the comparison at the end can tell whether the client size
    // changed.
    const Rect before_client = get_client_rect(w->self);
    const Rect before = w->nc;
    Rect nc;
    const int32_t dpi = window_dpi(w);
    if (w->style & ws::child) {
        // A child gets the same edge on all four sides: 1 for a plain border style, plus 2 for a
        // client edge, so 3 when it has both.
        const int32_t edge = ((w->style & ws::caption) == ws::border ? 1 : 0) + (w->ex_style & ws_ex::clientedge ? 2 : 0);
        nc = {edge, edge, edge, edge};
    } else if (w->menu) {
        nc.top = menu_bar_height(dpi);
    }
    if (w->style & ws::vscroll) nc.right += scroll_bar_size(dpi);
    if (w->style & ws::hscroll) nc.bottom += scroll_bar_size(dpi);
    w->nc = nc;
    // An unchanged frame returns here, without invalidating and without WM_SIZE.
    if (before == nc) return;
    const Hwnd h = w->self;
    invalidate_window(w, nullptr, true);
    if (!notify) return;
    const Rect c = get_client_rect(h);
    // WM_SIZE carries the width in the low 16 bits and the height in the high 16 bits. It is sent
    // only when the client size actually changed.
    if (!(c == before_client)) send_message(h, wm::size, 0, LParam(uint32_t(c.width()) | (uint32_t(c.height()) << 16)));
}

void compute_tree_nc(Window* w) {
    const Hwnd h = w->self;
    compute_nc(w, true);
    // The WM_SIZE handler may have destroyed the window, so it is looked up again. The children
    // are walked over a copy, so handlers that add or remove children do not disturb the loop.
    if (!(w = find(h))) return;
    for (Hwnd c : std::vector<Hwnd>(w->children))
        if (Window* cw = find(c)) compute_tree_nc(cw);
}

void draw_nc(Window* w, cairo_t* cr, Point origin) {
    // Screen coordinates of the parts, shifted so the client area starts at `origin`.
    NcParts p = parts_of(w);
    const Point shift{origin.x - p.client.left, origin.y - p.client.top};
    auto in_target = [&](Rect r) {
        return r.empty() ? r : Rect{r.left + shift.x, r.top + shift.y, r.right + shift.x, r.bottom + shift.y};
    };
    const bool dark = w->data.dark;
    const Rect whole = in_target(p.whole);
    if (w->style & ws::child) {
        // The bars are included, so the edge rings go around them as well as the client area.
        const Rect inner = in_target({p.client.left, p.client.top, p.client.right + (p.vbar.empty() ? 0 : p.vbar.width()),
                                      p.client.bottom + (p.hbar.empty() ? 0 : p.hbar.height())});
        // Outer line, then (for a client edge) a second, lighter one inside it.
        const uint32_t line = dark ? 0x5A5A5A : 0x7A7A7A, inner_line = dark ? 0x2B2B2B : 0xE3E3E3;
        // The distance from the whole window's left to the inner rectangle's left is the child's
        // edge width. Ring 0 gets the outer line and any further rings get the inner one, so an
        // edge of 3 gives one dark ring and two light ones.
        int32_t edge = (inner.left - whole.left);
        for (int32_t i = 0; i < edge; i++) {
            const uint32_t c = i == 0 ? line : inner_line;
            const Rect ring{whole.left + i, whole.top + i, whole.right - i, whole.bottom - i};
            set_rgb(cr, c);
            // The half-pixel offset centres the 1-pixel stroke on pixel centres, so each ring
            // covers exactly one row or column.
            cairo_rectangle(cr, ring.left + 0.5, ring.top + 0.5, ring.width() - 1, ring.height() - 1);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
    }
    if (!p.vbar.empty()) {
        const auto& b = w->bars[int(Bar::vert)];
        // A bar looks enabled only when it is not disabled and its info is scrollable.
        paint_scroll_bar(cr, in_target(p.vbar), true, b.info, !bar_disabled(b), b.pressed, dark);
    }
    if (!p.hbar.empty()) {
        const auto& b = w->bars[int(Bar::horz)];
        paint_scroll_bar(cr, in_target(p.hbar), false, b.info, !bar_disabled(b), b.pressed, dark);
    }
    // The corner between the two bars belongs to neither bar; it is only filled with the track
    // colour.
    if (!p.corner.empty()) fill(cr, in_target(p.corner), dark ? dark_bar.track : light_bar.track);
    if (!p.band.empty()) paint_menu_bar(w, cr, in_target(p.band));
}

void paint_nc(Window* w) {
    // The flag is cleared first, so it is dropped even on the early returns below, and the window
    // is not visited again for it.
    w->nc_dirty = false;
    if (!(w->nc.left || w->nc.top || w->nc.right || w->nc.bottom)) return;
    Window* top = top_of(w);
    Point origin;
    Rect clip, outer;
    if (!top || !top->surface || !place_in_top(w, origin, clip, &outer) || outer.empty()) return;
    // The caret's pixels are taken off the buffer around the drawing and put back before the
    // buffer is flushed and presented.
    caret_lift(top->self);
    cairo_t* cr = cairo_create(top->surface);
    // The outer rectangle is the part of the whole window that its parents let through.
    cairo_rectangle(cr, outer.left, outer.top, outer.width(), outer.height());
    cairo_clip(cr);
    draw_nc(w, cr, origin);
    cairo_destroy(cr);
    caret_restore(top->self);
    cairo_surface_flush(top->surface);
    // Only the strips around the client area: its pixels did not change
    // here, and sending them again doubled what a scrolled list presents.
    const Rect in = intersect(clip, outer);
    if (in.empty()) {
        state().port->present(top->self, top->surface, outer);
        return;
    }
    // For outer (0,0,100,100) and in (5,5,95,95), the strips are: top 0–100 × 0–5, bottom 0–100 ×
    // 95–100, left 0–5 × 5–95, and right 95–100 × 5–95.
    const Rect strips[] = {{outer.left, outer.top, outer.right, in.top},
                           {outer.left, in.bottom, outer.right, outer.bottom},
                           {outer.left, in.top, in.left, in.bottom},
                           {in.right, in.top, outer.right, in.bottom}};
    for (const Rect& r : strips)
        if (!r.empty()) state().port->present(top->self, top->surface, r);
}

int32_t nc_hit(Window* w, Point s) {
    const NcParts p = parts_of(w);
    // The client area is tested first, then the bars, then the band. The corner is in no part, so
    // it falls to ht_border, because `whole` includes it.
    if (p.client.contains(s)) return ht_client;
    if (p.vbar.contains(s)) return ht_vscroll;
    if (p.hbar.contains(s)) return ht_hscroll;
    if (p.band.contains(s)) return ht_menu;
    return p.whole.contains(s) ? ht_border : ht_nowhere;
}

}  // namespace detail

BarLayout bar_layout(int32_t length, int32_t thickness, const ScrollBarInfo& i, bool tracking) {
    BarLayout l;
    // Each arrow is as long as the bar is thick, but at most half the length, and the track lies
    // between the two arrows.
    l.arrow = std::max(std::min(thickness, length / 2), 0);
    l.track_start = l.arrow;
    l.track_end = std::max(length - l.arrow, l.track_start);
    const int32_t track = l.track_end - l.track_start;
    // With nothing to scroll, or no track, the thumb is left at BarLayout's defaults. Both part_at
    // and the painter treat thumb_end <= thumb_start as having no thumb.
    if (!scrollable(i) || track <= 0) return l;
    const int64_t span = int64_t(i.max) - i.min + 1;
    // The thumb is the page's share of the track, or one thickness long when the page is 0, and
    // never shorter than half the thickness. For example, with length 200, thickness 17, min 0,
    // max 99 and page 10, the track runs 17..183 (166), so the thumb is 16.
    int32_t thumb = i.page ? int32_t(int64_t(track) * i.page / span) : thickness;
    thumb = std::max(thumb, std::min(thickness / 2, track));
    if (thumb >= track) return l;
    const int64_t range = int64_t(top_position(i)) - i.min;
    const int64_t at = std::clamp<int64_t>(int64_t(tracking ? i.track : i.pos) - i.min, 0, range);
    // Continuing that example, pos 45 over a range of 90 places the thumb at 17 + 150 * 45 / 90 =
    // 92, ending at 108.
    l.thumb_start = l.track_start + int32_t(range ? (track - thumb) * at / range : 0);
    l.thumb_end = l.thumb_start + thumb;
    return l;
}

void paint_scroll_bar(cairo_t* cr, const Rect& area, bool vertical, const ScrollBarInfo& i, bool enabled,
                      int32_t pressed, bool dark) {
    const BarColors& c = dark ? dark_bar : light_bar;
    fill(cr, area, c.track);
    const int32_t length = vertical ? area.height() : area.width();
    const int32_t thickness = vertical ? area.width() : area.height();
    // The values of `pressed` match part_at: 1 and 2 are the arrows and 3 is the thumb. While the
    // thumb is pressed, the layout follows the track position, so the thumb moves with the drag.
    const BarLayout l = bar_layout(length, thickness, i, pressed == 3);
    auto span = [&](int32_t a, int32_t b) {
        return vertical ? Rect{area.left, area.top + a, area.right, area.top + b}
                        : Rect{area.left + a, area.top, area.left + b, area.bottom};
    };
    const Rect first = span(0, l.arrow), second = span(length - l.arrow, length);
    if (pressed == 1) fill(cr, first, c.arrow_pressed);
    if (pressed == 2) fill(cr, second, c.arrow_pressed);
    const uint32_t glyph = enabled ? c.glyph : c.glyph_disabled;
    arrow_glyph(cr, first, vertical, false, glyph);
    arrow_glyph(cr, second, vertical, true, glyph);
    if (enabled && l.thumb_end > l.thumb_start) {
        Rect t = span(l.thumb_start, l.thumb_end);
        // A thumb narrower than the bar, so the track shows along it.
        const int32_t inset = std::max(thickness / 6, 1);
        if (vertical) t.left += inset, t.right -= inset;
        else t.top += inset, t.bottom -= inset;
        fill(cr, t, pressed == 3 ? c.thumb_pressed : c.thumb);
    }
}

int32_t set_scroll_info(Hwnd h, Bar bar, const ScrollBarInfo& in, bool redraw) {
    Window* w = find(h);
    // Indexes 0 to 2 are the horizontal, vertical and control bars.
    if (!w || int(bar) < 0 || int(bar) > 2) return 0;
    auto& b = w->bars[int(bar)];
    ScrollBarInfo& i = b.info;
    // Only the fields named in the mask change. A max below min is raised to min.
    if (in.mask & sif::range) i.min = in.min, i.max = std::max(in.max, in.min);
    if (in.mask & sif::page) i.page = in.page;
    if (in.mask & sif::pos) i.pos = in.pos;
    const int64_t span = int64_t(i.max) - i.min + 1;
    // The page is cut to the range's size, and the position is clamped to min..top. With 0..99 and
    // page 10, pos 95 becomes 90.
    if (int64_t(i.page) > span) i.page = uint32_t(span);
    i.pos = std::clamp(i.pos, i.min, top_position(i));
    // Marking every field as set lets get_scroll_info answer for a hidden bar once its info has
    // been set.
    i.mask = sif::all;
    const int32_t pos = i.pos;
    if (bar == Bar::ctl) {
        if (redraw) invalidate_window(w, nullptr, true);
        return pos;
    }
    if (in.mask & (sif::range | sif::page)) {
        b.keep_disabled = in.mask & sif::disable_no_scroll;
        // A bar shows when it can scroll. With disable_no_scroll it stays shown, drawn disabled,
        // even when it cannot.
        const bool show = scrollable(i) || b.keep_disabled;
        if (show != bool(w->style & bar_style(bar))) {
            w->style ^= bar_style(bar);
            compute_nc(w, true);
            // compute_nc can send WM_SIZE, whose handler may destroy the window.
            if (!(w = find(h))) return pos;
        }
    }
    // Only a shown bar marks the frame for repainting.
    if (redraw && (w->style & bar_style(bar))) w->nc_dirty = true;
    return pos;
}

bool get_scroll_info(Hwnd h, Bar bar, ScrollBarInfo& out) {
    Window* w = find(h);
    if (!w || int(bar) < 0 || int(bar) > 2) return false;
    const auto& b = w->bars[int(bar)];
    // A window's bar that is hidden and never set reports failure.
    if (bar != Bar::ctl && !(w->style & bar_style(bar)) && !b.info.mask) return false;
    if (out.mask & sif::range) out.min = b.info.min, out.max = b.info.max;
    if (out.mask & sif::page) out.page = b.info.page;
    if (out.mask & sif::pos) out.pos = b.info.pos;
    // While the thumb is dragged, the track position is the dragged one; otherwise it equals pos.
    if (out.mask & sif::track_pos) out.track = b.tracking ? b.info.track : b.info.pos;
    return true;
}

void show_scroll_bar(Hwnd h, Bar bar, bool show) {
    Window* w = find(h);
    if (!w) return;
    if (bar == Bar::ctl) {
        // For a control bar, the control window itself is shown without activating it, or hidden.
        show_window(h, show ? sw::showna : sw::hide);
        return;
    }
    if (show == bool(w->style & bar_style(bar))) return;
    w->style ^= bar_style(bar);
    compute_nc(w, true);
}

void enable_scroll_bar(Hwnd h, Bar bar, bool enable) {
    Window* w = find(h);
    if (!w) return;
    auto& b = w->bars[int(bar)];
    // An unchanged state returns without repainting. A control bar repaints its client area, and a
    // window's bar repaints its frame.
    if (b.disabled == !enable) return;
    b.disabled = !enable;
    if (bar == Bar::ctl) invalidate_window(w, nullptr, true);
    else w->nc_dirty = true;
}

// Pressing a bar.

namespace {

// The one press being tracked. An hwnd of 0 means no press is in progress.
struct BarPress {
    Hwnd hwnd = 0;
    Bar bar = Bar::vert;
    uint32_t message = 0;
    uint32_t code = 0;
    Point pointer;  // the last position seen, on the screen
} press;

// The part of a bar under a point along its axis: 1, 2 arrows, 3 thumb,
// 4 track before the thumb, 5 after it; 0 none.
int32_t part_at(const BarLayout& l, int32_t length, int32_t at) {
    if (at < 0 || at >= length) return 0;
    if (at < l.arrow) return 1;
    if (at >= length - l.arrow) return 2;
    // A bar without a thumb has no track parts, so a press on its track does nothing.
    if (l.thumb_end <= l.thumb_start) return 0;
    if (at < l.thumb_start) return 4;
    if (at >= l.thumb_end) return 5;
    return 3;
}

void send_code(Hwnd h, uint32_t message, uint32_t code, int32_t pos = 0) {
    // The code goes in the low 16 bits of wParam and the position's low 16 bits in the high ones.
    // A position wider than 16 bits loses its high bits here.
    send_message(h, message, WParam(code | (uint32_t(uint16_t(pos)) << 16)), 0);
}

// The geometry of the pressed bar now (the window may have moved or scrolled).
bool pressed_geometry(Rect& area, BarLayout& l, bool& vertical) {
    Window* w = find(press.hwnd);
    if (!w) return false;
    const NcParts p = parts_of(w);
    vertical = press.bar == Bar::vert;
    area = vertical ? p.vbar : p.hbar;
    if (area.empty()) return false;
    const auto& b = w->bars[int(press.bar)];
    l = bar_layout(vertical ? area.height() : area.width(), vertical ? area.width() : area.height(), b.info,
                   b.tracking);
    return true;
}

void repeat(Hwnd h, uint32_t, uint64_t, uint32_t) {
    // Timers of other windows are ignored.
    if (h != press.hwnd) return;
    // A page step stops once the thumb has reached the pointer.
    if (press.code == sb::page_up || press.code == sb::page_down) {
        Rect area;
        BarLayout l;
        bool vertical;
        if (!pressed_geometry(area, l, vertical)) return;
        const int32_t at = vertical ? press.pointer.y - area.top : press.pointer.x - area.left;
        const int32_t part = part_at(l, vertical ? area.height() : area.width(), at);
        // Once the thumb covers the pointer, the pressed part is no longer the track on that side,
        // so no step is sent.
        if (part != (press.code == sb::page_up ? 4 : 5)) return;
    }
    send_code(h, press.message, press.code);
    // The handler may have destroyed the window. After the first step, steps follow every 50 ms.
    if (find(h)) set_timer(h, scroll_repeat_timer, 50, repeat);
}

}  // namespace

namespace detail {

void nc_button(Hwnd h, int32_t hit, Point screen) {
    if (hit == ht_menu) {
        menu_bar_click(h, screen);
        return;
    }
    if (hit != ht_vscroll && hit != ht_hscroll) return;
    // A press started from a handler while the loop below runs is refused.
    if (press.hwnd) return;  // one press at a time
    press = {h, hit == ht_vscroll ? Bar::vert : Bar::horz, hit == ht_vscroll ? uint32_t(wm::vscroll) : uint32_t(wm::hscroll),
             0, screen};
    Window* w = find(h);
    auto& bstate = w->bars[int(press.bar)];
    Rect area;
    BarLayout l;
    bool vertical;
    // A disabled or vanished bar clears the press, so a later press can start.
    if (bar_disabled(bstate) || !pressed_geometry(area, l, vertical)) {
        press = {};
        return;
    }
    const int32_t length = vertical ? area.height() : area.width();
    const int32_t at = vertical ? screen.y - area.top : screen.x - area.left;
    const int32_t part = part_at(l, length, at);
    if (!part) {
        press = {};
        return;
    }
    // The grip is the pointer's offset into the thumb. Dragging keeps that same point of the thumb
    // under the pointer.
    const int32_t grip = at - l.thumb_start;  // where the thumb was taken
    // Track presses highlight nothing; only the arrows and the thumb are drawn as pressed.
    bstate.pressed = part <= 3 ? part : 0;
    if (part == 3) bstate.tracking = true, bstate.info.track = bstate.info.pos;
    w->nc_dirty = true;
    static constexpr uint32_t codes[] = {0, sb::line_up, sb::line_down, sb::thumb_track, sb::page_up, sb::page_down};
    // The table is indexed by part: arrows step a line, the track steps a page, and the thumb
    // tracks.
    press.code = codes[part];
    // A thumb press sends nothing until the pointer moves. Other parts step at once and repeat
    // after 250 ms.
    if (part != 3) {
        send_code(h, press.message, press.code);
        if (find(h)) set_timer(h, scroll_repeat_timer, 250, repeat);
    }
    const Hwnd old_capture = get_capture();
    set_capture(h);
    // Until the button comes up (or the window goes): moves drag the thumb,
    // other input is used up, everything else is dispatched.
    Msg m;
    bool ended = false;
    // The loop ends on a button up, on Escape, when the window is destroyed, or when capture is
    // taken by another window.
    while (!ended && find(h) && get_capture() == h) {
        const int32_t got = get_message(m);
        if (got <= 0) {
            // A quit message is posted again, so the caller's own loop still sees it. An error
            // just ends the press.
            if (got == 0) post_quit_message(int32_t(m.wparam));
            break;
        }
        // All mouse input is consumed here, so the window's own mouse handlers do not see the
        // drag.
        const bool mouse = (m.message >= wm::mousemove && m.message <= wm::mousehwheel) ||
                           (m.message >= wm::ncmousemove && m.message <= wm::ncrbuttonup);
        if (mouse) {
            press.pointer = m.pt;
            if (m.message == wm::lbuttonup || m.message == wm::nclbuttonup) ended = true;
            if (part == 3 && (m.message == wm::mousemove || m.message == wm::ncmousemove) &&
                pressed_geometry(area, l, vertical)) {
                Window* v = find(h);
                auto& b = v->bars[int(press.bar)];
                const int32_t room = (l.track_end - l.track_start) - (l.thumb_end - l.thumb_start);
                // The offset is the pointer's position along the track, less the grip, clamped to
                // 0..room.
                const int32_t offset = (vertical ? m.pt.y - area.top : m.pt.x - area.left) - grip - l.track_start;
                const int64_t range = int64_t(top_position(b.info)) - b.info.min;
                // Rounded to the nearest position. With room 150, range 90 and offset 75, the
                // result is (6750 + 75) / 150 = 45.
                const int32_t track = room > 0 ? int32_t(b.info.min + (std::clamp(offset, 0, room) * range + room / 2) / room)
                                               : b.info.min;
                // Only a changed position repaints the frame and tells the window.
                if (track != b.info.track) {
                    b.info.track = track;
                    v->nc_dirty = true;
                    send_code(h, press.message, sb::thumb_track, track);
                }
            }
            continue;
        }
        if (m.message == wm::keydown || m.message == wm::syskeydown) {
            // Keys are consumed during the press; Escape ends it.
            if (m.wparam == vk::escape) ended = true;
            continue;
        }
        if (m.message == wm::keyup || m.message == wm::syskeyup || m.message == wm::char_) continue;
        // Timers, including the repeat step, paints and posted messages still run here.
        dispatch_message(m);
    }
    kill_timer(h, scroll_repeat_timer);
    // The earlier capture comes back only if it is still ours to give, and only if that window
    // still exists.
    if (get_capture() == h) {
        if (old_capture && find(old_capture)) set_capture(old_capture);
        else release_capture();
    }
    if (Window* v = find(h)) {
        auto& b = v->bars[int(press.bar)];
        const int32_t track = b.info.track;
        const bool was_tracking = b.tracking;
        b.pressed = 0;
        v->nc_dirty = true;
        const uint32_t message = press.message;
        const Bar which = press.bar;
        // The message and bar are copied because the press is cleared first, so the handlers of
        // the closing messages can start a new press.
        press = {};
        // The track position still reads as tracked while the window hears where the thumb ended.
        if (was_tracking) send_code(h, message, sb::thumb_position, track);
        // The tracking flag is dropped after SB_THUMBPOSITION and before SB_ENDSCROLL.
        if (Window* x = find(h)) x->bars[int(which)].tracking = false;
        if (find(h)) send_code(h, message, sb::end_scroll);
    }
    // This also clears the press on the path where the window has gone.
    press = {};
}

}  // namespace detail

}  // namespace oru::wl
