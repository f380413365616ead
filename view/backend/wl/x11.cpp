// The X11 port: Xlib with XRandR. Xlib rather than XCB because input
// methods and Xutf8LookupString exist only there. Every top-level is an X
// window whose pixels come from the layer's buffer through a cairo-xlib
// surface; an Expose is answered from that buffer without a WM_PAINT.
//
// X events become the layer's raw input: keys (keysym to virtual key, with
// the set-1 scan code and extended bit of our layout table, and the text of
// the input context), buttons (4/5 and 6/7 are wheels, 8/9 the X buttons),
// moves, leaving, WM_DELETE_WINDOW, configure (frame offsets from
// _NET_FRAME_EXTENTS), focus, screen changes, Xft.dpi changes and changes
// of the theme the desktop's XSETTINGS manager publishes.
//
// A new decorated window expects the frame the window manager gave the
// last one; a layered top-level gets a 32-bit visual while a compositing
// manager runs, so that its alpha reaches the screen. Cursors are the
// server's font cursors, or images through Xcursor.
//
// A present copies the damaged rectangle of the buffer into a shared-memory
// image the window keeps (MIT-SHM) and puts that rectangle only; pixels of
// the image are written again once the server has read the puts over them
// (other rectangles go at once). Without shared memory (a remote server)
// the rectangle goes by XPutImage, and a visual whose pixels are not the
// buffer's 32-bit xRGB goes through cairo-xlib. Pixels a window moves (a
// scroll) are copied by the server within the window (XCopyArea); a part it
// cannot copy comes back as a GraphicsExpose, answered from the buffer.
#include "view/backend/wl/x11.h"

#include "view/backend/wl/clipboard_x11.h"
#include "view/backend/wl/internal.h"
#include "view/backend/wl/xsettings.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace oru::wl::x11 {

namespace {

int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct XWin {
    Window id = 0;
    XIC xic = nullptr;
    bool spot_style = false;  // the input context places its pre-edit at a spot
    cairo_surface_t* target = nullptr;
    Rect frame;
    bool mapped = false;
    // The last presents, by the serial of their first request: an Expose
    // that one of them covers, sent before the server took that request,
    // has been answered already (a window mapped then painted at once
    // would otherwise send its pixels twice).
    struct Sent {
        unsigned long serial;
        Rect rect;
    };
    std::vector<Sent> sent;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    // The shared image presents go through, the buffer's size, and the
    // puts from it the server may not have read yet (the serial of each
    // put and its rectangle): only pixels under one of those must wait.
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    struct Put {
        unsigned long serial;
        Rect rect;
    };
    std::vector<Put> unread;
    // The serial of the last move of pixels on the screen (XCopyArea): an
    // Expose the server sent before it took that request may have had its
    // area's undefined pixels moved elsewhere.
    unsigned long moved = 0;
};

// A present of at most this many pixels (a few rows of text across a wide
// window) goes by XPutImage even where the shared image is at hand.
constexpr int64_t small_put = 32 * 1024;

bool shm_failed = false;
int note_shm_failure(Display*, XErrorEvent*) {
    shm_failed = true;
    return 0;
}

// Whether the server can read our shared memory: a local server attaches
// a small segment without an error.
bool probe_shm(Display* dpy) {
    if (!XShmQueryExtension(dpy)) return false;
    XShmSegmentInfo info{};
    info.shmid = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    if (info.shmid < 0) return false;
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (info.shmaddr == reinterpret_cast<char*>(-1)) return false;
    info.readOnly = True;
    shm_failed = false;
    XErrorHandler before = XSetErrorHandler(note_shm_failure);
    const bool attached = XShmAttach(dpy, &info);
    XSync(dpy, False);
    XSetErrorHandler(before);
    const bool ok = attached && !shm_failed;
    if (attached) {
        XShmDetach(dpy, &info);
        XSync(dpy, False);
    }
    shmdt(info.shmaddr);
    return ok;
}

// Keysyms to virtual keys; letters, digits and keypad digits are ranges.
struct KeysymRow {
    KeySym sym;
    uint8_t vk;
};
constexpr KeysymRow keysyms[] = {
    {XK_BackSpace, vk::back}, {XK_Tab, vk::tab}, {XK_ISO_Left_Tab, vk::tab}, {XK_Return, vk::return_},
    {XK_KP_Enter, vk::return_}, {XK_Escape, vk::escape}, {XK_space, vk::space}, {XK_Prior, vk::prior},
    {XK_Next, vk::next}, {XK_End, vk::end}, {XK_Home, vk::home}, {XK_Left, vk::left}, {XK_Up, vk::up},
    {XK_Right, vk::right}, {XK_Down, vk::down}, {XK_Insert, vk::insert}, {XK_Delete, vk::delete_},
    {XK_Pause, vk::pause}, {XK_Scroll_Lock, vk::scroll}, {XK_Num_Lock, vk::numlock}, {XK_Caps_Lock, vk::capital},
    {XK_Shift_L, vk::lshift}, {XK_Shift_R, vk::rshift}, {XK_Control_L, vk::lcontrol},
    {XK_Control_R, vk::rcontrol}, {XK_Alt_L, vk::lmenu}, {XK_Meta_L, vk::lmenu}, {XK_Alt_R, vk::rmenu},
    {XK_ISO_Level3_Shift, vk::rmenu}, {XK_Super_L, vk::lwin}, {XK_Super_R, vk::rwin}, {XK_Menu, vk::apps},
    {XK_KP_Multiply, vk::multiply}, {XK_KP_Add, vk::add}, {XK_KP_Subtract, vk::subtract},
    {XK_KP_Decimal, vk::decimal}, {XK_KP_Divide, vk::divide}, {XK_minus, vk::oem_minus},
    {XK_equal, vk::oem_plus}, {XK_bracketleft, vk::oem_4}, {XK_bracketright, vk::oem_6},
    {XK_semicolon, vk::oem_1}, {XK_apostrophe, vk::oem_7}, {XK_grave, vk::oem_3}, {XK_backslash, vk::oem_5},
    {XK_comma, vk::oem_comma}, {XK_period, vk::oem_period}, {XK_slash, vk::oem_2}, {XK_less, vk::oem_102},
    {XK_KP_Home, vk::home}, {XK_KP_End, vk::end}, {XK_KP_Left, vk::left}, {XK_KP_Right, vk::right},
    {XK_KP_Up, vk::up}, {XK_KP_Down, vk::down}, {XK_KP_Prior, vk::prior}, {XK_KP_Next, vk::next},
    {XK_KP_Insert, vk::insert}, {XK_KP_Delete, vk::delete_},
};

uint8_t vk_of_keysym(KeySym s) {
    if (s >= XK_a && s <= XK_z) return uint8_t('A' + (s - XK_a));
    if (s >= XK_A && s <= XK_Z) return uint8_t('A' + (s - XK_A));
    if (s >= XK_0 && s <= XK_9) return uint8_t('0' + (s - XK_0));
    if (s >= XK_KP_0 && s <= XK_KP_9) return uint8_t(vk::numpad0 + (s - XK_KP_0));
    if (s >= XK_F1 && s <= XK_F24) return uint8_t(vk::f1 + (s - XK_F1));
    for (const KeysymRow& r : keysyms)
        if (r.sym == s) return r.vk;
    return 0;
}

struct X11 : Port {
    Display* dpy = nullptr;
    int screen = 0;
    Window root = 0;
    XIM xim = nullptr;
    Atom wm_protocols, wm_delete, net_frame_extents, net_wm_name, utf8_string, resource_manager, transient_for,
        gtk_theme_variant;
    int randr_event = -1;
    std::vector<Monitor> cached;
    int32_t dpi = 96;
    bool shm = false;  // the server reads our shared memory
    FontSettings fonts;  // read with the DPI
    // The XSETTINGS manager of our screen: its selection, the property it
    // publishes on its window, the window watched now and the theme read.
    Atom manager, xsettings_selection, xsettings_settings;
    Window xsettings_owner = None;
    std::string theme;
    std::unordered_map<Hwnd, XWin> windows;
    std::unordered_map<Window, Hwnd> by_id;
    std::unique_ptr<SelectionClipboard> clip;
    Rect last_extents;  // the frame the window manager gave a window last
    std::unordered_map<Cursor, ::Cursor> cursors;
    // Input method styles: whether it offers a pre-edit window placed at a
    // spot, and the font set such a window asks for (made when first needed).
    bool xim_spot = false;
    XFontSet ime_fonts = nullptr;
    bool ime_fonts_tried = false;
    ImeRecord ime;

    ~X11() override {
        clip.reset();
        for (auto& [h, w] : windows) forget(w);
        for (auto& [id, c] : cursors) XFreeCursor(dpy, c);
        if (ime_fonts) XFreeFontSet(dpy, ime_fonts);
        if (xim) XCloseIM(xim);
        if (dpy) XCloseDisplay(dpy);
    }
    const char* name() const override { return "x11"; }
    int fd() const override { return ConnectionNumber(dpy); }
    void flush() override { XFlush(dpy); }
    Clipboard* clipboard() override { return clip.get(); }

    void forget(XWin& w) {
        drop_image(w);
        if (w.gc) XFreeGC(dpy, w.gc);
        if (w.target) cairo_surface_destroy(w.target);
        if (w.xic) XDestroyIC(w.xic);
        w.gc = nullptr;
        w.target = nullptr;
        w.xic = nullptr;
    }

    void drop_image(XWin& w) {
        if (!w.image) return;
        // The server lets go of the segment before it goes.
        XShmDetach(dpy, &w.shm);
        XSync(dpy, False);
        XDestroyImage(w.image);  // frees the header only: data is the segment
        shmdt(w.shm.shmaddr);
        w.image = nullptr;
        w.shm = {};
        w.unread.clear();
    }

    // The window's shared image, made (again) at the buffer's size; null
    // when there is none to be had.
    XImage* shared_image(XWin& w, int width, int height) {
        if (!shm) return nullptr;
        if (w.image && w.image->width == width && w.image->height == height) return w.image;
        drop_image(w);
        XImage* image = XShmCreateImage(dpy, w.visual, unsigned(w.depth), ZPixmap, nullptr, &w.shm, unsigned(width),
                                        unsigned(height));
        if (!image) return nullptr;
        if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
            XDestroyImage(image);
            return nullptr;
        }
        w.shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
        if (w.shm.shmid < 0) {
            XDestroyImage(image);
            return nullptr;
        }
        w.shm.shmaddr = image->data = static_cast<char*>(shmat(w.shm.shmid, nullptr, 0));
        // Gone from the system once both sides have let go of it.
        shmctl(w.shm.shmid, IPC_RMID, nullptr);
        if (w.shm.shmaddr == reinterpret_cast<char*>(-1)) {
            image->data = nullptr;
            XDestroyImage(image);
            w.shm = {};
            return nullptr;
        }
        w.shm.readOnly = True;
        if (!XShmAttach(dpy, &w.shm)) {
            XDestroyImage(image);
            shmdt(w.shm.shmaddr);
            w.shm = {};
            return nullptr;
        }
        w.image = image;
        return image;
    }

    // The buffer's pixels are the window's as they are: 32 bits a pixel,
    // x or alpha, red, green, blue, on a little-endian host.
    static bool direct(const XWin& w) {
        const uint32_t one = 1;
        uint8_t first;
        std::memcpy(&first, &one, 1);
        return first == 1 && w.visual && (w.depth == 24 || w.depth == 32) && w.visual->red_mask == 0xFF0000 &&
               w.visual->green_mask == 0xFF00 && w.visual->blue_mask == 0xFF;
    }

    // Xft.antialias, Xft.hinting, Xft.hintstyle and Xft.rgba; -1 for each
    // one the database does not hold or holds in no form we know.
    static FontSettings read_font_settings(XrmDatabase db) {
        FontSettings f;
        if (!db) return f;
        auto text = [&](const char* name, const char* klass) -> std::string {
            char* kind = nullptr;
            XrmValue value;
            if (XrmGetResource(db, name, klass, &kind, &value) && value.addr) return value.addr;
            return {};
        };
        auto logic = [](const std::string& v) {
            if (v == "1" || v == "true" || v == "True" || v == "yes" || v == "on") return 1;
            if (v == "0" || v == "false" || v == "False" || v == "no" || v == "off") return 0;
            return -1;
        };
        f.antialias = logic(text("Xft.antialias", "Xft.Antialias"));
        f.hinting = logic(text("Xft.hinting", "Xft.Hinting"));
        const std::string style = text("Xft.hintstyle", "Xft.Hintstyle");
        const char* styles[] = {"hintnone", "hintslight", "hintmedium", "hintfull"};
        for (int i = 0; i < 4; i++)
            if (style == styles[i]) f.hint_style = i;
        const std::string rgba = text("Xft.rgba", "Xft.Rgba");
        const char* orders[] = {"none", "rgb", "bgr", "vrgb", "vbgr"};
        for (int i = 0; i < 5; i++)
            if (rgba == orders[i]) f.rgba = i;
        return f;
    }

    // Xft.dpi from the resource database; 96 when it is not there. The
    // server's millimetres are not used: Xvfb and many drivers invent them.
    int32_t read_dpi() {
        // The root's RESOURCE_MANAGER as it is now (the display's copy is the
        // one read when the connection opened).
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* text = nullptr;
        int32_t result = 96;
        if (XGetWindowProperty(dpy, root, resource_manager, 0, 1 << 20, False, XA_STRING, &type, &format, &count,
                               &after, &text) != Success || !text) {
            return result;
        }
        XrmDatabase db = XrmGetStringDatabase(reinterpret_cast<char*>(text));
        char* kind = nullptr;
        XrmValue value;
        if (db && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &kind, &value) && value.addr) {
            double d = std::strtod(value.addr, nullptr);
            if (d >= 24 && d <= 960) result = int32_t(d + 0.5);
        }
        fonts = read_font_settings(db);
        if (db) XrmDestroyDatabase(db);
        XFree(text);
        return result;
    }

    void refresh_monitors() {
        cached.clear();
        int n = 0;
        XRRMonitorInfo* list = randr_event >= 0 ? XRRGetMonitors(dpy, root, True, &n) : nullptr;
        for (int i = 0; i < n; ++i) {
            Rect r{list[i].x, list[i].y, list[i].x + list[i].width, list[i].y + list[i].height};
            char* name = XGetAtomName(dpy, list[i].name);
            cached.push_back({uint32_t(list[i].name), name ? name : "", r, r, dpi});
            if (name) XFree(name);
        }
        if (list) XRRFreeMonitors(list);
        if (cached.empty()) {
            // No RandR monitors: the root window is the one screen.
            Rect r{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
            cached.push_back({uint32_t(root), "root", r, r, dpi});
        }
    }

    std::vector<Monitor> monitors() override { return cached; }

    // Finds the XSETTINGS manager and watches its window: a change of its
    // settings is a PropertyNotify, its end a DestroyNotify. The server is
    // grabbed so that the owner cannot go between the look-up and the
    // watch; a newer manager announces itself on the root (MANAGER).
    void watch_xsettings() {
        XGrabServer(dpy);
        xsettings_owner = XGetSelectionOwner(dpy, xsettings_selection);
        if (xsettings_owner != None) XSelectInput(dpy, xsettings_owner, StructureNotifyMask | PropertyChangeMask);
        XUngrabServer(dpy);
        XFlush(dpy);
    }

    // Net/ThemeName of the watched manager; "" without one.
    std::string read_theme() {
        if (xsettings_owner == None) return {};
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        std::string name;
        if (XGetWindowProperty(dpy, xsettings_owner, xsettings_settings, 0, 1 << 20, False, xsettings_settings, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 8)
            name = xsettings::find_string(data, count, "Net/ThemeName");
        if (data) XFree(data);
        return name;
    }

    // Reads the theme again; a new name is a theme change.
    void theme_maybe_changed() {
        std::string now = read_theme();
        if (now == theme) return;
        theme = std::move(now);
        input_theme_change();
    }

    std::string theme_name() override { return theme; }

    int32_t cursor_blink_time() override {
        if (xsettings_owner == None) return 0;
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        int32_t ms = 0;
        bool blink = true;
        if (XGetWindowProperty(dpy, xsettings_owner, xsettings_settings, 0, 1 << 20, False, xsettings_settings, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 8)
            for (const xsettings::Setting& s : xsettings::parse(data, count)) {
                if (s.kind != xsettings::Setting::integer) continue;
                if (s.name == "Net/CursorBlinkTime") ms = s.number;
                if (s.name == "Net/CursorBlink" && s.number == 0) blink = false;
            }
        if (data) XFree(data);
        return blink ? (ms > 0 ? ms : 0) : -1;
    }

    bool query_pointer(Point& at) override {
        Window root_back, child;
        int x, y, wx, wy;
        unsigned int mask;
        if (!XQueryPointer(dpy, root, &root_back, &child, &x, &y, &wx, &wy, &mask)) return false;
        at = {x, y};
        return true;
    }

    Rect read_frame(Window id) {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        Rect f;
        if (XGetWindowProperty(dpy, id, net_frame_extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && count == 4 && format == 32) {
            long* v = reinterpret_cast<long*>(data);
            f = {int32_t(v[0]), int32_t(v[2]), int32_t(v[1]), int32_t(v[3])};
            last_extents = f;
        }
        if (data) XFree(data);
        return f;
    }

    Rect frame_insets(uint32_t style, uint32_t) override { return decorated(style) ? last_extents : Rect{}; }

    bool composited() {
        Atom cm = XInternAtom(dpy, ("_NET_WM_CM_S" + std::to_string(screen)).c_str(), False);
        return XGetSelectionOwner(dpy, cm) != None;
    }

    bool create(Hwnd h, const Rect& r, uint32_t style, uint32_t ex_style, Hwnd owner) override {
        XSetWindowAttributes a{};
        a.background_pixmap = None;
        a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       EnterWindowMask | LeaveWindowMask | StructureNotifyMask | FocusChangeMask | ExposureMask |
                       PropertyChangeMask;
        a.override_redirect = !decorated(style);
        unsigned long mask = CWBackPixmap | CWEventMask | CWOverrideRedirect;
        // The X window is the client area; the window manager adds the frame.
        const Rect f = frame_insets(style, ex_style);
        const int width = std::max(r.width() - f.left - f.right, 1), height = std::max(r.height() - f.top - f.bottom, 1);
        Visual* visual = DefaultVisual(dpy, screen);
        int depth = CopyFromParent;
        XVisualInfo argb;
        if ((ex_style & ws_ex::layered) && composited() && XMatchVisualInfo(dpy, screen, 32, TrueColor, &argb)) {
            visual = argb.visual;
            depth = 32;
            a.colormap = XCreateColormap(dpy, root, visual, AllocNone);
            a.border_pixel = 0;
            a.background_pixel = 0;
            mask = (mask & ~CWBackPixmap) | CWColormap | CWBorderPixel | CWBackPixel;
        }
        Window id = XCreateWindow(dpy, root, r.left, r.top, width, height, 0, depth, InputOutput, visual, mask, &a);
        if (!id) return false;
        XSetWMProtocols(dpy, id, &wm_delete, 1);
        if (owner)
            if (auto o = windows.find(owner); o != windows.end()) XSetTransientForHint(dpy, id, o->second.id);
        XSizeHints hints{};
        hints.flags = PPosition | PSize;
        hints.x = r.left, hints.y = r.top, hints.width = width, hints.height = height;
        XSetWMNormalHints(dpy, id, &hints);
        XWin w;
        w.id = id;
        w.frame = f;
        create_ic(w);
        w.target = cairo_xlib_surface_create(dpy, id, visual, width, height);
        w.visual = visual;
        w.depth = depth == CopyFromParent ? DefaultDepth(dpy, screen) : depth;
        w.gc = XCreateGC(dpy, id, 0, nullptr);
        windows[h] = w;
        by_id[id] = h;
        return true;
    }

    // The window's input context: the pre-edit placed at a spot when the
    // input method offers that style and takes the context, else the
    // method's own root window (no placement); none without a method.
    void create_ic(XWin& w) {
        if (!xim) return;
        if (xim_spot) {
            if (!ime_fonts_tried) {
                ime_fonts_tried = true;
                char** missing = nullptr;
                int missing_count = 0;
                char* fallback = nullptr;
                ime_fonts = XCreateFontSet(dpy, "-*-*-medium-r-normal--*-120-*-*-*-*-*-*,*", &missing, &missing_count,
                                           &fallback);
                if (missing) XFreeStringList(missing);
            }
            XPoint spot{0, 0};
            XVaNestedList attributes = ime_fonts ? XVaCreateNestedList(0, XNSpotLocation, &spot, XNFontSet, ime_fonts, nullptr)
                                                 : XVaCreateNestedList(0, XNSpotLocation, &spot, nullptr);
            if (attributes) {
                w.xic = XCreateIC(xim, XNInputStyle, XIMPreeditPosition | XIMStatusNothing, XNClientWindow, w.id,
                                  XNFocusWindow, w.id, XNPreeditAttributes, attributes, nullptr);
                XFree(attributes);
            }
            w.spot_style = w.xic != nullptr;
        }
        if (!w.xic)
            w.xic = XCreateIC(xim, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w.id,
                              XNFocusWindow, w.id, nullptr);
    }

    void set_ime_spot(Hwnd top, Point at) override {
        auto it = windows.find(top);
        if (it == windows.end()) return;
        ime.top = top;
        ime.spot = at;
        ime.asked++;
        ime.placed = false;
        if (!it->second.xic || !it->second.spot_style) return;
        XPoint spot{short(std::clamp(at.x, -32768, 32767)), short(std::clamp(at.y, -32768, 32767))};
        XVaNestedList attributes = XVaCreateNestedList(0, XNSpotLocation, &spot, nullptr);
        if (!attributes) return;
        // A failing input method answers with the attribute it refused;
        // the pre-edit then stays where it was.
        ime.placed = XSetICValues(it->second.xic, XNPreeditAttributes, attributes, nullptr) == nullptr;
        XFree(attributes);
    }

    ::Cursor x_cursor(Cursor id, cairo_surface_t* image, Point hotspot) {
        if (auto it = cursors.find(id); it != cursors.end()) return it->second;
        ::Cursor c = None;
        if (image) {
            const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
            if (XcursorImage* xi = XcursorImageCreate(width, height)) {
                xi->xhot = std::clamp(hotspot.x, 0, std::max(width - 1, 0));
                xi->yhot = std::clamp(hotspot.y, 0, std::max(height - 1, 0));
                cairo_surface_flush(image);
                const unsigned char* data = cairo_image_surface_get_data(image);
                const int stride = cairo_image_surface_get_stride(image);
                for (int y = 0; y < height; ++y)
                    std::memcpy(xi->pixels + size_t(y) * width, data + size_t(y) * stride, size_t(width) * 4);
                c = XcursorImageLoadCursor(dpy, xi);
                XcursorImageDestroy(xi);
            }
        } else {
            unsigned shape = XC_left_ptr;
            switch (id) {
            case idc::ibeam: shape = XC_xterm; break;
            case idc::cross: shape = XC_crosshair; break;
            case idc::sizewe: shape = XC_sb_h_double_arrow; break;
            case idc::sizens: shape = XC_sb_v_double_arrow; break;
            case idc::hand: shape = XC_hand2; break;
            default: break;
            }
            c = XCreateFontCursor(dpy, shape);
        }
        if (c != None) cursors[id] = c;
        return c;
    }

    void set_cursor(Hwnd top, Cursor id, cairo_surface_t* image, Point hotspot) override {
        auto it = windows.find(top);
        if (it == windows.end()) return;
        if (::Cursor c = x_cursor(id, image, hotspot); c != None) XDefineCursor(dpy, it->second.id, c);
        XFlush(dpy);
    }

    void forget_cursor(Cursor id) override {
        auto it = cursors.find(id);
        if (it == cursors.end()) return;
        XFreeCursor(dpy, it->second);
        cursors.erase(it);
    }

    bool capture(const Rect& r, cairo_surface_t* into) override {
        if (r.empty()) return true;
        XImage* image = XGetImage(dpy, root, r.left, r.top, unsigned(r.width()), unsigned(r.height()), AllPlanes, ZPixmap);
        if (!image) return false;
        cairo_surface_flush(into);
        unsigned char* data = cairo_image_surface_get_data(into);
        const int stride = cairo_image_surface_get_stride(into);
        for (int y = 0; y < r.height(); ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
            for (int x = 0; x < r.width(); ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                row[x] = 0xFF000000u | uint32_t(p & 0xFFFFFF);
            }
        }
        cairo_surface_mark_dirty(into);
        XDestroyImage(image);
        return true;
    }

    void destroy(Hwnd h) override {
        auto it = windows.find(h);
        if (it == windows.end()) return;
        forget(it->second);
        by_id.erase(it->second.id);
        XDestroyWindow(dpy, it->second.id);
        windows.erase(it);
        XFlush(dpy);
    }

    void show(Hwnd h, bool visible) override {
        auto it = windows.find(h);
        if (it == windows.end()) return;
        if (visible) XMapRaised(dpy, it->second.id);
        else XUnmapWindow(dpy, it->second.id);
        XFlush(dpy);
    }

    void place(Hwnd h, const Rect& r) override {
        auto it = windows.find(h);
        if (it == windows.end()) return;
        Rect f = it->second.frame;
        int w = std::max(r.width() - f.left - f.right, 1), ht = std::max(r.height() - f.top - f.bottom, 1);
        XMoveResizeWindow(dpy, it->second.id, r.left, r.top, w, ht);
        cairo_xlib_surface_set_size(it->second.target, w, ht);
    }

    void set_title(Hwnd h, const std::string& text) override {
        auto it = windows.find(h);
        if (it == windows.end()) return;
        XStoreName(dpy, it->second.id, text.c_str());
        XChangeProperty(dpy, it->second.id, net_wm_name, utf8_string, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    }

    void present(Hwnd h, cairo_surface_t* buffer, const Rect& damage) override {
        auto it = windows.find(h);
        if (it == windows.end() || !it->second.target) return;
        XWin& w = it->second;
        std::vector<XWin::Sent>& sent = w.sent;
        if (sent.size() == 8) sent.erase(sent.begin());
        sent.push_back({NextRequest(dpy), damage});
        const int width = cairo_image_surface_get_width(buffer), height = cairo_image_surface_get_height(buffer);
        const Rect r = intersect(damage, {0, 0, width, height});
        if (r.empty()) return;
        cairo_surface_flush(buffer);
        unsigned char* data = cairo_image_surface_get_data(buffer);
        const int stride = cairo_image_surface_get_stride(buffer);
        auto through_cairo = [&] {
            cairo_t* cr = cairo_create(w.target);
            cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
            cairo_clip(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr, buffer, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(w.target);
        };
        if (!data || !w.gc || !direct(w)) return through_cairo();
        // The rectangle straight from the buffer through the connection.
        auto through_connection = [&] {
            XImage* image = XCreateImage(dpy, w.visual, unsigned(w.depth), ZPixmap, 0, reinterpret_cast<char*>(data),
                                         unsigned(width), unsigned(height), 32, stride);
            if (!image || image->bits_per_pixel != 32) {
                if (image) {
                    image->data = nullptr;
                    XDestroyImage(image);
                }
                return through_cairo();
            }
            image->byte_order = LSBFirst;
            XPutImage(dpy, w.id, w.gc, image, r.left, r.top, r.left, r.top, unsigned(r.width()), unsigned(r.height()));
            image->data = nullptr;  // the buffer's own
            XDestroyImage(image);
        };
        // A small rectangle (a caret, a line of text, a strip of a frame)
        // goes through the connection too: the request carries its pixels,
        // so it never waits for the server to read the shared image.
        if (int64_t(r.width()) * r.height() <= small_put) return through_connection();
        if (XImage* image = shared_image(w, width, height)) {
            // A put the server has not read yet must be before its pixels
            // are overwritten; puts of other rectangles (a list's rows and
            // its frame's strips, presented one after the other) need not
            // wait. The serial the server is known to have reached moves
            // with every reply, so after a round trip none wait.
            const unsigned long reached = LastKnownRequestProcessed(dpy);
            std::erase_if(w.unread, [&](const XWin::Put& p) { return p.serial <= reached; });
            if (w.unread.size() >= 64 || std::any_of(w.unread.begin(), w.unread.end(), [&](const XWin::Put& p) {
                    return !intersect(p.rect, r).empty();
                })) {
                XSync(dpy, False);
                w.unread.clear();
            }
            const size_t row = size_t(r.width()) * 4;
            for (int y = r.top; y < r.bottom; ++y)
                std::memcpy(image->data + size_t(y) * size_t(image->bytes_per_line) + size_t(r.left) * 4,
                            data + size_t(y) * size_t(stride) + size_t(r.left) * 4, row);
            const unsigned long serial = NextRequest(dpy);
            XShmPutImage(dpy, w.id, w.gc, image, r.left, r.top, r.left, r.top, unsigned(r.width()),
                         unsigned(r.height()), False);
            w.unread.push_back({serial, r});
            return;
        }
        // No shared memory (a remote server).
        through_connection();
    }

    bool move(Hwnd h, const Rect& from, Point by) override {
        auto it = windows.find(h);
        if (it == windows.end() || !it->second.gc || !it->second.mapped || from.empty()) return false;
        XWin& w = it->second;
        // The server copies within the window: no pixels travel. What it
        // cannot copy (a part of the source another window hides) it tells
        // in GraphicsExpose events, answered from the buffer.
        w.moved = NextRequest(dpy);
        XCopyArea(dpy, w.id, w.id, w.gc, from.left, from.top, unsigned(from.width()), unsigned(from.height()),
                  from.left + by.x, from.top + by.y);
        return true;
    }

    void activate(Hwnd h) override {
        if (detail::state().from_port) return;
        auto it = windows.find(h);
        if (it == windows.end()) return;
        XRaiseWindow(dpy, it->second.id);
        // Without a window manager nobody else gives the focus.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(dpy, it->second.id, &attributes) && attributes.map_state == IsViewable)
            XSetInputFocus(dpy, it->second.id, RevertToParent, CurrentTime);
        else
            pending_focus = h;
    }
    Hwnd pending_focus = 0;

    void grab(Hwnd h) override {
        auto it = windows.find(get_root(h));
        if (!h || it == windows.end()) {
            XUngrabPointer(dpy, CurrentTime);
            return;
        }
        XGrabPointer(dpy, it->second.id, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    }

    Rect frame(Hwnd h) override {
        auto it = windows.find(h);
        return it == windows.end() ? Rect{} : it->second.frame;
    }

    Hwnd hwnd_of(Window id) {
        auto it = by_id.find(id);
        return it == by_id.end() ? 0 : it->second;
    }

    void key_event(XKeyEvent& e, bool filtered) {
        Hwnd h = hwnd_of(e.window);
        bool down = e.type == KeyPress;
        KeySym sym = XLookupKeysym(&e, 0);
        uint8_t v = vk_of_keysym(sym);
        std::string text;
        if (down) {
            char buffer[64];
            KeySym typed = 0;
            int n = 0;
            auto it = windows.find(h);
            if (it != windows.end() && it->second.xic) {
                Status status;
                n = Xutf8LookupString(it->second.xic, &e, buffer, sizeof buffer - 1, &typed, &status);
                if (status != XLookupChars && status != XLookupBoth) n = 0;
            } else {
                n = XLookupString(&e, buffer, sizeof buffer - 1, &typed, nullptr);
            }
            if (n > 0) text.assign(buffer, size_t(n));
            if (!v) v = vk_of_keysym(typed);
        }
        // AltGr is the right Alt key, with no Control beside it.
        if (filtered) v = vk::processkey, text.clear();
        uint32_t scan = detail::scan_of(v);
        bool extended = detail::extended_of(v);
        if (!down) {
            // With detectable auto-repeat a held key sends presses only; a
            // release followed at once by a press of the same key is a repeat.
            if (XEventsQueued(dpy, QueuedAfterReading)) {
                XEvent next;
                XPeekEvent(dpy, &next);
                if (next.type == KeyPress && next.xkey.time == e.time && next.xkey.keycode == e.keycode) return;
            }
        }
        input_key(v, scan, extended, down, text, false, uint32_t(e.time));
    }

    void button_event(XButtonEvent& e) {
        Point p{e.x_root, e.y_root};
        bool down = e.type == ButtonPress;
        switch (e.button) {
        case 4:
        case 5:
            if (down) input_wheel(e.button == 4 ? wheel_delta : -wheel_delta, false, p, uint32_t(e.time));
            return;
        case 6:
        case 7:
            if (down) input_wheel(e.button == 7 ? wheel_delta : -wheel_delta, true, p, uint32_t(e.time));
            return;
        case 1:
        case 2:
        case 3:
        case 8:
        case 9: input_button(int32_t(e.button), down, p, uint32_t(e.time)); return;
        default: return;
        }
    }

    // Whether pixels presented after the server sent an Expose of `r`
    // (its serial) cover it.
    bool answered(Hwnd h, const Rect& r, unsigned long serial) {
        auto it = windows.find(h);
        if (it == windows.end()) return false;
        for (const XWin::Sent& p : it->second.sent)
            if (p.serial > serial && intersect(p.rect, r) == r) return true;
        return false;
    }

    void configure(Hwnd h) {
        auto it = windows.find(h);
        if (it == windows.end()) return;
        Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(dpy, it->second.id, root, 0, 0, &x, &y, &child);
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, it->second.id, &a)) return;
        Rect f = read_frame(it->second.id);
        it->second.frame = f;
        cairo_xlib_surface_set_size(it->second.target, std::max(a.width, 1), std::max(a.height, 1));
        input_configure(h, {x - f.left, y - f.top, x + a.width + f.right, y + a.height + f.bottom});
    }

    void handle(XEvent& e) {
        if (clip && clip->handle(e)) return;
        bool filtered = XFilterEvent(&e, None);
        if (filtered && e.type != KeyPress) return;
        if (e.type == randr_event + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&e);
            refresh_monitors();
            input_display_change();
            return;
        }
        Hwnd h = hwnd_of(e.xany.window);
        switch (e.type) {
        case KeyPress:
        case KeyRelease: key_event(e.xkey, filtered); break;
        case ButtonPress:
        case ButtonRelease: button_event(e.xbutton); break;
        case MotionNotify: input_pointer({e.xmotion.x_root, e.xmotion.y_root}, uint32_t(e.xmotion.time)); break;
        case EnterNotify: input_pointer({e.xcrossing.x_root, e.xcrossing.y_root}, uint32_t(e.xcrossing.time)); break;
        case LeaveNotify:
            if (e.xcrossing.mode == NotifyNormal) input_leave();
            break;
        case ClientMessage:
            if (h && e.xclient.message_type == wm_protocols && Atom(e.xclient.data.l[0]) == wm_delete) input_close(h);
            else if (e.xclient.window == root && e.xclient.message_type == manager &&
                     Atom(e.xclient.data.l[1]) == xsettings_selection) {
                // A new XSETTINGS manager took the selection.
                watch_xsettings();
                theme_maybe_changed();
            }
            break;
        case DestroyNotify:
            if (xsettings_owner != None && e.xdestroywindow.window == xsettings_owner) {
                // The manager went away; another may already have taken over.
                watch_xsettings();
                theme_maybe_changed();
            }
            break;
        case ConfigureNotify:
            if (h) configure(h);
            break;
        case MapNotify:
        case UnmapNotify:
            // A move of pixels on the screen needs them there: only while mapped.
            if (h)
                if (auto it = windows.find(h); it != windows.end()) it->second.mapped = e.type == MapNotify;
            if (e.type == UnmapNotify) break;
            if (h && pending_focus == h) {
                pending_focus = 0;
                XSetInputFocus(dpy, e.xmap.window, RevertToParent, CurrentTime);
            }
            break;
        case FocusIn:
        case FocusOut:
            if (h && e.xfocus.mode == NotifyNormal && e.xfocus.detail != NotifyPointer) {
                auto it = windows.find(h);
                if (it != windows.end() && it->second.xic) {
                    if (e.type == FocusIn) XSetICFocus(it->second.xic);
                    else XUnsetICFocus(it->second.xic);
                }
                input_focus(h, e.type == FocusIn);
            }
            break;
        case Expose:
            if (h)
                if (cairo_surface_t* s = surface(h)) {
                    const Rect r{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                                 e.xexpose.y + e.xexpose.height};
                    auto it = windows.find(h);
                    // Sent before a move of pixels the server then took:
                    // the move may have spread the area's undefined pixels,
                    // so the whole window is presented again.
                    if (it != windows.end() && e.xexpose.serial < it->second.moved)
                        present(h, s, {0, 0, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)});
                    else if (!answered(h, r, e.xexpose.serial))
                        present(h, s, r);
                }
            break;
        case GraphicsExpose:
            // A part of a move the server could not copy.
            if (h)
                if (cairo_surface_t* s = surface(h))
                    present(h, s, {e.xgraphicsexpose.x, e.xgraphicsexpose.y,
                                   e.xgraphicsexpose.x + e.xgraphicsexpose.width,
                                   e.xgraphicsexpose.y + e.xgraphicsexpose.height});
            break;
        case NoExpose: break;
        case PropertyNotify:
            if (e.xproperty.window == root && e.xproperty.atom == resource_manager) {
                int32_t now = read_dpi();
                if (now != dpi) {
                    dpi = now;
                    refresh_monitors();
                    for (const Monitor& m : cached) input_dpi(m.id, dpi);
                }
            } else if (xsettings_owner != None && e.xproperty.window == xsettings_owner &&
                       e.xproperty.atom == xsettings_settings) {
                theme_maybe_changed();
            } else if (h && e.xproperty.atom == net_frame_extents) {
                configure(h);
            }
            break;
        default: break;
        }
    }

    void pump() override {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            handle(e);
        }
    }
};

void input_method_gone(XIM, XPointer data, XPointer) {
    auto* x = reinterpret_cast<X11*>(data);
    x->xim = nullptr;
    x->xim_spot = false;
    for (auto& [h, w] : x->windows) w.xic = nullptr, w.spot_style = false;
}

}  // namespace

std::unique_ptr<Port> open(std::string& error) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        error = "no display: DISPLAY is not set";
        return nullptr;
    }
    XInitThreads();
    Display* dpy = XOpenDisplay(name);
    if (!dpy) {
        error = std::string("cannot open display \"") + name + "\"";
        return nullptr;
    }
    XSetErrorHandler(ignore_errors);
    XrmInitialize();
    auto p = std::make_unique<X11>();
    p->dpy = dpy;
    p->screen = DefaultScreen(dpy);
    p->root = RootWindow(dpy, p->screen);
    p->wm_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    p->wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    p->net_frame_extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
    p->net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    p->utf8_string = XInternAtom(dpy, "UTF8_STRING", False);
    p->resource_manager = XInternAtom(dpy, "RESOURCE_MANAGER", False);
    p->transient_for = XInternAtom(dpy, "WM_TRANSIENT_FOR", False);
    p->gtk_theme_variant = XInternAtom(dpy, "_GTK_THEME_VARIANT", False);
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(dpy, True, &detectable);
    // Asked of the server first: libXrandr keeps a record it never frees
    // when the extension is missing.
    int randr_opcode, randr_error;
    if (XQueryExtension(dpy, "RANDR", &randr_opcode, &p->randr_event, &randr_error) &&
        XRRQueryExtension(dpy, &p->randr_event, &randr_error))
        XRRSelectInput(dpy, p->root, RRScreenChangeNotifyMask);
    else
        p->randr_event = -1;
    // Property changes of the root bring RESOURCE_MANAGER (Xft.dpi); its
    // structure events bring the MANAGER messages of selection owners.
    XSelectInput(dpy, p->root, PropertyChangeMask | StructureNotifyMask);
    std::setlocale(LC_CTYPE, "");
    if (XSupportsLocale()) XSetLocaleModifiers("");
    p->xim = XOpenIM(dpy, nullptr, nullptr, nullptr);
    if (p->xim) {
        // An input method server that goes away takes its contexts with it:
        // keys are then looked up without one.
        XIMCallback gone{reinterpret_cast<XPointer>(p.get()), input_method_gone};
        XSetIMValues(p->xim, XNDestroyCallback, &gone, nullptr);
        XIMStyles* styles = nullptr;
        if (!XGetIMValues(p->xim, XNQueryInputStyle, &styles, nullptr) && styles) {
            for (unsigned short i = 0; i < styles->count_styles; i++)
                if (styles->supported_styles[i] == (XIMPreeditPosition | XIMStatusNothing)) p->xim_spot = true;
            XFree(styles);
        }
    }
    p->dpi = p->read_dpi();
    p->refresh_monitors();
    p->manager = XInternAtom(dpy, "MANAGER", False);
    p->xsettings_selection = XInternAtom(dpy, ("_XSETTINGS_S" + std::to_string(p->screen)).c_str(), False);
    p->xsettings_settings = XInternAtom(dpy, "_XSETTINGS_SETTINGS", False);
    p->watch_xsettings();
    p->theme = p->read_theme();
    p->clip = make_clipboard(dpy, p->root);
    p->shm = probe_shm(dpy);
    return p;
}

void sync(Port& port) {
    if (auto* x = dynamic_cast<X11*>(&port)) XSync(x->dpy, False);
}

bool composition(Port& port) {
    auto* x = dynamic_cast<X11*>(&port);
    if (!x) return false;
    Atom cm = XInternAtom(x->dpy, ("_NET_WM_CM_S" + std::to_string(x->screen)).c_str(), False);
    return XGetSelectionOwner(x->dpy, cm) != None;
}

int32_t dpi(Port& port) {
    auto* x = dynamic_cast<X11*>(&port);
    return x ? x->dpi : 96;
}

std::string theme_name(Port& port) { return port.theme_name(); }

FontSettings font_settings(Port& port) {
    auto* x = dynamic_cast<X11*>(&port);
    return x ? x->fonts : FontSettings{};
}

ImeRecord ime_record(Port& port) {
    auto* x = dynamic_cast<X11*>(&port);
    return x ? x->ime : ImeRecord{};
}

std::string ime_style(Port& port, Hwnd h) {
    auto* x = dynamic_cast<X11*>(&port);
    if (!x) return "";
    auto it = x->windows.find(h);
    if (it == x->windows.end() || !it->second.xic) return "none";
    return it->second.spot_style ? "spot" : "root";
}

void set_dark(Port& port, Hwnd h, bool dark) {
    auto* x = dynamic_cast<X11*>(&port);
    if (!x) return;
    auto it = x->windows.find(h);
    if (it == x->windows.end()) return;
    const char* v = dark ? "dark" : "light";
    XChangeProperty(x->dpy, it->second.id, x->gtk_theme_variant, x->utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(v), int(std::strlen(v)));
}

}  // namespace oru::wl::x11
