// The rest of a face's native life: the first showing of a window,
// stacking a pane, moving a face between parents, repainting on request,
// capturing a face's pixels, and tearing a face tree down.
//
// A torn-down face loses its window at once for the eye (hidden), its
// timer, its place in its font's and para's users and its face slot; the
// window itself goes when the posted WM_CLOSE is handled, taking its
// children with it.
#include "view/backend/views.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/resources.h"
#include "runtime/stack.h"
#include "view/backend/base.h"
#include "view/backend/classes.h"
#include "view/backend/camera.h"
#include "view/backend/dpi.h"
#include "view/backend/events.h"
#include "view/backend/face_access.h"
#include "view/backend/font.h"
#include "view/backend/utils.h"
#include "view/backend/view_values.h"

#include <cairo.h>

#include <algorithm>
#include <exception>

namespace oru::gui {

namespace {

// Takes the face out of a font's or para's `parent` block (read from the
// block's first value: the reference may stand at its tail); true when no
// user is left.
bool unlink_face(const Cell& owner, i32 parent_field, const Cell& face) {
    Cell* users = field_at(owner, parent_field);
    if (!users || cell::type_of(*users) != type::block) return false;
    const Cell blk = *users;
    const Node ctx = object::context_of(face);
    i32 kept = 0;
    const i32 n = series::abs_length_q(blk);
    for (i32 i = 0; i < n; i++) {
        const Cell v = *block::rs_abs_at(blk, i);
        if (cell::type_of(v) == type::object && object::context_of(v) == ctx) continue;
        *block::rs_abs_at_for_write(blk, kept++) = v;
    }
    block::rs_set_tail(blk, kept);
    if (cell::head_index(*users) > kept) users->data1 = u32(kept);
    return kept == 0;
}

// Resets what base windows keep of the input method: a window shown for the
// first time starts with no composition of another's.
void reset_ime() { input_state().ime_composing = false; }

// A new image! pushed with an ARGB32 surface's pixels (premultiplied) as
// straight-alpha words.
Cell* push_image_of(cairo_surface_t* s) {
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    Cell* out = stack::push(none::value);
    if (w <= 0 || h <= 0) {
        image::make_at(*out, 0, u32(std::max(w, 0)), u32(std::max(h, 0)));
        return out;
    }
    const Node record = image_backend::new_record(u32(w), u32(h));
    image::make_at(*out, record);
    u32* dst = image_backend::pixels(record);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; y++) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < w; x++) {
            const uint32_t p = row[x], a = p >> 24;
            if (a == 0xFF || a == 0) {
                dst[size_t(y) * w + x] = a ? p : 0;
                continue;
            }
            auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
            dst[size_t(y) * w + x] = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
        }
    }
    image_backend::mark_modified(record);
    return out;
}

}  // namespace

void show_window(wl::Hwnd h) {
    if (!wl::is_window(h)) return;
    if (!wl::is_window_visible(h) || wl::get_long(h, slot::show_timer)) {
        if (wl::get_capture()) wl::release_capture();
        reset_ime();
    }
    wl::set_long(h, slot::show_timer, 0);
    wl::show_window(h, wl::sw::show);
    wl::update_window(h);
    if (!wl::is_window(h)) return;
    wl::set_active_window(h);
    if (const Cell* f = window_face(h); f && cell::type_of(*f) == type::object) {
        const wl::Hwnd target = face_handle(value(*f, face::selected));
        if (target && wl::is_window(target)) wl::set_focus(target);
    }
    set_dpi(get_window_dpi(h));
}

void destroy_view(const Cell& face, bool owns_loop) {
    // The blocking loop the window owned ends, even when the teardown
    // raises an error.
    struct EndLoop {
        bool owns;
        ~EndLoop() {
            if (owns) loop_owner_destroyed();
        }
    } end_loop{owns_loop};
    free_face(face, true);
}

namespace {
// The first error of a teardown, kept while the teardown goes on. A
// language error leaves its value on the data stack and the stacks cut
// back to the try that will catch it; they are put back as they were then
// before the error goes on, so that a later error of the same teardown
// neither hides it nor closes more frames.
struct FirstError {
    std::exception_ptr error;
    Cell* top = nullptr;
    Cell* arguments = nullptr;
    CallFrame* frames = nullptr;

    // Runs one step; what it throws is kept when it is the first.
    template <class F>
    void run(F&& step) {
        try {
            step();
        } catch (...) {
            if (error) return;
            error = std::current_exception();
            top = stack::top;
            arguments = stack::arguments;
            frames = stack::frame_top;
        }
    }
    void raise_if_any() const {
        if (!error) return;
        stack::top = top;
        stack::arguments = arguments;
        stack::frame_top = frames;
        std::rethrow_exception(error);
    }
};
}  // namespace

// Every face of the tree is torn down even when a step raises an error (a
// window procedure throwing as its window goes): the first error is raised
// again once the whole tree is done, so no face keeps a slot or a window
// nobody can free.
void free_face(const Cell& face_in, bool top) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    const wl::Hwnd h = face_handle(*face);
    if (!h || !wl::is_window(h)) return;
    const Kind k = kind_of(*face);
    FirstError first;
    // Out of sight at once, whether or not a loop ever handles the close.
    if (top || k == Kind::window)
        first.run([&] {
            wl::set_window_pos(h, 0, 0, 0, 0, 0,
                               wl::swp::nosize | wl::swp::nomove | wl::swp::nozorder | wl::swp::hidewindow);
        });
    if (cell::type_of(value(*face, face::rate)) != type::none) wl::kill_timer(h, 1);
    const Cell font = value(*face, face::font);
    if (cell::type_of(font) == type::object) {
        Cell* held = stack::push(font);
        if (unlink_face(*held, font_slot::parent, *face)) free_font(*held);
    }
    const Cell para = value(*face, face::para);
    if (cell::type_of(para) == type::object) unlink_face(para, para_slot::parent, *face);
    if (cell::type_of(value(*face, face::pane)) == type::block) {
        Cell* pane = stack::push(value(*face, face::pane));
        Cell* child = stack::push(none::value);
        for (i32 i = cell::head_index(*pane); i < series::abs_length_q(*pane); i++) {
            *child = *block::rs_abs_at(*pane, i);
            first.run([&] { free_face(*child, false); });
        }
    }
    // The window lets go of its face first: a window destroyed below (a
    // panel's) must find no face slot to free again.
    if (const int32_t number = wl::get_long(h, wc_offset)) {
        wl::set_long(h, wc_offset, 0);
        slot_table::free(number);
    }
    switch (k) {
    case Kind::group_box:
        if (wl::WindowData* d = wl::window_data(h); d && d->inner) {
            const wl::Hwnd frame = d->inner;
            d->inner = 0;
            first.run([&] { wl::destroy_window(frame); });
        }
        break;
    case Kind::panel: first.run([&] { wl::destroy_window(h); }); break;
    case Kind::camera: first.run([&] { camera::stop(h); }); break;
    case Kind::window:
        if (wl::WindowData* d = wl::window_data(h)) {
            release(static_cast<NativeObject*>(d->resources));
            d->resources = nullptr;
            d->closes_natively = true;
        }
        if (Cell* sel = field_at(*face, face::selected)) *sel = none::value;
        break;
    default: break;
    }
    if (wl::is_window(h)) {
        if (const int32_t icon = wl::get_long(h, slot::native_state)) wl::destroy_cursor(wl::Cursor(icon));
        wl::set_long(h, slot::native_state, 0);
    }
    if (Cell* st = field_at(*face, face::state)) *st = none::value;
    if (top && wl::is_window(h)) wl::post_message(h, wl::wm::close);
    first.raise_if_any();
}

void order_pane(const Cell& pane_in, wl::DeferHandle batch) {
    if (cell::type_of(pane_in) != type::block) return;
    stack::Mark mark;
    Cell* pane = stack::push(pane_in);
    Cell* child = stack::push(none::value);
    const bool own = !batch;
    if (own) batch = wl::begin_defer(std::max(block::rs_length_q(*pane), 1));
    std::vector<wl::Hwnd> order;
    for (i32 i = cell::head_index(*pane); i < series::abs_length_q(*pane); i++) {
        *child = *block::rs_abs_at(*pane, i);
        const wl::Hwnd h = face_handle(*child);
        if (!h || !wl::is_window(h)) continue;
        order.push_back(h);
        constexpr uint32_t on_top = wl::swp::nosize | wl::swp::nomove | wl::swp::noactivate;
        if (batch) batch = wl::defer_window_pos(batch, h, wl::hwnd_top, 0, 0, 0, 0, on_top);
        // A tab panel's pages are stacked in the same pass.
        if (kind_of(*child) == Kind::tab_panel) order_pane(value(*child, face::pane), batch);
    }
    if (!own) return;
    if (batch) {
        wl::end_defer(batch);
        return;
    }
    // The batch was lost: one window after the other, in the same order.
    for (wl::Hwnd h : order)
        if (wl::is_window(h))
            wl::set_window_pos(h, wl::hwnd_top, 0, 0, 0, 0, wl::swp::nosize | wl::swp::nomove | wl::swp::noactivate);
}

void reparent_face(const Cell& face_in, const Cell& parent_in) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    Cell* parent = stack::push(parent_in);
    if (kind_of(*parent) == Kind::tab_panel) return;
    const bool gets_parent = cell::type_of(*parent) == type::object;
    if (Cell* visible = field_at(*face, face::visible)) *visible = logic::make(gets_parent);
    const wl::Hwnd h = face_handle(*face);
    if (!h || !wl::is_window(h)) return;
    if (!gets_parent) {
        wl::show_window(h, wl::sw::hide);
        wl::set_parent(h, 0);
        return;
    }
    const wl::Hwnd to = face_handle(*parent);
    if (!to || !wl::is_window(to)) return;
    wl::set_parent(h, to);
    show_window(h);
}

void redraw(wl::Hwnd h) {
    wl::invalidate_rect(h, nullptr, false);
    // Now, with whatever the repaint uncovers above it.
    wl::paint_pending(h);
}

void refresh_window(wl::Hwnd h) { wl::update_window(h); }

Cell* to_image(const Cell& face_in) {
    Cell* const saved = stack::top;
    Cell* face = stack::push(face_in);
    const Kind k = kind_of(*face);
    const wl::Hwnd h = face_handle(*face);
    Cell* result = nullptr;
    if (k == Kind::camera) {
        result = h && wl::is_window(h) ? camera::snapshot(h) : stack::push(none::value);
    } else if (k == Kind::screen) {
        // The screen's area: its offset is in pixels, its size in face units
        // at its own scale (its `data`).
        auto read = [](const Cell& v, double& x, double& y) {
            x = y = 0;
            if (cell::type_of(v) == type::pair) x = pair::x_of(v), y = pair::y_of(v);
            else if (cell::type_of(v) == type::point2D) x = point::get(v, 0), y = point::get(v, 1);
        };
        double x, y, w, ht;
        read(value(*face, face::offset), x, y);
        read(value(*face, face::size), w, ht);
        const Cell data = value(*face, face::data);
        const double scale = cell::type_of(data) == type::float_ && cell::get_float(data) > 0 ? cell::get_float(data) : 1.0;
        const int32_t left = clamp_int(x), top = clamp_int(y);
        cairo_surface_t* shot = wl::capture_screen(
            {left, top, left + clamp_int(w * scale + 0.5), top + clamp_int(ht * scale + 0.5)});
        result = push_image_of(shot);
        cairo_surface_destroy(shot);
    } else if (!h || !wl::is_window(h)) {
        result = stack::push(none::value);
    } else if (Cell* drawn = k == Kind::base ? base_image(h, *face) : nullptr) {
        result = drawn;
    } else {
        // The whole window: a window face's frame stays clear.
        const wl::Rect outer = wl::get_window_rect(h);
        const wl::Point client = wl::client_to_screen(h, {0, 0});
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, outer.width(), outer.height());
        cairo_t* cr = cairo_create(s);
        cairo_translate(cr, client.x - outer.left, client.y - outer.top);
        wl::print_window(h, cr);
        cairo_destroy(cr);
        result = push_image_of(s);
        cairo_surface_destroy(s);
    }
    const Cell out = *result;
    stack::top = saved;
    return stack::push(out);
}

}  // namespace oru::gui
