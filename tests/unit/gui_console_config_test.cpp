// The console's configuration file on the headless port: where it lives,
// how a file is read and repaired, how it is saved (private, whole or not at
// all, also when saving fails as the process quits), the small setters, and
// the Settings dialog's OK with good and bad fields.
#include "gui_console_fixture.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace oru;

namespace {

// The console not yet launched: each test writes a file first.
class GuiConsoleConfig : public test::GuiConsole {
protected:
    bool launch_at_setup() const override { return false; }
    void write_config(const std::string& text) {
        std::filesystem::create_directories(config_home + "/oru");
        std::ofstream(config_file()) << text;
    }
    std::string field(const std::string& name) { return run("gui-console-ctx/cfg-value '" + name); }
};

// Each file, then the fields that must come out of it. Fields that are
// missing, of the wrong datatype, or that would break printing and measuring
// take their defaults; the rest are kept.
TEST_F(GuiConsoleConfig, AFileIsReadAndRepairedFieldByField) {
    struct Case {
        const char* file;  // nullptr: no file
        std::vector<std::pair<const char*, const char*>> fields;
    } cases[] = {
        {nullptr,
         {{"win-pos", "(200, 200)"}, {"win-size", "640x480"}, {"font-size", "11"}, {"font-color", "0.0.0"},
          {"background", "252.252.252"}, {"mouse-paste?", "false"}, {"menu-bar?", "true"}, {"dark-mode?", "no"},
          {"buffer-lines", "10000"}, {"history", "[]"}}},
        {"win-size: 300x200 font-size: 14", {{"win-size", "640x480"}, {"font-size", "11"}}},  // no header
        {"Oru [ this is not loadable", {{"win-size", "640x480"}}},
        {"Oru [] win-size: 300x200 font-size: 14 background: 1.2.3 history: [\"b\" \"a\"] buffer-lines: 50",
         {{"win-size", "300x200"}, {"font-size", "14"}, {"background", "1.2.3"}, {"history", "[\"b\" \"a\"]"},
          {"buffer-lines", "50"}, {"font-color", "0.0.0"}}},
        {"Oru [] font-size: \"12\" win-pos: 10x10 menu-bar?: 1", {{"font-size", "11"}, {"win-pos", "(200, 200)"},
                                                                {"menu-bar?", "true"}}},
        {"Oru [] buffer-lines: 0 font-size: 5 win-size: 0x300", {{"buffer-lines", "10000"}, {"font-size", "11"},
                                                               {"win-size", "640x480"}}},
        {"Oru [] buffer-lines: \"9\" history: \"abc\"", {{"buffer-lines", "10000"}, {"history", "[]"}}},
        {"Oru [] history: [\"a\" 12 \"b\" none]", {{"history", "[\"a\" \"b\"]"}}},
        {"Oru [] stray font-size: 13 trailing", {{"font-size", "13"}, {"win-size", "640x480"}}},
    };
    for (const Case& c : cases) {
        TearDown();
        skipped.clear();
        SetUp();
        if (c.file) write_config(c.file);
        launch();
        for (const auto& [name, want] : c.fields)
            EXPECT_EQ(field(name), want) << name << " from " << (c.file ? c.file : "no file");
    }
}

TEST_F(GuiConsoleConfig, TheFileLivesUnderXdgConfigHomeElseHomeAndNowhereWithoutHome) {
    launch();
    EXPECT_EQ(run("to-local-file gui-console-ctx/cfg-path"), "\"" + config_file() + "\"");
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    struct Case {
        const char* xdg;  // nullptr: unset
        const char* home;
        const char* want;
    } cases[] = {
        {"/x/cfg", "/h", "%/x/cfg/"},
        {"", "/h", "%/h/.config/"},
        {"relative/cfg", "/h", "%/h/.config/"},
        {nullptr, "/h", "%/h/.config/"},
        {nullptr, nullptr, "none"},
        {nullptr, "", "none"},
    };
    for (const Case& c : cases) {
        c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(run("gui-console-ctx/config-home"), c.want) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
    // Without HOME the defaults apply and nothing is saved.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_EQ(run("gui-console-ctx/load-cfg gui-console-ctx/cfg-path"), "none");
    EXPECT_EQ(run("gui-console-ctx/save-cfg none"), "none");
    EXPECT_EQ(field("win-size"), "640x480");
    if (home) setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(GuiConsoleConfig, SavingWritesAPrivateFileThatLoadsBack) {
    launch();
    run("gui-console-ctx/win/offset: -30x40 "
        "h: gui-console-ctx/cfg-value 'history repeat i 150 [insert h form i] "
        "gui-console-ctx/set-cfg 'menu-bar? 'false");
    EXPECT_EQ(run("gui-console-ctx/save-cfg none"), "none");
    struct stat st {};
    ASSERT_EQ(stat(config_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((config_home + "/oru").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::filesystem::directory_iterator(config_home + "/oru")->path().filename(), "console-cfg.oru")
        << "no temporary is left";
    std::stringstream text;
    text << std::ifstream(config_file()).rdbuf();
    EXPECT_EQ(text.str().rfind("Oru [\n\tPurpose: \"Oru Console Configuration File\"\n]", 0), 0u) << text.str();
    EXPECT_EQ(run("length? gui-console-ctx/cfg-value 'history"), "100") << "the live history is cut too";

    // A new run reads what was saved: the window's place with its negative
    // side raised to 0, the newest 100 lines of history, the switch.
    TearDown();
    skipped.clear();
    SetUp();
    write_config(text.str());
    launch();
    EXPECT_EQ(field("win-pos"), "(0, 40)");
    EXPECT_EQ(run("h: gui-console-ctx/cfg-value 'history reduce [length? h first h last h]"), "[100 \"150\" \"51\"]");
    EXPECT_EQ(field("menu-bar?"), "false");
    EXPECT_EQ(run("none? gui-console-ctx/win/menu"), "true");
    if (step_done(8)) { EXPECT_EQ(run("same? system/console/history gui-console-ctx/cfg-value 'history"), "true"); }
}

// quit saves through _save-cfg: a save that fails must still let the
// process end, with one line on standard error instead of an error that
// would stop quit half-way.
TEST_F(GuiConsoleConfig, AFailedSaveAtQuitIsOneLineOnStandardError) {
    launch();
    run("gui-console-ctx/cfg-dir: %/proc/no-such-folder/ gui-console-ctx/cfg-path: %/proc/no-such-folder/c.oru");
    EXPECT_EQ(run("error? try [gui-console-ctx/save-cfg]"), "true");
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("_save-cfg none"), "none");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Oru Console: the configuration could not be saved to /proc/no-such-folder/c.oru\n");
}

TEST_F(GuiConsoleConfig, TheSettersApplyOneSettingEach) {
    launch();
    // A colour with a fourth byte gives the caret its RGB, opaque.
    EXPECT_EQ(run("gui-console-ctx/set-font-color 10.20.30.200 gui-console-ctx/caret-clr"), "10.20.30.1");
    EXPECT_EQ(run("gui-console-ctx/caret/color"), "10.20.30.1");
    EXPECT_EQ(run("gui-console-ctx/set-font-color 1.2.3 reduce [gui-console-ctx/caret-clr gui-console-ctx/console/font/color]"),
              "[1.2.3.1 1.2.3]");
    EXPECT_EQ(run("gui-console-ctx/set-background 9.9.9 gui-console-ctx/console/color"), "9.9.9");
    // Mouse mode takes the context menu away, only for the word true.
    EXPECT_EQ(run("gui-console-ctx/set-cfg 'mouse-paste? 'true gui-console-ctx/toggle-mouse-mode "
                  "none? gui-console-ctx/console/menu"),
              "true");
    EXPECT_EQ(run("gui-console-ctx/set-cfg 'mouse-paste? 'yes gui-console-ctx/toggle-mouse-mode "
                  "same? gui-console-ctx/console/menu gui-console-ctx/console-menu"),
              "true");
}

// F12 on the console hides and shows the menu bar; the choice is in the
// configuration that is saved.
TEST_F(GuiConsoleConfig, F12TogglesTheMenuBar) {
    launch();
    ASSERT_TRUE(wl::get_menu(window()));
    wl::headless::press(0x7B);  // F12
    pump();
    EXPECT_EQ(field("menu-bar?"), "false");
    EXPECT_EQ(wl::get_menu(window()), 0u);
    wl::headless::press(0x7B);
    pump();
    EXPECT_EQ(field("menu-bar?"), "true");
    EXPECT_TRUE(wl::get_menu(window()));
}

// OK applies every field, or, when one is bad, nothing: the bad field is
// marked and the dialog stays.
TEST_F(GuiConsoleConfig, SettingsOkAppliesAllFieldsOrNone) {
    launch();
    run("d: gui-console-ctx/make-settings f: gui-console-ctx/settings-fields");
    EXPECT_EQ(run("reduce [f/background/text f/font-color/text f/lines/text f/mouse/data]"),
              "[\"#FCFCFC\" \"#000000\" \"10000\" false]");
    struct Bad {
        const char* field;
        const char* text;
    } bad[] = {{"lines", "0"}, {"lines", "-5"}, {"lines", "ten"}, {"lines", "1.5"},
               {"background", "#12345"}, {"background", "red"}, {"font-color", ""}};
    for (const Bad& b : bad) {
        run("f/lines/text: \"20\" f/background/text: \"#102030\" f/font-color/text: \"1.2.3\" "
            "foreach x [lines background font-color] [f/:x/color: none]");
        run(std::string("f/") + b.field + "/text: \"" + b.text + "\"");
        EXPECT_EQ(run("gui-console-ctx/settings-ok d"), "false") << b.field << " " << b.text;
        EXPECT_EQ(run(std::string("f/") + b.field + "/color"), "255.200.200") << b.field << " " << b.text;
        EXPECT_EQ(field("buffer-lines"), "10000") << "nothing is applied";
        EXPECT_EQ(field("background"), "252.252.252");
    }
    run("f/lines/text: \"20\" f/background/text: \"#102030\" f/font-color/text: \"1.2.3\" f/mouse/data: true "
        "foreach x [lines background font-color] [f/:x/color: none]");
    EXPECT_EQ(run("gui-console-ctx/settings-ok d"), "true");
    EXPECT_EQ(run("reduce [gui-console-ctx/cfg-value 'buffer-lines gui-console-ctx/terminal/max-lines "
                  "gui-console-ctx/cfg-value 'background gui-console-ctx/console/color "
                  "gui-console-ctx/cfg-value 'font-color gui-console-ctx/cfg-value 'mouse-paste?]"),
              "[20 20 16.32.48 16.32.48 1.2.3 true]");
}

// A saved place on the screen is used; one off it centres the window.
TEST_F(GuiConsoleConfig, TheWindowGoesToItsSavedPlaceOrTheCentre) {
    struct Case {
        const char* pos;
        const char* offset;
    } cases[] = {{"(300, 100)", "300x100"}, {"(0, 0)", "0x0"}, {"(5000, 100)", "192x144"}, {"(-50, 10)", "192x144"}};
    launch();
    for (const Case& c : cases) {
        EXPECT_EQ(run(std::string("gui-console-ctx/set-cfg 'win-pos ") + c.pos +
                      " gui-console-ctx/apply-cfg-position to pair! gui-console-ctx/win/offset"),
                  c.offset)
            << c.pos;
    }
}

// A swatch applies its colour at once and writes it into its field; only
// OK puts it into the configuration, so Cancel keeps the old one for saving.
TEST_F(GuiConsoleConfig, ASwatchShowsAtOnceButOnlyOkKeepsIt) {
    launch();
    run("d: gui-console-ctx/make-settings f: gui-console-ctx/settings-fields "
        "bg: d/pane/1/pane/2 fg: d/pane/2/pane/3");
    EXPECT_EQ(run("bg/actors/on-down bg none reduce [gui-console-ctx/console/color f/background/text]"),
              "[0.43.54 \"#002B36\"]");
    EXPECT_EQ(run("fg/actors/on-down fg none reduce [gui-console-ctx/console/font/color f/font-color/text]"),
              "[220.50.47 \"#DC322F\"]");
    EXPECT_EQ(run("reduce [gui-console-ctx/cfg-value 'background gui-console-ctx/cfg-value 'font-color]"),
              "[252.252.252 0.0.0]")
        << "not saved before OK";
    // Dark mode can only be asked for where the platform has it.
    EXPECT_EQ(run("f/dark/enabled? = system/view/platform/support-dark-mode?"), "true");
}

// Lowering the buffer size drops the oldest lines at once.
TEST_F(GuiConsoleConfig, ASmallerBufferTrimsTheRing) {
    launch();
    run("t: gui-console-ctx/terminal "
        "repeat i 10 [append t/lines form i append t/nlines 1 append t/heights 17 append t/flags 0] "
        "t/line-cnt: 10 t/top: 8");
    run("d: gui-console-ctx/make-settings f: gui-console-ctx/settings-fields f/lines/text: \"3\"");
    EXPECT_EQ(run("gui-console-ctx/settings-ok d"), "true");
    EXPECT_EQ(run("reduce [t/lines length? t/nlines length? t/heights length? t/flags t/line-cnt t/top t/full?]"),
              "[[\"8\" \"9\" \"10\"] 3 3 3 3 1 true]");
}

}  // namespace
