// The GUI console launched on the headless port, for the console's tests:
// the library booted, the port started with one 1024x768 screen (96 DPI
// unless a test asks for another) and a manual clock, then launch steps 1 to
// 15 run one by one (everything but the read-eval-print loop). The
// configuration lives in a fresh temporary XDG_CONFIG_HOME, so no test reads
// or writes the user's. Text comes from the DejaVu fonts alone: CTest gives
// the executable the layout tests' fonts.conf (set here too when a test is run
// by hand), where the fixed font is DejaVu Sans Mono.
//
// A step whose routines another part of the console has not given yet raises
// internal/not-done; the fixture notes it in `skipped` and goes on, so tests
// can GTEST_SKIP what depends on it.
#pragma once

#include "boot/start.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/wl/headless.h"
#include "view/backend/wl/wl.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace oru::test {

class GuiConsole : public ::testing::Test {
protected:
    // The screen's DPI; a fixture for another one overrides it.
    virtual int32_t dpi() const { return 96; }
    // Whether SetUp runs the launch; a test that wants to set something up
    // first (a configuration file) says no and calls launch() itself.
    virtual bool launch_at_setup() const { return true; }

    void SetUp() override {
#ifdef ORU_CONSOLE_FONTS
        if (!std::getenv("FONTCONFIG_FILE")) setenv("FONTCONFIG_FILE", ORU_CONSOLE_FONTS, 1);
#endif
        char dir[] = "/tmp/oru-console-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        config_home = dir;
        setenv("XDG_CONFIG_HOME", dir, 1);
        wl::init(wl::headless::make({{0, "screen-1", {0, 0, 1024, 768}, {0, 0, 1024, 768}, dpi()}}), &clock);
        start_language();
        base = stack::top;
        ASSERT_EQ(run("system/view/platform/init none"), "none");
        if (launch_at_setup()) launch();
    }
    void TearDown() override {
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
        unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(config_home, ignored);
    }

    // Launch steps 1 to 15 in order; a step that is not done yet is noted.
    void launch() {
        for (int n = 1; n <= 15; ++n) {
            const std::string r = run("gui-console-ctx/launch-step " + std::to_string(n) + " none");
            if (r == "error not-done") skipped.push_back(n);
            else EXPECT_EQ(r, "none") << "launch step " << n;
        }
    }
    bool step_done(int n) const {
        for (int s : skipped)
            if (s == n) return false;
        return true;
    }

    // Evaluates the text with the stacks reset around it; its value molded
    // flat, or "error <id>".
    std::string run(const std::string& text) { return test::run_text(base, text, "mold/flat get/any 'r"); }

    // Runs the event loop over what is queued (and timers due at the clock).
    void pump(int times = 10) {
        run("loop " + std::to_string(times) + " [system/view/platform/do-event-loop true]");
    }

    // The native window of a face the expression gives.
    wl::Hwnd handle_of(const std::string& face) {
        run("_h: " + face);
        return gui::face_handle(*context::global_slot(symbol::make("_h")));
    }
    wl::Hwnd window() { return handle_of("gui-console-ctx/win"); }
    wl::Hwnd console() { return handle_of("gui-console-ctx/console"); }

    // The top-level's buffer: what the screen shows; empty without one.
    std::string screen() {
        cairo_surface_t* s = wl::surface(window());
        if (!s) return {};
        cairo_surface_flush(s);
        const auto* data = reinterpret_cast<const char*>(cairo_image_surface_get_data(s));
        return std::string(data, size_t(cairo_image_surface_get_stride(s)) * size_t(cairo_image_surface_get_height(s)));
    }

    // The configuration file's path in this test's folder.
    std::string config_file() const { return config_home + "/oru/console-cfg.oru"; }

    wl::ManualClock clock;
    Cell* base = nullptr;
    std::string config_home;
    std::vector<int> skipped;  // launch steps that raised not-done
};

}  // namespace oru::test
