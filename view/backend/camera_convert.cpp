// Camera frames to pixels: YUYV by integer arithmetic, MJPEG through
// TurboJPEG (loaded at the first frame), with the standard Huffman tables
// put into frames that come without them. These run on the capture
// threads: they touch nothing but their arguments and the decoder.
#include "runtime/platform/shared_library.h"
#include "view/backend/camera.h"

#include <algorithm>
#include <cstring>

#include <turbojpeg.h>

namespace oru::gui::camera {

namespace {

#define ORU_CAMERA_JPEG_FUNCTIONS(X) \
    X(tjDecompress2) X(tjDestroy) X(tjGetErrorCode) X(tjInitDecompress)
ORU_CAMERA_JPEG_FUNCTIONS(ORU_LIBRARY_POINTER)

bool jpeg_loaded() {
    static const bool loaded =
        platform::load_library("libturbojpeg.so.0", {ORU_CAMERA_JPEG_FUNCTIONS(ORU_LIBRARY_SYMBOL)});
    return loaded;
}

// The tables of a baseline JPEG that brings none (ITU T.81, Annex K.3):
// one DHT segment holding the luminance and chrominance DC and AC tables,
// each as its class/id byte, 16 code counts by length, then the symbols.
constexpr uint8_t standard_tables[] = {
    0xFF, 0xC4, 0x01, 0xA2,
    // DC luminance.
    0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    // AC luminance.
    0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
    // DC chrominance.
    0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    // AC chrominance.
    0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0,
    0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26,
    0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5,
    0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
};
static_assert(sizeof standard_tables == 2 + 0x01A2, "the segment's length counts all four tables");

inline uint32_t clamp8(int32_t v) { return uint32_t(std::clamp(v, 0, 255)); }

// One pixel of BT.601 limited range: luma 16-235, chroma 16-240 around 128.
inline uint32_t pixel(int32_t luma, int32_t ru, int32_t gu, int32_t bu) {
    return 0xFF000000u | clamp8((luma + ru) >> 8) << 16 | clamp8((luma + gu) >> 8) << 8 | clamp8((luma + bu) >> 8);
}

}  // namespace

void yuyv_to_bgra(const uint8_t* src, size_t stride, uint32_t* dst, uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * stride;
        uint32_t* d = dst + size_t(y) * width;
        for (uint32_t x = 0; x + 1 < width; x += 2, s += 4) {
            const int32_t u = s[1] - 128, v = s[3] - 128;
            const int32_t ru = 409 * v + 128, gu = -100 * u - 208 * v + 128, bu = 516 * u + 128;
            d[x] = pixel(298 * (s[0] - 16), ru, gu, bu);
            d[x + 1] = pixel(298 * (s[2] - 16), ru, gu, bu);
        }
        if (width & 1) {
            // An odd last pixel has its pair's chroma.
            const int32_t u = s[1] - 128, v = s[3] - 128;
            d[width - 1] = pixel(298 * (s[0] - 16), 409 * v + 128, -100 * u - 208 * v + 128, 516 * u + 128);
        }
    }
}

namespace {

// What the markers before a frame's scan say: where the scan starts, whether
// Huffman tables came before it, and the size of the frame. False when the
// markers do not reach a scan.
struct Markers {
    size_t scan = 0;
    bool tables = false;
    uint32_t width = 0, height = 0;
};
bool read_markers(const uint8_t* src, size_t size, Markers& m) {
    if (size < 4 || src[0] != 0xFF || src[1] != 0xD8) return false;
    size_t i = 2;
    while (i + 2 <= size) {
        if (src[i] != 0xFF) return false;
        const uint8_t k = src[i + 1];
        if (k == 0xFF) {  // a fill byte
            ++i;
            continue;
        }
        if (k == 0xDA) {
            m.scan = i;
            return true;
        }
        if (k == 0xD9) return false;  // the end before any scan
        if (k == 0x01 || (k >= 0xD0 && k <= 0xD7)) {  // markers without a length
            i += 2;
            continue;
        }
        if (i + 4 > size) return false;
        const size_t length = size_t(src[i + 2]) << 8 | src[i + 3];
        if (length < 2 || length > size - i - 2) return false;
        if (k == 0xC4) m.tables = true;
        // Start of frame (every kind but DHT, JPG and DAC): precision, height, width.
        if (k >= 0xC0 && k <= 0xCF && k != 0xC4 && k != 0xC8 && k != 0xCC && length >= 7) {
            m.height = uint32_t(src[i + 5]) << 8 | src[i + 6];
            m.width = uint32_t(src[i + 7]) << 8 | src[i + 8];
        }
        i += 2 + length;
    }
    return false;
}

void insert_tables(const uint8_t* src, size_t size, size_t scan, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(size + sizeof standard_tables);
    out.insert(out.end(), src, src + scan);
    out.insert(out.end(), std::begin(standard_tables), std::end(standard_tables));
    out.insert(out.end(), src + scan, src + size);
}

}  // namespace

int insert_huffman_tables(const uint8_t* src, size_t size, std::vector<uint8_t>& out) {
    Markers m;
    if (!read_markers(src, size, m)) return -1;
    if (m.tables) return 0;
    insert_tables(src, size, m.scan, out);
    return 1;
}

MjpegDecoder::MjpegDecoder() = default;

MjpegDecoder::~MjpegDecoder() {
    if (handle_) tjDestroy(handle_);
}

bool MjpegDecoder::decode(const uint8_t* src, size_t size, uint32_t* dst, uint32_t width, uint32_t height) {
    if (!jpeg_loaded() || size > 0xFFFFFFFFu) return false;
    if (!handle_ && !(handle_ = tjInitDecompress())) return false;
    // The size is read here with the markers: TurboJPEG would scale a frame
    // of another size to fit rather than refuse it.
    Markers m;
    if (!read_markers(src, size, m) || m.width != width || m.height != height) return false;
    if (!m.tables) {
        insert_tables(src, size, m.scan, fixed_);
        src = fixed_.data();
        size = fixed_.size();
    }
    // A warning (a frame cut short) still leaves a whole picture, as the
    // image codec takes it.
    const int r = tjDecompress2(handle_, const_cast<unsigned char*>(src), static_cast<unsigned long>(size),
                                reinterpret_cast<unsigned char*>(dst), int(width), int(width) * 4, int(height),
                                TJPF_BGRA, 0);
    return r == 0 || tjGetErrorCode(handle_) == TJERR_WARNING;
}

}  // namespace oru::gui::camera
