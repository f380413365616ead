// Windows of the layer: the handle table, classes, the tree and z-order,
// geometry, sending messages, focus, activation and capture.
//
// Every call into a window procedure may destroy windows, so after each
// send the code below looks its windows up again by handle.
#include "view/backend/wl/internal.h"

#include <cairo.h>

#include <algorithm>
#include <exception>
#include <map>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace oru::wl {

namespace detail {

namespace {
// Null before init and after shutdown. While it is null, find and running answer as if no window
// exists, but state() and every accessor built on it must not be called.
State* the_state = nullptr;

struct MonotonicClock : Clock {
    // Nanoseconds since an arbitrary fixed point. CLOCK_MONOTONIC never steps back when the wall
    // clock is changed, so differences between two readings are reliable.
    int64_t now_ns() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
};
MonotonicClock monotonic;

// A handle keeps its slot index in the low 20 bits and the slot's generation in the high 12 bits.
// That allows 1048575 usable slots and generations below 4096. For example, slot 5 at generation 3
// gives handle (3 << 20) | 5 = 3145733.
constexpr uint32_t index_bits = 20, index_mask = (1u << index_bits) - 1, generation_limit = 1u << (32 - index_bits);

// Outlives the layer's state: the drawing side installs it once.
void (*render_release)(void*) = nullptr;
}  // namespace

// Dereferences without a check, so it may only be called between init and shutdown.
State& state() { return *the_state; }

// A handle resolves only while its slot holds a window of the same generation. Once destroy_tree
// bumps the generation, every earlier copy of the handle returns null here, even after the slot is
// reused. Index 0 is reserved, so handle 0 never names a window.
Window* find(Hwnd h) {
    if (!the_state) return nullptr;
    uint32_t index = h & index_mask, generation = h >> index_bits;
    if (index == 0 || index >= the_state->slots.size()) return nullptr;
    Slot& s = the_state->slots[index];
    return s.window && s.generation == generation ? s.window.get() : nullptr;
}

// Climbs parent links while the child style is set. A child whose parent link is 0 (parked) yields
// null rather than a top-level.
Window* top_of(Window* w) {
    while (w && (w->style & ws::child)) w = find(w->parent);
    return w;
}

// Adds up offsets from the window to the screen. It starts with the window's own non-client
// insets, then adds each child's rect and its parent's insets, and ends with the top-level's rect
// and frame. Example: a child at left 10 with nc.left 2 inside a top-level at left 100 with
// frame.left 8 and nc.left 0 gives x = 2 + 10 + 0 + 100 + 8 = 120.
Point client_origin(Window* w) {
    Point p{w ? w->nc.left : 0, w ? w->nc.top : 0};
    while (w) {
        // A child with no parent link is treated like a top-level: its rect is taken as screen
        // coordinates.
        if (!(w->style & ws::child) || !w->parent) {
            p.x += w->rect.left + w->frame.left;
            p.y += w->rect.top + w->frame.top;
            break;
        }
        p.x += w->rect.left;
        p.y += w->rect.top;
        w = find(w->parent);
        if (w) p.x += w->nc.left, p.y += w->nc.top;
    }
    return p;
}

// The client area on the screen, sized by get_client_rect, so it excludes both the frame and the
// non-client insets.
Rect screen_rect_of_client(Window* w) {
    Point o = client_origin(w);
    Rect c = get_client_rect(w->self);
    return {o.x, o.y, o.x + c.width(), o.y + c.height()};
}

// Windows that have been destroyed are parked in the graveyard until the outermost window
// procedure returns. Procedures still on the stack may hold Window pointers, so the memory must
// live until then.
void free_graveyard() {
    if (the_state && the_state->call_depth == 0) the_state->graveyard.clear();
}

}  // namespace detail

using namespace detail;

// Disjoint or touching rectangles collapse to an all-zero Rect, so callers can test empty()
// without caring about inverted coordinates.
Rect intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return r.empty() ? Rect{} : r;
}
// An empty side counts as nothing, which lets a map entry that starts default-constructed grow by
// repeated unions.
Rect unite(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Calling init twice tears the first state down fully. Slot 0 is created and never used, so that
// handle 0 stays invalid. A null clock selects the monotonic one.
void init(std::unique_ptr<Port> port, Clock* clock) {
    if (the_state) shutdown();
    the_state = new State;
    State& s = *the_state;
    s.port = std::move(port);
    s.clock = clock ? clock : &monotonic;
    s.slots.resize(1);
    s.event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

// Destroys every top-level tree, then parked windows, then cursor images, then any surfaces still
// held, then the file descriptors and the port, in that order.
void shutdown() {
    if (!the_state) return;
    State& s = *the_state;
    // Nothing is left to hear an error of a procedure now: each window
    // goes all the same.
    auto quietly = [](Hwnd h) {
        // A throwing procedure still counts as destroyed (true), because destroy_window finishes
        // the teardown before it rethrows.
        try {
            return destroy_window(h);
        } catch (...) {
            return true;
        }
    };
    // destroy_window unlinks the window from tops itself. A false answer means the handle no
    // longer resolves, so the entry is dropped here to keep the loop from spinning on it.
    while (!s.tops.empty()) {
        Hwnd h = s.tops.front();
        if (!quietly(h)) s.tops.erase(s.tops.begin());
    }
    // Parked windows belong to no tree: each goes on its own.
    for (size_t i = 1; i < s.slots.size(); ++i)
        if (Window* w = s.slots[i].window.get(); w && parked(w)) quietly(w->self);
    for (auto& [id, c] : s.cursor_images) cairo_surface_destroy(c.image);
    s.cursor_images.clear();
    // Forcing the depth to zero lets free_graveyard release windows even when shutdown runs inside
    // a window procedure.
    s.call_depth = 0;
    free_graveyard();
    for (Slot& slot : s.slots)
        if (slot.window) release_surface(slot.window.get());
    if (s.event_fd >= 0) close(s.event_fd);
    if (s.timer_fd >= 0) close(s.timer_fd);
    s.port.reset();
    delete the_state;
    the_state = nullptr;
}

bool running() { return the_state != nullptr; }
Port& port() { return *the_state->port; }
Clock& clock() { return *the_state->clock; }
// Milliseconds truncated to 32 bits, so the value wraps about every 49.7 days. Compare times by
// unsigned difference.
uint32_t now_ms() { return uint32_t(the_state->clock->now_ns() / 1'000'000); }

// Classes.

bool register_class(const WndClass& c) {
    // A class needs a non-empty name and a procedure.
    if (c.name.empty() || !c.proc) return false;
    // emplace refuses a name that is already registered, so re-registering returns false and keeps
    // the first definition.
    return state().classes.emplace(c.name, c).second;
}

bool get_class_info(const std::string& name, WndClass& out) {
    auto it = state().classes.find(name);
    if (it == state().classes.end()) return false;
    out = it->second;
    return true;
}

// Windows already created keep the procedure and style they copied from the class.
bool unregister_class(const std::string& name) { return state().classes.erase(name) == 1; }

// Sending.

LResult call_window_proc(WndProc proc, Hwnd h, uint32_t m, WParam wp, LParam lp) {
    // With no procedure, the default handling runs directly, without a depth count.
    if (!proc) return def_window_proc(h, m, wp, lp);
    State& s = state();
    // The depth counts nested procedure calls. The destructor below runs on normal return and on
    // exceptions alike, so the graveyard is freed exactly when the outermost call unwinds.
    ++s.call_depth;
    struct Leave {
        ~Leave() {
            --state().call_depth;
            free_graveyard();
        }
    } leave;
    return proc(h, m, wp, lp);
}

LResult send_message(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    Window* w = find(h);
    // Messages to a stale or zero handle are dropped and answer 0.
    if (!w) return 0;
    return call_window_proc(w->proc, h, m, wp, lp);
}

// Window creation and the tree.

namespace {

// Reuses the most recently freed index first. A reused slot keeps its bumped generation, so the
// new handle differs from the one the slot had before.
Hwnd new_slot() {
    State& s = state();
    uint32_t index;
    if (!s.free_slots.empty()) {
        index = s.free_slots.back();
        s.free_slots.pop_back();
    } else {
        index = uint32_t(s.slots.size());
        // The table is full once the next index would need more than 20 bits, and 0 reports the
        // failure.
        if (index > index_mask) return 0;
        s.slots.emplace_back();
    }
    Slot& slot = s.slots[index];
    slot.window = std::make_unique<Window>();
    Hwnd h = (slot.generation << index_bits) | index;
    slot.window->self = h;
    return h;
}

// The list a window is stacked in; null for a parked window.
std::vector<Hwnd>* siblings_of(Window* w) {
    // Top-levels stack in the global list. A child stacks in its parent's children, front first.
    if (!(w->style & ws::child)) return &state().tops;
    Window* p = find(w->parent);
    return p ? &p->children : nullptr;
}

void unlink(Window* w) {
    if (auto* list = siblings_of(w)) list->erase(std::remove(list->begin(), list->end(), w->self), list->end());
}

// The window rectangle of a top-level on the screen is its own; a child's is
// its parent's client origin plus its rectangle.
Rect screen_rect(Window* w) {
    // A child's rect is relative to its parent's client area, so only the parent's client origin
    // is added.
    if (!(w->style & ws::child) || !w->parent) return w->rect;
    Point o = client_origin(find(w->parent));
    return {w->rect.left + o.x, w->rect.top + o.y, w->rect.right + o.x, w->rect.bottom + o.y};
}

bool is_top(Window* w) { return !(w->style & ws::child); }

// Moves focus, capture, activation and tracking off a dying window.
void forget(Hwnd h) {
    State& s = state();
    if (s.capture == h) s.capture = 0;
    if (s.tracked == h) s.tracked = 0;
    if (s.focus == h) s.focus = 0;
    if (s.last_click.hwnd == h) s.last_click.hwnd = 0;
    if (s.active == h) s.active = 0;
    remove_window_timers(h);
}

// Sends a teardown message; what the procedure throws is kept (the first
// error only) so that the teardown goes on: a tree left half destroyed
// would keep windows that can never be destroyed again.
void send_teardown(Hwnd h, uint32_t m, std::exception_ptr& first) {
    try {
        send_message(h, m);
    } catch (...) {
        if (!first) first = std::current_exception();
    }
}

// Runs for the window itself and, recursively, for each descendant. The caller sets destroying
// first; here each child is flagged before it recurses, which keeps a child from being torn down
// twice when a procedure calls destroy_window on it meanwhile.
void destroy_tree(Hwnd h, std::exception_ptr& first) {
    // WM_DESTROY goes to the parent first, then to its children.
    send_teardown(h, wm::destroy, first);
    Window* w = find(h);
    if (!w) return;
    // The list is copied because each child's teardown unlinks it from w->children while the loop
    // runs.
    std::vector<Hwnd> kids = w->children;
    for (Hwnd c : kids)
        if (Window* cw = find(c); cw && !cw->destroying) {
            cw->destroying = true;
            destroy_tree(c, first);
        }
    // WM_NCDESTROY reaches the parent only after all its children are gone.
    send_teardown(h, wm::ncdestroy, first);
    w = find(h);
    if (!w) return;
    if (w->data.render && render_release) render_release(w->data.render);
    w->data.render = nullptr;
    forget(h);
    caret_forget(h);
    menu_forget(h);
    // caret_forget and menu_forget may call out again, so the window is looked up once more.
    if (!(w = find(h))) return;
    if (w->port_window) state().port->destroy(h);
    // A child is unlinked while its parent still exists, because the parent's own teardown
    // finishes later.
    unlink(w);
    release_surface(w);
    if (w->layered) cairo_surface_destroy(w->layered);
    w->layered = nullptr;
    if (w->font) w->font->release();
    w->font = nullptr;
    State& s = state();
    uint32_t index = h & index_mask;
    Slot& slot = s.slots[index];
    // The generation skips 0 on wrap: 4095 becomes 1. Handles of the old window stop resolving
    // from this point.
    slot.generation = slot.generation + 1 == generation_limit ? 1 : slot.generation + 1;
    // The Window object moves to the graveyard rather than being freed, so pointers further up the
    // stack stay valid until the calls unwind.
    s.graveyard.push_back(std::move(slot.window));
    s.free_slots.push_back(index);
}

}  // namespace

Hwnd create_window(uint32_t ex_style, const std::string& class_name, const std::string& text, uint32_t style,
                   int32_t x, int32_t y, int32_t width, int32_t height, Hwnd parent, void* param) {
    State& s = state();
    auto cls = s.classes.find(class_name);
    if (cls == s.classes.end()) return 0;
    // A child needs a live parent. Any non-zero parent must resolve, and for a top-level it
    // becomes the owner.
    if ((style & ws::child) && !find(parent)) return 0;
    if (parent && !find(parent)) return 0;
    Hwnd h = new_slot();
    if (!h) return 0;
    Window* w = find(h);
    w->class_name = class_name;
    w->proc = cls->second.proc;
    w->class_style = cls->second.style;
    w->background = cls->second.background;
    w->class_cursor = cls->second.cursor;
    // The visible bit is withheld here and applied by show_window at the end, so WM_SHOWWINDOW and
    // activation happen only after WM_CREATE.
    w->style = style & ~ws::visible;
    w->ex_style = ex_style;
    w->text = text;
    w->rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
    // Index 0 and 1 are the window's two built-in scroll bars.
    w->bars[0].info.max = w->bars[1].info.max = 100;  // a window's own bars start at 0-100
    if (style & ws::child) {
        w->parent = parent;
        // New children go to the front, which is the top of the stacking order that hit_child
        // searches.
        find(parent)->children.insert(find(parent)->children.begin(), h);
    } else {
        // Ownership always points at a top-level: a child handle passed as parent is replaced by
        // its root.
        w->owner = parent ? get_root(parent) : 0;
        w->port_window = true;
        w->frame = s.port->frame_insets(style, ex_style);
        s.tops.insert(s.tops.begin(), h);
        // If the port refuses the window, the half-built window is torn down. An error thrown by
        // its procedures during that teardown is raised again; otherwise 0 is returned.
        if (!s.port->create(h, w->rect, style, ex_style, w->owner)) {
            w->port_window = false;
            w->destroying = true;
            std::exception_ptr first;
            destroy_tree(h, first);
            if (first) std::rethrow_exception(first);
            return 0;
        }
        w = find(h);
        // The port's actual frame replaces the estimate taken from frame_insets before creation.
        w->frame = s.port->frame(h);
        s.port->set_title(h, text);
        // Made at its monitor's DPI: a later change is measured from there.
        if (int32_t d = monitor_dpi(monitor_from_window(h))) w->dpi = d;
    }
    compute_nc(w, false);
    resize_surface(w);
    CreateStruct cs{param, parent, w->rect, style, ex_style, class_name.c_str(), text.c_str()};
    // A WM_CREATE answer of -1 cancels creation, and the window is destroyed before returning.
    if (send_message(h, wm::create, 0, reinterpret_cast<LParam>(&cs)) == -1) {
        destroy_window(h);
        return 0;
    }
    if (!(w = find(h))) return 0;
    Rect c = get_client_rect(h);
    // Width goes in the low 16 bits and height in the high 16 bits. For example, 300 × 200 packs
    // to 300 | (200 << 16) = 13107500.
    send_message(h, wm::size, 0, LParam(uint32_t(c.width()) | (uint32_t(c.height()) << 16)));
    if (!(w = find(h))) return 0;
    // A top-level reports its client origin on the screen. A child reports its rect's corner
    // within its parent's client area.
    Point p = is_top(w) ? client_origin(w) : Point{w->rect.left, w->rect.top};
    // x is masked to 16 bits so that a negative value such as -5 stays in the low half as 0xFFFB.
    send_message(h, wm::move, 0, LParam((uint32_t(p.x) & 0xFFFF) | (uint32_t(p.y) << 16)));
    if ((style & ws::visible) && find(h)) show_window(h, sw::show);
    // Any procedure above may have destroyed the window, in which case creation reports 0.
    return find(h) ? h : 0;
}

bool destroy_window(Hwnd h) {
    Window* w = find(h);
    if (!w) return false;
    // A repeat call during teardown, for example from WM_DESTROY, returns true at once instead of
    // starting over.
    if (w->destroying) return true;
    w->destroying = true;
    State& s = state();
    // A procedure throwing on the way stops nothing: the whole tree goes,
    // then the first error is raised again.
    std::exception_ptr first;
    // Owned windows go first, as they cannot outlive their owner.
    for (Hwnd t : std::vector<Hwnd>(s.tops))
        if (Window* o = find(t); o && o->owner == h) {
            try {
                destroy_window(t);
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
    if ((w = find(h)) && (w->style & ws::visible)) {
        // Uncover what the window hid.
        if (!is_top(w)) {
            Rect r = w->rect;
            // A child's rect is in its parent's client coordinates, so it can be invalidated on
            // the parent unchanged.
            if (Window* p = find(w->parent)) invalidate_window(p, &r, true);
        }
        w->style &= ~ws::visible;
        if (w->port_window) s.port->show(h, false);
    }
    bool was_active = s.active == h;
    // w may be null here if an owned window's teardown already destroyed this one.
    Hwnd owner = w ? w->owner : 0;
    // A focus inside the dying tree moves off it before WM_DESTROY.
    for (Window* f = find(s.focus); f; f = (f->style & ws::child) ? find(f->parent) : nullptr)
        if (f->self == h) {
            s.focus = 0;
            break;
        }
    destroy_tree(h, first);
    if (was_active) {
        // Activation passes to a visible owner first. Otherwise it goes to the frontmost visible
        // top-level that accepts activation, since tops lists the most recently activated first.
        Hwnd next = is_window_visible(owner) ? owner : 0;
        for (Hwnd t : s.tops)
            if (!next && is_window_visible(t) && !(get_ex_style(t) & ws_ex::noactivate)) next = t;
        if (next) {
            try {
                set_active_window(next);
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
    }
    // Frees at once when no procedure is on the stack; otherwise the outermost one frees on
    // return.
    free_graveyard();
    if (first) std::rethrow_exception(first);
    return true;
}

bool is_window(Hwnd h) { return find(h) != nullptr; }

void set_render_release(void (*release)(void*)) { render_release = release; }

// Visible only if the window and every ancestor up to its top-level carry the visible style and
// none of them is parked.
bool is_window_visible(Hwnd h) {
    for (Window* w = find(h); w; w = (w->style & ws::child) ? find(w->parent) : nullptr)
        if (!(w->style & ws::visible) || parked(w)) return false;
    return find(h) != nullptr;
}

bool is_window_enabled(Hwnd h) {
    Window* w = find(h);
    return w && !(w->style & ws::disabled);
}

// Returns the previous disabled state, as does a call that changes nothing.
bool enable_window(Hwnd h, bool enable) {
    Window* w = find(h);
    if (!w) return false;
    bool was_disabled = w->style & ws::disabled;
    if (was_disabled == !enable) return was_disabled;
    if (enable) {
        w->style &= ~ws::disabled;
    } else {
        w->style |= ws::disabled;
        State& s = state();
        // A disabled window loses focus and capture before it hears WM_ENABLE.
        if (s.focus == h) set_focus(0);
        if (s.capture == h) release_capture();
    }
    send_message(h, wm::enable, enable);
    return was_disabled;
}

// Returns the previous visibility. Every command other than hide means show.
bool show_window(Hwnd h, int32_t cmd) {
    Window* w = find(h);
    if (!w) return false;
    bool was = w->style & ws::visible;
    bool show = cmd != sw::hide;
    if (was == show) return was;
    // WM_SHOWWINDOW is sent before the style changes, so the procedure still sees the old state.
    send_message(h, wm::showwindow, show, 0);
    if (!(w = find(h))) return was;
    Rect r = w->rect;
    if (show) {
        w->style |= ws::visible;
        invalidate_window(w, nullptr, true);
    } else {
        w->style &= ~ws::visible;
        // A hidden child leaves its old area dirty on the parent, so whatever it covered is
        // repainted.
        if (!is_top(w))
            if (Window* p = find(w->parent)) invalidate_window(p, &r, true);
    }
    if (w->port_window) state().port->show(h, show);
    // Showing a top-level activates it unless the command is showna or the window refuses
    // activation.
    if (show && is_top(w) && cmd != sw::showna && !(w->ex_style & ws_ex::noactivate)) set_active_window(h);
    if (!show) {
        State& s = state();
        if (s.capture == h) release_capture();
        // Hiding the active window hands activation to the frontmost other visible top-level, or
        // to none.
        if (s.active == h) {
            s.active = 0;
            for (Hwnd t : s.tops)
                if (t != h && is_window_visible(t)) {
                    set_active_window(t);
                    break;
                }
        }
    }
    return was;
}

Hwnd get_parent(Hwnd h) {
    Window* w = find(h);
    return w && (w->style & ws::child) ? w->parent : 0;
}
Hwnd get_owner(Hwnd h) {
    Window* w = find(h);
    return w ? w->owner : 0;
}
// For a parked child, top_of yields null, so this returns 0.
Hwnd get_root(Hwnd h) {
    Window* w = top_of(find(h));
    return w ? w->self : 0;
}
Hwnd get_root_owner(Hwnd h) {
    Window* w = top_of(find(h));
    while (w && w->owner && find(w->owner)) w = find(w->owner);
    return w ? w->self : 0;
}
std::vector<Hwnd> children(Hwnd h) {
    Window* w = find(h);
    return w ? w->children : std::vector<Hwnd>{};
}
std::vector<Hwnd> top_levels() { return state().tops; }
uint32_t get_style(Hwnd h) {
    Window* w = find(h);
    return w ? w->style : 0;
}
uint32_t get_ex_style(Hwnd h) {
    Window* w = find(h);
    return w ? w->ex_style : 0;
}
void set_style(Hwnd h, uint32_t style) {
    Window* w = find(h);
    if (!w) return;
    // The child and visible bits cannot be changed here: they are kept from the window, because
    // they decide which list it lives in and go through set_parent and show_window.
    w->style = (style & ~(ws::child | ws::visible)) | (w->style & (ws::child | ws::visible));
    compute_nc(w, true);
}
void set_ex_style(Hwnd h, uint32_t ex_style) {
    Window* w = find(h);
    if (!w || w->ex_style == ex_style) return;
    // What lies under the window shows through it, or stops showing.
    const bool was_layered = w->ex_style & ws_ex::layered;
    // Invalidating before and after the change repaints both what showed through a layered window
    // and what now shows through.
    if (was_layered) invalidate_window(w, nullptr, true);
    w->ex_style = ex_style;
    // The layered backing surface is dropped as soon as the layered bit goes away.
    if (!(ex_style & ws_ex::layered) && w->layered) {
        cairo_surface_destroy(w->layered);
        w->layered = nullptr;
    }
    compute_nc(w, true);
    if ((w = find(h))) invalidate_window(w, nullptr, true);
}

namespace {
// Focus, capture and tracking leave a window's tree.
void leave_tree(Window* root) {
    State& s = state();
    auto inside = [&](Hwnd h) {
        for (Window* v = find(h); v; v = (v->style & ws::child) ? find(v->parent) : nullptr)
            if (v == root) return true;
        return false;
    };
    if (s.capture && inside(s.capture)) release_capture();
    if (s.tracked && inside(s.tracked)) s.tracked = 0;
    if (s.last_click.hwnd && inside(s.last_click.hwnd)) s.last_click.hwnd = 0;
    if (s.focus && inside(s.focus)) set_focus(0);
}
}  // namespace

// Only windows with the child style can be reparented. A parent of 0 parks the window: hidden, in
// no sibling list. The call returns the old parent, or 0 on refusal.
Hwnd set_parent(Hwnd h, Hwnd parent) {
    Window* w = find(h);
    if (!w || !(w->style & ws::child)) return 0;
    if (parent && !find(parent)) return 0;
    // Refuses a new parent that is the window itself or one of its descendants, because that would
    // form a cycle of parent links.
    for (Window* p = find(parent); p; p = (p->style & ws::child) ? find(p->parent) : nullptr)
        if (p == w) return 0;
    const Hwnd old = w->parent;
    if (old == parent) return old;
    const bool visible = w->style & ws::visible;
    if (Window* op = find(old)) {
        if (visible) {
            Rect r = w->rect;
            invalidate_window(op, &r, true);
        }
        unlink(w);
    }
    leave_tree(w);
    // release_capture and set_focus send messages, so the window may be gone by now.
    if (!(w = find(h))) return old;
    w->parent = parent;
    if (!parent) {
        w->style &= ~ws::visible;
        return old;
    }
    // The reparented window goes to the front of its new siblings.
    auto& kids = find(parent)->children;
    kids.insert(kids.begin(), h);
    if (visible) invalidate_window(w, nullptr, true);
    return old;
}
std::string get_class_name(Hwnd h) {
    Window* w = find(h);
    return w ? w->class_name : std::string();
}
WndProc get_window_proc(Hwnd h) {
    Window* w = find(h);
    return w ? w->proc : nullptr;
}
WndProc set_window_proc(Hwnd h, WndProc proc) {
    Window* w = find(h);
    if (!w) return nullptr;
    WndProc old = w->proc;
    w->proc = proc;
    return old;
}
std::string get_window_text(Hwnd h) {
    std::string text;
    // Asks the procedure rather than reading the field, so a class can supply its own text. An
    // unknown window yields an empty string.
    send_message(h, wm::gettext, 0, reinterpret_cast<LParam>(&text));
    return text;
}
void set_window_text(Hwnd h, const std::string& text) {
    send_message(h, wm::settext, 0, reinterpret_cast<LParam>(&text));
}
int32_t get_window_text_length(Hwnd h) { return int32_t(send_message(h, wm::gettextlength)); }
void* get_user_data(Hwnd h) {
    Window* w = find(h);
    return w ? w->user_data : nullptr;
}
void set_user_data(Hwnd h, void* p) {
    if (Window* w = find(h)) w->user_data = p;
}
WindowData* window_data(Hwnd h) {
    Window* w = find(h);
    return w ? &w->data : nullptr;
}

// Integer slots at their byte offsets; the pointer slots are typed fields.
int32_t get_long(Hwnd h, int32_t offset) {
    Window* w = find(h);
    // Offsets are byte offsets that must be multiples of 4 in [0, bytes). Offset 8, for example,
    // reads slots[2].
    if (!w || offset < 0 || offset >= WindowData::bytes || offset % 4 != 0) return 0;
    // The offsets that hold pointers are refused as integers and read as 0.
    if (offset == WindowData::render_offset || offset == WindowData::resources_offset ||
        offset == WindowData::native_offset)
        return 0;
    return w->data.slots[offset / 4];
}
bool set_long(Hwnd h, int32_t offset, int32_t value) {
    Window* w = find(h);
    if (!w || offset < 0 || offset >= WindowData::bytes || offset % 4 != 0) return false;
    if (offset == WindowData::render_offset || offset == WindowData::resources_offset ||
        offset == WindowData::native_offset)
        return false;
    w->data.slots[offset / 4] = value;
    return true;
}

// Geometry.

Rect get_window_rect(Hwnd h) {
    Window* w = find(h);
    return w ? screen_rect(w) : Rect{};
}
Rect get_client_rect(Hwnd h) {
    Window* w = find(h);
    if (!w) return {};
    // The window rect minus the frame and the non-client insets on each side, clamped at 0. The
    // result always starts at 0,0.
    int32_t cw = w->rect.width() - w->frame.left - w->frame.right - w->nc.left - w->nc.right;
    int32_t ch = w->rect.height() - w->frame.top - w->frame.bottom - w->nc.top - w->nc.bottom;
    return {0, 0, std::max(cw, 0), std::max(ch, 0)};
}
Point client_to_screen(Hwnd h, Point p) {
    Window* w = find(h);
    if (!w) return p;
    Point o = client_origin(w);
    return {p.x + o.x, p.y + o.y};
}
Point screen_to_client(Hwnd h, Point p) {
    Window* w = find(h);
    if (!w) return p;
    Point o = client_origin(w);
    return {p.x - o.x, p.y - o.y};
}
// A zero handle stands for screen coordinates on either side.
Point map_window_points(Hwnd from, Hwnd to, Point p) {
    if (from) p = client_to_screen(from, p);
    return to ? screen_to_client(to, p) : p;
}

namespace {

// What placing a window changed.
struct Placed {
    Rect old;
    bool moved = false, sized = false, restacked = false;
};

// The geometry and stacking part of a move: no invalidation, no message.
Placed place(Window* w, Hwnd after, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
    Placed p;
    p.old = w->rect;
    Rect r = p.old;
    // With nomove the old position is kept, and with nosize the old size. A negative size is
    // clamped to 0.
    if (!(flags & swp::nomove)) r = {x, y, x + p.old.width(), y + p.old.height()};
    if (!(flags & swp::nosize)) r.right = r.left + std::max(cx, 0), r.bottom = r.top + std::max(cy, 0);
    if (!(flags & swp::nozorder))
        if (auto* list = siblings_of(w)) {
            list->erase(std::remove(list->begin(), list->end(), w->self), list->end());
            auto at = list->begin();
            // hwnd_top inserts at the front and hwnd_bottom at the end. Any other value goes just
            // after that sibling, or to the front if it is not a sibling.
            if (after == hwnd_bottom) at = list->end();
            else if (after != hwnd_top)
                if (auto it = std::find(list->begin(), list->end(), after); it != list->end()) at = it + 1;
            list->insert(at, w->self);
            // Restacking counts as a change even when the window ends up at the same position in
            // the list.
            p.restacked = true;
        }
    p.moved = r.left != p.old.left || r.top != p.old.top;
    p.sized = r.width() != p.old.width() || r.height() != p.old.height();
    w->rect = r;
    if (p.sized) resize_surface(w);
    // The port hears only real moves and resizes of the windows it created.
    if (w->port_window && (p.moved || p.sized)) state().port->place(w->self, r);
    return p;
}

bool changed(const Placed& p) { return p.moved || p.sized || p.restacked; }

}  // namespace

bool set_window_pos(Hwnd h, Hwnd after, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
    Window* w = find(h);
    if (!w) return false;
    const Placed p = place(w, after, x, y, cx, cy, flags);
    if (changed(p)) {
        if (!is_top(w))
            if (Window* parent = find(w->parent)) invalidate_window(parent, &p.old, true);
        invalidate_window(w, nullptr, true);
    }
    if (flags & swp::showwindow) show_window(h, (flags & swp::noactivate) ? sw::showna : sw::show);
    if (flags & swp::hidewindow) show_window(h, sw::hide);
    // WM_WINDOWPOSCHANGED is sent only for a move or resize, not for a pure restack. The default
    // procedure turns it into WM_MOVE and WM_SIZE.
    if (p.moved || p.sized) send_message(h, wm::windowposchanged, 0, LParam(flags));
    return true;
}

// Grows a client rectangle into the window rectangle by the port's frame insets. The non-client
// insets are not added.
void adjust_window_rect(Rect& r, uint32_t style, uint32_t ex_style) {
    const Rect f = state().port->frame_insets(style, ex_style);
    r.left -= f.left;
    r.top -= f.top;
    r.right += f.right;
    r.bottom += f.bottom;
}

DeferHandle begin_defer(int32_t expected) {
    State& s = state();
    DeferHandle id = s.next_batch++;
    // Ids skip 0 when the counter wraps, because 0 is the failure answer of the batch calls.
    if (!s.next_batch) s.next_batch = 1;
    s.batches[id].reserve(size_t(std::max(expected, 0)));
    return id;
}

DeferHandle defer_window_pos(DeferHandle id, Hwnd h, Hwnd after, int32_t x, int32_t y, int32_t cx, int32_t cy,
                             uint32_t flags) {
    State& s = state();
    auto it = s.batches.find(id);
    if (it == s.batches.end()) return 0;
    // An unknown window cancels the whole batch. The caller gets 0 and its id no longer works.
    if (!find(h)) {
        s.batches.erase(it);
        return 0;
    }
    it->second.push_back({h, after, x, y, cx, cy, flags});
    return id;
}

bool end_defer(DeferHandle id) {
    State& s = state();
    auto it = s.batches.find(id);
    if (it == s.batches.end()) return false;
    const std::vector<Deferred> batch = std::move(it->second);
    s.batches.erase(it);
    // Every window takes its place first; each parent then repaints the
    // union of what moved inside it, once; the moved windows hear of it
    // last, when all their siblings stand where they belong.
    std::map<Hwnd, Rect> damage;  // parent (or a top-level itself): its client coordinates
    std::vector<std::pair<Hwnd, uint32_t>> moved;
    for (const Deferred& d : batch) {
        Window* w = find(d.hwnd);
        if (!w) continue;
        const Placed p = place(w, d.after, d.x, d.y, d.cx, d.cy, d.flags);
        if (!changed(p)) continue;
        if (is_top(w)) {
            // A top-level's own client area is recorded whole. A child adds the union of its old
            // and new rects to its parent's entry, which starts empty and grows by unite.
            damage[d.hwnd] = get_client_rect(d.hwnd);
        } else if (w->parent) {
            Rect& r = damage[w->parent];
            r = unite(r, unite(p.old, w->rect));
        }
        if (p.moved || p.sized) moved.push_back({d.hwnd, d.flags});
    }
    // Each parent is invalidated once, with the union of all rects that changed inside it.
    for (auto& [h, r] : damage) invalidate_window(find(h), &r, true);
    for (const Deferred& d : batch) {
        if (d.flags & swp::showwindow) show_window(d.hwnd, (d.flags & swp::noactivate) ? sw::showna : sw::show);
        if (d.flags & swp::hidewindow) show_window(d.hwnd, sw::hide);
    }
    for (auto& [h, flags] : moved)
        if (find(h)) send_message(h, wm::windowposchanged, 0, LParam(flags));
    return true;
}

bool move_window(Hwnd h, int32_t x, int32_t y, int32_t cx, int32_t cy) {
    return set_window_pos(h, 0, x, y, cx, cy, swp::nozorder | swp::noactivate);
}

namespace {
// The deepest visible, enabled child at a client point that does not call
// itself transparent; the window itself when there is none.
Hwnd hit_child(Hwnd h, Point client) {
    // Children are scanned front first, so the first hit is the topmost. children returns a copy,
    // so the loop survives destruction during WM_NCHITTEST.
    for (Hwnd c : children(h)) {
        Window* cw = find(c);
        if (!cw || !(cw->style & ws::visible) || (cw->style & ws::disabled) || !cw->rect.contains(client)) continue;
        // Converts the point into the child's client coordinates: subtract its rect corner and its
        // non-client insets. The screen point sent with WM_NCHITTEST is derived from these.
        Point cp{client.x - cw->rect.left - cw->nc.left, client.y - cw->rect.top - cw->nc.top};
        Point screen = client_to_screen(c, cp);
        // A child answering ht_transparent is passed over, and the search goes on to siblings
        // below it.
        if (send_message(c, wm::nchittest, 0, LParam((uint32_t(screen.x) & 0xFFFF) | (uint32_t(screen.y) << 16))) ==
            ht_transparent)
            continue;
        if (!find(c)) continue;
        return hit_child(c, cp);
    }
    return h;
}
}  // namespace

Hwnd child_at(Hwnd parent, Point client) { return find(parent) ? hit_child(parent, client) : 0; }

Hwnd window_from_point(Point p) {
    // Top-levels are searched front first, over a copy of the list.
    for (Hwnd t : std::vector<Hwnd>(state().tops)) {
        Window* w = find(t);
        if (!w || !(w->style & ws::visible) || !w->rect.contains(p)) continue;
        Rect c = screen_rect_of_client(w);
        // A point on a top-level's frame belongs to the top-level itself. Children are searched
        // only inside its client area.
        if (!c.contains(p)) return t;  // on the frame
        return hit_child(t, {p.x - c.left, p.y - c.top});
    }
    return 0;
}

// The default procedure.

namespace {
// Characters of UTF-8 text: its bytes that start one.
int32_t characters(const std::string& s) {
    int32_t n = 0;
    // Counts only bytes that are not continuation bytes (10xxxxxx). "héllo" is 6 bytes but 5
    // characters.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}
}  // namespace

LResult def_window_proc(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    switch (m) {
    case wm::settext: {
        Window* w = find(h);
        const std::string* text = reinterpret_cast<const std::string*>(lp);
        if (!w || !text) return 0;
        w->text = *text;
        if (w->port_window) state().port->set_title(h, w->text);
        return 1;
    }
    case wm::gettext: {
        Window* w = find(h);
        std::string* out = reinterpret_cast<std::string*>(lp);
        if (!w || !out) return 0;
        *out = w->text;
        // Answers the character count, not the byte count.
        return characters(*out);
    }
    case wm::gettextlength: {
        Window* w = find(h);
        return w ? characters(w->text) : 0;
    }
    case wm::setfont: {
        Window* w = find(h);
        if (!w) return 0;
        Counted* font = reinterpret_cast<Counted*>(wp);
        // The new font gains a reference before the old one loses its own, so setting the same
        // font again never drops it to zero. A non-zero lp repaints the window.
        if (font) font->add_ref();
        if (w->font) w->font->release();
        w->font = font;
        if (lp) invalidate_window(w, nullptr, true);
        return 0;
    }
    case wm::getfont: {
        Window* w = find(h);
        return w ? reinterpret_cast<LResult>(w->font) : 0;
    }
    case wm::setcursor: {
        Window* w = find(h);
        if (!w) return 0;
        // The parent has the first say; a true answer ends it.
        if ((w->style & ws::child) && w->parent && send_message(w->parent, m, wp, lp)) return 1;
        // Only the client area gets the class cursor, or the arrow when the class has none. Other
        // hit codes leave the shape unchanged.
        if (int16_t(lp & 0xFFFF) == ht_client && (w = find(h)))
            set_cursor(load_cursor(w->class_cursor ? w->class_cursor : idc::arrow));
        return 0;
    }
    case wm::close:
        destroy_window(h);
        return 0;
    case wm::paint: {
        PaintStruct ps;
        // Beginning and ending a paint with nothing drawn marks the area as painted, so WM_PAINT
        // is not sent again for it.
        begin_paint(h, ps);
        end_paint(h, ps);
        return 0;
    }
    case wm::erasebkgnd: {
        Window* w = find(h);
        // The background is ARGB with alpha in the top byte. An alpha of 0 means no background, so
        // nothing is painted and 0 is returned.
        if (!w || !(w->background >> 24) || !wp) return 0;
        cairo_t* cr = reinterpret_cast<cairo_t*>(wp);
        uint32_t c = w->background;
        cairo_save(cr);
        // SOURCE replaces the pixels instead of blending, so a half-transparent background such as
        // alpha 0x80 (0.50) stays half transparent on the surface.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                              (c >> 24) / 255.0);
        cairo_paint(cr);
        cairo_restore(cr);
        return 1;
    }
    case wm::windowposchanged: {
        Window* w = find(h);
        if (!w) return 0;
        Rect c = get_client_rect(h);
        // Gives the same position WM_MOVE carried at creation: the screen client origin for a
        // top-level, the rect corner for a child.
        Point p = is_top(w) ? client_origin(w) : Point{w->rect.left, w->rect.top};
        send_message(h, wm::move, 0, LParam((uint32_t(p.x) & 0xFFFF) | (uint32_t(p.y) << 16)));
        send_message(h, wm::size, 0, LParam(uint32_t(c.width()) | (uint32_t(c.height()) << 16)));
        return 0;
    }
    case wm::nchittest:
        return ht_client;
    case wm::nclbuttondown:
    case wm::nclbuttondblclk:
        // Coordinates are signed 16-bit halves of lp, so positions left of or above the screen
        // origin survive.
        nc_button(h, int32_t(wp), {int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)});
        return 0;
    case wm::keydown:
        state().menu_keys = 0;
        return 0;
    case wm::syskeydown: {
        // Alt pressed and released alone, or F10, opens the menu bar.
        State& s = state();
        // The flag is set by an Alt press with bit 30 of lp clear. An Alt press with that bit set
        // keeps the flag, and any other system key clears it. A later Alt release with the flag
        // still set opens the menu bar.
        const bool alone = wp == vk::menu && !(lp & (1 << 30));
        s.menu_keys = alone ? 1 : wp == vk::menu ? s.menu_keys : 0;
        if (wp == vk::f10) track_menu_bar(get_root(h), 0);
        return 0;
    }
    case wm::syskeyup:
        if (wp == vk::menu && state().menu_keys) {
            state().menu_keys = 0;
            track_menu_bar(get_root(h), 0);
        }
        return 0;
    case wm::syschar:
        state().menu_keys = 0;
        // A character typed with Alt clears the flag, so releasing Alt does nothing. A character
        // above space opens the menu bar with that character.
        if (wp > ' ') track_menu_bar(get_root(h), char16_t(wp));
        return 0;
    case wm::activate:
        // On activation, focus goes to the root unless it already sits somewhere in this root's
        // tree.
        if ((wp & 0xFFFF) != wa_inactive) {
            Hwnd f = get_focus();
            if (!f || get_root(f) != h) set_focus(h);
        }
        return 0;
    case wm::mouseactivate:
        return 1;
    default:
        return 0;
    }
}

// Focus, activation, capture.

Hwnd get_focus() { return state().focus; }
Hwnd get_active_window() { return state().active; }
Hwnd get_capture() { return state().capture; }

// Activation always goes to the root of h. It is moved to the front of tops, the old window hears
// WM_ACTIVATE inactive, then the new one hears WM_ACTIVATE active. Passing 0 clears activation.
Hwnd set_active_window(Hwnd h) {
    State& s = state();
    Hwnd root = get_root(h);
    Hwnd old = s.active;
    if (root == old) return old;
    // A non-zero handle that does not resolve changes nothing and returns 0.
    if (h && !root) return 0;
    s.active = root;
    if (root) {
        auto& tops = s.tops;
        tops.erase(std::remove(tops.begin(), tops.end(), root), tops.end());
        tops.insert(tops.begin(), root);
    }
    if (old && find(old)) send_message(old, wm::activate, wa_inactive, LParam(root));
    if (root && find(root)) {
        if (find(root)->port_window) s.port->activate(root);
        send_message(root, wm::activate, wa_active, LParam(old));
    }
    return old;
}

Hwnd set_focus(Hwnd h) {
    State& s = state();
    Hwnd old = s.focus;
    if (h == old) return old;
    if (h && !find(h)) return 0;
    // Focus in another top-level first activates that top-level. Its WM_ACTIVATE handling may move
    // focus, so the old focus is read again afterwards.
    if (h && get_root(h) != s.active) {
        set_active_window(h);
        if (s.focus == h) return old;  // activation focused it already
        old = s.focus;
    }
    s.focus = h;
    if (old && find(old)) send_message(old, wm::killfocus, h, 0);
    // WM_SETFOCUS is skipped if the WM_KILLFOCUS handler has already moved focus elsewhere.
    if (h && find(h) && s.focus == h) send_message(h, wm::setfocus, old, 0);
    return old;
}

Hwnd set_capture(Hwnd h) {
    State& s = state();
    Hwnd old = s.capture;
    // A stale or zero handle leaves capture as it is, and the current holder is returned.
    if (!find(h)) return old;
    s.capture = h;
    s.port->grab(h);
    // Capturing the window that already holds capture sends no WM_CAPTURECHANGED.
    if (old && old != h) send_message(old, wm::capturechanged, 0, LParam(h));
    return old;
}

bool release_capture() {
    State& s = state();
    Hwnd old = s.capture;
    s.capture = 0;
    // The port's grab is dropped even when nothing held capture. The old holder is told with an lp
    // of 0.
    s.port->grab(0);
    if (old) send_message(old, wm::capturechanged, 0, 0);
    return true;
}

bool track_mouse_leave(Hwnd h) {
    if (!find(h)) return false;
    State& s = state();
    // Only one window is tracked at a time, so a new call replaces the earlier one.
    s.tracked = h;
    return true;
}

Point get_cursor_pos() { return state().cursor; }

// Monitors.

std::vector<Monitor> monitors() { return state().port->monitors(); }

uint32_t monitor_from_point(Point p) {
    std::vector<Monitor> list = monitors();
    // No monitors gives 0.
    if (list.empty()) return 0;
    uint32_t best = list[0].id;
    int64_t best_distance = INT64_MAX;
    for (const Monitor& m : list) {
        if (m.rect.contains(p)) return m.id;
        // Right and bottom edges are exclusive, hence the + 1. Example: a point at x 1930 with a
        // monitor whose right edge is 1920 gives dx = 1930 - 1920 + 1 = 11.
        int64_t dx = p.x < m.rect.left ? m.rect.left - p.x : p.x >= m.rect.right ? p.x - m.rect.right + 1 : 0;
        int64_t dy = p.y < m.rect.top ? m.rect.top - p.y : p.y >= m.rect.bottom ? p.y - m.rect.bottom + 1 : 0;
        // Squared distances in 64 bits. On a tie, the earlier monitor in the list wins.
        if (dx * dx + dy * dy < best_distance) best_distance = dx * dx + dy * dy, best = m.id;
    }
    return best;
}

uint32_t monitor_from_rect(const Rect& r) {
    uint32_t best = 0;
    int64_t best_area = 0;
    for (const Monitor& m : monitors()) {
        Rect common = intersect(r, m.rect);
        int64_t area = int64_t(common.width()) * common.height();
        // The largest overlap wins. Ties keep the earlier monitor, and zero-area overlaps never
        // count.
        if (area > best_area) best_area = area, best = m.id;
    }
    if (best) return best;
    // On no monitor: the one at the least distance between the two edges.
    int64_t best_distance = INT64_MAX;
    for (const Monitor& m : monitors()) {
        // The gap along each axis is 0 when the ranges overlap, otherwise the distance between the
        // nearer edges.
        int64_t dx = std::max<int64_t>({0, int64_t(m.rect.left) - r.right, int64_t(r.left) - m.rect.right});
        int64_t dy = std::max<int64_t>({0, int64_t(m.rect.top) - r.bottom, int64_t(r.top) - m.rect.bottom});
        if (dx * dx + dy * dy < best_distance) best_distance = dx * dx + dy * dy, best = m.id;
    }
    return best;
}

// Every window, child or not, is placed by its top-level's screen rect.
uint32_t monitor_from_window(Hwnd h) { return monitor_from_rect(get_window_rect(get_root(h))); }

int32_t monitor_dpi(uint32_t id) {
    for (const Monitor& m : monitors())
        if (m.id == id) return m.dpi;
    // 0 means the id named no current monitor.
    return 0;
}

int32_t get_dpi_for_window(Hwnd h) { return find(h) ? monitor_dpi(monitor_from_window(h)) : 0; }

// Cursors.

Cursor load_cursor(uint32_t id) {
    // Only the built-in ids are valid, and each returns itself. Anything else yields 0.
    switch (id) {
    case idc::arrow:
    case idc::ibeam:
    case idc::cross:
    case idc::sizewe:
    case idc::sizens:
    case idc::hand: return id;
    default: return 0;
    }
}

// Copies the image into a new ARGB32 surface that the state owns, so the caller keeps and may free
// its own surface. An invalid or failed surface gives 0.
Cursor create_cursor(cairo_surface_t* argb, Point hotspot) {
    if (!argb || cairo_surface_status(argb) != CAIRO_STATUS_SUCCESS) return 0;
    State& s = state();
    // Image cursors count from 1, far below the system's numbers.
    Cursor id = s.next_cursor;
    while (s.cursor_images.count(id) || load_cursor(id)) ++id;
    if (id >= idc::arrow) return 0;
    s.next_cursor = id + 1;
    const int width = cairo_image_surface_get_width(argb), height = cairo_image_surface_get_height(argb);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(copy);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, argb, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    s.cursor_images[id] = {copy, hotspot};
    return id;
}

void destroy_cursor(Cursor id) {
    State& s = state();
    auto it = s.cursor_images.find(id);
    if (it == s.cursor_images.end()) return;
    // Destroying the current cursor first switches to shape 0, which the port shows as the arrow.
    if (s.shape == id) set_cursor(0);
    s.port->forget_cursor(id);
    cairo_surface_destroy(it->second.image);
    s.cursor_images.erase(it);
}

Cursor set_cursor(Cursor id) {
    State& s = state();
    const Cursor old = s.shape;
    // An id that is neither built-in nor a live image is ignored, and the current shape is
    // returned.
    if (id && !load_cursor(id) && !s.cursor_images.count(id)) return old;
    if (id == old) return old;
    s.shape = id;
    auto it = s.cursor_images.find(id);
    // An image cursor is sent with its image and hotspot. A built-in id is sent by itself, and
    // shape 0 is sent as the arrow while 0 stays stored.
    if (it != s.cursor_images.end()) s.port->set_cursor(s.shape_top, id, it->second.image, it->second.hotspot);
    else s.port->set_cursor(s.shape_top, id ? id : Cursor(idc::arrow), nullptr, {});
    return old;
}

Cursor get_cursor() { return state().shape; }

}  // namespace oru::wl
