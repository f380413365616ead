// The tab control and the face side of tab panels: tabs mirrored from
// `data`, the two notifications of a selection as `select` and `change`
// events, and the panes shown, hidden and placed in the display area.
//
// The panes are children of the tab control, so they move with it. Face
// cells are copied out before any call that may run the language (an
// event, a window message), and fields are written through a fresh lookup.
#include "view/backend/controls/tab_panel.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/ownership.h"
#include "view/backend/controls/colors.h"
#include "view/backend/controls/text.h"
#include "view/backend/dpi.h"
#include "view/backend/events.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/utils.h"
#include "view/backend/view_values.h"

#include <algorithm>
#include <vector>

namespace oru::gui::tab_panel {

namespace {

using wl::Hwnd;
using wl::LParam;
using wl::LResult;
using wl::WParam;

struct State {
    std::vector<std::string> titles;
    int32_t current = -1;
    int32_t first = 0;  // the first tab in the row
    int32_t hot = -1;   // the tab under the pointer
};

State* state_of(Hwnd h) { return static_cast<State*>(wl::get_user_data(h)); }
State& state(Hwnd h) {
    if (State* s = state_of(h)) return *s;
    State* s = new State;
    wl::set_user_data(h, s);
    return *s;
}

int32_t px(Hwnd h, int32_t v) {
    const int32_t dpi = std::max(wl::get_dpi_for_window(h), 1);
    return (v * dpi + 48) / 96;
}

const Font* font_of(Hwnd h) {
    auto* given = reinterpret_cast<wl::Counted*>(wl::send_message(h, wl::wm::getfont));
    if (const Font* f = dynamic_cast<const Font*>(given)) return f;
    return backend().default_font;
}

// A title's size in whole pixels, as it is drawn ("&x" shows x).
wl::Point title_size(const Font* f, const std::string& text) {
    wl::Rect r;
    text::draw(nullptr, text, r, text::dt::single_line | text::dt::calc_rect, f);
    return {r.width(), r.height()};
}
void draw_title(cairo_t* cr, const Font* f, const std::string& text, wl::Rect r) {
    text::draw(cr, text, r, text::dt::single_line | text::dt::center | text::dt::vcenter | text::dt::no_clip, f);
}

// The tab row: each tab's width, where the row starts and ends, and the
// scroll arrows when the tabs do not fit.
struct Row {
    int32_t height = 0;
    int32_t left = 0, limit = 0;  // tabs are shown from `left` up to `limit`
    std::vector<int32_t> widths;
    bool overflow = false;
    wl::Rect back, forward;  // the arrows
};
Row row(Hwnd h) {
    const State& s = state(h);
    const Font* f = font_of(h);
    const wl::Rect c = wl::get_client_rect(h);
    Row r;
    r.height = std::max(px(h, 20), text::line_height(f) + px(h, 6));
    r.left = px(h, 2);
    int64_t total = r.left;
    for (const std::string& t : s.titles) {
        r.widths.push_back(std::max(title_size(f, t).x + px(h, 12), px(h, 24)));
        total += r.widths.back();
    }
    r.limit = c.width();
    if (total > c.width() && !s.titles.empty()) {
        r.overflow = true;
        const int32_t a = px(h, 17), ah = std::min(a, r.height - 2);
        const int32_t top = std::max(r.height - ah - 1, 0);
        r.back = {c.width() - 2 * a, top, c.width() - a, top + ah};
        r.forward = {c.width() - a, top, c.width(), top + ah};
        r.limit = std::max(r.back.left - px(h, 2), 0);
    }
    return r;
}

// A tab's rectangle in the row; empty when it is scrolled away or lies
// past the row's end.
wl::Rect tab_rect(Hwnd h, const Row& r, int32_t index) {
    const State& s = state(h);
    if (index < s.first || index >= int32_t(r.widths.size())) return {};
    int32_t x = r.left;
    for (int32_t i = s.first; i < index; i++) x += r.widths[i];
    if (x >= r.limit) return {};
    return {x, px(h, 2), std::min(x + r.widths[index], r.limit), r.height};
}

// Scrolls the row so the tab is in it.
void bring_into_row(Hwnd h, int32_t index) {
    State& s = state(h);
    if (index < 0) return;
    if (index < s.first) s.first = index;
    const Row r = row(h);
    while (s.first < index) {
        int32_t right = r.left;
        for (int32_t i = s.first; i <= index; i++) right += r.widths[i];
        if (right <= r.limit) break;
        s.first++;
    }
}

// Whether the last tab is cut off or past the end of the row.
bool more_after(Hwnd h, const Row& r) {
    const State& s = state(h);
    int32_t right = r.left;
    for (int32_t i = s.first; i < int32_t(r.widths.size()); i++) right += r.widths[i];
    return right > r.limit;
}

LResult notify_parent(Hwnd h, int32_t code) {
    const Hwnd parent = wl::get_parent(h);
    if (!parent) return 0;
    NotifyHeader hdr{h, 0, code};
    return wl::send_message(parent, wl::wm::notify, 0, LParam(&hdr));
}

// A selection by the user: asked first, then made and told.
void user_select(Hwnd h, int32_t index) {
    if (index < 0 || index >= count(h) || index == current(h)) return;
    const LResult refused = notify_parent(h, nm::tcn_selchanging);
    if (!wl::is_window(h) || refused) return;
    set_current(h, index);
    notify_parent(h, nm::tcn_selchange);
}

void click(Hwnd h, wl::Point p) {
    if (!wl::is_window_enabled(h)) return;
    State& s = state(h);
    const Row r = row(h);
    if (r.overflow && r.back.contains(p)) {
        if (s.first > 0) s.first--;
        wl::invalidate_rect(h, nullptr, false);
        return;
    }
    if (r.overflow && r.forward.contains(p)) {
        if (more_after(h, r)) s.first++;
        wl::invalidate_rect(h, nullptr, false);
        return;
    }
    user_select(h, tab_at(h, p));
}

void paint(Hwnd h) {
    const uint32_t back = colors::background(h);
    if (!wl::is_window(h)) return;
    wl::PaintStruct ps;
    cairo_t* cr = wl::begin_paint(h, ps);
    if (cr) {
        const State& s = state(h);
        const colors::Palette& p = colors::of(h);
        const wl::Rect c = wl::get_client_rect(h);
        const Row r = row(h);
        const Font* f = font_of(h);
        const bool enabled = wl::is_window_enabled(h);
        colors::fill(cr, c, back);
        const wl::Rect area{0, r.height, c.width(), c.height()};
        colors::fill(cr, area, p.window);
        colors::frame(cr, area, p.border);
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, r.limit, r.height + 1);
        cairo_clip(cr);
        for (int32_t i = s.first; i < int32_t(s.titles.size()); i++) {
            wl::Rect t = tab_rect(h, r, i);
            if (t.empty()) break;
            t.right = t.left + r.widths[i];  // drawn whole, cut by the clip
            const bool selected = i == s.current;
            if (selected) t = {t.left - 2, 0, t.right + 2, r.height + 1};
            colors::fill(cr, t, selected ? p.window : i == s.hot ? p.tab_hot : p.tab);
            // Top, left and right edges; the selected tab opens into the area.
            colors::set(cr, p.border);
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, t.left + 0.5, t.bottom - (selected ? 1 : 0));
            cairo_line_to(cr, t.left + 0.5, t.top + 0.5);
            cairo_line_to(cr, t.right - 0.5, t.top + 0.5);
            cairo_line_to(cr, t.right - 0.5, t.bottom - (selected ? 1 : 0));
            cairo_stroke(cr);
            colors::set(cr, enabled ? p.text : p.text_disabled);
            draw_title(cr, f, s.titles[i], t);
            if (selected && wl::get_focus() == h) {
                colors::set(cr, p.focus);
                const double dash = 1;
                cairo_set_dash(cr, &dash, 1, 0);
                cairo_rectangle(cr, t.left + 2.5, t.top + 2.5, t.width() - 5, t.height() - 5);
                cairo_stroke(cr);
                cairo_set_dash(cr, nullptr, 0, 0);
            }
        }
        cairo_restore(cr);
        if (r.overflow) {
            for (int32_t k = 0; k < 2; k++) {
                const wl::Rect a = k == 0 ? r.back : r.forward;
                const bool can = k == 0 ? s.first > 0 : more_after(h, r);
                colors::fill(cr, a, p.tab);
                colors::frame(cr, a, p.border);
                const double cx = a.left + a.width() / 2.0, cy = a.top + a.height() / 2.0;
                const double d = std::max(2.0, a.height() / 5.0) * (k == 0 ? -1 : 1);
                colors::set(cr, enabled && can ? p.text : p.text_disabled);
                cairo_move_to(cr, cx - d / 2, cy - std::abs(d));
                cairo_line_to(cr, cx - d / 2, cy + std::abs(d));
                cairo_line_to(cr, cx + d / 2, cy);
                cairo_close_path(cr);
                cairo_fill(cr);
            }
        }
    }
    wl::end_paint(h, ps);
}

// A pair!'s or point2D!'s two sides; 0 for anything else.
void read_pair(const Cell& v, double& x, double& y) {
    x = y = 0;
    if (cell::type_of(v) == type::pair) x = pair::x_of(v), y = pair::y_of(v);
    else if (cell::type_of(v) == type::point2D) x = point::get(v, 0), y = point::get(v, 1);
}

// Number of strings in the block before `index` (from its head): the tab
// index of the value there.
int32_t tab_index(const Cell& block, i32 index) {
    int32_t n = 0;
    const i32 head = cell::head_index(block);
    for (i32 i = 0; i < index && head + i < series::abs_length_q(block); i++)
        if (cell::type_of(*block::rs_abs_at(block, head + i)) == type::string) n++;
    return n;
}

// The titles again from the face's data, with no notification; the
// current tab kept (within the tabs), else the first.
void rebuild_quietly(Hwnd h, const Cell& face, bool keep_current) {
    const int32_t keep = keep_current ? current(h) : 0;
    const Cell data = value(face, face::data);
    delete_all(h);
    if (cell::type_of(data) == type::block) {
        const i32 head = cell::head_index(data);
        for (i32 i = head; i < series::abs_length_q(data); i++) {
            const Cell v = *block::rs_abs_at(data, i);
            if (cell::type_of(v) == type::string) insert_tab(h, count(h), utf8(v));
        }
    }
    if (count(h)) set_current(h, std::clamp(keep, 0, count(h) - 1));
}

// Shows the pane of the tab at `index` and hides the others that show.
// (Hiding only the pane the old `selected` names would miss one when the
// program set `selected` itself: by then it names the new tab.)
void show_tab_pane(Hwnd h, int32_t index) {
    const Cell* f = face::of_window(h);
    if (!f) return;
    const Cell face = *f;
    const Cell pane = value(face, face::pane);
    if (cell::type_of(pane) != type::block) return;
    const i32 head = cell::head_index(pane);
    for (i32 i = 0; head + i < series::abs_length_q(pane); i++) {
        const Cell p = *block::rs_abs_at(pane, head + i);
        Cell* visible = face::field(p, face::visible);
        const bool shown = i == index;
        if (!visible || (!shown && !(cell::type_of(*visible) == type::logic && logic::get(*visible)))) continue;
        *visible = logic::make(shown);
        const Hwnd w = face_handle(p);
        if (!w) continue;
        wl::show_window(w, shown ? wl::sw::show : wl::sw::hide);
        if (shown)
            wl::set_window_pos(w, wl::hwnd_top, 0, 0, 0, 0, wl::swp::nomove | wl::swp::nosize | wl::swp::noactivate);
    }
}

// The parent's answers to the two notifications.
LResult changing(Hwnd, const NotifyHeader& hdr) {
    wl::Msg record = fallback_message();
    record.hwnd = hdr.from;
    // An actor answering `stop` refuses the change.
    return make_event(record, uint32_t(current(hdr.from)), evt::select) == 0 ? 1 : 0;
}

void changed(Hwnd, const NotifyHeader& hdr) {
    const Hwnd h = hdr.from;
    const int32_t index = current(h);
    show_tab_pane(h, index);
    wl::Msg record = fallback_message();
    record.hwnd = h;
    make_event(record, uint32_t(index + 1), evt::change);
    if (!wl::is_window(h)) return;
    if (Cell* f = face::of_window(h))
        if (Cell* sel = face::field(*f, face::selected)) *sel = cell::integer(index + 1);
}

}  // namespace

// --- The control ------------------------------------------------------------------

void insert_tab(Hwnd h, int32_t index, const std::string& text) {
    if (!wl::is_window(h)) return;
    State& s = state(h);
    index = std::clamp(index, 0, int32_t(s.titles.size()));
    s.titles.insert(s.titles.begin() + index, text);
    // The first tab of an empty control becomes the current one.
    if (s.current < 0) s.current = 0;
    else if (index <= s.current) s.current++;
    wl::invalidate_rect(h, nullptr, false);
}

void delete_tab(Hwnd h, int32_t index) {
    if (!wl::is_window(h)) return;
    State& s = state(h);
    if (index < 0 || index >= int32_t(s.titles.size())) return;
    s.titles.erase(s.titles.begin() + index);
    const int32_t n = int32_t(s.titles.size());
    if (index < s.current || s.current >= n) s.current--;
    if (n == 0) s.current = -1;
    s.first = std::clamp(s.first, 0, std::max(n - 1, 0));
    wl::invalidate_rect(h, nullptr, false);
}

void delete_all(Hwnd h) {
    if (!wl::is_window(h)) return;
    State& s = state(h);
    s.titles.clear();
    s.current = -1;
    s.first = 0;
    s.hot = -1;
    wl::invalidate_rect(h, nullptr, false);
}

int32_t count(Hwnd h) { return wl::is_window(h) ? int32_t(state(h).titles.size()) : 0; }
std::string title(Hwnd h, int32_t i) {
    if (!wl::is_window(h) || i < 0 || i >= count(h)) return {};
    return state(h).titles[size_t(i)];
}
int32_t current(Hwnd h) { return wl::is_window(h) ? state(h).current : -1; }
int32_t first_shown(Hwnd h) { return wl::is_window(h) ? state(h).first : 0; }
int32_t row_height(Hwnd h) { return wl::is_window(h) ? row(h).height : 0; }

void set_current(Hwnd h, int32_t index) {
    if (index < 0 || index >= count(h)) return;
    state(h).current = index;
    bring_into_row(h, index);
    wl::invalidate_rect(h, nullptr, false);
}

wl::Rect display_area(Hwnd h) {
    if (!wl::is_window(h)) return {};
    const wl::Rect c = wl::get_client_rect(h);
    const Row r = row(h);
    wl::Rect a{c.left + 4, r.height + 2, c.right - 2, c.bottom - 3};
    if (a.right < a.left) a.right = a.left;
    if (a.bottom < a.top) a.bottom = a.top;
    return a;
}

int32_t tab_at(Hwnd h, wl::Point p) {
    if (!wl::is_window(h)) return -1;
    const Row r = row(h);
    for (int32_t i = state(h).first; i < int32_t(r.widths.size()); i++) {
        const wl::Rect t = tab_rect(h, r, i);
        if (t.empty()) break;
        if (p.x >= t.left && p.x < t.right && p.y >= 0 && p.y < r.height) return i;
    }
    return -1;
}

LResult proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    const wl::Point p{int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)};
    switch (m) {
    case wl::wm::paint: paint(h); return 0;
    case wl::wm::erasebkgnd: return 1;
    case wl::wm::getdlgcode: return wl::dlgc::want_arrows;
    case wl::wm::lbuttondown:
    case wl::wm::lbuttondblclk: click(h, p); return 0;
    case wl::wm::mousemove: {
        const int32_t hot = tab_at(h, p);
        State& s = state(h);
        if (hot != s.hot) {
            s.hot = hot;
            wl::track_mouse_leave(h);
            wl::invalidate_rect(h, nullptr, false);
        }
        return 0;
    }
    case wl::wm::mouseleave:
        if (State* s = state_of(h); s && s->hot >= 0) {
            s->hot = -1;
            wl::invalidate_rect(h, nullptr, false);
        }
        return 0;
    case wl::wm::keydown:
        if (!wl::is_window_enabled(h)) return 0;
        if (wp == wl::vk::left) user_select(h, current(h) - 1);
        else if (wp == wl::vk::right) user_select(h, current(h) + 1);
        return 0;
    case wl::wm::setfocus:
    case wl::wm::killfocus:
    case wl::wm::enable:
    case wl::wm::setfont: {
        const LResult r = m == wl::wm::setfont ? wl::def_window_proc(h, m, wp, lp) : 0;
        wl::invalidate_rect(h, nullptr, false);
        return r;
    }
    case wl::wm::ncdestroy:
        delete state_of(h);
        wl::set_user_data(h, nullptr);
        break;
    default: break;
    }
    return wl::def_window_proc(h, m, wp, lp);
}

// --- The face side ----------------------------------------------------------------

void build_tabs(Hwnd h, const Cell& face_in) {
    const Cell face = face_in;
    rebuild_quietly(h, face, false);
    const int32_t n = count(h);
    const Cell sel = value(face, face::selected);
    if (cell::type_of(sel) == type::integer) {
        if (n > 0) select_tab(h, std::clamp(i32(sel.data2), 1, n) - 1);
    } else if (Cell* s = face::field(face, face::selected)) {
        *s = cell::integer(1);
    }
}

void select_tab(Hwnd h, int32_t index) {
    if (!wl::is_window(h)) return;
    // The control's own selection is silent: these two are the only ones.
    notify_parent(h, nm::tcn_selchanging);
    if (!wl::is_window(h)) return;
    set_current(h, index);
    notify_parent(h, nm::tcn_selchange);
}

void adjust_pane(const Cell& face_in, Hwnd tab) {
    const Cell face = face_in;
    const Cell parent = value(face, face::parent);
    if (!face::type_is(parent, "tab-panel") || !wl::is_window(tab)) return;
    const wl::Rect a = display_area(tab);
    const double scale = dpi_state().scale > 0 ? dpi_state().scale : 1.0;
    double x = a.left / scale, y = a.top / scale, w = a.width() / scale, ht = a.height() / scale;
    if (scale == 1.0) {
        // The pane fills the inside of the area's one-pixel frame.
        x -= 3, y -= 1, w += 4, ht += 3;
    }
    if (Cell* offset = face::field(face, face::offset)) *offset = point::make2D(x, y);
    if (Cell* size = face::field(face, face::size)) {
        if (cell::type_of(*size) == type::pair) *size = pair::make(clamp_int(w), clamp_int(ht));
        else *size = point::make2D(w, ht);
    }
}

void layout_panes(Hwnd h, Layout op) {
    const Cell* f = face::of_window(h);
    if (!f) return;
    const Cell face = *f;
    const Cell pane = value(face, face::pane);
    if (cell::type_of(pane) != type::block) return;
    const i32 head = cell::head_index(pane);
    if (op == Layout::shown) {
        const Cell sel = value(face, face::selected);
        const i32 n = cell::type_of(sel) == type::integer ? i32(sel.data2) : 0;
        if (n < 1 || head + n > series::abs_length_q(pane)) return;
        if (const Hwnd w = face_handle(*block::rs_abs_at(pane, head + n - 1)))
            wl::show_window(w, wl::is_window_visible(h) ? wl::sw::show : wl::sw::hide);
        return;
    }
    for (i32 i = head; i < series::abs_length_q(pane); i++) {
        const Cell child = *block::rs_abs_at(pane, i);
        if (cell::type_of(child) != type::object) continue;
        adjust_pane(child, h);
        const Hwnd w = face_handle(child);
        if (!w) continue;
        double x = 0, y = 0, cx = 0, cy = 0;
        read_pair(value(child, face::offset), x, y);
        read_pair(value(child, face::size), cx, cy);
        wl::set_window_pos(w, 0, dpi_scale(x), dpi_scale(y), dpi_scale(cx), dpi_scale(cy),
                           wl::swp::nozorder | wl::swp::noactivate);
        if (!wl::is_window(h)) return;
    }
}

void update_tabs(const Cell& face_in, const Cell& target_in, const Cell& action, const Cell&, int32_t index,
                 int32_t n) {
    const Cell face = face_in, target = target_in;
    const Hwnd h = face_handle(face);
    if (!h || !wl::is_window(h)) return;
    const Cell data = value(face, face::data);
    const bool whole = cell::type_of(target) == type::block && cell::type_of(data) == type::block &&
                       target.data1 == data.data1;
    if (!whole) {
        // A change inside a title.
        rebuild_quietly(h, face, true);
        return;
    }
    const i32 head = cell::head_index(target), length = series::abs_length_q(target);
    auto strings_in = [&](i32 from, i32 count) {
        int32_t k = 0;
        for (i32 i = from; i < from + count && head + i < length; i++)
            if (cell::type_of(*block::rs_abs_at(target, head + i)) == type::string) k++;
        return k;
    };
    const int32_t at = tab_index(target, index);
    if (word_is(action, "remove") || word_is(action, "take") || word_is(action, "clear")) {
        // Before the change: the leaving titles are still in the block.
        const int32_t k = strings_in(index, std::max(n, 0));
        for (int32_t i = 0; i < k; i++) delete_tab(h, at);
        ownership::unbind_range(target, head + index, std::max(n, 0));
        return;
    }
    if (word_is(action, "inserted") || word_is(action, "appended")) {
        int32_t to = at;
        for (i32 i = index; i < index + n && head + i < length; i++) {
            const Cell v = *block::rs_abs_at(target, head + i);
            if (cell::type_of(v) == type::string) insert_tab(h, to++, utf8(v));
        }
        return;
    }
    // Other changes made (poked, put-ed, changed, reversed, sorted, moved...)
    // leave the titles to be read again; before-change calls wait for them.
    static const char* const after[] = {"poked",  "put-ed",  "changed",  "reversed",
                                        "sorted", "moved",   "swaped",   "trimmed", "randomized"};
    for (const char* w : after)
        if (word_is(action, w)) {
            rebuild_quietly(h, face, true);
            return;
        }
}

void install() {
    proc_hooks.tab_changing = changing;
    proc_hooks.tab_changed = changed;
}
void uninstall() {
    proc_hooks.tab_changing = nullptr;
    proc_hooks.tab_changed = nullptr;
}

}  // namespace oru::gui::tab_panel
