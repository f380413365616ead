// The video of camera faces.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

namespace oru::gui::camera {

// The capture set up for a new camera window from the face's `data`,
// `selected` and `ratio`.
void open(wl::Hwnd, const Cell& face);
// Capture device n (1-based) selected and started; none stops it.
void select(wl::Hwnd, const Cell& selected);
void resize(wl::Hwnd);
void stop(wl::Hwnd);
// The camera's image dropped from the face (its `image` became none).
void release_image(wl::Hwnd);
// The current frame pushed as an image!, or none.
Cell* push_frame(wl::Hwnd);

}  // namespace oru::gui::camera
