// Bitmaps from image! values: the premultiplied Cairo surfaces that draw
// them, and the conversions between the images' straight 0xAARRGGBB words
// and Cairo's premultiplied ARGB32.
//
// An image's device bitmap is made at its first drawing and kept with its
// pixel block (image_backend.h) until its pixels change or the block goes;
// the release installed here destroys it then. Cairo holds surfaces of at
// most 32767 pixels a side: larger images have no device bitmap.
#pragma once

#include "runtime/cell.h"

#include <cairo.h>

#include <cstdint>

namespace oru::gui::render {

constexpr int32_t max_surface_side = 32767;

// Straight to premultiplied and back, one pixel.
inline uint32_t premultiply(uint32_t p) {
    const uint32_t a = p >> 24;
    if (a == 255) return p;
    if (a == 0) return 0;
    auto mul = [a](uint32_t c) {
        const uint32_t t = c * a + 0x80;
        return (t + (t >> 8)) >> 8;
    };
    return a << 24 | mul((p >> 16) & 0xFF) << 16 | mul((p >> 8) & 0xFF) << 8 | mul(p & 0xFF);
}
uint32_t unpremultiply(uint32_t p);

// Copies width x height straight pixels (stride `width` words) into a
// premultiplied surface of that size; null when Cairo refuses it.
cairo_surface_t* premultiplied_copy(const uint32_t* pixels, int32_t width, int32_t height);

// The device bitmap of an image's record: the kept one, or one made now and
// kept. A new reference the caller destroys; null when Cairo refuses the
// size (no pixels are kept for it).
cairo_surface_t* device_bitmap(Node record);

// A tile of the surface beside its mirror image: on x (twice as wide) or on
// y (twice as high). A new surface; null when refused.
cairo_surface_t* mirrored_tile(cairo_surface_t* source, bool on_x);

// A copy of an image surface (a snapshot of a target drawn into itself).
cairo_surface_t* snapshot(cairo_surface_t* source);
// A copy of the width x height pixels at the origin of any surface.
cairo_surface_t* snapshot_rect(cairo_surface_t* source, int32_t width, int32_t height);

// A counted reference to a surface.
class Surface {
public:
    Surface() = default;
    explicit Surface(cairo_surface_t* adopted) : s_(adopted) {}
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    ~Surface() {
        if (s_) cairo_surface_destroy(s_);
    }
    cairo_surface_t* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    cairo_surface_t* s_ = nullptr;
};

// Installs the release of device bitmaps into the image backend.
void install_bitmaps();

}  // namespace oru::gui::render
