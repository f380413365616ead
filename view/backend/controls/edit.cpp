// The edit control: a gap buffer of UTF-16 units with a table of line
// starts, laid out with Pango one line at a time and only for the lines in
// view (a wrapped line an edit reached, one visual line at a time, and a
// long line that does not wrap, in pieces side by side, so that typing
// lays out and repaints only what it changed), painted with Cairo, with
// keys, mouse, clipboard, undo and its own scroll bars. A keystroke that
// scrolls sideways moves the pixels in view and paints the columns it
// uncovered and its line.
//
// Invariants: a multi-line edit holds every line break as CR LF (text given
// to it is normalised), so the line-start table lists the unit after each
// LF; the anchor and the caret are never inside a CR LF pair or a
// surrogate pair. The control is looked up again after every notification
// sent to its parent, which may destroy it.
#include "view/backend/controls/edit.h"
#include "view/backend/controls/caret.h"
#include "view/backend/controls/text.h"

#include "io/clipboard.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/string.h"
#include "runtime/unicode.h"
#include "runtime/stack.h"
#include "view/backend/classes.h"
#include "view/backend/face_access.h"
#include "view/backend/font.h"
#include "view/backend/view_values.h"
#include "view/backend/clipboard.h"
#include "view/backend/dpi.h"
#include "view/backend/init.h"
#include "view/backend/utils.h"
#include "view/backend/window_proc.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace oru::gui::edit {

namespace {

using wl::Hwnd;
using wl::LParam;
using wl::LResult;
using wl::WParam;
namespace wm = wl::wm;

constexpr char16_t cr = 13, lf = 10;
constexpr uint64_t scroll_timer = wl::control_timer_base + 1;
constexpr int32_t undo_depth = 100;

bool high_surrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool low_surrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }
bool space(char16_t c) { return c == ' ' || c == '\t' || c == cr || c == lf; }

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

// UTF-16 units to UTF-8; a lone surrogate becomes U+FFFD, and with
// `plain_breaks` a CR LF pair becomes LF.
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
    PangoLayout* layout_of(size_t i) const;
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
std::unordered_map<Hwnd, std::unique_ptr<Edit>>& edits() {
    static std::unordered_map<Hwnd, std::unique_ptr<Edit>> table;
    return table;
}

Edit* of(Hwnd h) {
    auto& t = edits();
    const auto it = t.find(h);
    return it == t.end() ? nullptr : it->second.get();
}

bool multiline(Hwnd h) { return wl::get_style(h) & es::multiline; }
bool wraps(Hwnd h) {
    const uint32_t s = wl::get_style(h);
    return (s & es::multiline) && !(s & es::auto_hscroll);
}

int32_t line_of(const Edit& e, int32_t pos) {
    return int32_t(std::upper_bound(e.starts.begin(), e.starts.end(), pos) - e.starts.begin()) - 1;
}
int32_t line_count_of(const Edit& e) { return int32_t(e.starts.size()); }
int32_t line_start(const Edit& e, int32_t line) { return e.starts[size_t(line)]; }
// The end of a line before its break.
int32_t line_end(const Edit& e, int32_t line) {
    return line + 1 < line_count_of(e) ? e.starts[size_t(line + 1)] - 2 : e.text.size();
}

// A position moved off the inside of a pair, backwards or forwards.
int32_t settle(const Edit& e, int32_t pos, bool forward) {
    pos = std::clamp(pos, 0, e.text.size());
    if (pos > 0 && pos < e.text.size()) {
        const char16_t a = e.text.at(pos - 1), b = e.text.at(pos);
        if ((a == cr && b == lf) || (high_surrogate(a) && low_surrogate(b))) pos += forward ? 1 : -1;
    }
    return pos;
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

// --- Fonts and lines laid out ----------------------------------------------------------

// One context for every layout: grey antialiasing, no hinting, so the
// pixels are the same on every port.
PangoContext* context() {
    static PangoContext* c = nullptr;
    if (!c) {
        c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(c, o);
        cairo_font_options_destroy(o);
    }
    return c;
}

const PangoFontDescription* font_of(Hwnd h, const void** key) {
    auto* counted = reinterpret_cast<wl::Counted*>(wl::send_message(h, wm::getfont));
    const Font* f = counted ? dynamic_cast<const Font*>(counted) : nullptr;
    if (!f) f = backend().default_font;
    if (f && f->description) {
        *key = f;
        return f->description;
    }
    static PangoFontDescription* fallback = pango_font_description_from_string("Sans 12px");
    *key = fallback;
    return fallback;
}

void measure(Hwnd h, Edit& e) {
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

int32_t margin(Hwnd h) { return std::max(1, 2 * wl::get_dpi_for_window(h) / 96); }

// Where text goes inside the client area.
wl::Rect text_rect(Hwnd h) {
    wl::Rect r = wl::get_client_rect(h);
    const int32_t m = margin(h);
    r.left += m, r.right -= m, r.top += 1;
    if (r.right < r.left) r.right = r.left;
    return r;
}

Settings settings_of(Hwnd h, Edit& e) {
    Settings s;
    const void* key;
    s.font = font_of(h, &key);
    s.tab = std::max(1, e.tab_du * e.char_width / 4);
    s.wrap_width = wraps(h) ? std::max(1, text_rect(h).width()) : -1;
    e.laid_out.use(s.font, s.wrap_width, s.tab);
    return s;
}

PangoLayout* new_layout(const Settings& s, const char* text, int32_t n) {
    PangoLayout* l = pango_layout_new(context());
    pango_layout_set_font_description(l, s.font);
    pango_layout_set_single_paragraph_mode(l, TRUE);
    PangoTabArray* tabs = pango_tab_array_new(1, TRUE);
    pango_tab_array_set_tab(tabs, 0, PANGO_TAB_LEFT, s.tab);
    pango_layout_set_tabs(l, tabs);
    pango_tab_array_free(tabs);
    if (s.wrap_width > 0) {
        pango_layout_set_width(l, s.wrap_width * PANGO_SCALE);
        pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_text(l, text, n);
    return l;
}

PangoLayout* LineView::layout_of(size_t i) const {
    const Piece& p = pieces[i];
    if (!p.layout) {
        const std::string text = shown.substr(size_t(p.byte), size_t(piece_end(i) - p.byte));
        p.layout = cache->find(text);
        if (!p.layout) {
            p.layout = new_layout(settings, text.data(), int32_t(text.size()));
            cache->keep(text, p.layout);
        }
    }
    return p.layout;
}

// The line as one layout, from the cache when it is there.
PangoLayout* whole_of(Hwnd h, Edit& e, LineView& v) {
    if (v.layout) return v.layout;
    const Settings s = settings_of(h, e);
    v.layout = e.laid_out.find(v.shown);
    if (!v.layout) {
        v.layout = new_layout(s, v.shown.data(), int32_t(v.shown.size()));
        e.laid_out.keep(v.shown, v.layout);
    }
    return v.layout;
}

// Whether a line may be shown in pieces: its visual lines then shape and
// break alone as they do in the whole. Text left to right below U+0580
// (every byte of its UTF-8 below 0xD6), with no tab (whose stop depends on
// what comes before it).
bool piecewise(const std::string& shown) {
    for (const char c : shown)
        if (c == '\t' || uint8_t(c) >= 0xD6) return false;
    return true;
}

bool white_at(const std::string& s, int32_t end, int32_t* at) {
    if (end >= 1 && s[size_t(end - 1)] == ' ') return *at = end - 1, true;
    if (end >= 2 && uint8_t(s[size_t(end - 2)]) == 0xC2 && uint8_t(s[size_t(end - 1)]) == 0xA0) return *at = end - 2, true;
    return false;
}

// A visual line that wrapped after a space shows that space as nothing, of
// no width (the caret before it stays on the line): so does its piece.
void empty_final_space(PangoLayout* l, int32_t space_byte) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(l, 0);
    GSList* last = line ? g_slist_last(line->runs) : nullptr;
    if (!last) return;
    auto* run = static_cast<PangoGlyphItem*>(last->data);
    PangoGlyphString* g = run->glyphs;
    if (!g || g->num_glyphs < 1 || (run->item->analysis.level % 2)) return;
    const int k = g->num_glyphs - 1;
    if (run->item->offset + g->log_clusters[k] != space_byte) return;
    g->glyphs[k].geometry.width = 0;
    g->glyphs[k].glyph = PANGO_GLYPH_EMPTY;
}

// Lays a wrapped line out one visual line a piece from where its visual
// lines start; false, with nothing made, when a piece would not come out
// as the single line it is in the whole, or a wrap is not after a space.
bool lay_out_pieces(Edit& e, LineView& v, const std::vector<int32_t>& starts, const Settings& s) {
    // Only wraps after a space: one inside a word may end its line with a
    // hyphen that only the whole layout shows.
    for (size_t i = 1; i < starts.size(); ++i)
        if (starts[i] < 1 || v.shown[size_t(starts[i] - 1)] != ' ') return false;
    std::vector<Piece> pieces;
    pieces.reserve(starts.size());
    int32_t top = 0, widest = 0;
    bool ok = true;
    for (size_t i = 0; i < starts.size() && ok; ++i) {
        const int32_t from = starts[i];
        const bool wrapped = i + 1 < starts.size();
        const int32_t to = wrapped ? starts[i + 1] : int32_t(v.shown.size());
        const std::string text = v.shown.substr(size_t(from), size_t(to - from));
        PangoLayout* l = e.laid_out.find(text, wrapped);
        if (!l) {
            l = new_layout(s, text.data(), int32_t(text.size()));
            int32_t space = 0;
            if (wrapped && pango_layout_get_line_count(l) == 1 && white_at(text, int32_t(text.size()), &space))
                empty_final_space(l, space);
            e.laid_out.keep(text, l, wrapped);
        }
        pieces.push_back({l, from, top});
        if (pango_layout_get_line_count(l) != 1) {
            ok = false;
            break;
        }
        PangoRectangle logical;
        pango_layout_get_extents(l, nullptr, &logical);
        top += logical.height;
        widest = std::max(widest, logical.x + logical.width);
    }
    if (!ok) {
        for (Piece& p : pieces) g_object_unref(p.layout);
        return false;
    }
    v.pieces = std::move(pieces);
    v.pieces_height = top, v.pieces_width = widest;
    return true;
}

std::vector<int32_t> starts_of(PangoLayout* l, int32_t offset) {
    const int count = pango_layout_get_line_count(l);
    std::vector<int32_t> out(size_t(std::max(count, 1)), offset);
    for (int i = 1; i < count; ++i) out[size_t(i)] = offset + pango_layout_get_line_readonly(l, i)->start_index;
    return out;
}

// Where the visual lines of `now` start, from those of the recent wrapped
// line most like it (the one an edit made this of, when it was). Greedy wrapping
// makes a visual line from its start and the text after it alone: the
// visual lines before the one holding the first change stay, but for the
// one above it (a join of words may pull a word back) unless the change
// is well past the first word of its own line; from there the text
// is laid out again a window at a time, until a visual line starts after
// the change where one started before, the rest then being the old ones
// moved by the change's growth. A visual line's start counts only when
// the window holds a next line ending well inside it, as its break looks
// a little past itself. False with no wrapped line to start from.
bool reflow(const LineCache& cache, const std::string& now, const Settings& s, std::vector<int32_t>& out) {
    // The recent wrapped line sharing the most with this one.
    const LineCache::Wrapped* was = nullptr;
    const int32_t n_new = int32_t(now.size());
    int32_t same_head = 0, same_tail = 0;
    for (const LineCache::Wrapped& w : cache.recent_wrapped()) {
        const int32_t n_old = int32_t(w.shown.size()), most = std::min(n_old, n_new);
        int32_t head = 0, tail = 0;
        while (head < most && w.shown[size_t(head)] == now[size_t(head)]) ++head;
        while (head > 0 && head < n_new && (uint8_t(now[size_t(head)]) & 0xC0) == 0x80) --head;
        while (tail < most - head && w.shown[size_t(n_old - 1 - tail)] == now[size_t(n_new - 1 - tail)]) ++tail;
        while (tail > 0 && (uint8_t(now[size_t(n_new - tail)]) & 0xC0) == 0x80) --tail;
        if (!was || head + tail > same_head + same_tail) was = &w, same_head = head, same_tail = tail;
    }
    if (!was || was->starts.size() < 2) return false;
    const std::vector<int32_t>& old_starts = was->starts;
    const int32_t n_old = int32_t(was->shown.size());
    const int32_t growth = n_new - n_old, changed_end = n_new - same_tail;
    const size_t k = size_t(std::upper_bound(old_starts.begin(), old_starts.end(), same_head) - old_starts.begin()) - 1;
    // The visual line above stays too when the first change is past the
    // first word of its own (a wrap after a space) by more than a break looks
    // ahead: only that word could have gone back up.
    size_t j = k > 0 ? k - 1 : 0;
    if (k > 0 && now[size_t(old_starts[k] - 1)] == ' ') {
        const size_t space = now.find(' ', size_t(old_starts[k]));
        if (space != std::string::npos && int64_t(space) + 16 < same_head) j = k;
    }
    out.assign(old_starts.begin(), old_starts.begin() + ptrdiff_t(j) + 1);
    int32_t longest = 0;
    for (size_t i = 1; i < old_starts.size(); ++i) longest = std::max(longest, old_starts[i] - old_starts[i - 1]);
    // Enough for the rest of the changed visual line, the next one and a
    // little past it (the window grows when it is not).
    int32_t extra = std::max(64, 2 * longest + 32);
    for (int32_t from = out.back();;) {
        int32_t to = int32_t(std::min<int64_t>(n_new, int64_t(std::max(changed_end, from)) + extra));
        while (to < n_new && (uint8_t(now[size_t(to)]) & 0xC0) == 0x80) ++to;
        PangoLayout* l = new_layout(s, now.data() + from, to - from);
        const std::vector<int32_t> at = starts_of(l, from);
        g_object_unref(l);
        for (size_t i = 1; i < at.size(); ++i) {
            const bool sure = to == n_new || (i + 1 < at.size() && at[i + 1] + 16 <= to);
            if (!sure) break;
            const int32_t x = at[i];
            if (x >= changed_end && std::binary_search(old_starts.begin(), old_starts.end(), x - growth)) {
                for (auto it = std::lower_bound(old_starts.begin(), old_starts.end(), x - growth); it != old_starts.end(); ++it)
                    out.push_back(*it + growth);
                return true;
            }
            out.push_back(x);
        }
        if (to == n_new) return true;
        from = out.back();
        extra *= 2;
    }
}

// Lines of at least this many bytes that do not wrap are shown in pieces
// (unless tests ask for whole ones to compare with).
constexpr size_t long_line = 256;
bool long_lines_in_pieces = true;

// Whether a piece of a long line may start at byte i: after a space, at a
// character below U+0300 or a Greek or Cyrillic letter (no combining mark,
// which would join the space's cluster).
bool piece_starts_at(const std::string& s, size_t i) {
    if (s[i - 1] != ' ' || s[i] == ' ') return false;
    const uint8_t c = uint8_t(s[i]);
    return c < 0x80 || (c >= 0xC2 && c <= 0xCB) || (c >= 0xCE && c <= 0xD1);
}

// Shows a long line that does not wrap as pieces side by side, each from
// after a space (see `piece_starts_at`) in text that `piecewise` allows:
// shaping joins nothing across a space there, so each piece shapes as it
// does in the whole line, and its x is the widths of those before it. A
// piece's extents come from the cache of runs (shaped once per text), and
// its layout only when it is drawn or measured inside, so that typing
// shapes the piece it changed and those in view. False (the whole line
// then) with one piece only, or pieces of unlike heights or baselines (a
// font of other metrics in one of them).
bool lay_out_across(Edit& e, LineView& v, const Settings& s) {
    LineCache::Across& memo = e.laid_out.last_across();
    if (memo.shown != v.shown) {
        LineCache::Across made;
        made.shown = v.shown;
        const std::string& t = v.shown;
        const size_t n = t.size();
        int32_t x = 0, baseline = -1, height = -1;
        bool ok = true;
        made.bytes.push_back(0), made.xs.push_back(0);
        for (size_t from = 0, i = 1; i <= n && ok; ++i) {
            if (i < n && !piece_starts_at(t, i)) continue;
            const std::string piece = t.substr(from, i - from);
            LineCache::Run run;
            if (const LineCache::Run* kept = e.laid_out.run(piece)) {
                run = *kept;
            } else {
                PangoLayout* l = new_layout(s, piece.data(), int32_t(piece.size()));
                PangoRectangle logical;
                pango_layout_get_extents(l, nullptr, &logical);
                const bool one = pango_layout_get_line_count(l) == 1 && logical.x == 0;
                run = {one ? logical.width : -1, pango_layout_get_baseline(l), logical.height};
                g_object_unref(l);
                e.laid_out.keep_run(piece, run);
            }
            if (baseline < 0) baseline = run.baseline, height = run.height;
            ok = run.width >= 0 && run.baseline == baseline && run.height == height;
            x += run.width;
            if (i < n) made.bytes.push_back(int32_t(i)), made.xs.push_back(x);
            from = i;
        }
        if (!ok || made.bytes.size() < 2) made.bytes.clear(), made.xs.clear();
        made.width = x, made.height = height;
        memo = std::move(made);
    }
    if (memo.bytes.empty()) return false;
    v.pieces.resize(memo.bytes.size());
    for (size_t i = 0; i < memo.bytes.size(); ++i) v.pieces[i].byte = memo.bytes[i], v.pieces[i].x = memo.xs[i];
    v.across = true;
    v.pieces_width = memo.width, v.pieces_height = memo.height;
    v.settings = s, v.cache = &e.laid_out;
    return true;
}

LineView lay_out(Hwnd h, Edit& e, int32_t line, bool whole = false) {
    measure(h, e);
    LineView v;
    v.start = line_start(e, line);
    v.end = line_end(e, line);
    v.bytes.reserve(size_t(v.end - v.start + 1));
    v.shown.reserve(size_t(v.end - v.start));
    std::string mask;
    if (e.password) append_utf8(mask, e.password);
    for (int32_t i = v.start; i < v.end; ++i) {
        v.bytes.push_back(int32_t(v.shown.size()));
        const char16_t c = e.text.at(i);
        char32_t cp = c;
        if (high_surrogate(c) && i + 1 < v.end && low_surrogate(e.text.at(i + 1))) {
            cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (e.text.at(i + 1) - 0xDC00);
            v.bytes.push_back(int32_t(v.shown.size()));
            ++i;
        } else if (high_surrogate(c) || low_surrogate(c)) {
            cp = 0xFFFD;
        }
        if (e.password) v.shown += mask;
        else if (cp < 0x80) v.shown.push_back(char(cp));
        else append_utf8(v.shown, cp);
    }
    v.bytes.push_back(int32_t(v.shown.size()));
    const Settings s = settings_of(h, e);
    v.layout = e.laid_out.find(v.shown);
    const bool may_split = s.wrap_width > 0 && piecewise(v.shown);
    if (!v.layout && may_split && !whole) {
        const std::vector<int32_t>* starts = e.laid_out.breaks(v.shown);
        std::vector<int32_t> found;
        if (!starts && reflow(e.laid_out, v.shown, s, found) && found.size() > 1) {
            e.laid_out.keep_breaks(v.shown, std::move(found));
            starts = e.laid_out.breaks(v.shown);
        }
        if (starts && lay_out_pieces(e, v, *starts, s)) {
            e.laid_out.note_wrapped(v.shown, *starts);
            e.widest = std::max(e.widest, v.width());
            return v;
        }
    }
    if (!v.layout && !whole && long_lines_in_pieces && s.wrap_width <= 0 && v.shown.size() >= long_line &&
        piecewise(v.shown) &&
        lay_out_across(e, v, s)) {
        e.widest = std::max(e.widest, v.width());
        return v;
    }
    if (!v.layout) {
        v.layout = new_layout(s, v.shown.data(), int32_t(v.shown.size()));
        e.laid_out.keep(v.shown, v.layout);
    }
    if (may_split && pango_layout_get_line_count(v.layout) > 1 && !e.laid_out.is_recent(v.shown))
        e.laid_out.note_wrapped(v.shown, starts_of(v.layout, 0));
    e.widest = std::max(e.widest, v.width());
    return v;
}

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
int32_t page_lines(Hwnd h, Edit& e) {
    measure(h, e);
    return std::max(1, text_rect(h).height() / e.line_height);
}

// --- The caret and scrolling ----------------------------------------------------------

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

void place_caret(Hwnd h, Edit& e) {
    if (!e.focused || wl::caret_window() != h) return;
    const Spot s = spot_of(h, e, e.caret);
    if (s.shown) wl::set_caret_pos(s.x, s.y), caret::set_ime_position(h, s.x, s.y, e.line_height);
    else wl::set_caret_pos(-1000, -1000);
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

void redraw(Hwnd h) { wl::invalidate_rect(h, nullptr, true); }

void set_top(Hwnd h, Edit& e, int32_t top) {
    top = std::clamp(top, 0, line_count_of(e) - 1);
    if (top == e.top) return;
    e.top = top;
    redraw(h);
    update_bars(h, e);
    place_caret(h, e);
}

// Where the text's pixels move sideways: the text's columns, every row.
wl::Rect text_columns(Hwnd h) {
    const wl::Rect r = text_rect(h);
    return {r.left, 0, r.right, wl::get_client_rect(h).bottom};
}

// Moves the text's pixels sideways for a scroll from `was` to the edit's
// offset now, leaving the columns uncovered to paint; false, with nothing
// done, when they cannot simply move (a paint is pending, a window is over
// the edit).
bool move_sideways(Hwnd h, const Edit& e, int32_t was) {
    const wl::Rect area = text_columns(h);
    return wl::scroll_window(h, was - e.xoff, 0, &area, nullptr);
}

// Moves the text's rows by dy pixels (up when negative), every column of
// the client, leaving the rows uncovered to paint; false, with nothing
// done, when they cannot simply move.
bool move_rows(Hwnd h, int32_t dy) {
    const wl::Rect client = wl::get_client_rect(h);
    const wl::Rect area{0, text_rect(h).top, client.right, client.bottom};
    return wl::scroll_window(h, 0, dy, &area, nullptr);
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

// Scrolls so that the caret shows.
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

// After the selection or the text moved: scrolled into view, painted, the
// caret and the bars following.
void after_move(Hwnd h, Edit& e) {
    show_caret_spot(h, e);
    redraw(h);
    update_bars(h, e);
    place_caret(h, e);
}

void notify(Hwnd h, uint32_t code) {
    const Hwnd parent = wl::get_parent(h);
    if (parent) wl::send_message(parent, wm::command, WParam(code) << 16, LParam(h));
}

// --- Editing --------------------------------------------------------------------------

Range range_of(const Edit& e) { return {std::min(e.anchor, e.caret), std::max(e.anchor, e.caret)}; }

void set_sel(Edit& e, int32_t anchor, int32_t caret) {
    e.anchor = settle(e, anchor, false);
    e.caret = settle(e, caret, caret > anchor);
}

// Replaces start..end by `s` as the user does: limited, undoable, told to
// the parent. False when nothing changed.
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
    UndoStep step{start, e->text.substr(start, end - start), s, typing && start == end};
    UndoStep* last = e->undos.empty() ? nullptr : &e->undos.back();
    const bool merge = step.typing && last && last->typing && step.removed.empty() &&
                       last->pos + int32_t(last->inserted.size()) == start && !last->inserted.empty() &&
                       !(space(s.front()) && !space(last->inserted.back()));
    if (merge) {
        last->inserted += s;
    } else {
        e->undos.push_back(std::move(step));
        if (int32_t(e->undos.size()) > undo_depth) e->undos.erase(e->undos.begin());
    }
    e->redos.clear();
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

// --- Cursor positions ---------------------------------------------------------------------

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

enum class Step { cluster, word };

// The next (or previous) stop from `pos`: a cursor position, or a word's
// start; a line's end and the next line's start are one step apart.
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

// The position one visual line up or down at the goal's x; -1 when there
// is no line there.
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

// The visual line's start or end around a position.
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

// The position under a client point; lines above or below the view give
// the first or last line in view.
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

// --- Input --------------------------------------------------------------------------------

bool held(uint8_t vk) { return wl::get_key_state(vk) & 0x8000; }

void move_to(Hwnd h, Edit& e, int32_t pos, bool extend, bool keep_goal = false) {
    if (!keep_goal) e.goal_x = -1;
    if (extend) set_sel(e, e.anchor, pos);
    else set_sel(e, pos, pos);
    after_move(h, e);
}

void delete_at(Hwnd h, Edit& e, bool forward, bool word) {
    const Range r = range_of(e);
    if (r.start != r.end) {
        user_edit(h, r.start, r.end, u"", false);
        return;
    }
    const int32_t other = step_from(h, e, e.caret, forward, word ? Step::word : Step::cluster);
    if (other == e.caret) return;
    user_edit(h, std::min(other, e.caret), std::max(other, e.caret), u"", false);
}

LResult key_down(Hwnd h, Edit& e, WParam vk) {
    const bool shift = held(wl::vk::shift), control = held(wl::vk::control);
    const bool multi = multiline(h);
    switch (vk) {
    case wl::vk::left:
    case wl::vk::right: {
        const bool forward = vk == wl::vk::right;
        const Range r = range_of(e);
        if (!shift && !control && r.start != r.end) move_to(h, e, forward ? r.end : r.start, false);
        else move_to(h, e, step_from(h, e, e.caret, forward, control ? Step::word : Step::cluster), shift);
        return 0;
    }
    case wl::vk::up:
    case wl::vk::down:
    case wl::vk::prior:
    case wl::vk::next: {
        if (!multi) {
            // A single line: Up and Down move as Left and Right do.
            if (vk == wl::vk::up || vk == wl::vk::down)
                move_to(h, e, step_from(h, e, e.caret, vk == wl::vk::down, Step::cluster), shift);
            return 0;
        }
        const bool down = vk == wl::vk::down || vk == wl::vk::next;
        const int32_t times = (vk == wl::vk::prior || vk == wl::vk::next) ? page_lines(h, e) : 1;
        const int32_t goal = goal_of(h, e);
        int32_t pos = e.caret;
        for (int32_t i = 0; i < times; ++i) {
            const int32_t next = vertical_from(h, e, pos, goal, down);
            if (next < 0) {
                if (times > 1) pos = down ? line_end(e, line_count_of(e) - 1) : 0;
                break;
            }
            pos = next;
        }
        if (times > 1) set_top(h, e, e.top + (down ? times : -times));
        move_to(h, e, pos, shift, true);
        return 0;
    }
    case wl::vk::home:
        move_to(h, e, control ? 0 : line_edge(h, e, e.caret, false), shift);
        return 0;
    case wl::vk::end:
        move_to(h, e, control ? e.text.size() : line_edge(h, e, e.caret, true), shift);
        return 0;
    case wl::vk::delete_:
        if (shift && !control) cut(h);
        else delete_at(h, e, true, control);
        return 0;
    case wl::vk::insert:
        if (control && !shift) copy(h);
        else if (shift && !control) paste(h);
        return 0;
    default: return 0;
    }
}

LResult char_in(Hwnd h, Edit& e, char16_t c) {
    // Control with a letter (no AltGr) is a command even when the port
    // typed the letter itself.
    if (held(wl::vk::control) && !held(wl::vk::menu) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c &= 0x1F;
    switch (c) {
    case 1: select(h, 0, -1); return 0;
    case 3: copy(h); return 0;
    case 22: paste(h); return 0;
    case 24: cut(h); return 0;
    case 26: undo(h); return 0;
    case 25: redo(h); return 0;
    case 8: delete_at(h, e, false, false); return 0;
    case 127: delete_at(h, e, false, true); return 0;  // Control+Backspace
    case 13:
        if (multiline(h)) replace_selection(h, u"\r\n");
        return 0;
    case 9:
        if (multiline(h)) {
            const Range r = range_of(e);
            user_edit(h, r.start, r.end, u"\t", true);
        }
        return 0;
    default: break;
    }
    if (c < 32) return 0;
    if (high_surrogate(c)) {
        e.pending_high = c;
        return 0;
    }
    std::u16string s;
    if (low_surrogate(c)) {
        if (!e.pending_high) return 0;
        s = {e.pending_high, c};
    } else {
        s = {c};
    }
    e.pending_high = 0;
    const Range r = range_of(e);
    user_edit(h, r.start, r.end, s, true);
    return 0;
}

// While a drag is outside the text, a timer scrolls toward the pointer.
void drag_to(Hwnd h, Edit& e, wl::Point p) {
    const wl::Rect r = text_rect(h);
    const bool outside = p.y < r.top || p.y >= r.bottom || p.x < r.left || p.x >= r.right;
    if (outside) wl::set_timer(h, scroll_timer, 50);
    else wl::kill_timer(h, scroll_timer);
    set_sel(e, e.anchor, hit(h, e, p));
    after_move(h, e);
}

void auto_scroll(Hwnd h, Edit& e) {
    if (!e.dragging) {
        wl::kill_timer(h, scroll_timer);
        return;
    }
    const wl::Point p = wl::screen_to_client(h, wl::get_cursor_pos());
    const wl::Rect r = text_rect(h);
    if (p.y < r.top) set_top(h, e, e.top - 1);
    else if (p.y >= r.bottom) set_top(h, e, e.top + 1);
    if (!wraps(h)) {
        if (p.x < r.left) set_xoff(h, e, e.xoff - e.char_width);
        else if (p.x >= r.right) set_xoff(h, e, e.xoff + e.char_width);
    }
    set_sel(e, e.anchor, hit(h, e, p));
    redraw(h);
    place_caret(h, e);
}

void scroll_message(Hwnd h, Edit& e, bool vertical, uint32_t code) {
    const int32_t page = vertical ? page_lines(h, e) : std::max(1, text_rect(h).width());
    const int32_t line = vertical ? 1 : e.char_width;
    const int32_t now = vertical ? e.top : e.xoff;
    int32_t to = now;
    switch (code) {
    case wl::sb::line_up: to = now - line; break;
    case wl::sb::line_down: to = now + line; break;
    case wl::sb::page_up: to = now - page; break;
    case wl::sb::page_down: to = now + page; break;
    case wl::sb::thumb_track:
    case wl::sb::thumb_position: {
        wl::ScrollBarInfo i{wl::sif::track_pos};
        if (wl::get_scroll_info(h, vertical ? wl::Bar::vert : wl::Bar::horz, i)) to = i.track;
        break;
    }
    case wl::sb::top: to = 0; break;
    case wl::sb::bottom: to = vertical ? line_count_of(e) - 1 : e.widest; break;
    default: return;
    }
    if (vertical) set_top(h, e, to);
    else set_xoff(h, e, to);
}

// The edit menu of a right click.
void context_menu(Hwnd h, Edit& e, wl::Point client) {
    enum : uint32_t { undo_id = 1, cut_id, copy_id, paste_id, delete_id, all_id };
    const Range r = range_of(e);
    const bool some = r.start != r.end, writable = !(wl::get_style(h) & es::read_only);
    const bool secret = e.password != 0;
    const wl::Hmenu menu = wl::create_popup_menu();
    uint32_t at = 0;
    auto add = [&](uint32_t id, const char* text, bool enabled) {
        wl::MenuItem item;
        item.id = id;
        item.text = text;
        item.disabled = !enabled;
        wl::insert_menu_item(menu, at++, item);
    };
    auto separator = [&] {
        wl::MenuItem item;
        item.separator = true;
        wl::insert_menu_item(menu, at++, item);
    };
    add(undo_id, "&Undo\tCtrl+Z", writable && !e.undos.empty());
    separator();
    add(cut_id, "Cu&t\tCtrl+X", some && writable && !secret);
    add(copy_id, "&Copy\tCtrl+C", some && !secret);
    add(paste_id, "&Paste\tCtrl+V", writable && clipboard_text_length() >= 0);
    add(delete_id, "&Delete\tDel", some && writable);
    separator();
    add(all_id, "Select &All\tCtrl+A", e.text.size() > 0);
    const wl::Point screen = wl::client_to_screen(h, client);
    const uint32_t chosen = wl::track_popup_menu_ex(menu, wl::tpm::return_cmd | wl::tpm::right_button, screen.x,
                                                    screen.y, h);
    wl::destroy_menu(menu);
    Edit* again = of(h);
    if (!again) return;
    switch (chosen) {
    case undo_id: undo(h); break;
    case cut_id: cut(h); break;
    case copy_id: copy(h); break;
    case paste_id: paste(h); break;
    case delete_id: replace_selection(h, u""); break;
    case all_id: select(h, 0, -1); break;
    default: break;
    }
}

// --- Painting ---------------------------------------------------------------------------------

void set_rgb(cairo_t* cr, uint32_t bgr) {
    cairo_set_source_rgb(cr, (bgr & 0xFF) / 255.0, ((bgr >> 8) & 0xFF) / 255.0, ((bgr >> 16) & 0xFF) / 255.0);
}

PangoAttribute* ranged(PangoAttribute* a, int32_t from, int32_t to) {
    a->start_index = guint(from);
    a->end_index = guint(to);
    return a;
}

void paint(Hwnd h) {
    // The parent's colours first: its answer may run a face's code.
    ControlColors colors;
    const Hwnd parent = wl::get_parent(h);
    const LResult brush = parent ? wl::send_message(parent, wm::ctlcoloredit, WParam(&colors), LParam(h)) : 0;
    Edit* found = of(h);
    if (!found) return;
    Edit& e = *found;
    wl::PaintStruct ps;
    cairo_t* cr = wl::begin_paint(h, ps);
    if (!cr) return;
    const wl::WindowData* d = wl::window_data(h);
    const bool dark = d && d->dark;
    const bool enabled = wl::is_window_enabled(h);
    uint32_t back = dark ? 0x202020 : 0xFFFFFF, fore = dark ? 0xF0F0F0 : 0x000000;
    if (brush) back = colors.brush_color;
    if (colors.back_set) back = colors.back;
    if (colors.text_set) fore = colors.text;
    if (!enabled) fore = dark ? 0x808080 : 0x6D6D6D;
    const wl::Rect client = wl::get_client_rect(h);
    set_rgb(cr, back);
    cairo_rectangle(cr, 0, 0, client.width(), client.height());
    cairo_fill(cr);
    const wl::Rect r = text_rect(h);
    cairo_save(cr);
    cairo_rectangle(cr, r.left, 0, r.width(), client.height());
    cairo_clip(cr);
    const Range sel = range_of(e);
    const bool show_sel = sel.start != sel.end && (e.focused || (wl::get_style(h) & es::no_hide_sel));
    if (e.text.size() == 0 && !e.focused && !e.cue.empty()) {
        PangoLayout* l = pango_layout_new(context());
        const void* key;
        pango_layout_set_font_description(l, font_of(h, &key));
        const std::string cue = to_utf8(e.cue, true);
        pango_layout_set_text(l, cue.data(), int(cue.size()));
        set_rgb(cr, dark ? 0x909090 : 0x6D6D6D);
        cairo_move_to(cr, r.left, r.top);
        pango_cairo_show_layout(cr, l);
        g_object_unref(l);
    }
    each_visible(h, e, [&](int32_t, int32_t y, LineView& v) {
        // Only the lines crossing what is painted (the rest keep their pixels).
        const int32_t height = std::max(v.height(), e.line_height);
        if (y + height <= ps.paint.top) return true;
        if (y >= ps.paint.bottom) return false;
        int32_t from = 0, to = 0;
        if (show_sel && sel.start <= v.end && sel.end >= v.start) from = v.byte_of(sel.start), to = v.byte_of(sel.end);
        // Shows a layout of the line's bytes from `first` (to `last`) at
        // `top` Pango units below the line's top and `x` right of its left.
        const auto show = [&](PangoLayout* layout, int32_t first, int32_t last, int32_t top, int32_t x) {
            const int32_t a = std::max(from, first) - first, b = std::min(to, last) - first;
            PangoLayout* own = nullptr;
            if (b > a) {
                // The selection on a copy: the layout may be shared with the line cache.
                PangoAttrList* list = pango_attr_list_new();
                pango_attr_list_insert(list, ranged(pango_attr_background_new(0x0000, 0x7800, 0xD700), a, b));
                pango_attr_list_insert(list, ranged(pango_attr_foreground_new(0xFFFF, 0xFFFF, 0xFFFF), a, b));
                own = pango_layout_copy(layout);
                pango_layout_set_attributes(own, list);
                pango_attr_list_unref(list);
                // The copy is laid out anew: a wrapped piece's final space again as nothing.
                int32_t space = 0;
                if (!v.pieces.empty() && !v.across && last < int32_t(v.shown.size()) && white_at(v.shown, last, &space) &&
                    space >= first && pango_layout_get_line_count(own) == 1)
                    empty_final_space(own, space - first);
            }
            set_rgb(cr, fore);
            cairo_move_to(cr, r.left - e.xoff + double(x) / PANGO_SCALE, y + double(top) / PANGO_SCALE);
            pango_cairo_show_layout(cr, own ? own : layout);
            if (own) g_object_unref(own);
        };
        // What is painted inside the text, with a line's height either
        // side for ink beyond a line's or a piece's extent.
        const int32_t lo = std::max(ps.paint.left, r.left) - e.line_height,
                      hi = std::min(ps.paint.right, r.right) + e.line_height;
        if (v.pieces.empty()) {
            // A line scrolled out of what is painted sideways is left alone.
            if (r.left - e.xoff + v.width() > lo && r.left - e.xoff < hi)
                show(v.layout, 0, int32_t(v.shown.size()), 0, 0);
            return true;
        }
        if (v.across) {
            // Only the pieces crossing what is painted.
            for (size_t i = 0; i < v.pieces.size(); ++i) {
                const Piece& p = v.pieces[i];
                const int32_t right = i + 1 < v.pieces.size() ? v.pieces[i + 1].x : v.pieces_width;
                if (r.left - e.xoff + PANGO_PIXELS_CEIL(right) <= lo) continue;
                if (r.left - e.xoff + PANGO_PIXELS_FLOOR(p.x) >= hi) break;
                show(v.layout_of(i), p.byte, v.piece_end(i), 0, p.x);
            }
            return true;
        }
        for (size_t i = 0; i < v.pieces.size(); ++i) {
            const Piece& p = v.pieces[i];
            const int32_t last = i + 1 < v.pieces.size() ? v.pieces[i + 1].byte : int32_t(v.shown.size());
            const int32_t bottom = i + 1 < v.pieces.size() ? v.pieces[i + 1].top : v.pieces_height;
            // Only the visual lines crossing what is painted.
            if (y + PANGO_PIXELS_CEIL(bottom) <= ps.paint.top) continue;
            if (y + PANGO_PIXELS_FLOOR(p.top) >= ps.paint.bottom) break;
            show(p.layout, p.byte, last, p.top, 0);
        }
        return true;
    });
    cairo_restore(cr);
    wl::end_paint(h, ps);
}

// --- The procedure --------------------------------------------------------------------------

void focus_in(Hwnd h, Edit& e) {
    e.focused = true;
    measure(h, e);
    wl::create_caret(h, std::max(1, wl::get_dpi_for_window(h) / 96), e.line_height);
    place_caret(h, e);
    wl::show_caret(h);
    redraw(h);
}

void focus_out(Hwnd h, Edit& e) {
    e.focused = false;
    e.dragging = false;
    if (wl::caret_window() == h) wl::destroy_caret();
    redraw(h);
}

}  // namespace

LResult window_proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    if (m == wm::create) {
        Edit* e = (edits()[h] = std::make_unique<Edit>()).get();
        if (wl::get_style(h) & es::password) e->password = U'\u25CF';
        const auto* cs = reinterpret_cast<const wl::CreateStruct*>(lp);
        if (cs && cs->text && *cs->text) set_text(h, *e, cs->text);
        return 0;
    }
    Edit* e = of(h);
    if (!e) return wl::def_window_proc(h, m, wp, lp);
    switch (m) {
    case wm::ncdestroy:
        edits().erase(h);
        return wl::def_window_proc(h, m, wp, lp);
    case wm::destroy:
        wl::kill_timer(h, scroll_timer);
        if (wl::caret_window() == h) wl::destroy_caret();
        return wl::def_window_proc(h, m, wp, lp);
    case wm::settext:
        if (const auto* s = reinterpret_cast<const std::string*>(lp)) {
            set_text(h, *e, *s);
            // A program's text counts as a change only for a single line.
            if (!multiline(h)) notify(h, en::change);
        }
        return 1;
    case wm::gettext:
        if (auto* out = reinterpret_cast<std::string*>(lp)) *out = to_utf8(e->text.substr(0, e->text.size()), true);
        return e->text.size();
    case wm::gettextlength: return e->text.size();
    case wm::setfont: {
        const LResult r = wl::def_window_proc(h, m, wp, lp);
        if ((e = of(h))) {
            e->line_height = 0;
            e->widest = 0;
            ++e->generation;
            if (e->focused) focus_in(h, *e);
            update_bars(h, *e);
        }
        return r;
    }
    case wm::size:
        update_bars(h, *e);
        place_caret(h, *e);
        redraw(h);
        return wl::def_window_proc(h, m, wp, lp);
    case wm::enable: redraw(h); return 0;
    case wm::erasebkgnd: return 1;
    case wm::paint: paint(h); return 0;
    case wm::setfocus:
        focus_in(h, *e);
        notify(h, en::set_focus);
        return 0;
    case wm::killfocus:
        focus_out(h, *e);
        notify(h, en::kill_focus);
        return 0;
    case wm::getdlgcode:
        return wl::dlgc::want_arrows | wl::dlgc::want_chars | (multiline(h) ? uint32_t(wl::dlgc::want_all_keys) : 0u);
    case wm::keydown: return key_down(h, *e, wp);
    case wm::char_: return char_in(h, *e, char16_t(wp));
    case wm::paste: {
        std::string text;
        if (clipboard::read_text(text) == clipboard::Status::ok) replace_selection(h, wl::utf16(text));
        return 0;
    }
    case wm::lbuttondown: {
        if (wl::get_focus() != h) wl::set_focus(h);
        if (!(e = of(h))) return 0;
        const wl::Point p{int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)};
        const int32_t pos = hit(h, *e, p);
        if (wp & wl::mk::shift) set_sel(*e, e->anchor, pos);
        else set_sel(*e, pos, pos);
        e->goal_x = -1;
        e->dragging = true;
        wl::set_capture(h);
        after_move(h, *e);
        return 0;
    }
    case wm::lbuttondblclk: {
        const wl::Point p{int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)};
        select_word_at(h, *e, hit(h, *e, p));
        after_move(h, *e);
        return 0;
    }
    case wm::mousemove:
        if (e->dragging && (wp & wl::mk::lbutton))
            drag_to(h, *e, {int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)});
        return 0;
    case wm::lbuttonup:
        if (e->dragging) {
            e->dragging = false;
            wl::kill_timer(h, scroll_timer);
            if (wl::get_capture() == h) wl::release_capture();
        }
        return 0;
    case wm::capturechanged:
        e->dragging = false;
        wl::kill_timer(h, scroll_timer);
        return 0;
    case wm::timer:
        if (wp == scroll_timer) auto_scroll(h, *e);
        return 0;
    case wm::mousewheel: {
        if (!multiline(h)) return 0;
        e->wheel_rest += int16_t((wp >> 16) & 0xFFFF);
        const int32_t notches = e->wheel_rest / wl::wheel_delta;
        e->wheel_rest -= notches * wl::wheel_delta;
        if (notches) set_top(h, *e, e->top - 3 * notches);
        return 0;
    }
    case wm::vscroll:
    case wm::hscroll:
        if (lp == 0) scroll_message(h, *e, m == wm::vscroll, uint32_t(wp & 0xFFFF));
        return 0;
    case wm::rbuttondown: context_menu(h, *e, {int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)}); return 0;
    default: return wl::def_window_proc(h, m, wp, lp);
    }
}

// --- Operations -------------------------------------------------------------------------------

Range selection(Hwnd h) {
    const Edit* e = of(h);
    return e ? range_of(*e) : Range{};
}

void select(Hwnd h, int32_t start, int32_t end) {
    Edit* e = of(h);
    if (!e) return;
    if (end < 0) end = e->text.size();
    if (start < 0) start = end;  // a negative start only takes the selection away
    set_sel(*e, start, end);
    e->goal_x = -1;
    after_move(h, *e);
}

int32_t length(Hwnd h) {
    const Edit* e = of(h);
    return e ? e->text.size() : 0;
}

void set_limit(Hwnd h, int32_t units) {
    if (Edit* e = of(h)) e->limit = units > 0 ? units : 0x7FFFFFFE;
}

void set_tab_interval(Hwnd h, int32_t dialog_units) {
    Edit* e = of(h);
    if (!e || dialog_units <= 0) return;
    e->tab_du = dialog_units;
    e->widest = 0;
    ++e->generation;
    after_move(h, *e);
}

void set_password_char(Hwnd h, char32_t c) {
    Edit* e = of(h);
    if (!e || e->password == c) return;
    e->password = c;
    e->widest = 0;
    ++e->generation;
    after_move(h, *e);
}

void set_cue(Hwnd h, const std::string& text) {
    Edit* e = of(h);
    if (!e) return;
    e->cue = wl::utf16(text);
    redraw(h);
}

bool replace_selection(Hwnd h, const std::u16string& text) {
    const Edit* e = of(h);
    if (!e) return false;
    const Range r = range_of(*e);
    return user_edit(h, r.start, r.end, text, false);
}

bool undo(Hwnd h) { return apply_step(h, true); }
bool redo(Hwnd h) { return apply_step(h, false); }
bool can_undo(Hwnd h) {
    const Edit* e = of(h);
    return e && !e->undos.empty();
}

void copy(Hwnd h) {
    const Edit* e = of(h);
    if (!e || e->password) return;  // a password never leaves its field
    const Range r = range_of(*e);
    if (r.start == r.end) return;
    clipboard::write_text(to_utf8(e->text.substr(r.start, r.end - r.start), true));
}

void cut(Hwnd h) {
    const Edit* e = of(h);
    if (!e || e->password || (wl::get_style(h) & es::read_only)) return;
    const Range r = range_of(*e);
    if (r.start == r.end) return;
    copy(h);
    user_edit(h, r.start, r.end, u"", false);
}

void paste(Hwnd h) {
    if (of(h)) wl::send_message(h, wm::paste);
}

int32_t first_visible_line(Hwnd h) {
    const Edit* e = of(h);
    return e ? e->top : 0;
}
int32_t line_count(Hwnd h) {
    const Edit* e = of(h);
    return e ? line_count_of(*e) : 0;
}
int32_t scroll_x(Hwnd h) {
    const Edit* e = of(h);
    return e ? e->xoff : 0;
}

int32_t units_of_chars(Hwnd h, int32_t chars) {
    const Edit* e = of(h);
    if (!e) return 0;
    int32_t u = 0;
    const int32_t n = e->text.size();
    for (int32_t c = 0; c < chars && u < n; ++c) {
        const char16_t a = e->text.at(u);
        const bool pair = u + 1 < n && ((a == cr && e->text.at(u + 1) == lf) ||
                                        (high_surrogate(a) && low_surrogate(e->text.at(u + 1))));
        u += pair ? 2 : 1;
    }
    return u;
}

int32_t chars_of_units(Hwnd h, int32_t units) {
    const Edit* e = of(h);
    if (!e) return 0;
    int32_t c = 0;
    units = std::min(units, e->text.size());
    for (int32_t u = 0; u < units; ++c) {
        const char16_t a = e->text.at(u);
        const bool pair = u + 1 < e->text.size() && ((a == cr && e->text.at(u + 1) == lf) ||
                                                      (high_surrogate(a) && low_surrogate(e->text.at(u + 1))));
        u += pair ? 2 : 1;
    }
    return c;
}

// --- Face operations -------------------------------------------------------------------------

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

void lay_out_long_lines_in_pieces(bool on) { long_lines_in_pieces = on; }

void install() {
    ControlHooks& c = control_hooks();
    c.ensure_text_limit = [](Hwnd h, int64_t n) { ensure_text_limit(h, int32_t(std::clamp<int64_t>(n, 0, 0x7FFF0000))); };
    c.copy_selection = copy_selection;
    proc_hooks.area_changed = area_changed;
}

}  // namespace oru::gui::edit
