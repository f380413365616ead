// Painting: every top-level owns a Cairo ARGB32 buffer of its client area;
// its children are regions of that buffer. A window's invalid area is a
// rectangle in its client coordinates. Windows paint parent before child and
// bottom sibling before top one, so invalidating a window also invalidates
// whatever is painted after it over the same pixels.
//
// A layered window is not painted by its procedure: it shows the pixels
// update_layered_window gave it, blended over what its parent and lower
// siblings painted (a layered top-level's pixels are its buffer). So the
// area under a layered child is painted again whenever it is.
#include "view/backend/wl/internal.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace oru::wl {

using namespace detail;

namespace {

Rect offset(Rect r, Point by) { return {r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y}; }
bool has_nc(const Window* w) { return w->nc.left || w->nc.top || w->nc.right || w->nc.bottom; }

// Visits the visible windows of a top-level in paint order with each one's
// client origin and visible client area in the top-level's buffer, and the
// visible part of its whole window (non-client area included). The visitor
// returns false to stop.
template <class F>
bool walk(Window* w, Point origin, Rect clip, F& f) {
    const Rect client = get_client_rect(w->self);
    const Rect whole{origin.x - w->nc.left, origin.y - w->nc.top, origin.x + client.width() + w->nc.right,
                     origin.y + client.height() + w->nc.bottom};
    const Rect outer = intersect(clip, whole);
    Rect own = intersect(clip, offset(client, origin));
    if (!f(w, origin, own, outer)) return false;
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        Window* c = find(*it);
        if (!c || !(c->style & ws::visible)) continue;
        if (!walk(c, {origin.x + c->rect.left + c->nc.left, origin.y + c->rect.top + c->nc.top}, own, f)) return false;
    }
    return true;
}

template <class F>
void walk_top(Window* top, F f) {
    if (!top || !(top->style & ws::visible)) return;
    walk(top, {top->nc.left, top->nc.top}, surface_rect(top), f);
}

}  // namespace

namespace detail {

// Up its parents, each of which must be shown: its origin their offsets and
// its area the part of its client area that every one of them lets through
// (as walk finds it).
bool place_in_top(Window* w, Point& origin, Rect& clip, Rect* outer) {
    Window* chain[256];
    int n = 0;
    for (Window* v = w; v; v = (v->style & ws::child) ? find(v->parent) : nullptr) {
        if (n == 256 || !(v->style & ws::visible)) return false;
        chain[n++] = v;
    }
    if (!n || (chain[n - 1]->style & ws::child)) return false;  // parked
    Window* top = chain[n - 1];
    origin = {top->nc.left, top->nc.top};
    Rect parent_clip = surface_rect(top);
    clip = intersect(parent_clip, offset(get_client_rect(top->self), origin));
    for (int i = n - 2; i >= 0; i--) {
        parent_clip = clip;
        origin = {origin.x + chain[i]->rect.left + chain[i]->nc.left, origin.y + chain[i]->rect.top + chain[i]->nc.top};
        clip = intersect(clip, offset(get_client_rect(chain[i]->self), origin));
    }
    if (outer) {
        const Rect c = get_client_rect(w->self);
        *outer = intersect(parent_clip, {origin.x - w->nc.left, origin.y - w->nc.top, origin.x + c.width() + w->nc.right,
                                         origin.y + c.height() + w->nc.bottom});
    }
    return true;
}

void release_surface(Window* w) {
    if (w->surface) cairo_surface_destroy(w->surface);
    w->surface = nullptr;
}

void resize_surface(Window* w) {
    if (!w->port_window) return;
    Rect c = surface_rect(w);
    release_surface(w);
    w->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.width(), c.height());
}

void invalidate_window(Window* w, const Rect* client_rect, bool erase) {
    if (!w || !is_window_visible(w->self)) return;
    Rect r = get_client_rect(w->self);
    if (client_rect) r = intersect(r, *client_rect);
    else if (has_nc(w)) w->nc_dirty = true;
    if (r.empty()) return;
    // A see-through child, or a layered one (blended over its parent): its
    // parent's pixels under it are painted again first, background and all
    // (and everything over them after, the child included).
    while ((w->style & ws::child) && (w->data.see_through || (w->ex_style & ws_ex::layered))) {
        Window* parent = find(w->parent);
        if (!parent) break;
        r = intersect(offset(r, {w->rect.left, w->rect.top}), get_client_rect(parent->self));
        if (r.empty()) return;
        w = parent;
        erase = true;
    }
    Point origin;
    Rect clip;
    if (!place_in_top(w, origin, clip)) return;
    Rect area = intersect(offset(r, origin), clip);
    if (area.empty()) return;
    bool after = false;
    walk_top(top_of(w), [&](Window* v, Point o, Rect c, Rect outer) {
        if (v == w) after = true;
        if (!after) return true;
        // Painting over a later window's non-client area spoils it too.
        if (v != w && has_nc(v) && !intersect(area, outer).empty()) v->nc_dirty = true;
        Rect hit = intersect(area, c);
        if (!hit.empty()) {
            v->update = unite(v->update, offset(hit, {-o.x, -o.y}));
            v->erase = v->erase || erase || v != w;
        }
        return true;
    });
}

Hwnd next_paint_window() {
    Hwnd found = 0;
    for (Hwnd t : state().tops) {
        walk_top(find(t), [&](Window* v, Point, Rect, Rect) {
            if (v->update.empty()) {
                // Nothing for the procedure: the layer's own part now, in paint order.
                if (v->nc_dirty) paint_nc(v);
                return true;
            }
            found = v->self;
            return false;
        });
        if (found) break;
    }
    return found;
}

}  // namespace detail

bool invalidate_rect(Hwnd h, const Rect* r, bool erase) {
    Window* w = find(h);
    if (!w) return false;
    invalidate_window(w, r, erase);
    return true;
}

bool validate_rect(Hwnd h, const Rect* r) {
    Window* w = find(h);
    if (!w) return false;
    if (!r || (intersect(w->update, *r) == w->update)) w->update = {}, w->erase = false;
    return true;
}

bool scroll_window(Hwnd h, int32_t dy, std::vector<Rect>* spoiled) { return scroll_window(h, 0, dy, nullptr, spoiled); }

bool scroll_window(Hwnd h, int32_t dx, int32_t dy, const Rect* area, std::vector<Rect>* spoiled) {
    Window* w = find(h);
    if (!w || !is_window_visible(h) || state().printing.cr || !w->update.empty()) return false;
    if (w->data.see_through || (w->ex_style & ws_ex::layered)) return false;
    Window* top = top_of(w);
    Point origin;
    Rect clip;
    if (!top || !top->surface || !place_in_top(w, origin, clip) || clip.empty()) return false;
    if (area) {
        clip = intersect(clip, offset(*area, origin));
        if (clip.empty()) return false;
    }
    std::vector<Rect> over;
    bool after = false;
    walk_top(top, [&](Window* v, Point, Rect, Rect outer) {
        if (v == w) after = true;
        else if (after)
            if (const Rect r = intersect(outer, clip); !r.empty()) over.push_back(r);
        return true;
    });
    if (!over.empty() && !spoiled) return false;
    if (spoiled) {
        spoiled->clear();
        for (const Rect& r : over) {
            spoiled->push_back(offset(r, {-origin.x, -origin.y}));
            if (const Rect to = intersect(offset(r, {dx, dy}), clip); (dx || dy) && !to.empty())
                spoiled->push_back(offset(to, {-origin.x, -origin.y}));
        }
    }
    if (dx == 0 && dy == 0) return true;
    if (dx >= clip.width() || -dx >= clip.width() || dy >= clip.height() || -dy >= clip.height()) {
        if (area) {
            const Rect all = offset(clip, {-origin.x, -origin.y});
            invalidate_window(w, &all, false);
        } else {
            invalidate_window(w, nullptr, false);
        }
        return true;
    }
    // What stays in view, where it goes.
    const Rect moved{clip.left + std::max(dx, 0), clip.top + std::max(dy, 0), clip.right + std::min(dx, 0),
                     clip.bottom + std::min(dy, 0)};
    caret_lift(top->self);
    cairo_surface_flush(top->surface);
    unsigned char* data = cairo_image_surface_get_data(top->surface);
    const size_t stride = size_t(cairo_image_surface_get_stride(top->surface));
    const size_t row = size_t(moved.width()) * 4, left = size_t(moved.left) * 4;
    const ptrdiff_t across = ptrdiff_t(dx) * 4;
    // Up: from the first row down; down: from the last row up (a row
    // moving sideways overlaps itself, which memmove allows).
    for (int32_t i = 0; i < moved.height(); i++) {
        const int32_t y = dy <= 0 ? moved.top + i : moved.bottom - 1 - i;
        std::memmove(data + size_t(y) * stride + left, data + size_t(y - dy) * stride + ptrdiff_t(left) - across, row);
    }
    cairo_surface_mark_dirty_rectangle(top->surface, clip.left, clip.top, clip.width(), clip.height());
    // The screen moves its own pixels where the port can (they are the
    // buffer's as presented, the caret lifted from both); else the moved
    // pixels are presented. The caret goes back after the move.
    const bool on_screen = state().port->move(top->self, offset(moved, {-dx, -dy}), {dx, dy});
    caret_restore(top->self);
    cairo_surface_flush(top->surface);
    if (!on_screen) state().port->present(top->self, top->surface, moved);
    // The bands uncovered: rows above or below, columns left or right.
    if (dy) {
        const Rect band = dy < 0 ? Rect{clip.left, moved.bottom, clip.right, clip.bottom}
                                 : Rect{clip.left, clip.top, clip.right, moved.top};
        const Rect in_client = offset(band, {-origin.x, -origin.y});
        invalidate_window(w, &in_client, false);
    }
    if (dx) {
        const Rect band = dx < 0 ? Rect{moved.right, clip.top, clip.right, clip.bottom}
                                 : Rect{clip.left, clip.top, moved.left, clip.bottom};
        const Rect in_client = offset(band, {-origin.x, -origin.y});
        invalidate_window(w, &in_client, false);
    }
    return true;
}

bool update_window(Hwnd h) {
    Window* w = find(h);
    if (!w || w->update.empty()) return false;
    send_message(h, wm::paint);
    return true;
}

namespace {

// Inside the tree print_window paints: where the window lies in the printed
// root's client area, clipped by its ancestors up to the root; `outer`, the
// same for its whole window (non-client area included).
bool place_in_print(Window* w, Point& origin, Rect& clip, Rect* outer = nullptr) {
    const State& s = state();
    origin = {0, 0};
    clip = get_client_rect(w->self);
    const Rect c = clip;
    Rect whole{-w->nc.left, -w->nc.top, c.width() + w->nc.right, c.height() + w->nc.bottom};
    for (Window* v = w; v; v = find(v->parent)) {
        if (v->self == s.printing.root) {
            if (outer) *outer = whole;
            return true;
        }
        if (!(v->style & ws::child)) return false;
        const Point by{v->rect.left + v->nc.left, v->rect.top + v->nc.top};
        origin = {origin.x + by.x, origin.y + by.y};
        clip = offset(clip, by);
        whole = offset(whole, by);
        if (Window* p = find(v->parent)) {
            const Rect pc = get_client_rect(p->self);
            clip = intersect(clip, pc);
            whole = intersect(whole, pc);
        }
    }
    return false;
}

// A window's non-client parts into the print target, as paint_nc puts them on the screen.
void print_nc(Window* w) {
    if (!has_nc(w)) return;
    const State& s = state();
    Point origin;
    Rect clip, outer;
    if (!place_in_print(w, origin, clip, &outer) || outer.empty()) return;
    cairo_t* cr = cairo_create(cairo_get_target(s.printing.cr));
    cairo_matrix_t m;
    cairo_get_matrix(s.printing.cr, &m);
    cairo_set_matrix(cr, &m);
    cairo_rectangle(cr, outer.left, outer.top, outer.width(), outer.height());
    cairo_clip(cr);
    draw_nc(w, cr, origin);
    cairo_destroy(cr);
}

// A layered window's pixels, in place of a paint by its procedure.
void blend_layered(Window* w, cairo_t* cr) {
    if (!w->layered) return;
    cairo_save(cr);
    const Rect c = get_client_rect(w->self);
    cairo_rectangle(cr, 0, 0, c.width(), c.height());
    cairo_clip(cr);
    cairo_set_operator(cr, (w->style & ws::child) ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, w->layered, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace

void paint_pending(Hwnd h) {
    Window* top = top_of(find(h));
    if (!top) return;
    const Hwnd root = top->self;
    // One walk gathers what is pending, in paint order; the paints may
    // invalidate more (what lies above a repainted window), so walks repeat
    // until one finds nothing. A window that paints nothing away is
    // validated rather than asked again.
    for (int round = 0; round < 100; round++) {
        std::vector<Hwnd> pending;
        walk_top(find(root), [&](Window* v, Point, Rect, Rect) {
            if (!v->update.empty() || v->nc_dirty) pending.push_back(v->self);
            return true;
        });
        if (pending.empty()) return;
        for (Hwnd next : pending) {
            Window* w = find(next);
            if (w && w->nc_dirty && w->update.empty()) paint_nc(w);
            if (!w || w->update.empty()) continue;
            const Rect before = w->update;
            send_message(next, wm::paint);
            if (Window* after = find(next); after && after->update == before) validate_rect(next, nullptr);
        }
    }
}

cairo_t* begin_paint(Hwnd h, PaintStruct& ps) {
    ps = PaintStruct{};
    Window* w = find(h);
    if (!w) return nullptr;
    State& s = state();
    if (s.printing.cr) {
        Point origin;
        Rect clip;
        if (place_in_print(w, origin, clip)) {
            cairo_t* cr = cairo_create(cairo_get_target(s.printing.cr));
            cairo_matrix_t m;
            cairo_get_matrix(s.printing.cr, &m);
            cairo_set_matrix(cr, &m);
            cairo_rectangle(cr, clip.left, clip.top, clip.width(), clip.height());
            cairo_clip(cr);
            cairo_translate(cr, origin.x, origin.y);
            ps.cr = cr;
            ps.paint = get_client_rect(h);
            if (w->ex_style & ws_ex::layered) {
                blend_layered(w, cr);
            } else {
                cairo_save(cr);
                ps.erase = send_message(h, wm::erasebkgnd, reinterpret_cast<WParam>(cr), 0) == 0;
                cairo_restore(cr);
            }
            return cr;
        }
    }
    Point origin;
    Rect clip;
    Rect update = w->update;
    bool erase = w->erase;
    w->update = {};
    w->erase = false;
    Window* top = top_of(w);
    if (!top || !top->surface || !place_in_top(w, origin, clip)) return nullptr;
    if (w->nc_dirty) paint_nc(w);
    Rect area = intersect(offset(update, origin), clip);
    // Two parts whose bounds are still all that is to be painted.
    Rect parts[2] = {w->split[0], w->split[1]};
    w->split[0] = w->split[1] = {};
    const bool split = !parts[0].empty() && !parts[1].empty() && unite(parts[0], parts[1]) == update;
    caret_lift(top->self);
    cairo_t* cr = cairo_create(top->surface);
    Rect area2{};
    if (split) {
        area = intersect(offset(parts[0], origin), clip);
        area2 = intersect(offset(parts[1], origin), clip);
        cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
        cairo_rectangle(cr, area2.left, area2.top, area2.width(), area2.height());
    } else {
        cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
    }
    cairo_clip(cr);
    cairo_translate(cr, origin.x, origin.y);
    ps.cr = cr;
    ps.paint = update;
    ps.top = top->self;
    ps.damage = area;
    if (split) {
        ps.part[0] = parts[0], ps.part[1] = parts[1];
        ps.damage2 = area2;
    }
    if (w->ex_style & ws_ex::layered) {
        blend_layered(w, cr);
    } else if (erase) {
        cairo_save(cr);
        ps.erase = send_message(h, wm::erasebkgnd, reinterpret_cast<WParam>(cr), 0) == 0;
        cairo_restore(cr);
    }
    return cr;
}

void end_paint(Hwnd h, PaintStruct& ps) {
    if (!ps.cr) return;
    cairo_destroy(ps.cr);
    ps.cr = nullptr;
    caret_restore(ps.top);
    Window* top = find(ps.top);
    if (!top || !top->surface) return;
    cairo_surface_flush(top->surface);
    if (!ps.damage.empty()) state().port->present(ps.top, top->surface, ps.damage);
    if (!ps.damage2.empty()) state().port->present(ps.top, top->surface, ps.damage2);
}

bool paint_split(Hwnd h, const Rect& a, const Rect& b) {
    Window* w = find(h);
    if (!w || a.empty() || b.empty()) return false;
    // What is pending already (the band a scroll uncovered) lies in a part.
    if (!w->update.empty() && intersect(w->update, a) != w->update && intersect(w->update, b) != w->update) return false;
    // Each part spoils what is painted over it, as an invalidation does.
    invalidate_window(w, &a, false);
    invalidate_window(w, &b, false);
    const Rect client = get_client_rect(h);
    w->split[0] = intersect(a, client);
    w->split[1] = intersect(b, client);
    paint_pending(h);
    return true;
}

cairo_surface_t* surface(Hwnd h) {
    Window* w = top_of(find(h));
    return w ? w->surface : nullptr;
}

bool print_window(Hwnd h, cairo_t* cr) {
    Window* w = find(h);
    State& s = state();
    if (!w || !cr || s.printing.cr) return false;
    // Parent first, then the visible children from the bottom up, as the
    // screen paints them; each paint is redirected by begin_paint.
    std::vector<Hwnd> order;
    std::function<void(Hwnd)> collect = [&](Hwnd v) {
        order.push_back(v);
        if (Window* x = find(v))
            for (auto it = x->children.rbegin(); it != x->children.rend(); ++it)
                if (Window* c = find(*it); c && (c->style & ws::visible)) collect(*it);
    };
    collect(h);
    s.printing = {h, cr};
    struct Done {
        ~Done() { state().printing = {}; }
    } done;
    // Each window's non-client parts first, then its client area, as on the screen.
    for (Hwnd v : order) {
        if (!find(h)) break;
        if (Window* x = find(v)) print_nc(x);
        if (find(v)) send_message(v, wm::paint);
    }
    return true;
}

cairo_surface_t* capture_screen(const Rect& r) {
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(r.width(), 0), std::max(r.height(), 0));
    State& s = state();
    if (s.port->capture(r, out)) return out;
    // The port has no screen: our top-levels over black, bottom first.
    cairo_t* cr = cairo_create(out);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    for (auto it = s.tops.rbegin(); it != s.tops.rend(); ++it) {
        Window* w = find(*it);
        if (!w || !(w->style & ws::visible) || !w->surface) continue;
        cairo_surface_flush(w->surface);
        const Point o = client_origin(w);
        cairo_set_source_surface(cr, w->surface, o.x - w->nc.left - r.left, o.y - w->nc.top - r.top);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(out);
    return out;
}

bool update_layered_window(Hwnd h, cairo_surface_t* pixels, const Point* position) {
    Window* w = find(h);
    if (!w || !(w->ex_style & ws_ex::layered) || !pixels) return false;
    if (position) {
        set_window_pos(h, 0, position->x, position->y, 0, 0, swp::nosize | swp::nozorder | swp::noactivate);
        if (!(w = find(h))) return false;
    }
    const int width = cairo_image_surface_get_width(pixels), height = cairo_image_surface_get_height(pixels);
    if (w->layered && (cairo_image_surface_get_width(w->layered) != width ||
                       cairo_image_surface_get_height(w->layered) != height)) {
        cairo_surface_destroy(w->layered);
        w->layered = nullptr;
    }
    if (!w->layered) w->layered = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(pixels);
    cairo_t* cr = cairo_create(w->layered);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, pixels, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    invalidate_window(w, nullptr, true);
    return true;
}

uint32_t get_pixel(Hwnd h, Point p) {
    Window* w = find(h);
    Window* top = top_of(w);
    if (!top || !top->surface) return 0;
    Point origin;
    Rect clip;
    if (!place_in_top(w, origin, clip)) {
        origin = screen_to_client(top->self, client_to_screen(h, {0, 0}));
        origin = {origin.x + top->nc.left, origin.y + top->nc.top};
    }
    int x = p.x + origin.x, y = p.y + origin.y;
    cairo_surface_flush(top->surface);
    int width = cairo_image_surface_get_width(top->surface), height = cairo_image_surface_get_height(top->surface);
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    const unsigned char* data = cairo_image_surface_get_data(top->surface);
    uint32_t pixel;
    std::memcpy(&pixel, data + y * cairo_image_surface_get_stride(top->surface) + x * 4, 4);
    return pixel;
}

}  // namespace oru::wl
