// Applying a face's recorded changes to its window.
//
// The change bits in state/2 (bit n for field n) are taken and cleared
// first, then the handlers run in one fixed order; an error on the way
// puts the taken bits back, so a failed update stays pending. Of a block
// of faces, the moves, sizes and visibility of siblings under one parent
// are made in one deferred batch. A handler may raise an event (a radio
// button's command, a tab change) whose actor closes or destroys faces:
// after each handler the face must still own its window, or the rest is
// skipped.
#include "view/backend/views.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/stack.h"
#include "view/backend/base.h"
#include "view/backend/classes.h"
#include "view/backend/controls/button.h"
#include "view/backend/controls/calendar.h"
#include "view/backend/camera.h"
#include "view/backend/controls/caret.h"
#include "view/backend/controls/combo.h"
#include "view/backend/controls/edit.h"
#include "view/backend/controls/list.h"
#include "view/backend/controls/menu.h"
#include "view/backend/controls/progress.h"
#include "view/backend/controls/scroller.h"
#include "view/backend/controls/slider.h"
#include "view/backend/controls/tab_panel.h"
#include "view/backend/dpi.h"
#include "view/backend/events.h"
#include "view/backend/face_access.h"
#include "view/backend/font.h"
#include "view/backend/utils.h"
#include "view/backend/view_values.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace oru::gui {

namespace {

// The positional bits: offset, size, visible?.
constexpr uint32_t positional = 0x206;
// A rich-text face's `handles`: its last value asks for a new text layout.
constexpr i32 rich_text_handles = 27;

// The arguments of one deferred move.
struct PosRecord {
    // A move's position and size, in pixels after DPI scaling.
    int32_t x = 0, y = 0, cx = 0, cy = 0;
    // Set by apply_changes to the "no size, no move" flags. on_offset and on_size clear the flag
    // for what they fill in, and show_face_window adds show or hide.
    uint32_t flags = 0;
};

// Handlers read the face's fields through face and act on h. Which calls apply depends on kind.
struct Ctx {
    Cell* face;  // on the data stack
    wl::Hwnd h;
    Kind kind;
    // When this is set, on_offset, on_size and show_face_window write into it instead of placing
    // the window.
    PosRecord* record;  // a deferred pass's, else null
};

// Restores the previous DPI scope when it leaves, including on an exception. It cannot be copied,
// so the restore happens once.
struct DpiScope {
    int32_t saved;
    explicit DpiScope(wl::Hwnd h) : saved(enter_dpi_scope(h)) {}
    ~DpiScope() { leave_dpi_scope(saved); }
    DpiScope(const DpiScope&) = delete;
    DpiScope& operator=(const DpiScope&) = delete;
};

// Any value other than a pair or point2D reads as 0x0.
void read_pair(const Cell& v, double& x, double& y) {
    x = y = 0;
    if (cell::type_of(v) == type::pair) x = pair::x_of(v), y = pair::y_of(v);
    else if (cell::type_of(v) == type::point2D) x = point::get(v, 0), y = point::get(v, 1);
}

// The state block's cell n (0-based), or null.
Cell* state_cell(const Cell& face, i32 n) {
    const Cell st = value(face, face::state);
    // Null when the state field is not a block, or is too short to hold cell n.
    if (cell::type_of(st) != type::block || block::rs_length_q(st) <= n) return nullptr;
    return block::rs_abs_at_for_write(st, cell::head_index(st) + n);
}

uint32_t change_bits(const Cell& face) {
    const Cell* bits = state_cell(face, 1);
    // Change bits live in state cell 1. A missing cell or a non-integer reads as no changes.
    return bits && cell::type_of(*bits) == type::integer ? u32(bits->data2) : 0;
}

void set_change_bits(const Cell& face, uint32_t bits) {
    // Nothing is written when the state block has no cell 1.
    if (Cell* c = state_cell(face, 1)) *c = cell::integer(i32(bits));
}

bool is_base(Kind k) { return k == Kind::base || k == Kind::rich_text; }
bool paints_itself(Kind k) { return is_base(k) || k == Kind::window || k == Kind::panel; }
bool caret_face(const Ctx& c) {
    // Bit 0x2 of the size_kind slot marks a base face as a caret face.
    return c.kind == Kind::base && (wl::get_long(c.h, slot::size_kind) & 0x2);
}

// none is indeterminate only when tri_state is asked for. A logic follows its value. Any other
// value counts as checked.
uint32_t check_state(const Cell& data, bool tri_state) {
    const u32 t = cell::type_of(data);
    if (tri_state && t == type::none) return button::indeterminate;
    if (t == type::none) return button::unchecked;
    if (t == type::logic) return logic::get(data) ? button::checked : button::unchecked;
    return button::checked;
}

// --- Handlers, in the order they run -----------------------------------------

void on_offset(Ctx& c) {
    Cell* offset = field_at(*c.face, face::offset);
    if (!offset) return;
    pair_to_point(*offset);
    double x, y;
    read_pair(*offset, x, y);
    if (c.kind == Kind::window) {
        // The monitor the window lands on sets the scale first.
        const wl::Rect r = wl::get_window_rect(c.h);
        // fit_monitor_dpi receives the unscaled size and may change x and y. dpi_scale below then
        // uses the scale it leaves.
        fit_monitor_dpi(x, y, dpi_unscale(r.width()), dpi_unscale(r.height()));
    }
    const int32_t px = dpi_scale(x), py = dpi_scale(y);
    // The caret follows the face on every move, deferred or not.
    if (caret_face(c)) caret::move(c.h, px, py);
    if (c.record) {
        c.record->x = px, c.record->y = py;
        c.record->flags &= ~wl::swp::nomove;
    } else {
        wl::set_window_pos(c.h, 0, px, py, 0, 0, wl::swp::nosize | wl::swp::nozorder | wl::swp::noactivate);
    }
    // After the move, the scale is reset to the window's own DPI.
    if (c.kind == Kind::window) set_dpi(get_window_dpi(c.h));
    if (c.kind == Kind::tab_panel) tab_panel::layout_panes(c.h, tab_panel::Layout::moved);
}

void on_data(Ctx& c);

void on_size(Ctx& c) {
    const Cell size = value(*c.face, face::size);
    double w, h;
    read_pair(size, w, h);
    int32_t bits = wl::get_long(c.h, slot::size_kind);
    // The size_kind slot records whether the size was given as a pair or a point2D. Other types
    // leave the bit unchanged.
    if (cell::type_of(size) == type::pair) bits |= size_is_pair;
    else if (cell::type_of(size) == type::point2D) bits &= ~size_is_pair;
    wl::set_long(c.h, slot::size_kind, bits);
    int32_t cx = dpi_scale(w), cy = dpi_scale(h);
    // A window's size field is its client area, so the frame's extra size is added. Example: outer
    // 816x639 and client 800x600, with size 800x600, gives 816x639.
    if (c.kind == Kind::window) {
        const wl::Rect outer = wl::get_window_rect(c.h), client = wl::get_client_rect(c.h);
        cx += outer.width() - client.width();
        cy += outer.height() - client.height();
    }
    if (c.record) {
        c.record->cx = cx, c.record->cy = cy;
        c.record->flags &= ~wl::swp::nosize;
    } else {
        wl::set_window_pos(c.h, 0, 0, 0, cx, cy, wl::swp::nomove | wl::swp::nozorder | wl::swp::noactivate);
    }
    switch (c.kind) {
    case Kind::slider:
    case Kind::progress: {
        // The range is the longer side of the unscaled size. The position is applied again because
        // it depends on the range.
        const int32_t length = clamp_int(std::max(w, h));
        if (c.kind == Kind::slider) slider::set_range(c.h, length);
        else progress::set_range(c.h, length);
        on_data(c);
        break;
    }
    case Kind::group_box:
        // A group box's inner window is given the same size.
        if (const wl::WindowData* d = wl::window_data(c.h); d && d->inner)
            wl::set_window_pos(d->inner, 0, 0, 0, cx, cy, wl::swp::nomove | wl::swp::nozorder | wl::swp::noactivate);
        break;
    case Kind::area: edit::update_scrollbars(c.h, *c.face); break;
    case Kind::tab_panel: tab_panel::layout_panes(c.h, tab_panel::Layout::resized); break;
    case Kind::text: wl::invalidate_rect(c.h, nullptr, true); break;
    // A camera's preview is placed in its window as it paints.
    case Kind::camera: wl::invalidate_rect(c.h, nullptr, false); break;
    default: break;
    }
}

void on_text(Ctx& c) {
    switch (c.kind) {
    case Kind::base: repaint(c.h, *c.face); break;
    case Kind::rich_text: wl::invalidate_rect(c.h, nullptr, false); break;
    case Kind::window: {
        // A window's text is its title.
        const Cell t = value(*c.face, face::text);
        // A text that is not a string clears the title.
        wl::set_window_text(c.h, cell::type_of(t) == type::string ? utf8(t) : std::string());
        break;
    }
    default: apply_text(c.h, *c.face, c.kind); break;
    }
}

void on_data(Ctx& c) {
    const Cell data = value(*c.face, face::data);
    const u32 t = cell::type_of(data);
    switch (c.kind) {
    case Kind::slider:
    case Kind::progress:
        // Only float or percent data moves them. Any other type leaves the position as it is.
        if (t == type::float_ || t == type::percent) {
            const Span s = slider_span(*c.face);
            if (c.kind == Kind::slider) slider::set_position(c.h, s.position);
            else progress::set_position(c.h, s.position);
        }
        break;
    case Kind::scroller:
        if (t == type::float_) {
            // NaN becomes 0, and the ratio is clamped to 0..1. Example: min 0, max 200 and 0.25
            // give position 50.
            const double ratio = std::isnan(cell::get_float(data)) ? 0 : std::clamp(cell::get_float(data), 0.0, 1.0);
            ScrollInfo si = scroller::info(c.h);
            si.mask = wl::sif::range | wl::sif::pos;
            si.pos = si.min + clamp_int(ratio * (double(si.max) - si.min));
            scroller::set_info(c.h, si, true);
        }
        break;
    case Kind::check:
    case Kind::toggle:
        // A check face is tri-state only if its tri_state flag is set. A toggle never is.
        button::set_check(c.h, int32_t(check_state(data, c.kind == Kind::check &&
                                                               (get_flags(value(*c.face, face::flags)) & face_flag::tri_state))));
        break;
    case Kind::radio: {
        button::set_check(c.h, int32_t(check_state(data, false)));
        // A radio turned off tells its parent, as a click on another would.
        if (!(t == type::logic && logic::get(data)) && wl::is_window(c.h))
            wl::send_message(wl::get_parent(c.h), wl::wm::command, 0x30000, wl::LParam(c.h));
        break;
    }
    case Kind::tab_panel: tab_panel::build_tabs(c.h, *c.face); break;
    case Kind::calendar:
        if (t == type::date) calendar::set_date(c.h, data);
        break;
    case Kind::text_list:
        if (t == type::block) list::set_items(c.h, *c.face);
        break;
    case Kind::drop_down:
    case Kind::drop_list: combo::set_items(c.h, *c.face); break;
    case Kind::rich_text: wl::invalidate_rect(c.h, nullptr, false); break;
    default: break;
    }
}

void on_visible(Ctx& c);

// Shows or hides the face's window, through the deferred placement when
// one is being gathered (the last of a show and a hide in it counts).
void show_face_window(Ctx& c, bool show) {
    if (c.record) {
        c.record->flags &= ~(wl::swp::showwindow | wl::swp::hidewindow);
        c.record->flags |= show ? wl::swp::showwindow : wl::swp::hidewindow;
        return;
    }
    // Base faces show through sw::showna and others through sw::show.
    wl::show_window(c.h, !show ? wl::sw::hide : c.kind == Kind::base ? wl::sw::showna : wl::sw::show);
}

// A caret face shows while it is visible and enabled (caret::shown): the
// system caret and its window follow both fields.
void show_caret_face(Ctx& c) {
    const bool shown = caret::shown(*c.face);
    // The system caret is set before the face's window is shown or hidden.
    if (shown) caret::show(c.h, *c.face);
    else caret::hide(c.h);
    show_face_window(c, shown);
}

void on_enabled(Ctx& c) {
    const Cell enabled = value(*c.face, face::enabled);
    // The caret follows the new value before the window is enabled or disabled.
    if (caret_face(c)) show_caret_face(c);
    wl::enable_window(c.h, truthy(enabled));
}

void on_visible(Ctx& c) {
    const bool visible = truthy(value(*c.face, face::visible));
    // For a caret face, show_caret_face settles both the caret and the window, so nothing else
    // runs.
    if (caret_face(c)) {
        show_caret_face(c);
        return;
    }
    // A window being shown that is not yet visible gets its show_timer slot set to 1.
    if (c.kind == Kind::window && visible && !wl::is_window_visible(c.h)) wl::set_long(c.h, slot::show_timer, 1);
    show_face_window(c, visible);
    // A group box's inner window is shown or hidden at once, even during a deferred pass.
    const int32_t cmd = !visible ? wl::sw::hide : c.kind == Kind::base ? wl::sw::showna : wl::sw::show;
    if (c.kind == Kind::group_box)
        if (const wl::WindowData* d = wl::window_data(c.h); d && d->inner) wl::show_window(d->inner, cmd);
    if (c.kind == Kind::tab_panel) tab_panel::layout_panes(c.h, tab_panel::Layout::shown);
}

void on_selected(Ctx& c) {
    const Cell sel = value(*c.face, face::selected);
    // A selection that is not an integer is passed on as 0.
    const int32_t n = cell::type_of(sel) == type::integer ? i32(sel.data2) : 0;
    switch (c.kind) {
    case Kind::scroller: {
        const double ratio = ratio_of(sel);
        // A negative ratio leaves the scroller unchanged.
        if (ratio < 0) break;
        ScrollInfo si = scroller::info(c.h);
        si.mask = wl::sif::range | wl::sif::page;
        // Example: min 0, max 100 and ratio 0.2 give a page of 20.
        si.page = uint32_t(std::lround((double(si.max) - si.min) * ratio));
        scroller::set_info(c.h, si, true);
        break;
    }
    case Kind::camera: camera::selected_changed(c.h, sel); break;
    case Kind::text_list: list::select(c.h, n); break;
    case Kind::drop_down:
    case Kind::drop_list: combo::select(c.h, n); break;
    case Kind::field:
    case Kind::area: edit::set_selection(c.h, *c.face); break;
    // The face counts tabs from 1, and select_tab counts from 0.
    case Kind::tab_panel: tab_panel::select_tab(c.h, n - 1); break;
    case Kind::window: {
        // Focus goes to the window of the selected face. A none selection focuses this window, and
        // any other value changes nothing.
        const wl::Hwnd target = face_handle(sel);
        if (target && wl::is_window(target)) wl::set_focus(target);
        else if (cell::type_of(sel) == type::none) wl::set_focus(c.h);
        break;
    }
    default: break;
    }
}

void on_flags(Ctx& c) {
    const uint32_t flags = get_flags(value(*c.face, face::flags));
    // The flags are kept in the window's flags slot.
    wl::set_long(c.h, slot::flags, int32_t(flags));
    if (c.kind == Kind::field) {
        edit::set_password(c.h, flags & face_flag::password);
        // Shown again; the focus stays where it is.
        wl::invalidate_rect(c.h, nullptr, true);
    }
}

void on_draw(Ctx& c) {
    if (paints_itself(c.kind)) repaint(c.h, *c.face);
}

void on_color(Ctx& c) {
    if (paints_itself(c.kind)) repaint(c.h, *c.face);
    else if (c.kind == Kind::calendar) calendar::set_color(c.h, value(*c.face, face::color));
    else wl::invalidate_rect(c.h, nullptr, true);
}

void on_pane(Ctx& c) {
    // A tab panel's panes are placed by the tab panel, so the panes are reordered only for other
    // kinds.
    if (c.kind != Kind::tab_panel) order_pane(value(*c.face, face::pane), 0);
}

void on_rate(Ctx& c) { change_rate(c.h, value(*c.face, face::rate)); }

void repaint_text(Ctx& c) {
    if (paints_itself(c.kind)) repaint(c.h, *c.face);
    else wl::invalidate_rect(c.h, nullptr, true);
}

void on_font(Ctx& c) {
    set_font(c.h, *c.face);
    // set_font runs first, and the repaint happens only if the window still exists after it.
    if (wl::is_window(c.h)) repaint_text(c);
}

void on_para(Ctx& c) { repaint_text(c); }

void on_menu(Ctx& c) {
    if (c.kind == Kind::window) menu::set_bar(c.h, *c.face);
}

void on_image(Ctx& c) {
    switch (c.kind) {
    case Kind::base: repaint(c.h, *c.face); break;
    case Kind::button:
    case Kind::toggle: button::set_image(c.h, *c.face); break;
    case Kind::camera:
        if (cell::type_of(value(*c.face, face::image)) == type::none) camera::rearm(c.h);
        break;
    default: break;
    }
}

void on_options(Ctx& c) { set_face_cursor(c.h, *c.face); }

struct Handler {
    uint32_t bit;
    void (*run)(Ctx&);
};
// ORDER UPDATES: the order handlers run in; bits 0, 13, 15, 17, 20 and 21
// (type, parent, state, edge, actors, extra) have none and are only cleared.
constexpr Handler handlers[] = {
    {1, on_offset},  {2, on_size},   {3, on_text},  {7, on_data},  {8, on_enabled}, {9, on_visible},
    {10, on_selected}, {11, on_flags}, {22, on_draw}, {5, on_color}, {14, on_pane},   {16, on_rate},
    {19, on_font},   {18, on_para},  {6, on_menu},  {4, on_image}, {12, on_options},
};
// Checks that the table keeps its count of handlers.
static_assert(sizeof handlers / sizeof handlers[0] == 17);

// Runs the handlers of the face's pending changes. Without a record, the
// bits outside keep_mask are taken and cleared first; with one (a deferred
// pass) only the positional ones run, into the record, and the bits stay.
void apply_changes(Cell* face, uint32_t keep_mask, PosRecord* record) {
    const Kind k = kind_of(*face);
    // The rich-text face's last handles value is set to true before anything else, even when no
    // bits are pending or the face has no window.
    if (k == Kind::rich_text)
        if (Cell* handles = field_at(*face, rich_text_handles); handles && cell::type_of(*handles) == type::block) {
            const Cell blk = *handles;
            if (block::rs_length_q(blk) > 0) *block::rs_abs_at_for_write(blk, series::abs_length_q(blk) - 1) = logic::true_value;
        }
    // A face without a state block has nothing pending.
    if (!state_cell(*face, 0)) return;
    const wl::Hwnd h = face_handle(*face);
    uint32_t work = change_bits(*face);
    if (record) {
        work &= positional;
        // Every flag starts as "no". Only the handlers that run clear or set flags, so the record
        // asks for nothing else.
        record->flags = wl::swp::nosize | wl::swp::nomove | wl::swp::nozorder | wl::swp::noactivate;
    } else {
        // The bits are cleared before any handler runs, so changes made by an event during a
        // handler stay pending. Example: 0x20E with keep_mask 0x206 stores 0x206 and runs only bit
        // 3 (text).
        set_change_bits(*face, work & keep_mask);
        work &= ~keep_mask;
    }
    // The bits taken are already cleared, so a face whose window is gone simply loses them.
    if (!h || !wl::is_window(h)) return;
    Ctx c{face, h, k, record};
    for (const Handler& handler : handlers) {
        if (!(work & (1u << handler.bit))) continue;
        handler.run(c);
        // An event on the way may have taken the face's window away.
        if (face_handle(*face) != h || !wl::is_window(h)) return;
    }
}

// apply_changes under the window's DPI scope; an error puts the bits that
// were pending back before it goes on.
void apply_guarded(Cell* face, uint32_t keep_mask) {
    // These are the pending bits before apply_changes clears them. On error they are ORed back
    // with any bits set since.
    const uint32_t bits = change_bits(*face);
    DpiScope scope(face_handle(*face));
    try {
        apply_changes(face, keep_mask, nullptr);
    } catch (...) {
        set_change_bits(*face, change_bits(*face) | bits);
        throw;
    }
}

bool deferrable(const Cell& face, wl::Hwnd h) {
    // Only a face with pending offset, size or visibility changes can be deferred.
    if (!(change_bits(face) & positional)) return false;
    switch (kind_of(face)) {
    // These kinds always apply their positional changes directly.
    case Kind::window:
    case Kind::tab_panel:
    case Kind::group_box:
    case Kind::area:
    case Kind::camera: return false;
    // A caret face is not deferred.
    case Kind::base: return !(wl::get_long(h, slot::size_kind) & 0x2);
    default: return true;
    }
}

Cell at(const Cell& blk, i32 i) { return *block::rs_abs_at(blk, i); }

}  // namespace

void apply_text(wl::Hwnd h, const Cell& face_in, Kind k) {
    // The face is pushed onto the data stack so it stays reachable by the collector until mark is
    // released.
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    const Cell t = value(*face, face::text);
    const std::string text = cell::type_of(t) == type::string ? utf8(t) : std::string();
    if (k == Kind::area) {
        int32_t chars = 0;
        // Counts characters by skipping UTF-8 continuation bytes, so "héllo" is 6 bytes and 5
        // characters.
        for (unsigned char ch : text) chars += (ch & 0xC0) != 0x80;
        edit::ensure_text_limit(h, chars);
        edit::update_scrollbars(h, *face);
    }
    wl::set_window_text(h, text);
    if (k == Kind::group_box)
        if (const wl::WindowData* d = wl::window_data(h); d && d->inner) wl::set_window_text(d->inner, text);
    // If the text filled the limit, the limit is raised by 16 characters and the text is set
    // again.
    if (k == Kind::area && wl::get_window_text_length(h) >= edit::text_limit(h)) {
        edit::ensure_text_limit(h, 16);
        wl::set_window_text(h, text);
    }
}

uint32_t rate_period(const Cell& rate) {
    switch (cell::type_of(rate)) {
    case type::none: return 0;
    case type::integer:
        // n times a second gives a period of 1000 / n ms; for example, 30 gives 33.
        if (i32(rate.data2) >= 1) return uint32_t(1000 / i32(rate.data2));
        break;
    case type::time: {
        const double s = cell::get_float(rate);
        // Seconds become whole milliseconds, capped at the largest uint32_t.
        if (s > 0) return uint32_t(std::min(std::trunc(s * 1000), 4294967295.0));
        break;
    }
    default: break;
    }
    // Zero or negative integers and times, and any other type, fire script_invalid_facet_type.
    fire(ErrorId::script_invalid_facet_type, rate);
}

void change_rate(wl::Hwnd h, const Cell& rate) {
    // rate_period runs first, so an invalid rate raises an error before the timer is touched.
    const uint32_t period = rate_period(rate);
    if (cell::type_of(rate) == type::none) wl::kill_timer(h, 1);
    else wl::set_timer(h, 1, period, timer_proc);
}

void update_view(const Cell& face_in) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    // keep_mask 0 means that every pending bit is taken.
    apply_guarded(face, 0);
}

void update_views(const Cell& faces_in) {
    stack::Mark mark;
    Cell* faces = stack::push(faces_in);
    // A single stack cell holds each face in turn, so the current face stays reachable by the
    // collector.
    Cell* face = stack::push(none::value);
    const i32 head = cell::head_index(*faces);
    // Pass 1: every change but the positional ones of deferrable faces.
    struct Entry {
        wl::Hwnd h = 0, parent = 0;
        bool deferred = false;
    };
    std::vector<Entry> entries;
    // The length is read again on every turn because events raised by handlers may change the
    // block.
    for (i32 i = head; i < series::abs_length_q(*faces); i++) {
        *face = at(*faces, i);
        Entry e;
        e.h = face_handle(*face);
        if (e.h && wl::is_window(e.h)) {
            e.deferred = deferrable(*face, e.h);
            e.parent = wl::get_parent(e.h);
            // A deferred face keeps its positional bits pending for pass 2.
            apply_guarded(face, e.deferred ? positional : 0);
        }
        // An entry is pushed even for a face without a window, so entry j matches block position
        // head + j.
        entries.push_back(e);
    }
    // Pass 2: runs of deferred siblings, one batch each.
    size_t i = 0;
    while (i < entries.size()) {
        if (!entries[i].deferred) {
            i++;
            continue;
        }
        size_t end = i;
        while (end < entries.size() && entries[end].deferred && entries[end].parent == entries[i].parent) end++;
        wl::DeferHandle batch = wl::begin_defer(8);
        std::vector<std::pair<size_t, PosRecord>> run;
        for (size_t j = i; j < end; j++) {
            // The block may have shrunk during pass 1.
            if (head + i32(j) >= series::abs_length_q(*faces)) break;
            *face = at(*faces, head + i32(j));
            const wl::Hwnd h = entries[j].h;
            // A face that was replaced, or whose window is gone, is left out of the run and keeps
            // its positional bits.
            if (face_handle(*face) != h || !wl::is_window(h)) continue;
            PosRecord rec;
            {
                DpiScope scope(h);
                apply_changes(face, 0, &rec);
            }
            run.push_back({j, rec});
            // Once defer_window_pos has returned null, no more moves are deferred, but records are
            // still gathered for the fallback.
            if (batch) batch = wl::defer_window_pos(batch, h, 0, rec.x, rec.y, rec.cx, rec.cy, rec.flags);
        }
        for (auto& [j, rec] : run) {
            if (head + i32(j) >= series::abs_length_q(*faces)) continue;
            *face = at(*faces, head + i32(j));
            // Positional bits are cleared only for faces whose records were gathered.
            set_change_bits(*face, change_bits(*face) & ~positional);
        }
        if (batch) {
            wl::end_defer(batch);
        } else {
            // The batch was lost: each move on its own.
            for (auto& [j, rec] : run)
                if (wl::is_window(entries[j].h))
                    wl::set_window_pos(entries[j].h, 0, rec.x, rec.y, rec.cx, rec.cy, rec.flags);
        }
        i = end;
    }
}

// Handles a change to a series held in one of the owner's facets. Pane and data changes get
// targeted updates, and any other change updates the whole view.
void update_facet(const Cell& owner_in, const Cell& word, const Cell& target_in, const Cell& action,
                  const Cell& added, int32_t index, int32_t part) {
    stack::Mark mark;
    Cell* owner = stack::push(owner_in);
    Cell* target = stack::push(target_in);
    Cell* one = stack::push(none::value);
    const Kind k = kind_of(*owner);
    if (word_is(word, "pane")) {
        // An action that neither detaches nor attaches leaves the panes as they are.
        const bool detach = word_is(action, "remove") || word_is(action, "take") || word_is(action, "clear");
        const bool attach = word_is(action, "inserted") || word_is(action, "poke") || word_is(action, "put") ||
                            word_is(action, "moved") || word_is(action, "changed");
        // The panes of tab panels are placed by the tab panel.
        if ((!detach && !attach) || k == Kind::tab_panel || cell::type_of(*target) != type::block) return;
        // A negative index or part counts as 0. The loop stops at the target's tail.
        const i32 from = cell::head_index(*target) + std::max(index, 0);
        for (i32 i = from; i < from + std::max(part, 0) && i < series::abs_length_q(*target); i++) {
            *one = at(*target, i);
            // Only objects are reparented: to none when detached, and to the owner when attached.
            if (cell::type_of(*one) == type::object) reparent_face(*one, detach ? none::value : *owner);
        }
        // After panes are attached, the owner's pane is reordered.
        if (attach) order_pane(value(*owner, face::pane), 0);
        return;
    }
    if (word_is(word, "data")) {
        switch (k) {
        case Kind::text_list:
            // A sort of a text list's data changes nothing here.
            if (!word_is(action, "sort")) list::update_items(*owner, *target, action, added, index, part);
            return;
        case Kind::drop_down:
        case Kind::drop_list:
            // A combo's items are updated only when part is not 0.
            if (part != 0) combo::update_items(*owner, *target, action, added, index, part);
            return;
        case Kind::tab_panel: tab_panel::update_tabs(*owner, *target, action, added, index, part); return;
        default: break;
        }
    }
    // Every other word or kind falls through to a full update of the owner.
    update_view(*owner);
}

}  // namespace oru::gui
