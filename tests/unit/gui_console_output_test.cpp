// The GUI console's printing and ask loop on the headless port with a
// manual clock: a terminal made by make-terminal over a console face of the
// test's own, printing through the hooks into the ring of lines, the ask
// loop driven by the console face's timer (each tick runs one step of a
// script of user actions), the history, and the loop counters of the
// blocking loops left as they were.
#include "console/gui_console.h"
#include "gui_console_fixture.h"
#include "boot/start.h"
#include "runtime/console.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/ask_loop.h"
#include "view/backend/events.h"
#include "view/backend/init.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

#include <string>

using namespace oru;

namespace {

// A console window and face, and a terminal for them; methods that other
// files of the console give are stood in for when the build lacks them.
// `steps` is a block of blocks: each tick of the console face runs the
// first one (a user's action); an ask with no steps left ends itself after
// 50 ticks, so a fault cannot hang the test.
constexpr const char* setup = R"(
in-console [
    foreach [name spec] [
        paint [/dry] scroll-lines [delta [integer!] /position p] select-to-offset [o]
        paste [/resume]
    ] [
        unless find terminal-methods to set-word! name [
            append terminal-methods reduce [to set-word! name 'func spec []]
        ]
    ]
    steps: copy []
    idle: 0
    console: make face! [
        type: 'rich-text offset: 0x0 size: 400x300 color: 255.255.255
        flags: [scrollable all-over] rate: 100
        tabs: none line-spacing: 'default handles: none
        actors: object [
            on-time: func [face event] [
                either empty? steps [
                    idle: idle + 1
                    if idle > 50 [idle: 0 terminal/exit-ask-loop]
                ] [do take steps]
            ]
        ]
    ]
    win: make face! [type: 'window text: "Oru Console" size: 400x300 pane: reduce [console]]
    view/no-wait win
    make-terminal
    terminal/line-h: 17
    terminal/page-cnt: 1000
    terminal/box/size: 400x10000
    terminal/box/font: make font! [name: "DejaVu Sans Mono" size: 11]
    system/console/size: 80x50
    add-gui-print
]
t: gui-console-ctx/terminal
type-in: func [s] [append t/line s t/pos: length? t/line]
)";

class GuiConsoleOutput : public ::testing::Test {
public:
    void SetUp() override {
        wl::init(wl::headless::make(), &clock);
        test::start_language();
        // What is printed goes to the console's ring; standard output stays quiet.
        console::set_output_fd(-1);
        base = stack::top;
        run("system/view/platform/init");
        const std::string made = run(setup);
        ASSERT_NE(made.rfind("error", 0), 0u) << made;
        run("clear head t/lines clear head t/nlines clear head t/heights clear head t/flags t/line-cnt: 0");
    }
    void TearDown() override {
        gui_console::remove_gui_print();
        console::set_output_fd(1);
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
    }
    std::string run(const std::string& text) { return test::run_text(base, text, "mold/flat get/any 'r"); }
    // The window of lines as a block, molded.
    std::string lines() { return run("t/lines"); }
    wl::ManualClock clock;
    Cell* base = nullptr;
};

// prin and print join and split lines as a user expects: a table of
// printing sequences and the lines they leave in an empty ring.
TEST_F(GuiConsoleOutput, PrintsBecomeLines) {
    const struct {
        const char* code;
        const char* lines;
    } cases[] = {
        {R"(prin "a" prin "b" print "c")", R"(["abc"])"},
        {R"(print "a" print "")", R"(["a" ""])"},
        {R"(print "x^/")", R"(["x" ""])"},
        {R"(print "one^/two")", R"(["one" "two"])"},
        {R"(prin "a" print "b^/c")", R"(["ab" "c"])"},
        {R"(print "a" prin "b" prin "c")", R"(["a" "bc"])"},
        {R"(print [1 + 2 "x"])", R"(["3 x"])"},
    };
    for (const auto& c : cases) {
        run(std::string("t/prin?: false t/newline?: true ") + c.code);
        EXPECT_EQ(lines(), c.lines) << c.code;
        run("t/lines: clear head t/lines t/nlines: clear head t/nlines t/heights: clear head t/heights "
            "t/flags: clear head t/flags t/line-cnt: 0 t/full?: false");
    }
}

// The ring keeps the newest max-lines lines: row counts follow, top stays
// at least 1, the buffers are compacted, and a lowered max-lines trims at
// once.
TEST_F(GuiConsoleOutput, RingKeepsTheNewestLines) {
    run("t/max-lines: 3 repeat i 5 [print i]");
    EXPECT_EQ(lines(), R"(["3" "4" "5"])");
    EXPECT_EQ(run("reduce [t/line-cnt t/top >= 1 t/full?]"), "[3 true true]");
    EXPECT_EQ(run("reduce [length? t/nlines length? t/heights length? t/flags]"), "[3 3 3]");
    run("repeat i 20 [print i]");
    EXPECT_EQ(lines(), R"(["18" "19" "20"])");
    EXPECT_LE(std::stoi(run("length? head t/lines")), 6);
    EXPECT_EQ(run("t/line-cnt"), "3");

    run("t/max-lines: 10 repeat i 10 [print i] t/max-lines: 4 print 11");
    EXPECT_EQ(lines(), R"(["8" "9" "10" "11"])");
    EXPECT_EQ(run("reduce [t/line-cnt length? t/nlines t/full?]"), "[4 4 true]");
}

// Long texts: more than 100000 characters print as their first 90000, a
// line "..." and their last 10000; a line of 30 rows or more is cut into
// rows, and a console width below 1 counts as 80.
TEST_F(GuiConsoleOutput, LongTextsAreCut) {
    run("t/max-lines: 2000 print append append/dup make string! 0 #\"a\" 100000 append/dup make "
        "string! 0 #\"b\" 100000");
    // 90000 characters in rows of 80, the "...", 10000 in rows of 80.
    EXPECT_EQ(run("length? t/lines"), "1251");
    EXPECT_EQ(run("reduce [t/lines/1126 length? t/lines/1125 last t/lines/1125 length? last t/lines "
                  "first last t/lines]"),
              R"(["..." 80 #"a" 80 #"b"])");
    run("t/lines: clear head t/lines t/nlines: clear head t/nlines t/flags: clear head t/flags "
        "t/heights: clear head t/heights");
    run("system/console/size: 0x0 print append/dup make string! 0 #\"x\" 2450");
    EXPECT_EQ(run("collect [foreach l t/lines [keep length? l]]"),
              "[80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 80 50]");
}

// Repaints: forced after every 100 lines of one text and at a line end once
// more than 20 are pending; otherwise counted for the tick.
TEST_F(GuiConsoleOutput, RepaintsAreBatched) {
    run("forced: 0 system/view/platform/redraw: func [f] [forced: forced + 1]");
    run("s: make string! 0 repeat i 250 [append s i append s lf] take/last s print s");
    EXPECT_EQ(run("reduce [forced t/redraw-cnt]"), "[2 1]");
    run("forced: 0 t/redraw-cnt: 0 repeat i 21 [print i]");
    EXPECT_EQ(run("reduce [forced t/redraw-cnt]"), "[0 21]");
    run("print 22");
    EXPECT_EQ(run("reduce [forced t/redraw-cnt]"), "[1 0]");
    run("t/redraw-cnt: 3 t/on-time");
    EXPECT_EQ(run("reduce [forced t/redraw-cnt]"), "[2 0]");
}

// Printing shows a hidden console window; with no native window the text
// is dropped.
TEST_F(GuiConsoleOutput, PrintingShowsTheWindow) {
    run("gui-console-ctx/win/visible?: false print \"x\"");
    EXPECT_EQ(run("gui-console-ctx/win/visible?"), "true");
    run("unview/all print \"lost\"");
    EXPECT_EQ(lines(), R"(["x"])");
}

// A console whose launch fails leaves the terminal console to run: its
// window goes, also when the launch hid it from the screen's pane, and
// printing no longer reaches it.
TEST_F(GuiConsoleOutput, AFailedLaunchFallsBackToTheTerminal) {
    run("gui-console-ctx/launch: func [] [system/view/screens/1/pane: next system/view/screens/1/pane "
        "cause-error 'internal 'not-done []]");
    EXPECT_EQ(run("_gui-front-end false"), "false");
    EXPECT_EQ(run("reduce [system/console/gui? none? gui-console-ctx/console/state]"), "[false true]");
    run("print \"after\"");
    EXPECT_EQ(lines(), "[]");
}

// The raw text hook decodes leniently into one reused string; the ring
// keeps its own copies.
TEST_F(GuiConsoleOutput, RawTextHookDecodesLeniently) {
    gui_console::rs_print_gui("a\xFF" "b\xC3\xA9", -1, true);
    gui_console::rs_print_gui("xy", 2, false);
    EXPECT_EQ(run("collect [foreach c t/lines/1 [keep to integer! c]]"), "[97 65533 98 233]");
    EXPECT_EQ(run("t/lines/2"), R"("xy")");
}

// The caret's blink time: half the desktop's cycle, -1 when blinking is
// off, 500 when the desktop says nothing.
TEST_F(GuiConsoleOutput, CaretBlinkTime) {
    const struct {
        int32_t cycle;
        const char* ms;
    } cases[] = {{1200, "600"}, {-1, "-1"}, {0, "500"}};
    for (const auto& c : cases) {
        wl::headless::set_cursor_blink_time(c.cycle);
        EXPECT_EQ(run("gui-console-ctx/get-caret-blink-time"), c.ms) << c.cycle;
    }
}

// ask: the typed line comes back, and the history takes it only when it is
// not empty, not strictly equal to the newest entry and not hidden;
// Escape returns the text with the escape character.
TEST_F(GuiConsoleOutput, AskReturnsTheLineAndKeepsHistory) {
    run("system/console/gui?: true h: copy []");
    const struct {
        const char* steps;
        const char* refinement;
        const char* answer;
        const char* history;
    } cases[] = {
        {R"([type-in "abc" t/exit-ask-loop])", "", R"("abc")", R"(["abc"])"},
        {R"([type-in "abc" t/exit-ask-loop])", "", R"("abc")", R"(["abc"])"},
        {R"([type-in "ABC" t/exit-ask-loop])", "", R"("ABC")", R"(["ABC" "abc"])"},
        {R"([t/exit-ask-loop])", "", R"("")", R"(["ABC" "abc"])"},
        {R"([type-in "secret" t/exit-ask-loop])", "/hide", R"("secret")", R"(["ABC" "abc"])"},
        {R"([type-in "x" t/exit-ask-loop/escape])", "", R"("x^[")", R"(["ABC" "abc"])"},
        // Output after a hidden input leaves the input hidden.
        {R"([type-in "pw" print "late" t/exit-ask-loop])", "/hide", R"("pw")", R"(["ABC" "abc"])"},
    };
    for (const auto& c : cases) {
        run(std::string("append/only steps ") + c.steps);
        EXPECT_EQ(run(std::string("ask") + c.refinement + "/history \">> \" h"), c.answer) << c.steps;
        EXPECT_EQ(run("h"), c.history) << c.steps;
    }
    EXPECT_EQ(run("reduce [t/lines/5 t/flags/5 t/flags/4]"), R"([">> secret" 3 0])");
    EXPECT_EQ(run("reduce [t/ask? t/prin? t/newline?]"), "[false false true]");
}

// A prin and then an ask share the line; output during the ask never
// enters the prompt's line; input is `ask ""`.
TEST_F(GuiConsoleOutput, PromptJoinsAPrinAndOutputKeepsOff) {
    run("system/console/gui?: true");
    run(R"(append steps [[type-in "42" print "late" prin "more" t/exit-ask-loop]])");
    EXPECT_EQ(run(R"(prin "pre" ask ">> ")"), R"("42")");
    EXPECT_EQ(lines(), R"(["pre>> 42" "late" "more"])");
    run(R"(append steps [[type-in "z" t/exit-ask-loop]])");
    EXPECT_EQ(run("input"), R"("z")");
    EXPECT_EQ(run("last t/lines"), R"("z")");
}

// Only exit-ask-loop ends an ask: a quit meant for another loop and a
// script window closed meanwhile leave the prompt waiting; the quit is
// posted again after the ask, and the blocking loops' counters stay.
TEST_F(GuiConsoleOutput, OnlyExitAskLoopEndsAnAsk) {
    run("system/console/gui?: true");
    run("other: view/no-wait make face! [type: 'window text: \"script\" size: 50x50]");
    const gui::InputState& s = gui::input_state();
    const int32_t depth = s.loop_depth, exits = s.pending_exits;
    run(R"(append steps [
        [type-in "half"] [system/view/platform/exit-event-loop] [unview/only other]
        [append t/line "-done" t/exit-ask-loop]
    ])");
    EXPECT_EQ(run("ask \">> \""), R"("half-done")");
    EXPECT_EQ(s.loop_depth, depth);
    EXPECT_EQ(s.pending_exits, exits);
    wl::Msg m;
    EXPECT_TRUE(wl::peek_message(m, false) && m.message == wl::wm::quit);
    EXPECT_EQ(gui::ask_loop::ask_depth(), 0);
}

// The history: Up past the oldest stays on it, Down back to the line being
// typed with its caret; the entry may be the input string itself.
TEST_F(GuiConsoleOutput, HistoryBrowsing) {
    run(R"(t/history: copy ["new" "old"] s: copy ">> typed" t/line: skip s 3 t/pos: 2 append t/lines s)");
    run("t/fetch-history 'prev t/fetch-history 'prev t/fetch-history 'prev");
    EXPECT_EQ(run("reduce [t/line t/hist-idx t/pos]"), R"(["old" 2 3])");
    run("t/fetch-history 'next t/fetch-history 'next");
    EXPECT_EQ(run("reduce [t/line t/hist-idx t/pos head t/line]"), R"(["typed" 0 2 ">> typed"])");
    run("t/fetch-history 'next");
    EXPECT_EQ(run("reduce [t/line t/hist-idx]"), R"(["typed" 0])");

    run("t/history: reduce [t/line] t/hist-idx: 0 t/fetch-history 'prev");
    EXPECT_EQ(run("t/line"), R"("typed")");
    run("t/history: copy [] t/hist-idx: 0 t/fetch-history 'prev");
    EXPECT_EQ(run("reduce [t/line t/hist-idx]"), R"(["typed" 0])");
}

// run-file submits "do" and the molded file during an ask, and leaves the
// submitted line alone outside one.
TEST_F(GuiConsoleOutput, RunFile) {
    run("system/console/gui?: true");
    run(R"(append steps [[type-in "x" t/run-file %"my file.oru"]])");
    EXPECT_EQ(run("ask \">> \""), R"({do %"my file.oru"})");
    run("t/run-file %other.oru");
    EXPECT_EQ(run("t/line"), R"({do %"my file.oru"})");
}

// Clearing the screen keeps the prompt and the typed text as the only line,
// the caret where it was, and a hidden input hidden.
TEST_F(GuiConsoleOutput, CleanKeepsTheInputLine) {
    run("system/console/gui?: true print \"a\" print \"b\"");
    run(R"(append steps [[type-in "pw" t/pos: 1 t/clean res: reduce [t/lines t/pos t/flags/1 t/line-cnt] t/exit-ask-loop]])");
    run("ask/hide \">> \"");
    EXPECT_EQ(run("res"), R"([[">> pw"] 1 3 1])");
}

}  // namespace

// The launched console end to end, once every part of it is built: printing
// reaches its ring, and keys typed into its window make the line that `ask`
// returns and the history keeps.

namespace {

using GuiConsoleLaunched = test::GuiConsole;

TEST_F(GuiConsoleLaunched, PrintAndAskThroughTheWindow) {
    if (!skipped.empty()) GTEST_SKIP() << "a launch step is not built yet";
    run("system/console/gui?: true print \"hello\"");
    EXPECT_EQ(run("last gui-console-ctx/terminal/lines"), R"("hello")");
    wl::headless::focus(window(), true);
    wl::headless::type("1 + 2");
    wl::headless::press(wl::vk::return_);
    EXPECT_EQ(run("ask \">> \""), R"("1 + 2")");
    EXPECT_EQ(run("first gui-console-ctx/terminal/history"), R"("1 + 2")");
    gui_console::remove_gui_print();
}

}  // namespace
