// The edit control's caret, scrolling and cursor positions: where a
// position shows and the caret with it, the scroll bars, scrolling so the
// caret shows (sideways by moving the pixels in view), and the stops the
// keys and the mouse move to: clusters, words, visual lines up and down,
// a visual line's ends, the position under a point.
#include "view/backend/controls/edit_state.h"

#include "view/backend/controls/caret.h"

namespace oru::gui::edit::detail {

namespace {

// Where the caret shows before a byte, in Pango units from the line's top left.
PangoRectangle cursor_at(const LineView& v, int32_t byte) {
    PangoRectangle strong;
    if (v.pieces.empty()) {
        pango_layout_get_cursor_pos(v.layout, byte, &strong, nullptr);
        return strong;
    }
    const size_t i = v.piece_at(byte);
    const Piece& p = v.pieces[i];
    pango_layout_get_cursor_pos(v.layout_of(i), byte - p.byte, &strong, nullptr);
    strong.x += p.x, strong.y += p.top;
    return strong;
}

struct Spot {
    bool shown = false;
    int32_t x = 0, y = 0, layout_x = 0;
};

// Where a position shows in client pixels (shown: its line is in view).
Spot spot_of(Hwnd h, Edit& e, int32_t pos) {
    Spot s;
    const int32_t line = line_of(e, pos);
    const wl::Rect r = text_rect(h);
    each_visible(h, e, [&](int32_t l, int32_t y, LineView& v) {
        if (l != line) return true;
        const PangoRectangle strong = cursor_at(v, v.byte_of(pos));
        s.layout_x = PANGO_PIXELS(strong.x);
        s.x = r.left + s.layout_x - e.xoff;
        s.y = y + PANGO_PIXELS(strong.y);
        s.shown = true;
        return false;
    });
    return s;
}

// Sets a bar, painting it again only when what it shows changed.
void set_bar(Hwnd h, wl::Bar bar, const wl::ScrollBarInfo& in) {
    wl::ScrollBarInfo was{wl::sif::all}, now{wl::sif::all};
    const bool had = wl::get_scroll_info(h, bar, was);
    wl::set_scroll_info(h, bar, in, false);
    const bool has = wl::get_scroll_info(h, bar, now);
    if (had != has || was.min != now.min || was.max != now.max || was.page != now.page || was.pos != now.pos)
        wl::set_scroll_info(h, bar, wl::ScrollBarInfo{}, true);
}

// Where the text's pixels move sideways: the text's columns, every row.
wl::Rect text_columns(Hwnd h) {
    const wl::Rect r = text_rect(h);
    return {r.left, 0, r.right, wl::get_client_rect(h).bottom};
}

// The characters of a laid-out line by their first unit, with Pango's
// attributes of each (one more for the end).
struct Marks {
    std::vector<int32_t> units;
    const PangoLogAttr* attrs = nullptr;
    int32_t n = 0;
};
Marks marks_of(const LineView& v) {
    Marks m;
    m.attrs = pango_layout_get_log_attrs_readonly(v.layout, &m.n);
    for (int32_t i = v.start; i < v.end; ++i) {
        m.units.push_back(i);
        if (i + 1 < v.end && v.bytes[size_t(i + 1 - v.start)] == v.bytes[size_t(i - v.start)]) ++i;
    }
    m.units.push_back(v.end);
    return m;
}

}  // namespace

void place_caret(Hwnd h, Edit& e) {
    if (!e.focused || wl::caret_window() != h) return;
    const Spot s = spot_of(h, e, e.caret);
    if (s.shown) wl::set_caret_pos(s.x, s.y), caret::set_ime_position(h, s.x, s.y, e.line_height);
    else wl::set_caret_pos(-1000, -1000);
}

void update_bars(Hwnd h, Edit& e) {
    const uint32_t style = wl::get_style(h);
    const int32_t page = page_lines(h, e);
    wl::ScrollBarInfo v{wl::sif::pos, 0, 0, 0, e.top, 0};
    if (style & wl::ws::vscroll) {
        v.mask = wl::sif::range | wl::sif::page | wl::sif::pos | wl::sif::disable_no_scroll;
        v.max = line_count_of(e) - 1 + (wraps(h) ? 0 : page - 1);
        v.page = uint32_t(page);
        v.max = std::max(v.max, 0);
    }
    set_bar(h, wl::Bar::vert, v);
    const int32_t width = std::max(1, text_rect(h).width());
    wl::ScrollBarInfo x{wl::sif::pos, 0, 0, 0, e.xoff, 0};
    if (style & wl::ws::hscroll) {
        x.mask = wl::sif::range | wl::sif::page | wl::sif::pos | wl::sif::disable_no_scroll;
        x.max = std::max(e.widest + e.char_width, e.xoff + width) - 1;
        x.page = uint32_t(width);
    }
    set_bar(h, wl::Bar::horz, x);
}

void set_top(Hwnd h, Edit& e, int32_t top) {
    top = std::clamp(top, 0, line_count_of(e) - 1);
    if (top == e.top) return;
    e.top = top;
    redraw(h);
    update_bars(h, e);
    place_caret(h, e);
}

bool move_sideways(Hwnd h, const Edit& e, int32_t was) {
    const wl::Rect area = text_columns(h);
    return wl::scroll_window(h, was - e.xoff, 0, &area, nullptr);
}

void set_xoff(Hwnd h, Edit& e, int32_t x) {
    x = std::max(0, x);
    if (x == e.xoff) return;
    const int32_t was = e.xoff;
    e.xoff = x;
    if (!move_sideways(h, e, was)) redraw(h);
    update_bars(h, e);
    place_caret(h, e);
}

void show_caret_spot(Hwnd h, Edit& e) {
    const int32_t line = line_of(e, e.caret);
    if (line < e.top) {
        e.top = line;
    } else if (multiline(h)) {
        // Down until the caret's line ends inside the view: a line is at
        // least a line high, so no fewer than a page of lines fit.
        const wl::Rect r = text_rect(h);
        e.top = std::max(e.top, line - page_lines(h, e) + 1);
        while (e.top < line) {
            int32_t bottom = -1;
            each_visible(h, e, [&](int32_t l, int32_t y, LineView& v) {
                if (l == line) bottom = y + std::max(v.height(), e.line_height);
                return l < line;
            });
            if (bottom >= 0 && bottom <= r.bottom) break;
            ++e.top;
        }
    }
    if (!wraps(h)) {
        const Spot s = spot_of(h, e, e.caret);
        const int32_t width = std::max(1, text_rect(h).width());
        const int32_t step = std::max(1, width / 4);
        if (s.layout_x < e.xoff) e.xoff = std::max(0, s.layout_x - step);
        else if (s.layout_x >= e.xoff + width) e.xoff = s.layout_x - width + step;
    } else {
        e.xoff = 0;
    }
}

void after_move(Hwnd h, Edit& e) {
    show_caret_spot(h, e);
    redraw(h);
    update_bars(h, e);
    place_caret(h, e);
}

int32_t step_from(Hwnd h, Edit& e, int32_t pos, bool forward, Step kind) {
    int32_t line = line_of(e, pos);
    for (bool first = true;; first = false) {
        LineView v = lay_out(h, e, line, true);
        const Marks m = marks_of(v);
        const int32_t count = int32_t(m.units.size());
        int32_t k = int32_t(std::lower_bound(m.units.begin(), m.units.end(), pos) - m.units.begin());
        if (!first) k = forward ? -1 : count;
        auto stop = [&](int32_t i) {
            if (i >= m.n) return true;
            const PangoLogAttr& a = m.attrs[i];
            if (kind == Step::cluster) return bool(a.is_cursor_position);
            return bool(a.is_word_start) || (forward ? i == count - 1 : i == 0);
        };
        if (forward) {
            for (int32_t i = k + 1; i < count; ++i)
                if (stop(i) && (kind == Step::cluster || i > 0 || !first)) return m.units[size_t(i)];
            if (line + 1 >= line_count_of(e)) return e.text.size();
            if (kind == Step::cluster || !first) return line_start(e, line + 1);
            ++line;
            if (kind == Step::word) return line_start(e, line);
        } else {
            for (int32_t i = k - 1; i >= 0; --i)
                if (stop(i)) return m.units[size_t(i)];
            if (line == 0) return 0;
            --line;
            if (kind == Step::cluster) return line_end(e, line);
            pos = line_end(e, line) + 1;
            // Back into the line above, from its end.
            LineView above = lay_out(h, e, line, true);
            const Marks ma = marks_of(above);
            for (int32_t i = int32_t(ma.units.size()) - 1; i >= 0; --i)
                if (i < ma.n && ma.attrs[i].is_word_start) return ma.units[size_t(i)];
            return line_start(e, line);
        }
    }
}

int32_t vertical_from(Hwnd h, Edit& e, int32_t pos, int32_t goal, bool down) {
    int32_t line = line_of(e, pos);
    LineView v = lay_out(h, e, line, true);
    int32_t visual = 0, x = 0;
    pango_layout_index_to_line_x(v.layout, v.byte_of(pos), FALSE, &visual, &x);
    int32_t target = down ? visual + 1 : visual - 1;
    if (target < 0 || target >= pango_layout_get_line_count(v.layout)) {
        line += down ? 1 : -1;
        if (line < 0 || line >= line_count_of(e)) return -1;
        v = lay_out(h, e, line, true);
        target = down ? 0 : pango_layout_get_line_count(v.layout) - 1;
    }
    PangoLayoutLine* l = pango_layout_get_line_readonly(v.layout, target);
    int index = 0, trailing = 0;
    pango_layout_line_x_to_index(l, goal * PANGO_SCALE, &index, &trailing);
    const char* p = v.shown.data() + index;
    const char* limit = v.shown.data() + v.shown.size();
    for (int i = 0; i < trailing && p < limit; ++i) p = g_utf8_next_char(p);
    int32_t u = v.unit_of(int32_t(p - v.shown.data()));
    // A wrapped visual line's end is the next one's start: stay on it.
    if (trailing && target + 1 < pango_layout_get_line_count(v.layout)) {
        PangoLayoutLine* next = pango_layout_get_line_readonly(v.layout, target + 1);
        if (int32_t(p - v.shown.data()) >= next->start_index) u = v.unit_of(int32_t(next->start_index)) ;
    }
    return u;
}

int32_t line_edge(Hwnd h, Edit& e, int32_t pos, bool end) {
    const int32_t line = line_of(e, pos);
    LineView v = lay_out(h, e, line, true);
    int32_t visual = 0, x = 0;
    pango_layout_index_to_line_x(v.layout, v.byte_of(pos), FALSE, &visual, &x);
    PangoLayoutLine* l = pango_layout_get_line_readonly(v.layout, visual);
    if (!end) return v.unit_of(l->start_index);
    const bool last = visual + 1 >= pango_layout_get_line_count(v.layout);
    if (last) return v.end;
    // Before the space that the wrap fell on, so the caret stays on this line.
    int32_t u = v.unit_of(l->start_index + l->length);
    return u > v.unit_of(l->start_index) ? u - 1 : u;
}

int32_t goal_of(Hwnd h, Edit& e) {
    if (e.goal_x < 0) {
        LineView v = lay_out(h, e, line_of(e, e.caret), true);
        int32_t visual = 0, x = 0;
        pango_layout_index_to_line_x(v.layout, v.byte_of(e.caret), FALSE, &visual, &x);
        e.goal_x = PANGO_PIXELS(x);
    }
    return e.goal_x;
}

int32_t hit(Hwnd h, Edit& e, wl::Point p) {
    const wl::Rect r = text_rect(h);
    int32_t found = -1;
    int32_t last_line = e.top;
    each_visible(h, e, [&](int32_t line, int32_t y, LineView& v) {
        last_line = line;
        const int32_t height = std::max(v.height(), e.line_height);
        if (p.y >= y + height && line + 1 < line_count_of(e) && y + height < r.bottom) return true;
        int index = 0, trailing = 0;
        const int32_t x = (p.x - r.left + e.xoff) * PANGO_SCALE, in_y = std::clamp(p.y - y, 0, height - 1) * PANGO_SCALE;
        if (v.across) {
            // In the piece the point is over (the first or the last when outside).
            size_t i = 0;
            while (i + 1 < v.pieces.size() && v.pieces[i + 1].x <= x) ++i;
            pango_layout_xy_to_index(v.layout_of(i), x - v.pieces[i].x, in_y, &index, &trailing);
            index += v.pieces[i].byte;
        } else {
            pango_layout_xy_to_index(whole_of(h, e, v), x, in_y, &index, &trailing);
        }
        const char* q = v.shown.data() + index;
        const char* end = v.shown.data() + v.shown.size();
        for (int i = 0; i < trailing && q < end; ++i) q = g_utf8_next_char(q);
        found = v.unit_of(int32_t(q - v.shown.data()));
        return false;
    });
    if (found < 0) found = line_end(e, last_line);
    return settle(e, found, false);
}

void select_word_at(Hwnd h, Edit& e, int32_t pos) {
    LineView v = lay_out(h, e, line_of(e, pos), true);
    const Marks m = marks_of(v);
    int32_t k = int32_t(std::lower_bound(m.units.begin(), m.units.end(), pos) - m.units.begin());
    int32_t a = k, b = k;
    while (a > 0 && a < m.n && !m.attrs[a].is_word_start) --a;
    while (b + 1 < int32_t(m.units.size()) && b < m.n && !m.attrs[b].is_word_end) ++b;
    if (b < a) b = a;
    // A word takes the spaces after it, as a double click shows.
    while (b + 1 < int32_t(m.units.size()) && b < m.n && m.attrs[b].is_white) ++b;
    set_sel(e, m.units[size_t(a)], m.units[size_t(std::min<int32_t>(b, int32_t(m.units.size()) - 1))]);
}

}  // namespace oru::gui::edit::detail
