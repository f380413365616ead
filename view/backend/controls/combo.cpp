// The combo box: its items, selection, field, popup list and input; and
// the drop-down and drop-list faces' items mirrored from their `data`.
//
// Records are kept by window handle, the popups by theirs. A notification
// to the parent runs language code that may destroy the combo box: the
// record is looked up again after every one.
#include "view/backend/controls/combo.h"

#include "view/backend/controls/edit.h"
#include "view/backend/controls/list.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/utils.h"
#include "view/backend/view_values.h"

#include <cairo.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

namespace oru::gui::combo {

namespace {

// Per-box state, owned by `combos` and reached only through `record`. An index of -1 in `selected`
// or `hot` means no item; the index functions below keep both within `items` or at -1.
struct Combo {
    std::vector<std::string> items;
    int32_t selected = -1;
    bool focused = false;
    wl::Hwnd popup = 0;
    int32_t hot = -1;  // the popup's highlighted row
    int32_t top = 0;   // the popup's first row shown
    wl::Hwnd edit = 0; // a drop-down's text field, an edit child
    int32_t quiet = 0; // >0 while the box itself sets the edit's text
};

// Records are erased at WM_NCDESTROY, so `record` returns null for a destroyed box. That is why
// each function here looks the record up again after anything that can send a message.
std::unordered_map<wl::Hwnd, std::unique_ptr<Combo>> combos;
// Lets the popup's window procedure find its box. `close_popup` erases the entry before it
// destroys the popup, so messages sent during the destruction find no box.
std::unordered_map<wl::Hwnd, wl::Hwnd> popups;  // popup -> its combo box
const char* const popup_class = "#combolist";
const char* const edit_class = "#comboedit";

// Null for a window without a record; the pointer stays valid only until `combos` changes.
Combo* record(wl::Hwnd h) {
    auto it = combos.find(h);
    return it == combos.end() ? nullptr : it->second.get();
}

// Returns 0 for a popup that is no longer listed, and `popup_proc` then leaves the message to the
// default procedure.
wl::Hwnd combo_of_popup(wl::Hwnd p) {
    auto it = popups.find(p);
    return it == popups.end() ? 0 : it->second;
}

// A drop-list has no edit child, and a click anywhere on it opens the popup; any other style
// counts as a drop-down.
bool drop_list_q(wl::Hwnd h) { return (wl::get_style(h) & cbs_droplist_bits) == cbs_dropdownlist; }

// Falls back to 96 when the window reports no DPI (zero or negative).
int32_t dpi_of(wl::Hwnd h) {
    const int32_t d = wl::get_dpi_for_window(h);
    return d > 0 ? d : 96;
}

// WM_COMMAND with the notification code in the high word of wParam, a low word of 0 and the box in
// lParam. The parent's handler may destroy the box.
void notify(wl::Hwnd h, uint32_t code) {
    const wl::Hwnd parent = wl::get_parent(h);
    if (parent) wl::send_message(parent, wl::wm::command, wl::WParam(code << 16), wl::LParam(h));
}

// Splits 0xRRGGBB into components from 0 to 1: 0x7A7A7A gives 122/255, about 0.478, for each.
void set_rgb(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

// The field's own colours: a drop-down's field is an edit, a drop-list a button.
struct FieldPalette {
    uint32_t back, border, button, arrow;
};
constexpr FieldPalette light_field{0xFFFFFF, 0x7A7A7A, 0xE1E1E1, 0x404040};
constexpr FieldPalette dark_field{0x202020, 0x8A8A8A, 0x333333, 0xD0D0D0};

// A chevron centred in `r` with half-width `s`: 4 pixels at 96 DPI and 8 at 192. The line width
// scales the same way but is never below 1.
void paint_arrow(cairo_t* cr, const wl::Rect& r, uint32_t color, int32_t dpi) {
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0, s = 4.0 * dpi / 96;
    set_rgb(cr, color);
    cairo_set_line_width(cr, std::max(1.0, dpi / 96.0));
    cairo_move_to(cr, cx - s, cy - s / 2);
    cairo_line_to(cr, cx, cy + s / 2);
    cairo_line_to(cr, cx + s, cy - s / 2);
    cairo_stroke(cr);
}

// Paints the background, a one-pixel border, the button area, the arrow, and then the field's text
// when there is no edit. A drop-down's colours may be replaced by the parent's answer to
// WM_CTLCOLOREDIT, and a focused drop-list shows its whole field highlighted.
void paint(wl::Hwnd h) {
    const bool dark = wl::window_data(h) && wl::window_data(h)->dark;
    const list::Palette& p = list::palette(dark);
    const FieldPalette& fp = dark ? dark_field : light_field;
    const bool drop_list = drop_list_q(h);
    uint32_t back = drop_list ? fp.button : fp.back, ink = p.text;
    if (!drop_list) list::parent_colors(h, wl::wm::ctlcoloredit, back, ink);
    // A drop-down's edit child paints its own text.
    const std::string text = drop_list || !edit_window(h) ? wl::get_window_text(h) : std::string();
    wl::PaintStruct ps;
    cairo_t* cr = wl::begin_paint(h, ps);
    Combo* c = record(h);
    if (cr && c) {
        const wl::Rect r = wl::get_client_rect(h);
        const int32_t dpi = dpi_of(h), button = wl::scroll_bar_size(dpi);
        set_rgb(cr, back);
        cairo_paint(cr);
        set_rgb(cr, fp.border);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, r.width() - 1, r.height() - 1);
        cairo_stroke(cr);
        // The button is as wide as the system scroll bar at this DPI, the same width that
        // `place_edit` and the click test in `window_proc` use.
        const wl::Rect arrow{r.right - button, 1, r.right - 1, r.bottom - 1};
        if (!drop_list) {
            set_rgb(cr, fp.button);
            cairo_rectangle(cr, arrow.left, arrow.top, arrow.width(), arrow.height());
            cairo_fill(cr);
        }
        paint_arrow(cr, arrow, fp.arrow, dpi);
        // The field is inset 2 pixels from the left, top and bottom, and ends one pixel short of
        // the button.
        wl::Rect field{2, 2, r.right - button - 1, r.bottom - 2};
        Font* font = list::window_font(h);
        if (drop_list && c->focused) {
            set_rgb(cr, p.highlight);
            cairo_rectangle(cr, field.left, field.top, field.width(), field.height());
            cairo_fill(cr);
            ink = p.highlight_text;
        }
        // Only a box without an edit draws its text. The clip keeps a long text from running over
        // the button.
        if (!c->edit) {
            cairo_save(cr);
            cairo_rectangle(cr, field.left, field.top, field.width(), field.height());
            cairo_clip(cr);
            list::paint_row_text(cr, font, text, field, ink, dpi);
            cairo_restore(cr);
        }
    }
    wl::end_paint(h, ps);
}

// --- The popup list ---------------------------------------------------------------------

int32_t popup_rows(const Combo& c) {
    // An empty list still gets a one-row popup; above `max_popup_rows` items the popup scrolls
    // instead of growing.
    return std::clamp(int32_t(c.items.size()), 1, max_popup_rows);
}

// Rows start below a one-pixel border. With a row height of 20 and `top` 3, y = 45 gives 3 + 44/20
// = 5. The result is -1 outside the client area, at y 0, or below the last item.
int32_t popup_row_at(wl::Hwnd popup, wl::Point client) {
    const wl::Hwnd h = combo_of_popup(popup);
    const Combo* c = record(h);
    if (!c || !wl::get_client_rect(popup).contains(client)) return -1;
    const int32_t row = std::max(list::row_height(list::window_font(h)), 1);
    const int32_t i = c->top + (client.y - 1) / row;
    return client.y >= 1 && i < int32_t(c->items.size()) ? i : -1;
}

void popup_scroll_to(wl::Hwnd h, int32_t top) {
    Combo* c = record(h);
    if (!c || !c->popup) return;
    // With n items, `top` ranges from 0 to n - max_popup_rows, so the last page is always full;
    // with no more items than rows it stays 0.
    top = std::clamp(top, 0, std::max(0, int32_t(c->items.size()) - max_popup_rows));
    if (top != c->top) c->top = top;
    // Only a popup made with a vertical bar (more items than rows) has scroll info to keep. Its
    // range of 0..n-1 with a page of max_popup_rows makes the thumb span the visible rows.
    if (int32_t(c->items.size()) > max_popup_rows) {
        wl::ScrollBarInfo i{wl::sif::range | wl::sif::page | wl::sif::pos};
        i.max = std::max(int32_t(c->items.size()) - 1, 0);
        i.page = uint32_t(max_popup_rows);
        i.pos = c->top;
        wl::set_scroll_info(c->popup, wl::Bar::vert, i, true);
    }
    wl::invalidate_rect(c->popup, nullptr, false);
}

// Clamps the index and scrolls by the least amount that shows it: a row above `top` becomes the
// first row shown, and a row below the last shown row becomes the last.
void set_hot(wl::Hwnd h, int32_t i) {
    Combo* c = record(h);
    if (!c || !c->popup || c->items.empty()) return;
    i = std::clamp(i, 0, int32_t(c->items.size()) - 1);
    c->hot = i;
    if (i < c->top) popup_scroll_to(h, i);
    else if (i >= c->top + max_popup_rows) popup_scroll_to(h, i - max_popup_rows + 1);
    // Looked up again after scrolling, so the repaint goes only to a popup that still exists.
    if ((c = record(h)) && c->popup) wl::invalidate_rect(c->popup, nullptr, false);
}

// The parent may replace the list colours through WM_CTLCOLORLISTBOX. The rows are laid out as
// `popup_row_at` reads them: one pixel down, `row` pixels each.
void paint_popup(wl::Hwnd popup) {
    const wl::Hwnd h = combo_of_popup(popup);
    const bool dark = wl::window_data(h) && wl::window_data(h)->dark;
    const list::Palette& p = list::palette(dark);
    uint32_t back = p.back, ink = p.text;
    list::parent_colors(h, wl::wm::ctlcolorlistbox, back, ink);
    wl::PaintStruct ps;
    cairo_t* cr = wl::begin_paint(popup, ps);
    const Combo* c = record(h);
    if (cr && c) {
        const wl::Rect r = wl::get_client_rect(popup);
        set_rgb(cr, back);
        cairo_paint(cr);
        Font* font = list::window_font(h);
        const int32_t row = std::max(list::row_height(font), 1), dpi = dpi_of(h);
        const int32_t last = std::min(int32_t(c->items.size()), c->top + max_popup_rows);
        for (int32_t i = c->top; i < last; i++) {
            const wl::Rect rr{1, 1 + (i - c->top) * row, r.right - 1, 1 + (i - c->top + 1) * row};
            // Rows wholly outside the update rectangle are skipped.
            if (rr.bottom < ps.paint.top || rr.top > ps.paint.bottom) continue;
            uint32_t color = ink;
            if (i == c->hot) {
                set_rgb(cr, p.highlight);
                cairo_rectangle(cr, rr.left, rr.top, rr.width(), rr.height());
                cairo_fill(cr);
                color = p.highlight_text;
            }
            list::paint_row_text(cr, font, c->items[size_t(i)], rr, color, dpi);
        }
        set_rgb(cr, dark ? dark_field.border : 0x646464);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, r.width() - 1, r.height() - 1);
        cairo_stroke(cr);
    }
    wl::end_paint(popup, ps);
}

// Closes the popup; a choice selects the item (the parent hears of a new
// selection), a cancel leaves everything as it was.
void close_popup(wl::Hwnd h, bool choose) {
    // The order matters. `hot` is saved first, and the popup is unlisted and cleared before it is
    // destroyed, so capture loss during destruction cannot reach this box again. The close-up
    // notification comes before any selection change.
    Combo* c = record(h);
    if (!c || !c->popup) return;
    const wl::Hwnd popup = c->popup;
    const int32_t chosen = c->hot;
    c->popup = 0;
    popups.erase(popup);
    if (wl::get_capture() == popup) wl::release_capture();
    wl::destroy_window(popup);
    notify(h, cbn::closeup);
    // The close-up handler may have destroyed the box, hence the re-lookup. Choosing the item
    // already selected sends no selection change.
    if (!choose || !(c = record(h)) || chosen < 0 || chosen == c->selected) return;
    set_selection(h, chosen);
    notify(h, cbn::selchange);
}

// The popup holds the mouse capture, so clicks anywhere reach it. The coordinates are read as
// signed 16-bit halves, which keeps points left of or above the popup negative.
wl::LResult popup_proc(wl::Hwnd popup, uint32_t m, wl::WParam wp, wl::LParam lp) {
    const wl::Hwnd h = combo_of_popup(popup);
    if (!h) return wl::def_window_proc(popup, m, wp, lp);
    const wl::Point p{int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)};
    switch (m) {
    case wl::wm::paint: paint_popup(popup); return 0;
    case wl::wm::erasebkgnd: return 1;
    case wl::wm::mousemove: {
        const int32_t i = popup_row_at(popup, p);
        if (i >= 0) set_hot(h, i);
        return 0;
    }
    case wl::wm::lbuttondown:
    case wl::wm::rbuttondown:
    case wl::wm::mbuttondown:
    case wl::wm::lbuttondblclk: {
        const wl::Point screen = wl::client_to_screen(popup, p);
        // Tested in screen coordinates against the window rectangle, which, unlike the client
        // rectangle, includes the scroll bar.
        if (!wl::get_window_rect(popup).contains(screen)) {
            close_popup(h, false);  // a click outside cancels
            return 0;
        }
        // Inside the window but outside the client area means on the scroll bar.
        if (!wl::get_client_rect(popup).contains(p) && m == wl::wm::lbuttondown) {
            // On the popup's own bar: it tracks the press, then the popup holds the mouse again.
            wl::release_capture();
            // Default handling of a non-client press on the vertical bar runs the bar's own
            // tracking; the screen point is packed back into lParam as two 16-bit halves.
            wl::def_window_proc(popup, wl::wm::nclbuttondown, wl::WParam(wl::ht_vscroll),
                                wl::LParam(uint32_t(uint16_t(screen.x)) | (uint32_t(uint16_t(screen.y)) << 16)));
            // The capture is taken back only if this popup is still the box's popup after the
            // tracking.
            if (const Combo* c = record(h); c && c->popup == popup) wl::set_capture(popup);
        }
        return 0;
    }
    // Releasing the button over a row chooses that row. A release elsewhere, such as over the bar,
    // leaves the popup open.
    case wl::wm::lbuttonup: {
        const int32_t i = popup_row_at(popup, p);
        if (i >= 0) {
            set_hot(h, i);
            close_popup(h, true);
        }
        return 0;
    }
    case wl::wm::mousewheel: {
        const Combo* c = record(h);
        // One notch of `wl::wheel_delta` moves three rows; a positive (forward) delta lowers
        // `top`, showing earlier items.
        if (c) popup_scroll_to(h, c->top - int16_t((wp >> 16) & 0xFFFF) * 3 / wl::wheel_delta);
        return 0;
    }
    case wl::wm::vscroll: {
        const Combo* c = record(h);
        if (!c) return 0;
        int32_t top = c->top;
        switch (uint32_t(wp & 0xFFFF)) {
        case wl::sb::line_up: top--; break;
        case wl::sb::line_down: top++; break;
        // Paging moves one row less than a page, so one row stays in view.
        case wl::sb::page_up: top -= max_popup_rows - 1; break;
        case wl::sb::page_down: top += max_popup_rows - 1; break;
        case wl::sb::thumb_track:
        case wl::sb::thumb_position: {
            wl::ScrollBarInfo i{wl::sif::track_pos};
            if (wl::get_scroll_info(popup, wl::Bar::vert, i)) top = i.track;
            break;
        }
        // Other scroll codes change nothing.
        default: return 0;
        }
        popup_scroll_to(h, top);
        return 0;
    }
    case wl::wm::capturechanged:
        // Another window took the mouse (not our own bar's press): the popup goes.
        return 0;
    default: break;
    }
    return wl::def_window_proc(popup, m, wp, lp);
}

// Registers the popup class the first time it is needed. The popup is as wide as the box and opens
// below it, moves above it when it would cross the work area's bottom and there is room above, and
// is clamped sideways into the work area.
void open_popup(wl::Hwnd h) {
    Combo* c = record(h);
    if (!c || c->popup) return;
    {
        wl::WndClass existing;
        if (!wl::get_class_info(popup_class, existing)) wl::register_class({popup_class, wl::cs::dblclks, popup_proc, 0, 0});
    }
    const int32_t rows = popup_rows(*c);
    const bool scrolls = int32_t(c->items.size()) > max_popup_rows;
    const int32_t row = std::max(list::row_height(list::window_font(h)), 1);
    const wl::Rect at = wl::get_window_rect(h);
    // The added 2 pixels are the top and bottom border that `popup_row_at` and `paint_popup` leave
    // out of the rows.
    const int32_t width = std::max(at.width(), 1), height = rows * row + 2;
    int32_t x = at.left, y = at.bottom;
    // Only the monitor holding the box acts. If none matches, the popup stays just below the box,
    // unclamped.
    for (const wl::Monitor& mon : wl::monitors()) {
        if (mon.id != wl::monitor_from_rect(at)) continue;
        const wl::Rect work = mon.work.empty() ? mon.rect : mon.work;
        // For a box with top 970 and bottom 1000, a popup height of 200 and a work-area bottom of
        // 1040: 1200 > 1040 and 770 is within the work area, so y becomes 770.
        if (y + height > work.bottom && at.top - height >= work.top) y = at.top - height;
        // The `max` keeps a popup wider than the work area at the work area's left edge.
        x = std::clamp(x, work.left, std::max(work.left, work.right - width));
    }
    c->hot = c->selected;
    c->top = 0;
    // Topmost and never activated, so the focus, and with it the keys, stay with the box or its
    // edit.
    const wl::Hwnd popup = wl::create_window(wl::ws_ex::topmost | wl::ws_ex::noactivate, popup_class, "",
                                             wl::ws::popup | (scrolls ? uint32_t(wl::ws::vscroll) : 0u), x, y, width, height,
                                             wl::get_root(h));
    if (!popup) return;
    // Creating the window can run language code through messages, so the record is checked again
    // before the popup is attached.
    if (!(c = record(h))) {
        wl::destroy_window(popup);
        return;
    }
    c->popup = popup;
    popups[popup] = h;
    if (wl::WindowData* d = wl::window_data(popup)) d->dark = wl::window_data(h) && wl::window_data(h)->dark;
    // Starts with the selection near the middle of the popup (top = selected - max_popup_rows/2,
    // then clamped), or at the first row with no selection.
    popup_scroll_to(h, c->selected >= 0 ? c->selected - max_popup_rows / 2 : 0);
    wl::show_window(popup, wl::sw::showna);
    // The capture lets a click outside the popup close it.
    wl::set_capture(popup);
    notify(h, cbn::dropdown);
}

// --- Keys and the field -----------------------------------------------------------------

constexpr uint32_t vk_f4 = 0x73;

// The high bit of the key state is set while the key is held.
bool alt_held() { return wl::get_key_state(wl::vk::menu) & 0x8000; }

// F4 and Alt+Down open the popup and close it again choosing the highlighted row; Alt+Up only
// closes it. While it is open, Enter chooses and Escape cancels. The navigation keys move the
// highlight while the popup is open, and otherwise the selection, with a notification.
void on_key(wl::Hwnd h, uint32_t key) {
    Combo* c = record(h);
    if (!c) return;
    const bool open = c->popup != 0;
    if (key == vk_f4 || ((key == wl::vk::down || key == wl::vk::up) && alt_held())) {
        if (open) close_popup(h, true);
        else if (key != wl::vk::up) open_popup(h);
        return;
    }
    if (open && (key == wl::vk::escape || key == wl::vk::return_)) {
        close_popup(h, key == wl::vk::return_);
        return;
    }
    const int32_t n = int32_t(c->items.size());
    if (!n) return;
    // A page is one row less than the popup, matching the scroll bar's paging. With no current
    // item, every navigation key goes to the first item.
    const int32_t cur = open ? c->hot : c->selected, page = max_popup_rows - 1;
    int32_t to;
    switch (key) {
    case wl::vk::up: to = cur < 0 ? 0 : cur - 1; break;
    case wl::vk::down: to = cur < 0 ? 0 : cur + 1; break;
    case wl::vk::prior: to = cur < 0 ? 0 : cur - page; break;
    case wl::vk::next: to = cur < 0 ? 0 : cur + page; break;
    case wl::vk::home:
        if (!drop_list_q(h)) return;  // a drop-down's field keeps Home and End
        to = 0;
        break;
    case wl::vk::end:
        if (!drop_list_q(h)) return;
        to = n - 1;
        break;
    default: return;
    }
    // With 5 items and a current item of 3, Down gives 4, and Page Down gives 3 + page, which is
    // clamped to 4.
    to = std::clamp(to, 0, n - 1);
    if (open) {
        set_hot(h, to);
    } else if (to != c->selected) {
        set_selection(h, to);
        notify(h, cbn::selchange);
    }
}

// --- A drop-down's edit -------------------------------------------------------------------

// The edit fills the field left of the button, one text line high and
// centred in it.
void place_edit(wl::Hwnd h) {
    const Combo* c = record(h);
    if (!c || !c->edit) return;
    const wl::Rect r = wl::get_client_rect(h);
    const int32_t button = wl::scroll_bar_size(dpi_of(h));
    const int32_t room = std::max(r.bottom - 4, 0);
    const int32_t height = std::min(room, list::row_height(list::window_font(h)));
    wl::move_window(c->edit, 2, 2 + (room - height) / 2, std::max(r.right - button - 3, 0), height);
}

// Sets the edit's text for the box (a choice, the program): no edit-change
// notification, and the whole text selected so that typing replaces it.
void set_edit_text(wl::Hwnd h, const std::string& text) {
    Combo* c = record(h);
    if (!c || !c->edit) return;
    const wl::Hwnd e = c->edit;
    // The counter brackets the text change, so the edit's change notification is not passed on as
    // an edit change. The record is looked up again before the decrement, because setting text
    // sends messages.
    c->quiet++;
    wl::set_window_text(e, text);
    if ((c = record(h))) c->quiet--;
    // Selecting from 0 to -1 selects the whole text.
    edit::select(e, 0, -1);
}

// The `focused` flag makes this idempotent, so the set-focus notification goes out once even when
// both the box and its edit report the focus.
void focus_gained(wl::Hwnd h) {
    Combo* c = record(h);
    if (!c || c->focused) return;
    c->focused = true;
    wl::invalidate_rect(h, nullptr, false);
    notify(h, cbn::setfocus);
}

void focus_lost(wl::Hwnd h) {
    Combo* c = record(h);
    if (!c || !c->focused) return;
    c->focused = false;
    // Losing the focus cancels an open popup. Its close-up notification may destroy the box, hence
    // the window check before the repaint.
    close_popup(h, false);
    if (wl::is_window(h)) wl::invalidate_rect(h, nullptr, false);
    notify(h, cbn::killfocus);
}

// What the edit tells the box: its text changed (by the user: the parent
// hears the box's edit change), the focus came or went.
void from_edit(wl::Hwnd h, uint32_t code) {
    const Combo* c = record(h);
    if (!c) return;
    switch (code) {
    case edit::en::change:
        if (!c->quiet) notify(h, cbn::editchange);
        break;
    case edit::en::set_focus:
        // Each time the edit gains the focus, its whole text is selected.
        edit::select(c->edit, 0, -1);
        focus_gained(h);
        break;
    case edit::en::kill_focus:
        // Still inside the box when the focus moved to the box itself.
        if (wl::get_focus() != h) focus_lost(h);
        break;
    default: break;
    }
}

// The keys the box takes from its edit: the popup's and the choosing ones.
bool box_key(const Combo& c, uint32_t key) {
    switch (key) {
    case vk_f4:
    case wl::vk::up:
    case wl::vk::down:
    case wl::vk::prior:
    case wl::vk::next: return true;
    case wl::vk::escape:
    case wl::vk::return_: return c.popup != 0;
    default: return false;
    }
}

// Wraps the edit's procedure. An edit that is not its parent box's edit, including one whose box
// record is gone, gets plain edit behaviour.
wl::LResult edit_proc(wl::Hwnd e, uint32_t m, wl::WParam wp, wl::LParam lp) {
    const wl::Hwnd h = wl::get_parent(e);
    const Combo* c = record(h);
    if (!c || c->edit != e) return edit::window_proc(e, m, wp, lp);
    switch (m) {
    case wl::wm::keydown:
        if (!box_key(*c, uint32_t(wp))) break;
        on_key(h, uint32_t(wp));
        return 0;
    case wl::wm::syskeydown:
        if (wp != wl::vk::down && wp != wl::vk::up) break;
        on_key(h, uint32_t(wp));
        return 0;
    case wl::wm::char_:
        // While the popup is open, the Enter and Escape characters never reach the edit's text.
        if (c->popup && (wp == 13 || wp == 27)) return 0;
        break;
    // The wheel goes to the box, which steps through the items.
    case wl::wm::mousewheel: return wl::send_message(h, m, wp, lp);
    case wl::wm::paint:
        // The box's palette: dark with it.
        if (wl::WindowData* d = wl::window_data(e)) d->dark = wl::window_data(h) && wl::window_data(h)->dark;
        break;
    default: break;
    }
    return edit::window_proc(e, m, wp, lp);
}

// Only a drop-down gets an edit. Its first text is read through the default procedure, from the
// box's own stored text. It is created with zero size and sized by `place_edit`, and it takes the
// box's font and disabled state.
void make_edit(wl::Hwnd h) {
    Combo* c = record(h);
    if (!c || drop_list_q(h)) return;
    wl::WndClass existing;
    if (!wl::get_class_info(edit_class, existing))
        wl::register_class({edit_class, wl::cs::dblclks, edit_proc, wl::idc::ibeam, 0});
    std::string text;
    wl::def_window_proc(h, wl::wm::gettext, 0, wl::LParam(&text));
    const wl::Hwnd e = wl::create_window(0, edit_class, text, wl::ws::child | wl::ws::visible | edit::es::auto_hscroll,
                                         0, 0, 0, 0, h);
    if (!(c = record(h))) {
        if (e) wl::destroy_window(e);
        return;
    }
    c->edit = e;
    if (const wl::LResult font = wl::def_window_proc(h, wl::wm::getfont, 0, 0)) wl::send_message(e, wl::wm::setfont, font, 0);
    if (!wl::is_window_enabled(h)) wl::enable_window(e, false);
    place_edit(h);
}

}  // namespace

wl::LResult window_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    switch (m) {
    case wl::wm::create: {
        // The record exists before default creation and `make_edit`, so messages sent during
        // creation find it.
        combos[h] = std::make_unique<Combo>();
        const wl::LResult r = wl::def_window_proc(h, m, wp, lp);
        make_edit(h);
        return r;
    }
    // The popup is closed while the record still exists; the record itself goes only at
    // WM_NCDESTROY.
    case wl::wm::destroy: close_popup(h, false); break;
    case wl::wm::ncdestroy: combos.erase(h); break;
    case wl::wm::erasebkgnd: return 1;
    case wl::wm::paint: paint(h); return 0;
    // Dialog navigation leaves the arrow keys and characters to the box.
    case wl::wm::getdlgcode: return wl::dlgc::want_arrows | wl::dlgc::want_chars;
    case wl::wm::settext: {
        // A drop-down's text is its edit's.
        if (const Combo* c = record(h); c && c->edit && lp) {
            set_edit_text(h, *reinterpret_cast<const std::string*>(lp));
            return 1;
        }
        const wl::LResult r = wl::def_window_proc(h, m, wp, lp);
        wl::invalidate_rect(h, nullptr, false);
        return r;
    }
    case wl::wm::gettext:
    case wl::wm::gettextlength:
        if (const Combo* c = record(h); c && c->edit) return wl::send_message(c->edit, m, wp, lp);
        break;
    case wl::wm::command:
        // The edit's notification code is in the high word of wParam.
        if (const Combo* c = record(h); c && c->edit && wl::Hwnd(lp) == c->edit) {
            from_edit(h, uint32_t(wp >> 16));
            return 0;
        }
        break;
    case wl::wm::ctlcoloredit:
        // The edit asks for its colours: the box's parent answers.
        if (const Combo* c = record(h); c && c->edit && wl::Hwnd(lp) == c->edit) {
            const wl::Hwnd parent = wl::get_parent(h);
            return parent ? wl::send_message(parent, m, wp, lp) : 0;
        }
        break;
    case wl::wm::setfocus:
        // A drop-down's focus is in its edit, which tells the box.
        if (const Combo* c = record(h); c && c->edit) {
            wl::set_focus(c->edit);
            return 0;
        }
        focus_gained(h);
        return 0;
    case wl::wm::killfocus:
        // A drop-down passes the focus on to its edit, which tells the box when it leaves.
        if (const Combo* c = record(h); c && c->edit) return 0;
        focus_lost(h);
        return 0;
    case wl::wm::size: place_edit(h); break;
    case wl::wm::enable:
        if (const Combo* c = record(h); c && c->edit) wl::enable_window(c->edit, wp != 0);
        wl::invalidate_rect(h, nullptr, false);
        break;
    case wl::wm::keydown: on_key(h, uint32_t(wp)); return 0;
    case wl::wm::syskeydown:
        // Alt+Down and Alt+Up are the box's; other Alt keys (Alt+F4, menus) are not.
        if (wp != wl::vk::down && wp != wl::vk::up) break;
        on_key(h, uint32_t(wp));
        return 0;
    case wl::wm::char_:
        if (const Combo* c = record(h); c && c->edit) return wl::send_message(c->edit, m, wp, lp);
        return 0;
    case wl::wm::lbuttondown:
    case wl::wm::lbuttondblclk: {
        // Clicking focuses the box first, and a drop-down passes that focus on to its edit.
        if (wl::get_focus() != h) wl::set_focus(h);
        Combo* c = record(h);
        if (!c) return 0;
        if (c->popup) {
            close_popup(h, false);
            return 0;
        }
        const wl::Point p{int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)};
        const int32_t button = wl::scroll_bar_size(dpi_of(h));
        // Any click on a drop-list opens the popup; on a drop-down, only a click on the button
        // does.
        if (drop_list_q(h) || p.x >= wl::get_client_rect(h).right - button) open_popup(h);
        return 0;
    }
    case wl::wm::mousewheel: {
        // The wheel over a closed combo box steps through the items.
        const Combo* c = record(h);
        // A forward (positive) wheel step acts as Up and selects the previous item.
        if (c && !c->popup) on_key(h, int16_t((wp >> 16) & 0xFFFF) > 0 ? wl::vk::up : wl::vk::down);
        return 0;
    }
    case wl::wm::setfont: {
        // The edit gets the same font, and it is placed again because its height follows the
        // font's row height.
        const wl::LResult r = wl::def_window_proc(h, m, wp, lp);
        if (const Combo* c = record(h); c && c->edit) wl::send_message(c->edit, m, wp, lp);
        place_edit(h);
        wl::invalidate_rect(h, nullptr, false);
        return r;
    }
    default: break;
    }
    return wl::def_window_proc(h, m, wp, lp);
}

// Closes the popup without choosing and empties the items and indexes. A drop-list's shown text is
// cleared, while a drop-down keeps its edit's text.
void reset(wl::Hwnd h) {
    Combo* c = record(h);
    if (!c) return;
    close_popup(h, false);
    if (!(c = record(h))) return;
    c->items.clear();
    c->selected = c->hot = -1;
    c->top = 0;
    if (drop_list_q(h)) wl::set_window_text(h, "");
}

// Appends and returns the new item's index; the selection is unchanged.
int32_t add_item(wl::Hwnd h, const std::string& text) {
    Combo* c = record(h);
    if (!c) return -1;
    c->items.push_back(text);
    if (c->popup) wl::invalidate_rect(c->popup, nullptr, false);
    return int32_t(c->items.size()) - 1;
}

int32_t insert_item(wl::Hwnd h, int32_t index, const std::string& text) {
    Combo* c = record(h);
    if (!c) return -1;
    // The index is clamped: -5 inserts at 0, and one past the end appends. The position actually
    // used is returned, and a selection or highlight at or after it shifts down one.
    const int32_t at = std::clamp(index, 0, int32_t(c->items.size()));
    c->items.insert(c->items.begin() + at, text);
    if (c->selected >= at) c->selected++;
    if (c->hot >= at) c->hot++;
    if (c->popup) wl::invalidate_rect(c->popup, nullptr, false);
    return at;
}

// Returns false when the index is out of range. Deleting the selected item leaves no selection but
// keeps the shown text. The highlight is clamped to the new last item, or to -1 when none are
// left.
bool delete_item(wl::Hwnd h, int32_t index) {
    Combo* c = record(h);
    if (!c || index < 0 || index >= int32_t(c->items.size())) return false;
    c->items.erase(c->items.begin() + index);
    if (c->selected == index) c->selected = -1;
    else if (c->selected > index) c->selected--;
    if (c->hot >= int32_t(c->items.size())) c->hot = int32_t(c->items.size()) - 1;
    if (c->popup) wl::invalidate_rect(c->popup, nullptr, false);
    return true;
}

// Returns -1 for a window without a record, which tells it apart from an empty box (0).
int32_t count(wl::Hwnd h) {
    const Combo* c = record(h);
    return c ? int32_t(c->items.size()) : -1;
}

std::string item_text(wl::Hwnd h, int32_t index) {
    const Combo* c = record(h);
    return c && index >= 0 && index < int32_t(c->items.size()) ? c->items[size_t(index)] : std::string();
}

// An out-of-range index means no selection. A drop-list then shows no text, while a drop-down
// keeps what was typed.
void set_selection(wl::Hwnd h, int32_t index) {
    Combo* c = record(h);
    if (!c) return;
    if (index < 0 || index >= int32_t(c->items.size())) index = -1;
    c->selected = index;
    if (index >= 0 || drop_list_q(h)) wl::set_window_text(h, index >= 0 ? c->items[size_t(index)] : std::string());
    wl::invalidate_rect(h, nullptr, false);
}

int32_t selection(wl::Hwnd h) {
    const Combo* c = record(h);
    return c ? c->selected : -1;
}

void show_popup(wl::Hwnd h, bool show) {
    if (show) open_popup(h);
    else close_popup(h, false);
}

bool popup_open(wl::Hwnd h) { return popup_window(h) != 0; }

wl::Hwnd popup_window(wl::Hwnd h) {
    const Combo* c = record(h);
    return c ? c->popup : 0;
}

// True from WM_CREATE until WM_NCDESTROY.
bool combo_q(wl::Hwnd h) { return record(h) != nullptr; }

wl::Hwnd edit_window(wl::Hwnd h) {
    const Combo* c = record(h);
    return c ? c->edit : 0;
}

// --- Faces ------------------------------------------------------------------------------

void set_items(wl::Hwnd h, const Cell& face_in) {
    if (!record(h)) return;
    const Cell owner = face_in;
    const Cell data = value(owner, face::data);
    const u32 dt = cell::type_of(data);
    if (dt == type::block || dt == type::hash || dt == type::map) {
        // The texts are computed before `reset` clears the old items.
        const std::vector<std::string> texts = list::item_texts(data);
        reset(h);
        if (Combo* c = record(h)) c->items = texts;
    }
    const Cell text = value(owner, face::text);
    const Cell sel = value(owner, face::selected);
    if (cell::type_of(text) != type::string || drop_list_q(h)) {
        if (cell::type_of(sel) == type::integer) set_selection(h, i32(sel.data2) - 1);
    } else {
        wl::set_window_text(h, utf8(text));
    }
}

// Indexes here are 1-based: 1 selects the first item, and 0 selects none.
void select(wl::Hwnd h, int32_t index) { set_selection(h, index - 1); }

// Gives `list::mirror` these functions, so a change to the face's data is replayed on this box's
// items, with no longest-item measure.
void update_items(const Cell& face, const Cell& target, const Cell& action, const Cell&, int32_t index, int32_t part) {
    static constexpr list::ItemOps ops{
        .count = count, .insert = insert_item, .remove = delete_item, .reset = reset,
        .text = item_text, .selection = selection, .select = set_selection, .longest = nullptr,
    };
    list::mirror(face_handle(face), ops, face, target, action, index, part);
}

}  // namespace oru::gui::combo
