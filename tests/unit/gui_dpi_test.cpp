// DPI scaling, DPI scopes, screens, the child at a point and the clock of
// the backend on the headless port with monitors at 96 and 144 DPI.
#include "view/backend/dpi.h"
#include "view/backend/utils.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace oru;
using namespace oru::wl;

namespace {

LResult proc(Hwnd h, uint32_t m, WParam wp, LParam lp) { return def_window_proc(h, m, wp, lp); }

class GuiDpi : public ::testing::Test {
protected:
    ManualClock clock;
    void SetUp() override {
        init(headless::make({{0, "left", {0, 0, 1024, 768}, {0, 0, 1024, 768}, 96},
                             {0, "right", {1024, 0, 2048, 768}, {1024, 0, 2048, 768}, 144}}),
             &clock);
        register_class({"OruWindow", 0, proc, 0, 0});
        gui::set_dpi(96);
        gui::dpi_state().scope_depth = 0;
    }
    void TearDown() override { shutdown(); }
};

TEST_F(GuiDpi, ScalingRoundsAndStaysInRange) {
    gui::set_dpi(144);
    EXPECT_EQ(gui::dpi_scale(3), 5);
    EXPECT_NEAR(gui::dpi_unscale(5), 3.333, 0.001);
    EXPECT_EQ(gui::dpi_scale(100), 150);
    EXPECT_EQ(gui::dpi_scale(50), 75);
    EXPECT_EQ(gui::dpi_scale(1e12), INT32_MAX);
    EXPECT_EQ(gui::dpi_scale(-1e12), INT32_MIN);
    EXPECT_EQ(gui::dpi_scale(std::nan("")), 0);
}

TEST_F(GuiDpi, ScopesReturnToTheActiveWindowsDpi) {
    Hwnd left = create_window(0, "OruWindow", "", ws::visible, 100, 100, 100, 100, 0);
    Hwnd right = create_window(0, "OruWindow", "", 0, 1200, 100, 100, 100, 0);
    set_active_window(left);
    int32_t saved = gui::enter_dpi_scope(right);
    EXPECT_EQ(gui::dpi_state().dpi, 144);
    EXPECT_EQ(gui::dpi_state().scale, 1.5);
    gui::leave_dpi_scope(saved);
    EXPECT_EQ(gui::dpi_state().dpi, 96);
    // A rectangle on the right monitor settles there.
    gui::fit_monitor_dpi(1300, 100, 100, 50);
    EXPECT_EQ(gui::dpi_state().dpi, 144);
}

TEST_F(GuiDpi, ScreensListEveryMonitorAndTheTableGrows) {
    std::vector<Monitor> many;
    for (int i = 0; i < 12; ++i)
        many.push_back({0, "m", {i * 100, 0, i * 100 + 100, 100}, {}, i % 2 ? 144 : 96});
    headless::set_monitors(many);
    std::vector<gui::Screen> screens = gui::fetch_all_screens();
    ASSERT_EQ(screens.size(), 12u);
    EXPECT_EQ(gui::monitor_table().size(), 12u);
    EXPECT_EQ(screens[11].offset, (Point{1100, 0}));
    EXPECT_EQ(screens[11].scale, 1.5);
    EXPECT_EQ(gui::monitor_table()[11].dpi, 144);
}

// A window belongs to the monitor it overlaps most, not to the one nearest
// its centre: here the short left monitor holds more of it.
TEST_F(GuiDpi, AWindowsMonitorIsTheOneItOverlapsMost) {
    headless::set_monitors({{0, "short", {0, 0, 1000, 300}, {}, 96}, {0, "tall", {1000, 0, 2000, 1000}, {}, 144}});
    EXPECT_EQ(monitor_from_point({850, 500}), 2u) << "the centre is nearer the tall one";
    const struct {
        Rect rect;
        uint32_t monitor;
    } cases[] = {
        {{600, 0, 1100, 1000}, 1},     // 400x300 on the short one, 100x1000 on the tall one
        {{900, 0, 1500, 200}, 2},      // more on the tall one
        {{-500, 50, -100, 90}, 1},     // on none: the nearest edge
        {{2100, 900, 2200, 1200}, 2},  // on none, beyond the tall one
        {{500, 500, 500, 500}, 1},     // empty: the nearest
    };
    for (const auto& c : cases)
        EXPECT_EQ(monitor_from_rect(c.rect), c.monitor) << c.rect.left << "," << c.rect.top;
    Hwnd w = create_window(0, "OruWindow", "", ws::visible, 600, 0, 500, 1000, 0);
    EXPECT_EQ(monitor_from_window(w), 1u);
    EXPECT_EQ(gui::get_window_dpi(w), 96);
    gui::set_dpi(144);
    gui::fit_monitor_dpi(400, 0, 333.4, 666.7);  // 600,0 - 1100,1000 in pixels at 144 DPI
    EXPECT_EQ(gui::dpi_state().dpi, 96);
}

// The child that a gesture lands on: the topmost direct child there that
// is visible and not transparent, disabled or not, never a grandchild.
TEST_F(GuiDpi, ChildAtAPointSkipsHiddenAndTransparentChildrenOnly) {
    Hwnd top = create_window(0, "OruWindow", "", ws::visible, 100, 100, 300, 200, 0);
    Hwnd disabled = create_window(0, "OruWindow", "", ws::child | ws::visible | ws::disabled, 10, 10, 100, 100, top);
    Hwnd inner = create_window(0, "OruWindow", "", ws::child | ws::visible, 0, 0, 50, 50, disabled);
    create_window(0, "OruWindow", "", ws::child, 0, 0, 300, 200, top);  // hidden, topmost
    create_window(ws_ex::transparent, "OruWindow", "", ws::child | ws::visible, 0, 0, 300, 200, top);
    ASSERT_TRUE(inner);
    EXPECT_EQ(gui::child_at(top, {20, 20}), disabled);
    EXPECT_EQ(gui::child_at(top, {109, 109}), disabled);
    EXPECT_EQ(gui::child_at(top, {110, 110}), top);
    EXPECT_EQ(gui::child_at(top, {250, 150}), top);
}

TEST(GuiDarkMode, WantedFromTheThemeNames) {
    EXPECT_TRUE(gui::dark_mode_wanted("Adwaita:dark", nullptr));
    EXPECT_TRUE(gui::dark_mode_wanted(nullptr, "Adwaita-dark"));
    EXPECT_FALSE(gui::dark_mode_wanted("Adwaita", "Adwaita"));
    EXPECT_FALSE(gui::dark_mode_wanted(nullptr, nullptr));
}

TEST(GuiClock, NoCapOnLongIntervals) {
    gui::Stopwatch w;
    gui::clock_start(w);
    w.start_ns -= int64_t(3600) * 1'000'000'000;  // an hour ago: past any 32-bit tick counter
    EXPECT_NEAR(gui::clock_elapsed(w), 3'600'000.0, 1000.0);
}

}  // namespace
