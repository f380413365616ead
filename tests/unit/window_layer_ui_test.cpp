// The window layer's parts for controls, on the headless port with a manual
// clock: non-client areas, scroll bars and their tracking, the caret,
// menus (handles, the bar band, popup tracking) and modal dialogs.
#include "view/backend/wl/headless.h"
#include "view/backend/wl/wl.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>

using namespace oru::wl;

namespace {

struct Seen {
    Hwnd hwnd;
    uint32_t message;
    WParam wparam;
    LParam lparam;
};
std::vector<Seen> seen;
std::function<LResult(Hwnd, uint32_t, WParam, LParam)> behaviour;

LResult recording_proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    if (m != wm::nchittest && m != wm::erasebkgnd && m != wm::setcursor && m != wm::paint) seen.push_back({h, m, wp, lp});
    if (behaviour) {
        LResult r = behaviour(h, m, wp, lp);
        if (r != INT64_MIN) return r;
    }
    return def_window_proc(h, m, wp, lp);
}

class LayerUi : public ::testing::Test {
protected:
    ManualClock clock;
    void SetUp() override {
        init(headless::make(), &clock);
        register_class({"Rec", cs::dblclks, recording_proc, 0, 0xFFFFFFFF});
        seen.clear();
        behaviour = nullptr;
    }
    void TearDown() override {
        behaviour = nullptr;
        shutdown();
    }
    Hwnd top(uint32_t style = 0) { return create_window(0, "Rec", "top", ws::visible | style, 100, 100, 200, 150, 0); }
    Hwnd child(Hwnd parent, int x, int y, int w, int h, uint32_t style = 0, uint32_t ex = 0) {
        return create_window(ex, "Rec", "", ws::child | ws::visible | style, x, y, w, h, parent);
    }
    void pump() {
        Msg m;
        while (peek_message(m, true)) {
            if (m.message == wm::quit) break;
            translate_message(m);
            dispatch_message(m);
        }
    }
    std::vector<Seen> of(Hwnd h, std::initializer_list<uint32_t> wanted) {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.hwnd == h && std::find(wanted.begin(), wanted.end(), s.message) != wanted.end()) out.push_back(s);
        return out;
    }
    // The scroll codes a window heard, with the position of thumb messages.
    std::vector<std::pair<uint32_t, int32_t>> scrolls(Hwnd h) {
        std::vector<std::pair<uint32_t, int32_t>> out;
        for (const Seen& s : of(h, {wm::vscroll, wm::hscroll}))
            out.push_back({uint32_t(s.wparam & 0xFFFF), int32_t(s.wparam >> 16)});
        return out;
    }
    static void press(Point at, int32_t button = 1) {
        input_pointer(at);
        input_button(button, true, at);
    }
    static void release(Point at, int32_t button = 1) { input_button(button, false, at); }
};

TEST_F(LayerUi, NonClientPartsShrinkTheClientAndOffsetIt) {
    Hwnd t = top();
    struct Case {
        uint32_t style, ex;
        Rect client;
        Point origin;  // of the client area in the parent's client coordinates
    } cases[] = {
        {0, 0, {0, 0, 100, 80}, {10, 10}},
        {ws::border, 0, {0, 0, 98, 78}, {11, 11}},
        {0, ws_ex::clientedge, {0, 0, 96, 76}, {12, 12}},
        {ws::border, ws_ex::clientedge, {0, 0, 94, 74}, {13, 13}},
        {ws::vscroll, 0, {0, 0, 83, 80}, {10, 10}},
        {ws::vscroll | ws::hscroll | ws::border, 0, {0, 0, 81, 61}, {11, 11}},
    };
    for (const Case& c : cases) {
        Hwnd w = child(t, 10, 10, 100, 80, c.style, c.ex);
        EXPECT_EQ(get_client_rect(w), c.client) << std::hex << c.style << " " << c.ex;
        EXPECT_EQ(map_window_points(w, t, {0, 0}), c.origin);
        // A client point is the child's, at client coordinates; the border is still the child's.
        EXPECT_EQ(child_at(t, {c.origin.x + 1, c.origin.y + 1}), w);
        EXPECT_EQ(child_at(t, {10, 10}), w);
        destroy_window(w);
    }
    // The bar scales with the window's DPI.
    EXPECT_EQ(scroll_bar_size(96), 17);
    EXPECT_EQ(scroll_bar_size(144), 26);
}

// A port whose screen holds only what was presented: after every paint it
// must equal the buffer, and a step should not send the same pixels twice.
struct ScreenPort : Port {
    std::map<Hwnd, cairo_surface_t*> screens;
    int64_t presented = 0;  // pixels sent
    ~ScreenPort() override {
        for (auto& [h, s] : screens) cairo_surface_destroy(s);
    }
    const char* name() const override { return "screen"; }
    std::vector<Monitor> monitors() override { return {{1, "one", {0, 0, 1000, 800}, {0, 0, 1000, 800}, 96}}; }
    void present(Hwnd h, cairo_surface_t* buffer, const Rect& damage) override {
        cairo_surface_t*& screen = screens[h];
        const int32_t w = cairo_image_surface_get_width(buffer), ht = cairo_image_surface_get_height(buffer);
        if (!screen || cairo_image_surface_get_width(screen) != w || cairo_image_surface_get_height(screen) != ht) {
            if (screen) cairo_surface_destroy(screen);
            screen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, ht);
        }
        cairo_t* cr = cairo_create(screen);
        cairo_rectangle(cr, damage.left, damage.top, damage.width(), damage.height());
        cairo_clip(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, buffer, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        presented += int64_t(damage.width()) * damage.height();
    }
    bool shows_buffer(Hwnd h) {
        cairo_surface_t* b = surface(h);
        cairo_surface_t* s = screens[h];
        if (!b || !s) return false;
        cairo_surface_flush(b);
        cairo_surface_flush(s);
        const int32_t rows = cairo_image_surface_get_height(b), bytes = cairo_image_surface_get_width(b) * 4;
        for (int32_t y = 0; y < rows; y++)
            if (std::memcmp(cairo_image_surface_get_data(b) + size_t(y) * size_t(cairo_image_surface_get_stride(b)),
                            cairo_image_surface_get_data(s) + size_t(y) * size_t(cairo_image_surface_get_stride(s)),
                            size_t(bytes)) != 0)
                return false;
        return true;
    }
};

TEST(LayerPresent, ABarMovedWithItsClientPaintedPresentsEachPixelOnce) {
    auto owned = std::make_unique<ScreenPort>();
    ScreenPort* port = owned.get();
    ManualClock clock;
    init(std::move(owned), &clock);
    register_class({"Fill", 0,
                    [](Hwnd h, uint32_t m, WParam wp, LParam lp) -> LResult {
                        if (m != wm::paint) return def_window_proc(h, m, wp, lp);
                        PaintStruct ps;
                        if (cairo_t* cr = begin_paint(h, ps)) {
                            const double shade = double(get_long(h, 0) % 7) / 7;
                            cairo_set_source_rgb(cr, shade, 0.5, 1 - shade);
                            cairo_paint(cr);
                        }
                        end_paint(h, ps);
                        return 0;
                    },
                    0, 0xFFFFFFFF});
    const Hwnd t = create_window(0, "Fill", "top", ws::visible, 10, 10, 300, 200, 0);
    const Hwnd list =
        create_window(ws_ex::clientedge, "Fill", "", ws::child | ws::visible | ws::vscroll | ws::border, 20, 20, 200, 150, t);
    ScrollBarInfo bar{sif::range | sif::page | sif::pos};
    bar.max = 999;
    bar.page = 20;
    set_scroll_info(list, Bar::vert, bar, true);
    paint_pending(t);
    EXPECT_TRUE(port->shows_buffer(t)) << "first paint";
    const Rect whole = get_window_rect(list);
    for (int32_t step = 1; step <= 3; step++) {
        port->presented = 0;
        set_long(list, 0, step);
        bar.mask = sif::pos;
        bar.pos = step * 100;
        set_scroll_info(list, Bar::vert, bar, true);
        invalidate_rect(list, nullptr, false);
        paint_pending(t);
        EXPECT_TRUE(port->shows_buffer(t)) << "step " << step;
        EXPECT_LE(port->presented, int64_t(whole.width()) * whole.height()) << "step " << step;
    }
    // The bar alone: its strip and the borders, not the client area.
    port->presented = 0;
    bar.pos = 700;
    set_scroll_info(list, Bar::vert, bar, true);
    paint_pending(t);
    EXPECT_TRUE(port->shows_buffer(t));
    const Rect client = get_client_rect(list);
    EXPECT_LE(port->presented, int64_t(whole.width()) * whole.height() - int64_t(client.width()) * client.height());
    shutdown();
}

TEST_F(LayerUi, ClicksOnTheClientArriveInClientCoordinatesAndOnTheBorderAsNonClient) {
    Hwnd t = top();
    Hwnd w = child(t, 10, 10, 100, 80, ws::border, ws_ex::clientedge);
    pump();
    seen.clear();
    headless::click({100 + 13 + 5, 100 + 13 + 6});
    headless::click({100 + 10, 100 + 10});
    pump();
    auto got = of(w, {wm::lbuttondown, wm::nclbuttondown});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, wm::lbuttondown);
    EXPECT_EQ(got[0].lparam, LParam(5 | (6 << 16)));
    EXPECT_EQ(got[1].message, wm::nclbuttondown);
    EXPECT_EQ(got[1].wparam, WParam(ht_border));
}

TEST_F(LayerUi, ScrollInfoClampsLikeTheSystemAndShowsOrHidesTheBar) {
    Hwnd t = top();
    Hwnd w = child(t, 0, 0, 100, 100);
    struct Case {
        const char* what;
        ScrollBarInfo in;
        int32_t pos;
        uint32_t page;
        bool shown;
    } cases[] = {
        {"pos past max - page + 1", {sif::all, 0, 100, 10, 95, 0}, 91, 10, true},
        {"page 0 counts as 1", {sif::all, 0, 100, 0, 200, 0}, 100, 0, true},
        {"below min", {sif::all, 5, 50, 10, -3, 0}, 5, 10, true},
        {"page larger than the range", {sif::all, 0, 9, 50, 4, 0}, 0, 10, false},
        {"no range", {sif::all, 0, 0, 0, 0, 0}, 0, 0, false},
        {"disable_no_scroll keeps it", {sif::all | sif::disable_no_scroll, 0, 9, 50, 4, 0}, 0, 10, true},
        {"scrollable again", {sif::range | sif::page, 0, 99, 10, 0, 0}, 0, 10, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set_scroll_info(w, Bar::vert, c.in, true), c.pos) << c.what;
        ScrollBarInfo out{sif::all};
        ASSERT_TRUE(get_scroll_info(w, Bar::vert, out)) << c.what;
        EXPECT_EQ(out.pos, c.pos) << c.what;
        EXPECT_EQ(out.page, c.page) << c.what;
        EXPECT_EQ(bool(get_style(w) & ws::vscroll), c.shown) << c.what;
        EXPECT_EQ(get_client_rect(w).width(), c.shown ? 83 : 100) << c.what;
    }
    // Showing and hiding tell the window its new client size.
    seen.clear();
    show_scroll_bar(w, Bar::horz, true);
    auto sizes = of(w, {wm::size});
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].lparam, LParam(83 | (83 << 16)));
    // A scroll-bar control's own bar: kept, clamped, no style of its own.
    EXPECT_EQ(set_scroll_info(w, Bar::ctl, {sif::range | sif::pos, 0, 70000, 0, 90000, 0}, false), 70000);
    ScrollBarInfo ctl{sif::range | sif::pos | sif::track_pos};
    ASSERT_TRUE(get_scroll_info(w, Bar::ctl, ctl));
    EXPECT_EQ(ctl.max, 70000);
    EXPECT_EQ(ctl.track, 70000);
    EXPECT_FALSE(get_scroll_info(t, Bar::vert, ctl)) << "a window that never had the bar";
    EXPECT_FALSE(get_scroll_info(0, Bar::ctl, ctl));
}

TEST_F(LayerUi, HoldingABarArrowRepeatsAfter250ThenEvery50AndEndsWithEndScroll) {
    Hwnd t = top();
    Hwnd w = child(t, 0, 0, 100, 100, ws::vscroll);
    set_scroll_info(w, Bar::vert, {sif::all, 0, 1000, 10, 0, 0}, true);
    pump();
    seen.clear();
    // The down arrow is the bar's last 17 px; the button comes up 380 ms later.
    const Point arrow{100 + 90, 100 + 95};
    press(arrow);
    set_timer(t, 5, 380, [](Hwnd, uint32_t, uint64_t, uint32_t) { input_button(1, false, {190, 195}); });
    pump();
    EXPECT_EQ(scrolls(w), (std::vector<std::pair<uint32_t, int32_t>>{
                              {sb::line_down, 0}, {sb::line_down, 0}, {sb::line_down, 0}, {sb::line_down, 0},
                              {sb::end_scroll, 0}}))
        << "at 0, 250, 300 and 350 ms";
    for (const Seen& s : of(w, {wm::vscroll})) EXPECT_EQ(s.lparam, 0);
    // A click on the track above the thumb is a page; the thumb sits at the top, so below it.
    seen.clear();
    kill_timer(t, 5);
    headless::click({190, 100 + 60});
    pump();
    EXPECT_EQ(scrolls(w), (std::vector<std::pair<uint32_t, int32_t>>{{sb::page_down, 0}, {sb::end_scroll, 0}}));
}

TEST_F(LayerUi, DraggingTheThumbTracksAThirtyTwoBitPositionAndEndsAtIt) {
    Hwnd t = top();
    Hwnd w = child(t, 0, 0, 100, 117, ws::vscroll);
    // Track 83 px (117 less two arrows), thumb 41 px: 42 px of travel for 0-100000.
    set_scroll_info(w, Bar::vert, {sif::all, 0, 199999, 100000, 0, 0}, true);
    std::vector<int32_t> tracked;
    behaviour = [&](Hwnd h, uint32_t m, WParam wp, LParam) -> LResult {
        if (h == w && m == wm::vscroll && (wp & 0xFFFF) == sb::thumb_track) {
            ScrollBarInfo i{sif::track_pos};
            get_scroll_info(w, Bar::vert, i);
            tracked.push_back(i.track);
        }
        return INT64_MIN;
    };
    pump();
    seen.clear();
    const Point grip{190, 100 + 17 + 5};
    press(grip);
    // Moves in a row collapse into the last: one per tick.
    static int step;
    step = 0;
    set_timer(t, 6, 10, [](Hwnd, uint32_t, uint64_t, uint32_t) {
        const Point at{190, 100 + 17 + 5 + (step == 0 ? 21 : 500)};  // then past the end: the last position
        input_pointer(at);
        if (step++ == 1) input_button(1, false, at);
    });
    pump();
    auto s = scrolls(w);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].first, sb::thumb_track);
    EXPECT_EQ(s[1].first, sb::thumb_track);
    EXPECT_EQ(s[2], (std::pair<uint32_t, int32_t>{sb::thumb_position, int32_t(uint16_t(100000))}))
        << "the high word holds 16 bits";
    EXPECT_EQ(s[3].first, sb::end_scroll);
    EXPECT_EQ(tracked, (std::vector<int32_t>{50000, 100000})) << "the 32-bit track position";
    ScrollBarInfo after{sif::pos | sif::track_pos};
    get_scroll_info(w, Bar::vert, after);
    EXPECT_EQ(after.pos, 0) << "the window sets the position itself";
    EXPECT_EQ(after.track, 0);
}

TEST_F(LayerUi, TheCaretInvertsItsPixelsBlinksAndSurvivesAPaint) {
    Hwnd t = top();
    Hwnd w = child(t, 10, 10, 100, 80);
    pump();
    const Point at{20, 5};
    auto pixel = [&] { return get_pixel(w, {at.x, at.y + 2}) & 0xFFFFFF; };
    ASSERT_EQ(pixel(), 0xFFFFFFu);
    ASSERT_TRUE(create_caret(w, 2, 14));
    set_caret_pos(at.x, at.y);
    EXPECT_EQ(pixel(), 0xFFFFFFu) << "made hidden";
    show_caret(w);
    EXPECT_EQ(pixel(), 0x000000u);
    EXPECT_EQ(get_pixel(w, {at.x + 2, at.y}) & 0xFFFFFF, 0xFFFFFFu) << "2 px wide";
    // A paint of the area leaves the caret shown, not a stale inversion.
    invalidate_rect(t, nullptr, true);
    paint_pending(t);
    EXPECT_EQ(pixel(), 0x000000u);
    clock.advance_ms(caret_blink_ms());
    pump();
    EXPECT_EQ(pixel(), 0xFFFFFFu) << "blinked off";
    clock.advance_ms(caret_blink_ms());
    pump();
    EXPECT_EQ(pixel(), 0x000000u) << "and on";
    hide_caret(w);
    hide_caret(w);
    show_caret(w);
    EXPECT_EQ(pixel(), 0xFFFFFFu) << "hides nest";
    show_caret(w);
    EXPECT_TRUE(caret_visible());
    destroy_caret();
    EXPECT_EQ(pixel(), 0xFFFFFFu);
    EXPECT_EQ(caret_window(), 0u);
    // A caret whose window goes goes with it.
    create_caret(w, 1, 10);
    show_caret(w);
    destroy_window(w);
    EXPECT_EQ(caret_window(), 0u);
}

// Printing a window paints the non-client parts the screen shows: borders
// and client edges (clipped by the parent, as a child sticking out of its
// parent is), a window's own bars with their thumbs, the bar corner and the
// menu bar band; pixel for pixel what the screen has there.
TEST_F(LayerUi, PrintingPaintsTheNonClientPartsAsTheScreenDoes) {
    Hwnd t = top();
    Hmenu bar = create_menu();
    insert_menu_item(bar, 0, {1, "&File"});
    set_menu(t, bar);
    Hwnd framed = child(t, 5, 5, 80, 60, ws::border, ws_ex::clientedge);
    child(framed, 50, 40, 60, 40, ws::border);  // sticks out of its parent's client area
    Hwnd area = child(t, 95, 5, 90, 100, ws::vscroll | ws::hscroll, ws_ex::clientedge);
    ScrollBarInfo v{sif::range | sif::page | sif::pos, 0, 99, 20, 30};
    ScrollBarInfo h{sif::range | sif::page, 0, 199, 50};
    set_scroll_info(area, Bar::vert, v, true);
    set_scroll_info(area, Bar::horz, h, true);
    pump();
    paint_pending(t);
    // The window's rectangle less its frame: the menu band and the client area.
    const Point client = client_to_screen(t, {0, 0});
    const Rect c = get_client_rect(t);
    const int32_t band = menu_bar_height(96);
    const Rect shown{client.x, client.y - band, client.x + c.width(), client.y + c.height()};
    cairo_surface_t* screen = capture_screen(shown);
    cairo_surface_t* printed = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, shown.width(), shown.height());
    cairo_t* cr = cairo_create(printed);
    cairo_translate(cr, 0, band);
    ASSERT_TRUE(print_window(t, cr));
    cairo_destroy(cr);
    cairo_surface_flush(screen);
    cairo_surface_flush(printed);
    auto pixel = [](cairo_surface_t* s, int x, int y) {
        return *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4);
    };
    EXPECT_EQ(pixel(screen, 5, band + 5), 0xFF7A7A7Au) << "the border is on the screen";
    int differing = 0;
    Point first{-1, -1};
    for (int y = 0; y < shown.height(); y++)
        for (int x = 0; x < shown.width(); x++)
            if (pixel(screen, x, y) != pixel(printed, x, y) && differing++ == 0) first = {x, y};
    EXPECT_EQ(differing, 0) << "first at " << first.x << "," << first.y << ": screen " << std::hex
                            << (first.x >= 0 ? pixel(screen, first.x, first.y) : 0) << ", printed "
                            << (first.x >= 0 ? pixel(printed, first.x, first.y) : 0);
    cairo_surface_destroy(screen);
    cairo_surface_destroy(printed);
}

TEST_F(LayerUi, MenuHandlesItemsAndTheBarBand) {
    Hmenu bar = create_menu(), file = create_popup_menu(), recent = create_popup_menu();
    ASSERT_TRUE(bar && file && recent);
    EXPECT_TRUE(insert_menu_item(file, 0, {10, "&Open"}));
    EXPECT_TRUE(insert_menu_item(file, 99, {11, "&Quit\tCtrl+Q"}));  // past the end appends
    EXPECT_TRUE(insert_menu_item(file, 1, {0, "", 0, true}));
    EXPECT_TRUE(insert_menu_item(file, 1, {12, "&Recent", recent}));
    EXPECT_FALSE(insert_menu_item(file, 0, {13, "self", file})) << "a menu inside itself";
    EXPECT_TRUE(insert_menu_item(bar, 0, {1, "&File", file}));
    EXPECT_EQ(menu_item_count(file), 4);
    MenuItem item;
    ASSERT_TRUE(get_menu_item(file, 2, item));
    EXPECT_TRUE(item.separator);
    ASSERT_TRUE(get_menu_item(file, 3, item));
    EXPECT_EQ(item.text, "&Quit\tCtrl+Q");
    EXPECT_FALSE(get_menu_item(file, 4, item));

    Hwnd t = top();
    pump();
    seen.clear();
    ASSERT_TRUE(set_menu(t, bar));
    EXPECT_EQ(get_menu(t), bar);
    EXPECT_EQ(get_client_rect(t), (Rect{0, 0, 200, 130})) << "the band takes 20 px";
    EXPECT_EQ(client_to_screen(t, {0, 0}), (Point{100, 120}));
    ASSERT_EQ(of(t, {wm::size}).size(), 1u);
    Rect r{0, 0, 200, 130};
    adjust_window_rect_ex(r, 0, 0, true);
    EXPECT_EQ(r, (Rect{0, -20, 200, 130}));
    pump();
    // Painted into the band: not the client's white.
    bool inked = false;
    for (int x = 0; x < 40; x++)
        for (int y = -20; y < 0; y++) inked |= (get_pixel(t, {x, y}) & 0xFFFFFF) < 0x808080;
    EXPECT_TRUE(inked) << "the bar's text is painted";

    // Destroying a menu destroys its submenus; handles go stale, a new menu gets a new handle.
    destroy_window(t);
    EXPECT_FALSE(is_menu(bar)) << "a window's bar goes with it";
    EXPECT_FALSE(is_menu(file));
    EXPECT_FALSE(is_menu(recent));
    EXPECT_EQ(menu_item_count(file), -1);
    Hmenu again = create_popup_menu();
    EXPECT_NE(again, file);
    EXPECT_FALSE(insert_menu_item(file, 0, {1, "x"}));
    EXPECT_FALSE(destroy_menu(file));
    EXPECT_TRUE(destroy_menu(again));
}

class LayerMenus : public LayerUi {
protected:
    Hwnd owner = 0;
    Hmenu menu = 0, sub = 0;
    void SetUp() override {
        LayerUi::SetUp();
        owner = top();
        sub = create_popup_menu();
        insert_menu_item(sub, 0, {30, "&Inner"});
        menu = create_popup_menu();
        // Rows at 96 DPI start at y 3; each row is 20 px or more, a separator 7.
        insert_menu_item(menu, 0, {20, "&One"});
        insert_menu_item(menu, 1, {21, "&Two"});
        insert_menu_item(menu, 2, {0, "", 0, true});
        insert_menu_item(menu, 3, {22, "Th&ree", 0, false, false, true});
        insert_menu_item(menu, 4, {23, "&Sub", sub});
        pump();
        seen.clear();
    }
    void TearDown() override {
        destroy_menu(menu);
        LayerUi::TearDown();
    }
    std::vector<uint32_t> owner_flow() {
        std::vector<uint32_t> out;
        for (const Seen& s : of(owner, {wm::entermenuloop, wm::exitmenuloop, wm::menuselect, wm::command}))
            out.push_back(s.message);
        return out;
    }
};

TEST_F(LayerMenus, AClickOnAnItemAnswersItsIdAndTheOwnerHearsTheLoop) {
    Hwnd popup = 0;
    Rect popup_rect;
    behaviour = [&](Hwnd h, uint32_t m, WParam, LParam) -> LResult {
        if (h == owner && m == wm::entermenuloop)
            for (Hwnd t : top_levels())
                if (get_class_name(t) == "#menu") popup = t, popup_rect = get_window_rect(t);
        return INT64_MIN;
    };
    // Second row: below the first whatever its height (rows are at least 20 px).
    const Point second{320, 300 + 3 + 20 + 12};
    input_pointer(second);
    input_button(1, true, second);
    input_button(1, false, second);
    EXPECT_EQ(track_popup_menu_ex(menu, tpm::return_cmd, 300, 300, owner), 21u);
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup_rect.left, 300);
    EXPECT_EQ(popup_rect.top, 300);
    EXPECT_FALSE(is_window_visible(popup)) << "the popup is hidden when tracking ends";
    auto flow = owner_flow();
    ASSERT_GE(flow.size(), 4u);
    EXPECT_EQ(flow.front(), wm::entermenuloop);
    EXPECT_EQ(flow.back(), wm::exitmenuloop);
    auto selects = of(owner, {wm::menuselect});
    ASSERT_GE(selects.size(), 2u);
    EXPECT_EQ(selects[0].wparam & 0xFFFF, 1u);
    EXPECT_EQ(Hmenu(selects[0].lparam), menu);
    EXPECT_EQ(selects.back().wparam, 0xFFFF0000u);
    EXPECT_EQ(selects.back().lparam, 0);
    // Without return_cmd: WM_COMMAND with the id is posted to the owner.
    seen.clear();
    input_pointer(second);
    input_button(1, true, second);
    input_button(1, false, second);
    EXPECT_EQ(track_popup_menu_ex(menu, 0, 300, 300, owner), 1u);
    pump();
    auto commands = of(owner, {wm::command});
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wparam, 21u);
}

// A popup as it was once painted, seen from a timer on the owner while it
// was tracked.
struct ShownPopup {
    Hwnd window = 0;
    Hwnd owner = 0;
    Rect rect;
    std::vector<uint32_t> pixels;
    // The screen point of row `i` of `rows` equal rows (no separators).
    Point row(int32_t i, int32_t rows) const {
        const int32_t h = (rect.height() - 6) / rows;
        return {rect.left + rect.width() / 2, rect.top + 3 + h * i + h / 2};
    }
};

class KeptPopups : public LayerMenus {
protected:
    // Tracks `m` from `from` at 300,300; once it is open, its popup is
    // painted and kept in `shown`, then `then` runs (input that ends it).
    uint32_t open(Hmenu m, Hwnd from, ShownPopup& shown, const std::function<void()>& then) {
        behaviour = [&, from](Hwnd h, uint32_t msg, WParam wp, LParam) -> LResult {
            if (h != from || msg != wm::timer || wp != 9) return INT64_MIN;
            kill_timer(from, 9);
            for (Hwnd t : top_levels())
                if (get_class_name(t) == "#menu" && is_window_visible(t)) shown.window = t;
            if (!shown.window) return 0;
            paint_pending(shown.window);
            shown.owner = get_owner(shown.window);
            shown.rect = get_window_rect(shown.window);
            cairo_surface_t* s = surface(shown.window);
            cairo_surface_flush(s);
            const int32_t w = cairo_image_surface_get_width(s), stride = cairo_image_surface_get_stride(s);
            const unsigned char* data = cairo_image_surface_get_data(s);
            shown.pixels.clear();
            for (int32_t y = 0; y < cairo_image_surface_get_height(s); y++)
                for (int32_t x = 0; x < w; x++)
                    shown.pixels.push_back(reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride))[x]);
            then();
            return 0;
        };
        set_timer(from, 9, 1);
        const uint32_t id = track_popup_menu_ex(m, tpm::return_cmd, 300, 300, from);
        behaviour = nullptr;
        return id;
    }
    static void click(Point at) {
        input_pointer(at);
        input_button(1, true, at);
        input_button(1, false, at);
    }
    static Hmenu items(std::initializer_list<const char*> texts, uint32_t first_id) {
        Hmenu m = create_popup_menu();
        uint32_t i = 0;
        for (const char* t : texts) insert_menu_item(m, i, {first_id + i, t}), i++;
        return m;
    }
};

// The popup window and its buffer are kept between menus: each open must
// show and hit-test its own items, whatever the last one showed, at another
// size or at the same size with other looks.
TEST_F(KeptPopups, AKeptPopupPaintsAndHitTestsTheItemsOfEachMenu) {
    const auto texts = {"Alpha", "Bravo", "A rather longer item than the others", "Delta", "Echo", "Foxtrot"};
    Hmenu big = items(texts, 100);
    Hmenu small = items({"x", "y"}, 200);
    // The same size as `big`, drawn otherwise: its second item ticked.
    Hmenu look = create_popup_menu();
    uint32_t at = 0;
    for (const char* t : texts) {
        MenuItem item{300 + at, t};
        item.checked = at == 1;
        insert_menu_item(look, at++, item);
    }
    ShownPopup fresh, narrow, same_size, again;
    // The first open makes the window: the reference.
    EXPECT_EQ(open(big, owner, fresh, [&] { click(fresh.row(5, 6)); }), 105u);
    ASSERT_TRUE(fresh.window);
    EXPECT_EQ(open(small, owner, narrow, [&] { click(narrow.row(1, 2)); }), 201u);
    EXPECT_EQ(narrow.window, fresh.window) << "kept, not made again";
    EXPECT_LT(narrow.rect.height(), fresh.rect.height());
    EXPECT_LT(narrow.rect.width(), fresh.rect.width());
    EXPECT_EQ(open(look, owner, same_size, [&] { input_key(vk::escape, 1, false, true, ""); }), 0u);
    EXPECT_EQ(same_size.rect, fresh.rect);
    EXPECT_NE(same_size.pixels, fresh.pixels) << "the tick of the checked item";
    // Back to the first menu, grown from the narrow one: the same pixels as
    // when its window was new, and its last row (below the narrow menu's
    // bottom) chooses its item.
    EXPECT_EQ(open(big, owner, again, [&] { click(again.row(5, 6)); }), 105u);
    EXPECT_EQ(again.window, fresh.window);
    EXPECT_EQ(again.rect, fresh.rect);
    EXPECT_TRUE(again.pixels == fresh.pixels) << "no pixel left from the menus between";
    EXPECT_GT(again.row(5, 6).y, narrow.rect.bottom);
    EXPECT_FALSE(is_window_visible(again.window));
    destroy_menu(big);
    destroy_menu(small);
    destroy_menu(look);
}

// A menu opened again as it was is only presented, not drawn again: what
// its buffer shows must then be that menu, with no highlight left over.
TEST_F(KeptPopups, AMenuOpenedAgainShowsNoHighlightFromTheLastTime) {
    Hmenu m = items({"One", "Two", "Three"}, 10);
    ShownPopup shot, before_hover, hovered, plain;
    int step = 0;
    EXPECT_EQ(open(m, owner, shot,
                   [&] {
                       if (step++ == 0) {
                           before_hover = shot;
                           input_pointer(shot.row(1, 3));
                           set_timer(owner, 9, 1);
                       } else {
                           hovered = shot;
                           input_key(vk::escape, 1, false, true, "");
                       }
                   }),
              0u);
    EXPECT_NE(hovered.pixels, before_hover.pixels) << "the hovered row highlighted";
    EXPECT_EQ(open(m, owner, plain, [&] { input_key(vk::escape, 1, false, true, ""); }), 0u);
    EXPECT_EQ(plain.window, before_hover.window);
    EXPECT_TRUE(plain.pixels == before_hover.pixels) << "no highlight left from the last time";
    destroy_menu(m);
}

// A kept popup serves whichever window opens the next menu; it is owned by
// that window only while shown, so destroying an earlier owner leaves it,
// and an owner destroyed while its menu is open takes the popup along and
// the next menu makes another.
TEST_F(KeptPopups, AKeptPopupServesEachOwnerAndSurvivesOnlyTheOwnersItNoLongerServes) {
    Hmenu m = items({"One", "Two", "Three"}, 10);
    const Hwnd second = create_window(0, "Rec", "second", ws::visible, 400, 100, 200, 150, 0);
    ShownPopup first_open, other_owner, after_destroy, torn, fresh;
    EXPECT_EQ(open(m, owner, first_open, [&] { click(first_open.row(0, 3)); }), 10u);
    EXPECT_EQ(first_open.owner, owner);
    seen.clear();
    EXPECT_EQ(open(m, second, other_owner, [&] { click(other_owner.row(1, 3)); }), 11u);
    EXPECT_EQ(other_owner.window, first_open.window);
    EXPECT_EQ(other_owner.owner, second);
    EXPECT_TRUE(of(owner, {wm::entermenuloop, wm::menuselect, wm::exitmenuloop}).empty());
    EXPECT_EQ(of(second, {wm::entermenuloop}).size(), 1u);
    EXPECT_EQ(of(second, {wm::exitmenuloop}).size(), 1u);
    EXPECT_EQ(get_owner(other_owner.window), 0u) << "hidden, it belongs to no one";
    // The first owner goes; the hidden popup stays and serves the second.
    destroy_window(owner);
    EXPECT_TRUE(is_window(first_open.window));
    EXPECT_EQ(open(m, second, after_destroy, [&] { click(after_destroy.row(2, 3)); }), 12u);
    EXPECT_EQ(after_destroy.window, first_open.window);
    EXPECT_TRUE(after_destroy.pixels == first_open.pixels);
    // The owner destroyed while its menu is open: tracking ends with no
    // choice and the popup goes with it.
    EXPECT_EQ(open(m, second, torn, [&] { destroy_window(second); }), 0u);
    EXPECT_EQ(torn.window, first_open.window);
    EXPECT_FALSE(is_window(torn.window));
    const Hwnd third = create_window(0, "Rec", "third", ws::visible, 100, 100, 200, 150, 0);
    EXPECT_EQ(open(m, third, fresh, [&] { click(fresh.row(1, 3)); }), 11u);
    EXPECT_TRUE(is_window(fresh.window));
    EXPECT_NE(fresh.window, torn.window);
    EXPECT_TRUE(fresh.pixels == first_open.pixels);
    destroy_menu(m);
}

TEST_F(LayerMenus, KeysWalkPastSeparatorsOpenSubmenusAndEscapeOrAnOutsideClickCancels) {
    set_focus(owner);
    struct Case {
        const char* what;
        std::vector<uint8_t> keys;
        uint32_t id;
    } cases[] = {
        {"down twice", {vk::down, vk::down, vk::return_}, 21},
        {"up wraps to the last", {vk::up, vk::right, vk::return_}, 30},
        {"past the separator", {vk::down, vk::down, vk::down, vk::return_}, 0},  // Three is disabled: nothing chosen
        {"escape", {vk::down, vk::escape}, 0},
        {"escape closes the submenu only", {vk::up, vk::right, vk::escape, vk::up, vk::up, vk::return_}, 21},
    };
    for (const Case& c : cases) {
        for (uint8_t k : c.keys) {
            input_key(k, 0, false, true, k == vk::return_ ? "\r" : "");
            input_key(k, 0, false, false, "");
        }
        // Anything left (a disabled item's Enter) ends with a click outside.
        input_pointer({10, 10});
        input_button(1, true, {10, 10});
        input_button(1, false, {10, 10});
        EXPECT_EQ(track_popup_menu_ex(menu, tpm::return_cmd, 300, 300, owner), c.id) << c.what;
        pump();
    }
    // A mnemonic chooses at once.
    input_key('T', 0, false, true, "t");
    EXPECT_EQ(track_popup_menu_ex(menu, tpm::return_cmd, 300, 300, owner), 21u);
}

TEST_F(LayerMenus, TimersKeepFiringWhileAMenuIsOpen) {
    int ticks = 0;
    behaviour = [&](Hwnd h, uint32_t m, WParam wp, LParam) -> LResult {
        if (h == owner && m == wm::timer && wp == 3 && ++ticks == 3) input_key(vk::escape, 1, false, true, "");
        return INT64_MIN;
    };
    set_focus(owner);
    set_timer(owner, 3, 100);
    EXPECT_EQ(track_popup_menu_ex(menu, tpm::return_cmd, 300, 300, owner), 0u);
    EXPECT_EQ(ticks, 3);
}

TEST_F(LayerMenus, TheBarOpensByClickAltAndAltLetter) {
    Hmenu bar = create_menu();
    Hmenu file = create_popup_menu();
    insert_menu_item(file, 0, {40, "&New"});
    insert_menu_item(file, 1, {41, "&Close"});
    insert_menu_item(bar, 0, {1, "&File", file});
    insert_menu_item(bar, 1, {42, "&Help"});
    set_menu(owner, bar);
    set_focus(owner);
    pump();
    auto commands = [&] {
        std::vector<WParam> out;
        for (const Seen& s : of(owner, {wm::command})) out.push_back(s.wparam);
        return out;
    };
    // A click on "File" opens it below the bar with nothing selected; Down, Enter chooses the first item.
    seen.clear();
    input_pointer({105, 110});
    input_button(1, true, {105, 110});
    input_button(1, false, {105, 110});
    input_key(vk::down, 0, false, true, "");
    input_key(vk::return_, 0, false, true, "\r");
    pump();
    EXPECT_EQ(commands(), (std::vector<WParam>{40}));
    // Alt+F, then C.
    seen.clear();
    input_key(vk::lmenu, 0, false, true, "");
    input_key('F', 0, false, true, "f");
    input_key('F', 0, false, false, "");
    input_key(vk::lmenu, 0, false, false, "");
    input_key('C', 0, false, true, "c");
    pump();
    EXPECT_EQ(commands(), (std::vector<WParam>{41}));
    // Alt alone highlights the bar; Right moves to Help, Enter chooses it.
    seen.clear();
    input_key(vk::lmenu, 0, false, true, "");
    input_key(vk::lmenu, 0, false, false, "");
    input_key(vk::right, 0, false, true, "");
    input_key(vk::return_, 0, false, true, "\r");
    pump();
    EXPECT_EQ(commands(), (std::vector<WParam>{42}));
    // F10, Escape: nothing.
    seen.clear();
    input_key(vk::f10, 0, false, true, "");
    input_key(vk::escape, 0, false, true, "");
    pump();
    EXPECT_TRUE(commands().empty());
}

TEST_F(LayerUi, ModalLoopDisablesTheOwnerWalksTabStopsAndEndsOnEnterOrEscape) {
    Hwnd owner = top();
    Hwnd dialog = create_window(0, "Rec", "dialog", ws::popup | ws::caption, 150, 150, 200, 100, owner);
    Hwnd a = child(dialog, 0, 0, 50, 20, ws::tabstop);
    Hwnd label = child(dialog, 0, 30, 50, 20);
    Hwnd b = child(dialog, 60, 0, 50, 20, ws::tabstop);
    std::vector<Hwnd> focus_seen;
    bool owner_disabled = false;
    behaviour = [&](Hwnd h, uint32_t m, WParam wp, LParam) -> LResult {
        if (m == wm::setfocus && h != dialog) focus_seen.push_back(h);
        if (h == dialog && m == wm::command) {
            owner_disabled = !is_window_enabled(owner);
            end_modal(dialog, wp == idok ? 7 : 8);
            return 0;
        }
        return INT64_MIN;
    };
    pump();
    struct Case {
        std::vector<uint8_t> keys;
        int32_t result;
        std::vector<Hwnd> focus;
    } cases[] = {
        {{vk::tab, vk::tab, vk::return_}, 7, {a, b, a, owner}},
        {{vk::escape}, 8, {a, owner}},
    };
    for (const Case& c : cases) {
        focus_seen.clear();
        for (uint8_t k : c.keys) {
            input_key(k, 0, false, true, "");
            input_key(k, 0, false, false, "");
        }
        EXPECT_EQ(run_modal(dialog, owner), c.result);
        EXPECT_TRUE(owner_disabled);
        EXPECT_TRUE(is_window_enabled(owner)) << "enabled again after";
        EXPECT_FALSE(is_window_visible(dialog)) << "hidden when it ends";
        EXPECT_EQ(focus_seen, c.focus);
        EXPECT_EQ(get_active_window(), owner);
    }
    show_window(dialog, sw::show);
    EXPECT_EQ(next_tab_stop(dialog, b, false), a);
    EXPECT_EQ(next_tab_stop(dialog, a, true), b);
    EXPECT_EQ(next_tab_stop(dialog, label, false), a) << "from a window that is no stop: the first";
    EXPECT_EQ(next_tab_stop(owner, 0, false), 0u) << "no tab stops";
    // A focused window that wants Enter keeps it; a dialog destroyed inside answers -1.
    behaviour = [&](Hwnd h, uint32_t m, WParam wp, LParam) -> LResult {
        if (m == wm::getdlgcode && h == b) return dlgc::want_all_keys;
        if (m == wm::keydown && h == b && wp == vk::return_) destroy_window(dialog);
        return INT64_MIN;
    };
    show_window(dialog, sw::show);
    set_focus(b);
    input_key(vk::return_, 0, false, true, "");
    EXPECT_EQ(run_modal(dialog, owner), -1);
    EXPECT_TRUE(is_window_enabled(owner));
}

}  // namespace
