// Button controls on the headless port under a recording parent: what the
// user does (mouse, Space) and what the parent hears (WM_COMMAND codes with
// the check as it stood then, NM_CUSTOMDRAW), the state bits, group boxes
// letting the mouse through, and the custom-draw answer skipping the label.
#include "view/backend/controls/button.h"
#include "view/backend/window_proc.h"
#include "view/backend/wl/headless.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>

using namespace oru;
using namespace oru::wl;
namespace bs = gui::button::bs;

namespace {

// One WM_COMMAND as the parent received it; the check is read at that moment, so a case can tell
// whether the control changed its check before or after telling.
struct Heard {
    uint32_t code;
    Hwnd from;
    int32_t check;  // the sender's check when it was heard
};
// Globals shared by the static parent procedure and the tests; SetUp and each table case clear
// them, so nothing carries over.
std::vector<Heard> heard;
std::vector<gui::CustomDraw> drawn;
// What the parent returns to NM_CUSTOMDRAW; 0 lets the button draw everything, and the custom-draw
// test sets cdrf_skipdefault.
LResult custom_answer = 0;

LResult parent_proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    if (m == wm::command) {
        // The high word of wParam is the notification code and lParam is the sender's handle;
        // get_check runs inside the send, before the button's click handling returns.
        heard.push_back({uint32_t(wp >> 16), Hwnd(lp), gui::button::get_check(Hwnd(lp))});
        return 0;
    }
    if (m == wm::notify) {
        auto* cd = reinterpret_cast<gui::CustomDraw*>(lp);
        // Only custom-draw notifications are kept, copied by value so the record outlives the
        // call.
        if (cd->header.code == gui::nm::customdraw) drawn.push_back(*cd);
        return custom_answer;
    }
    return def_window_proc(h, m, wp, lp);
}

class GuiButton : public ::testing::Test {
protected:
    ManualClock clock;
    Hwnd top = 0;
    void SetUp() override {
        init(headless::make(), &clock);
        register_class({"Parent", cs::dblclks, parent_proc, 0, 0xFFFFFFFF});
        register_class({"BUTTON", cs::dblclks, gui::button::window_proc, 0, 0});
        // A 300x200 top-level parent that hosts every button of a test.
        top = create_window(0, "Parent", "top", ws::visible, 0, 0, 300, 200, 0);
        heard.clear();
        drawn.clear();
        custom_answer = 0;
    }
    void TearDown() override { shutdown(); }
    // Every button is a 120x24 tab-stop child at x 10; callers pass distinct y values (40, 70) so
    // buttons made together do not overlap.
    Hwnd make(uint32_t style, const char* text = "Label", int y = 10) {
        return create_window(0, "BUTTON", text, ws::child | ws::visible | ws::tabstop | style, 10, y, 120, 24, top);
    }
    // Drains the queue through translate and dispatch, so input has reached the control before
    // anything is asserted.
    void pump() {
        Msg m;
        while (peek_message(m, true)) {
            translate_message(m);
            dispatch_message(m);
        }
    }
    // The pointer is moved to the screen point before the button goes down, so the press lands on
    // whatever window lies under it.
    void press(Hwnd h, Point at = {5, 5}) {
        const Point s = client_to_screen(h, at);
        input_pointer(s);
        input_button(1, true, s);
        pump();
    }
    void release(Hwnd h, Point at = {5, 5}) {
        const Point s = client_to_screen(h, at);
        input_pointer(s);
        input_button(1, false, s);
        pump();
    }
    void key(uint8_t vk, bool down) {
        // Only a Space key-down carries the text " "; every other call passes empty text.
        input_key(vk, 0x39, false, down, vk == vk::space && down ? " " : "");
        pump();
    }
};

}  // namespace

TEST_F(GuiButton, WhatTheUserDoesAndWhatTheParentHears) {
    enum Action { click, space, drag_out, disabled_click };
    const struct {
        const char* name;
        uint32_t style;
        int32_t start;
        Action action;
        size_t notifications;
        int32_t check_heard, check_after;
    } cases[] = {
        {"push", bs::push, 0, click, 1, 0, 0},
        {"push by Space", bs::push, 0, space, 1, 0, 0},
        {"push released outside", bs::push, 0, drag_out, 0, 0, 0},
        {"disabled push", bs::push, 0, disabled_click, 0, 0, 0},
        {"auto check box checks before it tells", bs::auto_checkbox, 0, click, 1, 1, 1},
        {"auto check box unchecks", bs::auto_checkbox, 1, space, 1, 0, 0},
        {"plain check box only tells", bs::checkbox, 0, click, 1, 0, 0},
        {"three-state box leaves its check to the parent", bs::auto_three_state, 0, click, 1, 0, 0},
        {"three-state box, indeterminate", bs::auto_three_state, 2, click, 1, 2, 2},
        {"toggle", bs::pushlike | bs::auto_checkbox, 0, click, 1, 1, 1},
        {"radio only tells", bs::radio, 0, click, 1, 0, 0},
        {"radio already checked still tells", bs::radio, 1, click, 1, 1, 1},
        {"auto radio checks itself", bs::auto_radio, 0, click, 1, 1, 1},
        {"disabled check box", bs::auto_checkbox, 0, disabled_click, 0, 0, 0},
    };
    // Each case gets a fresh button, destroyed at the end, so no state or focus leaks into the
    // next case.
    for (const auto& c : cases) {
        heard.clear();
        const Hwnd b = make(c.style);
        gui::button::set_check(b, c.start);
        switch (c.action) {
        case click:
            press(b);
            release(b);
            break;
        case space:
            set_focus(b);
            key(vk::space, true);
            // While Space is held the button shows pushed but has sent nothing yet.
            EXPECT_EQ(gui::button::get_state(b) & gui::button::state::pushed, gui::button::state::pushed) << c.name;
            EXPECT_TRUE(heard.empty()) << c.name << ": nothing until Space is let go";
            key(vk::space, false);
            break;
        case drag_out:
            press(b);
            // x 200 lies outside the 120-wide button, so the release cancels the click and nothing
            // is sent.
            release(b, {200, 5});
            break;
        case disabled_click:
            enable_window(b, false);
            press(b);
            release(b);
            break;
        }
        // Asserted rather than expected, so heard[0] below exists whenever notifications is
        // nonzero.
        ASSERT_EQ(heard.size(), c.notifications) << c.name;
        if (c.notifications) {
            EXPECT_EQ(heard[0].code, gui::button::bn::clicked) << c.name;
            EXPECT_EQ(heard[0].from, b) << c.name;
            EXPECT_EQ(heard[0].check, c.check_heard) << c.name;
        }
        EXPECT_EQ(gui::button::get_check(b), c.check_after) << c.name;
        destroy_window(b);
    }
}

TEST_F(GuiButton, StateBitsRadioGroupsAndGroupBoxes) {
    using gui::button::state::focus;
    using gui::button::state::pushed;
    const Hwnd b = make(bs::auto_checkbox);
    // A fresh box is unchecked, unfocused and not pushed.
    EXPECT_EQ(gui::button::get_state(b), 0);
    press(b);
    EXPECT_EQ(gui::button::get_state(b), pushed | focus) << "a press takes the focus";
    // Releasing outside clears pushed but the focus taken by the press stays.
    release(b, {200, 5});
    EXPECT_EQ(gui::button::get_state(b), focus);
    press(b, {200, 5});  // outside: the press goes elsewhere
    release(b, {200, 5});
    gui::button::set_check(b, 1);
    // The check value sits in the low bits of the state, next to the focus bit that the press
    // outside left in place.
    EXPECT_EQ(gui::button::get_state(b), 1 | focus);
    gui::button::set_check(b, 2);
    EXPECT_EQ(gui::button::get_check(b), 1) << "a two-state box has no indeterminate state";

    // Automatic radio buttons of one parent: checking one unchecks the others.
    const Hwnd r1 = make(bs::auto_radio, "one", 40), r2 = make(bs::auto_radio, "two", 70);
    // Programmatic clicks go through the same auto-radio path as the mouse.
    gui::button::click(r1);
    gui::button::click(r2);
    EXPECT_EQ(gui::button::get_check(r1), 0);
    EXPECT_EQ(gui::button::get_check(r2), 1);

    // A group box is a frame: the mouse goes through it, it tells nothing.
    const Hwnd g = create_window(0, "BUTTON", "Group", ws::child | ws::visible | bs::group_box, 150, 10, 100, 80, top);
    heard.clear();
    // The point (160, 50) lies inside the group box at 150..250 by 10..90, yet hit testing answers
    // the parent.
    EXPECT_EQ(child_at(top, {160, 50}), top);
    // The press at the box's client point therefore reaches the parent, and no WM_COMMAND follows.
    press(g, {10, 40});
    release(g, {10, 40});
    EXPECT_TRUE(heard.empty());
}

// The parent is asked before the label is drawn: with the client rectangle
// and the state bits; its skip-default answer leaves the label out, not the box.
TEST_F(GuiButton, CustomDrawAskedBeforeTheLabel) {
    // A wide label of broad glyphs so the label columns hold plenty of ink.
    const Hwnd b = make(bs::auto_checkbox, "MMMMMMMM");
    // Renders the button onto a white 120x24 image, which also sends the custom-draw notification,
    // and counts dark pixels in columns from..to-1.
    auto ink = [&](int from, int to) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 24);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        print_window(b, cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        int dark = 0;
        const auto* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s));
        for (int y = 0; y < 24; y++)
            for (int x = from; x < to; x++)
                if ((px[y * 120 + x] & 0xFF) < 0x80) dark++;
        cairo_surface_destroy(s);
        return dark;
    };
    // Columns from this x belong to the label; the box is measured up to two pixels short of it,
    // so the two areas never share a column.
    const int label = gui::button::label_offset(96);
    EXPECT_GT(ink(label, 120), 20) << "the label";
    EXPECT_GT(ink(0, label - 2), 10) << "the box";
    ASSERT_FALSE(drawn.empty());
    // The notification comes at the prepaint stage and covers the whole client area.
    EXPECT_EQ(drawn.back().stage, gui::cdds_prepaint);
    EXPECT_EQ(drawn.back().header.from, b);
    EXPECT_EQ(drawn.back().rect, (Rect{0, 0, 120, 24}));
    // Enabled and unfocused gives no item-state bits.
    EXPECT_EQ(drawn.back().item_state, 0u);
    set_focus(b);
    // Only repaints to get a fresh notification; the ink count is ignored.
    ink(0, 1);
    EXPECT_EQ(drawn.back().item_state, gui::cdis_focus);
    enable_window(b, false);
    ink(0, 1);
    // Disabled reports the disabled bit alone, without the focus bit.
    EXPECT_EQ(drawn.back().item_state, gui::cdis_disabled);
    enable_window(b, true);
    custom_answer = gui::cdrf_skipdefault;
    // With skip-default the label columns stay white while the box is still drawn.
    EXPECT_EQ(ink(label, 120), 0) << "the parent drew the label (here: nothing)";
    EXPECT_GT(ink(0, label - 2), 10) << "the box stays";
}
