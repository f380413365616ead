// The console's wheel and scroll-bar steps: a step that moves the view by
// less than its height moves the pixels of the rows that stay and paints
// only the rows uncovered; a longer one paints the console whole. Either
// way the screen after each step must equal a whole repaint of the same
// state, pixel for pixel, and no step may fail (a failure would print its
// report into the console, which then paints whole and hides the fault).
// The ring has lines with descenders at the moved edges, lines that wrap
// over several rows, and the prompt with the caret at its end.
#include "gui_console_fixture.h"
#include "gui_console_paint_setup.h"

#include <cairo.h>

#include <cstdlib>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace oru;

namespace {

class ScrollSteps : public test::GuiConsolePainted {
public:
    void SetUp() override {
        test::GuiConsolePainted::SetUp();
        if (HasFatalFailure()) return;
        // Moves of pixels are counted, and the edge rows painted at the
        // bottom after moves down added up.
        run("moved: 0 bottom-edges: 0 move-pixels: :ctx/scroll-console "
            "ctx/scroll-console: func [f s from to edge /local r] [if r: move-pixels f s from to edge "
            "[if s <> 0 [moved: moved + 1] if s < 0 [bottom-edges: bottom-edges + edge]] r]");
        run(std::string(ring()) +
            " t/refresh/force "
            "t/do-ask-loop: func [/no-wait] [] "
            "t/ask \">> \" none false t/ask?: true ctx/show-caret "
            "settle");
        wl::headless::type("print 1 + 2");
        pump(400);
        wl::headless::move(wl::client_to_screen(console(), {100, 100}));
    }

    // The lines printed before the prompt (Oru).
    virtual const char* ring() const {
        return "repeat i 40 [print [\"line\" i either odd? i [\"gjpqy_|\"] [\"^-tab \u4e2d\u6587\"]] "
               "if i // 9 = 0 [print append/dup copy \"long\" \" wrapped gjp\" 14]]";
    }

    void page(uint32_t code) { wl::post_message(console(), wl::wm::vscroll, code, 0); }
    static void ctrl_wheel(int32_t delta) {
        wl::headless::key(wl::vk::lcontrol, true);
        wl::headless::wheel(delta);
        wl::headless::key(wl::vk::lcontrol, false);
    }

    // Runs the step and compares the screen with a whole repaint of the
    // state it left; answers whether it moved pixels.
    bool step(const std::string& name, const std::function<void()>& what) {
        const int before = num("moved");
        what();
        pump(400);
        wl::paint_pending(window());
        const std::string after = screen();
        EXPECT_FALSE(after.empty());
        if (const char* dir = std::getenv("ORU_SCROLL_STEP_PNGS"))
            cairo_surface_write_to_png(wl::surface(window()), (std::string(dir) + "/step.png").c_str());
        run("ctx/redraw-whole loop 5 [system/view/platform/do-event-loop true]");
        EXPECT_TRUE(after == screen()) << "after " << name;
        if (const char* dir = std::getenv("ORU_SCROLL_STEP_PNGS"); dir && after != screen())
            cairo_surface_write_to_png(wl::surface(window()), (std::string(dir) + "/whole.png").c_str());
        EXPECT_EQ(run("foreach l t/lines [if find l \"*** \" [break/return l]]"), "none") << "after " << name;
        return num("moved") > before;
    }
};

TEST_F(ScrollSteps, EachStepEqualsAWholeRepaint) {
    const auto notch = [](int32_t delta) { return [delta] { wl::headless::wheel(delta); }; };
    const auto pager = [this](uint32_t code) { return [this, code] { page(code); }; };
    // moves: pixels move (a step of less than the view's height); else the
    // console paints whole, or nothing changes at a limit.
    const struct {
        const char* name;
        std::function<void()> what;
        bool moves;
    } steps[] = {
        {"a notch down", notch(-120), true},
        {"a notch up: the caret's row leaves", notch(120), true},
        {"half a notch up: one row", notch(60), true},
        {"a tenth of a notch down: one row", notch(-12), true},
        {"a notch down: the caret's row comes back", notch(-120), true},
        {"a page up", pager(wl::sb::page_up), false},
        {"a line up", pager(wl::sb::line_up), true},
        {"a line down", pager(wl::sb::line_down), true},
        {"more than a page up", notch(4 * 120), false},
        {"notches up through wrapped lines", [] {
             for (int i = 0; i < 6; i++) wl::headless::wheel(120);
         }, true},
        {"a page down", pager(wl::sb::page_down), false},
        {"to the top", [] {
             for (int i = 0; i < 40; i++) wl::headless::wheel(120);
         }, true},
        {"a notch up at the top", notch(120), false},
        {"a line up at the top", pager(wl::sb::line_up), false},
        {"a notch down from the top", notch(-120), true},
        {"a selection across rows", [this] { run("append clear t/selects [3 4 5 6] ctx/redraw-whole"); }, false},
        {"a notch down moves it up", notch(-120), true},
        {"a notch up moves it down", notch(120), true},
        {"half a notch up, the selection's start at the edge", notch(60), true},
        {"the selection cleared", [this] { run("clear t/selects ctx/redraw-whole"); }, false},
        {"a larger font", [] { ctrl_wheel(120); }, false},
        {"a notch down in it", notch(-120), true},
        {"a line down in it", pager(wl::sb::line_down), true},
        {"more than a page down in it", notch(-5 * 120), false},
        {"the font back", [] { ctrl_wheel(-120); }, false},
        {"notches down to the end", [] {
             for (int i = 0; i < 40; i++) wl::headless::wheel(-120);
         }, true},
        {"a notch down at the end", notch(-120), false},
        {"a page down at the end", pager(wl::sb::page_down), false},
        {"a notch up from the end", notch(120), true},
    };
    for (const auto& s : steps) EXPECT_EQ(step(s.name, s.what), s.moves) << s.name;
    // The steps ended a notch above the end (where the prompt's line, the
    // last, is at the top), the input as typed.
    EXPECT_EQ(run("reduce [t/top - length? t/lines t/scroll-y]"), "[-3 0]");
    EXPECT_EQ(run("t/line"), "\"print 1 + 2\"");
}

// The caret face shows only while it marks the input: at an ask, with the
// focus, enabled, visible and on the input line in view. Disabled (the
// input line scrolled out of the view, the focus gone, no ask) or hidden,
// it draws nothing, however the focus comes and goes: the screen is what it would be with
// the caret's window taken out. Shown, it draws within its own rectangle
// only, and blinks there.
TEST_F(ScrollSteps, TheCaretDrawsOnlyWhereItShows) {
    const wl::Hwnd caret = handle_of("ctx/caret");
    ASSERT_TRUE(caret);
    // The screen's pixels under the caret's window (shown or not).
    const auto under_caret = [&] {
        std::vector<uint32_t> px;
        const wl::Rect r = wl::get_client_rect(caret);
        for (int32_t y = 0; y < r.height(); y++)
            for (int32_t x = 0; x < r.width(); x++) px.push_back(wl::get_pixel(caret, {x, y}));
        return px;
    };
    // The screen, and the pixels under the caret, with the caret's window
    // taken out at the window layer: the console's own pixels.
    const auto uncovered = [&](std::vector<uint32_t>& under) {
        const bool was = wl::is_window_visible(caret);
        if (was) wl::show_window(caret, wl::sw::hide), wl::paint_pending(window());
        std::string s = screen();
        under = under_caret();
        if (was) wl::show_window(caret, wl::sw::showna), wl::paint_pending(window());
        return s;
    };
    // Pixels that differ, of two lists or of two screens.
    const auto differ = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        size_t n = 0;
        for (size_t i = 0; i < std::min(a.size(), b.size()); i++) n += a[i] != b[i];
        return n;
    };
    const auto differ_on_screen = [](const std::string& a, const std::string& b) {
        size_t n = 0;
        for (size_t i = 0; i + 4 <= std::min(a.size(), b.size()); i += 4) n += a.compare(i, 4, b, i, 4) != 0;
        return n;
    };
    const struct {
        const char* name;
        const char* oru;  // run first
        int focus;        // then the focus goes (0) or comes (1); -1: neither
        int32_t wheel;    // then a notch (0: none), checked as a scroll step
        bool shows;
    } steps[] = {
        {"at the prompt", "caret/color: ctx/caret-clr settle", -1, 0, true},
        {"a notch up: the input line leaves the view", "", -1, 120, false},
        {"another notch up", "", -1, 120, false},
        {"notches down: the input line comes back", "", -1, -240, true},
        {"the focus gone", "", 0, 0, false},
        {"a notch up without the focus", "", -1, 120, false},
        {"a notch down without the focus", "", -1, -120, false},
        {"the focus back", "", 1, 0, true},
        {"hidden", "caret/visible?: false settle", -1, 0, false},
        {"a notch up while hidden", "", -1, 120, false},
        {"a notch down while hidden", "", -1, -120, false},
        {"shown", "caret/visible?: true settle", -1, 0, true},
        {"the ask over: disabled where it stood", "t/ask?: false caret/enabled?: false settle", -1, 0, false},
        {"a notch up with no ask", "", -1, 120, false},
        {"a notch down with no ask", "", -1, -120, false},
        {"the focus gone with no ask", "", 0, 0, false},
        {"the focus back with no ask", "", 1, 0, false},
        {"a new ask at the end", "t/ask?: true ctx/show-caret t/update-caret settle", -1, 0, true},
    };
    for (const auto& s : steps) {
        if (*s.oru) run(s.oru);
        if (s.focus >= 0) {
            wl::headless::focus(window(), s.focus == 1);
            pump();
        }
        if (s.wheel) step(s.name, [&] { wl::headless::wheel(s.wheel); });
        EXPECT_EQ(wl::is_window_visible(caret), s.shows) << s.name;
        EXPECT_EQ(run("caret/enabled?") == "true" && run("caret/visible?") == "true", s.shows) << s.name;
        const std::string shown = screen();
        const std::vector<uint32_t> over = under_caret();
        std::vector<uint32_t> under;
        const std::string bare = uncovered(under);
        EXPECT_EQ(screen(), shown) << s.name << ": the screen is as it was";
        if (!s.shows) {
            EXPECT_TRUE(shown == bare) << s.name << ": the caret covers nothing";
            continue;
        }
        // Drawn, and only within its rectangle: every pixel that differs
        // from the console's own lies under the caret.
        const size_t mine = differ(over, under);
        EXPECT_GT(mine, 0u) << s.name << ": the caret is drawn";
        EXPECT_EQ(differ_on_screen(shown, bare), mine) << s.name;
        // At the input's caret, as high as a row.
        EXPECT_EQ(run("t/box/text: head t/line (as-pair t/pad-left + first caret-to-offset t/box t/pos + index? t/line "
                      "t/line-y) = caret/offset"),
                  "true")
            << s.name;
    }
    // Shown again, it blinks: a tick of its rate changes its pixels and
    // nothing else.
    ASSERT_EQ(run("reduce [caret/rate = ctx/caret-rate caret/color = ctx/caret-clr]"), "[true true]");
    const int64_t tick = int64_t(1000.0 * std::atof(run("to float! ctx/caret-rate").c_str()));
    ASSERT_GT(tick, 0);
    const std::string before = screen();
    const std::vector<uint32_t> solid = under_caret();
    clock.advance_ms(tick);
    pump();
    // A layered window renders at most once a frame: the next frames.
    for (int i = 0; i < 3; i++) clock.advance_ms(20), pump();
    wl::paint_pending(window());
    EXPECT_EQ(run("caret/color = ctx/caret-clr"), "false");
    const size_t blinked = differ(solid, under_caret());
    EXPECT_GT(blinked, 0u);
    EXPECT_EQ(differ_on_screen(before, screen()), blinked);
}

// Lines of plain ASCII of one row each, whose glyphs reach a few pixels
// into the row below (the descenders of y and g) and never above: a step
// paints only the rows it uncovers and the pixels a line reaches into, and
// after a move down no edge at the bottom. A line whose accents reach above its row comes in
// through a band at the bottom: the step that brings it paints the console
// whole, as the band's clip would cut the accents off; the steps after it
// paint more rows towards the rest.
class ScrollStepsReach : public ScrollSteps {
protected:
    const char* ring() const override {
        return "repeat i 60 [print [\"line\" i \": the quick lazy dog jumps\"] "
               "if i = 20 [print \"\u01FA: a ring and an accent reach above the row\"]]";
    }
};

TEST_F(ScrollStepsReach, StepsPaintTheRowsUncoveredAndWhatReachesThem) {
    // The console's paints ask from the first one on; known from a whole
    // paint on. Paints of two parts (the band and the far edge rows) are
    // counted.
    run("ctx/redraw-whole split: 0 band-of: :ctx/paint-band "
        "ctx/paint-band: func [f /local r] [if block? r: band-of f [split: split + 1] r]");
    ASSERT_EQ(run("r: ctx/ink-reach console r/x"), "0") << "nothing reaches above its row";
    // The edges scroll-console is asked to paint, and the lines drawn.
    run("edges: copy [] drawn: 0 edged: :ctx/scroll-console "
        "ctx/scroll-console: func [f s from to edge] [if s <> 0 [append edges edge] edged f s from to edge] "
        "draw-line: :system/view/platform/draw-face "
        "system/view/platform/draw-face: func [f c] [drawn: drawn + 1 draw-line f c]");
    const auto notch = [](int32_t delta) { return [delta] { wl::headless::wheel(delta); }; };
    const auto pager = [this](uint32_t code) { return [this, code] { page(code); }; };
    const auto notches = [](int n, int32_t delta) {
        return [n, delta] {
            for (int i = 0; i < n; i++) wl::headless::wheel(delta);
        };
    };
    // accented: the accented line is in view after the step.
    const struct {
        const char* name;
        std::function<void()> what;
        bool moves, accented;
    } steps[] = {
        {"a notch up", notch(120), true, false},
        {"half a notch down: one row", notch(-60), true, false},
        {"a line up", pager(wl::sb::line_up), true, false},
        {"notches up", notches(8, 120), true, false},
        {"a selection across rows", [this] { run("append clear t/selects [50 4 51 6] ctx/redraw-whole"); }, false, false},
        {"a notch up moves it down", notch(120), true, false},
        {"the selection cleared", [this] { run("clear t/selects ctx/redraw-whole"); }, false, false},
        {"to the top by pages", [this] {
             for (int i = 0; i < 8; i++) page(wl::sb::page_up);
         }, false, false},
        {"notches down: the accented line comes in at the bottom", notches(3, -120), true, true},
        {"notches down: it leaves by the top", notches(5, -120), true, false},
        {"a notch down: the band and the edge row in one paint", [this] {
             run("split: 0 edges: copy [] drawn: 0");
             wl::headless::wheel(-120);
             pump(400);
             EXPECT_EQ(run("split"), "1");
             // The edge at the top is as high as the lines reach below
             // their rows (in pixels, less than a row); the lines drawn
             // are those whose rows or ink reach the three rows uncovered
             // at the foot, and the line at the top when there is an edge.
             run("down: second ctx/ink-reach console");
             EXPECT_EQ(run("edges"), "[" + run("down") + "]");
             EXPECT_GT(num("down"), 0) << "y and g reach below their rows";
             EXPECT_LT(num("down"), num("t/line-h"));
             EXPECT_EQ(run("drawn"), run("n: t/top y: t/scroll-y want: either down > 0 [1] [0] "
                                         "while [all [n <= length? t/lines y < console/size/y]] ["
                                         "if y + (pick t/heights n) + down > (console/size/y - (3 * t/line-h)) "
                                         "[want: want + 1] y: y + pick t/heights n n: n + 1] want"));
         }, true, false},
        {"a page down paints whole", pager(wl::sb::page_down), false, false},
        {"a notch up again", notch(120), true, false},
    };
    for (const auto& s : steps) {
        const std::string up = run("r: ctx/ink-reach console r/x");
        run("bottom-edges: 0");
        EXPECT_EQ(step(s.name, s.what), s.moves) << s.name;
        // A move down from a screen where nothing reaches up paints no
        // edge row at the bottom.
        if (up == "0") {
            EXPECT_EQ(run("bottom-edges"), "0") << s.name;
        }
        const bool accented = run("n: t/top found: false loop t/page-cnt + 1 [if all [n <= length? t/lines "
                                  "find t/lines/:n \"\u01FA\"] [found: true] n: n + 1] found") == "true";
        EXPECT_EQ(accented, s.accented) << s.name;
        EXPECT_EQ(run("r: ctx/ink-reach console r/x > 0"), accented ? "true" : "false") << s.name;
    }
}

class ScrollSteps144 : public ScrollSteps {
protected:
    int32_t dpi() const override { return 144; }
};

// At 144 DPI a row is no whole number of pixels: the steps paint whole,
// with the same screens.
TEST_F(ScrollSteps144, StepsPaintWholeAndEqualAWholeRepaint) {
    for (int32_t delta : {120, 60, -120, 120 * 4, -120 * 8}) {
        EXPECT_FALSE(step("a wheel step of " + std::to_string(delta), [delta] { wl::headless::wheel(delta); }));
    }
}

}  // namespace
