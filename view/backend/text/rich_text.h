// Rich-text layouts: the layout of a rich-text face, made from its `text`,
// `font`, `para`, `size`, `tabs`, `line-spacing` and style block (`data`),
// kept in the face, and the metric queries answered from it. A layout is
// Pango's, or, for a line of printable ASCII in a font with a glyph table
// (ascii_fonts.h), that table's glyphs placed as Pango places them, with a
// Pango layout made only when a query needs one.
//
// A face's `handles` field holds [layout record text flag]: handles/1 a
// handle! (class rich-text) whose external-resource slot (kind
// "native-object") holds the RichLayout below; a rebuilt record takes the
// same slot, which releases the one before. handles/3 is the text value
// the layout was made from; handles/4 true asks for a new layout at the
// next query (size-text sets it). A face without a `handles` field is laid
// out anew for each use and keeps nothing.
//
// A layout belongs to its face: its text's character offsets, its
// backdrops and the inputs it was built from, which a redraw compares to
// reuse it when nothing changed. Each record has a Pango context of its
// own: set for the pass's matrix when drawn, for no matrix when measured,
// with glyph positions and metrics not rounded to pixels, so that a text
// measures the same at every scale.
//
// Building may allocate (a font's text format): faces are copied to the
// data stack first.
#pragma once

#include "runtime/cell.h"
#include "view/backend/draw/pass.h"
#include "view/backend/text/ascii_fonts.h"
#include "view/backend/text/styles.h"
#include "view/backend/text/utf8_text.h"
#include "view/backend/utils.h"
#include "view/backend/wl/wl.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <vector>

namespace oru::gui::text {

// Para flags of a face when its para is no object.
constexpr uint32_t rich_text_para = 0x10;  // left, top, wrapped
constexpr uint32_t other_para = 0x5;       // centred, middle, not wrapped

struct RichLayout : NativeObject {
    PangoContext* context = nullptr;
    PangoLayout* layout = nullptr;
    Utf8Text text;
    size_t text_hash = 0;  // of text.bytes
    // What the layout was made from.
    StyleList styles;
    PangoFontDescription* font = nullptr;
    uint32_t para = 0;
    double tab = 0;      // pixels between tab stops
    double spacing = 0;  // pixels added below each line
    int32_t width = 0, height = 0;
    // The text wraps at `width` but fits it: the layout is left without a
    // width (laid out so, it is the same), as measured on the context at
    // this serial.
    bool unwrapped = false;
    uint32_t serial = 0;
    // A one-line text of printable ASCII placed from a table of its font's
    // glyphs (ascii_fonts.h): its Pango layout is made only when a query
    // asks for it (`layout` is null until then). The table holds for the
    // context at ascii_serial, in its generation.
    const AsciiFont* ascii = nullptr;
    uint32_t ascii_serial = 0, ascii_generation = 0;
    double tab_step = 0;  // the tab stops' interval the layout is made with

    RichLayout();

protected:
    ~RichLayout() override;
};

// A metric query of `text-box-metrics` (code: 0 and 6 a character's
// top-left and bottom-right, 1 the caret at a point, 5 the character at a
// point, 2 a character's line height, 3 the text's size, any other the
// line count). The face must be a rich-text face with a string text; the
// argument is checked against the code (invalid-type). The face's layout
// is made first unless its handles say it is current.
Cell metrics(const Cell& face, const Cell& argument, i32 code);

// The face's layout made for drawing on `cr`, with the rectangles of its
// backdrops (the layout at x, y) appended to `backdrops`: a new reference,
// or null for a face whose text is no string. Given a `line`, a text
// placed from an ASCII table fills it instead (null, line->font set).
PangoLayout* layout_for_drawing(const Cell& face, cairo_t* cr, double x, double y,
                                std::vector<draw::TextBackdrop>& backdrops, draw::GlyphLine* line = nullptr);

// The face's handles ask for a new layout at its next query (the change
// of a face that has no view of its own).
void layout_changed(const Cell& face);

// A resource slot lets go of the object (swept, freed or given another),
// before its reference is dropped: a rich-text record's count of the
// references slots hold goes down by one. Any other object is passed over.
void slot_lets_go(NativeObject* object);

// Builds a record for the face as a query would (no matrix), its Pango
// layout made; a new reference. For the unit tests.
RichLayout* build_for_test(const Cell& face);

// Installs the draw side's hook, the window procedure's hook and the
// style words. At each start-up.
void install();

}  // namespace oru::gui::text
