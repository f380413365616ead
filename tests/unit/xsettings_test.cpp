// XSETTINGS blocks in both byte orders, and damaged ones: the settings
// before the damage are kept, nothing is read past the end.
#include "view/backend/wl/xsettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace oru::wl;

namespace {

// Builds an XSETTINGS block byte by byte. `big` picks the byte order of every multi-byte value, so
// the same calls give both the little- and the big-endian form.
struct Writer {
    bool big;
    std::vector<uint8_t> out;
    void u8(uint8_t v) { out.push_back(v); }
    // For big, 0x1234 is written as 0x12 0x34; otherwise as 0x34 0x12.
    void u16(uint16_t v) { big ? (u8(v >> 8), u8(v & 0xFF)) : (u8(v & 0xFF), u8(v >> 8)); }
    void u32(uint32_t v) {
        if (big) u16(uint16_t(v >> 16)), u16(uint16_t(v));
        else u16(uint16_t(v)), u16(uint16_t(v >> 16));
    }
    // Zero-pads to a multiple of four, so the one-byte name "C" is followed by three zeros.
    void text(const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        while (out.size() % 4) out.push_back(0);
    }
    // The 12-byte header: the byte-order byte (1 big, 0 little), three pad bytes, a serial of 1
    // and the setting count.
    void head(uint32_t count) {
        u8(big), u8(0), u8(0), u8(0);
        u32(1), u32(count);
    }
    // The head of a setting: kind byte, pad, 16-bit name length, padded name, then a 32-bit serial
    // of 0. In these tests, kind 0 is an integer, 1 a string and 2 a colour.
    void name(uint8_t kind, const std::string& n) {
        u8(kind), u8(0), u16(uint16_t(n.size()));
        text(n);
        u32(0);
    }
    void string(const std::string& n, const std::string& v) {
        name(1, n);
        u32(uint32_t(v.size()));
        text(v);
    }
};

TEST(XSettings, BothByteOrdersAndEveryKind) {
    for (bool big : {false, true}) {
        Writer w{big, {}};
        w.head(3);
        w.name(0, "Net/DoubleClickTime");
        // -400 is stored as 0xFFFFFE70; parse must give it back signed.
        w.u32(uint32_t(-400));
        w.name(2, "Gtk/Color");
        for (uint16_t c : {1, 2, 3, 65535}) w.u16(c);
        w.string("Net/ThemeName", "Adwaita-dark");
        auto list = xsettings::parse(w.out.data(), w.out.size());
        ASSERT_EQ(list.size(), 3u) << big;
        EXPECT_EQ(list[0].number, -400);
        EXPECT_EQ(list[1].rgba[3], 65535);
        EXPECT_EQ(list[2].text, "Adwaita-dark");
        EXPECT_EQ(xsettings::find_string(w.out.data(), w.out.size(), "Net/ThemeName"), "Adwaita-dark");
        // The name is found, but the setting is an integer, so the result is empty.
        EXPECT_EQ(xsettings::find_string(w.out.data(), w.out.size(), "Net/DoubleClickTime"), "")
            << "not a string";
    }
}

TEST(XSettings, DamagedBlocksKeepWhatCameBefore) {
    Writer w{false, {}};
    w.head(4);
    w.string("A", "one");
    w.string("B", "two");
    // `whole` ends right after B's padded value.
    const size_t whole = w.out.size();
    w.name(1, "C");
    w.u32(0xFFFFFFF0u);  // a length far past the end
    w.text("x");
    struct Case {
        size_t size;
        size_t settings;
    } cases[] = {{whole, 2}, {whole - 1, 1}, {w.out.size(), 2}, {11, 0}, {0, 0}};
    for (const Case& c : cases) EXPECT_EQ(xsettings::parse(w.out.data(), c.size).size(), c.settings) << c.size;
    // An unknown kind has no known size: reading stops there.
    Writer u{false, {}};
    u.head(2);
    u.name(7, "Odd");
    u.u32(1);
    u.string("Net/ThemeName", "X");
    // Nothing is returned, not even the valid string after the odd setting.
    EXPECT_TRUE(xsettings::parse(u.out.data(), u.out.size()).empty());
    // Null data gives nothing, whatever the size.
    EXPECT_TRUE(xsettings::parse(nullptr, 40).empty());
}

}  // namespace
