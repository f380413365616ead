// Camera frame conversion on one core, beside TurboJPEG called directly:
//   - YUYV 1280x720 to pixels: milliseconds a frame (best of 5 runs of 100
//     frames) and the rate in GB/s of YUYV read and of pixels written;
//   - MJPEG 1280x720: our decoder (tables put in when missing) against
//     tjDecompress2 called directly on the same frames, with their tables
//     and without (as UVC cameras send them), decoded pixels compared first.
// Whether frames nobody wants are converted at all is counted in the
// camera tests (NothingIsConvertedWhenNoFrameIsWantedAndThePreviewIsHidden).
#include "codecs/image_codecs.h"
#include "view/backend/camera.h"

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace oru;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t width = 1280, height = 720;

double seconds_of(const std::function<void()>& f, int runs = 5) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// A frame as a camera might see it: gradients with texture.
std::vector<uint32_t> scene(uint32_t n) {
    std::vector<uint32_t> p(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t t = (x * 7 + y * 13 + n * 31) ^ (x * y >> 6);
            p[size_t(y) * width + x] = 0xFF000000u | ((x + n) & 0xFF) << 16 | ((y * 2 + (t & 15)) & 0xFF) << 8 | (t & 0xFF);
        }
    return p;
}

Bytes without_tables(const Bytes& j) {
    Bytes out(j.begin(), j.begin() + 2);
    size_t i = 2;
    while (i + 4 <= j.size() && j[i + 1] != 0xDA) {
        const size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
        if (j[i + 1] != 0xC4) out.insert(out.end(), j.begin() + i, j.begin() + i + 2 + len);
        i += 2 + len;
    }
    out.insert(out.end(), j.begin() + i, j.end());
    return out;
}

}  // namespace

int main() {
    // YUYV.
    std::vector<uint8_t> yuyv = gui::camera::fake::pattern(width, height, 7);
    std::vector<uint32_t> out(size_t(width) * height);
    const int frames = 100;
    const double yuyv_s = seconds_of([&] {
        for (int i = 0; i < frames; ++i) gui::camera::yuyv_to_bgra(yuyv.data(), width * 2, out.data(), width, height);
    });
    const double per_frame_ms = yuyv_s / frames * 1e3;
    std::printf("%-34s %10s %12s %12s\n", "conversion (1280x720, one core)", "ms/frame", "GB/s read", "GB/s written");
    std::printf("%-34s %10.3f %12.2f %12.2f\n", "YUYV to pixels", per_frame_ms,
                yuyv.size() / (per_frame_ms / 1e3) / 1e9, out.size() * 4 / (per_frame_ms / 1e3) / 1e9);

    // MJPEG: eight frames of a moving scene.
    std::vector<Bytes> whole, bare;
    for (uint32_t n = 0; n < 8; ++n) {
        Bytes j;
        if (!image_codecs::jpeg_encode(scene(n).data(), width, height, j)) {
            std::printf("no JPEG encoder\n");
            return 1;
        }
        whole.push_back(j);
        bare.push_back(without_tables(j));
    }
    gui::camera::MjpegDecoder ours;
    tjhandle direct = tjInitDecompress();
    std::vector<uint32_t> a(out.size()), b(out.size());
    auto tj = [&](const Bytes& f, uint32_t* dst) {
        return tjDecompress2(direct, f.data(), static_cast<unsigned long>(f.size()), reinterpret_cast<unsigned char*>(dst),
                             int(width), int(width * 4), int(height), TJPF_BGRA, 0) == 0;
    };
    for (const auto* set : {&whole, &bare}) {
        const bool direct_reads = tj((*set)[0], b.data());
        if (!ours.decode((*set)[0].data(), (*set)[0].size(), a.data(), width, height)) {
            std::printf("our decoder refused a frame\n");
            return 1;
        }
        if (direct_reads && a != b) {
            std::printf("MISMATCH: our pixels differ from tjDecompress2's\n");
            return 1;
        }
        const double ours_s = seconds_of([&] {
            for (int r = 0; r < 4; ++r)
                for (const Bytes& f : *set) ours.decode(f.data(), f.size(), a.data(), width, height);
        });
        const double n = 4.0 * set->size();
        const char* what = set == &whole ? "MJPEG with tables" : "MJPEG without tables";
        if (!direct_reads) {
            std::printf("%-34s %10.3f %12s   (tjDecompress2 alone refuses these frames)\n", what, ours_s / n * 1e3, "");
            continue;
        }
        const double direct_s = seconds_of([&] {
            for (int r = 0; r < 4; ++r)
                for (const Bytes& f : *set) tj(f, b.data());
        });
        std::printf("%-34s %10.3f   tjDecompress2 %.3f ms, ours / direct %.3f\n", what, ours_s / n * 1e3,
                    direct_s / n * 1e3, ours_s / direct_s);
    }
    tjDestroy(direct);
    return 0;
}
