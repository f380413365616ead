// The requesters' modal window: one window class whose procedure shows a
// file, folder or font dialog or a message box, drawing its lists, entry,
// filter line and buttons itself with Cairo and Pango (the same pixels on
// every port).
//
// File dialog: the folder's folders, then its files that match the chosen
// filter. Up/Down (Page, Home, End) move in the list; with a multi-select
// dialog Shift extends the selection and Ctrl+Space or Ctrl+click toggle a
// row. Enter opens the folder under the cursor or answers the chosen files
// (or a typed name, which may also name a folder to open); Backspace on an
// empty name, or at the list, goes up a folder; F4 or a click on the filter line takes the
// next filter; Escape cancels. The folder dialog lists folders only and
// answers the folder under the cursor, else the folder shown. The keyboard
// starts on the name entry, where letters type a name; Tab or a click
// takes it to the list, where letters typed in quick succession go to the
// first entry starting with them (a pause of a second starts afresh; one
// letter typed again steps through the entries starting with it). The font
// dialog has three lists (family, style, size; Tab moves between them),
// letters find a family or a style as in the file list, typed digits give
// another size, and a sample shows the choice.
#include "view/backend/requesters/requesters.h"

#include "runtime/platform/platform.h"
#include "view/backend/controls/text.h"
#include "view/backend/wl/wl.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace oru::gui::requesters {

namespace {

// Runs the requesters as modal windows of one private window class. run gives a Request its
// default title and folder, then hands it to the answer hook, to show, or to nothing when no
// window system runs. show fills the Dialog's lists and show_modal creates the window, stores the
// Dialog as its user data and blocks in the modal loop. proc routes paint, key, character, click
// and wheel messages to handlers that change that Dialog in place; accept and finish write its
// answer and end the loop. The hook, the kept folder and the stack of open windows are the state
// shared between calls.
AnswerHook answer_hook;
std::string kept_folder;  // the folder of the last folder dialog asked to keep it
// Windows of the dialogs now in their modal loop, innermost last; current_dialog and current_row
// read the back.
std::vector<wl::Hwnd> open_dialogs;

constexpr const char* class_name = "OruRequester";
constexpr int32_t row = 18;  // list rows, in 96-DPI units
// Letters typed with less than this between them extend one search.
constexpr uint32_t type_ahead_pause_ms = 1000;
// The font dialog's size list, in points; chosen_points indexes it with the size column's cursor,
// so that column must be built from it in this order.
const int32_t sizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};

// One list: its rows, one selected flag per row (reset keeps both the same length), the cursor,
// the anchor of a Shift range and the first visible row; -1 means no row.
struct Column {
    std::vector<std::string> items;
    std::vector<bool> selected;
    int32_t current = -1, anchor = -1, top = 0;
    wl::Rect area;  // pixels, client coordinates
    void reset(std::vector<std::string> list) {
        items = std::move(list);
        selected.assign(items.size(), false);
        current = anchor = -1;
        top = 0;
    }
};

// All the state of one requester, owned by the caller of show_modal and reached from the window
// through its user data.
struct Dialog {
    Request req;
    Answer answer;
    bool box = false;  // a message box
    std::string message;
    wl::Hwnd hwnd = 0;
    int32_t dpi = 96;
    int32_t width = 480, height = 360;  // 96-DPI units
    std::string dir;                     // the folder shown
    std::vector<Entry> entries;
    std::vector<Column> cols;
    // Index into cols of the list taking keys; it is only changed in the font dialog and on
    // clicks, so it stays 0 outside fonts.
    int32_t focus = 0;
    std::string entry;  // the name (file dialogs), the typed size (font)
    // Whether entry holds what the user typed rather than a name copied from the selection; accept
    // and chosen_points only read entry as input when it is set.
    bool typed = false;
    bool on_entry = false;  // file and folder dialogs: the keyboard is on the name entry, not the list
    std::string search;     // the letters of the list's search so far (UTF-8)
    uint32_t search_time = 0;
    // Index into req.filters of the filter in use.
    size_t filter = 0;
    std::vector<FontStyle> styles;
    wl::Rect entry_rect, filter_rect, ok_rect, cancel_rect, sample_rect;

    // Scales 96-DPI units to pixels with rounding: at 144 DPI the 18-unit row becomes 27 pixels.
    int32_t px(int32_t units) const { return int32_t(std::lround(units * dpi / 96.0)); }
    int32_t row_px() const { return px(row); }
    bool files() const { return req.kind == Kind::open_file || req.kind == Kind::save_file; }
};

// Null before show_modal attaches the Dialog and after it detaches it; proc then uses the default
// procedure.
Dialog* dialog_of(wl::Hwnd h) { return static_cast<Dialog*>(wl::get_user_data(h)); }

// Adds one slash only when there is none at the end: /home/a becomes /home/a/, /home/a/ stays.
std::string with_slash(std::string d) {
    if (d.empty() || d.back() != '/') d += '/';
    return d;
}

// Trailing slashes go first, so /a/b/ gives /a/; / itself stays /, and a name with no slash gives
// /.
std::string parent_of(const std::string& dir) {
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    const size_t cut = d.rfind('/');
    if (cut == std::string::npos) return "/";
    return d.substr(0, cut + 1);
}

// stat follows links, so a link to a folder counts as a folder; a path that cannot be stat'ed does
// not.
bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --- Lists -------------------------------------------------------------------

int32_t visible_rows(const Dialog& d, const Column& c) { return std::max(1, c.area.height() / d.row_px()); }

// Scrolls as little as needed: a cursor above the top becomes the top, one below the last visible
// row becomes the last; with no cursor (-1) the top goes to 0.
void scroll_into_view(const Dialog& d, Column& c) {
    const int32_t n = visible_rows(d, c);
    if (c.current < c.top) c.top = std::max(0, c.current);
    if (c.current >= c.top + n) c.top = c.current - n + 1;
}

// Declared ahead because selection_changed calls it.
void font_styles_changed(Dialog& d);

// The rows chosen changed: the name entry of a file dialog shows them.
void selection_changed(Dialog& d, int32_t col) {
    // Only file rows count. One file puts its bare name in the entry, several put each name in
    // quotes separated by spaces, e.g. "a.txt" "b.txt"; choosing only folders leaves the entry as
    // it was.
    if (d.files() && col == 0) {
        std::vector<std::string> names;
        for (size_t i = 0; i < d.entries.size(); i++)
            if (d.cols[0].selected[i] && !d.entries[i].folder) names.push_back(d.entries[i].name);
        if (!names.empty()) {
            d.entry = names.size() == 1 ? names[0] : std::string();
            if (names.size() > 1)
                for (const std::string& n : names) d.entry += (d.entry.empty() ? "\"" : " \"") + n + "\"";
            // Marks the entry as copied, not typed, so accept answers the selected rows rather
            // than the entry.
            d.typed = false;
        }
    }
    // A new family rebuilds the style list.
    if (d.req.kind == Kind::font && col == 0) font_styles_changed(d);
    // Picking a size in the list drops a typed size, so chosen_points reads the list again.
    if (d.req.kind == Kind::font && col == 2) d.typed = false;
}

// Moves the cursor of a list to `to`; `extend` selects the range from the
// anchor, `keep` leaves the selection as it is.
void move_to(Dialog& d, int32_t col, int32_t to, bool extend, bool keep) {
    Column& c = d.cols[size_t(col)];
    // An empty list keeps its cursor at -1.
    if (c.items.empty()) return;
    // Pulls targets such as -1 from Up at the top, or current plus a page past the end, onto the
    // first or last row.
    to = std::clamp(to, 0, int32_t(c.items.size()) - 1);
    c.current = to;
    // With no anchor yet, extend falls through to the branches below, so the first Shift move just
    // selects the row.
    if (extend && c.anchor >= 0) {
        std::fill(c.selected.begin(), c.selected.end(), false);
        for (int32_t i = std::min(c.anchor, to); i <= std::max(c.anchor, to); i++) c.selected[size_t(i)] = true;
    } else if (!keep) {
        std::fill(c.selected.begin(), c.selected.end(), false);
        c.selected[size_t(to)] = true;
        c.anchor = to;
    }
    scroll_into_view(d, c);
    selection_changed(d, col);
}

// Toggling also moves the anchor, so a later Shift range starts from this row; a cursor of -1 is
// ignored.
void toggle(Dialog& d, int32_t col, int32_t at) {
    Column& c = d.cols[size_t(col)];
    if (at < 0 || at >= int32_t(c.items.size())) return;
    c.current = c.anchor = at;
    c.selected[size_t(at)] = !c.selected[size_t(at)];
    selection_changed(d, col);
}

// Letters typed at a list: the cursor goes to the first row whose text
// starts with all the letters typed in quick succession (letter case
// ignored), or, when one letter was typed again and again, to the next row
// starting with it after the cursor, round to the top. Nothing matching
// leaves the cursor where it is.
void search_list(Dialog& d, int32_t col, const std::string& typed) {
    const uint32_t now = wl::now_ms();
    // The pause and the letters are kept per dialog, not per list, so switching lists within a
    // second continues the same search.
    if (now - d.search_time >= type_ahead_pause_ms) d.search.clear();
    d.search_time = now;
    d.search += typed;
    Column& c = d.cols[size_t(col)];
    const int32_t n = int32_t(c.items.size());
    // The letters are still recorded when the list is empty.
    if (n == 0) return;
    // Compares case-folded text through GLib; if folding fails the text is compared as it is.
    const auto folded = [](const std::string& s) {
        gchar* f = g_utf8_casefold(s.c_str(), gssize(s.size()));
        std::string out = f ? f : s;
        g_free(f);
        return out;
    };
    // One character repeated: its own prefix, stepping from the cursor.
    const gchar* first_end = g_utf8_next_char(d.search.c_str());
    const std::string first(d.search.c_str(), first_end);
    // Needs at least two characters, each equal to the first: "aaa" steps through rows starting
    // with a, "ab" searches the prefix ab.
    bool repeated = d.search.size() > first.size();
    for (size_t at = 0; repeated && at < d.search.size(); at += first.size())
        repeated = d.search.compare(at, first.size(), first) == 0;
    const std::string wanted = folded(repeated ? first : d.search);
    // A repeated letter starts just after the cursor; with no cursor (-1) that is row 0.
    const int32_t from = repeated ? c.current + 1 : 0;
    for (int32_t k = 0; k < n; k++) {
        // Wraps round: with 5 rows and the cursor on 3, from is 4 and i runs 4, 0, 1, 2, 3.
        const int32_t i = ((from + k) % n + n) % n;
        // rfind at position 0 is a prefix test.
        if (folded(c.items[size_t(i)]).rfind(wanted, 0) == 0) {
            move_to(d, col, i, false, false);
            return;
        }
    }
}

// --- Folders -----------------------------------------------------------------

void message(Dialog& d, const std::string& text) { message_box(d.hwnd, d.req.title, text); }

// Lists into a temporary first, so on failure the folder, rows and cursor shown stay as they were.
// Patterns come from the chosen filter in file dialogs only, and the flag passed to list_folder is
// set outside file dialogs.
bool open_folder(Dialog& d, const std::string& where) {
    const std::string dir = with_slash(where);
    std::vector<Entry> entries;
    const std::string patterns = d.files() && d.filter < d.req.filters.size() ? d.req.filters[d.filter].patterns : "";
    if (!list_folder(dir, patterns, !d.files(), entries)) {
        // Before the window exists (hwnd 0) failures are silent, which lets show try the current
        // folder next.
        if (d.hwnd) message(d, "Cannot open the folder " + dir);
        return false;
    }
    d.dir = dir;
    d.entries = std::move(entries);
    std::vector<std::string> names;
    names.reserve(d.entries.size());
    // Folder rows get a trailing slash, so type-ahead matches the shown text, not the bare name.
    for (const Entry& e : d.entries) names.push_back(e.folder ? e.name + "/" : e.name);
    d.cols[0].reset(std::move(names));
    // A save dialog keeps its proposed name across folders; other dialogs drop a name that was not
    // typed.
    if (d.req.kind != Kind::save_file && d.typed == false) d.entry.clear();
    return true;
}

// --- Fonts -------------------------------------------------------------------

void font_styles_changed(Dialog& d) {
    const Column& fam = d.cols[0];
    // Needs a family row; with none the style list is left alone.
    if (fam.current < 0) return;
    // Keep the style nearest to the one chosen before.
    int32_t weight = d.req.weight;
    bool italic = d.req.italic;
    if (d.cols[1].current >= 0 && size_t(d.cols[1].current) < d.styles.size()) {
        weight = d.styles[size_t(d.cols[1].current)].weight;
        italic = d.styles[size_t(d.cols[1].current)].italic;
    }
    d.styles = font_styles(fam.items[size_t(fam.current)]);
    // A family with no styles gets one upright Regular at 400, so the style column is never empty
    // and best is a valid row.
    if (d.styles.empty()) d.styles.push_back({"Regular", 400, false});
    std::vector<std::string> names;
    int32_t best = 0, best_cost = 1 << 30;
    for (size_t i = 0; i < d.styles.size(); i++) {
        names.push_back(d.styles[i].name);
        // Cost is the weight distance plus 10000 for the wrong slant, so slant counts before
        // weight: aiming at 700 italic, a 400 italic (cost 300) beats a 700 upright (cost 10000).
        const int32_t cost = std::abs(d.styles[i].weight - weight) + (d.styles[i].italic != italic ? 10000 : 0);
        if (cost < best_cost) best_cost = cost, best = int32_t(i);
    }
    Column& st = d.cols[1];
    st.reset(std::move(names));
    st.current = st.anchor = best;
    st.selected[size_t(best)] = true;
    scroll_into_view(d, st);
}

int32_t chosen_points(const Dialog& d) {
    // A typed size wins, clamped to 1..1638: "0" gives 1 and "9999" gives 1638. Otherwise the size
    // list's cursor indexes sizes, or the requested points with no cursor.
    if (d.typed && !d.entry.empty()) return std::clamp(std::atoi(d.entry.c_str()), 1, 1638);
    const Column& c = d.cols[2];
    return c.current >= 0 ? sizes[c.current] : d.req.points;
}

// --- Answers -----------------------------------------------------------------

void finish(Dialog& d, bool ok) {
    // The flag is set before the loop ends; show returns d.answer once run_modal returns.
    d.answer.ok = ok;
    wl::end_modal(d.hwnd, ok ? 1 : 0);
}

void accept(Dialog& d) {
    if (d.box) return finish(d, true);
    if (d.req.kind == Kind::font) {
        const Column& fam = d.cols[0];
        // With no family row nothing is answered and the dialog stays open.
        if (fam.current < 0) return;
        d.answer.family = fam.items[size_t(fam.current)];
        const int32_t s = d.cols[1].current;
        // Without a chosen style, weight and italic keep the values the Answer starts with.
        if (s >= 0 && size_t(s) < d.styles.size()) {
            d.answer.weight = d.styles[size_t(s)].weight;
            d.answer.italic = d.styles[size_t(s)].italic;
        }
        d.answer.points = chosen_points(d);
        return finish(d, true);
    }
    Column& c = d.cols[0];
    if (d.typed && !d.entry.empty()) {
        // A name starting with / is taken as a full path; otherwise it is joined to the folder
        // shown.
        const std::string path = d.entry[0] == '/' ? d.entry : d.dir + d.entry;
        // A typed folder is opened instead of answered, and the entry is cleared.
        if (is_folder(path)) {
            d.typed = false;
            d.entry.clear();
            open_folder(d, path);
            return;
        }
        if (d.req.kind == Kind::folder) return message(d, "The folder " + path + " does not exist.");
        // Everything up to the last slash, e.g. /home/a/ for /home/a/b.txt; the file need not
        // exist, only its folder.
        const std::string parent = path.substr(0, path.rfind('/') + 1);
        if (!is_folder(parent)) return message(d, "The folder " + parent + " does not exist.");
        d.answer.paths = {path};
        return finish(d, true);
    }
    if (d.req.kind == Kind::folder) {
        // The folder under the cursor, else the folder shown, each ending in a slash.
        d.answer.paths = {c.current >= 0 ? d.dir + d.entries[size_t(c.current)].name + "/" : d.dir};
        return finish(d, true);
    }
    // A folder under the cursor opens, unless files are chosen.
    std::vector<std::string> chosen;
    // Selected files take precedence over a folder under the cursor.
    for (size_t i = 0; i < d.entries.size(); i++)
        if (c.selected[i] && !d.entries[i].folder) chosen.push_back(d.dir + d.entries[i].name);
    if (chosen.empty() && c.current >= 0 && d.entries[size_t(c.current)].folder) {
        open_folder(d, d.dir + d.entries[size_t(c.current)].name);
        return;
    }
    // Next comes a name not typed: one copied from the selection or a save name the request
    // proposed.
    if (chosen.empty() && !d.entry.empty()) chosen.push_back(d.dir + d.entry);
    // With nothing chosen the dialog stays open.
    if (chosen.empty()) return;
    d.answer.paths = std::move(chosen);
    finish(d, true);
}

// Steps to the next filter, wrapping to the first, and lists the folder again with its patterns;
// with fewer than two filters it does nothing.
void next_filter(Dialog& d) {
    if (d.req.filters.size() < 2) return;
    d.filter = (d.filter + 1) % d.req.filters.size();
    open_folder(d, d.dir);
}

// --- Painting ----------------------------------------------------------------

void set_rgb(cairo_t* cr, uint32_t rgb) {
    // Takes 0xRRGGBB: 0x0078D7 gives red 0, green 120/255, blue 215/255.
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

void fill(cairo_t* cr, const wl::Rect& r, uint32_t rgb) {
    set_rgb(cr, rgb);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_fill(cr);
}

void frame(cairo_t* cr, const wl::Rect& r, uint32_t rgb) {
    set_rgb(cr, rgb);
    cairo_set_line_width(cr, 1);
    // The half-pixel offset puts the 1-pixel line on whole pixels, along the inside edge of r.
    cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.width() - 1, r.height() - 1);
    cairo_stroke(cr);
}

// Text in a box in the controls' font, vertically centred and cut with an
// ellipsis at its width, or wrapped from the top.
void text(cairo_t* cr, const Dialog&, const std::string& s, const wl::Rect& r, uint32_t rgb, bool centre = false,
          bool wrap = false) {
    set_rgb(cr, rgb);
    wl::Rect box = r;
    uint32_t flags = text::dt::no_prefix | (centre ? text::dt::center : text::dt::left);
    flags |= wrap ? text::dt::word_break : text::dt::vcenter | text::dt::single_line | text::dt::end_ellipsis;
    text::draw(cr, s, box, flags, nullptr);
}

// The font dialog's sample, in the font chosen (a Pango description).
void sample(cairo_t* cr, const Dialog& d, const std::string& s, const wl::Rect& r, const std::string& font) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // The layout's resolution is set to the dialog's DPI so point sizes scale with the window;
    // Pango must then be told that the context changed.
    pango_cairo_context_set_resolution(pango_layout_get_context(layout), d.dpi);
    pango_layout_context_changed(layout);
    PangoFontDescription* desc = pango_font_description_from_string(font.c_str());
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, s.c_str(), int(s.size()));
    // Pango widths are in Pango units; at least one pixel, so the ellipsis always has a width to
    // cut at.
    pango_layout_set_width(layout, std::max(1, r.width()) * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    set_rgb(cr, 0x000000);
    // Centred vertically by the laid-out height; a sample taller than r starts above its top.
    cairo_move_to(cr, r.left, r.top + (r.height() - h) / 2);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// The main button gets the accent-coloured frame.
void button(cairo_t* cr, const Dialog& d, const wl::Rect& r, const char* label, bool main) {
    fill(cr, r, 0xFDFDFD);
    frame(cr, r, main ? 0x0078D7 : 0xADADAD);
    text(cr, d, label, r, 0x000000, true);
}

// Computes every rectangle (left, top, right, bottom) in pixels from the dialog size; paint calls
// it each time, so a DPI change shows on the next paint.
void layout_dialog(Dialog& d) {
    const int32_t w = d.px(d.width), h = d.px(d.height), m = d.px(8);
    // At 96 DPI and width 480, OK spans x 304 to 384 and Cancel 392 to 472.
    d.ok_rect = {w - d.px(176), h - d.px(32), w - d.px(96), h - d.px(8)};
    d.cancel_rect = {w - d.px(88), h - d.px(32), w - m, h - d.px(8)};
    if (d.box) {
        // A box shows only a centred OK; cancel_rect keeps the place computed above, but press
        // never tests it for a box.
        d.ok_rect = {w / 2 - d.px(40), h - d.px(32), w / 2 + d.px(40), h - d.px(8)};
        return;
    }
    const int32_t list_top = d.px(30), list_bottom = h - d.px(96);
    if (d.req.kind == Kind::font) {
        // The family list takes x 8 to 260 units, styles 268 to 410, sizes 418 to the right
        // margin.
        const int32_t x1 = d.px(268), x2 = d.px(418);
        d.cols[0].area = {m, list_top, x1 - m, list_bottom};
        d.cols[1].area = {x1, list_top, x2 - m, list_bottom};
        d.cols[2].area = {x2, list_top, w - m, list_bottom};
        d.sample_rect = {m, h - d.px(88), w - m, h - d.px(40)};
    } else {
        d.cols[0].area = {m, list_top, w - m, list_bottom};
        d.entry_rect = {d.px(90), h - d.px(88), w - m, h - d.px(66)};
        d.filter_rect = {d.px(90), h - d.px(60), w - m, h - d.px(40)};
    }
}

void paint_list(cairo_t* cr, const Dialog& d, const Column& c, bool focused) {
    fill(cr, c.area, 0xFFFFFF);
    frame(cr, c.area, focused ? 0x0078D7 : 0x828790);
    // Only the rows from top that fit are drawn; the clip keeps them inside the frame.
    const int32_t rh = d.row_px(), n = visible_rows(d, c);
    cairo_save(cr);
    cairo_rectangle(cr, c.area.left + 1, c.area.top + 1, c.area.width() - 2, c.area.height() - 2);
    cairo_clip(cr);
    for (int32_t i = c.top; i < int32_t(c.items.size()) && i < c.top + n; i++) {
        const wl::Rect r{c.area.left + 1, c.area.top + 1 + (i - c.top) * rh, c.area.right - 1,
                         c.area.top + 1 + (i - c.top + 1) * rh};
        const bool sel = c.selected[size_t(i)];
        if (sel) fill(cr, r, focused ? 0x0078D7 : 0xCCE8FF);
        // The dotted frame marks the cursor only in the focused list.
        if (i == c.current && focused) {
            static const double dots[] = {1, 1};
            cairo_set_dash(cr, dots, 2, 0);
            frame(cr, r, sel ? 0xFFFFFF : 0x000000);
            cairo_set_dash(cr, nullptr, 0, 0);
        }
        text(cr, d, c.items[size_t(i)], {r.left + d.px(4), r.top, r.right - d.px(4), r.bottom},
             sel && focused ? 0xFFFFFF : 0x000000);
    }
    cairo_restore(cr);
}

void paint(Dialog& d, cairo_t* cr) {
    layout_dialog(d);
    const int32_t w = d.px(d.width), h = d.px(d.height), m = d.px(8);
    fill(cr, {0, 0, w, h}, 0xF0F0F0);
    if (d.box) {
        text(cr, d, d.message, {d.px(12), d.px(12), w - d.px(12), h - d.px(40)}, 0x000000, false, true);
        button(cr, d, d.ok_rect, "OK", true);
        return;
    }
    if (d.req.kind == Kind::font) {
        const char* heads[] = {"Font", "Style", "Size"};
        for (size_t i = 0; i < 3; i++) {
            std::string head = heads[i];
            if (i == 2 && d.typed && !d.entry.empty()) head += ": " + d.entry;
            text(cr, d, head, {d.cols[i].area.left, d.px(8), d.cols[i].area.right, d.px(28)}, 0x000000);
        }
        for (size_t i = 0; i < 3; i++) paint_list(cr, d, d.cols[i], d.focus == int32_t(i));
        fill(cr, d.sample_rect, 0xFFFFFF);
        frame(cr, d.sample_rect, 0x828790);
        // Without a family the sample falls back to Sans.
        std::string desc = d.cols[0].current >= 0 ? d.cols[0].items[size_t(d.cols[0].current)] : "Sans";
        if (d.cols[1].current >= 0 && size_t(d.cols[1].current) < d.styles.size()) {
            const FontStyle& s = d.styles[size_t(d.cols[1].current)];
            // Maps the weight to a word for the Pango description: 700 and above Bold, 600 to 699
            // Semi-Bold, 300 and below Light, others nothing; e.g. "Sans Bold Italic 12".
            desc += s.weight >= 700 ? " Bold" : s.weight >= 600 ? " Semi-Bold" : s.weight <= 300 ? " Light" : "";
            if (s.italic) desc += " Italic";
        }
        desc += " " + std::to_string(chosen_points(d));
        const wl::Rect inner{d.sample_rect.left + m, d.sample_rect.top, d.sample_rect.right - m, d.sample_rect.bottom};
        sample(cr, d, "AaBbYyZz 0123", inner, desc);
    } else {
        text(cr, d, d.dir, {m, d.px(8), w - m, d.px(28)}, 0x000000);
        paint_list(cr, d, d.cols[0], !d.on_entry);
        text(cr, d, d.req.kind == Kind::folder ? "Folder:" : "File name:", {m, d.entry_rect.top, d.px(88), d.entry_rect.bottom},
             0x000000);
        fill(cr, d.entry_rect, 0xFFFFFF);
        frame(cr, d.entry_rect, d.on_entry ? 0x0078D7 : 0x828790);
        const wl::Rect inner{d.entry_rect.left + d.px(4), d.entry_rect.top, d.entry_rect.right - d.px(4),
                             d.entry_rect.bottom};
        // A bar after the name shows that the keyboard is on the entry; text is only appended or
        // cut from the end, so no caret position is kept.
        text(cr, d, d.entry + (d.on_entry ? "|" : ""), inner, 0x000000);
        if (d.files() && !d.req.filters.empty()) {
            const Filter& f = d.req.filters[d.filter];
            text(cr, d, "Type:", {m, d.filter_rect.top, d.px(88), d.filter_rect.bottom}, 0x000000);
            fill(cr, d.filter_rect, 0xFFFFFF);
            frame(cr, d.filter_rect, 0x828790);
            text(cr, d, f.name + " (" + f.patterns + ")  \u25BE",
                 {d.filter_rect.left + d.px(4), d.filter_rect.top, d.filter_rect.right - d.px(4), d.filter_rect.bottom},
                 0x000000);
        }
    }
    button(cr, d, d.ok_rect, d.req.kind == Kind::save_file ? "Save" : d.req.kind == Kind::open_file ? "Open" : "OK",
           true);
    button(cr, d, d.cancel_rect, "Cancel", false);
}

// --- Input -------------------------------------------------------------------

bool held(uint8_t v) { return wl::get_key_state(v) & 0x8000; }

void key_down(Dialog& d, uint32_t v) {
    // Escape cancels every kind of dialog, message boxes included.
    if (v == wl::vk::escape) return finish(d, false);
    if (d.box) {
        // A box closes on Enter or Space; it ignores other keys.
        if (v == wl::vk::return_ || v == wl::vk::space) finish(d, true);
        return;
    }
    if (v == wl::vk::return_) return accept(d);
    if (v == wl::vk::tab) {
        d.search.clear();
        // File and folder dialogs switch between entry and list; the font dialog steps its focus
        // between the three lists.
        if (d.req.kind != Kind::font) {
            d.on_entry = !d.on_entry;
            return;
        }
        const int32_t n = int32_t(d.cols.size());
        // Shift steps back: adding n-1 modulo n subtracts one, e.g. from list 0 of 3 to list 2.
        d.focus = (d.focus + (held(wl::vk::shift) ? n - 1 : 1)) % n;
        return;
    }
    if (v == wl::vk::f1 + 3 && d.files()) return next_filter(d);
    if (v == wl::vk::back) {
        // Backspace trims only a typed entry, and only while the keyboard is on it or in the font
        // dialog; otherwise file and folder dialogs go up a folder, and the font dialog does
        // nothing.
        if (d.typed && !d.entry.empty() && (d.on_entry || d.req.kind == Kind::font)) {
            // One UTF-8 character off the end.
            size_t cut = d.entry.size() - 1;
            while (cut > 0 && (static_cast<unsigned char>(d.entry[cut]) & 0xC0) == 0x80) cut--;
            d.entry.erase(cut);
        } else if (d.req.kind != Kind::font) {
            d.typed = false;
            open_folder(d, parent_of(d.dir));
        }
        return;
    }
    // Navigation keys act on the focused list.
    Column& c = d.cols[size_t(d.focus)];
    const int32_t page = visible_rows(d, c);
    int32_t to = c.current;
    switch (v) {
    // Up with no cursor lands on the first row.
    case wl::vk::up: to = c.current < 0 ? 0 : c.current - 1; break;
    // Down with no cursor (-1) gives 0, the first row.
    case wl::vk::down: to = c.current + 1; break;
    // A page is a screenful; move_to clamps targets past either end.
    case wl::vk::prior: to = c.current - page; break;
    case wl::vk::next: to = c.current + page; break;
    case wl::vk::home: to = 0; break;
    case wl::vk::end: to = int32_t(c.items.size()) - 1; break;
    case wl::vk::space:
        // Ctrl+Space toggles only in a multi-select dialog and only with a cursor.
        if (held(wl::vk::control) && d.req.multi) toggle(d, d.focus, c.current);
        return;
    default: return;
    }
    // Shift and Ctrl shape the selection only in the first list of a multi-select dialog.
    const bool multi = d.req.multi && d.focus == 0;
    move_to(d, d.focus, to, multi && held(wl::vk::shift), multi && held(wl::vk::control));
}

// The UTF-16 units a key typed, as UTF-8 (lone surrogates dropped).
std::string typed_text(char16_t ch, const wl::Msg& m) {
    // Uses the UTF-16 units carried by the message; with none, the single unit from wParam.
    std::u16string units(m.text, m.text_len);
    if (units.empty()) units = std::u16string(1, ch);
    std::string out;
    for (size_t i = 0; i < units.size(); i++) {
        char32_t c = units[i];
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        // Six bytes hold the longest sequence g_unichar_to_utf8 writes.
        char buffer[6];
        out.append(buffer, size_t(g_unichar_to_utf8(gunichar(c), buffer)));
    }
    return out;
}

void typed_char(Dialog& d, char16_t ch, const wl::Msg& m) {
    // Control characters, DEL and anything typed with Ctrl held are ignored here.
    if (d.box || ch < 32 || ch == 127 || held(wl::vk::control)) return;
    if (d.req.kind == Kind::font) {
        // Non-digits search the family or style list; in the size list they are dropped.
        if ((ch < '0' || ch > '9') && d.focus < 2) return search_list(d, d.focus, typed_text(ch, m));
        if (ch < '0' || ch > '9') return;
        // The first digit after a size is picked starts a fresh typed size; at most four digits
        // are kept.
        if (!d.typed) d.entry.clear();
        if (d.entry.size() < 4) d.entry += char(ch);
        d.typed = true;
        return;
    }
    // At the list, letters search instead of typing.
    if (!d.on_entry) return search_list(d, 0, typed_text(ch, m));
    // The first letter typed over a name copied from the selection replaces it.
    if (!d.typed) d.entry.clear();
    d.typed = true;
    d.entry += typed_text(ch, m);
}

// The 1 skips the frame line; a point in the list below its last row gives -1.
int32_t row_at(const Dialog& d, const Column& c, wl::Point p) {
    if (!c.area.contains(p)) return -1;
    const int32_t i = c.top + (p.y - c.area.top - 1) / d.row_px();
    return i < int32_t(c.items.size()) ? i : -1;
}

void press(Dialog& d, wl::Point p, uint32_t keys, bool twice) {
    // OK is tested before the box check because it is a box's only button.
    if (d.ok_rect.contains(p)) return accept(d);
    if (d.box) return;
    if (d.cancel_rect.contains(p)) return finish(d, false);
    if (d.files() && d.filter_rect.contains(p)) return next_filter(d);
    if (d.req.kind != Kind::font && d.entry_rect.contains(p)) {
        d.on_entry = true;
        return;
    }
    for (size_t i = 0; i < d.cols.size(); i++) {
        const int32_t at = row_at(d, d.cols[i], p);
        // A click in a list's area below its last row still takes the focus to that list.
        if (!d.cols[i].area.contains(p)) continue;
        d.focus = int32_t(i);
        d.on_entry = false;
        d.search.clear();
        if (at < 0) return;
        const bool multi = d.req.multi && i == 0;
        if (multi && (keys & wl::mk::control)) toggle(d, int32_t(i), at);
        else move_to(d, int32_t(i), at, multi && (keys & wl::mk::shift), false);
        // A double click in the folder dialog opens the clicked folder; in the other dialogs it
        // runs accept as Enter would.
        if (twice) {
            if (d.req.kind == Kind::folder) {
                d.typed = false;
                open_folder(d, d.dir + d.entries[size_t(at)].name);
            } else {
                accept(d);
            }
        }
        return;
    }
}

// The halves are read as signed 16-bit values, so points left of or above the origin stay
// negative.
wl::Point point_of(wl::LParam lp) { return {int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)}; }

wl::LResult proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    Dialog* d = dialog_of(h);
    // Messages before show_modal attaches the Dialog, or after it detaches it, get default
    // handling.
    if (!d) return wl::def_window_proc(h, m, wp, lp);
    switch (m) {
    case wl::wm::paint: {
        wl::PaintStruct ps;
        if (cairo_t* cr = wl::begin_paint(h, ps)) paint(*d, cr);
        wl::end_paint(h, ps);
        return 0;
    }
    // Returning 1 reports the background as erased; paint fills the whole client area itself.
    case wl::wm::erasebkgnd: return 1;
    // Asks for every key, so Tab, Enter and Escape reach key_down.
    case wl::wm::getdlgcode: return wl::dlgc::want_all_keys;
    // Closing the window counts as Cancel; show_modal destroys the window after the loop.
    case wl::wm::close: finish(*d, false); return 0;
    case wl::wm::keydown: key_down(*d, uint32_t(wp)); break;
    case wl::wm::char_: typed_char(*d, char16_t(wp), wl::current_message()); break;
    case wl::wm::lbuttondown:
    case wl::wm::lbuttondblclk:
        wl::set_focus(h);
        press(*d, point_of(lp), uint32_t(wp), m == wl::wm::lbuttondblclk);
        break;
    case wl::wm::mousewheel: {
        // Wheel positions arrive in screen coordinates.
        const wl::Point p = wl::screen_to_client(h, point_of(lp));
        // The signed high word of wParam is the wheel amount; each wheel_delta scrolls three rows,
        // e.g. -240 with a delta of 120 moves top down by 6, and amounts under one delta scroll
        // nothing.
        const int32_t delta = int16_t((wp >> 16) & 0xFFFF);
        for (Column& c : d->cols)
            if (c.area.contains(p)) {
                // most keeps the last row at the bottom, never past it; it is 0 when every row
                // fits.
                const int32_t most = std::max(0, int32_t(c.items.size()) - visible_rows(*d, c));
                c.top = std::clamp(c.top - delta / wl::wheel_delta * 3, 0, most);
            }
        break;
    }
    default: return wl::def_window_proc(h, m, wp, lp);
    }
    // A handler may have ended the loop and the window may be gone, so the repaint is only asked
    // for while it exists.
    if (wl::is_window(h)) wl::invalidate_rect(h, nullptr, false);
    return 0;
}

// Registers once per process; later calls find the class and return. Double clicks are enabled so
// proc receives lbuttondblclk.
void register_class() {
    wl::WndClass existing;
    if (wl::get_class_info(class_name, existing)) return;
    wl::WndClass c;
    c.name = class_name;
    c.style = wl::cs::dblclks;
    c.proc = proc;
    wl::register_class(c);
}

// Forgets a left press a base window holds the mouse for, so that its
// release, which goes to the dialog, does not leave the base captured.
void forget_pending_press() {
    const wl::Hwnd h = wl::get_capture();
    if (!h) return;
    // A window that counts its captures releases the mouse only when the count drops to zero; a
    // capture with no such count is released at once.
    if (wl::WindowData* data = wl::window_data(h); data && data->captures > 0) {
        if (--data->captures == 0) wl::release_capture();
    } else {
        wl::release_capture();
    }
}

// Shows the dialog modal to the active window and waits for its answer.
void show_modal(Dialog& d) {
    register_class();
    // The active window owns and centres the dialog; with none, the first monitor's work area
    // centres it.
    const wl::Hwnd owner = wl::get_active_window();
    wl::Rect around;
    if (owner) {
        around = wl::get_window_rect(owner);
        d.dpi = wl::get_dpi_for_window(owner);
    } else {
        const std::vector<wl::Monitor> ms = wl::monitors();
        if (!ms.empty()) around = ms[0].work, d.dpi = ms[0].dpi;
    }
    // A DPI of 0 or less falls back to 96.
    if (d.dpi <= 0) d.dpi = 96;
    const uint32_t style = wl::ws::popup | wl::ws::caption | wl::ws::border;
    wl::Rect r{0, 0, d.px(d.width), d.px(d.height)};
    // Grows the client size to the full window size for the caption and border, so the client area
    // gets the whole dialog size.
    wl::adjust_window_rect(r, style, 0);
    const int32_t x = around.left + (around.width() - r.width()) / 2, y = around.top + (around.height() - r.height()) / 2;
    const wl::Hwnd h = wl::create_window(0, class_name, d.req.title, style, x, y, r.width(), r.height(), owner);
    if (!h) return;
    d.hwnd = h;
    // From here proc handles messages with d, which lives until this function returns.
    wl::set_user_data(h, &d);
    layout_dialog(d);
    // Recomputes each list's top now that the areas exist, so a cursor set before the window
    // existed, such as the requested font, is scrolled into view.
    for (Column& c : d.cols) {
        c.top = 0;
        scroll_into_view(d, c);
    }
    open_dialogs.push_back(h);
    wl::show_window(h, wl::sw::show);
    wl::set_active_window(h);
    wl::set_focus(h);
    // Blocks until finish ends the loop.
    wl::run_modal(h, owner);
    open_dialogs.erase(std::remove(open_dialogs.begin(), open_dialogs.end(), h), open_dialogs.end());
    if (wl::is_window(h)) {
        // Detaches d before destroying the window, so messages sent during destruction get the
        // default procedure.
        wl::set_user_data(h, nullptr);
        wl::destroy_window(h);
    }
}

// Declared here so run, outside the unnamed namespace, can call it.
Answer show(Dialog&);

}  // namespace

// A set hook answers every request instead of a window and also silences message_box.
void set_answer_hook(AnswerHook hook) { answer_hook = std::move(hook); }

// 0 when no dialog is open.
wl::Hwnd current_dialog() { return open_dialogs.empty() ? 0 : open_dialogs.back(); }

// Text of the cursor row in the given list of the innermost dialog; empty with no dialog, a list
// out of range or no cursor.
std::string current_row(int32_t list) {
    const Dialog* d = open_dialogs.empty() ? nullptr : dialog_of(open_dialogs.back());
    if (!d || list < 0 || size_t(list) >= d->cols.size()) return {};
    const Column& c = d->cols[size_t(list)];
    return c.current >= 0 && size_t(c.current) < c.items.size() ? c.items[size_t(c.current)] : std::string();
}

Answer run(const Request& request) {
    Dialog d;
    d.req = request;
    if (d.req.title.empty()) {
        switch (d.req.kind) {
        case Kind::open_file: d.req.title = "Open"; break;
        case Kind::save_file: d.req.title = "Save As"; break;
        case Kind::folder: d.req.title = "Select Folder"; break;
        case Kind::font: d.req.title = "Font"; break;
        }
    }
    // A folder kept by an earlier dialog asked to keep it replaces the requested folder.
    if (d.req.kind == Kind::folder && d.req.keep && !kept_folder.empty()) d.req.dir = kept_folder;
    // File and folder dialogs start in the current folder when none is given.
    if (d.req.kind != Kind::font && d.req.dir.empty()) d.req.dir = with_slash(platform::get_current_dir());
    // With no hook and no window system running, the answer is a default-constructed Answer.
    const Answer answer = answer_hook ? answer_hook(d.req) : wl::running() ? show(d) : Answer{};
    // A dialog asked to keep stores its first answered path.
    if (answer.ok && d.req.keep && !answer.paths.empty()) kept_folder = answer.paths[0];
    return answer;
}

void forget_kept_folder() { kept_folder.clear(); }

namespace {

Answer show(Dialog& d) {
    // Done before any window opens, so the window holding the press does not stay captured.
    forget_pending_press();
    if (d.req.kind == Kind::font) {
        d.width = 520;
        // Three lists; the style list stays empty until choosing a family fills it.
        d.cols.resize(3);
        std::vector<std::string> families = font_families(d.req.mono);
        // The requested family is matched without regard to letter case.
        const auto same = [&](const std::string& f) { return strcasecmp(f.c_str(), d.req.family.c_str()) == 0; };
        auto at = std::find_if(families.begin(), families.end(), same);
        // A requested family missing from the list is added at the top so it can still be chosen.
        if (at == families.end() && !d.req.family.empty()) {
            families.insert(families.begin(), d.req.family);
            at = families.begin();
        }
        const int32_t family_at = at == families.end() ? 0 : int32_t(at - families.begin());
        d.cols[0].reset(std::move(families));
        std::vector<std::string> size_names;
        int32_t size_at = -1;
        for (size_t i = 0; i < std::size(sizes); i++) {
            size_names.push_back(std::to_string(sizes[i]));
            if (sizes[i] == d.req.points) size_at = int32_t(i);
        }
        d.cols[2].reset(std::move(size_names));
        // Choosing the family also builds the style list, through selection_changed.
        if (!d.cols[0].items.empty()) move_to(d, 0, family_at, false, false);
        // A size not in the list is shown as a typed size instead.
        if (size_at >= 0) move_to(d, 2, size_at, false, false);
        else d.entry = std::to_string(d.req.points), d.typed = true;
    } else {
        d.cols.resize(1);
        // The keyboard starts on the name entry; a requested name counts as typed.
        d.on_entry = true;
        d.entry = d.req.name;
        d.typed = !d.entry.empty();
        // Falls back to the current folder; if both fail no window is shown and a default Answer
        // is returned.
        if (!open_folder(d, d.req.dir) && !open_folder(d, with_slash(platform::get_current_dir()))) return {};
    }
    show_modal(d);
    return d.answer;
}

}  // namespace

// Does nothing under an answer hook or with no window system. The owner is activated first because
// show_modal takes the active window as owner and centres on it.
void message_box(wl::Hwnd owner, const std::string& title, const std::string& message) {
    if (answer_hook || !wl::running()) return;
    Dialog d;
    d.box = true;
    d.message = message;
    d.req.title = title.empty() ? "Message" : title;
    d.width = 320;
    d.height = 130;
    if (owner) wl::set_active_window(owner);
    show_modal(d);
}

}  // namespace oru::gui::requesters
