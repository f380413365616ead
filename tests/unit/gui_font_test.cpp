// Fonts and paragraph styles of faces, with the whole library booted, on
// the headless port: the native fonts a font! object gets at its DPI and at
// 96 DPI, what its fields ask of them, which changes make them again, the
// faces listed as its users, and the style bits a para! gives each kind of
// window, changed in place.
#include "boot/start.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/none.h"
#include "runtime/resources.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/dpi.h"
#include "view/backend/font.h"
#include "view/backend/init.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>
#include <pango/pango.h>

using namespace oru;

namespace {

// Boots the language on the headless port with a manual clock. run evaluates text from the stack
// base and returns its result as text.
class GuiFont : public ::testing::Test {
public:
    void SetUp() override {
        wl::init(wl::headless::make(), &clock);
        test::start_language();
        base = stack::top;
        run("system/view/platform/init");
    }
    void TearDown() override {
        // set_dpi is process-wide and several tests change it, so it goes back to 96 before
        // shutdown.
        gui::set_dpi(96);
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
    }
    std::string run(const std::string& text) {
        return test::run_text(base, text);
    }
    // Reads a global word's cell as the script left it.
    Cell global(const char* name) { return *context::global_slot(symbol::make(name)); }
    // The Font a handle in the font's state holds (0-based position).
    gui::Font* state_font(const char* font, int i) {
        // Picks element i + 1 of the 1-based state block into h and asks for the font behind that
        // handle. A slot holding no font handle gives nullptr, as slot 2 does in the first case
        // before make_font.
        run(std::string("h: pick ") + font + "/state " + std::to_string(i + 1));
        return gui::font_of_handle(global("h"));
    }
    wl::ManualClock clock;
    Cell* base = nullptr;
};

// A font! prototype with every field none except angle 0 and anti-alias? false; each font below is
// made from it.
constexpr const char* font_proto =
    "make object! [name: size: style: none angle: 0 color: none anti-alias?: false shadow: state: parent: none]";

TEST_F(GuiFont, AFontsFieldsAtItsDpiAndAt96) {
    const std::string long_name(40, 'x');
    // Pixels are points times DPI over 72, truncated. For example, 12 pt at 144 DPI gives 12 * 144
    // / 72 = 24 and at 96 DPI gives 16, while 10 pt gives 13.33, so 13. A size of none or 0 gets
    // 12. Angle is in tenths of a degree, so 90 gives 900. Unknown style words are passed over.
    // anti-alias? true gives gray, 'ClearType gives subpixel, and false or none gives desktop.
    const struct {
        const char* fields;  // set on a fresh font
        int dpi;
        int32_t pixels, unscaled;
        int32_t orientation;
        bool bold, italic, underline, strike;
        gui::Font::Antialias aa;
        const char* family;  // "" for the default font's
    } cases[] = {
        {"size: 12", 144, 24, 16, 0, false, false, false, false, gui::Font::Antialias::desktop, ""},
        {"size: 12", 96, 16, 16, 0, false, false, false, false, gui::Font::Antialias::desktop, ""},
        {"size: none", 96, 12, 12, 0, false, false, false, false, gui::Font::Antialias::desktop, ""},  // fonts/size 9
        {"size: 0 angle: 90", 96, 12, 12, 900, false, false, false, false, gui::Font::Antialias::desktop, ""},
        {"size: 10 style: [bold italic underline strike other 3]", 96, 13, 13, 0, true, true, true, true,
         gui::Font::Antialias::desktop, ""},
        {"style: 'italic anti-alias?: true", 96, 12, 12, 0, false, true, false, false, gui::Font::Antialias::gray, ""},
        {"anti-alias?: 'ClearType", 96, 12, 12, 0, false, false, false, false, gui::Font::Antialias::subpixel, ""},
        {"anti-alias?: none name: \"DejaVu Serif\"", 96, 12, 12, 0, false, false, false, false,
         gui::Font::Antialias::desktop, "DejaVu Serif"},
        {"name: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"", 96, 12, 12, 0, false, false, false, false,
         gui::Font::Antialias::desktop, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    };
    for (const auto& c : cases) {
        // The DPI is set before the font is made, so the scaled font follows c.dpi while the
        // unscaled one stays at 96.
        gui::set_dpi(c.dpi);
        run(std::string("f: make ") + font_proto + " [" + c.fields + "]");
        // Without a face, get_font fills state slot 0 only; slot 2 stays empty until make_font.
        gui::Font* made = gui::get_font(none::value, global("f"));
        ASSERT_NE(made, nullptr) << c.fields;
        ASSERT_EQ(state_font("f", 0), made) << c.fields;
        EXPECT_EQ(state_font("f", 2), nullptr) << "made at 96 DPI with the next one";
        EXPECT_EQ(gui::get_font(none::value, global("f")), made) << "kept";
        // make_font with true makes both fonts: a new scaled one goes into slot 0 and the 96 DPI
        // one into slot 2.
        gui::Font* scaled = gui::make_font(none::value, global("f"), true);
        gui::Font* unscaled = state_font("f", 2);
        ASSERT_EQ(state_font("f", 0), scaled) << c.fields;
        ASSERT_NE(unscaled, nullptr) << c.fields;
        EXPECT_EQ(run("f/state/2"), "none") << "the text format is the drawing code's";
        EXPECT_EQ(scaled->pixels, c.pixels) << c.fields;
        EXPECT_EQ(unscaled->pixels, c.unscaled) << c.fields;
        // Pango sizes are in PANGO_SCALE units, and the absolute flag means the size is in device
        // pixels, not points.
        EXPECT_EQ(pango_font_description_get_size(scaled->description), c.pixels * PANGO_SCALE) << c.fields;
        EXPECT_TRUE(pango_font_description_get_size_is_absolute(scaled->description));
        EXPECT_EQ(scaled->orientation, c.orientation) << c.fields;
        EXPECT_EQ(scaled->bold, c.bold) << c.fields;
        EXPECT_EQ(pango_font_description_get_weight(scaled->description) == PANGO_WEIGHT_BOLD, c.bold) << c.fields;
        EXPECT_EQ(scaled->italic, c.italic) << c.fields;
        EXPECT_EQ(scaled->underline, c.underline) << c.fields;
        EXPECT_EQ(scaled->strike, c.strike) << c.fields;
        // attributes() gives a list only when underline or strike is set; the caller owns that
        // list and unrefs it.
        PangoAttrList* attrs = scaled->attributes();
        EXPECT_EQ(attrs != nullptr, c.underline || c.strike) << c.fields;
        if (attrs) pango_attr_list_unref(attrs);
        EXPECT_EQ(scaled->antialias, c.aa) << c.fields;
        // An empty family in the table stands for the backend's default font name.
        EXPECT_EQ(scaled->family, *c.family ? c.family : gui::backend().font_name) << c.fields;
        EXPECT_STREQ(pango_font_description_get_family(scaled->description), scaled->family.c_str());
    }
}

// The fields a native font is made from make it again; the colour, read
// where the text is drawn, does not. Its users are listed once each.
TEST_F(GuiFont, WhichChangesMakeTheFontAgain) {
    // font_proto begins with make object!, so f is a fresh font, and a and b are minimal faces of
    // two types. Getting the font twice through a and once through b lists each face once in
    // f/parent.
    run(std::string("f: ") + font_proto + " f/size: 12 a: make object! [type: 'text] b: make object! [type: 'base]");
    gui::get_font(global("a"), global("f"));
    gui::get_font(global("a"), global("f"));
    gui::get_font(global("b"), global("f"));
    EXPECT_EQ(run("reduce [length? f/parent same? f/parent/1 a same? f/parent/2 b]"), "[2 true true]");
    // field is the index update-font is told changed: 0 name, 1 size, 2 style, 3 angle, 4 color, 5
    // anti-alias? and 6 shadow, in the prototype's field order.
    const struct {
        int field;
        const char* change;
        bool remade;
    } cases[] = {
        {4, "f/color: 255.0.0", false}, {6, "f/shadow: 1x1", false}, {0, "f/name: \"DejaVu Sans Mono\"", true},
        {1, "f/size: 14", true},        {2, "f/style: 'bold", true},  {3, "f/angle: 45", true},
        {5, "f/anti-alias?: true", true},
    };
    for (const auto& c : cases) {
        run(c.change);
        gui::Font* before = state_font("f", 0);
        before->add_ref();  // so that a new font cannot take its address
        run("system/view/platform/update-font f " + std::to_string(c.field));
        // A remade font has a new address in slot 0.
        EXPECT_EQ(state_font("f", 0) != before, c.remade) << c.change;
        // Drops the extra reference taken above.
        before->release();
        if (c.remade) {
            // A remade state again has three slots: the scaled handle, then none, then one for the
            // 96 DPI font.
            EXPECT_EQ(run("reduce [length? f/state handle? f/state/1 none? f/state/2]"), "[3 true true]") << c.change;
        }
    }
    // The changes stack up: size 14 gives 14 * 96 / 72 = 18.67, bold comes from 'bold, and angle
    // 45 gives 450.
    EXPECT_EQ(state_font("f", 0)->pixels, 18) << "14 points at 96 DPI, truncated";
    EXPECT_TRUE(state_font("f", 0)->bold);
    EXPECT_EQ(state_font("f", 0)->orientation, 450);
    // Freed: the handles go, the state becomes none.
    gui::free_font(global("f"));
    EXPECT_EQ(run("f/state"), "none");
    EXPECT_EQ(run("system/view/platform/update-font make object! [name: none] 0"), "none") << "a font without fields";
}

// A window holds its font until given another; a face without a font
// object gets the default font.
TEST_F(GuiFont, WindowsAreGivenTheFacesFont) {
    // A panel window, and a text face whose font is 20 pt.
    wl::Hwnd w = wl::create_window(0, "OruPanel", "", 0, 0, 0, 10, 10, 0);
    run(std::string("f: ") + font_proto + " f/size: 20 a: make object! [type: 'text offset: size: text: image: "
        "color: menu: data: enabled?: visible?: selected: flags: options: parent: pane: state: rate: edge: para: "
        "none font: f]");
    // 20 * 96 / 72 = 26.67, truncated to 26. The window answers getfont with the font as a Counted
    // pointer.
    gui::set_font(w, global("a"));
    auto* held = reinterpret_cast<gui::Font*>(static_cast<wl::Counted*>(
        reinterpret_cast<wl::Counted*>(wl::send_message(w, wl::wm::getfont))));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->pixels, 26);
    EXPECT_EQ(held->references(), 2) << "the state's handle and the window";
    // At a new DPI the face's font is made again for its window.
    wl::set_long(w, 60, slot_table::add(global("a")));
    gui::set_dpi(144);
    gui::remake_face_font(w);
    auto* remade = reinterpret_cast<gui::Font*>(reinterpret_cast<wl::Counted*>(wl::send_message(w, wl::wm::getfont)));
    // 20 * 144 / 72 = 40.
    EXPECT_EQ(remade->pixels, 40) << "20 points at 144 DPI";
    EXPECT_EQ(held->references(), 1) << "the window let the old one go";
    gui::set_dpi(96);
    // With a/font cleared, the window gets the backend's default font, and the remade font's count
    // drops to the state's single reference.
    held = remade;
    run("a/font: none");
    gui::set_font(w, global("a"));
    EXPECT_EQ(wl::send_message(w, wl::wm::getfont), wl::LResult(static_cast<wl::Counted*>(gui::backend().default_font)));
    EXPECT_EQ(held->references(), 1);
    // The window's face slot is cleared before the window is destroyed.
    wl::set_long(w, 60, 0);
    wl::destroy_window(w);
}

TEST_F(GuiFont, ParaFlagsByKind) {
    // Expected bits are listed per kind. An align or v-align that is not a word, as the string and
    // integer row shows, falls back to the kind's defaults.
    const struct {
        gui::Kind kind;
        const char* para;  // fields of a para! object
        uint32_t flags;
    } cases[] = {
        {gui::Kind::check, "align: none", 0x100 | 0xC00},
        {gui::Kind::radio, "align: 'center v-align: 'top", 0x300 | 0x400},
        {gui::Kind::button, "align: none", 0x300 | 0xC00},
        {gui::Kind::toggle, "align: 'right v-align: 'bottom wrap?: true", 0x200 | 0x800},
        {gui::Kind::base, "", 0x1 | 0x4},
        {gui::Kind::base, "wrap?: none align: 'left v-align: 'bottom", 0x8 | 0x10},
        {gui::Kind::rich_text, "wrap?: true", 0x10},
        {gui::Kind::rich_text, "align: \"right\" v-align: 3", 0},  // not words: the defaults
        {gui::Kind::text, "", 0x4000},
        {gui::Kind::text, "wrap?: true v-align: 'middle", 0x200},
        {gui::Kind::field, "", 0xC0},
        {gui::Kind::area, "align: 'right v-align: 'middle wrap?: none", 0x2 | 0x200},
        {gui::Kind::panel, "align: 'right", 0},
    };
    for (const auto& c : cases) {
        // Every para field starts as none, with wrap? false, and the case's fields then override
        // them; an empty case keeps all of the defaults.
        run(std::string("p: make object! [origin: padding: scroll: align: v-align: none wrap?: false parent: none] "
                        "p: make p [") + c.para + "]");
        EXPECT_EQ(gui::get_para_flags(c.kind, global("p")), c.flags) << gui::kind_word(c.kind) << " " << c.para;
    }
    // No para object at all gives no bits.
    EXPECT_EQ(gui::get_para_flags(gui::Kind::base, none::value), 0u);
}

// A para change sets the window's style bits in place: the window, its
// focus and its place stay (an area too); the para bit waits for the
// next update.
TEST_F(GuiFont, ParaChangesTheStyleInPlace) {
    wl::Hwnd top = wl::create_window(0, "OruWindow", "", wl::ws::visible, 0, 0, 100, 100, 0);
    // The area's extra style bits 0x00300000 must come through the para update unchanged. The
    // sibling panel makes the order of the children worth checking.
    wl::Hwnd w = wl::create_window(0, "OruArea", "", wl::ws::child | wl::ws::visible | 0x202 | 0x00300000, 0, 0, 50, 50, top);
    wl::Hwnd sibling = wl::create_window(0, "OruPanel", "", wl::ws::child | wl::ws::visible, 0, 0, 5, 5, top);
    wl::set_focus(w);
    // The window handle is put in a global so that the face's state block can hold it in slot 1.
    context::set_global(symbol::make("hw"), handle::make(w, handle::klass::window));
    run("p: make object! [origin: padding: scroll: align: v-align: none wrap?: false parent: none] "
        "a: make object! [type: 'area offset: size: text: image: color: menu: data: enabled?: visible?: selected: "
        "flags: options: parent: pane: none state: reduce [hw 0 none false] rate: edge: none para: p]");
    // Child order is taken before the update to show that the window keeps its place among its
    // siblings.
    const std::vector<wl::Hwnd> order = wl::children(top);
    EXPECT_EQ(run("system/view/platform/update-para a 3"), "none");
    // 0x42C3 covers the para bits that ParaFlagsByKind gives text, field and area windows; the
    // first update leaves only 0xC0 of them.
    EXPECT_EQ(wl::get_style(w) & 0x42C3, 0xC0u) << "left, top, not wrapping";
    EXPECT_EQ(wl::get_style(w) & 0x00300000, 0x00300000u) << "other bits stay";
    EXPECT_EQ(run("a/state/2"), "262144");
    EXPECT_EQ(wl::get_focus(), w);
    EXPECT_EQ(wl::children(top), order);
    EXPECT_TRUE(wl::is_window(w));
    // After wrap? and center are set, a second update rewrites the same bits in place, to 0x1.
    run("p/wrap?: true p/align: 'center");
    run("system/view/platform/update-para a 5");
    EXPECT_EQ(wl::get_style(w) & 0x42C3, 0x1u);
    // Without a state block, or without a type word: nothing.
    EXPECT_EQ(run("a/state: none system/view/platform/update-para a 3"), "none");
    (void)sibling;
}

}  // namespace
