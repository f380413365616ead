// Menus: handles with generations, their items, a window's menu bar band
// and the modal loop that tracks a popup menu or the bar.
//
// While a menu is tracked its popups are override-redirect top-levels of
// the layer's own class holding the mouse; the loop takes every message,
// acts on mouse and key input itself and dispatches the rest (timers,
// paints, posted messages), so the application keeps running underneath.
// One menu is tracked at a time. A popup closed is hidden, not destroyed:
// the next menu at its depth shows it again, with its buffer (drawn again
// only when the menu looks otherwise), and menu texts keep their layouts,
// so that opening a menu costs little more than mapping it.
#include "view/backend/wl/internal.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <unordered_map>

namespace oru::wl {

using namespace detail;

namespace {

constexpr uint32_t menu_index_bits = 20, menu_index_mask = (1u << menu_index_bits) - 1,
                   menu_generation_limit = 1u << (32 - menu_index_bits);
// WM_MENUSELECT's flags (high word of wParam).
constexpr uint32_t mf_grayed = 0x1, mf_disabled = 0x2, mf_checked = 0x8, mf_popup = 0x10, mf_hilite = 0x80,
                   mf_separator = 0x800, mf_mouseselect = 0x8000;
const char* const popup_class = "#menu";

MenuData* find_menu(Hmenu m) {
    if (!running()) return nullptr;
    State& s = state();
    const uint32_t index = m & menu_index_mask, generation = m >> menu_index_bits;
    if (!index || index >= s.menus.size()) return nullptr;
    MenuSlot& slot = s.menus[index];
    return slot.menu && slot.generation == generation ? slot.menu.get() : nullptr;
}

Hmenu new_menu(bool bar) {
    State& s = state();
    uint32_t index;
    if (!s.free_menus.empty()) {
        index = s.free_menus.back();
        s.free_menus.pop_back();
    } else {
        index = uint32_t(s.menus.size());
        if (index > menu_index_mask) return 0;
        s.menus.emplace_back();
    }
    MenuSlot& slot = s.menus[index];
    slot.menu = std::make_unique<MenuData>();
    slot.menu->bar = bar;
    return (slot.generation << menu_index_bits) | index;
}

// An item's text as shown: "&x" underlines x (its mnemonic), "&&" is "&",
// and what follows a tab is the shortcut, shown right-aligned.
struct Label {
    std::string text, shortcut;
    int32_t mnemonic_at = -1;  // byte offset in text
    char32_t mnemonic = 0;     // lower case
};

Label parse_label(const std::string& in) {
    Label l;
    std::string& out = l.text;
    for (size_t i = 0; i < in.size(); i++) {
        const char c = in[i];
        if (c == '\t') {
            l.shortcut = in.substr(i + 1);
            break;
        }
        if (c == '&' && i + 1 < in.size()) {
            if (in[i + 1] == '&') {
                out += '&';
                i++;
                continue;
            }
            if (l.mnemonic_at < 0) {
                l.mnemonic_at = int32_t(out.size());
                const unsigned char m = in[i + 1];
                l.mnemonic = m < 0x80 ? char32_t(std::tolower(m)) : m;
            }
            continue;
        }
        out += c;
    }
    return l;
}

int32_t scaled(int32_t px, int32_t dpi) { return (px * dpi + 48) / 96; }

// One context per DPI for every menu text, measured or drawn (a context of
// its own per layout would look its fonts up again each time). Menus draw
// into image buffers with cairo's default font options and no scaling, so
// a plain context lays out as one made for the buffer would.
PangoContext* text_context(int32_t dpi) {
    static std::vector<std::pair<int32_t, PangoContext*>> contexts;
    for (const auto& [at, c] : contexts)
        if (at == dpi) return c;
    PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
    pango_cairo_context_set_resolution(c, dpi);
    contexts.emplace_back(dpi, c);
    return c;
}

// A layout of menu text at a DPI, its mnemonic underlined when asked.
PangoLayout* new_layout(const std::string& text, int32_t dpi, int32_t underline_at) {
    PangoLayout* layout = pango_layout_new(text_context(dpi));
    static PangoFontDescription* font = pango_font_description_from_string("Sans 9");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    if (underline_at >= 0 && size_t(underline_at) < text.size()) {
        PangoAttrList* attrs = pango_attr_list_new();
        PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        u->start_index = guint(underline_at);
        size_t end = size_t(underline_at) + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end++;
        u->end_index = guint(end);
        pango_attr_list_insert(attrs, u);
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    return layout;
}

// Laid-out menu texts by DPI, underline and text, shared by measuring and
// drawing: shaping is most of what opening a menu costs, and menus show the
// same few texts again and again. The layouts are the cache's (callers do
// not unref them); it is emptied whole once it grows past its bound.
struct TextKey {
    std::string text;
    int32_t dpi, underline_at;
    bool operator==(const TextKey&) const = default;
};
struct TextKeyHash {
    size_t operator()(const TextKey& k) const {
        return std::hash<std::string>()(k.text) ^ (size_t(uint32_t(k.dpi)) << 20) ^ size_t(uint32_t(k.underline_at + 1));
    }
};
struct CachedText {
    PangoLayout* layout = nullptr;
    Point size;
};
constexpr size_t text_cache_bound = 2048;

const CachedText& cached_text(const std::string& text, int32_t dpi, int32_t underline_at) {
    static std::unordered_map<TextKey, CachedText, TextKeyHash> cache;
    TextKey key{text, dpi, underline_at};
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    if (cache.size() >= text_cache_bound) {
        for (auto& [k, v] : cache) g_object_unref(v.layout);
        cache.clear();
    }
    CachedText c;
    c.layout = new_layout(text, dpi, underline_at);
    int w, h;
    pango_layout_get_pixel_size(c.layout, &w, &h);
    c.size = {w, h};
    return cache.emplace(std::move(key), c).first->second;
}

// Measures text at a DPI.
Point measure(const std::string& text, int32_t dpi) {
    const Point size = cached_text(text.empty() ? " " : text, dpi, -1).size;
    return {text.empty() ? 0 : size.x, size.y};
}

void set_rgb(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

struct Palette {
    uint32_t back, text, disabled, highlight, highlight_text, line, border;
};
constexpr Palette light{0xF9F9F9, 0x000000, 0x8C8C8C, 0x91C9F7, 0x000000, 0xD7D7D7, 0x979797};
constexpr Palette dark{0x2B2B2B, 0xFFFFFF, 0x7A7A7A, 0x41698C, 0xFFFFFF, 0x4A4A4A, 0x5A5A5A};

// A popup's rows, in its client coordinates.
struct Row {
    int32_t top = 0, bottom = 0;
};
struct PopupLayout {
    std::vector<Row> rows;
    int32_t width = 0, height = 0, gutter = 0, shortcut_at = 0;
};

PopupLayout layout_popup(const MenuData& m, int32_t dpi) {
    PopupLayout p;
    const int32_t border = 1, pad = scaled(2, dpi);
    const int32_t line = measure("Ag", dpi).y;
    const int32_t row = std::max(line + scaled(6, dpi), scaled(20, dpi)), sep = scaled(7, dpi);
    p.gutter = scaled(24, dpi);
    int32_t label = 0, shortcut = 0;
    int32_t y = border + pad;
    for (const MenuItem& item : m.items) {
        const int32_t h = item.separator ? sep : row;
        p.rows.push_back({y, y + h});
        y += h;
        if (item.separator) continue;
        const Label l = parse_label(item.text);
        label = std::max(label, measure(l.text, dpi).x);
        if (!l.shortcut.empty()) shortcut = std::max(shortcut, measure(l.shortcut, dpi).x);
    }
    const int32_t gap = shortcut ? scaled(24, dpi) : 0;
    p.shortcut_at = border + p.gutter + label + gap;
    p.width = p.shortcut_at + shortcut + scaled(24, dpi) + border;
    p.width = std::max(p.width, scaled(80, dpi));
    p.height = y + pad + border;
    return p;
}

// The menu being tracked.
struct Level {
    Hmenu menu = 0;
    Hwnd window = 0;
    int32_t selected = -1;
    PopupLayout layout;
};
struct Tracking {
    std::vector<Level> levels;
    Hwnd owner = 0;
    int32_t dpi = 96;
    uint32_t flags = 0;
    Hwnd bar_window = 0;  // tracking a menu bar: its top-level
    int32_t bar_selected = -1;
    bool keyboard = false;     // opened from the keyboard: mnemonics underlined
    bool mouse_used = false;   // the pointer moved or pressed inside since opening
    bool done = false;
    bool chose = false;
    uint32_t chosen = 0;
};
Tracking* tracking = nullptr;

int32_t level_of_window(Hwnd h) {
    if (!tracking) return -1;
    for (size_t i = 0; i < tracking->levels.size(); i++)
        if (tracking->levels[i].window == h) return int32_t(i);
    return -1;
}

// Everything a popup's pixels depend on, as text: a kept window whose
// buffer already shows this look is not drawn again (a menu opened again
// as it was is only presented).
std::string look_of(const Level& lv, const MenuData* m, bool dark_palette, const Rect& c) {
    std::string look = std::to_string(c.width()) + "x" + std::to_string(c.height()) + " " +
                       std::to_string(tracking->dpi) + (dark_palette ? "d" : "l") + (tracking->keyboard ? "k" : "m") +
                       std::to_string(lv.selected);
    for (size_t i = 0; m && i < m->items.size(); i++) {
        const MenuItem& item = m->items[i];
        look += '\0';
        look += char('0' + (item.separator | item.checked << 1 | item.disabled << 2 | (item.submenu != 0) << 3));
        look += item.text;
    }
    return look;
}

State::KeptPopup* kept_of(Hwnd h) {
    for (State::KeptPopup& k : state().menu_popups)
        if (k.window == h) return &k;
    return nullptr;
}

void paint_popup(Hwnd h) {
    PaintStruct ps;
    cairo_t* cr = begin_paint(h, ps);
    const int32_t at = level_of_window(h);
    // Only a paint into the window's own buffer (not print_window's target) counts.
    State::KeptPopup* kept = ps.top == h ? kept_of(h) : nullptr;
    std::string look;
    if (cr && at >= 0) {
        const Level& lv = tracking->levels[size_t(at)];
        const MenuData* m = find_menu(lv.menu);
        const bool dark_palette = window_data(tracking->owner) && window_data(tracking->owner)->dark;
        const Rect c = get_client_rect(h);
        look = look_of(lv, m, dark_palette, c);
        // A part painted leaves the rest as it was: the look is known only
        // when the paint covers the whole window.
        if (kept && kept->shows == look) cr = nullptr;
        else if (kept) kept->shows = ps.paint == c ? look : std::string();
    }
    if (cr && at >= 0) {
        const Level& lv = tracking->levels[size_t(at)];
        const MenuData* m = find_menu(lv.menu);
        const Palette& pal = window_data(tracking->owner) && window_data(tracking->owner)->dark ? dark : light;
        const Rect c = get_client_rect(h);
        set_rgb(cr, pal.back);
        cairo_paint(cr);
        set_rgb(cr, pal.border);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, c.width() - 1, c.height() - 1);
        cairo_stroke(cr);
        const int32_t dpi = tracking->dpi;
        for (size_t i = 0; m && i < m->items.size() && i < lv.layout.rows.size(); i++) {
            const MenuItem& item = m->items[i];
            const Row& r = lv.layout.rows[i];
            if (item.separator) {
                set_rgb(cr, pal.line);
                const double y = (r.top + r.bottom) / 2 + 0.5;
                cairo_move_to(cr, lv.layout.gutter, y);
                cairo_line_to(cr, c.width() - scaled(4, dpi), y);
                cairo_stroke(cr);
                continue;
            }
            const bool hot = int32_t(i) == lv.selected;
            if (hot) {
                set_rgb(cr, pal.highlight);
                cairo_rectangle(cr, 2, r.top, c.width() - 4, r.bottom - r.top);
                cairo_fill(cr);
            }
            const uint32_t ink = item.disabled ? pal.disabled : hot ? pal.highlight_text : pal.text;
            set_rgb(cr, ink);
            const Label l = parse_label(item.text);
            const CachedText& text = cached_text(l.text, dpi, tracking->keyboard ? l.mnemonic_at : -1);
            const int32_t ty = r.top + (r.bottom - r.top - text.size.y) / 2;
            cairo_move_to(cr, 1 + lv.layout.gutter, ty);
            pango_cairo_show_layout(cr, text.layout);
            if (!l.shortcut.empty()) {
                cairo_move_to(cr, lv.layout.shortcut_at, ty);
                pango_cairo_show_layout(cr, cached_text(l.shortcut, dpi, -1).layout);
            }
            const double mid = (r.top + r.bottom) / 2.0, s = scaled(4, dpi);
            if (item.checked) {  // a tick in the gutter
                const double x = lv.layout.gutter / 2.0;
                cairo_set_line_width(cr, std::max(1.0, dpi / 64.0));
                cairo_move_to(cr, x - s, mid);
                cairo_line_to(cr, x - s / 3, mid + s * 0.7);
                cairo_line_to(cr, x + s, mid - s * 0.8);
                cairo_stroke(cr);
            }
            if (item.submenu) {  // an arrow at the right
                const double x = c.width() - scaled(12, dpi);
                cairo_move_to(cr, x, mid - s);
                cairo_line_to(cr, x + s, mid);
                cairo_line_to(cr, x, mid + s);
                cairo_close_path(cr);
                cairo_fill(cr);
            }
        }
    }
    end_paint(h, ps);
}

LResult popup_proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    if (m == wm::paint) {
        paint_popup(h);
        return 0;
    }
    if (m == wm::erasebkgnd) return 1;
    return def_window_proc(h, m, wp, lp);
}

void ensure_class() {
    WndClass c;
    if (get_class_info(popup_class, c)) return;
    register_class({popup_class, 0, popup_proc, 0, 0});
}

// The bar's items on the screen, in order (empty rectangles for none).
std::vector<Rect> bar_items(Window* top) {
    std::vector<Rect> out;
    const MenuData* m = top ? find_menu(top->menu) : nullptr;
    if (!m || !top->nc.top) return out;
    const int32_t dpi = top->dpi, pad = scaled(7, dpi);
    const Point o = client_origin(top);
    int32_t x = o.x;
    for (const MenuItem& item : m->items) {
        const int32_t w = item.separator ? 0 : measure(parse_label(item.text).text, dpi).x + 2 * pad;
        out.push_back({x, o.y - top->nc.top, x + w, o.y});
        x += w;
    }
    return out;
}

void select_item(size_t level, int32_t item, bool by_mouse) {
    Level& lv = tracking->levels[level];
    if (lv.selected == item) return;
    lv.selected = item;
    invalidate_rect(lv.window, nullptr, true);
    const MenuData* m = find_menu(lv.menu);
    if (!m || item < 0 || size_t(item) >= m->items.size()) return;
    const MenuItem& it = m->items[size_t(item)];
    uint32_t flags = mf_hilite | (it.submenu ? mf_popup : 0) | (it.disabled ? mf_grayed | mf_disabled : 0) |
                     (it.checked ? mf_checked : 0) | (it.separator ? mf_separator : 0) | (by_mouse ? mf_mouseselect : 0);
    if (!(tracking->flags & tpm::no_notify))
        send_message(tracking->owner, wm::menuselect, WParam(uint32_t(item) | (flags << 16)), LParam(lv.menu));
}

// A popup window for the level at `depth`, at `r` on the screen: the one
// kept from an earlier menu at that depth, moved and sized (its buffer kept
// when the size is the same), else a new one. Making the window and its
// buffer anew each time was most of what opening a menu cost. Owned by the
// tracking's owner while shown, so that it goes with it as before.
Hwnd popup_window(size_t depth, const Rect& r) {
    State& s = state();
    const Hwnd owner = get_root(tracking->owner);
    if (depth < s.menu_popups.size())
        if (Window* w = find(s.menu_popups[depth].window); w && !(w->style & ws::visible)) {
            const Hwnd h = w->self;
            w->owner = owner;
            // Another size is another buffer, blank.
            if (w->rect.width() != r.width() || w->rect.height() != r.height()) s.menu_popups[depth].shows.clear();
            set_window_pos(h, hwnd_top, r.left, r.top, r.width(), r.height(), swp::noactivate);
            if (find(h)) return h;
        }
    ensure_class();
    const Hwnd h =
        create_window(ws_ex::topmost | ws_ex::noactivate, popup_class, "", ws::popup, r.left, r.top, r.width(),
                      r.height(), tracking->owner);
    if (!h) return 0;
    if (s.menu_popups.size() <= depth) s.menu_popups.resize(depth + 1);
    s.menu_popups[depth] = {h, {}};
    return h;
}

// A closed level's window, hidden and kept for the next menu; it belongs to
// no owner meanwhile, so an owner destroyed later does not take it along.
void put_away(Hwnd h) {
    if (!find(h)) return;
    validate_rect(h, nullptr);
    show_window(h, sw::hide);
    if (Window* w = find(h)) w->owner = 0;
}

void close_from(size_t level) {
    while (tracking->levels.size() > level) {
        const Hwnd w = tracking->levels.back().window;
        tracking->levels.pop_back();
        if (get_capture() == w) release_capture();
        put_away(w);
    }
    if (!tracking->levels.empty() && get_capture() != tracking->levels[0].window)
        set_capture(tracking->levels[0].window);
}

// Opens a popup level for `menu` at a screen point, kept inside the work
// area; `avoid` is the item it comes from (a submenu flips to its left, a
// bar's popup goes above it when there is no room below).
bool open_level(Hmenu menu, Point at, const Rect* avoid, bool beside) {
    const MenuData* m = find_menu(menu);
    if (!m || m->items.empty()) return false;
    Level lv;
    lv.menu = menu;
    lv.layout = layout_popup(*m, tracking->dpi);
    Rect work{};
    for (const Monitor& mon : monitors())
        if (mon.id == monitor_from_point(at)) work = mon.work.empty() ? mon.rect : mon.work;
    const int32_t w = lv.layout.width, h = lv.layout.height;
    int32_t x = at.x, y = at.y;
    if (!work.empty()) {
        if (x + w > work.right) x = beside && avoid ? avoid->left - w : work.right - w;
        if (y + h > work.bottom) y = !beside && avoid ? avoid->top - h : work.bottom - h;
        x = std::max(x, work.left);
        y = std::max(y, work.top);
    }
    lv.window = popup_window(tracking->levels.size(), {x, y, x + w, y + h});
    if (!lv.window) return false;
    tracking->levels.push_back(lv);
    show_window(lv.window, sw::showna);
    // Painted at once, right behind the map: the server's first Expose then
    // finds it presented (a kept window's buffer still holds the last menu).
    paint_pending(lv.window);
    set_capture(tracking->levels[0].window);
    return true;
}

// Opens the selected item's submenu, one level deeper.
void open_submenu(size_t level, bool select_first) {
    Level& lv = tracking->levels[level];
    const MenuData* m = find_menu(lv.menu);
    if (!m || lv.selected < 0 || size_t(lv.selected) >= m->items.size()) return;
    const MenuItem& item = m->items[size_t(lv.selected)];
    if (!item.submenu || item.disabled) return;
    close_from(level + 1);
    const Row& r = tracking->levels[level].layout.rows[size_t(tracking->levels[level].selected)];
    const Rect screen = get_window_rect(tracking->levels[level].window);
    const Rect from{screen.left, screen.top + r.top, screen.right, screen.top + r.bottom};
    if (open_level(item.submenu, {from.right - 2, from.top - 3}, &from, true) && select_first) {
        const MenuData* sub = find_menu(item.submenu);
        for (size_t i = 0; sub && i < sub->items.size(); i++)
            if (!sub->items[i].separator) {
                select_item(tracking->levels.size() - 1, int32_t(i), false);
                break;
            }
    }
}

void choose(uint32_t id) {
    tracking->chose = true;
    tracking->chosen = id;
    tracking->done = true;
}

// The bar item `i` becomes the open one (its popup shown when it has one).
void select_bar(int32_t i, bool open, bool select_first) {
    Window* top = find(tracking->bar_window);
    const MenuData* m = top ? find_menu(top->menu) : nullptr;
    if (!m || i < 0 || size_t(i) >= m->items.size()) return;
    close_from(0);
    tracking->bar_selected = i;
    top->nc_dirty = true;
    const MenuItem& item = m->items[size_t(i)];
    uint32_t flags = mf_hilite | (item.submenu ? mf_popup : 0) | (item.disabled ? mf_grayed : 0);
    send_message(tracking->owner, wm::menuselect, WParam(uint32_t(i) | (flags << 16)), LParam(find(tracking->bar_window) ? find(tracking->bar_window)->menu : 0));
    if (!open || !item.submenu || item.disabled) return;
    top = find(tracking->bar_window);
    if (!top) return;
    const std::vector<Rect> items = bar_items(top);
    if (size_t(i) >= items.size()) return;
    const Rect r = items[size_t(i)];
    if (open_level(item.submenu, {r.left, r.bottom}, &r, false) && select_first) {
        const MenuData* sub = find_menu(item.submenu);
        for (size_t k = 0; sub && k < sub->items.size(); k++)
            if (!sub->items[k].separator) {
                select_item(0, int32_t(k), false);
                break;
            }
    }
}

// The next item that is no separator, `step` away, wrapping; from -1 the first (or last).
int32_t next_item(const MenuData& m, int32_t from, int32_t step) {
    const int32_t n = int32_t(m.items.size());
    if (!n) return -1;
    int32_t i = from < 0 ? (step > 0 ? -1 : n) : from;
    for (int32_t k = 0; k < n; k++) {
        i = (i + step + n) % n;
        if (!m.items[size_t(i)].separator) return i;
    }
    return -1;
}

void on_mouse(const Msg& msg) {
    const Point p = msg.pt;
    const bool press = msg.message == wm::lbuttondown || msg.message == wm::rbuttondown ||
                       msg.message == wm::lbuttondblclk || msg.message == wm::rbuttondblclk;
    const bool release = msg.message == wm::lbuttonup ||
                         (msg.message == wm::rbuttonup && (tracking->flags & tpm::right_button));
    // The deepest level under the pointer.
    for (size_t k = tracking->levels.size(); k-- > 0;) {
        const Hwnd h = tracking->levels[k].window;
        const Rect r = get_window_rect(h);
        if (!r.contains(p)) continue;
        const int32_t y = p.y - r.top;
        int32_t item = -1;
        const auto& rows = tracking->levels[k].layout.rows;
        for (size_t i = 0; i < rows.size(); i++)
            if (y >= rows[i].top && y < rows[i].bottom) item = int32_t(i);
        const MenuData* m = find_menu(tracking->levels[k].menu);
        if (!m) return;
        if (msg.message == wm::mousemove || press) tracking->mouse_used = true;
        if (item != tracking->levels[k].selected) {
            close_from(k + 1);
            select_item(k, item, true);
            if (item >= 0) open_submenu(k, false);
        }
        if (release && tracking->mouse_used && item >= 0) {
            const MenuItem& it = m->items[size_t(item)];
            if (!it.separator && !it.disabled && !it.submenu) choose(it.id);
        }
        return;
    }
    // The bar.
    if (Window* top = find(tracking->bar_window)) {
        const std::vector<Rect> items = bar_items(top);
        for (size_t i = 0; i < items.size(); i++) {
            if (!items[i].contains(p)) continue;
            if (press && int32_t(i) == tracking->bar_selected && !tracking->levels.empty()) {
                tracking->done = true;  // a second click on the open item closes it
            } else if (press || (msg.message == wm::mousemove && int32_t(i) != tracking->bar_selected &&
                                 !tracking->levels.empty())) {
                select_bar(int32_t(i), true, false);
            } else if (release && tracking->levels.empty()) {
                const MenuData* m = find_menu(top->menu);
                if (m && i < m->items.size() && !m->items[i].submenu && !m->items[i].disabled &&
                    !m->items[i].separator)
                    choose(m->items[i].id);
            }
            return;
        }
    }
    if (press) tracking->done = true;  // a click outside dismisses
}

void on_key(const Msg& msg) {
    const uint32_t key = uint32_t(msg.wparam);
    const bool bar = tracking->bar_window != 0;
    const size_t depth = tracking->levels.size();
    Window* top = find(tracking->bar_window);
    const MenuData* bar_menu = top ? find_menu(top->menu) : nullptr;
    switch (key) {
    case vk::escape:
        if (depth > 1 || (bar && depth == 1)) close_from(depth - 1);
        else tracking->done = true;
        return;
    case vk::menu:
    case vk::f10:
        tracking->done = true;
        return;
    case vk::up:
    case vk::down: {
        if (!depth) {
            if (bar) select_bar(tracking->bar_selected, true, true);
            return;
        }
        const MenuData* m = find_menu(tracking->levels[depth - 1].menu);
        if (!m || m->items.empty()) return;
        const int32_t next = next_item(*m, tracking->levels[depth - 1].selected, key == vk::down ? 1 : -1);
        if (next >= 0) {
            close_from(depth);
            select_item(depth - 1, next, false);
        }
        return;
    }
    case vk::right:
        if (depth) {
            const Level& lv = tracking->levels[depth - 1];
            const MenuData* m = find_menu(lv.menu);
            if (m && lv.selected >= 0 && m->items[size_t(lv.selected)].submenu) {
                open_submenu(depth - 1, true);
                return;
            }
        }
        if (bar && bar_menu && !bar_menu->items.empty()) {
            const int32_t next = next_item(*bar_menu, tracking->bar_selected, 1);
            select_bar(next, depth > 0, true);
        }
        return;
    case vk::left:
        if (depth > 1) {
            close_from(depth - 1);
            return;
        }
        if (bar && bar_menu && !bar_menu->items.empty()) {
            const int32_t next = next_item(*bar_menu, tracking->bar_selected, -1);
            select_bar(next, depth > 0, true);
        }
        return;
    case vk::return_:
    case vk::space:
        if (key == vk::space) return;
        if (depth) {
            const Level& lv = tracking->levels[depth - 1];
            const MenuData* m = find_menu(lv.menu);
            if (!m || lv.selected < 0) return;
            const MenuItem& it = m->items[size_t(lv.selected)];
            if (it.submenu) open_submenu(depth - 1, true);
            else if (!it.disabled && !it.separator) choose(it.id);
        } else if (bar && bar_menu && tracking->bar_selected >= 0) {
            const MenuItem& it = bar_menu->items[size_t(tracking->bar_selected)];
            if (it.submenu) select_bar(tracking->bar_selected, true, true);
            else if (!it.disabled) choose(it.id);
        }
        return;
    default: return;
    }
}

// A typed character: the item of the innermost menu (or the bar) whose mnemonic it is.
void on_char(char32_t c) {
    if (c < 0x80) c = char32_t(std::tolower(int(c)));
    const size_t depth = tracking->levels.size();
    const MenuData* m = depth ? find_menu(tracking->levels[depth - 1].menu)
                              : (find(tracking->bar_window) ? find_menu(find(tracking->bar_window)->menu) : nullptr);
    if (!m) return;
    for (size_t i = 0; i < m->items.size(); i++) {
        const MenuItem& it = m->items[i];
        if (it.separator || parse_label(it.text).mnemonic != c) continue;
        if (!depth) {
            select_bar(int32_t(i), true, true);
            if (!it.submenu && !it.disabled) choose(it.id);
        } else {
            close_from(depth);
            select_item(depth - 1, int32_t(i), false);
            if (it.submenu) open_submenu(depth - 1, true);
            else if (!it.disabled) choose(it.id);
        }
        return;
    }
}

// The loop; the owner hears the menu loop open and close around it.
void run(Tracking& t, bool popup) {
    tracking = &t;
    State& s = state();
    s.menu_loop = true;
    s.menu_cancel = false;
    send_message(t.owner, wm::entermenuloop, popup ? 1 : 0, 0);
    Msg m;
    while (!t.done && !s.menu_cancel && find(t.owner)) {
        if (popup && t.levels.empty()) break;
        const int32_t got = get_message(m);
        if (got <= 0) {
            if (got == 0) post_quit_message(int32_t(m.wparam));
            break;
        }
        if ((m.message >= wm::mousemove && m.message <= wm::mousehwheel) ||
            (m.message >= wm::ncmousemove && m.message <= wm::ncrbuttonup)) {
            if (m.message <= wm::ncrbuttonup) {
                // The pointer over a non-client part: as a client message.
                Msg c = m;
                c.message = m.message - wm::ncmousemove + wm::mousemove;
                on_mouse(c);
            } else {
                on_mouse(m);
            }
            continue;
        }
        if (m.message == wm::keydown || m.message == wm::syskeydown) {
            // A key that ends the menu (Return choosing an item, Escape)
            // makes no character: translated first, its character would
            // reach the focused window once the menu is gone.
            on_key(m);
            if (!t.done && !s.menu_cancel) translate_message(m);
            continue;
        }
        if (m.message == wm::char_ || m.message == wm::syschar) {
            on_char(char32_t(m.wparam));
            continue;
        }
        if (m.message == wm::keyup || m.message == wm::syskeyup) continue;
        dispatch_message(m);
    }
    close_from(0);
    if (get_capture() && level_of_window(get_capture()) >= 0) release_capture();
    if (Window* top = find(t.bar_window)) top->nc_dirty = true;
    s.menu_loop = false;
    s.menu_cancel = false;
    tracking = nullptr;
    if (!(t.flags & tpm::no_notify) && find(t.owner)) send_message(t.owner, wm::menuselect, 0xFFFF0000u, 0);
    if (find(t.owner)) send_message(t.owner, wm::exitmenuloop, popup ? 1 : 0, 0);
}

void destroy_menu_data(Hmenu h) {
    MenuData* m = find_menu(h);
    if (!m) return;
    State& s = state();
    const std::vector<MenuItem> items = std::move(m->items);
    if (Window* w = find(m->window); w && w->menu == h) {
        w->menu = 0;
        compute_nc(w, true);
    }
    const uint32_t index = h & menu_index_mask;
    MenuSlot& slot = s.menus[index];
    slot.menu.reset();
    slot.generation = slot.generation + 1 == menu_generation_limit ? 1 : slot.generation + 1;
    s.free_menus.push_back(index);
    for (const MenuItem& it : items)
        if (it.submenu) destroy_menu_data(it.submenu);
}

}  // namespace

Hmenu create_menu() { return new_menu(true); }
Hmenu create_popup_menu() { return new_menu(false); }
bool is_menu(Hmenu h) { return find_menu(h) != nullptr; }

bool destroy_menu(Hmenu h) {
    if (!find_menu(h)) return false;
    destroy_menu_data(h);
    return true;
}

bool insert_menu_item(Hmenu h, uint32_t position, const MenuItem& item) {
    MenuData* m = find_menu(h);
    if (!m || (item.submenu && (!find_menu(item.submenu) || item.submenu == h))) return false;
    const size_t at = std::min<size_t>(position, m->items.size());
    m->items.insert(m->items.begin() + ptrdiff_t(at), item);
    if (Window* w = find(m->window)) w->nc_dirty = true;
    return true;
}

int32_t menu_item_count(Hmenu h) {
    const MenuData* m = find_menu(h);
    return m ? int32_t(m->items.size()) : -1;
}

bool get_menu_item(Hmenu h, uint32_t position, MenuItem& out) {
    const MenuData* m = find_menu(h);
    if (!m || position >= m->items.size()) return false;
    out = m->items[position];
    return true;
}

bool set_menu(Hwnd h, Hmenu menu) {
    Window* w = find(h);
    if (!w || (w->style & ws::child) || (menu && !find_menu(menu))) return false;
    if (MenuData* old = find_menu(w->menu)) old->window = 0;
    w->menu = menu;
    if (MenuData* m = find_menu(menu)) m->window = h;
    compute_nc(w, true);
    if ((w = find(h))) w->nc_dirty = true;
    return true;
}

Hmenu get_menu(Hwnd h) {
    Window* w = find(h);
    return w && find_menu(w->menu) ? w->menu : 0;
}

uint32_t track_popup_menu_ex(Hmenu menu, uint32_t flags, int32_t x, int32_t y, Hwnd owner) {
    if (!find_menu(menu) || !find(owner) || tracking) return 0;
    Tracking t;
    t.owner = owner;
    t.flags = flags;
    t.dpi = monitor_dpi(monitor_from_point({x, y}));
    if (!t.dpi) t.dpi = 96;
    tracking = &t;
    const PopupLayout l = layout_popup(*find_menu(menu), t.dpi);
    if (flags & tpm::right_align) x -= l.width;
    else if (flags & tpm::center_align) x -= l.width / 2;
    if (flags & tpm::bottom_align) y -= l.height;
    else if (flags & tpm::vcenter_align) y -= l.height / 2;
    if (!open_level(menu, {x, y}, nullptr, false)) {
        tracking = nullptr;
        return 0;
    }
    run(t, true);
    if (!t.chose) return 0;
    if (flags & tpm::return_cmd) return t.chosen;
    post_message(owner, wm::command, t.chosen, 0);
    return 1;
}

void end_menu() {
    if (running()) state().menu_cancel = true;
}

void track_menu_bar(Hwnd top_hwnd, char16_t letter) {
    Window* top = find(top_hwnd);
    if (!top || tracking || !find_menu(top->menu) || find_menu(top->menu)->items.empty()) return;
    Tracking t;
    t.owner = top_hwnd;
    t.bar_window = top_hwnd;
    t.dpi = top->dpi;
    t.keyboard = true;
    tracking = &t;
    if (letter) {
        on_char(letter);
        if (t.bar_selected < 0) {  // no item has that mnemonic
            tracking = nullptr;
            return;
        }
    } else {
        const int32_t first = next_item(*find_menu(top->menu), -1, 1);
        select_bar(first, false, false);
    }
    if (!t.done) set_capture(top_hwnd);
    run(t, false);
    if (get_capture() == top_hwnd) release_capture();
    if (t.chose) post_message(top_hwnd, wm::command, t.chosen, 0);
}

namespace detail {

void menu_bar_click(Hwnd top_hwnd, Point screen) {
    Window* top = find(top_hwnd);
    if (!top || tracking || !find_menu(top->menu)) return;
    const std::vector<Rect> items = bar_items(top);
    int32_t hit = -1;
    for (size_t i = 0; i < items.size(); i++)
        if (items[i].contains(screen)) hit = int32_t(i);
    if (hit < 0) return;
    Tracking t;
    t.owner = top_hwnd;
    t.bar_window = top_hwnd;
    t.dpi = top->dpi;
    t.mouse_used = true;
    tracking = &t;
    set_capture(top_hwnd);
    select_bar(hit, true, false);
    run(t, false);
    if (get_capture() == top_hwnd) release_capture();
    if (t.chose) post_message(top_hwnd, wm::command, t.chosen, 0);
}

void menu_forget(Hwnd h) {
    Window* w = find(h);
    if (!w || !w->menu) return;
    const Hmenu m = w->menu;
    w->menu = 0;
    if (MenuData* d = find_menu(m)) d->window = 0;
    destroy_menu_data(m);
}

void paint_menu_bar(Window* top, cairo_t* cr, const Rect& band) {
    const MenuData* m = find_menu(top->menu);
    const Palette& pal = top->data.dark ? dark : light;
    set_rgb(cr, pal.back);
    cairo_rectangle(cr, band.left, band.top, band.width(), band.height());
    cairo_fill(cr);
    if (!m) return;
    const std::vector<Rect> items = bar_items(top);
    const Point o = client_origin(top);
    const int32_t dx = band.left - o.x, dy = band.bottom - o.y;  // screen to buffer
    const bool open = tracking && tracking->bar_window == top->self;
    const bool underline = (open && tracking->keyboard) || (get_key_state(vk::menu) & 0x8000);
    const int32_t pad = scaled(7, top->dpi);
    for (size_t i = 0; i < m->items.size() && i < items.size(); i++) {
        const MenuItem& it = m->items[i];
        if (it.separator) continue;
        const Rect r{items[i].left + dx, items[i].top + dy, items[i].right + dx, items[i].bottom + dy};
        if (open && tracking->bar_selected == int32_t(i)) {
            set_rgb(cr, pal.highlight);
            cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
            cairo_fill(cr);
        }
        const Label l = parse_label(it.text);
        set_rgb(cr, it.disabled ? pal.disabled : pal.text);
        const CachedText& text = cached_text(l.text, top->dpi, underline ? l.mnemonic_at : -1);
        cairo_move_to(cr, r.left + pad, r.top + (r.height() - text.size.y) / 2);
        pango_cairo_show_layout(cr, text.layout);
    }
}

}  // namespace detail

}  // namespace oru::wl
