// Tab panels are not built yet: each operation raises internal/not-done.
#include "view/backend/controls/tab_panel.h"

#include "runtime/fire.h"

namespace oru::gui::tab_panel {

void build_tabs(wl::Hwnd, const Cell&) { fire(ErrorId::internal_not_done); }
void select_tab(wl::Hwnd, int32_t) { fire(ErrorId::internal_not_done); }
void layout_panes(wl::Hwnd, Layout) { fire(ErrorId::internal_not_done); }
void adjust_pane(const Cell&, wl::Hwnd) { fire(ErrorId::internal_not_done); }
void update_tabs(const Cell&, const Cell&, const Cell&, const Cell&, int32_t, int32_t) {
    fire(ErrorId::internal_not_done);
}

}  // namespace oru::gui::tab_panel
