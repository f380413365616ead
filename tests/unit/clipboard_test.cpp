// The clipboard's forms against other programs on the headless port: what
// read-clipboard makes of each offer another owner may make (file lists,
// text in its encodings, images, malformed and oversized data, an owner
// that never answers), what other programs get of our writes, and the
// paste length the edits ask for.
#include "boot/boot.h"
#include "io/clipboard.h"
#include "runtime/stack.h"
#include "runtime/runtime.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/clipboard.h"
#include "view/backend/wl/clipboard.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace oru;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a clipboard target whose two names are the same string and whose bytes are held as
// shared, immutable data. The string overload copies through begin/end, so embedded NULs are kept.
wl::ClipTarget target(const std::string& name, const Bytes& bytes) {
    return {name, name, std::make_shared<const Bytes>(bytes)};
}
wl::ClipTarget target(const std::string& name, const std::string& text) {
    return target(name, Bytes(text.begin(), text.end()));
}

// A BMP file of version-5 header whose rows run bottom-up (positive height).
Bytes bottom_up_bmp(const std::vector<uint32_t>& top_down, uint32_t w, uint32_t h) {
    // Walks y from h - 1 down to 0, copying row y of the top-down pixels, so the last row comes
    // first.
    std::vector<uint32_t> rows;
    for (uint32_t y = h; y-- > 0;) rows.insert(rows.end(), top_down.begin() + y * w, top_down.begin() + (y + 1) * w);
    Bytes b = clipboard::bmp_file(rows.data(), w, h);
    const uint32_t height = h;
    // Offset 22 is 14 bytes of file header plus 8 bytes into the info header, where the height is
    // stored. bmp_file writes a negative, top-down height (see the -1 checked below). Overwriting
    // it with +h makes the reversed rows read bottom-up, so a reader must flip them back to match
    // the straight image.
    std::memcpy(b.data() + 14 + 8, &height, 4);
    return b;
}

// The headless backend runs on the manual clock, and the language and the clipboard natives are
// started before base records the stack top that run evaluates from. TearDown restores
// clip_read_limit, which a test lowers, and shuts the backend down only if it is still running.
class Clipboard : public ::testing::Test {
public:
    void SetUp() override {
        wl::init(wl::headless::make(), &clock);
        test::start_language();
        gui::install_clipboard();
        base = stack::top;
    }
    void TearDown() override {
        wl::clip_read_limit = default_limit;
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
    }

    // The molded value of the text, or "error ID" for an error it raised.
    std::string run(const std::string& text) {
        return test::run_text(base, text);
    }

    // Gives what another program receives when it asks for the named target, or "(not offered)" if
    // our side does not offer that target.
    std::string taken(const std::string& name) {
        Bytes b;
        if (!wl::headless::clipboard_take(name, b)) return "(not offered)";
        return std::string(b.begin(), b.end());
    }

    wl::ManualClock clock;
    Cell* base = nullptr;
    // Captured when the fixture is constructed, before any test changes the shared limit.
    const size_t default_limit = wl::clip_read_limit;
};

TEST_F(Clipboard, ReadsWhatOtherProgramsOffer) {
    const std::vector<uint32_t> pixels = {0xFF112233, 0x80445566, 0xFF778899, 0x00AABBCC};
    const Bytes v5 = clipboard::bmp_file(pixels.data(), 2, 2);
    // 1x1 at 24 bits: headers of 14 and 40 bytes, then B, G, R and a pad byte.
    Bytes bmp24(54 + 4, 0);
    const uint8_t head[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24};
    std::copy(std::begin(head), std::end(head), bmp24.begin());
    // BMP stores a pixel as blue, green, red, so bytes 3, 2, 1 read back as 1.2.3.
    bmp24[54] = 3, bmp24[55] = 2, bmp24[56] = 1;
    const char* text = "read-clipboard";
    const char* bytes = "to binary! read-clipboard";
    const char* pixels_of = "r: read-clipboard reduce [r/size r/1 r/2 r/3 r/4]";
    struct Case {
        const char* what;
        std::vector<wl::ClipTarget> offer;
        const char* code;
        const char* expected;
    } cases[] = {
        {"copied files, first",
         {target("UTF8_STRING", "x"),
          target("x-special/gnome-copied-files", "cut\nfile:///a%20b\nfile://localhost/c%2F%25")},
         text, "[%\"/a b\" %\"/c/%\"]"},
        {"a uri list of local files", {target("text/uri-list", "# from a browser\r\nfile:///x\r\n\r\nfile:/y\r\n")},
         text, "[%/x %/y]"},
        {"a uri list naming a web page is text",
         {target("text/uri-list", "file:///x\r\nhttp://e.org/\r\n"), target("UTF8_STRING", "http://e.org/")}, text,
         "\"http://e.org/\""},
        {"a file of another host", {target("text/uri-list", "file://elsewhere/x\r\n")}, text, "none"},
        {"a bad escape", {target("text/uri-list", "file:///x%2\r\n")}, text, "none"},
        {"a NUL in a path", {target("text/uri-list", "file:///x%00y\r\n")}, text, "none"},
        {"an empty uri list", {target("text/uri-list", "\r\n# nothing\r\n")}, text, "none"},
        {"no files copied", {target("x-special/gnome-copied-files", "copy")}, text, "[]"},
        {"UTF-8 text before Latin-1", {target("STRING", "latin"), target("UTF8_STRING", "utf \xC3\xA9")}, bytes,
         "#{75746620C3A9}"},
        {"Latin-1 text", {target("STRING", "caf\xE9")}, bytes, "#{636166C3A9}"},
        {"UTF-8 sent as STRING", {target("STRING", "caf\xC3\xA9")}, bytes, "#{636166C3A9}"},
        {"bad UTF-8 leniently", {target("text/plain;charset=utf-8", "a\xFF" "b")}, bytes, "#{61EFBFBD62}"},
        {"text after a NUL kept", {target("UTF8_STRING", std::string("a\0b", 3))}, text, "\"a^@b\""},
        {"a V5 BMP, straight", {target("image/bmp", v5)}, pixels_of,
         "[2x2 17.34.51.0 68.85.102.127 119.136.153.0 170.187.204.255]"},
        {"a bottom-up V5 BMP", {target("image/bmp", bottom_up_bmp(pixels, 2, 2))}, pixels_of,
         "[2x2 17.34.51.0 68.85.102.127 119.136.153.0 170.187.204.255]"},
        {"a 24-bit BMP through the codec", {target("image/bmp", bmp24)}, "r: read-clipboard reduce [r/size r/1]",
         "[1x1 1.2.3.0]"},
        {"a BMP cut short", {target("image/bmp", Bytes(v5.begin(), v5.end() - 1))}, text, "none"},
        {"not a BMP", {target("image/bmp", "BM nothing")}, text, "none"},
        {"no usable target", {target("application/x-other", "?")}, text, "none"},
    };
    for (const Case& c : cases) {
        // Each case replaces the whole offer before its code runs. Where several targets are
        // offered, the expected value shows which one is read: file lists before text, UTF-8
        // before Latin-1, and a uri list naming a web page falls back to the text target.
        wl::headless::clipboard_offer(c.offer);
        EXPECT_EQ(run(c.code), c.expected) << c.what;
    }
}

TEST_F(Clipboard, ImagesOfOtherProgramsDecodeOrRaise) {
    // A JPEG of ours, offered as another program's.
    run("img: make image! [4x3 200.10.10]");
    EXPECT_EQ(run("bin: save/as #{} img 'jpeg binary? bin"), "true");
    const std::string hex = run("enbase/base bin 16");
    Bytes jpeg;
    // The molded result is a quoted hex string. Starting at 1 skips the opening quote, and the
    // bound stops before the closing one, turning each pair of hex digits into one byte.
    for (size_t i = 1; i + 1 < hex.size() - 1; i += 2) jpeg.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    wl::headless::clipboard_offer({target("image/bmp", Bytes{1}), target("image/jpeg", jpeg)});
    EXPECT_EQ(run("r: read-clipboard reduce [image? r r/size]"), "[true 4x3]") << "JPEG before BMP";
    // The PNG is chosen over a valid BMP, and its failure to decode raises the codec's error
    // instead of falling back to the BMP.
    wl::headless::clipboard_offer({target("image/png", "not a png"), target("image/bmp", bottom_up_bmp({1}, 1, 1))});
    EXPECT_EQ(run("read-clipboard"), "error bad-media") << "a PNG that does not decode raises the codec's error";
}

TEST_F(Clipboard, FailuresReadFalse) {
    wl::headless::clipboard_offer({target("UTF8_STRING", "x")});
    wl::headless::clipboard_stall(true);
    // The stalled read moves the manual clock forward by at least clip_answer_ms milliseconds
    // before giving up with false. The paste length is -1 while the owner stalls.
    const int64_t before = clock.now_ns();
    EXPECT_EQ(run("read-clipboard"), "false") << "an owner that never answers";
    EXPECT_GE(clock.now_ns() - before, wl::clip_answer_ms * 1'000'000) << "after the whole answer wait";
    EXPECT_EQ(gui::clipboard_text_length(), -1);
    wl::headless::clipboard_stall(false);
    EXPECT_EQ(run("read-clipboard"), "\"x\"");

    // A null byte pointer stands for a target that is offered but refused when asked for.
    wl::headless::clipboard_offer({{"UTF8_STRING", "UTF8_STRING", nullptr}});
    EXPECT_EQ(run("read-clipboard"), "false") << "a target offered, then refused";

    wl::headless::clipboard_offer({target("UTF8_STRING", std::string(100, 'a'))});
    // A 100-byte text fails under a limit of 99 and reads whole under a limit of 100, so a read of
    // exactly the limit is allowed.
    wl::clip_read_limit = 99;
    EXPECT_EQ(run("read-clipboard"), "false") << "more than a read may hold";
    wl::clip_read_limit = 100;
    EXPECT_EQ(run("length? read-clipboard"), "100");
}

TEST_F(Clipboard, OtherProgramsGetOurForms) {
    run("write-clipboard \"é€x\"");
    EXPECT_EQ(taken("UTF8_STRING"), "\xC3\xA9\xE2\x82\xAC" "x");
    EXPECT_EQ(taken("text/plain;charset=utf-8"), "\xC3\xA9\xE2\x82\xAC" "x");
    EXPECT_EQ(taken("STRING"), "\xE9?x") << "Latin-1, with ? for what it cannot hold";
    EXPECT_EQ(taken("TEXT"), "\xC3\xA9\xE2\x82\xAC" "x") << "TEXT keeps every character";
    run("write-clipboard \"caf\xC3\xA9\"");
    EXPECT_EQ(taken("TEXT"), "caf\xE9") << "Latin-1 when it holds the whole text";

    // A file list is offered as a CRLF-terminated uri list and as the copied-files form: a "copy"
    // line followed by LF-separated URIs with no final LF. In both, spaces and the UTF-8 bytes of
    // ü are percent-encoded. The text targets get the plain paths.
    run("write-clipboard [%\"/tmp/a b\" \"/tmp/ü\"]");
    EXPECT_EQ(taken("text/uri-list"), "file:///tmp/a%20b\r\nfile:///tmp/%C3%BC\r\n");
    EXPECT_EQ(taken("x-special/gnome-copied-files"), "copy\nfile:///tmp/a%20b\nfile:///tmp/%C3%BC");
    EXPECT_EQ(taken("UTF8_STRING"), "/tmp/a b\n/tmp/\xC3\xBC");
    EXPECT_EQ(taken("image/png"), "(not offered)");

    run("img: make image! [2x1 1.2.3] img/2: 4.5.6.7 write-clipboard img");
    const std::string bmp = taken("image/bmp");
    // 14 bytes of file header, a 124-byte version-5 header, and two pixels of 4 bytes make 146,
    // the size checked next. The pixels start at 14 + 124 = 138.
    ASSERT_EQ(bmp.size(), 14u + 124u + 8u);
    auto u32_at = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, bmp.data() + at, 4);
        return v;
    };
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(u32_at(2), 146u);
    EXPECT_EQ(u32_at(10), 138u) << "pixels after both headers";
    EXPECT_EQ(u32_at(14), 124u);
    EXPECT_EQ(u32_at(18), 2u);
    EXPECT_EQ(int32_t(u32_at(22)), -1) << "rows top-down";
    EXPECT_EQ(u32_at(26), 1u | 32u << 16) << "one plane, 32 bits";
    EXPECT_EQ(u32_at(30), 3u) << "BI_BITFIELDS";
    EXPECT_EQ(u32_at(34), 8u);
    EXPECT_EQ(u32_at(54), 0x00FF0000u);
    EXPECT_EQ(u32_at(58), 0x0000FF00u);
    EXPECT_EQ(u32_at(62), 0x000000FFu);
    EXPECT_EQ(u32_at(66), 0xFF000000u);
    EXPECT_EQ(u32_at(70), 0x57696E20u) << "'Win '";
    EXPECT_EQ(u32_at(122), 4u) << "rendering intent";
    EXPECT_EQ(u32_at(138), 0xFF010203u);
    EXPECT_EQ(u32_at(142), 0xF8040506u);
    EXPECT_NE(taken("image/png"), "(not offered)");
    run("write-clipboard none");
    EXPECT_EQ(taken("UTF8_STRING"), "(not offered)") << "none empties the clipboard";
}

// In UTF-16 units, "a", U+1F600 and "b" count 1 + 2 + 1 = 4. Our own file list pastes as the path
// text "/f", which is 2 units.
TEST_F(Clipboard, PasteLengthInUtf16Units) {
    wl::headless::clipboard_offer({target("UTF8_STRING", "a\xF0\x9F\x98\x80" "b")});
    EXPECT_EQ(gui::clipboard_text_length(), 4) << "a character past U+FFFF takes two units";
    wl::headless::clipboard_offer({target("image/png", "x")});
    EXPECT_EQ(gui::clipboard_text_length(), -1) << "no text";
    run("write-clipboard [%/f]");
    EXPECT_EQ(gui::clipboard_text_length(), 2) << "files paste as their paths";
}

}  // namespace
