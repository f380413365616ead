// Lines of printable ASCII placed without a Pango layout; see ascii_fonts.h.
#include "view/backend/text/ascii_fonts.h"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace oru::gui::text {

namespace {

constexpr int first_char = ' ', char_count = 95;

// At most this many ready tables (fonts at scales) and entries of any kind
// (fonts still counted, or refused): past them fonts keep the Pango road.
// Entries are never dropped while the runtime runs, so that a layout may
// hold its table's address.
constexpr size_t ready_limit = 32, entry_limit = 256;
size_t ready_count = 0;

std::vector<std::unique_ptr<AsciiFont>>& tables = *new std::vector<std::unique_ptr<AsciiFont>>;
bool enabled = true;
uint32_t generation = 0;

void drop(AsciiFont& t) {
    if (t.font) pango_font_description_free(t.font);
    if (t.pango_font) g_object_unref(t.pango_font);
}

State state_of(PangoContext* c) {
    State s;
    s.font_map = pango_context_get_font_map(c);
    s.font_map_serial = s.font_map ? pango_font_map_get_serial(s.font_map) : 0;
    s.language = pango_context_get_language(c);
    if (const PangoMatrix* m = pango_context_get_matrix(c)) {
        s.matrix[0] = m->xx, s.matrix[1] = m->xy, s.matrix[2] = m->yx, s.matrix[3] = m->yy;
    }
    if (const cairo_font_options_t* o = pango_cairo_context_get_font_options(c)) s.options = cairo_font_options_hash(o) + 1;
    // The target's font options, which the context merges with its own
    // when set for a Cairo context: kept on the context by whoever sets it.
    s.target_options = uintptr_t(g_object_get_data(G_OBJECT(c), target_options_key));
    s.resolution = pango_cairo_context_get_resolution(c);
    s.rounded = pango_context_get_round_glyph_positions(c);
    s.gravity = int(pango_context_get_base_gravity(c));
    s.gravity_hint = int(pango_context_get_gravity_hint(c));
    return s;
}

bool same_state(const State& a, const State& b) {
    return a.font_map == b.font_map && a.font_map_serial == b.font_map_serial && a.language == b.language &&
           a.options == b.options && a.target_options == b.target_options && a.resolution == b.resolution &&
           a.rounded == b.rounded && a.gravity == b.gravity && a.gravity_hint == b.gravity_hint &&
           std::equal(a.matrix, a.matrix + 4, b.matrix);
}

// The text laid out by Pango on the context in the font: its one line, or
// null (the layout, when made, is handed back to be let go).
PangoLayoutLine* one_line(PangoContext* c, const PangoFontDescription* font, const std::string& text, PangoLayout*& l) {
    l = pango_layout_new(c);
    pango_layout_set_font_description(l, font);
    pango_layout_set_text(l, text.data(), int(text.size()));
    return pango_layout_get_line_count(l) == 1 ? pango_layout_get_line_readonly(l, 0) : nullptr;
}

// Whether each glyph of the line's runs is the table's glyph of its
// character, with its advance, in the table's font, left to right, one
// glyph per character, none off its place.
bool glyphs_as_table(const AsciiFont& t, PangoLayoutLine* line, const std::string& text) {
    size_t seen = 0;
    for (GSList* r = line->runs; r; r = r->next) {
        const auto* run = static_cast<const PangoGlyphItem*>(r->data);
        const PangoItem* item = run->item;
        const PangoGlyphString* g = run->glyphs;
        if (item->analysis.font != t.pango_font || (item->analysis.level & 1) || g->num_glyphs != item->length)
            return false;
        for (int i = 0; i < g->num_glyphs; i++) {
            const size_t at = size_t(item->offset + i);
            if (g->log_clusters[i] != i || at >= text.size()) return false;
            const int k = static_cast<unsigned char>(text[at]) - first_char;
            const PangoGlyphInfo& info = g->glyphs[i];
            if (k < 0 || k >= char_count || info.glyph != t.glyph[k] || info.geometry.width != t.advance[k] ||
                info.geometry.x_offset != 0 || info.geometry.y_offset != 0)
                return false;
        }
        seen += size_t(g->num_glyphs);
    }
    return seen == text.size();
}

// Each character's glyph, advance and ink, read from Pango's layout of the
// 95 characters.
bool read_glyphs(AsciiFont& t, PangoContext* c) {
    std::string all;
    for (int k = 0; k < char_count; k++) all += char(first_char + k);
    PangoLayout* l = nullptr;
    PangoLayoutLine* line = one_line(c, t.font, all, l);
    bool ok = line && line->runs && !line->runs->next;
    if (ok) {
        const auto* run = static_cast<const PangoGlyphItem*>(line->runs->data);
        const PangoGlyphString* g = run->glyphs;
        ok = g->num_glyphs == char_count;
        for (int k = 0; ok && k < char_count; k++) {
            const PangoGlyph glyph = g->glyphs[k].glyph;
            ok = !(glyph & PANGO_GLYPH_UNKNOWN_FLAG);
            t.glyph[k] = glyph;
            t.advance[k] = g->glyphs[k].geometry.width;
        }
        if (ok) {
            t.pango_font = PANGO_FONT(g_object_ref(run->item->analysis.font));
            ok = glyphs_as_table(t, line, all);
        }
        PangoRectangle logical;
        pango_layout_get_extents(l, nullptr, &logical);
        t.height = logical.height;
        t.baseline = pango_layout_get_baseline(l);
        ok = ok && logical.x == 0 && logical.y == 0 && t.height > 0;
    }
    if (l) g_object_unref(l);
    if (!ok) return false;
    for (int k = 0; k < char_count; k++)
        if (t.glyph[k] != PANGO_GLYPH_EMPTY) pango_font_get_glyph_extents(t.pango_font, t.glyph[k], &t.ink[k], nullptr);
    return true;
}

// Every ordered pair of the characters once: a de Bruijn sequence.
std::string all_pairs(const std::string& chars) {
    const int k = int(chars.size());
    std::string out;
    std::vector<int> a(3, 0);
    const auto walk = [&](auto& self, int step, int period) -> void {
        if (step > 2) {
            if (2 % period == 0)
                for (int i = 1; i <= period; i++) out += chars[size_t(a[size_t(i)])];
            return;
        }
        a[size_t(step)] = a[size_t(step - period)];
        self(self, step + 1, period);
        for (int j = a[size_t(step - period)] + 1; j < k; j++) {
            a[size_t(step)] = j;
            self(self, step + 1, step);
        }
    };
    walk(walk, 1, 1);
    out += out[0];  // the pair that wraps around
    return out;
}

// Whether a substitution lookup that may join or change characters by
// their neighbours (ligatures, contextual forms, localized forms, and any
// feature the font's configuration turns on) takes an ASCII glyph, for
// Latin or the default script: the font's glyphs of three or more
// characters are not checked by the pairs. A font shaped by other tables
// than OpenType's (morx, Silf) is refused.
bool substitutes_ascii(const AsciiFont& t) {
    hb_font_t* hb = pango_font_get_hb_font(t.pango_font);
    if (!hb) return true;
    hb_face_t* face = hb_font_get_face(hb);
    for (const hb_tag_t other : {HB_TAG('m', 'o', 'r', 'x'), HB_TAG('m', 'o', 'r', 't'), HB_TAG('S', 'i', 'l', 'f')}) {
        hb_blob_t* blob = hb_face_reference_table(face, other);
        const bool present = hb_blob_get_length(blob) > 0;
        hb_blob_destroy(blob);
        if (present) return true;
    }
    hb_set_t* ascii = hb_set_create();
    for (int k = 0; k < char_count; k++) hb_set_add(ascii, t.glyph[k]);
    const hb_tag_t scripts[] = {HB_TAG('l', 'a', 't', 'n'), HB_OT_TAG_DEFAULT_SCRIPT, HB_TAG_NONE};
    std::vector<hb_tag_t> features = {HB_TAG('l', 'i', 'g', 'a'), HB_TAG('c', 'l', 'i', 'g'), HB_TAG('c', 'a', 'l', 't'),
                                      HB_TAG('r', 'l', 'i', 'g'), HB_TAG('r', 'c', 'l', 't'), HB_TAG('r', 'v', 'r', 'n'),
                                      HB_TAG('l', 'o', 'c', 'l')};
    hb_feature_t configured[32];
    guint n = 0;
    pango_font_get_features(t.pango_font, configured, 32, &n);
    for (guint i = 0; i < n && i < 32; i++)
        if (configured[i].value) features.push_back(configured[i].tag);
    features.push_back(HB_TAG_NONE);
    hb_set_t* lookups = hb_set_create();
    hb_ot_layout_collect_lookups(face, HB_OT_TAG_GSUB, scripts, nullptr, features.data(), lookups);
    bool found = false;
    hb_set_t* input = hb_set_create();
    for (hb_codepoint_t i = HB_SET_VALUE_INVALID; !found && hb_set_next(lookups, &i);) {
        hb_set_clear(input);
        hb_ot_layout_lookup_collect_glyphs(face, HB_OT_TAG_GSUB, i, nullptr, input, nullptr, nullptr);
        hb_set_intersect(input, ascii);
        found = !hb_set_is_empty(input);
    }
    hb_set_destroy(input);
    hb_set_destroy(lookups);
    hb_set_destroy(ascii);
    return found;
}

// Whether Pango lays out every pair of the characters as the table says.
bool pairs_as_table(const AsciiFont& t, PangoContext* c, const std::string& chars) {
    const std::string pairs = all_pairs(chars);
    PangoLayout* l = nullptr;
    PangoLayoutLine* line = one_line(c, t.font, pairs, l);
    bool ok = line && glyphs_as_table(t, line, pairs);
    if (ok) {
        PangoRectangle logical;
        pango_layout_get_extents(l, nullptr, &logical);
        ok = logical.x == 0 && logical.y == 0 && logical.height == t.height && pango_layout_get_baseline(l) == t.baseline;
    }
    g_object_unref(l);
    return ok;
}

// Checks the pairs of all 95 characters (a text with letters: shaped as
// Latin) and the pairs of the characters that are no letters (a text of
// them alone is shaped for the font's default script).
bool make_table(AsciiFont& t, PangoContext* c) {
    if (!read_glyphs(t, c) || substitutes_ascii(t)) return false;
    std::string all, others;
    for (int k = 0; k < char_count; k++) {
        const char ch = char(first_char + k);
        all += ch;
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) others += ch;
    }
    return pairs_as_table(t, c, all) && pairs_as_table(t, c, others);
}

}  // namespace

bool plain_ascii(const std::string& bytes) {
    bool ink = false;
    for (const char ch : bytes) {
        if (ch < first_char || ch > '~') return false;
        ink = ink || ch != ' ';
    }
    return ink;
}

const AsciiFont* ascii_font(PangoContext* context, const PangoFontDescription* font) {
    if (!enabled) return nullptr;
    const State s = state_of(context);
    AsciiFont* t = nullptr;
    for (auto& e : tables)
        if (same_state(e->state, s) && pango_font_description_equal(e->font, font)) {
            t = e.get();
            break;
        }
    if (!t) {
        if (tables.size() >= entry_limit) return nullptr;
        auto made = std::make_unique<AsciiFont>();
        made->font = pango_font_description_copy(font);
        made->state = s;
        t = made.get();
        tables.push_back(std::move(made));
    }
    if (t->ready) return t;
    if (t->refused || ++t->uses < uses_before_table || ready_count >= ready_limit) return nullptr;
    t->ready = make_table(*t, context);
    t->refused = !t->ready;
    if (t->ready) ready_count++;
    return t->ready ? t : nullptr;
}

void ascii_line(const AsciiFont& t, const std::string& bytes, PangoAttrList* attrs, draw::GlyphLine& out) {
    const int n = int(bytes.size());
    out.font = t.pango_font;
    out.glyphs.resize(size_t(n));
    out.x.resize(size_t(n));
    out.baseline = t.baseline;
    // The ink: every glyph's that has some, placed, as Pango joins them.
    int x = 0, left = 0, right = 0, top = 0, bottom = 0;
    bool inked = false;
    for (int i = 0; i < n; i++) {
        const int k = static_cast<unsigned char>(bytes[size_t(i)]) - first_char;
        out.glyphs[size_t(i)] = t.glyph[k];
        out.x[size_t(i)] = x;
        const PangoRectangle& ink = t.ink[k];
        if (ink.width != 0 && ink.height != 0) {
            const int l = x + ink.x, r = l + ink.width, tp = ink.y, b = tp + ink.height;
            if (!inked) left = l, right = r, top = tp, bottom = b, inked = true;
            else left = std::min(left, l), right = std::max(right, r), top = std::min(top, tp), bottom = std::max(bottom, b);
        }
        x += t.advance[k];
    }
    out.ink = inked ? PangoRectangle{left, t.baseline + top, right - left, bottom - top} : PangoRectangle{0, 0, 0, 0};
    // The runs: one for each range of the attributes, as Pango splits a
    // line's runs where any attribute starts or ends.
    out.runs.clear();
    PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
    do {
        int start = 0, end = 0;
        pango_attr_iterator_range(it, &start, &end);
        start = std::clamp(start, 0, n), end = std::clamp(end, 0, n);
        if (start >= end) continue;
        draw::GlyphLine::Run run{start, end, false, 0, 0, 0, 0};
        if (const auto* colour = reinterpret_cast<const PangoAttrColor*>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND))) {
            run.coloured = true;
            run.red = colour->color.red, run.green = colour->color.green, run.blue = colour->color.blue;
            if (const auto* alpha = reinterpret_cast<const PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND_ALPHA)))
                run.alpha = uint16_t(alpha->value);
        }
        out.runs.push_back(run);
    } while (pango_attr_iterator_next(it));
    pango_attr_iterator_destroy(it);
}

int64_t ascii_width(const AsciiFont& t, std::string_view bytes) {
    int64_t w = 0;
    for (const char ch : bytes) w += t.advance[static_cast<unsigned char>(ch) - first_char];
    return w;
}

void forget_ascii_fonts() {
    generation++;
    ready_count = 0;
    std::vector<std::unique_ptr<AsciiFont>> left;
    left.swap(tables);
    for (auto& t : left) drop(*t);
}

uint32_t ascii_generation() { return generation; }

void ascii_lines_enabled(bool on) { enabled = on; }

bool ascii_lines_on() { return enabled; }

}  // namespace oru::gui::text
