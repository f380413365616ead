// A string's characters as the UTF-8 that Pango lays out, with the byte
// offset of each character, so that positions in characters (what scripts
// count) and byte indexes (what Pango counts) convert both ways.
//
// The text is converted once per layout and the table kept with it: a
// query converts through the table of the text the layout was made from,
// even when the string has changed since. A buffer of one byte a character
// holds ASCII only, whose offsets are the indexes: it needs no table.
// Characters Pango refuses become U+FFFD (U+0000, a lone surrogate, a value
// beyond U+10FFFF); a surrogate pair stored as two characters gives one
// character of four bytes, the offset of its second half being the end of
// those bytes.
#pragma once

#include "runtime/cell.h"

#include <cstdint>
#include <string>
#include <vector>

namespace oru::gui::text {

struct Utf8Text {
    std::string bytes;
    // offsets[i]: the byte offset of character i, for i in 0..chars
    // (offsets[chars] is the byte length). Empty when every character is one
    // byte.
    std::vector<uint32_t> offsets;
    int32_t chars = 0;

    // The byte offset of character `index`, the index clamped to 0..chars.
    uint32_t byte_of(int64_t index) const;
    // The last character whose offset is at or before `byte` (chars past
    // the end).
    int32_t char_of(int64_t byte) const;
};

// Converts the string from its head index; anything else gives the empty
// text.
void to_utf8(const Cell& string, Utf8Text& out);

}  // namespace oru::gui::text
