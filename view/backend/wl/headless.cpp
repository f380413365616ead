// The headless port and its injection calls.
#include "view/backend/wl/headless.h"

#include "view/backend/wl/clipboard.h"
#include "view/backend/wl/internal.h"

namespace oru::wl::headless {

namespace {

// Keeps in memory everything a real port would ask a display for. The injection functions below
// reach it through current() and change it, then queue the matching input.
struct Headless : Port {
    std::vector<Monitor> screens;
    std::string theme;
    // Modifier state set by the three-argument key() and read by the two-argument key() to choose
    // the typed text.
    bool shift = false, control = false, alt = false;
    Rect insets;
    Cursor cursor = 0;
    Hwnd cursor_top = 0;
    const char* name() const override { return "headless"; }
    std::vector<Monitor> monitors() override { return screens; }
    std::string theme_name() override { return theme; }
    int32_t blink_cycle = 0;
    int32_t cursor_blink_time() override { return blink_cycle; }
    std::unique_ptr<Clipboard> clip = detail::make_headless_clipboard();
    Clipboard* clipboard() override { return clip.get(); }
    // Only decorated styles get the insets set by set_frame_insets; the extended style is ignored.
    Rect frame_insets(uint32_t style, uint32_t) override { return decorated(style) ? insets : Rect{}; }
    Rect frame(Hwnd h) override { return frame_insets(get_style(h), get_ex_style(h)); }
    void set_cursor(Hwnd top, Cursor id, cairo_surface_t*, Point) override {
        cursor = id;
        cursor_top = top;
    }
    bool recording = false;
    std::vector<Rect> presented;
    // Only the damage rectangle is kept; the surface is not touched.
    void present(Hwnd, cairo_surface_t*, const Rect& damage) override {
        if (recording) presented.push_back(damage);
    }
};

// Null when the layer is not running or its port is not this one. The functions below that
// dereference it without a check need the headless port running.
Headless* current() { return running() ? dynamic_cast<Headless*>(&port()) : nullptr; }

void number(std::vector<Monitor>& screens) {
    // An empty list gets the default screen. Ids of 0 take the 1-based position, so ids {0, 5, 0}
    // become {1, 5, 3}.
    if (screens.empty()) screens.push_back({0, "screen-1", {0, 0, 1024, 768}, {0, 0, 1024, 768}, 96});
    for (size_t i = 0; i < screens.size(); ++i)
        if (!screens[i].id) screens[i].id = uint32_t(i + 1);
}

}  // namespace

std::unique_ptr<Port> make(std::vector<Monitor> screens) {
    auto p = std::make_unique<Headless>();
    number(screens);
    p->screens = std::move(screens);
    return p;
}

void set_monitors(std::vector<Monitor> screens) {
    number(screens);
    current()->screens = std::move(screens);
    input_display_change();
}

void set_dpi(uint32_t monitor, int32_t dpi) {
    for (Monitor& m : current()->screens)
        if (m.id == monitor) m.dpi = dpi;
    input_dpi(monitor, dpi);
}

void set_frame_insets(const Rect& insets) { current()->insets = insets; }

Cursor cursor_shown() { return current()->cursor; }

void set_theme(const std::string& name) {
    // Setting the same name again queues no theme change.
    if (current()->theme == name) return;
    current()->theme = name;
    input_theme_change();
}

void key(uint8_t v, bool down, const std::string& text) {
    Headless* h = current();
    uint32_t scan = detail::scan_of(v);
    bool extended = detail::extended_of(v);
    if (v == vk::shift || v == vk::lshift || v == vk::rshift) h->shift = down;
    if (v == vk::control || v == vk::lcontrol || v == vk::rcontrol) h->control = down;
    if (v == vk::menu || v == vk::lmenu || v == vk::rmenu) h->alt = down;
    // Text goes only with the press; a release always carries empty text.
    input_key(v, scan, extended, down, down ? text : std::string());
}

void key(uint8_t v, bool down) {
    Headless* h = current();
    std::string text;
    char16_t c = key_char(v, h->shift);
    // With Control but not Alt, letters give control characters: 'C' gives 'C' - 'A' + 1 = 3.
    if (h->control && !h->alt) {
        // Control and a letter types its control character, and Backspace
        // still types its own (8), as X11's lookup gives them; other keys
        // type nothing.
        if (v >= 'A' && v <= 'Z') text = std::string(1, char(v - 'A' + 1));
        else if (v == vk::back) text = std::string(1, char(8));
    } else if (c) {
        // The character is narrowed to a single byte.
        text = std::string(1, char(c));
    }
    key(v, down, text);
}

void press(uint8_t v) {
    key(v, true);
    key(v, false);
}

void type(const std::string& ascii) {
    for (char c : ascii) {
        // The low byte is the key and bit 0x100 asks for Shift. Characters with no key (negative)
        // are skipped.
        int16_t k = vk_key_scan(char16_t(uint8_t(c)));
        if (k < 0) continue;
        bool shifted = k & 0x100;
        if (shifted) key(vk::lshift, true);
        press(uint8_t(k & 0xFF));
        if (shifted) key(vk::lshift, false);
    }
}

void move(Point p) { input_pointer(p); }
// The press or release lands where the pointer already is.
void button(int32_t b, bool down) { input_button(b, down, get_cursor_pos()); }
void click(Point p, int32_t b) {
    // The pointer moves first so the press and release arrive at p.
    input_pointer(p);
    input_button(b, true, p);
    input_button(b, false, p);
}
void wheel(int32_t delta, bool horizontal) { input_wheel(delta, horizontal, get_cursor_pos()); }
void close(Hwnd h) { input_close(h); }
void configure(Hwnd h, const Rect& r) { input_configure(h, r); }
void focus(Hwnd h, bool in) { input_focus(h, in); }

// Unlike the calls above, this does nothing when the headless port is not running.
void set_cursor_blink_time(int32_t cycle_ms) {
    if (Headless* h = current()) h->blink_cycle = cycle_ms;
}

void record_presents(bool on) {
    if (Headless* h = current()) {
        h->recording = on;
        // Turning recording on or off drops anything already kept.
        h->presented.clear();
    }
}

std::vector<Rect> presents() {
    std::vector<Rect> out;
    // The swap hands back the kept rectangles and leaves the port's list empty for the next call.
    if (Headless* h = current()) out.swap(h->presented);
    return out;
}

}  // namespace oru::wl::headless
