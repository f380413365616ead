// A test that runs the language with its GUI on the fixture's Xvfb server.
// It is skipped without the server; start() boots the language (its base:
// the stack top after the boot), stop() takes the GUI, the window layer and
// the runtime down again, so one test can start and stop several times.
#pragma once

#include "boot/start.h"
#include "runtime/stack.h"
#include "support.h"
#include "tests/x11/xvfb_display.h"
#include "view/backend/init.h"
#include "view/backend/wl/wl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace oru::test {

class X11LanguageTest : public ::testing::Test {
protected:
    std::string display;
    Cell* base = nullptr;
    // The fontconfig file the test lays its text out with (null: the
    // system's).
    explicit X11LanguageTest(const char* fonts = nullptr) : fonts_(fonts) {}
    void SetUp() override {
        display = xvfb_display();
        if (display.empty()) GTEST_SKIP() << "no Xvfb from the test fixture";
        setenv("DISPLAY", display.c_str(), 1);
        if (fonts_) setenv("FONTCONFIG_FILE", fonts_, 1);
        unsetenv("ORU_GUI");
    }
    void start() {
        start_language();
        base = stack::top;
    }
    void stop() {
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
    }

private:
    const char* fonts_;
};

}  // namespace oru::test
