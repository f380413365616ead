// Where the input method's pre-edit window goes: at the caret of a field or
// an area, in the surface of the caret's top-level (what the X port hands
// its input context as the spot), on the headless port, whose layer records
// the spot asked. The console's caret has its test beside the console's.
#include "boot/start.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/init.h"
#include "view/backend/utils.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

#include <string>

using namespace oru;

namespace {

class GuiIme : public ::testing::Test {
public:
    void SetUp() override {
        wl::init(wl::headless::make(), &clock);
        test::start_language();
        base = stack::top;
        run("view/no-wait win: layout [f: field 120 \"ab\" return a: area 150x80]");
        field = handle("f");
        area = handle("a");
        ASSERT_TRUE(field && area);
    }
    void TearDown() override {
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
    }
    std::string run(const std::string& text) { return test::run_text(base, text, "mold/flat get/any 'r"); }
    wl::Hwnd handle(const char* face) { return gui::face_handle(*context::global_slot(symbol::make(face))); }
    void pump() { run("loop 20 [system/view/platform/do-event-loop true]"); }
    // The caret's foot in its top-level's surface: where the pre-edit belongs.
    static wl::Point caret_foot() {
        const wl::Hwnd h = wl::caret_window();
        const wl::Rect c = wl::caret_rect();
        const wl::Point screen = wl::client_to_screen(h, {c.left, c.bottom});
        const wl::Rect top = wl::get_window_rect(wl::get_root(h));
        return {screen.x - top.left, screen.y - top.top};
    }
    wl::ManualClock clock;
    Cell* base = nullptr;
    wl::Hwnd field = 0, area = 0;
};

TEST_F(GuiIme, ThePreeditFollowsAFieldsCaret) {
    const uint32_t before = wl::last_ime_spot().count;
    run("win/selected: f");
    pump();
    ASSERT_EQ(wl::caret_window(), field);
    EXPECT_GT(wl::last_ime_spot().count, before);
    // Typing and moving the caret move the spot with it, on the caret's line.
    const wl::Point start = caret_foot();
    EXPECT_EQ(wl::last_ime_spot().spot, start);
    wl::headless::press(wl::vk::end);
    wl::headless::type("xyz");
    pump();
    EXPECT_EQ(run("f/text"), "\"abxyz\"");
    const wl::ImeSpot typed = wl::last_ime_spot();
    EXPECT_EQ(typed.top, wl::get_root(field));
    EXPECT_EQ(typed.spot, caret_foot());
    EXPECT_EQ(typed.spot.y, start.y);
    EXPECT_GT(typed.spot.x, start.x);
    // The spot lies in the field's client area (the foot on its bottom line at most).
    const wl::Point origin = wl::client_to_screen(field, {0, 0});
    const wl::Rect top = wl::get_window_rect(wl::get_root(field));
    const wl::Rect client = wl::get_client_rect(field);
    EXPECT_GE(typed.spot.x, origin.x - top.left);
    EXPECT_LE(typed.spot.x, origin.x - top.left + client.width());
    EXPECT_GT(typed.spot.y, origin.y - top.top);
    EXPECT_LE(typed.spot.y, origin.y - top.top + client.height());
    // A caret that stays put asks the port nothing more.
    const uint32_t asked = wl::last_ime_spot().count;
    wl::headless::press(wl::vk::end);
    pump();
    EXPECT_EQ(wl::last_ime_spot().count, asked);
}

TEST_F(GuiIme, ThePreeditFollowsAnAreasCaretWhenItScrolls) {
    // Forty lines: the caret at the end is on the last, scrolled into view.
    run("text: copy {} repeat i 40 [append text rejoin [{line } i newline]] a/text: text win/selected: a");
    pump();
    ASSERT_EQ(wl::caret_window(), area);
    wl::headless::key(wl::vk::control, true);
    wl::headless::press(wl::vk::end);
    wl::headless::key(wl::vk::control, false);
    pump();
    const wl::Point bottom = wl::last_ime_spot().spot;
    EXPECT_EQ(bottom, caret_foot());
    const wl::Point origin = wl::client_to_screen(area, {0, 0});
    const wl::Rect top = wl::get_window_rect(wl::get_root(area));
    const int32_t area_bottom = origin.y - top.top + wl::get_client_rect(area).height();
    EXPECT_LE(bottom.y, area_bottom) << "the spot of the unscrolled line would lie far below";
    // Up two lines moves the spot up by two lines' height, still inside.
    wl::headless::press(wl::vk::up);
    pump();
    const wl::Point one_up = wl::last_ime_spot().spot;
    wl::headless::press(wl::vk::up);
    pump();
    const wl::Point two_up = wl::last_ime_spot().spot;
    EXPECT_EQ(two_up, caret_foot());
    EXPECT_GT(bottom.y - one_up.y, 0);
    EXPECT_EQ(bottom.y - one_up.y, one_up.y - two_up.y);
    // Ctrl+Home scrolls back to the top: the spot is on the first line.
    wl::headless::key(wl::vk::control, true);
    wl::headless::press(wl::vk::home);
    wl::headless::key(wl::vk::control, false);
    pump();
    EXPECT_EQ(wl::last_ime_spot().spot, caret_foot());
    EXPECT_LT(wl::last_ime_spot().spot.y - (origin.y - top.top), bottom.y - one_up.y + 8);
}

TEST_F(GuiIme, NoWindowNoSpot) {
    // A destroyed or parked window, or none, places nothing and raises nothing.
    wl::WndClass c;
    c.name = "ImeTest";
    c.proc = wl::def_window_proc;
    wl::register_class(c);
    const wl::Hwnd top = wl::create_window(0, "ImeTest", "", wl::ws::popup, 0, 0, 50, 50, 0);
    const wl::Hwnd parked = wl::create_window(0, "ImeTest", "", wl::ws::child, 0, 0, 10, 10, top);
    ASSERT_TRUE(top && parked);
    wl::set_parent(parked, 0);
    wl::destroy_window(top);
    const wl::ImeSpot before = wl::last_ime_spot();
    for (const wl::Hwnd h : {wl::Hwnd(0), parked, top}) wl::set_ime_position(h, 1, 2, 3);
    EXPECT_EQ(wl::last_ime_spot().count, before.count);
}

}  // namespace
