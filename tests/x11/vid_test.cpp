// Laid-out windows on the X server of the test fixture: a window of every
// kind of face that has a native view, and a rich-text face with each of
// its styles, shown with view; the server shows what the window's buffer
// holds, and the headless port paints the same pixels. The screenshots are
// left in the test's directory (vid-gallery.png, vid-gallery-headless.png)
// for a person to look at.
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
#include <fstream>
#include <unistd.h>

using namespace oru;

namespace {

// Each `return` starts a new row of faces. The title "vid-gallery" is what server_pixels searches
// for, and view/no-wait returns at once, so the test pumps events itself with drain.
constexpr const char* gallery = R"(
    win: layout [
        title "vid-gallery"
        text "text" button "button" field "field" check "check" radio "radio" toggle "toggle" return
        h1 "h1" h2 "h2" h3 "h3" h4 "h4" h5 "h5" return
        base 40x40 "base" box 40x40 image 40x40 panel 220.220.240 [text "in a panel"] group-box [text "grouped"] return
        rich-text 330x60 data [
            b "bold" /b " " i "italic" /i " " u "under" /u " " s "strike" /s " " 255.0.0 ["red"] " "
            0.0.255.128 ["translucent"] " " f 16 "big" /f " " f "DejaVu Serif" "serif" /f " "
            bg 255.255.0 ["backdrop"] " and a line long enough to wrap in its box"
        ]
    ]
    view/no-wait win
)";

class X11Vid : public test::X11LanguageTest {
protected:
    // The fixture sets FONTCONFIG_FILE to ORU_VID_FONTS, so both ports lay text out with the same
    // fonts.
    X11Vid() : X11LanguageTest(ORU_VID_FONTS) {}
    // Puts the stack back at base and restores the frame top afterwards, so an evaluation that
    // fails leaves neither grown for the next one.
    void run(const std::string& text) {
        stack::top = stack::arguments = base;
        CallFrame* frames = stack::frame_top;
        EXPECT_EQ(test::evaluate(text), 0u) << text;
        stack::frame_top = frames;
        stack::arguments = stack::top = base;
    }
    // Calls do-event-loop with true again and again until it returns a falsy value, which handles
    // the events that are already waiting.
    void drain() { run("while [system/view/platform/do-event-loop true] []"); }
    wl::Hwnd window() { return gui::face_handle(*context::global_slot(symbol::make("win"))); }
    // Returns the surface's pixels tightly packed, row by row, since the stride can be wider than
    // a row, and reports the size through `w` and `ht`.
    static std::vector<uint32_t> buffer(wl::Hwnd h, int& w, int& ht) {
        cairo_surface_t* s = wl::surface(h);
        cairo_surface_flush(s);
        w = cairo_image_surface_get_width(s), ht = cairo_image_surface_get_height(s);
        std::vector<uint32_t> out(size_t(w) * size_t(ht));
        for (int y = 0; y < ht; ++y)
            std::memcpy(&out[size_t(y) * size_t(w)], cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s),
                        size_t(w) * 4);
        return out;
    }
    static void save(const std::vector<uint32_t>& pixels, int w, int h, const char* file) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        // Cairo needs a flush before the data is written directly and mark_dirty after it; the PNG
        // goes to the current directory.
        cairo_surface_flush(s);
        for (int y = 0; y < h; ++y)
            std::memcpy(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s), &pixels[size_t(y) * w],
                        size_t(w) * 4);
        cairo_surface_mark_dirty(s);
        cairo_surface_write_to_png(s, file);
        cairo_surface_destroy(s);
    }
};

// The pixels the server shows of the window titled `title` (XGetImage), or
// nothing while it is not mapped.
std::vector<uint32_t> server_pixels(const std::string& display, const char* title) {
    std::vector<uint32_t> out;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return out;
    // Only the root's direct children are searched, by exact title; with no window manager, the
    // top-level is one of them.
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
    // A window that is not yet viewable gives an empty list, which the loop below takes as "not
    // shown yet".
    if (found && XGetWindowAttributes(dpy, found, &a) && a.map_state == IsViewable)
        if (XImage* image = XGetImage(dpy, found, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x) out.push_back(0xFF000000u | uint32_t(XGetPixel(image, x, y)));
            XDestroyImage(image);
        }
    XCloseDisplay(dpy);
    return out;
}

TEST_F(X11Vid, EveryStyleAndRichTextAsTheHeadlessPortPaintsThem) {
    start();
    run(gallery);
    const wl::Hwnd h = window();
    ASSERT_TRUE(h);
    EXPECT_STREQ(wl::port().name(), "x11");
    int w = 0, ht = 0;
    std::vector<uint32_t> ours, shown;
    // Up to 1500 rounds 10 ms apart: each one handles events, syncs the port, then compares the
    // server's picture with the buffer.
    for (int tries = 0; tries < 1500; tries++) {
        drain();
        wl::x11::sync(wl::port());
        ours = buffer(h, w, ht);
        shown = server_pixels(display, "vid-gallery");
        if (!shown.empty() && shown == ours) break;
        usleep(10000);
    }
    ASSERT_FALSE(shown.empty()) << "the window never mapped";
    EXPECT_TRUE(shown == ours) << "the server shows something else than the window's buffer";
    // The server's picture is saved whether or not it matched, for a person to look at.
    save(shown, w, ht, "vid-gallery.png");
    stop();

    // The headless port is installed before the language starts again, so the same layout is made
    // on it.
    wl::init(wl::headless::make());
    start();
    run(gallery);
    // The headless port has no server to wait for, so one round of events paints the window.
    drain();
    int hw = 0, hh = 0;
    const std::vector<uint32_t> headless = buffer(window(), hw, hh);
    save(headless, hw, hh, "vid-gallery-headless.png");
    // The window's size must match between the ports before the pixels are compared.
    EXPECT_EQ(hw, w);
    EXPECT_EQ(hh, ht);
    EXPECT_TRUE(headless == ours) << "the ports paint differently";
    stop();
}

}  // namespace
