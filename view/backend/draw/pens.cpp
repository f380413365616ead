// Pens, fills, gradients and line styles: `pen`, `fill-pen`, `line-width`,
// `line-join`, `line-cap`, `line-pattern` and `anti-alias`.
//
// A brush is a solid colour, a gradient placed at given points, a gradient
// fitted to each shape it paints (made anew for the shape's bounds), or an
// image brush (`bitmap`, and the tile a `pattern` block draws). Gradients
// interpolate in the colours' own space, as Cairo does.
#include "view/backend/draw/commands.h"

#include "runtime/datatypes/image.h"
#include "runtime/stack.h"
#include "view/backend/render/bitmap.h"

#include <cmath>
#include <optional>

namespace oru::gui::draw {

namespace m = render::matrix;

void set_solid(DrawCtx& c, bool fill, uint32_t colour) {
    State& s = c.s;
    Brush& b = fill ? s.fill : s.pen;
    b.colour = colour;
    b.kind = b.made = brush_kind::solid;
    b.pattern = Pattern();
    b.fitted.reset();
    b.geometry = b.transform = m::identity();
    if (fill) return;
    if (!s.text_fixed) s.text_colour = colour;
    if (s.line_width == 0) {
        s.saved_pen_kind = b.kind;
        b.kind = brush_kind::none;
    }
}

namespace {

void set_brush(DrawCtx& c, bool fill, Brush made) {
    State& s = c.s;
    Brush& b = fill ? s.fill : s.pen;
    made.colour = b.colour;
    made.made = made.kind;
    b = std::move(made);
    if (!fill && s.line_width == 0) {
        s.saved_pen_kind = b.kind;
        b.kind = brush_kind::none;
    }
}

// Colour stops: at least two colours, each with an optional float! offset.
// A stop without an offset takes the running offset, which then advances
// by 1 / (count - 1); an explicit offset sets the running offset.
std::vector<std::pair<double, uint32_t>> read_stops(Walk& w) {
    struct Stop {
        uint32_t colour;
        std::optional<double> offset;
    };
    std::vector<Stop> read;
    uint32_t colour;
    while (take_colour(w, colour)) {
        Stop s{colour, std::nullopt};
        const Cell v = w.peek();
        if (cell::type_of(v) == type::float_) {
            s.offset = cell::get_float(v);
            w.pos++;
        }
        read.push_back(s);
    }
    if (read.size() < 2) w.invalid();
    const double step = 1.0 / double(read.size() - 1);
    double running = 0;
    std::vector<std::pair<double, uint32_t>> stops;
    for (const Stop& s : read) {
        if (s.offset) {
            running = *s.offset;
            stops.push_back({*s.offset, s.colour});
        } else {
            stops.push_back({running, s.colour});
            running += step;
        }
    }
    return stops;
}

cairo_extend_t read_spread(Walk& w) {
    if (take_keyword(w, kw::pad)) return CAIRO_EXTEND_PAD;
    if (take_keyword(w, kw::repeat)) return CAIRO_EXTEND_REPEAT;
    if (take_keyword(w, kw::reflect)) return CAIRO_EXTEND_REFLECT;
    return CAIRO_EXTEND_PAD;
}

void add_stops(cairo_pattern_t* p, const std::vector<std::pair<double, uint32_t>>& stops) {
    for (const auto& [offset, colour] : stops) {
        const render::Rgba c = render::to_rgba(colour);
        cairo_pattern_add_color_stop_rgba(p, std::isfinite(offset) ? offset : 0, c.r, c.g, c.b, c.a);
    }
}

// A radial gradient of centre c, radii rx and ry and focal point f: a
// circle of radius rx, made elliptic by the brush's geometry matrix.
Brush radial(Vec2 c, double rx, double ry, Vec2 f, const std::vector<std::pair<double, uint32_t>>& stops,
             cairo_extend_t extend) {
    Brush b;
    b.kind = brush_kind::placed;
    cairo_pattern_t* p = cairo_pattern_create_radial(f.x, f.y, 0, c.x, c.y, std::fabs(rx));
    add_stops(p, stops);
    cairo_pattern_set_extend(p, extend);
    b.pattern = Pattern(p);
    if (std::fabs(rx) != std::fabs(ry)) b.geometry = m::scaling(1, ry / rx, c.x, c.y);
    return b;
}

Brush linear(Vec2 from, Vec2 to, const std::vector<std::pair<double, uint32_t>>& stops, cairo_extend_t extend) {
    Brush b;
    b.kind = brush_kind::placed;
    cairo_pattern_t* p = cairo_pattern_create_linear(from.x, from.y, to.x, to.y);
    add_stops(p, stops);
    cairo_pattern_set_extend(p, extend);
    b.pattern = Pattern(p);
    return b;
}

void gradient(Walk& w, bool fill, GradientType type) {
    DrawCtx& c = w.ctx;
    Vec2 at;
    if (take_point(w, at)) {
        // The older form: offset point, start, stop, [angle [scale-x [scale-y]]], stops.
        const double start = need_integer(w), stop = need_integer(w);
        double angle = 0, sx = 1, sy = 1;
        if (take_number(w, angle) && take_number(w, sx)) take_number(w, sy);
        const auto stops = read_stops(w);
        if (c.nonfinite) return;
        Brush b = type == GradientType::linear
                      ? linear({at.x + start, at.y}, {at.x + stop, at.y}, stops, CAIRO_EXTEND_PAD)
                      : radial(at, stop - start, stop - start, at, stops, CAIRO_EXTEND_PAD);
        if (angle != 0) b.transform = m::combine(b.transform, m::rotation(angle, 0, 0), 1);
        if (sx != 1 || sy != 1) b.transform = m::combine(b.transform, m::scaling(sx, sy, 0, 0), 1);
        set_brush(c, fill, std::move(b));
        return;
    }
    const auto stops = read_stops(w);
    Vec2 p1, p2, p3;
    bool placed = false, focal = false;
    double radius = 0;
    if (type == GradientType::linear) {
        if (take_point(w, p1)) placed = true, p2 = need_point(w);
    } else if (type == GradientType::radial) {
        if (take_point(w, p1)) placed = true, radius = need_number(w), focal = take_point(w, p3);
    } else if (take_point(w, p1)) {
        placed = true, p2 = need_point(w), focal = take_point(w, p3);
    }
    const cairo_extend_t extend = read_spread(w);
    if (c.nonfinite) return;
    if (!placed) {
        auto g = std::make_shared<Gradient>();
        g->stops = stops;
        g->extend = extend;
        g->type = type;
        Brush b;
        b.kind = brush_kind::fitted;
        b.fitted = std::move(g);
        set_brush(c, fill, std::move(b));
        return;
    }
    if (type == GradientType::linear) set_brush(c, fill, linear(p1, p2, stops, extend));
    else if (type == GradientType::radial) set_brush(c, fill, radial(p1, radius, radius, focal ? p3 : p1, stops, extend));
    // A diamond is drawn as a radial gradient whose radii are the second point's coordinates.
    else set_brush(c, fill, radial(p1, p2.x, p2.y, focal ? p3 : p1, stops, extend));
}

// The tile mode: the extend of the brush's pattern, and whether its tile is
// doubled with its mirror on x (1) or y (2) first.
struct Tiling {
    cairo_extend_t extend = CAIRO_EXTEND_REPEAT;
    int mirror = 0;
};
Tiling read_tiling(Walk& w) {
    if (take_keyword(w, kw::tile)) return {};
    if (take_keyword(w, kw::flip_x)) return {CAIRO_EXTEND_REPEAT, 1};
    if (take_keyword(w, kw::flip_y)) return {CAIRO_EXTEND_REPEAT, 2};
    if (take_keyword(w, kw::flip_xy)) return {CAIRO_EXTEND_REFLECT, 0};
    if (take_keyword(w, kw::clamp)) return {CAIRO_EXTEND_PAD, 0};
    return {};
}

// An image brush of the rectangle (x0, y0)-(x1, y1) of a surface, given in
// the brush's units of `unit` pixels each.
Brush image_brush(cairo_surface_t* source, double x0, double y0, double x1, double y1, double unit,
                  const Tiling& tiling) {
    Brush b;
    b.kind = brush_kind::bitmap;
    if (x1 <= x0 || y1 <= y0) return b;  // no pattern: it paints nothing
    cairo_surface_t* part =
        cairo_surface_create_for_rectangle(source, x0 * unit, y0 * unit, (x1 - x0) * unit, (y1 - y0) * unit);
    cairo_surface_t* tile = part;
    if (tiling.mirror) {
        // A mirrored tile needs pixels of its own.
        cairo_surface_t* flat = render::snapshot_rect(part, int32_t(std::ceil((x1 - x0) * unit)),
                                                      int32_t(std::ceil((y1 - y0) * unit)));
        cairo_surface_destroy(part);
        tile = flat ? render::mirrored_tile(flat, tiling.mirror == 1) : nullptr;
        if (flat) cairo_surface_destroy(flat);
        if (!tile) return b;
    }
    cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(p, tiling.extend);
    cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
    b.pattern = Pattern(p);
    b.geometry = m::then(m::scaling(1 / unit, 1 / unit, 0, 0), m::translation(x0, y0));
    return b;
}

void bitmap(Walk& w, bool fill) {
    DrawCtx& c = w.ctx;
    Cell img;
    if (!image_of(w.peek(), img)) w.invalid();
    w.pos++;
    Vec2 p1{0, 0}, p2;
    const bool from = take_point(w, p1);
    const bool to = from && take_point(w, p2);
    const Tiling tiling = read_tiling(w);
    const Node record = image::record_of(img);
    if (!record) {
        // No pixels: nothing to paint with.
        (fill ? c.s.fill : c.s.pen).kind = brush_kind::none;
        return;
    }
    if (c.nonfinite) return;
    const double iw = image::width_of(img), ih = image::height_of(img);
    if (!to) p2 = {iw, ih};
    cairo_surface_t* s = render::device_bitmap(record);
    if (!s) throw_no_memory();
    Brush b = image_brush(s, std::clamp(p1.x, 0.0, iw), std::clamp(p1.y, 0.0, ih), std::clamp(p2.x, 0.0, iw),
                          std::clamp(p2.y, 0.0, ih), 1, tiling);
    cairo_surface_destroy(s);
    set_brush(c, fill, std::move(b));
}

// Draws into the tile of a pattern brush: the target and the state come
// back when it ends, error unwinding included.
class TileTarget {
public:
    TileTarget(DrawCtx& c, cairo_surface_t* tile)
        : c_(c), cr_(c.cr), surface_(c.surface), base_(c.base), record_(c.image.record) {
        c.cr = cairo_create(tile);
        c.surface = tile;
        c.base = m::scaling(c.scale, c.scale, 0, 0);
        c.image.record = 0;  // the image target is not what is drawn into now
    }
    ~TileTarget() {
        cairo_destroy(c_.cr);
        c_.cr = cr_;
        c_.surface = surface_;
        c_.base = base_;
        c_.image.record = record_;
    }

private:
    DrawCtx& c_;
    cairo_t* cr_;
    cairo_surface_t* surface_;
    cairo_matrix_t base_;
    Node record_;
};

void pattern(Walk& w, bool fill) {
    DrawCtx& c = w.ctx;
    const Vec2 size = need_point(w);
    Vec2 p1{0, 0}, p2 = size;
    if (take_point(w, p1)) take_point(w, p2);
    const Tiling tiling = read_tiling(w);
    const Cell block = need_block(w);
    stack::Mark mark;
    stack::push(block);
    const int32_t pw = int32_t(std::ceil(size.x * c.scale)), ph = int32_t(std::ceil(size.y * c.scale));
    if (c.nonfinite || !c.cr || !(size.x > 0) || !(size.y > 0) || pw > render::max_surface_side ||
        ph > render::max_surface_side) {
        Brush none;
        none.kind = brush_kind::bitmap;
        set_brush(c, fill, std::move(none));
        return;
    }
    render::Surface owned(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph));
    cairo_surface_t* tile = owned.get();
    {
        TileTarget target(c, tile);
        SavedState saved(c);
        c.s.matrix = m::identity();
        c.s.clip_depth = 0;
        parse_draw(c, block, false);
    }
    cairo_surface_flush(tile);
    const double x0 = std::clamp(std::min(p1.x, p2.x), 0.0, size.x), x1 = std::clamp(std::max(p1.x, p2.x), 0.0, size.x);
    const double y0 = std::clamp(std::min(p1.y, p2.y), 0.0, size.y), y1 = std::clamp(std::max(p1.y, p2.y), 0.0, size.y);
    set_brush(c, fill, image_brush(tile, x0, y0, x1, y1, c.scale, tiling));
}

}  // namespace

void cmd_pen(Walk& w, bool fill) {
    DrawCtx& c = w.ctx;
    if (!w.more()) w.invalid();
    if (take_keyword(w, kw::off)) {
        if (fill) {
            c.s.fill.kind = brush_kind::none;
        } else {
            c.s.pen.kind = brush_kind::none;
            c.s.saved_pen_kind = brush_kind::none;
        }
        return;
    }
    if (take_keyword(w, kw::linear)) return gradient(w, fill, GradientType::linear);
    if (take_keyword(w, kw::radial)) return gradient(w, fill, GradientType::radial);
    if (take_keyword(w, kw::diamond)) return gradient(w, fill, GradientType::diamond);
    if (take_keyword(w, kw::pattern)) return pattern(w, fill);
    if (take_keyword(w, kw::bitmap)) return bitmap(w, fill);
    set_solid(c, fill, need_colour(w));
}

void cmd_line_width(Walk& w) {
    State& s = w.ctx.s;
    const double width = need_number(w);
    if (width == s.line_width) return;
    if (width == 0) {
        s.saved_pen_kind = s.pen.kind;
        s.pen.kind = brush_kind::none;
    } else if (s.line_width == 0) {
        s.pen.kind = s.saved_pen_kind;
    }
    s.line_width = width;
}

void cmd_line_join(Walk& w) {
    const Cell v = w.peek();
    if (cell::type_of(v) != type::word) w.invalid();
    int32_t j = join::miter;
    if (is_keyword(v, kw::miter_bevel)) j = join::miter_bevel;
    else if (is_keyword(v, kw::round)) j = join::round;
    else if (is_keyword(v, kw::bevel)) j = join::bevel;
    w.pos++;
    w.ctx.s.line_join = j;
}

void cmd_line_cap(Walk& w) {
    const Cell v = w.peek();
    if (cell::type_of(v) != type::word) w.invalid();
    int32_t k = cap::flat;
    if (is_keyword(v, kw::square)) k = cap::square;
    else if (is_keyword(v, kw::round)) k = cap::round;
    w.pos++;
    w.ctx.s.line_cap = k;
}

void cmd_line_pattern(Walk& w) {
    std::vector<double> dashes;
    for (int32_t n; w.more() && cell::type_of(w.peek()) == type::integer;) {
        n = i32(w.peek().data2);
        // Cairo refuses a negative dash: it is no dash length.
        if (n < 0) w.invalid();
        dashes.push_back(n);
        w.pos++;
    }
    w.ctx.s.dashes = std::move(dashes);
}

void cmd_anti_alias(Walk& w) {
    const Cell v = w.peek();
    if (cell::type_of(v) != type::word) w.invalid();
    w.pos++;
    w.ctx.s.antialias = !is_keyword(v, kw::off);
}

}  // namespace oru::gui::draw
