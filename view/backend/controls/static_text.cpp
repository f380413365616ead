// Static text: painting the window's text with the text helper in the
// placement its style bits give.
#include "view/backend/controls/static_text.h"

#include "view/backend/controls/text.h"
#include "view/backend/init.h"
#include "view/backend/window_proc.h"

#include <cairo.h>

namespace oru::gui::static_text {

namespace {

// Takes 0xRRGGBB.
void rgb(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}
// Swaps the first and third bytes, turning the BGR order the colour fields use into 0xRRGGBB.
uint32_t from_bgr(uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); }

uint32_t text_flags(uint32_t style) {
    using namespace text::dt;
    // Right wins over center, left otherwise; lines wrap only when neither center_image nor
    // end_ellipsis forces a single line.
    uint32_t f = (style & ss::right) ? right : (style & ss::center) ? center : left;
    if (style & ss::no_prefix) f |= no_prefix;
    if (style & ss::center_image) f |= vcenter | single_line;
    if (style & ss::end_ellipsis) f |= end_ellipsis | single_line;
    if (!(f & single_line)) f |= word_break;
    return f;
}

void paint(wl::Hwnd h, cairo_t* cr) {
    const wl::WindowData* d = wl::window_data(h);
    const bool dark = d && d->dark;
    uint32_t text_rgb = dark ? 0xFFFFFF : 0x000000;
    ControlColors colors;
    // The parent fills `colors` in answer; its handling may destroy the control, so liveness is
    // checked before drawing.
    const wl::LResult brush =
        wl::send_message(wl::get_parent(h), wl::wm::ctlcolorstatic, wl::WParam(&colors), wl::LParam(h));
    if (!wl::is_window(h)) return;
    const wl::Rect rc = wl::get_client_rect(h);
    // The background is filled only when the parent returned a brush and did not ask for
    // transparency.
    if (brush && !colors.transparent) {
        rgb(cr, from_bgr(colors.brush_color));
        cairo_rectangle(cr, rc.left, rc.top, rc.width(), rc.height());
        cairo_fill(cr);
    }
    if (colors.text_set) text_rgb = from_bgr(colors.text);
    const std::string label = wl::get_window_text(h);
    if (!wl::is_window(h) || label.empty()) return;
    // The font object, or null when the window reports none, is handed on to text::draw.
    const auto* counted = reinterpret_cast<wl::Counted*>(wl::send_message(h, wl::wm::getfont));
    const Font* font = counted ? static_cast<const Font*>(static_cast<const NativeObject*>(counted)) : nullptr;
    // Disabled text is drawn in a fixed grey, lighter in dark mode.
    rgb(cr, wl::is_window_enabled(h) ? text_rgb : (dark ? 0x7A7A7A : 0x6D6D6D));
    wl::Rect r = rc;
    text::draw(cr, label, r, text_flags(wl::get_style(h)), font);
}

}  // namespace

wl::LResult window_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    switch (m) {
    case wl::wm::create:
        // Marked see-through at creation; nchittest also answers transparent, so presses go to
        // what lies beneath.
        if (wl::WindowData* d = wl::window_data(h)) d->see_through = true;
        break;
    case wl::wm::nchittest: return wl::ht_transparent;
    case wl::wm::paint: {
        wl::PaintStruct ps;
        if (cairo_t* cr = wl::begin_paint(h, ps)) {
            cairo_save(cr);
            paint(h, cr);
            cairo_restore(cr);
        }
        // end_paint is skipped when painting destroyed the window.
        if (wl::is_window(h)) wl::end_paint(h, ps);
        return 0;
    }
    case wl::wm::erasebkgnd: return 1;
    case wl::wm::settext:
    case wl::wm::enable: {
        // Default handling runs first so the new text or state is stored before the repaint with
        // erase.
        const wl::LResult r = wl::def_window_proc(h, m, wp, lp);
        wl::invalidate_rect(h, nullptr, true);
        return r;
    }
    default: break;
    }
    return wl::def_window_proc(h, m, wp, lp);
}

}  // namespace oru::gui::static_text
