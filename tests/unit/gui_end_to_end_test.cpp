// The GUI library end to end on the headless port: faces made by `layout`,
// shown by `view`, input injected as a user would give it, actors answering
// through the library's event dispatch, and blocking loops ended by an
// actor's `unview`, by the close button and one inside another.
#include "boot/start.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/window_proc.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace oru;

namespace {

// What the window hook does with each message (a close button pressed, at
// the first paint of a top-level window).
std::function<void(wl::Hwnd, uint32_t)> on_message;
void watch(wl::Hwnd h, uint32_t m, wl::WParam, wl::LParam) {
    if (on_message) on_message(h, m);
}

class GuiEndToEnd : public ::testing::Test {
public:
    void SetUp() override {
        wl::init(wl::headless::make());
        test::start_language();
        base = stack::top;
        run("system/view/platform/init log: copy []");
        gui::add_window_hook(watch);
    }
    void TearDown() override {
        on_message = nullptr;
        gui::remove_window_hook(watch);
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
    }
    // Evaluates the text; its value molded, or "error <id>".
    std::string run(const std::string& text) {
        return test::run_text(base, text, "mold/flat get/any 'r");
    }
    std::string log() {
        std::string s = run("log");
        run("clear log");
        return s;
    }
    wl::Hwnd window_of(const std::string& face) {
        run("_h: " + face);
        return gui::face_handle(*context::global_slot(symbol::make("_h")));
    }
    Cell* base = nullptr;
};

// A press on a base inside a panel reaches the base's actor, bubbles to the
// panel and the window (each logs it), and stops where an actor answers
// 'done; a sent event goes the same way.
TEST_F(GuiEndToEnd, InputReachesActorsAndBubbles) {
    run(R"(win: layout [
        p: panel 100x100 [b: base 40x40 0.0.255 on-down [append log 'base]]
            on-down [append log 'panel]
    ]
    win/actors: make object! [on-down: func [f e] [append log 'window]]
    view/no-wait win)");
    const wl::Hwnd b = window_of("b");
    ASSERT_NE(b, 0u);
    const wl::Point at = wl::client_to_screen(b, {5, 5});
    wl::headless::click(at);
    run("loop 10 [do-events/no-wait]");
    EXPECT_EQ(log(), "[base panel window]");

    run("p/actors/on-down: func [f e] [append log 'panel 'done]");
    wl::headless::click(at);
    run("loop 10 [do-events/no-wait]");
    EXPECT_EQ(log(), "[base panel]");

    EXPECT_NE(run("send-event make event! [type: 'down face: b]").rfind("error", 0), 0u);
    EXPECT_EQ(log(), "[base panel]");
    run("unview/all");
}

// A blocking view ends when an actor unviews its window; the script goes on
// after it.
TEST_F(GuiEndToEnd, ABlockingViewEndsByUnviewFromAnActor) {
    EXPECT_EQ(run(R"(n: 0
        view [base 20x20 rate 100 on-time [n: n + 1 if n = 3 [append log 'unview unview]]]
        append log 'after
        n)"),
              "3");
    EXPECT_EQ(log(), "[unview after]");
}

// The close button of a window shown by a blocking view: its on-close actor
// runs and the loop ends.
TEST_F(GuiEndToEnd, ABlockingViewEndsByTheCloseButton) {
    on_message = [](wl::Hwnd h, uint32_t m) {
        if (m == wl::wm::paint && !wl::get_parent(h)) {
            on_message = nullptr;
            wl::headless::close(h);
        }
    };
    run(R"(win: layout [title "closing" text "bye"]
        win/actors: make object! [on-close: func [f e] [append log 'closed]]
        view win
        append log 'after)");
    EXPECT_EQ(log(), "[closed after]");
    EXPECT_EQ(run("length? system/view/screens/1/pane"), "0");
}

// A view inside an actor of another view's window: the inner loop ends
// first, on its own unview, and the outer one goes on until its own.
TEST_F(GuiEndToEnd, NestedBlockingViewsEndInOrder) {
    run(R"(inner: [base 10x10 rate 100 on-time [append log 'inner-ends unview]]
        started: done: false
        view [base 10x10 rate 100 on-time [
            if done [append log 'outer-ends unview/only face/parent]
            unless started [
                started: true
                append log 'inner-starts view inner append log 'inner-returned
                done: true
            ]
        ]]
        append log 'after)");
    EXPECT_EQ(log(), "[inner-starts inner-ends inner-returned outer-ends after]");
}

}  // namespace
