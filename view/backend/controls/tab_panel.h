// Tab panels: the tabs from the face's `data`, the selected tab, and the
// panes placed in the tab control's display area.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

namespace oru::gui::tab_panel {

// What made the panes be laid out again.
enum class Layout { moved = 1, resized = 2, shown = 9 };

void build_tabs(wl::Hwnd, const Cell& face);
void select_tab(wl::Hwnd, int32_t index);  // 0-based
void layout_panes(wl::Hwnd, Layout);
// A face whose parent is a tab panel moves into the panel's display area.
void adjust_pane(const Cell& face, wl::Hwnd tab_panel);
void update_tabs(const Cell& face, const Cell& target, const Cell& action, const Cell& added, int32_t index,
                 int32_t count);

}  // namespace oru::gui::tab_panel
