// Controls drawn at 144 DPI on the headless port, compared pixel for pixel
// with a golden PNG (ORU_UPDATE_GOLDENS=1 writes it; a differing image is
// kept beside it as NAME.actual.png). The text comes from the DejaVu fonts
// alone: this executable runs with the draw tests' fonts.conf.
#include "boot/start.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "../unit/support.h"
#include "view/backend/init.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace oru;

namespace {

class ControlsAt144 : public ::testing::Test {
public:
    void SetUp() override {
        wl::init(wl::headless::make({{0, "screen-1", {0, 0, 1024, 768}, {0, 0, 1024, 768}, 144}}));
        test::start_language();
        base = stack::top;
    }
    void TearDown() override {
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
    }
    std::string run(const std::string& text) {
        return test::run_text(base, text, "mold/flat get/any 'r");
    }
    Cell* base = nullptr;
};

TEST_F(ControlsAt144, ButtonsListAndEditMatchTheirGolden) {
    const std::string golden = std::string(ORU_GOLDENS) + "/controls-144.png";
    const std::string actual = std::string(ORU_GOLDENS) + "/controls-144.actual.png";
    const char* update = std::getenv("ORU_UPDATE_GOLDENS");
    run("system/view/platform/init");
    const std::string made = run(R"(
        f: make font! [name: "DejaVu Sans" size: 9]
        win: make face! [type: 'window offset: 20x20 size: 200x110 color: 255.255.255 pane: reduce [
            make face! [type: 'button offset: 5x5 size: 60x24 text: "Push" font: f]
            make face! [type: 'check offset: 5x35 size: 70x20 text: "Yes" data: true font: f]
            make face! [type: 'radio offset: 5x58 size: 70x20 text: "One" data: true font: f]
            make face! [type: 'field offset: 5x82 size: 90x22 text: "Field" font: f]
            make face! [type: 'text-list offset: 100x5 size: 95x99 font: f
                data: ["one" "two" "three" "four" "five" "six" "seven" "eight"] selected: 2]
        ]]
        view/no-wait win
        loop 10 [system/view/platform/do-event-loop true]
        img: to image! win
        unview win
        img/size)");
    EXPECT_EQ(made, "300x165") << "the window's pixels at 144 DPI";
    std::string file = update && std::string(update) == "1" ? golden : actual;
    EXPECT_EQ(run("save to file! \"" + file + "\" img  true"), "true");
    if (update && std::string(update) == "1") return;
    const std::string same = run("equal? img load to file! \"" + golden + "\"");
    EXPECT_EQ(same, "true") << "compare " << actual << " with " << golden;
    if (same == "true") std::remove(actual.c_str());
}

}  // namespace
