// Text: `font` and `text`, and the face text of a pass's background.
//
// A text is a Pango layout made for each command at the current matrix
// (so glyphs are hinted and placed for the pixels they land on), drawn with
// the pen's brush, or in the text colour when that differs from the pen's
// colour (a font's own colour). Rich-text faces are laid out by the rich
// text's hook; until one is installed their `text` is drawn plain.
#include "view/backend/draw/commands.h"
#include "view/backend/draw/pass.h"

#include <pango/pangocairo.h>

#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/stack.h"
#include "view/backend/face_access.h"

namespace oru::gui::draw {

PangoLayout* (*rich_text_layout)(const Cell& face, render::RenderRecord* record, cairo_t* cr, double x, double y,
                                 std::vector<TextBackdrop>& backdrops, GlyphLine* line) = nullptr;

namespace {

Cell field_named(const Cell& obj, const char* name) {
    const Cell w = word::of_symbol(symbol::make(name));
    return *object::rs_select(obj, w);
}

render::TextFormat* format_of(DrawCtx& c) {
    if (!c.s.format) c.s.format = render::get_text_format(none::value);
    return c.s.format.get();
}

// Sets the source a text at a point is drawn with: the pen, or the text
// colour. `ink` gives the text's ink (Pango units from the point), asked
// for only when a brush or the damage needs it. False: nothing to draw.
template <typename Ink>
bool text_source(DrawCtx& c, double x, double y, Ink ink_of) {
    const State& s = c.s;
    bool ready;
    if (s.text_colour != s.pen.colour || s.pen.made == brush_kind::solid) {
        Brush solid;
        solid.colour = s.text_colour;
        ready = set_brush_source(c, solid, brush_kind::solid, nullptr);
    } else {
        const PangoRectangle ink = ink_of();
        const double b[4] = {x + double(ink.x) / PANGO_SCALE, y + double(ink.y) / PANGO_SCALE,
                             x + double(ink.x + ink.width) / PANGO_SCALE, y + double(ink.y + ink.height) / PANGO_SCALE};
        ready = set_brush_source(c, s.pen, s.pen.made, b);
    }
    if (!ready) return false;
    if (c.track_damage) {
        const PangoRectangle ink = ink_of();
        note_user_rect(c, x + double(ink.x) / PANGO_SCALE, y + double(ink.y) / PANGO_SCALE,
                       x + double(ink.x + ink.width) / PANGO_SCALE, y + double(ink.y + ink.height) / PANGO_SCALE);
    }
    return true;
}

// Draws a laid-out text at a point with the pen, or the text colour.
void show(DrawCtx& c, PangoLayout* layout, double x, double y) {
    const auto ink = [&] {
        PangoRectangle r;
        pango_layout_get_extents(layout, &r, nullptr);
        return r;
    };
    if (!text_source(c, x, y, ink)) return;
    cairo_move_to(c.cr, x, y);
    pango_cairo_show_layout(c.cr, layout);
    cairo_new_path(c.cr);
}

// Draws a line of glyphs at a point as Pango's Cairo renderer draws a
// layout's line there: each run on its own, its glyphs placed from the
// run's start, in the run's colour or the source set, the font's scaled
// font installed (the same places, so the same pixels).
void show(DrawCtx& c, const GlyphLine& line, double x, double y) {
    if (!text_source(c, x, y, [&] { return line.ink; })) return;
    cairo_t* cr = c.cr;
    cairo_scaled_font_t* font = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(line.font));
    if (font && cairo_scaled_font_status(font) == CAIRO_STATUS_SUCCESS) {
        // Pango's renderer takes its origin back from the current point,
        // which cairo keeps in 24.8 fixed point.
        cairo_move_to(cr, x, y);
        cairo_get_current_point(cr, &x, &y);
        const double base_y = y + double(line.baseline) / PANGO_SCALE;
        std::vector<cairo_glyph_t> glyphs;
        for (const GlyphLine::Run& run : line.runs) {
            if (run.first >= run.last) continue;
            const int start = line.x[size_t(run.first)];
            const double base_x = x + double(start) / PANGO_SCALE;
            glyphs.clear();
            for (int i = run.first; i < run.last; i++) {
                if (line.glyphs[size_t(i)] == PANGO_GLYPH_EMPTY) continue;
                glyphs.push_back({line.glyphs[size_t(i)], base_x + double(line.x[size_t(i)] - start) / PANGO_SCALE, base_y});
            }
            cairo_save(cr);
            if (run.coloured) {
                const double alpha = run.alpha ? run.alpha / 65535. : 1.;
                cairo_set_source_rgba(cr, run.red / 65535., run.green / 65535., run.blue / 65535., alpha);
            }
            cairo_set_scaled_font(cr, font);
            cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
            cairo_restore(cr);
        }
    }
    cairo_new_path(cr);
}

}  // namespace

void draw_text(DrawCtx& c, render::TextFormat* format, const std::string& utf8, Vec2 at, double width, double height,
               const uint32_t* para) {
    if (!begin_op(c)) return;
    render::TextLayout t = render::create_text_layout(*format, utf8, width, height, c.cr, para);
    show(c, t.layout, at.x + t.dx, at.y + t.dy);
}

void cmd_font(Walk& w) {
    Cell font;
    if (!object_of(w.peek(), font)) w.invalid();
    w.pos++;
    DrawCtx& c = w.ctx;
    stack::Mark mark;
    Cell* held = stack::push(font);
    c.s.format = render::get_text_format(*held);
    const Cell colour = field_named(*held, "color");
    if (cell::type_of(colour) == type::tuple) {
        c.s.text_colour = tuple_to_colorref(colour);
        c.s.text_fixed = true;
    } else {
        c.s.text_colour = c.s.pen.colour;
        c.s.text_fixed = false;
    }
}

void cmd_text(Walk& w) {
    const Vec2 at = need_point(w);
    // A string, or a rich-text face (or a word holding one, as a font may be).
    Cell v = w.peek();
    if (cell::type_of(v) != type::string && !object_of(v, v)) w.invalid();
    const u32 t = cell::type_of(v);
    w.pos++;
    DrawCtx& c = w.ctx;
    if (t == type::string) {
        draw_text(c, format_of(c), render::utf8_of(v), at, 0, 0);
        return;
    }
    // A rich-text face: its background, then its layout (or its text, plain).
    stack::Mark mark;
    Cell* face = stack::push(v);
    if (!begin_op(c)) return;
    const Cell colour = field_named(*face, "color");
    Vec2 size;
    if (cell::type_of(colour) == type::tuple && point_of(field_named(*face, "size"), size)) {
        cairo_rectangle(c.cr, at.x, at.y, size.x, size.y);
        fill_colour(c, tuple_to_colorref(colour));
    }
    if (rich_text_layout) {
        std::vector<TextBackdrop> backdrops;
        GlyphLine line;
        PangoLayout* layout = rich_text_layout(*face, c.record, c.cr, at.x, at.y, backdrops, &line);
        if (layout || line.font) {
            if (begin_op(c)) {
                for (const TextBackdrop& b : backdrops) {
                    cairo_rectangle(c.cr, b.x, b.y, b.width, b.height);
                    fill_colour(c, b.colour);
                }
                if (layout) {
                    show(c, layout, at.x, at.y);
                    note_text_ink(c, *face, layout, at.x, at.y, backdrops);
                } else {
                    show(c, line, at.x, at.y);
                    note_line_ink(c, *face, line, at.x, at.y, backdrops);
                }
            }
            if (layout) g_object_unref(layout);
            return;
        }
    }
    const Cell text = field_named(*face, "text");
    if (cell::type_of(text) != type::string) return;
    const std::string utf8 = render::utf8_of(text);
    render::Ref<render::TextFormat> format = render::get_text_format(field_named(*face, "font"));
    draw_text(c, format.get(), utf8, at, 0, 0);
}

}  // namespace oru::gui::draw
