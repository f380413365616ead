// The window layer: windows, messages, timers, focus and painting with the
// semantics the GUI backend is written against, over a port (X11 or an
// in-memory screen).
//
// A window handle is 32 bits: the table index in the low 20 bits and a
// generation in the high 12, so a handle kept after its window was
// destroyed fails `is_window` instead of naming a newer window. Only
// top-levels and popups are port windows; children are regions of their
// top-level, painted into its Cairo ARGB32 buffer, so both ports give the
// same pixels. Everything runs on the GUI thread except `post_message` and
// `post_quit_from_thread`, which may be called from any thread.
//
// Invariant for callers and for this layer itself: a window procedure may
// destroy any window, so never keep a Window reference across a call that
// sends a message; look the handle up again. Destroyed windows stay in a
// graveyard until no procedure is running.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace oru::wl {

using Hwnd = uint32_t;  // 0: no window
using WParam = uint64_t;
using LParam = int64_t;
using LResult = int64_t;
using WndProc = LResult (*)(Hwnd, uint32_t message, WParam, LParam);
using TimerProc = void (*)(Hwnd, uint32_t message, uint64_t id, uint32_t time);

// An object shared by reference count (the backend's fonts, layouts,
// render records): the layer holds a reference to the font a window is
// given (WM_SETFONT) for as long as the window keeps it. The last release
// deletes it. Counting is atomic: a capture thread may hold a reference.
class Counted {
public:
    Counted() = default;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference, deleting the object after the last; the
    // references left.
    int32_t release() {
        const int32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }
    int32_t references() const { return refs_.load(std::memory_order_relaxed); }

protected:
    virtual ~Counted() = default;

private:
    std::atomic<int32_t> refs_{1};
};

struct Point {
    int32_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool operator==(const Rect&) const = default;
};
Rect intersect(const Rect& a, const Rect& b);
Rect unite(const Rect& a, const Rect& b);  // bounding box; an empty side is ignored

// A message as the queue hands it out. Key messages carry the text the key
// typed (UTF-16 units), which `translate_message` turns into characters.
struct Msg {
    Hwnd hwnd = 0;
    uint32_t message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
    uint32_t time = 0;  // milliseconds of the layer's clock
    Point pt;           // pointer position on the screen when it was queued
    char16_t text[4] = {};
    uint8_t text_len = 0;
};

// Message numbers. The backend's procedures and its event code compare
// them by value, so each keeps the number its message has everywhere.
namespace wm {
enum : uint32_t {
    null = 0x0000, create = 0x0001, destroy = 0x0002, move = 0x0003, size = 0x0005, activate = 0x0006,
    setfocus = 0x0007, killfocus = 0x0008, enable = 0x000A, settext = 0x000C, gettext = 0x000D,
    gettextlength = 0x000E, paint = 0x000F, close = 0x0010, quit = 0x0012, erasebkgnd = 0x0014,
    showwindow = 0x0018, setcursor = 0x0020, mouseactivate = 0x0021, getminmaxinfo = 0x0024, setfont = 0x0030,
    getfont = 0x0031, windowposchanged = 0x0047, notify = 0x004E, displaychange = 0x007E, nccreate = 0x0081,
    ncdestroy = 0x0082, nccalcsize = 0x0083, nchittest = 0x0084, getdlgcode = 0x0087, keydown = 0x0100, keyup = 0x0101, char_ = 0x0102,
    syskeydown = 0x0104, syskeyup = 0x0105, syschar = 0x0106, ime_startcomposition = 0x010D,
    ime_endcomposition = 0x010E, command = 0x0111, syscommand = 0x0112, timer = 0x0113, hscroll = 0x0114,
    vscroll = 0x0115, gesture = 0x0119, menuselect = 0x011F, ctlcoloredit = 0x0133, ctlcolorlistbox = 0x0134,
    ctlcolorstatic = 0x0138, mousemove = 0x0200, lbuttondown = 0x0201, lbuttonup = 0x0202,
    lbuttondblclk = 0x0203, rbuttondown = 0x0204, rbuttonup = 0x0205, rbuttondblclk = 0x0206,
    mbuttondown = 0x0207, mbuttonup = 0x0208, mbuttondblclk = 0x0209, mousewheel = 0x020A,
    xbuttondown = 0x020B, xbuttonup = 0x020C, xbuttondblclk = 0x020D, mousehwheel = 0x020E, sizing = 0x0214,
    capturechanged = 0x0215, moving = 0x0216, entermenuloop = 0x0211, exitmenuloop = 0x0212, mouseleave = 0x02A3,
    ncmousemove = 0x00A0, nclbuttondown = 0x00A1, nclbuttonup = 0x00A2, nclbuttondblclk = 0x00A3,
    ncrbuttondown = 0x00A4, ncrbuttonup = 0x00A5,
    dpichanged = 0x02E0, paste = 0x0302, print = 0x0317, printclient = 0x0318, themechanged = 0x031A,
    user = 0x0400,
};
}  // namespace wm

// Window styles.
namespace ws {
enum : uint32_t {
    popup = 0x80000000u, child = 0x40000000u, visible = 0x10000000u, disabled = 0x08000000u,
    caption = 0x00C00000u, border = 0x00800000u, thickframe = 0x00040000u, vscroll = 0x00200000u,
    hscroll = 0x00100000u, group = 0x00020000u, tabstop = 0x00010000u,
};
}
namespace ws_ex {
enum : uint32_t {
    topmost = 0x00000008u, transparent = 0x00000020u, clientedge = 0x00000200u, layered = 0x00080000u,
    noactivate = 0x08000000u,
};
}
// Whether a window manager frames a top-level of this style: every one but
// a popup with neither border nor caption.
inline bool decorated(uint32_t style) { return !((style & ws::popup) && !(style & ws::caption)); }
// Class styles.
namespace cs {
enum : uint32_t { vredraw = 0x1, hredraw = 0x2, dblclks = 0x8 };
}
// Mouse-message key flags (wParam).
namespace mk {
enum : uint32_t { lbutton = 0x1, rbutton = 0x2, shift = 0x4, control = 0x8, mbutton = 0x10, xbutton1 = 0x20, xbutton2 = 0x40 };
}
// Virtual keys used by the layer itself.
namespace vk {
enum : uint8_t {
    lbutton = 0x01, rbutton = 0x02, mbutton = 0x04, xbutton1 = 0x05, xbutton2 = 0x06, back = 0x08, tab = 0x09,
    return_ = 0x0D, shift = 0x10, control = 0x11, menu = 0x12, pause = 0x13, capital = 0x14, escape = 0x1B,
    space = 0x20, prior = 0x21, next = 0x22, end = 0x23, home = 0x24, left = 0x25, up = 0x26, right = 0x27,
    down = 0x28, insert = 0x2D, delete_ = 0x2E, lwin = 0x5B, rwin = 0x5C, apps = 0x5D, numpad0 = 0x60,
    multiply = 0x6A, add = 0x6B, separator = 0x6C, subtract = 0x6D, decimal = 0x6E, divide = 0x6F, f1 = 0x70,
    f10 = 0x79, f12 = 0x7B, f24 = 0x87, numlock = 0x90, scroll = 0x91, lshift = 0xA0, rshift = 0xA1,
    lcontrol = 0xA2, rcontrol = 0xA3, lmenu = 0xA4, rmenu = 0xA5, oem_1 = 0xBA, oem_plus = 0xBB,
    oem_comma = 0xBC, oem_minus = 0xBD, oem_period = 0xBE, oem_2 = 0xBF, oem_3 = 0xC0, oem_4 = 0xDB,
    oem_5 = 0xDC, oem_6 = 0xDD, oem_7 = 0xDE, oem_102 = 0xE2, processkey = 0xE5,
};
}
constexpr int32_t ht_transparent = -1, ht_nowhere = 0, ht_client = 1, ht_menu = 5, ht_hscroll = 6, ht_vscroll = 7,
                  ht_border = 18;
constexpr uint32_t wa_inactive = 0, wa_active = 1, wa_clickactive = 2;
constexpr Hwnd hwnd_top = 0, hwnd_bottom = 1;  // never valid handles: a generation is at least 1
constexpr int32_t wheel_delta = 120;
constexpr uint32_t double_click_ms = 500;
constexpr int32_t double_click_distance = 4;  // pixels either way, on each axis

// Flags of set_window_pos.
namespace swp {
enum : uint32_t { nosize = 0x1, nomove = 0x2, nozorder = 0x4, noactivate = 0x10, showwindow = 0x40, hidewindow = 0x80 };
}
namespace sw {
enum : int32_t { hide = 0, shownormal = 1, showminimized = 2, showmaximized = 3, showna = 8, show = 5 };
}

// Cursors: the system's by their numbers, and images made into cursors.
// A cursor handle is below 0x80000000 (the backend keeps a flag in bit 31
// beside it).
using Cursor = uint32_t;  // 0: none (the arrow stays)
namespace idc {
enum : uint32_t { arrow = 32512, ibeam = 32513, cross = 32515, sizewe = 32644, sizens = 32645, hand = 32649 };
}

// The per-window data of the backend. The integer slots keep the byte
// offsets that get_long/set_long address (0-76, four bytes each); the three
// slots that hold native objects are typed pointers instead, so nothing is
// truncated to 32 bits, and get_long/set_long refuse their offsets.
struct WindowData {
    static constexpr int32_t bytes = 80;
    static constexpr int32_t render_offset = 24, resources_offset = 28, native_offset = 56;
    int32_t slots[bytes / 4] = {};
    void* render = nullptr;     // render record or text layout
    void* resources = nullptr;  // font and text resources
    void* native = nullptr;     // per-type native record
    bool closes_natively = false;  // WM_CLOSE destroys without asking the face
    uint32_t inner = 0;            // a child the window keeps for itself (a group box's frame)
    int32_t captures = 0;          // a base window's presses holding the mouse
    bool dark = false;             // drawn in the dark theme
    // A child painted over its parent's pixels (no opaque background of its
    // own): invalidating it invalidates the parent's area under it, which
    // is painted first, so an old frame of the child never shows through.
    bool see_through = false;
};

// Releases what a window's render slot holds once the window is destroyed
// (after WM_NCDESTROY); installed by the drawing side. Null: nothing is done.
void set_render_release(void (*release)(void* render));

struct WndClass {
    std::string name;
    uint32_t style = 0;
    WndProc proc = nullptr;
    uint32_t cursor = 0;      // cursor id, 0 = arrow
    uint32_t background = 0;  // 0xAARRGGBB painted on WM_ERASEBKGND; alpha 0 = none
};

struct Monitor {
    uint32_t id = 0;  // what a monitor handle holds
    std::string name;
    Rect rect;  // pixels, on the virtual screen
    Rect work;
    int32_t dpi = 96;
};

struct PaintStruct {
    cairo_t* cr = nullptr;  // translated to the window's client origin, clipped to what needs painting
    Rect paint;             // client coordinates
    bool erase = false;     // true when WM_ERASEBKGND left the background unpainted
    Hwnd top = 0;           // the top-level whose buffer is painted
    Rect damage;            // in that buffer
    // A paint of two parts (paint_split): `paint` is their bounds and the
    // clip is the parts alone, in client coordinates and in the buffer.
    Rect part[2];
    Rect damage2;
};

struct CreateStruct {
    void* param;
    Hwnd parent;
    Rect rect;
    uint32_t style, ex_style;
    const char* class_name;
    const char* text;
};

// Clocks: the real one reads CLOCK_MONOTONIC; tests install a manual one,
// whose wait for a deadline jumps to it.
struct Clock {
    virtual ~Clock() = default;
    virtual int64_t now_ns() = 0;
    // Called when the queue must wait until `deadline` (or forever, -1);
    // true when the clock moved there itself and nothing needs to block.
    virtual bool advance_to(int64_t deadline) { return false; }
    // A manual clock cannot be woken by anything else: waiting forever fails.
    virtual bool manual() const { return false; }
};
struct ManualClock : Clock {
    int64_t now = 1'000'000'000;
    int64_t now_ns() override { return now; }
    bool advance_to(int64_t deadline) override {
        if (deadline < 0) return false;
        if (deadline > now) now = deadline;
        return true;
    }
    bool manual() const override { return true; }
    void advance_ms(int64_t ms) { now += ms * 1'000'000; }
};

struct Clipboard;  // clipboard.h

// What a port does for the layer. One port is installed at a time.
struct Port {
    virtual ~Port() = default;
    virtual const char* name() const = 0;
    virtual int fd() const { return -1; }  // polled while waiting; -1 none
    virtual void pump() {}                  // moves pending port events into the input queue
    virtual std::vector<Monitor> monitors() = 0;
    // Top-levels and popups only. `rect` is the window's outer rectangle.
    virtual bool create(Hwnd, const Rect& rect, uint32_t style, uint32_t ex_style, Hwnd owner) { return true; }
    virtual void destroy(Hwnd) {}
    virtual void show(Hwnd, bool visible) {}
    virtual void place(Hwnd, const Rect& rect) {}
    virtual void set_title(Hwnd, const std::string&) {}
    virtual void present(Hwnd, cairo_surface_t*, const Rect& damage) {}
    // Moves the pixels of rectangle `from` of a top-level's client area by
    // `by` on the screen, as its buffer has just moved them there, the
    // screen showing what was presented up to then; false when the port
    // cannot, and the moved pixels are presented instead.
    virtual bool move(Hwnd, const Rect& from, Point by) { return false; }
    virtual void activate(Hwnd) {}
    virtual void grab(Hwnd) {}  // pointer capture by a window, 0 to release
    virtual Rect frame(Hwnd) { return {}; }  // insets: left, top, right, bottom
    // The insets a new top-level of that style is expected to get.
    virtual Rect frame_insets(uint32_t style, uint32_t ex_style) { return {}; }
    // The pointer's shape over a top-level: a system cursor by its number,
    // or an image (ARGB32) with its hot spot; `id` names the cursor for
    // caches until `forget_cursor`.
    virtual void set_cursor(Hwnd top, Cursor id, cairo_surface_t* image, Point hotspot) {}
    virtual void forget_cursor(Cursor) {}
    // The screen's pixels in a rectangle into an ARGB32 surface of its
    // size; false when the port has no screen of its own (the layer then
    // composes its top-levels).
    virtual bool capture(const Rect& screen, cairo_surface_t* into) { return false; }
    // Where the pointer is on the screen now, wherever it is; false when the
    // port cannot tell (the layer's last known position stands).
    virtual bool query_pointer(Point&) { return false; }
    // The name of the theme the desktop publishes now; "" when none.
    virtual std::string theme_name() { return {}; }
    // The desktop's cursor blink cycle (Net/CursorBlinkTime) in ms; 0 when it
    // publishes none, -1 when it turned blinking off (Net/CursorBlink 0).
    virtual int32_t cursor_blink_time() { return 0; }
    virtual void flush() {}
    virtual Clipboard* clipboard() { return nullptr; }  // null: the port has none
    // Where the input method of a top-level shows its pre-edit text: a
    // point of the top-level's surface (its client pixels, frame left out).
    virtual void set_ime_spot(Hwnd top, Point spot) {}
};

// Starting and stopping. `init` installs the port (the layer owns it) and a
// clock (null: CLOCK_MONOTONIC; not owned). `shutdown` destroys every window.
void init(std::unique_ptr<Port> port, Clock* clock = nullptr);
void shutdown();
bool running();
Port& port();
Clock& clock();
uint32_t now_ms();

// Classes.
bool register_class(const WndClass&);
bool get_class_info(const std::string& name, WndClass& out);
bool unregister_class(const std::string& name);

// Windows. For a window without ws::child, `parent` is its owner.
Hwnd create_window(uint32_t ex_style, const std::string& class_name, const std::string& text, uint32_t style,
                   int32_t x, int32_t y, int32_t width, int32_t height, Hwnd parent, void* param = nullptr);
// Destroys the window, the windows it owns and its children. A procedure
// that throws during the teardown stops nothing: every window of the tree
// is gone before the first error thrown is raised again.
bool destroy_window(Hwnd);
bool is_window(Hwnd);
bool is_window_visible(Hwnd);  // it and every ancestor
bool is_window_enabled(Hwnd);
bool enable_window(Hwnd, bool enable);  // true when it was disabled
bool show_window(Hwnd, int32_t cmd);    // true when it was visible
Hwnd get_parent(Hwnd);
Hwnd get_owner(Hwnd);
Hwnd get_root(Hwnd);        // the top-level holding a child
Hwnd get_root_owner(Hwnd);  // the root, then its owners up to the last
std::vector<Hwnd> children(Hwnd);   // top of the z-order first
std::vector<Hwnd> top_levels();     // top of the z-order first
uint32_t get_style(Hwnd);
uint32_t get_ex_style(Hwnd);
void set_style(Hwnd, uint32_t);
// Setting ws_ex::layered makes the window show only what
// `update_layered_window` gives it; clearing it drops those pixels.
void set_ex_style(Hwnd, uint32_t);
// Moves a child under another parent, on top of its new siblings, keeping
// its visibility; the old parent (0 when it had none). Parent 0 parks it:
// hidden, in no tree (not a top-level either), alive with its data, until a
// parent takes it again; focus and capture inside it end. Top-levels, and
// a parent inside the child's own tree, are refused (0).
Hwnd set_parent(Hwnd child, Hwnd parent);
std::string get_class_name(Hwnd);
WndProc get_window_proc(Hwnd);
WndProc set_window_proc(Hwnd, WndProc);  // the old procedure
// The text goes through the window's procedure (WM_SETTEXT, WM_GETTEXT,
// WM_GETTEXTLENGTH), so a control may keep its own: the messages carry a
// std::string (const for WM_SETTEXT) in lParam, UTF-8, and the length is
// in characters.
std::string get_window_text(Hwnd);
void set_window_text(Hwnd, const std::string&);
int32_t get_window_text_length(Hwnd);
// A window's font (WM_SETFONT with wParam the Counted font, lParam non-zero
// to repaint; WM_GETFONT answers it, no reference added): kept by the
// default procedure with a reference of its own until replaced or the
// window goes.
void* get_user_data(Hwnd);
void set_user_data(Hwnd, void*);
WindowData* window_data(Hwnd);  // null for a stale handle; fetch again after any message
int32_t get_long(Hwnd, int32_t offset);
bool set_long(Hwnd, int32_t offset, int32_t value);

// Geometry. A child's rectangle is in its parent's client coordinates; a
// top-level's is on the screen and includes its frame.
Rect get_window_rect(Hwnd);  // screen
Rect get_client_rect(Hwnd);  // 0,0 - width,height
Point client_to_screen(Hwnd, Point);
Point screen_to_client(Hwnd, Point);
Point map_window_points(Hwnd from, Hwnd to, Point);
bool set_window_pos(Hwnd, Hwnd insert_after, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);
bool move_window(Hwnd, int32_t x, int32_t y, int32_t cx, int32_t cy);
// Grows a client rectangle of a top-level to its window rectangle by the
// frame the port expects for that style (headless: none unless a test sets
// insets; X11: the extents the window manager reported last).
void adjust_window_rect(Rect&, uint32_t style, uint32_t ex_style);
// Deferred positioning: the moves of a batch are made together when it
// ends, each parent's area invalidated once, and only then do the windows
// hear of them (WM_WINDOWPOSCHANGED). A stale window or batch loses the
// batch: 0 is returned and nothing of it is applied.
using DeferHandle = uint32_t;
DeferHandle begin_defer(int32_t expected);
DeferHandle defer_window_pos(DeferHandle, Hwnd, Hwnd insert_after, int32_t x, int32_t y, int32_t cx, int32_t cy,
                             uint32_t flags);
bool end_defer(DeferHandle);
Hwnd window_from_point(Point screen);
Hwnd child_at(Hwnd parent, Point client);  // visible, enabled, hit children; the parent when none

// Messages.
LResult send_message(Hwnd, uint32_t, WParam = 0, LParam = 0);
LResult call_window_proc(WndProc, Hwnd, uint32_t, WParam, LParam);
LResult def_window_proc(Hwnd, uint32_t, WParam, LParam);
bool post_message(Hwnd, uint32_t, WParam = 0, LParam = 0);  // any thread
void post_quit_message(int32_t code);
int32_t get_message(Msg&);              // 1, 0 for WM_QUIT, -1 when nothing can ever arrive
bool peek_message(Msg&, bool remove);   // never waits
bool translate_message(const Msg&);
LResult dispatch_message(const Msg&);
const Msg& current_message();           // the message the innermost dispatch runs (a blank one outside)
Point get_message_pos();                // the pointer when the last message was taken
uint32_t get_message_time();

// Timers. The period is in milliseconds; the id is returned; setting an
// existing id of the same window restarts it.
uint64_t set_timer(Hwnd, uint64_t id, uint32_t period_ms, TimerProc = nullptr);
bool kill_timer(Hwnd, uint64_t id);

// Focus, activation, capture, pointer tracking.
Hwnd set_focus(Hwnd);  // the previous focus
Hwnd get_focus();
Hwnd set_active_window(Hwnd);
Hwnd get_active_window();
Hwnd set_capture(Hwnd);
bool release_capture();
Hwnd get_capture();
bool track_mouse_leave(Hwnd);  // one WM_MOUSELEAVE when the pointer leaves the window
Point get_cursor_pos();

// Keyboard.
int16_t get_key_state(uint8_t vk);  // high bit: held; low bit: toggled
void set_key_state(uint8_t vk, bool down);
uint32_t map_virtual_key(uint32_t code, uint32_t map_type);  // 0 vk->scan, 1 scan->vk, 2 vk->char, 3 scan->vk with sides
int16_t vk_key_scan(char16_t);  // low byte the key, high byte 1 for Shift; -1 none
// The character a key types on the layout, with Shift (0 when none).
char16_t key_char(uint8_t vk, bool shift);

// Painting.
bool invalidate_rect(Hwnd, const Rect* client_rect, bool erase);
bool validate_rect(Hwnd, const Rect* client_rect);
bool update_window(Hwnd);  // sends WM_PAINT now when something is invalid
// Moves the pixels of the window's visible client area by dy rows (up when
// negative), presents them and invalidates the band they uncover, which the
// window paints on its next update. A window painted after it over its
// area spoils the pixels that move: with `spoiled` the rectangles to paint
// again (where each such window is and where its pixels went, in client
// coordinates) are put there for the caller, who invalidates and paints
// them one at a time (an update area is one rectangle); without it such a
// window makes the call fail. False, with nothing done, when the pixels
// cannot simply move: the window is not shown, a paint of it is pending,
// or it is see-through or layered. dy 0 only checks.
bool scroll_window(Hwnd, int32_t dy, std::vector<Rect>* spoiled = nullptr);
// The same, by dx columns too (left when negative), and with `area` (client
// coordinates) only the pixels inside it: those moving out of it are
// dropped, and the bands uncovered are inside it. Moved both ways, the
// update area (one rectangle) takes in both bands.
bool scroll_window(Hwnd, int32_t dx, int32_t dy, const Rect* area, std::vector<Rect>* spoiled = nullptr);
// Sends WM_PAINT now to every window of the window's top-level that has
// something to paint, in paint order.
void paint_pending(Hwnd);
// Paints two rectangles of the window's client area in one paint (two far
// apart rows of a window that moved its pixels), with whatever else its
// top-level has pending: the paint's `paint` is their bounds, its clip the
// two alone, and only they are presented. False, with nothing done, when
// the window has a paint pending outside either rectangle, or either is
// empty.
bool paint_split(Hwnd, const Rect& a, const Rect& b);
cairo_t* begin_paint(Hwnd, PaintStruct&);
void end_paint(Hwnd, PaintStruct&);
cairo_surface_t* surface(Hwnd top_level);
uint32_t get_pixel(Hwnd, Point client);  // 0xAARRGGBB of the window's buffer
// Paints a window and its visible descendants, even when the window itself
// is hidden or parked, into `cr` with the window's client origin at cr's
// origin; the windows' own invalid areas are left alone.
bool print_window(Hwnd, cairo_t* cr);
// The screen's pixels in a rectangle (ARGB32; the caller destroys it).
cairo_surface_t* capture_screen(const Rect& screen);
// A layered window (ws_ex::layered) shows a copy of these ARGB32 pixels,
// composited over its parent and lower siblings (a top-level's are its
// client area); with a position it moves there first. Invalidating a
// layered child invalidates its parent's area under it. False for a window
// that is not layered.
bool update_layered_window(Hwnd, cairo_surface_t* pixels, const Point* position = nullptr);

// Cursors. WM_SETCURSOR goes to the window under the pointer as a mouse
// message is taken (not while the mouse is captured); the default handling
// asks the parent first and otherwise shows the class cursor.
Cursor load_cursor(uint32_t id);  // 0 for a number that is no system cursor
Cursor create_cursor(cairo_surface_t* argb, Point hotspot);
void destroy_cursor(Cursor);
Cursor set_cursor(Cursor);  // the previous one
Cursor get_cursor();

// Monitors.
std::vector<Monitor> monitors();
uint32_t monitor_from_point(Point screen);  // the nearest monitor
// The monitor a rectangle overlaps most; the nearest one when it overlaps none.
uint32_t monitor_from_rect(const Rect& screen);
uint32_t monitor_from_window(Hwnd);  // of its top-level's rectangle
int32_t monitor_dpi(uint32_t monitor);  // 0 for an unknown monitor
int32_t get_dpi_for_window(Hwnd);

// Input from ports (queued raw, routed when taken). Key text is UTF-8.
void input_pointer(Point screen, uint32_t time_ms = 0);
void input_button(int32_t button, bool down, Point screen, uint32_t time_ms = 0);  // 1 left, 2 middle, 3 right, 8, 9
void input_wheel(int32_t delta, bool horizontal, Point screen, uint32_t time_ms = 0);
void input_leave();  // the pointer left every window of ours
void input_key(uint8_t vk, uint32_t scan, bool extended, bool down, const std::string& text, bool repeat = false,
               uint32_t time_ms = 0);
void input_close(Hwnd);
void input_configure(Hwnd, const Rect& window_rect);  // the port moved or sized a top-level
void input_focus(Hwnd, bool in);
void input_dpi(uint32_t monitor, int32_t dpi);
void input_display_change();
// The desktop's theme changed: the listener runs, then every top-level gets
// WM_THEMECHANGED.
void input_theme_change();
void set_theme_listener(void (*)());
void input_message(Hwnd, uint32_t message, WParam, LParam);  // a port message with no routing

// Non-client area. A child's ws::border takes 1 px on each side,
// ws_ex::clientedge 2 px, ws::hscroll and ws::vscroll a bar (17 px at 96
// DPI, scaled) along the bottom and right; a top-level with a menu has the
// menu bar band above its client area. The layer paints and hit-tests that
// area itself; get_client_rect answers what is left.
int32_t scroll_bar_size(int32_t dpi);  // the thickness of a window's bar
int32_t menu_bar_height(int32_t dpi);  // the band of a menu bar
// adjust_window_rect plus the menu bar band of a top-level that has one.
void adjust_window_rect_ex(Rect&, uint32_t style, uint32_t ex_style, bool has_menu);

// Scroll bars: a window's own (horz, vert) or the whole window as one
// (ctl, for a scroll-bar control that paints itself). Positions are
// clamped as min <= pos <= max - page + 1 (page 0 counts as 1), the page
// to the range's length. A window bar that cannot scroll hides, unless the
// setting carries sif::disable_no_scroll: then it shows disabled.
enum class Bar { horz = 0, vert = 1, ctl = 2 };
struct ScrollBarInfo {
    uint32_t mask = 0;
    int32_t min = 0, max = 0;
    uint32_t page = 0;
    int32_t pos = 0, track = 0;
};
namespace sif {
enum : uint32_t { range = 1, page = 2, pos = 4, disable_no_scroll = 8, track_pos = 16, all = 0x17 };
}
// The codes of WM_HSCROLL/WM_VSCROLL (low word of wParam; the high word is
// the thumb position, 16 bits, for thumb_track and thumb_position).
namespace sb {
enum : uint32_t {
    line_up = 0, line_down = 1, page_up = 2, page_down = 3, thumb_position = 4, thumb_track = 5, top = 6,
    bottom = 7, end_scroll = 8,
};
}
int32_t set_scroll_info(Hwnd, Bar, const ScrollBarInfo&, bool redraw);  // the new position
bool get_scroll_info(Hwnd, Bar, ScrollBarInfo&);  // fills what the mask asks for
void show_scroll_bar(Hwnd, Bar, bool show);
void enable_scroll_bar(Hwnd, Bar, bool enable);
// The parts of a bar of `length` along its axis and `thickness` across,
// in pixels from its start: the arrows, the track between them and the
// thumb inside the track. Shared by the window bars and the scroll-bar
// control so both look and hit alike.
struct BarLayout {
    int32_t arrow = 0;                    // each arrow's length
    int32_t track_start = 0, track_end = 0;
    int32_t thumb_start = 0, thumb_end = 0;  // empty when the bar cannot scroll
};
BarLayout bar_layout(int32_t length, int32_t thickness, const ScrollBarInfo&, bool tracking);
// Paints a bar into `area` (state: enabled or not, a pressed part 0 none,
// 1 first arrow, 2 second arrow, 3 thumb) in the light or dark palette.
void paint_scroll_bar(cairo_t*, const Rect& area, bool vertical, const ScrollBarInfo&, bool enabled, int32_t pressed,
                      bool dark);

// The caret: one per process, in one window. It is made hidden; show and
// hide nest (a hidden caret needs as many shows). It blinks at the
// desktop's Net/CursorBlinkTime / 2 (else 530 ms) by inverting its pixels;
// it is lifted while a window of its top-level paints.
bool create_caret(Hwnd, int32_t width, int32_t height);  // 0 width or height: 1 px
void destroy_caret();
void set_caret_pos(int32_t x, int32_t y);  // client coordinates of the caret's window
void show_caret(Hwnd);
void hide_caret(Hwnd);
Hwnd caret_window();
Rect caret_rect();     // in its window's client coordinates; empty without a caret
bool caret_visible();  // shown (blinking), whatever the blink's phase
uint32_t caret_blink_ms();

// The input method's pre-edit window goes to a caret whose top-left is
// (x, y) in the window's client coordinates and `height` pixels high. The
// port is given the caret's foot in the top-level's surface: input methods
// take the spot as the pre-edit text's baseline and open their candidate
// lists below it, so the line typed into stays in sight. A window of no
// top-level (parked, destroyed) places nothing.
void set_ime_position(Hwnd, int32_t x, int32_t y, int32_t height);
// The last spot handed to the port and how many were (tests read it).
struct ImeSpot {
    Hwnd top = 0;
    Point spot;
    uint32_t count = 0;
};
ImeSpot last_ime_spot();

// Menus. A menu handle has a generation as window handles do: a destroyed
// menu's handle fails every call. Destroying a menu destroys its submenus;
// a window's menu bar goes with the window.
using Hmenu = uint32_t;  // 0: none
struct MenuItem {
    uint32_t id = 0;
    std::string text;  // "&x" marks the mnemonic x, "&&" shows "&"; a tab: the shortcut after it, right-aligned
    Hmenu submenu = 0;
    bool separator = false, checked = false, disabled = false;
    uint64_t data = 0;
};
Hmenu create_menu();        // a menu bar
Hmenu create_popup_menu();  // a popup or submenu
bool destroy_menu(Hmenu);
bool is_menu(Hmenu);
// Inserts before `position`; past the end appends.
bool insert_menu_item(Hmenu, uint32_t position, const MenuItem&);
int32_t menu_item_count(Hmenu);  // -1 for a stale handle
bool get_menu_item(Hmenu, uint32_t position, MenuItem&);
// A window's menu bar (top-levels; 0 removes it, leaving the menu alive):
// the band above the client area, which shrinks (WM_SIZE).
bool set_menu(Hwnd, Hmenu);
Hmenu get_menu(Hwnd);
namespace tpm {
enum : uint32_t {
    left_align = 0x0, right_button = 0x2, center_align = 0x4, right_align = 0x8, top_align = 0x0,
    vcenter_align = 0x10, bottom_align = 0x20, no_notify = 0x80, return_cmd = 0x100,
};
}
// Shows a popup menu at a screen point (kept inside the monitor's work
// area) and runs a modal loop until an item is chosen or the menu is
// dismissed (Escape, a click outside). The owner hears WM_ENTERMENULOOP,
// WM_MENUSELECT as the highlight moves (wParam: the item's position in its
// low word; lParam: the menu holding it; wParam 0xFFFF0000 and lParam 0
// on close), then WM_EXITMENULOOP. With tpm::return_cmd the chosen id is
// answered (0: none); otherwise WM_COMMAND(id) is posted to the owner and
// the answer is non-zero when something was chosen. Timers keep firing.
uint32_t track_popup_menu_ex(Hmenu, uint32_t flags, int32_t x, int32_t y, Hwnd owner);
// Closes the menu being tracked, as if dismissed.
void end_menu();
// Opens the menu bar of `top` from the keyboard (F10, Alt, Alt+letter);
// `letter` 0 highlights the first item, otherwise opens the item whose
// mnemonic it is.
void track_menu_bar(Hwnd top, char16_t letter);

// Modal dialogs: the owner (and its owners) are disabled and a nested
// message loop runs until end_modal; timers and paints go on, messages go
// straight to their windows (no pre-dispatch of the GUI's own loop). Tab
// and Shift+Tab walk the dialog's ws::tabstop children; Enter sends the
// dialog WM_COMMAND(idok), Escape WM_COMMAND(idcancel). The answer is
// end_modal's result, -1 when the dialog went without one.
constexpr uint32_t idok = 1, idcancel = 2;
// Asked of the focused window before the dialog takes a key (WM_GETDLGCODE,
// wParam the key): the keys it wants for itself.
namespace dlgc {
enum : uint32_t { want_arrows = 0x1, want_tab = 0x2, want_all_keys = 0x4, want_chars = 0x80 };
}
// The dialog's next (or previous) ws::tabstop window after `from`, in
// creation order over all its descendants, wrapping; 0 when it has none.
Hwnd next_tab_stop(Hwnd dialog, Hwnd from, bool previous);
int32_t run_modal(Hwnd dialog, Hwnd owner);
void end_modal(Hwnd dialog, int32_t result);
bool in_modal(Hwnd dialog);

// Timer ids: a face's own timer is id 1; controls take theirs from here
// up; the layer keeps the top of the range for itself.
constexpr uint64_t control_timer_base = 0x10000;

// Text helpers: UTF-8 to UTF-16 units, with U+FFFD for bad input.
std::u16string utf16(const std::string&);

}  // namespace oru::wl
