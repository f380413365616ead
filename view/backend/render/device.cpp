// The render device, font options, colours and window render records; see
// device.h.
#include "view/backend/render/device.h"

#include "view/backend/render/resources.h"

#include "runtime/system.h"
#include "view/backend/wl/x11.h"

#include <algorithm>
#include <cstring>

namespace oru::gui::render {

namespace {

// The device that device() makes on its first call; nothing here deletes it, so it lives until the
// process ends.
Device* the_device = nullptr;

// The release installed into the window layer by install(): it deletes a window's render slot as
// the RenderRecord that get_render_record stored there, which runs ~RenderRecord.
void release_record(void* render) { delete static_cast<RenderRecord*>(render); }

}  // namespace

Device& device() {
    if (the_device) return *the_device;
    auto* d = new Device;
    // A map of our own: the default one is shared with anything else in the
    // process that uses Pango, and follows its settings.
    d->font_map = pango_cairo_font_map_new();
    d->context = pango_font_map_create_context(d->font_map);
    d->language = pango_language_get_default();
    pango_context_set_language(d->context, d->language);
    pango_cairo_context_set_resolution(d->context, 96.0);
    the_device = d;
    return *d;
}

cairo_font_options_t* font_options(bool window) {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    // Images (window false), and windows while the window layer is not running, keep plain gray
    // antialiasing. The Xft settings are read only for a window on a running layer.
    if (!window || !wl::running()) return o;
    const wl::x11::FontSettings x = wl::x11::font_settings(wl::port());
    if (x.antialias == 0) {
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_NONE);
    } else if (x.rgba >= 1 && x.rgba <= 4) {
        static const cairo_subpixel_order_t orders[] = {CAIRO_SUBPIXEL_ORDER_DEFAULT, CAIRO_SUBPIXEL_ORDER_RGB,
                                                         CAIRO_SUBPIXEL_ORDER_BGR, CAIRO_SUBPIXEL_ORDER_VRGB,
                                                         CAIRO_SUBPIXEL_ORDER_VBGR};
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_SUBPIXEL);
        cairo_font_options_set_subpixel_order(o, orders[x.rgba]);
    }
    // Hinting 0 turns hinting off whatever hint_style says. Otherwise a hint_style of 0 or more
    // indexes the styles, e.g. 1 gives slight hinting.
    if (x.hinting == 0) {
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    } else if (x.hint_style >= 0) {
        static const cairo_hint_style_t styles[] = {CAIRO_HINT_STYLE_NONE, CAIRO_HINT_STYLE_SLIGHT,
                                                     CAIRO_HINT_STYLE_MEDIUM, CAIRO_HINT_STYLE_FULL};
        cairo_font_options_set_hint_style(o, styles[x.hint_style]);
    }
    return o;
}

// For example, 0x80FF0000 gives r 0, g 0, b 1 and a (255 - 128) / 255 ≈ 0.498, so a top byte of 0
// is fully opaque.
Rgba to_rgba(uint32_t c) {
    return {(c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0, (255 - (c >> 24)) / 255.0};
}

// Each cached pattern holds the one reference that solid_pattern took for the cache. Destroying
// them drops only that share; callers still holding a pattern keep theirs.
RenderRecord::~RenderRecord() {
    for (int32_t i = 0; i < brushes.count; i++) cairo_pattern_destroy(static_cast<cairo_pattern_t*>(brushes.pairs[i].value));
    brushes.count = 0;
    if (read_back) cairo_surface_destroy(read_back);
}

// A cache hit adds a reference for the caller and leaves the cache's own. On a miss the created
// pattern's reference goes to the caller, and when add accepts the colour a second reference is
// taken for the cache.
cairo_pattern_t* solid_pattern(RenderRecord* record, uint32_t colour) {
    if (record)
        if (void* found = record->brushes.find(colour))
            return cairo_pattern_reference(static_cast<cairo_pattern_t*>(found));
    const Rgba c = to_rgba(colour);
    cairo_pattern_t* p = cairo_pattern_create_rgba(c.r, c.g, c.b, c.a);
    if (record && record->brushes.add(colour, p)) cairo_pattern_reference(p);
    return p;
}

// The size comes from the client rect only when the record is made; after that, render_resized
// keeps width and height current.
RenderRecord* get_render_record(wl::Hwnd h) {
    wl::WindowData* d = wl::window_data(h);
    if (!d) return nullptr;
    if (!d->render) {
        auto* r = new RenderRecord;
        const wl::Rect c = wl::get_client_rect(h);
        r->width = c.width();
        r->height = c.height();
        d->render = r;
    }
    return static_cast<RenderRecord*>(d->render);
}

void free_render_record(wl::Hwnd h) {
    wl::WindowData* d = wl::window_data(h);
    if (!d || !d->render) return;
    delete static_cast<RenderRecord*>(d->render);
    d->render = nullptr;
}

void render_resized(wl::Hwnd h, int32_t width, int32_t height) {
    wl::WindowData* d = wl::window_data(h);
    if (!d || !d->render) return;
    auto* r = static_cast<RenderRecord*>(d->render);
    // The old copy is dropped because its size no longer matches; read_back makes a new one on its
    // next call. The size is stored even above 32767: only the message marks it.
    if (r->read_back) cairo_surface_destroy(r->read_back);
    r->read_back = nullptr;
    r->width = width;
    r->height = height;
    if (width > 32767 || height > 32767) {
        TypedItem line{TypedItem::text, {}};
        line.s = "resizing failed";
        print_line_typed(1, &line);
    }
}

cairo_surface_t* read_back(wl::Hwnd h) {
    wl::WindowData* d = wl::window_data(h);
    if (!d || !d->render) return nullptr;
    auto* r = static_cast<RenderRecord*>(d->render);
    const wl::Rect client = wl::get_client_rect(h);
    cairo_surface_t* buffer = wl::surface(h);
    if (!buffer || client.empty()) return nullptr;
    const int32_t w = client.width(), ht = client.height();
    // The copy is kept between calls and remade only when the client size changed, e.g. a 200x100
    // copy is replaced when the client becomes 200x120.
    if (r->read_back && (cairo_image_surface_get_width(r->read_back) != w ||
                         cairo_image_surface_get_height(r->read_back) != ht)) {
        cairo_surface_destroy(r->read_back);
        r->read_back = nullptr;
    }
    if (!r->read_back) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, ht);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return nullptr;
        }
        r->read_back = s;
    }
    // The window's client origin in its top-level's buffer.
    const wl::Hwnd top = wl::get_root(h);
    // At is the client origin in the top-level's coordinates. Offsetting the source by minus that
    // point puts it at (0, 0), e.g. an origin at (10, 20) copies buffer pixel (10, 20) to the
    // copy's (0, 0).
    const wl::Point at = wl::map_window_points(h, top, {0, 0});
    cairo_t* cr = cairo_create(r->read_back);
    // SOURCE replaces the copy's pixels, alpha included, instead of blending the buffer over what
    // the copy held before.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, buffer, -at.x, -at.y);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The flush finishes Cairo's drawing, so callers that read the image data directly see the new
    // pixels.
    cairo_surface_flush(r->read_back);
    return r->read_back;
}

void install() {
    wl::set_render_release(release_record);
    // Installing runs at a runtime's start, so the references that fonts of an ended runtime kept
    // are released here.
    release_formats_of_ended_runtimes();
}

}  // namespace oru::gui::render
