// Strings to UTF-8 with their character offset table; see utf8_text.h.
#include "view/backend/text/utf8_text.h"

#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"

#include <algorithm>

namespace oru::gui::text {

namespace {

constexpr uint32_t replacement = 0xFFFD;

void put(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

uint32_t Utf8Text::byte_of(int64_t index) const {
    if (index <= 0) return 0;
    if (index >= chars) return uint32_t(bytes.size());
    return offsets.empty() ? uint32_t(index) : offsets[size_t(index)];
}

int32_t Utf8Text::char_of(int64_t byte) const {
    if (byte <= 0) return 0;
    if (byte >= int64_t(bytes.size())) return chars;
    if (offsets.empty()) return int32_t(byte);
    // The last offset not above the byte: the character it belongs to (the
    // second half of a pair shares its end with the next character, which
    // is the one taken).
    const auto it = std::upper_bound(offsets.begin(), offsets.end(), uint32_t(byte));
    return int32_t(it - offsets.begin()) - 1;
}

void to_utf8(const Cell& str, Utf8Text& out) {
    out.bytes.clear();
    out.offsets.clear();
    out.chars = 0;
    if (cell::type_of(str) != type::string) return;
    const i32 n = string::rs_length_q(str);
    if (n <= 0) return;
    SeriesBuffer* s = series::buffer_of(str);
    const u32 unit = s->unit();
    const u8* p = s->head_ptr() + size_t(cell::head_index(str)) * unit;
    out.chars = n;
    // ASCII alone is its own UTF-8, but for U+0000, which takes the three
    // bytes of U+FFFD. A string of one byte a character may hold Latin-1
    // (up to U+00FF), which takes two bytes from U+0080 on.
    if (unit == 1 && std::all_of(p, p + n, [](u8 b) { return b != 0 && b < 0x80; })) {
        out.bytes.assign(reinterpret_cast<const char*>(p), size_t(n));
        return;
    }
    out.bytes.reserve(size_t(n) * (unit == 1 ? 1 : 2));
    out.offsets.resize(size_t(n) + 1);
    for (i32 i = 0; i < n; i++) {
        out.offsets[size_t(i)] = uint32_t(out.bytes.size());
        uint32_t cp = string::get_char(p + size_t(i) * unit, unit);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
            const uint32_t low = string::get_char(p + size_t(i + 1) * unit, unit);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                put(out.bytes, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                out.offsets[size_t(++i)] = uint32_t(out.bytes.size());
                continue;
            }
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = replacement;
        put(out.bytes, cp);
    }
    out.offsets[size_t(n)] = uint32_t(out.bytes.size());
}

}  // namespace oru::gui::text
