// Controls, menus and dialogs drawn on the headless port, compared pixel for pixel
// with a golden PNG (ORU_UPDATE_GOLDENS=1 writes it; a differing image is
// kept beside it as NAME.actual.png). The text comes from the DejaVu fonts
// alone: this executable runs with the draw tests' fonts.conf.
#include "boot/start.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "../unit/support.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "view/backend/init.h"
#include "view/backend/requesters/requesters.h"
#include "view/backend/utils.h"
#include "view/backend/wl/headless.h"

#include <cairo.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

using namespace oru;

namespace {

class ControlsAt144 : public ::testing::Test {
public:
    void SetUp() override {
        wl::init(wl::headless::make({{0, "screen-1", {0, 0, 1024, 768}, {0, 0, 1024, 768}, 144}}));
        test::start_language();
        base = stack::top;
    }
    void TearDown() override {
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
    }
    std::string run(const std::string& text) {
        return test::run_text(base, text, "mold/flat get/any 'r");
    }
    Cell* base = nullptr;
};

TEST_F(ControlsAt144, ButtonsListAndEditMatchTheirGolden) {
    const std::string golden = std::string(ORU_GOLDENS) + "/controls-144.png";
    const std::string actual = std::string(ORU_GOLDENS) + "/controls-144.actual.png";
    const char* update = std::getenv("ORU_UPDATE_GOLDENS");
    run("system/view/platform/init");
    const std::string made = run(R"(
        f: make font! [name: "DejaVu Sans" size: 9]
        win: make face! [type: 'window offset: 20x20 size: 200x110 color: 255.255.255 pane: reduce [
            make face! [type: 'button offset: 5x5 size: 60x24 text: "Push" font: f]
            make face! [type: 'check offset: 5x35 size: 70x20 text: "Yes" data: true font: f]
            make face! [type: 'radio offset: 5x58 size: 70x20 text: "One" data: true font: f]
            make face! [type: 'field offset: 5x82 size: 90x22 text: "Field" font: f]
            make face! [type: 'text-list offset: 100x5 size: 95x99 font: f
                data: ["one" "two" "three" "four" "five" "six" "seven" "eight"] selected: 2]
        ]]
        view/no-wait win
        loop 10 [system/view/platform/do-event-loop true]
        img: to image! win
        unview win
        img/size)");
    EXPECT_EQ(made, "300x165") << "the window's pixels at 144 DPI";
    std::string file = update && std::string(update) == "1" ? golden : actual;
    EXPECT_EQ(run("save to file! \"" + file + "\" img  true"), "true");
    if (update && std::string(update) == "1") return;
    const std::string same = run("equal? img load to file! \"" + golden + "\"");
    EXPECT_EQ(same, "true") << "compare " << actual << " with " << golden;
    if (same == "true") std::remove(actual.c_str());
}

}  // namespace

namespace {

// Every control kind in one window, light and dark, at 96 and 144 DPI, and
// the menus and dialogs drawn on the headless port, each compared with its
// golden PNG as above. The calendar shows a fixed date; the file dialog a
// folder of its own made under the temporary directory with a fixed name,
// so that its path reads the same on every machine.
// What a timer saw while a menu or a dialog was open.
cairo_surface_t* seen = nullptr;
wl::Rect seen_area;

class Gallery : public ::testing::Test {
public:
    void start(int32_t dpi) {
        wl::init(wl::headless::make({{0, "screen-1", {0, 0, 1024, 768}, {0, 0, 1024, 768}, dpi}}));
        test::start_language();
        base = stack::top;
        run("system/view/platform/init");
        started = true;
    }
    void stop() {
        if (!started) return;
        started = false;
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
    }
    void TearDown() override { stop(); }
    std::string run(const std::string& text) { return test::run_text(base, text, "mold/flat get/any 'r"); }
    // Compares the image in the word `img` with the golden `name`.png.
    void compare(const std::string& name) {
        const std::string golden = std::string(ORU_GOLDENS) + "/" + name + ".png";
        const std::string actual = std::string(ORU_GOLDENS) + "/" + name + ".actual.png";
        const char* update = std::getenv("ORU_UPDATE_GOLDENS");
        const bool updating = update && std::string(update) == "1";
        EXPECT_EQ(run("save to file! \"" + (updating ? golden : actual) + "\" img  true"), "true") << name;
        if (updating) return;
        const std::string same = run("equal? img load to file! \"" + golden + "\"");
        EXPECT_EQ(same, "true") << "compare " << actual << " with " << golden;
        if (same == "true") std::remove(actual.c_str());
    }
    // The surface a timer took as `img`, compared with the golden `name`.
    void save_seen(const std::string& name);
    Cell* base = nullptr;
    bool started = false;
};

void Gallery::save_seen(const std::string& name) {
    const std::string file = std::string(ORU_GOLDENS) + "/" + name + ".tmp.png";
    cairo_surface_write_to_png(seen, file.c_str());
    cairo_surface_destroy(seen);
    seen = nullptr;
    run("img: load to file! \"" + file + "\"");
    std::remove(file.c_str());
    compare(name);
}

void invalidate_all(wl::Hwnd h) {
    wl::invalidate_rect(h, nullptr, true);
    for (wl::Hwnd child : wl::children(h)) invalidate_all(child);
}

constexpr const char* gallery = R"(
    win: layout [
        title "gallery"
        below
        button "Push" font-name "DejaVu Sans" font-size 9
        button "Off" disabled font-name "DejaVu Sans" font-size 9
        check "Yes" data true font-name "DejaVu Sans" font-size 9
        radio "One" data true font-name "DejaVu Sans" font-size 9
        field 120 "Field" font-name "DejaVu Sans" font-size 9
        area 120x50 "An area^/of two lines" font-name "DejaVu Sans" font-size 9
        return
        text-list 110x80 data ["one" "two" "three" "four" "five" "six" "seven"] select 2 font-name "DejaVu Sans" font-size 9
        drop-list 110 data ["one" "two"] select 1 font-name "DejaVu Sans" font-size 9
        drop-down 110 data ["one" "two"] font-name "DejaVu Sans" font-size 9
        progress 110 data 40%
        slider 110 data 30%
        scroller 110x16 data 0.5
        return
        tab-panel 230x80 ["First" [text "page one"] "Second" [text "page two"]] font-name "DejaVu Sans" font-size 9
        calendar data 15-Mar-2024 font-name "DejaVu Sans" font-size 9
    ]
)";


// The timers below close what is open after taking its pixels: the screen
// around the window for a menu, the dialog's own for a dialog.

void take_screen_then_end_menu(wl::Hwnd, uint32_t, uint64_t id, uint32_t) {
    wl::kill_timer(0, id);
    if (!seen) seen = wl::capture_screen(seen_area);
    wl::end_menu();
}
void take_dialog_then_cancel(wl::Hwnd, uint32_t, uint64_t id, uint32_t) {
    const wl::Hwnd d = gui::requesters::current_dialog();
    if (!d) return;
    wl::kill_timer(0, id);
    if (!seen) {
        cairo_surface_t* s = wl::surface(d);
        cairo_surface_flush(s);
        seen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                          cairo_image_surface_get_height(s));
        cairo_t* cr = cairo_create(seen);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    wl::end_modal(d, -1);
}

constexpr const char* menus = R"(
    win: layout [
        title "menus"
        p: panel 160x60 240.240.240 with [menu: [popup "Copy" copy "Paste" paste --- "More" ["One" one "Two" two]]] [
            text "right-click here" font-name "DejaVu Sans" font-size 9
        ]
    ]
    win/menu: ["&File" ["&Open^-Ctrl+O" open "&Save" save --- "&Quit" quit] "&Help" ["&About" about]]
    win/offset: 20x20
    view/no-wait win
    loop 10 [system/view/platform/do-event-loop true]
)";

TEST_F(Gallery, MenuBarOpenAndContextMenu) {
    start(96);
    run(menus);
    const wl::Hwnd top = gui::face_handle(*context::global_slot(symbol::make("win")));
    ASSERT_TRUE(top);
    // The window grows by its menu bar's band in a later step of its
    // showing: the event loop runs until the client area is whole again
    // (the panel and its margins, 80 px high), so that the pixels do not
    // depend on timing.
    for (int i = 0; i < 500 && wl::get_client_rect(top).height() < 80; i++) {
        run("system/view/platform/do-event-loop true");
        usleep(10000);
    }
    ASSERT_EQ(wl::get_client_rect(top).height(), 80);
    const wl::Rect r = wl::get_window_rect(top);
    seen_area = {r.left, r.top, r.left + 260, r.top + 200};
    // The File menu from the keyboard (Alt+F), taken while it is open.
    seen = nullptr;
    wl::set_timer(0, 0, 1, take_screen_then_end_menu);
    wl::track_menu_bar(top, u'f');
    ASSERT_TRUE(seen) << "the menu bar's menu never opened";
    save_seen("menu-bar");
    // The panel's context menu from a right click in it.
    const wl::Hwnd panel = gui::face_handle(*context::global_slot(symbol::make("p")));
    seen = nullptr;
    wl::set_timer(0, 0, 1, take_screen_then_end_menu);
    wl::post_message(panel, wl::wm::rbuttondown, wl::mk::rbutton, wl::LParam((40 << 16) | 140));
    run("loop 10 [system/view/platform/do-event-loop true]");
    ASSERT_TRUE(seen) << "the context menu never opened";
    save_seen("context-menu");
    run("unview win");
}

TEST_F(Gallery, Dialogs) {
    start(96);
    // A folder of fixed name and content, so that the dialog reads the same everywhere.
    const std::string dir = "/tmp/oru-golden-dialog";
    std::filesystem::create_directories(dir + "/folder");
    for (const char* name : {"alpha.oru", "beta.txt", "gamma.oru", ".hidden"}) std::ofstream(dir + "/" + name);
    run("win: layout [title \"owner\" text \"owner\"] win/offset: 20x20 view/no-wait win "
        "loop 10 [system/view/platform/do-event-loop true]");
    const wl::Hwnd top = gui::face_handle(*context::global_slot(symbol::make("win")));
    wl::set_active_window(top);
    struct Case {
        const char* name;
        gui::requesters::Kind kind;
    } cases[] = {
        {"dialog-open", gui::requesters::Kind::open_file},
        {"dialog-folder", gui::requesters::Kind::folder},
        {"dialog-font", gui::requesters::Kind::font},
    };
    for (const Case& c : cases) {
        gui::requesters::Request request;
        request.kind = c.kind;
        request.dir = dir + "/";
        request.family = "DejaVu Sans";
        seen = nullptr;
        wl::set_timer(0, 0, 1, take_dialog_then_cancel);
        const gui::requesters::Answer answer = gui::requesters::run(request);
        EXPECT_FALSE(answer.ok) << c.name;
        ASSERT_TRUE(seen) << c.name << " never opened";
        save_seen(c.name);
    }
    seen = nullptr;
    wl::set_timer(0, 0, 1, take_dialog_then_cancel);
    gui::requesters::message_box(top, "Message", "Something happened.");
    ASSERT_TRUE(seen) << "the message box never opened";
    save_seen("dialog-message");
    run("unview win");
}

TEST_F(Gallery, EveryControlLightAndDarkAt96And144Dpi) {
    for (const int32_t dpi : {96, 144}) {
        for (const bool dark : {false, true}) {
            start(dpi);
            run(gallery);
            run("view/no-wait win  loop 10 [system/view/platform/do-event-loop true]");
            if (dark) {
                run("set-dark: func [f] [system/view/platform/set-dark-mode f true if block? f/pane [foreach c f/pane [set-dark c]]]"
                    "  set-dark win");
                invalidate_all(gui::face_handle(*context::global_slot(symbol::make("win"))));
                run("loop 10 [system/view/platform/do-event-loop true]");
            }
            run("img: to image! win  unview win");
            compare(std::string("gallery-") + (dark ? "dark-" : "light-") + std::to_string(dpi));
            stop();
        }
    }
}

}  // namespace
