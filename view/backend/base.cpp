// Base windows and layered rendering.
#include "view/backend/base.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/resources.h"
#include "runtime/stack.h"
#include "view/backend/classes.h"
#include "view/backend/controls/caret.h"
#include "view/backend/face_access.h"
#include "view/backend/face_types.h"
#include "view/backend/utils.h"
#include "view/backend/view_values.h"
#include "view/backend/views.h"

namespace oru::gui {

namespace {

// Whether a face's window must be layered: a base or rich-text face with a
// transparent colour, a borderless window face with a see-through one.
bool wants_layered(const Cell& face) {
    switch (kind_of(face)) {
    case Kind::base:
    case Kind::rich_text: return transparent_q(value(face, face::color));
    case Kind::window:
        return (get_flags(value(face, face::flags)) & face_flag::no_border) &&
               transparent_color_q(value(face, face::color));
    default: return false;
    }
}

}  // namespace

void init_base_window(wl::Hwnd h, wl::Hwnd parent, const Cell& face_in, bool layered, int32_t size_bits) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    if (wl::WindowData* d = wl::window_data(h)) {
        d->native = nullptr;
        release(static_cast<NativeObject*>(d->resources));
        d->resources = nullptr;
        release(static_cast<NativeObject*>(d->render));
        d->render = nullptr;
    }
    wl::set_long(h, slot::size_kind, size_bits);
    wl::set_long(h, slot::frame_offsets, int32_t(parent));
    wl::set_long(h, slot::layout, 0);
    wl::set_long(h, slot::sizing, 0);
    if (layered) {
        render_layered(h, *face);
    } else {
        const wl::Rect r = wl::get_window_rect(h);
        const wl::Point at = parent ? wl::screen_to_client(parent, {r.left, r.top}) : wl::Point{r.left, r.top};
        wl::set_long(h, slot::client_pos, int32_t((uint32_t(at.y) << 16) | (uint32_t(at.x) & 0xFFFF)));
    }
    // A caret face: the system caret lives in its owner's window.
    const Cell options = value(*face, face::options);
    if (cell::type_of(options) != type::block || block::rs_length_q(options) % 2 != 0) return;
    for (i32 i = cell::head_index(options); i + 1 < series::abs_length_q(options); i += 2) {
        if (!word_is(*block::rs_abs_at(options, i), "caret")) continue;
        const wl::Hwnd owner = face_handle(*block::rs_abs_at(options, i + 1));
        wl::set_long(h, slot::size_kind, wl::get_long(h, slot::size_kind) | 0x2);
        wl::set_long(h, slot::sizing, int32_t(owner));
        caret::show(h, *face);
    }
}

void repaint(wl::Hwnd h, const Cell& face_in) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    if (!(wl::get_ex_style(h) & wl::ws_ex::layered)) {
        if (!wants_layered(*face)) {
            wl::invalidate_rect(h, nullptr, true);
            return;
        }
        // The style changes in place: the window keeps its children, its
        // place among its siblings and its face.
        wl::set_ex_style(h, wl::get_ex_style(h) | wl::ws_ex::layered);
    }
    render_layered(h, *face);
}

Cell* base_image(wl::Hwnd, const Cell&) { return nullptr; }

void release_window(wl::Hwnd h) {
    wl::WindowData* d = wl::window_data(h);
    if (!d) return;
    release(static_cast<NativeObject*>(d->render));
    d->render = nullptr;
    if (wl::get_long(h, slot::size_kind) & 0x8) caret::hide(h);
    // Destroyed under its face (its parent went first): the face slot goes.
    if (const int32_t n = wl::get_long(h, wc_offset)) {
        const bool in_table = window_face(h) != nullptr;
        wl::set_long(h, wc_offset, 0);
        if (in_table) slot_table::free(n);
    }
}

namespace {
constexpr uint64_t layered_timer = 0x4C41;  // a window's own timer id, beside the face timer 1

void layered_tick(wl::Hwnd h, uint32_t, uint64_t id, uint32_t) {
    wl::kill_timer(h, id);
    const Cell* f = window_face(h);
    if (f && cell::type_of(*f) == type::object) render_layered(h, *f);
}
}  // namespace

void layered_resized(wl::Hwnd h) { wl::set_timer(h, layered_timer, 16, layered_tick); }

bool render_layered(wl::Hwnd h, const Cell& face) {
    (void)h;
    (void)face;
    return false;
}

}  // namespace oru::gui
