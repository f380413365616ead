// The controls' text helper: measures and drawing that agree, tabs every 8
// average widths, the "&" rule, placement, wrapping and the end ellipsis.
// Sizes are compared with each other, not with numbers of one font.
#include "view/backend/controls/text.h"
#include "view/backend/init.h"

#include <cairo.h>
#include <gtest/gtest.h>

using namespace oru;
using namespace oru::gui::text;

namespace {

// With dt::calc_rect and no cairo context, the text's extent is read back from r. The 1000-pixel
// default leaves room so nothing wraps unless a test narrows the rectangle.
wl::Rect measure(const std::string& s, uint32_t flags = 0, wl::Rect r = {0, 0, 1000, 1000}) {
    draw(nullptr, s, r, flags | dt::calc_rect, nullptr);
    return r;
}

// The columns an image's dark pixels span, -1 -1 when it has none.
struct Ink {
    int first, last;
};
// Scans columns from left to right. `first` is set at the first column with ink, and `last` moves
// to each later column that has any.
Ink ink_columns(cairo_surface_t* s) {
    // Flushes so cairo's pending drawing reaches the pixel data before the raw bytes are read.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int first = -1, last = -1;
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++) {
            // An RGB24 pixel is one 32-bit word with blue in the low byte. On a white background
            // with black text, a blue value below 0x80 counts anti-aliased pixels darker than half
            // as ink.
            const uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            if ((p & 0xFF) < 0x80) {
                if (first < 0) first = x;
                last = x;
                // One dark pixel marks the whole column, so the rest of it is skipped.
                break;
            }
        }
    return {first, last};
}

// Draws into a rectangle of `width` at the left of a 200-pixel-wide image.
Ink ink_of(const std::string& s, uint32_t flags, int width = 200, int height = 30) {
    // The image is always 200 wide, whatever `width` is, so ink drawn past the rectangle stays
    // visible.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, height);
    cairo_t* cr = cairo_create(surface);
    // White background, then a black source, so only the text falls under ink_columns' threshold.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    wl::Rect r{0, 0, width, height};
    draw(cr, s, r, flags, nullptr);
    cairo_destroy(cr);
    const auto ink = ink_columns(surface);
    cairo_surface_destroy(surface);
    return ink;
}

}  // namespace

TEST(GuiText, MeasuresAreWholePixelsAndLinesStack) {
    const int32_t line = line_height(nullptr);
    ASSERT_GT(line, 0);
    EXPECT_EQ(measure("Hello").height(), line);
    // Three lines come to exactly three line heights only if each line's height is rounded to
    // whole pixels.
    EXPECT_EQ(measure("one\ntwo\nthree").height(), 3 * line) << "each line a whole number of pixels";
    EXPECT_EQ(measure("one\ntwo", dt::single_line).height(), line) << "line ends do not break a single line";
    EXPECT_EQ(tabbed_extent("Hello", nullptr), (wl::Point{measure("Hello").width(), line}));
    // Wrapping at words within the width.
    const int32_t word = measure("word").width();
    // A width of word + 2 fits one "word" but not a space and a second word, so the three words
    // take three lines.
    const wl::Rect wrapped = measure("word word word", dt::word_break, {0, 0, word + 2, 1000});
    EXPECT_EQ(wrapped.height(), 3 * line);
    EXPECT_LE(wrapped.width(), word + 2);
}

TEST(GuiText, TabsStopEveryEightAverageWidths) {
    const int32_t avg = average_char_width(nullptr);
    ASSERT_GT(avg, 0);
    EXPECT_EQ(tabbed_extent("\tx", nullptr).x, 8 * avg + tabbed_extent("x", nullptr).x);
    // "ab" is short of the first stop, so the tab still lands at 8 average widths.
    EXPECT_EQ(tabbed_extent("ab\tx", nullptr).x, 8 * avg + tabbed_extent("x", nullptr).x) << "to the next stop";
    EXPECT_EQ(tabbed_extent("\t\tx", nullptr).x, 16 * avg + tabbed_extent("x", nullptr).x) << "stops repeat";
    // The third argument replaces the stop spacing of 8 average widths.
    EXPECT_EQ(tabbed_extent("\tx", nullptr, 50).x, 50 + tabbed_extent("x", nullptr).x) << "a given tab width";
}

TEST(GuiText, TheAmpersandRule) {
    struct Case {
        const char* in;
        const char* shown;
        int32_t mnemonic;
    } cases[] = {
        {"&Open", "Open", 0}, {"Save &As", "Save As", 5}, {"Fish && Chips", "Fish & Chips", -1},
        {"&&&x", "&x", 1},    {"end&", "end&", -1},       {"&\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 0},
    };
    for (const Case& c : cases) {
        // Starts at -2, so the check proves strip_mnemonics wrote the value; -1 means no mnemonic.
        // For example, "Save &As" gives 5, the index of 'A' in "Save As".
        int32_t at = -2;
        EXPECT_EQ(strip_mnemonics(c.in, &at), c.shown) << c.in;
        EXPECT_EQ(at, c.mnemonic) << c.in;
        // Default drawing hides the '&' prefixes, so its width matches the stripped text drawn
        // with no_prefix.
        EXPECT_EQ(measure(c.in).width(), measure(c.shown, dt::no_prefix).width()) << c.in;
    }
    EXPECT_GT(measure("a&&b", dt::no_prefix).width(), measure("a&&b").width()) << "no_prefix shows every &";
    // Underlining adds ink below the letter, never width.
    EXPECT_EQ(measure("&File", dt::underline_mnemonic).width(), measure("File").width());
}

TEST(GuiText, PlacementAndEllipsisStayInsideTheRectangle) {
    const auto left = ink_of("Text", dt::left), centre = ink_of("Text", dt::center), right = ink_of("Text", dt::right);
    ASSERT_GE(left.first, 0);
    EXPECT_LT(left.first, 3);
    EXPECT_GT(right.last, 195);
    // Centred ink must have its midpoint within 3 pixels of 100, half of the 200-wide rectangle.
    EXPECT_NEAR((centre.first + centre.last) / 2.0, 100.0, 3.0);
    // Moving the text must not change its ink span by more than a pixel of sub-pixel placement.
    EXPECT_NEAR(centre.last - centre.first, left.last - left.first, 1);
    // A text too wide: clipped at the edge, or ended in an ellipsis that fits.
    const std::string wide = "a rather long label that cannot fit";
    // In a 60-wide rectangle, column 59 is the last one inside, so clipping stops the ink exactly
    // there.
    EXPECT_EQ(ink_of(wide, 0, 60).last, 59) << "clipped at the rectangle";
    EXPECT_GT(ink_of(wide, dt::no_clip, 60).last, 59) << "unless no_clip";
    const wl::Rect ell = measure(wide, dt::end_ellipsis, {0, 0, 60, 20});
    EXPECT_LE(ell.width(), 60);
    // With no_clip, any overflow would show, yet the ellipsised text still ends before column 60.
    EXPECT_LT(ink_of(wide, dt::end_ellipsis | dt::no_clip, 60).last, 60) << "the ellipsis fits";
    EXPECT_EQ(measure("short", dt::end_ellipsis, {0, 0, 60, 20}).width(), measure("short").width());
    // Vertical placement within the rectangle.
    wl::Rect r{0, 0, 100, 100};
    // The returned height stays one line, even with vcenter in a 100-pixel-tall rectangle.
    EXPECT_EQ(draw(nullptr, "x", r, dt::calc_rect | dt::vcenter, nullptr), line_height(nullptr));
}
