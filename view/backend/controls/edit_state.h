// The edit control's state, shared by its files and included by no other:
// an edit's text in a gap buffer of UTF-16 units with a table of line
// starts, laid out with Pango one line at a time and only for the lines in
// view (a wrapped line an edit reached, one visual line at a time, and a
// long line that does not wrap, in pieces side by side, so that typing
// lays out and repaints only what it changed), painted with Cairo, with
// keys, mouse, clipboard, undo and its own scroll bars. A keystroke that
// scrolls sideways moves the pixels in view and paints the columns it
// uncovered and its line. Here: the edit of each window, the lines laid
// out and their cache, the small helpers every part calls on a keystroke
// (inline, as they sit on its path), and what one part offers the others,
// by the file that holds it.
//
// Invariants: a multi-line edit holds every line break as CR LF (text given
// to it is normalised), so the line-start table lists the unit after each
// LF; the anchor and the caret are never inside a CR LF pair or a
// surrogate pair. The control is looked up again after every notification
// sent to its parent, which may destroy it.
#pragma once

#include "view/backend/controls/edit.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace oru::gui::edit::detail {

using wl::Hwnd;
using wl::LParam;
using wl::LResult;
using wl::WParam;
namespace wm = wl::wm;

constexpr char16_t cr = 13, lf = 10;

inline bool high_surrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
inline bool low_surrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// A character's UTF-8 onto `out` (edit_text.cpp). Out of line on purpose:
// inlined, it grows `lay_out` until the compiler stops inlining the push of
// an ASCII byte there, the common case of every line a keystroke lays out.
void append_utf8(std::string& out, char32_t c);

// UTF-16 units to UTF-8; a lone surrogate becomes U+FFFD, and with
// `plain_breaks` a CR LF pair becomes LF (edit_text.cpp).
std::string to_utf8(const std::u16string& s, bool plain_breaks);

// --- The text -----------------------------------------------------------------------

// Units with a gap at the last edit, so typing moves nothing.
class GapBuffer {
public:
    int32_t size() const { return int32_t(buf_.size()) - (gap_end_ - gap_start_); }
    char16_t at(int32_t i) const { return i < gap_start_ ? buf_[size_t(i)] : buf_[size_t(i + gap_end_ - gap_start_)]; }
    std::u16string substr(int32_t pos, int32_t n) const {
        std::u16string out;
        out.reserve(size_t(n));
        for (int32_t i = pos; i < pos + n; ++i) out.push_back(at(i));
        return out;
    }
    void erase(int32_t pos, int32_t n) {
        move_gap(pos);
        gap_end_ += n;
    }
    void insert(int32_t pos, const std::u16string& s) {
        const int32_t n = int32_t(s.size());
        if (gap_end_ - gap_start_ < n) grow(n);
        move_gap(pos);
        std::copy(s.begin(), s.end(), buf_.begin() + gap_start_);
        gap_start_ += n;
    }

private:
    void move_gap(int32_t pos) {
        if (pos < gap_start_) {
            const int32_t n = gap_start_ - pos;
            std::memmove(&buf_[size_t(gap_end_ - n)], &buf_[size_t(pos)], size_t(n) * 2);
            gap_start_ -= n, gap_end_ -= n;
        } else if (pos > gap_start_) {
            const int32_t n = pos - gap_start_;
            std::memmove(&buf_[size_t(gap_start_)], &buf_[size_t(gap_end_)], size_t(n) * 2);
            gap_start_ += n, gap_end_ += n;
        }
    }
    void grow(int32_t need) {
        const int32_t used = size();
        const int32_t gap = need + std::max(64, used / 2);
        std::vector<char16_t> b(size_t(used + gap));
        std::copy(buf_.begin(), buf_.begin() + gap_start_, b.begin());
        std::copy(buf_.begin() + gap_end_, buf_.end(), b.begin() + gap_start_ + gap);
        gap_end_ = gap_start_ + gap;
        buf_.swap(b);
    }
    std::vector<char16_t> buf_;
    int32_t gap_start_ = 0, gap_end_ = 0;
};

struct UndoStep {
    int32_t pos = 0;
    std::u16string removed, inserted;
    bool typing = false;
};

// Lines laid out before, by the text they show: typing changes one line,
// so a repaint shapes that line again and takes the others from here. The
// layouts hold for one font, wrapping width and tab stop; any other clears
// them. A layout taken from here is shared: whoever changes one (the
// selection's colours) changes a copy.
//
// A line that wraps is also kept as where its visual lines start (bytes of
// the text shown), so that an edit inside it lays out again only the
// visual lines it reaches (see `reflow`), each visual line a layout of its
// own; the last such line stays at hand as the one an edit starts from.
//
// A long line that does not wrap is shown as pieces side by side (see
// `lay_out_across`): each piece's extents are kept by its text, so that an
// edit shapes again only the piece it changed, and a piece is laid out
// only when it is drawn or measured inside.
class LineCache {
public:
    LineCache() = default;
    LineCache(const LineCache&) = delete;
    LineCache& operator=(const LineCache&) = delete;
    ~LineCache() {
        clear();
        if (font_) pango_font_description_free(font_);
    }
    // Clears what was kept under other settings.
    void use(const PangoFontDescription* font, int32_t wrap_width, int32_t tab) {
        if (font_ && wrap_width == wrap_width_ && tab == tab_ && pango_font_description_equal(font_, font)) return;
        clear();
        if (font_) pango_font_description_free(font_);
        font_ = pango_font_description_copy(font);
        wrap_width_ = wrap_width, tab_ = tab;
    }
    // The layout kept for `shown` (a new reference), or null; `wrapped`:
    // a visual line that wrapped, kept apart from whole lines.
    PangoLayout* find(const std::string& shown, bool wrapped = false) {
        Map& m = wrapped ? wrapped_ : layouts_;
        const auto it = m.find(shown);
        if (it == m.end()) return nullptr;
        it->second.used = ++clock_;
        return static_cast<PangoLayout*>(g_object_ref(it->second.layout));
    }
    void keep(const std::string& shown, PangoLayout* layout, bool wrapped = false) {
        Map& m = wrapped ? wrapped_ : layouts_;
        if (m.size() >= 256) forget_older_half(m);
        m.emplace(shown, Kept{static_cast<PangoLayout*>(g_object_ref(layout)), ++clock_});
    }
    // Where the visual lines of a wrapped line start, or null.
    const std::vector<int32_t>* breaks(const std::string& shown) const {
        const auto it = breaks_.find(shown);
        return it == breaks_.end() ? nullptr : &it->second;
    }
    void keep_breaks(const std::string& shown, std::vector<int32_t> starts) {
        if (breaks_.size() >= 64) breaks_.clear();
        breaks_[shown] = std::move(starts);
    }
    // The wrapped lines laid out last, the latest first.
    struct Wrapped {
        std::string shown;
        std::vector<int32_t> starts;
    };
    const std::vector<Wrapped>& recent_wrapped() const { return recent_; }
    bool is_recent(const std::string& shown) const {
        for (const Wrapped& w : recent_)
            if (w.shown == shown) return true;
        return false;
    }
    void note_wrapped(const std::string& shown, const std::vector<int32_t>& starts) {
        if (is_recent(shown)) return;
        if (recent_.size() >= 4) recent_.pop_back();
        recent_.insert(recent_.begin(), Wrapped{shown, starts});
    }
    // A piece of a long unwrapped line, by its text: its logical extents
    // in Pango units (width -1: not one line from x 0, so no piece).
    struct Run {
        int32_t width = 0, baseline = 0, height = 0;
    };
    const Run* run(const std::string& text) {
        const auto it = runs_.find(text);
        if (it == runs_.end()) return nullptr;
        it->second.used = ++clock_;
        return &it->second.run;
    }
    void keep_run(const std::string& text, const Run& r) {
        if (runs_.size() >= 4096) forget_older_half(runs_);
        runs_.emplace(text, KeptRun{r, ++clock_});
    }
    // The long unwrapped line laid out last: where its pieces start (bytes
    // of the text shown) and their x (Pango units); none when it cannot be
    // shown in pieces. A line is laid out several times a keystroke.
    struct Across {
        std::string shown;
        std::vector<int32_t> bytes, xs;
        int32_t width = 0, height = 0;
    };
    Across& last_across() { return across_; }
    void clear() {
        for (Map* m : {&layouts_, &wrapped_}) {
            for (auto& [text, kept] : *m) g_object_unref(kept.layout);
            m->clear();
        }
        breaks_.clear();
        recent_.clear();
        runs_.clear();
        across_ = Across{};
    }

private:
    struct Kept {
        PangoLayout* layout;
        uint64_t used;
        void drop() { g_object_unref(layout); }
    };
    struct KeptRun {
        Run run;
        uint64_t used;
        void drop() {}
    };
    using Map = std::unordered_map<std::string, Kept>;
    // Drops the half used longest ago: the lines in view stay.
    template <typename M>
    static void forget_older_half(M& m) {
        std::vector<uint64_t> stamps;
        stamps.reserve(m.size());
        for (const auto& [text, kept] : m) stamps.push_back(kept.used);
        std::nth_element(stamps.begin(), stamps.begin() + ptrdiff_t(stamps.size() / 2), stamps.end());
        const uint64_t cut = stamps[stamps.size() / 2];
        for (auto it = m.begin(); it != m.end();)
            if (it->second.used < cut) {
                it->second.drop();
                it = m.erase(it);
            } else {
                ++it;
            }
    }
    Map layouts_, wrapped_;
    std::unordered_map<std::string, std::vector<int32_t>> breaks_;
    std::vector<Wrapped> recent_;
    std::unordered_map<std::string, KeptRun> runs_;
    Across across_;
    uint64_t clock_ = 0;
    PangoFontDescription* font_ = nullptr;
    int32_t wrap_width_ = -1, tab_ = -1;
};

// What a line's layout depends on besides its text.
struct Settings {
    const PangoFontDescription* font = nullptr;
    int32_t wrap_width = -1, tab = 1;
    bool operator==(const Settings&) const = default;
};

// A part of a line laid out alone: the shown text's bytes from `byte` on,
// `top` Pango units below the line's top (a visual line of a wrapped
// line) or `x` right of its left (a stretch of a long unwrapped line,
// laid out only when it is needed).
struct Piece {
    mutable PangoLayout* layout = nullptr;
    int32_t byte = 0, top = 0, x = 0;
};

// One line as Pango shows it, with the byte of each unit: one layout, or
// (a wrapped line an edit reached) its visual lines as pieces, or (a long
// line that does not wrap) stretches of it side by side, which show the
// same pixels; `whole_of` makes the one layout when it is needed.
struct LineView {
    PangoLayout* layout = nullptr;
    std::vector<Piece> pieces;
    bool across = false;                          // pieces side by side
    int32_t pieces_height = 0, pieces_width = 0;  // Pango units
    int32_t start = 0, end = 0;
    std::vector<int32_t> bytes;  // bytes[i]: unit start + i; bytes[end - start]: the end
    std::string shown;
    // Where a piece side by side takes its layout from.
    Settings settings;
    LineCache* cache = nullptr;
    LineView() = default;
    LineView(const LineView&) = delete;
    LineView& operator=(const LineView&) = delete;
    LineView(LineView&& o) noexcept { *this = std::move(o); }
    LineView& operator=(LineView&& o) noexcept {
        std::swap(layout, o.layout);
        pieces.swap(o.pieces);
        across = o.across;
        pieces_height = o.pieces_height, pieces_width = o.pieces_width;
        start = o.start, end = o.end;
        bytes.swap(o.bytes);
        shown.swap(o.shown);
        settings = o.settings, cache = o.cache;
        return *this;
    }
    ~LineView() {
        if (layout) g_object_unref(layout);
        for (Piece& p : pieces)
            if (p.layout) g_object_unref(p.layout);
    }
    // The bytes of the i-th piece end here.
    int32_t piece_end(size_t i) const { return i + 1 < pieces.size() ? pieces[i + 1].byte : int32_t(shown.size()); }
    PangoLayout* layout_of(size_t i) const;  // edit_layout.cpp
    int32_t byte_of(int32_t pos) const { return bytes[size_t(std::clamp(pos, start, end) - start)]; }
    int32_t unit_of(int32_t byte) const {
        const auto it = std::lower_bound(bytes.begin(), bytes.end(), byte);
        int32_t u = int32_t(it - bytes.begin());
        return start + std::min(u, end - start);
    }
    // As pango_layout_get_pixel_size rounds the logical extents.
    int32_t height() const {
        if (!pieces.empty()) return PANGO_PIXELS_CEIL(pieces_height);
        int32_t w, hgt;
        pango_layout_get_pixel_size(layout, &w, &hgt);
        return hgt;
    }
    int32_t width() const {
        if (!pieces.empty()) return PANGO_PIXELS_CEIL(pieces_width);
        int32_t w, hgt;
        pango_layout_get_pixel_size(layout, &w, &hgt);
        return w;
    }
    // The piece showing a byte: at a visual line's start, the line it starts.
    size_t piece_at(int32_t byte) const {
        const auto it = std::upper_bound(pieces.begin(), pieces.end(), byte,
                                         [](int32_t b, const Piece& p) { return b < p.byte; });
        return it == pieces.begin() ? 0 : size_t(it - pieces.begin()) - 1;
    }
};

struct Edit {
    GapBuffer text;
    LineCache laid_out;
    std::vector<int32_t> starts{0};  // the first unit of each line
    int32_t anchor = 0, caret = 0;
    int32_t limit = default_limit;
    char32_t password = 0;
    std::u16string cue;
    int32_t tab_du = 32;
    int32_t top = 0;    // the first line in view
    int32_t xoff = 0;   // pixels scrolled to the left (no wrapping)
    int32_t widest = 0; // the widest line laid out so far
    int32_t goal_x = -1;
    int32_t wheel_rest = 0;
    bool focused = false, dragging = false;
    char16_t pending_high = 0;
    std::vector<UndoStep> undos, redos;
    // Metrics of the font they were measured for.
    const void* metrics_font = nullptr;
    int32_t line_height = 0, char_width = 0;
    // The scroll bars a face's text needed last, and what was asked: the
    // text (its series, head and length), the room, the bar, wrapping, font.
    struct BarsAsked {
        const void* series = nullptr;
        int64_t head = 0, length = -1;
        int32_t width = 0, height = 0, bar = 0;
        bool wrap = false;
        const void* font = nullptr;
        bool operator==(const BarsAsked&) const = default;
    } bars_asked;
    BarsNeeded bars_answer;
    // Bumped by every change of the text or of how it shows.
    uint64_t generation = 0;
    // The lines in view as laid out last, from the top one, while the text,
    // the top line and the settings stay: a keystroke walks them several
    // times (before and after the edit, for the caret, to paint).
    struct InView {
        uint64_t generation = ~uint64_t(0);
        int32_t top = -1;
        Settings settings;
        bool pieces = true;
        std::vector<LineView> lines;
    } in_view;
};

// The edits by window: a handle names an edit only while it is here.
inline std::unordered_map<Hwnd, std::unique_ptr<Edit>>& edits() {
    static std::unordered_map<Hwnd, std::unique_ptr<Edit>> table;
    return table;
}

inline Edit* of(Hwnd h) {
    auto& t = edits();
    const auto it = t.find(h);
    return it == t.end() ? nullptr : it->second.get();
}

inline bool multiline(Hwnd h) { return wl::get_style(h) & es::multiline; }
inline bool wraps(Hwnd h) {
    const uint32_t s = wl::get_style(h);
    return (s & es::multiline) && !(s & es::auto_hscroll);
}

inline int32_t line_of(const Edit& e, int32_t pos) {
    return int32_t(std::upper_bound(e.starts.begin(), e.starts.end(), pos) - e.starts.begin()) - 1;
}
inline int32_t line_count_of(const Edit& e) { return int32_t(e.starts.size()); }
inline int32_t line_start(const Edit& e, int32_t line) { return e.starts[size_t(line)]; }
// The end of a line before its break.
inline int32_t line_end(const Edit& e, int32_t line) {
    return line + 1 < line_count_of(e) ? e.starts[size_t(line + 1)] - 2 : e.text.size();
}

// A position moved off the inside of a pair, backwards or forwards.
inline int32_t settle(const Edit& e, int32_t pos, bool forward) {
    pos = std::clamp(pos, 0, e.text.size());
    if (pos > 0 && pos < e.text.size()) {
        const char16_t a = e.text.at(pos - 1), b = e.text.at(pos);
        if ((a == cr && b == lf) || (high_surrogate(a) && low_surrogate(b))) pos += forward ? 1 : -1;
    }
    return pos;
}

inline Range range_of(const Edit& e) { return {std::min(e.anchor, e.caret), std::max(e.anchor, e.caret)}; }

inline void set_sel(Edit& e, int32_t anchor, int32_t caret) {
    e.anchor = settle(e, anchor, false);
    e.caret = settle(e, caret, caret > anchor);
}

// --- Fonts and lines laid out (edit_layout.cpp) --------------------------------------------

// One context for every layout: grey antialiasing, no hinting, so the
// pixels are the same on every port.
PangoContext* context();
const PangoFontDescription* font_of(Hwnd h, const void** key);

inline void measure(Hwnd h, Edit& e) {
    const void* key = nullptr;
    const PangoFontDescription* d = font_of(h, &key);
    if (key == e.metrics_font && e.line_height) return;
    PangoFontMetrics* m = pango_context_get_metrics(context(), d, nullptr);
    e.line_height = std::max(1, (pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m) + PANGO_SCALE - 1) /
                                    PANGO_SCALE);
    e.char_width = std::max(1, pango_font_metrics_get_approximate_char_width(m) / PANGO_SCALE);
    pango_font_metrics_unref(m);
    e.metrics_font = key;
}

inline int32_t margin(Hwnd h) { return std::max(1, 2 * wl::get_dpi_for_window(h) / 96); }

// Where text goes inside the client area.
inline wl::Rect text_rect(Hwnd h) {
    wl::Rect r = wl::get_client_rect(h);
    const int32_t m = margin(h);
    r.left += m, r.right -= m, r.top += 1;
    if (r.right < r.left) r.right = r.left;
    return r;
}

inline Settings settings_of(Hwnd h, Edit& e) {
    Settings s;
    const void* key;
    s.font = font_of(h, &key);
    s.tab = std::max(1, e.tab_du * e.char_width / 4);
    s.wrap_width = wraps(h) ? std::max(1, text_rect(h).width()) : -1;
    e.laid_out.use(s.font, s.wrap_width, s.tab);
    return s;
}

// The line as one layout, from the cache when it is there.
PangoLayout* whole_of(Hwnd h, Edit& e, LineView& v);

inline bool white_at(const std::string& s, int32_t end, int32_t* at) {
    if (end >= 1 && s[size_t(end - 1)] == ' ') return *at = end - 1, true;
    if (end >= 2 && uint8_t(s[size_t(end - 2)]) == 0xC2 && uint8_t(s[size_t(end - 1)]) == 0xA0) return *at = end - 2, true;
    return false;
}

// A visual line that wrapped after a space shows that space as nothing, of
// no width (the caret before it stays on the line): so does its piece.
void empty_final_space(PangoLayout* l, int32_t space_byte);

// Lines of at least this many bytes that do not wrap are shown in pieces
// (unless tests ask for whole ones to compare with).
constexpr size_t long_line = 256;
inline bool long_lines_in_pieces = true;

LineView lay_out(Hwnd h, Edit& e, int32_t line, bool whole = false);

// The lines in view from the top one, with their tops in client pixels.
template <typename Fn>
void each_visible(Hwnd h, Edit& e, Fn&& fn) {
    const wl::Rect r = text_rect(h);
    measure(h, e);
    const Settings s = settings_of(h, e);
    Edit::InView& kept = e.in_view;
    if (kept.generation != e.generation || kept.top != e.top || kept.settings != s || kept.pieces != long_lines_in_pieces) {
        kept.lines.clear();
        kept.generation = e.generation, kept.top = e.top, kept.settings = s, kept.pieces = long_lines_in_pieces;
    }
    int32_t y = r.top;
    for (int32_t line = e.top, i = 0; line < line_count_of(e) && y < r.bottom; ++line, ++i) {
        if (size_t(i) == kept.lines.size()) kept.lines.push_back(lay_out(h, e, line));
        LineView& v = kept.lines[size_t(i)];
        const int32_t height = std::max(v.height(), e.line_height);
        if (!fn(line, y, v)) return;
        y += height;
    }
}

// Whole lines that fit in view (at least one).
inline int32_t page_lines(Hwnd h, Edit& e) {
    measure(h, e);
    return std::max(1, text_rect(h).height() / e.line_height);
}

// --- The caret and scrolling (edit_caret.cpp) ----------------------------------------------

void place_caret(Hwnd h, Edit& e);
void update_bars(Hwnd h, Edit& e);
inline void redraw(Hwnd h) { wl::invalidate_rect(h, nullptr, true); }
void set_top(Hwnd h, Edit& e, int32_t top);

// Moves the text's pixels sideways for a scroll from `was` to the edit's
// offset now, leaving the columns uncovered to paint; false, with nothing
// done, when they cannot simply move (a paint is pending, a window is over
// the edit).
bool move_sideways(Hwnd h, const Edit& e, int32_t was);
void set_xoff(Hwnd h, Edit& e, int32_t x);

// Scrolls so that the caret shows.
void show_caret_spot(Hwnd h, Edit& e);

// After the selection or the text moved: scrolled into view, painted, the
// caret and the bars following.
void after_move(Hwnd h, Edit& e);

// --- Cursor positions (edit_caret.cpp) -----------------------------------------------------

enum class Step { cluster, word };

// The next (or previous) stop from `pos`: a cursor position, or a word's
// start; a line's end and the next line's start are one step apart.
int32_t step_from(Hwnd h, Edit& e, int32_t pos, bool forward, Step kind);

// The position one visual line up or down at the goal's x; -1 when there
// is no line there.
int32_t vertical_from(Hwnd h, Edit& e, int32_t pos, int32_t goal, bool down);

// The visual line's start or end around a position.
int32_t line_edge(Hwnd h, Edit& e, int32_t pos, bool end);

int32_t goal_of(Hwnd h, Edit& e);

// The position under a client point; lines above or below the view give
// the first or last line in view.
int32_t hit(Hwnd h, Edit& e, wl::Point p);

void select_word_at(Hwnd h, Edit& e, int32_t pos);

// --- Editing (edit_text.cpp) ---------------------------------------------------------------

inline void notify(Hwnd h, uint32_t code) {
    const Hwnd parent = wl::get_parent(h);
    if (parent) wl::send_message(parent, wm::command, WParam(code) << 16, LParam(h));
}

// Replaces start..end by `s` as the user does: limited, undoable, told to
// the parent. False when nothing changed.
bool user_edit(Hwnd h, int32_t start, int32_t end, std::u16string s, bool typing);
bool apply_step(Hwnd h, bool backwards);
void set_text(Hwnd h, Edit& e, const std::string& utf8);

// --- Painting (edit_paint.cpp) -------------------------------------------------------------

void paint(Hwnd h);

}  // namespace oru::gui::edit::detail
