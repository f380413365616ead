// Style blocks to styled byte ranges, and those to Pango attributes; see
// styles.h.
#include "view/backend/text/styles.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "view/backend/draw/interpreter.h"
#include "view/backend/utils.h"

#include <algorithm>
#include <cmath>

namespace oru::gui::text {

namespace {

// ORDER STYLE WORDS
enum Word : int32_t { bold, italic, underline, strike, border, backdrop, word_count };
// Indexed by Word, so its order must match the enum's. make_style_words interns each name into
// word_symbols at the same index.
constexpr const char* word_names[word_count] = {"bold", "italic", "underline", "strike", "border", "backdrop"};
// Filled by make_style_words. Until that runs, word_of matches nothing, and every style word is
// reported as a draw error.
i32 word_symbols[word_count];

// Only a cell of type word can match, compared by canonical symbol. Any other type, or a word that
// is not a style word, gives -1.
int32_t word_of(const Cell& v) {
    if (cell::type_of(v) != type::word) return -1;
    const i32 s = symbol::canonical(word::symbol_of(v));
    for (int32_t w = 0; w < word_count; w++)
        if (word_symbols[w] == s) return w;
    return -1;
}

// Integers and floats are sizes. Any other type returns false and leaves out untouched.
bool number_of(const Cell& v, double& out) {
    if (cell::type_of(v) == type::integer) out = i32(v.data2);
    else if (cell::type_of(v) == type::float_) out = cell::get_float(v);
    else return false;
    return true;
}

}  // namespace

void make_style_words() {
    for (int32_t w = 0; w < word_count; w++) word_symbols[w] = symbol::canonical(symbol::make(word_names[w]));
}

void read_style_block(const Cell& block, const Utf8Text& text, StyleList& out) {
    // An absolute index: the loop below runs from the block's head index up to it.
    const i32 tail = series::abs_length_q(block);
    // The current range, in bytes; empty until a pair gives one.
    uint32_t start = 0, end = 0;
    // A style applies to the current range only. One that comes before any pair, or after a pair
    // that clamps to nothing, is dropped.
    auto add = [&](Style::Kind kind, uint32_t value) {
        if (start < end) out.styles.push_back({kind, start, end, value});
    };
    // Nothing read here allocates in the collector's heap: the cells are
    // read by index, each once.
    for (i32 i = cell::head_index(block); i < tail; i++) {
        const Cell v = *block::rs_abs_at(block, i);
        const u32 t = cell::type_of(v);
        double number;
        if (t == type::pair) {
            // Clamped to the text: a start before the first character or
            // past the end, and a negative count, style what they reach.
            const int64_t first = int64_t(i32(v.data2)) - 1;
            const int64_t count = std::max<int64_t>(0, i32(v.data3));
            // Worked example, for a text of 5 characters: 2x10 gives first 1, count 10, last
            // clamp(11, 0, 5) = 5, so the range is byte_of(1) to the byte length. 0x3 gives first
            // -1 and last 2, so the range is byte 0 to byte_of(2).
            const int64_t last = std::clamp<int64_t>(first + count, 0, text.chars);
            start = text.byte_of(std::clamp<int64_t>(first, 0, text.chars));
            end = text.byte_of(last);
        } else if (t == type::tuple) {
            // The stored value is the colour word that make_attributes splits into red, green,
            // blue and transparency bytes.
            add(Style::Kind::colour, tuple_to_colorref(v));
        } else if (t == type::string) {
            Utf8Text name;
            to_utf8(v, name);
            // A name is kept only when a style will use it, so each entry of families is referred
            // to by exactly one family style, through its index.
            if (start < end) {
                out.families.push_back(std::move(name.bytes));
                add(Style::Kind::family, uint32_t(out.families.size() - 1));
            }
        } else if (number_of(v, number)) {
            // Points to pixels; a size no font takes styles nothing.
            const double pixels = number * 96.0 / 72.0;
            // Example: 12 points is 16 pixels, stored as 16 * PANGO_SCALE (1024) = 16384 for an
            // absolute size.
            if (pixels > 0 && pixels <= max_font_pixels) add(Style::Kind::size, uint32_t(std::lround(pixels * PANGO_SCALE)));
        } else {
            const int32_t w = word_of(v);
            if (w == backdrop) {
                uint32_t colour;
                // backdrop uses up the next value as its colour. A missing value, or one that
                // gives no colour, is a draw error at i + 1.
                if (i + 1 >= tail || !draw::colour_of(*block::rs_abs_at(block, i + 1), colour))
                    draw::throw_draw_error(block, i + 1);
                add(Style::Kind::backdrop, colour);
                i++;
                continue;
            }
            if (w < 0) {
                // A block that holds itself is reported as draw-infinite instead of an invalid
                // value.
                if (t == type::block && cell::node(v) == cell::node(block)) draw::throw_draw_infinite(block);
                draw::throw_draw_error(block, i);
            }
            // border has no branch here, so it adds no style.
            if (w == bold) add(Style::Kind::weight, PANGO_WEIGHT_BOLD);
            else if (w == italic) add(Style::Kind::italic, PANGO_STYLE_ITALIC);
            else if (w == underline) add(Style::Kind::underline, PANGO_UNDERLINE_SINGLE);
            else if (w == strike) add(Style::Kind::strike, 1);
            // A line's colour and kind may follow; they are read and passed over.
            if (w == underline || w == strike || w == border) {
                // The tuple is passed over only if it comes first. A tuple after the lit-word is
                // read on the next turn as a text colour.
                if (i + 1 < tail && cell::type_of(*block::rs_abs_at(block, i + 1)) == type::tuple) i++;
                if (i + 1 < tail && cell::type_of(*block::rs_abs_at(block, i + 1)) == type::lit_word) i++;
            }
        }
    }
}

// Pango takes ownership of each attribute passed to insert or change. The caller owns the returned
// list and releases it with pango_attr_list_unref.
PangoAttrList* make_attributes(const StyleList& list) {
    PangoAttrList* attrs = pango_attr_list_new();
    // Once set, this stays set for the rest of the list.
    bool change = false;
    uint32_t last_start = 0;
    auto put = [&](PangoAttribute* a, const Style& s) {
        a->start_index = s.start;
        a->end_index = s.end;
        if (change) pango_attr_list_change(attrs, a);
        else pango_attr_list_insert(attrs, a);
    };
    for (const Style& s : list.styles) {
        // A backdrop makes no attribute and does not count toward the start order.
        if (s.kind == Style::Kind::backdrop) continue;
        // Example: starts 0, 4, 2 insert the first two. The third, and every style after it, goes
        // in by change.
        if (s.start < last_start) change = true;
        last_start = s.start;
        switch (s.kind) {
            case Style::Kind::weight: put(pango_attr_weight_new(PangoWeight(s.value)), s); break;
            case Style::Kind::italic: put(pango_attr_style_new(PangoStyle(s.value)), s); break;
            case Style::Kind::underline: put(pango_attr_underline_new(PangoUnderline(s.value)), s); break;
            case Style::Kind::strike: put(pango_attr_strikethrough_new(TRUE), s); break;
            case Style::Kind::colour: {
                // The colour word holds red in the low byte, then green, then blue. Multiplying by
                // 257 maps 0..255 onto 0..65535; for example, 255 * 257 = 65535.
                const uint16_t r = uint16_t((s.value & 0xFF) * 257), g = uint16_t(((s.value >> 8) & 0xFF) * 257),
                               b = uint16_t(((s.value >> 16) & 0xFF) * 257);
                put(pango_attr_foreground_new(r, g, b), s);
                // The top byte is transparency: 0 gives full alpha (65535), and 255 gives 0.
                put(pango_attr_foreground_alpha_new(uint16_t((255 - (s.value >> 24)) * 257)), s);
                break;
            }
            case Style::Kind::family: put(pango_attr_family_new(list.families[s.value].c_str()), s); break;
            case Style::Kind::size: put(pango_attr_size_new_absolute(int(s.value)), s); break;
            case Style::Kind::backdrop: break;
        }
    }
    return attrs;
}

}  // namespace oru::gui::text
