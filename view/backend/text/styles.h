// The styles of a rich-text face: its style block read into ranges of the
// layout's UTF-8 text, and those ranges made Pango attributes.
//
// A style block is a flat block: a range pair (first character from 1,
// count), then the styles of that range up to the next pair: `bold`,
// `italic`, `underline` and `strike` (each may be followed by a tuple and
// a lit-word, read and passed over; `border` likewise, with no effect), a
// tuple (text colour), a string (font family), a number (size in points),
// `backdrop` and a colour (a tuple, or a word holding one). A range is
// clamped to the text; an empty one styles nothing. Anything else is an
// error of the draw dialect at that value.
//
// Where ranges overlap, the later entry wins, whatever the starts.
#pragma once

#include "runtime/cell.h"
#include "view/backend/text/utf8_text.h"

#include <pango/pango.h>

#include <cstdint>
#include <string>
#include <vector>

namespace oru::gui::text {

struct Style {
    enum class Kind : uint8_t { weight, italic, underline, strike, colour, family, size, backdrop };
    Kind kind;
    uint32_t start, end;  // bytes of the text, start < end
    uint32_t value;       // a colour word; a size in Pango units; an index in `families`
    bool operator==(const Style&) const = default;
};

struct StyleList {
    std::vector<Style> styles;
    std::vector<std::string> families;
    bool operator==(const StyleList&) const = default;
    void clear() {
        styles.clear();
        families.clear();
    }
};

// Sizes a font takes, in pixels: larger ones are passed over (FreeType
// refuses them and the Cairo context would be lost).
constexpr double max_font_pixels = 65535;

// Interns the style words (once per symbol table, at start-up).
void make_style_words();

// Appends the styles of the block (held by the caller where the collector
// sees it) for the text. Raises draw-invalid at a value that is no style,
// draw-infinite at the block itself.
void read_style_block(const Cell& block, const Utf8Text& text, StyleList& out);

// The attributes of the styles other than backdrops: a later style
// overrides an earlier one where they overlap. Attributes are inserted
// while starts do not decrease (an equal or later start wins by Pango's
// rule) and changed in once one does (the change cuts out what it covers).
// A new list.
PangoAttrList* make_attributes(const StyleList&);

}  // namespace oru::gui::text
