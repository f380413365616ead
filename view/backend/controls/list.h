// The list box of text-list faces, and the item texts and row painting it
// shares with the combo box's popup list.
//
// A list box keeps its items as UTF-8 texts in a vector (an append is
// amortised O(1), so 100,000 items cost one pass), its selection (-1: none)
// and its top row. It paints only the rows that show, and scrolls with its
// own vertical bar, whose position is the top row (a full 32-bit value: the
// thumb's track position is read from the bar, never from the message's
// 16-bit word). The user's changes of the selection (keys, clicks, the
// wheel does not select) tell the parent LBN_SELCHANGE; changes made by
// the operations below tell nobody, and no selection-cancel code is ever
// sent (its number reads as a focus change to the parent).
//
// The record lives from WM_CREATE to WM_NCDESTROY.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace oru::gui {
struct Font;
}

namespace oru::gui::list {

// The notification codes a list box sends its parent (WM_COMMAND's high word).
namespace lbn {
enum : uint32_t { selchange = 1, dblclk = 2, setfocus = 4, killfocus = 5 };
}

// --- Items of a face --------------------------------------------------------------------

// Whether a value becomes an item: the string-like types.
bool item_value_q(const Cell&);
// The item texts of a face's `data` (a block, hash or map; anything else
// gives none): its string-like values from the head, in order.
std::vector<std::string> item_texts(const Cell& data);
// The number of string-like values of a block before the absolute index.
int32_t items_before(const Cell& block, int32_t index);

// What mirroring a face's `data` needs of a control holding items.
struct ItemOps {
    int32_t (*count)(wl::Hwnd);  // -1: no such control
    int32_t (*insert)(wl::Hwnd, int32_t index, const std::string&);
    bool (*remove)(wl::Hwnd, int32_t index);
    void (*reset)(wl::Hwnd);
    std::string (*text)(wl::Hwnd, int32_t index);
    int32_t (*selection)(wl::Hwnd);
    void (*select)(wl::Hwnd, int32_t index);
    void (*longest)(wl::Hwnd, const std::string&);  // a new item's text, to widen for; may be null
};
// One series action on a face's `data` (`target` the series acted on,
// `index` absolute in it, `count` values) mirrored on the control's items:
// leaving values deleted before the change, arriving ones inserted after
// it, and a move, or an action that rearranges values in place, brought
// over once done by deletions then insertions. A change inside one item
// string gives that item its new text. Values leaving are released from the
// face, arriving strings bound to it under `data`.
void mirror(wl::Hwnd, const ItemOps&, const Cell& face, const Cell& target, const Cell& action, int32_t index,
            int32_t count);

// --- Row painting, shared with the combo box's popup ------------------------------------

// The colours of a list: background, text, selection and its text (0xRRGGBB).
struct Palette {
    uint32_t back, text, highlight, highlight_text, inactive, inactive_text, border;
};
const Palette& palette(bool dark);
// The height of one row in a font (the default font for null).
int32_t row_height(Font*);
// Paints the text of one row inside `row`, left-padded, vertically centred.
// A row of printable ASCII that one font draws is shaped alone (no layout),
// to the same pixels.
void paint_row_text(cairo_t*, Font*, const std::string& text, const wl::Rect& row, uint32_t color, int32_t dpi);
// For tests: a row painted one way only, by a layout as any text is, or
// shaped alone (false when the text is not such a row).
enum class RowWay { layout, shaped };
bool paint_row_text_by(cairo_t*, Font*, const std::string& text, const wl::Rect& row, uint32_t color, int32_t dpi,
                       RowWay);
// The width of a text in pixels in the font.
int32_t text_width(Font*, const std::string& text);
// The colours the parent gives a control (WM_CTLCOLOR* `message`) over
// the palette's background and text (0xRRGGBB).
void parent_colors(wl::Hwnd, uint32_t message, uint32_t& back, uint32_t& text);
// The font a window was given (WM_SETFONT), else the default font.
Font* window_font(wl::Hwnd);

// --- The list box control ---------------------------------------------------------------

wl::LResult window_proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);

void reset(wl::Hwnd);
// Appends; the new item's index, -1 for a window that is no list box.
int32_t add_item(wl::Hwnd, const std::string& text);
// Inserts before `index`, past the end appends; the new item's index.
int32_t insert_item(wl::Hwnd, int32_t index, const std::string& text);
bool delete_item(wl::Hwnd, int32_t index);
int32_t count(wl::Hwnd);
std::string item_text(wl::Hwnd, int32_t index);
// Selects an item (-1 or out of range: none) without telling the parent;
// the item is scrolled into view.
void set_selection(wl::Hwnd, int32_t index);
int32_t selection(wl::Hwnd);
int32_t top_index(wl::Hwnd);
void set_top_index(wl::Hwnd, int32_t index);
// The item under a client point, or -1.
int32_t item_at(wl::Hwnd, wl::Point client);
// The width in pixels the horizontal bar scrolls over.
void set_horizontal_extent(wl::Hwnd, int32_t pixels);
int32_t horizontal_extent(wl::Hwnd);

// --- Faces ------------------------------------------------------------------------------

void set_items(wl::Hwnd, const Cell& face);
void select(wl::Hwnd, int32_t index);
// One series action on the face's `data` mirrored item by item.
void update_items(const Cell& face, const Cell& target, const Cell& action, const Cell& added, int32_t index,
                  int32_t count);
// The item of a text-list under a screen point (0-based), -1 elsewhere.
int32_t item_at_screen(wl::Hwnd, wl::Point screen);

void install();

}  // namespace oru::gui::list
