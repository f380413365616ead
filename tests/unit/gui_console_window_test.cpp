// The console window and its launch on the headless port: the faces the
// launch makes, the window menu and actors, and the About box.
#include "gui_console_fixture.h"
#include "view/backend/requesters/requesters.h"

#include <fstream>
#include <functional>
#include <sstream>

using namespace oru;

namespace {

using GuiConsoleWindow = test::GuiConsole;

// After steps 1-15 the console is a window with the console face (keyboard
// focus, 100 ms tick), the caret and the hidden tips face, its menu bar, and
// the screen's pane moved past it.
TEST_F(GuiConsoleWindow, TheLaunchBuildsTheWindowAndItsFaces) {
    for (int n : skipped) std::printf("launch step %d: not done yet\n", n);
    EXPECT_EQ(run("gui-console-ctx/win/text"), "\"Oru Console\"");
    ASSERT_NE(window(), 0u);
    ASSERT_NE(console(), 0u);
    EXPECT_EQ(run("same? gui-console-ctx/win/selected gui-console-ctx/console"), "true");
    EXPECT_EQ(run("gui-console-ctx/console/rate"), "10");
    EXPECT_EQ(run("reduce [gui-console-ctx/console/type gui-console-ctx/caret/type gui-console-ctx/tips/type]"),
              "[rich-text base panel]");
    EXPECT_EQ(run("gui-console-ctx/tips/visible?"), "false");
    EXPECT_EQ(run("same? gui-console-ctx/tips/parent gui-console-ctx/win"), "true");
    EXPECT_EQ(run("length? gui-console-ctx/win/pane"), "3");
    EXPECT_EQ(run("same? gui-console-ctx/win/menu gui-console-ctx/win-menu"), "true");
    EXPECT_TRUE(wl::get_menu(window()));
    EXPECT_EQ(run("gui-console-ctx/win/size"), "640x480") << "the default size";
    EXPECT_EQ(run("gui-console-ctx/console/size"), "640x480");
    EXPECT_EQ(run("gui-console-ctx/vemo-logo/size"), "62x63");
    EXPECT_EQ(run("system/view/auto-sync?"), "true");
    // The console window is no longer among the screen's windows, but still open.
    EXPECT_EQ(run("none? find/same system/view/screens/1/pane gui-console-ctx/win"), "true");
    EXPECT_EQ(run("same? first head system/view/screens/1/pane gui-console-ctx/win"), "true");
}

// The blink time in milliseconds becomes the caret's rate: an "infinite"
// one (negative) leaves the caret solid, 0 the default two ticks a second.
TEST_F(GuiConsoleWindow, TheCaretRateFollowsTheBlinkTime) {
    struct Case {
        int ms;
        const char* rate;
    } cases[] = {{500, "0:00:00.5"}, {1200, "0:00:01.2"}, {1, "0:00:00.001"}, {0, "2"}, {-1, "none"}};
    for (const Case& c : cases) {
        // The routine is the console context's own where it has one.
        EXPECT_EQ(run("f: does [" + std::to_string(c.ms) +
                      "] either in gui-console-ctx 'get-caret-blink-time [gui-console-ctx/get-caret-blink-time: :f] "
                      "[get-caret-blink-time: :f] gui-console-ctx/launch-step 1 gui-console-ctx/caret-rate"),
                  c.rate)
            << c.ms;
        EXPECT_EQ(run("gui-console-ctx/launch-step 2 gui-console-ctx/caret/rate"), c.rate) << "setup-faces gives it";
    }
}

// With a script on the command line the window stays hidden until there is
// something to show; without one it shows at once.
TEST_F(GuiConsoleWindow, AScriptLeavesTheWindowHidden) {
    EXPECT_EQ(run("gui-console-ctx/win/visible?"), "true");
    EXPECT_EQ(run("gui-console-ctx/win/visible?: false system/script/args: \"script.oru\" "
                  "gui-console-ctx/launch-step 12 gui-console-ctx/win/visible?"),
              "false");
    EXPECT_EQ(run("system/script/args: none gui-console-ctx/launch-step 12 gui-console-ctx/win/visible?"), "true");
}

// Focus in and out of the window: the caret shows and blinks, or stops.
// It shows only at an ask: with none (a script running) the focus leaves
// it hidden, where it would stand over the output.
TEST_F(GuiConsoleWindow, FocusStartsAndStopsTheCaret) {
    run("gui-console-ctx/caret-rate: 0:00:00.5");
    const char* state = "c: gui-console-ctx/caret reduce [gui-console-ctx/focused? c/enabled? c/rate "
                        "c/color = gui-console-ctx/caret-clr]";
    wl::headless::focus(window(), false);
    pump();
    EXPECT_EQ(run(state), "[false false none true]");
    wl::headless::focus(window(), true);
    pump();
    EXPECT_EQ(run(state), "[true false 0:00:00.5 true]") << "no ask";
    run("t: gui-console-ctx/terminal t/do-ask-loop: func [/no-wait] [] t/ask \">> \" none false t/ask?: true "
        "gui-console-ctx/show-caret");
    pump();
    wl::headless::focus(window(), false);
    pump();
    EXPECT_EQ(run(state), "[false false none true]") << "at an ask";
    wl::headless::focus(window(), true);
    pump();
    EXPECT_EQ(run(state), "[true true 0:00:00.5 true]") << "at an ask";
}

// Resizing the window resizes the console face with it.
TEST_F(GuiConsoleWindow, ResizingTheWindowResizesTheConsole) {
    const wl::Rect r = wl::get_window_rect(window());
    wl::headless::configure(window(), {r.left, r.top, r.left + r.width() + 100, r.top + r.height() + 50});
    pump();
    EXPECT_EQ(run("gui-console-ctx/win/size"), "740x530");
    EXPECT_EQ(run("gui-console-ctx/console/size"), "741x531") << "the event's offset and 1x1";
}

// The items of the window menu that open the console's own windows reach
// their routines (replaced here by ones that log). Run... and Choose Font...
// open the library's requesters: GuiConsoleMenu below answers them.
TEST_F(GuiConsoleWindow, TheWindowMenuItemsReachTheirRoutines) {
    run("log: copy [] "
        "gui-console-ctx/display-about: does [append log 'about] "
        "gui-console-ctx/show-shortcuts: does [append log 'shortcuts] "
        "gui-console-ctx/show-cfg-dialog: does [append log 'settings]");
    const wl::Hmenu bar = wl::get_menu(window());
    ASSERT_TRUE(bar);
    auto pick = [&](uint32_t menu, uint32_t item) {
        wl::MenuItem m;
        ASSERT_TRUE(wl::get_menu_item(bar, menu, m));
        wl::send_message(window(), wl::wm::menuselect, item | (0x80u << 16), wl::LParam(m.submenu));
        wl::send_message(window(), wl::wm::command, item, 0);
        pump();
    };
    pick(1, 1);  // Options > Settings...
    pick(2, 0);  // Help > Keyboard Shortcuts
    pick(2, 2);  // Help > About
    EXPECT_EQ(run("log"), "[settings shortcuts about]");
}

// The About box's links open in the browser and are underlined under the
// pointer; Close gives the focus back to the console.
TEST_F(GuiConsoleWindow, TheAboutBoxLinksOpenTheirPage) {
    run("log: copy [] gui-console-ctx/open-link: func [u] [append log u] "
        "b: gui-console-ctx/make-about b/offset: 50x50 view/no-wait/flags b [no-title] "
        "gui-console-ctx/win/selected: none");
    pump();
    wl::headless::focus(handle_of("b"), true);
    pump();
    const wl::Hwnd link = handle_of("b/pane/7");
    ASSERT_NE(link, 0u);
    wl::headless::move(wl::client_to_screen(link, {5, 5}));
    pump();
    EXPECT_EQ(run("b/pane/7/font/style"), "underline");
    wl::headless::click(wl::client_to_screen(link, {5, 5}));
    pump();
    EXPECT_EQ(run("log"), "[https://oru-lang.org/source/]");
    wl::headless::move(wl::client_to_screen(link, {5, -40}));
    pump();
    EXPECT_EQ(run("b/pane/7/font/style"), "none");
    wl::headless::click(wl::client_to_screen(handle_of("b/pane/8"), {5, 5}));
    pump();
    EXPECT_EQ(run("reduce [none? b/state same? gui-console-ctx/win/selected gui-console-ctx/console]"), "[true true]");
}

// Run... and Choose Font... with their requesters answered by the test's
// hook instead of a dialog: a picked file is submitted as `do %file` from
// the ask the menu was used in, and that line runs it in the console; a
// cancel leaves the ask waiting for what is typed; a chosen font becomes
// the console's, is measured, and goes into the saved configuration.
namespace rq = oru::gui::requesters;

class GuiConsoleMenu : public test::GuiConsole {
protected:
    void TearDown() override {
        rq::set_answer_hook(nullptr);
        test::GuiConsole::TearDown();
    }
    // Answers every request with `a`, keeping the request; `then` runs after
    // the answer (keys typed once the requester is gone).
    void answer(rq::Answer a, std::function<void()> then = nullptr) {
        asked = 0;
        rq::set_answer_hook([this, a, then](const rq::Request& r) {
            seen = r;
            asked++;
            if (then) then();
            return a;
        });
    }
    // The menu item's choice queued for the next loop (an ask), or handled
    // at once.
    void pick(uint32_t menu, uint32_t item, bool queued) {
        const wl::Hmenu bar = wl::get_menu(window());
        ASSERT_TRUE(bar);
        wl::MenuItem m;
        ASSERT_TRUE(wl::get_menu_item(bar, menu, m));
        const auto send = [queued](wl::Hwnd h, uint32_t msg, wl::WParam wp, wl::LParam lp) {
            if (queued) wl::post_message(h, msg, wp, lp);
            else wl::send_message(h, msg, wp, lp);
        };
        send(window(), wl::wm::menuselect, item | (0x80u << 16), wl::LParam(m.submenu));
        send(window(), wl::wm::command, item, 0);
        if (!queued) pump();
    }
    static void type_line(const std::string& text) {
        wl::headless::type(text);
        wl::headless::press(wl::vk::return_);
    }
    rq::Request seen;
    int asked = 0;
};

TEST_F(GuiConsoleMenu, RunSubmitsThePickedFileOrNothing) {
    const std::string file = config_home + "/hello.oru";
    std::ofstream(file) << "Oru [] print \"hello from the file\"\n";
    rq::Answer picked;
    picked.ok = true;
    picked.paths = {file};
    answer(picked);
    run("system/console/gui?: true");  // as the GUI front end sets it
    pick(0, 0, true);  // File > Run..., handled inside the ask
    EXPECT_EQ(run("r: ask \">> \""), "\"do %" + file + "\"");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(seen.kind, rq::Kind::open_file);
    EXPECT_EQ(run("do r last gui-console-ctx/terminal/lines"), "\"hello from the file\"") << "it runs in the console";

    // A cancel puts nothing into the input: the ask goes on to what is typed.
    answer(rq::Answer{}, [] { type_line("1 + 1"); });
    pick(0, 0, true);
    EXPECT_EQ(run("ask \">> \""), "\"1 + 1\"");
    EXPECT_EQ(asked, 1);
}

TEST_F(GuiConsoleMenu, ChooseFontChangesTheConsoleFontAndIsSaved) {
    const std::string before = run("f: gui-console-ctx/console/font reduce [f/name f/size gui-console-ctx/terminal/line-h]");
    answer(rq::Answer{});
    pick(1, 0, false);  // Options > Choose Font..., cancelled
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(seen.mono) << "monospaced families only";
    EXPECT_EQ(seen.points, 11) << "the console's font is the one selected first";
    EXPECT_EQ(run("f: gui-console-ctx/console/font reduce [f/name f/size gui-console-ctx/terminal/line-h]"), before);

    rq::Answer chosen;
    chosen.ok = true;
    chosen.family = "DejaVu Sans Mono";
    chosen.points = 20;
    answer(chosen);
    pick(1, 0, false);
    EXPECT_EQ(run("f: gui-console-ctx/console/font reduce [f/name f/size same? f gui-console-ctx/font]"),
              "[\"DejaVu Sans Mono\" 20 true]");
    EXPECT_EQ(run("gui-console-ctx/terminal/line-h > 20"), "true") << "measured anew: " << before;
    EXPECT_EQ(run("gui-console-ctx/save-cfg none"), "none");
    std::stringstream text;
    text << std::ifstream(config_file()).rdbuf();
    EXPECT_NE(text.str().find("font-name: \"DejaVu Sans Mono\""), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("font-size: 20"), std::string::npos) << text.str();

    // The next console starts with it: a fresh one, given the saved file.
    const std::string saved = text.str();
    TearDown();
    skipped.clear();
    SetUp();
    std::filesystem::create_directories(config_home + "/oru");
    std::ofstream(config_file()) << saved;
    run("gui-console-ctx/launch-step 4 gui-console-ctx/launch-step 8");
    EXPECT_EQ(run("f: gui-console-ctx/console/font reduce [f/name f/size]"), "[\"DejaVu Sans Mono\" 20]");
}

}  // namespace
