// List boxes and combo boxes on the headless port with the GUI library:
// keys, clicks and the wheel given as a user would give them, the events
// the faces' actors see, the items mirrored from series actions on `data`,
// and a list of 100,000 items.
#include "boot/start.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/controls/combo.h"
#include "view/backend/controls/list.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/window_proc.h"
#include "view/backend/wl/headless.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pango.h>

#include <functional>
#include <set>
#include <cstring>
#include <string>

using namespace oru;

namespace {

// The notification codes the controls sent their parent.
std::vector<std::pair<wl::Hwnd, uint32_t>> commands;
void watch(wl::Hwnd, uint32_t m, wl::WParam wp, wl::LParam lp) {
    if (m == wl::wm::command && lp) commands.push_back({wl::Hwnd(lp), uint32_t(wp >> 16)});
}

class GuiList : public ::testing::Test {
public:
    void SetUp() override {
        wl::init(wl::headless::make());
        test::start_language();
        base = stack::top;
        run("system/view/platform/init log: copy []");
        run(R"(logging: make object! [
            on-select: func [f e] [repend log ['select e/picked f/selected f/text]]
            on-change: func [f e] [repend log ['change f/selected f/text]]
        ])");
        commands.clear();
        gui::add_window_hook(watch);
    }
    void TearDown() override {
        gui::remove_window_hook(watch);
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
    }
    std::string run(const std::string& text) {
        return test::run_text(base, text, "mold/flat get/any 'r");
    }
    std::string log() {
        std::string s = run("log");
        run("clear log");
        return s;
    }
    void pump() { run("loop 5 [do-events/no-wait]"); }
    wl::Hwnd window_of(const std::string& face) {
        run("_h: " + face);
        return gui::face_handle(*context::global_slot(symbol::make("_h")));
    }
    // Shows one face of the type in a window; its handle.
    wl::Hwnd show(const char* type, const std::string& data, const std::string& more = "") {
        run(std::string("f: make face! [type: '") + type + " offset: 10x10 size: 120x100 data: " + data + " " + more +
            " actors: logging] win: make face! [type: 'window size: 300x300 pane: reduce [f]] view/no-wait win");
        pump();
        run("clear log");
        return window_of("f");
    }
    static std::string items(wl::Hwnd h) {
        const bool list = gui::list::count(h) >= 0;
        const int32_t n = list ? gui::list::count(h) : gui::combo::count(h);
        std::string s;
        for (int32_t i = 0; i < n; i++)
            s += (i ? "|" : "") + (list ? gui::list::item_text(h, i) : gui::combo::item_text(h, i));
        return s;
    }
    void key(uint8_t vk) {
        wl::headless::press(vk);
        pump();
    }
    Cell* base = nullptr;
};

// Keys, clicks and the wheel on a list of 40 items: a change of the
// selection gives `select` (picked: the new item) and `change` (with
// `selected` set); none when the selection stays; the wheel scrolls only;
// a selection made by the script tells nobody.
TEST_F(GuiList, UserChangesOfAListsSelectionBecomeEvents) {
    const wl::Hwnd h = show("text-list", "collect [repeat i 40 [keep rejoin [\"item \" i]]]");
    ASSERT_TRUE(h);
    EXPECT_EQ(run("f/selected"), "-1") << "no selection given: -1";
    wl::set_focus(h);
    pump();
    const int32_t row = gui::list::row_height(gui::list::window_font(h));
    const int32_t rows = wl::get_client_rect(h).height() / row;
    ASSERT_GT(rows, 2);
    auto click_row = [&](int32_t r) {
        wl::headless::click(wl::client_to_screen(h, {10, r * row + row / 2}));
        pump();
    };
    const struct {
        const char* what;
        std::function<void()> input;
        int32_t selected;  // -2: unchanged, no events
    } steps[] = {
        {"Down from none", [&] { key(wl::vk::down); }, 0},
        {"Down", [&] { key(wl::vk::down); }, 1},
        {"End", [&] { key(wl::vk::end); }, 39},
        {"End again", [&] { key(wl::vk::end); }, -2},
        {"Home", [&] { key(wl::vk::home); }, 0},
        {"Up at the first", [&] { key(wl::vk::up); }, -2},
        {"PageDown", [&] { key(wl::vk::next); }, rows - 1},
        {"PageUp", [&] { key(wl::vk::prior); }, 0},
        {"click on the third row", [&] { click_row(2); }, 2},
        {"click on it again", [&] { click_row(2); }, -2},
        {"wheel", [&] { wl::headless::move(wl::client_to_screen(h, {10, 10})); wl::headless::wheel(-120); pump(); }, -2},
    };
    int32_t now = -1;
    for (const auto& s : steps) {
        s.input();
        const std::string got = log();
        if (s.selected == -2) {
            EXPECT_EQ(got, "[]") << s.what;
            EXPECT_EQ(gui::list::selection(h), now) << s.what;
            continue;
        }
        const std::string n = std::to_string(s.selected + 1);
        EXPECT_EQ(got, "[select " + n + " " + std::to_string(now < 0 ? -1 : now + 1) + " none change " + n + " none]")
            << s.what;
        EXPECT_EQ(gui::list::selection(h), s.selected) << s.what;
        now = s.selected;
    }
    EXPECT_EQ(gui::list::top_index(h), 3) << "a notch of the wheel scrolls three rows";
    // After the wheel the rows are three further on: a click picks by what shows.
    click_row(0);
    EXPECT_EQ(log(), "[select 4 3 none change 4 none]");

    // The script's own selection: shown, scrolled into view, told to nobody.
    run("f/selected: 30");
    pump();
    EXPECT_EQ(log(), "[]");
    EXPECT_EQ(gui::list::selection(h), 29);
    EXPECT_LE(gui::list::top_index(h), 29);
    EXPECT_GT(gui::list::top_index(h) + rows, 29);

    // The list's codes: selection changes and focus, never 3 (a parent reads it as focus).
    std::set<uint32_t> codes;
    for (auto& [from, code] : commands)
        if (from == h) codes.insert(code);
    EXPECT_EQ(codes, (std::set<uint32_t>{gui::list::lbn::selchange, gui::list::lbn::dblclk, gui::list::lbn::setfocus}));
    // A down event's picked is the item under the pointer.
    run("record: none f/actors: make object! [on-down: func [f e] [record: e/picked]]");
    click_row(1);
    EXPECT_EQ(run("record"), std::to_string(gui::list::top_index(h) + 2));
}

// Series actions on `data`, in both controls that hold items: afterwards the
// items are exactly the string-like values of the data, in order, with no
// duplicate left by a move inside the block.
TEST_F(GuiList, SeriesActionsOnDataAreMirroredItemByItem) {
    for (const char* type : {"text-list", "drop-list", "drop-down"}) {
        const wl::Hwnd h = show(type, "copy [\"a\" 1 \"b\"]");
        ASSERT_TRUE(h) << type;
        EXPECT_EQ(items(h), "a|b") << type << ": only strings become items";
        const struct {
            const char* action;
            const char* expected;  // null: only the general check
        } actions[] = {
            {"remove next f/data", "a|b"},
            {"insert find f/data \"b\" \"x\"", "a|x|b"},
            {"append f/data [\"c\" 7 %file <tag>]", "a|x|b|c|file|tag"},
            {"move f/data tail f/data", "x|b|c|file|tag|a"},
            {"move/part at f/data 4 f/data 2", nullptr},
            {"move find f/data \"a\" at f/data 2", nullptr},
            {"uppercase f/data/2", nullptr},
            {"append f/data/3 \"s\"", nullptr},
            {"poke f/data 4 \"y\"", nullptr},
            {"reverse f/data", nullptr},
            {"sort f/data", nullptr},
            {"change f/data \"z\"", nullptr},
            {"take f/data", nullptr},
            {"take/last f/data", nullptr},
            {"swap f/data next f/data", nullptr},
            {"other: copy [\"p\" \"q\"] move other f/data", nullptr},
            {"move f/data other", nullptr},
            {"clear at f/data 3", nullptr},
            {"clear f/data", ""},
            {"append f/data \"again\"", "again"},
        };
        for (const auto& a : actions) {
            run(a.action);
            const std::string want =
                run("s: copy \"\" foreach v f/data [if any-string? v [unless empty? s [append s \"|\"] append s to string! v]] s");
            EXPECT_EQ("\"" + items(h) + "\"", want) << type << ": " << a.action << " data " << run("f/data");
            if (a.expected) {
                EXPECT_EQ(items(h), a.expected) << type << ": " << a.action;
            }
        }
        run("unview win");
    }
}

// Alt+Down and F4 open the popup, the arrows move in it, Enter chooses,
// Escape and a click outside cancel; a click on an item chooses it. A
// drop-down's chosen item is its text before the actors see the event;
// its typing is a `change` with the text.
TEST_F(GuiList, AComboBoxsPopupOpensChoosesAndCancels) {
    const wl::Hwnd h = show("drop-list", "[\"one\" \"two\" \"three\"]");
    ASSERT_TRUE(h);
    wl::set_focus(h);
    pump();
    run("clear log");
    auto alt_down = [&] {
        wl::headless::key(wl::vk::menu, true);
        wl::headless::press(wl::vk::down);
        wl::headless::key(wl::vk::menu, false);
        pump();
    };
    alt_down();
    ASSERT_TRUE(gui::combo::popup_open(h)) << "Alt+Down opens";
    key(wl::vk::down);
    key(wl::vk::down);
    EXPECT_EQ(log(), "[]") << "moving inside the popup chooses nothing yet";
    key(wl::vk::return_);
    EXPECT_FALSE(gui::combo::popup_open(h));
    EXPECT_EQ(log(), "[select 2 none none change 2 none]");
    EXPECT_EQ(wl::get_window_text(h), "two");

    key(0x73);  // F4
    ASSERT_TRUE(gui::combo::popup_open(h));
    key(wl::vk::up);
    key(wl::vk::escape);
    EXPECT_FALSE(gui::combo::popup_open(h)) << "Escape cancels";
    EXPECT_EQ(log(), "[]");
    EXPECT_EQ(gui::combo::selection(h), 1);

    alt_down();
    ASSERT_TRUE(gui::combo::popup_open(h));
    wl::headless::click({5, 5});  // far outside
    pump();
    EXPECT_FALSE(gui::combo::popup_open(h)) << "a click outside cancels";
    EXPECT_EQ(log(), "[]");

    // A click on the field opens; a click on the third row chooses it.
    wl::headless::click(wl::client_to_screen(h, {10, 10}));
    pump();
    const wl::Hwnd popup = gui::combo::popup_window(h);
    ASSERT_TRUE(popup);
    const int32_t row = gui::list::row_height(gui::list::window_font(h));
    EXPECT_EQ(wl::get_client_rect(popup).height(), 3 * row + 2);
    EXPECT_GE(wl::get_window_rect(popup).top, wl::get_window_rect(h).bottom) << "below the box";
    wl::headless::click(wl::client_to_screen(popup, {10, 1 + 2 * row + row / 2}));
    pump();
    EXPECT_FALSE(wl::is_window(popup));
    EXPECT_EQ(log(), "[select 3 2 none change 3 none]");
    // Up and Down on the closed box choose too.
    key(wl::vk::up);
    EXPECT_EQ(log(), "[select 2 3 none change 2 none]");
    EXPECT_EQ(commands.end(), std::find_if(commands.begin(), commands.end(), [&](auto& c) {
                  return c.first == h && c.second == gui::combo::cbn::editchange;
              })) << "a drop-list takes no typing";

    // A drop-down: its text is the chosen item's at `select`; typing is a change.
    run("unview win");
    const wl::Hwnd d = show("drop-down", "[\"alpha\" \"beta\"]", "text: \"typed\"");
    ASSERT_TRUE(d);
    EXPECT_EQ(wl::get_window_text(d), "typed");
    wl::set_focus(d);
    pump();
    run("clear log");
    key(wl::vk::down);
    EXPECT_EQ(log(), "[select 1 none \"alpha\" change 1 \"alpha\"]");
    key(wl::vk::end);  // the chosen text is all selected: End keeps it
    wl::headless::type("z");
    pump();
    EXPECT_EQ(log(), "[change 1 \"alphaz\"]");
    key(wl::vk::back);
    EXPECT_EQ(run("f/text"), "\"alpha\"");
    // The popup of a long list: 30 rows and a bar.
    run("f/data: collect [repeat i 100 [keep form i]]");
    pump();
    alt_down();
    const wl::Hwnd long_popup = gui::combo::popup_window(d);
    ASSERT_TRUE(long_popup);
    EXPECT_EQ(wl::get_client_rect(long_popup).height(), 30 * row + 2);
    key(wl::vk::escape);
    // Alt+F4 is the window's, not the box's.
    wl::headless::key(wl::vk::menu, true);
    wl::headless::press(0x73);
    wl::headless::key(wl::vk::menu, false);
    pump();
    EXPECT_FALSE(wl::is_window(d) && gui::combo::popup_open(d));
}

// A drop-down's field is an edit: each row types keys into it with the
// edit holding the focus and gives the text after them and the events the
// actors saw. The parent hears the box's edit change for user edits only,
// never the edit's own codes; the popup's keys still reach the box.
TEST_F(GuiList, ADropDownsEditTakesTypingCaretSelectionClipboardAndUndo) {
    const wl::Hwnd h = show("drop-down", "[\"alpha\" \"beta\"]", "text: \"one two\"");
    ASSERT_TRUE(h);
    const wl::Hwnd e = gui::combo::edit_window(h);
    ASSERT_TRUE(e);
    wl::set_focus(h);
    pump();
    EXPECT_EQ(wl::get_focus(), e) << "the box hands its focus to its edit";
    run("clear log");
    commands.clear();
    auto held = [&](uint8_t modifier, const std::function<void()>& input) {
        wl::headless::key(modifier, true);
        input();
        wl::headless::key(modifier, false);
    };
    auto press = [](uint8_t vk) { return [vk] { wl::headless::press(vk); }; };
    auto type = [](const char* s) { return [s] { wl::headless::type(s); }; };
    const struct {
        const char* what;
        std::function<void()> input;
        const char* text;
        const char* log;
    } steps[] = {
        {"typing replaces the text selected on focus", type("x"), "x", "[change none \"x\"]"},
        {"undo brings it back", [&] { held(wl::vk::control, type("z")); }, "one two", "[change none \"one two\"]"},
        {"End, then typing at the end", [&] { wl::headless::press(wl::vk::end); wl::headless::type("!"); },
         "one two!", "[change none \"one two!\"]"},
        {"Left twice and a character inside", [&] {
             wl::headless::press(wl::vk::left);
             wl::headless::press(wl::vk::left);
             wl::headless::type("-");
         }, "one tw-o!", "[change none \"one tw-o!\"]"},
        {"Home and Delete", [&] { wl::headless::press(wl::vk::home); wl::headless::press(wl::vk::delete_); },
         "ne tw-o!", "[change none \"ne tw-o!\"]"},
        {"Shift+End selects, Backspace takes it", [&] {
             held(wl::vk::shift, press(wl::vk::end));
             wl::headless::press(wl::vk::back);
         }, "", "[change none \"\"]"},
        {"Backspace on nothing changes nothing", press(wl::vk::back), "", "[]"},
        {"typed again", type("ab"), "ab", "[change none \"a\" change none \"ab\"]"},
        {"select all, copy, End, paste", [&] {
             held(wl::vk::control, type("a"));
             held(wl::vk::control, type("c"));
             wl::headless::press(wl::vk::end);
             held(wl::vk::control, type("v"));
         }, "abab", "[change none \"abab\"]"},
        {"Alt+Down opens, Down and Enter choose", [&] {
             held(wl::vk::menu, press(wl::vk::down));
             wl::headless::press(wl::vk::down);
             wl::headless::press(wl::vk::return_);
         }, "alpha", "[select 1 none \"alpha\" change 1 \"alpha\"]"},
        {"F4 opens, Down, Escape cancels", [&] {
             wl::headless::press(0x73);
             wl::headless::press(wl::vk::down);
             wl::headless::press(wl::vk::escape);
         }, "alpha", "[]"},
        {"Down on the closed box chooses", press(wl::vk::down), "beta", "[select 2 1 \"beta\" change 2 \"beta\"]"},
        {"the chosen text is selected: typing replaces it", type("q"), "q", "[change 2 \"q\"]"},
    };
    for (const auto& s : steps) {
        s.input();
        run("loop 60 [do-events/no-wait]");  // every key of the row
        EXPECT_EQ(run("f/text"), "\"" + std::string(s.text) + "\"") << s.what;
        EXPECT_EQ(wl::get_window_text(h), s.text) << s.what;
        EXPECT_EQ(log(), s.log) << s.what;
        EXPECT_FALSE(gui::combo::popup_open(h)) << s.what;
        EXPECT_EQ(wl::get_focus(), e) << s.what;
    }
    // Only the box spoke to the parent, and a user edit was its edit change.
    int32_t changes = 0;
    for (const auto& [from, code] : commands) {
        EXPECT_NE(from, e) << "the edit's own code " << code << " reached the parent";
        if (from == h && code == gui::combo::cbn::editchange) changes++;
    }
    EXPECT_GT(changes, 8);
    // The script's text is no user edit: no change, no edit change.
    commands.clear();
    run("f/text: \"set\"");
    pump();
    EXPECT_EQ(wl::get_window_text(e), "set");
    EXPECT_EQ(log(), "[]");
    for (const auto& [from, code] : commands) EXPECT_NE(code, gui::combo::cbn::editchange) << "a program's text";
    // The focus leaving the edit is the box's: one unfocus, the popup closed.
    wl::headless::press(0x73);
    pump();
    ASSERT_TRUE(gui::combo::popup_open(h));
    run("clear log on-unfocus-count: 0 f/actors: make f/actors [on-unfocus: func [f e] [on-unfocus-count: on-unfocus-count + 1]]");
    wl::set_focus(0);
    pump();
    EXPECT_FALSE(gui::combo::popup_open(h));
    EXPECT_EQ(run("on-unfocus-count"), "1");
}

// 100,000 items: shown at once, one more appended through `data` without
// a rebuild, and the bar's position past what 16 bits hold.
TEST_F(GuiList, AHundredThousandItems) {
    const wl::Hwnd h = show("text-list", "append/dup copy [] \"item\" 100000");  // one string, so few allocations
    ASSERT_TRUE(h);
    EXPECT_EQ(gui::list::count(h), 100000);
    run("append f/data \"last\"");
    EXPECT_EQ(gui::list::count(h), 100001);
    EXPECT_EQ(gui::list::item_text(h, 100000), "last");
    wl::send_message(h, wl::wm::vscroll, wl::sb::bottom, 0);
    const int32_t rows = wl::get_client_rect(h).height() / gui::list::row_height(gui::list::window_font(h));
    EXPECT_EQ(gui::list::top_index(h), 100001 - rows);
    wl::ScrollBarInfo i{wl::sif::pos};
    ASSERT_TRUE(wl::get_scroll_info(h, wl::Bar::vert, i));
    EXPECT_EQ(i.pos, 100001 - rows);
    // Dragging the thumb to the middle: the 32-bit track position, not the message's 16-bit word.
    const wl::Rect w = wl::get_window_rect(h);
    const wl::Point thumb{w.right - 10, w.bottom - 23};  // above the arrow, inside the 2-px edge
    wl::headless::move(thumb);
    wl::headless::button(1, true);
    wl::headless::move({thumb.x, (w.top + w.bottom) / 2});
    wl::headless::button(1, false);
    pump();
    EXPECT_GT(gui::list::top_index(h), 65535 / 2);
    EXPECT_LT(gui::list::top_index(h), 100001 - rows);
    EXPECT_EQ(log(), "[]") << "scrolling selects nothing";
}

// A row of printable ASCII is shaped alone rather than laid out: its
// pixels are the layout's, in several fonts, scrolled sideways and cut by
// the row's edge; a text that is no such row is left to the layout.
TEST_F(GuiList, ARowShapedAlonePaintsTheLayoutsPixels) {
    struct Face {
        const char* family;
        int32_t pixels;
        PangoWeight weight;
        PangoStyle style;
    };
    const Face faces[] = {{"", 0, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},  // the default font
                          {"Sans", 13, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL},
                          {"Serif", 17, PANGO_WEIGHT_NORMAL, PANGO_STYLE_ITALIC},
                          {"Monospace", 11, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL}};
    const char* shaped[] = {"item 0", "item 99999", "12345", "  leading and trailing  ", "AV To Wa Ty ffi fl",
                            "!@#$%^&*()_+-=[]{};':\",./<>?`~|\\", "a&b", "The quick brown fox jumps over the lazy dog",
                            "x"};
    const char* laid_out[] = {"h\xC3\xA9llo", "tab\there", "line\nend", "\xE2\x80\x8F" "abc"};
    const wl::Rect rows[] = {{0, 0, 200, 20}, {-7, 3, 200, 19}, {0, 0, 31, 20}};  // plain, scrolled, cut
    for (const Face& face : faces) {
        gui::Font* font = nullptr;
        if (*face.family) {
            font = new gui::Font(face.family, 0, face.pixels);
            pango_font_description_set_weight(font->description, face.weight);
            pango_font_description_set_style(font->description, face.style);
        }
        for (const char* text : shaped)
            for (const wl::Rect& row : rows) {
                SCOPED_TRACE(std::string(face.family) + " " + text + " at " + std::to_string(row.left) + "," +
                             std::to_string(row.top) + " to " + std::to_string(row.right));
                std::vector<uint32_t> pixels[2];
                for (int way = 0; way < 2; way++) {
                    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 24);
                    cairo_t* cr = cairo_create(s);
                    cairo_set_source_rgb(cr, 1, 1, 1);
                    cairo_paint(cr);
                    EXPECT_TRUE(gui::list::paint_row_text_by(cr, font, text, row, 0x102030, 96,
                                                             way ? gui::list::RowWay::shaped
                                                                 : gui::list::RowWay::layout));
                    cairo_destroy(cr);
                    cairo_surface_flush(s);
                    const auto* data = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s));
                    pixels[way].assign(data, data + 200 * 24);
                    cairo_surface_destroy(s);
                }
                EXPECT_TRUE(pixels[0] == pixels[1]);
                EXPECT_TRUE(std::any_of(pixels[0].begin(), pixels[0].end(), [](uint32_t p) { return p != 0xFFFFFFFFu; }))
                    << "something is drawn";
            }
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 24);
        cairo_t* cr = cairo_create(s);
        for (const char* text : laid_out)
            EXPECT_FALSE(gui::list::paint_row_text_by(cr, font, text, rows[0], 0, 96, gui::list::RowWay::shaped)) << text;
        if (font) {
            font->underline = true;
            EXPECT_FALSE(gui::list::paint_row_text_by(cr, font, "item", rows[0], 0, 96, gui::list::RowWay::shaped))
                << "an underlined font is laid out";
            font->release();
        }
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
}

// What the list's top-level buffer holds.
std::vector<uint32_t> pixels_of(wl::Hwnd h) {
    cairo_surface_t* s = wl::surface(h);
    cairo_surface_flush(s);
    const auto* data = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s));
    return {data, data + size_t(cairo_image_surface_get_stride(s) / 4) * size_t(cairo_image_surface_get_height(s))};
}

// A list that moves by less than a page moves the rows still shown and
// paints only the band uncovered; a selection or focus change paints only
// the rows it touches. After each step the pixels are those of a whole
// repaint: moved rows keep their text, highlight and focus frame.
TEST_F(GuiList, BandScrollsAndRowRepaintsShowWhatAWholeRepaintShows) {
    const wl::Hwnd h = show("text-list", "collect [repeat i 60 [keep rejoin [\"row \" i]]]", "selected: 4");
    ASSERT_TRUE(h);
    wl::set_focus(h);
    pump();
    const int32_t row = gui::list::row_height(gui::list::window_font(h));
    struct Step {
        const char* name;
        std::function<void()> act;
        int32_t band;  // the height of the band painted for the move, 0: none checked
    };
    const Step steps[] = {
        {"a line down", [&] { wl::send_message(h, wl::wm::vscroll, wl::sb::line_down, 0); }, row},
        {"a wheel notch down", [&] { wl::send_message(h, wl::wm::mousewheel, wl::WParam(uint32_t(-120) << 16), 0); }, 3 * row},
        {"a line up", [&] { wl::send_message(h, wl::wm::vscroll, wl::sb::line_up, 0); }, row},
        {"the selection down a row by key", [&] { wl::send_message(h, wl::wm::keydown, wl::vk::down, 0); }, 0},
        {"the selection scrolled into view by key", [&] { for (int i = 0; i < 6; i++) wl::send_message(h, wl::wm::keydown, wl::vk::down, 0); }, 0},
        {"a page down", [&] { wl::send_message(h, wl::wm::vscroll, wl::sb::page_down, 0); }, 0},
        {"the selection set far off", [&] { gui::list::set_selection(h, 40); }, 0},
        {"the focus lost", [&] { wl::set_focus(0); }, 0},
        {"a wheel notch up", [&] { wl::send_message(h, wl::wm::mousewheel, wl::WParam(uint32_t(120) << 16), 0); }, 3 * row},
        {"the text changed", [&] { run("poke f/data 36 \"changed\""); }, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        wl::headless::record_presents(true);
        step.act();
        pump();
        const std::vector<wl::Rect> sent = wl::headless::presents();
        wl::headless::record_presents(false);
        const std::vector<uint32_t> stepped = pixels_of(h);
        wl::invalidate_rect(h, nullptr, true);
        pump();
        EXPECT_TRUE(stepped == pixels_of(h)) << "top row " << gui::list::top_index(h);
        if (step.band) {
            EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const wl::Rect& r) { return r.height() == step.band; }))
                << "the band uncovered is painted alone";
        }
    }
    EXPECT_EQ(gui::list::selection(h), 40);
}

}  // namespace
