// Sliders are not built yet: each operation raises internal/not-done.
#include "view/backend/controls/slider.h"

#include "runtime/fire.h"

namespace oru::gui::slider {

void set_range(wl::Hwnd, int32_t) { fire(ErrorId::internal_not_done); }
void set_position(wl::Hwnd, int32_t) { fire(ErrorId::internal_not_done); }

}  // namespace oru::gui::slider
