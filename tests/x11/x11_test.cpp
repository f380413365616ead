// The X11 port against an Xvfb server that the ctest fixture starts: keys
// typed, buttons clicked and wheels turned by xdotool give the messages that
// the same input gives on the headless port; the window manager's close and
// moves become WM_CLOSE, WM_MOVE and WM_SIZE; Xft.dpi set by xrdb becomes
// the DPI, with WM_DPICHANGED.
#include "view/backend/dpi.h"
#include "view/backend/init.h"
#include "view/backend/wl/headless.h"
#include "view/backend/wl/select.h"
#include "view/backend/wl/wl.h"
#include "view/backend/wl/x11.h"

#include "tests/x11/xvfb_display.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include <csignal>
#include <unistd.h>

using namespace oru::wl;

namespace {

struct Seen {
    uint32_t message;
    WParam wparam;
    LParam lparam;
    bool operator==(const Seen&) const = default;
};
std::vector<Seen> seen;

LResult proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    switch (m) {
    case wm::keydown:
    case wm::keyup:
    case wm::char_:
    case wm::lbuttondown:
    case wm::lbuttonup:
    case wm::rbuttondown:
    case wm::rbuttonup:
    case wm::mousewheel:
    case wm::mousemove:
    case wm::mouseleave:
    case wm::close:
    case wm::move:
    case wm::size:
    case wm::displaychange:
    case wm::themechanged:
    case wm::dpichanged: seen.push_back({m, wp, lp}); break;
    default: break;
    }
    if (m == wm::close) return 0;  // kept open: the test closes it
    return def_window_proc(h, m, wp, lp);
}

int run(const std::string& command) { return std::system(command.c_str()); }

// The X id of our window titled "x11-test".
Window window_id() {
    FILE* p = popen("xdotool search --name '^x11-test$' | head -1", "r");
    if (!p) return 0;
    unsigned long v = 0;
    if (fscanf(p, "%lu", &v) != 1) v = 0;
    pclose(p);
    return Window(v);
}

// The X id of our window titled `title`; 0 while there is none.
Window window_id_named(const std::string& title) {
    FILE* p = popen(("xdotool search --name '^" + title + "$' 2>/dev/null | head -1").c_str(), "r");
    if (!p) return 0;
    unsigned long v = 0;
    if (fscanf(p, "%lu", &v) != 1) v = 0;
    pclose(p);
    return Window(v);
}

class X11Port : public ::testing::Test {
protected:
    std::string display;
    void SetUp() override {
        display = oru::test::xvfb_display();
        if (display.empty()) GTEST_SKIP() << "no Xvfb from the test fixture";
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("ORU_GUI");
        run("xrdb -remove 2>/dev/null");
        std::string error;
        auto port = open_port(error);
        ASSERT_TRUE(port) << error;
        ASSERT_STREQ(port->name(), "x11");
        init(std::move(port));
        register_class({"W", cs::dblclks, proc, 0, 0xFFFFFFFF});
        seen.clear();
    }
    void TearDown() override {
        oru::gui::shutdown();
        if (running()) shutdown();
    }
    // How long a wait for the server's answer may take: long, for a loaded
    // machine; the waits end as soon as the answer is there.
    static constexpr int wait_ms = 15000;
    // Pumps for up to `ms`, until `enough` says so.
    void pump_for(int ms, std::function<bool()> enough = [] { return false; }) {
        set_timer(0, 999, 10);
        uint32_t end = now_ms() + uint32_t(ms);
        Msg m;
        while (now_ms() < end && get_message(m) > 0) {
            translate_message(m);
            dispatch_message(m);
            if (enough()) break;
        }
        kill_timer(0, 999);
    }
    // A window shown and painted, and focused on the server itself: the
    // port gives the X focus only once the server has mapped the window, and
    // input sent before that goes elsewhere.
    Hwnd shown_window() {
        Hwnd w = create_window(0, "W", "x11-test", ws::visible | ws::caption, 100, 100, 300, 200, 0);
        Display* other = XOpenDisplay(display.c_str());
        EXPECT_TRUE(other);
        Window xid = 0;
        auto focused_on_server = [&] {
            if (!other) return false;
            if (!xid) xid = window_id_named("x11-test");
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(other, &focus, &revert);
            return xid && focus == xid;
        };
        pump_for(wait_ms, [&] {
            return get_focus() == w && get_pixel(w, {5, 5}) == 0xFFFFFFFF && focused_on_server();
        });
        EXPECT_TRUE(focused_on_server()) << "the server never focused the window";
        if (other) XCloseDisplay(other);
        seen.clear();
        return w;
    }
    std::vector<Seen> only(std::initializer_list<uint32_t> kinds) {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (std::find(kinds.begin(), kinds.end(), s.message) != kinds.end()) out.push_back(s);
        return out;
    }
};

// An XSETTINGS manager on a connection of its own, as a desktop runs one:
// it owns _XSETTINGS_S0 with a window whose _XSETTINGS_SETTINGS property
// holds the settings, and announces itself on the root with MANAGER.
struct SettingsManager {
    Display* dpy;
    Window window = 0;
    uint32_t serial = 0;
    explicit SettingsManager(const std::string& display) : dpy(XOpenDisplay(display.c_str())) {
        if (dpy) window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    }
    ~SettingsManager() { quit(); }
    // Publishes Net/ThemeName and, before it, an integer setting, in the
    // little-endian form.
    void publish(const std::string& theme, int32_t double_click_time = 400) {
        std::vector<unsigned char> b;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back((unsigned char)(v >> (8 * i)));
        };
        auto text = [&](const std::string& t) {
            b.insert(b.end(), t.begin(), t.end());
            while (b.size() % 4) b.push_back(0);
        };
        auto head = [&](unsigned char kind, const std::string& name) {
            b.insert(b.end(), {kind, 0, (unsigned char)name.size(), 0});
            text(name);
            u32(serial);
        };
        ++serial;
        b = {0, 0, 0, 0};
        u32(serial);
        u32(2);
        head(0, "Net/DoubleClickTime");
        u32(uint32_t(double_click_time));
        head(1, "Net/ThemeName");
        u32(uint32_t(theme.size()));
        text(theme);
        Atom settings = XInternAtom(dpy, "_XSETTINGS_SETTINGS", False);
        XChangeProperty(dpy, window, settings, settings, 8, PropModeReplace, b.data(), int(b.size()));
        XSync(dpy, False);
    }
    // Takes the selection and tells the clients on the root.
    void take_over() {
        Atom selection = XInternAtom(dpy, "_XSETTINGS_S0", False);
        XSetSelectionOwner(dpy, selection, window, CurrentTime);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = DefaultRootWindow(dpy);
        e.xclient.message_type = XInternAtom(dpy, "MANAGER", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = long(selection);
        e.xclient.data.l[2] = long(window);
        XSendEvent(dpy, DefaultRootWindow(dpy), False, StructureNotifyMask, &e);
        XSync(dpy, False);
    }
    // The manager ends: its window goes, and the selection with it.
    void quit() {
        if (!dpy) return;
        XDestroyWindow(dpy, window);
        XCloseDisplay(dpy);
        dpy = nullptr;
    }
};

// The same key input on the headless port.
std::vector<Seen> headless_keys(std::function<void()> inject) {
    init(headless::make());
    register_class({"W", 0, proc, 0, 0});
    Hwnd w = create_window(0, "W", "", ws::visible, 0, 0, 10, 10, 0);
    set_focus(w);
    seen.clear();
    inject();
    Msg m;
    while (peek_message(m, true)) {
        translate_message(m);
        dispatch_message(m);
    }
    std::vector<Seen> out;
    for (const Seen& s : seen)
        if (s.message == wm::keydown || s.message == wm::keyup || s.message == wm::char_)
            out.push_back({s.message, s.wparam, s.lparam & 0x01FF0000});
    shutdown();
    return out;
}

TEST_F(X11Port, TypedKeysMatchTheHeadlessPort) {
    Hwnd w = shown_window();
    ASSERT_EQ(get_focus(), w) << "focus given without a window manager";
    ASSERT_EQ(run("xdotool key a shift+b Left ctrl+a"), 0);
    // Until the last key's release (the six releases), then everything the
    // server sent before a round trip: a stray message is not missed.
    pump_for(wait_ms, [] { return std::count_if(seen.begin(), seen.end(), [](const Seen& s) {
                                   return s.message == wm::keyup;
                               }) >= 6; });
    x11::sync(port());
    pump_for(100);
    std::vector<Seen> got;
    for (const Seen& s : only({wm::keydown, wm::keyup, wm::char_})) got.push_back({s.message, s.wparam, s.lparam & 0x01FF0000});
    shutdown();
    std::vector<Seen> expected = headless_keys([] {
        headless::press('A');
        // xdotool lets go of the modifier before the key.
        headless::key(vk::lshift, true);
        headless::key('B', true);
        headless::key(vk::lshift, false);
        headless::key('B', false);
        headless::press(vk::left);
        headless::key(vk::lcontrol, true);
        headless::key('A', true);
        headless::key(vk::lcontrol, false);
        headless::key('A', false);
    });
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.size(), 15u);
}

TEST_F(X11Port, ClicksAndWheelsAtClientCoordinates) {
    Hwnd w = shown_window();
    Point origin = client_to_screen(w, {0, 0});
    std::string at = std::to_string(origin.x + 30) + " " + std::to_string(origin.y + 40);
    ASSERT_EQ(run("xdotool mousemove " + at + " click 1 click 3 click 4 click 5"), 0);
    pump_for(wait_ms, [] { return std::count_if(seen.begin(), seen.end(), [](const Seen& s) {
                                   return s.message == wm::mousewheel;
                               }) >= 2; });
    std::vector<Seen> got = only({wm::lbuttondown, wm::lbuttonup, wm::rbuttondown, wm::rbuttonup, wm::mousewheel});
    ASSERT_EQ(got.size(), 6u);
    LParam client = (40 << 16) | 30;
    EXPECT_EQ(got[0], (Seen{wm::lbuttondown, mk::lbutton, client}));
    EXPECT_EQ(got[1], (Seen{wm::lbuttonup, 0, client}));
    EXPECT_EQ(got[2].message, wm::rbuttondown);
    EXPECT_EQ(got[4].wparam >> 16, 120u) << "button 4 is a wheel notch away from the user";
    EXPECT_EQ(int16_t(got[5].wparam >> 16), -120);
    EXPECT_EQ(got[4].lparam, LParam(((origin.y + 40) << 16) | (origin.x + 30))) << "wheel points are on the screen";
}

TEST_F(X11Port, ThePointerLeavingTheWindowGivesOneMouseLeave) {
    Hwnd w = shown_window();
    Point origin = client_to_screen(w, {0, 0});
    ASSERT_EQ(run("xdotool mousemove " + std::to_string(origin.x + 20) + " " + std::to_string(origin.y + 20)), 0);
    pump_for(wait_ms, [&] { return !only({wm::mousemove}).empty(); });
    ASSERT_FALSE(only({wm::mousemove}).empty());
    track_mouse_leave(w);
    ASSERT_EQ(run("xdotool mousemove 2 2"), 0);  // onto the bare root
    pump_for(wait_ms, [&] { return !only({wm::mouseleave}).empty(); });
    EXPECT_EQ(only({wm::mouseleave}).size(), 1u);
}

TEST_F(X11Port, CloseMoveAndSizeFromOutside) {
    Hwnd w = shown_window();
    std::string id = "$(xdotool search --name '^x11-test$' | head -1)";
    ASSERT_EQ(run("xdotool windowmove " + id + " 150 120 windowsize " + id + " 320 240"), 0);
    pump_for(wait_ms, [] {
        return std::any_of(seen.begin(), seen.end(),
                           [](const Seen& s) { return s.message == wm::size && s.lparam == ((240 << 16) | 320); });
    });
    EXPECT_EQ(get_client_rect(w), (Rect{0, 0, 320, 240}));
    EXPECT_EQ(client_to_screen(w, {0, 0}), (Point{150, 120}));
    EXPECT_EQ(get_pixel(w, {310, 230}), 0xFFFFFFFFu) << "the grown area was repainted";
    // A window manager's close request.
    Display* other = XOpenDisplay(display.c_str());
    ASSERT_TRUE(other);
    Window xid = 0;
    {
        FILE* p = popen("xdotool search --name '^x11-test$' | head -1", "r");
        ASSERT_TRUE(p);
        unsigned long v = 0;
        if (fscanf(p, "%lu", &v) != 1) v = 0;
        pclose(p);
        xid = Window(v);
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid;
    e.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(other, "WM_DELETE_WINDOW", False));
    XSendEvent(other, xid, False, NoEventMask, &e);
    XCloseDisplay(other);
    pump_for(wait_ms, [&] { return !only({wm::close}).empty(); });
    EXPECT_EQ(only({wm::close}).size(), 1u);
}

TEST_F(X11Port, XftDpiIsTheDpiOfEveryMonitor) {
    EXPECT_EQ(x11::dpi(port()), 96) << "not the server's millimetres";
    Hwnd w = shown_window();
    EXPECT_EQ(get_dpi_for_window(w), 96);
    ASSERT_EQ(run("echo 'Xft.dpi: 144' | xrdb -merge"), 0);
    pump_for(wait_ms, [&] { return !only({wm::dpichanged}).empty(); });
    EXPECT_EQ(x11::dpi(port()), 144);
    for (const Monitor& m : monitors()) EXPECT_EQ(m.dpi, 144) << m.name;
    ASSERT_EQ(only({wm::dpichanged}).size(), 1u);
    EXPECT_EQ(only({wm::dpichanged})[0].wparam, WParam(144 | (144 << 16)));
    // Without Xft.dpi the DPI is 96 again.
    ASSERT_EQ(run("xrdb -remove"), 0);
    pump_for(wait_ms, [&] { return only({wm::dpichanged}).size() >= 2; });
    ASSERT_EQ(only({wm::dpichanged}).size(), 2u);
    EXPECT_EQ(only({wm::dpichanged})[1].wparam, WParam(96 | (96 << 16)));
    EXPECT_EQ(x11::dpi(port()), 96);
}

TEST_F(X11Port, TwoScreensInMonitorOrderAtScaleOneAndAHalf) {
    Hwnd w = shown_window();
    // Two monitors over Xvfb's one output: the left one takes the output.
    ASSERT_EQ(run("xrandr --setmonitor oru-left 512/135x768/203+0+0 screen"), 0);
    ASSERT_EQ(run("xrandr --setmonitor oru-right 512/135x768/203+512+0 none"), 0);
    // Setting monitors sends no event; switching the output off and on
    // again makes the screen change that the port reads them on.
    run("xrandr --output screen --off 2>/dev/null; xrandr --output screen --auto");
    pump_for(wait_ms, [] { return monitors().size() == 2; });
    ASSERT_EQ(run("echo 'Xft.dpi: 144' | xrdb -merge"), 0);
    pump_for(wait_ms, [&] { return !only({wm::dpichanged}).empty(); });
    EXPECT_FALSE(only({wm::displaychange}).empty()) << "a new monitor is a display change";
    std::vector<oru::gui::Screen> screens = oru::gui::fetch_all_screens();
    run("xrandr --delmonitor oru-right; xrandr --delmonitor oru-left; xrdb -remove");
    ASSERT_EQ(screens.size(), 2u);
    Display* other = XOpenDisplay(display.c_str());
    ASSERT_TRUE(other);
    EXPECT_EQ(screens[0].monitor, uint32_t(XInternAtom(other, "oru-left", False))) << "handles are name atoms";
    EXPECT_EQ(screens[1].monitor, uint32_t(XInternAtom(other, "oru-right", False)));
    XCloseDisplay(other);
    EXPECT_EQ(screens[0].offset, (Point{0, 0}));
    EXPECT_EQ(screens[1].offset, (Point{512, 0}));
    EXPECT_EQ(screens[1].size, (Point{512, 768}));
    EXPECT_EQ(screens[0].scale, 1.5);
    EXPECT_EQ(screens[1].scale, 1.5);
    EXPECT_EQ(get_dpi_for_window(w), 144);
    // The current screen is the one under the pointer, wherever it is: the
    // port asks the server, not only our windows' events.
    ASSERT_EQ(run("xdotool mousemove 700 600"), 0);
    EXPECT_EQ(oru::gui::current_screen(), screens[1].monitor);
    ASSERT_EQ(run("xdotool mousemove 20 700"), 0);
    EXPECT_EQ(oru::gui::current_screen(), screens[0].monitor);
    // The window sits on the left monitor; a DPI scope takes its DPI.
    oru::gui::set_dpi(96);
    int32_t saved = oru::gui::enter_dpi_scope(w);
    EXPECT_EQ(oru::gui::dpi_scale(100), 150);
    oru::gui::leave_dpi_scope(saved);
    oru::gui::set_dpi(96);
}

TEST_F(X11Port, StartUpCompositionThemeAndDarkVariant) {
    Hwnd w = shown_window();
    std::string error;
    ASSERT_TRUE(oru::gui::init(error)) << error;
    const oru::gui::Backend& b = oru::gui::backend();
    EXPECT_FALSE(b.composition) << "no compositing manager on Xvfb";
    EXPECT_FALSE(b.dark_mode_wanted);

    // Another client becomes the compositing manager, and a desktop's
    // settings manager publishes a dark theme.
    Display* other = XOpenDisplay(display.c_str());
    ASSERT_TRUE(other);
    Window owner = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(other, XInternAtom(other, "_NET_WM_CM_S0", False), owner, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(oru::gui::composition_enabled());
    SettingsManager settings(display);
    ASSERT_TRUE(settings.dpy);
    settings.publish("Adwaita-dark");
    settings.take_over();
    pump_for(wait_ms, [&] { return !only({wm::themechanged}).empty(); });
    EXPECT_EQ(x11::theme_name(port()), "Adwaita-dark");
    EXPECT_TRUE(oru::gui::dark_mode_wanted_now());

    // A dark window face tells the window manager through _GTK_THEME_VARIANT.
    oru::gui::set_dark_mode(w, true, true);
    // A round trip on our own connection: the server has set the property
    // before the other client reads it.
    EXPECT_TRUE(oru::gui::composition_enabled());
    EXPECT_TRUE(window_data(w)->dark);
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(other, window_id(), XInternAtom(other, "_GTK_THEME_VARIANT", False), 0, 16, False,
                       AnyPropertyType, &type, &format, &count, &after, &data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "dark");
    if (data) XFree(data);
    XDestroyWindow(other, owner);
    XCloseDisplay(other);
}

// The theme while running: the port watches the XSETTINGS manager's
// settings, a new manager announcing itself and the manager's end; a new
// theme name sets the dark-mode wish again and sends WM_THEMECHANGED.
TEST_F(X11Port, ThemeChangesWhileRunningFollowTheSettingsManager) {
    shown_window();
    std::string error;
    ASSERT_TRUE(oru::gui::init(error)) << error;
    const oru::gui::Backend& b = oru::gui::backend();
    EXPECT_EQ(x11::theme_name(port()), "");
    EXPECT_FALSE(b.dark_mode_wanted);
    auto changes = [&] { return only({wm::themechanged}).size(); };
    auto settle = [&](size_t count) {
        pump_for(wait_ms, [&] { return changes() >= count; });
        pump_for(150);  // nothing more comes
    };
    SettingsManager first(display);
    ASSERT_TRUE(first.dpy);
    first.publish("Adwaita-dark");
    first.take_over();
    settle(1);
    EXPECT_EQ(changes(), 1u);
    EXPECT_EQ(x11::theme_name(port()), "Adwaita-dark");
    EXPECT_TRUE(b.dark_mode_wanted);
    // Another setting changes, the theme stays: no message. Then the theme.
    first.publish("Adwaita-dark", 250);
    pump_for(300);
    EXPECT_EQ(changes(), 1u) << "a setting other than the theme";
    first.publish("Adwaita");
    settle(2);
    EXPECT_EQ(changes(), 2u);
    EXPECT_EQ(x11::theme_name(port()), "Adwaita");
    EXPECT_FALSE(b.dark_mode_wanted);
    // A second manager takes over; the first one's settings are no longer read.
    SettingsManager second(display);
    ASSERT_TRUE(second.dpy);
    second.publish("Yaru-dark");
    second.take_over();
    settle(3);
    EXPECT_EQ(changes(), 3u);
    EXPECT_EQ(x11::theme_name(port()), "Yaru-dark");
    EXPECT_TRUE(b.dark_mode_wanted);
    first.publish("Old-theme");
    pump_for(300);
    EXPECT_EQ(changes(), 3u) << "the replaced manager";
    // The manager ends: no theme is published any more.
    second.quit();
    settle(4);
    EXPECT_EQ(changes(), 4u);
    EXPECT_EQ(x11::theme_name(port()), "");
    EXPECT_FALSE(b.dark_mode_wanted);
}

// The pixels of a small window tree: a top-level with a class background;
// an opaque child with a grandchild that overflows it (clipped to it); a
// child above them that paints an antialiased disc, a gradient and a
// translucent bar over its parent; a hidden child that must not show.
LResult painter(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    if (m != wm::paint) return def_window_proc(h, m, wp, lp);
    PaintStruct ps;
    cairo_t* cr = begin_paint(h, ps);
    if (cr) {
        Rect c = get_client_rect(h);
        cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, c.width(), 0);
        cairo_pattern_add_color_stop_rgb(g, 0, 0.1, 0.6, 0.2);
        cairo_pattern_add_color_stop_rgb(g, 1, 0.9, 0.8, 0.1);
        cairo_rectangle(cr, 0, c.height() - 20, c.width(), 20);
        cairo_set_source(cr, g);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
        cairo_arc(cr, 40.5, 35.25, 27.3, 0, 6.2832);
        cairo_set_source_rgb(cr, 0.2, 0.3, 0.85);
        cairo_fill(cr);
        cairo_rectangle(cr, 10, 20, c.width() - 20, 15);
        cairo_set_source_rgba(cr, 1, 1, 0, 0.4);
        cairo_fill(cr);
    }
    end_paint(h, ps);
    return 0;
}

struct Tree {
    Hwnd top, a, a1, b, hidden;
};

// Builds the tree on the running port.
Tree build_tree() {
    register_class({"Top", 0, def_window_proc, 0, 0xFFF0F0F0});
    register_class({"Red", 0, def_window_proc, 0, 0xFFCC2020});
    register_class({"Blue", 0, def_window_proc, 0, 0xFF2040C0});
    register_class({"Green", 0, def_window_proc, 0, 0xFF20C040});
    register_class({"Painter", 0, painter, 0, 0});
    Tree t;
    t.top = create_window(0, "Top", "x11-pixels", ws::visible | ws::caption, 100, 100, 300, 200, 0);
    t.a = create_window(0, "Red", "", ws::child | ws::visible, 10, 10, 120, 80, t.top);
    t.a1 = create_window(0, "Blue", "", ws::child | ws::visible, 80, 50, 60, 40, t.a);
    t.b = create_window(0, "Painter", "", ws::child | ws::visible, 100, 60, 150, 100, t.top);
    t.hidden = create_window(0, "Green", "", ws::child, 0, 0, 300, 200, t.top);
    return t;
}

// Handles every message that is there, paints included, without waiting.
void drain() {
    Msg m;
    while (peek_message(m, true)) {
        translate_message(m);
        dispatch_message(m);
    }
}

std::vector<uint32_t> buffer_of(Hwnd top) {
    cairo_surface_t* s = surface(top);
    cairo_surface_flush(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        std::memcpy(&out[size_t(y) * size_t(w)], cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s),
                    size_t(w) * 4);
    return out;
}

// The same tree on the headless port, painted, then after the same step.
std::vector<std::vector<uint32_t>> headless_pixels(std::function<void(const Tree&)> step) {
    init(headless::make());
    Tree t = build_tree();
    drain();
    std::vector<std::vector<uint32_t>> out{buffer_of(t.top)};
    step(t);
    drain();
    out.push_back(buffer_of(t.top));
    shutdown();
    return out;
}

// What the X server shows in a window, read on another connection: each
// pixel as 0xFFRRGGBB, or an empty list when it cannot be read.
std::vector<uint32_t> server_pixels(const std::string& display, Window id, int width, int height) {
    std::vector<uint32_t> out;
    Display* other = XOpenDisplay(display.c_str());
    if (!other) return out;
    XImage* image = XGetImage(other, id, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image) {
        out.reserve(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) out.push_back(0xFF000000u | uint32_t(XGetPixel(image, x, y)));
        XDestroyImage(image);
    }
    XCloseDisplay(other);
    return out;
}

// The first pixel where two pictures differ, for the failure message.
std::string first_difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "at %d,%d: %08X and %08X", int(i % size_t(width)), int(i / size_t(width)),
                          a[i], b[i]);
            return text;
        }
    return "none";
}

TEST_F(X11Port, AWindowTreePaintsTheSamePixelsAsHeadlessAndOnTheServer) {
    // The second step moves the painting child off the red one, hides the
    // grandchild and shows the hidden child at the bottom: partial repaints
    // that the port presents by their damaged areas only.
    auto step = [](const Tree& t) {
        move_window(t.b, 150, 30, 150, 100);
        show_window(t.a1, sw::hide);
        set_window_pos(t.hidden, hwnd_bottom, 200, 150, 60, 30, swp::showwindow);
    };
    Tree t = build_tree();
    const int width = 300, height = 200;
    ASSERT_EQ(get_client_rect(t.top), (Rect{0, 0, width, height})) << "no frame without a window manager";
    Window xid = 0;
    std::vector<std::vector<uint32_t>> x11_buffers, shown;
    for (int phase = 0; phase < 2; ++phase) {
        if (phase == 1) step(t);
        // Until the server shows the whole buffer: the map and its Expose
        // come back from the server some time after the paint.
        std::vector<uint32_t> buffer, screen;
        pump_for(wait_ms, [&] {
            drain();
            if (!xid) xid = window_id_named("x11-pixels");
            if (!xid) return false;
            x11::sync(port());
            buffer = buffer_of(t.top);
            screen = server_pixels(display, xid, width, height);
            return screen == buffer;
        });
        x11_buffers.push_back(buffer);
        shown.push_back(screen);
    }
    shutdown();
    std::vector<std::vector<uint32_t>> headless = headless_pixels(step);
    for (int phase = 0; phase < 2; ++phase) {
        SCOPED_TRACE(phase == 0 ? "first paint" : "after the moves");
        ASSERT_EQ(x11_buffers[phase].size(), size_t(width * height));
        EXPECT_TRUE(std::all_of(x11_buffers[phase].begin(), x11_buffers[phase].end(),
                                [](uint32_t p) { return (p >> 24) == 0xFF; }))
            << "every pixel opaque, so the server's 24 bits are the whole colour";
        EXPECT_TRUE(x11_buffers[phase] == headless[phase])
            << "the buffers differ " << first_difference(x11_buffers[phase], headless[phase], width);
        EXPECT_TRUE(shown[phase] == x11_buffers[phase])
            << "the server shows something else " << first_difference(shown[phase], x11_buffers[phase], width);
    }
    // The picture is the tree's: spot checks of each window's part.
    const std::vector<uint32_t>& first = headless[0];
    auto at = [&](const std::vector<uint32_t>& p, int x, int y) { return p[size_t(y * width + x)]; };
    EXPECT_EQ(at(first, 5, 5), 0xFFF0F0F0u) << "the top-level's background";
    EXPECT_EQ(at(first, 15, 15), 0xFFCC2020u) << "the red child";
    EXPECT_EQ(at(first, 95, 65), 0xFF2040C0u) << "the grandchild inside its parent";
    EXPECT_EQ(at(first, 95, 95), 0xFFF0F0F0u) << "the grandchild clipped to its parent";
    EXPECT_EQ(at(first, 140, 95), 0xFF334CD9u) << "the disc over the top-level's background";
    EXPECT_NE(at(first, 230, 85), 0xFFF0F0F0u) << "the translucent bar blends over the background";
    const std::vector<uint32_t>& second = headless[1];
    EXPECT_EQ(at(first, 120, 70), 0xFF2040C0u) << "the grandchild shows where the painter above paints nothing";
    EXPECT_EQ(at(second, 120, 70), 0xFFCC2020u) << "uncovered and the grandchild hidden: the red child";
    EXPECT_EQ(at(second, 210, 155), 0xFF20C040u) << "the child shown at the bottom";
    EXPECT_EQ(at(second, 120, 150), 0xFFF0F0F0u) << "the area the painter left";
}

// A picture that scrolls sideways inside the columns 10..110: `column_shift`
// columns of it to the left; grey outside those columns.
int32_t column_shift = 0;
LResult columns(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    if (m != wm::paint) return def_window_proc(h, m, wp, lp);
    PaintStruct ps;
    if (cairo_t* cr = begin_paint(h, ps))
        for (int32_t y = 0; y < 90; y += 3)
            for (int32_t x = 0; x < 160; ++x) {
                const bool in = x >= 10 && x < 110;
                const int32_t u = x + column_shift;
                cairo_set_source_rgb(cr, in ? (u * 37 % 256) / 255.0 : 0.5, in ? ((u * 11 + y * 5) % 256) / 255.0 : 0.5, 0.5);
                cairo_rectangle(cr, x, y, 1, 3);
                cairo_fill(cr);
            }
    end_paint(h, ps);
    return 0;
}

// Pixels moved sideways inside an area show on the server as they are in
// the buffer (the move presented, then the columns uncovered painted), and
// the buffer shows what a whole repaint does.
TEST_F(X11Port, PixelsScrolledSidewaysShowOnTheServerAsInTheBuffer) {
    register_class({"Columns", 0, columns, 0, 0});
    column_shift = 0;
    const Hwnd w = create_window(0, "Columns", "x11-columns", ws::visible | ws::caption, 100, 100, 160, 90, 0);
    const Rect area{10, 0, 110, 90};
    Window xid = 0;
    // Until the server shows what the buffer holds.
    auto shown_as_buffer = [&] {
        bool same = false;
        pump_for(wait_ms, [&] {
            drain();
            if (!xid) xid = window_id_named("x11-columns");
            if (!xid) return false;
            x11::sync(port());
            return same = server_pixels(display, xid, 160, 90) == buffer_of(w);
        });
        return same;
    };
    ASSERT_TRUE(shown_as_buffer()) << "the first paint";
    for (int32_t dx : {-13, 7, -40}) {
        SCOPED_TRACE(dx);
        column_shift -= dx;
        ASSERT_TRUE(scroll_window(w, dx, 0, &area));
        drain();
        const std::vector<uint32_t> moved = buffer_of(w);
        EXPECT_TRUE(shown_as_buffer());
        invalidate_rect(w, nullptr, true);
        drain();
        EXPECT_TRUE(moved == buffer_of(w)) << first_difference(moved, buffer_of(w), 160);
    }
}

// Rows moved up and down on the server itself (not sent again) show there
// as they are in the buffer, also where another window covers a part of
// the rows that move: the server cannot copy that part, and its place is
// presented from the buffer.
TEST_F(X11Port, RowsMovedOnTheServerShowAsInTheBufferAlsoUnderAnotherWindow) {
    register_class({"Columns", 0, columns, 0, 0});
    column_shift = 0;
    const Hwnd w = create_window(0, "Columns", "x11-rows", ws::visible | ws::caption, 100, 100, 160, 90, 0);
    Window xid = 0;
    auto shown_as_buffer = [&] {
        bool same = false;
        pump_for(wait_ms, [&] {
            drain();
            if (!xid) xid = window_id_named("x11-rows");
            if (!xid) return false;
            x11::sync(port());
            return same = server_pixels(display, xid, 160, 90) == buffer_of(w);
        });
        return same;
    };
    ASSERT_TRUE(shown_as_buffer()) << "the first paint";
    for (int32_t dy : {-7, 12}) {
        SCOPED_TRACE(dy);
        ASSERT_TRUE(scroll_window(w, dy));
        drain();
        EXPECT_TRUE(shown_as_buffer());
    }
    // A window over the middle rows, then moves that take rows from under it.
    const Hwnd cover = create_window(0, "Columns", "x11-cover", ws::visible, 150, 130, 40, 20, 0);
    pump_for(wait_ms, [&] {
        drain();
        x11::sync(port());
        return window_id_named("x11-cover") != 0;
    });
    for (int32_t dy : {-15, 9}) {
        ASSERT_TRUE(scroll_window(w, dy));
        drain();
    }
    destroy_window(cover);
    EXPECT_TRUE(shown_as_buffer()) << "after moves of rows another window covered";
}

// A menu's popup window is kept hidden between menus and shown again: on
// the server each menu shows its own items at its own size (not the last
// menu's pixels), and the owner's part that the popup covered shows the
// owner again once it closes.
struct MenuLook {
    Hwnd popup = 0;
    Rect rect;
    std::vector<uint32_t> buffer, shown;
};
MenuLook* looking = nullptr;

void look_then_close(Hwnd, uint32_t, uint64_t id, uint32_t) {
    kill_timer(0, id);
    if (!looking) return;  // the menu ended before: the test says so
    for (Hwnd t : top_levels())
        if (get_class_name(t) == "#menu" && is_window_visible(t)) looking->popup = t;
    if (looking->popup) {
        x11::sync(port());
        looking->rect = get_window_rect(looking->popup);
        looking->buffer = buffer_of(looking->popup);
        cairo_surface_t* screen = capture_screen(looking->rect);
        const int32_t w = looking->rect.width();
        looking->shown.clear();
        for (int32_t y = 0; y < looking->rect.height(); y++) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(screen) +
                                                                    size_t(y) * size_t(cairo_image_surface_get_stride(screen)));
            looking->shown.insert(looking->shown.end(), row, row + w);
        }
        cairo_surface_destroy(screen);
    }
    end_menu();
}

TEST_F(X11Port, AKeptMenuPopupShowsEachMenuOnTheServer) {
    // The pointer away from where the menus open: hovering would highlight.
    ASSERT_EQ(run("xdotool mousemove 1 1"), 0);
    const Hwnd w = shown_window();
    auto menu_of = [](std::initializer_list<const char*> texts) {
        Hmenu m = create_popup_menu();
        uint32_t i = 0;
        for (const char* t : texts) insert_menu_item(m, i, {i + 1, t}), i++;
        return m;
    };
    const Hmenu small = menu_of({"One", "Two"});
    const Hmenu big = menu_of({"Alpha", "Bravo", "Charlie", "A longer item than the rest", "Echo", "Foxtrot"});
    const Rect owner = get_window_rect(w);
    MenuLook looks[3];
    const Hmenu order[3] = {small, big, small};
    for (int i = 0; i < 3; i++) {
        looking = &looks[i];
        const uint64_t timer = set_timer(0, 0, 1, look_then_close);
        track_popup_menu_ex(order[i], tpm::return_cmd, owner.left + 20, owner.top + 20, w);
        looking = nullptr;
        kill_timer(0, timer);
        SCOPED_TRACE(i);
        ASSERT_TRUE(looks[i].popup) << "the menu ended before its timer";
        EXPECT_EQ(looks[i].popup, looks[0].popup) << "one window for every menu";
        EXPECT_FALSE(looks[i].buffer.empty());
        EXPECT_TRUE(looks[i].shown == looks[i].buffer)
            << "the server shows another picture " << first_difference(looks[i].shown, looks[i].buffer, looks[i].rect.width());
    }
    EXPECT_GT(looks[1].rect.height(), looks[0].rect.height());
    EXPECT_TRUE(looks[2].buffer == looks[0].buffer);
    // Uncovered, the owner shows its own pixels again.
    Window xid = 0;
    std::vector<uint32_t> buffer, screen;
    pump_for(wait_ms, [&] {
        if (!xid) xid = window_id();
        if (!xid) return false;
        x11::sync(port());
        buffer = buffer_of(w);
        screen = server_pixels(display, xid, owner.width(), owner.height());
        return screen == buffer;
    });
    EXPECT_TRUE(screen == buffer) << first_difference(screen, buffer, owner.width());
    destroy_menu(small);
    destroy_menu(big);
}

// A server without RandR: its root window is the one screen. The test
// starts that server itself, beside the fixture's.
TEST(X11WithoutRandR, TheRootIsTheOneScreen) {
    const char* base = std::getenv("ORU_XVFB_DIR");
    if (!base) GTEST_SKIP() << "no Xvfb directory from the test fixture";
    std::string dir = std::string(base) + "/no-randr";
    run("mkdir -p " + dir + " && rm -f " + dir + "/display " + dir + "/pid");
    run("setsid sh -c 'echo $$ >\"$1/pid\"; exec Xvfb -displayfd 3 -noreset -extension RANDR -screen 0 800x600x24 "
        "-nolisten tcp 3>\"$1/display\" >/dev/null 2>&1 </dev/null' xvfb " + dir + " &");
    // The server ends with the test, whatever the outcome, and is gone
    // before the next test starts one.
    struct Ender {
        std::string dir;
        ~Ender() {
            pid_t pid = 0;
            std::ifstream(dir + "/pid") >> pid;
            if (pid <= 0 || kill(pid, SIGTERM) != 0) return;
            for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) {
                if (i == 100) kill(pid, SIGKILL);
                usleep(50000);
            }
        }
    } ender{dir};
    std::string number;
    for (int i = 0; i < 600 && number.empty(); ++i) {
        std::ifstream in(dir + "/display");
        in >> number;
        if (number.empty()) usleep(50000);
    }
    ASSERT_FALSE(number.empty()) << "Xvfb without RandR did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("ORU_GUI");
    std::string error;
    auto port = open_port(error);
    ASSERT_TRUE(port) << error;
    init(std::move(port));
    std::vector<Monitor> list = monitors();
    shutdown();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "root");
    EXPECT_EQ(list[0].rect, (Rect{0, 0, 800, 600}));
    EXPECT_EQ(list[0].dpi, 96);
}

}  // namespace
