// The container window procedure and its command handler.
//
// Events raised here start from a copy of the record the loop dispatches,
// with its window set to the window the event is about, so the loop's own
// record is never changed. Faces are read again after every event: an
// actor may change or close anything.
#include "view/backend/window_proc.h"

#include "view/backend/controls/scroller.h"

#include "interpreter/natives_eval.h"
#include "runtime/stack.h"
#include "interpreter/trace.h"
#include "interpreter/unwind.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/system.h"
#include "runtime/system_object.h"
#include "runtime/unicode.h"
#include "view/backend/base.h"
#include "view/backend/controls/button.h"
#include "view/backend/controls/colors.h"
#include "view/backend/controls/scroller.h"
#include "view/backend/controls/combo.h"
#include "view/backend/controls/list.h"
#include "view/backend/controls/text.h"
#include "view/backend/dpi.h"
#include "view/backend/face_access.h"
#include "view/backend/font.h"
#include "view/backend/init.h"
#include "view/backend/language.h"
#include "view/backend/utils.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace oru::gui {

bool in_size_move = false;
uint32_t cursor_shown = 0;
ProcHooks proc_hooks;

namespace {
std::vector<WindowHook> window_hooks;
}  // namespace

void add_window_hook(WindowHook hook) {
    if (hook) window_hooks.push_back(hook);
}

void remove_window_hook(WindowHook hook) {
    for (auto it = window_hooks.begin(); it != window_hooks.end(); ++it)
        if (*it == hook) {
            window_hooks.erase(it);
            return;
        }
}

namespace {

using wl::Hwnd;
using wl::LParam;
using wl::LResult;
using wl::WParam;

constexpr uint32_t size_minimized = 1, size_maximized = 2;
// Field positions of a para! object.
constexpr i32 para_align = 3, para_v_align = 4;

// Whether the value is a word (of any kind) for `name`, in any case.
bool word_is(const Cell* v, const char* name) {
    if (!v || !word::any_word_type_q(cell::type_of(*v))) return false;
    const i32 id = symbol::find(name);
    return id > 0 && symbol::canonical(word::symbol_of(*v)) == symbol::canonical(id);
}

constexpr uint32_t sb_lineup = 0, sb_linedown = 1, sb_pageup = 2, sb_pagedown = 3, sb_thumbtrack = 5, sb_endscroll = 8;

int32_t low_signed(int64_t v) { return int16_t(uint32_t(v) & 0xFFFF); }
// A pixel count as a 32-bit integer: truncated, clamped, NaN gives 0.
int32_t clamp_pixels(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}
int32_t high_signed(int64_t v) { return int32_t(uint32_t(v)) >> 16; }
LParam pack(int32_t x, int32_t y) { return LParam((uint32_t(y) << 16) | (uint32_t(x) & 0xFFFF)); }

// The default handling of a container with a face: the window hooks see
// the message first (a copy of the list: a hook may add or remove hooks).
LResult def(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    if (!window_hooks.empty()) {
        const std::vector<WindowHook> hooks = window_hooks;
        for (WindowHook hook : hooks) hook(h, m, wp, lp);
    }
    return wl::def_window_proc(h, m, wp, lp);
}

// The frame offsets of a window: dx in the high half, dy in the low one.
void frame_of(Hwnd h, int32_t& dx, int32_t& dy) {
    const int32_t f = wl::get_long(h, face::frame_slot);
    dx = f >> 16;
    dy = int16_t(f & 0xFFFF);
}

}  // namespace

void store_frame_offsets(Hwnd h) {
    const wl::Rect outer = wl::get_window_rect(h);
    const wl::Point client = wl::client_to_screen(h, {0, 0});
    const int32_t dx = outer.left - client.x, dy = outer.top - client.y;
    wl::set_long(h, face::frame_slot, int32_t((uint32_t(dx) << 16) | (uint32_t(dy) & 0xFFFF)));
}

namespace {

// Overwrites the face's offset or size with the pixel values in face units.
void store_geometry(Hwnd h, i32 field, int32_t x, int32_t y) {
    const double s = face::scale();
    Cell* f = face::of_window(h);
    Cell* slot = f ? face::field(*f, field) : nullptr;
    if (!slot) return;
    if (field == face::size && (wl::get_long(h, face::size_kind_slot) & face::size_is_pair))
        *slot = pair::make(clamp_pixels(x / s), clamp_pixels(y / s));
    else
        *slot = point::make2D(x / s, y / s);
}

// Whether a message record is current: the one a loop dispatches, or ours
// once made current and not cleared since.
bool record_current() { return input_state().current || input_state().fallback_current; }

void clear_current_message() {
    input_state().current = nullptr;
    input_state().fallback_current = false;
}

bool state_is_block(Hwnd h) {
    const Cell* f = face::of_window(h);
    const Cell* st = f ? face::field(*f, face::state) : nullptr;
    return st && cell::type_of(*st) == type::block;
}

// A tuple's colour as 0x00BBGGRR (the first three bytes), when the value is one.
bool tuple_color(const Cell* v, uint32_t& out) {
    if (!v || cell::type_of(*v) != type::tuple) return false;
    out = v->data1 & 0xFFFFFF;
    return true;
}

void fill_rgb(cairo_t* cr, uint32_t bgr, const wl::Rect& r) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, (bgr & 0xFF) / 255.0, ((bgr >> 8) & 0xFF) / 255.0, ((bgr >> 16) & 0xFF) / 255.0);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_fill(cr);
    cairo_restore(cr);
}

LResult move_or_size(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    if (m == wl::wm::size && wp == size_minimized) return def(h, m, wp, lp);
    int32_t x = low_signed(lp), y = high_signed(lp);
    if (m == wl::wm::move) {
        if (x < -9999 && y < -9999) return 0;  // a minimised window's position
        int32_t dx, dy;
        frame_of(h, dx, dy);
        x += dx;
        y += dy;
        wl::set_long(h, face::client_pos_slot, int32_t(lp));
    }
    store_geometry(h, m == wl::wm::move ? face::offset : face::size, x, y);
    wl::Msg rec = fallback_message();
    rec.hwnd = h;
    rec.lparam = pack(x, y);
    const int32_t type = m == wl::wm::move ? evt::move : evt::resize;
    make_event(rec, 0, type);
    if (m == wl::wm::size && wl::is_window(h) && state_is_block(h) && (!in_size_move || wp == size_maximized))
        make_event(rec, 0, evt::resize);
    return 0;
}

LResult moving_or_sizing(Hwnd h, uint32_t m, LParam lp) {
    if (!lp) return 1;
    const wl::Rect r = *reinterpret_cast<const wl::Rect*>(lp);
    int32_t dx, dy;
    frame_of(h, dx, dy);
    int32_t x, y;
    if (m == wl::wm::moving) {
        x = r.left;
        y = r.top;
        wl::set_long(h, face::client_pos_slot, int32_t(pack(r.left - dx, r.top - dy)));
    } else {
        // The frame offsets are negative (client origin minus window
        // origin): adding them takes the frame off. In 64 bits, as a
        // proposed rectangle may span the whole 32-bit range.
        x = clamp_pixels(double(int64_t(r.right) - r.left + 2 * int64_t(dx)));
        y = clamp_pixels(double(int64_t(r.bottom) - r.top + int64_t(dy) + dx));
    }
    const int32_t type = m == wl::wm::moving ? evt::moving : evt::resizing;
    wl::set_long(h, face::sizing_kind_slot, type);
    store_geometry(h, m == wl::wm::moving ? face::offset : face::size, x, y);
    wl::Msg rec = fallback_message();
    rec.hwnd = h;
    rec.lparam = pack(x, y);
    make_event(rec, 0, type);
    return 1;
}

LResult activate(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    // The events need a current record; none is made here for them.
    const bool current = record_current();
    wl::Msg rec = current ? fallback_message() : wl::Msg{};
    rec.hwnd = h;
    if ((wp & 0xFFFF) == wl::wa_inactive) {
        if (current) make_event(rec, 0, evt::unfocus);
        return def(h, m, wp, lp);
    }
    if (const int32_t dpi = wl::monitor_dpi(wl::monitor_from_window(h))) set_dpi(dpi);
    if (current) make_event(rec, 0, evt::focus);
    // The keyboard focus goes back to the face the window had selected;
    // without one it stays in (or comes to) the window.
    Hwnd target = 0;
    if (const Cell* f = face::of_window(h))
        if (const Cell* sel = face::field(*f, face::selected)) target = face::handle_of(*sel);
    if (target && wl::is_window(target)) wl::set_focus(target);
    else if (wl::is_window(h) && wl::get_root(wl::get_focus()) != h) wl::set_focus(h);
    return 0;
}

LResult close_request(Hwnd h, uint32_t m, WParam wp, LParam lp, bool window_face) {
    const wl::WindowData* d = wl::window_data(h);
    if (d && d->closes_natively) {
        clear_current_message();
        return def(h, m, wp, lp);
    }
    if (!window_face) return def(h, m, wp, lp);
    wl::set_focus(h);
    wl::Msg rec = fallback_message();
    rec.hwnd = h;
    if (make_event(rec, 0, evt::close) == 0) {
        // The window owned a blocking loop: that loop ends.
        clear_current_message();
        wl::post_quit_message(0);
    }
    return 0;
}

LResult gesture(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    static const int32_t types[] = {evt::zoom, evt::pan, evt::rotate, evt::two_tap, evt::press_tap};
    if (wp == 1 || wp == 2) {
        previous_zoom = -1;
    } else if (wp >= 3 && wp <= 7) {
        GestureInfo g;
        if (gesture_info(lp, g)) {
            wl::Msg rec = fallback_message();
            rec.hwnd = gui::child_at(h, wl::screen_to_client(h, g.location));
            rec.lparam = lp;
            make_event(rec, 0, types[wp - 3]);
        }
    }
    return def(h, m, wp, lp);
}

LResult notify(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    const NotifyHeader* hdr = reinterpret_cast<const NotifyHeader*>(lp);
    if (!hdr || !face::backend_window(hdr->from)) return 0;
    switch (hdr->code) {
    case nm::tcn_selchanging: return proc_hooks.tab_changing ? proc_hooks.tab_changing(h, *hdr) : 0;
    case nm::tcn_selchange:
        if (proc_hooks.tab_changed) proc_hooks.tab_changed(h, *hdr);
        break;
    case nm::mcn_selchange:
        if (proc_hooks.calendar_changed) proc_hooks.calendar_changed(h, *hdr);
        break;
    case nm::customdraw:
        if (LResult r = custom_draw_button(wp, reinterpret_cast<CustomDraw*>(lp))) return r;
        break;
    default: break;
    }
    return def(h, m, wp, lp);
}

// A number held in a face field (integer or float), or 0.
double face_number(Hwnd control, i32 field) {
    const Cell* f = face::of_window(control);
    const Cell* v = f ? face::field(*f, field) : nullptr;
    if (!v) return 0;
    if (cell::type_of(*v) == type::integer) return i32(v->data2);
    if (cell::type_of(*v) == type::float_) return cell::get_float(*v);
    return 0;
}

// Moves a scroller control's position for a scroll request: a line step
// (the face's `steps`, a fraction of the range) stays within the range; a
// page step (the face's `selected`) is left to the control to bound; a
// thumb drag takes the control's 32-bit track position (the 16 bits the
// message carries wrap above 65535).
void scroll_control(Hwnd control, uint32_t code) {
    ScrollInfo si = scroller::info(control);
    si.mask = wl::sif::range | wl::sif::page | wl::sif::pos;
    const double range = double(si.max) - si.min;
    switch (code) {
    case sb_lineup:
    case sb_linedown: {
        const double by = clamp_pixels(range * face_number(control, face::steps));
        const double pos = std::clamp(double(si.pos) + (code == sb_lineup ? -by : by), double(si.min), double(si.max));
        si.pos = clamp_pixels(pos);
        break;
    }
    case sb_pageup:
    case sb_pagedown: {
        const double by = clamp_pixels(range * face_number(control, face::selected));
        si.pos = clamp_pixels(double(si.pos) + (code == sb_pageup ? -by : by));
        break;
    }
    case sb_thumbtrack: si.pos = si.track; break;
    default: break;
    }
    scroller::set_info(control, si, true);
}

LResult scroll(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    wl::Msg rec = fallback_message();
    if (lp) {
        const Hwnd control = Hwnd(lp);
        rec.hwnd = control;
        if (face::window_type_is(control, "slider")) {
            if (proc_hooks.slider_changed) proc_hooks.slider_changed(control);
        } else if (face::window_type_is(control, "scroller")) {
            const uint32_t code = uint32_t(wp & 0xFFFF);
            if (code == sb_endscroll) return 0;  // the end of a scroll: nothing changed
            scroll_control(control, code);
            if (proc_hooks.scroller_changed && wl::is_window(control)) proc_hooks.scroller_changed(control);
        }
        make_event(rec, 0, evt::change);
    } else {
        rec.hwnd = h;
        rec.message = m;
        rec.wparam = wp;
        make_event(rec, 0, evt::scroll);
    }
    return 0;
}

LResult control_colors(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    ControlColors* colors = reinterpret_cast<ControlColors*>(wp);
    wl::Msg probe;
    probe.hwnd = Hwnd(lp);
    probe.pt = wl::get_message_pos();
    const Hwnd control = get_event_window(probe);
    const Cell* f = control ? face::of_window(control) : nullptr;
    if (!f || !colors) return def(h, m, wp, lp);
    uint32_t text = 0, back = 0;
    const Cell* font = face::field(*f, face::font);
    // A font's colour is its fifth field.
    const bool has_text = font && tuple_color(face::field(*font, 4), text);
    const bool has_back = tuple_color(face::field(*f, face::color), back);
    if (has_text) colors->text_set = true, colors->text = text;
    if (has_back) {
        colors->back_set = true;
        colors->back = back;
        if (!has_text) colors->text_set = true, colors->text = window_text_color;
        colors->brush_color = back;
        return dc_brush;
    }
    if (!has_text) return def(h, m, wp, lp);
    if (m == wl::wm::ctlcolorstatic) {
        colors->transparent = true;
        colors->brush_color = button_face_color;
        return button_face_brush;
    }
    // The DC brush with no colour set paints its own: white.
    colors->brush_color = window_color;
    return dc_brush;
}

LResult set_cursor(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    const Hwnd under = Hwnd(wp);
    const int32_t slot = wl::get_long(under, face::cursor_slot);
    if (slot == 0) return def(h, m, wp, lp);
    if (slot >= 0 && (face::window_type_is(under, "base") || face::window_type_is(under, "rich-text"))) return 0;
    cursor_shown = uint32_t(slot) & 0x7FFFFFFF;
    wl::set_cursor(cursor_shown);
    return 1;
}

LResult dpi_changed(Hwnd h, uint32_t m, WParam wp, LParam lp, bool window_face) {
    if (!state_is_block(h)) return 0;
    if (window_face && proc_hooks.move_to_screen) {
        const Cell* f = face::of_window(h);
        const Cell* parent = f ? face::field(*f, face::parent) : nullptr;
        if (parent && cell::type_of(*parent) == type::object)
            proc_hooks.move_to_screen(wl::monitor_from_window(h), h);
    }
    set_dpi(int32_t(wp & 0xFFFF));
    if (const wl::Rect* r = reinterpret_cast<const wl::Rect*>(lp))
        wl::set_window_pos(h, 0, r->left, r->top, r->width(), r->height(), wl::swp::nozorder | wl::swp::noactivate);
    if (window_face && wl::is_window(h)) {
        if (proc_hooks.default_font) proc_hooks.default_font(h);
        if (const Cell* f = face::of_window(h))
            if (const Cell* pane = face::field(*f, face::pane)) dpi_relayout(*pane);
    }
    if (wl::is_window(h)) wl::invalidate_rect(h, nullptr, true);
    return def(h, m, wp, lp);
}

// Calls `system/view/platform/refresh-screens` in a frame that stops every
// error and unwinding.
void refresh_screens() {
    static system_object::Path path("view", "platform", "refresh-screens");
    const Cell* found = system_object::select(path);
    if (!found || cell::type_of(*found) != type::function || !stack::ready()) return;
    if (stack::end - stack::top < 80 || stack::frame_end - stack::frame_top < 60) return;
    const Cell fn = *found;
    Cell* const base = stack::top;
    Cell* const arguments = stack::arguments;
    CallFrame* const frames = stack::frame_top;
    const Cell name = stack::word(symbol::make("refresh-screens"));
    stack::mark_native(name);
    stack::push(unset::value);
    stack::mark_try_all(name);
    u32 escaped = 0;
    try {
        interpreter::guard(throw_code::error, [&] {
            natives::call_actor(fn, name, nullptr, 0);
            return 0u;
        });
    } catch (const SystemThrow& t) {
        escaped = t.code;
    }
    interpreter::pending = 0;
    stack::throw_origin = nullptr;
    stack::frame_top = frames;
    stack::arguments = arguments;
    stack::top = base;
    if (escaped) system_throw(escaped);
}

void mark_selected(Hwnd control, Hwnd window) {
    const Cell* c = face::of_window(control);
    if (!c) return;
    const Cell control_face = *c;
    Cell* w = face::of_window(window);
    if (Cell* sel = w ? face::field(*w, face::selected) : nullptr) *sel = control_face;
}

void set_data(Hwnd control, const Cell& v) {
    Cell* f = face::of_window(control);
    if (Cell* d = f ? face::field(*f, face::data) : nullptr) *d = v;
}

// The current selection of a list or combo control.
int32_t selection_of(Hwnd control) {
    return face::window_type_is(control, "text-list") ? list::selection(control) : combo::selection(control);
}

bool selected_is(Hwnd control, int32_t index) {
    const Cell* f = face::of_window(control);
    const Cell* sel = f ? face::field(*f, face::selected) : nullptr;
    return sel && cell::type_of(*sel) == type::integer && i32(sel->data2) == index;
}

}  // namespace

wl::Msg fallback_message() {
    if (const wl::Msg* m = input_state().current) return *m;
    input_state().fallback_current = true;
    wl::Msg m;
    m.pt = wl::get_message_pos();
    return m;
}

void process_command(Hwnd h, uint32_t, WParam wp, LParam lp) {
    InputState& s = input_state();
    const uint32_t code = uint32_t((wp >> 16) & 0xFFFF);
    const Hwnd control = Hwnd(lp);
    if (lp == 0 && wp < 1000 && s.menu_handle) {
        if (proc_hooks.menu_command) proc_hooks.menu_command(h, uint32_t(wp));
        return;
    }
    const bool had_record = record_current();
    wl::Msg rec = fallback_message();
    rec.hwnd = control;
    auto is = [&](const char* t) { return face::window_type_is(control, t); };
    switch (code) {
    case 0:  // clicked
        if (is("button")) {
            mark_selected(control, wl::get_root_owner(control));
            make_event(rec, 0, evt::click);
        } else if (is("toggle")) {
            set_data(control, logic::make(button::get_check(control) == button::checked));
            mark_selected(control, wl::get_root_owner(control));
            make_event(rec, 0, evt::change);
        } else if (is("check")) {
            const Cell* f = face::of_window(control);
            const bool tri = f && (uint32_t(wl::get_long(control, face::flag_bits_slot)) & face::tri_state);
            // The control leaves a three-state check alone: it advances
            // here, once per click.
            int32_t state = button::get_check(control);
            if (tri) {
                state = state == 0 ? 1 : state == 1 ? 2 : 0;
                button::set_check(control, state);
            }
            set_data(control, state == 2 ? none::value : logic::make(state == 1));
            mark_selected(control, wl::get_root_owner(control));
            make_event(rec, 0, evt::change);
        } else if (is("radio")) {
            if ((button::get_state(control) & 1) == 0 && !(wl::get_key_state(wl::vk::tab) & 0x8000)) {
                set_data(control, logic::true_value);
                mark_selected(control, wl::get_root_owner(control));
                make_event(rec, 0, evt::click);
            }
        }
        break;
    case 3:  // a radio's double click, or a combo's focus
        if (is("radio")) {
            if (button::get_state(control) == 0) make_event(rec, 0, evt::change);
        } else {
            mark_selected(control, h);
            make_event(rec, 0, evt::focus);
        }
        break;
    case 0x300:  // an edit's text changed
        if (face::backend_window(control) && had_record && face::backend_window(wl::get_parent(control))) {
            make_event(rec, uint32_t(-1), evt::change);
            if (is("area") && proc_hooks.area_changed) proc_hooks.area_changed(control);
        }
        break;
    case 0x100:
    case 4:  // focus gained (a combo's code 4: focus lost)
        mark_selected(control, h);
        // Fields and areas gain the focus as every other face does.
        make_event(rec, 0, is("drop-down") || is("drop-list") ? evt::unfocus : evt::focus);
        break;
    case 0x200: make_event(rec, 0, evt::unfocus); break;
    case 1: {  // the selection changed
        const int32_t i = selection_of(control);
        if (selected_is(control, i + 1)) break;
        const int32_t r = make_event(rec, uint32_t(i), evt::select);
        if (!state_is_block(control)) break;
        const int32_t now = selection_of(control);
        if (selected_is(control, now + 1)) break;
        Cell* f = face::of_window(control);
        if (Cell* sel = f ? face::field(*f, face::selected) : nullptr) *sel = cell::integer(now + 1);
        if (r == 1) make_event(rec, 0, evt::change);
        break;
    }
    case 5:
        if (is("text-list")) make_event(rec, 0, evt::unfocus);
        else if (!is("radio")) make_event(rec, uint32_t(-1), evt::change);
        break;
    default: break;
    }
}

LResult custom_draw_button(WParam, CustomDraw* cd) {
    // A disabled control (and nothing else) draws its own greyed label.
    if (!cd || cd->stage != cdds_prepaint || cd->item_state == cdis_disabled || !cd->cr) return 0;
    const Hwnd control = cd->header.from;
    const Cell* f = face::of_window(control);
    if (!f) return 0;
    const bool boxed = face::type_is(*f, "check") || face::type_is(*f, "radio");
    if (!boxed && !face::type_is(*f, "button") && !face::type_is(*f, "toggle")) return 0;
    const Cell* font = face::field(*f, face::font);
    if (!font || cell::type_of(*font) != type::object) return 0;
    uint32_t color = 0;
    const bool colored = tuple_color(face::field(*font, 4), color) && color != 0;
    // Alignment: centred both ways without a para; with one, its `align`
    // and `v-align` words, a check box or radio button defaulting to the
    // left and every button to the middle.
    enum { start, centre, end } across = centre, down = centre;
    if (const Cell* para = face::field(*f, face::para); para && cell::type_of(*para) == type::object) {
        const Cell para_value = *para;
        const Cell* align = face::field(para_value, para_align);
        if (word_is(align, "left")) across = start;
        else if (word_is(align, "right")) across = end;
        else if (word_is(align, "center")) across = centre;
        else across = boxed ? start : centre;
        const Cell* v_align = face::field(para_value, para_v_align);
        down = word_is(v_align, "top") ? start : word_is(v_align, "bottom") ? end : centre;
    }
    wl::Rect r = cd->rect;
    if (boxed) r.left += button::label_offset(dpi_state().dpi);
    std::string label;
    if (const Cell* t = face::field(*f, face::text); t && cell::type_of(*t) == type::string) {
        Cell str = *t;
        i32 length = -1;
        const u8* bytes = unicode::to_utf8(str, &length);
        label.assign(reinterpret_cast<const char*>(bytes), size_t(length));
    }
    cairo_t* cr = cd->cr;
    cairo_save(cr);
    if (colored) cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
    else cairo_set_source_rgb(cr, 0, 0, 0);
    if (!label.empty()) {
        // One line, in the face's font (else the default font).
        stack::Mark mark;
        Cell* face = stack::push(*f);
        const Font* font = get_font(*face, *face::field(*face, face::font));
        const uint32_t flags = text::dt::single_line |
                               (across == centre ? text::dt::center : across == end ? uint32_t(text::dt::right) : 0u) |
                               (down == centre ? text::dt::vcenter : down == end ? uint32_t(text::dt::bottom) : 0u);
        text::draw(cr, label, r, flags, font);
    }
    cairo_restore(cr);
    return cdrf_skipdefault;
}

bool fit_min_max(Hwnd h, MinMaxInfo* info) {
    if (!info) return false;
    const Cell* f = face::of_window(h);
    const Cell* size = f ? face::field(*f, face::size) : nullptr;
    if (!size) return false;
    int32_t w, ht;
    if (cell::type_of(*size) == type::pair) {
        w = i32(size->data2), ht = i32(size->data3);
    } else if (cell::type_of(*size) == type::point2D) {
        w = clamp_pixels(std::trunc(point::get(*size, 0))), ht = clamp_pixels(std::trunc(point::get(*size, 1)));
    } else {
        return false;
    }
    const wl::Rect frame = wl::get_window_rect(h), client = wl::get_client_rect(h);
    const int32_t fw = clamp_pixels(double(int64_t(dpi_scale(w)) + frame.width() - client.width()));
    const int32_t fh = clamp_pixels(double(int64_t(dpi_scale(ht)) + frame.height() - client.height()));
    bool changed = false;
    for (wl::Point* p : {&info->max_size, &info->max_track}) {
        if (p->x < fw) p->x = fw, changed = true;
        if (p->y < fh) p->y = fh, changed = true;
    }
    return changed;
}

namespace {
void relayout(const Cell& pane_value, int depth);
}

void dpi_relayout(const Cell& pane) { relayout(pane, 0); }

namespace {
void relayout(const Cell& pane_value, int depth) {
    // A pane that holds one of its ancestors goes no deeper than this.
    if (cell::type_of(pane_value) != type::block || depth > 64) return;
    if (!stack::ready() || stack::end - stack::top < 8) return;
    // The pane and the child at hand sit on the data stack: moving a
    // window runs its procedure, which may run actors that replace them.
    Cell* const mark = stack::top;
    Cell* const pane = stack::push(pane_value);
    Cell* const child = stack::push(none::value);
    for (i32 i = cell::head_index(*pane) < 0 ? 0 : cell::head_index(*pane);; i++) {
        SeriesBuffer* s = series::buffer_of(*pane);
        if (i >= i32(s->length())) break;
        *child = s->cells()[i];
        const Hwnd h = face::handle_of(*child);
        if (!h || !wl::is_window(h)) continue;
        Cell* offset = face::field(*child, face::offset);
        if (offset && cell::type_of(*offset) == type::pair)
            *offset = point::make2D(i32(offset->data2), i32(offset->data3));
        double x = 0, y = 0, w = 0, ht = 0;
        if (offset && cell::type_of(*offset) == type::point2D) x = point::get(*offset, 0), y = point::get(*offset, 1);
        const Cell* size = face::field(*child, face::size);
        if (size && cell::type_of(*size) == type::pair) w = i32(size->data2), ht = i32(size->data3);
        else if (size && cell::type_of(*size) == type::point2D) w = point::get(*size, 0), ht = point::get(*size, 1);
        const Cell* font = face::field(*child, face::font);
        const bool has_font = font && cell::type_of(*font) == type::object;
        if (face::type_is(*child, "rich-text") && proc_hooks.drop_text_layout) proc_hooks.drop_text_layout(h);
        wl::set_window_pos(h, 0, dpi_scale(x), dpi_scale(y), dpi_scale(w), dpi_scale(ht),
                           wl::swp::nozorder | wl::swp::noactivate);
        // Only a face's own font is made again; the others keep the
        // default font, which the window's handler made again once.
        if (has_font && wl::is_window(h) && proc_hooks.face_font) proc_hooks.face_font(h);
        Cell inner = none::value;
        if (const Cell* p = face::field(*child, face::pane)) inner = *p;
        relayout(inner, depth + 1);
    }
    stack::top = mark;
}
}  // namespace

bool fill_background(Hwnd h, cairo_t* cr) {
    if (!cr) return false;
    const Cell* f = face::of_window(h);
    uint32_t color = 0;
    const bool colored = f && tuple_color(face::field(*f, face::color), color);
    if (!colored && (wl::get_style(h) & wl::ws::child)) return false;
    fill_rgb(cr, colored ? color : button_face_color, wl::get_client_rect(h));
    return true;
}

LResult window_proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    if (!face::backend_window(h)) return wl::def_window_proc(h, m, wp, lp);
    const bool window_face = face::window_type_is(h, "window");
    switch (m) {
    case wl::wm::size: {
        // The render record follows the new client size; a layered window
        // is painted again at once, any other invalidated.
        const wl::WindowData* d = wl::window_data(h);
        if (d && d->render && proc_hooks.render_resized)
            proc_hooks.render_resized(h, int32_t(uint32_t(lp) & 0xFFFF), int32_t((uint32_t(lp) >> 16) & 0xFFFF));
        if ((wl::get_ex_style(h) & wl::ws_ex::layered) && proc_hooks.layered_repaint) proc_hooks.layered_repaint(h);
        else wl::invalidate_rect(h, nullptr, true);
        if (!wl::is_window(h)) return 0;
        return window_face ? move_or_size(h, m, wp, lp) : def(h, m, wp, lp);
    }
    case wl::wm::move: return window_face ? move_or_size(h, m, wp, lp) : def(h, m, wp, lp);
    case wl::wm::moving:
    case wl::wm::sizing: return window_face ? moving_or_sizing(h, m, lp) : def(h, m, wp, lp);
    case wmx::entersizemove:
        if (window_face) in_size_move = true;
        return def(h, m, wp, lp);
    case wmx::exitsizemove: {
        if (!window_face) return def(h, m, wp, lp);
        in_size_move = false;
        wl::Msg rec = fallback_message();
        rec.hwnd = h;
        make_event(rec, 0, wl::get_long(h, face::sizing_kind_slot) == evt::moving ? evt::move : evt::resize);
        return 0;
    }
    case wl::wm::activate: return window_face ? activate(h, m, wp, lp) : def(h, m, wp, lp);
    case wl::wm::nccalcsize:
        // The port reported new frame extents: the offsets follow them.
        if (window_face) store_frame_offsets(h);
        return def(h, m, wp, lp);
    case wl::wm::close: return close_request(h, m, wp, lp, window_face);
    case wl::wm::destroy:
        if (proc_hooks.destroyed) proc_hooks.destroyed(h);
        return def(h, m, wp, lp);
    case wl::wm::gesture: return gesture(h, m, wp, lp);
    case wl::wm::command:
        process_command(h, m, wp, lp);
        return def(h, m, wp, lp);
    case wl::wm::notify: return notify(h, m, wp, lp);
    case wl::wm::hscroll:
    case wl::wm::vscroll: return scroll(h, m, wp, lp);
    case wl::wm::erasebkgnd: {
        const Cell* f = face::of_window(h);
        const Cell* draw = f ? face::field(*f, face::draw) : nullptr;
        if (draw && cell::type_of(*draw) == type::block) return 1;  // the draw pass paints everything
        cairo_t* cr = reinterpret_cast<cairo_t*>(wp);
        if (paint_background(h, cr)) return 1;
        if (cr && face::window_type_is(wl::get_parent(h), "tab-panel")) {
            // A page shows the tab panel's display area: dark with a dark panel.
            const uint32_t rgb = colors::of(wl::get_parent(h)).window;
            const uint32_t bgr = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
            fill_rgb(cr, bgr, wl::get_client_rect(h));
            return 1;
        }
        return def(h, m, wp, lp);
    }
    case wl::wm::paint: {
        const Cell* f = face::of_window(h);
        const Cell* draw = f ? face::field(*f, face::draw) : nullptr;
        if (!draw || cell::type_of(*draw) != type::block) return def(h, m, wp, lp);
        if (proc_hooks.paint_draw_block) {
            proc_hooks.paint_draw_block(h);
        } else {
            // No draw pass yet: the window is marked painted, so that it is
            // not asked again and again.
            wl::PaintStruct ps;
            wl::begin_paint(h, ps);
            wl::end_paint(h, ps);
        }
        return 0;
    }
    case wl::wm::ctlcoloredit:
    case wl::wm::ctlcolorlistbox:
    case wl::wm::ctlcolorstatic: return control_colors(h, m, wp, lp);
    case wl::wm::setcursor: return set_cursor(h, m, wp, lp);
    case wl::wm::entermenuloop:
        if (wp == 0) input_state().menu_track[0] = input_state().menu_track[1] = 0;
        return def(h, m, wp, lp);
    case wl::wm::menuselect:
        if (uint32_t(wp) != 0xFFFF0000u) {
            input_state().menu_item = low_signed(int64_t(wp));
            input_state().menu_handle = uint64_t(lp);
        }
        return 0;
    case wl::wm::lbuttondown:
        wl::set_capture(h);
        return 0;
    case wl::wm::lbuttonup:
        wl::release_capture();
        return 0;
    case wl::wm::getminmaxinfo:
        if (window_face && fit_min_max(h, reinterpret_cast<MinMaxInfo*>(lp))) return 0;
        return def(h, m, wp, lp);
    case wl::wm::dpichanged: return dpi_changed(h, m, wp, lp, window_face);
    case wl::wm::displaychange:
        refresh_screens();
        // This window and all its children; every top-level gets its own message.
        if (wl::is_window(h)) wl::invalidate_rect(h, nullptr, false);
        return def(h, m, wp, lp);
    case wl::wm::themechanged:
        if (window_face) {
            if (proc_hooks.default_font) proc_hooks.default_font(h);
            if (const Cell* f = face::of_window(h))
                if (const Cell* pane = face::field(*f, face::pane)) dpi_relayout(*pane);
        }
        return def(h, m, wp, lp);
    default: return def(h, m, wp, lp);
    }
}

}  // namespace oru::gui
