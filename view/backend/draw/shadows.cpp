// Shadows: the `shadow` command and the shadows of `box`, `circle` and
// `ellipse`.
//
// A shadow is the shape's own coverage (fill and stroke, as they would be
// painted) rendered into a mask in the target's pixels, grown by the spread
// (the mask scaled about the shape's centre), blurred by three box passes
// per axis of SVG's width d = floor(s * 3 * sqrt(2 pi) / 4 + 0.5) for the
// deviation s = blur / 1.8799711 (a wide one on a mask made smaller by as
// much as keeps it smooth), and painted in the shadow's colour through the
// mask at the offset; the shape is painted over its shadows. The mask
// covers only what can show: the visible target, widened by the blur's
// reach, moved back by the offset. An empty mask, or one too large for
// Cairo, gives no shadow.
#include "view/backend/draw/commands.h"

#include "view/backend/render/bitmap.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace oru::gui::draw {

namespace m = render::matrix;

void cmd_shadow(Walk& w) {
    DrawCtx& c = w.ctx;
    if (take_keyword(w, kw::off)) {
        c.s.shadow_on = false;
        c.s.shadows.clear();
        return;
    }
    const Cell v = w.peek();
    if (cell::type_of(v) != type::pair) w.invalid();
    w.pos++;
    Shadow s;
    s.dx = i32(v.data2), s.dy = i32(v.data3);
    int32_t n;
    if (take_integer(w, n)) {
        s.blur = n;
        if (take_integer(w, n)) s.spread = n;
    }
    take_colour(w, s.colour);
    s.inset = take_keyword(w, kw::inset);
    // The first shadow after none starts the list; further ones add to it.
    if (!c.s.shadow_on) c.s.shadows.clear();
    c.s.shadow_on = true;
    c.s.shadows.push_back(s);
}

namespace {

// One box blur of a line of n values (stride apart) over the window
// [i - left, i + right]; values beyond the line count as 0.
void box_line(uint8_t* p, int n, int stride, int left, int right, std::vector<uint32_t>& buffer) {
    const int size = left + right + 1;
    buffer.resize(size_t(n));
    for (int i = 0; i < n; i++) buffer[size_t(i)] = p[size_t(i) * stride];
    uint32_t sum = 0;
    for (int i = -left; i <= right && i < n; i++)
        if (i >= 0) sum += buffer[size_t(i)];
    for (int i = 0; i < n; i++) {
        p[size_t(i) * stride] = uint8_t((sum + uint32_t(size) / 2) / uint32_t(size));
        const int out = i - left, in = i + right + 1;
        if (out >= 0) sum -= buffer[size_t(out)];
        if (in < n) sum += buffer[size_t(in)];
    }
}

// SVG's three box passes approximating a gaussian of deviation sigma, on
// one axis of a w x h mask.
void blur_axis(uint8_t* data, int w, int h, int stride, double sigma, bool horizontal) {
    const int d = int(std::floor(sigma * 3 * std::sqrt(2 * std::numbers::pi) / 4 + 0.5));
    if (d < 1) return;
    std::vector<uint32_t> buffer;
    const int lines = horizontal ? h : w, n = horizontal ? w : h;
    const int step = horizontal ? 1 : stride;
    for (int line = 0; line < lines; line++) {
        uint8_t* p = horizontal ? data + size_t(line) * stride : data + line;
        if (d % 2 == 1) {
            for (int k = 0; k < 3; k++) box_line(p, n, step, d / 2, d / 2, buffer);
        } else {
            box_line(p, n, step, d / 2, d / 2 - 1, buffer);
            box_line(p, n, step, d / 2 - 1, d / 2, buffer);
            box_line(p, n, step, d / 2, d / 2, buffer);
        }
    }
}

struct Box {
    double x0, y0, x1, y1;
    bool empty() const { return !(x1 > x0) || !(y1 > y0); }
};

// The bounds of a user-space box in the target's pixels.
Box to_device(cairo_t* cr, double x0, double y0, double x1, double y1) {
    double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (int i = 0; i < 4; i++) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
        b.x0 = std::min(b.x0, xs[i]), b.y0 = std::min(b.y0, ys[i]);
        b.x1 = std::max(b.x1, xs[i]), b.y1 = std::max(b.y1, ys[i]);
    }
    return b;
}

void paint_shadow(DrawCtx& c, const Build& build, const Box& shape, const Shadow& sh) {
    cairo_t* cr = c.cr;
    const cairo_matrix_t full = m::then(c.s.matrix, c.base);
    // Lengths in user units become pixels by the matrix's mean scale.
    const double unit = std::sqrt(std::fabs(full.xx * full.yy - full.xy * full.yx));
    const double sigma = sh.blur / 1.8799711 * unit, spread = sh.spread * unit;
    double ox = sh.dx, oy = sh.dy;
    cairo_user_to_device_distance(cr, &ox, &oy);
    if (!finite({sigma, spread, ox, oy})) return;
    const double width = shape.x1 - shape.x0, height = shape.y1 - shape.y0;
    if (spread != 0 && (width <= 0 || height <= 0)) return;
    const double reach = 3 * sigma + std::fabs(spread);
    // What can show: the clip's extent, moved back by the offset.
    cairo_identity_matrix(cr);
    double vx0, vy0, vx1, vy1;
    cairo_clip_extents(cr, &vx0, &vy0, &vx1, &vy1);
    Box area{std::max(shape.x0 - reach, vx0 - ox - 3 * sigma), std::max(shape.y0 - reach, vy0 - oy - 3 * sigma),
             std::min(shape.x1 + reach, vx1 - ox + 3 * sigma), std::min(shape.y1 + reach, vy1 - oy + 3 * sigma)};
    if (area.empty()) return;
    const int left = int(std::floor(area.x0)), top = int(std::floor(area.y0));
    const double span_x = std::ceil(area.x1) - left, span_y = std::ceil(area.y1) - top;
    if (span_x > render::max_surface_side || span_y > render::max_surface_side) return;
    // A wide blur is worked out on a mask k times smaller (its deviation k
    // times smaller too) and scaled back when painted: the same smooth
    // falloff for a cost that does not grow with the blur.
    const int k = sigma >= 4 ? int(sigma / 2) : 1;
    const int w = int(std::ceil(span_x / k)), h = int(std::ceil(span_y / k));
    // The coverage of the shape painted as it will be (its alpha alone), its
    // base moved to the mask and grown by the spread about its centre.
    render::Surface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h));
    if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return;
    {
        const double kx = spread != 0 ? (2 * spread + width) / width : 1;
        const double ky = spread != 0 ? (2 * spread + height) / height : 1;
        const double cx = (shape.x0 + shape.x1) / 2, cy = (shape.y0 + shape.y1) / 2;
        cairo_t* mcr = cairo_create(mask.get());
        const cairo_matrix_t saved_base = c.base;
        const bool tracking = c.track_damage;
        c.cr = mcr;
        c.track_damage = false;
        c.base = m::then(m::then(m::then(c.base, m::scaling(kx, ky, cx, cy)), m::translation(-left, -top)),
                         m::scaling(1.0 / k, 1.0 / k, 0, 0));
        struct Back {
            DrawCtx& c;
            cairo_t* cr;
            cairo_matrix_t base;
            bool tracking;
            cairo_t* mcr;
            ~Back() {
                c.cr = cr;
                c.base = base;
                c.track_damage = tracking;
                cairo_destroy(mcr);
            }
        } back{c, cr, saved_base, tracking, mcr};
        paint_shape(c, build, true);
    }
    cairo_surface_flush(mask.get());
    uint8_t* data = cairo_image_surface_get_data(mask.get());
    const int stride = cairo_image_surface_get_stride(mask.get());
    blur_axis(data, w, h, stride, sigma / k, true);
    blur_axis(data, w, h, stride, sigma / k, false);
    cairo_surface_mark_dirty(mask.get());
    cairo_identity_matrix(cr);
    cairo_pattern_t* colour = render::solid_pattern(c.record, sh.colour);
    cairo_set_source(cr, colour);
    cairo_pattern_destroy(colour);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    note_damage(c, left + ox, top + oy, left + ox + w * k, top + oy + h * k);
    cairo_pattern_t* coverage = cairo_pattern_create_for_surface(mask.get());
    const cairo_matrix_t to_mask = m::then(m::translation(-(left + ox), -(top + oy)), m::scaling(1.0 / k, 1.0 / k, 0, 0));
    cairo_pattern_set_matrix(coverage, &to_mask);
    cairo_pattern_set_filter(coverage, k > 1 ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    cairo_mask(cr, coverage);
    cairo_pattern_destroy(coverage);
}

}  // namespace

void paint_with_shadows(DrawCtx& c, const Build& build) {
    if (!begin_op(c)) return;
    apply_line_style(c);
    cairo_t* cr = c.cr;
    // The shape's pixels: the stroke's bounds, or the path's without one.
    double b[4];
    build(cr);
    if (c.s.pen.kind != brush_kind::none && c.s.line_width > 0) cairo_stroke_extents(cr, &b[0], &b[1], &b[2], &b[3]);
    else cairo_path_extents(cr, &b[0], &b[1], &b[2], &b[3]);
    cairo_new_path(cr);
    const Box shape = to_device(cr, b[0], b[1], b[2], b[3]);
    if (finite({shape.x0, shape.y0, shape.x1, shape.y1})) {
        const std::vector<Shadow> shadows = c.s.shadows;
        for (const Shadow& s : shadows) {
            if (!begin_op(c)) return;
            paint_shadow(c, build, shape, s);
        }
    }
    paint_shape(c, build, true);
}

}  // namespace oru::gui::draw
