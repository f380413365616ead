// The list box of text-list faces: its items from the face's `data` and
// its selection (1-based; 0 or less: none).
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

namespace oru::gui::list {

void set_items(wl::Hwnd, const Cell& face);
void select(wl::Hwnd, int32_t index);
// One series action on the face's `data` mirrored item by item.
void update_items(const Cell& face, const Cell& target, const Cell& action, const Cell& added, int32_t index,
                  int32_t count);

}  // namespace oru::gui::list
