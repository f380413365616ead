// The operations on an edit control that the rest of the GUI calls: its
// selection, length and limit, tab stops, password character and cue, the
// user's replacement of the selection, undo and redo, the clipboard, what
// is in view, and a face's character positions in the control's units
// (a line break one character, two units). Each does nothing on a window
// that is no edit.
#include "view/backend/controls/edit_state.h"

#include "io/clipboard.h"

namespace oru::gui::edit {

using namespace detail;

Range selection(Hwnd h) {
    const Edit* e = of(h);
    return e ? range_of(*e) : Range{};
}

void select(Hwnd h, int32_t start, int32_t end) {
    Edit* e = of(h);
    if (!e) return;
    if (end < 0) end = e->text.size();
    if (start < 0) start = end;  // a negative start only takes the selection away
    set_sel(*e, start, end);
    e->goal_x = -1;
    after_move(h, *e);
}

int32_t length(Hwnd h) {
    const Edit* e = of(h);
    return e ? e->text.size() : 0;
}

void set_limit(Hwnd h, int32_t units) {
    if (Edit* e = of(h)) e->limit = units > 0 ? units : 0x7FFFFFFE;
}

void set_tab_interval(Hwnd h, int32_t dialog_units) {
    Edit* e = of(h);
    if (!e || dialog_units <= 0) return;
    e->tab_du = dialog_units;
    e->widest = 0;
    ++e->generation;
    after_move(h, *e);
}

void set_password_char(Hwnd h, char32_t c) {
    Edit* e = of(h);
    if (!e || e->password == c) return;
    e->password = c;
    e->widest = 0;
    ++e->generation;
    after_move(h, *e);
}

void set_cue(Hwnd h, const std::string& text) {
    Edit* e = of(h);
    if (!e) return;
    e->cue = wl::utf16(text);
    redraw(h);
}

bool replace_selection(Hwnd h, const std::u16string& text) {
    const Edit* e = of(h);
    if (!e) return false;
    const Range r = range_of(*e);
    return user_edit(h, r.start, r.end, text, false);
}

bool undo(Hwnd h) { return apply_step(h, true); }
bool redo(Hwnd h) { return apply_step(h, false); }
bool can_undo(Hwnd h) {
    const Edit* e = of(h);
    return e && !e->undos.empty();
}

void copy(Hwnd h) {
    const Edit* e = of(h);
    if (!e || e->password) return;  // a password never leaves its field
    const Range r = range_of(*e);
    if (r.start == r.end) return;
    clipboard::write_text(to_utf8(e->text.substr(r.start, r.end - r.start), true));
}

void cut(Hwnd h) {
    const Edit* e = of(h);
    if (!e || e->password || (wl::get_style(h) & es::read_only)) return;
    const Range r = range_of(*e);
    if (r.start == r.end) return;
    copy(h);
    user_edit(h, r.start, r.end, u"", false);
}

void paste(Hwnd h) {
    if (of(h)) wl::send_message(h, wm::paste);
}

int32_t first_visible_line(Hwnd h) {
    const Edit* e = of(h);
    return e ? e->top : 0;
}
int32_t line_count(Hwnd h) {
    const Edit* e = of(h);
    return e ? line_count_of(*e) : 0;
}
int32_t scroll_x(Hwnd h) {
    const Edit* e = of(h);
    return e ? e->xoff : 0;
}

int32_t units_of_chars(Hwnd h, int32_t chars) {
    const Edit* e = of(h);
    if (!e) return 0;
    int32_t u = 0;
    const int32_t n = e->text.size();
    for (int32_t c = 0; c < chars && u < n; ++c) {
        const char16_t a = e->text.at(u);
        const bool pair = u + 1 < n && ((a == cr && e->text.at(u + 1) == lf) ||
                                        (high_surrogate(a) && low_surrogate(e->text.at(u + 1))));
        u += pair ? 2 : 1;
    }
    return u;
}

int32_t chars_of_units(Hwnd h, int32_t units) {
    const Edit* e = of(h);
    if (!e) return 0;
    int32_t c = 0;
    units = std::min(units, e->text.size());
    for (int32_t u = 0; u < units; ++c) {
        const char16_t a = e->text.at(u);
        const bool pair = u + 1 < e->text.size() && ((a == cr && e->text.at(u + 1) == lf) ||
                                                      (high_surrogate(a) && low_surrogate(e->text.at(u + 1))));
        u += pair ? 2 : 1;
    }
    return c;
}

}  // namespace oru::gui::edit
