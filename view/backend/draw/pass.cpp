// The draw pass: opening and closing it on windows and images, the face
// background, errors, window paints and the `drawing` event; see pass.h.
#include "view/backend/draw/pass.h"

#include "interpreter/natives_output.h"
#include "interpreter/unwind.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "view/backend/classes.h"
#include "view/backend/draw/commands.h"
#include "view/backend/events.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/language.h"
#include "view/backend/platform.h"
#include "view/backend/render/bitmap.h"
#include "view/backend/window_proc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <unordered_map>

namespace oru::gui::draw {

namespace m = render::matrix;

namespace {

// The context of `drawing` events: one, open while the event runs.
DrawCtx drawing_ctx;
Stopwatch began;
// A paint runs: paints asked for meanwhile are put off.
bool painting = false;
std::vector<wl::Hwnd> put_off;

void print_line(const std::string& text) {
    // Printing may reach print hooks written in the language: never while
    // an error unwinds through here.
    if (std::uncaught_exceptions() > 0) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    TypedItem line{TypedItem::text, {}};
    line.s = text.c_str();
    print_line_typed(1, &line);
}

// Prints an error as `print` would.
void print_error(const Cell& error) {
    Cell* saved = stack::top;
    stack::mark_native(stack::word(symbol::make("print")));
    stack::push(error);
    natives::print(true, nullptr);
    stack::unwind();
    stack::top = saved;
}

// Runs body. With catch_, inside a try frame: an error is printed and goes
// no further; without it, errors pass on. The quiet abandon of a block is
// stopped either way, and the stacks are put back as they were.
template <class F>
void guarded(bool catch_, F&& body) {
    Cell* const top = stack::top;
    Cell* const arguments = stack::arguments;
    CallFrame* const frames = stack::frame_top;
    auto restore = [&] {
        stack::throw_origin = nullptr;
        stack::frame_top = frames;
        stack::arguments = arguments;
        stack::top = top;
        runtime.pending_code = 0;
    };
    if (!catch_) {
        try {
            body();
        } catch (const SystemThrow& t) {
            if (t.code != abandon_code) throw;
            restore();
        }
        return;
    }
    stack::mark_try(stack::word(symbol::make("draw")));
    u32 code = 0;
    try {
        body();
    } catch (const SystemThrow& t) {
        code = t.code;
    }
    const Cell error = code == throw_code::error ? *stack::last_pushed() : none::value;
    restore();
    if (code == 0 || code == abandon_code) return;
    if (code == throw_code::error) {
        print_error(error);
        return;
    }
    system_throw(code);  // not an error: a quit, a halt
}

// Closes the pass when the scope ends, however it ends.
struct Closer {
    DrawCtx& ctx;
    wl::Hwnd window;
    bool layered;
    ~Closer() { draw_end(ctx, window, layered, false, false); }
};

// Whether every pixel is opaque; the first that is not ends the look.
bool all_opaque(const uint32_t* p, size_t n) {
    constexpr size_t chunk = 4096;
    for (size_t at = 0; at < n; at += chunk) {
        uint32_t all = 0xFF000000u;
        const size_t end = std::min(n, at + chunk);
        for (size_t i = at; i < end; i++) all &= p[i];
        if ((all >> 24) != 0xFF) return false;
    }
    return true;
}

// The layer composed over the image's pixels where the pass drew: each
// pixel the layer covers becomes the image's own (premultiplied) with the
// layer over it, straight again; the others keep their words.
void compose_layer(const ImageTarget& t, cairo_surface_t* layer, const Damage& d) {
    const int32_t x0 = int32_t(std::clamp(std::floor(d.x0), 0.0, double(t.width)));
    const int32_t y0 = int32_t(std::clamp(std::floor(d.y0), 0.0, double(t.height)));
    const int32_t x1 = int32_t(std::clamp(std::ceil(d.x1), 0.0, double(t.width)));
    const int32_t y1 = int32_t(std::clamp(std::ceil(d.y1), 0.0, double(t.height)));
    const uint8_t* data = cairo_image_surface_get_data(layer);
    const int stride = cairo_image_surface_get_stride(layer);
    auto div255 = [](uint32_t v) {
        v += 0x80;
        return (v + (v >> 8)) >> 8;
    };
    for (int32_t y = y0; y < y1; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        uint32_t* out = t.pixels + size_t(y) * t.width;
        for (int32_t x = x0; x < x1; x++) {
            const uint32_t l = row[x];
            if (l == 0) continue;
            const uint32_t under = render::premultiply(out[x]), keep = 255 - (l >> 24);
            uint32_t r = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const uint32_t v = ((l >> shift) & 0xFF) + div255(((under >> shift) & 0xFF) * keep);
                r |= std::min(v, 255u) << shift;
            }
            out[x] = render::unpremultiply(r);
        }
    }
}

// Pixels that the pass changed go back to the image, straight; the others
// keep their words (premultiplying loses what a translucent pixel held).
void write_back(const ImageTarget& t, cairo_surface_t* s) {
    const uint8_t* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int32_t y = 0; y < t.height; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        uint32_t* out = t.pixels + size_t(y) * t.width;
        for (int32_t x = 0; x < t.width; x++) {
            const uint32_t now = row[x];
            if (now != render::premultiply(out[x])) out[x] = render::unpremultiply(now);
        }
    }
}

void paint_colour(cairo_t* cr, cairo_operator_t op, uint32_t colour) {
    const render::Rgba c = render::to_rgba(colour);
    cairo_save(cr);
    cairo_set_operator(cr, op);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
    cairo_paint(cr);
    cairo_restore(cr);
}

// The background of the face that owns the window: its colour, its image,
// its text.
void background(DrawCtx& c, wl::Hwnd window, bool image_target) {
    if (!c.cr) return;
    const Cell* f = window_face(window);
    stack::Mark mark;
    Cell* face = stack::push(f && cell::type_of(*f) == type::object ? *f : none::value);
    const bool has_face = cell::type_of(*face) == type::object;
    Cell* colour_field = has_face ? face::field(*face, face::color) : nullptr;
    const bool coloured = colour_field && cell::type_of(*colour_field) == type::tuple;
    const uint32_t colour = coloured ? tuple_to_colorref(*colour_field) : 0xFFFFFFFFu;
    const bool opaque = coloured && (colour >> 24) == 0;
    if (image_target) {
        paint_colour(c.cr, CAIRO_OPERATOR_SOURCE, colour);
    } else if (!(wl::get_style(window) & wl::ws::child)) {
        // A top-level without a colour takes its class's background.
        uint32_t word = colour;
        wl::WndClass cls;
        if (!coloured && wl::get_class_info(wl::get_class_name(window), cls)) {
            const uint32_t argb = cls.background;
            word = ((255 - (argb >> 24)) << 24) | ((argb & 0xFF) << 16) | (argb & 0xFF00) | ((argb >> 16) & 0xFF);
        }
        paint_colour(c.cr, CAIRO_OPERATOR_SOURCE, word);
    } else {
        // A child without an opaque colour shows its parent through.
        if (wl::WindowData* d = wl::window_data(window)) d->see_through = !opaque;
        if (coloured) paint_colour(c.cr, opaque ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER, colour);
    }
    if (!has_face) return;
    const Cell image = *face::field(*face, face::image);
    if (cell::type_of(image) == type::image && image::record_of(image)) {
        stack::push(image);
        if (!draw_image_at(c, image::record_of(image), {0, 0})) throw_no_memory();
    }
    const Cell text = *face::field(*face, face::text);
    if (face::type_is(*face, "window") || cell::type_of(text) != type::string) return;
    stack::push(text);
    const Cell font = *face::field(*face, face::font);
    const Cell* font_colour = nullptr;
    if (cell::type_of(font) == type::object) {
        const Cell w = word::of_symbol(symbol::make("color"));
        font_colour = object::rs_select(font, w);
    }
    c.s.text_colour = font_colour && cell::type_of(*font_colour) == type::tuple ? tuple_to_colorref(*font_colour)
                                                                                 : backend().text_color;
    Vec2 size;
    if (const Cell* s = face::field(*face, face::size)) point_of(*s, size);
    bool drawn = false;
    if (face::type_is(*face, "rich-text") && rich_text_layout) {
        std::vector<TextBackdrop> backdrops;
        if (PangoLayout* layout = rich_text_layout(*face, c.record, c.cr, 0, 0, backdrops, nullptr)) {
            if (begin_op(c)) {
                for (const TextBackdrop& b : backdrops) {
                    cairo_rectangle(c.cr, b.x, b.y, b.width, b.height);
                    fill_colour(c, b.colour);
                }
                cairo_pattern_t* p = render::solid_pattern(c.record, c.s.text_colour);
                cairo_set_source(c.cr, p);
                cairo_pattern_destroy(p);
                cairo_move_to(c.cr, 0, 0);
                pango_cairo_show_layout(c.cr, layout);
            }
            g_object_unref(layout);
            drawn = true;
        }
    }
    if (!drawn) {
        const std::string utf8 = render::utf8_of(text);
        render::Ref<render::TextFormat> format = render::get_text_format(font);
        const uint32_t para = render::para_flags(*face::field(*face, face::para));
        draw_text(c, format.get(), utf8, {0, 0}, size.x, size.y, &para);
    }
    c.s.text_colour = 0;
}

// Opens the target of a window: its region of its top-level's buffer.
void open_window(DrawCtx& c, wl::Hwnd window, bool layered) {
    c.record = render::get_render_record(window);
    c.surface = wl::surface(window);
    if (!layered) {
        c.painting = true;
        c.cr = wl::begin_paint(window, c.paint);
        c.paint.cr = nullptr;  // the pass owns it now; end_paint is told of it at the end
    } else if (c.surface) {
        // The whole client area, not presented: the caller reads it back.
        const wl::Hwnd top = wl::get_root(window);
        const wl::Point at = wl::map_window_points(window, top, {0, 0});
        const wl::Rect client = wl::get_client_rect(window);
        c.cr = cairo_create(c.surface);
        cairo_rectangle(c.cr, at.x, at.y, client.width(), client.height());
        cairo_clip(c.cr);
        cairo_translate(c.cr, at.x, at.y);
    }
    if (!c.cr) return;
    cairo_matrix_t origin;
    cairo_get_matrix(c.cr, &origin);
    c.scale = dpi_state().scale;
    c.base = m::then(m::scaling(c.scale, c.scale, 0, 0), origin);
}

// Opens the target of an image (see ImageTarget): its pixels in place when
// all are opaque, else a layer; a copy when a window's background is
// painted into it.
void open_image(DrawCtx& c, const Cell& img, bool for_window) {
    using Mode = ImageTarget::Mode;
    const Node record = image::record_of(img);
    const int32_t w = int32_t(image::width_of(img)), h = int32_t(image::height_of(img));
    if (!record || w == 0 || h == 0) return;
    cairo_surface_t* s = nullptr;
    uint32_t* pixels = image_backend::pixels(record);
    const Mode mode = for_window                                     ? Mode::copy
                      : all_opaque(pixels, size_t(w) * size_t(h)) ? Mode::in_place
                                                                     : Mode::layer;
    if (w <= render::max_surface_side && h <= render::max_surface_side) {
        if (mode == Mode::in_place)
            s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, w, h,
                                                    w * 4);
        else if (mode == Mode::layer) s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        else s = render::premultiplied_copy(pixels, w, h);
        if (s && cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            s = nullptr;
        }
    }
    if (!s) {
        print_line("CreateWicBitmapRenderTarget failed in draw-begin");
        return;
    }
    c.image = {record, pixels, w, h, mode};
    c.track_damage = mode == Mode::layer;
    c.surface = s;
    c.cr = cairo_create(s);
    c.record = new render::RenderRecord;
    c.own_record = true;
    c.scale = for_window ? dpi_state().scale : 1.0;
    c.base = m::scaling(c.scale, c.scale, 0, 0);
}

}  // namespace

DrawCtx& draw_begin(DrawCtx& c, wl::Hwnd window, const Cell* image, bool layered, bool flag) {
    c = DrawCtx{};
    c.saved_dpi = enter_dpi_scope(window);
    clock_start(began);
    c.window = window;
    c.layered = layered;
    c.open = true;
    const bool image_target = image && (!window || flag);
    if (image_target) open_image(c, *image, window != 0);
    else if (window) open_window(c, window, layered);
    // Pen: solid black; fill: none (a black brush kept).
    c.s.pen.kind = c.s.pen.made = brush_kind::solid;
    c.s.fill.made = brush_kind::solid;
    if (!c.cr) return c;
    cairo_font_options_t* options = render::font_options(window && !image_target && !layered);
    pango_cairo_context_set_font_options(render::device().context, options);
    cairo_font_options_destroy(options);
    if (window) {
        try {
            background(c, window, image_target);
        } catch (...) {
            draw_end(c, window, layered, false, flag);
            throw;
        }
    }
    return c;
}

void draw_end(DrawCtx& c, wl::Hwnd window, bool layered, bool paint, bool flag) {
    if (!c.open) return;
    c.open = false;
    if (c.saved_dpi != -1) leave_dpi_scope(c.saved_dpi);
    c.saved_dpi = -1;
    while (c.s.clip_depth > 0) pop_clip(c);
    const cairo_status_t status = c.cr ? cairo_status(c.cr) : CAIRO_STATUS_SUCCESS;
    const bool image_target = c.image.record != 0;
    if (image_target) {
        cairo_destroy(c.cr);
        cairo_surface_flush(c.surface);
        if (c.image.mode == ImageTarget::Mode::copy) write_back(c.image, c.surface);
        else if (c.image.mode == ImageTarget::Mode::layer) compose_layer(c.image, c.surface, c.damage);
        cairo_surface_destroy(c.surface);
    } else if (c.painting) {
        c.paint.cr = c.cr;
        wl::end_paint(c.window, c.paint);  // presents
    } else if (c.cr) {
        cairo_destroy(c.cr);
    }
    c.cr = nullptr;
    c.surface = nullptr;
    c.image = ImageTarget{};
    c.s = State{};
    if (c.own_record) delete c.record;
    c.record = nullptr;
    c.own_record = false;
    // The `drawing` event is over: draw-face finds no pass any more.
    if (&c == &drawing_ctx && wl::running() && wl::is_window(c.window)) wl::set_long(c.window, slot::draw_state, 0);
    if (status != CAIRO_STATUS_SUCCESS) print_line("draw-end error: " + std::to_string(int(status)));
}

void do_draw(wl::Hwnd window, const Cell* image, const Cell& commands, bool layered, bool paint, bool flag,
             bool catch_) {
    const bool is_block = cell::type_of(commands) == type::block;
    if (!window && (!is_block || block::rs_length_q(commands) == 0)) return;
    stack::Mark mark;
    Cell* held_image = image ? stack::push(*image) : nullptr;
    Cell* held = stack::push(commands);
    DrawCtx ctx;
    guarded(catch_, [&] {
        Closer closer{ctx, window, layered};
        draw_begin(ctx, window, held_image, layered, flag);
        if (ctx.cr && is_block) parse_draw(ctx, *held, catch_);
    });
}

namespace {

// The windows whose ink is tracked: how far (face units) the texts drawn
// in one since its last whole paint reach above and below their own rows
// (unknown before its first whole paint).
constexpr int32_t unknown_reach = 1 << 20;
struct Reach {
    int32_t up = unknown_reach, down = unknown_reach;
    bool operator==(const Reach&) const = default;
};
std::unordered_map<wl::Hwnd, Reach> ink_reach;

}  // namespace

void paint_window(wl::Hwnd h) {
    if (painting) {
        // Painted again once the running paint ends.
        wl::validate_rect(h, nullptr);
        if (std::find(put_off.begin(), put_off.end(), h) == put_off.end()) put_off.push_back(h);
        return;
    }
    painting = true;
    struct Done {
        ~Done() {
            painting = false;
            std::vector<wl::Hwnd> again;
            again.swap(put_off);
            for (wl::Hwnd w : again)
                if (wl::is_window(w)) wl::invalidate_rect(w, nullptr, false);
        }
    } done;
    const Cell* f = window_face(h);
    Cell draw = none::value;
    bool has_face = false;
    if (f && cell::type_of(*f) == type::object) {
        has_face = true;
        if (const Cell* d = face::field(*f, face::draw)) draw = *d;
    }
    if (cell::type_of(draw) == type::block) {
        do_draw(h, nullptr, draw, false, true, true, true);
        return;
    }
    // A tracked window's ink: a paint of all of it starts afresh; a part
    // painted where all was inside its rows, and a text drawn in it spilled
    // out, is followed by a paint of the whole window.
    auto ink = ink_reach.find(h);
    bool ink_known = false, whole_area = false;
    Reach reach_before;
    guarded(true, [&] {
        Closer closer{drawing_ctx, h, false};
        draw_begin(drawing_ctx, h, nullptr, false, true);
        if (ink != ink_reach.end() && drawing_ctx.painting) {
            const wl::Rect client = wl::get_client_rect(h);
            whole_area = drawing_ctx.paint.part[0].empty() && wl::intersect(client, drawing_ctx.paint.paint) == client;
            if (whole_area) ink->second = {0, 0};
            reach_before = ink->second;
            ink_known = reach_before.up < unknown_reach;
        }
        if (!has_face || !wl::is_window(h)) return;
        // Nothing would see the event: the background alone is the paint.
        const Cell* face = window_face(h);
        if (face && cell::type_of(*face) == type::object && !drawing_observable(*face)) return;
        wl::set_long(h, slot::draw_state, 1);
        wl::Msg record = fallback_message();
        record.hwnd = h;
        make_event(record, 0, evt::drawing);
    });
    ink = ink_reach.find(h);
    if (ink_known && !whole_area && ink != ink_reach.end() && !(ink->second == reach_before) && wl::is_window(h))
        wl::invalidate_rect(h, nullptr, false);
    interpreter::pending = 0;
}

void track_ink(wl::Hwnd h) {
    if (h) ink_reach.try_emplace(h);
}

bool ink_reach_of(wl::Hwnd h, int32_t& up, int32_t& down) {
    const auto it = ink_reach.find(h);
    if (it == ink_reach.end() || it->second.up >= unknown_reach || it->second.down >= unknown_reach) return false;
    up = it->second.up, down = it->second.down;
    return true;
}

void forget_ink(wl::Hwnd h) { ink_reach.erase(h); }
void forget_all_inks() { ink_reach.clear(); }

namespace {

// How far a layout's glyphs and lines, drawn with its top at device row
// `top` (a whole number) at `k` device pixels a unit, reach out of the rows
// from `top` to `bottom`: the device pixels above and below (0 within).
// Glyphs are drawn at their origin rounded to the pixel grid and cover the
// pixels their ink touches from there: on a line whose glyphs all sit on
// its baseline the rounding is known; elsewhere it may be up to half a
// pixel either way. What is not a glyph (a line under the text) is drawn
// where it is: the ink must fit either way.
// One line of it: its ink and baseline (Pango units from the text's top),
// and whether a glyph sits off the baseline.
void line_reach(const PangoRectangle& ink, int baseline, bool offsets, double top, double k, double bottom,
                double& above, double& below) {
    const double scale = PANGO_SCALE;
    if (ink.width <= 0 || ink.height <= 0) return;
    const double base = top + baseline / scale * k;
    const double frac = std::floor(base + 0.5) - base;
    // At half a pixel the rounding could go either way.
    const bool unsure = offsets || std::fabs(std::fabs(frac) - 0.5) < 1e-6;
    const double up = unsure ? -0.5 : std::min(frac, 0.0), down = unsure ? 0.5 : std::max(frac, 0.0);
    const double ink_top = top + ink.y / scale * k, ink_bottom = top + (ink.y + ink.height) / scale * k;
    above = std::max(above, top - std::floor(ink_top + up));
    below = std::max(below, std::ceil(ink_bottom + down) - bottom);
}

void layout_reach(PangoLayout* layout, double top, double k, double bottom, double& above, double& below) {
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        PangoRectangle ink;
        pango_layout_iter_get_line_extents(iter, &ink, nullptr);
        if (ink.width <= 0 || ink.height <= 0) continue;
        bool offsets = false;
        if (const PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter))
            for (const GSList* r = line->runs; r && !offsets; r = r->next) {
                const PangoGlyphString* glyphs = static_cast<const PangoGlyphItem*>(r->data)->glyphs;
                for (int i = 0; i < glyphs->num_glyphs && !offsets; i++)
                    offsets = glyphs->glyphs[i].geometry.y_offset != 0;
            }
        line_reach(ink, pango_layout_iter_get_baseline(iter), offsets, top, k, bottom, above, below);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
}

// The text's reach (its lines measured by `measure`, `lines` of them)
// noted for the pass's window.
template <typename Measure>
void note_reach(DrawCtx& c, const Cell& face, int lines, double x, double y, const std::vector<TextBackdrop>& backdrops,
                Measure measure) {
    if (!c.painting || !c.cr) return;
    const auto it = ink_reach.find(c.window);
    if (it == ink_reach.end() || it->second.up >= unknown_reach) return;
    Reach& r = it->second;
    // Rows fall on whole pixels only at a whole scale with no rotation, the
    // text's top on a whole pixel too.
    cairo_matrix_t m;
    cairo_get_matrix(c.cr, &m);
    double spacing = 0;
    if (!number_of(*object::rs_select(face, word::of_symbol(symbol::make("line-spacing"))), spacing)) spacing = 0;
    const double top = m.yy * y + m.y0;
    if (!(m.xy == 0 && m.yx == 0 && m.yy >= 1 && m.yy == std::floor(m.yy) && top == std::floor(top) && spacing >= 1 &&
          spacing < 1e6)) {
        r = {unknown_reach, unknown_reach};
        return;
    }
    const double rows = lines * spacing;
    double above = 0, below = 0;
    measure(top, m.yy, top + rows * m.yy, above, below);
    for (const TextBackdrop& b : backdrops) {
        if (b.height <= 0) continue;
        above = std::max(above, (y - b.y) * m.yy);
        below = std::max(below, (b.y + b.height - y - rows) * m.yy);
    }
    // In face units (device pixels over the whole scale), a part of one
    // counting as one: a paint then takes in the pixels the ink reaches,
    // not the whole rows around them.
    const auto in_units = [&](double px) {
        return px <= 0 ? 0 : px >= m.yy * unknown_reach ? unknown_reach : int32_t(std::ceil(px / m.yy));
    };
    r.up = std::max(r.up, in_units(above));
    r.down = std::max(r.down, in_units(below));
}

}  // namespace

void note_text_ink(DrawCtx& c, const Cell& face, PangoLayout* layout, double x, double y,
                   const std::vector<TextBackdrop>& backdrops) {
    note_reach(c, face, pango_layout_get_line_count(layout), x, y, backdrops,
               [&](double top, double k, double bottom, double& above, double& below) {
                   layout_reach(layout, top, k, bottom, above, below);
               });
}

void note_line_ink(DrawCtx& c, const Cell& face, const GlyphLine& line, double x, double y,
                   const std::vector<TextBackdrop>& backdrops) {
    note_reach(c, face, 1, x, y, backdrops, [&](double top, double k, double bottom, double& above, double& below) {
        line_reach(line.ink, line.baseline, false, top, k, bottom, above, below);
    });
}

bool drawing_area(wl::Hwnd h, wl::Rect& area, wl::Rect* second) {
    if (!h || !drawing_ctx.open || drawing_ctx.window != h || !drawing_ctx.painting) return false;
    if (wl::get_long(h, slot::draw_state) != 1) return false;
    area = drawing_ctx.paint.paint;
    if (second) {
        *second = {};
        if (!drawing_ctx.paint.part[0].empty()) area = drawing_ctx.paint.part[0], *second = drawing_ctx.paint.part[1];
    }
    return true;
}

void draw_face(wl::Hwnd h, const Cell& commands) {
    if (!h || !wl::running() || !wl::is_window(h) || cell::type_of(commands) != type::block) return;
    if (wl::get_long(h, slot::draw_state) != 1 || !drawing_ctx.open || drawing_ctx.window != h) return;
    stack::Mark mark;
    Cell* held = stack::push(commands);
    guarded(true, [&] {
        if (drawing_ctx.cr) parse_draw(drawing_ctx, *held, true);
    });
}

const Stopwatch& last_draw_begin() { return began; }

void install() {
    make_keywords();
    platform::do_draw = [](const Cell& image, const Cell& commands) {
        do_draw(0, &image, commands, false, false, false, false);
    };
    proc_hooks.paint_draw_block = paint_window;
    proc_hooks.render_resized = render::render_resized;
    render::install();
    render::install_bitmaps();
}

}  // namespace oru::gui::draw
