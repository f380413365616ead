// The controls' text: layouts made from one context per antialiasing mode,
// so measuring and drawing agree to the pixel.
#include "view/backend/controls/text.h"

#include "view/backend/init.h"
#include "view/backend/render/device.h"

#include <pango/pangocairo.h>

#include <utility>
#include <vector>

namespace oru::gui::text {

namespace {

bool on_x11() { return wl::running() && std::string(wl::port().name()) == "x11"; }

// The context for a font's antialiasing on the current port. Metrics are
// hinted so that every line is a whole number of pixels high; glyph
// outlines are not hinted headless, so pixels do not depend on the machine.
PangoContext* context_for(const Font* f) {
    static PangoContext* contexts[2][3] = {};
    const bool x11 = on_x11();
    const int aa = f ? int(f->antialias) : 0;
    PangoContext*& c = contexts[x11][aa];
    if (c) return c;
    c = pango_font_map_create_context(render::device().font_map);
    pango_context_set_language(c, render::device().language);
    pango_cairo_context_set_resolution(c, 96.0);
    cairo_font_options_t* o = x11 ? render::font_options(true) : cairo_font_options_create();
    if (!x11) {
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    } else if (aa == int(Font::Antialias::gray)) {
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    } else if (aa == int(Font::Antialias::subpixel)) {
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_SUBPIXEL);
    }
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(c, o);
    cairo_font_options_destroy(o);
    return c;
}

const Font* font_or_default(const Font* f) { return f ? f : backend().default_font; }

// A description for when not even the default font exists (the backend not
// started): the sans-serif family at 12 px, which 9 pt is at 96 DPI.
PangoFontDescription* fallback_description() {
    static PangoFontDescription* d = nullptr;
    if (!d) {
        d = pango_font_description_from_string("sans-serif");
        pango_font_description_set_absolute_size(d, 12.0 * PANGO_SCALE);
    }
    return d;
}

// The text as shown and the byte ranges to underline.
struct Shown {
    std::string text;
    std::vector<std::pair<int32_t, int32_t>> marks;
};

int32_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

Shown shown_text(const std::string& in, uint32_t flags) {
    Shown s;
    s.text.reserve(in.size());
    const bool prefix = !(flags & dt::no_prefix);
    for (size_t i = 0; i < in.size(); i++) {
        const char c = in[i];
        if ((flags & dt::single_line) && (c == '\n' || c == '\r')) continue;
        if (prefix && c == '&' && i + 1 < in.size()) {
            if (in[i + 1] == '&') {
                s.text += '&';
                i++;
                continue;
            }
            const size_t n = std::min(size_t(utf8_length(static_cast<unsigned char>(in[i + 1]))), in.size() - i - 1);
            const int32_t at = int32_t(s.text.size());
            s.text.append(in, i + 1, n);
            s.marks.emplace_back(at, int32_t(s.text.size()));
            i += n;
            continue;
        }
        s.text += c;
    }
    return s;
}

int32_t average_width(PangoContext* c, const PangoFontDescription* d) {
    PangoFontMetrics* m = pango_context_get_metrics(c, d, nullptr);
    const int32_t w = (pango_font_metrics_get_approximate_char_width(m) + PANGO_SCALE / 2) / PANGO_SCALE;
    pango_font_metrics_unref(m);
    return w > 0 ? w : 1;
}

// A layout of the shown text. `width` and `height` are the room in pixels
// (wrapping and ellipsis need them; below 1: none).
PangoLayout* make_layout(const Shown& s, uint32_t flags, const Font* given, int32_t tab_width, int32_t width,
                         int32_t height) {
    const Font* f = font_or_default(given);
    PangoContext* c = context_for(f);
    const PangoFontDescription* d = f ? f->description : fallback_description();
    PangoLayout* layout = pango_layout_new(c);
    pango_layout_set_font_description(layout, d);
    PangoAttrList* attrs = f ? f->attributes() : nullptr;
    if (!s.marks.empty() && (flags & dt::underline_mnemonic)) {
        if (!attrs) attrs = pango_attr_list_new();
        for (const auto& [from, to] : s.marks) {
            PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
            u->start_index = guint(from), u->end_index = guint(to);
            pango_attr_list_insert(attrs, u);
        }
    }
    if (attrs) {
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    // Two stops: Pango repeats the distance between the last two. Only a
    // text with a tab needs them, and the average width costs a metrics
    // look-up (most of a short label's layout).
    if (s.text.find('\t') != std::string::npos) {
        const int32_t tw = tab_width > 0 ? tab_width : 8 * average_width(c, d);
        PangoTabArray* tabs = pango_tab_array_new_with_positions(2, TRUE, PANGO_TAB_LEFT, tw, PANGO_TAB_LEFT, 2 * tw);
        pango_layout_set_tabs(layout, tabs);
        pango_tab_array_free(tabs);
    }
    if (flags & dt::single_line) pango_layout_set_single_paragraph_mode(layout, TRUE);
    const bool wrap = (flags & dt::word_break) && !(flags & dt::single_line) && width > 0;
    if (wrap) {
        pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    }
    if ((flags & dt::end_ellipsis) && width > 0) {
        pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        // Wrapped text keeps the lines that fit and ends the last in "…";
        // unwrapped text ends each line that is too wide in it.
        if (wrap && height > 0) pango_layout_set_height(layout, height * PANGO_SCALE);
    }
    if (flags & dt::center) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    else if (flags & dt::right) pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
    pango_layout_set_text(layout, s.text.data(), int(s.text.size()));
    return layout;
}

}  // namespace

std::string strip_mnemonics(const std::string& utf8, int32_t* first) {
    Shown s = shown_text(utf8, 0);
    if (first) *first = s.marks.empty() ? -1 : s.marks.front().first;
    return std::move(s.text);
}

int32_t draw(cairo_t* cr, const std::string& utf8, wl::Rect& rect, uint32_t flags, const Font* font, int32_t tab_width) {
    const Shown s = shown_text(utf8, flags);
    PangoLayout* layout = make_layout(s, flags, font, tab_width, rect.width(), rect.height());
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    if ((flags & dt::calc_rect) || !cr) {
        rect.right = rect.left + logical.width;
        rect.bottom = rect.top + logical.height;
        g_object_unref(layout);
        return logical.height;
    }
    // A layout with a width places its lines within it already; one without
    // is placed as a block. Offsets are whole pixels so glyphs stay sharp.
    int32_t x = rect.left;
    if (pango_layout_get_width(layout) < 0) {
        const int32_t room = rect.width() - logical.width;
        x = rect.left - logical.x + ((flags & dt::center) ? room / 2 : (flags & dt::right) ? room : 0);
    }
    const int32_t room = rect.height() - logical.height;
    const int32_t y = rect.top - logical.y + ((flags & dt::vcenter) ? room / 2 : (flags & dt::bottom) ? room : 0);
    cairo_save(cr);
    if (!(flags & dt::no_clip)) {
        cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
        cairo_clip(cr);
    }
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_new_path(cr);
    cairo_restore(cr);
    g_object_unref(layout);
    return logical.height;
}

wl::Point tabbed_extent(const std::string& utf8, const Font* font, int32_t tab_width) {
    const Shown s = shown_text(utf8, dt::no_prefix | dt::single_line);
    PangoLayout* layout = make_layout(s, dt::single_line, font, tab_width, 0, 0);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return {logical.width, logical.height};
}

int32_t average_char_width(const Font* given) {
    const Font* f = font_or_default(given);
    return average_width(context_for(f), f ? f->description : fallback_description());
}

PangoContext* context(const Font* font) { return context_for(font_or_default(font)); }

const PangoFontDescription* description(const Font* font) {
    const Font* f = font_or_default(font);
    return f ? f->description : fallback_description();
}

int32_t line_height(const Font* font) {
    // Asked at every list row and bar update, so kept per context and
    // description: a layout made only to measure costs a shaping pass.
    struct Measured {
        PangoContext* context;
        PangoFontDescription* description;
        int32_t height;
    };
    static std::vector<Measured> measured;
    const Font* f = font_or_default(font);
    PangoContext* c = context_for(f);
    const PangoFontDescription* d = f ? f->description : fallback_description();
    for (const Measured& m : measured)
        if (m.context == c && pango_font_description_equal(m.description, d)) return m.height;
    const int32_t height = tabbed_extent("", font).y;
    if (measured.size() >= 64) {
        for (Measured& m : measured) pango_font_description_free(m.description);
        measured.clear();
    }
    measured.push_back({c, pango_font_description_copy(d), height});
    return height;
}

}  // namespace oru::gui::text
