// Progress bars, sliders, scroll-bar controls and tab controls on the
// headless port with a manual clock: real presses, keys and timers in, the
// notifications a recording parent hears out.
#include "view/backend/controls/progress.h"
#include "view/backend/controls/scroller.h"
#include "view/backend/controls/slider.h"
#include "view/backend/controls/tab_panel.h"
#include "view/backend/wl/headless.h"
#include "view/backend/wl/wl.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace oru;
using namespace oru::wl;

namespace {

// What the parent heard: a scroll message's code and its 16-bit position,
// or a notification's code (position 0).
struct Heard {
    uint32_t message;
    int32_t code;
    int32_t position;
    bool operator==(const Heard&) const = default;
};
std::vector<Heard> heard;
LResult refuse = 0;  // the answer to a selection about to change
std::function<void(Hwnd control, uint32_t code)> on_scroll;

// The low word of wp is the code and the high word is the position. For example, wp = (75 << 16) |
// thumb_track records {hs, thumb_track, 75}. A position above 65535 keeps only its low 16 bits, as
// the 90001 drag shows.
LResult parent_proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    if (m == wm::hscroll || m == wm::vscroll) {
        heard.push_back({m, int32_t(wp & 0xFFFF), int32_t((wp >> 16) & 0xFFFF)});
        // lp carries the control's handle, which lets the hook read and reset that control's
        // scroll info.
        if (on_scroll) on_scroll(Hwnd(lp), uint32_t(wp & 0xFFFF));
        return 0;
    }
    if (m == wm::notify) {
        const auto* hdr = reinterpret_cast<const gui::NotifyHeader*>(lp);
        heard.push_back({m, hdr->code, 0});
        // Only tcn_selchanging gets the refuse value; the tab cases expect a nonzero refuse to
        // leave the selection unchanged.
        return hdr->code == gui::nm::tcn_selchanging ? refuse : 0;
    }
    return def_window_proc(h, m, wp, lp);
}

constexpr uint32_t hs = wm::hscroll, vs = wm::vscroll, nf = wm::notify;
constexpr int32_t changing = gui::nm::tcn_selchanging, changed = gui::nm::tcn_selchange;

class RangeControls : public ::testing::Test {
protected:
    ManualClock clock;
    Hwnd parent = 0;
    void SetUp() override {
        // Order matters: init must come before any class is registered or window created, and the
        // manual clock makes timers fire only when wait_ms moves it.
        init(headless::make(), &clock);
        register_class({"Parent", cs::dblclks, parent_proc, 0, 0xFFFFFFFF});
        register_class({"Progress", 0, gui::progress::proc, 0, 0});
        register_class({"Slider", 0, gui::slider::proc, 0, 0});
        register_class({"Scroller", 0, gui::scroller::proc, 0, 0});
        register_class({"Tabs", 0, gui::tab_panel::proc, 0, 0});
        // The parent sits at 100,100 on screen, which is why press, move and release add 100 to
        // each coordinate they are given.
        parent = create_window(0, "Parent", "p", ws::visible, 100, 100, 300, 200, 0);
        // The recording globals outlive each test, so every test starts with no heard messages, no
        // refusal and no scroll hook.
        heard.clear();
        refuse = 0;
        on_scroll = nullptr;
    }
    void TearDown() override {
        // The hook is cleared before shutdown because a lambda may hold references to a finished
        // test's locals, such as track_seen.
        on_scroll = nullptr;
        shutdown();
    }
    Hwnd make(const char* cls, int x, int y, int w, int h, uint32_t style = 0) {
        // Every control is a child of the recording parent, so its scroll messages and
        // notifications reach parent_proc.
        return create_window(0, cls, "", ws::child | ws::visible | style, x, y, w, h, parent);
    }
    void pump() {
        Msg m;
        // This drains the whole queue; translate_message is what turns typed keys into character
        // messages before dispatch.
        while (peek_message(m, true)) {
            translate_message(m);
            dispatch_message(m);
        }
    }
    // Timers come due only on the clock's advance, and pumping afterwards delivers the timer
    // messages that came due.
    void wait_ms(int64_t ms) {
        clock.advance_ms(ms);
        pump();
    }
    // Presses, moves and releases in the parent's client coordinates.
    void press(Point p) {
        // The pointer is moved first so that the button press lands at that point.
        input_pointer({100 + p.x, 100 + p.y});
        input_button(1, true, {100 + p.x, 100 + p.y});
        pump();
    }
    void move(Point p) {
        input_pointer({100 + p.x, 100 + p.y});
        pump();
    }
    void release(Point p) {
        input_button(1, false, {100 + p.x, 100 + p.y});
        pump();
    }
    // take pumps first so queued messages reach the parent, then swaps the record out; callers
    // also use it just to discard what came before.
    std::vector<Heard> take() {
        pump();
        std::vector<Heard> out;
        out.swap(heard);
        return out;
    }
};

TEST_F(RangeControls, ProgressKeepsItsPositionInASixteenBitRange) {
    Hwnd bar = make("Progress", 10, 10, 100, 16);
    const struct {
        int32_t length, position;
        int32_t max, at;
    } cases[] = {
        {100, 50, 100, 50}, {100, 150, 100, 100}, {100, -5, 100, 0},
        // More than 16 bits hold: the top of the range, not a wrapped 4464.
        {70000, 70000, 65535, 65535}, {-3, 2, 0, 0},
    };
    for (const auto& c : cases) {
        // The cases run in order against one bar. A length of 70000 is held at 65535 rather than
        // wrapped, and a length of -3 gives a maximum of 0, which pins any position to 0.
        gui::progress::set_range(bar, c.length);
        gui::progress::set_position(bar, c.position);
        EXPECT_EQ(gui::progress::range_max(bar), c.max) << c.length;
        EXPECT_EQ(gui::progress::position(bar), c.at) << c.length << " " << c.position;
    }
    // A shorter range pulls the position in.
    gui::progress::set_range(bar, 100);
    gui::progress::set_position(bar, 90);
    // Shrinking the range from 100 to 40 pulls position 90 down to the new top, 40.
    gui::progress::set_range(bar, 40);
    EXPECT_EQ(gui::progress::position(bar), 40);
    EXPECT_TRUE(take().empty()) << "a progress bar tells nobody anything";
}

TEST_F(RangeControls, SliderKeysRaiseTheValueUpAndRightInBothOrientationsAndEndEachAction) {
    Hwnd across = make("Slider", 10, 10, 120, 30);
    Hwnd upright = make("Slider", 150, 10, 30, 120, gui::slider::tbs_vert | gui::slider::tbs_downisleft);
    using namespace gui::slider;
    // The position counts from the left or the top; an upright slider's
    // value counts from the bottom, so raising it lowers the position.
    const struct {
        uint8_t key;
        int32_t across_to, upright_to;
        int32_t across_code, upright_code;
    } cases[] = {
        {vk::up, 51, 49, tb::line_down, tb::line_up},       {vk::right, 51, 49, tb::line_down, tb::line_up},
        {vk::down, 49, 51, tb::line_up, tb::line_down},     {vk::left, 49, 51, tb::line_up, tb::line_down},
        {vk::prior, 70, 30, tb::page_down, tb::page_up},    {vk::next, 30, 70, tb::page_up, tb::page_down},
        {vk::home, 0, 0, tb::top, tb::top},                 {vk::end, 100, 100, tb::bottom, tb::bottom},
    };
    for (const auto& c : cases) {
        for (Hwnd s : {across, upright}) {
            // Both sliders are reset to 50 of 100 before each key, so every case starts from the
            // same place; take() discards the messages this produces.
            set_range(s, 100);
            set_position(s, 50);
            take();
            send_message(s, wm::keydown, c.key, 0);
            const bool up = s == upright;
            const int32_t to = up ? c.upright_to : c.across_to;
            EXPECT_EQ(position(s), to) << int(c.key) << (up ? " upright" : " across");
            const uint32_t m = up ? vs : hs;
            // Each key is reported twice: once with its action code and once with end_track, both
            // carrying the new position.
            EXPECT_EQ(take(), (std::vector<Heard>{{m, up ? c.upright_code : c.across_code, to}, {m, tb::end_track, to}}))
                << int(c.key) << (up ? " upright" : " across");
        }
    }
    // The ends hold.
    set_position(across, 100);
    // At 100 of 100, Right leaves the position where it is.
    send_message(across, wm::keydown, vk::right, 0);
    EXPECT_EQ(position(across), 100);
    // A wheel notch away from the user raises the value too.
    set_position(upright, 50);
    take();
    // The wheel delta of 120 goes in wp's high word; on the upright slider it moves the position
    // one line, from 50 to 49.
    send_message(upright, wm::mousewheel, WParam(uint32_t(120) << 16), 0);
    EXPECT_EQ(position(upright), 49);
    EXPECT_EQ(take(), (std::vector<Heard>{{vs, tb::line_up, 49}, {vs, tb::end_track, 49}}));
}

TEST_F(RangeControls, SliderThumbDragsAndChannelPressesRepeatUntilTheThumbArrives) {
    using namespace gui::slider;
    Hwnd s = make("Slider", 10, 10, 120, 30);
    set_range(s, 100);
    set_position(s, 50);
    // The thumb's centre runs from 8 to 112 pixels: 50 is at 60.
    press({10 + 60, 25});
    move({10 + 86, 25});
    // The pointer leaves the control while the button is still down, yet the drag keeps going and
    // the release still finishes it at 75.
    move({10 + 86, 60});  // off the control, still held
    release({10 + 86, 60});
    EXPECT_EQ(position(s), 75);
    EXPECT_EQ(take(), (std::vector<Heard>{{hs, tb::thumb_track, 75}, {hs, tb::thumb_position, 75}, {hs, tb::end_track, 75}}));
    EXPECT_EQ(get_focus(), s) << "a press takes the focus";

    // A press after the thumb pages towards the pointer while held: now,
    // after 250 ms, then every 50 ms until the thumb is under it.
    set_position(s, 10);
    press({10 + 110, 25});
    // The page is 20 here: the press itself moves 10 to 30, before any timer fires.
    EXPECT_EQ(take(), (std::vector<Heard>{{hs, tb::page_down, 30}}));
    // The first repeat comes after 250 ms and then every 50 ms: 50, 70, 90, and finally 100, held
    // at the end. The fifth wait adds nothing because the thumb already covers the pointer.
    wait_ms(250);
    wait_ms(50);
    wait_ms(50);
    wait_ms(50);
    wait_ms(50);
    release({10 + 110, 25});
    EXPECT_EQ(take(), (std::vector<Heard>{{hs, tb::page_down, 50},
                                          {hs, tb::page_down, 70},
                                          {hs, tb::page_down, 90},
                                          {hs, tb::page_down, 100},
                                          {hs, tb::end_track, 100}}));
    // A disabled slider takes nothing.
    enable_window(s, false);
    // While disabled, neither the key nor the click moves it from 100, and nothing reaches the
    // parent.
    send_message(s, wm::keydown, vk::left, 0);
    press({10 + 20, 25});
    release({10 + 20, 25});
    EXPECT_EQ(position(s), 100);
    EXPECT_TRUE(take().empty());
}

TEST_F(RangeControls, ScrollerArrowsRepeatAndAThumbDragCarriesAThirtyTwoBitTrack) {
    Hwnd bar = make("Scroller", 10, 10, 200, 17);
    gui::ScrollInfo si;
    si.min = 0, si.max = 100000, si.page = 10000, si.pos = 0;
    gui::scroller::set_info(bar, si, true);
    // The parent moves the control as the face code does.
    on_scroll = [](Hwnd c, uint32_t code) {
        gui::ScrollInfo i = gui::scroller::info(c);
        if (code == sb::line_up) i.pos -= 1000;
        if (code == sb::line_down) i.pos += 1000;
        if (code == sb::thumb_track) i.pos = i.track;
        i.mask = sif::pos;
        gui::scroller::set_info(c, i, true);
    };
    // x = 190 of a 200-wide bar hits the second arrow; y = 18 is the middle of the 17-pixel
    // height.
    press({10 + 190, 18});  // the second arrow
    // 249 ms fires nothing; the next 1 ms reaches the 250 ms first repeat, and 50 ms more gives
    // the second.
    wait_ms(249);
    wait_ms(1);
    wait_ms(50);
    release({10 + 190, 18});
    EXPECT_EQ(take(), (std::vector<Heard>{{hs, sb::line_down, 0}, {hs, sb::line_down, 0}, {hs, sb::line_down, 0},
                                          {hs, sb::end_scroll, 0}}));
    EXPECT_EQ(gui::scroller::info(bar).pos, 3000);

    // The thumb dragged to the end: a track of 90001, which 16 bits wrap.
    const auto before = gui::scroller::info(bar);
    // The highest reachable position is max - page + 1: 100000 - 10000 + 1 = 90001.
    EXPECT_EQ(before.max - int32_t(before.page) + 1, 90001);
    int32_t track_seen = -1;
    on_scroll = [&](Hwnd c, uint32_t code) {
        if (code == sb::thumb_track || code == sb::thumb_position) track_seen = gui::scroller::info(c).track;
    };
    press({10 + 22, 18});  // the thumb sits just after the first arrow
    move({10 + 300, 18});
    release({10 + 300, 18});
    EXPECT_EQ(take(), (std::vector<Heard>{{hs, sb::thumb_track, 90001 & 0xFFFF},
                                          {hs, sb::thumb_position, 90001 & 0xFFFF},
                                          {hs, sb::end_scroll, 0}}));
    EXPECT_EQ(track_seen, 90001) << "the control's track position keeps all its bits";
    // Once the drag is released, track is reported equal to pos.
    EXPECT_EQ(gui::scroller::info(bar).track, gui::scroller::info(bar).pos) << "no drag: the track is the position";

    // Settings apply what the mask names and clamp as the system does.
    si = {};
    si.mask = sif::page;
    si.page = 50000;
    // Only the fields named by the mask change: the page changes while range and position stay.
    gui::scroller::set_info(bar, si, false);
    EXPECT_EQ(gui::scroller::info(bar).max, 100000) << "the range stays";
    EXPECT_EQ(gui::scroller::info(bar).pos, 3000);
    si.mask = sif::pos;
    si.pos = 99999;
    // The new position is returned after clamping: 99999 is held at 100000 - 50000 + 1 = 50001.
    EXPECT_EQ(gui::scroller::set_info(bar, si, false), 50001);
    // A vertical bar speaks WM_VSCROLL.
    Hwnd down = make("Scroller", 250, 10, 17, 150, gui::scroller::sbs_vert);
    si = {};
    si.max = 100, si.page = 10;
    gui::scroller::set_info(down, si, true);
    // With no hook the position never moves, but a press at y = 140 of 150 still hits the lower
    // arrow and reports line_down.
    on_scroll = nullptr;
    press({250 + 8, 10 + 140});
    release({250 + 8, 10 + 140});
    EXPECT_EQ(take(), (std::vector<Heard>{{vs, sb::line_down, 0}, {vs, sb::end_scroll, 0}}));
}

TEST_F(RangeControls, TabClicksAskThenTellAndTheProgramSelectsSilently) {
    using namespace gui::tab_panel;
    Hwnd tabs = make("Tabs", 10, 10, 240, 120);
    for (const char* t : {"One", "Two", "Three"}) insert_tab(tabs, count(tabs), t);
    EXPECT_EQ(current(tabs), 0) << "the first tab of an empty control is the current one";
    const int32_t row = row_height(tabs);
    EXPECT_GE(row, 20);
    // On a 240x120 client this is left 4, top row + 2, right 240 - 2 = 238 and bottom 120 - 3 =
    // 117.
    EXPECT_EQ(display_area(tabs), (Rect{4, row + 2, 238, 117})) << "the client less the row, inset 4, 2, 2, 3";
    // The middle of a tab, in the parent's coordinates.
    auto middle = [&](int32_t tab) {
        int32_t from = -1, to = -1;
        for (int32_t x = 0; x < 240; x++)
            if (tab_at(tabs, {x, row / 2}) == tab) {
                if (from < 0) from = x;
                to = x;
            }
        EXPECT_GE(from, 0) << "tab " << tab << " in the row";
        return Point{10 + (from + to) / 2, 10 + row / 2};
    };
    const struct {
        const char* what;
        std::function<void()> act;
        LResult refusal;
        int32_t after;
        std::vector<Heard> told;
    } cases[] = {
        {"click on another tab", [&] { press(middle(1)), release(middle(1)); }, 0, 1, {{nf, changing, 0}, {nf, changed, 0}}},
        {"click on the current tab", [&] { press(middle(1)), release(middle(1)); }, 0, 1, {}},
        {"click refused", [&] { press(middle(2)), release(middle(2)); }, 1, 1, {{nf, changing, 0}}},
        {"Right key", [&] { send_message(tabs, wm::keydown, vk::right, 0); }, 0, 2, {{nf, changing, 0}, {nf, changed, 0}}},
        {"Right key at the end", [&] { send_message(tabs, wm::keydown, vk::right, 0); }, 0, 2, {}},
        {"Left key refused", [&] { send_message(tabs, wm::keydown, vk::left, 0); }, 1, 2, {{nf, changing, 0}}},
        {"the control's own selection", [&] { set_current(tabs, 0); }, 0, 0, {}},
        {"out of range", [&] { set_current(tabs, 3); }, 0, 0, {}},
        {"the face code's selection", [&] { select_tab(tabs, 2); }, 0, 2, {{nf, changing, 0}, {nf, changed, 0}}},
        {"a click below the row", [&] { press({50, 100}), release({50, 100}); }, 0, 2, {}},
    };
    for (const auto& c : cases) {
        take();
        refuse = c.refusal;
        c.act();
        EXPECT_EQ(current(tabs), c.after) << c.what;
        EXPECT_EQ(take(), c.told) << c.what;
    }
    // Removing tabs keeps the current one where it can.
    delete_tab(tabs, 0);
    EXPECT_EQ(current(tabs), 1);
    EXPECT_EQ(title(tabs, 1), "Three");
    // Deleting the current tab leaves tab 0 current; an empty control reports -1.
    delete_tab(tabs, 1);
    EXPECT_EQ(current(tabs), 0);
    delete_all(tabs);
    EXPECT_EQ(current(tabs), -1);
    EXPECT_EQ(tab_at(tabs, {10, row / 2}), -1);
}

TEST_F(RangeControls, TabsThatDoNotFitScrollInOneRow) {
    using namespace gui::tab_panel;
    // Five tabs overflow 120 pixels, so arrows take the row's right end and first_shown tracks the
    // scrolled start.
    Hwnd tabs = make("Tabs", 10, 10, 120, 80);
    for (const char* t : {"Alpha", "Beta", "Gamma", "Delta", "Epsilon"}) insert_tab(tabs, count(tabs), t);
    const int32_t row = row_height(tabs);
    EXPECT_EQ(first_shown(tabs), 0);
    EXPECT_EQ(tab_at(tabs, {115, row / 2}), -1) << "the arrows take the row's end";
    // The forward arrow scrolls by a tab; the back arrow returns.
    press({10 + 112, 10 + row - 4});
    release({10 + 112, 10 + row - 4});
    EXPECT_EQ(first_shown(tabs), 1);
    EXPECT_EQ(tab_at(tabs, {6, row / 2}), 1);
    press({10 + 95, 10 + row - 4});
    release({10 + 95, 10 + row - 4});
    EXPECT_EQ(first_shown(tabs), 0);
    // Selecting the last tab brings it into the row; the first again back.
    select_tab(tabs, 4);
    EXPECT_GT(first_shown(tabs), 0);
    EXPECT_NE(tab_at(tabs, {50, row / 2}), -1);
    select_tab(tabs, 0);
    EXPECT_EQ(first_shown(tabs), 0);
    // heard is read directly without take; only the two select_tab calls change the selection, so
    // exactly two tcn_selchange appear.
    EXPECT_TRUE(std::count_if(heard.begin(), heard.end(), [](const Heard& h) { return h.code == changed; }) == 2);
}

}  // namespace
