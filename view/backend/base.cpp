// Base windows and layered rendering.
#include "view/backend/base.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/series.h"
#include "runtime/resources.h"
#include "runtime/stack.h"
#include "view/backend/classes.h"
#include "view/backend/controls/caret.h"
#include "view/backend/draw/pass.h"
#include "view/backend/face_access.h"
#include "view/backend/face_types.h"
#include "view/backend/utils.h"
#include "view/backend/view_values.h"
#include "view/backend/views.h"
#include "view/backend/render/device.h"
#include "view/backend/events.h"
#include "view/backend/font.h"
#include "view/backend/init.h"
#include "view/backend/window_proc.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace oru::gui {

namespace {

// Whether a face's window must be layered: a base or rich-text face with a
// transparent colour, a borderless window face with a see-through one.
bool wants_layered(const Cell& face) {
    // The switch on the face's kind decides it: base and rich-text faces, and window faces, can
    // want a layered window, and every other kind answers false.
    switch (kind_of(face)) {
    case Kind::base:
    // For base and rich-text faces a transparent colour is enough.
    case Kind::rich_text: return transparent_q(value(face, face::color));
    case Kind::window:
        // A window face needs both the no_border flag and a see-through colour, so a bordered
        // window face is never layered by its colour.
        return (get_flags(value(face, face::flags)) & face_flag::no_border) &&
               transparent_color_q(value(face, face::color));
    default: return false;
    }
}

}  // namespace

// Resets the window's slots for this face. Any native pointer, resources and render record from an
// earlier use of the window are dropped first, so starting again on an existing window keeps none
// of its old state.
void init_base_window(wl::Hwnd h, wl::Hwnd parent, const Cell& face_in, bool layered, int32_t size_bits) {
    // The mark pops what is pushed below on every return, including the early one when the options
    // are no block of pairs.
    stack::Mark mark;
    // The face is copied onto the stack and used through that slot from here on.
    Cell* face = stack::push(face_in);
    if (wl::WindowData* d = wl::window_data(h)) {
        d->native = nullptr;
        release(static_cast<NativeObject*>(d->resources));
        d->resources = nullptr;
        render::free_render_record(h);
    }
    wl::set_long(h, slot::size_kind, size_bits);
    // frame_offsets holds the parent's handle, narrowed to 32 bits; layout and sizing start at 0,
    // and sizing is set again below only for a caret face.
    wl::set_long(h, slot::frame_offsets, int32_t(parent));
    wl::set_long(h, slot::layout, 0);
    wl::set_long(h, slot::sizing, 0);
    if (layered) {
        // A layered window is rendered at once and records no client position.
        render_layered(h, *face);
    } else {
        const wl::Rect r = wl::get_window_rect(h);
        const wl::Point at = parent ? wl::screen_to_client(parent, {r.left, r.top}) : wl::Point{r.left, r.top};
        // The position relative to the parent is packed into one slot, y in the high 16 bits and x
        // in the low 16: x 10, y 20 gives 0x0014000A. Coordinates beyond 16 bits keep only their
        // low 16 bits.
        wl::set_long(h, slot::client_pos, int32_t((uint32_t(at.y) << 16) | (uint32_t(at.x) & 0xFFFF)));
    }
    // A caret face: the system caret lives in its owner's window.
    const Cell options = value(*face, face::options);
    // Options are read as word and value pairs; anything but a block of even length skips the
    // caret handling.
    if (cell::type_of(options) != type::block || block::rs_length_q(options) % 2 != 0) return;
    // Steps by twos from the block's head and stops before a word with no value after it.
    for (i32 i = cell::head_index(options); i + 1 < series::abs_length_q(options); i += 2) {
        if (!word_is(*block::rs_abs_at(options, i), "caret")) continue;
        const wl::Hwnd owner = face_handle(*block::rs_abs_at(options, i + 1));
        // A caret face gets bit 0x2 added to its size bits, and sizing then holds its owner's
        // handle in place of 0.
        wl::set_long(h, slot::size_kind, wl::get_long(h, slot::size_kind) | 0x2);
        wl::set_long(h, slot::sizing, int32_t(owner));
        // Made disabled (or hidden), the caret face's window starts hidden.
        if (caret::shown(*face)) caret::show(h, *face);
        else wl::show_window(h, wl::sw::hide);
    }
}

void repaint(wl::Hwnd h, const Cell& face_in) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    // A window that is not yet layered either stays plain and is only invalidated, background
    // erased, or is switched to layered here.
    if (!(wl::get_ex_style(h) & wl::ws_ex::layered)) {
        if (!wants_layered(*face)) {
            wl::invalidate_rect(h, nullptr, true);
            return;
        }
        // The style changes in place: the window keeps its children, its
        // place among its siblings and its face.
        wl::set_ex_style(h, wl::get_ex_style(h) | wl::ws_ex::layered);
    }
    // Reached both for windows already layered and for ones just switched; render_layered limits
    // how often it actually renders.
    render_layered(h, *face);
}

Cell* base_image(wl::Hwnd h, const Cell& face_in) {
    if (!wl::is_window(h)) return nullptr;
    // The top is saved rather than marked, so that once the face and the image slot are dropped
    // the image can be pushed again where the caller's top was.
    Cell* const saved = stack::top;
    Cell* face = stack::push(face_in);
    const wl::Rect r = wl::get_window_rect(h);
    // A new image, clear: what the face does not paint stays see-through.
    Cell* img = stack::push(none::value);
    const u8 clear[4] = {0, 0, 0, 255};
    const Cell colour = tuple::make(clear, 4);
    // A negative width or height from the window rect becomes 0, giving an empty image.
    const u32 w = u32(std::max(r.width(), 0)), ht = u32(std::max(r.height(), 0));
    image::make_at(*img, image_backend::create_bitmap(w, ht, nullptr, nullptr, &colour), w, ht);
    // Nothing is drawn on an empty image, but the image is still returned.
    if (w && ht) draw::do_draw(h, img, value(*face, face::draw), false, false, true, true);
    const Cell result = *img;
    // The face and the first image slot are popped; the caller gets exactly one pushed cell.
    stack::top = saved;
    return stack::push(result);
}



namespace {

// The timer id of the deferred render; layered_resized and render_layered both set this same id on
// the window.
constexpr uint64_t layered_timer = 0x4C41;  // a window's own timer id, beside the face timer 1
// 16.6 ms in nanoseconds, the least gap between two renders of one window.
constexpr int64_t frame_ns = 16'600'000;    // layered windows render at most 60 times a second

// When each layered window was rendered last.
std::unordered_map<wl::Hwnd, int64_t> rendered_at;

// The timer is killed before rendering, so each set fires once. A window whose face is no longer
// an object just loses its pending render.
void layered_tick(wl::Hwnd h, uint32_t, uint64_t id, uint32_t) {
    wl::kill_timer(h, id);
    const Cell* f = window_face(h);
    if (f && cell::type_of(*f) == type::object) render_layered(h, *f);
}

// The face's look rendered off-screen (its draw block, or its background
// and text) and handed to the window layer.
bool render_now(wl::Hwnd h, const Cell& face) {
    // Restoring the top drops the image base_image pushed once its surface has been handed over.
    Cell* const saved = stack::top;
    Cell* img = base_image(h, face);
    // With no image or no surface nothing is handed over and the result is false.
    cairo_surface_t* pixels = img ? image_surface(*img) : nullptr;
    const bool shown = pixels && wl::update_layered_window(h, pixels);
    if (pixels) cairo_surface_destroy(pixels);
    stack::top = saved;
    return shown;
}

}  // namespace

bool render_layered(wl::Hwnd h, const Cell& face) {
    if (!wl::is_window(h)) return false;
    // Too soon after the last: once more when its frame is due, not lost.
    const int64_t now = wl::clock().now_ns();
    if (auto it = rendered_at.find(h); it != rendered_at.end() && now - it->second < frame_ns) {
        wl::set_timer(h, layered_timer, uint32_t((frame_ns - (now - it->second)) / 1'000'000) + 1, layered_tick);
        return false;
    }
    // The time is stored before rendering, so a render that fails still counts toward the limit.
    rendered_at[h] = now;
    return render_now(h, face);
}


// --- The base window procedure -----------------------------------------------

namespace {

constexpr uint32_t wm_ime_setcontext = 0x0281;
// Returned for mouseactivate by layered and internal windows.
constexpr wl::LResult ma_noactivate = 3;
// The size_kind bit that makes a base window track input-method messages in ime().
constexpr int32_t wants_ime = 0x8;

// The input method's state of base windows: the window whose context is
// kept, and the font a composition is shown in (X11 shows no composition
// window of its own, so the font is only kept for whoever shows one).
wl::Hwnd ime_window = 0;
// Holds one reference, taken in keep_ime_font and given up when another font replaces it.
Font* ime_font = nullptr;

// The new font's reference is taken before the old one is released, so keeping the font already
// held never drops its count to zero in between.
void keep_ime_font(Font* f) {
    if (f) f->add_ref();
    release(ime_font);
    ime_font = f;
}

// Presses hold the mouse while the count is above 0. A count left from a
// capture taken away elsewhere starts again from 0.
wl::LResult press(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    wl::WindowData* d = wl::window_data(h);
    if (!d) return 0;
    // When this window no longer has the capture, the count from before starts again at 0.
    if (wl::get_capture() != h) d->captures = 0;
    if (m == wl::wm::lbuttondown) {
        // Only the first press takes the capture and is swallowed; later ones go to the default
        // procedure. Example: down, down, up, up moves the count 1, 2, 1, 0, and the capture is
        // released at 0.
        if (d->captures++ == 0) {
            wl::set_capture(h);
            return 0;
        }
        return wl::def_window_proc(h, m, wp, lp);
    }
    // A release with a count of 0 is not swallowed and goes to the default procedure.
    if (d->captures >= 1) {
        if (--d->captures == 0) wl::release_capture();
        return 0;
    }
    return wl::def_window_proc(h, m, wp, lp);
}

wl::LResult own_scroll(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    // Only a zero lparam becomes a scroll event of the face; any other goes to the default
    // procedure.
    if (lp) return wl::def_window_proc(h, m, wp, lp);
    // Starting from fallback_message gives the fields not set here that message's values.
    wl::Msg rec = fallback_message();
    rec.hwnd = h;
    rec.message = m;
    rec.wparam = wp;
    make_event(rec, 0, evt::scroll);
    return 0;
}

wl::LResult ime(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    if (wl::get_long(h, slot::size_kind) & wants_ime) {
        if (m == wm_ime_setcontext) {
            // A non-zero wparam makes this window the one kept; a zero one clears the kept window
            // only when it is this one, so another window's context is left alone.
            ime_window = wp ? h : (ime_window == h ? 0 : ime_window);
        } else if (m == wl::wm::ime_startcomposition) {
            input_state().ime_composing = true;
            const Cell* f = window_face(h);
            const Cell font = f ? value(*f, face::font) : Cell{};
            // The face's font, scaled, replaces the one kept before; a face without a font object
            // leaves the old one.
            if (f && cell::type_of(font) == type::object) keep_ime_font(scaled_font(font));
        } else if (m == wl::wm::ime_endcomposition) {
            input_state().ime_composing = false;
        }
    }
    // Every message, recorded or not, still reaches the default procedure.
    return wl::def_window_proc(h, m, wp, lp);
}

}  // namespace

// The paint of a base window: its draw block, or a `drawing` event, on a
// draw pass (a paint asked for while one runs is put off until it ends). A
// layered one shows what it was rendered to: the window layer blends it.
void paint_base(wl::Hwnd h) {
    // For a layered window the paint only begins and ends, so the region is validated; its pixels
    // come from render_layered.
    if (wl::get_ex_style(h) & wl::ws_ex::layered) {
        wl::PaintStruct ps;
        wl::begin_paint(h, ps);
        wl::end_paint(h, ps);
        return;
    }
    draw::paint_window(h);
}

wl::LResult base_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    // For a window that is no backend window only WM_DESTROY is acted on, so its tables are still
    // cleared.
    if (!backend_window(h)) {
        if (m == wl::wm::destroy) release_window(h);
        return wl::def_window_proc(h, m, wp, lp);
    }
    switch (m) {
    case wl::wm::destroy:
        release_window(h);
        return wl::def_window_proc(h, m, wp, lp);
    case wl::wm::size: {
        const wl::WindowData* d = wl::window_data(h);
        // The lparam carries width in the low 16 bits and height in the high 16: 0x01E00280 gives
        // 640 by 480.
        if (d && d->render && proc_hooks.render_resized)
            proc_hooks.render_resized(h, int32_t(uint32_t(lp) & 0xFFFF), int32_t((uint32_t(lp) >> 16) & 0xFFFF));
        // A layered window is rendered again on a timer rather than at every size message.
        if (wl::get_ex_style(h) & wl::ws_ex::layered) layered_resized(h);
        else wl::invalidate_rect(h, nullptr, true);
        return 0;
    }
    case wl::wm::paint:
    case wl::wm::displaychange:
    case wl::wm::print:
    case wl::wm::printclient:
        paint_base(h);
        return 0;
    case wl::wm::erasebkgnd: return 1;  // the paint draws every pixel
    case wl::wm::setcursor: {
        // The cursor slot read is the one of the window in wparam. A negative value has its top
        // bit set, and its low 31 bits name the cursor shown.
        const int32_t cursor = wl::get_long(wl::Hwnd(wp), slot::cursor);
        if (cursor < 0) {
            wl::set_cursor(wl::Cursor(uint32_t(cursor) & 0x7FFFFFFF));
            return 1;
        }
        return wl::def_window_proc(h, m, wp, lp);
    }
    case wl::wm::mouseactivate:
        if (wl::get_ex_style(h) & wl::ws_ex::layered) {
            // Clicking a layered window activates its root window instead of the layered one.
            wl::set_active_window(wl::get_root(h));
            return ma_noactivate;
        }
        return wl::def_window_proc(h, m, wp, lp);
    case wl::wm::nchittest: {
        // The default hit test decides; the slot then keeps the cursor's low 31 bits, with
        // cursor_over_base added only when the hit is the client area.
        const wl::LResult hit = wl::def_window_proc(h, m, wp, lp);
        // Its cursor shows over the client area only.
        if (const int32_t cursor = wl::get_long(h, slot::cursor)) {
            const uint32_t c = uint32_t(cursor) & 0x7FFFFFFF;
            wl::set_long(h, slot::cursor, int32_t(hit == wl::ht_client ? (c | cursor_over_base) : c));
        }
        return hit;
    }
    case wl::wm::command: process_command(h, m, wp, lp); return 0;
    case wl::wm::hscroll:
    case wl::wm::vscroll: return own_scroll(h, m, wp, lp);
    case wl::wm::menuselect:
        // A wparam of exactly 0xFFFF0000 leaves the recorded menu item and handle as they were;
        // any other stores the low 16 bits as the item and lparam as the handle.
        if (uint32_t(wp) != 0xFFFF0000u) {
            input_state().menu_item = int16_t(wp & 0xFFFF);
            input_state().menu_handle = uint64_t(lp);
        }
        return 0;
    case wl::wm::lbuttondown:
    case wl::wm::lbuttonup: return press(h, m, wp, lp);
    // Every message not listed above passes through ime().
    default: return ime(h, m, wp, lp);
    }
}

wl::LResult base_internal_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    switch (m) {
    case wl::wm::destroy:
        release_window(h);
        return wl::def_window_proc(h, m, wp, lp);
    case wl::wm::erasebkgnd: {
        // The wparam carries the cairo context; with none, nothing is drawn but the background
        // still counts as erased.
        cairo_t* cr = reinterpret_cast<cairo_t*>(wp);
        if (cr) {
            const uint32_t c = backend().panel_color;
            const wl::Rect r = wl::get_client_rect(h);
            cairo_save(cr);
            // panel_color keeps red in its low byte and blue in bits 16 to 23: 0x00FF8000 gives
            // red 0, green 0x80, blue 0xFF.
            cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
            cairo_rectangle(cr, 0, 0, r.width(), r.height());
            cairo_fill(cr);
            cairo_restore(cr);
        }
        return 1;
    }
    case wl::wm::mouseactivate: return ma_noactivate;
    // Internal windows answer ht_transparent for every point.
    case wl::wm::nchittest: return wl::ht_transparent;
    default: return wl::def_window_proc(h, m, wp, lp);
    }
}

void forget_windows() {
    // The tables are cleared outright, since no WM_DESTROY reaches the base procedure at shutdown.
    rendered_at.clear();
    draw::forget_all_inks();
    ime_window = 0;
}

void release_window(wl::Hwnd h) {
    // The per-window tables are cleared first, even for a window without window data.
    rendered_at.erase(h);
    draw::forget_ink(h);
    if (ime_window == h) ime_window = 0;
    wl::WindowData* d = wl::window_data(h);
    if (!d) return;
    render::free_render_record(h);
    if (wl::get_long(h, slot::size_kind) & 0x8) caret::hide(h);
    // Destroyed under its face (its parent went first): the face slot goes.
    if (const int32_t n = wl::get_long(h, wc_offset)) {
        const bool in_table = window_face(h) != nullptr;
        wl::set_long(h, wc_offset, 0);
        if (in_table) slot_table::free(n);
    }
}

// Each resize sets the same timer id again, so the render follows 16 ms after the last size.
void layered_resized(wl::Hwnd h) { wl::set_timer(h, layered_timer, 16, layered_tick); }

// --- Backgrounds and text -----------------------------------------------------------

void draw_base_text(const Cell& face_in, cairo_t* cr, const wl::Rect& r) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    const Cell text = value(*face, face::text);
    // Text that is not a string draws nothing.
    if (cell::type_of(text) != type::string) return;
    const std::string utf8_text = utf8(text);
    const Cell font = value(*face, face::font);
    Font* f = cell::type_of(font) == type::object ? get_font(*face, font) : nullptr;
    // A face without a font object, or one get_font cannot give, falls back to the backend's
    // default font.
    if (!f) f = backend().default_font;
    uint32_t color = backend().text_color;
    const Cell fc = cell::type_of(font) == type::object ? value(font, font_slot::color) : Cell{};
    // Only a tuple as the font's colour replaces the system text colour; its top byte is masked
    // off.
    if (cell::type_of(fc) == type::tuple) color = tuple_to_colorref(fc) & 0xFFFFFF;
    const uint32_t flags = get_para_flags(Kind::base, value(*face, face::para));
    // Bits 0 and 1 give across (1 centre, 2 right, else left), bits 2 and 3 give down (1 middle, 2
    // bottom, else top).
    const uint32_t across = flags & 3, down = (flags >> 2) & 3;
    cairo_save(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    if (f) {
        pango_layout_set_font_description(layout, f->description);
        // The attribute list is unreferenced once set; the layout keeps its own reference.
        if (PangoAttrList* attrs = f->attributes()) {
            pango_layout_set_attributes(layout, attrs);
            pango_attr_list_unref(attrs);
        }
        // Desktop antialiasing leaves the context's options untouched; otherwise gray or subpixel
        // is forced, and context_changed makes the layout take it up.
        if (f->antialias != Font::Antialias::desktop) {
            cairo_font_options_t* o = cairo_font_options_create();
            cairo_font_options_set_antialias(
                o, f->antialias == Font::Antialias::gray ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_SUBPIXEL);
            pango_cairo_context_set_font_options(pango_layout_get_context(layout), o);
            cairo_font_options_destroy(o);
            pango_layout_context_changed(layout);
        }
    }
    pango_layout_set_text(layout, utf8_text.data(), int(utf8_text.size()));
    if (flags & para_wrap) {
        // Wrapped text breaks at the rectangle's width and Pango aligns each line within it.
        pango_layout_set_width(layout, r.width() * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, across == 1 ? PANGO_ALIGN_CENTER : across == 2 ? PANGO_ALIGN_RIGHT
                                                                                          : PANGO_ALIGN_LEFT);
    } else {
        pango_layout_set_alignment(layout, across == 1 ? PANGO_ALIGN_CENTER : across == 2 ? PANGO_ALIGN_RIGHT
                                                                                          : PANGO_ALIGN_LEFT);
    }
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    double x = r.left, y = r.top;
    // Unwrapped text is placed by its logical width: text 80 wide in a 200-wide rectangle,
    // centred, starts 60 pixels in; logical.x is subtracted so the ink starts at x.
    if (!(flags & para_wrap)) {
        if (across == 1) x += (r.width() - logical.width) / 2.0;
        else if (across == 2) x += r.width() - logical.width;
        x -= logical.x;
    }
    // Vertical placement applies with or without wrapping; text taller than the rectangle gets a
    // negative offset and the clip cuts it.
    if (down == 1) y += (r.height() - logical.height) / 2.0;
    else if (down == 2) y += r.height() - logical.height;
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_clip(cr);
    cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
    // Moves to whole pixels, so centred text is not drawn across pixel boundaries.
    cairo_move_to(cr, std::floor(x), std::floor(y));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
}

bool paint_background(wl::Hwnd h, cairo_t* cr) {
    if (!cr) return false;
    // The background fill comes first; without a face object its result is the whole answer.
    bool painted = fill_background(h, cr);
    const Cell* held = window_face(h);
    if (!held || cell::type_of(*held) != type::object) return painted;
    stack::Mark mark;
    Cell* face = stack::push(*held);
    const wl::Rect r = wl::get_client_rect(h);
    if (cairo_surface_t* img = image_surface(value(*face, face::image))) {
        const int w = cairo_image_surface_get_width(img), ht = cairo_image_surface_get_height(img);
        if (w > 0 && ht > 0 && !r.empty()) {
            cairo_save(cr);
            cairo_rectangle(cr, 0, 0, r.width(), r.height());
            cairo_clip(cr);
            // The image is stretched to the client area without keeping its shape: 100 by 50 on
            // 200 by 200 scales by 2 across and 4 down.
            cairo_scale(cr, double(r.width()) / w, double(r.height()) / ht);
            cairo_set_source_surface(cr, img, 0, 0);
            // The edges keep their own colour, not a blend with what lies outside.
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            cairo_paint(cr);
            cairo_restore(cr);
            painted = true;
        }
        cairo_surface_destroy(img);
    }
    // Only a base face, not a rich-text one, gets its text drawn here.
    if (kind_of(*face) == Kind::base && cell::type_of(value(*face, face::text)) == type::string) {
        draw_base_text(*face, cr, r);
        painted = true;
    }
    return painted;
}

}  // namespace oru::gui
