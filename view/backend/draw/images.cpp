// Images: the `image` command, and the face image of a pass's background.
//
// An image is drawn from its device bitmap (a premultiplied copy kept with
// its pixels); the image being drawn into is drawn from a snapshot of the
// target as it stands. One or two points place it in a rectangle; three or
// four map it onto a quadrilateral through a projective mapping of our own:
// every pixel the quadrilateral covers is mapped back into the image and
// sampled there (bilinear), so a degenerate quadrilateral draws nothing.
#include "view/backend/draw/commands.h"

#include "runtime/datatypes/image.h"
#include "view/backend/render/bitmap.h"

#include <algorithm>
#include <cmath>

namespace oru::gui::draw {

namespace m = render::matrix;

namespace {

// The surface to draw an image's record from: a snapshot of what it shows
// now when it is the target of the pass, else its device bitmap. Null when
// Cairo refuses it.
cairo_surface_t* source_of(DrawCtx& c, Node record) {
    if (!c.image.record || record != c.image.record || !c.surface) return render::device_bitmap(record);
    if (c.image.mode != ImageTarget::Mode::layer) return render::snapshot(c.surface);
    // Drawn on a layer: the image's pixels with the layer over them.
    cairo_surface_t* s = render::premultiplied_copy(c.image.pixels, c.image.width, c.image.height);
    if (!s) return nullptr;
    cairo_surface_flush(c.surface);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_surface(cr, c.surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

// Draws the rectangle (sx, sy, sw, sh) of a surface into the rectangle
// (dx, dy, dw, dh) of user space.
void blit(DrawCtx& c, cairo_surface_t* s, double sx, double sy, double sw, double sh, double dx, double dy, double dw,
          double dh) {
    if (!(sw > 0) || !(sh > 0) || dw == 0 || dh == 0 || !finite({dx, dy, dw, dh})) return;
    if (!begin_op(c)) return;
    cairo_t* cr = c.cr;
    // A part of its own, so that the filter never reaches pixels beside it.
    render::Surface part(cairo_surface_create_for_rectangle(s, sx, sy, sw, sh));
    cairo_pattern_t* p = cairo_pattern_create_for_surface(part.get());
    cairo_matrix_t to_source = m::then(m::translation(-dx, -dy), m::scaling(sw / dw, sh / dh, 0, 0));
    cairo_pattern_set_matrix(p, &to_source);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(p, sw == std::fabs(dw) && sh == std::fabs(dh) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
    cairo_rectangle(cr, dx, dy, dw, dh);
    note_path(c, false);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

struct Homography {
    double a[9];  // row-major 3x3, column vectors: (x, y, w) = H (u, v, 1)
};

// The mapping of the unit square onto the quadrilateral q0 (0,0), q1 (1,0),
// q2 (1,1), q3 (0,1); false when there is none.
bool square_to_quad(const Vec2 q[4], Homography& h) {
    const double sx = q[0].x - q[1].x + q[2].x - q[3].x, sy = q[0].y - q[1].y + q[2].y - q[3].y;
    double g = 0, hh = 0;
    if (sx != 0 || sy != 0) {
        const double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x, dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
        const double den = dx1 * dy2 - dx2 * dy1;
        if (den == 0 || !std::isfinite(den)) return false;
        g = (sx * dy2 - dx2 * sy) / den;
        hh = (dx1 * sy - sx * dy1) / den;
    }
    const double a = q[1].x - q[0].x + g * q[1].x, b = q[3].x - q[0].x + hh * q[3].x, cc = q[0].x;
    const double d = q[1].y - q[0].y + g * q[1].y, e = q[3].y - q[0].y + hh * q[3].y, f = q[0].y;
    h = {{a, b, cc, d, e, f, g, hh, 1}};
    for (double v : h.a)
        if (!std::isfinite(v)) return false;
    return true;
}

bool inverse(const Homography& h, Homography& out) {
    const double* m = h.a;
    const double c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8], c2 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    const double r = 1 / det;
    out = {{c0 * r, (m[2] * m[7] - m[1] * m[8]) * r, (m[1] * m[5] - m[2] * m[4]) * r,
            c1 * r, (m[0] * m[8] - m[2] * m[6]) * r, (m[2] * m[3] - m[0] * m[5]) * r,
            c2 * r, (m[1] * m[6] - m[0] * m[7]) * r, (m[0] * m[4] - m[1] * m[3]) * r}};
    return true;
}

// A premultiplied pixel of the surface at (x, y) (pixel centres at .5),
// interpolated between its four neighbours, edges clamped.
uint32_t sample(const uint8_t* data, int stride, int w, int h, double x, double y) {
    x -= 0.5, y -= 0.5;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto px = [&](int xi, int yi) {
        xi = std::clamp(xi, 0, w - 1), yi = std::clamp(yi, 0, h - 1);
        uint32_t v;
        std::memcpy(&v, data + size_t(yi) * stride + size_t(xi) * 4, 4);
        return v;
    };
    const uint32_t p00 = px(x0, y0), p10 = px(x0 + 1, y0), p01 = px(x0, y0 + 1), p11 = px(x0 + 1, y0 + 1);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        auto ch = [shift](uint32_t p) { return double((p >> shift) & 0xFF); };
        const double top = ch(p00) + (ch(p10) - ch(p00)) * fx, bottom = ch(p01) + (ch(p11) - ch(p01)) * fx;
        const double v = top + (bottom - top) * fy;
        out |= uint32_t(std::clamp(v + 0.5, 0.0, 255.0)) << shift;
    }
    return out;
}

// Maps the image onto the quadrilateral (corners in user space). The
// mapping is worked out in the target's pixels: the quadrilateral's corners
// go through the full matrix, each covered pixel back through the inverse.
void perspective(DrawCtx& c, cairo_surface_t* s, const Vec2 corners[4]) {
    if (!begin_op(c)) return;
    cairo_t* cr = c.cr;
    Vec2 q[4];
    for (int i = 0; i < 4; i++) {
        q[i] = corners[i];
        cairo_user_to_device(cr, &q[i].x, &q[i].y);
    }
    Homography h, back;
    if (!square_to_quad(q, h) || !inverse(h, back)) return;
    // The square must not pass through infinity: w keeps one sign at its corners.
    const double w00 = h.a[8], w10 = h.a[6] + h.a[8], w11 = h.a[6] + h.a[7] + h.a[8], w01 = h.a[7] + h.a[8];
    if (!(w00 > 1e-9 && w10 > 1e-9 && w11 > 1e-9 && w01 > 1e-9)) return;
    // The area to cover: the quadrilateral's bounds within what the clip shows.
    double x0 = q[0].x, y0 = q[0].y, x1 = q[0].x, y1 = q[0].y;
    for (const Vec2& p : q) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    cairo_identity_matrix(cr);
    double cx0, cy0, cx1, cy1;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    const int left = int(std::floor(std::max(x0, cx0))), top = int(std::floor(std::max(y0, cy0)));
    const int right = int(std::ceil(std::min(x1, cx1))), bottom = int(std::ceil(std::min(y1, cy1)));
    if (right <= left || bottom <= top || right - left > render::max_surface_side ||
        bottom - top > render::max_surface_side)
        return;
    render::Surface out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, right - left, bottom - top));
    if (cairo_surface_status(out.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_surface_flush(s);
    const uint8_t* src = cairo_image_surface_get_data(s);
    const int sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
    const int sstride = cairo_image_surface_get_stride(s);
    uint8_t* dst = cairo_image_surface_get_data(out.get());
    const int dstride = cairo_image_surface_get_stride(out.get());
    const double* b = back.a;
    for (int y = top; y < bottom; y++) {
        auto* row = reinterpret_cast<uint32_t*>(dst + size_t(y - top) * dstride);
        for (int x = left; x < right; x++) {
            const double px = x + 0.5, py = y + 0.5;
            const double w = b[6] * px + b[7] * py + b[8];
            if (w == 0) continue;
            const double u = (b[0] * px + b[1] * py + b[2]) / w, v = (b[3] * px + b[4] * py + b[5]) / w;
            if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) continue;
            row[x - left] = sample(src, sstride, sw, sh, u * sw, v * sh);
        }
    }
    cairo_surface_mark_dirty(out.get());
    note_damage(c, left, top, right, bottom);
    cairo_set_source_surface(cr, out.get(), left, top);
    cairo_paint(cr);
}

}  // namespace

bool draw_image_at(DrawCtx& c, Node record, Vec2 at) {
    if (!record) return true;
    render::Surface s(source_of(c, record));
    if (!s) return false;
    const double w = cairo_image_surface_get_width(s.get()), h = cairo_image_surface_get_height(s.get());
    blit(c, s.get(), 0, 0, w, h, at.x, at.y, w, h);
    return true;
}

void cmd_image(Walk& w) {
    Cell img;
    if (!image_of(w.peek(), img)) w.invalid();
    w.pos++;
    Vec2 points[4];
    int count = 0;
    while (count < 4 && take_point(w, points[count])) count++;
    uint32_t key;
    take_colour(w, key);  // a colour key: read, not applied
    bool cropped = false;
    Vec2 crop_at, crop_size;
    if (!take_keyword(w, kw::border) && take_keyword(w, kw::crop)) {
        cropped = true;
        crop_at = need_point(w);
        crop_size = need_point(w);
    }
    DrawCtx& c = w.ctx;
    const Node record = image::record_of(img);
    if (!record || !c.cr || c.nonfinite) return;
    render::Surface s(source_of(c, record));
    if (!s) throw_no_memory();
    const double iw = image::width_of(img), ih = image::height_of(img);
    if (count >= 3) {
        Vec2 q[4] = {points[0], points[1], points[2], count == 4 ? points[3] : Vec2{points[0].x, points[2].y}};
        perspective(c, s.get(), q);
        return;
    }
    double sx = 0, sy = 0, sw = iw, sh = ih;
    Vec2 at = count >= 1 ? points[0] : Vec2{0, 0};
    if (cropped) {
        double x0 = crop_at.x, y0 = crop_at.y, x1 = crop_at.x + crop_size.x, y1 = crop_at.y + crop_size.y;
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        if (!(x1 - x0 > 0) || !(y1 - y0 > 0)) return;
        // A crop reaching left of or above the image moves the image by as much.
        if (x0 < 0) at.x -= x0, x0 = 0;
        if (y0 < 0) at.y -= y0, y0 = 0;
        x1 = std::min(x1, iw), y1 = std::min(y1, ih);
        if (x1 <= x0 || y1 <= y0) return;
        sx = x0, sy = y0, sw = x1 - x0, sh = y1 - y0;
    }
    if (count == 2) blit(c, s.get(), sx, sy, sw, sh, at.x, at.y, points[1].x - at.x, points[1].y - at.y);
    else blit(c, s.get(), sx, sy, sw, sh, at.x, at.y, sw, sh);
}

}  // namespace oru::gui::draw
