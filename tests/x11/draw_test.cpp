// Drawing into a window on the X11 port against the fixture's Xvfb: a
// face's draw block with a gradient, text, a clip and a shadow gives the
// same buffer as on the headless port, and the server shows that buffer.
#include "boot/start.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/handle.h"
#include "runtime/resources.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "unit/support.h"
#include "view/backend/events.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/window_proc.h"
#include "view/backend/wl/headless.h"
#include "view/backend/wl/select.h"
#include "view/backend/wl/x11.h"

#include "tests/x11/xvfb_display.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace oru;
using namespace oru::wl;

namespace {

// The window's client size: create_window, the face's `size: 120x80`, the server read and every
// pixel index below use it, so a change here must also change the face text in draw_window.
constexpr int width = 120, height = 80;

// The face's drawing: a gradient, text in a font, a clip and a shadow.
const char* picture = R"(
    f: make object! [name: "DejaVu Sans" size: 10 style: 'bold color: none state: none]
    win/draw: [
        pen off fill-pen linear 255.0.0 0.0.255 box 4x4 56x36
        pen 0.0.0 font f text 62x6 "Xy gradient"
        clip 8x42 48x74 [fill-pen 0.160.0 circle 28x58 26]
        shadow 3x3 4 0 0.0.0.100 fill-pen 255.200.0 box 66x40 110x70 6
    ]
)";

// Draws the picture into a window of the running port; its buffer once
// `shown` says the port shows it.
std::vector<uint32_t> draw_window(std::function<bool(Hwnd, const std::vector<uint32_t>&)> shown) {
    // Every evaluation starts and ends with the stack at this top, so the scripts leave nothing on
    // it between calls.
    Cell* base = stack::top;
    auto run = [&](const std::string& text) {
        stack::top = stack::arguments = base;
        EXPECT_EQ(test::evaluate(text), 0u) << text;
        stack::arguments = stack::top = base;
    };
    // The class background 0xFFF0F0F0 is what the picture leaves unpainted, and the pixel checks
    // in the test expect it there.
    register_class({"OruWindow", cs::dblclks, gui::window_proc, 0, 0xFFF0F0F0});
    gui::reset_input_state();
    // The title "x11-draw" is what window_named searches for on the server.
    const Hwnd h = create_window(0, "OruWindow", "x11-draw", ws::visible | ws::caption, 100, 100, width, height, 0);
    run(R"(win: make object! [
        type: 'window offset: 0x0 size: 120x80 text: none image: none color: none menu: none
        data: none enabled?: true visible?: true selected: none flags: none options: none
        parent: none pane: copy [] state: reduce [none 0 none false] rate: none edge: none para: none
        font: none actors: none extra: none draw: none
    ])");
    // Evaluating "win" leaves the face at the arguments base; it is copied out before the reset
    // lets the next evaluation overwrite that cell.
    stack::top = stack::arguments = base;
    test::evaluate("win");
    const Cell face = *stack::arguments;
    stack::arguments = stack::top = base;
    *block::rs_abs_at_for_write(*gui::face::field(face, gui::face::state), 0) = handle::make(h, handle::klass::window);
    set_long(h, gui::face::face_slot, slot_table::add(face));
    // The draw block is set only after the window and the face are linked.
    run(picture);
    // Marks the whole client area dirty, so a paint of the draw block is queued.
    invalidate_rect(h, nullptr, false);
    std::vector<uint32_t> pixels;
    // A 10 ms timer makes get_message below return at least that often, even when the server sends
    // nothing; it is killed before returning.
    set_timer(0, 999, 10);
    const uint32_t end = now_ms() + 15000;
    Msg m;
    while (now_ms() < end) {
        // Handles every queued message, paints included, without waiting.
        while (peek_message(m, true)) {
            translate_message(m);
            dispatch_message(m);
        }
        // The surface's stride can be wider than 120 pixels, so each row is copied on its own into
        // a tightly packed 120×80 buffer.
        cairo_surface_t* s = surface(h);
        cairo_surface_flush(s);
        pixels.assign(size_t(width) * height, 0);
        for (int y = 0; y < height; ++y)
            std::memcpy(&pixels[size_t(y) * width], cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s),
                        size_t(width) * 4);
        // The headless call passes a check that always says yes, so it returns after the first
        // round of messages.
        if (shown(h, pixels)) break;
        // Waits for the next message, the timer's at the latest; a result of 0 or less ends the
        // loop with the last buffer.
        if (get_message(m) <= 0) break;
        translate_message(m);
        dispatch_message(m);
    }
    kill_timer(0, 999);
    return pixels;
}

// What the server shows in the window, each pixel 0xFFRRGGBB.
std::vector<uint32_t> server_pixels(const std::string& display, Window id) {
    // Reads the window on a second connection; the result stays empty when that connection or the
    // image fails, which never equals a full buffer.
    std::vector<uint32_t> out;
    Display* other = XOpenDisplay(display.c_str());
    if (!other) return out;
    if (XImage* image = XGetImage(other, id, 0, 0, width, height, AllPlanes, ZPixmap)) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) out.push_back(0xFF000000u | uint32_t(XGetPixel(image, x, y)));
        XDestroyImage(image);
    }
    XCloseDisplay(other);
    return out;
}

Window window_named(const std::string& title) {
    // An anchored regex for the exact title; head -1 keeps the first match, and no match gives 0.
    FILE* p = popen(("xdotool search --name '^" + title + "$' 2>/dev/null | head -1").c_str(), "r");
    if (!p) return 0;
    unsigned long v = 0;
    if (fscanf(p, "%lu", &v) != 1) v = 0;
    pclose(p);
    return Window(v);
}

TEST(X11Draw, AFacesDrawingIsTheSameOnTheServerAndHeadless) {
    const std::string display = test::xvfb_display();
    if (display.empty()) GTEST_SKIP() << "no Xvfb from the test fixture";
    // The text's fonts: the same DejaVu faces as the draw script tests.
    setenv("FONTCONFIG_FILE", ORU_DRAW_FONTS, 1);
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("ORU_GUI");
    // Clears the server's resources, so an Xft.dpi left behind cannot change the DPI the picture
    // is drawn at.
    std::system("xrdb -remove 2>/dev/null");
    test::start_language();
    std::string error;
    auto port = open_port(error);
    ASSERT_TRUE(port) << error;
    init(std::move(port));
    Window xid = 0;
    std::vector<uint32_t> shown;
    // Done once the server shows the buffer: the window is found by its title, a sync makes sure
    // the port's requests have reached the server, and `shown` keeps the last server read for the
    // check at the end.
    const std::vector<uint32_t> x11 = draw_window([&](Hwnd, const std::vector<uint32_t>& buffer) {
        if (!xid) xid = window_named("x11-draw");
        if (!xid) return false;
        x11::sync(wl::port());
        shown = server_pixels(display, xid);
        return shown == buffer;
    });
    shutdown();
    // The same language runtime, now on the headless port, draws the same face again.
    init(headless::make());
    const std::vector<uint32_t> headless = draw_window([](Hwnd, const std::vector<uint32_t>&) { return true; });
    shutdown();
    runtime_shutdown();
    ASSERT_EQ(headless.size(), size_t(width * height));
    EXPECT_TRUE(x11 == headless) << "the X11 port's buffer differs from the headless one";
    EXPECT_TRUE(shown == x11) << "the server shows something else";
    auto at = [&](int x, int y) { return headless[size_t(y * width + x)]; };
    // The gradient runs from 255.0.0 to 0.0.255 across the box from x 4 to 56, so red at x 6 is
    // greater than at x 54.
    EXPECT_GT(at(6, 20) >> 16 & 0xFF, at(54, 20) >> 16 & 0xFF) << "red fades across the box";
    // The point (10,44) lies inside the clip 8x42–48x74 and 22.8 from the circle's centre 28x58,
    // within its radius of 26; 0.160.0 gives 0xFF00A000.
    EXPECT_EQ(at(10, 44), 0xFF00A000u) << "the clipped circle inside the clip";
    // The point x 6 is left of the clip's edge at x 8, so only the class background shows there.
    EXPECT_EQ(at(6, 44), 0xFFF0F0F0u) << "and nothing of it outside";
    // The shadow's 3x3 offset moves it to 69x43–113x73, past the box's corner at 110x70, so
    // (112,72) is shadow only.
    EXPECT_NE(at(112, 72), 0xFFF0F0F0u) << "the shadow beyond the box";
    // Counts pixels with a blue channel below 0x80 in the text's area: the background's blue is
    // 0xF0, and the black pen's text pulls it down.
    int dark = 0;
    for (int y = 4; y < 20; y++)
        for (int x = 62; x < 118; x++) dark += (at(x, y) & 0xFF) < 0x80;
    EXPECT_GT(dark, 20) << "the text";
}

}  // namespace
