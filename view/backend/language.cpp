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
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/percent.h"
#include "runtime/datatypes/series.h"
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
    const Cell name = stack::word(awake_symbol());
    Cell args[3] = {cell::make(type::event, u32(e.type), 1, e.flags), logic::false_value, none::value};
    const Cell answer = natives::call_from_outside(fn, name, args, 3).answer;
    return word::any_word_type_q(cell::type_of(answer)) &&
           symbol::canonical(word::symbol_of(answer)) == symbol::canonical(symbol::make("stop"));
}

// --- Who sees a drawing event --------------------------------------------------------
//
// A base face without a draw block sends a `drawing` event on every paint,
// through the whole dispatch in the language, which costs far more than
// painting the face. With the library's own dispatch that event reaches
// code only by: a global event function other than the library's; the
// library's `debug` function (system/view/debug? on) or `dragging` function
// (a `drag-on` option); an actor for `drawing` on the face or a parent;
// with system/view/capturing? on, an actor for `detect` there. The actors'
// names come from system/view/evt-names, read as `do-actor` reads them.
// What a script can replace is reached through `system`: awake,
// capture-events, the handlers (the library's own calls, such as do-actor,
// go through its hidden context, which no script names). So the library's
// own awake, capture-events and global event functions are noted once the
// library has run (before any script), in a block of the global slot
// table: the collector keeps them alive and renumbers the cells with their
// nodes, so a function is compared by its extra block while both values
// are alive, never by a remembered address.

namespace {

// The noted block: [awake capture-events name function ...], the
// last pairs a copy of system/view/handlers. 0: nothing noted (never skip).
i32 dispatch_slot = 0;
u32 dispatch_made_in = 0;
// Canonical symbols read by the check, fixed when noting.
i32 sym_drawing = 0, sym_detect = 0, sym_drag_on = 0, sym_actors = 0, sym_parent = 0, sym_options = 0;

constexpr i32 noted_awake = 0, noted_capture = 1, noted_handlers = 2;
// Deeper parent chains than this are not followed: the event is sent.
constexpr i32 max_parent_depth = 1000;
// More names for one event in evt-names than this: the event is sent.
constexpr i32 max_actor_names = 4;

system_object::Path awake_path("view", "awake"), capture_path("view", "capture-events"),
    handlers_path("view", "handlers"), debug_path("view", "debug?"), capturing_path("view", "capturing?"),
    evt_names_path("view", "evt-names");

// The same function: one extra block (function!), else the same cell.
bool same_function(const Cell& a, const Cell& b) {
    const u32 t = cell::type_of(a);
    if (t != cell::type_of(b)) return false;
    if (t == type::function) return function::extra_of(a) == function::extra_of(b);
    return a.header == b.header && a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3;
}

bool any_function_q(const Cell& v) {
    switch (cell::type_of(v)) {
    case type::native: case type::action: case type::op: case type::function: case type::routine: return true;
    default: return false;
    }
}

bool word_is(const Cell& v, i32 canonical_sym) {
    return word::any_word_type_q(cell::type_of(v)) && symbol::canonical(word::symbol_of(v)) == canonical_sym;
}

// The actor names that `select system/view/evt-names <type>` can give: the
// value after every word of the type's name (a superset of what select
// finds, whatever its matching rules). False when one is neither a word
// nor none, or there are too many: do-actor would fail or the check cannot
// tell, so the event is sent.
bool actor_names(i32 type_sym, i32 (&names)[max_actor_names], i32& count) {
    count = 0;
    const Cell* table = system_object::select(evt_names_path);
    if (!table) return false;  // the path fails in do-actor
    const u32 t = cell::type_of(*table);
    if (t == type::none) return true;  // select on none is none: no actor is called
    if (t != type::hash && t != type::block) return false;
    const i32 head = cell::head_index(*table), end = series::abs_length_q(*table);
    for (i32 i = std::max(head, 0); i < end; i++) {
        if (!word_is(*block::rs_abs_at(*table, i), type_sym)) continue;
        const Cell name = i + 1 < end ? *block::rs_abs_at(*table, i + 1) : none::value;
        if (cell::type_of(name) == type::none) continue;
        if (!word::any_word_type_q(cell::type_of(name)) || count == max_actor_names) return false;
        names[count++] = word::symbol_of(name);
    }
    return true;
}

// The object's field of that name, or null when it has none (a path to
// it fails). The dispatch reads faces by name, so this does too.
const Cell* named_field(const Cell& obj, i32 sym) {
    const i32 i = object::find_word(obj, stack::word(sym));
    return i < 0 ? nullptr : object::field_value(object::context_of(obj), i);
}

// True when the face's actors object holds a function under one of the names.
bool has_actor(const Cell& actors, const i32* names, i32 count) {
    if (cell::type_of(actors) != type::object) return false;
    for (i32 i = 0; i < count; i++) {
        const Cell* fn = named_field(actors, names[i]);
        if (fn && any_function_q(*fn)) return true;
    }
    return false;
}

// True when the face's options hold `drag-on` anywhere: the library's
// dragging function then looks further at each event.
bool has_drag_option(const Cell& options) {
    if (cell::type_of(options) != type::block) return false;
    const i32 end = series::abs_length_q(options);
    for (i32 i = std::max(cell::head_index(options), 0); i < end; i++)
        if (word_is(*block::rs_abs_at(options, i), sym_drag_on)) return true;
    return false;
}

// True when system/view/handlers holds exactly the noted functions, in order.
bool library_handlers_only(const Cell& noted) {
    const Cell* handlers = system_object::select(handlers_path);
    if (!handlers || cell::type_of(*handlers) != type::block) return false;
    const i32 noted_count = series::abs_length_q(noted) - noted_handlers;
    const i32 head = cell::head_index(*handlers), end = series::abs_length_q(*handlers);
    if (head < 0 || end - head != noted_count) return false;
    for (i32 i = 0; i < noted_count; i++)
        if (!same_function(*block::rs_abs_at(*handlers, head + i), *block::rs_abs_at(noted, noted_handlers + i)))
            return false;
    return true;
}

}  // namespace

void note_library_dispatch() {
    dispatch_slot = 0;
    if (!slot_table::live_block()) return;
    const Cell* awake_fn = system_object::select(awake_path);
    const Cell* capture = system_object::select(capture_path);
    const Cell* handlers = system_object::select(handlers_path);
    if (!awake_fn || !capture || !handlers || cell::type_of(*awake_fn) != type::function ||
        cell::type_of(*capture) != type::function || cell::type_of(*handlers) != type::block)
        return;
    stack::Mark mark;
    Cell* noted = stack::push(none::value);
    block::make_at(*noted, noted_handlers + series::abs_length_q(*handlers));
    // Each value is read again after the allocation before it.
    block::rs_append(*noted, Cell(*system_object::select(awake_path)));
    block::rs_append(*noted, Cell(*system_object::select(capture_path)));
    for (i32 i = 0;; i++) {
        const Cell* list = system_object::select(handlers_path);
        const i32 at = cell::head_index(*list) + i;
        if (at >= series::abs_length_q(*list)) break;
        block::rs_append(*noted, Cell(*block::rs_abs_at(*list, at)));
    }
    sym_drawing = symbol::canonical(symbol::make("drawing"));
    sym_detect = symbol::canonical(symbol::make("detect"));
    sym_drag_on = symbol::canonical(symbol::make("drag-on"));
    sym_actors = symbol::canonical(symbol::make("actors"));
    sym_parent = symbol::canonical(symbol::make("parent"));
    sym_options = symbol::canonical(symbol::make("options"));
    dispatch_slot = slot_table::add(*noted);
    dispatch_made_in = memory::generation;
}

bool drawing_observable(const Cell& f) {
    if (interpreter::general_only()) return true;  // the general road sends every event
    if (!dispatch_slot || dispatch_made_in != memory::generation || !slot_table::live_block()) return true;
    const Cell noted = *slot_table::get(dispatch_slot);
    const Cell* awake_fn = system_object::select(awake_path);
    if (!awake_fn || cell::type_of(*awake_fn) != type::function) return false;  // call_awake sends nothing
    if (!same_function(*awake_fn, *block::rs_abs_at(noted, noted_awake))) return true;
    const Cell* capture = system_object::select(capture_path);
    if (!capture || !same_function(*capture, *block::rs_abs_at(noted, noted_capture))) return true;
    if (!library_handlers_only(noted)) return true;
    const Cell* debug = system_object::select(debug_path);
    if (debug && logic::truth(*debug)) return true;
    const Cell* capturing = system_object::select(capturing_path);
    const bool capture_on = capturing && logic::truth(*capturing);
    i32 drawing_names[max_actor_names], detect_names[max_actor_names];
    i32 drawing_count = 0, detect_count = 0;
    if (!actor_names(sym_drawing, drawing_names, drawing_count)) return true;
    if (capture_on && !actor_names(sym_detect, detect_names, detect_count)) return true;
    const Cell* options = named_field(f, sym_options);
    if (!options || has_drag_option(*options)) return true;
    // The face, then its parents: awake/with walks up while the actors let
    // it, capture-events walks the same chain.
    Cell at = f;
    for (i32 depth = 0; cell::type_of(at) == type::object; depth++) {
        const Cell* actors = named_field(at, sym_actors);
        const Cell* parent = named_field(at, sym_parent);
        if (!actors || !parent || depth == max_parent_depth) return true;  // a path fails, or too deep to tell
        if (has_actor(*actors, drawing_names, drawing_count)) return true;
        if (capture_on && has_actor(*actors, detect_names, detect_count)) return true;
        at = *parent;
    }
    return false;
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
