// The event side's ties to the language: faces of windows, the event!
// getters, the awake call and send-event.
//
// The getters read the one shared event: a script that keeps an event and
// reads it after a later event reads the later one's message. Type and
// flags come from the event cell itself, so a script that changes
// `event/type` reads its own type back.
#include "view/backend/language.h"

#include "interpreter/natives_eval.h"
#include "interpreter/natives_system.h"
#include "runtime/stack.h"
#include "interpreter/trace.h"
#include "interpreter/unwind.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/percent.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/memory.h"
#include "runtime/resources.h"
#include "runtime/system.h"
#include "runtime/system_object.h"
#include "view/backend/classes.h"
#include "view/backend/controls/combo.h"
#include "view/backend/dpi.h"
#include "view/backend/face_access.h"
#include "view/backend/utils.h"
#include "view/backend/views.h"
#include "runtime/datatypes/image.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace oru::gui {

// --- Faces ------------------------------------------------------------------------

namespace face {

static_assert(face_slot == wc_offset, "one face slot for the whole backend");

bool backend_window(wl::Hwnd h) { return gui::backend_window(h); }

Cell* of_window(wl::Hwnd h) {
    Cell* c = window_face(h);
    return c && cell::type_of(*c) == type::object ? c : nullptr;
}

Cell* field(const Cell& obj, i32 n) {
    if (cell::type_of(obj) != type::object || n < 0 || n >= object::get_size(obj)) return nullptr;
    return object::get_values(obj) + n;
}

i32 type_symbol(const Cell& f) {
    const Cell* t = field(f, type);
    if (!t || !word::any_word_type_q(cell::type_of(*t))) return 0;
    return symbol::canonical(word::symbol_of(*t));
}

bool type_is(const Cell& f, const char* w) {
    const i32 s = type_symbol(f);
    return s && s == symbol::canonical(symbol::make(w));
}

wl::Hwnd handle_of(const Cell& f) { return face_handle(f); }

bool window_type_is(wl::Hwnd h, const char* w) {
    const Cell* f = of_window(h);
    return f && type_is(*f, w);
}

double scale() {
    const double s = dpi_state().scale;
    return s > 0 ? s : 1.0;
}

}  // namespace face

// --- Event windows -----------------------------------------------------------------

wl::Hwnd get_event_window(const wl::Msg& m) {
    if (face::backend_window(m.hwnd)) return m.hwnd;
    const wl::Hwnd parent = wl::get_parent(m.hwnd);
    if (face::backend_window(parent)) return parent;
    // A window of ours under the pointer: itself, or the nearest window
    // above it that carries a face (a control's inner window records no
    // face of its own).
    wl::Hwnd w = wl::window_from_point(m.pt);
    for (int i = 0; w && i < 64; i++) {
        if (face::backend_window(w)) return w;
        const wl::Hwnd up = wl::get_parent(w);
        w = up ? up : wl::get_owner(w);
    }
    return 0;
}

// --- Gestures ------------------------------------------------------------------------

int64_t previous_zoom = -1;
int32_t (*list_item_at)(wl::Hwnd, wl::Point) = nullptr;
int32_t (*scroll_track_position)(wl::Hwnd, bool) = nullptr;

namespace {
// The last gestures recorded; a handle is 1 + the gesture's sequence number.
constexpr size_t kept_gestures = 64;
std::deque<GestureInfo> gestures;
int64_t gesture_base = 1;  // handle of gestures.front()
}  // namespace

wl::LParam record_gesture(const GestureInfo& g) {
    gestures.push_back(g);
    if (gestures.size() > kept_gestures) {
        gestures.pop_front();
        ++gesture_base;
    }
    return gesture_base + int64_t(gestures.size()) - 1;
}

bool gesture_info(wl::LParam handle, GestureInfo& out) {
    const int64_t i = handle - gesture_base;
    if (i < 0 || i >= int64_t(gestures.size())) return false;
    out = gestures[size_t(i)];
    return true;
}

// --- Getters -------------------------------------------------------------------------

namespace {

const wl::Msg* message_of() { return wl::running() ? shared_event().message : nullptr; }

Cell* push_face_of(wl::Hwnd h) {
    const Cell* f = face::of_window(h);
    return stack::push(f ? *f : none::value);
}

Cell* push_word(const char* w) { return word::push_symbol(symbol::make(w)); }

Cell* push_char(u32 cp) { return stack::push(cell::make(type::char_, 0, cp, 0)); }

int32_t low_signed(int64_t v) { return int16_t(uint32_t(v) & 0xFFFF); }
int32_t high_signed(int64_t v) { return int32_t(uint32_t(v)) >> 16; }

Cell* get_face(const Cell&) {
    const wl::Msg* m = message_of();
    return push_face_of(m ? get_event_window(*m) : 0);
}

Cell* get_window(const Cell&) {
    const wl::Msg* m = message_of();
    const wl::Hwnd h = m ? get_event_window(*m) : 0;
    if (!h) return stack::push(none::value);
    const wl::Hwnd root = wl::get_root_owner(h);
    return push_face_of(face::backend_window(root) ? root : 0);
}

Cell* get_offset(const Cell& ev) {
    const wl::Msg* m = message_of();
    if (!m) return stack::push(none::value);
    const int32_t t = int32_t(ev.data1);
    const double s = face::scale();
    wl::Point p;
    if (t == evt::wheel) {
        p = wl::screen_to_client(m->hwnd, {low_signed(m->lparam), high_signed(m->lparam)});
    } else if ((t >= evt::down && t <= evt::over) || (t >= evt::move && t <= evt::resizing)) {
        if (ev.data3 & flag::away) {
            const wl::Point o = wl::client_to_screen(m->hwnd, {0, 0});
            p = {m->pt.x - o.x, m->pt.y - o.y};
        } else {
            p = {low_signed(m->lparam), high_signed(m->lparam)};
        }
        if ((t == evt::resize || t == evt::resizing) && (wl::get_long(m->hwnd, face::size_kind_slot) & face::size_is_pair))
            return stack::push(pair::make(int32_t(p.x / s), int32_t(p.y / s)));
    } else if (t == evt::key || t == evt::key_down || t == evt::key_up) {
        p = wl::screen_to_client(m->hwnd, wl::get_message_pos());
    } else if (t >= evt::zoom && t <= evt::press_tap) {
        GestureInfo g;
        if (!gesture_info(m->lparam, g)) return stack::push(none::value);
        p = g.location;
    } else if (t == evt::menu) {
        p = input_state().last_right_press;
    } else {
        return stack::push(none::value);
    }
    return point2D::push(p.x / s, p.y / s);
}

// Words of the keys that type no character.
const char* key_word(int32_t vk) {
    switch (vk) {
    case 0x21: return "page-up";
    case 0x22: return "page-down";
    case 0x23: return "end";
    case 0x24: return "home";
    case 0x25: return "left";
    case 0x26: return "up";
    case 0x27: return "right";
    case 0x28: return "down";
    case 0x2D: return "insert";
    case 0x2E: return "delete";
    case 0x91: return "scroll-lock";
    case 0x13: return "pause";
    case 0xA0: return "left-shift";
    case 0xA1: return "right-shift";
    case 0xA2: return "left-control";
    case 0xA3: return "right-control";
    case 0x14: return "caps-lock";
    case 0x90: return "num-lock";
    case 0xA4: return "left-alt";
    case 0xA5: return "right-alt";
    case 0x5B: return "left-command";
    case 0x5C: return "right-command";
    default: break;
    }
    static const char* const f_keys[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
    if (vk >= 0x70 && vk <= 0x7B) return f_keys[vk - 0x70];
    return nullptr;
}

Cell* get_key(const Cell& ev) {
    const wl::Msg* m = message_of();
    const int32_t t = int32_t(ev.data1);
    const u32 flags = ev.data3;
    if (t == evt::key || t == evt::key_down || t == evt::key_up) {
        const int32_t last = input_state().last_key;
        if (last == -1) {
            if (t == evt::key && input_state().high_surrogate >= 0x10000) return push_char(flags & event::key_mask);
            return push_char(flags & 0xFFFF);
        }
        if (const char* w = key_word(last)) return push_word(w);
        if (t == evt::key) return stack::push(none::value);
        return push_char(flags & 0xFFFF);
    }
    if (t == evt::scroll && m) {
        const uint32_t code = uint32_t(m->wparam & 0xFFFF);
        const bool vertical = m->message == wl::wm::vscroll;
        switch (code) {
        case 0: return push_word(vertical ? "up" : "left");
        case 1: return push_word(vertical ? "down" : "right");
        case 2: return push_word(vertical ? "page-up" : "page-left");
        case 3: return push_word(vertical ? "page-down" : "page-right");
        case 5: return push_word("track");
        default: return push_word("end");
        }
    }
    if (t == evt::wheel) return push_word("wheel");
    return stack::push(none::value);
}

// A wheel turn from the message's word: turns past ±24000 come back by
// 30720 (a word that wrapped), in notches of 120.
double wheel_notches(uint64_t wparam) {
    int32_t d = int16_t((wparam >> 16) & 0xFFFF);
    if (d < -24000) d += 30720;
    else if (d > 24000) d -= 30720;
    return d / 120.0;
}

Cell* get_picked(const Cell& ev) {
    const wl::Msg* m = message_of();
    const int32_t t = int32_t(ev.data1);
    const u32 flags = ev.data3;
    switch (t) {
    case evt::down:
    case evt::mid_down:
    case evt::alt_down:
    case evt::aux_down:
    case evt::dbl_click: {
        if (!m || !list_item_at) return stack::push(none::value);
        const wl::Point screen = wl::client_to_screen(m->hwnd, {low_signed(m->lparam), high_signed(m->lparam)});
        const int32_t i = list_item_at(m->hwnd, screen);
        return stack::push(i >= 0 ? cell::integer(i + 1) : none::value);
    }
    case evt::wheel: return stack::push(cell::float_(m ? wheel_notches(m->wparam) : 0.0));
    case evt::zoom: {
        GestureInfo g;
        if (!m || !gesture_info(m->lparam, g)) return stack::push(none::value);
        const int64_t current = int64_t(uint32_t(g.arguments));
        const int64_t previous = previous_zoom;
        previous_zoom = current;
        if (previous <= 0) return stack::push(none::value);
        return percent::push(double(current - previous) / double(previous) + 1.0);
    }
    case evt::pan:
    case evt::rotate:
    case evt::two_tap:
    case evt::press_tap: {
        GestureInfo g;
        if (!m || !gesture_info(m->lparam, g)) return stack::push(none::value);
        return stack::push(cell::integer(int32_t(uint32_t(g.arguments))));
    }
    case evt::menu: {
        const u32 id = flags & 0xFFFF;
        if (id == 0xFFFF || !symbol::get_c_string(i32(id))) return stack::push(none::value);
        return word::push_symbol(i32(id));
    }
    case evt::scroll: {
        const int32_t pos = m && scroll_track_position ? scroll_track_position(m->hwnd, m->message == wl::wm::vscroll) : 0;
        return stack::push(cell::integer(pos));
    }
    default: return stack::push(cell::integer(int16_t(flags & 0xFFFF)));
    }
}

Cell* get_orientation(const Cell& ev) {
    const wl::Msg* m = message_of();
    if (int32_t(ev.data1) != evt::scroll || !m) return stack::push(none::value);
    return push_word(m->message == wl::wm::vscroll ? "vertical" : "horizontal");
}

// The flags block: one block, cleared and refilled for every read, kept in
// the global slot table (made again under a new memory manager).
i32 flags_slot = 0;
u32 flags_made_in = ~0u;  // memory generation of the slot

Cell* get_flags(const Cell& ev) {
    static const struct {
        u32 bit;
        const char* name;
    } order[] = {
        {flag::away, "away"},       {flag::down, "down"},       {flag::mid_down, "mid-down"},
        {flag::alt_down, "alt-down"}, {flag::aux_down, "aux-down"}, {flag::control, "control"},
        {flag::shift, "shift"},     {flag::alt, "alt"},
    };
    const u32 flags = ev.data3;
    if (!flags_slot || flags_made_in != memory::generation || !slot_table::live_block()) {
        Cell* b = stack::push(none::value);
        block::make_at(*b, 8);
        flags_slot = slot_table::add(*b);
        flags_made_in = memory::generation;
        stack::pop(1);
    }
    Cell blk = *slot_table::get(flags_slot);
    block::rs_clear(blk);
    for (const auto& f : order) {
        if (!(flags & f.bit)) continue;
        const i32 sym = symbol::make(f.name);
        blk = *slot_table::get(flags_slot);
        word::make_in(sym, blk);
    }
    return stack::push(*slot_table::get(flags_slot));
}

// --- Hooks of the loop --------------------------------------------------------------

bool all_over_face(wl::Hwnd h) {
    return face::backend_window(h) && (uint32_t(wl::get_long(h, face::flag_bits_slot)) & face::all_over);
}

bool is_base_face(wl::Hwnd h) { return face::window_type_is(h, "base"); }

// A control's text into its face's `text`, as a new string.
void set_face_text(wl::Hwnd h, const std::string& text) {
    Cell* s = string::load(reinterpret_cast<const u8*>(text.data()), i32(text.size()), string::encoding::utf8);
    Cell* f = face::of_window(h);
    if (Cell* t = f ? face::field(*f, face::text) : nullptr) *t = *s;
    stack::pop(1);
}

void copy_text_into_face(wl::Hwnd h) { set_face_text(h, wl::get_window_text(h)); }

uint32_t face_flags(wl::Msg& rec, int32_t type, uint32_t given) {
    if (type == evt::select) {
        // A drop-down's chosen item becomes its text before the actors see it.
        if (face::window_type_is(rec.hwnd, "drop-down")) {
            const int32_t i = combo::selection(rec.hwnd);
            if (i >= 0) set_face_text(rec.hwnd, combo::item_text(rec.hwnd, i));
        }
        return (given + 1) & 0xFFFF;
    }
    if (face::window_type_is(rec.hwnd, "tab-panel")) return given & 0xFFFF;
    if (given != 0 && face::backend_window(rec.hwnd) &&
        !(uint32_t(wl::get_long(rec.hwnd, face::flag_bits_slot)) & face::no_sync))
        copy_text_into_face(rec.hwnd);
    return 0;
}

void wait_pass(bool no_wait) {
    if (wl::running()) do_events(no_wait);
}

bool send_os(const Cell& ev, bool queued) { return send_event_os(ev, queued); }

// `to image!` of a face: its window's pixels, or none without a window.
Cell* render_face(const Cell& v) {
    if (cell::type_of(v) != type::object || object::get_size(v) <= face::state) return nullptr;
    return to_image(v);
}

i32 awake_symbol() { return symbol::make("awake"); }

}  // namespace

// --- Awake ------------------------------------------------------------------------------

bool call_awake(SharedEvent& e) {
    if (!stack::ready()) return false;
    static system_object::Path path("view", "awake");
    const Cell* found = system_object::select(path);
    if (!found || cell::type_of(*found) != type::function) return false;
    // A callback needs room on both stacks; without it the event is dropped.
    if (stack::end - stack::top < 80 || stack::frame_end - stack::frame_top < 60) return false;
    const Cell fn = *found;
    Cell* const base = stack::top;
    Cell* const arguments = stack::arguments;
    CallFrame* const frames = stack::frame_top;
    const bool was_tracing = interpreter::tracing;
    interpreter::set_tracing(false);
    const Cell name = stack::word(awake_symbol());
    stack::mark_native(name);
    stack::push(unset::value);  // the frame's result slot
    stack::mark_try_all(name);
    Cell answer = unset::value;
    u32 escaped = 0;
    try {
        interpreter::guard(throw_code::error, [&] {
            Cell args[3] = {cell::make(type::event, u32(e.type), 1, e.flags), logic::false_value, none::value};
            answer = natives::call_actor(fn, name, args, 3);
            return 0u;
        });
    } catch (const SystemThrow& t) {
        escaped = t.code;  // not the interpreter's: cleaned up below, then passed on
    }
    interpreter::pending = 0;
    stack::throw_origin = nullptr;
    stack::frame_top = frames;
    stack::arguments = arguments;
    stack::top = base;
    interpreter::set_tracing(was_tracing);
    if (escaped) system_throw(escaped);
    return word::any_word_type_q(cell::type_of(answer)) &&
           symbol::canonical(word::symbol_of(answer)) == symbol::canonical(symbol::make("stop"));
}

// --- send-event ---------------------------------------------------------------------

bool send_event_os(const Cell& ev, bool queued) {
    if (cell::type_of(ev) != type::event || !(ev.header & event::made_flag) || !ev.data2 || !wl::running())
        return false;
    SeriesBuffer* parts_buffer = memory::buffer(ev.data2);
    if (parts_buffer->length() < 4) return false;
    const Cell face_value = parts_buffer->cells()[0];
    const Cell offset = parts_buffer->cells()[2];
    const Cell picked = parts_buffer->cells()[3];
    const wl::Hwnd target = face::handle_of(face_value);
    if (!target || !wl::is_window(target)) return false;
    const int32_t type = int32_t(ev.data1);
    const u32 flags = ev.data3;
    uint32_t message = 0;
    uint64_t wparam = 0;
    bool key = false;
    switch (type) {
    case evt::down: message = wl::wm::lbuttondown, wparam = wl::mk::lbutton; break;
    case evt::up: message = wl::wm::lbuttonup; break;
    case evt::mid_down: message = wl::wm::mbuttondown, wparam = wl::mk::mbutton; break;
    case evt::mid_up: message = wl::wm::mbuttonup; break;
    case evt::alt_down: message = wl::wm::rbuttondown, wparam = wl::mk::rbutton; break;
    case evt::alt_up: message = wl::wm::rbuttonup; break;
    case evt::aux_down: message = wl::wm::xbuttondown, wparam = 0x10020; break;
    case evt::aux_up: message = wl::wm::xbuttonup, wparam = 0x10000; break;
    case evt::dbl_click: message = wl::wm::lbuttondblclk, wparam = wl::mk::lbutton; break;
    case evt::wheel: message = wl::wm::mousewheel; break;
    case evt::over: message = (flags & flag::away) ? wl::wm::mouseleave : wl::wm::mousemove; break;
    case evt::key_down:
    case evt::key_up:
        message = type == evt::key_down ? wl::wm::keydown : wl::wm::keyup;
        wparam = uint16_t(wl::vk_key_scan(char16_t(flags & 0xFFFF))) & 0xFF;
        key = true;
        break;
    case evt::key: message = wl::wm::char_, wparam = flags & 0xFFFF, key = true; break;
    default: return false;
    }
    wl::Point pt = wl::get_cursor_pos();
    int64_t lparam = 0;
    if (!key) {
        if (flags & flag::control) wparam |= wl::mk::control;
        if (flags & flag::shift) wparam |= wl::mk::shift;
        if (flags & flag::down) wparam |= wl::mk::lbutton;
        if (flags & flag::alt_down) wparam |= wl::mk::rbutton;
        if (flags & flag::mid_down) wparam |= wl::mk::mbutton;
        if (flags & flag::aux_down) wparam |= wl::mk::xbutton1;
        wl::Point p;
        const u32 ot = cell::type_of(offset);
        if (ot == type::pair) {
            p = {dpi_scale(i32(offset.data2)), dpi_scale(i32(offset.data3))};
        } else if (ot == type::point2D) {
            p = {dpi_scale(point::get(offset, 0)), dpi_scale(point::get(offset, 1))};
        }
        if (message == wl::wm::mousewheel || message == wl::wm::mouseleave) p = wl::client_to_screen(target, p);
        if (message == wl::wm::mouseleave) pt = p;
        lparam = int64_t((uint32_t(p.y) << 16) | (uint32_t(p.x) & 0xFFFF));
        if (message == wl::wm::mousewheel && cell::type_of(picked) == type::integer) {
            // Notches beyond the message's signed word are clamped to it.
            const int64_t d = std::clamp<int64_t>(int64_t(i32(picked.data2)) * wl::wheel_delta, -32768, 32767);
            wparam |= uint64_t(uint16_t(int16_t(d))) << 16;
        }
        if (message == wl::wm::mousemove) input_state().last_mouse = -1;
    }
    if (queued) return wl::post_message(target, message, wparam, lparam);
    wl::Msg rec;
    rec.hwnd = target;
    rec.message = message;
    rec.wparam = wparam;
    rec.lparam = lparam;
    rec.pt = pt;
    InputState& s = input_state();
    const int64_t saved = s.modifier_override;
    if (key) s.modifier_override = flags & 0x73C00000;
    pre_dispatch(rec);
    s.modifier_override = saved;
    return true;
}

// --- Installation ----------------------------------------------------------------------

void install_language_side() {
    image::face_renderer = render_face;
    event::native.face = get_face;
    event::native.window = get_window;
    event::native.offset = get_offset;
    event::native.key = get_key;
    event::native.picked = get_picked;
    event::native.orientation = get_orientation;
    event::native.flags = get_flags;
    event::send_os = send_os;
    natives_system::services.do_events = wait_pass;
    awake = call_awake;
    all_over = all_over_face;
    base_face = is_base_face;
    face_event_flags = face_flags;
}

}  // namespace oru::gui
