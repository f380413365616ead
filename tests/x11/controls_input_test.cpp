// Clicks and keys inside our controls on the X server of the test fixture,
// each scenario played twice: on the headless port through its input
// functions, then on the X server through xdotool. The faces' actors hear
// the same events in the same order, the faces end with the same values and
// the window with the same pixels: a drop-list's popup (the third item
// clicked), a calendar (a day clicked, then arrow keys) and an area (a click
// places the caret where the typing lands; a drag selects).
// Then the input method: the X port hands the pre-edit spot of a field's
// caret to its input context (none or a failing one changes nothing).
// The screenshots are left in x11/gallery/ under the test's directory
// (input-*.png) for a person to look at.
#include "boot/start.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/controls/calendar.h"
#include "view/backend/controls/combo.h"
#include "view/backend/controls/list.h"
#include "view/backend/init.h"
#include "view/backend/utils.h"
#include "view/backend/wl/headless.h"
#include "view/backend/wl/wl.h"
#include "view/backend/wl/x11.h"

#include "tests/x11/language_fixture.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

using namespace oru;

namespace {

using Pixels = std::vector<uint32_t>;

// One way of giving input: the headless port's functions, or xdotool on the
// X server. Points are on the screen.
struct Input {
    virtual ~Input() = default;
    virtual void click(wl::Point) = 0;
    virtual void drag(wl::Point from, wl::Point to) = 0;
    virtual void key(const char* xdotool_name, uint8_t vk) = 0;
    virtual void type(const std::string& ascii) = 0;
    // Whether the window titled so takes input: on the X server, once mapped there.
    virtual bool ready(const char* title) { return true; }
};

struct HeadlessInput : Input {
    void click(wl::Point p) override { wl::headless::click(p); }
    void drag(wl::Point from, wl::Point to) override {
        wl::headless::move(from);
        wl::headless::button(1, true);
        wl::headless::move({(from.x + to.x) / 2, (from.y + to.y) / 2});
        wl::headless::move(to);
        wl::headless::button(1, false);
    }
    void key(const char*, uint8_t vk) override { wl::headless::press(vk); }
    void type(const std::string& ascii) override { wl::headless::type(ascii); }
};

int shell(const std::string& command) { return std::system(command.c_str()); }

// Whether the server shows a window of that title (mapped and viewable):
// before, a click there would reach the root window and be lost.
bool mapped_on_server(const char* title) {
    if (!wl::running()) return false;
    wl::x11::sync(wl::port());
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    Window root_back, parent, *kids = nullptr;
    unsigned n = 0;
    bool found = false;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root_back, &parent, &kids, &n);
    for (unsigned i = 0; i < n && !found; i++) {
        char* name = nullptr;
        XWindowAttributes a;
        if (XFetchName(dpy, kids[i], &name) && name) {
            found = std::strcmp(title, name) == 0 && XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable;
            XFree(name);
        }
    }
    if (kids) XFree(kids);
    XCloseDisplay(dpy);
    return found;
}
std::string at(wl::Point p) { return std::to_string(p.x) + " " + std::to_string(p.y); }

struct XdotoolInput : Input {
    void click(wl::Point p) override { EXPECT_EQ(shell("xdotool mousemove " + at(p) + " click 1"), 0); }
    void drag(wl::Point from, wl::Point to) override {
        const wl::Point mid{(from.x + to.x) / 2, (from.y + to.y) / 2};
        EXPECT_EQ(shell("xdotool mousemove " + at(from) + " mousedown 1 mousemove " + at(mid) + " mousemove " + at(to) +
                        " mouseup 1"),
                  0);
    }
    void key(const char* name, uint8_t) override { EXPECT_EQ(shell(std::string("xdotool key ") + name), 0); }
    void type(const std::string& ascii) override { EXPECT_EQ(shell("xdotool type --delay 20 '" + ascii + "'"), 0); }
    bool ready(const char* title) override { return mapped_on_server(title); }
};

// Every actor appends what it heard to `heard`. The calendar shows a fixed
// month; the fonts are the tests' own, so both ports lay out alike.
constexpr const char* faces = R"(
    heard: copy []
    hear: func [what] [append/only heard what]
    win: layout [
        title "x11-input"
        dl: drop-list 100 data ["one" "two" "three" "four" "five"]
            on-select [hear reduce ['select event/picked]] on-change [hear reduce ['change face/selected]]
        cal: calendar data 15-Mar-2024 on-change [hear reduce ['calendar face/data]]
        return
        ar: area 200x90 "first line^/second line^/third line" on-change [hear 'area]
    ]
    view/no-wait win
)";

class X11Input : public test::X11LanguageTest {
protected:
    X11Input() : X11LanguageTest(ORU_VID_FONTS) {}
    std::filesystem::path gallery = "x11/gallery";
    void SetUp() override {
        X11LanguageTest::SetUp();
        std::filesystem::create_directories(gallery);
    }
    std::string run(const std::string& text) {
        return test::run_text(base, text, "either string? get/any 'r [r] [mold/flat get/any 'r]");
    }
    void drain() { run("while [system/view/platform/do-event-loop true] []"); }
    wl::Hwnd handle(const char* face) { return gui::face_handle(*context::global_slot(symbol::make(face))); }
    // Pumps the language's event loop for up to 20 s until `done` holds.
    bool pump_until(const std::function<bool()>& done) {
        for (int tries = 0; tries < 2000; tries++) {
            drain();
            if (done()) return true;
            usleep(10000);
        }
        return false;
    }
    static Pixels buffer(wl::Hwnd h) {
        cairo_surface_t* s = wl::surface(h);
        cairo_surface_flush(s);
        const int w = cairo_image_surface_get_width(s), ht = cairo_image_surface_get_height(s);
        Pixels out(size_t(w) * size_t(ht));
        for (int y = 0; y < ht; ++y)
            std::memcpy(&out[size_t(y) * size_t(w)], cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s),
                        size_t(w) * 4);
        return out;
    }
    void save(wl::Hwnd h, const char* name) {
        cairo_surface_flush(wl::surface(h));
        cairo_surface_write_to_png(wl::surface(h), (gallery / name).c_str());
    }
    // The screen point of a client point of a face's window.
    wl::Point screen(const char* face, wl::Point client) { return wl::client_to_screen(handle(face), client); }

    // What a scenario leaves: the events heard, the faces' values, the pixels.
    struct Outcome {
        std::string heard, values;
        Pixels pixels;
    };
    // Plays the scenario on whichever port runs; each input is awaited
    // through what it changes.
    Outcome play(Input& in, const char* shots) {
        run(faces);
        const wl::Hwnd win = handle("win"), dl = handle("dl"), cal = handle("cal");
        EXPECT_TRUE(win && dl && cal);
        EXPECT_TRUE(pump_until([&] { return wl::is_window_visible(win) && in.ready("x11-input"); }));
        auto heard_count = [&] { return std::atoi(run("length? heard").c_str()); };

        // The drop-list: a click opens its popup; a click on the third row chooses it.
        in.click(screen("dl", {20, 10}));
        EXPECT_TRUE(pump_until([&] { return gui::combo::popup_window(dl) != 0; })) << "the popup never opened";
        const wl::Hwnd popup = gui::combo::popup_window(dl);
        if (popup) {
            const int32_t row = (wl::get_client_rect(popup).height() - 2) / 5;
            EXPECT_EQ(row, gui::list::row_height(gui::list::window_font(dl)));
            in.click(wl::client_to_screen(popup, {20, 1 + 2 * row + row / 2}));
            EXPECT_TRUE(pump_until([&] { return gui::combo::popup_window(dl) == 0 && heard_count() >= 2; })) << run("heard");
        }

        // The calendar: a click on the 20th, then Right (the 21st) and Down (the 28th).
        const wl::Rect day = gui::calendar::day_rect(cal, {2024, 3, 20});
        EXPECT_FALSE(day.empty());
        in.click(screen("cal", {(day.left + day.right) / 2, (day.top + day.bottom) / 2}));
        EXPECT_TRUE(pump_until([&] { return run("cal/data") == "20-Mar-2024"; })) << run("cal/data");
        in.key("Right", wl::vk::right);
        EXPECT_TRUE(pump_until([&] { return run("cal/data") == "21-Mar-2024"; })) << run("cal/data");
        in.key("Down", wl::vk::down);
        EXPECT_TRUE(pump_until([&] { return run("cal/data") == "28-Mar-2024"; })) << run("cal/data");

        // The area: a click on the second line's middle, then typing there.
        const int32_t line = std::atoi(run("to-integer (second size-text ar) / 3").c_str());
        EXPECT_GT(line, 0);
        in.click(screen("ar", {40, 4 + line + line / 2}));
        EXPECT_TRUE(pump_until([&] { return run("same? win/selected ar") == "true"; })) << "the area never took the focus";
        in.type("XY");
        EXPECT_TRUE(pump_until([&] { return run("to-logic find ar/text {XY}") == "true"; })) << run("ar/text");
        // A drag from the first line's start into the third selects across them.
        in.drag(screen("ar", {1, 4 + line / 2}), screen("ar", {60, 4 + 2 * line + line / 2}));
        EXPECT_TRUE(pump_until([&] { return run("pair? ar/selected") == "true" && run("ar/selected/1") == "1"; }))
            << run("ar/selected");

        Outcome out;
        out.heard = run("mold/flat heard");
        out.values = run("mold/flat reduce [dl/selected dl/text cal/data ar/text ar/selected]");
        out.pixels = buffer(win);
        save(win, shots);
        return out;
    }
};

TEST_F(X11Input, DropListCalendarAndAreaHearTheSameAsHeadless) {
    wl::init(wl::headless::make());
    start();
    HeadlessInput headless;
    const Outcome expected = play(headless, "input-headless.png");
    stop();
    // The third row chosen: the select picks it, the change after it finds it selected.
    EXPECT_NE(expected.heard.find("[select 3] [change 3]"), std::string::npos) << expected.heard;
    EXPECT_NE(expected.heard.find("[calendar 20-Mar-2024] [calendar 21-Mar-2024] [calendar 28-Mar-2024]"),
              std::string::npos)
        << expected.heard;
    // The typing landed on the second line, where the click put the caret.
    EXPECT_NE(expected.values.find("first line^/sec"), std::string::npos) << expected.values;
    EXPECT_EQ(expected.values.find("first line^/second line^/"), std::string::npos) << expected.values;

    start();
    XdotoolInput xdotool;
    const Outcome got = play(xdotool, "input.png");
    ASSERT_STREQ(wl::port().name(), "x11");
    EXPECT_EQ(got.heard, expected.heard);
    EXPECT_EQ(got.values, expected.values);
    // A blinking caret only delays the match.
    const wl::Hwnd win = handle("win");
    Pixels ours = got.pixels;
    pump_until([&] {
        ours = buffer(win);
        return ours == expected.pixels;
    });
    EXPECT_TRUE(ours == expected.pixels) << "the ports paint differently";
    stop();
}

// The X port's input method: whatever the server offers (Xvfb has no input
// method server; a named one that is missing fails), a field's caret hands
// the port its spot, the top-level's context takes it when it places its
// pre-edit at a spot, and typing works on.
TEST_F(X11Input, TheInputMethodSpotFollowsAFieldsCaret) {
    for (const char* modifiers : {"", "@im=none-such-method"}) {
        SCOPED_TRACE(modifiers);
        setenv("XMODIFIERS", modifiers, 1);
        start();
        run("view/no-wait win: layout [title \"x11-ime\" f: field 150]");
        const wl::Hwnd win = handle("win"), field = handle("f");
        ASSERT_TRUE(win && field);
        ASSERT_TRUE(wl::running());
        ASSERT_STREQ(wl::port().name(), "x11");
        ASSERT_TRUE(pump_until([&] { return mapped_on_server("x11-ime"); }));
        const std::string style = wl::x11::ime_style(wl::port(), win);
        EXPECT_TRUE(style == "spot" || style == "root" || style == "none") << style;
        EXPECT_EQ(shell("xdotool mousemove " + at(screen("f", {10, 10})) + " click 1"), 0);
        ASSERT_TRUE(pump_until([&] { return run("same? win/selected f") == "true"; }));
        EXPECT_EQ(shell("xdotool type --delay 20 abc"), 0);
        EXPECT_TRUE(pump_until([&] { return run("f/text") == "abc"; })) << run("f/text");
        // The spot is the caret's foot in the window's surface, the X window.
        const wl::Rect c = wl::caret_rect();
        const wl::Point foot = wl::client_to_screen(wl::caret_window(), {c.left, c.bottom});
        const wl::Point origin = wl::client_to_screen(win, {0, 0});
        const wl::x11::ImeRecord asked = wl::x11::ime_record(wl::port());
        EXPECT_EQ(asked.top, win);
        EXPECT_EQ(asked.spot, (wl::Point{foot.x - origin.x, foot.y - origin.y}));
        EXPECT_EQ(asked.placed, style == "spot");
        stop();
    }
    unsetenv("XMODIFIERS");
}

}  // namespace
