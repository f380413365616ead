// PNG through libpng's simplified API, which reads and writes 8-bit BGRA
// (our pixel words in memory order) and keeps its error jumps inside the
// library: every failure comes back as a return value.
#include "codecs/image_codecs.h"
#include "runtime/platform/shared_library.h"

#include <png.h>

#include <cstring>
#include <memory>
#include <vector>

namespace oru::image_codecs {

namespace {

#define ORU_PNG_FUNCTIONS(X) \
    X(png_image_begin_read_from_memory) X(png_image_finish_read) X(png_image_free) X(png_image_write_to_memory)
ORU_PNG_FUNCTIONS(ORU_LIBRARY_POINTER)

// libpng16.so.16 is loaded at the first image of its format (see
// runtime/platform/shared_library.h); without it every decode and encode
// of the format fails.
bool png_loaded() {
    static const bool loaded = platform::load_library("libpng16.so.16", {ORU_PNG_FUNCTIONS(ORU_LIBRARY_SYMBOL)});
    return loaded;
}

u32 be32(const u8* p) { return u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | p[3]; }

// The file without its gAMA chunks, in `kept`; false when it has none.
// The reader converts from a file's own gamma to sRGB: without the chunk
// an 8-bit file (and, with PNG_IMAGE_FLAG_16BIT_sRGB, a 16-bit one) is
// taken as sRGB already, so the stored samples come back unchanged. No
// other chunk moves the reader off sRGB (an sRGB chunk says it, and it
// applies no iCCP profile), so the others stay. Colour chunks stand
// before the first IDAT; the walk stops there, or at the first chunk that
// does not fit, leaving the rest to the library to judge.
bool without_gamma(const u8* data, size_t size, std::vector<u8>& kept) {
    size_t at = 8;  // past the signature
    bool found = false;
    while (size >= 12 && at <= size - 12) {
        const size_t length = be32(data + at);
        if (length > size - at - 12) break;
        const u8* type = data + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
        const size_t next = at + 12 + length;
        if (std::memcmp(type, "gAMA", 4) == 0) {
            if (!found) kept.assign(data, data + at);
            found = true;
        } else if (found) {
            kept.insert(kept.end(), data + at, data + next);
        }
        at = next;
    }
    if (found) kept.insert(kept.end(), data + at, data + size);
    return found;
}

}  // namespace

// The stored samples as they are: no gamma or colour-profile conversion,
// 16-bit samples scaled to 8 bits.
bool png_decode(const u8* data, size_t size, Target& out) {
    if (!png_loaded()) return false;
    std::vector<u8> kept;
    if (without_gamma(data, size, kept)) {
        data = kept.data();
        size = kept.size();
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return false;
    image.format = PNG_FORMAT_BGRA;
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    if (!out.take(image.width, image.height)) {
        png_image_free(&image);
        return false;
    }
    const bool ok = png_image_finish_read(&image, nullptr, out.pixels, 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// Opaque images are written as RGB, the others as RGBA, at the library's
// default zlib level (6) and filters.
bool png_encode(const u32* pixels, u32 width, u32 height, std::vector<u8>& out) {
    if (!png_loaded()) return false;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    const size_t count = static_cast<size_t>(width) * height;
    const void* source = pixels;
    std::unique_ptr<u8[]> rgb;
    if (opaque_q(pixels, count)) {
        image.format = PNG_FORMAT_BGR;
        rgb.reset(new u8[count * 3]);
        const u8* s = reinterpret_cast<const u8*>(pixels);
        u8* d = rgb.get();
        for (size_t i = 0; i < count; i++, s += 4, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
        source = rgb.get();
    } else {
        image.format = PNG_FORMAT_BGRA;
    }
    // One pass into room for the largest result the format allows.
    png_alloc_size_t room = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::unique_ptr<u8[]> buffer(new u8[room]);
    if (!png_image_write_to_memory(&image, buffer.get(), &room, 0, source, 0, nullptr)) return false;
    out.assign(buffer.get(), buffer.get() + room);
    return true;
}

}  // namespace oru::image_codecs
