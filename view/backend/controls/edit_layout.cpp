// The edit control's fonts and lines laid out: one Pango context for every
// layout, the font of the window, and each line's view as Pango shows it,
// with the cache of layouts by the text they show. A wrapped line an edit
// reached is laid out one visual line a piece from where its visual lines
// start, found again from the recent wrapped line most like it; a long
// line that does not wrap, in pieces side by side. Both show the pixels
// and positions the whole layout would.
#include "view/backend/controls/edit_state.h"

#include "view/backend/font.h"
#include "view/backend/init.h"

namespace oru::gui::edit::detail {

namespace {

PangoLayout* new_layout(const Settings& s, const char* text, int32_t n) {
    PangoLayout* l = pango_layout_new(context());
    pango_layout_set_font_description(l, s.font);
    pango_layout_set_single_paragraph_mode(l, TRUE);
    PangoTabArray* tabs = pango_tab_array_new(1, TRUE);
    pango_tab_array_set_tab(tabs, 0, PANGO_TAB_LEFT, s.tab);
    pango_layout_set_tabs(l, tabs);
    pango_tab_array_free(tabs);
    if (s.wrap_width > 0) {
        pango_layout_set_width(l, s.wrap_width * PANGO_SCALE);
        pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_text(l, text, n);
    return l;
}

// Whether a line may be shown in pieces: its visual lines then shape and
// break alone as they do in the whole. Text left to right below U+0580
// (every byte of its UTF-8 below 0xD6), with no tab (whose stop depends on
// what comes before it).
bool piecewise(const std::string& shown) {
    for (const char c : shown)
        if (c == '\t' || uint8_t(c) >= 0xD6) return false;
    return true;
}

// Lays a wrapped line out one visual line a piece from where its visual
// lines start; false, with nothing made, when a piece would not come out
// as the single line it is in the whole, or a wrap is not after a space.
bool lay_out_pieces(Edit& e, LineView& v, const std::vector<int32_t>& starts, const Settings& s) {
    // Only wraps after a space: one inside a word may end its line with a
    // hyphen that only the whole layout shows.
    for (size_t i = 1; i < starts.size(); ++i)
        if (starts[i] < 1 || v.shown[size_t(starts[i] - 1)] != ' ') return false;
    std::vector<Piece> pieces;
    pieces.reserve(starts.size());
    int32_t top = 0, widest = 0;
    bool ok = true;
    for (size_t i = 0; i < starts.size() && ok; ++i) {
        const int32_t from = starts[i];
        const bool wrapped = i + 1 < starts.size();
        const int32_t to = wrapped ? starts[i + 1] : int32_t(v.shown.size());
        const std::string text = v.shown.substr(size_t(from), size_t(to - from));
        PangoLayout* l = e.laid_out.find(text, wrapped);
        if (!l) {
            l = new_layout(s, text.data(), int32_t(text.size()));
            int32_t space = 0;
            if (wrapped && pango_layout_get_line_count(l) == 1 && white_at(text, int32_t(text.size()), &space))
                empty_final_space(l, space);
            e.laid_out.keep(text, l, wrapped);
        }
        pieces.push_back({l, from, top});
        if (pango_layout_get_line_count(l) != 1) {
            ok = false;
            break;
        }
        PangoRectangle logical;
        pango_layout_get_extents(l, nullptr, &logical);
        top += logical.height;
        widest = std::max(widest, logical.x + logical.width);
    }
    if (!ok) {
        for (Piece& p : pieces) g_object_unref(p.layout);
        return false;
    }
    v.pieces = std::move(pieces);
    v.pieces_height = top, v.pieces_width = widest;
    return true;
}

std::vector<int32_t> starts_of(PangoLayout* l, int32_t offset) {
    const int count = pango_layout_get_line_count(l);
    std::vector<int32_t> out(size_t(std::max(count, 1)), offset);
    for (int i = 1; i < count; ++i) out[size_t(i)] = offset + pango_layout_get_line_readonly(l, i)->start_index;
    return out;
}

// Where the visual lines of `now` start, from those of the recent wrapped
// line most like it (the one an edit made this of, when it was). Greedy wrapping
// makes a visual line from its start and the text after it alone: the
// visual lines before the one holding the first change stay, but for the
// one above it (a join of words may pull a word back) unless the change
// is well past the first word of its own line; from there the text
// is laid out again a window at a time, until a visual line starts after
// the change where one started before, the rest then being the old ones
// moved by the change's growth. A visual line's start counts only when
// the window holds a next line ending well inside it, as its break looks
// a little past itself. False with no wrapped line to start from.
bool reflow(const LineCache& cache, const std::string& now, const Settings& s, std::vector<int32_t>& out) {
    // The recent wrapped line sharing the most with this one.
    const LineCache::Wrapped* was = nullptr;
    const int32_t n_new = int32_t(now.size());
    int32_t same_head = 0, same_tail = 0;
    for (const LineCache::Wrapped& w : cache.recent_wrapped()) {
        const int32_t n_old = int32_t(w.shown.size()), most = std::min(n_old, n_new);
        int32_t head = 0, tail = 0;
        while (head < most && w.shown[size_t(head)] == now[size_t(head)]) ++head;
        while (head > 0 && head < n_new && (uint8_t(now[size_t(head)]) & 0xC0) == 0x80) --head;
        while (tail < most - head && w.shown[size_t(n_old - 1 - tail)] == now[size_t(n_new - 1 - tail)]) ++tail;
        while (tail > 0 && (uint8_t(now[size_t(n_new - tail)]) & 0xC0) == 0x80) --tail;
        if (!was || head + tail > same_head + same_tail) was = &w, same_head = head, same_tail = tail;
    }
    if (!was || was->starts.size() < 2) return false;
    const std::vector<int32_t>& old_starts = was->starts;
    const int32_t n_old = int32_t(was->shown.size());
    const int32_t growth = n_new - n_old, changed_end = n_new - same_tail;
    const size_t k = size_t(std::upper_bound(old_starts.begin(), old_starts.end(), same_head) - old_starts.begin()) - 1;
    // The visual line above stays too when the first change is past the
    // first word of its own (a wrap after a space) by more than a break looks
    // ahead: only that word could have gone back up.
    size_t j = k > 0 ? k - 1 : 0;
    if (k > 0 && now[size_t(old_starts[k] - 1)] == ' ') {
        const size_t space = now.find(' ', size_t(old_starts[k]));
        if (space != std::string::npos && int64_t(space) + 16 < same_head) j = k;
    }
    out.assign(old_starts.begin(), old_starts.begin() + ptrdiff_t(j) + 1);
    int32_t longest = 0;
    for (size_t i = 1; i < old_starts.size(); ++i) longest = std::max(longest, old_starts[i] - old_starts[i - 1]);
    // Enough for the rest of the changed visual line, the next one and a
    // little past it (the window grows when it is not).
    int32_t extra = std::max(64, 2 * longest + 32);
    for (int32_t from = out.back();;) {
        int32_t to = int32_t(std::min<int64_t>(n_new, int64_t(std::max(changed_end, from)) + extra));
        while (to < n_new && (uint8_t(now[size_t(to)]) & 0xC0) == 0x80) ++to;
        PangoLayout* l = new_layout(s, now.data() + from, to - from);
        const std::vector<int32_t> at = starts_of(l, from);
        g_object_unref(l);
        for (size_t i = 1; i < at.size(); ++i) {
            const bool sure = to == n_new || (i + 1 < at.size() && at[i + 1] + 16 <= to);
            if (!sure) break;
            const int32_t x = at[i];
            if (x >= changed_end && std::binary_search(old_starts.begin(), old_starts.end(), x - growth)) {
                for (auto it = std::lower_bound(old_starts.begin(), old_starts.end(), x - growth); it != old_starts.end(); ++it)
                    out.push_back(*it + growth);
                return true;
            }
            out.push_back(x);
        }
        if (to == n_new) return true;
        from = out.back();
        extra *= 2;
    }
}

// Whether a piece of a long line may start at byte i: after a space, at a
// character below U+0300 or a Greek or Cyrillic letter (no combining mark,
// which would join the space's cluster).
bool piece_starts_at(const std::string& s, size_t i) {
    if (s[i - 1] != ' ' || s[i] == ' ') return false;
    const uint8_t c = uint8_t(s[i]);
    return c < 0x80 || (c >= 0xC2 && c <= 0xCB) || (c >= 0xCE && c <= 0xD1);
}

// Shows a long line that does not wrap as pieces side by side, each from
// after a space (see `piece_starts_at`) in text that `piecewise` allows:
// shaping joins nothing across a space there, so each piece shapes as it
// does in the whole line, and its x is the widths of those before it. A
// piece's extents come from the cache of runs (shaped once per text), and
// its layout only when it is drawn or measured inside, so that typing
// shapes the piece it changed and those in view. False (the whole line
// then) with one piece only, or pieces of unlike heights or baselines (a
// font of other metrics in one of them).
bool lay_out_across(Edit& e, LineView& v, const Settings& s) {
    LineCache::Across& memo = e.laid_out.last_across();
    if (memo.shown != v.shown) {
        LineCache::Across made;
        made.shown = v.shown;
        const std::string& t = v.shown;
        const size_t n = t.size();
        int32_t x = 0, baseline = -1, height = -1;
        bool ok = true;
        made.bytes.push_back(0), made.xs.push_back(0);
        for (size_t from = 0, i = 1; i <= n && ok; ++i) {
            if (i < n && !piece_starts_at(t, i)) continue;
            const std::string piece = t.substr(from, i - from);
            LineCache::Run run;
            if (const LineCache::Run* kept = e.laid_out.run(piece)) {
                run = *kept;
            } else {
                PangoLayout* l = new_layout(s, piece.data(), int32_t(piece.size()));
                PangoRectangle logical;
                pango_layout_get_extents(l, nullptr, &logical);
                const bool one = pango_layout_get_line_count(l) == 1 && logical.x == 0;
                run = {one ? logical.width : -1, pango_layout_get_baseline(l), logical.height};
                g_object_unref(l);
                e.laid_out.keep_run(piece, run);
            }
            if (baseline < 0) baseline = run.baseline, height = run.height;
            ok = run.width >= 0 && run.baseline == baseline && run.height == height;
            x += run.width;
            if (i < n) made.bytes.push_back(int32_t(i)), made.xs.push_back(x);
            from = i;
        }
        if (!ok || made.bytes.size() < 2) made.bytes.clear(), made.xs.clear();
        made.width = x, made.height = height;
        memo = std::move(made);
    }
    if (memo.bytes.empty()) return false;
    v.pieces.resize(memo.bytes.size());
    for (size_t i = 0; i < memo.bytes.size(); ++i) v.pieces[i].byte = memo.bytes[i], v.pieces[i].x = memo.xs[i];
    v.across = true;
    v.pieces_width = memo.width, v.pieces_height = memo.height;
    v.settings = s, v.cache = &e.laid_out;
    return true;
}

}  // namespace

PangoContext* context() {
    static PangoContext* c = nullptr;
    if (!c) {
        c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(c, o);
        cairo_font_options_destroy(o);
    }
    return c;
}

const PangoFontDescription* font_of(Hwnd h, const void** key) {
    auto* counted = reinterpret_cast<wl::Counted*>(wl::send_message(h, wm::getfont));
    const Font* f = counted ? dynamic_cast<const Font*>(counted) : nullptr;
    if (!f) f = backend().default_font;
    if (f && f->description) {
        *key = f;
        return f->description;
    }
    static PangoFontDescription* fallback = pango_font_description_from_string("Sans 12px");
    *key = fallback;
    return fallback;
}

PangoLayout* LineView::layout_of(size_t i) const {
    const Piece& p = pieces[i];
    if (!p.layout) {
        const std::string text = shown.substr(size_t(p.byte), size_t(piece_end(i) - p.byte));
        p.layout = cache->find(text);
        if (!p.layout) {
            p.layout = new_layout(settings, text.data(), int32_t(text.size()));
            cache->keep(text, p.layout);
        }
    }
    return p.layout;
}

PangoLayout* whole_of(Hwnd h, Edit& e, LineView& v) {
    if (v.layout) return v.layout;
    const Settings s = settings_of(h, e);
    v.layout = e.laid_out.find(v.shown);
    if (!v.layout) {
        v.layout = new_layout(s, v.shown.data(), int32_t(v.shown.size()));
        e.laid_out.keep(v.shown, v.layout);
    }
    return v.layout;
}

void empty_final_space(PangoLayout* l, int32_t space_byte) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(l, 0);
    GSList* last = line ? g_slist_last(line->runs) : nullptr;
    if (!last) return;
    auto* run = static_cast<PangoGlyphItem*>(last->data);
    PangoGlyphString* g = run->glyphs;
    if (!g || g->num_glyphs < 1 || (run->item->analysis.level % 2)) return;
    const int k = g->num_glyphs - 1;
    if (run->item->offset + g->log_clusters[k] != space_byte) return;
    g->glyphs[k].geometry.width = 0;
    g->glyphs[k].glyph = PANGO_GLYPH_EMPTY;
}

LineView lay_out(Hwnd h, Edit& e, int32_t line, bool whole) {
    measure(h, e);
    LineView v;
    v.start = line_start(e, line);
    v.end = line_end(e, line);
    v.bytes.reserve(size_t(v.end - v.start + 1));
    v.shown.reserve(size_t(v.end - v.start));
    std::string mask;
    if (e.password) append_utf8(mask, e.password);
    for (int32_t i = v.start; i < v.end; ++i) {
        v.bytes.push_back(int32_t(v.shown.size()));
        const char16_t c = e.text.at(i);
        char32_t cp = c;
        if (high_surrogate(c) && i + 1 < v.end && low_surrogate(e.text.at(i + 1))) {
            cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (e.text.at(i + 1) - 0xDC00);
            v.bytes.push_back(int32_t(v.shown.size()));
            ++i;
        } else if (high_surrogate(c) || low_surrogate(c)) {
            cp = 0xFFFD;
        }
        if (e.password) v.shown += mask;
        else if (cp < 0x80) v.shown.push_back(char(cp));
        else append_utf8(v.shown, cp);
    }
    v.bytes.push_back(int32_t(v.shown.size()));
    const Settings s = settings_of(h, e);
    v.layout = e.laid_out.find(v.shown);
    const bool may_split = s.wrap_width > 0 && piecewise(v.shown);
    if (!v.layout && may_split && !whole) {
        const std::vector<int32_t>* starts = e.laid_out.breaks(v.shown);
        std::vector<int32_t> found;
        if (!starts && reflow(e.laid_out, v.shown, s, found) && found.size() > 1) {
            e.laid_out.keep_breaks(v.shown, std::move(found));
            starts = e.laid_out.breaks(v.shown);
        }
        if (starts && lay_out_pieces(e, v, *starts, s)) {
            e.laid_out.note_wrapped(v.shown, *starts);
            e.widest = std::max(e.widest, v.width());
            return v;
        }
    }
    if (!v.layout && !whole && long_lines_in_pieces && s.wrap_width <= 0 && v.shown.size() >= long_line &&
        piecewise(v.shown) &&
        lay_out_across(e, v, s)) {
        e.widest = std::max(e.widest, v.width());
        return v;
    }
    if (!v.layout) {
        v.layout = new_layout(s, v.shown.data(), int32_t(v.shown.size()));
        e.laid_out.keep(v.shown, v.layout);
    }
    if (may_split && pango_layout_get_line_count(v.layout) > 1 && !e.laid_out.is_recent(v.shown))
        e.laid_out.note_wrapped(v.shown, starts_of(v.layout, 0));
    e.widest = std::max(e.widest, v.width());
    return v;
}

}  // namespace oru::gui::edit::detail

namespace oru::gui::edit {

void lay_out_long_lines_in_pieces(bool on) { detail::long_lines_in_pieces = on; }

}  // namespace oru::gui::edit
