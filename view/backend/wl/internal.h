// The window layer's shared state: the handle table, the classes, the
// queues and the input state. Only the layer's own files include this.
#pragma once

#include "view/backend/wl/wl.h"

#include <deque>
#include <map>
#include <mutex>

namespace oru::wl::detail {

struct Window {
    Hwnd self = 0;
    std::string class_name;
    WndProc proc = nullptr;
    uint32_t class_style = 0;
    uint32_t background = 0;
    uint32_t style = 0, ex_style = 0;
    Hwnd parent = 0, owner = 0;
    std::vector<Hwnd> children;  // top of the z-order first
    Rect rect;                   // parent client coordinates, or the screen for top-levels
    Rect frame;                  // insets of a top-level's frame
    std::string text;
    void* user_data = nullptr;
    WindowData data;
    Rect update;                 // client coordinates; empty: nothing to paint
    // With paint_split: the two parts of `update` its next paint covers
    // (client coordinates), when `update` is still their bounds.
    Rect split[2];
    bool erase = false;
    bool destroying = false;
    cairo_surface_t* surface = nullptr;  // top-levels: the client area's pixels
    cairo_surface_t* layered = nullptr;  // layered windows: the pixels they show
    Counted* font = nullptr;             // WM_SETFONT's, with a reference of ours
    uint32_t class_cursor = 0;
    bool port_window = false;
    int32_t dpi = 96;  // the last DPI the window was told of
    // Non-client insets inside the frame: borders, scroll bars, the menu
    // bar band. A top-level's buffer holds them too (its client area starts
    // at nc.left, nc.top); a child's sit around its client area.
    Rect nc;
    bool nc_dirty = false;  // the layer paints them again before the next paint
    struct BarState {
        ScrollBarInfo info;
        bool disabled = false;       // by enable_scroll_bar, or unscrollable under disable_no_scroll
        bool keep_disabled = false;  // the last setting asked for disable_no_scroll
        int32_t pressed = 0;         // the part held down: 1, 2 arrows, 3 thumb
        bool tracking = false;
    } bars[3];
    Hmenu menu = 0;  // the menu bar of a top-level
};

struct Slot {
    uint32_t generation = 1;
    std::unique_ptr<Window> window;
};

// Raw input, routed when it is taken from the queue.
enum class Raw : uint8_t { pointer, button, wheel, leave, key, close, configure, focus, dpi, display, theme, message };
struct RawInput {
    Raw kind;
    Point pt;
    int32_t value = 0;  // button, wheel delta, dpi
    bool flag = false;  // down, horizontal, focus in
    uint8_t vk = 0;
    uint32_t scan = 0;
    bool extended = false, repeat = false;
    std::string text;
    Hwnd hwnd = 0;
    Rect rect;
    uint32_t message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
    uint32_t time = 0;
};

struct Timer {
    Hwnd hwnd;
    uint64_t id;
    int64_t period_ns;
    int64_t next_ns;
    TimerProc proc;
};

struct Deferred {
    Hwnd hwnd, after;
    int32_t x, y, cx, cy;
    uint32_t flags;
};

struct CursorImage {
    cairo_surface_t* image;
    Point hotspot;
};

struct MenuData {
    bool bar = false;
    std::vector<MenuItem> items;
    Hwnd window = 0;  // the top-level whose bar it is
};
struct MenuSlot {
    uint32_t generation = 1;
    std::unique_ptr<MenuData> menu;
};

struct CaretState {
    Hwnd hwnd = 0;
    int32_t width = 0, height = 0;
    Point pos;
    int32_t hidden = 1;  // shows needed before it shows
    bool on = false;     // its pixels are inverted now
    bool lifted = false; // taken off for a paint, put back after it
};

struct State {
    std::unique_ptr<Port> port;
    Clock* clock = nullptr;
    std::vector<Slot> slots;  // index 0 unused
    std::vector<uint32_t> free_slots;
    std::vector<std::unique_ptr<Window>> graveyard;
    std::map<std::string, WndClass> classes;
    std::vector<Hwnd> tops;  // top of the z-order first
    int32_t call_depth = 0;

    std::mutex posted_lock;
    std::deque<Msg> posted;  // guarded by posted_lock
    bool quit = false;       // guarded by posted_lock
    int32_t quit_code = 0;
    int event_fd = -1;
    int timer_fd = -1;
    std::deque<RawInput> input;
    std::vector<Timer> timers;

    Hwnd focus = 0, active = 0, capture = 0, tracked = 0;
    Point cursor;
    uint8_t keys[256] = {};
    struct {
        Hwnd hwnd = 0;
        int32_t button = 0;
        uint32_t time = 0;
        Point pt;
    } last_click;
    bool from_port = false;  // activation that the port reported: not echoed back to it
    Msg blank;
    std::vector<const Msg*> dispatching;
    Point message_pos;
    uint32_t message_time = 0;
    void (*theme_listener)() = nullptr;

    std::map<DeferHandle, std::vector<Deferred>> batches;
    DeferHandle next_batch = 1;
    // print_window's target while it runs: paints of the printed tree go there.
    struct {
        Hwnd root = 0;
        cairo_t* cr = nullptr;
    } printing;
    Cursor shape = 0;        // the cursor shown
    Hwnd shape_top = 0;      // over this top-level
    std::map<Cursor, CursorImage> cursor_images;
    Cursor next_cursor = 1;

    std::vector<MenuSlot> menus{1};  // index 0 unused
    std::vector<uint32_t> free_menus;
    CaretState caret;
    ImeSpot ime;  // the last pre-edit spot given to the port
    struct Modal {
        Hwnd dialog;
        bool ended = false;
        int32_t result = -1;
    };
    std::vector<Modal> modals;
    // By depth: popup windows kept hidden between menus, each with the look
    // its buffer holds (what the menu code painted last, whole; "" unknown).
    struct KeptPopup {
        Hwnd window = 0;
        std::string shows;
    };
    std::vector<KeptPopup> menu_popups;
    bool menu_loop = false;     // a menu is being tracked
    bool menu_cancel = false;   // end_menu asked for its end
    uint32_t menu_keys = 0;     // Alt pressed alone: its release opens the bar
};

// Timer ids the layer keeps for itself (above any a control takes).
constexpr uint64_t scroll_repeat_timer = 0xFFFFFFFF00000001ull, caret_blink_timer = 0xFFFFFFFF00000002ull;

State& state();
Window* find(Hwnd);  // null for a stale or null handle
Window* top_of(Window*);  // null for a parked window and its descendants
inline bool parked(const Window* w) { return (w->style & ws::child) && !w->parent; }
Rect screen_rect_of_client(Window*);  // the client area on the screen
Point client_origin(Window*);         // on the screen
void free_graveyard();
void remove_window_timers(Hwnd);
void drop_window_input(Hwnd);
// Painting helpers of paint.cpp.
void resize_surface(Window*);
void release_surface(Window*);
void invalidate_window(Window*, const Rect* client_rect, bool erase);
Hwnd next_paint_window();
// Where a window lies in its top-level's buffer: its client origin, the part
// of its client area that shows, and (when asked) the part of its whole
// window that shows. False when it does not show.
bool place_in_top(Window*, Point& origin, Rect& clip, Rect* outer = nullptr);
// The non-client area of nc.cpp.
void compute_nc(Window*, bool notify);  // insets from the style, bars and menu; WM_SIZE when the client changed
void compute_tree_nc(Window* top);  // after a DPI change
Rect surface_rect(Window*);  // a top-level's buffer: its window less the frame
void paint_nc(Window*);      // into its top-level's buffer
// Draws the non-client parts into `cr`, where the client area starts at `origin`.
void draw_nc(Window*, cairo_t* cr, Point origin);
int32_t nc_hit(Window*, Point screen);
int32_t window_dpi(Window*);
void nc_button(Hwnd, int32_t hit, Point screen);  // a press on the non-client area: tracks it to the release
// The caret of caret.cpp.
void caret_lift(Hwnd top);    // before a window of `top` paints
void caret_restore(Hwnd top); // after
void caret_forget(Hwnd);      // its window is going
// Menus of menu.cpp.
void menu_forget(Hwnd);       // a window with a menu bar is going
void paint_menu_bar(Window*, cairo_t*, const Rect& band);
void menu_bar_click(Hwnd top, Point screen);
// Keys of keys.cpp.
uint32_t scan_of(uint8_t vk);
uint8_t vk_of_scan(uint32_t scan, bool extended);
bool extended_of(uint8_t vk);

}  // namespace oru::wl::detail
