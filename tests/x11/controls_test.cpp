// Our controls on the X server of the test fixture: a window with one face
// of each control kind, laid out and shown with view, paints what the
// headless port paints; xdotool types into its field and clicks its button,
// check, radio, a text-list row, a tab, a slider and a scroller, and the
// faces' actors hear each.
// The screenshots are left in x11/gallery/ under the test's directory
// (controls.png as first shown, controls-used.png after the input,
// controls-headless.png; menus.png, then menu-bar.png and context-menu.png with
// the menus open) for a person to look at.
#include "boot/start.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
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
#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace oru;

namespace {

// Every actor appends what it heard to `heard` (a tab-panel's `change`
// comes before its `selected` follows: the event's `picked` is the new tab). The calendar is left out of
// the clicks: its page depends on today's date, so only its pixels count,
// and those are the same on both ports within one run.
constexpr const char* controls = R"(
    heard: copy []
    hear: func [what] [append heard what]
    win: layout [
        title "x11-controls"
        f: field 120 on-change [hear 'field]
        b: button "Press" [hear 'button]
        c: check "Check" [hear reduce ['check face/data]]
        rb: radio "Radio" [hear reduce ['radio face/data]]
        return
        tl: text-list 100x80 data ["alpha" "beta" "gamma"] [hear reduce ['list face/selected]]
        area 120x80 "an area^/of two lines"
        below
        drop-list 100 data ["one" "two"]
        progress 100 data 40%
        across return
        sl: slider 120 data 30% [hear 'slider]
        sc: scroller 120x18 data 0.5 [hear 'scroller]
        return
        tp: tab-panel 240x90 ["First" [text "page one"] "Second" [text "page two"]]
            on-change [hear reduce ['tab event/picked]]
        calendar
    ]
    view/no-wait win
)";

using Pixels = std::vector<uint32_t>;

class X11Controls : public test::X11LanguageTest {
protected:
    X11Controls() : X11LanguageTest(ORU_VID_FONTS) {}
    std::filesystem::path gallery = "x11/gallery";
    void SetUp() override {
        X11LanguageTest::SetUp();
        std::filesystem::create_directories(gallery);
    }
    // Evaluates `text` and gives its molded value (a string as it is).
    std::string run(const std::string& text) {
        return test::run_text(base, text, "either string? get/any 'r [r] [mold get/any 'r]");
    }
    void drain() { run("while [system/view/platform/do-event-loop true] []"); }
    wl::Hwnd window() { return gui::face_handle(*context::global_slot(symbol::make("win"))); }
    static Pixels buffer(wl::Hwnd h, int& w, int& ht) {
        cairo_surface_t* s = wl::surface(h);
        cairo_surface_flush(s);
        w = cairo_image_surface_get_width(s), ht = cairo_image_surface_get_height(s);
        Pixels out(size_t(w) * size_t(ht));
        for (int y = 0; y < ht; ++y)
            std::memcpy(&out[size_t(y) * size_t(w)], cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s),
                        size_t(w) * 4);
        return out;
    }
    void save(const Pixels& pixels, int w, int h, const char* name) {
        if (pixels.size() != size_t(w) * size_t(h)) return;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_surface_flush(s);
        for (int y = 0; y < h; ++y)
            std::memcpy(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s), &pixels[size_t(y) * w],
                        size_t(w) * 4);
        cairo_surface_mark_dirty(s);
        cairo_surface_write_to_png(s, (gallery / name).c_str());
        cairo_surface_destroy(s);
    }
    // Pumps the language's event loop for up to 30 s until `done` holds;
    // the wait ends as soon as it does.
    bool pump_until(const std::function<bool()>& done) {
        for (int tries = 0; tries < 3000; tries++) {
            drain();
            if (done()) return true;
            usleep(10000);
        }
        return false;
    }
    // The screen point `x`, `y` inside face `name` (a face of the window's own
    // pane), for xdotool.
    std::string screen_at(const char* name, int x, int y) {
        const std::string off = run("rejoin [to-integer " + std::string(name) + "/offset/x { } to-integer " + name + "/offset/y]");
        const wl::Point origin = wl::client_to_screen(window(), {0, 0});
        int fx = 0, fy = 0;
        EXPECT_EQ(std::sscanf(off.c_str(), "%d %d", &fx, &fy), 2) << name << ": " << off;
        return std::to_string(origin.x + fx + x) + " " + std::to_string(origin.y + fy + y);
    }
};

// The pixels the server shows of the window titled `title` (XGetImage), or
// nothing while it is not mapped.
Pixels server_pixels(const std::string& display, const char* title) {
    Pixels out;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return out;
    Window root_back, parent, *kids = nullptr, found = 0;
    unsigned n = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root_back, &parent, &kids, &n);
    for (unsigned i = 0; i < n && !found; i++) {
        char* name = nullptr;
        if (XFetchName(dpy, kids[i], &name) && name) {
            if (std::strcmp(title, name) == 0) found = kids[i];
            XFree(name);
        }
    }
    if (kids) XFree(kids);
    XWindowAttributes a;
    if (found && XGetWindowAttributes(dpy, found, &a) && a.map_state == IsViewable)
        if (XImage* image = XGetImage(dpy, found, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x) out.push_back(0xFF000000u | uint32_t(XGetPixel(image, x, y)));
            XDestroyImage(image);
        }
    XCloseDisplay(dpy);
    return out;
}

int shell(const std::string& command) { return std::system(command.c_str()); }

// A mapped override-redirect child of the root (an open menu) on `dpy`, and
// the union of its rectangle with the window titled `title`'s.
bool open_popup(Display* dpy, const char* title, XRectangle& area) {
    Window root_back, parent, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root_back, &parent, &kids, &n);
    int left = 1 << 20, top = 1 << 20, right = 0, bottom = 0;
    bool popup = false;
    for (unsigned i = 0; i < n; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable) continue;
        char* name = nullptr;
        const bool ours = XFetchName(dpy, kids[i], &name) && name && std::strcmp(name, title) == 0;
        if (name) XFree(name);
        if (!ours && !a.override_redirect) continue;
        popup = popup || (a.override_redirect && !ours);
        left = std::min(left, a.x), top = std::min(top, a.y);
        right = std::max(right, a.x + a.width), bottom = std::max(bottom, a.y + a.height);
    }
    if (kids) XFree(kids);
    area = {short(left), short(top), uint16_t(right - left), uint16_t(bottom - top)};
    return popup && right > left;
}

// Saves `area` of the screen as a PNG.
void save_screen(Display* dpy, const XRectangle& area, const std::string& file) {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
    if (!image) return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, area.width, area.height);
    cairo_surface_flush(s);
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
            reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s))[x] =
                uint32_t(XGetPixel(image, x, y));
    XDestroyImage(image);
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, file.c_str());
    cairo_surface_destroy(s);
}

// While our process sits in a menu's own loop it cannot look at the
// screen: a child process waits for each open menu in turn (up to 30 s),
// saves a screenshot of it over the window and types the keys that choose
// an item, then waits for the menu to close.
pid_t menu_photographer(const std::string& display, const std::vector<std::pair<std::string, std::string>>& steps) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) _exit(1);
    for (const auto& [file, keys] : steps) {
        XRectangle area{};
        int tries = 0;
        while (!open_popup(dpy, "x11-menus", area) && ++tries < 3000) usleep(10000);
        if (tries >= 3000) _exit(2);
        XSync(dpy, False);
        save_screen(dpy, area, file);
        if (std::system(("xdotool key " + keys).c_str()) != 0) _exit(3);
        for (tries = 0; open_popup(dpy, "x11-menus", area) && tries < 3000; tries++) usleep(10000);
    }
    XCloseDisplay(dpy);
    _exit(0);
}

TEST_F(X11Controls, EachControlPaintsAsHeadlessAndHearsTypingAndClicks) {
    // The headless port's pixels first: the X11 window is then awaited until
    // it shows the same (a blinking caret only delays the match).
    wl::init(wl::headless::make());
    start();
    run(controls);
    drain();
    int hw = 0, hh = 0;
    const Pixels headless = buffer(window(), hw, hh);
    save(headless, hw, hh, "controls-headless.png");
    stop();

    start();
    run(controls);
    const wl::Hwnd h = window();
    ASSERT_TRUE(h);
    ASSERT_STREQ(wl::port().name(), "x11");
    int w = 0, ht = 0;
    Pixels ours, shown;
    pump_until([&] {
        wl::x11::sync(wl::port());
        ours = buffer(h, w, ht);
        shown = server_pixels(display, "x11-controls");
        return !shown.empty() && shown == ours && ours == headless;
    });
    save(shown, w, ht, "controls.png");
    ASSERT_FALSE(shown.empty()) << "the window never mapped";
    EXPECT_TRUE(shown == ours) << "the server shows something else than the window's buffer";
    EXPECT_EQ(w, hw);
    EXPECT_EQ(ht, hh);
    EXPECT_TRUE(ours == headless) << "the ports paint differently";

    // A click into the field, then typing; each input is awaited through the
    // actor it reaches.
    ASSERT_EQ(shell("xdotool mousemove " + screen_at("f", 10, 10) + " click 1"), 0);
    ASSERT_TRUE(pump_until([&] { return run("same? win/selected f") == "true"; })) << "the field never took the focus";
    ASSERT_EQ(shell("xdotool type --delay 20 hello"), 0);
    EXPECT_TRUE(pump_until([&] { return run("f/text") == "hello"; })) << "field: " << run("mold f/text");
    ASSERT_EQ(shell("xdotool mousemove " + screen_at("b", 20, 10) + " click 1"), 0);
    EXPECT_TRUE(pump_until([&] { return run("to-string find heard 'button") == "button"; })) << run("heard");
    ASSERT_EQ(shell("xdotool mousemove " + screen_at("c", 6, 11) + " click 1"), 0);
    EXPECT_TRUE(pump_until([&] { return run("mold find heard 'check") != "none"; })) << run("heard");
    ASSERT_EQ(shell("xdotool mousemove " + screen_at("rb", 6, 11) + " click 1"), 0);
    EXPECT_TRUE(pump_until([&] { return run("mold find heard 'radio") != "none"; })) << run("heard");
    // The second row of the text-list.
    ASSERT_EQ(shell("xdotool mousemove " + screen_at("tl", 20, 20) + " click 1"), 0);
    EXPECT_TRUE(pump_until([&] { return run("mold find heard 'list") != "none"; })) << run("heard");
    // The second tab's header: right of the first's.
    ASSERT_EQ(shell("xdotool mousemove " + screen_at("tp", 70, 10) + " click 1"), 0);
    EXPECT_TRUE(pump_until([&] { return run("mold find heard 'tab") != "none"; })) << run("heard");

    EXPECT_EQ(run("f/text"), "hello");
    EXPECT_EQ(run("mold heard"),
              "[field field field field field button check true radio true list 2 tab 2]");
    EXPECT_EQ(run("mold reduce [c/data rb/data tl/selected tp/selected]"), "[true true 2 2]");
    // A click on the slider's track right of its thumb and on the scroller's
    // right arrow move both up (a held press repeats: no exact count).
    run("clear heard old: reduce [sl/data sc/data]");
    ASSERT_EQ(shell("xdotool mousemove " + screen_at("sl", 110, 11) + " click 1"), 0);
    EXPECT_TRUE(pump_until([&] { return run("mold find heard 'slider") != "none"; })) << run("heard");
    ASSERT_EQ(shell("xdotool mousemove " + screen_at("sc", 113, 9) + " click 1"), 0);
    EXPECT_TRUE(pump_until([&] { return run("mold find heard 'scroller") != "none"; })) << run("heard");
    EXPECT_EQ(run("mold reduce [sl/data > old/1 sc/data > old/2]"), "[true true]") << run("mold reduce [old sl/data sc/data]");
    pump_until([&] {
        wl::x11::sync(wl::port());
        ours = buffer(h, w, ht);
        shown = server_pixels(display, "x11-controls");
        return shown == ours;
    });
    save(shown, w, ht, "controls-used.png");
    EXPECT_TRUE(shown == ours) << "the server shows something else than the window's buffer";
    stop();
}

// A window with a menu bar and a panel with a context menu; both answer
// `menu` events with the chosen item's word.
constexpr const char* menus = R"(
    heard: copy []
    win: layout [
        title "x11-menus"
        p: panel 160x80 200.220.240 with [menu: [popup "Copy" copy "Paste" paste]] [text "right-click here"]
    ]
    win/menu: ["&File" ["&Open" open --- "&Quit" quit] "&Help" ["&About" about]]
    win/actors: object [on-menu: func [face event] [append heard event/picked]]
    view/no-wait win
)";

TEST_F(X11Controls, TheMenuBarByAltAndAContextMenuByARightClick) {
    // Forked before the language runs: the child only talks to the server.
    const pid_t photographer = menu_photographer(
        display, {{(gallery / "menu-bar.png").string(), "Down Return"}, {(gallery / "context-menu.png").string(), "Down Down Return"}});
    ASSERT_GT(photographer, 0);
    wl::init(wl::headless::make());
    start();
    run(menus);
    drain();
    int hw = 0, hh = 0;
    const Pixels headless = buffer(window(), hw, hh);
    save(headless, hw, hh, "menus-headless.png");
    stop();

    start();
    run(menus);
    const wl::Hwnd h = window();
    ASSERT_TRUE(h);
    int w = 0, ht = 0;
    Pixels ours, shown;
    pump_until([&] {
        wl::x11::sync(wl::port());
        ours = buffer(h, w, ht);
        shown = server_pixels(display, "x11-menus");
        return !shown.empty() && shown == ours && ours == headless;
    });
    save(shown, w, ht, "menus.png");
    ASSERT_FALSE(shown.empty()) << "the window never mapped";
    EXPECT_TRUE(shown == ours) << "the server shows something else than the window's buffer";
    EXPECT_TRUE(ours == headless) << "the ports paint the menu bar differently";

    // Alt+F opens File at its first item; the child's Down skips the
    // separator to Quit. The pointer rests away from where the menu opens:
    // an item under it would be chosen by hovering.
    ASSERT_EQ(shell("xdotool mousemove " + screen_at("p", 150, 70) + " click 1"), 0);
    ASSERT_EQ(shell("xdotool key alt+f"), 0);
    EXPECT_TRUE(pump_until([&] { return run("length? heard") == "1"; })) << run("heard");
    // A right click opens the panel's menu with nothing chosen yet.
    ASSERT_EQ(shell("xdotool mousemove " + screen_at("p", 40, 40) + " click 3"), 0);
    EXPECT_TRUE(pump_until([&] { return run("length? heard") == "2"; })) << run("heard");
    EXPECT_EQ(run("mold heard"), "[quit paste]");
    stop();
    int status = -1;
    for (int tries = 0; tries < 3000 && waitpid(photographer, &status, WNOHANG) == 0; tries++) usleep(10000);
    if (status == -1) {
        kill(photographer, SIGKILL);
        waitpid(photographer, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw no open menu";
}

}  // namespace
