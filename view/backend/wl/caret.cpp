// The caret: one per process, an inverted rectangle in its window's part
// of the top-level's buffer. Inverting twice gives the pixels back, so the
// caret is lifted (inverted again) before any window of its top-level
// paints and put back after, and a paint never leaves an old caret behind.
// A timer of the layer's own on the caret's window blinks it.
#include "view/backend/wl/internal.h"

#include <cairo.h>

#include <algorithm>

namespace oru::wl {

using namespace detail;

namespace {

// Inverts the caret's rectangle where its window shows; presents it.
void invert() {
    CaretState& c = state().caret;
    Window* w = find(c.hwnd);
    Window* top = top_of(w);
    Point origin;
    Rect clip;
    if (!top || !top->surface || !place_in_top(w, origin, clip)) return;
    const Rect r = intersect(clip, {origin.x + c.pos.x, origin.y + c.pos.y, origin.x + c.pos.x + c.width,
                                    origin.y + c.pos.y + c.height});
    if (r.empty()) return;
    cairo_t* cr = cairo_create(top->surface);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(top->surface);
    state().port->present(top->self, top->surface, r);
}

void set_on(bool on) {
    CaretState& c = state().caret;
    if (c.on == on || c.lifted) return;
    c.on = on;
    invert();
}

void blink(Hwnd h, uint32_t, uint64_t, uint32_t) {
    CaretState& c = state().caret;
    if (h != c.hwnd || c.hidden) return;
    set_on(!c.on);
}

void start_blinking() {
    CaretState& c = state().caret;
    set_on(true);
    set_timer(c.hwnd, caret_blink_timer, caret_blink_ms(), blink);
}

}  // namespace

uint32_t caret_blink_ms() {
    const int32_t cycle = state().port->cursor_blink_time();
    return cycle > 0 ? uint32_t(cycle / 2) : 530;
}

bool create_caret(Hwnd h, int32_t width, int32_t height) {
    if (!find(h)) return false;
    destroy_caret();
    CaretState& c = state().caret;
    c = {};
    c.hwnd = h;
    c.width = width > 0 ? width : 1;
    c.height = height > 0 ? height : 1;
    return true;
}

void destroy_caret() {
    CaretState& c = state().caret;
    if (!c.hwnd) return;
    set_on(false);
    kill_timer(c.hwnd, caret_blink_timer);
    c = {};
}

void set_caret_pos(int32_t x, int32_t y) {
    CaretState& c = state().caret;
    if (!c.hwnd || (c.pos == Point{x, y})) return;
    const bool was = c.on;
    set_on(false);
    c.pos = {x, y};
    if (was || !c.hidden) {
        // A moved caret shows at once and blinks from there.
        if (!c.hidden) start_blinking();
    }
}

void show_caret(Hwnd h) {
    CaretState& c = state().caret;
    if (!c.hwnd || (h && h != c.hwnd) || !c.hidden) return;
    if (--c.hidden == 0) start_blinking();
}

void hide_caret(Hwnd h) {
    CaretState& c = state().caret;
    if (!c.hwnd || (h && h != c.hwnd)) return;
    if (c.hidden++ == 0) {
        set_on(false);
        kill_timer(c.hwnd, caret_blink_timer);
    }
}

void set_ime_position(Hwnd h, int32_t x, int32_t y, int32_t height) {
    Window* w = find(h);
    Window* top = top_of(w);
    if (!top) return;
    // The top-level's surface starts inside its frame.
    const Point o = client_origin(w);
    const Point spot{o.x - top->rect.left - top->frame.left + x, o.y - top->rect.top - top->frame.top + y + std::max(height, 0)};
    ImeSpot& ime = state().ime;
    // An input method may answer each placement over the wire: a caret
    // that stays put asks nothing again.
    if (ime.count && ime.top == top->self && ime.spot == spot) return;
    ime.top = top->self;
    ime.spot = spot;
    ime.count++;
    state().port->set_ime_spot(top->self, spot);
}

ImeSpot last_ime_spot() { return state().ime; }

Hwnd caret_window() { return state().caret.hwnd; }
Rect caret_rect() {
    const CaretState& c = state().caret;
    return c.hwnd ? Rect{c.pos.x, c.pos.y, c.pos.x + c.width, c.pos.y + c.height} : Rect{};
}
bool caret_visible() { return state().caret.hwnd && !state().caret.hidden; }

namespace detail {

void caret_lift(Hwnd top) {
    CaretState& c = state().caret;
    if (!c.on || c.lifted || get_root(c.hwnd) != top) return;
    invert();
    c.lifted = true;
}

void caret_restore(Hwnd top) {
    CaretState& c = state().caret;
    if (!c.lifted || get_root(c.hwnd) != top) return;
    c.lifted = false;
    invert();
}

void caret_forget(Hwnd h) {
    CaretState& c = state().caret;
    if (c.hwnd != h) return;
    // Its pixels go with the window's; nothing to invert back.
    kill_timer(h, caret_blink_timer);
    c = {};
}

}  // namespace detail

}  // namespace oru::wl
