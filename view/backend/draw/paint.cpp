// Painting shared by the commands: the Cairo context readied for an
// operation, brushes as sources, fills and strokes, and the Bézier paths of
// ellipses, rounded boxes and elliptical arcs.
#include "view/backend/draw/commands.h"

#include <cmath>
#include <numbers>

namespace oru::gui::draw {

namespace m = render::matrix;

// Gives true for an empty list; one NaN or infinity makes it false.
bool finite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Refuses when there is no Cairo context, when an argument was non-finite, or when the state's
// matrix, or that matrix composed with the pass's base, cannot be inverted. Otherwise it sets that
// composed matrix, antialiasing, the OVER operator and an empty path, so nothing carries over from
// the previous operation.
bool begin_op(DrawCtx& c) {
    if (!c.cr || c.nonfinite || !m::invertible(c.s.matrix)) return false;
    const cairo_matrix_t full = m::then(c.s.matrix, c.base);
    if (!m::invertible(full)) return false;
    cairo_set_matrix(c.cr, &full);
    cairo_set_antialias(c.cr, c.s.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(c.cr, CAIRO_OPERATOR_OVER);
    cairo_new_path(c.cr);
    return true;
}

void apply_line_style(DrawCtx& c) {
    cairo_t* cr = c.cr;
    // A non-finite or non-positive width becomes 0.
    const double width = std::isfinite(c.s.line_width) && c.s.line_width > 0 ? c.s.line_width : 0;
    cairo_set_line_width(cr, width);
    static const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_BEVEL, CAIRO_LINE_JOIN_ROUND,
                                               CAIRO_LINE_JOIN_MITER};
    static const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_CAP_ROUND};
    // The join table has four entries to match the two-bit mask, and the fourth maps to miter
    // again.
    cairo_set_line_join(cr, joins[c.s.line_join & 3]);
    cairo_set_line_cap(cr, caps[c.s.line_cap % 3]);
    // A limit of ten half widths is five widths.
    cairo_set_miter_limit(cr, 5.0);
    // Dashes count in line widths; all-zero ones (or a zero width) stroke solid.
    double scaled[64];
    // Each dash is its length times the line width: dashes {2, 1} at width 3 become {6, 3}. At
    // most 64 dashes are kept, and a non-finite product becomes 0.
    int n = 0;
    bool any = false;
    for (double d : c.s.dashes) {
        if (n == 64) break;
        const double v = d * width;
        scaled[n++] = std::isfinite(v) ? v : 0;
        any = any || scaled[n - 1] > 0;
    }
    if (any) cairo_set_dash(cr, scaled, n, 0);
    else cairo_set_dash(cr, nullptr, 0, 0);
}

// The path is built under the identity matrix, so the bounds are in the shape's own coordinates.
// Stroke extents use the line width already set, which is why paint_shape calls apply_line_style
// first. The saved matrix is put back and the path emptied.
void shape_bounds(DrawCtx& c, const Build& build, double b[4]) {
    cairo_t* cr = c.cr;
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    build(cr);
    if (c.s.line_width > 0) cairo_stroke_extents(cr, &b[0], &b[1], &b[2], &b[3]);
    else cairo_path_extents(cr, &b[0], &b[1], &b[2], &b[3]);
    cairo_new_path(cr);
    cairo_set_matrix(cr, &saved);
}

namespace {

cairo_pattern_t* fitted_gradient(const Gradient& g, double w, double h) {
    cairo_pattern_t* p;
    if (g.type == GradientType::linear) {
        // A linear gradient runs left to right across the width. A radial one is centred on the
        // box with radius half the smaller side: 100×40 gives centre (50, 20) and radius 20.
        p = cairo_pattern_create_linear(0, 0, w, 0);
    } else {
        const double r = std::min(w / 2, h / 2);
        p = cairo_pattern_create_radial(w / 2, h / 2, 0, w / 2, h / 2, r);
    }
    for (const auto& [offset, colour] : g.stops) {
        const render::Rgba c = render::to_rgba(colour);
        cairo_pattern_add_color_stop_rgba(p, offset, c.r, c.g, c.b, c.a);
    }
    cairo_pattern_set_extend(p, g.extend);
    return p;
}

// Points the pattern at user space through the brush's matrices; false
// when they are singular.
bool place(cairo_pattern_t* p, const cairo_matrix_t& pattern_to_user) {
    // A Cairo pattern matrix maps user space to pattern space, so the inverse of the brush's
    // pattern-to-user mapping is what gets set.
    cairo_matrix_t inverse;
    if (!m::invert(pattern_to_user, inverse)) return false;
    cairo_pattern_set_matrix(p, &inverse);
    return true;
}

}  // namespace

// A false result makes paint_shape skip that fill or stroke. A pattern made here is destroyed
// after cairo_set_source, since the context holds its own reference. A fitted gradient is made at
// the size of the bounds and moved to their corner; a bitmap is moved to the corner only.
bool set_brush_source(DrawCtx& c, const Brush& brush, int32_t kind, const double b[4]) {
    cairo_t* cr = c.cr;
    switch (kind) {
    case brush_kind::solid: {
        cairo_pattern_t* p = render::solid_pattern(c.record, brush.colour);
        cairo_set_source(cr, p);
        cairo_pattern_destroy(p);
        return true;
    }
    case brush_kind::placed:
        if (!brush.pattern || !place(brush.pattern.get(), m::then(brush.geometry, brush.transform))) return false;
        cairo_set_source(cr, brush.pattern.get());
        return true;
    case brush_kind::fitted: {
        if (!brush.fitted || !finite({b[0], b[1], b[2], b[3]})) return false;
        cairo_pattern_t* p = fitted_gradient(*brush.fitted, b[2] - b[0], b[3] - b[1]);
        const bool placed = place(p, m::then(brush.transform, m::translation(b[0], b[1])));
        if (placed) cairo_set_source(cr, p);
        cairo_pattern_destroy(p);
        return placed;
    }
    case brush_kind::bitmap:
        if (!brush.pattern || !finite({b[0], b[1]})) return false;
        if (!place(brush.pattern.get(),
                   m::then(m::then(brush.geometry, brush.transform), m::translation(b[0], b[1]))))
            return false;
        cairo_set_source(cr, brush.pattern.get());
        return true;
    default: return false;
    }
}

// Damage is gathered only when the pass tracks it, which pass.cpp turns on for an image drawn
// through a layer.
void note_damage(DrawCtx& c, double x0, double y0, double x1, double y1) {
    if (c.track_damage) c.damage.add(x0, y0, x1, y1);
}

void note_user_rect(DrawCtx& c, double x0, double y0, double x1, double y1) {
    if (!c.track_damage) return;
    // All four corners go to device space, so a rotated rectangle is still covered by the box
    // around them.
    double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; i++) {
        cairo_user_to_device(c.cr, &xs[i], &ys[i]);
        // Antialiased edges reach the next pixel.
        c.damage.add(xs[i] - 1, ys[i] - 1, xs[i] + 1, ys[i] + 1);
    }
}

void note_path(DrawCtx& c, bool stroked) {
    if (!c.track_damage) return;
    cairo_t* cr = c.cr;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // The path is kept in the target's pixels: its extents there, then the
    // line's reach (a miter of the limit five widths long, at most).
    cairo_identity_matrix(cr);
    double x0, y0, x1, y1;
    cairo_path_extents(cr, &x0, &y0, &x1, &y1);
    cairo_set_matrix(cr, &m);
    // Two pixels cover antialiasing. A stroke adds 2.5 widths (half the five-width miter) times
    // the larger absolute row sum of the matrix, the most one unit can grow: width 2 at scale 2
    // gives 2 + 2.5 × 2 × 2 = 12.
    double reach = 2;
    if (stroked) reach += 2.5 * c.s.line_width * std::max(std::fabs(m.xx) + std::fabs(m.xy), std::fabs(m.yx) + std::fabs(m.yy));
    if (std::isfinite(reach)) c.damage.add(x0 - reach, y0 - reach, x1 + reach, y1 + reach);
    else c.damage.add(-1e300, -1e300, 1e300, 1e300);
}

void paint_shape(DrawCtx& c, const Build& build, bool fillable) {
    if (!begin_op(c)) return;
    const State& s = c.s;
    // The fill needs a brush and a fillable shape; the stroke needs only a pen. With neither,
    // nothing is built.
    const bool fill = fillable && s.fill.kind != brush_kind::none;
    const bool stroke = s.pen.kind != brush_kind::none;
    if (!fill && !stroke) return;
    apply_line_style(c);
    double b[4] = {0, 0, 0, 0};
    // Only brush kinds at or after fitted in brush_kind's order are placed by the shape's bounds,
    // so the extra build is skipped for solid and placed brushes.
    if ((fill && s.fill.kind >= brush_kind::fitted) || (stroke && s.pen.kind >= brush_kind::fitted))
        shape_bounds(c, build, b);
    cairo_t* cr = c.cr;
    build(cr);
    note_path(c, stroke);
    if (fill && set_brush_source(c, s.fill, s.fill.kind, b)) {
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        // The fill keeps the path so the stroke uses the same one; fills use the even-odd rule,
        // and a zero width skips the stroke.
        cairo_fill_preserve(cr);
    }
    if (stroke && s.line_width > 0 && set_brush_source(c, s.pen, s.pen.kind, b)) cairo_stroke_preserve(cr);
    cairo_new_path(cr);
}

// Fills and consumes the path already built by the caller (after begin_op), using the nonzero
// winding rule rather than paint_shape's even-odd.
void fill_colour(DrawCtx& c, uint32_t colour) {
    note_path(c, false);
    cairo_pattern_t* p = render::solid_pattern(c.record, colour);
    cairo_set_source(c.cr, p);
    cairo_pattern_destroy(p);
    cairo_set_fill_rule(c.cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(c.cr);
}

// --- Paths -------------------------------------------------------------------------------

namespace {
// The control distance of a quarter ellipse drawn with one cubic Bézier.
constexpr double kappa = 0.5522847498307936;
}  // namespace

void add_ellipse(cairo_t* cr, double cx, double cy, double rx, double ry) {
    // Negative radii are made positive. The path starts at the rightmost point and goes through
    // four quarter curves; at rx = 10 each control arm is about 5.52 long.
    rx = std::fabs(rx), ry = std::fabs(ry);
    const double kx = kappa * rx, ky = kappa * ry;
    cairo_move_to(cr, cx + rx, cy);
    cairo_curve_to(cr, cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    cairo_curve_to(cr, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    cairo_curve_to(cr, cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    cairo_curve_to(cr, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    cairo_close_path(cr);
}

void add_box(cairo_t* cr, double x0, double y0, double x1, double y1, double radius) {
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    // Corners are put in order first. The radius is clamped to half of each side: box 0..100 by
    // 0..20 with radius 15 gives rx 15 and ry 10. A radius that is not positive (NaN included) or
    // a zero side gives a plain rectangle.
    const double rx = std::min(radius, (x1 - x0) / 2), ry = std::min(radius, (y1 - y0) / 2);
    if (!(radius > 0) || rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        return;
    }
    const double kx = kappa * rx, ky = kappa * ry;
    cairo_move_to(cr, x0 + rx, y0);
    cairo_line_to(cr, x1 - rx, y0);
    cairo_curve_to(cr, x1 - rx + kx, y0, x1, y0 + ry - ky, x1, y0 + ry);
    cairo_line_to(cr, x1, y1 - ry);
    cairo_curve_to(cr, x1, y1 - ry + ky, x1 - rx + kx, y1, x1 - rx, y1);
    cairo_line_to(cr, x0 + rx, y1);
    cairo_curve_to(cr, x0 + rx - kx, y1, x0, y1 - ry + ky, x0, y1 - ry);
    cairo_line_to(cr, x0, y0 + ry);
    cairo_curve_to(cr, x0, y0 + ry - ky, x0 + rx - kx, y0, x0 + rx, y0);
    cairo_close_path(cr);
}

void arc_to(cairo_t* cr, Vec2 from, Vec2 to, double rx, double ry, double rotation, bool large, bool clockwise) {
    // Non-finite input adds nothing, and neither do equal end points; a zero radius joins the
    // points with a straight line.
    if (!finite({from.x, from.y, to.x, to.y, rx, ry, rotation})) return;
    if (from.x == to.x && from.y == to.y) return;
    rx = std::fabs(rx), ry = std::fabs(ry);
    if (rx == 0 || ry == 0) {
        cairo_line_to(cr, to.x, to.y);
        return;
    }
    const double phi = rotation * std::numbers::pi / 180.0;
    const double cp = std::cos(phi), sp = std::sin(phi);
    // The end points in the ellipse's own axes, about their midpoint.
    const double hx = (from.x - to.x) / 2, hy = (from.y - to.y) / 2;
    const double x1 = cp * hx + sp * hy, y1 = -sp * hx + cp * hy;
    // Radii too small to reach both points grow until they do.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // Example: rx = ry = 1 with points 4 apart in x gives x1 = 2 and lambda = 4, so both radii
    // double to 2 and just reach.
    if (lambda > 1) {
        const double k = std::sqrt(lambda);
        rx *= k, ry *= k;
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Once the radii just reach, num may round to zero or below; coef then becomes 0 and the
    // centre is the midpoint.
    double coef = den > 0 && num > 0 ? std::sqrt(num / den) : 0;
    // The sign picks which of the two possible centres is used, from the large and clockwise flags
    // together.
    if (large == clockwise) coef = -coef;
    const double cx1 = coef * rx * y1 / ry, cy1 = -coef * ry * x1 / rx;
    const double cx = cp * cx1 - sp * cy1 + (from.x + to.x) / 2;
    const double cy = sp * cx1 + cp * cy1 + (from.y + to.y) / 2;
    auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry, vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
    const double theta = angle(1, 0, ux, uy);
    double delta = angle(ux, uy, vx, vy);
    // The sweep is forced to the asked direction: clockwise makes it positive, otherwise negative.
    if (clockwise && delta < 0) delta += 2 * std::numbers::pi;
    else if (!clockwise && delta > 0) delta -= 2 * std::numbers::pi;
    // At most a quarter turn per Bézier.
    const int segments = std::max(1, int(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / segments;
    // 4/3·tan(step/4) is the control arm length, as a share of the radius, that makes a cubic
    // follow a circular arc of angle step.
    const double alpha = 4.0 / 3.0 * std::tan(step / 4);
    auto at = [&](double ex, double ey) {
        return Vec2{cx + rx * cp * ex - ry * sp * ey, cy + rx * sp * ex + ry * cp * ey};
    };
    double a = theta;
    for (int i = 0; i < segments; i++) {
        const double b = a + step;
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        const Vec2 c1 = at(ca - alpha * sa, sa + alpha * ca);
        const Vec2 c2 = at(cb + alpha * sb, sb - alpha * cb);
        // The last segment ends exactly at `to`, so rounding in the trigonometry cannot leave a
        // gap before the next path element.
        const Vec2 end = i + 1 == segments ? to : at(cb, sb);
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, end.x, end.y);
        a = b;
    }
}

}  // namespace oru::gui::draw
