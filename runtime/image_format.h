// What image! values and the image codecs share: the size limits, the
// decoder's target and the format codes. The codecs (codecs/image_codecs.h)
// live a layer above the runtime; they hand their entry points to the
// image backend at start-up (image_backend::set_codecs).
#pragma once

#include "runtime/cell.h"

namespace oru::image_codec {

// A side fits the 16 bits of an image cell's size word, and the pixels
// 2^31 bytes.
constexpr u32 max_side = 65535;
constexpr u64 max_bytes = u64{1} << 31;
inline bool size_ok(u64 width, u64 height) {
    return width >= 1 && height >= 1 && width <= max_side && height <= max_side && width * height * 4 <= max_bytes;
}

// The pixel memory for a decoded image of that size (size_ok holds), or
// null when refused; it stays the caller's.
using Allocate = u32* (*)(void* context, u32 width, u32 height);
struct Target {
    Allocate allocate;
    void* context;
    u32 width = 0, height = 0;
    u32* pixels = nullptr;
    // Takes the memory for width x height pixels; false when the size breaks
    // the limits or the memory is refused.
    bool take(u64 w, u64 h) {
        if (!size_ok(w, h)) return false;
        pixels = allocate(context, static_cast<u32>(w), static_cast<u32>(h));
        if (!pixels) return false;
        width = static_cast<u32>(w);
        height = static_cast<u32>(h);
        return true;
    }
};

// Formats by their codes (the codec routines' numbers).
enum Format : i32 { bmp = 0, png = 1, gif = 2, jpeg = 3, tiff = 4 };

}  // namespace oru::image_codec
