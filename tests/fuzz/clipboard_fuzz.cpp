// Fuzz target: bytes other programs and cameras hand us. The first byte
// picks the reader, the rest is its input: 0 a text/uri-list, 1 an
// x-special/gnome-copied-files list, 2 a clipboard BMP, 3 an MJPEG frame
// for the Huffman-table insertion. Each must refuse or read without a
// crash, and what it reads must hold together: local absolute paths
// without NUL that a URI of ours gives back unchanged, a bitmap whose
// pixels our own BMP writer carries back, a frame that has tables once
// they were put in and keeps every byte of the original around them.
#include "io/clipboard.h"
#include "view/backend/camera.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace oru;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void paths_hold(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        check(!p.empty() && p[0] == '/' && p.find('\0') == std::string::npos);
        const std::string line = clipboard::file_uri(p) + "\r\n";
        std::vector<std::string> back;
        check(clipboard::parse_uri_list(reinterpret_cast<const uint8_t*>(line.data()), line.size(), back));
        check(back.size() == 1 && back[0] == p);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* in = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 4) {
    case 0:
    case 1: {
        std::vector<std::string> paths;
        const bool ok = data[0] % 4 == 0 ? clipboard::parse_uri_list(in, n, paths) : clipboard::parse_gnome_files(in, n, paths);
        if (ok) paths_hold(paths);
        break;
    }
    case 2: {
        uint32_t w = 0, h = 0;
        std::vector<uint32_t> pixels;
        if (!clipboard::read_bitfields_bmp(in, n, w, h, pixels)) break;
        check(w >= 1 && h >= 1 && w <= 65535 && h <= 65535 && pixels.size() == size_t(w) * h);
        const std::vector<uint8_t> again = clipboard::bmp_file(pixels.data(), w, h);
        uint32_t w2 = 0, h2 = 0;
        std::vector<uint32_t> back;
        check(clipboard::read_bitfields_bmp(again.data(), again.size(), w2, h2, back));
        check(w2 == w && h2 == h && back == pixels);
        break;
    }
    default: {
        std::vector<uint8_t> out;
        const int r = gui::camera::insert_huffman_tables(in, n, out);
        if (r != 1) break;
        // The original up to its scan, the tables, then the rest of it.
        const size_t table = 2 + 0x1A2;
        check(out.size() == n + table);
        size_t at = 0;
        while (at < n && out[at] == in[at]) ++at;
        while (at > 0 && !(out[at] == 0xFF && out[at + 1] == 0xC4)) --at;  // the scan may start like the tables
        check(out[at] == 0xFF && out[at + 1] == 0xC4 && out[at + 2] == 0x01 && out[at + 3] == 0xA2);
        check(std::memcmp(out.data(), in, at) == 0 && std::memcmp(out.data() + at + table, in + at, n - at) == 0);
        std::vector<uint8_t> twice;
        check(gui::camera::insert_huffman_tables(out.data(), out.size(), twice) == 0);
        break;
    }
    }
    return 0;
}
