// The console's repaint after the user's own steps: a wheel notch or a
// scroll-bar step moves the lines still shown as pixels and paints only the
// rows they uncover; a key paints only the input line's rows. After any mix
// of them the window's pixels, the caret face included, must equal a whole
// repaint of the same state; at 144 DPI, where a row is no whole number of
// pixels, the console paints whole instead, with the same result. Lines
// with descenders and a line that wraps meet the moved edges.
#include "gui_console_fixture.h"
#include "gui_console_paint_setup.h"

#include <functional>
#include <string>

using namespace oru;

namespace {

class StepRepaint : public test::GuiConsolePainted {
public:
    void SetUp() override {
        test::GuiConsolePainted::SetUp();
        if (HasFatalFailure()) return;
        // The band repaints are counted: with a move of pixels and without.
        run("moved: 0 banded: 0 move-pixels: :ctx/scroll-console "
            "ctx/scroll-console: func [f s from to edge /local r] [if r: move-pixels f s from to edge "
            "[either s = 0 [banded: banded + 1] [moved: moved + 1]] r]");
        // Output of several kinds (descenders at the rows' edges, a line
        // that wraps, tabs and wide characters), then an ask at its end
        // whose loop is this test's, with a history to browse.
        run("repeat i 60 [print [\"line\" i either odd? i [\"gjpqy_|\"] [\"^-tab \u4e2d\u6587\"]]] "
            "print append/dup copy \"\" \"wrap \" 30 "
            "t/refresh/force "
            "insert clear system/console/history [\"first entry\" \"a second, longer entry\"] "
            "t/do-ask-loop: func [/no-wait] [] "
            "t/ask \">> \" none false t/ask?: true ctx/show-caret "
            "settle");
        wl::headless::move(wl::client_to_screen(console(), {100, 100}));
    }

    static void with(uint8_t modifier, uint8_t vk) {
        wl::headless::key(modifier, true);
        wl::headless::press(vk);
        wl::headless::key(modifier, false);
    }
    void page(uint32_t code) { wl::post_message(console(), wl::wm::vscroll, code, 0); }

    // Runs each step, then compares the screen with a whole repaint of the
    // state the step left.
    void check() {
        const struct {
            const char* name;
            std::function<void()> step;
        } steps[] = {
            {"typing", [] { wl::headless::type("print 1 + 2"); }},
            {"Backspace", [] { wl::headless::press(wl::vk::back); }},
            {"history up", [] { wl::headless::press(wl::vk::up); }},
            {"history up again", [] { wl::headless::press(wl::vk::up); }},
            {"history down", [] { wl::headless::press(wl::vk::down); }},
            {"a selection on the input", [] { with(wl::vk::lshift, wl::vk::home); }},
            {"typing over it", [] { wl::headless::type("abc"); }},
            {"Shift+Left", [] { with(wl::vk::lshift, wl::vk::left); }},
            {"Left clears it", [] { wl::headless::press(wl::vk::left); }},
            {"a line that wraps", [] { wl::headless::type(std::string(60, 'w')); }},
            {"Backspace unwraps it", [] {
                 for (int i = 0; i < 20; i++) wl::headless::press(wl::vk::back);
             }},
            {"a wheel notch up", [] { wl::headless::wheel(120); }},
            {"another", [] { wl::headless::wheel(120); }},
            {"half a notch up", [] { wl::headless::wheel(60); }},
            {"a notch down", [] { wl::headless::wheel(-120); }},
            {"a page up", [this] { page(wl::sb::page_up); }},
            {"a line up", [this] { page(wl::sb::line_up); }},
            {"a key while scrolled up", [] { wl::headless::type("z"); }},
            {"a page down", [this] { page(wl::sb::page_down); }},
            {"notches down to the end", [] {
                 for (int i = 0; i < 12; i++) wl::headless::wheel(-120);
             }},
            {"a notch past the end", [] { wl::headless::wheel(-120); }},
            {"select all", [] { with(wl::vk::lmenu, 'A'); }},
            {"a key clears it", [] { wl::headless::press(wl::vk::right); }},
            {"Ctrl+Up", [] { with(wl::vk::lcontrol, wl::vk::up); }},
            {"a key after it", [] { wl::headless::type("q"); }},
        };
        for (const auto& s : steps) {
            s.step();
            pump(400);  // every message the step queued
            wl::paint_pending(window());  // and what it left to paint, as a frame shows
            const std::string after = screen();
            ASSERT_FALSE(after.empty());
            run("ctx/redraw-whole loop 5 [system/view/platform/do-event-loop true]");
            EXPECT_TRUE(after == screen()) << "after " << s.name;
        }
    }
};

TEST_F(StepRepaint, StepsEqualAWholeRepaint) {
    check();
    // The state the steps should have left, lest they test nothing.
    EXPECT_EQ(run("t/line"), "\"a" + std::string(40, 'w') + "zbqc\"");
    EXPECT_GT(num("moved"), 5) << "wheel and page steps moved pixels";
    EXPECT_GT(num("banded"), 10) << "keys painted the input's rows alone";
}

// A part of the console painted again while the screen shows the state
// (the rows under the blinking caret, a part the server lost) leaves it
// whole: the next key still paints the input's rows alone. A part painted
// after the view moved without a paint leaves a mixed screen: the next key
// paints it whole.
TEST_F(StepRepaint, PartsPaintedKeepTheScreenWholeOnlyWhenItWas) {
    const auto repaint_part = [&] {
        const wl::Rect r{0, 10, 200, 40};
        wl::invalidate_rect(console(), &r, false);
        wl::paint_pending(window());
    };
    const auto key_banded = [&] {
        const int before = num("banded");
        wl::headless::type("k");
        pump(400);
        wl::paint_pending(window());
        const std::string after = screen();
        run("ctx/redraw-whole loop 5 [system/view/platform/do-event-loop true]");
        EXPECT_TRUE(after == screen());
        return num("banded") > before;
    };
    key_banded();  // the prompt's output is painted with it
    EXPECT_TRUE(key_banded());
    repaint_part();
    EXPECT_TRUE(key_banded()) << "a part painted over a whole screen";
    run("t/scroll-lines 3");
    repaint_part();
    EXPECT_FALSE(key_banded()) << "a part painted after the view moved";
    EXPECT_TRUE(key_banded()) << "the whole paint made the screen whole again";
}

class StepRepaint144 : public StepRepaint {
protected:
    int32_t dpi() const override { return 144; }
};

TEST_F(StepRepaint144, StepsEqualAWholeRepaint) { check(); }

}  // namespace
