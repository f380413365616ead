// Native views of faces on the headless port, with the whole library
// booted and faces made as objects with the face fields in their order:
// the class and styles each kind and flag gives, a slider's and a
// scroller's content, face timers, a window whose filling fails, frames
// and the main window, moves in one batch, focus left alone by a change of
// `flags`, handlers stopping once an event took the face's window, freed
// children out of sight at once, and blocking loops ended by destroying
// their window's view.
#include "boot/start.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/resources.h"
#include "runtime/fire.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/classes.h"
#include "view/backend/dpi.h"
#include "view/backend/events.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/views.h"
#include "view/backend/window_proc.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace oru;

namespace {

constexpr const char* prototype =
    "face!: make object! [type: 'face offset: size: text: image: color: menu: data: none enabled?: visible?: true "
    "selected: flags: options: parent: pane: state: rate: edge: para: font: actors: extra: draw: none "
    "extension-1: extension-2: none] "
    "face: func [spec] [make face! spec] "
    "show: function [f /in parent] [unless in [parent: system/view/platform/make-null-handle] "
    "f/state: reduce [system/view/platform/make-view f parent 0 none false] "
    "if block? f/pane [foreach c f/pane [c/parent: f show/in c f/state/1]] f/state/1]";

class GuiView : public ::testing::Test {
public:
    void SetUp() override {
        wl::init(wl::headless::make({{0, "left", {0, 0, 1024, 768}, {0, 0, 1024, 768}, 96},
                                     {0, "right", {1024, 0, 3904, 1620}, {1024, 0, 3904, 1620}, 144}}),
                 &clock);
        test::start_language();
        base = stack::top;
        run("system/view/platform/init");
        run(prototype);
    }
    void TearDown() override {
        gui::awake = nullptr;
        gui::remove_window_hook(watch);
        gui::set_dpi(96);
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
    }
    std::string run(const std::string& text) {
        return test::run_text(base, text);
    }
    Cell global(const char* name) { return *context::global_slot(symbol::make(name)); }
    wl::Hwnd window_of(const char* face) { return gui::face_handle(global(face)); }
    static void watch(wl::Hwnd, uint32_t, wl::WParam, wl::LParam);
    wl::ManualClock clock;
    Cell* base = nullptr;
};

std::function<void(wl::Hwnd, uint32_t)> watcher;
void GuiView::watch(wl::Hwnd h, uint32_t m, wl::WParam, wl::LParam) {
    if (watcher) watcher(h, m);
}

// The class and styles of each kind, and what flags, options, para and a
// parent change.
TEST_F(GuiView, ClassesAndStylesByKindAndFlags) {
    using namespace gui;
    const uint32_t child = 0x44000000, visible = 0x10000000;
    const struct {
        const char* spec;
        const char* cls;
        uint32_t style, ex;
    } cases[] = {
        {"type: 'button", "OruButton", child | visible | 0x2000, 0},
        {"type: 'toggle visible?: false", "OruButton", child | 0x1003, 0},
        {"type: 'check", "OruButton", child | visible | 0x10003, 0},
        {"type: 'check flags: 'tri-state", "OruButton", child | visible | 0x10006, 0},
        {"type: 'radio enabled?: false", "OruButton", child | visible | 0x08000000 | 0x10004, 0},
        {"type: 'panel flags: [scrollable]", "OruPanel", child | visible | 0x02000000 | 0x300000, 0},
        {"type: 'group-box", "OruPanel", child | visible, 0},
        {"type: 'tab-panel", "OruTabpanel", child | visible, 0},
        {"type: 'field", "OruField", child | visible | 0x10080 | 0x100, 0x200},
        {"type: 'field flags: [password no-border] para: make object! [origin: padding: scroll: align: v-align: none wrap?: false parent: none]",
         "OruField", child | visible | 0x10080 | 0x20 | 0xC0, 0},
        {"type: 'area", "OruArea", child | visible | 0x210044 | 0x100180, 0x200},
        {"type: 'text", "OruFace", child | visible, 0},
        {"type: 'text-list", "OruListBox", child | visible | 0x300101, 0x200},
        {"type: 'drop-down", "OruCombo", child | visible | 0x242, 0},
        {"type: 'drop-list", "OruCombo", child | visible | 0x203, 0},
        {"type: 'progress size: 10x20", "OruProgress", child | visible | 4, 0},
        {"type: 'slider size: 20x10", "OruSlider", child | visible, 0},
        {"type: 'slider size: 10x20", "OruSlider", child | visible | 0x402, 0},
        {"type: 'scroller size: 10x20", "OruScroller", child | visible | 1, 0},
        {"type: 'base color: 1.2.3", "OruBase", child | visible | 0x02000000, 0},
        {"type: 'base color: 1.2.3 options: reduce [quote accelerated: true]", "OruBase", child | visible | 0x02000000, 0x80000},
        {"type: 'base", "OruBase", child | visible | 0x02000000, 0x80000},
        {"type: 'base color: 255.0.0.128", "OruBase", child | visible | 0x02000000, 0x80000},
        {"type: 'rich-text color: 255.0.0.0", "OruBase", child | visible | 0x02000000, 0},
        {"type: 'camera", "OruCamera", child | visible, 0},
        {"type: 'calendar", "OruCalendar", child | visible | 0x190, 0},
        {"type: 'window", "OruWindow", 0x02C00000 | 0x20000 | 0x80000, 0},
        {"type: 'window flags: [resize no-min]", "OruWindow", 0x02C00000 | 0x10000 | 0x80000 | 0x40000, 0},
        {"type: 'window flags: [no-buttons popup]", "OruWindow", 0x02C00000 | 0x20000, 0x80},
        {"type: 'window flags: 'no-buttons menu: [\"File\" [\"Quit\" quit]]", "OruWindow", 0x02C00000 | 0x20000 | 0x80000,
         0},  // a menu bar forces the system menu
        {"type: 'window menu: [popup \"Edit\" [\"Copy\" copy]] flags: 'no-buttons", "OruWindow", 0x02C00000 | 0x20000, 0},
        {"type: 'window flags: [no-title]", "OruWindow", 0x80800000, 0},
        {"type: 'window flags: [no-title no-border]", "OruWindow", 0x80000000, 0},
        {"type: 'window flags: [no-border] color: 0.0.0.1", "OruWindow", 0x80000000, 0x80000},
        {"type: 'window flags: [no-border] color: 0.0.0.0", "OruWindow", 0x80000000, 0},
        {"type: 'text para: make object! [origin: padding: scroll: none align: 'center v-align: 'middle wrap?: false "
         "parent: none]", "OruFace",
         child | visible | 0x1 | 0x200 | 0x4000, 0},
    };
    for (const auto& c : cases) {
        run(std::string("f: face [") + c.spec + "]");
        const ViewStyle v = view_style(global("f"), 0);
        EXPECT_EQ(v.class_name, c.cls) << c.spec;
        EXPECT_EQ(v.style, c.style) << std::hex << c.spec << " " << v.style;
        EXPECT_EQ(v.ex_style, c.ex) << std::hex << c.spec << " " << v.ex_style;
        EXPECT_EQ(v.layered, (c.ex & 0x80000) != 0) << c.spec;
    }
    // Under a layered parent, panels, group boxes and bases are layered.
    wl::Hwnd glass = wl::create_window(0x80000, "OruPanel", "", wl::ws::child, 0, 0, 5, 5,
                                       wl::create_window(0, "OruWindow", "", 0, 0, 0, 9, 9, 0));
    for (const char* spec : {"type: 'panel", "type: 'group-box", "type: 'base color: 1.2.3"}) {
        run(std::string("f: face [") + spec + "]");
        EXPECT_TRUE(view_style(global("f"), glass).layered) << spec;
    }
    run("f: face [type: 'no-such-kind]");
    EXPECT_EQ(run("system/view/platform/make-view f system/view/platform/make-null-handle"), "error face-type");
    register_face_class("knob", "OruPanel", 0x20, 0x1, 7);
    run("f: face [type: 'knob]");
    const ViewStyle knob = view_style(global("f"), 0);
    EXPECT_EQ(knob.class_name, "OruPanel");
    EXPECT_EQ(knob.style, child | visible | 0x1);
    EXPECT_EQ(knob.ex_style, 0x20u);
    EXPECT_EQ(knob.id, 7u);
}

// What a slider's and a scroller's controls are given at their making.
TEST_F(GuiView, SliderAndScrollerContent) {
    const struct {
        const char* spec;
        int32_t length, position;
    } spans[] = {
        {"size: 200x20 data: 0.25", 200, 50},
        {"size: 20x200 data: 0.25", 200, 150},  // upright: from the bottom
        {"size: 20x200 data: 25%", 200, 150},
        {"size: 100x10 data: 3", 100, 0},        // no fraction: no position
        {"size: (100.5, 10.0) data: 1.0", 100, 100},
    };
    for (const auto& s : spans) {
        run(std::string("f: face [type: 'slider ") + s.spec + "]");
        const gui::Span got = gui::slider_span(global("f"));
        EXPECT_EQ(got.length, s.length) << s.spec;
        EXPECT_EQ(got.position, s.position) << s.spec;
    }
    const struct {
        const char* selected;
        uint32_t page;
        const char* after;
    } scrollers[] = {
        {"none", 10, "10%"}, {"0.3", 30, "0.3"}, {"200%", 100, "200%"}, {"\"x\"", 10, "10%"}, {"0", 0, "0"},
    };
    for (const auto& s : scrollers) {
        run(std::string("f: face [type: 'scroller selected: ") + s.selected + "]");
        const gui::ScrollInfo si = gui::scroller_info(global("f"));
        EXPECT_EQ(si.min, 0);
        EXPECT_EQ(si.max, 100);
        EXPECT_EQ(si.pos, 0);
        EXPECT_EQ(si.page, s.page) << s.selected;
        EXPECT_EQ(run("f/selected"), s.after) << s.selected;
    }
}

TEST_F(GuiView, RatesAndTheirTimers) {
    const struct {
        const char* rate;
        int64_t period;  // -1: refused
    } cases[] = {
        {"3", 333}, {"1", 1000}, {"2000", 0}, {"0:0:0.5", 500}, {"0:0:1.0009", 1000}, {"none", 0},
        {"0", -1},  {"-2", -1},  {"0:0:0", -1}, {"-0:0:1", -1}, {"1.5", -1},  {"\"fast\"", -1},
    };
    for (const auto& c : cases) {
        run(std::string("r: ") + c.rate);
        if (c.period < 0) {
            EXPECT_EQ(run(std::string("f: face [type: 'window size: 10x10 rate: ") + c.rate +
                          "] system/view/platform/make-view f system/view/platform/make-null-handle"),
                      "error invalid-facet-type")
                << c.rate;
            continue;
        }
        EXPECT_EQ(gui::rate_period(global("r")), uint32_t(c.period)) << c.rate;
    }
    // A window whose filling failed is gone, and so is its face slot.
    EXPECT_TRUE(wl::top_levels().empty());
    const i32 used = handles::count();
    run("f: face [type: 'window size: 10x10 rate: 0] try [system/view/platform/make-view f "
        "system/view/platform/make-null-handle]");
    EXPECT_TRUE(wl::top_levels().empty());
    EXPECT_EQ(handles::count(), used) << "no resource left behind";
    // A rate of 4 ticks every 250 ms.
    run("f: face [type: 'window size: 10x10 rate: 4] show f");
    std::vector<uint32_t> ticks;
    gui::awake = [](gui::SharedEvent& e) {
        if (e.type == gui::evt::time) gui::input_state().menu_item++;
        return false;
    };
    gui::input_state().menu_item = 0;
    clock.advance_ms(1000);
    while (gui::do_events(true)) {
    }
    EXPECT_EQ(gui::input_state().menu_item, 1) << "missed ticks are skipped, never burst";
    clock.advance_ms(250);
    while (gui::do_events(true)) {
    }
    EXPECT_EQ(gui::input_state().menu_item, 2);
    run("f/rate: none f/state/2: 65536 system/view/platform/update-view f");
    clock.advance_ms(1000);
    while (gui::do_events(true)) {
    }
    EXPECT_EQ(gui::input_state().menu_item, 2) << "none stops the timer";
    // A refused rate in an update: the error, and the change stays pending.
    EXPECT_EQ(run("f/rate: 0 f/state/2: 65536 system/view/platform/update-view f"), "error invalid-facet-type");
    EXPECT_EQ(run("f/state/2"), "65536");
}

// A decorated window's frame: its client has the face's size, the frame
// offsets are measured and measured again when the port reports new
// extents; the first window made stays the main window; a modal one is
// owned by the active window; a window on the 144-DPI monitor is made at
// that scale.
TEST_F(GuiView, FramesOwnersAndTheMainWindow) {
    wl::headless::set_frame_insets({3, 20, 3, 3});
    run("a: face [type: 'window offset: 100x100 size: 120x80] show a");
    const wl::Hwnd a = window_of("a");
    EXPECT_EQ(wl::get_client_rect(a), (wl::Rect{0, 0, 120, 80}));
    EXPECT_EQ(wl::get_window_rect(a), (wl::Rect{100, 100, 226, 203}));
    const int32_t offsets = wl::get_long(a, gui::slot::frame_offsets);
    EXPECT_EQ(offsets >> 16, -3);
    EXPECT_EQ(int16_t(offsets & 0xFFFF), -20);
    EXPECT_EQ(wl::get_long(a, gui::slot::client_pos), (103 | (120 << 16)));
    EXPECT_EQ(gui::main_window(), a);
    run("system/view/platform/show-window a/state/1");
    EXPECT_EQ(wl::get_active_window(), a);
    run("b: face [type: 'window offset: 10x10 size: 50x50 flags: [modal]] show b");
    EXPECT_EQ(wl::get_owner(window_of("b")), a);
    EXPECT_EQ(gui::main_window(), a) << "kept";
    // The window manager framing it anew.
    wl::headless::set_frame_insets({5, 30, 5, 5});
    wl::headless::configure(a, {100, 100, 230, 215});
    while (gui::do_events(true)) {
    }
    const int32_t again = wl::get_long(a, gui::slot::frame_offsets);
    EXPECT_EQ(again >> 16, -5);
    EXPECT_EQ(int16_t(again & 0xFFFF), -30);
    wl::headless::set_frame_insets({});
    // On the right monitor (144 DPI): made at its scale, the scope left after.
    run("c: face [type: 'window offset: 1100x100 size: 100x50] show c");
    EXPECT_EQ(wl::get_client_rect(window_of("c")), (wl::Rect{0, 0, 150, 75}));
    run("d: face [type: 'panel offset: 0x0 size: 100x50] d/parent: c show/in d c/state/1");
    EXPECT_EQ(wl::get_client_rect(window_of("d")), (wl::Rect{0, 0, 150, 75}));
    EXPECT_EQ(gui::dpi_state().scope_depth, 0);
    EXPECT_EQ(gui::dpi_state().dpi, 96) << "back to the active window's";
}

// Fifty children moved by one update of their block: one batch, every
// child in place before the first hears of it.
TEST_F(GuiView, MovesOfOneParentInOneBatch) {
    run("w: face [type: 'window size: 600x100] w/pane: collect [repeat i 50 [keep face compose "
        "[type: 'panel offset: (as-pair i * 10 0) size: 8x8]]] show w");
    bool noticed = false, all_in_place = false;
    std::vector<wl::Hwnd> kids;
    for (int i = 1; i <= 50; i++) {
        run("k: pick w/pane " + std::to_string(i));
        kids.push_back(window_of("k"));
    }
    watcher = [&](wl::Hwnd h, uint32_t m) {
        if (m != wl::wm::move || noticed || std::find(kids.begin(), kids.end(), h) == kids.end()) return;
        noticed = true;
        all_in_place = std::all_of(kids.begin(), kids.end(), [](wl::Hwnd k) { return wl::get_window_rect(k).top == 50; });
    };
    gui::add_window_hook(watch);
    EXPECT_EQ(run("foreach k w/pane [k/offset/y: 50 k/state/2: 2] system/view/platform/update-view w/pane "
                  "collect [foreach k w/pane [keep k/state/2]]"),
              "[" + [] {
                  std::string s;
                  for (int i = 0; i < 50; i++) s += i ? " 0" : "0";
                  return s;
              }() + "]");
    watcher = nullptr;
    EXPECT_TRUE(noticed);
    EXPECT_TRUE(all_in_place);
    EXPECT_EQ(wl::get_window_rect(kids[49]).left, 500);
    // A stale face in the block is skipped, the others move.
    run("k: w/pane/1 system/view/platform/destroy-view k false");
    EXPECT_EQ(run("foreach k next w/pane [k/offset/y: 0 k/state/2: 2] system/view/platform/update-view w/pane "
                  "w/pane/2/offset"),
              "(20, 0)");
    EXPECT_EQ(wl::get_window_rect(kids[1]).top, 0);
}

// A changed `flags` takes no focus: a field not focused stays so, and a
// focused field keeps the focus, even once it is no longer focusable.
TEST_F(GuiView, AFlagsChangeMovesNoFocus) {
    run("w: face [type: 'window size: 200x100] a: face [type: 'field offset: 0x0 size: 80x20 flags: 'focusable] "
        "b: face [type: 'field offset: 0x30 size: 80x20 flags: 'focusable] w/pane: reduce [a b] show w "
        "system/view/platform/show-window w/state/1");
    const wl::Hwnd a = window_of("a");
    wl::set_focus(a);
    ASSERT_EQ(wl::get_focus(), a);
    const struct {
        const char* change;
        const char* why;
    } cases[] = {
        {"b/flags: [focusable password] b/state/2: 2048 system/view/platform/update-view b", "another field's flags"},
        {"a/flags: [focusable password] a/state/2: 2048 system/view/platform/update-view a", "its own flags"},
        {"a/flags: none a/state/2: 2048 system/view/platform/update-view a", "no longer focusable"},
        {"b/flags: none b/offset: 0x40 b/state/2: 2050 system/view/platform/update-view w/pane", "in a deferred pass"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.change), "none") << c.why;
        EXPECT_EQ(wl::get_focus(), a) << c.why;
    }
    EXPECT_EQ(run("b/state/2"), "0");
}

// A handler's event may take the face's window away mid-pass: a radio
// turned off tells its parent, whose change event here destroys the
// radio's view. The handlers after it leave the old window alone (the
// visibility one would show the freed window again until its close).
TEST_F(GuiView, HandlersStopOnceAnEventTookTheFacesWindow) {
    run("w: face [type: 'window size: 100x100] rad: face [type: 'radio offset: 0x0 size: 60x20 data: true "
        "actors: make object! [on-change: func [f e] [system/view/platform/destroy-view f false]]] "
        "other: face [type: 'panel offset: 0x40 size: 10x10] w/pane: reduce [rad other] show w "
        "system/view/platform/show-window w/state/1");
    const wl::Hwnd r = window_of("rad"), other = window_of("other");
    run("rad/visible?: false rad/state/2: 512 system/view/platform/update-view rad");
    ASSERT_FALSE(wl::is_window_visible(r));
    // data (bit 7) runs before visible? (bit 9).
    EXPECT_EQ(run("rad/data: false rad/visible?: true rad/state/2: 640 system/view/platform/update-view rad rad/state"),
              "none");
    EXPECT_TRUE(wl::is_window(r)) << "its close is still to come";
    EXPECT_FALSE(wl::is_window_visible(r)) << "not shown again";
    // In a block: the destroyed face is passed over, the next one is updated.
    run("rad/state: none show/in rad w/state/1 rad/data: true");
    const wl::Hwnd r2 = window_of("rad");
    EXPECT_EQ(run("rad/data: false rad/offset: 0x20 rad/state/2: 130 other/offset: 20x50 other/state/2: 2 "
                  "system/view/platform/update-view w/pane reduce [rad/state other/state/2]"),
              "[none 0]");
    EXPECT_EQ(wl::get_window_rect(r2).top, 0) << "the freed window is not moved";
    EXPECT_EQ(wl::get_window_rect(other).left, 20);
    while (gui::do_events(true)) {
    }
    EXPECT_FALSE(wl::is_window(r));
    EXPECT_FALSE(wl::is_window(r2));
}

// The size of a text as a face shows it: a base, rich-text, window or
// panel face with a window lays it out within its client width; a text
// face, or one without a window, on one line; tabs stop every 8 spaces;
// sizes are in face units at any scale.
TEST_F(GuiView, SizeTextWrapsWithinTheClientOfContainers) {
    run("w: face [type: 'window size: 200x100] b: face [type: 'base offset: 0x0 size: 40x40 color: 1.2.3] "
        "w/pane: reduce [b] show w "
        "long: {one two three four five} size: func [f t] [system/view/platform/size-text f t] "
        "line: size make face! [type: 'text] long wrapped: size b long");
    EXPECT_EQ(run("reduce [line/x > 40 wrapped/x <= 40 wrapped/y >= (2 * line/y)]"), "[true true true]");
    EXPECT_EQ(run("reduce [(size w long) = line (size make face! [type: 'base] long) = line]"), "[true true]")
        << "the window is wider than the line; a base without a window has no limit";
    EXPECT_EQ(run("t: size make face! [type: 'text] \"^-x\" e: size make face! [type: 'text] \"        x\" "
                  "reduce [t/y = e/y 1 >= absolute t/x - e/x]"),
              "[true true]");
    // At 144 DPI the default font has 1.5 times the pixels: the size in face
    // units stays (within the rounding of glyph widths), not 1.5 times.
    gui::set_dpi(144);
    gui::set_default_font(0);
    EXPECT_EQ(run("s: size make face! [type: 'text] long reduce [2 >= absolute s/x - line/x 1 >= absolute s/y - line/y]"),
              "[true true]")
        << run("reduce [s line]");
    gui::set_dpi(96);
    gui::set_default_font(0);
}

// Window procedures throwing as a view is destroyed (x and y: windows of
// faces outside the panes, whose procedures still hear their teardown):
// every face of the tree is still torn down (windows gone or hidden,
// states none), the view's loop ends, and the first error is the one
// raised.
TEST_F(GuiView, TeardownCompletesWhenAProcedureThrows) {
    run("w: face [type: 'window size: 80x50] p1: face [type: 'panel offset: 0x0 size: 20x20] "
        "g: face [type: 'panel offset: 0x0 size: 5x5] p2: face [type: 'panel offset: 30x0 size: 20x20] "
        "p1/pane: reduce [g] w/pane: reduce [p1 p2] show w "
        "x: face [type: 'panel size: 2x2] show/in x p1/state/1 y: face [type: 'panel size: 2x2] show/in y p2/state/1");
    const wl::Hwnd w = window_of("w"), p1 = window_of("p1"), g = window_of("g"), p2 = window_of("p2");
    const wl::Hwnd x = window_of("x"), y = window_of("y");
    const int32_t exits = gui::input_state().pending_exits, depth = gui::input_state().loop_depth;
    watcher = [&](wl::Hwnd h, uint32_t m) {
        if (m == wl::wm::destroy && h == x) fire(ErrorId::script_face_type, cell::integer(1));
        if (m == wl::wm::destroy && h == y) fire(ErrorId::script_invalid_facet_type, cell::integer(2));
    };
    gui::add_window_hook(watch);
    EXPECT_EQ(run("system/view/platform/destroy-view w true"), "error face-type");
    watcher = nullptr;
    EXPECT_EQ(run("reduce [w/state p1/state g/state p2/state]"), "[none none none none]");
    for (wl::Hwnd h : {p1, g, p2, x, y}) EXPECT_FALSE(wl::is_window(h));
    EXPECT_FALSE(wl::is_window_visible(w));
    EXPECT_FALSE(gui::backend_window(w)) << "the window let go of its face";
    EXPECT_EQ(gui::input_state().pending_exits, exits + 1) << "its loop ends";
    gui::input_state().pending_exits = exits;  // no loop runs here to take it
    gui::input_state().loop_depth = depth;
    EXPECT_EQ(run("1 + 1"), "2") << "the language goes on";
    while (gui::do_events(true)) {
    }
    EXPECT_FALSE(wl::is_window(w));
}

// A freed child is out of sight at once, long before its posted close is
// handled; the tree under it loses its faces' windows with it.
TEST_F(GuiView, FreedChildrenHideAtOnce) {
    run("w: face [type: 'window size: 50x50 color: 255.255.255] "
        "c: face [type: 'panel offset: 10x10 size: 20x20 color: 255.0.0] "
        "g: face [type: 'panel offset: 0x0 size: 5x5 color: 0.255.0] c/pane: reduce [g] w/pane: reduce [c] show w "
        "system/view/platform/show-window w/state/1");
    const wl::Hwnd w = window_of("w"), c = window_of("c"), g = window_of("g");
    wl::paint_pending(w);
    EXPECT_EQ(wl::get_pixel(w, {15, 15}), 0xFFFF0000u);
    run("remove w/pane system/view/platform/destroy-view c false");
    wl::paint_pending(w);
    EXPECT_EQ(wl::get_pixel(w, {15, 15}), 0xFFFFFFFFu) << "hidden at once";
    EXPECT_EQ(run("reduce [c/state g/state]"), "[none none]");
    EXPECT_FALSE(gui::backend_window(g)) << "no face behind it any more";
    // Each face slot was freed once: two new entries take two places.
    EXPECT_NE(slot_table::add(none::value), slot_table::add(none::value));
    while (gui::do_events(true)) {
    }
    EXPECT_FALSE(wl::is_window(c));
    EXPECT_FALSE(wl::is_window(g));
    EXPECT_TRUE(wl::is_window(w));
}

// Destroying the view of a window that owns a blocking loop ends that loop
// only: the outer loop goes on until its own window's view goes.
TEST_F(GuiView, DestroyingAViewEndsOnlyItsLoop) {
    run("outer: face [type: 'window size: 50x50 rate: 10] inner: face [type: 'window size: 50x50] "
        "show outer show inner");
    static std::vector<std::string> log;
    static GuiView* self;
    self = this;
    log.clear();
    gui::awake = [](gui::SharedEvent& e) {
        if (e.type != gui::evt::time) return false;
        const wl::Hwnd h = e.message->hwnd;
        if (h == self->window_of("outer") && log.empty()) {
            log.push_back("inner loop");
            wl::set_timer(self->window_of("inner"), 1, 10, gui::timer_proc);
            gui::do_events(false);
            log.push_back("inner loop ended");
        } else if (h == self->window_of("inner")) {
            self->run("system/view/platform/destroy-view inner true");
        } else if (h == self->window_of("outer")) {
            log.push_back("outer goes on");
            self->run("system/view/platform/destroy-view outer true");
        }
        return false;
    };
    gui::do_events(false);
    log.push_back("outer loop ended");
    EXPECT_EQ(log, (std::vector<std::string>{"inner loop", "inner loop ended", "outer goes on", "outer loop ended"}));
    EXPECT_EQ(gui::input_state().loop_depth, 0);
    EXPECT_EQ(gui::input_state().pending_exits, 0);
}

}  // namespace

namespace {

// A base window's presses: nested ones capture once and need as many
// releases; a count left from a capture lost elsewhere starts again. Its
// cursor shows over its client area only; its own scroll bars send
// `scroll`; it erases nothing.
TEST_F(GuiView, BaseWindowsPressesCursorsAndScrolls) {
    run("w: face [type: 'window size: 100x100] b: face [type: 'base offset: 10x10 size: 50x50 color: 1.2.3 "
        "options: [cursor: hand]] w/pane: reduce [b] show w system/view/platform/show-window w/state/1");
    const wl::Hwnd b = window_of("b");
    const wl::WindowData* d = wl::window_data(b);
    wl::send_message(b, wl::wm::lbuttondown);
    wl::send_message(b, wl::wm::lbuttondown);
    EXPECT_EQ(wl::get_capture(), b);
    EXPECT_EQ(d->captures, 2);
    wl::send_message(b, wl::wm::lbuttonup);
    EXPECT_EQ(wl::get_capture(), b) << "one press still holds it";
    wl::send_message(b, wl::wm::lbuttonup);
    EXPECT_EQ(wl::get_capture(), 0u);
    wl::send_message(b, wl::wm::lbuttondown);
    wl::release_capture();  // taken away elsewhere
    wl::send_message(b, wl::wm::lbuttondown);
    EXPECT_EQ(wl::get_capture(), b) << "the stale count started again";
    EXPECT_EQ(d->captures, 1);
    wl::send_message(b, wl::wm::lbuttonup);
    EXPECT_EQ(wl::get_capture(), 0u);
    // The cursor: shown over the client area once the hit test found it there.
    EXPECT_EQ(wl::get_long(b, gui::slot::cursor), int32_t(wl::idc::hand));
    wl::headless::move(wl::client_to_screen(b, {5, 5}));
    while (gui::do_events(true)) {
    }
    EXPECT_EQ(uint32_t(wl::get_long(b, gui::slot::cursor)), wl::idc::hand | gui::cursor_over_base);
    EXPECT_EQ(wl::headless::cursor_shown(), wl::Cursor(wl::idc::hand));
    EXPECT_EQ(wl::send_message(b, wl::wm::erasebkgnd), 1);
    static int scrolls;
    scrolls = 0;
    gui::awake = [](gui::SharedEvent& e) {
        if (e.type == gui::evt::scroll) scrolls++;
        return false;
    };
    wl::send_message(b, wl::wm::vscroll, 1, 0);
    wl::send_message(b, wl::wm::vscroll, 1, 12345);  // a control's: not the face's own
    EXPECT_EQ(scrolls, 1);
}

// A container's background: its colour, its image stretched over it.
TEST_F(GuiView, ContainerBackgroundsStretchTheirImage) {
    run("img: make image! [2x1 0.0.255] poke img 2 255.0.0 "
        "w: face [type: 'window size: 40x20 color: 0.255.0] p: face [type: 'panel offset: 0x0 size: 20x10 image: img] "
        "w/pane: reduce [p] show w system/view/platform/show-window w/state/1");
    wl::paint_pending(window_of("w"));
    const wl::Hwnd w = window_of("w");
    EXPECT_EQ(wl::get_pixel(w, {2, 5}), 0xFF0000FFu) << "the left pixel stretched";
    EXPECT_EQ(wl::get_pixel(w, {17, 5}), 0xFFFF0000u) << "the right pixel stretched";
    EXPECT_EQ(wl::get_pixel(w, {30, 5}), 0xFF00FF00u) << "the window's colour";
}

}  // namespace

namespace {

// A base face whose colour turns transparent becomes layered in place: the
// same window, with its children and its place among its siblings.
TEST_F(GuiView, ABaseTurningTransparentKeepsItsWindow) {
    run("w: face [type: 'window size: 100x100] b: face [type: 'base offset: 10x10 size: 50x50 color: 1.2.3] "
        "c: face [type: 'panel offset: 5x5 size: 10x10 color: 0.0.0] s: face [type: 'panel offset: 0x0 size: 5x5] "
        "b/pane: reduce [c] w/pane: reduce [b s] show w");
    const wl::Hwnd b = window_of("b"), c = window_of("c");
    const std::vector<wl::Hwnd> order = wl::children(window_of("w"));
    EXPECT_FALSE(wl::get_ex_style(b) & wl::ws_ex::layered);
    run("b/color: 1.2.3.128 b/state/2: 32 system/view/platform/update-view b");
    EXPECT_EQ(window_of("b"), b);
    EXPECT_TRUE(wl::get_ex_style(b) & wl::ws_ex::layered);
    EXPECT_EQ(wl::children(b), (std::vector<wl::Hwnd>{c}));
    EXPECT_EQ(wl::children(window_of("w")), order);
    EXPECT_EQ(run("b/state/2"), "0");
}

}  // namespace

namespace {

// A layered base renders at most once a frame (16.6 ms): a second change
// within it is rendered when the frame is due, not lost; sizes in a row
// render once, when they pause.
TEST_F(GuiView, LayeredBasesRenderOnceAFrame) {
    run("w: face [type: 'window size: 60x40 color: 255.255.255] "
        "b: face [type: 'base offset: 10x10 size: 20x20 color: 255.0.0.128] w/pane: reduce [b] show w "
        "system/view/platform/show-window w/state/1");
    const wl::Hwnd w = window_of("w"), b = window_of("b");
    auto settle = [&] {
        while (gui::do_events(true)) {
        }
        wl::paint_pending(w);
    };
    clock.advance_ms(100);
    settle();
    EXPECT_EQ(wl::get_pixel(w, {15, 15}), 0xFFFF8080u) << "half red over white";
    run("b/color: 0.0.255.128 b/state/2: 32 system/view/platform/update-view b");
    settle();
    EXPECT_EQ(wl::get_pixel(w, {15, 15}), 0xFF8080FFu) << "a frame later: blue";
    run("b/color: 0.255.0.128 b/state/2: 32 system/view/platform/update-view b");
    settle();
    EXPECT_EQ(wl::get_pixel(w, {15, 15}), 0xFF8080FFu) << "within the frame: not yet";
    clock.advance_ms(17);
    settle();
    EXPECT_EQ(wl::get_pixel(w, {15, 15}), 0xFF80FF80u) << "when the frame is due: green";
    // Sizes in a row: rendered once they pause.
    clock.advance_ms(100);
    for (int i = 0; i < 5; i++) {
        wl::set_window_pos(b, 0, 0, 0, 21 + i, 20, wl::swp::nomove | wl::swp::nozorder);
        clock.advance_ms(5);
        settle();
    }
    EXPECT_EQ(wl::get_pixel(w, {33, 15}), 0xFFFFFFFFu) << "still the old size's pixels";
    clock.advance_ms(17);
    settle();
    EXPECT_EQ(wl::get_pixel(w, {33, 15}), 0xFF80FF80u) << "the last size rendered";
}

}  // namespace
