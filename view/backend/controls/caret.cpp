// The caret is not built yet: each operation raises internal/not-done.
#include "view/backend/controls/caret.h"

#include "runtime/fire.h"

namespace oru::gui::caret {

void show(wl::Hwnd, const Cell&) { fire(ErrorId::internal_not_done); }
void hide(wl::Hwnd) { fire(ErrorId::internal_not_done); }
void move(wl::Hwnd, int32_t, int32_t) { fire(ErrorId::internal_not_done); }

}  // namespace oru::gui::caret
