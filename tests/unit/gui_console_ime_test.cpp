// The input method's pre-edit window follows the console's input caret: the
// caret face's moves place it at the caret's foot, in the surface of the
// console's window (what the X port hands its input context as the spot).
#include "gui_console_fixture.h"

#include "view/backend/wl/wl.h"

using namespace oru;

namespace {

class GuiConsoleIme : public test::GuiConsole {};

TEST_F(GuiConsoleIme, ThePreeditFollowsTheInputCaret) {
    run("t: gui-console-ctx/terminal s: copy {>> } t/line: skip s 3 t/add-line s "
        "t/line-pos: length? t/lines t/pos: 0 t/ask?: true");
    wl::headless::focus(window(), true);
    pump();
    const wl::Hwnd caret = handle_of("gui-console-ctx/caret");
    ASSERT_TRUE(caret);
    ASSERT_EQ(run("gui-console-ctx/caret/enabled?"), "true");
    // The caret face's window, at its offset: the spot is its foot.
    auto foot = [&] {
        const wl::Point screen = wl::client_to_screen(caret, {0, wl::get_client_rect(caret).height()});
        const wl::Rect top = wl::get_window_rect(window());
        return wl::Point{screen.x - top.left, screen.y - top.top};
    };
    wl::headless::type("1 + 2");
    pump(50);
    ASSERT_EQ(run("head t/line"), "\">> 1 + 2\"");
    const wl::ImeSpot typed = wl::last_ime_spot();
    EXPECT_EQ(typed.top, window());
    EXPECT_EQ(typed.spot, foot());
    // Home takes the caret and the spot back to the line's start.
    wl::headless::press(wl::vk::home);
    pump(50);
    EXPECT_EQ(wl::last_ime_spot().spot, foot());
    EXPECT_LT(wl::last_ime_spot().spot.x, typed.spot.x);
    EXPECT_EQ(wl::last_ime_spot().spot.y, typed.spot.y);
}

}  // namespace
