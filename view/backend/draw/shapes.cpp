// Shapes and the shape sub-dialect: `line`, `box`, `triangle`, `polygon`,
// `circle`, `ellipse`, `arc`, `curve`, `spline` and `shape`.
//
// Each shape is a path in user space that paint_shape fills (when it may be
// filled) and strokes. `box`, `circle` and `ellipse` go through their
// shadows first while one is in force. The shape sub-dialect builds one
// path on the Cairo context: for `shape` it is copied and painted, for a
// clip shape it is left for the clip.
#include "view/backend/draw/commands.h"

#include "runtime/cycles.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/stack.h"

#include <cmath>
#include <numbers>

namespace oru::gui::draw {

namespace {

// Collects points for as long as take_point succeeds, then calls w.invalid() when fewer than
// at_least were given; cmd_line asks for 2, cmd_polygon for 3, cmd_spline for 2.
std::vector<Vec2> read_points(Walk& w, size_t at_least) {
    std::vector<Vec2> points;
    Vec2 p;
    while (take_point(w, p)) points.push_back(p);
    if (points.size() < at_least) w.invalid();
    return points;
}

// Reads points[0] unchecked, so the caller must pass at least one point; every caller here passes
// two or more.
void polyline(cairo_t* cr, const std::vector<Vec2>& points, bool closed) {
    cairo_move_to(cr, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); i++) cairo_line_to(cr, points[i].x, points[i].y);
    if (closed) cairo_close_path(cr);
}

// A shadow list only counts while shadow_on is set, so `shadow off` leaves plain painting.
void paint_maybe_shadowed(DrawCtx& c, const Build& build) {
    if (c.s.shadow_on && !c.s.shadows.empty()) paint_with_shadows(c, build);
    else paint_shape(c, build, true);
}

}  // namespace

void cmd_line(Walk& w) {
    const std::vector<Vec2> points = read_points(w, 2);
    // Two points are one line, never filled; more an open figure that a fill fills.
    paint_shape(w.ctx, [&](cairo_t* cr) { polyline(cr, points, false); }, points.size() > 2);
}

void cmd_box(Walk& w) {
    const Vec2 a = need_point(w), b = need_point(w);
    double radius = 0;
    // When no number follows, radius keeps 0 and add_box is given a zero radius.
    take_number(w, radius);
    paint_maybe_shadowed(w.ctx, [&](cairo_t* cr) { add_box(cr, a.x, a.y, b.x, b.y, radius); });
}

void cmd_triangle(Walk& w) {
    std::vector<Vec2> points{need_point(w), need_point(w), need_point(w)};
    paint_shape(w.ctx, [&](cairo_t* cr) { polyline(cr, points, true); }, true);
}

void cmd_polygon(Walk& w) {
    const std::vector<Vec2> points = read_points(w, 3);
    paint_shape(w.ctx, [&](cairo_t* cr) { polyline(cr, points, true); }, true);
}

void cmd_circle(Walk& w) {
    const Vec2 centre = need_point(w);
    const double rx = need_number(w);
    // ry starts as rx, so with one number given the shape is a circle of radius rx.
    double ry = rx;
    take_number(w, ry);
    paint_maybe_shadowed(w.ctx, [&](cairo_t* cr) { add_ellipse(cr, centre.x, centre.y, rx, ry); });
}

void cmd_ellipse(Walk& w) {
    const Vec2 at = need_point(w), size = need_point(w);
    paint_maybe_shadowed(w.ctx, [&](cairo_t* cr) {
        // at is the top-left corner and size the width and height: at 10x20 with size 40x10 gives
        // centre (30, 25) and radii 20 and 5.
        add_ellipse(cr, at.x + size.x / 2, at.y + size.y / 2, size.x / 2, size.y / 2);
    });
}

// begin and sweep are in degrees; a positive sweep sets the direction flag passed to arc_to, and
// closed turns the arc into a fillable pie slice.
void cmd_arc(Walk& w) {
    const Vec2 centre = need_point(w), radii = need_point(w);
    const double begin = need_number(w), sweep = need_number(w);
    const bool closed = take_keyword(w, kw::closed);
    DrawCtx& c = w.ctx;
    const double rx = radii.x, ry = radii.y;
    // At a whole turn the start and end points coincide, so the full ellipse is drawn instead, and
    // it may be filled even without `closed`.
    if (sweep >= 359.999 || sweep <= -359.999) {
        paint_shape(c, [&](cairo_t* cr) { add_ellipse(cr, centre.x, centre.y, rx, ry); }, true);
        return;
    }
    constexpr double pi = std::numbers::pi;
    double start = begin * pi / 180, end = (begin + sweep) * pi / 180;
    // Finds the parameter t whose point (rx cos t, ry sin t) lies on the ray at the given angle:
    // with rx 2, ry 1 and 45°, t = atan(2) ≈ 63.4°, giving (0.894, 0.894), which is on the 45°
    // line.
    if (rx != ry) {
        // The angles as seen on the ellipse, not on its circle.
        start = std::atan2(std::sin(start) * rx, std::cos(start) * ry);
        end = std::atan2(std::sin(end) * rx, std::cos(end) * ry);
        if (std::fabs(end - start) > pi) (end > start ? end : start) -= 2 * pi;
    }
    const Vec2 from{centre.x + rx * std::cos(start), centre.y + ry * std::sin(start)};
    const Vec2 to{centre.x + rx * std::cos(end), centre.y + ry * std::sin(end)};
    // The two endpoints allow two arcs in each direction; large picks the longer one once |sweep|
    // reaches 180.
    const bool large = std::fabs(sweep) >= 180;
    paint_shape(c, [&](cairo_t* cr) {
        // A closed arc runs centre, start point, arc, and back to the centre.
        if (closed) {
            cairo_move_to(cr, centre.x, centre.y);
            cairo_line_to(cr, from.x, from.y);
        } else {
            cairo_move_to(cr, from.x, from.y);
        }
        arc_to(cr, from, to, rx, ry, 0, large, sweep >= 0);
        if (closed) cairo_close_path(cr);
    }, closed);
}

void cmd_curve(Walk& w) {
    const Vec2 p1 = need_point(w), p2 = need_point(w), p3 = need_point(w);
    Vec2 p4;
    const bool cubic = take_point(w, p4);
    // Curves are only stroked, never filled; three points make a quadratic and a fourth makes it
    // cubic.
    paint_shape(w.ctx, [&](cairo_t* cr) {
        cairo_move_to(cr, p1.x, p1.y);
        if (cubic) {
            cairo_curve_to(cr, p2.x, p2.y, p3.x, p3.y, p4.x, p4.y);
        } else {
            // A quadratic Bézier as the cubic of the same curve.
            cairo_curve_to(cr, p1.x + 2.0 / 3 * (p2.x - p1.x), p1.y + 2.0 / 3 * (p2.y - p1.y),
                           p3.x + 2.0 / 3 * (p2.x - p3.x), p3.y + 2.0 / 3 * (p2.y - p3.y), p3.x, p3.y);
        }
    }, false);
}

namespace {

// A Catmull-Rom span from q1 to q2, flattened into 25 lines.
void span(cairo_t* cr, Vec2 q0, Vec2 q1, Vec2 q2, Vec2 q3) {
    // t runs 0.04, 0.08 … 1.0. At t = 0 the formula gives q1, where the path already stands, so
    // that point is skipped; at t = 1 it gives q2 exactly.
    for (int i = 1; i <= 25; i++) {
        const double t = i * 0.04, t2 = t * t, t3 = t2 * t;
        auto at = [&](double a, double b, double c, double d) {
            return 0.5 * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - d) * t2 + (3 * (b - c) + d - a) * t3);
        };
        cairo_line_to(cr, at(q0.x, q1.x, q2.x, q3.x), at(q0.y, q1.y, q2.y, q3.y));
    }
}

}  // namespace

void cmd_spline(Walk& w) {
    const std::vector<Vec2> p = read_points(w, 2);
    const bool closed = take_keyword(w, kw::closed);
    // Two points allow no Catmull-Rom span, so they are drawn as a plain unfilled line.
    if (p.size() == 2) {
        paint_shape(w.ctx, [&](cairo_t* cr) { polyline(cr, p, false); }, false);
        return;
    }
    const size_t n = p.size();
    paint_shape(w.ctx, [&](cairo_t* cr) {
        cairo_move_to(cr, p[0].x, p[0].y);
        // The first span runs p0 to p1; an open spline repeats p0 as its missing neighbour before
        // p0, and a closed one wraps round to the last point.
        span(cr, closed ? p[n - 1] : p[0], p[0], p[1], p[2]);
        // Covers the inner spans p[i+1] to p[i+2]; for n = 3 it adds none.
        for (size_t i = 0; i + 3 < n; i++) span(cr, p[i], p[i + 1], p[i + 2], p[i + 3]);
        if (closed) {
            // A closed spline of n points has n spans: these two run p[n-2] to p[n-1] and p[n-1]
            // back to p0. An open one has n - 1 spans, its end point standing in for its missing
            // neighbour after it.
            span(cr, p[n - 3], p[n - 2], p[n - 1], p[0]);
            span(cr, p[n - 2], p[n - 1], p[0], p[1]);
            cairo_close_path(cr);
        } else {
            span(cr, p[n - 3], p[n - 2], p[n - 1], p[n - 1]);
        }
    }, true);
}

// --- The shape sub-dialect ------------------------------------------------------------------

namespace {

// A lit-word command such as 'line takes its points relative to the current point, and a plain
// word takes them absolute.
bool shape_word(const Cell& v, bool& relative) {
    const u32 t = cell::type_of(v);
    relative = t == type::lit_word;
    return t == type::word || t == type::lit_word;
}

// Compares a lit-word and a word alike by giving a copy the word type before the keyword test.
bool is(const Cell& v, int32_t keyword) {
    Cell w = v;
    cell::set_type(w, type::word);
    return is_keyword(w, keyword);
}

// Builds the path on cr while keeping the current point and the last control point in the shared
// ShapePath, because Cairo's own current point does not hold the control point that smooth curves
// reflect.
struct ShapeWalker {
    cairo_t* cr;
    ShapePath& path;

    Vec2 point(Walk& w, bool relative) {
        Vec2 p = need_point(w);
        if (relative) p = {path.current.x + p.x, path.current.y + p.y};
        return p;
    }
    // Gives the next line or curve a starting point; it is called at the start of the walk, on
    // `move` and after `close`.
    void begin_figure() { cairo_move_to(cr, path.current.x, path.current.y); }
    void bezier(Vec2 c1, Vec2 c2, Vec2 end) {
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, end.x, end.y);
        path.current = end;
        path.has_control = true;
        // Keeps the second control point so a following `curv` can mirror it.
        path.control = c2;
    }
    void quadratic(Vec2 control, Vec2 end) {
        const Vec2 from = path.current;
        cairo_curve_to(cr, from.x + 2.0 / 3 * (control.x - from.x), from.y + 2.0 / 3 * (control.y - from.y),
                       end.x + 2.0 / 3 * (control.x - end.x), end.y + 2.0 / 3 * (control.y - end.y), end.x, end.y);
        path.current = end;
        path.has_control = true;
        // Keeps the quadratic's own control point rather than the cubic ones, so `qcurv` mirrors
        // the right point.
        path.control = control;
    }
    Vec2 reflected() const {
        if (!path.has_control) return path.current;
        // Mirrors the control point through the current point: a current point of (10, 10) and a
        // control of (6, 8) give (14, 12). With no preceding curve the current point itself is
        // used.
        return {2 * path.current.x - path.control.x, 2 * path.current.y - path.control.y};
    }

    // Points of a run of segments: each segment's points are relative to
    // the current point at its start.
    std::vector<Vec2> run(Walk& w, size_t per_segment, size_t at_least) {
        std::vector<Vec2> raw;
        Vec2 p;
        while (take_point(w, p)) raw.push_back(p);
        if (raw.size() < at_least) w.invalid();
        // Drops trailing points that do not make a whole segment: 7 points with 3 per segment keep
        // 6.
        raw.resize(raw.size() / per_segment * per_segment);
        return raw;
    }

    void command(Walk& w, const Cell& word, bool relative) {
        if (is(word, kw::move)) {
            path.current = point(w, relative);
            path.has_control = false;
            begin_figure();
        } else if (is(word, kw::line)) {
            const auto points = run(w, 1, 1);
            for (Vec2 p : points) {
                // Each point is relative to the one before it, since path.current moves on after
                // every point.
                if (relative) p = {path.current.x + p.x, path.current.y + p.y};
                cairo_line_to(cr, p.x, p.y);
                path.current = p;
            }
            path.has_control = false;
        } else if (is(word, kw::hline) || is(word, kw::vline)) {
            const double n = need_number(w);
            // Refers to the x or y of the current point, so it is updated in place before the line
            // is drawn.
            double& axis = is(word, kw::hline) ? path.current.x : path.current.y;
            axis = relative ? axis + n : n;
            cairo_line_to(cr, path.current.x, path.current.y);
            path.has_control = false;
        } else if (is(word, kw::arc)) {
            const Vec2 to = point(w, relative);
            const double rx = need_number(w), ry = need_number(w), angle = need_number(w);
            bool sweep = false, large = false;
            // Takes `sweep` and `large` in either order, each at most once.
            for (int i = 0; i < 2; i++) {
                if (!sweep && take_keyword(w, kw::sweep)) sweep = true;
                else if (!large && take_keyword(w, kw::large)) large = true;
            }
            // When ctx.nonfinite is set, no arc is added, yet the current point still moves to the
            // target.
            if (!w.ctx.nonfinite) arc_to(cr, path.current, to, rx, ry, angle, large, sweep);
            path.current = to;
            path.has_control = false;
        } else if (is(word, kw::curve)) {
            const auto points = run(w, 3, 3);
            for (size_t i = 0; i < points.size(); i += 3) {
                // The offset is read once per segment, so all three points are relative to where
                // that segment starts.
                const Vec2 o = relative ? path.current : Vec2{};
                auto at = [&](Vec2 p) { return Vec2{o.x + p.x, o.y + p.y}; };
                bezier(at(points[i]), at(points[i + 1]), at(points[i + 2]));
            }
        } else if (is(word, kw::curv)) {
            const auto points = run(w, 2, 2);
            for (size_t i = 0; i < points.size(); i += 2) {
                const Vec2 o = relative ? path.current : Vec2{};
                bezier(reflected(), {o.x + points[i].x, o.y + points[i].y},
                       {o.x + points[i + 1].x, o.y + points[i + 1].y});
            }
        } else if (is(word, kw::qcurve)) {
            const auto points = run(w, 2, 2);
            for (size_t i = 0; i < points.size(); i += 2) {
                const Vec2 o = relative ? path.current : Vec2{};
                quadratic({o.x + points[i].x, o.y + points[i].y}, {o.x + points[i + 1].x, o.y + points[i + 1].y});
            }
        } else if (is(word, kw::qcurv)) {
            const auto points = run(w, 1, 1);
            for (Vec2 p : points) {
                const Vec2 o = relative ? path.current : Vec2{};
                quadratic(reflected(), {o.x + p.x, o.y + p.y});
            }
        } else if (is(word, kw::close)) {
            // The figure is closed; a new one begins where the path stands.
            cairo_close_path(cr);
            begin_figure();
        } else {
            // Steps back onto the unrecognised word so that w.invalid() is called at it.
            w.pos--;
            w.invalid();
        }
    }

    void walk(DrawCtx& ctx, const Cell& given, bool catch_) {
        stack::Mark mark;
        Cell* blk = stack::push(given);
        const Node series = cycles::identity(*blk);
        // A block met again inside its own walk is reported with throw_draw_infinite instead of
        // being walked forever; the guard keeps the block marked for the nested walks.
        if (cycles::find(series)) throw_draw_infinite(*blk);
        cycles::Guard guard(series);
        Walk w{ctx, blk, cell::head_index(*blk), catch_};
        while (w.more()) {
            const Cell v = w.peek();
            bool relative = false;
            if (shape_word(v, relative)) {
                w.pos++;
                command(w, v, relative);
            } else if (cell::type_of(v) == type::set_word) {
                w.pos++;
                // Binds the set-word to this block positioned just past the set-word.
                Cell at = *w.block;
                at.data1 = u32(w.pos);
                Cell target = v;
                context::set(target, at);
            } else if (cell::type_of(v) == type::block) {
                w.pos++;
                // A nested block goes on building the same path from the same current point.
                walk(ctx, v, catch_);
            } else {
                w.invalid();
            }
        }
    }
};

}  // namespace

void build_shape(Walk& w, const Cell& block, bool drawing) {
    DrawCtx& c = w.ctx;
    ShapePath& path = c.shape;
    path = ShapePath{};
    // open stays true only while the block is walked; Close clears it on every exit, including
    // when an error is thrown.
    path.open = true;
    path.drawing = drawing;
    // A clip shape is always treated as filled; a drawn shape only when a fill brush is set.
    path.filled = !drawing || c.s.fill.kind != brush_kind::none;
    struct Close {
        ShapePath& p;
        ~Close() { p.open = false; }
    } close{path};
    ShapeWalker walker{c.cr, path};
    walker.begin_figure();
    walker.walk(c, block, w.catch_);
    // A clip shape's last figure is closed for the clip.
    if (!drawing) cairo_close_path(c.cr);
}

void cmd_shape(Walk& w) {
    const Cell block = need_block(w);
    DrawCtx& c = w.ctx;
    // The path is built once, under the drawing's matrix, then painted as
    // any other shape from its copy in user space.
    const bool ready = begin_op(c);
    cairo_t* scratch = nullptr;
    if (!ready) {
        // Nothing is drawn, but the block is still walked for its errors and set-words.
        scratch = cairo_create(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
        cairo_surface_destroy(cairo_get_target(scratch));
    }
    cairo_t* saved = c.cr;
    if (scratch) c.cr = scratch;
    struct Restore {
        DrawCtx& c;
        cairo_t* saved;
        cairo_t* scratch;
        ~Restore() {
            c.cr = saved;
            if (scratch) cairo_destroy(scratch);
        }
    } restore{c, saved, scratch};
    // Read before building, so a nonfinite state that was already set also prevents painting.
    const bool nonfinite = c.nonfinite;
    build_shape(w, block, true);
    if (!ready || c.nonfinite || nonfinite) {
        cairo_new_path(c.cr);
        return;
    }
    // The path is copied and then cleared, so paint_shape can rebuild it from the copy for the
    // fill and the stroke.
    cairo_path_t* copied = cairo_copy_path(c.cr);
    cairo_new_path(c.cr);
    struct Free {
        cairo_path_t* p;
        ~Free() { cairo_path_destroy(p); }
    } free_path{copied};
    // A failed copy paints nothing.
    if (copied->status != CAIRO_STATUS_SUCCESS) return;
    const bool filled = c.shape.filled;
    paint_shape(c, [&](cairo_t* cr) { cairo_append_path(cr, copied); }, filled);
}

}  // namespace oru::gui::draw
