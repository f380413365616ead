// The edit control on the headless port, driven by messages as the window
// layer delivers them, with a parent that records the notifications: its
// text in UTF-16 units with CR LF line breaks, the limit, keys, undo, the
// clipboard, the mouse, scrolling and the edit menu. Then fields and areas
// as faces, with the library booted: their focus, change and select events
// and `selected` in the face's characters.
#include "boot/start.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/clipboard.h"
#include "view/backend/controls/edit.h"
#include "view/backend/events.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/utils.h"
#include "view/backend/wl/headless.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace oru;
using namespace oru::wl;
namespace edit = oru::gui::edit;

namespace {

std::vector<uint32_t> codes;  // notification codes the parent heard

LResult parent_proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    if (m == wm::command) codes.push_back(uint32_t(wp >> 16));
    return def_window_proc(h, m, wp, lp);
}

// A step of input: a key (with Shift and Control as given) or a character.
struct Key {
    uint8_t vk = 0;
    char16_t ch = 0;
    bool shift = false, control = false;
};
Key k(uint8_t vk, bool shift = false, bool control = false) { return {vk, 0, shift, control}; }
Key c(char16_t ch, bool control = false) { return {0, ch, false, control}; }

class GuiEdit : public ::testing::Test {
public:
    void SetUp() override {
        init(headless::make(), &clock);
        register_class({"EDIT", cs::dblclks, edit::window_proc, idc::ibeam, 0});
        register_class({"Parent", 0, parent_proc, 0, 0xFFF0F0F0});
        gui::install_clipboard();
        top = create_window(0, "Parent", "", ws::visible, 0, 0, 400, 300, 0);
        codes.clear();
    }
    void TearDown() override {
        set_key_state(vk::shift, false);
        set_key_state(vk::control, false);
        shutdown();
    }
    Hwnd make(uint32_t style, const std::string& text = "", int32_t width = 200, int32_t height = 100) {
        Hwnd h = create_window(0, "EDIT", text, ws::child | ws::visible | style, 10, 10, width, height, top);
        codes.clear();
        return h;
    }
    void press(Hwnd h, const std::vector<Key>& keys) {
        for (const Key& key : keys) {
            set_key_state(vk::shift, key.shift);
            set_key_state(vk::control, key.control);
            if (key.vk) send_message(h, wm::keydown, key.vk, 0);
            else send_message(h, wm::char_, key.ch, 0);
        }
        set_key_state(vk::shift, false);
        set_key_state(vk::control, false);
    }
    void type(Hwnd h, const std::u16string& s) {
        for (char16_t ch : s) send_message(h, wm::char_, ch, 0);
    }
    ManualClock clock;
    Hwnd top = 0;
};

constexpr uint32_t multi = edit::es::multiline | edit::es::auto_vscroll | edit::es::no_hide_sel;

// A top-level's pixels once what is pending is painted.
std::vector<unsigned char> pixels(Hwnd t) {
    paint_pending(t);
    cairo_surface_t* s = surface(t);
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    return std::vector<unsigned char>(d, d + size_t(cairo_image_surface_get_stride(s)) * size_t(cairo_image_surface_get_height(s)));
}

// Each keystroke painted as it comes: what it repainted matches a repaint
// of the whole control.
void typed_as_painted(Hwnd top, Hwnd a, const std::u16string& keys) {
    for (char16_t ch : keys) {
        send_message(a, wm::char_, ch, 0);
        paint_pending(top);
    }
    const std::vector<unsigned char> painted = pixels(top);
    invalidate_rect(a, nullptr, true);
    EXPECT_TRUE(painted == pixels(top));
}

TEST_F(GuiEdit, TextCountsUtf16UnitsAndCrLfPairs) {
    struct Case {
        uint32_t style;
        const char* text;
        int32_t length;
        const char* read_back;
        int32_t lines;
    } cases[] = {
        {multi, "a\nbc", 5, "a\nbc", 2},
        {multi, "a\r\nb\rc\n", 9, "a\nb\nc\n", 4},  // every break as CR LF
        {0, "a\nb", 3, "a\nb", 1},                  // a single line keeps what it is given
        {multi, "x\xF0\x9F\x98\x80y", 4, "x\xF0\x9F\x98\x80y", 1},  // a surrogate pair
        {multi, "", 0, "", 1},
    };
    for (const Case& t : cases) {
        Hwnd h = make(t.style);
        set_window_text(h, t.text);
        EXPECT_EQ(get_window_text_length(h), t.length) << t.text;
        EXPECT_EQ(get_window_text(h), t.read_back) << t.text;
        EXPECT_EQ(edit::line_count(h), t.lines) << t.text;
        destroy_window(h);
    }
}

TEST_F(GuiEdit, PositionsNeverSplitAPair) {
    Hwnd h = make(multi, "a\nb\xF0\x9F\x98\x80");  // a CR LF b (high low)
    struct Case {
        int32_t start, end;
        edit::Range got;
    } cases[] = {
        {2, 2, {1, 1}},  // inside CR LF: back before it
        {0, 2, {0, 3}},  // a selection's far end goes past it
        {5, 5, {4, 4}},  // inside the surrogate pair
        {0, -1, {0, 6}},
        {9, 99, {6, 6}},
    };
    for (const Case& t : cases) {
        edit::select(h, t.start, t.end);
        EXPECT_EQ(edit::selection(h), t.got) << t.start << ".." << t.end;
    }
    // Keys step over pairs whole.
    edit::select(h, 0, 0);
    press(h, {k(vk::right)});
    EXPECT_EQ(edit::selection(h), (edit::Range{1, 1}));
    press(h, {k(vk::right)});
    EXPECT_EQ(edit::selection(h), (edit::Range{3, 3}));
    press(h, {k(vk::end), c(8)});
    EXPECT_EQ(get_window_text(h), "a\nb") << "Backspace takes the whole pair";
    press(h, {c(8), c(8)});
    EXPECT_EQ(get_window_text(h), "a") << "and the whole line break";
}

TEST_F(GuiEdit, LimitKeepsTheHeadAndStopsTyping) {
    Hwnd h = make(multi);
    EXPECT_EQ(edit::text_limit(h), 32767);
    edit::set_limit(h, 4);
    set_window_text(h, "abc\nd");  // a b c CR LF d: the pair would be split at 4
    EXPECT_EQ(get_window_text(h), "abc");
    press(h, {k(vk::end), c('x'), c('y')});
    EXPECT_EQ(get_window_text(h), "abcx");
    EXPECT_EQ(codes, (std::vector<uint32_t>{edit::en::change})) << "a refused key changes nothing";
    // Room made by the face code: length plus the extra plus 32768.
    edit::ensure_text_limit(h, 10);
    EXPECT_EQ(edit::text_limit(h), 4 + 10 + 0x8000);
    edit::ensure_text_limit(h, 5);
    EXPECT_EQ(edit::text_limit(h), 4 + 10 + 0x8000) << "never lowered";
}

TEST_F(GuiEdit, ChangeNotifications) {
    struct Case {
        uint32_t style;
        std::vector<uint32_t> after_set_text;
    } cases[] = {{0, {edit::en::change}}, {multi, {}}};
    for (const Case& t : cases) {
        Hwnd h = make(t.style);
        set_window_text(h, "abc");
        EXPECT_EQ(codes, t.after_set_text) << "style " << t.style;
        codes.clear();
        type(h, u"xy");
        press(h, {c(8), k(vk::left)});
        EXPECT_EQ(codes, (std::vector<uint32_t>(3, edit::en::change))) << "one per edit, none for a move";
        codes.clear();
        set_focus(h);
        set_focus(top);
        EXPECT_EQ(codes, (std::vector<uint32_t>{edit::en::set_focus, edit::en::kill_focus}));
        destroy_window(h);
    }
}

TEST_F(GuiEdit, KeysMoveAndEdit) {
    struct Case {
        const char* name;
        uint32_t style;
        const char* text;
        std::vector<Key> keys;
        const char* result;
        edit::Range sel;
    } cases[] = {
        {"typing at the end", 0, "", {c('h'), c('i')}, "hi", {2, 2}},
        {"Shift+Left selects", 0, "abc", {k(vk::end), k(vk::left, true), k(vk::left, true)}, "abc", {1, 3}},
        {"Left collapses a selection", 0, "abc", {c(1), k(vk::left)}, "abc", {0, 0}},
        {"Ctrl+Right to the next word", 0, "one two three", {k(vk::home), k(vk::right, false, true)}, "one two three",
         {4, 4}},
        {"Ctrl+Left to the word's start", 0, "one two", {k(vk::end), k(vk::left, false, true)}, "one two", {4, 4}},
        {"Ctrl+Shift+Left", 0, "one two", {k(vk::end), k(vk::left, true, true)}, "one two", {4, 7}},
        {"Delete", 0, "abc", {k(vk::home), k(vk::delete_)}, "bc", {0, 0}},
        {"Ctrl+Delete a word", 0, "one two", {k(vk::home), k(vk::delete_, false, true)}, "two", {0, 0}},
        {"Ctrl+A then typing", 0, "abc", {c(1), c('z')}, "z", {1, 1}},
        {"Ctrl+A as a letter with Control held", 0, "abc", {c('a', true), c('q')}, "q", {1, 1}},
        {"Enter in an area", multi, "ab", {k(vk::end), c(13), c('c')}, "ab\nc", {5, 5}},
        {"Enter in a field", 0, "ab", {k(vk::end), c(13)}, "ab", {2, 2}},
        {"Tab in an area", multi, "", {c(9)}, "\t", {1, 1}},
        {"Down keeps the column", multi, "abcd\nxy\nabcdefg", {k(vk::home, false, true), k(vk::right), k(vk::right),
                                                                  k(vk::right), k(vk::down), k(vk::down)},
         "abcd\nxy\nabcdefg", {13, 13}},
        {"Up on the first line stays", multi, "ab\ncd", {k(vk::home, false, true), k(vk::up)}, "ab\ncd", {0, 0}},
        {"Right over a line break", multi, "a\nb", {k(vk::home, false, true), k(vk::right), k(vk::right)}, "a\nb",
         {3, 3}},
        {"Home and End of a line", multi, "ab\ncd", {k(vk::down), k(vk::end), k(vk::home, true)}, "ab\ncd", {4, 6}},
        {"Ctrl+End", multi, "ab\ncd", {k(vk::end, false, true)}, "ab\ncd", {6, 6}},
    };
    for (const Case& t : cases) {
        Hwnd h = make(t.style, t.text);
        set_focus(h);
        press(h, t.keys);
        EXPECT_EQ(get_window_text(h), t.result) << t.name;
        EXPECT_EQ(edit::selection(h), t.sel) << t.name;
        destroy_window(h);
    }
}

TEST_F(GuiEdit, UndoStepsMergeTypingByWord) {
    Hwnd h = make(multi);
    type(h, u"hello world");
    press(h, {c(8)});
    EXPECT_EQ(get_window_text(h), "hello worl");
    const char* after_undos[] = {"hello world", "hello", "", ""};
    for (const char* want : after_undos) {
        press(h, {c(26)});
        EXPECT_EQ(get_window_text(h), want);
    }
    press(h, {c(25), c(25)});
    EXPECT_EQ(get_window_text(h), "hello world") << "Ctrl+Y redoes";
    press(h, {c('z', true)});
    EXPECT_EQ(get_window_text(h), "hello");
    type(h, u"!");
    press(h, {c(25)});
    EXPECT_EQ(get_window_text(h), "hello!") << "a new edit ends the redo steps";
    set_window_text(h, "fresh");
    EXPECT_FALSE(edit::can_undo(h)) << "set text leaves nothing to undo";
    press(h, {c(26)});
    EXPECT_EQ(get_window_text(h), "fresh");
}

TEST_F(GuiEdit, ClipboardKeysAndPasswords) {
    Hwnd a = make(multi, "one\ntwo");
    edit::select(a, 0, 8);
    press(a, {c(3)});  // Ctrl+C
    Hwnd f = make(0, "", 200, 24);
    press(f, {c(22)});
    EXPECT_EQ(get_window_text(f), "one") << "a field pastes up to the first line break";
    press(a, {k(vk::end, false, true), k(vk::insert, true)});  // Shift+Ins
    EXPECT_EQ(get_window_text(a), "one\ntwoone\ntwo");
    edit::select(a, 0, 3);
    press(a, {k(vk::delete_, true)});  // Shift+Del cuts
    EXPECT_EQ(get_window_text(a), "\ntwoone\ntwo");
    press(f, {c(1), k(vk::insert, true)});
    EXPECT_EQ(get_window_text(f), "one");
    edit::select(a, 2, 5);
    press(a, {k(vk::insert, false, true), k(vk::end, false, true), c(22)});  // Ctrl+Ins copies
    EXPECT_EQ(get_window_text(a), "\ntwoone\ntwotwo");

    // A password field neither copies nor cuts.
    Hwnd p = make(edit::es::password, "secret", 200, 24);
    press(p, {c(1), c(3), c(24), k(vk::delete_, true)});
    EXPECT_EQ(get_window_text(p), "secret");
    press(f, {c(1), c(22)});
    EXPECT_EQ(get_window_text(f), "two") << "the clipboard still holds what was copied before";
}

TEST_F(GuiEdit, MouseSelects) {
    Hwnd h = make(multi, "alpha beta gamma\nsecond line", 300, 100);
    auto at = [](int32_t x, int32_t y) { return LParam((y << 16) | (x & 0xFFFF)); };
    send_message(h, wm::lbuttondown, mk::lbutton, at(1, 3));
    EXPECT_EQ(get_focus(), h);
    EXPECT_EQ(edit::selection(h), (edit::Range{0, 0}));
    send_message(h, wm::mousemove, mk::lbutton, at(290, 3));
    EXPECT_EQ(edit::selection(h), (edit::Range{0, 16})) << "dragged to the line's end";
    send_message(h, wm::lbuttonup, 0, at(290, 3));
    EXPECT_EQ(get_capture(), Hwnd(0));
    send_message(h, wm::mousemove, 0, at(1, 60));
    EXPECT_EQ(edit::selection(h), (edit::Range{0, 16})) << "no drag without the button";
    // Shift+click extends (below the last line: into it); a double click
    // takes a word and its space.
    send_message(h, wm::lbuttondown, mk::lbutton | mk::shift, at(1, 60));
    EXPECT_EQ(edit::selection(h), (edit::Range{0, 18}));
    send_message(h, wm::lbuttonup, 0, 0);
    edit::select(h, 8, 8);
    send_message(h, wm::lbuttondblclk, mk::lbutton, at(1, 3));
    EXPECT_EQ(edit::selection(h), (edit::Range{0, 6}));
}

TEST_F(GuiEdit, ScrollingByWheelBarsAndDrag) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
    Hwnd h = make(multi | ws::vscroll, text, 200, 100);
    ScrollBarInfo info{sif::all};
    ASSERT_TRUE(get_scroll_info(h, Bar::vert, info));
    EXPECT_EQ(info.min, 0);
    EXPECT_GT(info.page, 1u);
    send_message(h, wm::mousewheel, WParam(uint32_t(-120) << 16), 0);
    EXPECT_EQ(edit::first_visible_line(h), 3) << "three lines a notch";
    send_message(h, wm::mousewheel, WParam(uint32_t(-60) << 16), 0);
    send_message(h, wm::mousewheel, WParam(uint32_t(-60) << 16), 0);
    EXPECT_EQ(edit::first_visible_line(h), 6) << "half notches add up";
    send_message(h, wm::vscroll, sb::line_down, 0);
    EXPECT_EQ(edit::first_visible_line(h), 7);
    send_message(h, wm::vscroll, sb::top, 0);
    EXPECT_EQ(edit::first_visible_line(h), 0);
    // Ctrl+End brings the caret's line into view.
    press(h, {k(vk::end, false, true)});
    EXPECT_GT(edit::first_visible_line(h), 80);
    // A drag held below the text scrolls a line a tick.
    send_message(h, wm::vscroll, sb::top, 0);
    send_message(h, wm::lbuttondown, mk::lbutton, 5 << 16);
    headless::move(client_to_screen(h, {5, 500}));
    for (Msg m; peek_message(m, true);) dispatch_message(m);
    send_message(h, wm::mousemove, mk::lbutton, LParam(500 << 16 | 5));
    const int32_t before = edit::first_visible_line(h);
    send_message(h, wm::timer, control_timer_base + 1, 0);
    send_message(h, wm::timer, control_timer_base + 1, 0);
    EXPECT_EQ(edit::first_visible_line(h), before + 2);
    EXPECT_GT(edit::selection(h).end, 0);
    send_message(h, wm::lbuttonup, 0, 0);
}

// Typing that grows the wrapped line at the bottom of the view by a visual
// line scrolls down: the lines that stay move with their pixels (a present
// of every column, the rows less those uncovered) and only the rows
// uncovered and the line's changed rows are painted, which show what a
// whole repaint shows.
TEST_F(GuiEdit, TypingThatScrollsDownMovesThePixels) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + "\n";
    text += "the last line wraps: its words go on for a while";
    Hwnd a = make(multi | ws::vscroll, text, 200, 100);
    set_focus(a);
    press(a, {k(vk::end, false, true)});
    paint_pending(top);
    const int32_t was = edit::first_visible_line(a);
    headless::record_presents(true);
    for (char16_t ch : std::u16string(u" and more words typed at its end until it has wrapped a few times more")) {
        send_message(a, wm::char_, ch, 0);
        paint_pending(top);
    }
    const std::vector<Rect> sent = headless::presents();
    headless::record_presents(false);
    EXPECT_GT(edit::first_visible_line(a), was + 1);
    const Rect client = get_client_rect(a);
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const Rect& r) {
        return r.width() == client.width() && r.height() > client.height() / 2 && r.height() < client.height() - 1;
    })) << "no pixels moved up";
    EXPECT_FALSE(std::any_of(sent.begin(), sent.end(), [&](const Rect& r) { return r.height() >= client.height(); }))
        << "a whole repaint";
    typed_as_painted(top, a, u"");
}

// A wrapped line that is edited lays out again only the visual lines the
// edit reaches: after a mix of typing, deleting, pasting and undoing across
// its wraps (long words broken by characters, spaces at the wraps, a
// no-break space), the edit shows what a control freshly given its text
// shows: line count, scroll range, pixels with a selection over the wraps,
// and the caret's pixels at the same place.
TEST_F(GuiEdit, EditedWrappedLinesShowAsFreshOnes) {
    const std::string paragraph =
        "Lorem ipsum dolor sit amet, (consectetur) adipiscing elit; sed do  eiusmod tempor "
        "incididunt\xC2\xA0ut labore et dolore magna aliqua. Then short words a b c d e f g h i j k l m "
        "n o p q r s t u v w x y z. ";
    const std::string text = "first line\n" + paragraph + paragraph + paragraph +
                             "\nA word too long for a\xC2\xA0line. Averyveryverylongwordthatmustbreakbycharacterssinceitcannotfitonaline "
                             "breaks with a hyphen.\none two three four five abcdefghijklmnopqrstuvwxyz\nlast line";
    Hwnd top2 = create_window(0, "Parent", "", ws::visible, 0, 0, 400, 300, 0);
    Hwnd a = make(multi | ws::vscroll, text, 260, 240);
    // The caret in the long line, from its start on.
    const int32_t from = 12;
    // The same text, selection, caret and view in a new control, then both compared.
    auto compare = [&](const char* step) {
        SCOPED_TRACE(step);
        const std::string now = get_window_text(a);
        Hwnd b = create_window(0, "EDIT", now, ws::child | ws::visible | multi | ws::vscroll, 10, 10, 260, 240, top2);
        EXPECT_EQ(edit::line_count(b), edit::line_count(a));
        const edit::Range sel = edit::selection(a);
        for (Hwnd h : {a, b}) {
            send_message(h, wm::vscroll, sb::top, 0);
            edit::select(h, sel.start, sel.end);
        }
        ScrollBarInfo ia{sif::all}, ib{sif::all};
        get_scroll_info(a, Bar::vert, ia);
        get_scroll_info(b, Bar::vert, ib);
        EXPECT_EQ(std::tie(ia.min, ia.max, ia.page, ia.pos), std::tie(ib.min, ib.max, ib.page, ib.pos));
        // Unfocused with the selection shown; then each with the caret.
        set_focus(top);
        EXPECT_TRUE(pixels(top) == pixels(top2)) << "unfocused";
        set_focus(a);
        const auto with_caret = pixels(top);
        set_focus(b);
        EXPECT_TRUE(with_caret == pixels(top2)) << "the caret";
        set_focus(top);
        destroy_window(b);
    };
    set_focus(a);
    edit::select(a, from + 40, from + 40);
    paint_pending(top);
    typed_as_painted(top, a, u"xyz more words typed here ");
    typed_as_painted(top, a, u"\b\b\b");
    type(a, u"Supercalifragilisticexpialidocious");
    compare("typing and deleting in the middle");
    press(a, {c(127), c(127)});  // Ctrl+Backspace: whole words
    edit::select(a, from + 100, from + 130);
    press(a, {c(3)});  // Ctrl+C
    edit::select(a, from + 5, from + 5);
    press(a, {c(22), c(22)});  // pasted twice
    compare("words deleted, a part pasted twice near the start");
    press(a, {c(26), c(26), c(25)});  // undo, undo, redo
    compare("undone and redone");
    // One keystroke at every few positions through the line, typed or deleted.
    for (int32_t pos = from; pos < from + 400; pos += 9) {
        edit::select(a, pos, pos);
        if (pos % 2) type(a, pos % 3 ? u"w" : u" ");
        else press(a, {c(8)});
    }
    compare("keystrokes all through the line");
    // A position in the window text as the control's units.
    auto unit_of = [&](const std::string& what) {
        const std::string now = get_window_text(a);
        const size_t at = now.find(what);
        int32_t chars = 0;
        for (size_t i = 0; i < at; ++i) chars += (uint8_t(now[i]) & 0xC0) != 0x80;
        return edit::units_of_chars(a, chars);
    };
    // A line grown by a visual line and back, each keystroke painted, the
    // lines below it in view; then a word that did not fit on the visual
    // line above shortened until it does.
    const int32_t alphabet = unit_of("xyz\nlast") + 3;
    press(a, {k(vk::end, false, true)});
    edit::select(a, alphabet, alphabet);
    paint_pending(top);
    typed_as_painted(top, a, u" then more words, so that the line wraps once more");
    typed_as_painted(top, a, std::u16string(50, u'\b'));
    for (int i = 0; i < 20; ++i) press(a, {c(8)});
    compare("a word pulled back to the visual line above");
    // Before a word broken by characters.
    const int32_t word = unit_of("Avery");
    for (int32_t pos : {word - 20, word - 2}) {
        edit::select(a, pos, pos);
        type(a, u"k");
    }
    compare("typing before a word broken by characters");
    // Line breaks into the line and out of it again; a selection replaced over the wraps.
    edit::select(a, from + 150, from + 150);
    press(a, {c(13)});
    edit::select(a, from + 60, from + 60);
    press(a, {c(13), c(8), c(8)});
    edit::select(a, from + 30, from + 220);
    type(a, u"q");
    press(a, {c(26)});
    EXPECT_EQ(edit::selection(a), (edit::Range{from + 30, from + 220})) << "the text put back is selected";
    edit::select(a, from + 3, from + 500);
    compare("breaks, a replaced selection undone");
    destroy_window(top2);
}

// A long line that does not wrap is laid out in pieces side by side, the
// keystrokes that scroll it sideways move the pixels and paint the columns
// uncovered: after typing across such scrolls both ways, deletes, a paste,
// undo and redo, keystrokes all through the line, a break into it and a
// replaced selection, the edit shows what a control laying out each line
// whole shows (view, pixels with a selection, the caret, what a click
// hits), and each keystroke repainted what a whole repaint paints. The
// lines below it are long too but not in pieces: a tab, a combining mark
// after a space, a character of a script that may join across spaces.
TEST_F(GuiEdit, LongUnwrappedLinesInPiecesShowAsWholeOnes) {
    const char* words[] = {"Lorem", "ipsum", "(consectetur)", "AVAST", "Tokyo", "office", "affine", "caf\xC3\xA9",
                           "na\xC3\xAFve", "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82", "\xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE",
                           "x\xC2\xA0y", "don't", "1234.56", "WAVE", "fjord", "To"};
    auto long_line = [&](const std::string& every) {
        std::string line;
        for (size_t i = 0; line.size() < 2300; ++i) {
            line += words[i % std::size(words)];
            line += i % 11 == 5 ? "  " : " ";
            if (i % 29 == 3) line += every;
        }
        return line;
    };
    std::string text = long_line("") + "\n" + long_line("\tt ") + "\n" + long_line("e \xCC\x81 ") + "\n" +
                       long_line("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ") + "\n";
    for (int i = 0; i < 20; ++i) text += "a short line " + std::to_string(i) + "\n";
    constexpr uint32_t style = multi | edit::es::auto_hscroll | ws::vscroll;
    Hwnd top2 = create_window(0, "Parent", "", ws::visible, 0, 0, 400, 300, 0);
    Hwnd a = make(style, text, 260, 240);
    const auto whole = [](auto&& fn) {
        edit::lay_out_long_lines_in_pieces(false);
        fn();
        edit::lay_out_long_lines_in_pieces(true);
    };
    // The same text, selection and view in a control laying out lines
    // whole, then both compared.
    auto compare = [&](const char* step) {
        SCOPED_TRACE(step);
        const edit::Range sel = edit::selection(a);
        Hwnd b = 0;
        whole([&] { b = create_window(0, "EDIT", get_window_text(a), ws::child | ws::visible | style, 10, 10, 260, 240, top2); });
        EXPECT_EQ(edit::line_count(b), edit::line_count(a));
        // Each as far right as `a` shows its selection, in whole steps.
        send_message(a, wm::vscroll, sb::top, 0);
        edit::select(a, sel.start, sel.end);
        const int32_t x = edit::scroll_x(a);
        auto view = [&](Hwnd h) {
            send_message(h, wm::vscroll, sb::top, 0);
            edit::select(h, sel.start, sel.end);
            send_message(h, wm::hscroll, sb::top, 0);
            while (edit::scroll_x(h) < x) send_message(h, wm::hscroll, sb::line_down, 0);
        };
        view(a);
        whole([&] { view(b); });
        EXPECT_EQ(edit::scroll_x(a), edit::scroll_x(b));
        EXPECT_EQ(edit::first_visible_line(a), edit::first_visible_line(b));
        std::vector<unsigned char> ours, theirs;
        set_focus(top);
        ours = pixels(top);
        whole([&] { theirs = pixels(top2); });
        EXPECT_TRUE(ours == theirs) << "unfocused";
        set_focus(a);
        ours = pixels(top);
        whole([&] {
            set_focus(b);
            theirs = pixels(top2);
        });
        EXPECT_TRUE(ours == theirs) << "the caret";
        // Clicks along the first line.
        for (int32_t cx : {1, 4, 31, 77, 128, 190, 251, 258}) {
            const LParam at = LParam(cx | (5 << 16));
            send_message(a, wm::lbuttondown, mk::lbutton, at);
            send_message(a, wm::lbuttonup, 0, at);
            whole([&] {
                send_message(b, wm::lbuttondown, mk::lbutton, at);
                send_message(b, wm::lbuttonup, 0, at);
            });
            EXPECT_EQ(edit::selection(a), edit::selection(b)) << "a click at x " << cx;
        }
        set_focus(top);
        destroy_window(b);
        edit::select(a, sel.start, sel.end);
    };
    set_focus(a);
    edit::select(a, 700, 700);
    paint_pending(top);
    // Typing that scrolls right moves the pixels: a present of the text's
    // columns that stay, every row of the client, not all of its width.
    headless::record_presents(true);
    const int32_t x0 = edit::scroll_x(a);
    typed_as_painted(top, a, u"typed words, far enough to scroll the line sideways a few times ");
    const int32_t x1 = edit::scroll_x(a);
    EXPECT_GT(x1, x0);
    const Rect client = get_client_rect(a);
    const std::vector<Rect> sent = headless::presents();
    headless::record_presents(false);
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const Rect& r) {
        return r.height() == client.height() && r.width() > client.width() / 2 && r.width() < client.width() - 4;
    })) << "no pixels moved sideways";
    typed_as_painted(top, a, std::u16string(60, u'\b'));
    EXPECT_LT(edit::scroll_x(a), x1) << "deleting scrolls back";
    compare("typed and deleted across sideways scrolls");
    press(a, {c(127), c(127)});  // Ctrl+Backspace: whole words
    edit::select(a, 300, 340);
    press(a, {c(3)});  // Ctrl+C
    edit::select(a, 1500, 1500);
    press(a, {c(22), c(22)});  // pasted twice
    compare("words deleted, a part pasted twice");
    press(a, {c(26), c(26), c(25)});  // undo, undo, redo
    compare("undone and redone");
    // One keystroke at every few positions through the line, each painted.
    for (int32_t pos = 20; pos < 2200; pos += 61) {
        edit::select(a, pos, pos);
        paint_pending(top);
        typed_as_painted(top, a, pos % 2 ? u"w" : pos % 3 ? u" " : u"\b");
    }
    compare("keystrokes all through the line");
    press(a, {k(vk::end)});
    typed_as_painted(top, a, u" and more at its end");
    compare("typed at its end");
    // The lines laid out whole, typed into: a space then a combining mark.
    auto line_start = [&](int32_t line) {
        const std::string now = get_window_text(a);
        size_t at = 0;
        for (int32_t i = 0; i < line; ++i) at = now.find('\n', at) + 1;
        int32_t chars = 0;
        for (size_t i = 0; i < at; ++i) chars += (uint8_t(now[i]) & 0xC0) != 0x80;
        return edit::units_of_chars(a, chars);
    };
    for (int32_t line : {1, 2, 3}) {
        edit::select(a, line_start(line) + 900, line_start(line) + 900);
        paint_pending(top);
        typed_as_painted(top, a, u"x \u0301y ");
    }
    compare("typed into the lines laid out whole");
    // A break into the line and out again; a selection over many pieces
    // replaced, undone.
    edit::select(a, 1000, 1000);
    press(a, {c(13)});
    compare("split in two long lines");
    press(a, {c(8)});
    edit::select(a, 200, 900);
    type(a, u"q");
    press(a, {c(26)});
    EXPECT_EQ(edit::selection(a), (edit::Range{200, 900})) << "the text put back is selected";
    compare("a replaced selection undone");
    destroy_window(top2);
}

TEST_F(GuiEdit, RightClickShowsTheEditMenu) {
    Hwnd h = make(multi, "abc def");
    // Select All is the menu's last item: Up from the top wraps to it.
    input_key(vk::up, 0, false, true, "");
    input_key(vk::return_, 0, false, true, "\r");
    send_message(h, wm::rbuttondown, mk::rbutton, LParam((5 << 16) | 5));
    EXPECT_EQ(edit::selection(h), (edit::Range{0, 7}));
    input_key(vk::escape, 0, false, true, "");
    send_message(h, wm::rbuttondown, mk::rbutton, LParam((5 << 16) | 5));
    EXPECT_EQ(get_window_text(h), "abc def") << "dismissed: nothing done";
}

constexpr const char* prototype =
    "face!: make object! [type: 'face offset: size: text: image: color: menu: data: none enabled?: visible?: true "
    "selected: flags: options: parent: pane: state: rate: edge: para: font: actors: extra: draw: none "
    "extension-1: extension-2: none] "
    "show: function [f /in parent] [unless in [parent: system/view/platform/make-null-handle] "
    "f/state: reduce [system/view/platform/make-view f parent 0 none false] "
    "if block? f/pane [foreach c f/pane [c/parent: f show/in c f/state/1]] f/state/1]";

std::vector<std::pair<int32_t, Hwnd>> face_events;
bool recording_awake(gui::SharedEvent& e) {
    face_events.push_back({e.type, e.message ? e.message->hwnd : 0});
    return false;
}

class GuiEditFace : public ::testing::Test {
public:
    void SetUp() override {
        init(headless::make(), &clock);
        test::start_language();
        base = stack::top;
        run("system/view/platform/init");
        run(prototype);
        run("fld: make face! [type: 'field offset: 0x0 size: 100x20 text: \"ab\"] "
            "ar: make face! [type: 'area offset: 0x30 size: 100x60 text: \"a^/bc\"] "
            "w: make face! [type: 'window size: 300x200 pane: reduce [fld ar]] show w");
        field = window_of("fld");
        area = window_of("ar");
        gui::awake = recording_awake;
        face_events.clear();
    }
    void TearDown() override {
        gui::awake = nullptr;
        gui::shutdown();
        if (running()) shutdown();
        runtime_shutdown();
    }
    std::string run(const std::string& text) {
        return test::run_text(base, text);
    }
    Hwnd window_of(const char* face) { return gui::face_handle(*context::global_slot(symbol::make(face))); }
    void pump() {
        for (Msg m; peek_message(m, true);) {
            translate_message(m);
            dispatch_message(m);
        }
    }
    ManualClock clock;
    Cell* base = nullptr;
    Hwnd field = 0, area = 0;
};

TEST_F(GuiEditFace, FieldsAndAreasRaiseFocusAndUnfocus) {
    ASSERT_TRUE(field && area);
    set_focus(field);
    set_focus(area);
    set_focus(0);
    using P = std::pair<int32_t, Hwnd>;
    EXPECT_EQ(face_events, (std::vector<P>{{gui::evt::focus, field}, {gui::evt::unfocus, field},
                                           {gui::evt::focus, area}, {gui::evt::unfocus, area}}));
    EXPECT_EQ(run("same? w/selected ar"), "true");
}

TEST_F(GuiEditFace, SelectedCountsTheFacesCharacters) {
    // The control counts a, CR, LF, b, c; the face a, LF, b, c.
    struct Case {
        int32_t start, end;
        const char* selected;
    } cases[] = {
        {3, 5, "3x4"},  // the last two characters
        {0, 5, "1x4"},  // across the line break: the start is not shifted by it
        {1, 3, "2x2"},  // the line break alone
        {2, 2, "none"},
    };
    for (const Case& t : cases) {
        edit::select(area, t.start, t.end);
        face_events.clear();
        send_message(area, wm::keyup, vk::shift, 0);
        EXPECT_EQ(run("ar/selected"), t.selected) << t.start << ".." << t.end;
        ASSERT_FALSE(face_events.empty());
        EXPECT_EQ(face_events[0].first, gui::evt::select);
    }
    // And back: the face's pair selects the same units.
    run("ar/selected: 4x3");
    edit::set_selection(area, *context::global_slot(symbol::make("ar")));
    EXPECT_EQ(edit::selection(area), (edit::Range{3, 5}));
    run("ar/selected: none");
    edit::set_selection(area, *context::global_slot(symbol::make("ar")));
    EXPECT_EQ(edit::selection(area), (edit::Range{0, 0}));
}

TEST_F(GuiEditFace, TypingChangesTheFacesText) {
    set_focus(field);
    face_events.clear();
    headless::key(vk::end, true);
    headless::key(vk::end, false);
    headless::type("x");
    pump();
    EXPECT_EQ(run("fld/text"), "\"abx\"");
    bool changed = false;
    for (const auto& e : face_events) changed |= e.first == gui::evt::change && e.second == field;
    EXPECT_TRUE(changed);
}

// A caret face stands for the system caret in its owner's window, at the
// face's size as it stands, hidden (the face itself is what shows), and
// takes it away when its window goes.
// An area's bars do not hang on the bars it shows already: at every height
// the same whether both were shown before or none (a control is made with
// both, and two lines that fit once showed a vertical bar).
TEST_F(GuiEditFace, AreaBarsDoNotHangOnTheBarsShown) {
    ASSERT_TRUE(area);
    const Cell face = *context::global_slot(symbol::make("ar"));
    for (int32_t height = 16; height <= 80; ++height) {
        SCOPED_TRACE(height);
        move_window(area, 0, 30, 100, height);
        std::pair<bool, bool> seen[2];
        for (const bool before : {false, true}) {
            show_scroll_bar(area, Bar::vert, before);
            show_scroll_bar(area, Bar::horz, before);
            edit::update_scrollbars(area, face);
            const uint32_t style = get_style(area);
            seen[before] = {(style & ws::vscroll) != 0, (style & ws::hscroll) != 0};
        }
        EXPECT_EQ(seen[0], seen[1]);
        if (height == 16) { EXPECT_TRUE(seen[0].first); }
        if (height == 80) { EXPECT_FALSE(seen[0].first || seen[0].second); }
    }
}

// Typing into an area with `no-sync` leaves its face's text as it was, so
// the bars that text needs are not measured again at each keystroke; once
// the text is another (here grown in place), they are.
TEST_F(GuiEditFace, NoSyncAreaBarsFollowTheFacesText) {
    ASSERT_TRUE(area);
    set_long(area, gui::face::flag_bits_slot, get_long(area, gui::face::flag_bits_slot) | gui::face::no_sync);
    set_focus(area);
    auto typed = [&](const char* keys) {
        headless::type(keys);
        pump();
        return std::pair<bool, bool>{(get_style(area) & ws::vscroll) != 0, (get_style(area) & ws::hscroll) != 0};
    };
    EXPECT_EQ(typed("xyz"), (std::pair<bool, bool>{false, false}));
    EXPECT_EQ(run("ar/text"), "\"a^/bc\"") << "not synced";
    run("append ar/text \"^/^/^/^/^/^/^/^/^/^/\"");
    EXPECT_EQ(typed("w"), (std::pair<bool, bool>{true, false})) << "the grown text wants a vertical bar";
    run("clear skip ar/text 2");
    EXPECT_EQ(typed("v"), (std::pair<bool, bool>{false, false}));
}

TEST_F(GuiEditFace, ACaretFaceMakesTheCaretInItsOwner) {
    run("own: make face! [type: 'base offset: 0x100 size: 100x50] "
        "car: make face! [type: 'base offset: 5x6 size: 3x15 options: compose [caret: (own)]] "
        "w2: make face! [type: 'window size: 200x200 pane: reduce [own car]] show w2");
    const Hwnd owner = window_of("own"), car = window_of("car");
    ASSERT_TRUE(owner && car);
    EXPECT_EQ(caret_window(), owner);
    EXPECT_FALSE(caret_visible()) << "the caret face shows; the system caret stays hidden";
    destroy_window(car);
    EXPECT_EQ(caret_window(), Hwnd(0)) << "the caret goes with the caret face's window";
}

}  // namespace

namespace {

// A stand-in for the font: 7 pixels a character, 3 for 'i', tabs every 8
// columns of 7, 14 pixels a row; wrapped, a row per wrap width's worth.
wl::Point fake_measure(const std::string& utf8, int32_t wrap_width) {
    int32_t x = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        if ((b & 0xC0) == 0x80) continue;
        x = b == '\t' ? (x / 56 + 1) * 56 : x + (b == 'i' ? 3 : 7);
    }
    if (wrap_width <= 0) return {x, 14};
    return {std::min(x, wrap_width), 14 * std::max(1, (x + wrap_width - 1) / wrap_width)};
}

// The decision as it was made over the whole text converted to UTF-8: the
// reference the in-place reading must agree with.
edit::BarsNeeded reference(const std::string& text, int32_t width, int32_t height, bool wrap) {
    edit::BarsNeeded out;
    const wl::Point cell = fake_measure("M", 0);
    int64_t total = 0;
    size_t longest_at = 0, longest_len = 0;
    int32_t longest_chars = -1;
    for (size_t at = 0;;) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        int32_t chars = 0;
        for (size_t i = at; i < end; ++i) chars += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        total += cell.y;
        if (int64_t(chars) * cell.x > width) {
            if (wrap) {
                total += fake_measure(text.substr(at, end - at), std::max(1, width)).y - cell.y;
            } else {
                out.horizontal = true;
                if (chars > longest_chars) longest_chars = chars, longest_at = at, longest_len = end - at;
            }
        }
        if (total >= height) {
            out.vertical = true;
            if (wrap) break;
        }
        if (end >= text.size()) break;
        at = end + 1;
    }
    if (!wrap && out.horizontal) out.horizontal = fake_measure(text.substr(longest_at, longest_len), 0).x > width;
    return out;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// Read in place, a face's text needs the same bars as when it was converted
// whole: in a client of 70 x 100 (ten characters, seven rows).
TEST(GuiEditBars, DecidedInPlaceAsOverTheConvertedText) {
    test::start_base();
    struct Case {
        const char* what;
        std::string text;
        bool wrap, vertical, horizontal;
    };
    const std::string han = "\xE4\xB8\xAD", smile = "\xF0\x9F\x98\x80";
    const std::vector<Case> cases = {
        {"empty", "", false, false, false},
        {"one line", "hello", false, false, false},
        {"a line exactly the width", repeat("M", 10), false, false, false},
        {"a line one over the width", repeat("M", 11), false, false, true},
        {"over by count, narrow when measured", repeat("i", 12), false, false, false},
        {"six lines and an empty seventh", repeat("ab\n", 6), false, false, false},
        {"seven lines reach the height", repeat("ab\n", 7), false, true, false},
        {"many lines, one wide", repeat("ab\n", 500) + repeat("x", 40) + "\n" + repeat("ab\n", 500), false, true, true},
        {"two-byte cells, exactly the width", repeat(han, 10), false, false, false},
        {"two-byte cells, over", "a\n" + repeat(han, 11), false, false, true},
        {"four-byte cells, over", repeat(smile, 11) + "\n" + han, false, false, true},
        {"tabs counted one a character", "a\tb\tc", false, false, false},
        {"tabs measured when over", "a\tb\tc\td\te\tf", false, false, true},
        {"the longest line decides", repeat("i", 30) + "\n" + repeat("M", 11), false, false, true},
        {"wrapped: a long line takes rows", "a\n" + repeat("M", 65), true, true, false},
        {"wrapped: fits in rows", repeat("M", 45) + "\n" + han, true, false, false},
        {"wrapped, four-byte cells", repeat(smile, 61) + "\nb", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stack::Mark mark;
        const Cell* s = string::load_utf8_checked(reinterpret_cast<const u8*>(c.text.data()), i32(c.text.size()));
        const edit::BarsNeeded got = edit::scroll_bars_needed(*s, 70, 100, c.wrap, fake_measure);
        const edit::BarsNeeded was = reference(c.text, 70, 100, c.wrap);
        EXPECT_EQ(got.vertical, was.vertical);
        EXPECT_EQ(got.horizontal, was.horizontal);
        EXPECT_EQ(got.vertical, c.vertical);
        EXPECT_EQ(got.horizontal, c.horizontal);
    }
    // From a head index on, as the face's text may be a later position.
    stack::Mark mark;
    Cell at = *string::load_utf8_checked(reinterpret_cast<const u8*>("MMMMMMMMMMM\nab"), 14);
    at.data1 = 1;
    EXPECT_FALSE(edit::scroll_bars_needed(at, 70, 100, false, fake_measure).horizontal);
    EXPECT_FALSE(edit::scroll_bars_needed(none::value, 70, 100, false, fake_measure).vertical);
    test::stop_base();
}
