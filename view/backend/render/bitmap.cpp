// Premultiplied surfaces of images; see bitmap.h.
#include "view/backend/render/bitmap.h"

#include "runtime/datatypes/image_backend.h"

#include <cstring>

namespace oru::gui::render {

namespace {

// Destroys the one reference kept with an image's pixel block; this is the release that
// install_bitmaps hands to the image backend.
void release_bitmap(void* bitmap) { cairo_surface_destroy(static_cast<cairo_surface_t*>(bitmap)); }

cairo_surface_t* new_surface(int32_t width, int32_t height) {
    // Sides outside 1 to 32767 are refused before Cairo is asked: 0x10 or 40000x5 gives null.
    if (width <= 0 || height <= 0 || width > max_surface_side || height > max_surface_side) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // A failed create still returns an error surface, and that surface must be destroyed.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
    cairo_surface_destroy(s);
    return nullptr;
}

}  // namespace

uint32_t unpremultiply(uint32_t p) {
    const uint32_t a = p >> 24;
    if (a == 255) return p;
    if (a == 0) return 0;
    auto div = [a](uint32_t c) {
        // Rounded division with a clamp: at alpha 128, channel 64 gives (16320+64)/128 = 128, and
        // channel 200 would give 398, which is clamped to 255.
        const uint32_t v = (c * 255 + a / 2) / a;
        return v > 255 ? 255u : v;
    };
    return a << 24 | div((p >> 16) & 0xFF) << 16 | div((p >> 8) & 0xFF) << 8 | div(p & 0xFF);
}

cairo_surface_t* premultiplied_copy(const uint32_t* pixels, int32_t width, int32_t height) {
    cairo_surface_t* s = new_surface(width, height);
    if (!s) return nullptr;
    // Direct writes to the pixel data are bracketed by a flush first and mark_dirty after, so
    // Cairo sees the new pixels.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int32_t y = 0; y < height; y++) {
        // Source rows are width words apart; surface rows are stride bytes apart, which may
        // include padding.
        const uint32_t* from = pixels + size_t(y) * width;
        auto* to = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (int32_t x = 0; x < width; x++) to[x] = premultiply(from[x]);
    }
    cairo_surface_mark_dirty(s);
    return s;
}

cairo_surface_t* device_bitmap(Node record) {
    if (void* kept = image_backend::device_bitmap(record))
        return cairo_surface_reference(static_cast<cairo_surface_t*>(kept));
    cairo_surface_t* s = premultiplied_copy(image_backend::pixels(record), int32_t(image_backend::width(record)),
                                            int32_t(image_backend::height(record)));
    if (!s) return nullptr;
    // The image keeps one reference, and the creation reference goes to the caller.
    image_backend::set_device_bitmap(record, cairo_surface_reference(s));
    return s;
}

cairo_surface_t* mirrored_tile(cairo_surface_t* source, bool on_x) {
    const int32_t w = cairo_image_surface_get_width(source), h = cairo_image_surface_get_height(source);
    // A 10x4 source on x gives a 20x4 tile.
    cairo_surface_t* s = new_surface(on_x ? 2 * w : w, on_x ? h : 2 * h);
    if (!s) return nullptr;
    cairo_t* cr = cairo_create(s);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    // The mirror: flipped about the far edge of the first copy.
    cairo_matrix_t flip;
    // The matrix maps x to 2w minus x, so the w-wide rectangle filled next lands on the second
    // half, mirrored.
    if (on_x) cairo_matrix_init(&flip, -1, 0, 0, 1, 2 * w, 0);
    else cairo_matrix_init(&flip, 1, 0, 0, -1, 0, 2 * h);
    cairo_set_matrix(cr, &flip);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

cairo_surface_t* snapshot(cairo_surface_t* source) {
    return snapshot_rect(source, cairo_image_surface_get_width(source), cairo_image_surface_get_height(source));
}

cairo_surface_t* snapshot_rect(cairo_surface_t* source, int32_t width, int32_t height) {
    // The source is flushed first so that pending drawing into it is included in the copy.
    cairo_surface_flush(source);
    cairo_surface_t* s = new_surface(width, height);
    if (!s) return nullptr;
    cairo_t* cr = cairo_create(s);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

// Must run before any device bitmap is kept, so that dropped bitmaps are destroyed.
void install_bitmaps() { image_backend::set_device_release(release_bitmap); }

}  // namespace oru::gui::render
