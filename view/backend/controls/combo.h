// The combo box of drop-down and drop-list faces: a field showing the
// chosen item (a drop-down's field takes typing), a button, and a popup
// list of up to 30 rows under it.
//
// The popup is an override-redirect top-level that holds the mouse while
// it is open; the keyboard stays with the combo box, which steers it. It
// opens on a click (on the button of a drop-down, anywhere on a drop-list),
// Alt+Down or F4; Enter, a click on an item, Alt+Up or F4 choose; Escape,
// a click outside it or the combo box losing the focus cancel. A choice
// that changes the selection tells the parent CBN_SELCHANGE; the field
// takes the chosen item's text. Keys on a closed combo box (Up, Down,
// PageUp, PageDown, Home, End) choose too.
//
// A drop-down's field is an edit child (single line): typing, the caret,
// selection, clipboard and undo are the edit's, and its user changes reach
// the parent as the box's CBN_EDITCHANGE. The box's window text is the
// edit's; the box's focus is the edit's, and the edit hands the popup's
// keys (Alt+Down, Alt+Up, F4, Up, Down, PageUp, PageDown; Enter and Escape
// while open) to the box. A choice sets the edit's text, all selected.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

#include <string>

namespace oru::gui::combo {

// The notification codes a combo box sends its parent (WM_COMMAND's high word).
namespace cbn {
enum : uint32_t { selchange = 1, setfocus = 3, killfocus = 4, editchange = 5, dropdown = 7, closeup = 8 };
}
// The style bit of a drop-list (no typing).
constexpr uint32_t cbs_droplist_bits = 0x3, cbs_dropdownlist = 0x3;
constexpr int32_t max_popup_rows = 30;

wl::LResult window_proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);

void reset(wl::Hwnd);
int32_t add_item(wl::Hwnd, const std::string& text);
int32_t insert_item(wl::Hwnd, int32_t index, const std::string& text);
bool delete_item(wl::Hwnd, int32_t index);
int32_t count(wl::Hwnd);
std::string item_text(wl::Hwnd, int32_t index);
// Selects an item (-1 or out of range: none) without telling the parent;
// the field shows its text (none: a drop-list's field empties), a
// drop-down's edit with its whole text selected.
void set_selection(wl::Hwnd, int32_t index);
int32_t selection(wl::Hwnd);
// The popup list: opened, closed (a choice or a cancel), asked about.
void show_popup(wl::Hwnd, bool show);
bool popup_open(wl::Hwnd);
// The popup window while it is open, else 0.
wl::Hwnd popup_window(wl::Hwnd);
// Whether the window is a combo box.
bool combo_q(wl::Hwnd);
// A drop-down's edit child, else 0.
wl::Hwnd edit_window(wl::Hwnd);

// --- Faces ------------------------------------------------------------------------------

void set_items(wl::Hwnd, const Cell& face);
void select(wl::Hwnd, int32_t index);
// One series action on the face's `data` mirrored item by item.
void update_items(const Cell& face, const Cell& target, const Cell& action, const Cell& added, int32_t index,
                  int32_t count);

}  // namespace oru::gui::combo
