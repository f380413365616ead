// Faces as windows on the X server of the test fixture: a window face
// shown with `view` maps with its client size and its title, the server
// shows the same pixels as the headless port paints for the same faces,
// and the window manager's close reaches the face as a `close` event. A
// layered top-level gets a visual with alpha while a compositing manager
// runs, and the ordinary one without.
#include "boot/start.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/utils.h"
#include "view/backend/wl/headless.h"
#include "view/backend/wl/select.h"
#include "view/backend/wl/wl.h"
#include "view/backend/wl/x11.h"

#include "tests/x11/language_fixture.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

using namespace oru;

namespace {

// A 120×80 white window titled "x11-view". A red panel at 10x10 and a blue panel at 40x25 overlap,
// and the blue panel holds a green child at 5x5, which is 45x30–65x50 in window coordinates. Each
// on-close adds one to `closed`, which starts at 0.
constexpr const char* faces =
    "win: make face! [type: 'window offset: 40x30 size: 120x80 text: \"x11-view\" color: 255.255.255 "
    "pane: reduce [make face! [type: 'panel offset: 10x10 size: 50x30 color: 200.40.40] "
    "make face! [type: 'panel offset: 40x25 size: 60x40 color: 40.60.200 pane: reduce ["
    "make face! [type: 'panel offset: 5x5 size: 20x20 color: 40.180.60]]]] "
    "actors: object [on-close: func [face event] [closed: closed + 1]]] closed: 0 "
    "view/no-wait win";

class X11View : public test::X11LanguageTest {
protected:
    // Returns the result as text, which is how `closed` is read below.
    std::string run(const std::string& text) {
        return test::run_text(base, text);
    }
    void drain() {
        run("while [system/view/platform/do-event-loop true] []");
    }
    std::vector<uint32_t> buffer(wl::Hwnd h) {
        cairo_surface_t* s = wl::surface(h);
        cairo_surface_flush(s);
        const int w = cairo_image_surface_get_width(s), ht = cairo_image_surface_get_height(s);
        std::vector<uint32_t> out(size_t(w) * size_t(ht));
        for (int y = 0; y < ht; ++y)
            std::memcpy(&out[size_t(y) * size_t(w)], cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s),
                        size_t(w) * 4);
        return out;
    }
    wl::Hwnd window() {
        run("h: win/state/1");
        return gui::face_handle(*context_value("win"));
    }
    const Cell* context_value(const char* name);
};

}  // namespace

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"

namespace {

// The global context's value of the word `name`.
const Cell* X11View::context_value(const char* name) { return context::global_slot(symbol::make(name)); }

// The X id of the window titled `title` on another connection, its size
// and its pixels.
struct Shown {
    Window id = 0;
    int width = 0, height = 0;
    std::string title;
    std::vector<uint32_t> pixels;
};

Shown server_view(const std::string& display, const std::string& title) {
    Shown s;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return s;
    Window root_back, parent, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root_back, &parent, &kids, &n);
    // Stops at the first top-level whose name equals the title exactly.
    for (unsigned i = 0; i < n && !s.id; i++) {
        char* name = nullptr;
        if (XFetchName(dpy, kids[i], &name) && name) {
            if (title == name) s.id = kids[i], s.title = name;
            XFree(name);
        }
    }
    if (kids) XFree(kids);
    XWindowAttributes a;
    // Size and pixels are read only from a viewable window, so an unmapped one looks the same as
    // one not found.
    if (s.id && XGetWindowAttributes(dpy, s.id, &a) && a.map_state == IsViewable) {
        s.width = a.width, s.height = a.height;
        if (XImage* image = XGetImage(dpy, s.id, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x) s.pixels.push_back(0xFF000000u | uint32_t(XGetPixel(image, x, y)));
            XDestroyImage(image);
        }
    }
    XCloseDisplay(dpy);
    return s;
}

TEST_F(X11View, AWindowFaceMapsShowsItsPixelsAndHearsItsClose) {
    start();
    run(faces);
    const wl::Hwnd h = window();
    ASSERT_TRUE(h);
    EXPECT_STREQ(wl::port().name(), "x11");
    Shown shown;
    std::vector<uint32_t> ours;
    for (int tries = 0; tries < 1500; tries++) {
        drain();
        wl::x11::sync(wl::port());
        ours = buffer(h);
        shown = server_view(display, "x11-view");
        // Done once the window exists and the server shows exactly the buffer.
        if (shown.id && shown.pixels == ours) break;
        usleep(10000);
    }
    ASSERT_TRUE(shown.id) << "the window never mapped";
    // The mapped size is the face's size, 120×80.
    EXPECT_EQ(shown.width, 120);
    EXPECT_EQ(shown.height, 80);
    EXPECT_EQ(shown.title, "x11-view");
    EXPECT_TRUE(shown.pixels == ours) << "the server shows something else than the window's buffer";
    // The window manager's close.
    Display* dpy = XOpenDisplay(display.c_str());
    ASSERT_TRUE(dpy);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = shown.id;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    XSendEvent(dpy, shown.id, False, NoEventMask, &e);
    XCloseDisplay(dpy);
    // Waits for the on-close actor to change `closed` from "0"; the check at the end expects
    // exactly one close.
    for (int tries = 0; tries < 1500 && run("closed") == "0"; tries++) {
        drain();
        usleep(10000);
    }
    EXPECT_EQ(run("closed"), "1");
    stop();
    // The same faces on the headless port paint the same pixels.
    wl::init(wl::headless::make());
    start();
    run(faces);
    drain();
    const std::vector<uint32_t> headless = buffer(window());
    EXPECT_TRUE(headless == ours) << "the ports paint differently";
    // The point (15,15) is in the red panel (10..60, 10..40) and not under the blue one, which
    // starts at 40x25; 200.40.40 is 0xC8, 0x28, 0x28.
    EXPECT_EQ(headless[size_t(15 * 120 + 15)], 0xFFC82828u) << "the first panel";
    // The point (50,40) is in the green grandchild at 45x30–65x50; 40.180.60 gives 0xFF28B43C.
    EXPECT_EQ(headless[size_t(40 * 120 + 50)], 0xFF28B43Cu) << "the grandchild";
    stop();
}

// A compositing manager is whoever owns _NET_WM_CM_S0: a stand-in takes it.
TEST_F(X11View, ALayeredTopLevelHasAlphaUnderACompositor) {
    // With `composited`, a second connection owns _NET_WM_CM_S0 through a 1x1 window and syncs
    // before the port opens. The connection stays open until the port has shut down, and closing
    // it drops the ownership before the call without a compositor.
    auto depth_of = [&](bool composited) {
        Display* cm = composited ? XOpenDisplay(display.c_str()) : nullptr;
        if (cm) {
            const Window owner = XCreateSimpleWindow(cm, DefaultRootWindow(cm), 0, 0, 1, 1, 0, 0, 0);
            XSetSelectionOwner(cm, XInternAtom(cm, "_NET_WM_CM_S0", False), owner, CurrentTime);
            XSync(cm, False);
        }
        std::string error;
        wl::init(wl::open_port(error));
        wl::register_class({"Glass", 0, wl::def_window_proc, 0, 0});
        // A layered popup titled "x11-glass": the depth of its server window is the visual the
        // port picked.
        const wl::Hwnd h = wl::create_window(wl::ws_ex::layered, "Glass", "x11-glass", wl::ws::popup | wl::ws::visible,
                                             10, 10, 40, 30, 0);
        wl::x11::sync(wl::port());
        int depth = 0;
        Display* dpy = XOpenDisplay(display.c_str());
        // Polls the root's children for up to 500 rounds, 10 ms apart, until the named window
        // exists and gives a depth that is not 0.
        for (int tries = 0; tries < 500 && !depth; tries++) {
            Window root_back, parent, *kids = nullptr;
            unsigned n = 0;
            XQueryTree(dpy, DefaultRootWindow(dpy), &root_back, &parent, &kids, &n);
            for (unsigned i = 0; i < n; i++) {
                char* name = nullptr;
                if (XFetchName(dpy, kids[i], &name) && name) {
                    XWindowAttributes a;
                    if (std::strcmp(name, "x11-glass") == 0 && XGetWindowAttributes(dpy, kids[i], &a)) depth = a.depth;
                    XFree(name);
                }
            }
            if (kids) XFree(kids);
            if (!depth) usleep(10000);
        }
        XCloseDisplay(dpy);
        (void)h;
        wl::shutdown();
        if (cm) XCloseDisplay(cm);
        return depth;
    };
    // 32 bits means a visual with alpha; 24 is the ordinary one.
    EXPECT_EQ(depth_of(true), 32);
    EXPECT_EQ(depth_of(false), 24);
}

}  // namespace
