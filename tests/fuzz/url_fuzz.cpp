// libFuzzer target for the URL percent codec: arbitrary bytes as text.
// Decoding either refuses text that is not UTF-8 or gives code points up to
// U+10FFFF; text without "%" comes back as it is; and the decoded text,
// written as UTF-8 and percent-encoded in either mode, decodes to itself.
// A URL literal (escapes kept) molds to text that loads back to the same
// URL form, when each "%" of the input begins an escape.
#include "runtime/url_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace oru;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void put_utf8(u32 cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 63));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 63));
        out += static_cast<char>(0x80 | (cp & 63));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 63));
        out += static_cast<char>(0x80 | (cp >> 6 & 63));
        out += static_cast<char>(0x80 | (cp & 63));
    }
}

bool hex_q(u8 c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The URL form of the text decoded as a URL literal.
bool url_form(const u8* p, size_t n, std::string& form) {
    std::vector<u32> cps;
    if (!url::decode(p, p + n, cps, true)) return false;
    std::string text;
    for (u32 cp : cps) put_utf8(cp, text);
    form.clear();
    url::encode_url(reinterpret_cast<const u8*>(text.data()), text.size(), form);
    return true;
}

void url_literal(const u8* data, size_t size) {
    for (size_t i = 0; i < size; i++)
        if (data[i] == '%' && !(i + 2 < size && hex_q(data[i + 1]) && hex_q(data[i + 2]))) return;
    std::string once, twice;
    if (!url_form(data, size, once)) return;
    check(url_form(reinterpret_cast<const u8*>(once.data()), once.size(), twice));
    check(once == twice);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<u32> cps;
    if (!url::decode(data, data + size, cps)) return 0;
    std::string text;
    for (u32 cp : cps) {
        check(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF));
        put_utf8(cp, text);
    }
    if (!std::memchr(data, '%', size)) check(text.size() == size && std::memcmp(text.data(), data, size) == 0);
    for (i32 mode : {url::strict_mode, 255}) {
        std::string encoded;
        url::encode(reinterpret_cast<const u8*>(text.data()), text.size(), mode, encoded);
        std::vector<u32> back;
        const u8* p = reinterpret_cast<const u8*>(encoded.data());
        check(url::decode(p, p + encoded.size(), back));
        check(back == cps);
    }
    url_literal(data, size);
    return 0;
}
