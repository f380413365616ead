// The backend's events as the language sees them, on the headless port with
// a manual clock: window faces (objects in the global slot table, as shown
// windows have them), a recording `system/view/awake` written in the
// language, and the getters, answers, loops, window procedure and
// send-event between them.
#include "boot/boot.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives_output.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/memory.h"
#include "runtime/resources.h"
#include "boot/start.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/controls/scroller.h"
#include "view/backend/controls/slider.h"
#include "view/backend/controls/tab_panel.h"
#include "view/backend/controls/list.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/language.h"
#include "view/backend/window_proc.h"
#include "view/backend/controls/button.h"
#include "view/backend/wl/headless.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

using namespace oru;
using namespace oru::wl;

namespace {

uint32_t pack_xy(int32_t x, int32_t y) { return (uint32_t(y) << 16) | (uint32_t(x) & 0xFFFF); }

class GuiLanguage : public ::testing::Test {
protected:
    ManualClock clock;
    Hwnd window = 0;
    Cell* base = nullptr;

    void SetUp() override {
        test::start_language();
        base = stack::top;
        init(headless::make(), &clock);
        register_class({"OruWindow", cs::dblclks, gui::window_proc, 0, 0xFFF0F0F0});
        register_class({"OruPanel", cs::dblclks, gui::window_proc, 0, 0});
        register_class({"Button", 0, gui::button::window_proc, 0, 0});
        register_class({"Scroller", 0, gui::scroller::proc, 0, 0});
        register_class({"List", 0, gui::list::window_proc, 0, 0});
        gui::reset_input_state();
        gui::install_language_side();
        run(R"(
            log: copy []
            answer: none
            record: func [e] [reduce [e/type e/key copy e/flags]]
            system/view: make object! [
                awake: func [event /with face] [append/only log record event  answer]
            ]
            make-face: func [kind name] [
                make object! [
                    type: kind offset: 0x0 size: 0x0 text: name image: none color: none menu: none
                    data: none enabled?: true visible?: true selected: none flags: none options: none
                    parent: none pane: copy [] state: none rate: none edge: none para: none font: none
                    actors: none extra: none draw: none
                ]
            ]
        )");
        window = create_window(0, "OruWindow", "w", ws::visible, 0, 0, 200, 200, 0);
        attach("win", "window", window);
        drain();
        run("clear log");
    }
    void TearDown() override {
        shutdown();
        runtime_shutdown();
    }

    // Evaluates the text; its last value.
    Cell run(const std::string& text) {
        stack::top = stack::arguments = base;
        CallFrame* frames = stack::frame_top;
        Cell r = none::value;
        try {
            EXPECT_EQ(test::evaluate(text), 0u) << text;
            r = *stack::arguments;
        } catch (const SystemThrow& t) {
            ADD_FAILURE() << text << ": error " << int(pending_error.id);
        }
        stack::frame_top = frames;
        stack::arguments = stack::top = base;
        return r;
    }
    std::string molded(const std::string& expr) { return test::ascii(run("mold/flat " + expr)); }
    std::string log() {
        std::string s = molded("log");
        run("clear log");
        return s;
    }

    // Makes a face in the word, gives it the window as a shown face has it:
    // its state block starts with the handle, and the window's face slot
    // holds the face's number in the global slot table.
    void attach(const std::string& word, const std::string& type, Hwnd h) {
        run(word + ": make-face '" + type + " \"" + word + "\" " + word + "/state: reduce [none 0 none false]");
        const Cell face = run(word);
        Cell* st = gui::face::field(face, gui::face::state);
        *block::rs_abs_at_for_write(*st, 0) = handle::make(h, handle::klass::window);
        set_long(h, gui::face::face_slot, slot_table::add(face));
    }
    void drain() {
        while (gui::do_events(true)) {
        }
    }
};

// Start-up's own classes: OruWindow registered by the backend gets the
// window procedure, and its hooks reach the default font and the screens.
TEST_F(GuiLanguage, StartUpGivesOurWindowClassTheWindowProcedure) {
    destroy_window(window);
    unregister_class("OruWindow");
    unregister_class("OruPanel");
    std::string error;
    ASSERT_TRUE(gui::init(error)) << error;
    struct Stop {
        ~Stop() { gui::shutdown(); }
    } stop;
    EXPECT_EQ(gui::proc_hooks.default_font, &gui::set_default_font);
    EXPECT_EQ(gui::proc_hooks.move_to_screen, &gui::move_to_screen);

    Hwnd h = create_window(0, "OruWindow", "top", ws::visible, 0, 0, 200, 200, 0);
    attach("top", "window", h);
    drain();
    run("clear log record: func [e] [e/type]");
    send_message(h, wm::size, 0, LParam(pack_xy(321, 123)));
    EXPECT_EQ(molded("top/size"), "(321, 123)");
    EXPECT_EQ(log(), "[resize resize]");
    // A window of the class without a face gets the default handling.
    Hwnd bare = create_window(0, "OruWindow", "bare", 0, 0, 0, 50, 50, 0);
    send_message(bare, wm::size, 0, LParam(pack_xy(10, 10)));
    EXPECT_EQ(log(), "[]");
    destroy_window(bare);
    destroy_window(h);
}

TEST_F(GuiLanguage, KeysReachAwakeWithTheirKeysAndFlags) {
    set_focus(window);
    const struct {
        const char* name;
        std::function<void()> inject;
        const char* expected;
    } cases[] = {
        {"a letter", [] { headless::press('A'); },
         "[[key-down #\"A\" []] [key #\"a\" []] [key-up #\"A\" []]]"},
        {"an arrow gives key-down and key, both the key's word", [] { headless::press(vk::left); },
         "[[key-down left []] [key left []] [key-up left []]]"},
        {"right shift alone: key-down and key-up, told apart from the left one", [] { headless::press(vk::rshift); },
         "[[key-down right-shift [shift]] [key-up right-shift []]]"},
        {"right control by the extended bit", [] { headless::press(vk::rcontrol); },
         "[[key-down right-control [control]] [key-up right-control []]]"},
        {"a function key", [] { headless::press(vk::f1 + 4); },
         "[[key-down F5 []] [key F5 []] [key-up F5 []]]"},
        {"control and a function key: the key, not a control character (F5 shares its code with t)",
         [] {
             headless::key(vk::lcontrol, true);
             headless::press(vk::f1 + 4);
             headless::key(vk::lcontrol, false);
         },
         "[[key-down left-control [control]] [key-down F5 [control]] [key F5 [control]] "
         "[key-up F5 [control]] [key-up left-control []]]"},
        {"control and a letter: the control character 1",
         [] {
             headless::key(vk::lcontrol, true);
             headless::key('A', true, "a");
             headless::key('A', false);
             headless::key(vk::lcontrol, false);
         },
         "[[key-down left-control [control]] [key-down #\"A\" [control]] [key #\"^A\" [control]] "
         "[key-up #\"A\" [control]] [key-up left-control []]]"},
    };
    for (const auto& c : cases) {
        c.inject();
        drain();
        EXPECT_EQ(log(), c.expected) << c.name;
    }
    // A character past the basic plane: one key event with the whole code point.
    run("record: func [e] [reduce [e/type to integer! e/key]]");
    headless::key(vk::oem_102, true, "\xF0\x9F\x98\x80");
    headless::key(vk::oem_102, false);
    drain();
    EXPECT_EQ(log(), "[[key-down 92] [key 128512] [key-up 92]]");
}

TEST_F(GuiLanguage, MouseOffsetsPickedAndFlagsInTheirOrder) {
    run("record: func [e] [reduce [e/type e/face/text e/offset e/picked copy e/flags e/down? e/alt-down? e/shift?]]");
    headless::move({10, 20});
    headless::key(vk::lshift, true);
    headless::button(3, true);
    headless::button(3, false);
    headless::key(vk::lshift, false);
    drain();
    EXPECT_EQ(log(),
              "[[over \"win\" (10, 20) 0 [] false false false] "
              "[key-down \"win\" (10, 20) 16 [shift] false false true] "
              "[alt-down \"win\" (10, 20) none [alt-down shift] false true true] "
              "[alt-up \"win\" (10, 20) 0 [shift] false false true] "
              "[key-up \"win\" (10, 20) 16 [] false false false]]");
    // The character a key types is where the pointer is, like its key-down.
    set_focus(window);
    headless::press('A');
    drain();
    EXPECT_EQ(log(),
              "[[key-down \"win\" (10, 20) 65 [] false false false] "
              "[key \"win\" (10, 20) 97 [] false false false] "
              "[key-up \"win\" (10, 20) 65 [] false false false]]");
    // The wheel: notches of 120 as floats, and words past +-24000 folded back.
    run("record: func [e] [reduce [e/type e/key e/picked e/offset]]");
    const struct {
        int32_t delta;
        const char* picked;
    } wheels[] = {{120, "1.0"}, {-120, "-1.0"}, {360, "3.0"}, {30000, "-6.0"}, {-30000, "6.0"}};
    for (const auto& w : wheels) {
        input_message(window, wm::mousewheel, WParam(uint16_t(int16_t(w.delta))) << 16, LParam((20 << 16) | 10));
        drain();
        EXPECT_EQ(log(), std::string("[[wheel wheel ") + w.picked + " (10, 20)]]") << w.delta;
    }
}

TEST_F(GuiLanguage, TheFlagsBlockIsOneBlockRefilledForEachRead) {
    run("kept: copy [] record: func [e] [append/only kept e/flags e/type]");
    headless::move({10, 10});
    headless::key(vk::lshift, true);
    headless::button(1, true);
    drain();
    EXPECT_EQ(molded("kept"), "[[down shift] [down shift] [down shift]]") << "every entry is the one block";
    EXPECT_EQ(molded("same? kept/1 kept/3"), "true");
    headless::button(1, false);
    headless::key(vk::lshift, false);
    drain();
    EXPECT_EQ(molded("last kept"), "[]");
}

TEST_F(GuiLanguage, AnswersStopDoneAndErrors) {
    set_focus(window);
    run("record: func [e] [e/type] answer: 'stop");
    headless::press('B');
    drain();
    EXPECT_EQ(log(), "[key-down key-up]") << "stop on key-down keeps the character away";
    run("answer: 'done");
    headless::press('B');
    drain();
    EXPECT_EQ(log(), "[key-down key key-up]") << "done lets the native handling go on";
    // An error in awake is dropped; the loop and the stacks go on as before.
    run("answer: none record: func [e] [if e/type = 'key [1 / 0] e/type]");
    Cell* top = stack::top;
    CallFrame* frames = stack::frame_top;
    headless::press('C');
    headless::press('D');
    drain();
    EXPECT_EQ(log(), "[key-down key-up key-down key-up]");
    EXPECT_EQ(stack::top, top);
    EXPECT_EQ(stack::frame_top, frames);
    // Break, throw and return out of awake stop at its frame too.
    for (const char* body : {"break", "throw 1", "return 'stop", "exit"}) {
        run(std::string("record: func [e] [") + body + "]");
        headless::click({5, 5});
        drain();
        EXPECT_EQ(stack::frame_top, frames) << body;
    }
}

TEST_F(GuiLanguage, EventWindowsOfChildrenWithoutFacesAndHiddenOnes) {
    run("record: func [e] [reduce [e/type e/face/text e/window/text e/offset]]");
    Hwnd panel = create_window(0, "OruPanel", "p", ws::child | ws::visible, 50, 50, 100, 100, window);
    attach("panel", "panel", panel);
    // A child without a face (a control's inner window), and one inside it.
    Hwnd inner = create_window(0, "Button", "", ws::child | ws::visible, 10, 10, 60, 60, panel);
    Hwnd innermost = create_window(0, "Button", "", ws::child | ws::visible, 5, 5, 20, 20, inner);
    // A hidden and a disabled child over the panel's right part.
    Hwnd hidden = create_window(0, "OruPanel", "", ws::child, 70, 0, 30, 30, panel);
    attach("hidden", "panel", hidden);
    Hwnd disabled = create_window(0, "OruPanel", "", ws::child | ws::visible | ws::disabled, 70, 40, 30, 30, panel);
    attach("disabled", "panel", disabled);
    (void)innermost;
    drain();
    run("clear log");
    const struct {
        Point at;
        const char* expected;
    } clicks[] = {
        {{55, 55}, "[[down \"panel\" \"win\" (5, 5)] [up \"panel\" \"win\" (5, 5)]]"},
        {{62, 62}, "[[down \"panel\" \"win\" (2, 2)] [up \"panel\" \"win\" (2, 2)]]"},
        {{67, 67}, "[[down \"panel\" \"win\" (2, 2)] [up \"panel\" \"win\" (2, 2)]]"},
        {{125, 55}, "[[down \"panel\" \"win\" (75, 5)] [up \"panel\" \"win\" (75, 5)]]"},
        {{125, 95}, "[[down \"panel\" \"win\" (75, 45)] [up \"panel\" \"win\" (75, 45)]]"},
        {{5, 5}, "[[down \"win\" \"win\" (5, 5)] [up \"win\" \"win\" (5, 5)]]"},
    };
    run("record: func [e] [if find [down up] e/type [reduce [e/type e/face/text e/window/text e/offset]]]");
    for (const auto& c : clicks) {
        headless::click(c.at);
        drain();
        run("remove-each r log [none? r]");
        EXPECT_EQ(log(), c.expected) << c.at.x << "," << c.at.y;
    }
}

TEST_F(GuiLanguage, MovesSizesAndClosesUpdateTheFaceAndEndTheLoop) {
    run("record: func [e] [reduce [e/type e/offset win/offset win/size]]");
    set_window_pos(window, 0, 30, 40, 300, 200, swp::nozorder | swp::noactivate);
    drain();
    EXPECT_EQ(log(), "[[move (30, 40) (30, 40) 0x0] [resize (300, 200) (30, 40) (300, 200)] "
              "[resize (300, 200) (30, 40) (300, 200)]]");
    // Moving and sizing by dragging (as a window manager's drag would send them).
    Rect r{10, 20, 410, 320};
    send_message(window, wm::moving, 0, LParam(&r));
    send_message(window, wm::sizing, 0, LParam(&r));
    send_message(window, gui::wmx::exitsizemove, 0, 0);
    EXPECT_EQ(log(), "[[moving (10, 20) (10, 20) (300, 200)] [resizing (400, 300) (10, 20) (400, 300)] "
              "[resize (0, 0) (10, 20) (400, 300)]]");
    // Minimised: its position and size are not reported.
    send_message(window, wm::move, 0, LParam(pack_xy(-32000, -32000)));
    send_message(window, wm::size, 1, 0);
    EXPECT_EQ(log(), "[]");
    // While the user drags the border, one resize per size; one more at the end.
    send_message(window, gui::wmx::entersizemove, 0, 0);
    send_message(window, wm::sizing, 0, LParam(&r));
    send_message(window, wm::size, 0, LParam(pack_xy(400, 300)));
    send_message(window, gui::wmx::exitsizemove, 0, 0);
    EXPECT_EQ(log(), "[[resizing (400, 300) (10, 20) (400, 300)] [resize (400, 300) (10, 20) (400, 300)] "
                     "[resize (0, 0) (10, 20) (400, 300)]]");
    // A size kept as a pair! gives pairs.
    set_long(window, gui::face::size_kind_slot, gui::face::size_is_pair);
    set_window_pos(window, 0, 0, 0, 120, 90, swp::nomove | swp::nozorder | swp::noactivate);
    drain();
    EXPECT_EQ(molded("last log"), "[resize 120x90 (30, 40) 120x90]");
    run("clear log");
    // Closing: awake answering stop ends the blocking loop; the window stays
    // (the library removes the face, which destroys it).
    run("record: func [e] [e/type] answer: 'stop");
    headless::close(window);
    gui::do_events(false);
    EXPECT_EQ(log(), "[close]");
    EXPECT_TRUE(is_window(window));
    EXPECT_EQ(gui::input_state().loop_depth, 1);
    // A window that closes natively asks no one.
    window_data(window)->closes_natively = true;
    headless::close(window);
    drain();
    EXPECT_FALSE(is_window(window));
    EXPECT_EQ(log(), "[]");
}

TEST_F(GuiLanguage, AQuitWaitingIsLeftForTheBlockingLoopByWait) {
    run("record: func [e] [e/type]");
    post_message(window, wm::lbuttondown, mk::lbutton, LParam((5 << 16) | 5));
    post_message(window, wm::lbuttonup, 0, LParam((5 << 16) | 5));
    gui::exit_event_loop();
    run("wait 0.001");
    EXPECT_EQ(log(), "[down]") << "wait's pass takes one posted message";
    run("wait 0.001");
    EXPECT_EQ(log(), "[up]") << "and the next pass the next one";
    run("wait 0.001");
    EXPECT_EQ(log(), "[]");
    // The quit is still there: the blocking loop ends at once.
    gui::do_events(false);
    EXPECT_EQ(gui::input_state().loop_depth, 1);
}

TEST_F(GuiLanguage, SendEventQueuedOrAtOnce) {
    run("record: func [e] [reduce [e/type e/face/text e/offset e/picked copy e/flags]]");
    EXPECT_EQ(molded("send-event-os make event! [type: 'down face: win offset: 5x6 flags: [control]] false"), "true");
    EXPECT_EQ(log(), "[[down \"win\" (5, 6) none [down control]]]") << "through the pre-dispatch at once";
    EXPECT_EQ(molded("send-event-os make event! [type: 'alt-down face: win offset: 7x8] true"), "true");
    EXPECT_EQ(log(), "[]") << "posted: nothing before the loop takes it";
    drain();
    EXPECT_EQ(log(), "[[alt-down \"win\" (7, 8) none [alt-down]]]");
    // Wheel notches: a count past the message's word is clamped, not wrapped.
    const struct {
        const char* picked;
        const char* expected;
    } wheels[] = {{"2", "2.0"}, {"-5", "-5.0"}, {"100", "100.0"}, {"100000", "17.058333333333334"}};
    for (const auto& w : wheels) {
        run(std::string("send-event-os make event! [type: 'wheel face: win offset: 1x1 picked: ") + w.picked + "] false");
        EXPECT_EQ(molded("log/1/4"), w.expected) << w.picked;
        run("clear log");
    }
    // A key event: its modifiers, not the keyboard's.
    run("record: func [e] [reduce [e/type e/key copy e/flags]]");
    set_focus(window);
    run("send-event-os make event! [type: 'key key: #\"x\" flags: [shift] face: win] false");
    EXPECT_EQ(log(), "[[key #\"x\" [shift]]]");
    // No window, no type that a message stands for: false.
    EXPECT_EQ(molded("send-event-os make event! [type: 'down face: make-face 'base \"none\"] false"), "false");
    EXPECT_EQ(molded("send-event-os make event! [type: 'time face: win] false"), "false");
}

TEST_F(GuiLanguage, CommandsOfControlsBecomeEvents) {
    run("record: func [e] [reduce [e/type e/face/text e/face/data]]");
    Hwnd button = create_window(0, "Button", "b", ws::child | ws::visible, 10, 10, 50, 20, window);
    attach("btn", "button", button);
    Hwnd check = create_window(0, "Button", "c", ws::child | ws::visible | gui::button::bs::auto_three_state, 10, 40,
                               50, 20, window);
    attach("chk", "check", check);
    set_long(check, gui::face::flag_bits_slot, int32_t(gui::face::tri_state));
    drain();
    run("clear log");
    // A text change before any record is current (as while faces are made)
    // raises nothing.
    set_window_text(check, "typed");
    send_message(window, wm::command, WParam(0x300) << 16, LParam(check));
    EXPECT_EQ(log(), "[]");
    send_message(window, wm::command, 0, LParam(button));
    EXPECT_EQ(log(), "[[click \"btn\" none]]");
    EXPECT_EQ(molded("win/selected/text"), "\"btn\"") << "the clicked face is the window's selected one";
    // A tri-state check box: unchecked, checked, indeterminate, unchecked.
    for (const char* expected : {"[[change \"chk\" true]]", "[[change \"chk\" none]]", "[[change \"chk\" false]]"}) {
        send_message(window, wm::command, 0, LParam(check));
        EXPECT_EQ(log(), expected);
    }
    // A text change copies the control's text into the face, unless no-sync.
    post_message(window, wm::command, WParam(0x300) << 16, LParam(check));
    drain();
    EXPECT_EQ(log(), "[[change \"typed\" false]]");
    set_window_text(check, "sent");
    send_message(window, wm::command, WParam(0x300) << 16, LParam(check));
    EXPECT_EQ(log(), "[[change \"sent\" false]]") << "the click's record is current";
    // Focus codes and a menu item remembered.
    send_message(window, wm::command, WParam(0x200) << 16, LParam(button));
    send_message(window, wm::menuselect, 7, 99);
    EXPECT_EQ(log(), "[[unfocus \"btn\" none]]");
    EXPECT_EQ(gui::input_state().menu_item, 7);

    // A radio button clicks only when it was not checked and Tab is not held.
    Hwnd radio = create_window(0, "Button", "r", ws::child | ws::visible | gui::button::bs::radio, 10, 70, 50, 20, window);
    attach("rad", "radio", radio);
    const struct {
        int32_t state;
        bool tab;
        const char* expected;
    } radios[] = {{1, false, "[]"}, {0, true, "[]"}, {0, false, "[[click \"rad\" true]]"}};
    for (const auto& r : radios) {
        gui::button::set_check(radio, r.state);
        set_key_state(vk::tab, r.tab);
        send_message(window, wm::command, 0, LParam(radio));
        EXPECT_EQ(log(), r.expected) << r.state << " " << r.tab;
    }
    set_key_state(vk::tab, false);
    // A list: the item already selected gives nothing; another one `select`,
    // then `change` with the face's `selected` set.
    Hwnd list = create_window(0, "List", "l", ws::child | ws::visible, 10, 100, 50, 50, window);
    attach("lst", "text-list", list);
    run("lst/selected: 3 record: func [e] [reduce [e/type e/picked]]");
    for (const char* item : {"a", "b", "c"}) gui::list::add_item(list, item);
    gui::list::set_selection(list, 2);
    send_message(window, wm::command, WParam(1) << 16, LParam(list));
    EXPECT_EQ(log(), "[]");
    gui::list::set_selection(list, 0);
    send_message(window, wm::command, WParam(1) << 16, LParam(list));
    EXPECT_EQ(log(), "[[select 1] [change 0]]");
    EXPECT_EQ(molded("lst/selected"), "1");
}

// Clicks of the user on real buttons: an automatic check box or toggle
// flips before the face hears of it; a three-state box is advanced by the
// face code alone, once per click (unchecked, checked, indeterminate).
TEST_F(GuiLanguage, UserClicksOnButtonsAdvanceEachCheckOnce) {
    namespace bs = gui::button::bs;
    run("record: func [e] [either e/type = 'change [reduce [e/face/text e/face/data]] [none]]");
    const Hwnd tri = create_window(0, "Button", "tri", ws::child | ws::visible | bs::auto_three_state, 10, 10, 80, 20, window);
    attach("tri", "check", tri);
    set_long(tri, gui::face::flag_bits_slot, int32_t(gui::face::tri_state));
    const Hwnd two = create_window(0, "Button", "two", ws::child | ws::visible | bs::auto_checkbox, 10, 40, 80, 20, window);
    attach("two", "check", two);
    const Hwnd tog = create_window(0, "Button", "tog", ws::child | ws::visible | bs::pushlike | bs::auto_checkbox, 10, 70,
                                   80, 20, window);
    attach("tog", "toggle", tog);
    drain();
    auto click = [&](Hwnd h) {
        const Point at = client_to_screen(h, {5, 5});
        input_pointer(at);
        input_button(1, true, at);
        input_button(1, false, at);
        drain();
        const std::string changes = molded("collect [foreach e log [if block? e [keep/only e]]]");
        run("clear log");
        return changes;
    };
    const struct {
        Hwnd h;
        const char* change;
        int32_t check;
    } clicks[] = {
        {tri, "[[\"tri\" true]]", 1},  {tri, "[[\"tri\" none]]", 2},   {tri, "[[\"tri\" false]]", 0},
        {tri, "[[\"tri\" true]]", 1},  {two, "[[\"two\" true]]", 1},   {two, "[[\"two\" false]]", 0},
        {tog, "[[\"tog\" true]]", 1},  {tog, "[[\"tog\" false]]", 0},
    };
    for (const auto& c : clicks) {
        EXPECT_EQ(click(c.h), c.change) << get_window_text(c.h);
        EXPECT_EQ(gui::button::get_check(c.h), c.check) << get_window_text(c.h);
    }
}

// A button's images take their size from the image, from a pair beside a
// lone image, or from the face; anything else leaves the button plain.
TEST_F(GuiLanguage, ButtonImagesAndTheirSizes) {
    const Hwnd b = create_window(0, "Button", "b", ws::child | ws::visible, 10, 10, 50, 30, window);
    attach("img", "button", b);
    run("img/size: 50x30");
    const struct {
        const char* image;
        Point size;
    } cases[] = {
        {"make image! 8x6", {8, 6}},
        {"reduce [make image! 4x4 20x20]", {20, 20}},
        {"reduce [make image! 4x4 make image! 2x2 make image! 3x3]", {50, 30}},
        {"none", {0, 0}},
        {"[1 2 3]", {0, 0}},
        {"reduce [make image! 0x0]", {0, 0}},
    };
    for (const auto& c : cases) {
        run(std::string("img/image: ") + c.image);
        gui::button::set_image(b, run("img"));
        EXPECT_EQ(gui::button::image_size(b), c.size) << c.image;
        EXPECT_EQ((get_style(b) & gui::button::bs::bitmap) != 0, c.size.x > 0) << c.image;
    }
}

TEST_F(GuiLanguage, ControlColoursAndCursors) {
    Hwnd text = create_window(0, "Button", "t", ws::child | ws::visible, 10, 10, 50, 20, window);
    attach("txt", "text", text);
    gui::ControlColors c;
    EXPECT_EQ(send_message(window, wm::ctlcolorstatic, WParam(&c), LParam(text)), 0) << "no colours: the default";
    run("txt/color: 10.20.30");
    EXPECT_EQ(send_message(window, wm::ctlcolorstatic, WParam(&c), LParam(text)), gui::dc_brush);
    EXPECT_EQ(c.back, 0x1E140Au);
    EXPECT_EQ(c.text, gui::window_text_color);
    run("txt/color: none txt/font: make object! [name: none size: none style: none angle: 0 color: 200.0.0]");
    gui::ControlColors d;
    EXPECT_EQ(send_message(window, wm::ctlcolorstatic, WParam(&d), LParam(text)), gui::button_face_brush);
    EXPECT_TRUE(d.transparent);
    EXPECT_EQ(d.text, 0xC8u);
    EXPECT_EQ(d.brush_color, gui::button_face_color);
    gui::ControlColors e;
    EXPECT_EQ(send_message(window, wm::ctlcoloredit, WParam(&e), LParam(text)), gui::dc_brush);
    EXPECT_EQ(e.brush_color, gui::window_color) << "the DC brush with no colour set is white, not black";
    EXPECT_FALSE(e.back_set);
    // Cursors: none set gives the default; a base face sets its own.
    EXPECT_EQ(send_message(window, wm::setcursor, WParam(text), 0), 0);
    set_long(text, gui::face::cursor_slot, 5);
    EXPECT_EQ(send_message(window, wm::setcursor, WParam(text), 0), 1);
    EXPECT_EQ(gui::cursor_shown, 5u);
    run("txt/type: 'base");
    EXPECT_EQ(send_message(window, wm::setcursor, WParam(text), 0), 0);
}

// Buttons with a font draw their own text: in the font's colour, centred
// without a para, else where its words say (check boxes and radio buttons
// left of the box's 16 pixels by default); nothing at other stages.
TEST_F(GuiLanguage, CustomDrawnButtonText) {
    Hwnd button = create_window(0, "Button", "b", ws::child | ws::visible, 10, 10, 100, 20, window);
    attach("bt", "button", button);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 20);
    cairo_t* cr = cairo_create(surface);
    // The leftmost and rightmost columns painted, and the colour found there.
    auto draw = [&](uint32_t stage, uint32_t item_state, int& left, int& right, uint32_t& pixel) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
        gui::CustomDraw cd;
        cd.header = {button, 0, gui::nm::customdraw};
        cd.stage = stage;
        cd.item_state = item_state;
        cd.cr = cr;
        cd.rect = {0, 0, 200, 20};
        const LResult r = send_message(window, wm::notify, 0, LParam(&cd));
        cairo_surface_flush(surface);
        const auto* data = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface));
        const int stride = cairo_image_surface_get_stride(surface) / 4;
        left = 200, right = -1, pixel = 0;
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 200; x++)
                if (uint32_t p = data[y * stride + x]; p >> 24) {
                    left = std::min(left, x), right = std::max(right, x);
                    if ((p >> 24) > (pixel >> 24)) pixel = p;
                }
        // The densest pixel's colour, unpremultiplied.
        if (const uint32_t a = pixel >> 24) {
            auto c = [&](int shift) { return std::min(255u, (((pixel >> shift) & 0xFF) * 255 + a / 2) / a); };
            pixel = 0xFF000000u | c(16) << 16 | c(8) << 8 | c(0);
        }
        return r;
    };
    int left, right;
    uint32_t pixel;
    run("bt/text: \"MMMM\"");
    EXPECT_EQ(draw(1, 0, left, right, pixel), 0) << "no font: the control draws";
    run("bt/font: make object! [name: none size: none style: none angle: 0 color: 255.0.0]");
    EXPECT_EQ(draw(2, 0, left, right, pixel), 0) << "not before painting";
    EXPECT_EQ(draw(1, gui::cdis_disabled, left, right, pixel), 0) << "disabled: the control greys its own label";
    const struct {
        const char* setup;
        int from, to;  // where the text's ink lies
    } cases[] = {
        {"bt/para: none", 60, 140},
        {"bt/para: make object! [origin: padding: scroll: align: v-align: wrap?: none]", 60, 140},
        {"bt/para/align: 'left", 0, 70},  // four Ms of the default font: about 64 pixels
        {"bt/para/align: 'right", 130, 200},
        {"bt/type: 'check bt/para/align: none", 16, 86},
        {"bt/para: none", 60, 140},
    };
    for (const auto& c : cases) {
        run(c.setup);
        EXPECT_EQ(draw(1, 0, left, right, pixel), gui::cdrf_skipdefault) << c.setup;
        EXPECT_GE(left, c.from) << c.setup;
        EXPECT_LE(right, c.to) << c.setup;
        EXPECT_LT(left, right) << c.setup;
        EXPECT_EQ(pixel, 0xFFFF0000u) << c.setup;
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// What a container hands to the default handling passes the window hooks
// first; a size change reaches the render record and paints a layered
// window at once; the minimum and maximum sizes make room for the face's
// size; a display change repaints the window it is sent to.
TEST_F(GuiLanguage, DefaultHandlingSizesAndDisplayChanges) {
    static std::vector<uint32_t> seen;
    seen.clear();
    Hwnd bare = create_window(0, "OruPanel", "", ws::child | ws::visible, 0, 0, 10, 10, window);
    const gui::WindowHook hook = [](Hwnd, uint32_t m, WParam, LParam) { seen.push_back(m); };
    gui::add_window_hook(hook);
    send_message(window, wm::user + 5, 0, 0);
    send_message(window, wm::menuselect, 7, 99);  // handled here: no default
    send_message(bare, wm::user + 6, 0, 0);       // no face: the default procedure alone
    gui::remove_window_hook(hook);
    send_message(window, wm::user + 7, 0, 0);
    EXPECT_EQ(seen, std::vector<uint32_t>{wm::user + 5});

    static std::vector<std::string> painted;
    painted.clear();
    gui::proc_hooks.render_resized = [](Hwnd, int32_t w, int32_t h) {
        painted.push_back("render " + std::to_string(w) + "x" + std::to_string(h));
    };
    gui::proc_hooks.layered_repaint = [](Hwnd) { painted.push_back("layered"); };
    int record = 0;
    drain();
    window_data(window)->render = &record;
    send_message(window, wm::size, 0, LParam(pack_xy(150, 120)));
    window_data(window)->render = nullptr;
    EXPECT_TRUE(update_window(window)) << "invalidated";
    Hwnd layered = create_window(ws_ex::layered, "OruWindow", "l", ws::visible, 300, 0, 100, 100, 0);
    attach("lay", "window", layered);
    drain();
    send_message(layered, wm::size, 0, LParam(pack_xy(90, 80)));
    EXPECT_FALSE(update_window(layered)) << "painted by its own painter, not invalidated";
    EXPECT_EQ(painted, (std::vector<std::string>{"render 150x120", "layered"}));
    gui::proc_hooks.render_resized = nullptr;
    gui::proc_hooks.layered_repaint = nullptr;

    // A display change: this window (and its children) repainted, the other
    // top-level left for its own message.
    drain();
    send_message(window, wm::displaychange, 32, 0);
    EXPECT_TRUE(update_window(window));
    EXPECT_FALSE(update_window(layered));

    // Minimum and maximum sizes: raised to the face's size plus the frame.
    const Rect outer = get_window_rect(window), client = get_client_rect(window);
    const int32_t fw = outer.width() - client.width(), fh = outer.height() - client.height();
    run("win/size: 300x200");
    gui::MinMaxInfo info;
    info.max_size = {100, 100};
    info.max_track = {1000, 1000};
    send_message(window, wm::getminmaxinfo, 0, LParam(&info));
    EXPECT_EQ(info.max_size, (Point{300 + fw, 200 + fh}));
    EXPECT_EQ(info.max_track, (Point{1000, 1000}));
    EXPECT_FALSE(gui::fit_min_max(window, &info)) << "nothing left to change";
    // A size past the 32-bit range is clamped, never converted out of range.
    run("win/size: (1e30, -1e30)");
    info = {};
    EXPECT_TRUE(gui::fit_min_max(window, &info));
    EXPECT_EQ(info.max_size, (Point{INT32_MAX, 0}));
    // A proposed rectangle spanning the whole range sizes without overflow.
    Rect huge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    send_message(window, wm::sizing, 0, LParam(&huge));
    EXPECT_EQ(molded("win/size"), "(2.147484e9, 2.147484e9)");
}

TEST_F(GuiLanguage, GesturesAndScrollBars) {
    run("record: func [e] [reduce [e/type e/offset e/picked e/key e/orientation]]");
    gui::GestureInfo g{{40, 30}, 200};
    send_message(window, wm::gesture, 1, 0);
    send_message(window, wm::gesture, 3, gui::record_gesture(g));
    g.arguments = 300;
    send_message(window, wm::gesture, 3, gui::record_gesture(g));
    g.arguments = 7;
    send_message(window, wm::gesture, 4, gui::record_gesture(g));
    EXPECT_EQ(log(), "[[zoom (40, 30) none none none] [zoom (40, 30) 150% none none] [pan (40, 30) 7 none none]]");
    send_message(window, wm::vscroll, 3, 0);
    send_message(window, wm::hscroll, 0, 0);
    EXPECT_EQ(log(), "[[scroll none 0 page-down vertical] [scroll none 0 left horizontal]]");

    // A scroller control over 0-100 with a page of 10: a line is its
    // `steps` of the range and stays in it; a page is its `selected`,
    // bounded by the control at max - page + 1.
    // (Two fields stand where a face! has its change handlers; `steps` follows.)
    Hwnd bar = create_window(0, "Scroller", "", ws::child | ws::visible, 0, 180, 200, 17, window);
    attach("bar", "scroller", bar);
    run("bar: make bar [change-slot: deep-change-slot: none steps: 0.1] bar/selected: 0.25 "
        "record: func [e] [e/type]");
    set_long(bar, gui::face::face_slot, slot_table::add(run("bar")));
    const struct {
        uint32_t code;
        int32_t from, to;
    } steps[] = {
        {0, 50, 40}, {1, 50, 60}, {1, 89, 91}, {0, 5, 0},  // lines, bounded
        {2, 50, 25}, {3, 80, 91}, {2, 10, 0},              // pages, bounded by the control
        // A thumb message's 16 bits are not read: the control is not
        // tracking, so its track position is its position.
        {5 | (33 << 16), 50, 50},
    };
    for (const auto& st : steps) {
        gui::ScrollInfo si;
        si.min = 0, si.max = 100, si.page = 10, si.pos = st.from;
        gui::scroller::set_info(bar, si, false);
        send_message(window, wm::vscroll, st.code, LParam(bar));
        EXPECT_EQ(gui::scroller::info(bar).pos, st.to) << st.code << " from " << st.from;
        EXPECT_EQ(log(), "[change]");
    }
    EXPECT_EQ(send_message(window, wm::vscroll, 8, LParam(bar)), 0);
    EXPECT_EQ(gui::scroller::info(bar).pos, 50) << "the end of a scroll changes nothing";
    EXPECT_EQ(log(), "[]");
}

// Sliders, scrollers and tab panels: their controls' changes come back
// into the faces, and a tab selection is one `select` and one `change`.
TEST_F(GuiLanguage, RangeAndTabControlsBringTheirChangesIntoTheirFaces) {
    register_class({"Slider", 0, gui::slider::proc, 0, 0});
    register_class({"Tabs", 0, gui::tab_panel::proc, 0, 0});
    gui::slider::install();
    gui::scroller::install();
    gui::tab_panel::install();
    run("record: func [e] [reduce [e/type e/picked]]");
    // A slider's value is its position over its length, upright from the
    // bottom; a slider of no length has the value 0.0.
    const struct {
        const char* size;
        int32_t range, from;
        uint8_t key;
        const char* data;
    } sliders[] = {
        {"100x20", 100, 50, vk::right, "0.51"},
        {"20x100", 100, 50, vk::up, "0.51"},
        {"(20.0, 100.0)", 100, 50, vk::down, "0.49"},
        {"0x0", 0, 0, vk::right, "0.0"},
    };
    for (const auto& c : sliders) {
        Hwnd s = create_window(0, "Slider", "", ws::child | ws::visible | (std::string(c.size)[0] == '1' ? 0 : 0x402u), 0,
                               0, 100, 20, window);
        attach("sl", "slider", s);
        run(std::string("sl/size: ") + c.size);
        gui::slider::set_range(s, c.range);
        gui::slider::set_position(s, c.from);
        send_message(s, wm::keydown, c.key, 0);
        EXPECT_EQ(molded("sl/data"), c.data) << c.size;
        EXPECT_EQ(log(), "[[change 0] [change 0]]") << "the step and the end of the action";
        destroy_window(s);
    }
    // A scroller whose range has no length: no division, the thumb is all.
    Hwnd bar = create_window(0, "Scroller", "", ws::child | ws::visible, 0, 180, 200, 17, window);
    attach("bar", "scroller", bar);
    run("bar: make bar [change-slot: deep-change-slot: none steps: 0.1]");
    set_long(bar, gui::face::face_slot, slot_table::add(run("bar")));
    gui::ScrollInfo si;
    si.min = 5, si.max = 5;
    gui::scroller::set_info(bar, si, false);
    send_message(window, wm::hscroll, 1, LParam(bar));
    EXPECT_EQ(molded("reduce [bar/data bar/selected]"), "[0.0 100%]");
    si.min = 0, si.max = 200, si.page = 50, si.pos = 20;
    gui::scroller::set_info(bar, si, false);
    send_message(window, wm::hscroll, 1, LParam(bar));
    EXPECT_EQ(molded("reduce [bar/data bar/selected]"), "[0.2 25%]");
    log();

    // Tabs: a click asks with `select` (the tab shown until now) and tells
    // with `change` (the new one), which `selected` then names; an actor
    // answering `stop` keeps the tab.
    Hwnd tabs = create_window(0, "Tabs", "", ws::child | ws::visible, 0, 0, 240, 100, window);
    attach("tp", "tab-panel", tabs);
    run("tp/data: [\"a\" 1 \"b\" \"c\"] tp/selected: 7");
    gui::tab_panel::build_tabs(tabs, run("tp"));
    EXPECT_EQ(gui::tab_panel::count(tabs), 3) << "strings only";
    EXPECT_EQ(gui::tab_panel::current(tabs), 2);
    EXPECT_EQ(log(), "[[select 1] [change 3]]") << "one of each: the control itself says nothing";
    EXPECT_EQ(molded("tp/selected"), "3");
    run("tp/selected: none");
    gui::tab_panel::build_tabs(tabs, run("tp"));
    EXPECT_EQ(molded("tp/selected"), "1");
    EXPECT_EQ(log(), "[]");
    const int32_t row = gui::tab_panel::row_height(tabs);
    int32_t x = 0;
    while (x < 240 && gui::tab_panel::tab_at(tabs, {x, row / 2}) != 1) x++;
    send_message(tabs, wm::lbuttondown, 0, LParam(pack_xy(x + 3, row / 2)));
    EXPECT_EQ(log(), "[[select 1] [change 2]]");
    EXPECT_EQ(molded("tp/selected"), "2");
    run("answer: 'stop");
    send_message(tabs, wm::keydown, vk::right, 0);
    EXPECT_EQ(log(), "[[select 2]]");
    EXPECT_EQ(gui::tab_panel::current(tabs), 1);
    EXPECT_EQ(molded("tp/selected"), "2");
    run("answer: none");
    // Titles follow the data: appended, removed (told before the removal)
    // and changed in place.
    run("append tp/data \"d\"");
    gui::tab_panel::update_tabs(run("tp"), run("tp/data"), run("'appended"), run("none"), 4, 1);
    gui::tab_panel::update_tabs(run("tp"), run("tp/data"), run("'remove"), run("none"), 0, 1);
    run("remove tp/data");
    EXPECT_EQ(gui::tab_panel::count(tabs), 3);
    EXPECT_EQ(gui::tab_panel::title(tabs, 2), "d");
    gui::tab_panel::update_tabs(run("tp"), run("tp/data"), run("'remove"), run("none"), 3, 1);
    run("remove back tail tp/data");
    run("poke tp/data 2 \"B\"");
    gui::tab_panel::update_tabs(run("tp"), run("tp/data"), run("'poked"), run("none"), 1, 1);
    std::string titles;
    for (int32_t i = 0; i < gui::tab_panel::count(tabs); i++) titles += gui::tab_panel::title(tabs, i) + " ";
    EXPECT_EQ(titles, "B c ");
    EXPECT_EQ(log(), "[]");
    gui::slider::uninstall();
    gui::scroller::uninstall();
    gui::tab_panel::uninstall();
}

TEST_F(GuiLanguage, DpiChangesRelayOutChildrenInFaceUnits) {
    Hwnd panel = create_window(0, "OruPanel", "p", ws::child | ws::visible, 10, 10, 40, 40, window);
    attach("panel", "panel", panel);
    run("panel/offset: 10x10 panel/size: 40x40 append win/pane panel");
    // Inside the panel: a rich-text face with a font of its own.
    Hwnd styled = create_window(0, "OruPanel", "s", ws::child | ws::visible, 0, 0, 10, 10, panel);
    attach("styled", "rich-text", styled);
    run("styled/offset: 2x2 styled/size: 8x8 styled/font: make object! [name: none size: 12 color: none] "
        "append panel/pane styled");
    static std::vector<std::string> calls;
    calls.clear();
    gui::proc_hooks.default_font = [](Hwnd h) { calls.push_back("default " + std::to_string(h != 0)); };
    gui::proc_hooks.face_font = [](Hwnd) { calls.push_back("font"); };
    gui::proc_hooks.drop_text_layout = [](Hwnd) { calls.push_back("layout"); };
    Rect suggested{0, 0, 300, 300};
    send_message(window, wm::dpichanged, 144 | (144 << 16), LParam(&suggested));
    gui::proc_hooks.default_font = nullptr;
    gui::proc_hooks.face_font = nullptr;
    gui::proc_hooks.drop_text_layout = nullptr;
    EXPECT_EQ(calls, (std::vector<std::string>{"default 1", "layout", "font"}))
        << "the default font made once, for the window; only the face with a font gets its own again";
    EXPECT_EQ(get_window_rect(panel), (Rect{15, 15, 75, 75})) << "face units times 1.5, relative to the window";
    EXPECT_EQ(get_window_rect(styled), (Rect{18, 18, 30, 30})) << "the panel's own pane too";
    EXPECT_EQ(molded("panel/offset"), "(10, 10)") << "the offset becomes a point";
    send_message(window, wm::dpichanged, 96 | (96 << 16), LParam(&suggested));
    EXPECT_EQ(get_window_rect(panel), (Rect{10, 10, 50, 50}));
    // A display change asks the library to refresh its screens; an error
    // there stays there.
    run("clear log");
    run("system/view: make object! [awake: none platform: make object! [refresh-screens: func [] [append log 'refreshed 1 / 0]]]");
    headless::set_monitors({{1, "A", {0, 0, 1024, 768}, {0, 0, 1024, 768}, 96}, {2, "B", {1024, 0, 2048, 768}, {1024, 0, 2048, 768}, 144}});
    drain();
    EXPECT_EQ(log(), "[refreshed]");
}

TEST_F(GuiLanguage, TimeEventsAndWindowsDestroyedInDispatch) {
    run("record: func [e] [reduce [e/type e/face/text]]");
    set_timer(window, 1, 16, gui::timer_proc);
    clock.advance_ms(16);
    drain();
    EXPECT_EQ(log(), "[[time \"win\"]]");
    kill_timer(window, 1);
    // A window destroyed by its own event: the rest of its input is dropped.
    Hwnd other = create_window(0, "OruWindow", "o", ws::visible, 300, 0, 100, 100, 0);
    attach("other", "window", other);
    drain();
    run("clear log");
    gui::awake = [](gui::SharedEvent& e) {
        const bool r = gui::call_awake(e);
        if (e.type == gui::evt::down && e.message->hwnd != 0 && is_window(e.message->hwnd)) destroy_window(e.message->hwnd);
        return r;
    };
    headless::click({310, 10});
    headless::click({10, 10});
    drain();
    gui::awake = gui::call_awake;
    EXPECT_FALSE(is_window(other));
    EXPECT_EQ(log(), "[[over \"other\"] [down \"other\"] [over \"win\"] [down \"win\"]]");
}

TEST_F(GuiLanguage, CaptureFocusAndDoubleClicks) {
    run("record: func [e] [reduce [e/type e/face/text e/offset]]");
    Hwnd panel = create_window(0, "OruPanel", "p", ws::child | ws::visible, 100, 100, 50, 50, window);
    attach("panel", "panel", panel);
    drain();
    run("clear log");
    // A press takes the capture: moves past the window's edge still reach it.
    headless::move({10, 10});
    headless::button(1, true);
    EXPECT_EQ(get_capture(), 0u) << "taken when the press is dispatched";
    drain();
    EXPECT_EQ(get_capture(), window);
    headless::move({250, 260});
    headless::button(1, false);
    drain();
    EXPECT_EQ(get_capture(), 0u);
    EXPECT_EQ(log(), "[[over \"win\" (10, 10)] [down \"win\" (10, 10)] [up \"win\" (250, 260)]]")
        << "no over while the pointer stays with the window that has it";
    // Two clicks within the time and distance: down, up, down, dbl-click, up.
    run("record: func [e] [if find [down up dbl-click] e/type [reduce [e/type e/face/text e/picked]]]");
    headless::click({120, 120});
    clock.advance_ms(200);
    headless::click({122, 121});
    drain();
    run("remove-each r log [none? r]");
    EXPECT_EQ(log(), "[[down \"panel\" none] [up \"panel\" 0] [down \"panel\" none] [dbl-click \"panel\" none] "
                     "[up \"panel\" 0]]");
    // Activation gives the focus back to the face the window had selected.
    run("win/selected: panel record: func [e] [e/type]");
    set_focus(window);
    post_message(window, wm::activate, wa_inactive);
    post_message(window, wm::activate, wa_active);
    drain();
    EXPECT_EQ(get_focus(), panel);
    EXPECT_EQ(log(), "[unfocus focus]");
    // The port's focus changes are routed while the loop takes messages,
    // outside any dispatch: none raises an event before the window
    // procedure made its record current (as a move of the shown window does).
    EXPECT_EQ(get_active_window(), window);
    input_focus(window, false);
    drain();
    input_focus(window, true);
    drain();
    EXPECT_EQ(log(), "[]");
    set_window_pos(window, 0, 5, 5, 0, 0, swp::nosize | swp::nozorder | swp::noactivate);
    run("clear log");
    input_focus(window, false);
    drain();
    input_focus(window, true);
    drain();
    EXPECT_EQ(log(), "[unfocus focus]");
    // A close that ends the blocking loop clears the current record: the
    // next activation outside a dispatch raises nothing.
    run("answer: 'stop");
    send_message(window, wm::close);
    run("answer: none clear log");
    input_focus(window, false);
    drain();
    EXPECT_EQ(log(), "[]");
}

}  // namespace
