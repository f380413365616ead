// The edit control's painting: the parent's colours, the cue of an empty
// edit without focus, and the lines crossing what is painted (of a line in
// pieces, only the pieces crossing it), the selection drawn on a copy of a
// layout the line cache may share.
#include "view/backend/controls/edit_state.h"

#include "view/backend/window_proc.h"

namespace oru::gui::edit::detail {

namespace {

void set_rgb(cairo_t* cr, uint32_t bgr) {
    cairo_set_source_rgb(cr, (bgr & 0xFF) / 255.0, ((bgr >> 8) & 0xFF) / 255.0, ((bgr >> 16) & 0xFF) / 255.0);
}

PangoAttribute* ranged(PangoAttribute* a, int32_t from, int32_t to) {
    a->start_index = guint(from);
    a->end_index = guint(to);
    return a;
}

// The cue of an empty edit without focus, grey at the text's top left.
void paint_cue(cairo_t* cr, Hwnd h, const Edit& e, const wl::Rect& r, bool dark) {
    PangoLayout* l = pango_layout_new(context());
    const void* key;
    pango_layout_set_font_description(l, font_of(h, &key));
    const std::string cue = to_utf8(e.cue, true);
    pango_layout_set_text(l, cue.data(), int(cue.size()));
    set_rgb(cr, dark ? 0x909090 : 0x6D6D6D);
    cairo_move_to(cr, r.left, r.top);
    pango_cairo_show_layout(cr, l);
    g_object_unref(l);
}

// The lines of one paint: where the text goes (`r`, client pixels), what
// is painted, the text's colour and the selection, when it shows.
struct LinePainter {
    cairo_t* cr;
    const Edit& e;
    wl::Rect r, paint;
    uint32_t fore;
    Range sel;
    bool show_sel;

    // A line whose top is at y and whose rows cross what is painted.
    void line(int32_t y, const LineView& v) const {
        int32_t from = 0, to = 0;
        if (show_sel && sel.start <= v.end && sel.end >= v.start) from = v.byte_of(sel.start), to = v.byte_of(sel.end);
        // Shows a layout of the line's bytes from `first` (to `last`) at
        // `top` Pango units below the line's top and `x` right of its left.
        const auto show = [&](PangoLayout* layout, int32_t first, int32_t last, int32_t top, int32_t x) {
            const int32_t a = std::max(from, first) - first, b = std::min(to, last) - first;
            PangoLayout* own = nullptr;
            if (b > a) {
                // The selection on a copy: the layout may be shared with the line cache.
                PangoAttrList* list = pango_attr_list_new();
                pango_attr_list_insert(list, ranged(pango_attr_background_new(0x0000, 0x7800, 0xD700), a, b));
                pango_attr_list_insert(list, ranged(pango_attr_foreground_new(0xFFFF, 0xFFFF, 0xFFFF), a, b));
                own = pango_layout_copy(layout);
                pango_layout_set_attributes(own, list);
                pango_attr_list_unref(list);
                // The copy is laid out anew: a wrapped piece's final space again as nothing.
                int32_t space = 0;
                if (!v.pieces.empty() && !v.across && last < int32_t(v.shown.size()) && white_at(v.shown, last, &space) &&
                    space >= first && pango_layout_get_line_count(own) == 1)
                    empty_final_space(own, space - first);
            }
            set_rgb(cr, fore);
            cairo_move_to(cr, r.left - e.xoff + double(x) / PANGO_SCALE, y + double(top) / PANGO_SCALE);
            pango_cairo_show_layout(cr, own ? own : layout);
            if (own) g_object_unref(own);
        };
        // What is painted inside the text, with a line's height either
        // side for ink beyond a line's or a piece's extent.
        const int32_t lo = std::max(paint.left, r.left) - e.line_height,
                      hi = std::min(paint.right, r.right) + e.line_height;
        if (v.pieces.empty()) {
            // A line scrolled out of what is painted sideways is left alone.
            if (r.left - e.xoff + v.width() > lo && r.left - e.xoff < hi)
                show(v.layout, 0, int32_t(v.shown.size()), 0, 0);
            return;
        }
        if (v.across) {
            // Only the pieces crossing what is painted.
            for (size_t i = 0; i < v.pieces.size(); ++i) {
                const Piece& p = v.pieces[i];
                const int32_t right = i + 1 < v.pieces.size() ? v.pieces[i + 1].x : v.pieces_width;
                if (r.left - e.xoff + PANGO_PIXELS_CEIL(right) <= lo) continue;
                if (r.left - e.xoff + PANGO_PIXELS_FLOOR(p.x) >= hi) break;
                show(v.layout_of(i), p.byte, v.piece_end(i), 0, p.x);
            }
            return;
        }
        for (size_t i = 0; i < v.pieces.size(); ++i) {
            const Piece& p = v.pieces[i];
            const int32_t last = i + 1 < v.pieces.size() ? v.pieces[i + 1].byte : int32_t(v.shown.size());
            const int32_t bottom = i + 1 < v.pieces.size() ? v.pieces[i + 1].top : v.pieces_height;
            // Only the visual lines crossing what is painted.
            if (y + PANGO_PIXELS_CEIL(bottom) <= paint.top) continue;
            if (y + PANGO_PIXELS_FLOOR(p.top) >= paint.bottom) break;
            show(p.layout, p.byte, last, p.top, 0);
        }
    }
};

}  // namespace

void paint(Hwnd h) {
    // The parent's colours first: its answer may run a face's code.
    ControlColors colors;
    const Hwnd parent = wl::get_parent(h);
    const LResult brush = parent ? wl::send_message(parent, wm::ctlcoloredit, WParam(&colors), LParam(h)) : 0;
    Edit* found = of(h);
    if (!found) return;
    Edit& e = *found;
    wl::PaintStruct ps;
    cairo_t* cr = wl::begin_paint(h, ps);
    if (!cr) return;
    const wl::WindowData* d = wl::window_data(h);
    const bool dark = d && d->dark;
    const bool enabled = wl::is_window_enabled(h);
    uint32_t back = dark ? 0x202020 : 0xFFFFFF, fore = dark ? 0xF0F0F0 : 0x000000;
    if (brush) back = colors.brush_color;
    if (colors.back_set) back = colors.back;
    if (colors.text_set) fore = colors.text;
    if (!enabled) fore = dark ? 0x808080 : 0x6D6D6D;
    const wl::Rect client = wl::get_client_rect(h);
    set_rgb(cr, back);
    cairo_rectangle(cr, 0, 0, client.width(), client.height());
    cairo_fill(cr);
    const wl::Rect r = text_rect(h);
    cairo_save(cr);
    cairo_rectangle(cr, r.left, 0, r.width(), client.height());
    cairo_clip(cr);
    const Range sel = range_of(e);
    const bool show_sel = sel.start != sel.end && (e.focused || (wl::get_style(h) & es::no_hide_sel));
    if (e.text.size() == 0 && !e.focused && !e.cue.empty()) paint_cue(cr, h, e, r, dark);
    const LinePainter painter{cr, e, r, ps.paint, fore, sel, show_sel};
    each_visible(h, e, [&](int32_t, int32_t y, LineView& v) {
        // Only the lines crossing what is painted (the rest keep their pixels).
        const int32_t height = std::max(v.height(), e.line_height);
        if (y + height <= ps.paint.top) return true;
        if (y >= ps.paint.bottom) return false;
        painter.line(y, v);
        return true;
    });
    cairo_restore(cr);
    wl::end_paint(h, ps);
}

}  // namespace oru::gui::edit::detail
