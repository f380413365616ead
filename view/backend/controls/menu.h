// The menu bar of a window face, made from its `menu` block.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

namespace oru::gui::menu {

// The window's bar made again from the face's `menu`, or taken away when
// the face asks for none.
void set_bar(wl::Hwnd, const Cell& face);

}  // namespace oru::gui::menu
