// The camera is not built yet: each operation raises internal/not-done.
#include "view/backend/controls/camera.h"

#include "runtime/fire.h"

namespace oru::gui::camera {

void open(wl::Hwnd, const Cell&) { fire(ErrorId::internal_not_done); }
void select(wl::Hwnd, const Cell&) { fire(ErrorId::internal_not_done); }
void resize(wl::Hwnd) { fire(ErrorId::internal_not_done); }
void stop(wl::Hwnd) { fire(ErrorId::internal_not_done); }
void release_image(wl::Hwnd) { fire(ErrorId::internal_not_done); }
Cell* push_frame(wl::Hwnd) { fire(ErrorId::internal_not_done); }

}  // namespace oru::gui::camera
