// Lines of printable ASCII placed without a Pango layout.
//
// A console shows thousands of lines, most of them printable ASCII in one
// font, each laid out once when it comes into view; Pango itemizes, shapes
// and breaks every one of them. In a font whose printable ASCII glyphs
// stand alone (each character one glyph with its own advance, whatever its
// neighbours: no ligature, contextual form or kerning between any two of
// them), such a line is the characters' glyphs side by side, and is placed
// here from a table of the 95 glyphs, exactly where Pango places them (as
// Pango's renderer, from the origin cairo's current point keeps).
//
// A table is made for a font on a context set as it is (its matrix, its
// own and its target's font options, resolution, gravity, font map and
// language), once the font has been asked for
// `uses_before_table` times: the table is checked against Pango itself
// (the 95 characters, a text holding every pair of them and one holding
// every pair of those that are no letters, laid out by Pango: one font,
// one glyph per character, no offsets, the same glyph and advance
// everywhere) and against the font's substitution lookups (no ligature,
// contextual or configured lookup takes an ASCII glyph; no shaping tables
// other than OpenType's). A font that fails keeps the Pango road.
#pragma once

#include "view/backend/draw/pass.h"

#include <pango/pangocairo.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace oru::gui::text {

// The g_object data key under which a context's setter keeps a hash of the
// target's font options (plus 1; 0: none), which Pango merges with the
// context's own when the context is set for a Cairo context.
constexpr const char* target_options_key = "options";

// What a context set for a target holds that may change a font's glyphs.
struct State {
    PangoFontMap* font_map = nullptr;
    guint font_map_serial = 0;
    PangoLanguage* language = nullptr;
    double matrix[4] = {1, 0, 0, 1};
    unsigned long options = 0;  // the hash of the context's own font options
    uintptr_t target_options = 0;
    double resolution = 0;
    bool rounded = false;
    int gravity = 0, gravity_hint = 0;
};

struct AsciiFont {
    // What the table was made for.
    PangoFontDescription* font = nullptr;
    State state;
    int uses = 0;
    bool ready = false, refused = false;
    // The font Pango takes for printable ASCII, and each character's glyph,
    // advance and ink (Pango units), from ' ' on.
    PangoFont* pango_font = nullptr;
    PangoGlyph glyph[95] = {};
    int advance[95] = {};
    PangoRectangle ink[95] = {};
    // The line's logical height and its baseline from its top.
    int height = 0, baseline = 0;
};

constexpr int uses_before_table = 8;

// Whether the text is printable ASCII (' ' to '~') with at least one
// character that is not a space.
bool plain_ascii(const std::string& bytes);

// The ready table of the font on the context as it is set now, or null
// (counted as a use: the table is made and checked at the use that reaches
// uses_before_table). Tables live until the runtime starts again.
const AsciiFont* ascii_font(PangoContext* context, const PangoFontDescription* font);

// The line of the text (printable ASCII) in the table's font: its glyphs,
// their places and its ink, with the colour runs of `attrs` (those of the
// text's styles, as the layout would have them).
void ascii_line(const AsciiFont& table, const std::string& bytes, PangoAttrList* attrs, draw::GlyphLine& out);

// The logical width of the text (printable ASCII), in Pango units.
int64_t ascii_width(const AsciiFont& table, std::string_view bytes);

// Turns the ASCII road on or off (tests compare it with Pango's); on at
// start-up. A text placed by a table while the road was on is laid out by
// Pango when drawn or measured while it is off.
void ascii_lines_enabled(bool on);
bool ascii_lines_on();

// Drops every table (a runtime starting again: its fonts are new). A
// table's address is good while the generation is the one it was taken in.
void forget_ascii_fonts();
uint32_t ascii_generation();

}  // namespace oru::gui::text
