// Pixel goldens of the console's own windows at 96 and 144 DPI: the About
// box and the Settings dialog. ORU_UPDATE_GOLDENS=1 writes the goldens; a
// differing image is kept beside its golden as NAME.actual.png.
#include "gui_console_fixture.h"

#include <cstdio>

using namespace oru;

namespace {

class GuiConsoleGolden : public test::GuiConsole, public ::testing::WithParamInterface<int32_t> {
protected:
    int32_t dpi() const override { return GetParam(); }

    // Shows the window face the expression makes, without waiting, and
    // compares its pixels with golden/gui-console/NAME-DPI.png.
    void check(const std::string& name, const std::string& window) {
        const std::string stem = std::string(ORU_CONSOLE_GOLDENS) + "/" + name + "-" + std::to_string(dpi());
        const std::string golden = stem + ".png", actual = stem + ".actual.png";
        const char* update = std::getenv("ORU_UPDATE_GOLDENS");
        const bool updating = update && std::string(update) == "1";
        ASSERT_EQ(run("w: " + window + " w/offset: 10x10 view/no-wait/flags w [no-title] "
                      "loop 10 [system/view/platform/do-event-loop true] img: to image! w unview/only w "
                      "image? img"),
                  "true");
        EXPECT_EQ(run("save to file! \"" + (updating ? golden : actual) + "\" img true"), "true");
        if (updating) return;
        const std::string same = run("equal? img load to file! \"" + golden + "\"");
        EXPECT_EQ(same, "true") << "compare " << actual << " with " << golden;
        if (same == "true") std::remove(actual.c_str());
    }
};

TEST_P(GuiConsoleGolden, About) {
    // The version line changes with every build: a fixed one is drawn.
    check("about", "also b: gui-console-ctx/make-about b/pane/2/text: \"Build 0.6.6 - 13-Dec-2026\"");
}

TEST_P(GuiConsoleGolden, Settings) { check("settings", "gui-console-ctx/make-settings"); }

INSTANTIATE_TEST_SUITE_P(Dpi, GuiConsoleGolden, ::testing::Values(96, 144));

}  // namespace
