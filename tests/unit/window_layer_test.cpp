// The window layer on the headless port with a manual clock: queue order,
// handles, destruction while dispatching, hit tests, focus and capture,
// double clicks, keys, timers, painting and monitors; parking and
// re-parenting, deferred batches, frames, text and fonts through the
// procedure, cursors, printing, screen capture and layered windows.
#include "view/backend/wl/headless.h"
#include "view/backend/wl/select.h"
#include "view/backend/wl/wl.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace oru::wl;

namespace {

// One message the recording procedure kept: the window it went to and its two parameters, stored
// in `seen` in the order the procedure received them.
struct Seen {
    Hwnd hwnd;
    uint32_t message;
    WParam wparam;
    LParam lparam;
};
// Shared by every window of the test classes; SetUp clears it, and tests clear it again just
// before the step whose messages they compare.
std::vector<Seen> seen;
// A test's own handling, run after recording; returning INT64_MIN means "not handled" and lets the
// default procedure answer. SetUp and TearDown reset it so a lambda capturing a test's locals
// never runs after that test.
std::function<LResult(Hwnd, uint32_t, WParam, LParam)> behaviour;
// The one window whose hit test answers ht_transparent, so hit testing looks past it; 0 means no
// window is transparent.
Hwnd transparent_window = 0;

// Records what a test watches and leaves the rest to the default procedure.
LResult recording_proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    // Answered before recording and before `behaviour`, so the transparent window's hit tests
    // never reach the default procedure or `seen`.
    if (m == wm::nchittest && h == transparent_window) return ht_transparent;
    // These frequent bookkeeping messages are left out of `seen` so the orders tests compare hold
    // only the messages they name; `behaviour` still receives them.
    if (m != wm::nchittest && m != wm::erasebkgnd && m != wm::showwindow && m != wm::windowposchanged &&
        m != wm::setcursor)
        seen.push_back({h, m, wp, lp});
    if (behaviour) {
        LResult r = behaviour(h, m, wp, lp);
        // Any other result, 0 included, is the procedure's answer and skips the default procedure.
        if (r != INT64_MIN) return r;
    }
    return def_window_proc(h, m, wp, lp);
}

// Each test gets a fresh headless port whose time moves only when the test advances the manual
// clock, so timer and double-click timings are exact.
class WindowLayer : public ::testing::Test {
protected:
    ManualClock clock;
    void SetUp() override {
        // The clock is handed to the layer here; without it, as in the threaded test, the layer
        // waits on real time.
        init(headless::make(), &clock);
        // "Rec" asks for double clicks and paints white; "Plain" has no double clicks and paints
        // blue, as the painting tests rely on.
        register_class({"Rec", cs::dblclks, recording_proc, 0, 0xFFFFFFFF});
        register_class({"Plain", 0, recording_proc, 0, 0xFF0000FF});
        seen.clear();
        behaviour = nullptr;
        transparent_window = 0;
    }
    // Cleared before shutdown, because shutdown tears down the windows still alive and their
    // procedures would otherwise call a lambda holding dead references.
    void TearDown() override {
        behaviour = nullptr;
        shutdown();
    }
    Hwnd top(int x = 100, int y = 100, int w = 200, int h = 150) {
        return create_window(0, "Rec", "top", ws::visible, x, y, w, h, 0);
    }
    Hwnd child(Hwnd parent, int x, int y, int w, int h, uint32_t extra = 0, const char* cls = "Rec") {
        return create_window(0, cls, "", ws::child | ws::visible | extra, x, y, w, h, parent);
    }
    // Takes and dispatches every message; stops at a quit or an empty queue.
    std::vector<Msg> pump(bool dispatch = true) {
        std::vector<Msg> taken;
        Msg m;
        while (peek_message(m, true)) {
            taken.push_back(m);
            if (m.message == wm::quit) break;
            translate_message(m);
            if (dispatch) dispatch_message(m);
        }
        return taken;
    }
    // Keeps the order the messages arrived in, so tests can compare sequences as well as counts.
    std::vector<uint32_t> messages_of(Hwnd h, std::initializer_list<uint32_t> wanted) {
        std::vector<uint32_t> out;
        for (const Seen& s : seen)
            if (s.hwnd == h && std::find(wanted.begin(), wanted.end(), s.message) != wanted.end())
                out.push_back(s.message);
        return out;
    }
};

// The timer and the paint became due first, yet posted messages come out first, then input, then
// the quit, then paint, then timer. At most six are taken and the quit is not dispatched.
TEST_F(WindowLayer, QueueOrderIsPostedInputQuitPaintTimer) {
    Hwnd w = top();
    // Drains the messages that creating and showing the window made, so only the test's own
    // messages stay queued.
    pump();
    set_focus(w);
    set_timer(w, 7, 10);
    // The timer is set to 10 ms and the clock moves exactly 10 ms, so the timer is due when the
    // queue is read.
    clock.advance_ms(10);
    invalidate_rect(w, nullptr, true);
    headless::key(vk::escape, true);
    post_quit_message(3);
    post_message(w, wm::user + 1);
    post_message(w, wm::user + 2);
    std::vector<uint32_t> order;
    Msg m;
    for (int i = 0; i < 6 && peek_message(m, true); ++i) {
        order.push_back(m.message);
        if (m.message != wm::quit) dispatch_message(m);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{wm::user + 1, wm::user + 2, wm::keydown, wm::quit, wm::paint, wm::timer}));
}

TEST_F(WindowLayer, PeekWithoutRemovingLeavesTheQueueAndKeyStateAlone) {
    Hwnd w = top();
    set_focus(w);
    pump();
    headless::key(vk::lshift, true);
    Msg m;
    // Peeking without removal returns the key down but must leave the shift state as it was;
    // taking the message is what records the key, for the generic and the left shift alike.
    ASSERT_TRUE(peek_message(m, false));
    EXPECT_EQ(m.message, wm::keydown);
    EXPECT_FALSE(get_key_state(vk::shift) & 0x8000) << "the key state changes when the message is taken";
    ASSERT_TRUE(peek_message(m, true));
    EXPECT_TRUE(get_key_state(vk::shift) & 0x8000);
    EXPECT_TRUE(get_key_state(vk::lshift) & 0x8000);
    // The one key down was the only message, so the queue is now empty.
    EXPECT_FALSE(peek_message(m, true));
}

TEST_F(WindowLayer, ConsecutiveMovesCollapseIntoTheLast) {
    Hwnd w = top();
    pump();
    headless::move({110, 110});
    headless::move({120, 115});
    headless::move({130, 120});
    // A button press between moves breaks the run, so only the three moves before it merge; the
    // move after it stays separate.
    headless::button(1, true);
    headless::move({140, 125});
    std::vector<Msg> got = pump();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, wm::mousemove);
    // The last of the merged moves: screen (130,120) less the window's origin (100,100) gives x 30
    // in the low half and y 20 in the high half.
    EXPECT_EQ(got[0].lparam, (20 << 16) | 30);
    EXPECT_EQ(got[1].message, wm::lbuttondown);
    EXPECT_EQ(got[2].message, wm::mousemove);
    EXPECT_EQ(got[2].wparam & mk::lbutton, WParam(mk::lbutton)) << "the held button is in the move's flags";
    EXPECT_EQ(got[2].hwnd, w);
}

TEST_F(WindowLayer, StaleHandlesFailAndTypedSlotsRefuseIntegers) {
    Hwnd a = top();
    ASSERT_TRUE(is_window(a));
    // Offset 60 is an integer slot and takes the value; the render offset holds a pointer and
    // refuses an integer, and offsets 80 and 2 are refused as well.
    EXPECT_TRUE(set_long(a, 60, 42));
    EXPECT_EQ(get_long(a, 60), 42);
    EXPECT_FALSE(set_long(a, WindowData::render_offset, 1)) << "pointer slots are typed";
    EXPECT_FALSE(set_long(a, 80, 1));
    EXPECT_FALSE(set_long(a, 2, 1));
    int object;
    // Pointer data is set through the window's data block directly rather than through set_long.
    window_data(a)->native = &object;
    EXPECT_EQ(window_data(a)->native, &object);
    destroy_window(a);
    EXPECT_FALSE(is_window(a));
    Hwnd b = top();
    EXPECT_NE(a, b) << "the slot is reused with a new generation";
    // The low 20 bits of a handle name the slot and are equal for both windows; the handles still
    // differ, so the old one stays dead.
    EXPECT_EQ(a & 0xFFFFF, b & 0xFFFFF);
    EXPECT_FALSE(is_window(a));
    // Reading a slot through a dead handle gives 0, and the reused slot starts with no native
    // pointer.
    EXPECT_EQ(get_long(a, 60), 0);
    EXPECT_EQ(window_data(b)->native, nullptr);
}

// Destroying a window from inside its own handler drops what was still queued for it, its wm::user
// + 1 and its timer tick, tears down parent and child in order, and hands focus and activation to
// the other top-level.
TEST_F(WindowLayer, DestructionWhileDispatching) {
    Hwnd w = top();
    Hwnd c = child(w, 10, 10, 50, 50);
    Hwnd other = top(400, 100);
    pump();
    set_focus(c);
    set_capture(c);
    set_timer(w, 1, 10);
    behaviour = [&](Hwnd h, uint32_t m, WParam, LParam) -> LResult {
        if (h == w && m == wm::user) {
            destroy_window(w);
            EXPECT_FALSE(is_window(w));
            // Every call on the dead handle must fail cleanly; getting its text answers an empty
            // string.
            EXPECT_EQ(get_window_text(w), "");  // the handle is dead, not dangling
            return 0;
        }
        return INT64_MIN;
    };
    seen.clear();
    post_message(w, wm::user);
    post_message(w, wm::user + 1);
    post_message(other, wm::user + 2);
    // The timer on w is due twice over before the pump, yet no wm::timer for w appears in the
    // order below.
    clock.advance_ms(20);
    pump();
    std::vector<std::pair<Hwnd, uint32_t>> order;
    for (const Seen& s : seen)
        if (s.message == wm::destroy || s.message == wm::ncdestroy || s.message >= wm::user || s.message == wm::timer)
            order.push_back({s.hwnd, s.message});
    // wm::destroy goes parent first, child second; wm::ncdestroy goes child first, parent last.
    EXPECT_EQ(order, (std::vector<std::pair<Hwnd, uint32_t>>{{w, wm::user},
                                                              {w, wm::destroy},
                                                              {c, wm::destroy},
                                                              {c, wm::ncdestroy},
                                                              {w, wm::ncdestroy},
                                                              {other, wm::user + 2}}));
    EXPECT_EQ(get_focus(), other) << "activation moved to the remaining window, which took the focus";
    // The capture belonged to the destroyed child, so it is released with it.
    EXPECT_EQ(get_capture(), 0u);
    EXPECT_EQ(get_active_window(), other);
}

// Procedures that throw as their windows go stop nothing: every window of
// the tree and the windows it owns hear their teardown and are gone, the
// first error comes out once, and the layer still works afterwards (a timer
// procedure throwing leaves its dispatch as it found it).
TEST_F(WindowLayer, TeardownCompletesWhenProceduresThrow) {
    // Carries which procedure threw, so the test can tell which error came out.
    struct Thrown {
        int which;
    };
    Hwnd w = top();
    Hwnd a = child(w, 0, 0, 20, 20);
    Hwnd a1 = child(a, 0, 0, 5, 5);
    Hwnd b = child(w, 30, 0, 20, 20);
    // Not a child but a top-level owned by w, named by the last argument, so destroying w takes it
    // too.
    Hwnd owned = create_window(0, "Rec", "owned", ws::visible, 10, 10, 50, 50, w);
    // Three throws at different stages: a child's destroy, another child's ncdestroy, and the
    // owned window's destroy.
    behaviour = [&](Hwnd h, uint32_t m, WParam, LParam) -> LResult {
        if (m == wm::destroy && h == a) throw Thrown{1};
        if (m == wm::ncdestroy && h == b) throw Thrown{2};
        if (m == wm::destroy && h == owned) throw Thrown{3};
        return INT64_MIN;
    };
    seen.clear();
    int caught = 0, times = 0;
    try {
        // Only one exception may leave destroy_window, even though three procedures throw during
        // it.
        destroy_window(w);
    } catch (const Thrown& t) {
        caught = t.which;
        times++;
    }
    EXPECT_EQ(times, 1);
    EXPECT_EQ(caught, 3) << "the owned window went first: its error is the first";
    for (Hwnd h : {w, a, a1, b, owned}) {
        EXPECT_FALSE(is_window(h));
        EXPECT_EQ(messages_of(h, {wm::destroy, wm::ncdestroy}), (std::vector<uint32_t>{wm::destroy, wm::ncdestroy}));
    }
    EXPECT_TRUE(top_levels().empty());
    // A throwing timer procedure, then an ordinary destruction that frees
    // its windows at once.
    behaviour = nullptr;
    Hwnd t = top();
    // A timer procedure rather than a wm::timer message: with a 5 ms period and the clock moved 10
    // ms, the next pump calls it and it throws.
    set_timer(t, 7, 5, [](Hwnd, uint32_t, uint64_t, uint32_t) { throw Thrown{4}; });
    clock.advance_ms(10);
    EXPECT_THROW(pump(), Thrown);
    // The exception must not leave the current message pointing at the timer's window.
    EXPECT_EQ(current_message().hwnd, 0u) << "no dispatch is left open";
    kill_timer(t, 7);
    // Destroying a window with no throwing procedure frees it at once, and later posts to t still
    // reach it.
    Hwnd gone = child(t, 0, 0, 5, 5);
    destroy_window(gone);
    EXPECT_FALSE(is_window(gone));
    post_message(t, wm::user);
    seen.clear();
    pump();
    EXPECT_EQ(messages_of(t, {wm::user}), (std::vector<uint32_t>{wm::user}));
}

// Hit testing skips hidden, disabled and transparent children even when they lie on top, and
// reaches nested children of the window beneath them.
TEST_F(WindowLayer, HitTestsPassHiddenDisabledAndTransparentChildren) {
    Hwnd w = top(100, 100, 300, 200);
    Hwnd under = child(w, 10, 10, 100, 100);
    Hwnd hidden = child(w, 10, 10, 100, 100);
    Hwnd disabled = child(w, 10, 10, 100, 100, ws::disabled);
    Hwnd see_through = child(w, 10, 10, 100, 100);
    Hwnd nested = child(under, 20, 20, 30, 30);
    show_window(hidden, sw::hide);
    transparent_window = see_through;
    pump();
    // Children are listed top first: see_through, disabled, hidden, under.
    EXPECT_EQ(window_from_point({100 + 10 + 25, 100 + 10 + 25}), nested);
    // (115,115) is (5,5) inside `under`, outside nested, so `under` answers past the three
    // children stacked above it.
    EXPECT_EQ(window_from_point({100 + 15, 100 + 15}), under);
    // (300,250) lies in w's 300x200 client, right of and below every child, so w answers; the
    // point at (50,50) is outside every window and gives 0.
    EXPECT_EQ(window_from_point({100 + 200, 100 + 150}), w);
    EXPECT_EQ(window_from_point({50, 50}), 0u);
    // child_at takes w's client coordinates rather than screen ones.
    EXPECT_EQ(child_at(w, {15, 15}), under);
    (void)disabled;
    headless::click({100 + 10 + 25, 100 + 10 + 26});
    std::vector<Msg> got = pump();
    ASSERT_GE(got.size(), 2u);
    // The click first moves the pointer, so the button press is the second message; nested's
    // origin is (130,130), giving x 5 and y 6.
    EXPECT_EQ(got[1].hwnd, nested);
    EXPECT_EQ(got[1].lparam, (6 << 16) | 5) << "client coordinates of the hit window";
}

TEST_F(WindowLayer, CaptureTakesTheMouseAndFocusMovesWithNotices) {
    Hwnd a = top(0, 0, 100, 100);
    Hwnd b = top(200, 0, 100, 100);
    Hwnd ac = child(a, 0, 0, 50, 50);
    pump();
    // Both windows were shown by the pump; b was created last, so it is active.
    EXPECT_EQ(get_active_window(), b) << "the last shown window is active";
    seen.clear();
    // Focusing a child of the inactive top-level activates a first; the order below shows the
    // deactivation, activation and focus moves.
    set_focus(ac);
    EXPECT_EQ(get_active_window(), a);
    EXPECT_EQ(get_focus(), ac);
    std::vector<std::pair<Hwnd, uint32_t>> order;
    for (const Seen& s : seen)
        if (s.message == wm::activate || s.message == wm::setfocus || s.message == wm::killfocus)
            order.push_back({s.hwnd, s.message});
    // Activating the other top-level focuses it first, as its WM_ACTIVATE does.
    EXPECT_EQ(order, (std::vector<std::pair<Hwnd, uint32_t>>{{b, wm::activate},
                                                              {a, wm::activate},
                                                              {b, wm::killfocus},
                                                              {a, wm::setfocus},
                                                              {a, wm::killfocus},
                                                              {ac, wm::setfocus}}));
    set_capture(ac);
    // (250,50) is over b, but the capture sends the move to ac, whose origin is (0,0), so the
    // coordinates are (250,50).
    headless::move({250, 50});
    std::vector<Msg> got = pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hwnd, ac);
    EXPECT_EQ(got[0].lparam, (50 << 16) | 250) << "coordinates stay relative to the capturing window";
    seen.clear();
    release_capture();
    // Releasing the capture tells the window that had it exactly once.
    EXPECT_EQ(messages_of(ac, {wm::capturechanged}).size(), 1u);
    headless::move({251, 50});
    got = pump();
    // Without capture the next move goes to b, the window under the pointer.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hwnd, b);
    // Keys go to the focus.
    headless::key('K', true);
    got = pump();
    // Only a key down was injected: it and the character translate makes from it, both for the
    // focused child.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].hwnd, ac);
}

// A tracked window hears of the pointer's leaving once; the moves over b after that are merged
// into a single move.
TEST_F(WindowLayer, MouseLeaveOnceWhenTracked) {
    Hwnd a = top(0, 0, 100, 100);
    Hwnd b = top(100, 0, 100, 100);
    pump();
    headless::move({10, 10});
    pump();
    track_mouse_leave(a);
    headless::move({20, 10});
    // Without a message between them, the move to (20,10) and the moves over b would merge into
    // one.
    headless::button(1, true);  // keeps the two moves apart
    headless::button(1, false);
    headless::move({150, 10});
    headless::move({160, 10});
    std::vector<Msg> got = pump();
    std::vector<std::pair<Hwnd, uint32_t>> order;
    for (const Msg& m : got) order.push_back({m.hwnd, m.message});
    EXPECT_EQ(order, (std::vector<std::pair<Hwnd, uint32_t>>{{a, wm::mousemove},
                                                              {a, wm::lbuttondown},
                                                              {a, wm::lbuttonup},
                                                              {a, wm::mouseleave},
                                                              {b, wm::mousemove}}));
}

TEST_F(WindowLayer, DoubleClicks) {
    // Created by the "Rec" class, which asks for double clicks; the "Plain" window does not.
    Hwnd dbl = top(0, 0, 100, 100);
    Hwnd plain = create_window(0, "Plain", "", ws::visible, 200, 0, 100, 100, 0);
    pump();
    const struct {
        const char* name;
        Hwnd window;
        int64_t gap_ms;
        int32_t dx, dy;
        uint32_t second;
    } cases[] = {
        {"quick and close", dbl, 400, 2, 2, wm::lbuttondblclk},
        {"at the limits", dbl, 500, 4, -4, wm::lbuttondblclk},
        {"too slow", dbl, 501, 0, 0, wm::lbuttondown},
        {"too far", dbl, 100, 5, 0, wm::lbuttondown},
        {"class without double clicks", plain, 100, 0, 0, wm::lbuttondown},
    };
    for (const auto& c : cases) {
        // Two seconds apart, so each case's first click cannot pair with the last click of the
        // previous case.
        clock.advance_ms(2000);
        Rect r = get_window_rect(c.window);
        Point p{r.left + 50, r.top + 50};
        headless::click(p);
        pump();
        clock.advance_ms(c.gap_ms);
        headless::click({p.x + c.dx, p.y + c.dy});
        std::vector<Msg> got = pump();
        uint32_t second = 0;
        for (const Msg& m : got)
            if (m.message != wm::mousemove && m.message != wm::lbuttonup) second = m.message;
        EXPECT_EQ(second, c.second) << c.name;
    }
    // A third quick click starts a new pair.
    clock.advance_ms(2000);
    // Three quick clicks in one place with no clock movement: the second pairs with the first, and
    // the third starts a new pair instead of a triple.
    for (int i = 0; i < 3; ++i) headless::click({50, 50});
    std::vector<uint32_t> downs;
    for (const Msg& m : pump())
        if (m.message == wm::lbuttondown || m.message == wm::lbuttondblclk) downs.push_back(m.message);
    EXPECT_EQ(downs, (std::vector<uint32_t>{wm::lbuttondown, wm::lbuttondblclk, wm::lbuttondown}));
}

TEST_F(WindowLayer, KeysMakeCharactersInUtf16Units) {
    Hwnd w = top();
    pump();
    set_focus(w);
    struct Case {
        const char* name;
        std::function<void()> inject;
        std::vector<std::pair<uint32_t, WParam>> expected;  // key and character messages
    };
    const Case cases[] = {
        {"shift and a",
         [] {
             headless::key(vk::lshift, true);
             headless::press('A');
             headless::key(vk::lshift, false);
         },
         {{wm::keydown, vk::shift}, {wm::keydown, 'A'}, {wm::char_, 'A'}, {wm::keyup, 'A'}, {wm::keyup, vk::shift}}},
        {"control and a types 1",
         [] {
             headless::key(vk::lcontrol, true);
             headless::press('A');
             headless::key(vk::lcontrol, false);
         },
         {{wm::keydown, vk::control}, {wm::keydown, 'A'}, {wm::char_, 1}, {wm::keyup, 'A'}, {wm::keyup, vk::control}}},
        {"left alt and f is a system key",
         [] {
             headless::key(vk::lmenu, true);
             headless::press('F');
             headless::key(vk::lmenu, false);
         },
         {{wm::syskeydown, vk::menu},
          {wm::syskeydown, 'F'},
          {wm::syschar, 'f'},
          {wm::syskeyup, 'F'},
          {wm::syskeyup, vk::menu}}},
        {"text beyond the basic plane is a surrogate pair",
         [] {
             // The key carries four bytes of UTF-8 text, which come out as two UTF-16 units: high
             // surrogate first, then low.
             headless::key(vk::oem_102, true, "\xF0\x9F\x98\x80");
             headless::key(vk::oem_102, false);
         },
         {{wm::keydown, vk::oem_102}, {wm::char_, 0xD83D}, {wm::char_, 0xDE00}, {wm::keyup, vk::oem_102}}},
        {"arrows type nothing", [] { headless::press(vk::left); }, {{wm::keydown, vk::left}, {wm::keyup, vk::left}}},
    };
    for (const Case& c : cases) {
        c.inject();
        std::vector<std::pair<uint32_t, WParam>> got;
        for (const Msg& m : pump()) got.push_back({m.message, m.wparam});
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // Scan codes and the extended bit in lParam.
    headless::key(vk::rcontrol, true);
    headless::key(vk::rcontrol, false);
    std::vector<Msg> got = pump();
    ASSERT_EQ(got.size(), 2u);
    // Bits 16 to 24 of lParam hold the scan code and the extended flag; right control gives 0x1D
    // with bit 8 set, so 0x11D.
    EXPECT_EQ((got[0].lparam >> 16) & 0x1FF, 0x11D) << "scan 0x1D, extended";
    EXPECT_EQ(uint32_t(got[1].lparam) >> 30, 3u) << "key-up: previous state and transition bits";
    // With mode 3, scan codes 0x2A and 0x36 give left and right shift; with mode 2, a letter key
    // gives its character and an arrow gives 0.
    EXPECT_EQ(map_virtual_key(0x2A, 3), vk::lshift);
    EXPECT_EQ(map_virtual_key(0x36, 3), vk::rshift);
    EXPECT_EQ(map_virtual_key('A', 2), uint32_t('A'));
    EXPECT_EQ(map_virtual_key(vk::left, 2), 0u);
    // '?' needs the 0x100 bit on top of its key, while 'a' maps to the plain 'A' key.
    EXPECT_EQ(vk_key_scan(u'?'), 0x100 | vk::oem_2);
    EXPECT_EQ(vk_key_scan(u'a'), 'A');
}

TEST_F(WindowLayer, TimersKeepTheirScheduleSkipStallsAndDieInDispatch) {
    Hwnd w = top();
    pump();
    int64_t start = clock.now;
    set_timer(w, 1, 16);
    std::vector<int64_t> ticks;
    Msg m;
    // With a manual clock, get_message finding nothing queued moves the clock to the next due
    // timer; clock.now counts nanoseconds, so each tick must land exactly on a multiple of
    // 16'000'000.
    while (ticks.size() < 100 && get_message(m) > 0) {
        if (m.message == wm::timer) ticks.push_back(clock.now - start);
        dispatch_message(m);
    }
    for (size_t i = 0; i < ticks.size(); ++i) ASSERT_EQ(ticks[i], int64_t(i + 1) * 16'000'000) << "tick " << i;
    // A stall of five periods gives one tick, and the next keeps the schedule.
    clock.advance_ms(16 * 5 + 3);
    std::vector<Msg> got = pump();
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Msg& x) { return x.message == wm::timer; }), 1);
    ASSERT_EQ(get_message(m), 1);
    // The tick after the stall lands back on the 16 ms grid counted from the start, not 16 ms
    // after the late one.
    EXPECT_EQ((clock.now - start) % 16'000'000, 0);
    kill_timer(w, 1);
    // One timer's procedure kills another that is due at the same time.
    static std::vector<uint64_t> fired;
    fired.clear();
    TimerProc killer = [](Hwnd h, uint32_t, uint64_t id, uint32_t) {
        fired.push_back(id);
        kill_timer(h, 3);
    };
    TimerProc victim = [](Hwnd, uint32_t, uint64_t id, uint32_t) { fired.push_back(id); };
    set_timer(w, 2, 10, killer);
    set_timer(w, 3, 10, victim);
    // Both timers are due together and 2 runs first; its kill removes 3 before 3 is dispatched, so
    // only id 2 fires.
    clock.advance_ms(35);
    pump();
    EXPECT_EQ(fired, (std::vector<uint64_t>{2}));
    kill_timer(w, 2);
    // Nothing queued and no timer left, so get_message answers -1 rather than waiting forever on a
    // clock nobody advances.
    EXPECT_EQ(get_message(m), -1) << "with a manual clock and nothing to come, no hang";
}

TEST_F(WindowLayer, PostFromAnotherThreadWakesTheLoop) {
    // Restarted without the manual clock, so get_message really waits and only the post from the
    // other thread can wake it.
    shutdown();
    init(headless::make());
    register_class({"Rec", 0, recording_proc, 0, 0});
    std::thread poster([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Handle 0 posts to the thread's queue rather than to a window.
        post_message(0, wm::user + 5, 42);
    });
    Msg m;
    ASSERT_EQ(get_message(m), 1);
    EXPECT_EQ(m.message, wm::user + 5u);
    EXPECT_EQ(m.wparam, 42u);
    poster.join();
}

// Each window paints its class colour into the top-level's buffer, which get_pixel reads in the
// given window's client coordinates.
TEST_F(WindowLayer, ChildrenArePaintedIntoTheTopLevelBuffer) {
    Hwnd w = top(0, 0, 100, 80);                     // white background
    Hwnd c = child(w, 10, 10, 20, 20, 0, "Plain");   // blue
    Hwnd over = child(w, 25, 25, 20, 20, 0, "Rec");  // white again, above the blue one
    pump();
    EXPECT_EQ(get_pixel(w, {5, 5}), 0xFFFFFFFFu);
    EXPECT_EQ(get_pixel(w, {15, 15}), 0xFF0000FFu);
    EXPECT_EQ(get_pixel(c, {5, 5}), 0xFF0000FFu);
    // `over` covers (25,25)-(45,45) and overlaps the blue child there; it was created later,
    // stands above, and paints last.
    EXPECT_EQ(get_pixel(w, {27, 27}), 0xFFFFFFFFu) << "the upper sibling paints last";
    // Repainting the lower child must not cover the upper one.
    invalidate_rect(c, nullptr, true);
    pump();
    EXPECT_EQ(get_pixel(w, {27, 27}), 0xFFFFFFFFu);
    // Hiding the blue child uncovers the parent.
    show_window(c, sw::hide);
    pump();
    EXPECT_EQ(get_pixel(w, {15, 15}), 0xFFFFFFFFu);
    (void)over;
}

// A scroll bar that moves repaints the window's non-client parts; what is
// sent to the screen is those parts, not the client area inside them (which
// its own paint presents when it changes).
TEST_F(WindowLayer, ANonClientRepaintPresentsOnlyTheBandsAroundTheClient) {
    Hwnd w = top(0, 0, 200, 150);
    Hwnd c = child(w, 10, 10, 100, 80, ws::vscroll | ws::hscroll);
    ScrollBarInfo i;
    i.mask = sif::all;
    i.max = 99;
    i.page = 10;
    // Gives the child two visible scroll bars, which belong to its non-client area.
    set_scroll_info(c, Bar::vert, i, true);
    set_scroll_info(c, Bar::horz, i, true);
    pump();
    // Flushes the first paints so the recorded presents come only from the scroll position change.
    paint_pending(w);
    headless::record_presents(true);
    i.mask = sif::pos;
    i.pos = 50;
    set_scroll_info(c, Bar::vert, i, true);
    paint_pending(w);
    const std::vector<Rect> sent = headless::presents();
    headless::record_presents(false);
    ASSERT_FALSE(sent.empty());
    const Rect client = get_client_rect(c);
    // The child's client rectangle moved into w's client coordinates: its screen origin less w's
    // screen origin.
    const Point origin = client_to_screen(c, {0, 0}), top_origin = client_to_screen(w, {0, 0});
    const Rect inside = {origin.x - top_origin.x, origin.y - top_origin.y, origin.x - top_origin.x + client.width(),
                         origin.y - top_origin.y + client.height()};
    for (const Rect& r : sent) {
        EXPECT_TRUE(intersect(r, inside).empty())
            << "presented " << r.left << "," << r.top << " " << r.width() << "x" << r.height() << " overlaps the client";
        // Every presented rectangle must still touch the child's window rectangle (10,10)-(110,90)
        // in w's coordinates, that is, the scroll bar bands.
        EXPECT_FALSE(intersect(r, {10, 10, 110, 90}).empty()) << "outside the child";
    }
}

// Pixels moved sideways inside an area of a window: what stays in the area
// moves and is presented, what leaves it is dropped, the columns uncovered
// are what the window paints next; the pixels then equal a whole repaint.
// A window painted over it refuses the move unless the caller takes the
// rectangles it spoils.
TEST_F(WindowLayer, AScrollSidewaysInsideAnAreaEqualsAWholeRepaint) {
    Hwnd w = top(0, 0, 200, 150);
    Hwnd c = child(w, 10, 10, 120, 80);
    // In c's client coordinates: columns 10 to 110, all 80 rows.
    const Rect area{10, 0, 110, 80};
    int32_t shift = 0;
    Rect painted;
    // Inside the area a picture `shift` columns to the left; grey outside.
    behaviour = [&](Hwnd h, uint32_t m, WParam, LParam) -> LResult {
        if (h != c || m != wm::paint) return INT64_MIN;
        PaintStruct ps;
        cairo_t* cr = begin_paint(h, ps);
        painted = ps.paint;
        for (int32_t y = 0; y < 80; y += 4)
            for (int32_t x = 0; x < 120; ++x) {
                const bool in = area.contains({x, y});
                const int32_t u = x + shift;
                cairo_set_source_rgb(cr, in ? (u * 37 % 256) / 255.0 : 0.5, in ? ((u * 11 + y * 5) % 256) / 255.0 : 0.5, 0.5);
                cairo_rectangle(cr, x, y, 1, 4);
                cairo_fill(cr);
            }
        end_paint(h, ps);
        return 0;
    };
    pump();
    // Pumps pending paints, then copies w's whole image surface, 150 rows of stride bytes, for
    // byte-wise comparison.
    auto buffer = [&] {
        pump();
        cairo_surface_t* s = surface(w);
        cairo_surface_flush(s);
        const unsigned char* d = cairo_image_surface_get_data(s);
        return std::vector<unsigned char>(d, d + size_t(cairo_image_surface_get_stride(s)) * 150);
    };
    const struct {
        int32_t dx;
        Rect uncovered;
    } cases[] = {{-13, {97, 0, 110, 80}}, {7, {10, 0, 17, 80}}, {-100, {10, 0, 110, 80}}, {250, {10, 0, 110, 80}}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.dx);
        headless::record_presents(true);
        // A pixel moves from x to x + dx, so the picture now at x is old column x - dx + shift:
        // shift drops by dx.
        shift -= t.dx;
        ASSERT_TRUE(scroll_window(c, t.dx, 0, &area));
        const std::vector<Rect> sent = headless::presents();
        headless::record_presents(false);
        if (t.uncovered.width() < area.width()) {
            ASSERT_EQ(sent.size(), 1u);
            // The area in w's coordinates is (20,10)-(120,90); the moved pixels lose |dx| columns
            // on the side they left, so -13 presents (20,10)-(107,90).
            EXPECT_EQ(sent[0], (Rect{20 + std::max(t.dx, 0), 10, 120 + std::min(t.dx, 0), 90})) << "the moved pixels";
        }
        painted = {};
        const std::vector<unsigned char> moved = buffer();
        // The paint that follows must cover only the uncovered columns, and the image must then
        // equal a full repaint.
        EXPECT_EQ(painted, t.uncovered);
        invalidate_rect(c, nullptr, true);
        EXPECT_TRUE(moved == buffer());
    }
    // A paint pending, or a sibling over the area: nothing moves.
    invalidate_rect(c, nullptr, true);
    // An invalid area still waiting to paint makes the move refuse.
    EXPECT_FALSE(scroll_window(c, -5, 0, &area));
    pump();
    // The sibling covers (40,40)-(60,60) in w, which is (30,30)-(50,50) in c, inside the area.
    Hwnd over = child(w, 40, 40, 20, 20);
    pump();
    const std::vector<unsigned char> before = buffer();
    // Refused with no spoiled list, and the buffer is untouched.
    EXPECT_FALSE(scroll_window(c, -5, 0, &area));
    EXPECT_TRUE(before == buffer());
    std::vector<Rect> spoiled;
    EXPECT_TRUE(scroll_window(c, -5, 0, &area, &spoiled));
    // Given a list, the move goes ahead and reports the sibling's rectangle and that rectangle
    // shifted by -5, both in c's coordinates.
    EXPECT_EQ(spoiled, (std::vector<Rect>{{30, 30, 50, 50}, {25, 30, 45, 50}})) << "where it is, where its pixels went";
    (void)over;
}

TEST_F(WindowLayer, MonitorsAt96And144Dpi) {
    shutdown();
    // Two monitors side by side; as the results show, they are numbered from 1 in the order given.
    init(headless::make({{0, "left", {0, 0, 1024, 768}, {0, 0, 1024, 768}, 96},
                         {0, "right", {1024, 0, 2048, 768}, {1024, 0, 2048, 768}, 144}}),
         &clock);
    register_class({"Rec", 0, recording_proc, 0, 0});
    Hwnd a = top(100, 100, 100, 50);
    Hwnd b = top(1200, 100, 150, 75);
    EXPECT_EQ(get_dpi_for_window(a), 96);
    EXPECT_EQ(get_dpi_for_window(b), 144);
    // x 5000 is outside both monitors; the nearest is the right one, number 2.
    EXPECT_EQ(monitor_from_point({5000, 100}), 2u) << "the nearest monitor";
    seen.clear();
    Rect suggested;
    WParam dpis = 0;
    behaviour = [&](Hwnd, uint32_t m, WParam wp, LParam lp) -> LResult {
        // The dpichanged message carries the new DPI in both halves of wparam and points lparam at
        // a suggested rectangle, copied here.
        if (m == wm::dpichanged) suggested = *reinterpret_cast<const Rect*>(lp), dpis = wp;
        return INT64_MIN;
    };
    headless::set_dpi(1, 144);
    pump();
    ASSERT_EQ(messages_of(a, {wm::dpichanged}).size(), 1u);
    EXPECT_EQ(messages_of(b, {wm::dpichanged}).size(), 0u);
    EXPECT_EQ(dpis, WParam(144 | (144 << 16)));
    // a is 100x50 at (100,100); at 144/96 it grows to 150x75 and keeps its corner, giving
    // (100,100)-(250,175).
    EXPECT_EQ(suggested, (Rect{100, 100, 250, 175}));
    // A window made on the 144-DPI monitor is at 144 already; from there it
    // scales to 192.
    headless::set_dpi(2, 144);
    pump();
    EXPECT_EQ(messages_of(b, {wm::dpichanged}).size(), 0u) << "no change";
    headless::set_dpi(2, 192);
    pump();
    ASSERT_EQ(messages_of(b, {wm::dpichanged}).size(), 1u);
    // b is 150x75 made at 144; at 192 that is 200x100 from (1200,100).
    EXPECT_EQ(suggested, (Rect{1200, 100, 1400, 200}));
    headless::set_monitors({{0, "only", {0, 0, 800, 600}, {0, 0, 800, 600}, 96}});
    pump();
    // Replacing the monitor set tells each top-level once with wm::displaychange.
    EXPECT_EQ(messages_of(a, {wm::displaychange}).size(), 1u);
    EXPECT_EQ(messages_of(b, {wm::displaychange}).size(), 1u);
}

TEST_F(WindowLayer, PortMovesAndClosesBecomeMessages) {
    Hwnd w = top(10, 10, 100, 100);
    pump();
    seen.clear();
    // The port reports a new geometry and then a close, as a window manager would.
    headless::configure(w, {20, 30, 220, 130});
    headless::close(w);
    pump();
    std::vector<std::pair<uint32_t, LParam>> got;
    for (const Seen& s : seen)
        if (s.message == wm::move || s.message == wm::size || s.message == wm::close) got.push_back({s.message, s.lparam});
    // lParam packs y high and x low: the move names origin (20,30) and the size names 200 wide by
    // 100 high.
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, LParam>>{
                       {wm::move, (30 << 16) | 20}, {wm::size, (100 << 16) | 200}, {wm::close, 0}}));
    EXPECT_FALSE(is_window(w)) << "the default procedure destroys a closed window";
}


// A parked window is in no tree and hidden, yet alive with its children and
// data; attached again it goes on top of its new siblings and shows when
// shown. Focus inside it ends when it is parked; top-levels and a parent
// inside the child's own tree are refused.
TEST_F(WindowLayer, ParkingAndReparentingKeepTheWindow) {
    Hwnd a = top(0, 0, 200, 200);
    Hwnd b = top(300, 0, 200, 200);
    Hwnd c = child(a, 10, 10, 50, 50);
    Hwnd inner = child(c, 5, 5, 10, 10);
    Hwnd on_b = child(b, 0, 0, 20, 20);
    set_long(c, 60, 7);
    pump();
    set_focus(inner);
    // Parking returns the old parent and takes the window out of every tree without destroying it.
    EXPECT_EQ(set_parent(c, 0), a);
    EXPECT_TRUE(is_window(c));
    EXPECT_FALSE(is_window_visible(c));
    EXPECT_FALSE(is_window_visible(inner));
    EXPECT_TRUE(children(a).empty());
    auto is_top_level = [](Hwnd h) {
        const std::vector<Hwnd> tops = top_levels();
        return std::find(tops.begin(), tops.end(), h) != tops.end();
    };
    EXPECT_FALSE(is_top_level(c));
    EXPECT_EQ(get_focus(), 0u) << "the focus left the parked tree";
    EXPECT_EQ(get_root(inner), 0u);
    // With c parked, the point over its old place hits a itself.
    EXPECT_EQ(window_from_point({25, 25}), a);
    set_window_pos(c, 0, 1, 1, 0, 0, swp::nosize);  // moving a parked window stacks it nowhere
    EXPECT_FALSE(is_top_level(c));
    // A parked window had no parent, so attaching it returns 0.
    EXPECT_EQ(set_parent(c, b), 0u);
    // children lists top first; the newly attached window goes above b's existing child.
    EXPECT_EQ(children(b), (std::vector<Hwnd>{c, on_b})) << "on top of its new siblings";
    EXPECT_FALSE(is_window_visible(c)) << "parking hid it";
    show_window(c, sw::show);
    pump();
    // c was moved to (1,1) while parked, so inner's client starts at screen (306,6) and (307,7)
    // hits it.
    EXPECT_EQ(window_from_point({300 + 1 + 6, 1 + 6}), inner);
    EXPECT_EQ(get_long(c, 60), 7) << "its data stays";
    EXPECT_EQ(children(c), (std::vector<Hwnd>{inner}));
    // Both refusals return 0 and leave the tree unchanged.
    EXPECT_EQ(set_parent(c, inner), 0u) << "no parent inside its own tree";
    EXPECT_EQ(get_parent(c), b);
    EXPECT_EQ(set_parent(a, b), 0u) << "top-levels are not re-parented";
    // A parked window goes with the layer; its own windows with it.
    set_parent(c, 0);
    seen.clear();
    // Shutdown must also destroy windows parked outside every tree, so inner hears wm::destroy
    // exactly once.
    shutdown();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.hwnd == inner && s.message == wm::destroy; }), 1);
    // Started again so TearDown's shutdown finds a running layer.
    init(headless::make(), &clock);
}

// Fifty children moved by one batch: every one stands at its new place
// before the first hears of it, and the parent paints once. A stale window
// loses the whole batch.
TEST_F(WindowLayer, DeferredMovesLandTogether) {
    Hwnd w = top(0, 0, 600, 400);
    std::vector<Hwnd> kids;
    for (int i = 0; i < 50; ++i) kids.push_back(child(w, i * 10, 0, 8, 8));
    pump();
    bool all_placed_at_first_notice = false, noticed = false;
    // At the first move notice from a child, every child must already stand at y 100 with height
    // 12.
    behaviour = [&](Hwnd h, uint32_t m, WParam, LParam) -> LResult {
        if (m == wm::move && h != w && !noticed) {
            noticed = true;
            all_placed_at_first_notice = std::all_of(kids.begin(), kids.end(), [&](Hwnd k) {
                const Rect r = get_window_rect(k);
                return r.top == 100 && r.bottom == 112;
            });
        }
        return INT64_MIN;
    };
    // A batch sized for the 50 moves; each defer_window_pos returns the handle to use next, and 0
    // would mean the batch failed.
    DeferHandle batch = begin_defer(50);
    for (Hwnd k : kids) {
        const Rect r = get_window_rect(k);
        batch = defer_window_pos(batch, k, 0, r.left, 100, 8, 12, swp::nozorder | swp::noactivate);
        ASSERT_NE(batch, 0u);
    }
    EXPECT_EQ(get_window_rect(kids[0]).top, 0) << "nothing moves before the batch ends";
    seen.clear();
    EXPECT_TRUE(end_defer(batch));
    EXPECT_TRUE(all_placed_at_first_notice);
    pump();
    // The parent repaints once for the whole batch, and each child still hears its own move and
    // size.
    EXPECT_EQ(messages_of(w, {wm::paint}).size(), 1u);
    EXPECT_EQ(messages_of(kids[49], {wm::move, wm::size}).size(), 2u);
    behaviour = nullptr;
    // A stale window: the batch is gone, and what it held is not applied.
    Hwnd gone = child(w, 0, 0, 5, 5);
    destroy_window(gone);
    batch = begin_defer(2);
    batch = defer_window_pos(batch, kids[0], 0, 0, 300, 0, 0, swp::nosize | swp::nozorder);
    // A dead window fails the batch: the handle comes back 0 and the move already deferred for
    // kids[0] is never applied.
    EXPECT_EQ(defer_window_pos(batch, gone, 0, 0, 0, 0, 0, swp::nosize), 0u);
    EXPECT_FALSE(end_defer(batch));
    EXPECT_EQ(get_window_rect(kids[0]).top, 100);
}

// Frames: none on the headless port until a test sets insets; then a
// decorated top-level made from the client size keeps that client size,
// and a popup without border or caption is not framed.
TEST_F(WindowLayer, FramesGrowTheClientToTheWindowRectangle) {
    Rect r{10, 20, 110, 70};
    // The headless port has no frame until insets are set, so the rectangle comes back unchanged.
    adjust_window_rect(r, ws::caption, 0);
    EXPECT_EQ(r, (Rect{10, 20, 110, 70}));
    // Insets in left, top, right, bottom order, as the cases show: (10,20)-(110,70) grows to
    // (6,-4)-(114,74).
    headless::set_frame_insets({4, 24, 4, 4});
    const struct {
        uint32_t style;
        Rect expected;
    } cases[] = {
        {ws::caption, {6, -4, 114, 74}},
        {ws::popup | ws::border, {6, -4, 114, 74}},
        {ws::popup, {10, 20, 110, 70}},
    };
    for (const auto& c : cases) {
        Rect g{10, 20, 110, 70};
        adjust_window_rect(g, c.style, 0);
        EXPECT_EQ(g, c.expected) << c.style;
        // A window made from the adjusted rectangle keeps the original 100x50 client at screen
        // (10,20); the plain popup takes no frame.
        Hwnd h = create_window(0, "Rec", "", c.style, g.left, g.top, g.width(), g.height(), 0);
        EXPECT_EQ(get_client_rect(h), (Rect{0, 0, 100, 50})) << c.style;
        EXPECT_EQ(client_to_screen(h, {0, 0}), (Point{10, 20})) << c.style;
        destroy_window(h);
    }
}

// Text and fonts go through the procedure: a control may keep its own
// text; the default keeps the text, counts characters, and holds a
// reference to the font it was given until it is replaced or the window
// goes.
struct TestFont : Counted {
    static int alive;
    TestFont() { ++alive; }
    ~TestFont() override { --alive; }
};
int TestFont::alive = 0;

TEST_F(WindowLayer, TextAndFontThroughTheProcedure) {
    Hwnd w = top();
    // Six bytes of UTF-8 holding four characters; the length call must count characters.
    set_window_text(w, "d\xC3\xA9j\xC3\xA0");
    EXPECT_EQ(get_window_text(w), "d\xC3\xA9j\xC3\xA0");
    EXPECT_EQ(get_window_text_length(w), 4) << "characters, not bytes";
    // Each of the three calls reaches the procedure as its own message.
    EXPECT_EQ(messages_of(w, {wm::settext, wm::gettext, wm::gettextlength}),
              (std::vector<uint32_t>{wm::settext, wm::gettext, wm::gettextlength}));
    behaviour = [&](Hwnd, uint32_t m, WParam, LParam lp) -> LResult {
        // A procedure answering wm::gettext itself writes into the std::string that lparam points
        // to and returns its length, 3 for "own".
        if (m == wm::gettext) return *reinterpret_cast<std::string*>(lp) = "own", 3;
        return INT64_MIN;
    };
    EXPECT_EQ(get_window_text(w), "own");
    behaviour = nullptr;
    auto* a = new TestFont;
    auto* b = new TestFont;
    // The window takes a reference of its own: the test's reference plus the window's make 2.
    send_message(w, wm::setfont, WParam(a), 0);
    EXPECT_EQ(a->references(), 2);
    EXPECT_EQ(send_message(w, wm::getfont), LResult(a));
    send_message(w, wm::setfont, WParam(b), 0);
    EXPECT_EQ(a->references(), 1) << "replaced: the window's reference goes";
    a->release();
    b->release();
    // The test released both of its references; the first font died when the window replaced it,
    // so only b lives on.
    EXPECT_EQ(TestFont::alive, 1) << "the window still holds the second";
    destroy_window(w);
    EXPECT_EQ(TestFont::alive, 0);
}

// The pointer's moves offer the window under it the cursor: a child asks
// its parent first, whose true answer ends it; otherwise the class cursor
// shows. While the mouse is captured nobody is asked.
TEST_F(WindowLayer, CursorsFollowThePointer) {
    // A class whose cursor is the text beam, for the child field.
    register_class({"Beam", 0, recording_proc, idc::ibeam, 0});
    Hwnd w = top(0, 0, 200, 200);
    Hwnd field = child(w, 10, 10, 50, 50, 0, "Beam");
    pump();
    std::vector<std::pair<Hwnd, WParam>> asked;
    bool parent_decides = false;
    behaviour = [&](Hwnd h, uint32_t m, WParam wp, LParam) -> LResult {
        if (m != wm::setcursor) return INT64_MIN;
        asked.push_back({h, wp});
        // Setting a cursor and returning 1 ends the question, so the field's class cursor is not
        // used.
        if (h == w && parent_decides) return set_cursor(load_cursor(idc::hand)), 1;
        return INT64_MIN;
    };
    headless::move({20, 20});
    pump();
    // The field hears the question first; its default hands it to the parent, and both are told
    // the field is the window under the pointer.
    EXPECT_EQ(asked, (std::vector<std::pair<Hwnd, WParam>>{{field, field}, {w, field}}));
    EXPECT_EQ(get_cursor(), Cursor(idc::ibeam));
    EXPECT_EQ(headless::cursor_shown(), Cursor(idc::ibeam));
    parent_decides = true;
    headless::move({21, 20});
    pump();
    EXPECT_EQ(get_cursor(), Cursor(idc::hand));
    headless::move({150, 150});
    pump();
    // Over w itself the parent's handler answers too, so the hand stays.
    EXPECT_EQ(get_cursor(), Cursor(idc::hand)) << "the top-level's own answer";
    asked.clear();
    set_capture(field);
    headless::move({22, 22});
    pump();
    // During capture no window is asked about the cursor.
    EXPECT_TRUE(asked.empty());
    release_capture();
    // An image cursor, and the system's by number.
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    // An 8x8 image with its hot spot at (2,3); the test destroys the image right after creating
    // the cursor and still shows it.
    Cursor own = create_cursor(img, {2, 3});
    cairo_surface_destroy(img);
    EXPECT_NE(own, 0u);
    // Made cursors get handles below the system ones.
    EXPECT_LT(own, Cursor(idc::arrow));
    set_cursor(own);
    EXPECT_EQ(headless::cursor_shown(), own);
    // Destroying the cursor in use leaves no current cursor, and the port falls back to the arrow.
    destroy_cursor(own);
    EXPECT_EQ(get_cursor(), 0u);
    EXPECT_EQ(headless::cursor_shown(), Cursor(idc::arrow));
    // A number no system cursor has loads nothing.
    EXPECT_EQ(load_cursor(12345), 0u);
    EXPECT_EQ(load_cursor(idc::sizens), Cursor(idc::sizens));
}

// Printing paints a tree into a surface of the caller's, even while its
// window is hidden or parked, and leaves the windows' invalid areas alone;
// capturing the screen composes the top-levels where they stand.
TEST_F(WindowLayer, PrintingAndCapturingThePixels) {
    // Created without ws::visible, so it is hidden but can still be printed.
    Hwnd w = create_window(0, "Rec", "", 0, 50, 40, 60, 40, 0);   // hidden, white
    Hwnd c = child(w, 10, 10, 20, 20, 0, "Plain");               // blue
    Hwnd hidden_child = child(w, 30, 10, 20, 20, 0, "Plain");
    show_window(hidden_child, sw::hide);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 40);
    cairo_t* cr = cairo_create(out);
    EXPECT_TRUE(print_window(w, cr));
    cairo_destroy(cr);
    cairo_surface_flush(out);
    // Reads one ARGB32 pixel as a native 32-bit word at row y, column x.
    auto pixel = [](cairo_surface_t* s, int x, int y) {
        return *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4);
    };
    EXPECT_EQ(pixel(out, 2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(out, 15, 15), 0xFF0000FFu);
    // The hidden child at (30,10)-(50,30) leaves w's white showing through.
    EXPECT_EQ(pixel(out, 35, 15), 0xFFFFFFFFu) << "hidden children are not printed";
    cairo_surface_destroy(out);
    // A parked child prints on its own.
    set_parent(c, 0);
    out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
    cr = cairo_create(out);
    print_window(c, cr);
    cairo_destroy(cr);
    cairo_surface_flush(out);
    EXPECT_EQ(pixel(out, 5, 5), 0xFF0000FFu);
    cairo_surface_destroy(out);
    // The screen: the shown top-level over black.
    show_window(w, sw::show);
    pump();
    // The capture starts at screen (40,30): (0,0) is outside w and black, (15,15) is screen
    // (55,55), inside w's white client.
    cairo_surface_t* screen = capture_screen({40, 30, 140, 100});
    cairo_surface_flush(screen);
    EXPECT_EQ(pixel(screen, 0, 0), 0xFF000000u);
    EXPECT_EQ(pixel(screen, 15, 15), 0xFFFFFFFFu);
    cairo_surface_destroy(screen);
}

// A layered child shows its pixels blended over its parent and lower
// siblings; invalidating it repaints the parent under it first; losing
// the style drops the pixels.
TEST_F(WindowLayer, LayeredChildrenBlendOverTheirParent) {
    Hwnd w = top(0, 0, 100, 100);                                     // white
    Hwnd below = child(w, 0, 0, 40, 40, 0, "Plain");                  // blue
    // Layered from creation through the extended style, class Plain, covering (20,20)-(60,60).
    Hwnd glass = create_window(ws_ex::layered, "Plain", "", ws::child | ws::visible, 20, 20, 40, 40, w);
    cairo_surface_t* red = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
    cairo_t* cr = cairo_create(red);
    cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Only a layered window accepts pixels; the plain blue child refuses them.
    EXPECT_TRUE(update_layered_window(glass, red));
    EXPECT_FALSE(update_layered_window(below, red)) << "not layered";
    cairo_surface_destroy(red);
    pump();
    // (50,50) is in the layered child but right of and below the blue child, so the red blends
    // over white; (30,30) lies over both.
    EXPECT_EQ(get_pixel(w, {50, 50}), 0xFFFF7F7Fu) << "half red over white";
    EXPECT_EQ(get_pixel(w, {30, 30}), 0xFF80007Fu) << "half red over blue";
    seen.clear();
    invalidate_rect(glass, nullptr, false);
    pump();
    // Invalidating the layered child repaints its parent beneath it first, so blending starts
    // again from the parent's pixels.
    EXPECT_EQ(messages_of(w, {wm::paint}).size(), 1u) << "the parent paints under it";
    EXPECT_EQ(get_pixel(w, {50, 50}), 0xFFFF7F7Fu) << "blended once, not twice";
    // Without the layered style the child paints as its class does, blue.
    set_ex_style(glass, 0);
    pump();
    EXPECT_EQ(get_pixel(w, {50, 50}), 0xFF0000FFu) << "now painted as any other: blue";
}

}  // namespace

namespace {

// Without a display the port cannot open, and says why: no hang, no crash.
TEST(WindowLayerPort, NoDisplayIsAClearError) {
    // The saved values are copied into strings before any setenv or unsetenv, since those calls
    // may change what getenv's pointers show.
    const char* saved_display = std::getenv("DISPLAY");
    const char* saved_gui = std::getenv("ORU_GUI");
    std::string keep_display = saved_display ? saved_display : "", keep_gui = saved_gui ? saved_gui : "";
    // Cleared first so a value from the surrounding environment cannot choose the port.
    unsetenv("ORU_GUI");
    const struct {
        const char* display;
        const char* gui;
        const char* error;
    } cases[] = {
        {nullptr, nullptr, "no display: DISPLAY is not set"},
        {":97", nullptr, "cannot open display \":97\""},
        {":97", "x11", "cannot open display \":97\""},
        {":97", "sdl", "unknown ORU_GUI \"sdl\" (x11 or headless)"},
        {nullptr, "headless", ""},
    };
    for (const auto& c : cases) {
        if (c.display) setenv("DISPLAY", c.display, 1);
        else unsetenv("DISPLAY");
        if (c.gui) setenv("ORU_GUI", c.gui, 1);
        else unsetenv("ORU_GUI");
        std::string error;
        std::unique_ptr<Port> p = open_port(error);
        EXPECT_EQ(error, c.error);
        // A port comes back exactly when no error was reported.
        EXPECT_EQ(p != nullptr, error.empty());
    }
    // Puts back each variable as it was, unset included, so later tests see the environment they
    // started with.
    if (saved_display) setenv("DISPLAY", keep_display.c_str(), 1);
    else unsetenv("DISPLAY");
    if (saved_gui) setenv("ORU_GUI", keep_gui.c_str(), 1);
    else unsetenv("ORU_GUI");
}

}  // namespace
