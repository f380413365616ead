// The edit control's face operations: a face's hint, tab stops,
// selection and text limit on its edit, the edit's selection back into
// the face, the password mark, and the scroll bars an area's text needs,
// decided from the face's text read in place (only the lines that need it
// measured) and kept while the text and the room stay. Installs the hooks
// the classes and the window procedure call.
#include "view/backend/controls/edit_state.h"

#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "view/backend/classes.h"
#include "view/backend/controls/text.h"
#include "view/backend/face_access.h"
#include "view/backend/font.h"
#include "view/backend/utils.h"
#include "view/backend/view_values.h"
#include "view/backend/window_proc.h"

namespace oru::gui::edit {

using namespace detail;

void set_hint(Hwnd h, const std::string& text) { set_cue(h, text); }

void set_tab_stops(Hwnd h, const Cell& face) {
    set_tab_interval(h, 16);
    const Cell tabs = option(value(face, face::options), "tabs");
    if (cell::type_of(tabs) == type::integer && i32(tabs.data2) > 0 && i32(tabs.data2) < (1 << 24))
        set_tab_interval(h, i32(tabs.data2) * 4);
}

void set_selection(Hwnd h, const Cell& face) {
    const Cell sel = value(face, face::selected);
    if (cell::type_of(sel) != type::pair) {
        select(h, 0, 0);
        return;
    }
    const int32_t a = pair::x_of(sel), b = pair::y_of(sel);
    const int32_t start = std::max(0, std::min(a, b) - 1), end = std::max(0, std::max(a, b));
    select(h, units_of_chars(h, start), units_of_chars(h, end));
}

void copy_selection(Hwnd h) {
    if (!of(h)) return;
    const Range r = selection(h);
    Cell v = none::value;
    // Counted in the face's characters, a line break one.
    if (r.start != r.end) v = pair::make(chars_of_units(h, r.start) + 1, chars_of_units(h, r.end));
    if (Cell* f = window_face(h))
        if (Cell* sel = face::field(*f, face::selected)) *sel = v;
}

int32_t text_limit(Hwnd h) {
    const Edit* e = of(h);
    return e ? e->limit : 0;
}

void ensure_text_limit(Hwnd h, int32_t extra) {
    Edit* e = of(h);
    if (!e) return;
    const int64_t wanted = int64_t(std::max(extra, 0)) + e->text.size();
    if (e->limit < wanted) e->limit = int32_t(std::min<int64_t>(wanted + 0x8000, 0x7FFFFFFE));
}

namespace {

// A string's characters from its head index on, in its buffer: valid
// until the next allocation or evaluation, so fetched again after each
// measure.
struct InPlace {
    const u8* p;
    int32_t length;
    uint32_t unit;
    uint32_t at(int32_t i) const { return string::get_char(p + size_t(i) * unit, unit); }
};

InPlace in_place(const Cell& str) {
    SeriesBuffer* s = memory::buffer(cell::node(str));
    const int32_t total = int32_t(s->length());
    const int32_t head = std::clamp(int32_t(cell::head_index(str)), 0, total);
    return {s->head_ptr() + size_t(head) * s->unit(), total - head, s->unit()};
}

// The line break ending the line at `from`, or the length.
int32_t line_end(const InPlace& c, int32_t from) {
    if (c.unit == 1) {
        const void* hit = std::memchr(c.p + from, '\n', size_t(c.length - from));
        return hit ? int32_t(static_cast<const u8*>(hit) - c.p) : c.length;
    }
    int32_t i = from;
    while (i < c.length && c.at(i) != '\n') ++i;
    return i;
}

std::string utf8_of(const InPlace& c, int32_t from, int32_t to) {
    std::string out;
    out.reserve(size_t(to - from));
    u8 bytes[4];
    for (int32_t i = from; i < to; ++i)
        out.append(reinterpret_cast<const char*>(bytes), size_t(unicode::encode_utf8_char(c.at(i), bytes)));
    return out;
}

}  // namespace

BarsNeeded scroll_bars_needed(const Cell& text, int32_t width, int32_t height, bool wrap,
                              const std::function<wl::Point(const std::string&, int32_t)>& measure) {
    BarsNeeded out;
    if (cell::type_of(text) != type::string) return out;
    const wl::Point cell = measure("M", 0);
    int64_t total = 0;
    int32_t longest_at = 0, longest_end = 0, longest_chars = -1;
    for (int32_t at = 0;;) {
        InPlace c = in_place(text);
        const int32_t end = line_end(c, at), chars = end - at;
        total += cell.y;
        if (int64_t(chars) * cell.x > width) {
            if (wrap) {
                total += measure(utf8_of(c, at, end), std::max(1, width)).y - cell.y;
                c = in_place(text);
            } else {
                out.horizontal = true;
                if (chars > longest_chars) longest_chars = chars, longest_at = at, longest_end = end;
            }
        }
        if (total >= height) {
            out.vertical = true;
            if (wrap) break;
        }
        if (end >= c.length) break;
        at = end + 1;
    }
    if (!wrap && out.horizontal) out.horizontal = measure(utf8_of(in_place(text), longest_at, longest_end), 0).x > width;
    return out;
}

namespace {

// Shows the bars a face's text needs; `unchanged_text`: the face's text is
// known not to have changed in place since the last decision, which then
// holds while it is the same string of the same length in the same room.
void show_bars_needed(Hwnd h, const Cell& face_in, bool unchanged_text) {
    Edit* e = of(h);
    if (!e) return;
    // What is needed of the face, before anything is measured.
    const Cell t = value(face_in, face::text);
    if (cell::type_of(t) != type::string) {
        wl::show_scroll_bar(h, wl::Bar::vert, false);
        wl::show_scroll_bar(h, wl::Bar::horz, false);
        return;
    }
    const Cell para = value(face_in, face::para);
    const bool wrap = truthy(value(para, para_slot::wrap));
    // The room with neither bar: the client less the bars shown now, so
    // that the answer does not hang on the last one (a control is made
    // with both).
    const wl::Rect client = wl::get_client_rect(h);
    const uint32_t style = wl::get_style(h);
    const int32_t bar = wl::scroll_bar_size(wl::get_dpi_for_window(h));
    const int32_t width = client.width() + (style & wl::ws::vscroll ? bar : 0);
    const int32_t height = client.height() + (style & wl::ws::hscroll ? bar : 0);
    // Measured as the text helper measures labels: tabs every 8 average
    // widths, whole pixels.
    auto* counted = reinterpret_cast<wl::Counted*>(wl::send_message(h, wm::getfont));
    const Font* font = counted ? dynamic_cast<const Font*>(counted) : nullptr;
    if (!(e = of(h))) return;
    const Edit::BarsAsked asked{memory::buffer(cell::node(t)), cell::head_index(t),
                                int64_t(memory::buffer(cell::node(t))->length()), width, height, bar, wrap, font};
    if (unchanged_text && e->bars_asked == asked) {
        wl::show_scroll_bar(h, wl::Bar::vert, e->bars_answer.vertical);
        wl::show_scroll_bar(h, wl::Bar::horz, e->bars_answer.horizontal);
        if ((e = of(h))) update_bars(h, *e);
        return;
    }
    const auto measure = [&](const std::string& part, int32_t wrap_width) {
        if (wrap_width <= 0) return text::tabbed_extent(part, font);
        wl::Rect r{0, 0, wrap_width, 0};
        text::draw(nullptr, part, r, text::dt::calc_rect | text::dt::word_break | text::dt::no_prefix, font);
        return wl::Point{r.width(), r.height()};
    };
    // A bar takes its thickness from the other direction's room: decided
    // again in what is left until no other bar is wanted (at most twice
    // more, as bars are only added).
    BarsNeeded decision;
    for (int pass = 0; pass < 3; ++pass) {
        const BarsNeeded d = scroll_bars_needed(t, width - (decision.vertical ? bar : 0),
                                                height - (decision.horizontal ? bar : 0), wrap, measure);
        const bool grew = (d.vertical && !decision.vertical) || (d.horizontal && !decision.horizontal);
        decision.vertical |= d.vertical;
        decision.horizontal |= d.horizontal;
        if (!grew) break;
    }
    if ((e = of(h))) e->bars_asked = asked, e->bars_answer = decision;
    wl::show_scroll_bar(h, wl::Bar::vert, decision.vertical);
    wl::show_scroll_bar(h, wl::Bar::horz, decision.horizontal);
    if ((e = of(h))) update_bars(h, *e);
}

}  // namespace

void update_scrollbars(Hwnd h, const Cell& face) { show_bars_needed(h, face, false); }

void set_password(Hwnd h, bool hidden) { set_password_char(h, hidden ? U'\u25CF' : 0); }

void area_changed(Hwnd h) {
    ensure_text_limit(h, 16);
    stack::Mark mark;
    const Cell* f = window_face(h);
    if (!f) return;
    const Cell* face = stack::push(*f);
    // Under `no-sync` typing leaves the face's text as it was: the bars it
    // needs were decided before and are not measured again.
    const bool synced = !(uint32_t(wl::get_long(h, face::flag_bits_slot)) & face::no_sync);
    show_bars_needed(h, *face, !synced);
}

void install() {
    ControlHooks& c = control_hooks();
    c.ensure_text_limit = [](Hwnd h, int64_t n) { ensure_text_limit(h, int32_t(std::clamp<int64_t>(n, 0, 0x7FFF0000))); };
    c.copy_selection = copy_selection;
    proc_hooks.area_changed = area_changed;
}

}  // namespace oru::gui::edit
