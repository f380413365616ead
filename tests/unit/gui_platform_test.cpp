// The backend's start-up, utilities and platform routines with the whole
// library booted, on the headless port with monitors at 96 and 144 DPI:
// what system/view holds after platform/init, the routines' checks and
// answers, face flags and colours, the reference-counted native objects
// and their resource kinds, dark mode from the desktop's theme and on a
// window, draw-image telling an image's owner of the change, a font's list
// of faces, the static gesture and client-point records, pair and point
// conversions in place and the length of a wide text.
#include "boot/boot.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives_output.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/memory.h"
#include "runtime/resources.h"
#include "boot/start.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/classes.h"
#include "view/backend/init.h"
#include "view/backend/language.h"
#include "view/backend/platform.h"
#include "view/backend/utils.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace oru;

namespace {

// Each test gets a headless port with two monitors and a booted language, but
// system/view/platform/init is left to the test, so a test can check the state before start-up.
// TearDown stops the GUI, then the port, then the runtime.
class GuiPlatform : public ::testing::Test {
public:
    void SetUp() override {
        // The dark-mode wish is read from GTK_THEME, as DarkModeFromTheThemeAndOnAWindow shows.
        // Clearing it keeps the environment or an earlier test from changing what init reports.
        unsetenv("GTK_THEME");
        // The right monitor spans 1024 to 3904, so it is 2880x1620 pixels at 144 DPI. Its screen
        // face is expected at 1.5 scale (144 / 96), which is 1920x1080 logical.
        wl::init(wl::headless::make({{0, "left", {0, 0, 1024, 768}, {0, 0, 1024, 768}, 96},
                                     {0, "right", {1024, 0, 3904, 1620}, {1024, 0, 3904, 1620}, 144}}),
                 &clock);
        test::start_language();
        // The stack top is taken after the language boots, so each run evaluates above whatever
        // booting left on the stack.
        base = stack::top;
    }
    void TearDown() override {
        // DrawImageTellsTheImagesOwner installs its own drawer, so it is cleared before the next
        // test.
        gui::platform::do_draw = nullptr;
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
        // Cleared again so the dark theme set by one test does not reach the next.
        unsetenv("GTK_THEME");
    }

    // The molded value of the text, or "error ID" for an error it raised.
    std::string run(const std::string& text) {
        return test::run_text(base, text);
    }

    wl::ManualClock clock;
    Cell* base = nullptr;
};

TEST_F(GuiPlatform, InitFillsSystemViewFromTheBackend) {
    EXPECT_EQ(run("system/view/platform/version"), "none");
    // With no backend started, refreshing the screens yields an empty block instead of an error.
    EXPECT_EQ(run("system/view/platform/refresh-screens"), "[]") << "no screens before the backend starts";
    run("system/view/platform/init");
    EXPECT_EQ(run("reduce [system/view/platform/version system/view/platform/build system/view/platform/product]"),
              "[none none none]")
        << "no operating-system version is reported";
    EXPECT_FALSE(gui::backend().composition) << "the headless port has no compositing manager";
    EXPECT_FALSE(gui::backend().dark_mode_wanted);
    EXPECT_EQ(run("system/view/metrics/dpi"), "96");
    EXPECT_EQ(run("system/view/metrics/misc/scroller"), "17x17");
    EXPECT_EQ(run("reduce [system/view/metrics/colors/text system/view/metrics/colors/window "
                  "system/view/metrics/colors/panel system/view/metrics/colors/tab-panel]"),
              "[0.0.0 255.255.255 240.240.240 255.255.255]");
    EXPECT_EQ(run("system/view/fonts/size"), "9");
    // The system font is whatever sans-serif family the backend resolved, and the next line checks
    // that one was found.
    EXPECT_EQ(run("system/view/fonts/system"), "\"" + gui::sans_serif_family() + "\"");
    EXPECT_NE(gui::sans_serif_family(), "");
    EXPECT_EQ(run("reduce [font-fixed font-sans-serif font-serif]"),
              "[\"Monospace\" \"DejaVu Sans\" \"Times New Roman\"]");
    EXPECT_EQ(run("length? system/view/metrics/def-heights"), "0") << "faces take the heights their text needs";
    EXPECT_EQ(run("select system/view/metrics/paddings 'tab-panel"), "[1x3 25x0]");
    // Two screens in the port's order; the 144-DPI one is 2880x1620 pixels.
    EXPECT_EQ(run("length? system/view/screens"), "2");
    // The offset stays in pixels (1024x0) while the size is divided by the scale: 2880 / 1.5 =
    // 1920 and 1620 / 1.5 = 1080. Comparing state/1 shows each screen holds its own monitor
    // handle.
    EXPECT_EQ(run("s: system/view/screens/2 reduce [s/type s/offset s/size s/data s/state/1 <> system/view/screens/1/state/1]"),
              "[screen 1024x0 1920x1080 1.5 true]");
    EXPECT_EQ(run("system/view/screens/1/size"), "1024x768");
    // No window has been shown, so all windows count as closed.
    EXPECT_EQ(run("system/view/platform/all-windows-closed?"), "true");
    // The screen under the pointer is the first.
    EXPECT_EQ(run("system/view/platform/get-current-screen = system/view/screens/1/state/1"), "true");
    EXPECT_EQ(run("system/view/platform/get-screen-size 0"), "1024x768");
    // Starting twice changes nothing.
    EXPECT_EQ(run("system/view/platform/init length? system/view/screens"), "2");
}

// The pane entry on screen 2 is a plain word, so refreshing must cope with a pane holding
// something that is not a face.
TEST_F(GuiPlatform, ScreensFollowTheMonitors) {
    run("system/view/platform/init");
    run("append system/view/screens/2/pane 'a-window");
    wl::headless::set_monitors({{0, "only", {0, 0, 2880, 1620}, {0, 0, 2880, 1620}, 144}});
    // After the monitors shrink to one, the first screen face is the same object as before. It
    // takes the new monitor's 2880x1620 at 144 DPI, so it reads 1920x1080 and 1.5, as the next
    // check shows.
    EXPECT_EQ(run("first-screen: system/view/screens/1 system/view/platform/refresh-screens "
                  "reduce [length? system/view/screens same? first-screen system/view/screens/1]"),
              "[1 true]")
        << "the face of the first screen is kept";
    EXPECT_EQ(run("reduce [first-screen/size first-screen/data]"), "[1920x1080 1.5]");
    // The monitor table grows past ten entries.
    std::vector<wl::Monitor> many;
    // Twelve 100x100 monitors at 96 DPI are laid side by side, so each one is a distinct screen.
    for (int i = 0; i < 12; ++i) many.push_back({0, "m", {i * 100, 0, i * 100 + 100, 100}, {}, 96});
    wl::headless::set_monitors(many);
    EXPECT_EQ(run("length? system/view/platform/refresh-screens"), "12");
    EXPECT_EQ(gui::monitor_table().size(), 12u);
}

// The window sits at x = 1200, inside the right monitor's 1024 to 3904 span, so
// monitor_from_window answers that monitor. Storing the face's slot index at wc_offset is how the
// window reaches `win`. Moving it takes `win` out of s1/pane, appends it to s2/pane and sets its
// parent to s2.
TEST_F(GuiPlatform, AWindowMovesToTheScreenOfItsMonitor) {
    run("system/view/platform/init");
    run("s1: system/view/screens/1 s2: system/view/screens/2 "
        "win: make object! [type: 'window offset: size: text: image: color: menu: data: enabled?: visible?: "
        "selected: flags: options: parent: pane: state: none] win/parent: s1 append s1/pane win");
    wl::Hwnd w = wl::create_window(0, "OruWindow", "", 0, 1200, 100, 100, 100, 0);
    wl::set_long(w, gui::wc_offset, slot_table::add(*context::global_slot(symbol::make("win"))));
    const uint32_t right = wl::monitor_from_window(w);
    gui::move_to_screen(right, w);
    EXPECT_EQ(run("reduce [length? s1/pane length? s2/pane same? win/parent s2 same? s2/pane/1 win]"),
              "[0 1 true true]");
    // A repeated move and a monitor with no screen both leave the panes and the parent as they
    // were; the following check proves it.
    gui::move_to_screen(right, w);  // already there
    gui::move_to_screen(12345, w);  // no such screen
    EXPECT_EQ(run("reduce [length? s1/pane length? s2/pane same? win/parent s2]"), "[0 1 true]");
}

// A face slot past the global table's end names no face: the helpers
// answer null and the window procedure treats the window as faceless
// instead of raising from inside a message.
TEST_F(GuiPlatform, AFaceSlotPastTheTableNamesNoFace) {
    run("system/view/platform/init");
    wl::Hwnd w = wl::create_window(0, "OruWindow", "", 0, 0, 0, 100, 100, 0);
    // The index 1 << 20 lies past the slot table, so every face look-up on this window fails.
    wl::set_long(w, gui::wc_offset, 1 << 20);
    EXPECT_EQ(gui::window_face(w), nullptr);
    EXPECT_EQ(gui::window_face_field(w, gui::face_field::type), nullptr);
    EXPECT_EQ(gui::window_face(0), nullptr);
    // The window procedure runs for a window that has no face, and it must not throw.
    EXPECT_NO_THROW(wl::send_message(w, wl::wm::size, 0, 0x00400040));
    EXPECT_NO_THROW(gui::move_to_screen(wl::monitor_from_window(w), w));
    wl::destroy_window(w);
}

// Each case is a line of code and the molded result or error id that run must give for it. The
// face `f` has every field set to none, so the routines see no shown window.
TEST_F(GuiPlatform, RoutineChecksAndAnswers) {
    run("system/view/platform/init");
    run("f: make object! [type: 'base offset: size: text: image: color: menu: data: enabled?: visible?: "
        "selected: flags: options: parent: pane: state: none]");
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"system/view/platform/size-text f none", "none"},  // no text
        {"system/view/platform/size-text f 12", "error invalid-type"},
        {"s: system/view/platform/size-text f \"ab\" reduce [s/x > 0 s/y > 0]", "[true true]"},
        {"a: system/view/platform/size-text f \"a\" b: system/view/platform/size-text f \"a^/b\" b/y > a/y",
         "true"},
        {"system/view/platform/update-view make object! [type: 'screen]", "none"},
        {"system/view/platform/update-view [1]", "error invalid-type"},
        {"system/view/platform/update-view 1", "error invalid-type"},
        {"system/view/platform/update-view reduce [f]", "none"},  // no window: nothing to apply
        {"system/view/platform/text-box-metrics f 0 0", "error face-type"},
        {"f/type: 'rich-text f/text: none system/view/platform/text-box-metrics f 0 0", "none"},
        {"f/type: 'base handle? system/view/platform/make-view make f [type: 'window] "
         "system/view/platform/make-null-handle",
         "true"},
        {"system/view/platform/redraw f", "unset"},  // no window: nothing to do
        {"system/view/platform/draw-face f []", "unset"},
        {"system/view/platform/do-event-loop true", "false"},  // an empty queue
        {"system/view/platform/draw-image make image! 0x5 [pen red]", "unset"},
        {"system/view/platform/draw-image make image! 2x2 []", "unset"},
        {"mold/all system/view/platform/make-null-handle", "\"#[handle! 00000000h]\""},
        {"length? words-of system/view/platform", "35"},
    };
    // run returns the error id as text, so errors compare like any other result.
    for (const auto& c : cases) EXPECT_EQ(run(c.code), c.result) << c.code;
}

TEST_F(GuiPlatform, DrawImageTellsTheImagesOwner) {
    // A no-op drawer leaves only the owner notification to observe.
    gui::platform::do_draw = [](const Cell&, const Cell&) {};
    run("log: copy [] o: make object! [img: make image! 3x2 "
        "on-deep-change*: func [owner word target action new index part] [append log reduce [word action index part]]]");
    // The owner hears the field word, a change action, index 0 and part 6, which is every pixel of
    // the 3x2 image.
    EXPECT_EQ(run("system/view/platform/draw-image o/img [] log"), "[img change 0 6]");
    // Detached, the image tells nobody.
    EXPECT_EQ(run("system/view/platform/detach-image o/img system/view/platform/draw-image o/img [] log"),
              "[img change 0 6]");
}

TEST_F(GuiPlatform, DarkModeFromTheThemeAndOnAWindow) {
    // Set before init, because init is where the wish is read.
    setenv("GTK_THEME", "Adwaita:dark", 1);
    run("system/view/platform/init");
    EXPECT_TRUE(gui::backend().dark_mode_wanted);
    wl::Hwnd w = wl::create_window(0, "OruWindow", "", wl::ws::visible, 0, 0, 100, 100, 0);
    // The window is wrapped as a window handle so the face's state/1 can hold it. face_handle
    // reads that entry, as the check at the end shows.
    context::set_global(symbol::make("test-window"), handle::make(w, handle::klass::window));
    run("f: make object! [type: 'window offset: size: text: image: color: menu: data: enabled?: visible?: "
        "selected: flags: options: parent: pane: none state: reduce [test-window 0 none false]]");
    EXPECT_EQ(run("system/view/platform/set-dark-mode f true"), "unset");
    EXPECT_TRUE(wl::window_data(w)->dark);
    run("system/view/platform/set-dark-mode f false");
    EXPECT_FALSE(wl::window_data(w)->dark);
    EXPECT_EQ(gui::face_handle(*context::global_slot(symbol::make("f"))), w);
    // The window finds its face through its face slot.
    EXPECT_EQ(gui::window_face(w), nullptr);
    wl::set_long(w, gui::wc_offset, slot_table::add(*context::global_slot(symbol::make("f"))));
    ASSERT_NE(gui::window_face(w), nullptr);
    EXPECT_EQ(test::written(*gui::window_face_field(w, gui::face_field::type), true), "window");
    // An unknown field index answers null.
    EXPECT_EQ(gui::window_face_field(w, 99), nullptr);
}

// Kept global because the window procedure is a plain function. Each WM_THEMECHANGED is recorded
// per window, and every message then goes to the default procedure.
std::vector<wl::Hwnd> theme_changed;
wl::LResult theme_recorder(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    if (m == wl::wm::themechanged) theme_changed.push_back(h);
    return wl::def_window_proc(h, m, wp, lp);
}

// The desktop's theme while running: a new theme name sets the dark-mode
// wish again and reaches every top-level as WM_THEMECHANGED; children and
// the same name again get nothing. A high-contrast theme wants no dark
// mode and supports none.
TEST_F(GuiPlatform, AThemeChangeWhileRunning) {
    run("system/view/platform/init");
    EXPECT_FALSE(gui::backend().dark_mode_wanted);
    wl::register_class({"Recorder", 0, theme_recorder, 0, 0});
    wl::Hwnd a = wl::create_window(0, "Recorder", "", wl::ws::visible, 0, 0, 100, 100, 0);
    wl::Hwnd b = wl::create_window(0, "Recorder", "", 0, 200, 0, 100, 100, 0);
    // A child of `a`; it must never appear in theme_changed.
    wl::create_window(0, "Recorder", "", wl::ws::child | wl::ws::visible, 0, 0, 10, 10, a);
    // Theme changes arrive as queued messages, so the queue is dispatched before each check.
    auto drain = [] {
        wl::Msg m;
        while (wl::peek_message(m, true)) wl::dispatch_message(m);
    };
    // The vector outlives each test, so earlier messages are dropped here.
    theme_changed.clear();
    const struct {
        const char* theme;
        bool dark;
        size_t messages;  // in all, so far
        bool supported;
    } steps[] = {{"Adwaita-dark", true, 2, true}, {"Adwaita-dark", true, 2, true}, {"Adwaita", false, 4, true},
                 {"", false, 6, true}, {"HighContrastInverse-dark", false, 8, false}, {"HighContrast", false, 10, false}};
    for (const auto& s : steps) {
        wl::headless::set_theme(s.theme);
        drain();
        EXPECT_EQ(gui::backend().dark_mode_wanted, s.dark) << s.theme;
        EXPECT_EQ(theme_changed.size(), s.messages) << s.theme;
        EXPECT_EQ(run("system/view/platform/support-dark-mode?"), s.supported ? "true" : "false") << s.theme;
    }
    // Five distinct names mean five messages per top-level.
    EXPECT_EQ(std::count(theme_changed.begin(), theme_changed.end(), a), 5);
    EXPECT_EQ(std::count(theme_changed.begin(), theme_changed.end(), b), 5) << "hidden top-levels too";
}

TEST_F(GuiPlatform, FlagsAndColours) {
    const struct {
        const char* value;
        uint32_t bits;
    } flags[] = {
        {"[resize no-title]", 0x44000000u}, {"'all-over", 0x1u},        {"\"resize\"", 0},
        {"[modal 3 popup not-a-flag]", 0x03000000u}, {"[NO-BORDER]", 0x80000000u}, {"none", 0},
    };
    for (const auto& f : flags) {
        run(std::string("v: ") + f.value);
        EXPECT_EQ(gui::get_flags(*context::global_slot(symbol::make("v"))), f.bits) << f.value;
    }
    const u8 red[3] = {255, 0, 0}, rgba[4] = {1, 2, 3, 4};
    EXPECT_EQ(gui::tuple_to_colorref(tuple::make(red, 3)), 0x000000FFu);
    EXPECT_EQ(gui::tuple_to_colorref(tuple::make(rgba, 4)), 0x04030201u);
    // Red and blue are swapped and alpha is forced to FF: 0x00332211 becomes 0xFF112233.
    EXPECT_EQ(gui::to_argb(0x00332211u), 0xFF112233u);
    // Red and blue are swapped as well, and the top byte is turned into alpha. 0x80 becomes 0x7F,
    // and a zero top byte becomes 0xFE rather than 0xFF.
    EXPECT_EQ(gui::to_gdiplus_argb(0x00332211u), 0xFE112233u);
    EXPECT_EQ(gui::to_gdiplus_argb(0x80332211u), 0x7F112233u);
    run("v: make object! [type: 'base offset: size: text: image: color: menu: data: enabled?: visible?: "
        "selected: flags: options: parent: pane: state: none]");
    // A face whose state is none has no native handle, so the answer is 0.
    EXPECT_EQ(gui::face_handle(*context::global_slot(symbol::make("v"))), 0u) << "a face not shown";
}

// Counts live instances so the test can see the moment the last reference destroys one.
struct Counted : gui::NativeObject {
    static int alive;
    Counted() { ++alive; }
    ~Counted() override { --alive; }
};
int Counted::alive = 0;

TEST_F(GuiPlatform, NativeObjectsAndTheirResourceKinds) {
    gui::ResourceKinds kinds = gui::register_resource_kinds();
    EXPECT_STREQ(handles::kind_name(kinds.font), "font");
    EXPECT_STREQ(handles::kind_name(kinds.native_object), "native-object");
    // A second registration returns the kinds already registered.
    EXPECT_EQ(gui::register_resource_kinds().native_object, kinds.native_object) << "registered once";
    auto* a = new Counted;
    a->add_ref();
    const i32 slot = handles::add(reinterpret_cast<uintptr_t>(a), kinds.native_object);
    // Freeing the handle slot gives up one reference. The add_ref above keeps the object alive
    // with one reference left.
    handles::free(slot, true);
    EXPECT_EQ(Counted::alive, 1) << "another reference is held";
    EXPECT_EQ(a->references(), 1);
    gui::release(a);
    EXPECT_EQ(Counted::alive, 0);
    // Releasing null must be harmless.
    gui::release(nullptr);
    // A window's font slot holds a font of its own, replaced on each change.
    run("system/view/platform/init");
    wl::Hwnd w = wl::create_window(0, "OruWindow", "", 0, 0, 0, 10, 10, 0);
    gui::set_default_font(w);
    auto* font = static_cast<gui::Font*>(static_cast<gui::NativeObject*>(wl::window_data(w)->resources));
    ASSERT_NE(font, nullptr);
    // 9 points at 96 DPI is 9 × 96 / 72 = 12 pixels. At 144 DPI it is 9 × 144 / 72 = 18, as
    // checked below.
    EXPECT_EQ(font->points, 9);
    EXPECT_EQ(font->pixels, 12);
    gui::set_dpi(144);
    // Each call puts a new font in the window's resources slot for the current DPI.
    gui::set_default_font(w);
    font = static_cast<gui::Font*>(static_cast<gui::NativeObject*>(wl::window_data(w)->resources));
    EXPECT_EQ(font->pixels, 18);
    // Restored so the DPI does not affect the rest of the test.
    gui::set_dpi(96);
    gui::release(font);
    // The font was released by hand, so the slot is cleared and the window keeps no pointer to it.
    wl::window_data(w)->resources = nullptr;
}

// Builds an integer cell on the C++ side, for a value that is not an object.
Cell integer_cell(i32 n) {
    Cell c;
    integer::make_at(c, n);
    return c;
}

// A font keeps the faces that use it in its `parent` block: made when
// missing, each face once, and nothing for values that are no objects or a
// font without that field.
TEST_F(GuiPlatform, AFontListsTheFacesThatUseIt) {
    run("f: make object! [name: size: style: angle: color: anti-alias?: shadow: state: parent: none] "
        "a: make object! [type: 'text] b: make object! [type: 'field] small: make object! [name: none]");
    auto global = [](const char* name) { return *context::global_slot(symbol::make(name)); };
    gui::link_font_parent(global("f"), global("a"));
    EXPECT_EQ(run("reduce [block? f/parent length? f/parent same? f/parent/1 a]"), "[true 1 true]");
    gui::link_font_parent(global("f"), global("a"));  // already there
    gui::link_font_parent(global("f"), global("b"));
    EXPECT_EQ(run("reduce [length? f/parent same? f/parent/1 a same? f/parent/2 b]"), "[2 true true]");
    // A parent that is no block is replaced by one.
    run("f/parent: 'old");
    gui::link_font_parent(global("f"), global("b"));
    EXPECT_EQ(run("reduce [block? f/parent length? f/parent same? f/parent/1 b]"), "[true 1 true]");
    // A block kept at its tail (as the library keeps it) is read from its head.
    run("f/parent: tail reduce [a]");
    gui::link_font_parent(global("f"), global("a"));
    EXPECT_EQ(run("length? head f/parent"), "1");
    run("f/parent: reduce [b]");
    gui::link_font_parent(global("small"), global("a"));
    gui::link_font_parent(global("f"), none::value);
    gui::link_font_parent(integer_cell(3), global("a"));
    // `small` has no parent field and gained none, and neither none nor an integer changed
    // f/parent.
    EXPECT_EQ(run("reduce [words-of small length? f/parent]"), "[[name] 1]");
}

// The gesture and client-point look-ups answer one static record each,
// overwritten by the next call; a gesture handle no longer kept gives null
// rather than a stale record.
TEST_F(GuiPlatform, GestureAndClientPointRecords) {
    // Both calls answer handles to one static record, so `first` below shows the second gesture's
    // values.
    const wl::LParam g1 = gui::record_gesture({{120, 40}, 7});
    const wl::LParam g2 = gui::record_gesture({{-5, 9}, 0x1234567890ull});
    const gui::GestureInfo* first = gui::get_gesture_info(g1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->location.x, 120);
    EXPECT_EQ(first->location.y, 40);
    EXPECT_EQ(first->arguments, 7u);
    const gui::GestureInfo* second = gui::get_gesture_info(g2);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->location.x, -5);
    EXPECT_EQ(second->arguments, 0x1234567890ull);
    // Zero, and a handle other than the latest one, give null.
    EXPECT_EQ(gui::get_gesture_info(0), nullptr);
    EXPECT_EQ(gui::get_gesture_info(g2 + 1), nullptr);

    run("system/view/platform/init");
    wl::Hwnd w = wl::create_window(0, "OruWindow", "", wl::ws::visible, 100, 80, 200, 150, 0);
    // The client origin in screen coordinates. Offsets from it come back as client coordinates,
    // negative ones included.
    const wl::Point origin = wl::client_to_screen(w, {0, 0});
    const wl::Point& p = gui::screen_to_client(w, origin.x + 5, origin.y - 7);
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, -7);
    const wl::Point& q = gui::screen_to_client(w, origin.x, origin.y + 30);
    // Both calls return the same static point, so `p` now reads 0x30 as well.
    EXPECT_EQ(&q, &p);
    EXPECT_EQ(q.x, 0);
    EXPECT_EQ(q.y, 30);
    wl::destroy_window(w);
}

// pair_to_point turns a pair into a 2D point. point_to_pair turns other values into a pair where
// it can; the cases show which come out unchanged.
TEST(GuiUtils, PairsAndPointsConvertInPlace) {
    const double nan = std::nan("");
    const struct {
        Cell in;
        u32 type;
        double x, y;  // the coordinates of the result
    } cases[] = {
        {pair::make(10, -20), type::point2D, 10, -20},
        {pair::make(INT32_MIN, INT32_MAX), type::point2D, -2147483648.0, 2147483648.0},  // single precision
        {point::make2D(1.9, -1.9), type::pair, 1, -1},
        {point::make2D(3e9, -3e9), type::pair, INT32_MAX, INT32_MIN},
        {point::make2D(nan, 1e40), type::pair, 0, INT32_MAX},
        {point::make3D(1, 2, 3), type::point3D, 1, 2},
        {integer_cell(7), type::integer, 7, 0},
    };
    for (const auto& c : cases) {
        Cell v = c.in;
        // The direction of conversion is chosen by the input's type.
        if (cell::type_of(v) == type::pair) gui::pair_to_point(v);
        else gui::point_to_pair(v);
        // The failure message gives the case's index, taken from the pointer difference.
        ASSERT_EQ(cell::type_of(v), c.type) << int(&c - cases);
        if (c.type == type::point2D || c.type == type::point3D) {
            EXPECT_EQ(point::get(v, 0), c.x) << int(&c - cases);
            EXPECT_EQ(point::get(v, 1), c.y) << int(&c - cases);
        } else if (c.type == type::pair) {
            EXPECT_EQ(pair::x_of(v), c.x) << int(&c - cases);
            EXPECT_EQ(pair::y_of(v), c.y) << int(&c - cases);
        } else {
            EXPECT_EQ(v.data1, c.in.data1);
            EXPECT_EQ(v.data2, c.in.data2);
        }
    }
    // Pair to point and back keeps small coordinates.
    Cell v = pair::make(-300, 4000);
    gui::pair_to_point(v);
    gui::point_to_pair(v);
    EXPECT_EQ(cell::type_of(v), type::pair);
    EXPECT_EQ(pair::x_of(v), -300);
    EXPECT_EQ(pair::y_of(v), 4000);
}

// U+1F600 takes two UTF-16 units, so with "x" the count is 3. Counting stops at an embedded zero,
// and a null pointer gives 0.
TEST(GuiUtils, WideLengthCountsUnitsBeforeTheZero) {
    const struct {
        const char16_t* text;
        size_t units;
    } cases[] = {
        {u"", 0}, {u"abc", 3}, {u"\U0001F600x", 3}, {u"ab\0cd", 2}, {u"\u00e9t\u00e9", 3}, {nullptr, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(gui::wide_length(c.text), c.units) << int(&c - cases);
}

}  // namespace
