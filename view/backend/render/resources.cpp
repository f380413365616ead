// Text formats, para flags, UTF-8 for Pango and text layouts; see
// resources.h.
#include "view/backend/render/resources.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/resources.h"
#include "runtime/stack.h"
#include "runtime/system_object.h"
#include "view/backend/render/device.h"

#include <cmath>
#include <vector>

namespace oru::gui::render {

namespace {

// The formats kept in fonts' states. A runtime that ends forgets its
// resource slots without releasing them: the next one's start releases
// the fonts' references here (no pass holds one between runtimes), and
// until then the formats stay reachable (the list is never destroyed, so
// they stay so at the process's end too).
std::vector<TextFormat*>& kept_by_fonts = *new std::vector<TextFormat*>;

}  // namespace

TextFormat::~TextFormat() {
    if (font) pango_font_description_free(font);
    if (tabs) pango_tab_array_free(tabs);
    // Leaving the list keeps release_formats_of_ended_runtimes from releasing a format that is
    // already destroyed.
    std::erase(kept_by_fonts, this);
}

void release_formats_of_ended_runtimes() {
    std::vector<TextFormat*> left;
    // The list is swapped out first because a release that destroys a format erases it from
    // kept_by_fonts; iterating the moved-out copy avoids changing the vector being walked.
    left.swap(kept_by_fonts);
    for (TextFormat* f : left) f->release();
}

namespace {

constexpr double default_points = 9;
constexpr int32_t name_limit = 31;

// The value of an object's field by name, or none.
Cell field_named(const Cell& obj, const char* name) {
    if (cell::type_of(obj) != type::object) return none::value;
    const Cell w = word::of_symbol(symbol::make(name));
    return *object::rs_select(obj, w);
}

bool word_is(const Cell& v, const char* name) {
    if (!word::any_word_type_q(cell::type_of(v))) return false;
    const i32 id = symbol::find(name);
    // The name must already be a known symbol (an id above 0) to match. The comparison is between
    // canonical symbols, so any word whose canonical symbol is the name's matches.
    return id > 0 && symbol::canonical(word::symbol_of(v)) == symbol::canonical(id);
}

// Calls f with each word of a word or a block of words.
template <class F>
void each_word(const Cell& v, F f) {
    if (word::any_word_type_q(cell::type_of(v))) {
        f(v);
        return;
    }
    if (cell::type_of(v) != type::block) return;
    // Only the values from the block's head to its end are visited; values of other types are
    // passed to f as they stand.
    for (i32 i = cell::head_index(v); i < series::abs_length_q(v); i++) f(*block::rs_abs_at(v, i));
}

std::string first_characters(const Cell& str, int32_t limit) {
    std::string all = utf8_of(str);
    // Cut after `limit` characters: count lead bytes.
    int32_t n = 0;
    for (size_t i = 0; i < all.size(); i++) {
        // A byte that is not 10xxxxxx starts a character. When the (limit + 1)th starts, the
        // string is cut before it, e.g. with limit 31 the 32nd character's lead byte ends the
        // result at 31 characters.
        if ((static_cast<unsigned char>(all[i]) & 0xC0) != 0x80 && n++ == limit) return all.substr(0, i);
    }
    return all;
}

TextFormat* new_format(const std::string& family, double points, bool bold, bool italic) {
    auto* f = new TextFormat;
    // Points become pixels at 96 per 72, e.g. the default 9 points gives 12 pixels, set as an
    // absolute size in Pango units.
    f->size = points * 96.0 / 72.0;
    f->font = pango_font_description_new();
    pango_font_description_set_family(f->font, family.c_str());
    pango_font_description_set_absolute_size(f->font, f->size * PANGO_SCALE);
    pango_font_description_set_weight(f->font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(f->font, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return f;
}

double default_size() {
    static system_object::Path path("view", "fonts", "size");
    const Cell* v = system_object::select(path);
    // Only a positive integer is taken from system/view/fonts/size; anything else falls back to 9
    // points.
    if (v && cell::type_of(*v) == type::integer && v->data2 != 0 && i32(v->data2) > 0) return i32(v->data2);
    return default_points;
}

std::string default_family() {
    static system_object::Path path("view", "fonts", "system");
    const Cell* v = system_object::select(path);
    if (v && cell::type_of(*v) == type::string) return first_characters(*v, name_limit);
    return "sans-serif";
}

// The format kept in a state block's second value, or null.
TextFormat* kept_format(const Cell& state) {
    // The state must hold at least two values from its head so that the second one, at head + 1,
    // exists.
    if (cell::type_of(state) != type::block || series::abs_length_q(state) < cell::head_index(state) + 2) return nullptr;
    const Cell h = *block::rs_abs_at(state, cell::head_index(state) + 1);
    if (cell::type_of(h) != type::handle || handle::resource_of(h) < 0) return nullptr;
    const i32 slot = handle::resource_of(h);
    // The slot's kind is checked before the cast, so a handle of another resource kind is never
    // read as a native object. The dynamic_cast gives null for a native object that is not a
    // TextFormat.
    if (handles::kind_of(slot) != resource_kinds().native_object) return nullptr;
    return dynamic_cast<TextFormat*>(reinterpret_cast<NativeObject*>(static_cast<uintptr_t>(handles::value(slot))));
}

}  // namespace

Ref<TextFormat> get_text_format(const Cell& given) {
    const Cell font = given;
    if (cell::type_of(font) != type::object) return Ref<TextFormat>(new_format(default_family(), default_size(), false, false));
    // The mark and the pushed copy keep the font on the data stack while the state block may be
    // allocated below; the mark pops what was pushed when the function returns.
    stack::Mark mark;
    Cell* held = stack::push(font);
    Cell state = field_named(*held, "state");
    // A format already kept in the font is shared: one more reference for the caller, and the font
    // keeps its own.
    if (TextFormat* kept = kept_format(state)) {
        kept->add_ref();
        return Ref<TextFormat>(kept);
    }
    const Cell size = field_named(*held, "size");
    // Only a positive integer size is taken from the font; otherwise default_size applies, e.g. a
    // size of 0 gives the system size or 9 points.
    const double points = cell::type_of(size) == type::integer && i32(size.data2) > 0 ? i32(size.data2) : default_size();
    const Cell name = field_named(*held, "name");
    const std::string family = cell::type_of(name) == type::string ? first_characters(name, name_limit) : default_family();
    bool bold = false, italic = false;
    each_word(field_named(*held, "style"), [&](const Cell& w) {
        bold = bold || word_is(w, "bold");
        italic = italic || word_is(w, "italic");
    });
    TextFormat* f = new_format(family, points, bold, italic);
    // Kept in the font: its state becomes a block of three values when it
    // is not a block, or too short for the format's place.
    const i32 field = object::find_word(*held, word::of_symbol(symbol::make("state")));
    // Without a state field, before handles are ready, or without the native-object kind, the
    // format is not kept and the caller's reference is its only one.
    if (field < 0 || !handles::ready()) return Ref<TextFormat>(f);
    if (register_resource_kinds().native_object <= 0) return Ref<TextFormat>(f);
    if (cell::type_of(state) != type::block) {
        Cell* made = block::push_only(3);
        // The new block holds three none values, so the format's place at index 2 exists at once.
        for (int i = 0; i < 3; i++) block::rs_append(*made, none::value);
        state = *made;
        object::set_field(object::context_of(*held), field, state);
    }
    Cell* kept_state = stack::push(state);
    while (series::abs_length_q(*kept_state) < cell::head_index(*kept_state) + 3) block::rs_append(*kept_state, none::value);
    // From here the format has two references: the one the returned Ref adopts and the font's,
    // which the collector drops with the handle. Listing it in kept_by_fonts lets a later
    // runtime's start release the font's reference if the slot is forgotten.
    f->add_ref();  // the font's reference, dropped by the collector with the handle
    kept_by_fonts.push_back(f);
    const i32 slot = handles::add(reinterpret_cast<uintptr_t>(static_cast<NativeObject*>(f)), resource_kinds().native_object);
    Cell h = handle::make(u32(slot), handle::klass::font);
    h.data3 = u32(slot);
    *block::rs_abs_at_for_write(*kept_state, cell::head_index(*kept_state) + 1) = h;
    return Ref<TextFormat>(f);
}

uint32_t para_flags(const Cell& para) {
    if (cell::type_of(para) != type::object) return 0;
    uint32_t flags = 0;
    const Cell align = field_named(para, "align");
    // Both spellings of centre are accepted, and centre wins over right because right is only
    // tested when the alignment is not centre.
    if (word_is(align, "center") || word_is(align, "centre")) flags |= para_flag::centre;
    else if (word_is(align, "right")) flags |= para_flag::right;
    const Cell valign = field_named(para, "v-align");
    if (word_is(valign, "middle")) flags |= para_flag::middle;
    else if (word_is(valign, "bottom")) flags |= para_flag::bottom;
    const Cell wrap = field_named(para, "wrap?");
    // wrap? counts only when it is a logic! value that is true; any other type leaves wrapping
    // off.
    if (cell::type_of(wrap) == type::logic && wrap.data1) flags |= para_flag::wrap;
    return flags;
}

void set_text_format_para(TextFormat& f, uint32_t flags) { f.para = flags; }

void set_tab_size(TextFormat& f, const Cell& v) {
    // An integer is read from data2 and a float by get_float; any other type leaves the tab stop
    // unchanged.
    if (cell::type_of(v) == type::integer) f.tab = i32(v.data2);
    else if (cell::type_of(v) == type::float_) f.tab = cell::get_float(v);
}

void set_line_spacing(TextFormat& f, const Cell* v) {
    double wanted = 0;
    if (v) {
        if (cell::type_of(*v) == type::integer) wanted = i32(v->data2);
        else if (cell::type_of(*v) == type::float_) wanted = cell::get_float(*v);
        else return;
    }
    const double saved = f.line_spacing;
    // Spacing is cleared so that the probe layout gets no added spacing and measures the font's
    // natural line height, here that of a single "I".
    f.line_spacing = 0;
    TextLayout probe = create_text_layout(f, "I", 0, 0, nullptr);
    PangoRectangle logical;
    pango_layout_get_extents(probe.layout, nullptr, &logical);
    const double natural = double(logical.height) / PANGO_SCALE;
    // The spacing never goes below the natural height, e.g. wanted 10 with a natural 15 gives 15,
    // and no value gives 15. A result that is not finite restores the earlier spacing.
    f.line_spacing = v ? std::max(wanted, natural) : natural;
    if (!std::isfinite(f.line_spacing)) f.line_spacing = saved;
}

std::string utf8_of(const Cell& str) {
    std::string out;
    const i32 head = cell::head_index(str), length = series::abs_length_q(str);
    if (head >= length) return out;
    // The reserve covers one byte for each character from the head; longer encodings grow the
    // string as needed.
    out.reserve(size_t(length - head));
    auto put = [&](u32 cp) {
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            // Two bytes up to U+07FF, e.g. U+00E9 becomes 0xC3 0xA9; three up to U+FFFF; four
            // above.
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    };
    for (i32 i = head; i < length; i++) {
        u32 cp = string::rs_abs_at(str, i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length) {
            const u32 low = string::rs_abs_at(str, i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // A high surrogate followed by a low one is combined, e.g. 0xD83D then 0xDE00
                // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both units are consumed.
                put(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                i++;
                continue;
            }
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
        put(cp);
    }
    return out;
}

TextLayout create_text_layout(TextFormat& f, const std::string& text, double width, double height, cairo_t* cr,
                              const uint32_t* para_given) {
    const uint32_t para = para_given ? *para_given : f.para;
    TextLayout t;
    t.layout = pango_layout_new(device().context);
    // Without a context the layout keeps the device context's settings as they stand.
    if (cr) pango_cairo_update_layout(cr, t.layout);
    pango_layout_set_font_description(t.layout, f.font);
    // Tab stops every four times the size unless the format gives its own step.
    const double step = f.tab > 0 ? f.tab : 4 * f.size;
    // The bounds keep step × PANGO_SCALE within an int. Outside them the layout gets no tab array
    // of its own.
    if (step > 0 && step < 1e6) {
        // The format keeps its tab array and remakes it only when the step changes, so layouts in
        // one format reuse it.
        if (!f.tabs || f.tabs_step != step) {
            if (f.tabs) pango_tab_array_free(f.tabs);
            f.tabs = pango_tab_array_new_with_positions(1, FALSE, PANGO_TAB_LEFT, int(step * PANGO_SCALE));
            f.tabs_step = step;
        }
        pango_layout_set_tabs(t.layout, f.tabs);
    }
    // Wrapping needs a positive width; with width 0 a wrapping format lays out on unbounded lines.
    const bool wrap = (para & para_flag::wrap) && width > 0;
    const PangoAlignment align = (para & para_flag::centre)  ? PANGO_ALIGN_CENTER
                                 : (para & para_flag::right) ? PANGO_ALIGN_RIGHT
                                                             : PANGO_ALIGN_LEFT;
    if (align != PANGO_ALIGN_LEFT) pango_layout_set_alignment(t.layout, align);
    // The break width is rounded up by half a pixel and limited so that its Pango units fit in an
    // int.
    if (wrap && width + 0.5 < 1e6) {
        pango_layout_set_wrap(t.layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_width(t.layout, int((width + 0.5) * PANGO_SCALE));
    }
    pango_layout_set_text(t.layout, text.data(), int(text.size()));
    if (f.line_spacing > 0) {
        // Pango adds spacing between lines: the difference from the natural height.
        PangoLayoutIter* it = pango_layout_get_iter(t.layout);
        PangoRectangle line;
        pango_layout_iter_get_line_extents(it, nullptr, &line);
        pango_layout_iter_free(it);
        // Only the first line is measured: the spacing added is what the format's line spacing
        // exceeds that height by, e.g. 20 − 15 gives 5 pixels between lines.
        const double extra = f.line_spacing - double(line.height) / PANGO_SCALE;
        if (extra > 0 && extra < 1e6) pango_layout_set_spacing(t.layout, int(extra * PANGO_SCALE));
    }
    // An unbounded box needs no placement, so dx and dy stay 0.
    if (width <= 0 && height <= 0) return t;
    PangoRectangle logical;
    pango_layout_get_extents(t.layout, nullptr, &logical);
    const double lx = double(logical.x) / PANGO_SCALE, lw = double(logical.width) / PANGO_SCALE;
    const double lh = double(logical.height) / PANGO_SCALE;
    if (!wrap && width > 0) {
        // Without wrapping, the lines are aligned among themselves; the whole
        // layout is placed in the box here.
        if (align == PANGO_ALIGN_CENTER) t.dx = (width - lw) / 2 - lx;
        else if (align == PANGO_ALIGN_RIGHT) t.dx = width - lw - lx;
    }
    if (height > 0) {
        // For example, height 50 with a logical height of 20 gives dy 15 for middle and 30 for
        // bottom; top leaves dy 0.
        if (para & para_flag::middle) t.dy = (height - lh) / 2;
        else if (para & para_flag::bottom) t.dy = height - lh;
    }
    return t;
}

}  // namespace oru::gui::render
