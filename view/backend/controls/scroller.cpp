// Scroll-bar controls are not built yet: each operation raises
// internal/not-done.
#include "view/backend/controls/scroller.h"

#include "runtime/fire.h"

namespace oru::gui::scroller {

ScrollInfo info(wl::Hwnd) { fire(ErrorId::internal_not_done); }
void set_info(wl::Hwnd, const ScrollInfo&, bool) { fire(ErrorId::internal_not_done); }

}  // namespace oru::gui::scroller
