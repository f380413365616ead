// The GUI console's painting, caret, scrolling, zoom and mouse selection on
// the headless port: a terminal from gui-console-ctx/make-terminal in a
// console face of the test's own, its fields read after painting, and the
// wheel and the mouse injected as a user gives them. Sizes are compared
// with the font's own measures, not with numbers of one font.
#include "gui_console_fixture.h"
#include "gui_console_paint_setup.h"

#include <cstdlib>
#include <string>

using namespace oru;

namespace {

class GuiConsolePaint : public test::GuiConsolePainted {
public:
    // A point of the console face on the screen.
    wl::Point at(int x, int y) { return wl::client_to_screen(console(), {x, y}); }
};

// char-width is a tenth of ten X's measured plus one pixel; a row is the
// font's line height; the caret is as high as a row; columns and rows of
// system/console/size follow the face's size, and a 660-pixel face with
// 8-pixel characters has (660 - 20 - 3) / 8 = 79 columns.
TEST_F(GuiConsolePaint, SizesFollowTheFontAndTheFace) {
    EXPECT_EQ(run("t/box/text: \"XXXXXXXXXX\" (to integer! 1000 * t/char-width) = to integer! 100 * (1 + first size-text t/box)"), "true");
    const int h = num("t/line-h");
    EXPECT_GE(h, 12);
    EXPECT_EQ(num("caret/size/y"), h);
    EXPECT_EQ(num("t/page-cnt"), 200 / h);
    EXPECT_EQ(run("t/char-width: 8 t/adjust-console-size 660x480 system/console/size"),
              "79x" + std::to_string(480 / h));
    // A face too small for a column still has one.
    EXPECT_EQ(run("t/adjust-console-size 10x5 system/console/size"), "1x1");
}

// A row height of 0 (a font that measures as nothing) divides nothing by
// zero: the measure keeps at least one pixel and every size stays usable.
TEST_F(GuiConsolePaint, ARowHeightOfZeroDividesNothingByZero) {
    run("add-test-line \"one\" 0 add-test-line \"two\" 0");
    EXPECT_EQ(run("t/line-h: 0 t/char-width: 0 t/adjust-console-size 400x200 t/resize 400x200 "
                  "t/paint t/scroll-lines 1 t/scroll-lines -1 t/top"),
              "2");
    EXPECT_EQ(run("system/console/size"), "80x200");
    EXPECT_EQ(run("t/box/font: make font! [name: \"DejaVu Sans Mono\" size: 11] "
                  "t/update-cfg t/box/font none t/line-h >= 1"),
              "true");
}

// What a line paints as: the line itself; a hidden input as its prompt and
// one "*" per typed character; the escape an abandoned input ends with as
// nothing, in the same number of characters, so selections and the caret
// keep their places. The escaped line's pixels equal the plain line's.
TEST_F(GuiConsolePaint, HiddenInputIsMaskedAndTheEscapeMarkPaintsAsNothing) {
    struct Case {
        const char* line;
        int mask;
        const char* shown;
    } cases[] = {
        {">> abc", 0, ">> abc"},
        {">> abc", 3, ">> ***"},
        {"Password: hunter2", 10, "Password: *******"},
        {"ab^[", 0, "ab^(200B)"},
        {">> abc^[", 3, ">> ****"},
    };
    for (const Case& c : cases) {
        const std::string shown = run(std::string("ctx/shown-text \"") + c.line + "\" " + std::to_string(c.mask));
        EXPECT_EQ(shown, run(std::string("\"") + c.shown + "\"")) << c.line << " masked " << c.mask;
    }
    // The line keeps its own text.
    EXPECT_EQ(run("s: \">> abc\" ctx/shown-text s 3 s"), "\">> abc\"");

    // Painted: the hidden input of an ask shows as its prompt and three stars.
    run("start-ask \">> \" \"abc\" 3 settle");
    EXPECT_EQ(run("t/box/text"), "\">> ***\"");

    auto pixels = [&](const std::string& line) {
        run("clear t/lines clear t/nlines clear t/heights clear t/flags t/line-cnt: 0 t/ask?: false");
        run("add-test-line \"" + line + "\" 0 settle");
        return run("checksum to binary! to image! win 'sha1");
    };
    EXPECT_EQ(pixels("print 1^["), pixels("print 1"));
    EXPECT_NE(pixels("print 2"), pixels("print 1")) << "the comparison sees a difference";
}

// Painting measures: a line wider than the face wraps, its rows and height
// are counted, line-cnt follows, and the scroller's range follows line-cnt.
// Scrolling by one row towards newer lines from the top of a 4-row line
// leaves the top on it, one row above the view; scrolling stops at either
// end with the scroller's position within its range.
TEST_F(GuiConsolePaint, WrappedLinesAreMeasuredAndScrolledByRows) {
    // Three rows of whole words and two more words: four rows.
    EXPECT_EQ(run("loop 12 [add-test-line \"short\" 0] n: to integer! (to integer! t/box/size/x / t/char-width) / 5 "
                  "add-test-line append/dup copy \"\" \"wxyz \" 3 * n + 2 0 loop 12 [add-test-line \"after\" 0] "
                  "settle length? t/lines"),
              "25");
    const int h = num("t/line-h");
    // The painted lines reach past the view, so the wrapped line is measured too.
    run("t/top: 10 settle");
    EXPECT_EQ(run("pick t/nlines 13"), "4");
    EXPECT_EQ(num("pick t/heights 13"), 4 * h);
    EXPECT_EQ(run("t/line-cnt"), "28");
    EXPECT_EQ(run("ctx/scroller/max-size"), run("t/line-cnt - 1 + t/page-cnt"));

    struct Case {
        const char* code;
        const char* top_and_y;  // top, then scroll-y in rows
    } cases[] = {
        {"show-from 13 t/scroll-lines -1", "13 -1"},
        {"t/scroll-lines -2", "13 -3"},
        {"t/scroll-lines -1", "14 0"},
        {"t/scroll-lines 1", "13 -3"},
        {"t/scroll-lines 3", "13 0"},
        {"t/scroll-lines 1", "12 0"},
        {"t/scroll-lines 1000", "1 0"},
        {"t/scroll-lines 1", "1 0"},
        {"t/scroll-lines -1000", "25 0"},
    };
    for (const Case& c : cases) {
        run(c.code);
        const std::string got = run("rejoin [t/top \" \" t/scroll-y / t/line-h]");
        EXPECT_EQ(got, std::string("\"") + c.top_and_y + "\"") << c.code;
        const int p = num("ctx/scroller/position");
        EXPECT_GE(p, 1) << c.code;
        EXPECT_LE(p, num("ctx/scroller/max-size - t/page-cnt + 1")) << c.code;
    }
    EXPECT_EQ(run("ctx/scroller/position = (ctx/scroller/max-size - t/page-cnt + 1)"), "true")
        << "at the last line the scroller is at its end";
}

// The wheel: a notch scrolls 3 rows, a fraction of a notch one row, either
// way; with Ctrl it zooms the font by 1 per notch, never below 6, and the
// sizes follow. The scroll bar's arrows and pages scroll by a row and a page.
TEST_F(GuiConsolePaint, TheWheelScrollsAndWithCtrlZooms) {
    run("repeat i 40 [add-test-line form i 0] show-from 30");
    wl::headless::move(at(100, 100));
    auto wheel = [&](int delta) {
        wl::headless::wheel(delta);
        pump();
        return num("t/top");
    };
    EXPECT_EQ(wheel(120), 27) << "a notch up: 3 rows towards older lines";
    EXPECT_EQ(wheel(-120), 30);
    EXPECT_EQ(wheel(60), 29) << "half a notch: one row";
    EXPECT_EQ(wheel(-30), 30);
    EXPECT_EQ(run("t/scroll make event! [type: 'scroll] t/top"), "30") << "an event without a key scrolls nothing";

    const int h = num("t/line-h");
    wl::headless::key(wl::vk::lcontrol, true);
    EXPECT_EQ(wheel(120), 30) << "Ctrl+wheel does not scroll";
    EXPECT_EQ(num("t/box/font/size"), 12);
    EXPECT_GT(num("t/line-h"), h);
    EXPECT_EQ(num("caret/size/y"), num("t/line-h"));
    EXPECT_EQ(num("t/page-cnt"), 200 / num("t/line-h"));
    run("t/box/font/size: 7 t/update-cfg t/box/font none");
    wheel(-120);
    wheel(-120);
    wheel(-120);
    wl::headless::key(wl::vk::lcontrol, false);
    EXPECT_EQ(num("t/box/font/size"), 6) << "never below 6";
    EXPECT_GE(num("t/line-h"), 1);
    EXPECT_EQ(run("t/zoom make font! [name: \"DejaVu Sans Mono\" size: 20] t/box/font/size"), "20")
        << "a font chosen is taken as it is";
}

// The caret: at the input's caret, as high as a row, hidden when the input
// line is scrolled below the view and back when it is in view again; it
// blinks between its colour and a nearly clear white; the console tick
// starts it blinking again once enabled.
TEST_F(GuiConsolePaint, TheCaretFollowsTheInputAndBlinks) {
    run("repeat i 30 [add-test-line form i 0] start-ask \">> \" \"abc\" 0 show-from 31 - t/page-cnt + 1");
    EXPECT_EQ(run("caret/enabled?"), "true");
    EXPECT_FALSE(wl::caret_visible()) << "the face is the caret; the system caret stays hidden";
    EXPECT_EQ(run("t/box/text: \">> abc\" (as-pair 3 + first caret-to-offset t/box 7 t/line-y) = caret/offset"), "true");
    run("t/pos: 1 t/update-caret");
    EXPECT_EQ(run("t/box/text: \">> abc\" (as-pair 3 + first caret-to-offset t/box 5 t/line-y) = caret/offset"), "true");
    run("t/scroll-lines 5 settle");
    EXPECT_EQ(run("caret/enabled?"), "false") << "the input line is below the view";
    run("t/scroll-lines -5 settle");
    EXPECT_EQ(run("caret/enabled?"), "true");

    // Blinking at the caret's rate: each tick flips its colour.
    const std::string shown = run("caret/color");
    EXPECT_TRUE(shown == "0.0.0.1" || shown == "255.255.255.254") << shown;
    const int64_t tick = int64_t(1000.0 * std::atof(run("to float! ctx/caret-rate").c_str()));
    ASSERT_GT(tick, 0);
    clock.advance_ms(tick);
    pump();
    const std::string flipped = run("caret/color");
    EXPECT_NE(flipped, shown);
    EXPECT_TRUE(flipped == "0.0.0.1" || flipped == "255.255.255.254") << flipped;
    clock.advance_ms(tick);
    pump();
    EXPECT_EQ(run("caret/color"), shown);
    // Not focused: the caret stays where it is.
    EXPECT_EQ(run("ctx/focused?: false t/pos: 0 o: caret/offset t/update-caret ctx/focused?: true o = caret/offset"),
              "true");
}

// The selection's range in one line, in the rich-text style format, for
// selections made either way; nothing outside it, for an anchor alone, or
// for an empty selection.
TEST_F(GuiConsolePaint, TheSelectionMarksEachLineItCovers) {
    run("add-test-line \"first line\" 0 add-test-line \"middle\" 0 add-test-line \">> last\" 0");
    struct Case {
        const char* selects;
        int line;
        const char* styles;
    } cases[] = {
        {"1 3 1 7", 1, "[3x4 backdrop 128.128.128.128]"},
        {"1 7 1 3", 1, "[3x4 backdrop 128.128.128.128]"},
        {"1 3 1 3", 1, "[]"},
        {"1 3", 1, "[]"},
        {"1 3 3 5", 1, "[3x8 backdrop 128.128.128.128]"},
        {"1 3 3 5", 2, "[1x6 backdrop 128.128.128.128]"},
        {"1 3 3 5", 3, "[1x4 backdrop 128.128.128.128]"},
        {"3 5 1 3", 1, "[3x8 backdrop 128.128.128.128]"},
        {"3 5 1 3", 3, "[1x4 backdrop 128.128.128.128]"},
        {"2 1 3 1", 3, "[]"},
        {"2 2 3 5", 1, "[]"},
    };
    for (const Case& c : cases) {
        const std::string got = run(std::string("clear t/selects append t/selects [") + c.selects +
                                    "] s: copy [] t/mark-selects s " + std::to_string(c.line) + " s");
        EXPECT_EQ(got, c.styles) << c.selects << " in line " << c.line;
    }
    EXPECT_EQ(run("t/selects"), "[2 2 3 5]") << "the selection itself keeps its order";
}

// The mouse through the headless port: a click on the input line moves the
// caret and leaves no selection; a click on the prompt puts it before the
// input; a click on an older line leaves it where it was. A drag from a
// lower line to a higher one selects with its start after its end.
TEST_F(GuiConsolePaint, ClicksMoveTheCaretAndDragsSelect) {
    run("add-test-line \"first line\" 0 add-test-line \"second line\" 0 start-ask \">> \" \"abcdef\" 0 settle");
    const int h = num("t/line-h");
    const double cw = std::atof(run("t/char-width").c_str());
    auto x_of = [&](int chars) { return 3 + int(cw * chars + cw / 3); };
    wl::headless::click(at(x_of(5), 2 * h + h / 2));
    pump();
    EXPECT_EQ(run("t/pos"), "2");
    EXPECT_EQ(run("t/selects"), "[]");
    EXPECT_EQ(run("t/mouse-up?"), "true");
    EXPECT_EQ(run("caret/enabled?"), "true");
    wl::headless::click(at(x_of(1), 2 * h + h / 2));
    pump();
    EXPECT_EQ(run("t/pos"), "0") << "a click on the prompt";
    run("t/pos: 4 t/update-caret");
    wl::headless::click(at(x_of(2), h / 2));
    pump();
    EXPECT_EQ(run("t/pos"), "4") << "an older line does not take the caret";

    wl::headless::move(at(x_of(4), 2 * h + h / 2));
    wl::headless::button(1, true);
    pump();
    EXPECT_EQ(run("t/selects"), "[3 5]");
    EXPECT_EQ(run("caret/enabled?"), "false") << "hidden while the button is down";
    wl::headless::move(at(x_of(2), h / 2));
    pump();
    wl::headless::button(1, false);
    pump();
    EXPECT_EQ(run("t/selects"), "[3 5 1 3]");
    EXPECT_EQ(run("caret/rate"), run("ctx/caret-rate"));
}

// Dragging more than 10 pixels above the view scrolls one row towards
// older lines and marks the drag as scrolling up; below the text area, one
// row towards newer lines; back inside, scrolling ends.
TEST_F(GuiConsolePaint, DraggingOutsideTheViewScrollsOneRow) {
    run("repeat i 40 [add-test-line form i 0] show-from 30");
    const int h = num("t/line-h");
    wl::headless::move(at(20, h / 2));
    wl::headless::button(1, true);
    pump();
    wl::headless::move(at(20, -5));
    pump();
    EXPECT_EQ(run("reduce [t/top t/scrolling]"), "[30 0]") << "within 10 pixels nothing scrolls";
    wl::headless::move(at(20, -20));
    pump();
    EXPECT_EQ(run("reduce [t/top t/scrolling t/scroll-pos/y]"), "[29 1 0]");
    EXPECT_EQ(run("copy/part skip t/selects 2 1"), "[29]");
    wl::headless::move(at(20, 220));
    pump();
    EXPECT_EQ(run("reduce [t/top t/scrolling]"), "[30 -1]");
    wl::headless::move(at(20, 100));
    pump();
    EXPECT_EQ(run("t/scrolling"), "0");
    wl::headless::button(1, false);
    pump();
}

// Dragging above the view keeps scrolling on the console's tick, one row
// every 100 ms, the selection following, until the first line is at the top.
TEST_F(GuiConsolePaint, AutoScrollGoesOnEveryTickUntilTheFirstLine) {
    run("repeat i 40 [add-test-line form i 0] show-from 30");
    const int h = num("t/line-h");
    wl::headless::move(at(20, h / 2));
    wl::headless::button(1, true);
    pump();
    wl::headless::move(at(20, -20));
    pump();
    EXPECT_EQ(run("reduce [t/top t/scrolling]"), "[29 1]");
    clock.advance_ms(100);
    pump();
    EXPECT_EQ(run("t/top"), "28") << "one row per tick";
    for (int i = 0; i < 40; i++) {
        clock.advance_ms(100);
        pump();
    }
    EXPECT_EQ(run("reduce [t/top t/scroll-y ctx/scroller/position]"), "[1 0 1]");
    EXPECT_EQ(run("first t/selects"), "30") << "the anchor stays";
    EXPECT_EQ(run("pick t/selects 3"), "1") << "the selection reaches the first line";
    wl::headless::button(1, false);
    pump();
    EXPECT_EQ(run("t/scrolling"), "0");
}

// Select All then Copy from the context menu, chosen with the keyboard:
// every line of the ring, prompt and input included, joined by newlines.
TEST_F(GuiConsolePaint, SelectAllThenCopyFromTheContextMenu) {
    run("add-test-line \"one\" 0 add-test-line \"two\" 0 start-ask \">> \" \"abc\" 0 settle");
    auto choose = [&](int downs) {
        clock.advance_ms(1000);  // a press of its own, not a double click
        wl::headless::click(at(60, 20), 3);
        for (int i = 0; i < downs; i++) wl::input_key(wl::vk::down, 0, false, true, "");
        // Return with its character, as a keyboard types it: the menu
        // takes the key, and its character must not submit the input.
        wl::input_key(wl::vk::return_, 0, false, true, "\r");
        pump();
    };
    choose(3);  // Copy, Paste, (the separator skipped) Select All
    EXPECT_EQ(run("t/selects"), "[1 1 3 7]");
    choose(1);
    EXPECT_EQ(run("read-clipboard"), "\"one^/two^/>> abc\"");
    EXPECT_EQ(run("reduce [t/line t/ask?]"), "[\"abc\" true]") << "the input stays unsubmitted";
}

// In the mouse copy-and-paste mode there is no context menu: the right
// button copies the selection (and clears it) when there is one, and
// pastes when there is none.
TEST_F(GuiConsolePaint, TheRightButtonCopiesOrPastesInMouseMode) {
    run("add-test-line \"hello world\" 0 start-ask \">> \" \"\" 0 settle");
    run("gui-console-ctx/set-cfg 'mouse-paste? 'true ctx/toggle-mouse-mode");
    EXPECT_EQ(run("console/menu"), "none");
    run("append t/selects [1 1 1 6]");
    wl::headless::click(at(60, 5), 3);
    pump();
    EXPECT_EQ(run("read-clipboard"), "\"hello\"");
    EXPECT_EQ(run("t/selects"), "[]");
    clock.advance_ms(1000);  // a press of its own, not a double click
    wl::headless::click(at(60, 5), 3);
    pump();
    EXPECT_EQ(run("head t/line"), "\">> hello\"");
    EXPECT_EQ(run("t/pos"), "5");
}

// Select All covers the ring from the first character to the end of the
// last line, which is output when no ask runs: that line's own length, not
// the input's.
TEST_F(GuiConsolePaint, SelectAllReachesTheEndOfTheLastLine) {
    run("add-test-line \"one\" 0 t/line: \">> \" add-test-line \"the last line of output\" 0");
    EXPECT_EQ(run("t/select-all t/selects"), "[1 1 2 24]");
    run("start-ask \">> \" \"ab\" 0");
    EXPECT_EQ(run("t/select-all t/selects"), "[1 1 3 6]");
    EXPECT_EQ(run("clear t/lines t/select-all t/selects"), "[1 1 3 6]") << "an empty ring selects nothing new";
    EXPECT_EQ(run("console/actors/on-menu console make event! [type: 'menu]"), "done");
}

// The context menu's items, with the shortcuts after a tab.
TEST_F(GuiConsolePaint, TheContextMenuHasCopyPasteAndSelectAll) {
    EXPECT_EQ(run("ctx/console-menu"),
              "[\"Copy^-Ctrl+C\" copy \"Paste^-Shift+Ins\" paste --- \"Select All\" select-all]");
}

}  // namespace
