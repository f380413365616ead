// The console window and its launch on the headless port: the faces the
// launch makes, the window menu and actors, and the About box.
#include "gui_console_fixture.h"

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

}  // namespace
