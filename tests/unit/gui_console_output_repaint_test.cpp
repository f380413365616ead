// The console's repaint after output: the lines still shown move up as
// pixels and only the band below them is painted. Whatever the output,
// the window's pixels after such a repaint must equal those of a whole
// repaint of the same state; at 144 DPI, where a row is no whole number of
// pixels, the console falls back to whole repaints when the pixels cannot
// move by whole rows, with the same result. And the row count a printed
// line gets without a layout.
#include "gui_console_fixture.h"
#include "gui_console_paint_setup.h"

#include <string>

using namespace oru;

namespace {

class OutputRepaint : public test::GuiConsolePainted {
public:
    void SetUp() override {
        test::GuiConsolePainted::SetUp();
        if (HasFatalFailure()) return;
        // The repaints that moved pixels are counted.
        run("moved: 0 move-pixels: :ctx/scroll-console "
            "ctx/scroll-console: func [f s from to edge /local r] [if r: move-pixels f s from to edge [moved: moved + 1] r]");
    }

    // Runs each step's output, forces the output's repaint and compares the
    // screen with a whole repaint of the same state.
    void check(const char* const* steps, size_t n) {
        for (size_t i = 0; i < n; i++) {
            run(steps[i]);
            run("t/refresh/force");
            const std::string after_output = screen();
            ASSERT_FALSE(after_output.empty());
            run("settle");
            EXPECT_TRUE(after_output == screen()) << "after step " << i << ": " << steps[i];
            // A repaint of the console's own other than the output's says
            // nothing of what the screen shows; the output's next one does.
            run("t/refresh/force");
        }
    }

    // Output of each kind a repaint may meet: lines one by one and many at
    // once, a line that wraps, a `prin` that goes on the last painted line,
    // descenders and underscores at the band's edge, tabs and wide
    // characters, and an empty line.
    static constexpr const char* steps[] = {
        "repeat i 30 [print i]",
        "repeat i 3 [print [i \"gjpqy_|\"]]",
        "print append/dup copy \"\" \"wrap \" 30",
        "prin \"abc\"",
        "prin \"def\"",
        "print \"ghi\"",
        "print \"^-tab^-bed\"",
        "print \"\u4e2d\u6587 and \u00e9\u0301\"",
        "print \"\"",
        "s: make string! 0 repeat i 150 [append s i append s lf] print s",
        "repeat i 5 [print \"___\"]",
    };
};

TEST_F(OutputRepaint, MovedPixelsEqualAWholeRepaint) {
    check(steps, std::size(steps));
    EXPECT_GT(std::atoi(run("moved").c_str()), 3) << "the output repaints moved pixels";
}

// What a repaint by moving pixels must not be used for: a selection shown,
// a resize or a scroll by the user since the last whole paint; each is
// painted whole, and the screen still equals a whole repaint.
TEST_F(OutputRepaint, ChangesBesideOutputArePaintedWhole) {
    run("repeat i 40 [print i] t/refresh/force");
    const char* changes[] = {
        "t/select-all print 41",
        "clear t/selects resize-console 380x180 print 42",
        "t/scroll-lines 5 system/view/platform/redraw console print 43",
        "t/clean print 44",
    };
    for (const char* c : changes) {
        run("moved: 0");
        run(c);
        run("t/refresh/force");
        EXPECT_EQ(run("moved"), "0") << c;
        const std::string after_output = screen();
        run("settle");
        EXPECT_TRUE(after_output == screen()) << c;
        run("t/refresh/force");
    }
    // Output alone again moves pixels.
    run("moved: 0 print 45 print 46 t/refresh/force");
    EXPECT_EQ(run("moved"), "1");
}

// A line's rows counted without a layout (printable ASCII in a font whose
// characters are all as wide) equal the layout's count, at and around the
// width where lines start to wrap; tabs, wide characters, combining marks
// and emoji are laid out.
TEST_F(OutputRepaint, RowsCountedWithoutALayoutEqualTheLayouts) {
    ASSERT_EQ(run("number? ctx/ascii-adv"), "true") << "in DejaVu Sans Mono every ASCII character is as wide";
    EXPECT_EQ(run("cols: to integer! t/box/size/x / ctx/ascii-adv "
                  "bad: copy [] fast: 0 "
                  "foreach fill [\"W\" \"i\" \" \" \"_\" \"a b\" \"~!\" \"\"] [repeat k 9 [ "
                  "    s: append/dup copy \"\" fill cols - 5 + k "
                  "    if ctx/one-row? s [fast: fast + 1 "
                  "        ctx/set-box-text s if 1 <> rich-text/line-count? t/box [append bad s]]]] "
                  "reduce [bad fast > 20]"),
              "[[] true]");
    const char* laid_out[] = {"a^-b", "\u4e2d", "e\u0301", "\U0001F600", "^[", "\u00e9"};
    for (const char* s : laid_out) EXPECT_EQ(run(std::string("ctx/one-row? \"") + s + "\""), "none") << s;
    // Past the width: laid out, and more than one row.
    EXPECT_EQ(run("s: append/dup copy \"\" \"W\" cols + 1 reduce [ctx/one-row? s "
                  "(ctx/set-box-text s rich-text/line-count? t/box)]"),
              "[none 2]");
}

class OutputRepaint144 : public OutputRepaint {
protected:
    int32_t dpi() const override { return 144; }
};

TEST_F(OutputRepaint144, MovedPixelsEqualAWholeRepaint) { check(steps, std::size(steps)); }

}  // namespace
