// Reading an XSETTINGS block: a byte-order byte, three pad bytes, the
// serial, the count; then each setting: kind, pad, name length (16 bits),
// the name padded to 4 bytes, the serial of its last change and the value
// (an int32, a length-prefixed padded string, or four 16-bit channels).
#include "view/backend/wl/xsettings.h"

namespace oru::wl::xsettings {

namespace {

struct Reader {
    const uint8_t* p;
    size_t left;
    bool big;
    bool ok = true;

    bool take(size_t n) {
        if (!ok || n > left) return ok = false;
        return true;
    }
    uint32_t u32() {
        if (!take(4)) return 0;
        uint32_t v = big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                         : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        p += 4, left -= 4;
        return v;
    }
    uint16_t u16() {
        if (!take(2)) return 0;
        uint16_t v = big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        p += 2, left -= 2;
        return v;
    }
    uint8_t u8() {
        if (!take(1)) return 0;
        uint8_t v = *p;
        ++p, --left;
        return v;
    }
    std::string text(size_t n) {
        size_t padded = (n + 3) & ~size_t(3);
        if (padded < n || !take(padded)) return {};
        std::string s(reinterpret_cast<const char*>(p), n);
        p += padded, left -= padded;
        return s;
    }
};

}  // namespace

std::vector<Setting> parse(const uint8_t* bytes, size_t size) {
    std::vector<Setting> out;
    if (!bytes || size < 12) return out;
    Reader r{bytes, size, bytes[0] != 0};
    r.p += 4, r.left -= 4;
    r.u32();  // serial
    uint32_t count = r.u32();
    for (uint32_t i = 0; i < count && r.ok; ++i) {
        Setting s{};
        uint8_t kind = r.u8();
        r.u8();
        uint16_t name_length = r.u16();
        s.name = r.text(name_length);
        r.u32();  // last change
        switch (kind) {
        case Setting::integer: s.number = int32_t(r.u32()); break;
        case Setting::string: s.text = r.text(r.u32()); break;
        case Setting::color:
            for (uint16_t& c : s.rgba) c = r.u16();
            break;
        default: r.ok = false; break;  // the size of an unknown kind is unknown: stop here
        }
        if (!r.ok) break;
        s.kind = Setting::Kind(kind);
        out.push_back(std::move(s));
    }
    return out;
}

std::string find_string(const uint8_t* bytes, size_t size, const std::string& name) {
    for (const Setting& s : parse(bytes, size))
        if (s.kind == Setting::string && s.name == name) return s.text;
    return {};
}

}  // namespace oru::wl::xsettings
