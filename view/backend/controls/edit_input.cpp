// The edit control's input and its window procedure: keys (moves, with
// Shift extending the selection, deletes and the clipboard's keys),
// characters typed (Control with a letter a command), the mouse (a click
// places the caret, a double click selects a word, a drag selects and
// scrolls toward the pointer outside the text), the wheel, scroll bars and
// the context menu, focus and the caret.
#include "view/backend/controls/edit_state.h"

#include "io/clipboard.h"
#include "view/backend/clipboard.h"

namespace oru::gui::edit::detail {

namespace {

constexpr uint64_t scroll_timer = wl::control_timer_base + 1;

bool held(uint8_t vk) { return wl::get_key_state(vk) & 0x8000; }

// Vertical moves pass keep_goal so the x that goal_of settled on survives a run of Up and Down
// presses. Every other move sets goal_x to -1 so the next vertical move measures it again.
// Extending keeps the anchor; otherwise the selection collapses to pos.
void move_to(Hwnd h, Edit& e, int32_t pos, bool extend, bool keep_goal = false) {
    if (!keep_goal) e.goal_x = -1;
    if (extend) set_sel(e, e.anchor, pos);
    else set_sel(e, pos, pos);
    after_move(h, e);
}

// Any selection is deleted whole, whichever direction is asked. With none, one cluster or word is
// removed on the caret's side. When step_from returns the caret itself, the caret is at that edge
// of the text and nothing changes.
void delete_at(Hwnd h, Edit& e, bool forward, bool word) {
    const Range r = range_of(e);
    if (r.start != r.end) {
        user_edit(h, r.start, r.end, u"", false);
        return;
    }
    const int32_t other = step_from(h, e, e.caret, forward, word ? Step::word : Step::cluster);
    if (other == e.caret) return;
    user_edit(h, std::min(other, e.caret), std::max(other, e.caret), u"", false);
}

// Every branch returns 0, so no key reaches the default procedure; unlisted keys are simply
// dropped.
LResult key_down(Hwnd h, Edit& e, WParam vk) {
    const bool shift = held(wl::vk::shift), control = held(wl::vk::control);
    const bool multi = multiline(h);
    switch (vk) {
    case wl::vk::left:
    case wl::vk::right: {
        const bool forward = vk == wl::vk::right;
        const Range r = range_of(e);
        // Plain Left or Right on a selection only collapses it to that edge, as on most edits,
        // instead of stepping past it.
        if (!shift && !control && r.start != r.end) move_to(h, e, forward ? r.end : r.start, false);
        else move_to(h, e, step_from(h, e, e.caret, forward, control ? Step::word : Step::cluster), shift);
        return 0;
    }
    case wl::vk::up:
    case wl::vk::down:
    case wl::vk::prior:
    case wl::vk::next: {
        if (!multi) {
            // A single line: Up and Down move as Left and Right do.
            if (vk == wl::vk::up || vk == wl::vk::down)
                move_to(h, e, step_from(h, e, e.caret, vk == wl::vk::down, Step::cluster), shift);
            return 0;
        }
        const bool down = vk == wl::vk::down || vk == wl::vk::next;
        // A page is page_lines steps of vertical_from from the goal x. For example, with 20 lines
        // in view, Page Down takes 20 steps and then scrolls top by 20 so the caret keeps its
        // place on screen.
        const int32_t times = (vk == wl::vk::prior || vk == wl::vk::next) ? page_lines(h, e) : 1;
        const int32_t goal = goal_of(h, e);
        int32_t pos = e.caret;
        for (int32_t i = 0; i < times; ++i) {
            const int32_t next = vertical_from(h, e, pos, goal, down);
            if (next < 0) {
                // Running out of lines mid-page lands on the text's last line end or on 0; a
                // single Up or Down past the edge leaves the caret where it is.
                if (times > 1) pos = down ? line_end(e, line_count_of(e) - 1) : 0;
                break;
            }
            pos = next;
        }
        if (times > 1) set_top(h, e, e.top + (down ? times : -times));
        move_to(h, e, pos, shift, true);
        return 0;
    }
    case wl::vk::home:
        move_to(h, e, control ? 0 : line_edge(h, e, e.caret, false), shift);
        return 0;
    case wl::vk::end:
        move_to(h, e, control ? e.text.size() : line_edge(h, e, e.caret, true), shift);
        return 0;
    case wl::vk::delete_:
        // Shift+Delete, Control+Insert and Shift+Insert are the older clipboard keys for cut, copy
        // and paste.
        if (shift && !control) cut(h);
        else delete_at(h, e, true, control);
        return 0;
    case wl::vk::insert:
        if (control && !shift) copy(h);
        else if (shift && !control) paste(h);
        return 0;
    default: return 0;
    }
}

LResult char_in(Hwnd h, Edit& e, char16_t c) {
    // Control with a letter (no AltGr) is a command even when the port
    // typed the letter itself.
    if (held(wl::vk::control) && !held(wl::vk::menu) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c &= 0x1F;
    switch (c) {
    case 1: select(h, 0, -1); return 0;
    case 3: copy(h); return 0;
    case 22: paste(h); return 0;
    case 24: cut(h); return 0;
    case 26: undo(h); return 0;
    case 25: redo(h); return 0;
    case 8: delete_at(h, e, false, false); return 0;
    case 127: delete_at(h, e, false, true); return 0;  // Control+Backspace
    case 13:
        // Enter inserts a CR LF pair, and only in a multiline edit; a single line ignores it.
        if (multiline(h)) replace_selection(h, u"\r\n");
        return 0;
    case 9:
        if (multiline(h)) {
            const Range r = range_of(e);
            user_edit(h, r.start, r.end, u"\t", true);
        }
        return 0;
    default: break;
    }
    // Any other control code left after the commands is dropped.
    if (c < 32) return 0;
    // A high surrogate is held until its low half arrives so the pair goes in as one edit. A low
    // half with nothing held is dropped, and a held high followed by any other character is
    // forgotten at the reset below.
    if (high_surrogate(c)) {
        e.pending_high = c;
        return 0;
    }
    std::u16string s;
    if (low_surrogate(c)) {
        if (!e.pending_high) return 0;
        s = {e.pending_high, c};
    } else {
        s = {c};
    }
    e.pending_high = 0;
    const Range r = range_of(e);
    user_edit(h, r.start, r.end, s, true);
    return 0;
}

// While a drag is outside the text, a timer scrolls toward the pointer.
void drag_to(Hwnd h, Edit& e, wl::Point p) {
    const wl::Rect r = text_rect(h);
    const bool outside = p.y < r.top || p.y >= r.bottom || p.x < r.left || p.x >= r.right;
    // While outside, the timer ticks every 50 ms so scrolling goes on even when the pointer stops;
    // back inside, it is stopped.
    if (outside) wl::set_timer(h, scroll_timer, 50);
    else wl::kill_timer(h, scroll_timer);
    set_sel(e, e.anchor, hit(h, e, p));
    after_move(h, e);
}

// Each tick scrolls one line vertically and, unless the text wraps, one char_width horizontally
// toward the pointer. It then extends the selection to what is now under the still pointer. A tick
// after the drag has ended only stops the timer.
void auto_scroll(Hwnd h, Edit& e) {
    if (!e.dragging) {
        wl::kill_timer(h, scroll_timer);
        return;
    }
    const wl::Point p = wl::screen_to_client(h, wl::get_cursor_pos());
    const wl::Rect r = text_rect(h);
    if (p.y < r.top) set_top(h, e, e.top - 1);
    else if (p.y >= r.bottom) set_top(h, e, e.top + 1);
    if (!wraps(h)) {
        if (p.x < r.left) set_xoff(h, e, e.xoff - e.char_width);
        else if (p.x >= r.right) set_xoff(h, e, e.xoff + e.char_width);
    }
    set_sel(e, e.anchor, hit(h, e, p));
    redraw(h);
    place_caret(h, e);
}

void scroll_message(Hwnd h, Edit& e, bool vertical, uint32_t code) {
    // Vertical units are lines and horizontal ones pixels: a line step right moves xoff by
    // char_width, and a page is the text rect's width, at least 1.
    const int32_t page = vertical ? page_lines(h, e) : std::max(1, text_rect(h).width());
    const int32_t line = vertical ? 1 : e.char_width;
    const int32_t now = vertical ? e.top : e.xoff;
    int32_t to = now;
    switch (code) {
    case wl::sb::line_up: to = now - line; break;
    case wl::sb::line_down: to = now + line; break;
    case wl::sb::page_up: to = now - page; break;
    case wl::sb::page_down: to = now + page; break;
    case wl::sb::thumb_track:
    case wl::sb::thumb_position: {
        wl::ScrollBarInfo i{wl::sif::track_pos};
        // When the track position cannot be read, `to` stays at `now` and the view does not move.
        if (wl::get_scroll_info(h, vertical ? wl::Bar::vert : wl::Bar::horz, i)) to = i.track;
        break;
    }
    case wl::sb::top: to = 0; break;
    // The horizontal bottom is e.widest, the widest line laid out so far.
    case wl::sb::bottom: to = vertical ? line_count_of(e) - 1 : e.widest; break;
    default: return;
    }
    if (vertical) set_top(h, e, to);
    else set_xoff(h, e, to);
}

// The edit menu of a right click.
void context_menu(Hwnd h, Edit& e, wl::Point client) {
    // The ids start at 1, so a menu closed without a choice matches none of them and falls to the
    // default case.
    enum : uint32_t { undo_id = 1, cut_id, copy_id, paste_id, delete_id, all_id };
    const Range r = range_of(e);
    const bool some = r.start != r.end, writable = !(wl::get_style(h) & es::read_only);
    // A password edit disables Cut and Copy so the hidden text never reaches the clipboard; Delete
    // stays allowed.
    const bool secret = e.password != 0;
    const wl::Hmenu menu = wl::create_popup_menu();
    uint32_t at = 0;
    auto add = [&](uint32_t id, const char* text, bool enabled) {
        wl::MenuItem item;
        item.id = id;
        item.text = text;
        item.disabled = !enabled;
        wl::insert_menu_item(menu, at++, item);
    };
    auto separator = [&] {
        wl::MenuItem item;
        item.separator = true;
        wl::insert_menu_item(menu, at++, item);
    };
    add(undo_id, "&Undo\tCtrl+Z", writable && !e.undos.empty());
    separator();
    add(cut_id, "Cu&t\tCtrl+X", some && writable && !secret);
    add(copy_id, "&Copy\tCtrl+C", some && !secret);
    // A negative clipboard text length disables Paste.
    add(paste_id, "&Paste\tCtrl+V", writable && clipboard_text_length() >= 0);
    add(delete_id, "&Delete\tDel", some && writable);
    separator();
    add(all_id, "Select &All\tCtrl+A", e.text.size() > 0);
    const wl::Point screen = wl::client_to_screen(h, client);
    const uint32_t chosen = wl::track_popup_menu_ex(menu, wl::tpm::return_cmd | wl::tpm::right_button, screen.x,
                                                    screen.y, h);
    wl::destroy_menu(menu);
    // The menu runs its own message loop, during which the window may be destroyed and its Edit
    // erased at ncdestroy. The control is therefore looked up again, and e is not used after this
    // point.
    Edit* again = of(h);
    if (!again) return;
    switch (chosen) {
    case undo_id: undo(h); break;
    case cut_id: cut(h); break;
    case copy_id: copy(h); break;
    case paste_id: paste(h); break;
    case delete_id: replace_selection(h, u""); break;
    case all_id: select(h, 0, -1); break;
    default: break;
    }
}

void focus_in(Hwnd h, Edit& e) {
    e.focused = true;
    measure(h, e);
    // The caret is one pixel wide per 96 dpi, at least 1; at 192 dpi it is 2. measure runs first
    // so line_height is set for its height.
    wl::create_caret(h, std::max(1, wl::get_dpi_for_window(h) / 96), e.line_height);
    place_caret(h, e);
    wl::show_caret(h);
    redraw(h);
}

void focus_out(Hwnd h, Edit& e) {
    e.focused = false;
    e.dragging = false;
    // Only the window owning the caret destroys it, since the caret may already belong to a window
    // that took focus.
    if (wl::caret_window() == h) wl::destroy_caret();
    redraw(h);
}

}  // namespace

}  // namespace oru::gui::edit::detail

namespace oru::gui::edit {

using namespace detail;

LResult window_proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    if (m == wm::create) {
        // The control's state lives in edits() under its handle from create until ncdestroy.
        // Messages outside that span find no Edit and go to the default procedure.
        Edit* e = (edits()[h] = std::make_unique<Edit>()).get();
        if (wl::get_style(h) & es::password) e->password = U'\u25CF';
        const auto* cs = reinterpret_cast<const wl::CreateStruct*>(lp);
        if (cs && cs->text && *cs->text) set_text(h, *e, cs->text);
        return 0;
    }
    Edit* e = of(h);
    if (!e) return wl::def_window_proc(h, m, wp, lp);
    switch (m) {
    case wm::ncdestroy:
        edits().erase(h);
        return wl::def_window_proc(h, m, wp, lp);
    case wm::destroy:
        wl::kill_timer(h, scroll_timer);
        if (wl::caret_window() == h) wl::destroy_caret();
        return wl::def_window_proc(h, m, wp, lp);
    case wm::settext:
        // Only a single-line edit reports en::change here.
        if (const auto* s = reinterpret_cast<const std::string*>(lp)) {
            set_text(h, *e, *s);
            // A program's text counts as a change only for a single line.
            if (!multiline(h)) notify(h, en::change);
        }
        return 1;
    case wm::gettext:
        if (auto* out = reinterpret_cast<std::string*>(lp)) *out = to_utf8(e->text.substr(0, e->text.size()), true);
        // Both text messages return the length in UTF-16 units, not the UTF-8 bytes written out.
        return e->text.size();
    case wm::gettextlength: return e->text.size();
    case wm::setfont: {
        // The default procedure runs first and the Edit is looked up again afterward. Zeroing
        // line_height and widest and bumping generation makes the next layout measure with the new
        // font; a focused edit gets a caret of the new height.
        const LResult r = wl::def_window_proc(h, m, wp, lp);
        if ((e = of(h))) {
            e->line_height = 0;
            e->widest = 0;
            ++e->generation;
            if (e->focused) focus_in(h, *e);
            update_bars(h, *e);
        }
        return r;
    }
    case wm::size:
        update_bars(h, *e);
        place_caret(h, *e);
        redraw(h);
        return wl::def_window_proc(h, m, wp, lp);
    case wm::enable: redraw(h); return 0;
    case wm::erasebkgnd: return 1;
    case wm::paint: paint(h); return 0;
    case wm::setfocus:
        focus_in(h, *e);
        notify(h, en::set_focus);
        return 0;
    case wm::killfocus:
        focus_out(h, *e);
        notify(h, en::kill_focus);
        return 0;
    case wm::getdlgcode:
        // A multiline edit also claims Tab and Enter so dialog navigation does not take them.
        return wl::dlgc::want_arrows | wl::dlgc::want_chars | (multiline(h) ? uint32_t(wl::dlgc::want_all_keys) : 0u);
    case wm::keydown: return key_down(h, *e, wp);
    case wm::char_: return char_in(h, *e, char16_t(wp));
    case wm::paste: {
        std::string text;
        if (clipboard::read_text(text) == clipboard::Status::ok) replace_selection(h, wl::utf16(text));
        return 0;
    }
    case wm::lbuttondown: {
        if (wl::get_focus() != h) wl::set_focus(h);
        // Setting focus runs setfocus handling first, so the control is looked up again before
        // use.
        if (!(e = of(h))) return 0;
        // The coordinates are signed 16-bit halves of lp, so positions left of or above the window
        // stay negative.
        const wl::Point p{int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)};
        const int32_t pos = hit(h, *e, p);
        if (wp & wl::mk::shift) set_sel(*e, e->anchor, pos);
        else set_sel(*e, pos, pos);
        e->goal_x = -1;
        e->dragging = true;
        // Capture keeps mouse moves and the button release coming while the pointer is outside the
        // window.
        wl::set_capture(h);
        after_move(h, *e);
        return 0;
    }
    case wm::lbuttondblclk: {
        const wl::Point p{int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)};
        select_word_at(h, *e, hit(h, *e, p));
        after_move(h, *e);
        return 0;
    }
    case wm::mousemove:
        if (e->dragging && (wp & wl::mk::lbutton))
            drag_to(h, *e, {int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)});
        return 0;
    case wm::lbuttonup:
        if (e->dragging) {
            e->dragging = false;
            wl::kill_timer(h, scroll_timer);
            if (wl::get_capture() == h) wl::release_capture();
        }
        return 0;
    case wm::capturechanged:
        e->dragging = false;
        wl::kill_timer(h, scroll_timer);
        return 0;
    case wm::timer:
        if (wp == scroll_timer) auto_scroll(h, *e);
        return 0;
    case wm::mousewheel: {
        if (!multiline(h)) return 0;
        // Partial deltas accumulate in wheel_rest. With a wheel_delta of 120, two deltas of 60
        // make one notch, which scrolls 3 lines up. The remainder, of either sign, is kept for the
        // next message.
        e->wheel_rest += int16_t((wp >> 16) & 0xFFFF);
        const int32_t notches = e->wheel_rest / wl::wheel_delta;
        e->wheel_rest -= notches * wl::wheel_delta;
        if (notches) set_top(h, *e, e->top - 3 * notches);
        return 0;
    }
    case wm::vscroll:
    case wm::hscroll:
        // Only messages with an lp of 0 are handled, which are those from the window's own scroll
        // bars.
        if (lp == 0) scroll_message(h, *e, m == wm::vscroll, uint32_t(wp & 0xFFFF));
        return 0;
    case wm::rbuttondown: context_menu(h, *e, {int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)}); return 0;
    default: return wl::def_window_proc(h, m, wp, lp);
    }
}

}  // namespace oru::gui::edit
