// The GUI console's line editing in the console launched on the headless
// port: keys typed into the console face reach the terminal's press-key,
// which edits the input line, its undo records, the selection and the
// clipboard. The methods of the console's other files that would end a
// loop, browse the history, scroll, clear or open a dialog are recorders
// here, so each test reads what editing asked of them.
#include "gui_console_fixture.h"
#include "interpreter/natives_output.h"
#include "runtime/console.h"

#include <string>
#include <vector>

using namespace oru;

namespace {

// The launched console with an ask begun by hand: the prompt line is the
// ring's last line and `line` its tail. The methods of other files that
// would end a loop, browse the history, scroll, clear or open a dialog
// are recorders.
const char* const setup = R"(
log: copy []
ctx: gui-console-ctx
t: ctx/terminal
t/exit-ask-loop: func [/escape] [append log either escape ['escape] ['enter] t/ask?: false]
t/fetch-history: func [direction] [append log direction]
t/scroll-lines: func [n /position p] [unless position [append log reduce ['scroll n]]]
t/clean: func [] [append log 'clean]
t/select-all: func [] [append log 'select-all]
ctx/show-cfg-dialog: func [] [append log 'settings]
begin: func [prompt [string!] /hide /local s] [
    s: append make string! 8 prompt
    t/line: skip s length? prompt
    t/add-line s
    t/line-pos: length? t/lines
    t/pos: 0
    t/ask?: true
    clear t/undo-stack
    clear t/redo-stack
    clear t/selects
    t/set-flag hide
]
empty-ring: does [
    foreach s reduce [t/lines t/flags t/nlines t/heights] [clear head s]
    t/line-cnt: 0
    t/full?: false
    t/top: 1
]
shown: does [rejoin [copy/part head t/line skip t/line t/pos "|" skip t/line t/pos]]
begin ">> "
)";

class ConsoleEditing : public test::GuiConsole {
public:
    void SetUp() override {
        test::GuiConsole::SetUp();
        ASSERT_EQ(run(std::string(setup) + "\n'ok"), "ok");
    }
    std::string log() {
        std::string s = run("log");
        run("clear log");
        return s;
    }

    // Types each step into the console face: "t:text" types the text,
    // else optional modifiers "C" (Control), "S" (Shift), "A" (Alt) before
    // a "-" and a key name or a letter.
    void keys(std::initializer_list<std::string> steps) {
        for (const std::string& step : steps) {
            if (step.rfind("t:", 0) == 0) {
                wl::headless::type(step.substr(2));
                continue;
            }
            std::string mods, name = step;
            if (const size_t dash = step.find('-'); dash != std::string::npos && dash > 0) {
                mods = step.substr(0, dash);
                name = step.substr(dash + 1);
            }
            const bool c = mods.find('C') != std::string::npos, s = mods.find('S') != std::string::npos,
                       a = mods.find('A') != std::string::npos;
            if (c) wl::headless::key(wl::vk::lcontrol, true);
            if (s) wl::headless::key(wl::vk::lshift, true);
            if (a) wl::headless::key(wl::vk::lmenu, true);
            wl::headless::press(vk_of(name));
            if (a) wl::headless::key(wl::vk::lmenu, false);
            if (s) wl::headless::key(wl::vk::lshift, false);
            if (c) wl::headless::key(wl::vk::lcontrol, false);
        }
        pump(100);
    }
    static uint8_t vk_of(const std::string& name) {
        static const std::pair<const char*, uint8_t> names[] = {
            {"left", wl::vk::left}, {"right", wl::vk::right}, {"up", wl::vk::up},         {"down", wl::vk::down},
            {"home", wl::vk::home}, {"end", wl::vk::end},     {"ins", wl::vk::insert},    {"del", wl::vk::delete_},
            {"bs", wl::vk::back},   {"tab", wl::vk::tab},     {"enter", wl::vk::return_}, {"esc", wl::vk::escape},
            {"pgup", wl::vk::prior}, {"caps", wl::vk::capital}, {"f5", wl::vk::f1 + 4},
        };
        for (const auto& [n, v] : names)
            if (name == n) return v;
        EXPECT_EQ(name.size(), 1u) << name;
        return uint8_t(std::toupper(uint8_t(name[0])));
    }
    // A new ask with the prompt; its line is the ring's last.
    void begin(const std::string& prompt = ">> ", bool hide = false) {
        run(std::string(hide ? "begin/hide " : "begin ") + "\"" + prompt + "\"");
        run("clear log");
    }
    std::string shown() { return run("shown"); }

};



// Each row types its steps into a fresh ask at the prompt ">> "; the whole
// line after, the caret shown as "|".
TEST_F(ConsoleEditing, KeysEditTheInput) {
    const struct {
        std::initializer_list<std::string> steps;
        const char* shown;
    } cases[] = {
        {{"t:abc"}, "\">> abc|\""},
        {{"t:abc", "C-z"}, "\">> ab|\""},
        {{"t:abc", "C-z", "C-z", "C-z"}, "\">> |\""},
        {{"t:abc", "C-z", "C-z", "C-z", "C-z"}, "\">> |\""},  // nothing left to undo
        {{"t:abc", "C-z", "C-z", "C-z", "C-y", "C-y", "C-y"}, "\">> abc|\""},
        {{"t:abc", "C-z", "t:x", "C-y"}, "\">> abx|\""},  // typing empties the redo records
        {{"t:print foo/bar", "C-left"}, "\">> print foo/|bar\""},
        {{"t:print foo/bar", "C-left", "C-left"}, "\">> print |foo/bar\""},
        {{"t:ab cd", "home", "C-right"}, "\">> ab| cd\""},
        {{"t:abc", "home", "C-left"}, "\">> |abc\""},
        {{"t:ab", "left", "left", "left"}, "\">> |ab\""},
        {{"t:ab", "right"}, "\">> ab|\""},
        {{"t:   ", "C-bs"}, "\">> |\""},  // the prompt stays whole
        {{"t:foo bar", "C-bs"}, "\">> foo |\""},
        {{"t:foo bar", "bs", "C-h"}, "\">> foo |\""},
        {{"t:foo bar", "home", "C-del"}, "\">> | bar\""},
        {{"t:foo bar", "home", "C-del", "C-del"}, "\">> |\""},
        {{"t:abc", "home", "del", "end", "bs"}, "\">> b|\""},
        {{"t:abc", "C-a"}, "\">> |abc\""},
        {{"t:abc", "C-a", "C-e"}, "\">> abc|\""},
        {{"t:abcd", "home", "S-right", "S-right", "t:x"}, "\">> x|cd\""},
        {{"t:abcd", "home", "S-right", "S-right", "t:x", "C-z"}, "\">> |cd\""},
        {{"t:abcd", "home", "S-right", "S-right", "t:x", "C-z", "C-z"}, "\">> ab|cd\""},
        {{"t:abc def", "S-home", "bs"}, "\">> |\""},
        {{"t:abc def", "home", "S-end", "del"}, "\">> |\""},
        {{"t:abc def", "CS-left", "t:x"}, "\">> abc x|\""},
        {{"t:abc", "CS-left", "CS-left", "bs"}, "\">> |\""},  // the prompt is never selected
        {{"t:abc", "S-home", "S-right", "t:x"}, "\">> ax|\""},
        {{"t:abc", "S-home", "pgup", "caps", "f5", "C-b", "t:x"}, "\">> x|abc\""},  // other keys keep the text
        {{"tab"}, "\">> |\""},  // no completion and no tab on an empty input
        {{"t:abc", "C-k"}, "\">> |\""},
        // Ctrl+K keeps the records, which then point past the end: the
        // caret is kept inside the input.
        {{"t:abc", "C-k", "C-z"}, "\">> |\""},
        {{"t:abc", "C-k", "C-z", "C-z", "C-y", "t:x"}, "\">> x|\""},
    };
    for (const auto& c : cases) {
        begin();
        keys(c.steps);
        EXPECT_EQ(shown(), c.shown) << *c.steps.begin() << " ... " << *(c.steps.end() - 1);
        EXPECT_EQ(run("all [t/pos >= 0 t/pos <= length? t/line]"), "true");
    }
}

// The records say what was inserted (a count) and what was deleted (the
// text), at an offset from the prompt, newest first.
TEST_F(ConsoleEditing, UndoRecords) {
    keys({"t:abc", "left", "bs", "C-a", "S-right", "del"});
    EXPECT_EQ(run("t/undo-stack"), "[0 \"a\" 1 \"b\" 2 1 1 1 0 1]");
    keys({"C-z", "C-z"});
    EXPECT_EQ(shown(), "\">> ab|c\"");
    EXPECT_EQ(run("t/redo-stack"), "[1 1 0 1]");
    EXPECT_EQ(run("t/undo-stack"), "[2 1 1 1 0 1]");
}

// Keys other files answer, and keys outside an ask.
TEST_F(ConsoleEditing, KeysHandedOn) {
    const struct {
        std::initializer_list<std::string> steps;
        const char* log;
    } cases[] = {
        {{"enter"}, "[enter]"},
        {{"esc"}, "[escape]"},
        {{"up", "down"}, "[prev next]"},
        {{"C-up", "C-down"}, "[scroll 1 scroll -1]"},
        {{"C-l"}, "[clean]"},
        {{"A-a", "A-o"}, "[select-all settings]"},
        {{"CA-a", "SA-o"}, "[]"},  // only Alt alone
    };
    for (const auto& c : cases) {
        begin();
        keys(c.steps);
        EXPECT_EQ(log(), c.log) << *c.steps.begin();
    }
    begin();
    keys({"t:ab"});
    run("t/ask?: false");
    keys({"t:cd", "bs", "enter", "C-v"});
    EXPECT_EQ(shown(), "\">> ab|\"");
    EXPECT_EQ(log(), "[]");
}

// A key makes a blinking caret solid; the console face's tick restarts it.
TEST_F(ConsoleEditing, AKeyStopsTheCaretBlinking) {
    run("ctx/caret/rate: 2 ctx/caret/color: 255.255.255.254");
    keys({"t:a"});
    EXPECT_EQ(run("reduce [ctx/caret/rate ctx/caret/color]"), "[none 0.0.0.1]");
}

// Copy takes the selection (prompts included, across lines) or else the
// input; cut deletes what it copied.
TEST_F(ConsoleEditing, CopyAndCut) {
    keys({"t:abc def", "C-c"});
    EXPECT_EQ(run("read-clipboard"), "\"abc def\"");
    EXPECT_EQ(shown(), "\">> abc def|\"");
    keys({"CS-left", "C-c"});
    EXPECT_EQ(run("read-clipboard"), "\"def\"");
    keys({"C-x"});
    EXPECT_EQ(run("read-clipboard"), "\"def\"");
    EXPECT_EQ(shown(), "\">> abc |\"");
    keys({"C-x"});
    EXPECT_EQ(run("read-clipboard"), "\"abc \"");
    EXPECT_EQ(shown(), "\">> |\"");
    keys({"t:xyz", "S-home", "S-del"});
    EXPECT_EQ(run("read-clipboard"), "\"xyz\"");
    EXPECT_EQ(shown(), "\">> |\"");

    // Across lines, either way round; the selection is left as it was.
    run("empty-ring t/add-line copy {first line} t/add-line copy {second}");
    begin();
    keys({"t:abc"});
    for (const char* sel : {"[1 7 3 3]", "[3 3 1 7]"}) {
        run(std::string("append clear t/selects ") + sel);
        EXPECT_EQ(run("t/copy-selection"), "true");
        EXPECT_EQ(run("(read-clipboard) == {line^/second^/>>}"), "true") << sel;
        EXPECT_EQ(run("t/selects"), sel);
    }
    run("append clear t/selects [1 7 1 7]");
    run("write-clipboard {before}");
    EXPECT_EQ(run("t/copy-selection"), "true");
    EXPECT_EQ(run("read-clipboard"), "\"before\"");
}

// Paste inserts the clipboard's text up to its first line end; a line end
// submits the line as Enter does, and the following asks take the rest.
TEST_F(ConsoleEditing, PasteFeedsLinesOneByOne) {
    for (const char* text : {"one^M^/two^/three", "one^/two^/three"}) {
        begin();
        run(std::string("clear t/history write-clipboard {") + text + "}");
        keys({"t:>", "C-v"});
        EXPECT_EQ(log(), "[enter]") << text;  // through exit-ask-loop, as Enter
        EXPECT_EQ(shown(), "\">> >one|\"");
        EXPECT_EQ(run("t/clipboard"), "\"two^/three\"");

        // The next ask goes on: the line is submitted without a loop.
        begin();
        run("t/prin?: true t/newline?: false ctx/caret/enabled?: true");
        EXPECT_EQ(run("t/paste/resume"), "true");
        EXPECT_EQ(shown(), "\">> two|\"");
        EXPECT_EQ(run("reduce [t/history t/prin? t/newline? ctx/caret/enabled?]"), "[[\"two\"] false true false]");
        EXPECT_EQ(log(), "[]");  // no loop was running to end

        // The last piece waits for Enter, with its own undo record.
        begin();
        EXPECT_EQ(run("t/paste/resume"), "false");
        EXPECT_EQ(shown(), "\">> three|\"");
        EXPECT_EQ(run("reduce [t/clipboard t/undo-stack]"), "[none [0 5]]");
        EXPECT_EQ(run("t/paste/resume"), "false");
        EXPECT_EQ(shown(), "\">> three|\"");
    }
    // A line pasted into a hidden ask stays out of the history.
    begin(">> ", true);
    run("clear t/history write-clipboard {pw^/next}");
    EXPECT_EQ(run("t/paste"), "true");
    begin(">> ", true);
    EXPECT_EQ(run("t/paste/resume"), "false");
    EXPECT_EQ(run("t/history"), "[]");
    // A selection is replaced; Shift+Insert pastes too.
    begin();
    run("write-clipboard {XY}");
    keys({"t:abc", "left", "S-left", "S-ins"});
    EXPECT_EQ(shown(), "\">> aXY|c\"");
    // Outside an ask nothing is pasted; an empty clipboard pastes nothing.
    run("t/ask?: false");
    EXPECT_EQ(run("t/paste"), "false");
    begin();
    run("write-clipboard {}");
    keys({"t:a", "C-v"});
    EXPECT_EQ(shown(), "\">> a|\"");
    EXPECT_EQ(run("t/undo-stack"), "[0 1]");
}

// A hidden input stays hidden: Tab does nothing, a copy takes "*" for each
// hidden character, and output that arrives after the prompt moves the
// line down with its mask.
TEST_F(ConsoleEditing, HiddenInputStaysHidden) {
    run("sample-obj: object [a: 1] empty-ring");
    begin(">> ", true);
    keys({"t:sample-o", "tab"});
    EXPECT_EQ(shown(), "\">> sample-o|\"");
    keys({"C-c"});
    EXPECT_EQ(run("read-clipboard"), "\"********\"");
    run("append clear t/selects reduce [t/line-pos 2 t/line-pos 6]");
    keys({"C-c"});
    EXPECT_EQ(run("read-clipboard"), "\"> **\"");

    // Output after the prompt: the input line moves below it.
    run("t/add-line copy {late}");
    keys({"t:x"});
    EXPECT_EQ(run("reduce [length? t/lines t/line-pos same? last t/lines head t/line]"), "[3 3 true]");
    EXPECT_EQ(run("copy/part t/flags 3"), run("make vector! [3 0 3]"));
    EXPECT_EQ(run("at t/lines 1"), "[\">> sample-o\" \"late\" \">> sample-ox\"]");
}

// When the ring dropped lines since the prompt, the line position is out
// of date: the prompt's own entry is found and only it becomes a copy.
TEST_F(ConsoleEditing, LateOutputInAFullRing) {
    run("empty-ring t/max-lines: 3 t/add-line copy {o1}");
    begin();
    keys({"t:ab"});
    run("t/add-line copy {o2} t/add-line copy {o3}");  // o1 left the ring
    EXPECT_EQ(run("reduce [t/lines t/line-pos]"), "[[\">> ab\" \"o2\" \"o3\"] 2]");
    keys({"t:c"});
    EXPECT_EQ(run("t/lines"), "[\"o2\" \"o3\" \">> abc\"]");
    EXPECT_EQ(run("t/line-pos"), "3");
    EXPECT_EQ(shown(), "\">> abc|\"");
}

// A paste (from the context menu: no key moved the input first) after late
// output: a selection in that output deletes nothing from the input.
TEST_F(ConsoleEditing, PasteAfterLateOutputKeepsBoth) {
    run("empty-ring");
    begin();
    keys({"t:ab"});
    run("t/add-line copy {out text} append clear t/selects [2 1 2 4] write-clipboard {X}");
    run("t/paste");
    EXPECT_EQ(run("t/lines"), "[\">> ab\" \"out text\" \">> abX\"]");
    EXPECT_EQ(shown(), "\">> abX|\"");
}

// Tab with one candidate completes the line; with several, they are listed
// after the prompt on a line of their own and the input follows below.
TEST_F(ConsoleEditing, Completion) {
    run("zq-sample-obj: 1 zq-alpha: 1 zq-alpine: 2");
    keys({"t:print zq-sam", "tab"});
    EXPECT_EQ(shown(), "\">> print zq-sample-obj|\"");
    // A prompt that ends in no delimiter is not part of the word.
    begin("Q");
    keys({"t:zq-sam", "tab"});
    EXPECT_EQ(shown(), "\"Qzq-sample-obj|\"");
    // In the middle of the text, what follows the caret stays.
    begin();
    keys({"t:[zq-sam]", "left", "tab"});
    EXPECT_EQ(shown(), "\">> [zq-sample-obj|]\"");

    const struct {
        const char* prompt_setting;
        const char* listed;
    } cases[] = {
        {"\"P> \"", "\"P> zq-alpha zq-alpine\""},
        {"does [\"F> \"]", "\"?> zq-alpha zq-alpine\""},  // a function: the ask's own prompt
    };
    for (const auto& c : cases) {
        run(std::string("saved: system/console/prompt system/console/prompt: ") + c.prompt_setting);
        begin("?> ");
        keys({"t:zq-al", "tab"});
        run("system/console/prompt: saved");
        const std::string n = run("length? t/lines");
        EXPECT_EQ(run("pick t/lines " + n + " - 1"), c.listed);
        EXPECT_EQ(shown(), "\"?> zq-alp|\"");
        EXPECT_EQ(run("t/line-pos"), n);
        EXPECT_EQ(run("same? last t/lines head t/line"), "true");
    }
}

// The input method's composition shows at the caret and is replaced by
// the next one; a key removes it before it acts.
TEST_F(ConsoleEditing, InputMethodComposition) {
    keys({"t:ab", "left"});
    run("t/process-ime-input object [picked: {k}]");
    EXPECT_EQ(shown(), "\">> ak|b\"");
    run("t/process-ime-input object [picked: {ka}]");
    EXPECT_EQ(shown(), "\">> aka|b\"");
    EXPECT_EQ(run("reduce [t/ime-open? t/ime-pos]"), "[true 1]");
    wl::headless::key(wl::vk::oem_2, true, "\xE3\x81\x8B");  // the committed character
    wl::headless::key(wl::vk::oem_2, false);
    pump(100);
    EXPECT_EQ(run("t/ime-open?"), "false");
    EXPECT_EQ(run("(head t/line) == {>> a^(304B)b}"), "true");
    EXPECT_EQ(run("t/pos"), "2");
    // The console face's actor hands the event over.
    run("ctx/console/actors/on-ime ctx/console object [picked: {z}]");
    EXPECT_EQ(run("(head t/line) == {>> a^(304B)zb}"), "true");
}

// What print handed the output hooks.
std::vector<std::string> printed;
void keep_printed(const Cell* value, bool new_line) { printed.push_back(test::ascii(*value) + (new_line ? "\n" : "")); }

// The shortcut list, then a fresh prompt: the typed text is submitted.
TEST_F(ConsoleEditing, ShowShortcuts) {
    keys({"t:1 + 2"});
    printed.clear();
    // Standard output's hooks (one per runtime this process started) are
    // set aside so the list is not written out.
    int quieted = 0;
    for (int n = dyn_print::value_hook_count();; n = dyn_print::value_hook_count(), quieted++) {
        dyn_print::remove(natives_output::stdout_hook, nullptr);
        if (dyn_print::value_hook_count() == n) break;
    }
    dyn_print::add(keep_printed, nullptr);
    run("ctx/show-shortcuts");
    EXPECT_EQ(log(), "[enter]");
    EXPECT_EQ(printed, std::vector<std::string>{"\n"
                                                "\t\tCtrl + C       Copy selected text\n"
                                                "\t\tCtrl + V       Paste\n"
                                                "\t\tCtrl + X       Cut selected text\n"
                                                "\t\tCtrl + A       Go to beginning of line\n"
                                                "\t\tCtrl + E       Go to end of line\n"
                                                "\t\tCtrl + H       Backspace\n"
                                                "\t\tCtrl + Z       Undo\n"
                                                "\t\tCtrl + Y       Redo\n"
                                                "\t\tCtrl + L       Clear screen\n"
                                                "\t\tCtrl + K       Delete line\n"
                                                "\t\tAlt + A        Select all the text\n"
                                                "\t\tAlt + O        Open settings dialog\n"
                                                "\t\tF12            Toggle menu bar\n"
                                                "\t\t\n"});
    // Outside an ask the list is printed and no loop is ended.
    run("t/ask?: false");
    run("ctx/show-shortcuts");
    dyn_print::remove(keep_printed, nullptr);
    while (quieted-- > 0) dyn_print::add(natives_output::stdout_hook, nullptr);
    EXPECT_EQ(printed.size(), 2u);
    EXPECT_EQ(log(), "[]");
}

}  // namespace
