// The calendar control on the headless port under a recording parent:
// today selected at first, clicks and keys that select (and tell the
// parent) against month navigation and set dates (which tell nothing), and
// years kept within 1601..9999.
#include "runtime/datatypes/date.h"
#include "view/backend/controls/calendar.h"
#include "view/backend/window_proc.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace oru;
using namespace oru::wl;
using gui::calendar::Date;

namespace {

// Counts selection-change notifications; SetUp and the tests reset it.
int told = 0;
LResult parent_proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    // Only mcn_selchange is counted; every message still goes on to the default procedure.
    if (m == wm::notify && reinterpret_cast<gui::NotifyHeader*>(lp)->code == gui::nm::mcn_selchange) told++;
    return def_window_proc(h, m, wp, lp);
}

class GuiCalendar : public ::testing::Test {
protected:
    ManualClock clock;
    Hwnd top = 0, cal = 0;
    void SetUp() override {
        init(headless::make(), &clock);
        register_class({"Parent", cs::dblclks, parent_proc, 0, 0xFFFFFFFF});
        register_class({"SysMonthCal32", cs::dblclks, gui::calendar::window_proc, 0, 0});
        top = create_window(0, "Parent", "top", ws::visible, 0, 0, 300, 260, 0);
        cal = create_window(0, "SysMonthCal32", "", ws::child | ws::visible, 10, 10, 220, 180, top);
        told = 0;
    }
    void TearDown() override { shutdown(); }
    void click(Point p) {
        // Sends down and up straight to the calendar in its client coordinates, y in the high word
        // and x in the low word of lParam, bypassing the input queue.
        send_message(cal, wm::lbuttondown, mk::lbutton, LParam((uint32_t(p.y) << 16) | uint32_t(p.x)));
        send_message(cal, wm::lbuttonup, 0, LParam((uint32_t(p.y) << 16) | uint32_t(p.x)));
    }
    static Point centre(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    // Time fields are zero; the calendar keeps only the date.
    void set(int y, int m, int d) { gui::calendar::set_date(cal, date::make(y, m, d, 0, 0, 0, false)); }
};

}  // namespace

TEST_F(GuiCalendar, TodayFirstAndYearsWithinRange) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
    EXPECT_EQ(gui::calendar::selection(cal), (Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}));
    const struct {
        int y, m, d;
        Date shown;
    } dates[] = {
        {1500, 1, 1, {1601, 1, 1}},   {1600, 2, 29, {1601, 2, 28}}, {12000, 12, 31, {9999, 12, 31}},
        {2024, 2, 29, {2024, 2, 29}}, {1601, 1, 1, {1601, 1, 1}},
    };
    // Years are clamped before the day: 1600-02-29 becomes 1601, which is not a leap year, so the
    // day drops to 28; 1500 and 12000 clamp to 1601 and 9999.
    for (const auto& c : dates) {
        set(c.y, c.m, c.d);
        EXPECT_EQ(gui::calendar::selection(cal), c.shown) << c.y;
        // The shown month follows the selection, as its first day.
        EXPECT_EQ(gui::calendar::shown_month(cal), (Date{c.shown.year, c.shown.month, 1})) << c.y;
    }
    EXPECT_EQ(told, 0) << "dates set by the program tell nothing";
    gui::calendar::set_date(cal, Cell{});  // not a date: nothing changes
    // The selection is still the last date set, 1601-01-01.
    EXPECT_EQ(gui::calendar::selection(cal), (Date{1601, 1, 1}));
    EXPECT_EQ(gui::calendar::first_weekday(), 0) << "the C locale's week starts on Sunday";
}

TEST_F(GuiCalendar, KeysAndClicksSelectMonthArrowsOnlyNavigate) {
    set(2024, 1, 31);
    const struct {
        uint32_t key;
        Date after;
    } keys[] = {
        {vk::right, {2024, 2, 1}}, {vk::left, {2024, 1, 31}}, {vk::down, {2024, 2, 7}}, {vk::up, {2024, 1, 31}},
        {vk::next, {2024, 2, 29}}, {vk::prior, {2024, 1, 29}}, {vk::home, {2024, 1, 1}}, {vk::end, {2024, 1, 31}},
    };
    // Keys apply in sequence from 2024-01-31: Page Down moves a month and clamps to February 29;
    // Page Up from there keeps day 29; each key changes the date, so each tells once.
    for (const auto& k : keys) {
        told = 0;
        send_message(cal, wm::keydown, k.key, 0);
        EXPECT_EQ(gui::calendar::selection(cal), k.after) << k.key;
        EXPECT_EQ(told, 1) << k.key;
    }
    told = 0;
    // The selection is already January 31.
    send_message(cal, wm::keydown, vk::end, 0);
    EXPECT_EQ(told, 0) << "the same date again tells nothing";
    set(1601, 1, 1);
    // The lower bound blocks the move, and no notification is sent.
    send_message(cal, wm::keydown, vk::left, 0);
    EXPECT_EQ(gui::calendar::selection(cal), (Date{1601, 1, 1})) << "no earlier than 1601";
    EXPECT_EQ(told, 0);

    // The title's arrows move the month shown, not the selection.
    set(2024, 3, 15);
    // Two clicks on the next arrow move March to May.
    click(centre(gui::calendar::arrow_rect(cal, true)));
    click(centre(gui::calendar::arrow_rect(cal, true)));
    EXPECT_EQ(gui::calendar::shown_month(cal), (Date{2024, 5, 1}));
    EXPECT_EQ(gui::calendar::selection(cal), (Date{2024, 3, 15}));
    click(centre(gui::calendar::arrow_rect(cal, false)));
    EXPECT_EQ(gui::calendar::shown_month(cal), (Date{2024, 4, 1}));
    EXPECT_EQ(told, 0);
    // A click on a day selects it; a day of the next month shows that month.
    click(centre(gui::calendar::day_rect(cal, {2024, 4, 10})));
    EXPECT_EQ(gui::calendar::selection(cal), (Date{2024, 4, 10}));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(get_focus(), cal) << "a click takes the focus";
    // May 2 appears as a trailing day in April's grid; clicking it also moves the shown month.
    click(centre(gui::calendar::day_rect(cal, {2024, 5, 2})));
    EXPECT_EQ(gui::calendar::selection(cal), (Date{2024, 5, 2}));
    EXPECT_EQ(gui::calendar::shown_month(cal), (Date{2024, 5, 1}));
    EXPECT_EQ(told, 2);
    click(centre(gui::calendar::day_rect(cal, {2024, 5, 2})));
    EXPECT_EQ(told, 2) << "the selected day again tells nothing";
}
