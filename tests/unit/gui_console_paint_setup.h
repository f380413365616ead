// Helpers of the painting and mouse tests, over the console the fixture
// launched: short names for its faces and terminal, lines put into the ring
// directly (as printing would) with their hidden-input masks, an ask shown
// without running its loop, the view moved to a line with the scroller in
// step, and a smaller window for small pictures. Oru text, evaluated after
// the launch.
#pragma once

#include "gui_console_fixture.h"

#include <cstdlib>
#include <string>

namespace oru::test {

inline constexpr const char* console_paint_setup = R"(
    ctx: gui-console-ctx
    t: ctx/terminal
    console: ctx/console
    caret: ctx/caret
    win: ctx/win
    add-test-line: func [s [string!] mask [integer!]] [
        append t/lines s
        append t/nlines 1
        append t/heights t/line-h
        append t/flags mask
        t/line-cnt: t/line-cnt + 1
    ]
    ;-- An ask showing `prompt` and `typed`, the caret at its end.
    start-ask: func [prompt [string!] typed [string!] mask [integer!]] [
        add-test-line rejoin [prompt typed] mask
        t/line: skip last t/lines length? prompt
        t/pos: length? typed
        t/ask?: true
    ]
    ;-- Shows the ring from line n, the scroller in step (lines of one row).
    show-from: func [n [integer!]] [
        t/top: n
        t/scroll-y: 0
        ctx/scroller/max-size: t/line-cnt - 1 + t/page-cnt
        ctx/scroller/position: n
        settle
    ]
    settle: does [system/view/platform/redraw console loop 5 [system/view/platform/do-event-loop true]]
    ;-- The window and the console at a size of the test's choosing.
    resize-console: func [size [pair!]] [
        win/size: size
        console/size: size
        t/resize size
        t/adjust-console-size size
        settle
    ]
)";

// A launched console with the helpers above and a window of 400x200 (a
// page of a few lines): the start of the painting tests.
class GuiConsolePainted : public GuiConsole {
public:
    void SetUp() override {
        GuiConsole::SetUp();
        // The console's faces, its init, the configuration and the sizes.
        for (int n : {1, 2, 6, 7, 8, 9, 15}) ASSERT_TRUE(step_done(n)) << "launch step " << n;
        ASSERT_EQ(run(std::string(console_paint_setup) + " 'ok"), "ok");
        run("resize-console 400x200");
    }
    int num(const std::string& text) { return std::atoi(run(text).c_str()); }
};

}  // namespace oru::test
