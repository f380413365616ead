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

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include <unistd.h>

using namespace oru::wl;

namespace {

std::string display_name() {
    const char* dir = std::getenv("ORU_XVFB_DIR");
    if (!dir) return "";
    std::ifstream in(std::string(dir) + "/display");
    std::string n;
    in >> n;
    return n.empty() ? "" : ":" + n;
}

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
    case wm::dpichanged: seen.push_back({m, wp, lp}); break;
    default: break;
    }
    if (m == wm::close) return 0;  // kept open: the test closes it
    return def_window_proc(h, m, wp, lp);
}

int run(const std::string& command) { return std::system(command.c_str()); }

class X11Port : public ::testing::Test {
protected:
    std::string display;
    void SetUp() override {
        display = display_name();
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
    Hwnd shown_window() {
        Hwnd w = create_window(0, "W", "x11-test", ws::visible | ws::caption, 100, 100, 300, 200, 0);
        pump_for(2000, [&] { return get_focus() == w && get_pixel(w, {5, 5}) == 0xFFFFFFFF; });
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

// The X id of our window titled "x11-test".
Window window_id() {
    FILE* p = popen("xdotool search --name '^x11-test$' | head -1", "r");
    if (!p) return 0;
    unsigned long v = 0;
    if (fscanf(p, "%lu", &v) != 1) v = 0;
    pclose(p);
    return Window(v);
}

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
    pump_for(2000, [] { return std::count_if(seen.begin(), seen.end(), [](const Seen& s) {
                                   return s.message == wm::keyup;
                               }) >= 7; });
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
    pump_for(2000, [] { return std::count_if(seen.begin(), seen.end(), [](const Seen& s) {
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
    pump_for(2000, [&] { return !only({wm::mousemove}).empty(); });
    ASSERT_FALSE(only({wm::mousemove}).empty());
    track_mouse_leave(w);
    ASSERT_EQ(run("xdotool mousemove 2 2"), 0);  // onto the bare root
    pump_for(2000, [&] { return !only({wm::mouseleave}).empty(); });
    EXPECT_EQ(only({wm::mouseleave}).size(), 1u);
}

TEST_F(X11Port, CloseMoveAndSizeFromOutside) {
    Hwnd w = shown_window();
    std::string id = "$(xdotool search --name '^x11-test$' | head -1)";
    ASSERT_EQ(run("xdotool windowmove " + id + " 150 120 windowsize " + id + " 320 240"), 0);
    pump_for(2000, [] {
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
    pump_for(2000, [&] { return !only({wm::close}).empty(); });
    EXPECT_EQ(only({wm::close}).size(), 1u);
}

TEST_F(X11Port, XftDpiIsTheDpiOfEveryMonitor) {
    EXPECT_EQ(x11::dpi(port()), 96) << "not the server's millimetres";
    Hwnd w = shown_window();
    EXPECT_EQ(get_dpi_for_window(w), 96);
    ASSERT_EQ(run("echo 'Xft.dpi: 144' | xrdb -merge"), 0);
    pump_for(2000, [&] { return !only({wm::dpichanged}).empty(); });
    EXPECT_EQ(x11::dpi(port()), 144);
    for (const Monitor& m : monitors()) EXPECT_EQ(m.dpi, 144) << m.name;
    ASSERT_EQ(only({wm::dpichanged}).size(), 1u);
    EXPECT_EQ(only({wm::dpichanged})[0].wparam, WParam(144 | (144 << 16)));
    run("xrdb -remove");
}

TEST_F(X11Port, TwoScreensInMonitorOrderAtScaleOneAndAHalf) {
    Hwnd w = shown_window();
    // Two monitors over Xvfb's one output: the left one takes the output.
    ASSERT_EQ(run("xrandr --setmonitor oru-left 512/135x768/203+0+0 screen"), 0);
    ASSERT_EQ(run("xrandr --setmonitor oru-right 512/135x768/203+512+0 none"), 0);
    // Setting monitors sends no event; switching the output off and on
    // again makes the screen change that the port reads them on.
    run("xrandr --output screen --off 2>/dev/null; xrandr --output screen --auto");
    pump_for(2000, [] { return monitors().size() == 2; });
    ASSERT_EQ(run("echo 'Xft.dpi: 144' | xrdb -merge"), 0);
    pump_for(2000, [&] { return !only({wm::dpichanged}).empty(); });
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
    EXPECT_FALSE(b.caps.composition) << "no compositing manager on Xvfb";
    EXPECT_FALSE(b.caps.dark_mode_wanted);
    EXPECT_EQ(b.version.build, 22000);

    // Another client becomes the compositing manager and publishes a dark theme.
    Display* other = XOpenDisplay(display.c_str());
    ASSERT_TRUE(other);
    Window owner = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(other, XInternAtom(other, "_NET_WM_CM_S0", False), owner, CurrentTime);
    const std::string theme = "Adwaita-dark";
    std::vector<unsigned char> block = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 13, 0};
    for (char c : std::string("Net/ThemeName")) block.push_back((unsigned char)c);
    block.insert(block.end(), {0, 0, 0});  // the name padded to 16 bytes
    block.insert(block.end(), {0, 0, 0, 0, (unsigned char)theme.size(), 0, 0, 0});
    block.insert(block.end(), theme.begin(), theme.end());
    Atom settings = XInternAtom(other, "_XSETTINGS_SETTINGS", False);
    XChangeProperty(other, owner, settings, settings, 8, PropModeReplace, block.data(), int(block.size()));
    XSetSelectionOwner(other, XInternAtom(other, "_XSETTINGS_S0", False), owner, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(oru::gui::composition_enabled());
    EXPECT_EQ(x11::theme_name(port()), theme);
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

// A server without RandR: its root window is the one screen. The test
// starts that server itself, beside the fixture's.
TEST(X11WithoutRandR, TheRootIsTheOneScreen) {
    const char* base = std::getenv("ORU_XVFB_DIR");
    if (!base) GTEST_SKIP() << "no Xvfb directory from the test fixture";
    std::string dir = std::string(base) + "/no-randr";
    run("mkdir -p " + dir + " && rm -f " + dir + "/display");
    run("setsid sh -c 'echo $$ >\"$1/pid\"; exec Xvfb -displayfd 3 -extension RANDR -screen 0 800x600x24 "
        "-nolisten tcp 3>\"$1/display\" >/dev/null 2>&1 </dev/null' xvfb " + dir + " &");
    std::string number;
    for (int i = 0; i < 100 && number.empty(); ++i) {
        std::ifstream in(dir + "/display");
        in >> number;
        if (number.empty()) usleep(100000);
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
    run("kill $(cat " + dir + "/pid) 2>/dev/null");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "root");
    EXPECT_EQ(list[0].rect, (Rect{0, 0, 800, 600}));
    EXPECT_EQ(list[0].dpi, 96);
}

}  // namespace
