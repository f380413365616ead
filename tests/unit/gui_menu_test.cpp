// Menus of faces on the headless port with the library booted: a window
// face's `menu` block as its menu bar (ids by position, action words as
// item data), a `popup` block as no bar, and a chosen item as a `menu`
// event with the action word.
#include "boot/start.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/controls/menu.h"
#include "view/backend/events.h"
#include "view/backend/init.h"
#include "view/backend/utils.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

using namespace oru;

namespace {

constexpr const char* prototype =
    "face!: make object! [type: 'face offset: size: text: image: color: menu: data: none enabled?: visible?: true "
    "selected: flags: options: parent: pane: state: rate: edge: para: font: actors: extra: draw: none "
    "extension-1: extension-2: none] "
    "show: function [f /in parent] [unless in [parent: system/view/platform/make-null-handle] "
    "f/state: reduce [system/view/platform/make-view f parent 0 none false] "
    "if block? f/pane [foreach c f/pane [c/parent: f show/in c f/state/1]] f/state/1]";

std::vector<std::pair<int32_t, uint32_t>> events;  // menu events only
bool recording_awake(gui::SharedEvent& e) {
    if (e.type == gui::evt::menu) events.push_back({e.type, e.flags});
    return false;
}

class GuiMenu : public ::testing::Test {
public:
    void SetUp() override {
        wl::init(wl::headless::make(), &clock);
        test::start_language();
        base = stack::top;
        run("system/view/platform/init");
        run(prototype);
        events.clear();
    }
    void TearDown() override {
        gui::awake = nullptr;
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
    }
    std::string run(const std::string& text) {
        return test::run_text(base, text);
    }
    wl::Hwnd window_of(const char* face) { return gui::face_handle(*context::global_slot(symbol::make(face))); }
    wl::ManualClock clock;
    Cell* base = nullptr;
};

TEST_F(GuiMenu, AWindowsMenuBlockBecomesItsBarWithPositionsAndActionWords) {
    run("w: make face! [type: 'window size: 300x200 text: \"w\" "
        "menu: [\"File\" [\"Run...\" run-file --- \"Quit\" quit] \"---\" \"Help\" \"About\" help]] show w");
    const wl::Hwnd h = window_of("w");
    ASSERT_TRUE(h);
    const wl::Hmenu bar = wl::get_menu(h);
    ASSERT_TRUE(bar);
    // "---" as a string is an ordinary item; "Help" followed by a string has no action.
    struct Item {
        const char* text;
        bool separator, submenu;
        int64_t data;  // -1, or the action word's symbol
        const char* word;
    };
    auto check = [&](wl::Hmenu m, std::vector<Item> want) {
        ASSERT_EQ(wl::menu_item_count(m), int32_t(want.size()));
        for (size_t i = 0; i < want.size(); i++) {
            wl::MenuItem got;
            ASSERT_TRUE(wl::get_menu_item(m, uint32_t(i), got));
            EXPECT_EQ(got.id, i) << "ids are positions, separators counted";
            EXPECT_EQ(got.text, want[i].text);
            EXPECT_EQ(got.separator, want[i].separator);
            EXPECT_EQ(got.submenu != 0, want[i].submenu) << want[i].text;
            const int64_t data = want[i].word ? int64_t(symbol::make(want[i].word)) : -1;
            EXPECT_EQ(int64_t(got.data), data) << want[i].text;
            EXPECT_EQ(gui::menu::item_data(m, uint32_t(i)), data);
        }
    };
    check(bar, {{"File", false, true, 0, nullptr}, {"---", false, false, 0, nullptr},
                {"Help", false, false, 0, nullptr}, {"About", false, false, 0, "help"}});
    wl::MenuItem file;
    wl::get_menu_item(bar, 0, file);
    check(file.submenu, {{"Run...", false, false, 0, "run-file"}, {"", true, false, 0, nullptr},
                         {"Quit", false, false, 0, "quit"}});
    EXPECT_EQ(gui::menu::item_data(bar, 9), -1);

    // The item chosen last (WM_MENUSELECT's item and menu) becomes a menu event with its word.
    gui::awake = recording_awake;
    wl::send_message(h, wl::wm::menuselect, 2 | (0x80u << 16), wl::LParam(file.submenu));
    wl::send_message(h, wl::wm::command, 2, 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, gui::evt::menu);
    EXPECT_EQ(events[0].second, uint32_t(symbol::make("quit")) & 0xFFFF);

    // A new block makes a new bar; a `popup` block is no bar.
    run("w/menu: [\"Only\" only] w/state/2: 64 system/view/platform/update-view w");
    ASSERT_TRUE(wl::get_menu(h));
    EXPECT_FALSE(wl::is_menu(bar)) << "the old bar is destroyed";
    EXPECT_EQ(wl::menu_item_count(wl::get_menu(h)), 1);
    run("w/menu: [popup \"Copy\" copy] w/state/2: 64 system/view/platform/update-view w");
    EXPECT_EQ(wl::get_menu(h), 0u);
}

TEST_F(GuiMenu, AContextMenuIsShownOnItsFaceAndDestroyedOnceClosed) {
    run("p: make face! [type: 'panel offset: 10x10 size: 100x100 menu: [popup \"Copy\" copy \"Paste\" paste]] "
        "w: make face! [type: 'window size: 300x200 text: \"w\" pane: reduce [p]] show w");
    const wl::Hwnd panel = window_of("p"), window = window_of("w");
    ASSERT_TRUE(panel && window);
    EXPECT_EQ(wl::get_menu(window), 0u) << "a window without a menu has no bar";
    gui::awake = recording_awake;
    wl::Msg record;
    record.hwnd = panel;
    wl::set_focus(window);  // keys go to the focus
    // Dismissed: nothing chosen, the menu is gone at once.
    wl::input_key(wl::vk::escape, 0, false, true, "");
    EXPECT_TRUE(gui::menu::show_context(record, {50, 50}));
    EXPECT_EQ(gui::menu::open_context(), 0u);
    EXPECT_TRUE(events.empty());
    // Chosen: the owner's WM_COMMAND makes the event on the face's window, then the menu goes.
    wl::input_key(wl::vk::down, 0, false, true, "");
    wl::input_key(wl::vk::down, 0, false, true, "");
    wl::input_key(wl::vk::return_, 0, false, true, "\r");
    EXPECT_TRUE(gui::menu::show_context(record, {50, 50}));
    EXPECT_NE(gui::menu::open_context(), 0u);
    wl::Msg m;
    while (wl::peek_message(m, true)) wl::dispatch_message(m);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, gui::evt::menu);
    EXPECT_EQ(events[0].second, uint32_t(symbol::make("paste")) & 0xFFFF);
    EXPECT_EQ(gui::menu::open_context(), 0u);
    // A window face's own bar block is no context menu.
    run("b: make face! [type: 'window size: 100x100 menu: [\"File\" [\"Quit\" quit]]] show b");
    record.hwnd = window_of("b");
    EXPECT_FALSE(gui::menu::show_context(record, {5, 5}));
}

}  // namespace
