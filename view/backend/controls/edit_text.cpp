// The edit control's text and its changes: UTF-16 to UTF-8 and the line
// breaks normalised to CR LF, the line-start table kept across a splice,
// the user's edits with their undo steps (typing merges into one step),
// and a program's text. An edit inside one line repaints only the visual
// lines it changed, and when it scrolls, moves the pixels that stay.
#include "view/backend/controls/edit_state.h"

#include <string_view>

namespace oru::gui::edit::detail {

namespace {

constexpr int32_t undo_depth = 100;

bool space(char16_t c) { return c == ' ' || c == '\t' || c == cr || c == lf; }

// Every line break of a multi-line edit's text as CR LF.
std::u16string normalise(const std::u16string& s, bool multiline) {
    if (!multiline) return s;
    std::u16string out;
    out.reserve(s.size() + s.size() / 32);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == cr || s[i] == lf) {
            out += u"\r\n";
            if (s[i] == cr && i + 1 < s.size() && s[i + 1] == lf) ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The longest head of `s` of at most `n` units that splits no pair.
size_t fitting(const std::u16string& s, size_t n) {
    if (n >= s.size()) return s.size();
    if (n > 0 && ((s[n - 1] == cr && s[n] == lf) || (high_surrogate(s[n - 1]) && low_surrogate(s[n])))) --n;
    return n;
}

// Replaces `n` units at `pos`, keeping the line-start table.
void splice(Edit& e, bool multi, int32_t pos, int32_t n, const std::u16string& s) {
    ++e.generation;
    if (n) e.text.erase(pos, n);
    if (!s.empty()) e.text.insert(pos, s);
    if (!multi) return;
    const int32_t delta = int32_t(s.size()) - n;
    auto first = std::upper_bound(e.starts.begin(), e.starts.end(), pos);
    auto last = std::upper_bound(first, e.starts.end(), pos + n);
    const size_t at = size_t(first - e.starts.begin());
    e.starts.erase(first, last);
    std::vector<int32_t> added;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == lf) added.push_back(pos + int32_t(i) + 1);
    for (size_t i = at; i < e.starts.size(); ++i) e.starts[i] += delta;
    e.starts.insert(e.starts.begin() + ptrdiff_t(at), added.begin(), added.end());
}

void rebuild_lines(Edit& e, bool multi) {
    e.starts.assign(1, 0);
    if (!multi) return;
    for (int32_t i = 0, n = e.text.size(); i < n; ++i)
        if (e.text.at(i) == lf) e.starts.push_back(i + 1);
}

// Moves the text's rows by dy pixels (up when negative), every column of
// the client, leaving the rows uncovered to paint; false, with nothing
// done, when they cannot simply move.
bool move_rows(Hwnd h, int32_t dy) {
    const wl::Rect client = wl::get_client_rect(h);
    const wl::Rect area{0, text_rect(h).top, client.right, client.bottom};
    return wl::scroll_window(h, 0, dy, &area, nullptr);
}

// Where a line shows: its top in client pixels and its height; a line in
// pieces also gives its text and its visual lines (their first bytes and
// tops in Pango units, one more top for the bottom).
struct Band {
    bool shown = false;
    int32_t top = 0, height = 0;
    std::string text;
    std::vector<int32_t> starts, tops;
    size_t rows() const { return starts.size(); }
    std::string_view row(size_t i) const {
        const size_t end = i + 1 < starts.size() ? size_t(starts[i + 1]) : text.size();
        return std::string_view(text).substr(size_t(starts[i]), end - size_t(starts[i]));
    }
};
Band band_of(Hwnd h, Edit& e, int32_t line) {
    Band b;
    each_visible(h, e, [&](int32_t l, int32_t y, LineView& v) {
        if (l != line) return true;
        b.shown = true, b.top = y, b.height = std::max(v.height(), e.line_height);
        if (!v.pieces.empty() && !v.across) {
            b.text = v.shown;
            for (const Piece& p : v.pieces) b.starts.push_back(p.byte), b.tops.push_back(p.top);
            b.tops.push_back(v.pieces_height);
        }
        return false;
    });
    return b;
}

// What an edit inside one line changed of it, in client pixels: the visual
// lines from the first that differs to the last, the rest of the view when
// the line's height changed; the whole band without visual lines to compare.
wl::Rect changed_rows(Hwnd h, const Band& before, const Band& after) {
    const wl::Rect client = wl::get_client_rect(h);
    wl::Rect whole{0, after.top, client.right, after.top + std::max(before.height, after.height)};
    if (before.height != after.height) whole.bottom = client.bottom;
    if (!before.rows() || !after.rows()) return whole;
    const size_t nb = before.rows(), na = after.rows();
    // Rows alike: the same text at the same place, and wrapping alike.
    const auto alike = [&](size_t i, size_t j) {
        return before.row(i) == after.row(j) && before.tops[i] == after.tops[j] &&
               before.tops[i + 1] == after.tops[j + 1] && (i + 1 == nb) == (j + 1 == na);
    };
    size_t first = 0;
    while (first < nb && first < na && alike(first, first)) ++first;
    if (first == nb && first == na) return {};
    size_t same_end = 0;
    while (same_end < nb - first && same_end < na - first && alike(nb - 1 - same_end, na - 1 - same_end)) ++same_end;
    const int32_t top = after.top + PANGO_PIXELS_FLOOR(after.tops[first]);
    if (before.height != after.height) return {0, top, client.right, client.bottom};
    const int32_t bottom = after.top + PANGO_PIXELS_CEIL(std::max(before.tops[nb - same_end], after.tops[na - same_end]));
    return {0, top, client.right, std::min(bottom, whole.bottom)};
}

// Notes the edit of start..end into `s` as an undo step and forgets the
// steps to redo. Typing that goes on where the last typed step ends joins
// it, unless it puts a space after what was no space: words undo one by
// one.
void record_step(Edit& e, int32_t start, int32_t end, const std::u16string& s, bool typing) {
    UndoStep step{start, e.text.substr(start, end - start), s, typing && start == end};
    UndoStep* last = e.undos.empty() ? nullptr : &e.undos.back();
    const bool merge = step.typing && last && last->typing && step.removed.empty() &&
                       last->pos + int32_t(last->inserted.size()) == start && !last->inserted.empty() &&
                       !(space(s.front()) && !space(last->inserted.back()));
    if (merge) {
        last->inserted += s;
    } else {
        e.undos.push_back(std::move(step));
        if (int32_t(e.undos.size()) > undo_depth) e.undos.erase(e.undos.begin());
    }
    e.redos.clear();
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

std::string to_utf8(const std::u16string& s, bool plain_breaks) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (high_surrogate(s[i]) && i + 1 < s.size() && low_surrogate(s[i + 1])) {
            c = 0x10000 + ((char32_t(s[i]) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (high_surrogate(s[i]) || low_surrogate(s[i])) {
            c = 0xFFFD;
        } else if (plain_breaks && s[i] == cr && i + 1 < s.size() && s[i + 1] == lf) {
            continue;
        }
        append_utf8(out, c);
    }
    return out;
}

bool user_edit(Hwnd h, int32_t start, int32_t end, std::u16string s, bool typing) {
    Edit* e = of(h);
    if (!e || (wl::get_style(h) & es::read_only)) return false;
    const bool multi = multiline(h);
    s = normalise(s, multi);
    if (!multi) {
        // One line only: a pasted text ends at its first break.
        const size_t brk = s.find_first_of(u"\r\n");
        if (brk != std::u16string::npos) s.resize(brk);
    }
    const int64_t room = int64_t(e->limit) - (e->text.size() - (end - start));
    if (int64_t(s.size()) > room) s.resize(fitting(s, size_t(std::max<int64_t>(room, 0))));
    if (s.empty() && start == end) return false;
    record_step(*e, start, end, s, typing);
    // Typing or deleting inside one line with nothing selected repaints
    // that line's visual lines that changed (and what is below it when its
    // height changed); a scroll sideways moves the pixels of the rest.
    const bool one_line = range_of(*e).start == range_of(*e).end && line_of(*e, start) == line_of(*e, end) &&
                          s.find_first_of(u"\r\n") == std::u16string::npos;
    const int32_t line = line_of(*e, start), old_top = e->top, old_xoff = e->xoff;
    const Band before = one_line ? band_of(h, *e, line) : Band{};
    splice(*e, multi, start, end - start, s);
    e->anchor = e->caret = start + int32_t(s.size());
    e->goal_x = -1;
    show_caret_spot(h, *e);
    const Band after = one_line ? band_of(h, *e, line) : Band{};
    if (one_line && e->top != old_top && e->xoff == old_xoff && before.shown && after.shown &&
        after.top != before.top && move_rows(h, after.top - before.top)) {
        // Scrolled to keep the line in view (it grew a visual line at the
        // bottom): the lines that stay in view moved with their pixels, the
        // rows uncovered are to paint, and so are the line's rows that
        // changed, where it is now.
        const wl::Rect band = changed_rows(h, before, after);
        if (!band.empty()) wl::invalidate_rect(h, &band, true);
    } else if (one_line && e->top == old_top && before.shown && after.shown && before.top == after.top) {
        if (e->xoff != old_xoff) {
            // Scrolled sideways: the pixels move, the columns they uncover
            // are painted now (an update area is one rectangle), then the
            // line typed in, all across.
            if (!move_sideways(h, *e, old_xoff)) {
                redraw(h);
            } else {
                wl::update_window(h);
                if (!(e = of(h))) return true;
                const wl::Rect client = wl::get_client_rect(h);
                const wl::Rect band{0, after.top, client.right,
                                    before.height == after.height ? after.top + after.height : client.bottom};
                wl::invalidate_rect(h, &band, true);
            }
        } else {
            const wl::Rect band = changed_rows(h, before, after);
            if (!band.empty()) wl::invalidate_rect(h, &band, true);
        }
    } else {
        redraw(h);
    }
    update_bars(h, *e);
    place_caret(h, *e);
    notify(h, en::change);
    return true;
}

bool apply_step(Hwnd h, bool backwards) {
    Edit* e = of(h);
    if (!e) return false;
    auto& from = backwards ? e->undos : e->redos;
    auto& to = backwards ? e->redos : e->undos;
    if (from.empty()) return false;
    UndoStep step = std::move(from.back());
    from.pop_back();
    const std::u16string& out = backwards ? step.inserted : step.removed;
    const std::u16string& in = backwards ? step.removed : step.inserted;
    splice(*e, multiline(h), step.pos, int32_t(out.size()), in);
    // The text put back is selected, as the user can see what came back.
    e->anchor = step.pos;
    e->caret = step.pos + int32_t(in.size());
    step.typing = false;
    to.push_back(std::move(step));
    e->goal_x = -1;
    after_move(h, *e);
    notify(h, en::change);
    return true;
}

void set_text(Hwnd h, Edit& e, const std::string& utf8) {
    const bool multi = multiline(h);
    std::u16string s = normalise(wl::utf16(utf8), multi);
    s.resize(fitting(s, size_t(e.limit)));
    splice(e, false, 0, e.text.size(), s);
    rebuild_lines(e, multi);
    e.anchor = e.caret = 0;
    e.top = e.xoff = e.widest = 0;
    e.undos.clear();
    e.redos.clear();
    e.goal_x = -1;
    redraw(h);
    update_bars(h, e);
    place_caret(h, e);
}

}  // namespace oru::gui::edit::detail
