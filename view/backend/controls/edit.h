// The edit control of field and area faces, and the operations the face
// code runs on it: the hint, tab stops, the selection in face terms, the
// text limit, the password mark and an area's scroll bars.
//
// The control counts its text in UTF-16 units. A multi-line edit keeps a
// line break as CR LF, two units, while its window text (and so a face's
// `text`) has LF alone; a position is never inside a CR LF pair or a
// surrogate pair. It tells its parent what the user did by WM_COMMAND
// with a code in the high word of wParam and itself in lParam.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

#include <functional>
#include <string>

namespace oru::gui::edit {

// Style bits of the control.
namespace es {
enum : uint32_t {
    multiline = 0x0004, password = 0x0020, auto_vscroll = 0x0040, auto_hscroll = 0x0080, no_hide_sel = 0x0100,
    read_only = 0x0800,
};
}
// Codes of the notifications (the high word of WM_COMMAND's wParam).
namespace en {
enum : uint32_t { set_focus = 0x100, kill_focus = 0x200, change = 0x300 };
}
constexpr int32_t default_limit = 32767;

// The procedure of the "EDIT" class.
wl::LResult window_proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);

// Operations on the control itself; each does nothing on a window that is
// no edit. Positions are in the control's units.
struct Range {
    int32_t start = 0, end = 0;  // start <= end
    bool operator==(const Range&) const = default;
};
Range selection(wl::Hwnd);
// Selects start..end (end -1: the text's end); the caret goes to `end`.
// Positions are clamped and moved off the inside of a pair.
void select(wl::Hwnd, int32_t start, int32_t end);
int32_t length(wl::Hwnd);
void set_limit(wl::Hwnd, int32_t units);  // 0: the largest
// One stop every `dialog_units` (4 to an average character's width).
void set_tab_interval(wl::Hwnd, int32_t dialog_units);
// The character shown for each one of the text; 0 shows the text.
void set_password_char(wl::Hwnd, char32_t);
void set_cue(wl::Hwnd, const std::string& text);
// Replaces the selection as the user would (an undo step, a change
// notification); false when nothing could be inserted or removed.
bool replace_selection(wl::Hwnd, const std::u16string& text);
bool undo(wl::Hwnd);
bool redo(wl::Hwnd);
bool can_undo(wl::Hwnd);
void copy(wl::Hwnd);
void cut(wl::Hwnd);
void paste(wl::Hwnd);  // by WM_PASTE, so the superclass sees it first
int32_t first_visible_line(wl::Hwnd);
int32_t line_count(wl::Hwnd);
int32_t scroll_x(wl::Hwnd);  // pixels scrolled to the left
// A face's position (characters, a line break one) in the control's
// units, and back.
int32_t units_of_chars(wl::Hwnd, int32_t chars);
int32_t chars_of_units(wl::Hwnd, int32_t units);

// Face operations.
void set_hint(wl::Hwnd, const std::string& text);
// One stop of 16 dialog units, then the face's `tabs` option.
void set_tab_stops(wl::Hwnd, const Cell& face);
// The face's `selected` (a pair! of 1-based inclusive positions) as the
// edit's selection; anything else selects nothing.
void set_selection(wl::Hwnd, const Cell& face);
// The edit's selection into its face's `selected`: none when empty.
void copy_selection(wl::Hwnd);
int32_t text_limit(wl::Hwnd);
// Raises the limit so that `extra` more characters fit beside the text.
void ensure_text_limit(wl::Hwnd, int32_t extra);
// Which scroll bars a text needs in a client of width x height: a line
// is one "M" high, wider than the client when its characters at one "M"
// each are, and then measured (wrapped to the width when `wrap`, else the
// longest such line alone). The text is read in place, each line that
// needs measuring converted alone; `measure` gives a UTF-8 text's extent,
// wrapped to the width it is given when that is above 0.
struct BarsNeeded {
    bool vertical = false, horizontal = false;
};
BarsNeeded scroll_bars_needed(const Cell& text, int32_t width, int32_t height, bool wrap,
                              const std::function<wl::Point(const std::string&, int32_t)>& measure);
// Shows the scroll bars an area's text needs.
void update_scrollbars(wl::Hwnd, const Cell& face);
void set_password(wl::Hwnd, bool hidden);
// An area's text changed: room for 16 more and its scroll bars again.
void area_changed(wl::Hwnd);

// A line that does not wrap, when long, is laid out in pieces side by
// side (true, the default) or whole: both show the same pixels and
// positions, which tests compare.
void lay_out_long_lines_in_pieces(bool);

// Installs the hooks of the classes and the window procedure.
void install();

}  // namespace oru::gui::edit
