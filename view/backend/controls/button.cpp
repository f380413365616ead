// The BUTTON class: a record per button (check, press, images) kept here by
// handle until WM_NCDESTROY, painting with Cairo and the text helper, and
// the mouse and key handling that ends in a click.
#include "view/backend/controls/button.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "view/backend/controls/text.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/render/bitmap.h"
#include "view/backend/window_proc.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

namespace oru::gui::button {

namespace {

// Per-button state, made on first use by record() and erased at WM_NCDESTROY. pushed and space are
// kept apart so that losing mouse capture does not undo a press that Space started (see
// capturechanged), and killing focus can cancel a Space press without a click.
struct Record {
    int32_t check = unchecked;
    bool pushed = false;     // drawn pressed: the mouse is down inside, or Space is held
    bool space = false;      // Space went down on the button
    bool hot = false;        // the pointer is over it
    std::vector<cairo_surface_t*> images;  // owned: one, or one per state (six)
    wl::Point image_size;
    // Destroys every owned surface and zeroes the size, so the vector and image_size always agree
    // on whether the button has images.
    void drop_images() {
        for (cairo_surface_t* s : images) cairo_surface_destroy(s);
        images.clear();
        image_size = {};
    }
    ~Record() { drop_images(); }
};
// Keyed by window handle. An entry can vanish during any send_message that destroys the window, so
// code that sends messages looks its record up again afterwards instead of keeping a Record&.
std::unordered_map<wl::Hwnd, std::unique_ptr<Record>> records;

// Returns the handle's record, creating a default one (unchecked, not pushed) when none exists;
// never null.
Record& record(wl::Hwnd h) {
    auto& r = records[h];
    if (!r) r = std::make_unique<Record>();
    return *r;
}
// Lookup without creating; null means the window has no record, for example after WM_NCDESTROY.
Record* find(wl::Hwnd h) {
    auto it = records.find(h);
    return it == records.end() ? nullptr : it->second.get();
}

// The kind lives in the low four bits: style 0x1003 (pushlike auto check box) gives 3.
uint32_t kind_of(uint32_t style) { return style & bs::kind_mask; }
// Check and radio kinds are drawn as a box plus label; pushlike turns them into push-button
// drawing, and group boxes (7) are never boxed.
bool boxed(uint32_t style) {
    const uint32_t k = kind_of(style);
    return !(style & bs::pushlike) && (k == bs::checkbox || k == bs::auto_checkbox || k == bs::three_state ||
                                       k == bs::auto_three_state || k == bs::radio || k == bs::auto_radio);
}
bool is_radio(uint32_t style) { return kind_of(style) == bs::radio || kind_of(style) == bs::auto_radio; }

// Pixels at 96 DPI scaled and rounded: 13 at 144 DPI is 19.5, which lround makes 20.
int32_t scaled(int32_t px, int32_t dpi) { return int32_t(std::lround(double(px) * dpi / 96.0)); }

// Colours as 0xRRGGBB.
struct Palette {
    uint32_t face, face_pressed, border, border_pressed, accent, box, box_pressed, box_border, mark, text, disabled,
        frame;
};
constexpr Palette light{0xE1E1E1, 0xCCE4F7, 0xADADAD, 0x005499, 0x0078D7, 0xFFFFFF,
                        0xCCE4F7, 0x333333, 0x333333, 0x000000, 0x838383, 0xDCDCDC};
constexpr Palette dark{0x333333, 0x666666, 0x9B9B9B, 0xFFFFFF, 0x3B9BEA, 0x202020,
                       0x444444, 0xDDDDDD, 0xFFFFFF, 0xFFFFFF, 0x7A7A7A, 0x555555};

// Splits 0xRRGGBB into the three channels Cairo takes as 0..1.
void rgb(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}
// Swaps the low and high bytes, turning the parent's 0x00BBGGRR into 0x00RRGGBB: 0x0000FF becomes
// 0xFF0000.
uint32_t from_bgr(uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); }

void fill(cairo_t* cr, const wl::Rect& r, uint32_t c) {
    rgb(cr, c);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_fill(cr);
}
// A one-pixel outline inside the rectangle.
void outline(cairo_t* cr, const wl::Rect& r, uint32_t c) {
    rgb(cr, c);
    cairo_set_line_width(cr, 1);
    // The half-pixel offset centres the 1-pixel stroke on pixel centres, so it covers exactly one
    // row or column inside the rectangle; width and height shrink by one to match.
    cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.width() - 1, r.height() - 1);
    cairo_stroke(cr);
}
void focus_rect(cairo_t* cr, const wl::Rect& r, uint32_t c) {
    const double dash[] = {1.0};
    // Save and restore keep the one-on, one-off dash from leaking into later strokes.
    cairo_save(cr);
    cairo_set_dash(cr, dash, 1, 0);
    outline(cr, r, c);
    cairo_restore(cr);
}

const Font* font_of(wl::Hwnd h) {
    // WM_GETFONT answers with a counted object pointer, converted to a Font through NativeObject;
    // null when the window has no font set.
    auto* counted = reinterpret_cast<wl::Counted*>(wl::send_message(h, wl::wm::getfont));
    return counted ? static_cast<const Font*>(static_cast<NativeObject*>(counted)) : nullptr;
}

// The label's text flags from the style's placement bits.
uint32_t text_flags(uint32_t style) {
    // Only the masked bit pairs matter: for horizontal placement, neither bit set means centred
    // for push buttons and left for boxed kinds. For vertical placement, neither bit or both bits
    // mean vcenter.
    uint32_t f = (style & bs::multiline) ? text::dt::word_break : text::dt::single_line;
    switch (style & bs::center) {
    case bs::left: break;
    case bs::right: f |= text::dt::right; break;
    case bs::center: f |= text::dt::center; break;
    default: f |= boxed(style) ? 0u : uint32_t(text::dt::center); break;
    }
    switch (style & bs::vcenter) {
    case bs::top: break;
    case bs::bottom: f |= text::dt::bottom; break;
    default: f |= text::dt::vcenter; break;
    }
    return f;
}

void draw_box(cairo_t* cr, uint32_t style, const wl::Rect& rc, int32_t dpi, const Record& r, bool enabled,
              const Palette& p) {
    const int32_t size = scaled(13, dpi);
    // The box sits at the left, centred vertically: at 96 DPI in a 20-pixel-high client, size is
    // 13, top (20-13)/2 = 3, bottom 16.
    const wl::Rect box{0, (rc.height() - size) / 2, size, (rc.height() - size) / 2 + size};
    const uint32_t edge = enabled ? p.box_border : p.disabled;
    if (is_radio(style)) {
        // Radius is half a pixel under half the size, so the 1-pixel stroke stays inside the box.
        const double cx = box.left + size / 2.0, cy = box.top + size / 2.0, radius = size / 2.0 - 0.5;
        rgb(cr, r.pushed ? p.box_pressed : p.box);
        cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
        cairo_fill_preserve(cr);
        rgb(cr, edge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        if (r.check == checked) {
            rgb(cr, enabled ? p.mark : p.disabled);
            cairo_arc(cr, cx, cy, size * 0.22, 0, 2 * M_PI);
            cairo_fill(cr);
        }
        return;
    }
    fill(cr, box, r.pushed ? p.box_pressed : p.box);
    outline(cr, box, edge);
    rgb(cr, enabled ? p.mark : p.disabled);
    if (r.check == checked) {
        // At least 1.5 pixels: at 96 DPI size/8 is 1.625.
        cairo_set_line_width(cr, std::max(1.5, size / 8.0));
        cairo_move_to(cr, box.left + size * 0.22, box.top + size * 0.5);
        cairo_line_to(cr, box.left + size * 0.42, box.top + size * 0.72);
        cairo_line_to(cr, box.left + size * 0.78, box.top + size * 0.28);
        cairo_stroke(cr);
    } else if (r.check == indeterminate) {
        // The indeterminate mark is a filled square inset 3 scaled pixels on each side.
        const int32_t in = scaled(3, dpi);
        cairo_rectangle(cr, box.left + in, box.top + in, size - 2 * in, size - 2 * in);
        cairo_fill(cr);
    }
}

// Draws the frame with its top line at half a text line, so the label sits across it. The label is
// measured first; the gap runs from the inset to two pixels past the text, but no further than one
// pixel short of the right edge.
void draw_group_box(wl::Hwnd h, cairo_t* cr, const wl::Rect& rc, int32_t dpi, const Palette& p, uint32_t text_rgb) {
    const std::string label = wl::get_window_text(h);
    const Font* font = font_of(h);
    const int32_t line = text::line_height(font);
    const int32_t top = line / 2, inset = scaled(8, dpi);
    wl::Rect text_rect{inset + 2, 0, rc.right - inset, line};
    int32_t gap_from = 0, gap_to = 0;
    if (!label.empty()) {
        wl::Rect m = text_rect;
        text::draw(nullptr, label, m, text::dt::single_line | text::dt::calc_rect, font);
        gap_from = inset, gap_to = std::min(m.right + 2, rc.right - 1);
    }
    // The frame, its top line broken where the label stands.
    rgb(cr, p.frame);
    cairo_set_line_width(cr, 1);
    const double t = top + 0.5, l = 0.5, r = rc.right - 0.5, b = rc.bottom - 0.5;
    // The path starts at the gap's left end, goes left, down, across, up, then back to the gap's
    // right end. With no label both gap ends are 0, so the top line is drawn whole, from right to
    // left.
    if (gap_to > gap_from) {
        cairo_move_to(cr, gap_from, t);
        cairo_line_to(cr, l, t);
    } else {
        cairo_move_to(cr, r, t);
        cairo_line_to(cr, l, t);
    }
    cairo_line_to(cr, l, b);
    cairo_line_to(cr, r, b);
    cairo_line_to(cr, r, t);
    if (gap_to > gap_from) cairo_line_to(cr, gap_to, t);
    cairo_stroke(cr);
    if (label.empty()) return;
    rgb(cr, wl::is_window_enabled(h) ? text_rgb : p.disabled);
    text::draw(cr, label, text_rect, text::dt::single_line | text::dt::end_ellipsis, font);
}

// Paint order is: the parent's colours (boxed kinds and group boxes), then the box or push-button
// face, then the custom-draw question, then the image or label, then the push-button focus
// rectangle. Each send_message may destroy the window, hence the is_window checks and the second
// record lookup.
void paint(wl::Hwnd h, cairo_t* cr) {
    const uint32_t style = wl::get_style(h);
    const wl::Rect rc = wl::get_client_rect(h);
    const int32_t dpi = wl::get_dpi_for_window(h);
    const wl::WindowData* d = wl::window_data(h);
    const Palette& p = d && d->dark ? dark : light;
    const bool enabled = wl::is_window_enabled(h);
    const bool focused = wl::get_focus() == h;
    const wl::Hwnd parent = wl::get_parent(h);
    uint32_t text_rgb = p.text;
    const bool box = boxed(style), group = kind_of(style) == bs::group_box;
    if (box || group) {
        // The parent's colours; without an answer the parent's pixels show.
        ControlColors colors;
        // The parent gets the ControlColors to fill in and the button's handle. A nonzero answer
        // that is not marked transparent fills the client; otherwise nothing is filled and, being
        // see-through, the button shows what lies below.
        const wl::LResult brush = wl::send_message(parent, wl::wm::ctlcolorstatic, wl::WParam(&colors), wl::LParam(h));
        if (!wl::is_window(h)) return;
        if (brush && !colors.transparent) fill(cr, rc, from_bgr(colors.brush_color));
        if (colors.text_set) text_rgb = from_bgr(colors.text);
    }
    if (group) return draw_group_box(h, cr, rc, dpi, p, text_rgb);
    Record& r = record(h);
    if (box) {
        draw_box(cr, style, rc, dpi, r, enabled, p);
    } else {
        // Pressed-looking while the mouse or Space holds it, or while a pushlike box is checked.
        const bool down = r.pushed || ((style & bs::pushlike) && r.check == checked);
        fill(cr, rc, down ? p.face_pressed : p.face);
        const bool accent = enabled && (focused || kind_of(style) == bs::default_push);
        outline(cr, rc, down ? p.border_pressed : accent ? p.accent : p.border);
    }
    // The parent may draw the label itself.
    CustomDraw cd;
    cd.header = {h, 0, nm::customdraw};
    cd.stage = cdds_prepaint;
    cd.cr = cr;
    cd.rect = rc;
    cd.item_state = (enabled ? 0 : cdis_disabled) | (focused ? cdis_focus : 0);
    // Saving around the notification keeps any Cairo state the parent changes away from the label
    // drawing.
    cairo_save(cr);
    const wl::LResult answer = wl::send_message(parent, wl::wm::notify, 0, wl::LParam(&cd));
    cairo_restore(cr);
    if (!wl::is_window(h)) return;
    // The record is looked up again since the notification may have erased it; r may no longer be
    // valid.
    Record* now = find(h);
    if (!now) return;
    wl::Rect label = rc;
    // The box kinds start their label past the box (16 scaled pixels); push buttons inset it 3
    // pixels on every side.
    if (box) label.left += label_offset(dpi);
    else label = {rc.left + 3, rc.top + 3, rc.right - 3, rc.bottom - 3};
    if (!now->images.empty()) {
        // One image per state: normal, hot, pressed, disabled, default, focused hot.
        const size_t i = !enabled ? 3 : now->pushed ? 2 : now->hot ? 1 : kind_of(style) == bs::default_push ? 4 : 0;
        cairo_surface_t* s = now->images[i < now->images.size() ? i : 0];
        // The image is centred, so a 32-wide image in a 100-wide client starts at x = 34.
        const int32_t x = rc.left + (rc.width() - now->image_size.x) / 2, y = rc.top + (rc.height() - now->image_size.y) / 2;
        cairo_set_source_surface(cr, s, x, y);
        // A lone image is dimmed to half alpha when disabled; with more than three images the
        // disabled one is used at full alpha.
        cairo_paint_with_alpha(cr, enabled || now->images.size() > 3 ? 1.0 : 0.5);
    } else if (!(answer & cdrf_skipdefault)) {
        const std::string text_utf8 = wl::get_window_text(h);
        if (!wl::is_window(h)) return;
        const Font* font = font_of(h);
        rgb(cr, enabled ? text_rgb : p.disabled);
        const uint32_t flags = text_flags(style);
        text::draw(cr, text_utf8, label, flags, font);
        if (focused && box && !text_utf8.empty()) {
            // The focus rectangle hugs the label.
            wl::Rect m = label;
            text::draw(nullptr, text_utf8, m, flags | text::dt::calc_rect, font);
            // The measured label's width is capped to the label area. When the label is centred
            // vertically, the rectangle is centred too: label height 20, text 14 gives top
            // label.top + 3.
            const int32_t height = m.height(), width = std::min(m.width(), label.width());
            const int32_t top = (flags & text::dt::vcenter) ? label.top + (label.height() - height) / 2 : m.top;
            focus_rect(cr, {label.left - 1, top - 1, label.left + width + 1, top + height + 1}, text_rgb);
        }
    }
    if (focused && !box) focus_rect(cr, {rc.left + 3, rc.top + 3, rc.right - 3, rc.bottom - 3}, p.text);
}

void notify_parent(wl::Hwnd h, uint32_t code) {
    // The code goes in the high word: clicked (0) gives wParam 0, and double_clicked (5) would
    // give 0x50000.
    wl::send_message(wl::get_parent(h), wl::wm::command, wl::WParam(code) << 16, wl::LParam(h));
}

// The button's own change for a click, then the parent hears of it.
void clicked(wl::Hwnd h) {
    const uint32_t style = wl::get_style(h);
    switch (kind_of(style)) {
    // An indeterminate box counts as not unchecked, so a click takes it to unchecked.
    case bs::auto_checkbox: set_check(h, get_check(h) == unchecked ? checked : unchecked); break;
    case bs::auto_radio:
        // Checked, and the automatic radio buttons beside it unchecked.
        for (wl::Hwnd s : wl::children(wl::get_parent(h)))
            if (s != h && wl::get_class_name(s) == wl::get_class_name(h) && kind_of(wl::get_style(s)) == bs::auto_radio)
                set_check(s, unchecked);
        set_check(h, checked);
        break;
    default: break;  // three-state boxes and plain radio buttons leave their check to the parent
    }
    if (wl::is_window(h)) notify_parent(h, bn::clicked);
}

void set_pushed(wl::Hwnd h, bool pushed) {
    Record& r = record(h);
    // Repaints only on a change, so mouse moves inside an already-pressed button cost nothing.
    if (r.pushed == pushed) return;
    r.pushed = pushed;
    wl::invalidate_rect(h, nullptr, true);
}

bool inside(wl::Hwnd h, wl::LParam lp) {
    // Coordinates are read as signed 16-bit words, so a pointer left of or above the client (low
    // word 0xFFFF becomes -1) falls outside.
    const wl::Point pt{int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)};
    return wl::get_client_rect(h).contains(pt);
}

}  // namespace

// 16 pixels at 96 DPI, 24 at 144.
int32_t label_offset(int32_t dpi) { return scaled(16, dpi); }

wl::LResult window_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    const uint32_t style = wl::get_style(h);
    const bool group = kind_of(style) == bs::group_box;
    switch (m) {
    case wl::wm::create:
        // Check boxes, radio buttons and group boxes show what lies below them.
        if (wl::WindowData* d = wl::window_data(h)) d->see_through = boxed(style) || group;
        record(h);
        break;
    // Erasing destroys the Record, which frees its surfaces.
    case wl::wm::ncdestroy: records.erase(h); break;
    case wl::wm::nchittest:
        // Transparent to hit testing, so clicks on a group frame reach whatever lies under it.
        if (group) return wl::ht_transparent;
        break;
    case wl::wm::paint: {
        wl::PaintStruct ps;
        if (cairo_t* cr = wl::begin_paint(h, ps)) {
            cairo_save(cr);
            paint(h, cr);
            cairo_restore(cr);
        }
        // end_paint is skipped when painting destroyed the window through the parent's messages.
        if (wl::is_window(h)) wl::end_paint(h, ps);
        return 0;
    }
    case wl::wm::erasebkgnd: return 1;  // the paint covers what it needs
    case wl::wm::settext:
    case wl::wm::enable:
    case wl::wm::setfocus:
    case wl::wm::killfocus: {
        // Losing focus while Space holds the button cancels the press without a click.
        if (m == wl::wm::killfocus && find(h) && find(h)->space) {
            find(h)->space = false;
            set_pushed(h, false);
        }
        // These messages change text, enabled state or focus, all of which show in the paint, so
        // the whole button is repainted.
        const wl::LResult r = wl::def_window_proc(h, m, wp, lp);
        wl::invalidate_rect(h, nullptr, true);
        return r;
    }
    case wl::wm::lbuttondown:
    case wl::wm::lbuttondblclk:
        if (group) break;
        // Focusing can destroy the window, so it is checked before capture. A double click presses
        // again like a single one; no double_clicked code is sent here.
        if (wl::get_focus() != h) wl::set_focus(h);
        if (!wl::is_window(h)) return 0;
        wl::set_capture(h);
        set_pushed(h, true);
        return 0;
    case wl::wm::mousemove:
        if (!group) {
            Record& r = record(h);
            // The first move marks the button hot and asks for a leave message. Only images vary
            // with hot, so only then is a repaint needed.
            if (!r.hot) {
                r.hot = true;
                wl::track_mouse_leave(h);
                if (!r.images.empty()) wl::invalidate_rect(h, nullptr, false);
            }
            // While captured, the pressed look follows whether the pointer is inside.
            if (wl::get_capture() == h) set_pushed(h, inside(h, lp));
        }
        return 0;
    case wl::wm::mouseleave:
        if (Record* r = find(h); r && r->hot) {
            r->hot = false;
            if (!r->images.empty()) wl::invalidate_rect(h, nullptr, false);
        }
        return 0;
    case wl::wm::lbuttonup: {
        if (wl::get_capture() != h) return 0;
        // Read before release_capture, since the capture change that follows clears pushed for a
        // mouse press.
        const bool was = record(h).pushed && inside(h, lp);
        wl::release_capture();
        if (!wl::is_window(h)) return 0;
        set_pushed(h, false);
        if (was) clicked(h);
        return 0;
    }
    case wl::wm::capturechanged:
        // A press held by Space survives losing capture.
        if (Record* r = find(h); r && !r->space) set_pushed(h, false);
        return 0;
    case wl::wm::keydown:
        // Bit 30 of lParam marks a key that was already down, so auto-repeat does not press again.
        if (wp == wl::vk::space && !group && !(lp & (1ll << 30))) {
            record(h).space = true;
            set_pushed(h, true);
            return 0;
        }
        break;
    case wl::wm::keyup:
        // Only a Space press that began on this button clicks, and only while it still looks
        // pressed.
        if (wp == wl::vk::space && find(h) && find(h)->space) {
            find(h)->space = false;
            const bool was = find(h)->pushed;
            set_pushed(h, false);
            if (was) clicked(h);
            return 0;
        }
        break;
    case wl::wm::getdlgcode: return 0;
    default: break;
    }
    return wl::def_window_proc(h, m, wp, lp);
}

void set_check(wl::Hwnd h, int32_t state) {
    if (!wl::is_window(h)) return;
    const uint32_t k = kind_of(wl::get_style(h));
    // Only three-state boxes hold the indeterminate state; others take it as checked.
    if (state == indeterminate && k != bs::three_state && k != bs::auto_three_state) state = checked;
    if (state < unchecked || state > indeterminate) state = checked;
    Record& r = record(h);
    if (r.check == state) return;
    r.check = state;
    wl::invalidate_rect(h, nullptr, true);
}

int32_t get_check(wl::Hwnd h) {
    const Record* r = find(h);
    // A window without a record reads as unchecked.
    return r ? r->check : unchecked;
}

int32_t get_state(wl::Hwnd h) {
    const Record* r = find(h);
    if (!r) return 0;
    // Checked, pressed and focused gives 1 | 4 | 8 = 13; 0 without a record.
    return r->check | (r->pushed ? state::pushed : 0) | (wl::get_focus() == h ? state::focus : 0);
}

void click(wl::Hwnd h) {
    // A disabled button neither changes nor notifies.
    if (wl::is_window(h) && wl::is_window_enabled(h)) clicked(h);
}

wl::Point image_size(wl::Hwnd h) {
    const Record* r = find(h);
    return r && !r->images.empty() ? r->image_size : wl::Point{};
}

namespace {

// An image! resized to a size, as a surface of its own; null when it has
// no pixels or Cairo refuses the size.
cairo_surface_t* resized(const Cell& img, int32_t w, int32_t h) {
    // Draws the device bitmap scaled into a new ARGB32 surface: 64x32 to 32x32 scales by 0.5 and
    // 1. A zero-sized source leaves the result transparent. The source surface is released here,
    // so the caller owns only the result.
    if (cell::type_of(img) != type::image || !image::record_of(img) || w <= 0 || h <= 0) return nullptr;
    cairo_surface_t* source = render::device_bitmap(image::record_of(img));
    if (!source) return nullptr;
    const int32_t sw = int32_t(image::width_of(img)), sh = int32_t(image::height_of(img));
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(out);
    if (sw > 0 && sh > 0) {
        cairo_scale(cr, double(w) / sw, double(h) / sh);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(source);
    // A surface Cairo could not make reports an error status and is discarded.
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(out);
        return nullptr;
    }
    return out;
}

}  // namespace

// The old surfaces go first. A lone image gives its own size. For a block, the cells from its head
// are copied: an image followed by a pair! takes the pair as the size, and otherwise the face's
// size (pair! or point2D!) is used; non-images are then dropped.
void set_image(wl::Hwnd h, const Cell& face) {
    if (!wl::is_window(h)) return;
    Record& r = record(h);
    r.drop_images();
    const Cell* field = face::field(face, face::image);
    const Cell value = field ? *field : Cell{};
    std::vector<Cell> images;
    int32_t w = 0, ht = 0;
    if (cell::type_of(value) == type::image) {
        images.push_back(value);
        w = int32_t(image::width_of(value)), ht = int32_t(image::height_of(value));
    } else if (cell::type_of(value) == type::block) {
        const i32 head = cell::head_index(value), end = series::abs_length_q(value);
        for (i32 i = head; i < end; i++) images.push_back(*block::rs_abs_at(value, i));
        if (images.size() == 2 && cell::type_of(images[0]) == type::image && cell::type_of(images[1]) == type::pair) {
            w = pair::x_of(images[1]), ht = pair::y_of(images[1]);
            images.pop_back();
        } else {
            const Cell* size = face::field(face, face::size);
            if (size && cell::type_of(*size) == type::pair) w = pair::x_of(*size), ht = pair::y_of(*size);
            else if (size && cell::type_of(*size) == type::point2D)
                w = int32_t(point::get(*size, 0)), ht = int32_t(point::get(*size, 1));
        }
        std::erase_if(images, [](const Cell& c) { return cell::type_of(c) != type::image; });
    }
    // With no usable image or a non-positive size, the bitmap style is cleared and the label shows
    // again.
    if (images.empty() || w <= 0 || ht <= 0) {
        wl::set_style(h, wl::get_style(h) & ~bs::bitmap);
        wl::invalidate_rect(h, nullptr, true);
        return;
    }
    // One image, or six: each state's own, the first standing in for missing ones.
    const size_t count = images.size() < 2 ? 1 : 6;
    for (size_t i = 0; i < count; i++) {
        cairo_surface_t* s = resized(images[i < images.size() ? i : 0], w, ht);
        if (!s) {
            r.drop_images();
            break;
        }
        r.images.push_back(s);
    }
    if (!r.images.empty()) r.image_size = {w, ht};
    wl::set_style(h, r.images.empty() ? wl::get_style(h) & ~bs::bitmap : wl::get_style(h) | bs::bitmap);
    wl::invalidate_rect(h, nullptr, true);
}

}  // namespace oru::gui::button
