// Text of the controls: drawing a label into a rectangle and measuring it,
// over Pango with a backend Font (the one a window got by WM_SETFONT).
//
// Every control lays its text out here, so a measure and the drawing of the
// same text always agree: one Pango context per antialiasing mode, metrics
// rounded to whole pixels (line heights and extents are integers), grey
// antialiasing and no hinting on the headless port, the desktop's Xft
// settings on X11. Text is UTF-8. Tabs stop every 8 average character
// widths of the font unless a tab width is given. The mnemonic rule: "&x"
// shows x (underlined when asked), "&&" shows "&", a lone "&" at the end
// shows itself; `no_prefix` turns the rule off.
//
// The colour is the Cairo source the caller set; nothing here keeps a
// reference to the Font after the call returns.
#pragma once

#include "view/backend/wl/wl.h"

#include <cstdint>
#include <string>

typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;

namespace oru::gui {
struct Font;
}

namespace oru::gui::text {

// Flags of `draw`. The horizontal and vertical placements apply to the
// whole block of lines, within the rectangle.
namespace dt {
enum : uint32_t {
    left = 0, center = 0x1, right = 0x2,        // across
    top = 0, vcenter = 0x4, bottom = 0x8,       // down
    word_break = 0x10,      // wrap at word boundaries within the rectangle's width
    single_line = 0x20,     // line ends do not break (they are dropped)
    no_clip = 0x100,        // draw outside the rectangle too
    calc_rect = 0x400,      // measure only: the rectangle's right and bottom become the text's
    no_prefix = 0x800,      // "&" is an ordinary character
    end_ellipsis = 0x8000,  // a text too wide (or, wrapped, too tall) ends in "…"
    underline_mnemonic = 0x100000,  // "&x" underlines x (else x is shown plain)
};
}

// Draws `utf8` into `rect` (cr's user space) with the font (null: the
// default font) and answers the height of the text in pixels. With
// dt::calc_rect nothing is drawn (cr may be null) and `rect` is grown or
// shrunk to the text's size from its top-left. `tab_width` in pixels; 0
// for 8 average character widths.
int32_t draw(cairo_t* cr, const std::string& utf8, wl::Rect& rect, uint32_t flags, const Font* font,
             int32_t tab_width = 0);

// The size of one line of text with its tabs expanded (line ends are
// dropped), the "&" rule off: width and height in whole pixels.
wl::Point tabbed_extent(const std::string& utf8, const Font* font, int32_t tab_width = 0);

// The font's average character width and line height, whole pixels.
int32_t average_char_width(const Font* font);
int32_t line_height(const Font* font);

// The Pango context and font description `draw` lays a font's text out
// with (null: the default font), for code that shapes text itself and must
// match `draw` to the pixel. Both belong to this file.
PangoContext* context(const Font* font);
const PangoFontDescription* description(const Font* font);

// A text as the "&" rule shows it, and the byte offset in the result of
// the first mnemonic (-1 when none), for controls that look keys up.
std::string strip_mnemonics(const std::string& utf8, int32_t* first_mnemonic = nullptr);

}  // namespace oru::gui::text
