// JPEG through libjpeg-turbo's TurboJPEG API, which reports every failure
// as a return value. TurboJPEG refuses the header of a file whose sampling
// factors match none of its subsampling kinds (1x3, or 4x1 beside 2x2);
// such a file is read through the library's full API, whose error handler
// must not return: ours throws a private exception that the decoder
// catches before any of our frames (the library is C built with unwind
// tables, and holds no state of ours). Decoding fills the alpha byte with
// 255; encoding drops alpha, at quality 90 with 4:2:0 chroma subsampling.
#include "codecs/image_codecs.h"
#include "runtime/platform/shared_library.h"

#include <turbojpeg.h>

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

namespace oru::image_codecs {

namespace {

#define ORU_JPEG_FUNCTIONS(X)                                                                               \
    X(tjCompress2) X(tjDecompress2) X(tjDecompressHeader3) X(tjDestroy) X(tjFree) X(tjGetErrorCode) X(tjInitCompress) \
    X(tjInitDecompress)
ORU_JPEG_FUNCTIONS(ORU_LIBRARY_POINTER)

// libturbojpeg.so.0 is loaded at the first image of its format (see
// runtime/platform/shared_library.h); without it every decode and encode
// of the format fails.
bool jpeg_loaded() {
    static const bool loaded = platform::load_library("libturbojpeg.so.0", {ORU_JPEG_FUNCTIONS(ORU_LIBRARY_SYMBOL)});
    return loaded;
}

#define ORU_LIBJPEG_FUNCTIONS(X)                                                                           \
    X(jpeg_std_error) X(jpeg_CreateDecompress) X(jpeg_destroy_decompress) X(jpeg_mem_src) X(jpeg_read_header) \
    X(jpeg_start_decompress) X(jpeg_read_scanlines)
ORU_LIBJPEG_FUNCTIONS(ORU_LIBRARY_POINTER)

// libjpeg.so.62, the full API, loaded at the first file TurboJPEG refuses.
bool libjpeg_loaded() {
    static const bool loaded = platform::load_library("libjpeg.so.62", {ORU_LIBJPEG_FUNCTIONS(ORU_LIBRARY_SYMBOL)});
    return loaded;
}

struct Refused {};
[[noreturn]] void refuse(j_common_ptr) { throw Refused{}; }
void no_output(j_common_ptr) {}  // warnings are neither printed nor counted

struct Decompress {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    bool made = false;
    ~Decompress() {
        if (made) jpeg_destroy_decompress(&info);
    }
};

// The full API's reading; the same results as the TurboJPEG road: BGRA with
// opaque alpha, a stream cut short still a whole image.
bool decode_full(const u8* data, size_t size, Target& out) {
    if (!libjpeg_loaded()) return false;
    Decompress d;
    d.info.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = refuse;
    d.errors.output_message = no_output;
    try {
        jpeg_CreateDecompress(&d.info, JPEG_LIB_VERSION, sizeof d.info);
        d.made = true;
        jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
        if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return false;
        switch (d.info.jpeg_color_space) {
            case JCS_GRAYSCALE: case JCS_RGB: case JCS_YCbCr: break;
            default: return false;  // CMYK and YCCK, as the TurboJPEG road
        }
        d.info.out_color_space = JCS_EXT_BGRA;
        const u32 width = d.info.image_width, height = d.info.image_height;
        if (width == 0 || height == 0 || !out.take(width, height)) return false;
        jpeg_start_decompress(&d.info);
        if (d.info.output_width != width || d.info.output_height != height || d.info.output_components != 4)
            return false;
        while (d.info.output_scanline < height) {
            JSAMPROW row = reinterpret_cast<JSAMPROW>(out.pixels + static_cast<size_t>(d.info.output_scanline) * width);
            if (jpeg_read_scanlines(&d.info, &row, 1) != 1) return false;
        }
        return true;
    } catch (const Refused&) {
        return false;
    }
}

struct Handle {
    tjhandle h;
    explicit Handle(tjhandle handle) : h(handle) {}
    ~Handle() {
        if (h) tjDestroy(h);
    }
};

}  // namespace

bool jpeg_decode(const u8* data, size_t size, Target& out) {
    if (!jpeg_loaded()) return false;
    if (size > 0xFFFFFFFFu) return false;
    Handle d(tjInitDecompress());
    if (!d.h) return false;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(d.h, data, static_cast<unsigned long>(size), &width, &height, &subsampling, &colorspace))
        return decode_full(data, size, out);
    if (width <= 0 || height <= 0 || !out.take(static_cast<u64>(width), static_cast<u64>(height))) return false;
    // A warning (a stream cut short, a bad marker) still leaves a whole
    // image, as other readers show it.
    const int r = tjDecompress2(d.h, data, static_cast<unsigned long>(size),
                                reinterpret_cast<unsigned char*>(out.pixels), width, width * 4, height, TJPF_BGRA, 0);
    return r == 0 || tjGetErrorCode(d.h) == TJERR_WARNING;
}

bool jpeg_encode(const u32* pixels, u32 width, u32 height, std::vector<u8>& out) {
    if (!jpeg_loaded()) return false;
    Handle c(tjInitCompress());
    if (!c.h) return false;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int r = tjCompress2(c.h, reinterpret_cast<const unsigned char*>(pixels), static_cast<int>(width),
                              static_cast<int>(width * 4), static_cast<int>(height), TJPF_BGRX, &jpeg, &size,
                              TJSAMP_420, 90, 0);
    if (r == 0 && jpeg) out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    return r == 0;
}

}  // namespace oru::image_codecs
