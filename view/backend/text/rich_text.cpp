// Rich-text layouts of faces, their queries and backdrops; see rich_text.h.
#include "view/backend/text/rich_text.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/resources.h"
#include "runtime/stack.h"
#include "view/backend/draw/pass.h"
#include "view/backend/face_access.h"
#include "view/backend/render/device.h"
#include "view/backend/render/resources.h"
#include "view/backend/window_proc.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

namespace oru::gui::text {

namespace {

// The records held by resource slots, each with the count of references
// slots hold (a slot letting one go takes one off). A runtime that ends
// forgets its slots without releasing them: the next one's start releases
// what is left here. Never destroyed, so that records outliving the
// process stay reachable.
std::unordered_map<RichLayout*, int>& kept_by_slots = *new std::unordered_map<RichLayout*, int>;

// The layouts made last, newest at the back, each with a reference of its
// own: a face laid out again from inputs it had a moment ago (a box that
// measures and draws one line after another, a view scrolled back by a
// few lines) takes the layout made then rather than shaping its text
// again. Equal inputs make equal layouts, whichever face asked; a record's
// context is set for each use, so a layout made for drawing answers a
// query as one made for it. Only texts up to recent_text_limit bytes are
// kept, so that the cache stays small.
constexpr size_t recent_limit = 96, recent_text_limit = 4096;
std::vector<RichLayout*>& recent = *new std::vector<RichLayout*>;

void forget_recent() {
    std::vector<RichLayout*> left;
    left.swap(recent);
    for (RichLayout* r : left) release(r);
}

// Field names a rich-text face adds to face!, and a font's colour.
i32 tabs_symbol, line_spacing_symbol, handles_symbol, color_symbol;

constexpr double pango_scale = PANGO_SCALE;

Cell field_value(const Cell& face, i32 n) {
    const Cell* f = face::field(face, n);
    return f ? *f : none::value;
}

// The field of that name, or -1 (a face made without it).
i32 field_index(const Cell& face, i32 symbol) {
    return object::find_word(face, word::of_symbol(symbol));
}

bool number_of(const Cell& v, double& out) {
    if (cell::type_of(v) == type::integer) out = i32(v.data2);
    else if (cell::type_of(v) == type::float_) out = cell::get_float(v);
    else return false;
    return std::isfinite(out);
}

bool planar_of(const Cell& v, double& x, double& y) {
    if (cell::type_of(v) == type::pair) {
        x = i32(v.data2), y = i32(v.data3);
        return true;
    }
    if (cell::type_of(v) == type::point2D) {
        x = point::get(v, 0), y = point::get(v, 1);
        return std::isfinite(x) && std::isfinite(y);
    }
    return false;
}

// A box side: the size plus 0.5, truncated; 0 (unbounded) for none.
int32_t box_side(double v) {
    if (!(v > 0)) return 0;
    return int32_t(std::min(v + 0.5, 1e6));
}

// What a layout is made from, read from the face.
struct Inputs {
    Utf8Text text;
    size_t text_hash = 0;  // of text.bytes: the recent layouts are told apart by it first
    StyleList styles;
    render::Ref<render::TextFormat> format;
    PangoFontDescription* font = nullptr;  // the format's, with a size a font takes
    uint32_t para = 0;
    double tab = 0;
    bool spacing_given = false;
    double spacing = 0;
    int32_t width = 0, height = 0;

    Inputs() = default;
    Inputs(const Inputs&) = delete;
    ~Inputs() {
        if (font) pango_font_description_free(font);
    }
};

// Reads the inputs of the face (held on the data stack).
void read_inputs(const Cell* face, Inputs& in) {
    // The format first: making it may allocate (the font's state).
    in.format = render::get_text_format(field_value(*face, face::font));
    in.font = pango_font_description_copy(in.format->font);
    const double size = double(pango_font_description_get_size(in.font)) / pango_scale;
    if (!(size > 0) || size > max_font_pixels) pango_font_description_unset_fields(in.font, PANGO_FONT_MASK_SIZE);

    to_utf8(field_value(*face, face::text), in.text);
    in.text_hash = std::hash<std::string>{}(in.text.bytes);
    // The font's colour first, over the whole text.
    const Cell font = field_value(*face, face::font);
    if (cell::type_of(font) == type::object) {
        const Cell colour = *object::rs_select(font, word::of_symbol(color_symbol));
        if (cell::type_of(colour) == type::tuple && in.text.chars > 0)
            in.styles.styles.push_back({Style::Kind::colour, 0, uint32_t(in.text.bytes.size()), tuple_to_colorref(colour)});
    }
    const Cell data = field_value(*face, face::data);
    if (cell::type_of(data) == type::block && block::rs_length_q(data) > 1) read_style_block(data, in.text, in.styles);

    const Cell para = field_value(*face, face::para);
    const bool rich = face::type_is(*face, "rich-text");
    in.para = cell::type_of(para) == type::object ? render::para_flags(para) : rich ? rich_text_para : other_para;
    if (rich) {
        const i32 tabs = field_index(*face, tabs_symbol);
        double step;
        if (tabs >= 0 && number_of(field_value(*face, tabs), step) && step > 0 && step < 1e6) in.tab = step;
        const i32 spacing = field_index(*face, line_spacing_symbol);
        double s;
        if (spacing >= 0 && number_of(field_value(*face, spacing), s) && s < 1e6) {
            in.spacing_given = true;
            in.spacing = s;
        }
    }
    double w, h;
    if (planar_of(field_value(*face, face::size), w, h)) {
        in.width = box_side(w);
        in.height = box_side(h);
    }
}

bool same_inputs(const RichLayout& r, const Inputs& in, double spacing) {
    return (r.layout || r.ascii) && r.text_hash == in.text_hash && r.text.bytes == in.text.bytes && r.styles == in.styles &&
           pango_font_description_equal(r.font, in.font) && r.para == in.para && r.tab == in.tab &&
           r.spacing == spacing && r.width == in.width && r.height == in.height;
}

PangoContext* new_context() {
    render::Device& d = render::device();
    PangoContext* c = pango_font_map_create_context(d.font_map);
    if (d.language) pango_context_set_language(c, d.language);
    // Glyphs placed and measured unrounded: the same widths at every scale.
    pango_context_set_round_glyph_positions(c, FALSE);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(c, o);
    cairo_font_options_destroy(o);
    return c;
}

bool unscaled(double xx, double xy, double yx, double yy) { return xx == 1 && xy == 0 && yx == 0 && yy == 1; }

// The context set for drawing on cr, or for measuring (no scale). Pango
// lays a layout out again whenever its context is set, even to what it
// was: the context is set only when the scale or the target's font
// options differ from the last ones (a move alone changes no glyph).
void set_context(PangoContext* c, cairo_t* cr) {
    const PangoMatrix* now = pango_context_get_matrix(c);
    if (!cr) {
        if (now && !unscaled(now->xx, now->xy, now->yx, now->yy)) pango_context_set_matrix(c, nullptr);
        return;
    }
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_surface_get_font_options(cairo_get_target(cr), o);
    const uintptr_t options = uintptr_t(cairo_font_options_hash(o)) + 1;
    cairo_font_options_destroy(o);
    const bool same_scale = now ? now->xx == m.xx && now->xy == m.xy && now->yx == m.yx && now->yy == m.yy
                                : unscaled(m.xx, m.xy, m.yx, m.yy);
    if (same_scale && uintptr_t(g_object_get_data(G_OBJECT(c), target_options_key)) == options) return;
    pango_cairo_update_context(cr, c);
    g_object_set_data(G_OBJECT(c), target_options_key, reinterpret_cast<gpointer>(options));
}

// The natural line heights measured last: a face with a line spacing asks
// for its font's at every layout (a console line drawn), and measuring one
// lays a line out. A height holds for its context as long as the context
// is not changed (its serial) and for an equal font. Each entry keeps its
// context, so that no other context takes its address meanwhile; a few
// entries are kept, the oldest going first.
struct NaturalHeight {
    PangoContext* context = nullptr;
    guint serial = 0;
    PangoFontDescription* font = nullptr;
    double height = 0;
};
constexpr size_t natural_limit = 8;
std::vector<NaturalHeight>& naturals = *new std::vector<NaturalHeight>;

void drop_natural(NaturalHeight& n) {
    g_object_unref(n.context);
    pango_font_description_free(n.font);
}

void forget_naturals() {
    std::vector<NaturalHeight> left;
    left.swap(naturals);
    for (NaturalHeight& n : left) drop_natural(n);
}

// The natural line height of the font: one line of "I".
double natural_height(PangoContext* c, const PangoFontDescription* font) {
    const guint serial = pango_context_get_serial(c);
    for (const NaturalHeight& n : naturals)
        if (n.context == c && n.serial == serial && pango_font_description_equal(n.font, font)) return n.height;
    PangoLayout* probe = pango_layout_new(c);
    pango_layout_set_font_description(probe, font);
    pango_layout_set_text(probe, "I", 1);
    PangoRectangle logical;
    pango_layout_get_extents(probe, nullptr, &logical);
    g_object_unref(probe);
    const double height = double(logical.height) / pango_scale;
    if (naturals.size() >= natural_limit) {
        drop_natural(naturals.front());
        naturals.erase(naturals.begin());
    }
    g_object_ref(c);
    naturals.push_back({c, serial, pango_font_description_copy(font), height});
    return height;
}

// The spacing added below each line: the wanted line height less the
// natural one (never less than it).
double extra_spacing(PangoContext* c, const Inputs& in) {
    if (!in.spacing_given) return 0;
    const double natural = natural_height(c, in.font);
    return std::max(in.spacing, natural) - natural;
}

// Whether the record's text, laid out without a width, breaks nowhere when
// laid out at its width: each paragraph runs left to right (a right-to-left
// one would be placed against the right edge) and fits the width with a
// line's height to spare (what a break at a paragraph's end may add, such
// as a hyphen). Texts with tabs, or aligned otherwise than left, are not
// tried.
bool fits_unwrapped(RichLayout& r) {
    if (r.para & (render::para_flag::centre | render::para_flag::right)) return false;
    if (r.text.bytes.find('\t') != std::string::npos) return false;
    PangoLayout* l = r.layout;
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    const int lines = pango_layout_get_line_count(l);
    const int spare = lines > 0 ? logical.height / lines : 0;
    if (logical.x < 0 || int64_t(logical.x) + logical.width + spare > int64_t(r.width) * PANGO_SCALE) return false;
    for (GSList* line = pango_layout_get_lines_readonly(l); line; line = line->next)
        if (static_cast<PangoLayoutLine*>(line->data)->resolved_dir != PANGO_DIRECTION_LTR) return false;
    return true;
}

// The ASCII table of the record's text on its context as set now, or null:
// a text of printable ASCII, its styles colours only, left aligned, in a
// font that has a table (ascii_fonts.h).
const AsciiFont* table_of_text(RichLayout& r) {
    if (!ascii_lines_on() || (r.para & (render::para_flag::centre | render::para_flag::right)) ||
        !plain_ascii(r.text.bytes))
        return nullptr;
    for (const Style& st : r.styles.styles)
        if (st.kind != Style::Kind::colour) return nullptr;
    return ascii_font(r.context, r.font);
}

// Whether the text (one line of the table's glyphs, exactly as Pango lays
// it out unwrapped) wraps in its box: fits_unwrapped's test, without the
// layout.
bool wider_than_box(const RichLayout& r, const AsciiFont& t) {
    return (r.para & render::para_flag::wrap) && r.width > 0 &&
           ascii_width(t, r.text.bytes) + t.height > int64_t(r.width) * PANGO_SCALE;
}

// Gives a text that wraps its width. Pango shapes a paragraph twice when
// it lays it out at a width (once to measure it, again to place it on its
// line) but once without: a text that fits, breaking nowhere, is laid out
// without the width, the same lines at the same places, as long as the
// context does not change (a new scale or font options may measure it
// otherwise: it is tried again then). Else the width is set, and the text
// laid out again, wrapped.
void set_wrapping(RichLayout& r) {
    r.unwrapped = false;
    if (!(r.para & render::para_flag::wrap) || r.width <= 0) return;
    if (pango_layout_get_width(r.layout) < 0) {
        // A text its table measures as too wide is not laid out unwrapped
        // first (a long input line, laid out again at every key).
        const AsciiFont* t = table_of_text(r);
        if (!(t && wider_than_box(r, *t)) && fits_unwrapped(r)) {
            r.unwrapped = true;
            r.serial = pango_context_get_serial(r.context);
            return;
        }
    }
    pango_layout_set_width(r.layout, int(r.width * pango_scale));
    pango_layout_set_wrap(r.layout, PANGO_WRAP_WORD_CHAR);
}

// An unwrapped layout whose context changed is tried again.
void refit(RichLayout& r) {
    if (r.unwrapped && pango_context_get_serial(r.context) != r.serial) set_wrapping(r);
}

// The record's context set for cr (null: measuring).
void use_context(RichLayout& r, cairo_t* cr) {
    set_context(r.context, cr);
    refit(r);
}

// Makes the record's Pango layout from its inputs, on its context.
void make_pango(RichLayout& r) {
    if (r.layout) g_object_unref(r.layout);
    PangoLayout* l = r.layout = pango_layout_new(r.context);
    pango_layout_set_font_description(l, r.font);
    if (r.tab_step > 0 && r.tab_step < 1e6) {
        // One stop: Pango repeats its interval.
        PangoTabArray* tabs = pango_tab_array_new_with_positions(1, FALSE, PANGO_TAB_LEFT, int(r.tab_step * pango_scale));
        pango_layout_set_tabs(l, tabs);
        pango_tab_array_free(tabs);
    }
    if (r.para & render::para_flag::centre) pango_layout_set_alignment(l, PANGO_ALIGN_CENTER);
    else if (r.para & render::para_flag::right) pango_layout_set_alignment(l, PANGO_ALIGN_RIGHT);
    pango_layout_set_text(l, r.text.bytes.data(), int(r.text.bytes.size()));
    PangoAttrList* attrs = make_attributes(r.styles);
    pango_layout_set_attributes(l, attrs);
    pango_attr_list_unref(attrs);
    if (r.spacing > 0) pango_layout_set_spacing(l, int(r.spacing * pango_scale));
    set_wrapping(r);
}

// The ASCII table the record's text is placed from on its context as set
// now, or null: a text that has a table and fits its width (when it wraps)
// with a line's height to spare, as fits_unwrapped asks of a Pango layout.
const AsciiFont* table_for(RichLayout& r) {
    const AsciiFont* t = table_of_text(r);
    return t && !wider_than_box(r, *t) ? t : nullptr;
}

// Whether the record is placed from an ASCII table on its context as set
// now (taking the table for a context set otherwise since); else its Pango
// layout is made, if it was not yet.
bool placed_by_table(RichLayout& r) {
    if (r.ascii && ascii_lines_on()) {
        const guint serial = pango_context_get_serial(r.context);
        if (r.ascii_generation == ascii_generation()) {
            if (serial == r.ascii_serial) return true;
            if (const AsciiFont* t = table_for(r)) {
                r.ascii = t;
                r.ascii_serial = serial;
                return true;
            }
        }
        r.ascii = nullptr;
    }
    if (!r.layout) make_pango(r);
    return false;
}

// The record's Pango layout, made now if it was placed from a table.
PangoLayout* pango_of(RichLayout& r) {
    if (!r.layout) make_pango(r);
    return r.layout;
}

// Makes the layout of the inputs in the record, on its context: placed
// from an ASCII table when one serves, else by Pango.
void make_layout(RichLayout& r, Inputs& in, double spacing) {
    const double size = double(pango_font_description_get_size(in.font)) / pango_scale;
    r.tab_step = in.tab > 0 ? in.tab : 4 * (size > 0 ? size : in.format->size);
    r.text = std::move(in.text);
    r.text_hash = in.text_hash;
    r.styles = std::move(in.styles);
    if (r.font) pango_font_description_free(r.font);
    r.font = in.font;
    in.font = nullptr;
    r.para = in.para;
    r.tab = in.tab;
    r.spacing = spacing;
    r.width = in.width;
    r.height = in.height;
    if (r.layout) g_object_unref(r.layout);
    r.layout = nullptr;
    r.unwrapped = false;
    r.ascii = table_for(r);
    r.ascii_serial = pango_context_get_serial(r.context);
    r.ascii_generation = ascii_generation();
    if (!r.ascii) make_pango(r);
}

// The record a handles block holds in its first value, or null.
RichLayout* record_of(const Cell& handles) {
    if (cell::type_of(handles) != type::block || block::rs_length_q(handles) < 1) return nullptr;
    const Cell h = *block::rs_abs_at(handles, cell::head_index(handles));
    if (cell::type_of(h) != type::handle || handle::class_of(h) != handle::klass::rich_text) return nullptr;
    const i32 slot = handle::resource_of(h);
    if (slot < 0 || !handles::ready() || handles::kind_of(slot) != resource_kinds().native_object) return nullptr;
    auto* object = reinterpret_cast<NativeObject*>(static_cast<uintptr_t>(handles::value(slot)));
    return dynamic_cast<RichLayout*>(object);
}

// The face's `handles` block, made [none handle! none false] when the field
// holds no block of four values. Null without the field.
Cell* handles_of(Cell* face) {
    const i32 field = field_index(*face, handles_symbol);
    if (field < 0) return nullptr;
    Cell* h = face::field(*face, field);
    if (cell::type_of(*h) == type::block && block::rs_length_q(*h) >= 4) return h;
    Cell* made = block::push_only(4);
    block::rs_append(*made, none::value);
    block::rs_append(*made, handle::make(0, handle::klass::rich_text));
    block::rs_append(*made, none::value);
    block::rs_append(*made, logic::make(false));
    object::set_field(object::context_of(*face), field, *made);
    return face::field(*face, field);
}

// Puts the record in the face's handles: in the slot their first value
// names (whose record is released) or a new one, with its own reference,
// then the text and a false flag. May allocate.
void keep_in_face(Cell* face, RichLayout* r) {
    stack::Mark mark;
    Cell* h = handles_of(face);
    if (!h) return;
    Cell* held = stack::push(*h);
    const i32 head = cell::head_index(*held);
    const uintptr_t value = reinterpret_cast<uintptr_t>(static_cast<NativeObject*>(r));
    const Cell first = *block::rs_abs_at(*held, head);
    if (!record_of(*held)) {
        register_resource_kinds();
        r->add_ref();
        kept_by_slots[r]++;
        const i32 slot = handles::add(value, resource_kinds().native_object);
        Cell handle = handle::make(u32(slot), handle::klass::rich_text);
        handle.data3 = u32(slot);
        *block::rs_abs_at_for_write(*held, head) = handle;
    } else if (const i32 slot = handle::resource_of(first); handles::value(slot) != value) {
        // The slot's release routine lets the old record go.
        r->add_ref();
        kept_by_slots[r]++;
        handles::set_value(slot, value);
        block::rs_abs_at_for_write(*held, head)->data2 = u32(slot);
    }
    *block::rs_abs_at_for_write(*held, head + 2) = field_value(*face, face::text);
    *block::rs_abs_at_for_write(*held, head + 3) = logic::make(false);
}

// The face's layout made for cr (null: measuring). With `keep`, a face that
// has `handles` keeps it there (a current one is reused); the answer is a
// new reference either way.
RichLayout* build(Cell* face, cairo_t* cr, bool keep) {
    Inputs in;
    read_inputs(face, in);
    RichLayout* kept = nullptr;
    if (keep) {
        const i32 field = field_index(*face, handles_symbol);
        if (field >= 0) kept = record_of(field_value(*face, field));
        else keep = false;
    }
    PangoContext* context = kept ? kept->context : nullptr;
    if (context) g_object_ref(context);
    else context = new_context();
    set_context(context, cr);
    const double spacing = extra_spacing(context, in);
    if (kept && same_inputs(*kept, in, spacing)) {
        g_object_unref(context);
        refit(*kept);
        kept->add_ref();
        keep_in_face(face, kept);
        return kept;
    }
    // A layout made a moment ago from the same inputs.
    for (size_t i = recent.size(); i-- > 0;) {
        RichLayout* r = recent[i];
        if (r == kept || !same_inputs(*r, in, spacing)) continue;
        g_object_unref(context);
        recent.erase(recent.begin() + ptrdiff_t(i));
        recent.push_back(r);
        use_context(*r, cr);
        r->add_ref();
        if (keep) keep_in_face(face, r);
        return r;
    }
    auto* r = new RichLayout;
    r->context = context;
    make_layout(*r, in, spacing);
    if (r->text.bytes.size() <= recent_text_limit) {
        if (recent.size() >= recent_limit) {
            release(recent.front());
            recent.erase(recent.begin());
        }
        r->add_ref();
        recent.push_back(r);
    }
    if (keep) keep_in_face(face, r);
    return r;
}

// A reference released at the end of a scope.
struct Held {
    RichLayout* r;
    ~Held() { release(r); }
};

// The record a query reads: the face's own when its flag says it is
// current, else one made now.
RichLayout* for_query(Cell* face) {
    const i32 field = field_index(*face, handles_symbol);
    if (field >= 0) {
        const Cell h = field_value(*face, field);
        if (cell::type_of(h) == type::block && block::rs_length_q(h) >= 4) {
            const Cell flag = *block::rs_abs_at(h, cell::head_index(h) + 3);
            RichLayout* r = record_of(h);
            if (r && cell::type_of(flag) == type::logic && !logic::get(flag)) {
                r->add_ref();
                use_context(*r, nullptr);
                return r;
            }
        }
    }
    return build(face, nullptr, true);
}

// Width of a line's text less its trailing white space.
double line_width(PangoLayoutLine* line, const std::string& bytes) {
    const char* begin = bytes.data() + line->start_index;
    const char* end = begin + line->length;
    while (end > begin) {
        const char* prev = g_utf8_find_prev_char(begin, end);
        if (!prev || !g_unichar_isspace(g_utf8_get_char(prev))) break;
        end = prev;
    }
    if (end == begin) return 0;
    int* ranges = nullptr;
    int n = 0;
    pango_layout_line_get_x_ranges(line, line->start_index, int(end - bytes.data()), &ranges, &n);
    int lo = 0, hi = 0;
    for (int i = 0; i < n; i++) {
        lo = i ? std::min(lo, ranges[2 * i]) : ranges[2 * i];
        hi = i ? std::max(hi, ranges[2 * i + 1]) : ranges[2 * i + 1];
    }
    g_free(ranges);
    return double(hi - lo) / pango_scale;
}

// The answers a text placed from a table gives as its one line of glyphs
// side by side: the place of a character (its leading edge at the line's
// top; with its advance and the line's height for code 6), a line's
// height, the size (to the end of the last character that is not a
// space), the count of lines. A point's character is Pango's to find.
bool answer_from_table(RichLayout& r, const Cell& arg, i32 code, Cell& out) {
    if (code == 1 || code == 5 || !placed_by_table(r)) return false;
    const AsciiFont& t = *r.ascii;
    const std::string_view bytes = r.text.bytes;
    switch (code) {
        case 0:
        case 6: {
            const uint32_t at = r.text.byte_of(int64_t(i32(arg.data2)) - 1);
            const int64_t x = ascii_width(t, bytes.substr(0, at));
            double px = double(x) / pango_scale, py = 0;
            if (code == 6) px += (at < bytes.size() ? ascii_width(t, bytes.substr(at, 1)) : 0) / pango_scale, py += t.height / pango_scale;
            out = point::make2D(px, py);
            return true;
        }
        case 2: out = cell::float_(t.height / pango_scale + r.spacing); return true;
        case 3: {
            const size_t end = bytes.find_last_not_of(' ') + 1;
            out = point::make2D(double(ascii_width(t, bytes.substr(0, end))) / pango_scale, t.height / pango_scale + r.spacing);
            return true;
        }
        default: out = cell::integer(1); return true;
    }
}

Cell answer(RichLayout& r, const Cell& arg, i32 code) {
    if (Cell out; answer_from_table(r, arg, code, out)) return out;
    PangoLayout* l = pango_of(r);
    switch (code) {
        case 0:
        case 6: {
            PangoRectangle pos;
            pango_layout_index_to_pos(l, int(r.text.byte_of(int64_t(i32(arg.data2)) - 1)), &pos);
            double x = pos.x / pango_scale, y = std::max(0.0, pos.y / pango_scale);
            if (code == 6) x += pos.width / pango_scale, y += pos.height / pango_scale;
            return point::make2D(x, y);
        }
        case 1:
        case 5: {
            double x = 0, y = 0;
            planar_of(arg, x, y);  // a coordinate that is no number stays 0
            int index = 0, trailing = 0;
            pango_layout_xy_to_index(l, int(std::clamp(x * pango_scale, -1e9, 1e9)),
                                     int(std::clamp(y * pango_scale, -1e9, 1e9)), &index, &trailing);
            if (code == 1 && trailing > 0) {
                const char* p = r.text.bytes.data() + index;
                const char* end = r.text.bytes.data() + r.text.bytes.size();
                for (int i = 0; i < trailing && p < end; i++) p = g_utf8_next_char(p);
                index = int(std::min(p, end) - r.text.bytes.data());
            }
            return cell::integer(r.text.char_of(index) + 1);
        }
        case 2: {
            const i32 pos = i32(arg.data2);
            int line = 0, x = 0;
            if (pos > r.text.chars) line = pango_layout_get_line_count(l) - 1;
            else if (pos >= 1) pango_layout_index_to_line_x(l, int(r.text.byte_of(pos - 1)), FALSE, &line, &x);
            PangoRectangle logical;
            pango_layout_line_get_extents(pango_layout_get_line_readonly(l, std::max(line, 0)), nullptr, &logical);
            return cell::float_(logical.height / pango_scale + r.spacing);
        }
        case 3: {
            double width = 0;
            for (GSList* line = pango_layout_get_lines_readonly(l); line; line = line->next)
                width = std::max(width, line_width(static_cast<PangoLayoutLine*>(line->data), r.text.bytes));
            PangoRectangle logical;
            pango_layout_get_extents(l, nullptr, &logical);
            return point::make2D(width, logical.height / pango_scale + r.spacing);
        }
        default: return cell::integer(pango_layout_get_line_count(l));
    }
}

// The rectangles of the backdrops, per range and line: each line's box
// (its height and the spacing) under the range's visual runs, rounded as
// the whole pixels the rectangles cover.
void backdrops_of(RichLayout& r, double x, double y, std::vector<draw::TextBackdrop>& out) {
    for (const Style& s : r.styles.styles) {
        if (s.kind != Style::Kind::backdrop) continue;
        PangoLayoutIter* it = pango_layout_get_iter(pango_of(r));
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
            const uint32_t first = std::max<uint32_t>(s.start, uint32_t(line->start_index));
            const uint32_t last = std::min<uint32_t>(s.end, uint32_t(line->start_index + line->length));
            if (line->start_index >= int(s.end)) break;
            if (first >= last) continue;
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            int* ranges = nullptr;
            int n = 0;
            pango_layout_line_get_x_ranges(line, int(first), int(last), &ranges, &n);
            for (int i = 0; i < n; i++) {
                const double left = std::trunc(x + ranges[2 * i] / pango_scale + 0.5);
                const double top = std::trunc(y + logical.y / pango_scale + 0.5);
                const double width = std::trunc((ranges[2 * i + 1] - ranges[2 * i]) / pango_scale + 0.5);
                const double height = std::trunc(logical.height / pango_scale + r.spacing + 0.99);
                out.push_back({left, top, width, height, s.value});
            }
            g_free(ranges);
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
    }
}

bool planar_type(u32 t) { return t == type::pair || t == type::point2D; }

PangoLayout* draw_hook(const Cell& face, render::RenderRecord*, cairo_t* cr, double x, double y,
                       std::vector<draw::TextBackdrop>& backdrops, draw::GlyphLine* line) {
    return layout_for_drawing(face, cr, x, y, backdrops, line);
}

// The window's face keeps its layout, but asks for a new one at its next
// query (a new DPI changes nothing measured in face units, but the fonts).
void drop_text_layout(wl::Hwnd h) {
    if (const Cell* f = face::of_window(h)) layout_changed(*f);
}

}  // namespace

void slot_lets_go(NativeObject* object) {
    auto* r = dynamic_cast<RichLayout*>(object);
    if (!r) return;
    const auto at = kept_by_slots.find(r);
    if (at != kept_by_slots.end() && --at->second <= 0) kept_by_slots.erase(at);
}

void layout_changed(const Cell& face) {
    const i32 field = field_index(face, handles_symbol);
    if (field < 0) return;
    const Cell handles = field_value(face, field);
    if (cell::type_of(handles) == type::block && block::rs_length_q(handles) >= 4)
        *block::rs_abs_at_for_write(handles, cell::head_index(handles) + 3) = logic::make(true);
}

RichLayout::RichLayout() = default;

RichLayout::~RichLayout() {
    if (layout) g_object_unref(layout);
    if (context) g_object_unref(context);
    if (font) pango_font_description_free(font);
    kept_by_slots.erase(this);
}

Cell metrics(const Cell& face_in, const Cell& argument, i32 code) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    if (!face::type_is(*face, "rich-text")) fire(ErrorId::script_face_type, field_value(*face, face::type));
    if (cell::type_of(field_value(*face, face::text)) != type::string) return none::value;
    const u32 t = cell::type_of(argument);
    const bool fits = code == 0 || code == 6 || code == 2 ? t == type::integer
                      : code == 1 || code == 5            ? planar_type(t)
                                                          : true;
    if (!fits) fire(ErrorId::script_invalid_type, datatype::make(t));
    Cell* arg = stack::push(argument);
    Held held{for_query(face)};
    return answer(*held.r, *arg, code);
}

PangoLayout* layout_for_drawing(const Cell& face_in, cairo_t* cr, double x, double y, std::vector<draw::TextBackdrop>& backdrops,
                                draw::GlyphLine* line) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    if (cell::type_of(field_value(*face, face::text)) != type::string) return nullptr;
    Held held{build(face, cr, true)};
    RichLayout& r = *held.r;
    if (line && placed_by_table(r)) {
        PangoAttrList* attrs = make_attributes(r.styles);
        ascii_line(*r.ascii, r.text.bytes, attrs, *line);
        pango_attr_list_unref(attrs);
        return nullptr;
    }
    PangoLayout* l = pango_of(r);
    backdrops_of(r, x, y, backdrops);
    return PANGO_LAYOUT(g_object_ref(l));
}

RichLayout* build_for_test(const Cell& face_in) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    RichLayout* r = build(face, nullptr, true);
    pango_of(*r);
    return r;
}

void install() {
    make_style_words();
    tabs_symbol = symbol::make("tabs");
    line_spacing_symbol = symbol::make("line-spacing");
    handles_symbol = symbol::make("handles");
    color_symbol = symbol::make("color");
    draw::rich_text_layout = draw_hook;
    proc_hooks.drop_text_layout = drop_text_layout;
    // Records of a runtime that ended: their slots are gone, and the
    // recent ones were made with its fonts.
    forget_recent();
    forget_naturals();
    forget_ascii_fonts();
    std::unordered_map<RichLayout*, int> left;
    left.swap(kept_by_slots);
    for (const auto& [r, count] : left)
        for (int i = 0; i < count; i++) r->release();
}

}  // namespace oru::gui::text
