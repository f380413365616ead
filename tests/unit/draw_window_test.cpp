// Drawing into windows on the headless port: faces painted by their paint
// message, a bad draw block reported once with what came before presented,
// the `drawing` event and draw-face, the DPI scale, see-through children,
// and the render record's read-back and resizing.
#include "boot/start.h"
#include "interpreter/trace.h"
#include "runtime/console.h"
#include "runtime/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/handle.h"
#include "runtime/resources.h"
#include "runtime/stack.h"
#include "support.h"
#include "view/backend/classes.h"
#include "view/backend/draw/pass.h"
#include "view/backend/events.h"
#include "view/backend/face_access.h"
#include "view/backend/language.h"
#include "view/backend/render/device.h"
#include "view/backend/window_proc.h"
#include "view/backend/wl/headless.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace oru;
using namespace oru::wl;

namespace {

// A class standing in for base faces: its paint is the face's paint.
LResult base_proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    // The paint goes to the face painter, and the comma operator then returns 0.
    if (m == wm::paint) return gui::draw::paint_window(h), 0;
    // Reports the erase as done with 1 instead of passing it on to def_window_proc.
    if (m == wm::erasebkgnd) return 1;
    return def_window_proc(h, m, wp, lp);
}

// Everything the runtime prints while it lives.
class Printed {
public:
    // Sends console output to an anonymous temporary file while the object lives; the tests scope
    // each Printed in a block so that capture ends with the block.
    Printed() : file_(std::tmpfile()) { console::set_output_fd(fileno(file_)); }
    ~Printed() {
        // Puts output back on descriptor 1 before the file is closed, so later prints never go to
        // a closed descriptor.
        console::set_output_fd(1);
        std::fclose(file_);
    }
    std::string text() {
        // Flushes and rewinds before reading, so the text holds everything written since
        // construction, not only what came after an earlier call.
        std::fflush(file_);
        std::string all;
        char buf[4096];
        std::rewind(file_);
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) all.append(buf, n);
        return all;
    }

private:
    FILE* file_;
};

// How many times the text holds `what`.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Searching again from at + 1 counts overlapping occurrences too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Each test starts the language and the headless port in SetUp and shuts both down in TearDown;
// faces are built through the language with run and window.
class DrawWindow : public ::testing::Test {
protected:
    ManualClock clock;
    Cell* base = nullptr;

    void start(int32_t dpi) {
        test::start_language();
        // The stack position after the language starts; run resets the stack to it before and
        // after each evaluation, so one script's leftovers never reach the next.
        base = stack::top;
        // One headless screen named main at the given DPI, which is the only thing DrawWindowAt144
        // changes.
        init(headless::make({{0, "main", {0, 0, 800, 600}, {0, 0, 800, 600}, dpi}}), &clock);
        // OruWindow's background is class_grey, which top-level windows without a colour show;
        // OruPanel's background is 0, and a panel child lets its parent show through, as
        // ASeeThroughChild checks.
        register_class({"OruWindow", cs::dblclks, gui::window_proc, 0, 0xFFF0F0F0});
        register_class({"OruPanel", cs::dblclks, gui::window_proc, 0, 0});
        register_class({"TestBase", 0, base_proc, 0, 0});
        gui::reset_input_state();
        gui::install_language_side();
        // awake appends each event's type to log and returns none; make-face builds a face object
        // whose fields all start empty.
        run(R"(
            log: copy []
            system/view/awake: func [event /with face] [append log event/type none]
            make-face: func [kind] [
                make object! [
                    type: kind offset: 0x0 size: 0x0 text: none image: none color: none menu: none
                    data: none enabled?: true visible?: true selected: none flags: none options: none
                    parent: none pane: copy [] state: none rate: none edge: none para: none font: none
                    actors: none extra: none draw: none
                ]
            ]
        )");
    }
    void SetUp() override { start(96); }
    void TearDown() override {
        shutdown();
        runtime_shutdown();
    }

    Cell run(const std::string& text) {
        stack::top = stack::arguments = base;
        // Frames are saved and restored around the evaluation, so an error thrown with frames
        // still open does not corrupt the next run.
        CallFrame* frames = stack::frame_top;
        Cell r = none_value();
        try {
            EXPECT_EQ(test::evaluate(text), 0u) << text;
            // The value is read from the argument slot; after an error the none cell set above is
            // returned instead.
            r = *stack::arguments;
        } catch (const SystemThrow&) {
            ADD_FAILURE() << text << ": error " << int(pending_error.id);
        }
        stack::frame_top = frames;
        stack::arguments = stack::top = base;
        return r;
    }
    static Cell none_value() { return cell::make(type::none, 0, 0, 0); }

    // A window of the class with a face in `word`, made by `spec` (fields
    // set after make-face): the face's state starts with the window's
    // handle and the window's face slot names the face.
    Hwnd window(const std::string& word, const std::string& type, const std::string& cls, Hwnd parent, Rect r,
                const std::string& spec) {
        // Only a window with a parent gets ws::child; one with no parent is top-level.
        const uint32_t style = ws::visible | (parent ? uint32_t(ws::child) : 0u);
        Hwnd h = create_window(0, cls, word, style, r.left, r.top, r.width(), r.height(), parent);
        // The state block must exist before its first slot is overwritten below with the window
        // handle.
        run(word + ": make-face '" + type + " " + word + "/state: reduce [none 0 none false] " + spec);
        const Cell face = run(word);
        Cell* st = gui::face::field(face, gui::face::state);
        *block::rs_abs_at_for_write(*st, 0) = handle::make(h, handle::klass::window);
        // The window's face slot keeps the face's slot-table index, linking handle to face just as
        // the state block links face to handle.
        set_long(h, gui::face::face_slot, slot_table::add(face));
        return h;
    }
    void drain() {
        // Repeats until do_events reports nothing handled, so every pending paint has run before
        // pixels are read.
        while (gui::do_events(true)) {
        }
    }
    static uint32_t pixel(Hwnd h, int32_t x, int32_t y) { return get_pixel(h, {x, y}); }
};

// ARGB values as get_pixel returns them: the language colour 0.0.255 reads back as 0xFF0000FF.
constexpr uint32_t blue = 0xFF0000FF, green = 0xFF00FF00, red = 0xFFFF0000, class_grey = 0xFFF0F0F0;

TEST_F(DrawWindow, FacesArePaintedByTheirPaintMessage) {
    Hwnd top = window("win", "window", "OruWindow", 0, {0, 0, 100, 100}, "win/draw: [pen off fill-pen 0.0.255 box 10x10 20x20]");
    Hwnd panel = window("pan", "panel", "OruPanel", top, {50, 50, 80, 80},
                        "pan/color: 255.0.0 pan/draw: [pen off fill-pen 0.255.0 box 0x0 5x5]");
    drain();
    EXPECT_EQ(pixel(top, 15, 15), blue);
    EXPECT_EQ(pixel(top, 5, 5), class_grey) << "a top-level without a colour takes its class's background";
    EXPECT_EQ(pixel(panel, 2, 2), green);
    EXPECT_EQ(pixel(panel, 10, 10), red);
    // Painting again after a change of the block.
    run("win/draw: [pen off fill-pen 255.0.0 box 30x30 40x40]");
    invalidate_rect(top, nullptr, false);
    drain();
    EXPECT_EQ(pixel(top, 35, 35), red);
    EXPECT_EQ(pixel(top, 15, 15), class_grey);
}

TEST_F(DrawWindow, ABadBlockPrintsOneReportAndWhatCameBeforeIsPresented) {
    Hwnd top = window("win", "window", "OruWindow", 0, {0, 0, 60, 60},
                      "win/draw: [pen off fill-pen 0.0.255 box 0x0 10x10 foo box 20x20 30x30]");
    {
        // The first paint's report lands in this throwaway capture, so the count below sees a
        // single paint.
        Printed quiet;
        drain();
    }
    // One paint, one report.
    invalidate_rect(top, nullptr, false);
    std::string out;
    {
        Printed printed;
        drain();
        run("print {one line}");
        out = printed.text();
    }
    // Each print reaches every printer the test runtimes installed: one
    // report is as many copies as one printed line.
    EXPECT_EQ(count(out, "*** Script Error: DRAW - invalid input at:"), count(out, "one line")) << out;
    // The box before the bad word foo is drawn; the box after it is not.
    EXPECT_EQ(pixel(top, 5, 5), blue);
    EXPECT_EQ(pixel(top, 25, 25), class_grey);
    // Nothing escaped: the loop and the language go on.
    EXPECT_EQ(test::ascii(run("mold 1 + 1")), "2");
    // Silent, nothing is printed.
    run("system/view/silent?: true");
    invalidate_rect(top, nullptr, false);
    Printed printed;
    drain();
    // With silent? set nothing is printed, yet the good part of the block is still drawn.
    EXPECT_EQ(printed.text(), "");
    EXPECT_EQ(pixel(top, 5, 5), blue);
}

TEST_F(DrawWindow, AnImageTheBackgroundCannotDrawEndsThePassAsABlockError) {
    // A 40000-pixel-wide image used as the window's background cannot be drawn, and the pass
    // reports it as a block error.
    run("huge: make image! 40000x1");
    Hwnd top = window("win", "window", "OruWindow", 0, {0, 0, 40, 40},
                      "win/image: huge win/draw: [pen off fill-pen 0.0.255 box 0x0 10x10]");
    {
        Printed quiet;
        drain();
    }
    invalidate_rect(top, nullptr, false);
    std::string out;
    {
        Printed printed;
        drain();
        run("print {one line}");
        out = printed.text();
    }
    EXPECT_EQ(count(out, "not enough memory"), count(out, "one line")) << out;
    EXPECT_EQ(pixel(top, 5, 5), class_grey) << "the block is not drawn";
    // The pass was closed: the next paint draws.
    run("win/image: none");
    invalidate_rect(top, nullptr, false);
    drain();
    // The box appears once the image is gone, showing the failed pass was closed.
    EXPECT_EQ(pixel(top, 5, 5), blue);
}

TEST_F(DrawWindow, DrawFaceDrawsDuringTheDrawingEventAndNothingAfter) {
    Hwnd top = window("win", "window", "OruWindow", 0, {0, 0, 80, 80}, "win/color: 255.255.255");
    Hwnd b = window("b", "base", "TestBase", top, {10, 10, 50, 50}, "b/color: 255.255.255");
    // On drawing, awake calls draw-face three times on b: a good block, one that ends in the bad
    // word no-command after its box, and one with no pens of its own.
    run(R"(system/view/awake: func [event /with face] [
        append log event/type
        if event/type = 'drawing [
            system/view/platform/draw-face b [pen off fill-pen 0.0.255 box 0x0 10x10]
            system/view/platform/draw-face b [fill-pen 0.255.0 box 10x0 20x10 no-command]
            system/view/platform/draw-face b [box 20x0 30x10]
        ]
        none
    ])");
    std::string out;
    {
        Printed printed;
        drain();
        run("print {one line}");
        out = printed.text();
    }
    // The log holds one drawing event and nothing else from the drain.
    EXPECT_EQ(test::ascii(run("mold log")), "[drawing]");
    EXPECT_EQ(pixel(b, 5, 5), blue);
    // The second block's box is drawn before its bad word is reached.
    EXPECT_EQ(pixel(b, 15, 5), green);
    EXPECT_EQ(pixel(b, 25, 5), green) << "the pass's state carries from one draw-face to the next";
    // The single bad word gives a single report.
    EXPECT_EQ(count(out, "*** Script Error"), count(out, "one line")) << out;
    EXPECT_EQ(get_long(b, gui::slot::draw_state), 0) << "the drawing slot is cleared when the pass ends";
    // After the event no pass is open: draw-face draws nothing.
    run("system/view/platform/draw-face b [pen off fill-pen 255.0.0 box 0x0 40x40]");
    // draw-face after the event leaves b as painted: blue stays at 5,5 and white at 35,35.
    EXPECT_EQ(pixel(b, 5, 5), blue);
    EXPECT_EQ(pixel(b, 35, 35), 0xFFFFFFFFu);
}

TEST_F(DrawWindow, ASeeThroughChildShowsNoTraceOfItsLastFrame) {
    Hwnd top = window("win", "window", "OruWindow", 0, {0, 0, 80, 80}, "win/color: 0.255.0");
    Hwnd child = window("c", "base", "OruPanel", top, {20, 20, 60, 60}, "c/draw: [pen off fill-pen 0.0.255 box 0x0 10x10]");
    drain();
    EXPECT_EQ(pixel(child, 5, 5), blue);
    EXPECT_EQ(pixel(child, 25, 25), green) << "the parent shows through";
    run("c/draw: [pen off fill-pen 0.0.255 box 20x20 30x30]");
    // Repainting only the child also refreshes the parent behind it, so the old box disappears.
    invalidate_rect(child, nullptr, false);
    drain();
    EXPECT_EQ(pixel(child, 5, 5), green) << "no trace of the last frame";
    EXPECT_EQ(pixel(child, 25, 25), blue);
}

TEST_F(DrawWindow, AFacesTextIsDrawnInItsBoxByItsPara) {
    // Its colour from its font, placed by the para: centred and at the bottom.
    run("p: make object! [align: 'center v-align: 'bottom wrap?: false] "
        "f: make object! [name: none size: 12 style: none color: 0.0.255 state: none]");
    Hwnd top = window("win", "window", "OruWindow", 0, {0, 0, 100, 60}, "win/color: 255.255.255");
    Hwnd b = window("b", "base", "TestBase", top, {0, 0, 100, 60},
                    "b/size: 100x60 b/text: {MMM} b/font: f b/para: p b/color: 255.255.255");
    drain();
    // Bounds of every non-white pixel; left starts past the right edge and right and bottom below
    // zero, so the first hit sets all three.
    int32_t left = 100, right = -1, bottom = -1;
    for (int32_t y = 0; y < 60; y++)
        for (int32_t x = 0; x < 100; x++) {
            const uint32_t p = pixel(b, x, y);
            if (p == 0xFFFFFFFFu) continue;
            // Blue over white: full blue, red and green alike.
            EXPECT_TRUE((p & 0xFF) == 0xFF && ((p >> 16) & 0xFF) == ((p >> 8) & 0xFF)) << std::hex << p;
            left = std::min(left, x), right = std::max(right, x), bottom = std::max(bottom, y);
        }
    ASSERT_GE(right, 0) << "the text is drawn";
    // Text centred in pixels 0..99 has left + right near 99; the tolerance of 3 allows for
    // rounding and glyph side bearings.
    EXPECT_LE(std::abs((left + right) - 99), 3) << left << ".." << right << " centred";
    EXPECT_GE(bottom, 50) << "at the bottom";
}

TEST_F(DrawWindow, ReadBackIsTheWindowsPixelsAndFollowsItsSize) {
    Hwnd top = window("win", "window", "OruWindow", 0, {0, 0, 40, 30}, "win/draw: [pen off fill-pen 0.0.255 box 0x0 10x10]");
    Hwnd bare = create_window(0, "OruWindow", "bare", ws::visible, 0, 0, 10, 10, 0);
    // A window that has never been painted has no render record, so read_back returns null.
    EXPECT_EQ(gui::render::read_back(bare), nullptr) << "no record";
    drain();
    cairo_surface_t* copy = gui::render::read_back(top);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(copy), 40);
    EXPECT_EQ(cairo_image_surface_get_height(copy), 30);
    uint32_t first;
    // The first pixel is the top-left corner of the box, so it must be blue.
    std::memcpy(&first, cairo_image_surface_get_data(copy), 4);
    EXPECT_EQ(first, blue);
    move_window(top, 0, 0, 60, 50);
    drain();
    copy = gui::render::read_back(top);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(copy), 60);
    Printed printed;
    // A 40000-pixel width makes the resize fail; the failure is printed, not thrown.
    gui::render::render_resized(top, 40000, 10);
    EXPECT_EQ(printed.text(), "resizing failed\n");
}

// Whether a paint may leave a base face's `drawing` event out: only while
// the dispatch is the library's own and nothing on the face's way up has an
// actor for it. The library's awake is still known after its nodes move.
TEST(DrawingEventSkip, OnlyTheLibrarysOwnDispatchLetsAPaintLeaveTheEventOut) {
    test::start_language();
    // Under ORU_EVAL_GENERAL=1 every event is sent: the choice is tested off it.
    const u32 chosen = interpreter::roads_chosen_off;
    // The saved road setting is cleared here so roads are chosen normally, and it is put back at
    // the end.
    interpreter::roads_chosen_off = 0;
    Cell* base = stack::top;
    auto observable = [&](const std::string& text) {
        EXPECT_EQ(test::run_text(base, text, "{done}"), "done") << text;
        return gui::drawing_observable(*context::global_slot(symbol::make("f")));
    };
    // own keeps the library's awake so it can be restored; with it in place and no actors, the
    // paint may leave the event out.
    EXPECT_FALSE(observable("f: make face! [type: 'base] own: :system/view/awake"));
    EXPECT_TRUE(observable("system/view/awake: func [event /with face] [none] recycle"));
    EXPECT_FALSE(observable("system/view/awake: :own recycle"));
    collector::compact_nodes();
    // Compaction moves nodes, yet the library's awake is still recognised.
    EXPECT_FALSE(observable("recycle"));
    interpreter::roads_chosen_off = interpreter::all_roads;
    EXPECT_TRUE(observable("recycle")) << "the general road sends every event";
    interpreter::roads_chosen_off = 0;
    // An on-drawing function on the parent makes the event observable; set to a non-function it no
    // longer counts.
    EXPECT_TRUE(observable("f/parent: make face! [type: 'window actors: make object! [on-drawing: func [f e] []]]"));
    EXPECT_FALSE(observable("f/parent/actors/on-drawing: 1"));
    // With capturing? on, an on-detect actor on the way up makes the event observable.
    EXPECT_TRUE(observable("system/view/capturing?: true f/parent/actors: make object! [on-detect: func [f e] []]"));
    EXPECT_FALSE(observable("system/view/capturing?: false"));
    EXPECT_TRUE(observable("f/parent/parent: f/parent")) << "a parent loop the dispatch cannot leave";
    EXPECT_FALSE(observable("f/parent/parent: none"));
    // Moving the first two handler entries to the end makes the dispatch no longer the library's
    // own; the next line removes the two moved entries, and the false result shows the dispatch
    // counts as the library's own again.
    EXPECT_TRUE(observable("append system/view/handlers take/part copy system/view/handlers 2"));
    EXPECT_FALSE(observable("remove/part skip system/view/handlers 14 2"));
    // Reversing in pairs twice gives back the original order.
    EXPECT_TRUE(observable("reverse/skip system/view/handlers 2"));
    EXPECT_FALSE(observable("reverse/skip system/view/handlers 2"));
    EXPECT_TRUE(observable("f/options: [drag-on down]"));
    EXPECT_TRUE(observable("f/options: none system/view/evt-names: [drawing 12]")) << "do-actor fails on that name";
    EXPECT_FALSE(observable("system/view/evt-names: none"));
    EXPECT_FALSE(observable("system/view/evt-names: make hash! [drawing on-drawing] system/view/awake: none"))
        << "no awake: nothing is sent anyway";
    interpreter::roads_chosen_off = chosen;
    runtime_shutdown();
}

class DrawWindowAt144 : public DrawWindow {
protected:
    // 144 DPI scales every unit by 144 / 96 = 1.5.
    void SetUp() override { start(144); }
};

TEST_F(DrawWindowAt144, ABoxOfTenUnitsIsFifteenPixels) {
    Hwnd top = window("win", "window", "OruWindow", 0, {0, 0, 40, 40},
                      "win/color: 255.255.255 win/draw: [pen off fill-pen 255.0.0 box 0x0 10x10]");
    drain();
    int filled = 0;
    for (int32_t y = 0; y < 40; y++)
        for (int32_t x = 0; x < 40; x++) filled += pixel(top, x, y) == red;
    // A 10x10-unit box at 1.5 covers 15 x 15 = 225 pixels, 0 to 14 on each axis.
    EXPECT_EQ(filled, 15 * 15);
    EXPECT_EQ(pixel(top, 14, 14), red);
    EXPECT_EQ(pixel(top, 15, 14), 0xFFFFFFFFu);
}

}  // namespace
