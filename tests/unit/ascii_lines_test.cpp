// Lines of printable ASCII placed from a font's glyph table must be Pango's
// lines exactly: the same pixels at every scale, place, size and colour
// run, the same answers to the metric queries, and the same ink; fonts
// whose glyphs change with their neighbours keep Pango.
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/resources.h"
#include "runtime/runtime.h"
#include "runtime/stack.h"
#include "support.h"
#include "view/backend/text/ascii_fonts.h"
#include "view/backend/text/rich_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace oru;
using namespace oru::gui::text;

namespace {

class AsciiLines : public ::testing::Test {
public:
    void SetUp() override {
        test::start_language();
        base = stack::top;
        ascii_lines_enabled(true);
    }
    void TearDown() override {
        ascii_lines_enabled(true);
        runtime_shutdown();
    }
    Cell value(const std::string& text) {
        stack::top = stack::arguments = base;
        CallFrame* frames = stack::frame_top;
        EXPECT_EQ(test::evaluate("v: " + text), 0u) << text;
        stack::frame_top = frames;
        stack::arguments = stack::top = base;
        return *context::global_slot(symbol::make("v"));
    }
    // The record the face `f` keeps in its handles, or null.
    RichLayout* record() {
        const Cell h = value("f/handles/1");
        if (cell::type_of(h) != type::handle) return nullptr;
        auto* object = reinterpret_cast<gui::NativeObject*>(static_cast<uintptr_t>(handles::value(handle::resource_of(h))));
        return dynamic_cast<RichLayout*>(object);
    }
    Cell* base = nullptr;
};

// The face `f`, drawn by `img` into an image at a scale and a place off
// the pixel grid, with a pen colour its text takes when its font has none.
// Its font is used first for as many other texts as make its table. Each
// case `k` has a box of its own width, so that no layout of an earlier
// case is taken again.
std::string setup(int k, const std::string& font, const std::string& text, const std::string& data,
                  const std::string& draw) {
    const std::string n = std::to_string(k);
    return "f: make-face/size 'rich-text " + std::to_string(1000 + k) + "x30 f/font: make font! [" + font +
           "] f/data: " + data + " img: does [draw make image! reduce [1020x40 * 2 white] compose [" + draw +
           " text 3x2 (f)]] repeat i " + std::to_string(uses_before_table) + " [f/text: rejoin [\"warm-up " + n +
           " \" i] img] f/text: " + text + " none";
}

TEST_F(AsciiLines, DrawnAsPangoDrawsThem) {
    const char* fonts[] = {R"(name: "DejaVu Sans Mono" size: 11)", R"(name: "DejaVu Sans Mono" size: 13.5 color: 0.0.160)",
                           R"(name: "DejaVu Sans Mono" size: 8)"};
    const char* texts[] = {
        R"x(" !^"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^^_`abcdefghijklmnopqrstuvwxyz{|}~")x",
        R"("AVAT Wa. To yo, ff fi fl -> != <= www")",
        R"("   leading and trailing   ")",
        R"("x")",
    };
    const char* styles[] = {
        "[]",
        "[1x3 255.0.0 5x4 0.0.255.128 12x2 0.128.0.255]",  // ranges in order, translucent, transparent
        "[5x6 255.0.0 1x6 0.0.255 3x3 0.128.0]",          // a start going back: Pango's other path
    };
    const char* draws[] = {"", "scale 1.5 1.5", "translate (0.3, 0.55) pen 0.128.0", "scale 2 2 translate (0.25, 0.0)"};
    int placed = 0, missed = 0;
    for (const char* font : fonts)
        for (const char* text : texts)
            for (const char* style : styles)
                for (const char* draw : draws) {
                    const std::string where = std::string(font) + " " + text + " " + style + " " + draw;
                    value(setup(placed + missed, font, text, style, draw));
                    value("b: img");
                    const RichLayout* r = record();
                    ASSERT_TRUE(r) << where;
                    EXPECT_TRUE(r->ascii && !r->layout) << where;
                    (r->ascii && !r->layout ? placed : missed)++;
                    // The same record, now laid out and drawn by Pango.
                    ascii_lines_enabled(false);
                    value("a: img");
                    ascii_lines_enabled(true);
                    EXPECT_EQ(record(), r) << where;
                    EXPECT_EQ(test::written(value("a/rgb = b/rgb"), false), "true") << where;
                }
}

// The queries a console asks of a line (a character's place, with its
// advance; a line's height; the size; the count of lines) answered from the
// table as Pango answers them, at every character and past both ends.
TEST_F(AsciiLines, QueriesAnsweredAsPangoAnswersThem) {
    const char* texts[] = {R"("line 9945: the quick brown fox jumps")", R"("  a b  ")", R"("~")"};
    for (const char* const& text : texts) {
        value(setup(int(&text - texts), R"(name: "DejaVu Sans Mono" size: 11)", text, "[]", ""));
        value("f/line-spacing: 17 img");
        ASSERT_TRUE(record() && record()->ascii) << text;
        const int n = int(test::ascii(value("f/text")).size());
        const auto answers = [&] {
            std::string all;
            for (int i = -1; i <= n + 2; i++)
                for (i32 code : {0, 6})
                    all += test::written(metrics(value("f"), cell::integer(i), code), true) + " ";
            all += test::written(metrics(value("f"), cell::integer(1), 2), true) + " ";
            all += test::written(metrics(value("f"), cell::integer(0), 3), true) + " ";
            all += test::written(metrics(value("f"), cell::integer(0), 4), true);
            return all;
        };
        const std::string from_table = answers();
        EXPECT_EQ(record()->layout, nullptr) << text;  // no Pango layout was asked for
        ascii_lines_enabled(false);
        EXPECT_EQ(from_table, answers()) << text;
        ascii_lines_enabled(true);
    }
}

// A font whose glyphs change with their neighbours (kerning in a
// proportional font) keeps Pango; so do texts that are not printable
// ASCII, styled otherwise than by colour, centred, or wider than their
// wrapping box.
TEST_F(AsciiLines, OtherTextsAndFontsKeepPango) {
    const struct {
        const char* font;
        const char* text;
        const char* data;
        const char* extra;
    } cases[] = {
        {R"(name: "DejaVu Sans" size: 11)", R"("AVAT Wa. To")", "[]", ""},
        {R"(name: "DejaVu Sans Mono" size: 11)", R"x("caf^(E9)")x", "[]", ""},
        {R"(name: "DejaVu Sans Mono" size: 11)", R"("a^-tab")", "[]", ""},
        {R"(name: "DejaVu Sans Mono" size: 11)", R"("bold part")", "[1x4 bold]", ""},
        {R"(name: "DejaVu Sans Mono" size: 11)", R"("centred")", "[]", "f/para: make para! [align: 'center]"},
        {R"(name: "DejaVu Sans Mono" size: 11)", R"("a line too wide for its box")", "[]", "f/size: 60x30"},
        {R"(name: "DejaVu Sans Mono" size: 11)", R"("     ")", "[]", ""},
    };
    for (const auto& c : cases) {
        value(setup(int(&c - cases), c.font, c.text, c.data, ""));
        if (*c.extra) value(c.extra);
        value("img");
        const RichLayout* r = record();
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->ascii, nullptr) << c.font << " " << c.text;
        ASSERT_NE(r->layout, nullptr) << c.text;
        // The text too wide for its box is laid out at its width at once.
        if (std::string(c.extra) == "f/size: 60x30") {
            EXPECT_FALSE(r->unwrapped);
            EXPECT_EQ(pango_layout_get_width(r->layout), 60 * PANGO_SCALE);
            EXPECT_GT(pango_layout_get_line_count(r->layout), 1);
        }
    }
}


// Pango's renderer takes a line's origin back from cairo's current point,
// which cairo keeps in 24.8 fixed point: at an origin off that grid (a
// translation, a scale such as 1.1) a glyph may fall on the other side of a
// pixel's rounding unless the table's line takes its origin the same way.
TEST_F(AsciiLines, OriginsOffCairosGridDrawnAsPango) {
    const char* text = R"x(" !^"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^^_`abcdefghijklmnopqrstuvwxyz{|}~")x";
    for (int i = 0; i < 64; i++) {
        const std::string by = std::to_string((i * 1.37 + 0.49) / 256.0);
        const std::string draw = "translate (" + by + ", " + by + ")";
        value(setup(100 + i, R"(name: "DejaVu Sans Mono" size: 11)", text, "[]", draw));
        value("b: img");
        const RichLayout* r = record();
        ASSERT_TRUE(r && r->ascii && !r->layout) << draw;
        ascii_lines_enabled(false);
        value("a: img");
        ascii_lines_enabled(true);
        EXPECT_EQ(test::written(value("a/rgb = b/rgb"), false), "true") << draw;
    }
}

// Rotated, mirrored, skewed and shrunk lines, and a gradient pen (placed by
// the line's ink), come out as Pango draws them; the ink and baseline are
// Pango's at every scale.
TEST_F(AsciiLines, TransformsPensAndInkAsPango) {
    const char* all = R"x(" !^"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^^_`abcdefghijklmnopqrstuvwxyz{|}~")x";
    const char* draws[] = {"rotate 90", "rotate 30", "rotate 180", "scale -1 1 translate (-1000, 0)", "scale 1 -1 translate (0, -30)",
                           "pen linear 255.0.0 0.0.255 0.255.0", "scale 1.1 1.1", "scale 0.7 0.7", "skew 20"};
    int k = 300;
    for (const char* d : draws) {
        value(setup(k++, R"(name: "DejaVu Sans Mono" size: 11)", all, "[1x3 255.0.0 5x4 0.0.255.128]",
                    std::string("translate (500, 20) ") + d));
        value("b: img");
        const RichLayout* r = record();
        ASSERT_TRUE(r && r->ascii && !r->layout) << d;
        ascii_lines_enabled(false);
        value("a: img");
        ascii_lines_enabled(true);
        EXPECT_EQ(test::written(value("a/rgb = b/rgb"), false), "true") << d;
    }
    const char* texts[] = {all, R"("   x  ")", R"("_")", R"("..  ,,")", R"("gjpqy|")"};
    for (const char* text : texts)
        for (const double scale : {1.0, 1.5, 0.8, 2.25})
            for (const char* font : {R"(name: "DejaVu Sans Mono" size: 11)", R"(name: "DejaVu Sans Mono" size: 7.3)"}) {
                const std::string s = std::to_string(scale);
                value(setup(k++, font, text, "[1x3 255.0.0]", "scale " + s + " " + s));
                value("img");
                cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
                cairo_t* cr = cairo_create(surface);
                cairo_scale(cr, scale, scale);
                std::vector<gui::draw::TextBackdrop> backdrops;
                gui::draw::GlyphLine line;
                ASSERT_EQ(layout_for_drawing(value("f"), cr, 0, 0, backdrops, &line), nullptr) << text << " " << s;
                ASSERT_NE(line.font, nullptr) << text << " " << s;
                ascii_lines_enabled(false);
                PangoLayout* l = layout_for_drawing(value("f"), cr, 0, 0, backdrops, nullptr);
                ascii_lines_enabled(true);
                PangoRectangle ink;
                pango_layout_get_extents(l, &ink, nullptr);
                EXPECT_EQ(std::vector<int>({ink.x, ink.y, ink.width, ink.height}),
                          std::vector<int>({line.ink.x, line.ink.y, line.ink.width, line.ink.height}))
                    << text << " " << s;
                EXPECT_EQ(pango_layout_get_baseline(l), line.baseline) << text << " " << s;
                g_object_unref(l);
                cairo_destroy(cr);
                cairo_surface_destroy(surface);
            }
}

}  // namespace
