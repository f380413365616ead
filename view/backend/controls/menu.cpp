// Menus are not built yet: each operation raises internal/not-done.
#include "view/backend/controls/menu.h"

#include "runtime/fire.h"

namespace oru::gui::menu {

void set_bar(wl::Hwnd, const Cell&) { fire(ErrorId::internal_not_done); }

}  // namespace oru::gui::menu
