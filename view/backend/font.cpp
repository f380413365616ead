// Native fonts of font! objects and paragraph styles of faces.
#include "view/backend/font.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/resources.h"
#include "runtime/stack.h"
#include "runtime/system_object.h"
#include "runtime/unicode.h"
#include "view/backend/dpi.h"
#include "view/backend/face_access.h"
#include "view/backend/utils.h"

#include <pango/pangocairo.h>

namespace oru::gui {

Font::Font(const std::string& family_name, int32_t pts, int32_t px) : family(family_name), points(pts), pixels(px) {
    description = pango_font_description_new();
    pango_font_description_set_family(description, family.c_str());
    pango_font_description_set_absolute_size(description, double(pixels) * PANGO_SCALE);
}

Font::~Font() {
    if (description) pango_font_description_free(description);
}

PangoAttrList* Font::attributes() const {
    if (!underline && !strike) return nullptr;
    PangoAttrList* list = pango_attr_list_new();
    if (underline) pango_attr_list_insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (strike) pango_attr_list_insert(list, pango_attr_strikethrough_new(TRUE));
    return list;
}

namespace {

Cell field_of(const Cell& obj, i32 n) {
    if (cell::type_of(obj) != type::object || object::get_size(obj) <= n) return none::value;
    return *object::field_value(object::context_of(obj), n);
}

bool is_object(const Cell& v) { return cell::type_of(v) == type::object; }

// A font! object: one with the fields up to `parent`, so that its state and
// its users have their places. Any other object makes no font.
bool is_font(const Cell& v) { return is_object(v) && object::get_size(v) > font_slot::parent; }

// Whether a value is a word (of any kind) for the name, in any case.
bool word_is(const Cell& v, const char* name) {
    if (!word::any_word_type_q(cell::type_of(v))) return false;
    return symbol::canonical(word::symbol_of(v)) == symbol::canonical(symbol::make_nocase(name));
}

std::string utf8_of(const Cell& str) {
    Cell s = str;
    i32 length = -1;
    const u8* bytes = unicode::to_utf8(s, &length);
    return std::string(reinterpret_cast<const char*>(bytes), size_t(length));
}

// The points of a font: its `size` when an integer above 0, else the size
// system/view/fonts holds, else the default font's.
int32_t points_of(const Cell& font) {
    const Cell size = field_of(font, font_slot::size);
    if (cell::type_of(size) == type::integer && i32(size.data2) > 0) return i32(size.data2);
    static system_object::Path fonts_size("view", "fonts", "size");
    return system_object::integer_at(fonts_size, backend().font_size > 0 ? backend().font_size : 9);
}

// The style words a font asks for: one word, or the words of a block.
void read_style(const Cell& style, Font& f) {
    auto one = [&](const Cell& w) {
        if (word_is(w, "bold")) f.bold = true;
        else if (word_is(w, "italic")) f.italic = true;
        else if (word_is(w, "underline")) f.underline = true;
        else if (word_is(w, "strike")) f.strike = true;
    };
    if (cell::type_of(style) == type::block) {
        const Cell blk = style;
        for (i32 i = cell::head_index(blk); i < series::abs_length_q(blk); i++) one(*block::rs_abs_at(blk, i));
    } else {
        one(style);
    }
}

// A new Font for the fields of a font! object at a DPI.
Font* build(const Cell& font, int32_t dpi) {
    const int32_t points = points_of(font);
    // The character height in whole pixels, truncated.
    const int32_t pixels = int32_t(int64_t(points) * dpi / 72);
    const Cell name = field_of(font, font_slot::name);
    // The whole name: a family's name is not cut short.
    const std::string family = cell::type_of(name) == type::string ? utf8_of(name) : backend().font_name;
    auto* f = new Font(family, points, pixels);
    read_style(field_of(font, font_slot::style), *f);
    if (f->bold) pango_font_description_set_weight(f->description, PANGO_WEIGHT_BOLD);
    if (f->italic) pango_font_description_set_style(f->description, PANGO_STYLE_ITALIC);
    const Cell angle = field_of(font, font_slot::angle);
    if (cell::type_of(angle) == type::integer) f->orientation = i32(angle.data2) * 10;
    const Cell aa = field_of(font, font_slot::anti_alias);
    if (cell::type_of(aa) == type::logic && logic::get(aa)) f->antialias = Font::Antialias::gray;
    else if (word_is(aa, "ClearType")) f->antialias = Font::Antialias::subpixel;
    return f;
}

// A handle! of the font class keeping the Font in the resource table, which
// owns the reference it was made with.
Cell register_font(Font* f) {
    if (!resource_kinds().font) register_resource_kinds();
    const i32 slot = handles::add(reinterpret_cast<uintptr_t>(static_cast<NativeObject*>(f)), resource_kinds().font);
    Cell h = handle::make(u32(slot), handle::klass::font);
    h.data3 = u32(slot);
    return h;
}

// Stores the value at position i (0-based from the head) of the font's
// state block, which is made, or grown with none values, when needed.
void store_state(const Cell& font, i32 i, const Cell& value) {
    stack::Mark mark;
    Cell* held = stack::push(value);
    Cell st = field_of(font, font_slot::state);
    if (cell::type_of(st) != type::block) {
        Cell* made = block::push_only(3);
        for (int k = 0; k < 3; k++) block::rs_append(*made, none::value);
        object::set_field(object::context_of(font), font_slot::state, *made);
        st = *made;
    }
    while (block::rs_length_q(st) <= i) block::rs_append(st, none::value);
    *block::rs_abs_at_for_write(st, cell::head_index(st) + i) = *held;
}

// The handle at position i of a font's state, or none.
Cell state_at(const Cell& font, i32 i) {
    const Cell st = field_of(font, font_slot::state);
    if (cell::type_of(st) != type::block || block::rs_length_q(st) <= i) return none::value;
    return *block::rs_abs_at(st, cell::head_index(st) + i);
}

}  // namespace

Font* font_of_handle(const Cell& h) {
    if (cell::type_of(h) != type::handle || handle::class_of(h) != handle::klass::font) return nullptr;
    const i32 slot = handle::resource_of(h);
    if (!handles::used(slot) || handles::kind_of(slot) != resource_kinds().font || !resource_kinds().font)
        return nullptr;
    return static_cast<Font*>(reinterpret_cast<NativeObject*>(static_cast<uintptr_t>(handles::value(slot))));
}

Font* scaled_font(const Cell& font) { return is_font(font) ? font_of_handle(state_at(font, font_state::scaled)) : nullptr; }

Font* make_font(const Cell& face_in, const Cell& font_in, bool scaled) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    Cell* font = stack::push(font_in);
    if (!is_font(*font)) return nullptr;
    // A font already made at 96 DPI is made again with the scaled one.
    if (scaled && cell::type_of(field_of(*font, font_slot::state)) == type::block) make_font(*face, *font, false);
    Font* f = build(*font, scaled ? dpi_state().dpi : 96);
    const Cell h = register_font(f);
    store_state(*font, scaled ? font_state::scaled : font_state::unscaled, h);
    if (is_object(*face)) link_font_parent(*font, *face);
    return f;
}

Font* get_font(const Cell& face_in, const Cell& font_in) {
    if (!is_font(font_in)) return nullptr;
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    Cell* font = stack::push(font_in);
    if (Font* f = font_of_handle(state_at(*font, font_state::scaled))) {
        if (is_object(*face)) link_font_parent(*font, *face);
        return f;
    }
    return make_font(*face, *font, true);
}

void set_font(wl::Hwnd h, const Cell& face) {
    const Cell font = field_of(face, face::font);
    Font* f = is_object(font) ? get_font(face, font) : nullptr;
    if (!f) f = backend().default_font;
    wl::send_message(h, wl::wm::setfont, reinterpret_cast<wl::WParam>(static_cast<wl::Counted*>(f)), 0);
}

void free_font(const Cell& font_in) {
    if (!is_font(font_in)) return;
    stack::Mark mark;
    Cell* font = stack::push(font_in);
    bool released = false;
    for (i32 i : {font_state::text_format, font_state::scaled, font_state::unscaled}) {
        const Cell h = state_at(*font, i);
        if (cell::type_of(h) != type::handle) continue;
        const i32 slot = handle::resource_of(h);
        if (!handles::used(slot)) continue;
        handles::free(slot, true);
        released = true;
    }
    if (released) object::set_field(object::context_of(*font), font_slot::state, none::value);
}

void update_font(const Cell& font_in, i32 field) {
    switch (field) {
    case font_slot::name:
    case font_slot::size:
    case font_slot::style:
    case font_slot::angle:
    case font_slot::anti_alias: break;
    default: return;  // the colour and the rest are read where the text is drawn
    }
    stack::Mark mark;
    Cell* font = stack::push(font_in);
    free_font(*font);
    make_font(none::value, *font, true);
}

void remake_face_font(wl::Hwnd h) {
    const Cell* held = window_face(h);
    if (!held || !is_object(*held)) return;
    stack::Mark mark;
    Cell* face = stack::push(*held);
    const Cell font = field_of(*face, face::font);
    if (!is_object(font)) return;
    Font* f = make_font(*face, font, true);
    if (!f) return;
    wl::send_message(h, wl::wm::setfont, reinterpret_cast<wl::WParam>(static_cast<wl::Counted*>(f)), 1);
    if (wl::WindowData* d = wl::window_data(h); d && d->inner)
        wl::send_message(d->inner, wl::wm::setfont, reinterpret_cast<wl::WParam>(static_cast<wl::Counted*>(f)), 1);
}

// --- Text metrics ---------------------------------------------------------------

namespace {
// One context for every measure, on Cairo's font map, with metrics that
// are not rounded to whole pixels, so sizes do not depend on the hinting
// of the moment.
PangoContext* measure_context() {
    static PangoContext* context = nullptr;
    if (!context) {
        context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
    }
    return context;
}
}  // namespace

void text_size(const Cell& face_in, const Cell& text_in, double& width, double& height) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    Cell* text = stack::push(text_in);
    const Cell font = field_of(*face, face::font);
    Font* f = is_object(font) ? get_font(*face, font) : nullptr;
    if (!f) f = backend().default_font;
    const std::string utf8 = utf8_of(*text);
    PangoLayout* layout = pango_layout_new(measure_context());
    if (f) pango_layout_set_font_description(layout, f->description);
    if (PangoAttrList* attrs = f ? f->attributes() : nullptr) {
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
    const Kind k = kind_of(*face);
    const wl::Hwnd h = face_handle(*face);
    if ((k == Kind::base || k == Kind::rich_text || k == Kind::window || k == Kind::panel) && h && wl::is_window(h)) {
        pango_layout_set_width(layout, wl::get_client_rect(h).width() * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    const double scale = dpi_state().scale > 0 ? dpi_state().scale : 1.0;
    width = logical.width / scale;
    height = logical.height / scale;
}

// --- Paragraph styles -------------------------------------------------------------

namespace {

enum Across : uint8_t { left, center, right };
enum Down : uint8_t { top, middle, bottom };

// One kind's column: the bits of each alignment, the defaults, the bits
// for wrapping and for not wrapping, and the bits a change may clear.
struct ParaColumn {
    uint32_t across[3];
    uint32_t down[3];
    Across default_across;
    Down default_down;
    uint32_t wrap, no_wrap;
    uint32_t mask;
};

// Base faces read their para where they draw their text; these bits only
// mirror it. An edit's or a text's vertical centring (0x200) is among the
// bits a change may clear, so a text that was centred can be top-aligned
// again.
constexpr ParaColumn base_column{{0, 0x1, 0x2}, {0, 0x4, 0x8}, center, middle, 0x10, 0, 0x2F};
constexpr ParaColumn rich_text_column{{0, 0x1, 0x2}, {0, 0x4, 0x8}, left, top, 0x10, 0, 0x2F};
constexpr ParaColumn push_button_column{{0x100, 0x300, 0x200}, {0x400, 0xC00, 0x800}, center, middle, 0, 0, 0xF00};
constexpr ParaColumn box_button_column{{0x100, 0x300, 0x200}, {0x400, 0xC00, 0x800}, left, middle, 0, 0, 0xF00};
constexpr ParaColumn edit_column{{0, 0x1, 0x2}, {0, 0x200, 0}, left, top, 0, 0xC0, 0x42C3};
constexpr ParaColumn text_column{{0, 0x1, 0x2}, {0, 0x200, 0}, left, top, 0, 0x4000, 0x42C3};

const ParaColumn* column_of(Kind k) {
    switch (k) {
    case Kind::base: return &base_column;
    case Kind::rich_text: return &rich_text_column;
    case Kind::button:
    case Kind::toggle: return &push_button_column;
    case Kind::check:
    case Kind::radio: return &box_button_column;
    case Kind::field:
    case Kind::area: return &edit_column;
    case Kind::text: return &text_column;
    default: return nullptr;
    }
}

}  // namespace

uint32_t get_para_flags(Kind k, const Cell& para_in) {
    const ParaColumn* c = column_of(k);
    if (!c || !is_object(para_in)) return 0;
    const Cell para = para_in;
    const Cell align = field_of(para, para_slot::align), v_align = field_of(para, para_slot::v_align);
    Across across = c->default_across;
    if (word_is(align, "left")) across = left;
    else if (word_is(align, "center")) across = center;
    else if (word_is(align, "right")) across = right;
    Down down = c->default_down;
    if (word_is(v_align, "top")) down = top;
    else if (word_is(v_align, "middle")) down = middle;
    else if (word_is(v_align, "bottom")) down = bottom;
    const Cell wrap = field_of(para, para_slot::wrap);
    const bool wrapping = cell::type_of(wrap) == type::none || (cell::type_of(wrap) == type::logic && logic::get(wrap));
    return c->across[across] | c->down[down] | (wrapping ? c->wrap : c->no_wrap);
}

uint32_t para_mask(Kind k) {
    const ParaColumn* c = column_of(k);
    return c ? c->mask : 0;
}

void update_para(const Cell& face_in, i32) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    const Cell st = field_of(*face, face_field::state);
    const Cell t = field_of(*face, face_field::type);
    if (cell::type_of(st) != type::block || !word::any_word_type_q(cell::type_of(t))) return;
    const Kind k = kind_of(*face);
    if (const uint32_t mask = para_mask(k)) {
        // The window keeps its place, focus and content: its style changes
        // in place, and the controls read their style bits where they lay
        // out their text.
        const wl::Hwnd h = face_handle(*face);
        const uint32_t flags = get_para_flags(k, field_of(*face, face::para));
        if (h && wl::is_window(h)) {
            wl::set_style(h, (wl::get_style(h) & ~mask) | flags);
            wl::invalidate_rect(h, nullptr, true);
        }
    }
    // The next update paints the face again.
    const Cell now = field_of(*face, face_field::state);
    if (cell::type_of(now) == type::block && block::rs_length_q(now) >= 2) {
        Cell* bits = block::rs_abs_at_for_write(now, cell::head_index(now) + 1);
        if (cell::type_of(*bits) == type::integer) *bits = cell::integer(i32(u32(bits->data2) | 0x40000u));
    }
}

}  // namespace oru::gui
