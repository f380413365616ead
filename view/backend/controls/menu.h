// Menus of faces: a window face's `menu` block becomes its menu bar, any
// other face's (or one starting with `popup`) a context menu shown on a
// right-button press. A chosen item becomes a `menu` event whose picked
// word is the word after the item's text.
//
// An item's id is its position in its own menu (separators count) and its
// data the symbol id of its action word, or -1 when it has none; so the
// item and menu that the last WM_MENUSELECT named find its word again.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

namespace oru::gui::menu {

// Fills `menu` from a menu block (strings, sub-blocks, action words and
// `---` separators); a non-block gives 0.
wl::Hmenu build(const Cell& block, wl::Hmenu menu);
// The window's bar made again from the face's `menu`, or taken away when
// the face asks for none.
void set_bar(wl::Hwnd, const Cell& face);
// Shows the context menu of the face under a right-button press (screen
// point); false when the face has none to show.
bool show_context(wl::Msg& record, wl::Point screen);
// The data of the item at `position` of `menu`; -1 when there is none.
int64_t item_data(wl::Hmenu, uint32_t position);
// A menu item was chosen (WM_COMMAND while a menu was tracked): the `menu`
// event goes to the face that opened the context menu, else to `window`.
void selected(wl::Hwnd window);
// The context menu open now, or 0.
wl::Hmenu open_context();

void install();
void uninstall();

}  // namespace oru::gui::menu
