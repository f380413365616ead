// The backend's event side on the headless port, with a recording awake:
// which events the input pre-dispatch makes and with which flags, nested
// loops and their pending exits, the quit that a one-message pass must
// leave for the blocking loop, and timers reaching awake.
#include "view/backend/events.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

#include <functional>

using namespace oru;
using namespace oru::wl;

namespace {

// One recorded call of awake: its type, its flags and the window of the message behind it. The
// defaulted == lets whole vectors be compared with EXPECT_EQ.
struct Event {
    int32_t type;
    uint32_t flags;
    Hwnd hwnd;
    bool operator==(const Event&) const = default;
};
// Log shared by every test in this file. SetUp and drain clear it, so a test sees only the events
// it caused.
std::vector<Event> events;
// Per-test hook whose return becomes awake's result; left null, it answers false.
// StopOnKeyDownKeepsTheCharacterAway returns true for key_down, and so no key event follows.
std::function<bool(const gui::SharedEvent&)> on_event;

// Records before asking the hook, so an event the hook stops still shows in the log.
bool recording_awake(gui::SharedEvent& e) {
    events.push_back({e.type, e.flags, e.message->hwnd});
    return on_event ? on_event(e) : false;
}

// Hands every message to the default procedure, so the events seen come from the backend's
// pre-dispatch and not from the window class.
LResult plain_proc(Hwnd h, uint32_t m, WParam wp, LParam lp) { return def_window_proc(h, m, wp, lp); }

class GuiEvents : public ::testing::Test {
protected:
    ManualClock clock;
    Hwnd window = 0;
    // The port is initialised before the class is registered, and the input state is reset before
    // awake is installed. The window's creation messages are then pumped and their events dropped,
    // so each test starts from a shown window and an empty log.
    void SetUp() override {
        init(headless::make(), &clock);
        // cs::dblclks is what lets DoubleClickIsDownThenDblClick get a dbl_click.
        register_class({"OruWindow", cs::dblclks, plain_proc, 0, 0xFFF0F0F0});
        gui::reset_input_state();
        gui::awake = recording_awake;
        on_event = nullptr;
        window = create_window(0, "OruWindow", "w", ws::visible, 0, 0, 200, 200, 0);
        // do_events(true) handles at most one message per pass and returns false once it handled
        // nothing, so this loop empties the queue.
        while (gui::do_events(true)) {
        }
        events.clear();
    }
    // Both hooks are globals that outlive the fixture, so they are cleared before the port shuts
    // down.
    void TearDown() override {
        gui::awake = nullptr;
        on_event = nullptr;
        shutdown();
    }
    // Each call returns only the events made since the last drain or SetUp.
    std::vector<Event> drain() {
        while (gui::do_events(true)) {
        }
        std::vector<Event> out = events;
        events.clear();
        return out;
    }
};

using namespace gui;

// The low bits of flags hold the key or character, with modifier flags ORed on. A sided modifier
// reports the generic key: rshift comes back as vk::shift.
TEST_F(GuiEvents, KeysBecomeKeyDownKeyAndKeyUp) {
    set_focus(window);
    const struct {
        const char* name;
        std::function<void()> inject;
        std::vector<Event> expected;
    } cases[] = {
        {"a letter: key-down with the key's character, key with the typed one",
         [] { headless::press('A'); },
         {{evt::key_down, 'A', 0}, {evt::key, 'a', 0}, {evt::key_up, 'A', 0}}},
        {"an arrow: key-down and key from the key-down itself",
         [] { headless::press(vk::left); },
         {{evt::key_down, vk::left, 0}, {evt::key, vk::left, 0}, {evt::key_up, vk::left, 0}}},
        {"shift alone: key-down and key-up only",
         [] { headless::press(vk::rshift); },
         {{evt::key_down, uint32_t(vk::shift) | flag::shift, 0}, {evt::key_up, vk::shift, 0}}},
        {"control and a: the control character 1, not U+00A1",
         [] {
             // Control goes down first, so 'A' is pressed with it held. With the port's text being
             // the plain "a", the expected control character 1 ('A' minus 64) cannot come from
             // that text.
             headless::key(vk::lcontrol, true);
             headless::key('A', true, "a");  // a port that gives the plain letter
             headless::key('A', false);
             headless::key(vk::lcontrol, false);
         },
         {{evt::key_down, uint32_t(vk::control) | flag::control, 0},
          {evt::key_down, 'A' | flag::control, 0},
          {evt::key, 1 | flag::control, 0},
          {evt::key_up, 'A' | flag::control, 0},
          {evt::key_up, vk::control, 0}}},
        {"AltGr (right Alt, no Control) types the letter itself",
         [] {
             // Right Alt with no Control held: the key event carries the port's text 'q' with
             // flag::alt, not a control character.
             headless::key(vk::rmenu, true);
             headless::key('Q', true, "q");
             headless::key('Q', false);
             headless::key(vk::rmenu, false);
         },
         {{evt::key_down, uint32_t(vk::menu) | flag::alt, 0},
          {evt::key_down, 'Q' | flag::alt, 0},
          {evt::key, 'q' | flag::alt, 0},
          {evt::key_up, 'Q' | flag::alt, 0},
          {evt::key_up, vk::menu, 0}}},
        {"a character beyond the basic plane: one key event, the whole code point, no modifiers",
         [] {
             // The port's text here is four UTF-8 bytes. The key-down reports this key code as
             // '\\', and the single key event carries the code point 0x1F600 as one value.
             headless::key(vk::oem_102, true, "\xF0\x9F\x98\x80");
             headless::key(vk::oem_102, false);
         },
         {{evt::key_down, '\\', 0}, {evt::key, 0x1F600, 0}, {evt::key_up, '\\', 0}}},
    };
    for (const auto& c : cases) {
        c.inject();
        std::vector<Event> got = drain();
        // Cleared because the expected rows leave the window 0; the focused window receives every
        // key here.
        for (Event& e : got) e.hwnd = 0;
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // Every case let its keys go up, and after them the input state's last_key reads -1.
    EXPECT_EQ(input_state().last_key, -1);
}

TEST_F(GuiEvents, LoneSurrogatesAndSidedKeys) {
    // key_char_flags is called directly on a hand-made char message; its result says whether an
    // event is made, and flags is its output.
    Msg m;
    m.hwnd = window;
    m.message = wm::char_;
    uint32_t flags = 0;
    m.wparam = 0xDC00;
    ASSERT_TRUE(key_char_flags(m, flags));
    // The mask 0x1FFFFF keeps the 21 bits any code point needs and drops the modifier flags above
    // them.
    EXPECT_EQ(flags & 0x1FFFFF, 0xFFFDu) << "a low half with no high half before it";
    m.wparam = 0xD83D;
    EXPECT_FALSE(key_char_flags(m, flags)) << "a high half alone makes no event";
    // refine_key reads lparam as a Win32-style key message lays it out: scan code in bits 16 to
    // 23, extended flag in bit 24. Shift is told apart by scan code (0x2A left, 0x36 right),
    // Control and Alt by the extended bit; a letter comes back unchanged.
    const struct {
        int32_t vk;
        int64_t lparam;
        int32_t refined;
    } sided[] = {
        {vk::shift, 0x2A << 16, vk::lshift},          {vk::shift, 0x36 << 16, vk::rshift},
        {vk::control, 0x1D << 16, vk::lcontrol},      {vk::control, (0x1D << 16) | (1 << 24), vk::rcontrol},
        {vk::menu, (0x38 << 16) | (1 << 24), vk::rmenu}, {'A', 0x1E << 16, 'A'},
    };
    for (const auto& c : sided) EXPECT_EQ(refine_key(c.vk, c.lparam), c.refined) << c.vk;
    m.message = wm::keydown;
    m.wparam = vk::processkey;
    EXPECT_FALSE(key_down_flags(m, true, flags)) << "keys an input method takes make no event";
}

TEST_F(GuiEvents, StopOnKeyDownKeepsTheCharacterAway) {
    set_focus(window);
    // Stopping the key-down withholds the character event, yet the key-up is still made and
    // recorded.
    on_event = [](const SharedEvent& e) { return e.type == evt::key_down; };
    headless::press('B');
    std::vector<Event> got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, evt::key_down);
    EXPECT_EQ(got[1].type, evt::key_up);
}

TEST_F(GuiEvents, MouseOverOnEntryAndAwayOnLeaving) {
    // The second window spans x 300 to 400, so x 350 is inside it and off the first.
    Hwnd other = create_window(0, "OruWindow", "o", ws::visible, 300, 0, 100, 100, 0);
    drain();
    // The entry's over is drained here, so the list below starts after it.
    headless::move({10, 10});
    drain();
    headless::move({20, 10});
    // Button 3 is reported as alt_down, flagged alt_down, and then alt_up.
    headless::button(3, true);
    headless::button(3, false);
    headless::move({30, 10});
    // The same point twice, like the moves before it, stays inside the first window, so none adds
    // an over.
    headless::move({30, 10});
    headless::move({350, 10});
    std::vector<Event> got = drain();
    std::vector<Event> expected = {
        {evt::alt_down, flag::alt_down, window},
        {evt::alt_up, 0, window},
        {evt::over, flag::away, window},
        {evt::over, 0, other},
    };
    EXPECT_EQ(got, expected) << "moves inside one window give no over; leaving gives over with away";
    // A port that reports the pointer leaving all our windows (X11's
    // LeaveNotify) while the last position seen is still inside one.
    input_leave();
    expected = {{evt::over, flag::away, other}};
    EXPECT_EQ(drain(), expected) << "leaving through the port";
    EXPECT_EQ(input_state().hover, 0u);
    headless::move({360, 10});
    expected = {{evt::over, 0, other}};
    EXPECT_EQ(drain(), expected) << "coming back is an entry again";
}

TEST_F(GuiEvents, RightPressWhileAnotherWindowHoldsTheCapture) {
    Hwnd other = create_window(0, "OruWindow", "o", ws::visible, 300, 0, 100, 100, 0);
    headless::move({10, 10});
    drain();
    // The pointer is over the first window, but the capture goes to the other one.
    set_capture(other);
    headless::button(3, true);
    headless::button(3, false);
    auto buttons = [&] {
        std::vector<Event> got = drain();
        // Over events are dropped so only the button events are compared.
        std::erase_if(got, [](const Event& e) { return e.type == evt::over; });
        return got;
    };
    std::vector<Event> expected = {{evt::alt_up, 0, other}};
    EXPECT_EQ(buttons(), expected) << "no alt-down while a capture is held";
    // With no capture held, the press goes to the window under the pointer.
    release_capture();
    headless::button(3, true);
    expected = {{evt::alt_down, flag::alt_down, window}};
    EXPECT_EQ(buttons(), expected);
    // The button is let go and drained so that none stays held into TearDown.
    headless::button(3, false);
    drain();
}

TEST_F(GuiEvents, DoubleClickIsDownThenDblClick) {
    // Two clicks 100 ms and one pixel apart. The leading over comes from the pointer reaching the
    // window with the first click, and the second press gives down followed by dbl_click.
    headless::click({50, 50});
    clock.advance_ms(100);
    headless::click({51, 50});
    std::vector<int32_t> types;
    for (const Event& e : drain()) types.push_back(e.type);
    EXPECT_EQ(types, (std::vector<int32_t>{evt::over, evt::down, evt::up, evt::down, evt::dbl_click, evt::up}));
}

TEST_F(GuiEvents, NestedLoopsEndInOrderThroughPendingExits) {
    Hwnd inner = create_window(0, "OruWindow", "inner", ws::visible, 300, 0, 100, 100, 0);
    drain();
    std::vector<std::string> log;
    // The outer loop runs; its first event opens the inner loop; events in
    // the inner loop destroy windows that own loops.
    on_event = [&](const SharedEvent& e) {
        if (e.type != evt::time) return false;
        // The timer's id comes from the message being dispatched; each timer is killed at once so
        // that it fires only once.
        uint64_t id = current_message().wparam;
        kill_timer(e.message->hwnd, id);
        if (id == 1) {
            // timer_proc is the backend's timer callback that turns a timer into a time event.
            set_timer(inner, 2, 10, timer_proc);
            log.push_back("inner loop starts");
            // Blocks inside this awake call until timer 3's destruction ends it.
            do_events(false);
            log.push_back("inner loop ended");
        } else if (id == 2) {
            destroy_window(window);  // the outer window goes first
            loop_owner_destroyed();
            // Timer 3 gives the inner loop its next event.
            set_timer(inner, 3, 10, timer_proc);
        } else if (id == 3) {
            destroy_window(inner);
            loop_owner_destroyed();
        }
        return false;
    };
    set_timer(window, 1, 10, timer_proc);
    do_events(false);
    log.push_back("outer loop ended");
    EXPECT_EQ(log, (std::vector<std::string>{"inner loop starts", "inner loop ended", "outer loop ended"}));
    // After both loops have ended, both counters are back to 0.
    EXPECT_EQ(input_state().loop_depth, 0);
    EXPECT_EQ(input_state().pending_exits, 0);
}

TEST_F(GuiEvents, ClosingTheBlockingWindowFromItsOwnEventEndsTheLoop) {
    on_event = [&](const SharedEvent& e) {
        // The window that owns the blocking loop is destroyed from inside its own down event.
        // do_events(false) still returns and leaves no pending exit behind.
        if (e.type == evt::down) {
            destroy_window(window);
            loop_owner_destroyed();
        }
        return false;
    };
    headless::click({10, 10});
    do_events(false);
    EXPECT_FALSE(is_window(window));
    EXPECT_EQ(input_state().pending_exits, 0);
}

TEST_F(GuiEvents, AQuitIsKeptAcrossOneMessagePasses) {
    // The posted message sits ahead of the quit, so the first pass handles it.
    post_message(window, wm::user);
    exit_event_loop();
    EXPECT_TRUE(do_events(true)) << "the posted message";
    EXPECT_FALSE(do_events(true)) << "the quit is not taken by a pass";
    EXPECT_FALSE(do_events(true));
    headless::click({10, 10});
    do_events(false);  // would block for ever had a pass taken the quit
    EXPECT_EQ(input_state().loop_depth, 1) << "exit-event-loop touches no counter";
}

TEST_F(GuiEvents, TimeEventsKeepTheirSchedule) {
    // clock.now counts nanoseconds, so dividing by 1'000'000 gives the milliseconds since the
    // timer was set.
    int64_t start = clock.now;
    std::vector<int64_t> at;
    on_event = [&](const SharedEvent& e) {
        if (e.type == evt::time) at.push_back((clock.now - start) / 1'000'000);
        // After the fifth time event, the blocking loop is asked to end.
        if (at.size() == 5) exit_event_loop();
        return false;
    };
    set_timer(window, 9, 16, timer_proc);
    do_events(false);
    // Exact multiples of 16: each firing keeps to the timer's schedule with no drift from handling
    // time.
    EXPECT_EQ(at, (std::vector<int64_t>{16, 32, 48, 64, 80}));
    for (const Event& e : events) EXPECT_EQ(e.hwnd, window);
    kill_timer(window, 9);
    // The record being dispatched names the timer's window only for the event.
    events.clear();
    // timer_proc is called directly while a record naming window 77 is current. The event names
    // the timer's window, and afterwards the record's hwnd is 77 again.
    Msg dispatched;
    dispatched.hwnd = 77;
    input_state().current = &dispatched;
    timer_proc(window, wm::timer, 9, 0);
    input_state().current = nullptr;
    EXPECT_EQ(dispatched.hwnd, 77u);
    timer_proc(window, wm::timer, 9, 0);  // no record current: the fallback
    EXPECT_EQ(events, (std::vector<Event>{{evt::time, 0, window}, {evt::time, 0, window}}));
}

TEST_F(GuiEvents, EachLoopReadsTheLiveKeysNotAnOverrideFromOutside) {
    set_focus(window);
    // An override with Shift and Control, set from outside the loop.
    input_state().modifier_override = flag::shift | flag::control;
    headless::key('K', true, "k");
    std::vector<Event> got = drain();
    ASSERT_FALSE(got.empty());
    // The key-down's flags are the bare 'K', with no modifier bits, even though the override asks
    // for Shift and Control.
    EXPECT_EQ(got[0].flags, uint32_t('K')) << "the loop's own events use the keyboard's state";
    EXPECT_EQ(input_state().modifier_override, int64_t(flag::shift | flag::control)) << "restored when the loop returns";
    // Set to -1 before the key-up is pumped.
    input_state().modifier_override = -1;
    headless::key('K', false);
    drain();
}

}  // namespace
