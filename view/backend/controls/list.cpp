// The list box: items, selection, scrolling, painting and input; and the
// text-list face's items mirrored from its `data`.
//
// Records are kept by window handle (handles carry a generation, so a
// stale one finds nothing). A notification to the parent runs language
// code that may destroy the list: the record is looked up again after
// every one.
#include "view/backend/controls/list.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/ownership.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "view/backend/controls/text.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/language.h"
#include "view/backend/utils.h"
#include "view/backend/view_values.h"
#include "view/backend/window_proc.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <bitset>
#include <memory>
#include <unordered_map>

namespace oru::gui::list {

namespace {

struct ListBox {
    std::vector<std::string> items;
    int32_t selected = -1;
    int32_t top = 0;       // the first row shown
    int32_t left = 0;      // horizontal scroll, pixels
    int32_t extent = 0;    // the width the horizontal bar scrolls over
    int32_t longest = 0;   // characters of the longest item a face gave
    bool focused = false;
    bool tracking = false;  // the left button is held since a press inside
    // The bars the style asked for: the layer clears a bar's style bit
    // while the bar hides, so the style no longer tells.
    bool vbar = false, hbar = false;
};

std::unordered_map<wl::Hwnd, std::unique_ptr<ListBox>> boxes;

ListBox* box(wl::Hwnd h) {
    auto it = boxes.find(h);
    return it == boxes.end() ? nullptr : it->second.get();
}

int32_t dpi_of(wl::Hwnd h) {
    const int32_t d = wl::get_dpi_for_window(h);
    return d > 0 ? d : 96;
}
int32_t scaled(int32_t px, int32_t dpi) { return (px * dpi + 48) / 96; }

int32_t characters(const std::string& s) {
    int32_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

int32_t rows_visible(wl::Hwnd h) {
    const int32_t row = row_height(window_font(h));
    return std::max(1, wl::get_client_rect(h).height() / std::max(row, 1));
}

int32_t max_top(wl::Hwnd h, const ListBox& b) {
    return std::max(0, int32_t(b.items.size()) - rows_visible(h));
}

// The bars shown again from the items, the client size and the scroll
// positions, which are clamped. Showing or hiding a bar changes the client
// area, so the bars are set twice.
void update_bars(wl::Hwnd h) {
    for (int pass = 0; pass < 2; pass++) {
        ListBox* b = box(h);
        if (!b) return;
        b->top = std::clamp(b->top, 0, max_top(h, *b));
        wl::ScrollBarInfo v{wl::sif::range | wl::sif::page | wl::sif::pos};
        v.min = 0;
        v.max = std::max(int32_t(b->items.size()) - 1, 0);
        v.page = uint32_t(rows_visible(h));
        v.pos = b->top;
        if (b->vbar) wl::set_scroll_info(h, wl::Bar::vert, v, true);
        if ((b = box(h)) == nullptr) return;
        const int32_t width = wl::get_client_rect(h).width();
        b->left = std::clamp(b->left, 0, std::max(0, b->extent - width));
        wl::ScrollBarInfo x{wl::sif::range | wl::sif::page | wl::sif::pos};
        x.min = 0;
        x.max = std::max(b->extent - 1, 0);
        x.page = uint32_t(std::max(width, 0));
        x.pos = b->left;
        if (b->hbar) wl::set_scroll_info(h, wl::Bar::horz, x, true);
    }
}

void changed(wl::Hwnd h) {
    update_bars(h);
    wl::invalidate_rect(h, nullptr, false);
}

// A move of less than a page moves the rows still shown and paints only
// the band it uncovers (a wheel notch, a line); a longer one, or one the
// layer cannot make (a paint pending, a window over the list), paints all.
void scroll_to(wl::Hwnd h, int32_t top) {
    ListBox* b = box(h);
    if (!b) return;
    top = std::clamp(top, 0, max_top(h, *b));
    if (top == b->top) return;
    const int32_t was = b->top;
    b->top = top;
    update_bars(h);
    if ((b = box(h)) == nullptr) return;
    const int32_t by = was - b->top, row = std::max(row_height(window_font(h)), 1);
    if (by == 0) return;
    if (std::abs(by) >= rows_visible(h) || !wl::scroll_window(h, by * row, nullptr))
        wl::invalidate_rect(h, nullptr, false);
}

// Rows painted again (-1: none), as one rectangle from the first to the
// last that shows (an update area is one rectangle).
void invalidate_rows(wl::Hwnd h, int32_t a, int32_t b) {
    const ListBox* x = box(h);
    if (!x) return;
    const int32_t row = std::max(row_height(window_font(h)), 1);
    const wl::Rect c = wl::get_client_rect(h);
    wl::Rect r{};
    const int32_t shown = c.height() / row + 1;  // the last one in part
    for (int32_t i : {a, b}) {
        if (i < x->top || i - x->top > shown) continue;
        const int32_t y = (i - x->top) * row;
        if (const wl::Rect one = wl::intersect(c, {c.left, y, c.right, y + row}); !one.empty()) r = wl::unite(r, one);
    }
    if (!r.empty()) wl::invalidate_rect(h, &r, false);
}

void ensure_visible(wl::Hwnd h, int32_t index) {
    ListBox* b = box(h);
    if (!b || index < 0) return;
    const int32_t rows = rows_visible(h);
    if (index < b->top) scroll_to(h, index);
    else if (index >= b->top + rows) scroll_to(h, index - rows + 1);
}

void notify(wl::Hwnd h, uint32_t code) {
    const wl::Hwnd parent = wl::get_parent(h);
    if (parent) wl::send_message(parent, wl::wm::command, wl::WParam(code << 16), wl::LParam(h));
}

// A selection the user made: shown, and told to the parent when it changed.
void user_select(wl::Hwnd h, int32_t index) {
    ListBox* b = box(h);
    if (!b || index < 0 || index >= int32_t(b->items.size())) return;
    ensure_visible(h, index);
    if ((b = box(h)) == nullptr || index == b->selected) return;
    const int32_t was = b->selected;
    b->selected = index;
    invalidate_rows(h, was, index);
    notify(h, lbn::selchange);
}

// The colours the parent asks for (WM_CTLCOLORLISTBOX), over the palette.
struct Colors {
    uint32_t back, text;
};
uint32_t rgb_of_colorref(uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
Colors colors_of(wl::Hwnd h, const Palette& p) {
    Colors c{p.back, p.text};
    parent_colors(h, wl::wm::ctlcolorlistbox, c.back, c.text);
    return c;
}

void set_rgb(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

void paint(wl::Hwnd h) {
    const bool dark = wl::window_data(h) && wl::window_data(h)->dark;
    const Palette& p = palette(dark);
    const Colors colors = colors_of(h, p);
    wl::PaintStruct ps;
    cairo_t* cr = wl::begin_paint(h, ps);
    ListBox* b = box(h);
    if (cr && b) {
        const wl::Rect c = wl::get_client_rect(h);
        set_rgb(cr, colors.back);
        cairo_rectangle(cr, ps.paint.left, ps.paint.top, ps.paint.width(), ps.paint.height());
        cairo_fill(cr);
        Font* font = window_font(h);
        const int32_t row = std::max(row_height(font), 1), dpi = dpi_of(h);
        const int32_t count = int32_t(b->items.size());
        const int32_t first = b->top + std::max(ps.paint.top, 0) / row;
        const int32_t last = std::min(count, b->top + (ps.paint.bottom + row - 1) / row);
        for (int32_t i = first; i < last; i++) {
            const int32_t y = (i - b->top) * row;
            const wl::Rect r{-b->left, y, std::max(c.right, b->extent - b->left), y + row};
            uint32_t ink = colors.text;
            if (i == b->selected) {
                set_rgb(cr, b->focused ? p.highlight : p.inactive);
                cairo_rectangle(cr, 0, y, c.right, row);
                cairo_fill(cr);
                ink = b->focused ? p.highlight_text : p.inactive_text;
            }
            paint_row_text(cr, font, b->items[size_t(i)], r, ink, dpi);
        }
        // The focus mark: a dotted frame around the selected row.
        if (b->focused && b->selected >= first && b->selected < last) {
            const int32_t y = (b->selected - b->top) * row;
            set_rgb(cr, p.border);
            const double dash = 1;
            cairo_set_dash(cr, &dash, 1, 0);
            cairo_set_line_width(cr, 1);
            cairo_rectangle(cr, 0.5, y + 0.5, c.right - 1, row - 1);
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0);
        }
    }
    wl::end_paint(h, ps);
}

void on_key(wl::Hwnd h, uint32_t key) {
    ListBox* b = box(h);
    if (!b || b->items.empty()) return;
    const int32_t n = int32_t(b->items.size()), cur = b->selected, page = std::max(rows_visible(h) - 1, 1);
    int32_t to = cur;
    switch (key) {
    case wl::vk::up: to = cur < 0 ? 0 : cur - 1; break;
    case wl::vk::down: to = cur < 0 ? 0 : cur + 1; break;
    case wl::vk::prior: to = cur < 0 ? 0 : cur - page; break;
    case wl::vk::next: to = cur < 0 ? 0 : cur + page; break;
    case wl::vk::home: to = 0; break;
    case wl::vk::end: to = n - 1; break;
    default: return;
    }
    user_select(h, std::clamp(to, 0, n - 1));
}

int16_t high_word(wl::WParam wp) { return int16_t((wp >> 16) & 0xFFFF); }
wl::Point point_of(wl::LParam lp) { return {int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)}; }

void on_vscroll(wl::Hwnd h, uint32_t code) {
    ListBox* b = box(h);
    if (!b) return;
    const int32_t page = std::max(rows_visible(h) - 1, 1);
    switch (code) {
    case wl::sb::line_up: scroll_to(h, b->top - 1); break;
    case wl::sb::line_down: scroll_to(h, b->top + 1); break;
    case wl::sb::page_up: scroll_to(h, b->top - page); break;
    case wl::sb::page_down: scroll_to(h, b->top + page); break;
    case wl::sb::thumb_track:
    case wl::sb::thumb_position: {
        // The bar's own 32-bit track position: the message's word wraps past 65535.
        wl::ScrollBarInfo i{wl::sif::track_pos};
        if (wl::get_scroll_info(h, wl::Bar::vert, i)) scroll_to(h, i.track);
        break;
    }
    case wl::sb::top: scroll_to(h, 0); break;
    case wl::sb::bottom: scroll_to(h, int32_t(b->items.size())); break;
    default: break;
    }
}

void on_hscroll(wl::Hwnd h, uint32_t code) {
    ListBox* b = box(h);
    if (!b) return;
    const int32_t width = wl::get_client_rect(h).width(), line = scaled(8, dpi_of(h));
    int32_t left = b->left;
    switch (code) {
    case wl::sb::line_up: left -= line; break;
    case wl::sb::line_down: left += line; break;
    case wl::sb::page_up: left -= width; break;
    case wl::sb::page_down: left += width; break;
    case wl::sb::thumb_track:
    case wl::sb::thumb_position: {
        wl::ScrollBarInfo i{wl::sif::track_pos};
        if (wl::get_scroll_info(h, wl::Bar::horz, i)) left = i.track;
        break;
    }
    case wl::sb::top: left = 0; break;
    case wl::sb::bottom: left = b->extent; break;
    default: return;
    }
    left = std::clamp(left, 0, std::max(0, b->extent - width));
    if (left == b->left) return;
    b->left = left;
    changed(h);
}

// The item a press at a client point selects while the button is held:
// above or below the rows it is the next row out, which scrolls.
int32_t drag_target(wl::Hwnd h, wl::Point p) {
    ListBox* b = box(h);
    if (!b || b->items.empty()) return -1;
    const int32_t row = std::max(row_height(window_font(h)), 1), n = int32_t(b->items.size());
    if (p.y < 0) return std::max(b->top - 1, 0);
    const int32_t rows = rows_visible(h);
    if (p.y >= rows * row) return std::min(b->top + rows, n - 1);
    return std::min(b->top + p.y / row, n - 1);
}

}  // namespace

// --- Items of a face --------------------------------------------------------------------

bool item_value_q(const Cell& v) { return series::string_like_q(cell::type_of(v)); }

namespace {
// An item's text, converted without allocating (a list of 100,000 strings
// would otherwise run the collector as often under stress).
std::string item_utf8(const Cell& v) {
    const i32 n = std::max(series::abs_length_q(v) - cell::head_index(v), 0);
    std::string out(size_t(n) * 4 + 1, '\0');
    out.resize(size_t(unicode::to_utf8_into(v, reinterpret_cast<u8*>(out.data()), -1, false)));
    return out;
}
}  // namespace

std::vector<std::string> item_texts(const Cell& data_in) {
    std::vector<std::string> out;
    Cell data = data_in;
    const u32 t = cell::type_of(data);
    if (t == type::map) {
        // The pair block: removed pairs have their value's header cleared.
        data = cell::make(type::block, 0, data_in.data2, 0);
        const i32 n = series::abs_length_q(data);
        for (i32 i = 0; i + 1 < n; i += 2) {
            const Cell k = *block::rs_abs_at(data, i), v = *block::rs_abs_at(data, i + 1);
            if (v.header == 0) continue;
            if (item_value_q(k)) out.push_back(item_utf8(k));
            if (item_value_q(v)) out.push_back(item_utf8(v));
        }
        return out;
    }
    if (t != type::block && t != type::hash) return out;
    const i32 n = series::abs_length_q(data);
    out.reserve(size_t(std::max(n - cell::head_index(data), 0)));
    for (i32 i = cell::head_index(data); i < n; i++) {
        const Cell v = *block::rs_abs_at(data, i);
        if (item_value_q(v)) out.push_back(item_utf8(v));
    }
    return out;
}

int32_t items_before(const Cell& block, int32_t index) {
    int32_t n = 0;
    const i32 end = std::min<i32>(index, series::abs_length_q(block));
    for (i32 i = cell::head_index(block); i < end; i++) n += item_value_q(*block::rs_abs_at(block, i));
    return n;
}

// --- Row painting -----------------------------------------------------------------------

const Palette& palette(bool dark) {
    static constexpr Palette light_palette{0xFFFFFF, 0x000000, 0x0078D7, 0xFFFFFF, 0xCDCDCD, 0x000000, 0x000000};
    static constexpr Palette dark_palette{0x202020, 0xFFFFFF, 0x3A6EA5, 0xFFFFFF, 0x505050, 0xFFFFFF, 0xC0C0C0};
    return dark ? dark_palette : light_palette;
}

void parent_colors(wl::Hwnd h, uint32_t message, uint32_t& back, uint32_t& text) {
    const wl::Hwnd parent = wl::get_parent(h);
    if (!parent) return;
    ControlColors cc;
    const wl::LResult brush = wl::send_message(parent, message, wl::WParam(&cc), wl::LParam(h));
    if (brush == dc_brush) back = rgb_of_colorref(cc.brush_color);
    else if (brush == button_face_brush) back = rgb_of_colorref(button_face_color);
    if (brush && cc.text_set) text = rgb_of_colorref(cc.text);
}

Font* window_font(wl::Hwnd h) {
    if (auto* f = reinterpret_cast<wl::Counted*>(wl::send_message(h, wl::wm::getfont)))
        if (auto* font = dynamic_cast<Font*>(f)) return font;
    return backend().default_font;
}

int32_t row_height(Font* f) { return text::line_height(f) + 2; }

int32_t text_width(Font* f, const std::string& s) { return text::tabbed_extent(s, f).x; }

namespace {

// Rows of printable ASCII in one font are most of what lists show, and a
// page of them is painted at every scroll. Such a row is one run of one
// font, one script and left-to-right: it is shaped alone and its glyphs
// drawn where the layout `text::draw` makes would put them, which skips
// the layout's line breaking, its attribute lists and its extents. What a
// font gives such runs is found once per context, description and script.
struct AsciiRun {
    PangoContext* context = nullptr;
    PangoFontDescription* description = nullptr;  // a copy
    PangoScript script = PANGO_SCRIPT_COMMON;
    PangoFont* font = nullptr;        // the font the run's characters get, a reference of ours
    PangoLanguage* language = nullptr;
    std::bitset<128> covered;         // the characters that font draws (others fall back)
    double baseline = 0;              // from the line's top, pixels
    int32_t top = 0, height = 0;      // the line's logical top and height, whole pixels as `draw` rounds them
    bool usable = false;
};

std::vector<AsciiRun> ascii_runs;

// The language the itemizer gives a run of the script: the context's
// when it is written in that script, else the script's sample language.
PangoLanguage* run_language(PangoContext* c, PangoScript script) {
    PangoLanguage* lang = pango_context_get_language(c);
    if (lang && pango_language_includes_script(lang, script)) return lang;
    PangoLanguage* sample = pango_script_get_sample_language(script);
    return sample ? sample : pango_language_from_string("xx");
}

const AsciiRun& ascii_run(PangoContext* c, const PangoFontDescription* d, PangoScript script) {
    for (const AsciiRun& r : ascii_runs)
        if (r.context == c && r.script == script && pango_font_description_equal(r.description, d)) return r;
    if (ascii_runs.size() >= 16) {
        for (AsciiRun& r : ascii_runs) {
            pango_font_description_free(r.description);
            if (r.font) g_object_unref(r.font);
        }
        ascii_runs.clear();
    }
    AsciiRun r;
    r.context = c;
    r.description = pango_font_description_copy(d);
    r.script = script;
    r.language = run_language(c, script);
    if (PangoFontset* set = pango_font_map_load_fontset(pango_context_get_font_map(c), c, d, r.language)) {
        r.font = pango_fontset_get_font(set, 'x');  // a new reference
        for (unsigned ch = 0x20; ch < 0x7F; ch++) {
            PangoFont* f = pango_fontset_get_font(set, ch);
            r.covered[ch] = f == r.font;
            if (f) g_object_unref(f);
        }
        g_object_unref(set);
    }
    // The line's placement, from a layout of one covered character as `draw` makes it.
    if (r.font && r.covered['x']) {
        PangoLayout* layout = pango_layout_new(c);
        pango_layout_set_font_description(layout, d);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        pango_layout_set_text(layout, "x", 1);
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        r.baseline = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
        r.top = logical.y;
        r.height = logical.height;
        r.usable = logical.x == 0 && pango_layout_get_line_count(layout) == 1;
        g_object_unref(layout);
    }
    ascii_runs.push_back(r);
    return ascii_runs.back();
}

// Draws a row as `draw` would (vertically centred, clipped to the row);
// false when the text is no such run and `draw` must do it.
bool draw_ascii_row(cairo_t* cr, const Font* given, const std::string& s, const wl::Rect& r) {
    const Font* f = given ? given : backend().default_font;
    if (!f || !f->description || f->underline || f->strike || s.size() > 4096) return false;
    for (unsigned char ch : s)
        if (ch < 0x20 || ch > 0x7E) return false;
    // One script for the whole text, as the itemizer finds it.
    PangoScriptIter* it = pango_script_iter_new(s.data(), int(s.size()));
    const char *from = nullptr, *to = nullptr;
    PangoScript script = PANGO_SCRIPT_COMMON;
    pango_script_iter_get_range(it, &from, &to, &script);
    const bool one = !pango_script_iter_next(it);
    pango_script_iter_free(it);
    if (!one) return false;
    PangoContext* c = text::context(f);
    const AsciiRun& run = ascii_run(c, text::description(f), script);
    if (!run.usable) return false;
    for (unsigned char ch : s)
        if (!run.covered[ch]) return false;
    PangoAnalysis a{};
    a.font = run.font;
    a.level = 0;
    a.gravity = PANGO_GRAVITY_SOUTH;
    a.script = guint8(script);
    a.language = run.language;
    static PangoGlyphString* glyphs = pango_glyph_string_new();
    pango_shape_with_flags(s.data(), int(s.size()), s.data(), int(s.size()), &a, glyphs,
                           pango_context_get_round_glyph_positions(c) ? PANGO_SHAPE_ROUND_POSITIONS : PANGO_SHAPE_NONE);
    const int32_t y = r.top - run.top + (r.height() - run.height) / 2;
    cairo_save(cr);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_clip(cr);
    cairo_move_to(cr, r.left, y + run.baseline);
    pango_cairo_show_glyph_string(cr, run.font, glyphs);
    cairo_new_path(cr);
    cairo_restore(cr);
    return true;
}

}  // namespace

void paint_row_text(cairo_t* cr, Font* f, const std::string& s, const wl::Rect& row, uint32_t color, int32_t dpi) {
    if (s.empty()) return;
    set_rgb(cr, color);
    wl::Rect r{row.left + scaled(2, dpi), row.top, row.right, row.bottom};
    if (draw_ascii_row(cr, f, s, r)) return;
    text::draw(cr, s, r, text::dt::vcenter | text::dt::single_line | text::dt::no_prefix, f);
}

bool paint_row_text_by(cairo_t* cr, Font* f, const std::string& s, const wl::Rect& row, uint32_t color, int32_t dpi,
                       RowWay way) {
    set_rgb(cr, color);
    wl::Rect r{row.left + scaled(2, dpi), row.top, row.right, row.bottom};
    if (way == RowWay::shaped) return draw_ascii_row(cr, f, s, r);
    text::draw(cr, s, r, text::dt::vcenter | text::dt::single_line | text::dt::no_prefix, f);
    return true;
}

// --- The list box control ---------------------------------------------------------------

wl::LResult window_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    switch (m) {
    case wl::wm::create: {
        auto b = std::make_unique<ListBox>();
        const uint32_t style = wl::get_style(h);
        b->vbar = style & wl::ws::vscroll;
        b->hbar = style & wl::ws::hscroll;
        boxes[h] = std::move(b);
        break;
    }
    case wl::wm::ncdestroy: boxes.erase(h); break;
    case wl::wm::erasebkgnd: return 1;
    case wl::wm::paint: paint(h); return 0;
    case wl::wm::size: changed(h); return 0;
    case wl::wm::getdlgcode: return wl::dlgc::want_arrows | wl::dlgc::want_chars;
    case wl::wm::setfocus:
    case wl::wm::killfocus:
        // Only the selected row shows the focus (its colours and frame).
        if (ListBox* b = box(h)) {
            b->focused = m == wl::wm::setfocus;
            invalidate_rows(h, b->selected, -1);
        }
        notify(h, m == wl::wm::setfocus ? lbn::setfocus : lbn::killfocus);
        return 0;
    case wl::wm::keydown: on_key(h, uint32_t(wp)); return 0;
    case wl::wm::lbuttondown:
    case wl::wm::lbuttondblclk: {
        if (wl::get_focus() != h) wl::set_focus(h);
        ListBox* b = box(h);
        if (!b) return 0;
        b->tracking = true;
        wl::set_capture(h);
        const int32_t i = item_at(h, point_of(lp));
        if (i >= 0) user_select(h, i);
        if (m == wl::wm::lbuttondblclk && i >= 0 && box(h)) notify(h, lbn::dblclk);
        return 0;
    }
    case wl::wm::mousemove: {
        ListBox* b = box(h);
        if (!b || !b->tracking) return 0;
        const int32_t i = drag_target(h, point_of(lp));
        if (i >= 0) user_select(h, i);
        return 0;
    }
    case wl::wm::lbuttonup:
    case wl::wm::capturechanged:
        if (ListBox* b = box(h)) b->tracking = false;
        if (m == wl::wm::lbuttonup && wl::get_capture() == h) wl::release_capture();
        return 0;
    case wl::wm::mousewheel: {
        ListBox* b = box(h);
        if (!b) return 0;
        // Three rows a notch; partial notches of a fine wheel add up.
        const int32_t rows = -high_word(wp) * 3 / wl::wheel_delta;
        scroll_to(h, b->top + rows);
        return 0;
    }
    case wl::wm::vscroll: on_vscroll(h, uint32_t(wp & 0xFFFF)); return 0;
    case wl::wm::hscroll: on_hscroll(h, uint32_t(wp & 0xFFFF)); return 0;
    case wl::wm::setfont:
    case wl::wm::dpichanged: {
        const wl::LResult r = wl::def_window_proc(h, m, wp, lp);
        changed(h);
        return r;
    }
    default: break;
    }
    return wl::def_window_proc(h, m, wp, lp);
}

void reset(wl::Hwnd h) {
    ListBox* b = box(h);
    if (!b) return;
    b->items.clear();
    b->selected = -1;
    b->top = b->left = 0;
    changed(h);
}

int32_t add_item(wl::Hwnd h, const std::string& text) {
    ListBox* b = box(h);
    if (!b) return -1;
    b->items.push_back(text);
    const int32_t at = int32_t(b->items.size()) - 1;
    // Only a new row that can show is painted; the bar always follows.
    update_bars(h);
    if ((b = box(h)) && at < b->top + rows_visible(h)) wl::invalidate_rect(h, nullptr, false);
    return at;
}

int32_t insert_item(wl::Hwnd h, int32_t index, const std::string& text) {
    ListBox* b = box(h);
    if (!b) return -1;
    const int32_t at = std::clamp(index, 0, int32_t(b->items.size()));
    b->items.insert(b->items.begin() + at, text);
    if (b->selected >= at) b->selected++;
    changed(h);
    return at;
}

bool delete_item(wl::Hwnd h, int32_t index) {
    ListBox* b = box(h);
    if (!b || index < 0 || index >= int32_t(b->items.size())) return false;
    b->items.erase(b->items.begin() + index);
    if (b->selected == index) b->selected = -1;
    else if (b->selected > index) b->selected--;
    changed(h);
    return true;
}

int32_t count(wl::Hwnd h) {
    const ListBox* b = box(h);
    return b ? int32_t(b->items.size()) : -1;
}

std::string item_text(wl::Hwnd h, int32_t index) {
    const ListBox* b = box(h);
    return b && index >= 0 && index < int32_t(b->items.size()) ? b->items[size_t(index)] : std::string();
}

void set_selection(wl::Hwnd h, int32_t index) {
    ListBox* b = box(h);
    if (!b) return;
    if (index < 0 || index >= int32_t(b->items.size())) index = -1;
    const int32_t was = b->selected;
    b->selected = index;
    ensure_visible(h, index);
    if (index != was) invalidate_rows(h, was, index);
}

int32_t selection(wl::Hwnd h) {
    const ListBox* b = box(h);
    return b ? b->selected : -1;
}

int32_t top_index(wl::Hwnd h) {
    const ListBox* b = box(h);
    return b ? b->top : 0;
}

void set_top_index(wl::Hwnd h, int32_t index) { scroll_to(h, index); }

int32_t item_at(wl::Hwnd h, wl::Point p) {
    const ListBox* b = box(h);
    if (!b || p.y < 0 || p.x < 0 || !wl::get_client_rect(h).contains(p)) return -1;
    const int32_t i = b->top + p.y / std::max(row_height(window_font(h)), 1);
    return i < int32_t(b->items.size()) ? i : -1;
}

void set_horizontal_extent(wl::Hwnd h, int32_t pixels) {
    ListBox* b = box(h);
    if (!b || b->extent == std::max(pixels, 0)) return;
    b->extent = std::max(pixels, 0);
    changed(h);
}

int32_t horizontal_extent(wl::Hwnd h) {
    const ListBox* b = box(h);
    return b ? b->extent : 0;
}

// --- Faces ------------------------------------------------------------------------------

namespace {

// The longest item's length and the horizontal extent from it.
void note_longest(wl::Hwnd h, const std::string& text) {
    ListBox* b = box(h);
    if (!b) return;
    const int32_t n = characters(text);
    if (n <= b->longest) return;
    b->longest = n;
    set_horizontal_extent(h, text_width(window_font(h), text) + 4);
}

// Brings the items to the face's data with the fewest deletions and
// insertions: the common start and end are kept, the middle replaced.
void resync(wl::Hwnd h, const ItemOps& ops, const Cell& data) {
    const std::vector<std::string> want = item_texts(data);
    const size_t have = size_t(std::max(ops.count(h), 0));
    size_t start = 0;
    while (start < have && start < want.size() && ops.text(h, int32_t(start)) == want[start]) start++;
    size_t end = 0;
    while (end < have - start && end < want.size() - start &&
           ops.text(h, int32_t(have - 1 - end)) == want[want.size() - 1 - end])
        end++;
    for (size_t i = have - end; i-- > start;) ops.remove(h, int32_t(i));
    for (size_t i = start; i < want.size() - end; i++) {
        ops.insert(h, int32_t(i), want[i]);
        if (ops.longest) ops.longest(h, want[i]);
    }
}

bool one_of(const Cell& action, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (word_is(action, w)) return true;
    return false;
}

}  // namespace

void set_items(wl::Hwnd h, const Cell& face_in) {
    stack::Mark mark;
    Cell* owner = stack::push(face_in);
    if (!box(h)) return;
    reset(h);
    const std::vector<std::string> texts = item_texts(value(*owner, face::data));
    ListBox* b = box(h);
    if (!b) return;
    b->items.reserve(texts.size());
    size_t longest = 0;
    int32_t longest_chars = 0;
    for (size_t i = 0; i < texts.size(); i++) {
        b->items.push_back(texts[i]);
        const int32_t n = characters(texts[i]);
        if (n > longest_chars) longest_chars = n, longest = i;
    }
    b->longest = longest_chars;
    b->extent = longest_chars ? text_width(window_font(h), texts[longest]) + 4 : 0;
    changed(h);
    const Cell sel = value(*owner, face::selected);
    if (cell::type_of(sel) == type::integer) {
        const int32_t n = i32(sel.data2);
        set_selection(h, n <= 0 ? -1 : n - 1);
    } else if (Cell* s = field_at(*owner, face::selected)) {
        *s = cell::integer(-1);
    }
}

void select(wl::Hwnd h, int32_t index) { set_selection(h, index <= 0 ? -1 : index - 1); }

void mirror(wl::Hwnd h, const ItemOps& ops, const Cell& face_in, const Cell& target_in, const Cell& action_in,
            int32_t index, int32_t part) {
    stack::Mark mark;
    Cell* owner = stack::push(face_in);
    Cell* target = stack::push(target_in);
    Cell* action = stack::push(action_in);
    Cell* data = stack::push(value(*owner, face::data));
    if (ops.count(h) < 0) return;
    const u32 dt = cell::type_of(*data), tt = cell::type_of(*target);

    // A change inside one item string: that item's text again. The index
    // the library found is checked; a string it could not place is looked
    // for, and one that is no item of the data changes nothing.
    if (series::string_like_q(tt)) {
        if (dt != type::block && dt != type::hash) return;
        const i32 n = series::abs_length_q(*data);
        i32 at = -1;
        auto same = [&](i32 i) {
            const Cell v = *block::rs_abs_at(*data, i);
            return item_value_q(v) && cell::node(v) == cell::node(*target);
        };
        if (index >= cell::head_index(*data) && index < n && same(index)) at = index;
        for (i32 i = cell::head_index(*data); at < 0 && i < n; i++)
            if (same(i)) at = i;
        if (at < 0) return;
        const int32_t k = items_before(*data, at);
        const bool was_selected = ops.selection(h) == k;
        const std::string text = item_utf8(*block::rs_abs_at(*data, at));
        ops.remove(h, k);
        ops.insert(h, k, text);
        if (ops.longest) ops.longest(h, text);
        if (was_selected) ops.select(h, k);
        return;
    }
    if (!series::block_like_q(tt) || !series::block_like_q(dt) || !series::same_series_q(*target, *data)) return;
    // Items count from the data's head; a change before it is brought over whole.
    if (cell::head_index(*data) != 0 || index < 0) {
        if (one_of(*action, {"inserted", "appended", "poked", "put-ed", "reversed", "moved", "changed", "swaped",
                             "randomized", "sorted", "trimmed"}))
            resync(h, ops, *data);
        return;
    }
    const i32 length = series::abs_length_q(*target);
    const i32 end = std::min<i32>(index + std::max(part, 0), length);
    if (one_of(*action, {"remove", "take", "clear", "reverse", "put", "poke"})) {
        // The values leave the face (a reversed run comes back bound again).
        if (index < length && end > index) ownership::unbind_range(*target, index - cell::head_index(*target), end - index);
        if (word_is(*action, "clear") && index == 0) {
            ops.reset(h);
            return;
        }
        const int32_t k = items_before(*data, index);
        for (i32 i = index; i < end; i++)
            if (item_value_q(*block::rs_abs_at(*target, i))) ops.remove(h, k);
        return;
    }
    if (one_of(*action, {"inserted", "appended", "poked", "put-ed", "reversed"})) {
        int32_t k = items_before(*data, index);
        Cell* field_word = word::push_symbol(symbol::make("data"));
        for (i32 i = index; i < end; i++) {
            const Cell v = *block::rs_abs_at(*target, i);
            if (!item_value_q(v)) continue;
            const std::string text = item_utf8(v);
            ops.insert(h, std::min(k, ops.count(h)), text);
            k++;
            if (ops.longest) ops.longest(h, text);
            ownership::bind(*block::rs_abs_at(*target, i), *owner, *field_word);
        }
        return;
    }
    // A move is mirrored once it is done, as deletions then insertions: in
    // one block the run's notifications name where it came from, not where
    // it went, and inserting the range again would duplicate it. Actions
    // that rearrange values in place are brought over the same way.
    if (one_of(*action, {"moved", "changed", "swaped", "randomized", "sorted", "trimmed"})) resync(h, ops, *data);
}

void update_items(const Cell& face, const Cell& target, const Cell& action, const Cell&, int32_t index, int32_t part) {
    static constexpr ItemOps ops{
        .count = count, .insert = insert_item, .remove = delete_item,
        .reset = [](wl::Hwnd h) {
            reset(h);
            if (ListBox* b = box(h)) b->longest = 0;
            set_horizontal_extent(h, 0);
        },
        .text = item_text, .selection = selection, .select = set_selection, .longest = note_longest,
    };
    mirror(face_handle(face), ops, face, target, action, index, part);
}

int32_t item_at_screen(wl::Hwnd h, wl::Point screen) {
    if (!box(h)) return -1;
    return item_at(h, wl::screen_to_client(h, screen));
}

void install() { list_item_at = item_at_screen; }

}  // namespace oru::gui::list
