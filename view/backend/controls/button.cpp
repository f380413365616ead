// Buttons are not built yet: each operation raises internal/not-done.
#include "view/backend/controls/button.h"

#include "runtime/fire.h"

namespace oru::gui::button {

void set_image(wl::Hwnd, const Cell&) { fire(ErrorId::internal_not_done); }
void set_check(wl::Hwnd, int32_t) { fire(ErrorId::internal_not_done); }

}  // namespace oru::gui::button
