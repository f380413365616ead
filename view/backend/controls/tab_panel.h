// Tab panels: the tab control (one row of titles above a display area,
// with scroll arrows at the row's end when the titles do not fit), the
// tabs from the face's `data`, the selected tab, and the panes placed in
// the display area.
//
// A click on another tab asks the parent first (WM_NOTIFY, tcn_selchanging:
// a non-zero answer refuses), then selects and tells it (tcn_selchange); so
// do Left and Right while the control has the focus. Selecting by the
// program (`set_current`) says nothing: the face code sends the two
// notifications itself (`select_tab`), so one selection is one `select`
// and one `change` event.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

#include <string>

namespace oru::gui::tab_panel {

// The control.
void insert_tab(wl::Hwnd, int32_t index, const std::string& title);  // past the end appends
void delete_tab(wl::Hwnd, int32_t index);
void delete_all(wl::Hwnd);
int32_t count(wl::Hwnd);
std::string title(wl::Hwnd, int32_t index);
int32_t current(wl::Hwnd);                  // -1: none
void set_current(wl::Hwnd, int32_t index);  // silent; an index out of range changes nothing
int32_t first_shown(wl::Hwnd);              // the first tab in the row when it scrolls
int32_t row_height(wl::Hwnd);               // the tab row's, in pixels: the font's line and 6, at least 20
// The display area in client pixels: the client less the tab row, inset
// 4, 2, 2 and 3 pixels (left, top, right, bottom).
wl::Rect display_area(wl::Hwnd);
// The tab under a client point, -1 when none.
int32_t tab_at(wl::Hwnd, wl::Point);

// The window procedure of the control's class ("SysTabControl32").
wl::LResult proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);

// The face side.
// What made the panes be laid out again.
enum class Layout { moved = 1, resized = 2, shown = 9 };

// The tabs from the face's `data` (its strings), then the tab `selected`
// names, kept within the tabs; `selected` 1 when it is no integer.
void build_tabs(wl::Hwnd, const Cell& face);
// Selects a tab as a click would, telling the parent before and after.
void select_tab(wl::Hwnd, int32_t index);  // 0-based
void layout_panes(wl::Hwnd, Layout);
// A face whose parent is a tab panel moves into the panel's display area.
void adjust_pane(const Cell& face, wl::Hwnd tab_panel);
// One series action on the face's `data` (or inside one of its titles).
void update_tabs(const Cell& face, const Cell& target, const Cell& action, const Cell& added, int32_t index,
                 int32_t count);

void install();
void uninstall();

}  // namespace oru::gui::tab_panel
