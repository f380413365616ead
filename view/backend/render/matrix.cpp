// Matrix arithmetic of transformations; see matrix.h.
#include "view/backend/render/matrix.h"

#include <cmath>
#include <numbers>

namespace oru::gui::render::matrix {

cairo_matrix_t identity() { return make(1, 0, 0, 1, 0, 0); }

cairo_matrix_t make(double m11, double m12, double m21, double m22, double dx, double dy) {
    // The fields set directly rather than by cairo_matrix_init: static
    // drawing state is made with this before main, and a call into Cairo
    // would load the window libraries at every start.
    cairo_matrix_t m;
    m.xx = m11;
    m.yx = m12;
    m.xy = m21;
    m.yy = m22;
    m.x0 = dx;
    m.y0 = dy;
    return m;
}

cairo_matrix_t then(const cairo_matrix_t& first, const cairo_matrix_t& second) {
    cairo_matrix_t out;
    cairo_matrix_multiply(&out, &first, &second);
    return out;
}

cairo_matrix_t combine(const cairo_matrix_t& current, const cairo_matrix_t& added, int order) {
    return order == 1 ? then(added, current) : then(current, added);
}

cairo_matrix_t translation(double x, double y) { return make(1, 0, 0, 1, x, y); }

cairo_matrix_t scaling(double sx, double sy, double cx, double cy) {
    return make(sx, 0, 0, sy, cx - sx * cx, cy - sy * cy);
}

namespace {
double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
}  // namespace

cairo_matrix_t rotation(double degrees, double cx, double cy) {
    const double a = radians(degrees);
    const double c = std::cos(a), s = std::sin(a);
    // About the centre: move it to the origin, turn, move it back.
    return make(c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy);
}

cairo_matrix_t skewing(double ax, double ay, double cx, double cy) {
    const double tx = std::tan(radians(ax)), ty = std::tan(radians(ay));
    return make(1, ty, tx, 1, -cy * tx, -cx * ty);
}

bool invertible(const cairo_matrix_t& m) {
    const double v[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    for (double x : v)
        if (!std::isfinite(x)) return false;
    const double det = m.xx * m.yy - m.yx * m.xy;
    return det != 0 && std::isfinite(det) && std::isfinite(1.0 / det);
}

bool invert(const cairo_matrix_t& m, cairo_matrix_t& out) {
    if (!invertible(m)) return false;
    cairo_matrix_t r = m;
    if (cairo_matrix_invert(&r) != CAIRO_STATUS_SUCCESS || !invertible(r)) return false;
    out = r;
    return true;
}

bool axis_aligned(const cairo_matrix_t& m) { return m.yx == 0 && m.xy == 0; }

}  // namespace oru::gui::render::matrix
