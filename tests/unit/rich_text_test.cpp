// Rich-text internals that scripts see only through pixels and sizes: the
// character to UTF-8 offset table of strings of every width, the order of
// overlapping styles on both of Pango's insertion paths, ranges clamped to
// the text, a face's layout replaced in its own resource slot while the
// collector runs at every allocation, and a wrapped text that fits left
// without its width yet laid out as wrapped.
#include "runtime/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/resources.h"
#include "runtime/runtime.h"
#include "runtime/stack.h"
#include "support.h"
#include "view/backend/text/rich_text.h"
#include "view/backend/text/styles.h"
#include "view/backend/text/utf8_text.h"

#include <gtest/gtest.h>
#include <pango/pango.h>

#include <string>
#include <vector>

using namespace oru;
using namespace oru::gui::text;

namespace {

class RichText : public ::testing::Test {
public:
    void SetUp() override {
        test::start_language();
        base = stack::top;
    }
    void TearDown() override {
        collector::set_stress(false);
        runtime_shutdown();
    }
    // The value of an expression, kept in the global word `v` so that the
    // collector sees it.
    Cell value(const std::string& text) {
        stack::top = stack::arguments = base;
        CallFrame* frames = stack::frame_top;
        EXPECT_EQ(test::evaluate("v: " + text), 0u) << text;
        stack::frame_top = frames;
        stack::arguments = stack::top = base;
        return *context::global_slot(symbol::make("v"));
    }
    Cell* base = nullptr;
};

std::vector<uint32_t> offsets_of(const Utf8Text& t) {
    std::vector<uint32_t> all;
    for (int32_t i = 0; i <= t.chars; i++) all.push_back(t.byte_of(i));
    return all;
}

TEST_F(RichText, OffsetTableOfEveryWidth) {
    struct Case {
        const char* source;      // a string literal of the language
        const char* bytes;       // its UTF-8
        std::vector<uint32_t> offsets;
        bool table;              // whether a table is kept
    };
    const Case cases[] = {
        {R"x("abc")x", "abc", {0, 1, 2, 3}, false},
        {R"x("caf^(E9)")x", "caf\xC3\xA9", {0, 1, 2, 3, 5}, true},                     // Latin-1, 1 byte a character
        {R"x("aé€b")x", "a\xC3\xA9\xE2\x82\xAC" "b", {0, 1, 3, 6, 7}, true},      // 2 bytes a character
        {R"x("a^(1F600)b")x", "a\xF0\x9F\x98\x80" "b", {0, 1, 5, 6}, true},        // 4 bytes a character
        {R"x("a^@b")x", "a\xEF\xBF\xBD" "b", {0, 1, 4, 5}, true},                  // U+0000: U+FFFD
        {R"x("a^(D800)b^(DC00)")x", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", {0, 1, 4, 5, 8}, true},  // lone halves
        {R"x("a^(D83D)^(DE00)b")x", "a\xF0\x9F\x98\x80" "b", {0, 1, 5, 5, 6}, true},  // a pair: one character
        {R"x("")x", "", {0}, false},
    };
    for (const Case& c : cases) {
        Utf8Text t;
        to_utf8(value(c.source), t);
        EXPECT_EQ(t.bytes, std::string(c.bytes)) << c.source;
        EXPECT_EQ(offsets_of(t), c.offsets) << c.source;
        EXPECT_EQ(!t.offsets.empty(), c.table) << c.source;
    }
    // From the string's own position.
    Utf8Text t;
    to_utf8(value(R"x(next next "aé€b")x"), t);
    EXPECT_EQ(t.bytes, "\xE2\x82\xAC" "b");
}

TEST_F(RichText, BytesBackToCharacters) {
    Utf8Text t;
    to_utf8(value(R"x("aé^(1F600)b")x"), t);  // offsets 0 1 3 7 8
    const int64_t bytes[] = {-5, 0, 1, 2, 3, 4, 6, 7, 8, 100};
    const int32_t chars[] = {0, 0, 1, 1, 2, 2, 2, 3, 4, 4};
    for (size_t i = 0; i < std::size(bytes); i++) EXPECT_EQ(t.char_of(bytes[i]), chars[i]) << bytes[i];
    EXPECT_EQ(t.byte_of(-3), 0u);
    EXPECT_EQ(t.byte_of(99), 8u);
    // The second half of a pair ends its character: a caret there is after it.
    to_utf8(value(R"x("^(D83D)^(DE00)b")x"), t);
    EXPECT_EQ(t.char_of(4), 2);
    EXPECT_EQ(t.char_of(0), 0);
}

// The foreground colour at a byte (R from the red channel), or -1 for none.
int red_at(PangoAttrList* list, uint32_t byte) {
    PangoAttrIterator* it = pango_attr_list_get_iterator(list);
    int red = -1;
    do {
        int start, end;
        pango_attr_iterator_range(it, &start, &end);
        if (int(byte) >= start && int(byte) < end) {
            if (auto* a = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND)))
                red = a->color.red / 257;
            break;
        }
    } while (pango_attr_iterator_next(it));
    pango_attr_iterator_destroy(it);
    return red;
}

TEST_F(RichText, LaterEntriesWinOnBothPaths) {
    auto colour = [](uint32_t start, uint32_t end, uint32_t red) {
        return Style{Style::Kind::colour, start, end, red};
    };
    struct Case {
        std::vector<Style> styles;
        std::vector<int> reds;  // at bytes 0..9
    };
    const Case cases[] = {
        // Starts that never decrease: inserted.
        {{colour(0, 10, 1), colour(2, 6, 2)}, {1, 1, 2, 2, 2, 2, 1, 1, 1, 1}},
        {{colour(0, 10, 1), colour(0, 4, 2), colour(0, 2, 3)}, {3, 3, 2, 2, 1, 1, 1, 1, 1, 1}},
        // A start that goes back: changed in, it still wins.
        {{colour(4, 10, 1), colour(0, 6, 2)}, {2, 2, 2, 2, 2, 2, 1, 1, 1, 1}},
        // Once changed, later entries are changed in too.
        {{colour(6, 10, 1), colour(0, 8, 2), colour(7, 9, 3)}, {2, 2, 2, 2, 2, 2, 2, 3, 3, 1}},
    };
    for (const Case& c : cases) {
        StyleList list;
        list.styles = c.styles;
        PangoAttrList* attrs = make_attributes(list);
        for (uint32_t b = 0; b < 10; b++) EXPECT_EQ(red_at(attrs, b), c.reds[b]) << "byte " << b;
        pango_attr_list_unref(attrs);
    }
}

TEST_F(RichText, RangesClampedToTheText) {
    struct Case {
        const char* block;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;  // bytes of the styles read
    };
    // The text "aéb": bytes 0, 1, 3, 4.
    const Case cases[] = {
        {"[1x3 bold]", {{0, 4}}},
        {"[2x1 bold]", {{1, 3}}},
        {"[0x2 bold]", {{0, 1}}},
        {"[-5x100 bold]", {{0, 4}}},
        {"[3x100 bold]", {{3, 4}}},
        {"[4x1 bold 9x1 bold]", {}},
        {"[2x-1 bold 1x0 bold]", {}},
        {"[bold]", {}},  // before any range: nothing
        {"[1x1 bold 0 -1 1.#NaN 100000 2x1 0]", {{0, 1}}},  // sizes no font takes
    };
    for (const Case& c : cases) {
        Utf8Text t;
        to_utf8(value(R"x("aéb")x"), t);
        StyleList list;
        read_style_block(value(c.block), t, list);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const Style& s : list.styles) got.push_back({s.start, s.end});
        EXPECT_EQ(got, c.ranges) << c.block;
    }
}

TEST_F(RichText, LayoutReplacedInItsSlot) {
    collector::set_stress(true);
    value(R"(f: make face! [
        type: 'rich-text size: 100x100 tabs: none line-spacing: none handles: none text: "abc" data: [1x2 bold]
    ])");
    RichLayout* first = build_for_test(value("f"));
    const Cell handles = value("f/handles/1");
    ASSERT_EQ(cell::type_of(handles), type::handle);
    const i32 slot = handle::resource_of(handles);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(handles::value(slot), reinterpret_cast<uintptr_t>(static_cast<gui::NativeObject*>(first)));
    // Unchanged: the same record.
    RichLayout* again = build_for_test(value("f"));
    EXPECT_EQ(again, first);
    gui::release(again);
    // A new text: a new record in the same slot; the old one goes.
    value(R"x(append f/text "def")x");
    RichLayout* second = build_for_test(value("f"));
    EXPECT_NE(second, first);
    EXPECT_EQ(handle::resource_of(value("f/handles/1")), slot);
    EXPECT_EQ(handles::value(slot), reinterpret_cast<uintptr_t>(static_cast<gui::NativeObject*>(second)));
    EXPECT_EQ(first->references(), 2);  // ours and the recently made layouts'
    gui::release(first);
    EXPECT_EQ(second->text.bytes, "abcdef");
    gui::release(second);
    // The face's text went with it, and the flag says it is current.
    EXPECT_EQ(test::ascii(value("f/handles/3")), "abcdef");
    EXPECT_EQ(test::written(value("f/handles/4"), true), "false");
    // Collected with the face.
    collector::set_stress(false);
    value("recycle");
    const i32 used = handles::count();
    value("f: none recycle");
    EXPECT_EQ(handles::count(), used - 1);
}

// A layout two faces hold in turn (the second takes it from the recent
// ones after the first was collected): each slot's reference is counted
// once, so that the next runtime's start lets go of it once, not of the
// collected face's reference again.
TEST_F(RichText, SlotsLetGoOfTheirOwnReferencesOnly) {
    const std::string face = R"(make face! [
        type: 'rich-text size: 100x100 tabs: none line-spacing: none handles: none text: "abc" data: []
    ])";
    value("f: " + face);
    RichLayout* first = build_for_test(value("f"));
    value("f: none recycle");
    value("g: " + face);
    RichLayout* again = build_for_test(value("g"));
    EXPECT_EQ(again, first);
    gui::release(again);
    gui::release(first);
    EXPECT_EQ(first->references(), 2);  // the recent layouts' and g's slot
    // The next runtime releases what the slots held (a second release of
    // the collected face's reference would free the layout twice).
    runtime_shutdown();
    test::start_language();
    base = stack::top;
    value("g: " + face);
    RichLayout* made = build_for_test(value("g"));
    EXPECT_EQ(made->references(), 3);  // ours, the recent layouts' and g's slot
    gui::release(made);
}

// A face laid out again from inputs it had a moment ago takes the layout
// made then, as does another face with the same inputs; a different style,
// size or text makes a new one; a long text's layout is not kept for later.
TEST_F(RichText, RecentLayoutsReusedForTheSameInputs) {
    value(R"(f: make face! [
        type: 'rich-text size: 100x100 tabs: none line-spacing: none handles: none text: "abc def" data: []
    ] g: make f [handles: none])");
    RichLayout* first = build_for_test(value("f"));
    value(R"(f/text: "xyz")");
    RichLayout* other = build_for_test(value("f"));
    EXPECT_NE(other, first);
    value(R"(f/text: "abc def")");
    RichLayout* again = build_for_test(value("f"));
    EXPECT_EQ(again, first);
    RichLayout* for_g = build_for_test(value("g"));
    EXPECT_EQ(for_g, first) << "another face with the same inputs";
    const struct {
        const char* change;
        const char* undo;
    } changes[] = {
        {"g/data: [1x2 bold]", "g/data: []"},
        {"g/size: 50x100", "g/size: 100x100"},
        {"g/text: \"abc de\"", "g/text: \"abc def\""},
    };
    for (const auto& c : changes) {
        value(c.change);
        RichLayout* changed = build_for_test(value("g"));
        EXPECT_NE(changed, first) << c.change;
        gui::release(changed);
        value(c.undo);
    }
    value(R"(f/text: append/dup copy "" "long text " 1000)");
    RichLayout* long_one = build_for_test(value("f"));
    EXPECT_EQ(long_one->references(), 2);  // ours and the face's
    for (RichLayout* r : {first, other, again, for_g, long_one}) gui::release(r);
}

// Where each character lies and the size of the whole, in Pango units.
std::vector<int> placement(PangoLayout* l, const std::string& bytes) {
    std::vector<int> out{pango_layout_get_line_count(l)};
    for (size_t i = 0; i <= bytes.size(); i++) {
        PangoRectangle pos;
        pango_layout_index_to_pos(l, int(i), &pos);
        out.insert(out.end(), {pos.x, pos.y, pos.width, pos.height});
    }
    PangoRectangle ink, logical;
    pango_layout_get_extents(l, &ink, &logical);
    out.insert(out.end(), {ink.x, ink.y, ink.width, ink.height, logical.x, logical.y, logical.width, logical.height});
    return out;
}

// A text that wraps at its box's width but fits it is laid out without the
// width (Pango shapes it once so, twice at a width): the characters must
// lie where a layout at the width puts them, at every width from narrower
// than a word to wider than the text (the widths where it just fits, or
// just does not, among them). A text that breaks, runs right to left,
// holds a tab or is centred keeps the width.
TEST_F(RichText, FittingTextLaidOutAsWrapped) {
    const struct {
        const char* text;  // a string literal of the language
        const char* para;
        bool may_unwrap;
    } cases[] = {
        {R"x("AVAT Wa. To yo, the quick brown fox")x", "none", true},  // kerned pairs
        {R"x("first line^/second, longer line")x", "none", true},
        {R"x("gro^(DF)e W^(F6)rter ^(FB01)nden")x", "none", true},
        {R"x("^(5D0)^(5D1)^(5D2) ^(5D3)^(5D4)")x", "none", false},  // right to left
        {R"x("abc^-def")x", "none", false},
        {R"x("centred text here")x", "make para! [align: 'center wrap?: true]", false},
    };
    for (const auto& c : cases) {
        bool unwrapped = false, wrapped = false;
        for (int width = 8; width <= 420; width += 3) {
            const std::string where = std::string(c.text) + " at " + std::to_string(width);
            value("f: make face! [type: 'rich-text size: " + std::to_string(width) +
                  "x100 tabs: none line-spacing: none handles: none data: [] para: " + c.para + " text: " + c.text + "]");
            RichLayout* r = build_for_test(value("f"));
            ASSERT_TRUE(r && r->layout) << where;
            PangoLayout* at_width = pango_layout_copy(r->layout);
            pango_layout_set_width(at_width, width * PANGO_SCALE);
            pango_layout_set_wrap(at_width, PANGO_WRAP_WORD_CHAR);
            EXPECT_EQ(placement(r->layout, r->text.bytes), placement(at_width, r->text.bytes)) << where;
            EXPECT_EQ(r->unwrapped, pango_layout_get_width(r->layout) < 0) << where;
            (r->unwrapped ? unwrapped : wrapped) = true;
            g_object_unref(at_width);
            gui::release(r);
        }
        EXPECT_EQ(unwrapped, c.may_unwrap) << c.text;
        EXPECT_TRUE(wrapped) << c.text;  // the narrow boxes
    }
}

}  // namespace
