// Keys in the launched console, end to end: typed on the headless port
// before an ask starts, they are taken by the ask's own message loop, and
// the ask returns the edited line. Each test is skipped while a terminal
// method it runs through is not given yet.
#include "gui_console_fixture.h"

using namespace oru;

namespace {

class GuiConsoleKeys : public test::GuiConsole {
protected:
    // The first of the terminal's methods named that no file gives, or "none".
    std::string missing(const std::string& names) {
        return run("m: none foreach n [" + names +
                   "] [unless find gui-console-ctx/terminal-methods to set-word! n [m: n]] m");
    }
    static void with_control(uint8_t vk) {
        wl::headless::key(wl::vk::lcontrol, true);
        wl::headless::press(vk);
        wl::headless::key(wl::vk::lcontrol, false);
    }
    std::string ask(bool hide = false) {
        return run(std::string("gui-console-ctx/terminal/ask {>> } none ") + (hide ? "true" : "false"));
    }
};

const char* const ask_methods = "ask do-ask-loop exit-ask-loop add-line calc-top paint reset-top clear-stack set-flag";

// Ctrl+Backspace deletes the word before the caret; Enter submits the line,
// which enters the history.
TEST_F(GuiConsoleKeys, TheAskReturnsTheEditedLine) {
    if (const std::string m = missing(ask_methods); m != "none") GTEST_SKIP() << m << " is not given yet";
    run("clear system/console/history");
    wl::headless::type("print 1 + 22");
    with_control(wl::vk::back);
    wl::headless::type("3");
    wl::headless::press(wl::vk::return_);
    EXPECT_EQ(ask(), "\"print 1 + 3\"");
    EXPECT_EQ(run("system/console/history"), "[\"print 1 + 3\"]");
}

// Three pasted lines, each with its line end, are three asks: the first
// ends the ask Ctrl+V was typed in, the others end theirs at once, each
// submitted as Enter does; then the clipboard is used up and keys count again.
TEST_F(GuiConsoleKeys, APasteOfSeveralLinesFeedsOneAskEach) {
    if (const std::string m = missing(ask_methods); m != "none") GTEST_SKIP() << m << " is not given yet";
    run("clear system/console/history write-clipboard {a: 1^M^/b: 2^/c: 3^/}");
    with_control('V');
    EXPECT_EQ(ask(), "\"a: 1\"");
    // Text printed by prin before the ask shares its line with the prompt.
    run("t: gui-console-ctx/terminal t/add-line copy {abc} t/prin?: true t/newline?: false");
    EXPECT_EQ(ask(), "\"b: 2\"");
    EXPECT_EQ(run("reduce [head t/line t/prin? t/newline?]"), "[\"abc>> b: 2\" false true]");
    EXPECT_EQ(ask(), "\"c: 3\"");
    EXPECT_EQ(run("gui-console-ctx/terminal/clipboard"), "none");
    wl::headless::type("x");
    wl::headless::press(wl::vk::return_);
    EXPECT_EQ(ask(), "\"x\"");
    EXPECT_EQ(run("system/console/history"), "[\"x\" \"c: 3\" \"b: 2\" \"a: 1\"]");
}

// A hidden ask: Tab completes nothing, a copy takes "*", and the line stays
// out of the history.
TEST_F(GuiConsoleKeys, AHiddenAskKeepsItsLineHidden) {
    if (const std::string m = missing(ask_methods); m != "none") GTEST_SKIP() << m << " is not given yet";
    run("clear system/console/history zq-secret-word: 1");
    wl::headless::type("zq-sec");
    wl::headless::press(wl::vk::tab);
    with_control('C');
    wl::headless::press(wl::vk::return_);
    EXPECT_EQ(ask(true), "\"zq-sec\"");
    EXPECT_EQ(run("read-clipboard"), "\"******\"");
    EXPECT_EQ(run("system/console/history"), "[]");
}

}  // namespace
