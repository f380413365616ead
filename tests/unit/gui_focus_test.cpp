// Focus order and alert on the headless port, with keys typed as a user
// types them: Tab and Shift+Tab move the window's focus through the focus
// order, and each of the keys that closes an alert ends its modal view.
#include "boot/start.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/window_proc.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace oru;

namespace {

std::function<void(wl::Hwnd, uint32_t)> on_message;
void watch(wl::Hwnd h, uint32_t m, wl::WParam, wl::LParam) {
    if (on_message) on_message(h, m);
}

class GuiFocus : public ::testing::Test {
public:
    void SetUp() override {
        wl::init(wl::headless::make());
        test::start_language();
        base = stack::top;
        run("system/view/platform/init log: copy []");
        gui::add_window_hook(watch);
    }
    void TearDown() override {
        on_message = nullptr;
        gui::remove_window_hook(watch);
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
    }
    std::string run(const std::string& text) {
        return test::run_text(base, text, "mold/flat get/any 'r");
    }
    Cell* base = nullptr;
};

// Tab walks field, button, field (wrapping); Shift+Tab walks back; the
// window's selected follows and the layer's focus is on that face's window.
TEST_F(GuiFocus, TabAndShiftTabWalkTheFocusOrder) {
    run(R"(win: layout [text "t" f: field "f" panel [b: button "b"] g: field "g"]
        win/selected: f
        view/no-wait win
        loop 10 [do-events/no-wait])");
    struct Step {
        bool shift;
        const char* focused;
    };
    const Step steps[] = {{false, "b"}, {false, "g"}, {false, "f"}, {true, "g"}, {true, "b"}, {true, "f"}};
    for (const Step& s : steps) {
        if (s.shift) wl::headless::key(wl::vk::shift, true);
        wl::headless::press(wl::vk::tab);
        if (s.shift) wl::headless::key(wl::vk::shift, false);
        run("loop 10 [do-events/no-wait]");
        EXPECT_EQ(run("win/selected/text"), std::string("\"") + s.focused + "\"") << s.focused;
        run("_h: win/selected");
        EXPECT_EQ(wl::get_focus(), gui::face_handle(*context::global_slot(symbol::make("_h")))) << s.focused;
    }
    run("unview/all");
}

// Each key that closes an alert, typed while its OK button has the focus,
// ends the blocking view; the script then goes on.
TEST_F(GuiFocus, AlertClosesOnItsKeys) {
    struct Key {
        uint8_t vk;
        bool control;
    };
    const Key keys[] = {{wl::vk::return_, false}, {wl::vk::escape, false}, {wl::vk::space, false}, {'O', true}};
    for (const Key& k : keys) {
        bool pressed = false;
        on_message = [&](wl::Hwnd h, uint32_t m) {
            if (pressed || m != wl::wm::paint || wl::get_parent(h) || wl::get_window_text(h) != "Message") return;
            pressed = true;
            if (k.control) wl::headless::key(wl::vk::control, true);
            wl::headless::press(k.vk);
            if (k.control) wl::headless::key(wl::vk::control, false);
        };
        EXPECT_EQ(run(R"(alert "hello" append log 'after length? system/view/screens/1/pane)"), "0") << int(k.vk);
        EXPECT_TRUE(pressed);
        EXPECT_EQ(run("also copy log clear log"), "[after]");
    }
}

}  // namespace
