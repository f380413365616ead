// The GUI console's pixels at 96 and 144 DPI on the headless port, compared
// with golden PNGs (ORU_UPDATE_GOLDENS=1 writes them; a differing image is
// kept beside its golden as NAME.actual.png): highlighted lines with a
// selection across lines, a hidden input and the caret; the same in dark
// colours and a zoomed font; the context menu open over the console.
#include "gui_console_fixture.h"
#include "gui_console_paint_setup.h"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace oru;

namespace {

// The open context menu's pixels (the window at the point it opened at),
// taken by a timer that fires once the menu's loop has handled its queued
// keys; the menu is then closed.
wl::Point menu_at;
cairo_surface_t* menu_shot = nullptr;
void shoot_menu(wl::Hwnd h, uint32_t, uint64_t id, uint32_t) {
    wl::kill_timer(h, id);
    const wl::Hwnd popup = wl::window_from_point({menu_at.x + 2, menu_at.y + 2});
    if (!menu_shot && popup && popup != h && !wl::get_parent(popup)) menu_shot = wl::capture_screen(wl::get_window_rect(popup));
    wl::end_menu();
}

// Two ARGB32 images hold the same pixels.
bool same_pixels(cairo_surface_t* a, cairo_surface_t* b) {
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return false;
    for (int y = 0; y < h; y++)
        if (std::memcmp(cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a),
                        cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b), size_t(w) * 4))
            return false;
    return true;
}

class ConsolePixels : public test::GuiConsole, public ::testing::WithParamInterface<int> {
public:
    int32_t dpi() const override { return GetParam(); }
    void SetUp() override {
        test::GuiConsole::SetUp();
        // The console's faces, its init, the configuration and the sizes.
        for (int n : {1, 2, 6, 7, 8, 9}) ASSERT_TRUE(step_done(n)) << "launch step " << n;
        ASSERT_EQ(run(std::string(test::console_paint_setup) + " 'ok"), "ok");
        // Highlighted source, output, a long line that wraps, a hidden
        // input, a selection from the second line into the fourth, and an
        // ask with its caret after "pri", in a window of 400x200.
        ASSERT_EQ(run(R"(
            resize-console 400x200
            t/color?: true
            add-test-line {>> x: 1 + 2.5 ; sum of "two"} 0
            add-test-line "== 3.5" 0
            add-test-line "A line long enough to wrap onto a second row of the console face, shown in two rows" 0
            add-test-line "Password: secret" 10
            start-ask ">> " {print "hi"} 0
            t/pos: 3
            append t/selects [2 4 4 6]
            show-from 1
            'ok)"),
                  "ok");
    }

    // The window's pixels against NAME-DPI.png.
    void compare(const std::string& name, const std::string& image = "to image! win") {
        const std::string stem = std::string(ORU_CONSOLE_GOLDENS) + "/" + name + "-" + std::to_string(GetParam());
        const std::string golden = stem + ".png", actual = stem + ".actual.png";
        const char* update = std::getenv("ORU_UPDATE_GOLDENS");
        const bool updating = update && std::string(update) == "1";
        // Layered faces (the caret) render at most 60 times a second, on a
        // timer of their own: let its ticks come.
        for (int i = 0; i < 3; i++) {
            clock.advance_ms(50);
            pump();
        }
        ASSERT_EQ(run("img: " + image + " image? img"), "true");
        EXPECT_EQ(run("save to file! \"" + (updating ? golden : actual) + "\" img true"), "true");
        if (updating) return;
        const std::string same = run("equal? img load to file! \"" + golden + "\"");
        EXPECT_EQ(same, "true") << "compare " << actual << " with " << golden;
        if (same == "true") std::remove(actual.c_str());
    }
};

TEST_P(ConsolePixels, HighlightingSelectionHiddenInputAndCaret) {
    EXPECT_EQ(run("caret/enabled?"), "true");
    compare("console-light");
}

// Dark colours through the theme and the font's colour, and the font two
// sizes larger by Ctrl+wheel; the caret in a light colour.
TEST_P(ConsolePixels, DarkColoursAndZoom) {
    run(R"(put t/theme 'foreground [220.220.220]
        put t/theme 'background [30.30.34]
        put t/theme 'selected [90.90.140]
        t/update-theme
        ctx/font/color: 220.220.220
        ctx/caret-clr: 240.240.240.1 caret/color: ctx/caret-clr)");
    const wl::Hwnd h = console();
    wl::headless::move(wl::client_to_screen(h, {100, 100}));
    wl::headless::key(wl::vk::lcontrol, true);
    wl::headless::wheel(120);
    wl::headless::wheel(120);
    pump();
    wl::headless::key(wl::vk::lcontrol, false);
    EXPECT_EQ(run("t/box/font/size"), "13");
    run("settle");
    compare("console-dark-zoom");
}

// A right click opens the context menu: Copy and Paste with their
// shortcuts, a separator, Select All; Down highlights Copy.
TEST_P(ConsolePixels, TheContextMenu) {
    const wl::Hwnd h = console();
    const wl::Point at = wl::client_to_screen(h, {60, 40});
    menu_at = at;
    // Queued after the click, Down reaches the menu's own loop and
    // highlights Copy; the timer fires once the queue is empty.
    wl::headless::click(at, 3);
    wl::input_key(wl::vk::down, 0, false, true, "");
    wl::set_timer(wl::get_parent(h), 0x7E57, 10, shoot_menu);
    pump();
    ASSERT_NE(menu_shot, nullptr) << "the menu opened and highlighted an item";
    const std::string stem = std::string(ORU_CONSOLE_GOLDENS) + "/console-menu-" + std::to_string(GetParam());
    const std::string golden = stem + ".png", actual = stem + ".actual.png";
    const char* update = std::getenv("ORU_UPDATE_GOLDENS");
    if (update && std::string(update) == "1") {
        EXPECT_EQ(cairo_surface_write_to_png(menu_shot, golden.c_str()), CAIRO_STATUS_SUCCESS);
    } else {
        cairo_surface_t* want = cairo_image_surface_create_from_png(golden.c_str());
        const bool same = cairo_surface_status(want) == CAIRO_STATUS_SUCCESS && same_pixels(menu_shot, want);
        if (!same) cairo_surface_write_to_png(menu_shot, actual.c_str());
        EXPECT_TRUE(same) << "compare " << actual << " with " << golden;
        cairo_surface_destroy(want);
    }
    cairo_surface_destroy(menu_shot);
    menu_shot = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Dpi, ConsolePixels, ::testing::Values(96, 144),
                         [](const ::testing::TestParamInfo<int>& p) { return "at" + std::to_string(p.param); });

}  // namespace
