// Edits are not built yet: each operation raises internal/not-done.
#include "view/backend/controls/edit.h"

#include "runtime/fire.h"

namespace oru::gui::edit {

void set_hint(wl::Hwnd, const std::string&) { fire(ErrorId::internal_not_done); }
void set_tab_stops(wl::Hwnd, const Cell&) { fire(ErrorId::internal_not_done); }
void set_selection(wl::Hwnd, const Cell&) { fire(ErrorId::internal_not_done); }
int32_t text_limit(wl::Hwnd) { fire(ErrorId::internal_not_done); }
void ensure_text_limit(wl::Hwnd, int32_t) { fire(ErrorId::internal_not_done); }
void update_scrollbars(wl::Hwnd, const Cell&) { fire(ErrorId::internal_not_done); }
void set_password(wl::Hwnd, bool) { fire(ErrorId::internal_not_done); }

}  // namespace oru::gui::edit
