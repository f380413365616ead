// Pixel goldens of the console's own windows at 96 and 144 DPI: the About
// box and the Settings dialog. ORU_UPDATE_GOLDENS=1 writes the goldens; a
// differing image is kept beside its golden as NAME.actual.png.
#include "gui_console_fixture.h"

#include <cairo.h>
#include <cstdio>

using namespace oru;

namespace {

// The screen's pixels while a menu is open: a timer taken during the menu's
// own loop captures them and ends the menu.
wl::Rect menu_shot_rect;
cairo_surface_t* menu_shot = nullptr;
void take_menu_shot(wl::Hwnd h, uint32_t, uint64_t id, uint32_t) {
    wl::kill_timer(h, id);
    menu_shot = wl::capture_screen(menu_shot_rect);
    wl::end_menu();
}

class GuiConsoleGolden : public test::GuiConsole, public ::testing::WithParamInterface<int32_t> {
protected:
    int32_t dpi() const override { return GetParam(); }

    // Shows the window face the expression makes, without waiting, and
    // compares its pixels with golden/gui-console/NAME-DPI.png.
    std::string golden_stem(const std::string& name) {
        return std::string(ORU_CONSOLE_GOLDENS) + "/" + name + "-" + std::to_string(dpi());
    }
    // Compares the image in `img` with the golden of that name.
    void compare(const std::string& name) {
        const std::string stem = golden_stem(name);
        const std::string golden = stem + ".png", actual = stem + ".actual.png";
        const char* update = std::getenv("ORU_UPDATE_GOLDENS");
        const bool updating = update && std::string(update) == "1";
        EXPECT_EQ(run("save to file! \"" + (updating ? golden : actual) + "\" img true"), "true");
        if (updating) return;
        const std::string same = run("equal? img load to file! \"" + golden + "\"");
        EXPECT_EQ(same, "true") << "compare " << actual << " with " << golden;
        if (same == "true") std::remove(actual.c_str());
    }
    void check(const std::string& name, const std::string& window) {
        ASSERT_EQ(run("w: " + window + " w/offset: 10x10 view/no-wait/flags w [no-title] "
                      "loop 10 [system/view/platform/do-event-loop true] img: to image! w unview/only w "
                      "image? img"),
                  "true");
        compare(name);
    }
};

TEST_P(GuiConsoleGolden, About) {
    // The version line changes with every build: a fixed one is drawn.
    check("about", "also b: gui-console-ctx/make-about b/pane/2/text: \"Build 0.6.6 - 13-Dec-2026\"");
}

// The menu bar with File open, over the window (its console face hidden:
// what it paints is not the menu's).
TEST_P(GuiConsoleGolden, WindowMenu) {
    run("gui-console-ctx/console/visible?: false gui-console-ctx/win/offset: 20x20");
    pump();
    const wl::Rect r = wl::get_window_rect(window());
    const int32_t w = 200 * dpi() / 96, h = 120 * dpi() / 96;
    menu_shot_rect = {r.left, r.top, r.left + w, r.top + h};
    wl::set_timer(window(), 77, 10, take_menu_shot);
    wl::headless::click({r.left + 10 * dpi() / 96, r.top + 10 * dpi() / 96});  // on "File" in the bar
    pump();
    ASSERT_NE(menu_shot, nullptr) << "the menu's loop ran the timer";
    const std::string png = golden_stem("window-menu") + ".tmp.png";
    cairo_surface_write_to_png(menu_shot, png.c_str());
    cairo_surface_destroy(menu_shot);
    menu_shot = nullptr;
    EXPECT_EQ(run("img: load to file! \"" + png + "\" delete to file! \"" + png + "\" img/size"),
              run("as-pair " + std::to_string(w) + " " + std::to_string(h)));
    compare("window-menu");
}

TEST_P(GuiConsoleGolden, Settings) { check("settings", "gui-console-ctx/make-settings"); }

INSTANTIATE_TEST_SUITE_P(Dpi, GuiConsoleGolden, ::testing::Values(96, 144));

}  // namespace
