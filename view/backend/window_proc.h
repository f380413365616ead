// The window procedure of the container classes (OruWindow for window
// faces, OruPanel for panels and group boxes): where the notifications of
// native controls, and the moving, sizing, activation, closing, gestures
// and DPI changes of top-level windows, become events and face updates.
//
// Records that a message points at (in wParam or lParam) are the structs
// below, passed by address on the GUI thread.
#pragma once

#include "runtime/cell.h"
#include "view/backend/events.h"

namespace oru::gui {

namespace wmx {
enum : uint32_t { entersizemove = 0x0231, exitsizemove = 0x0232 };
}

// WM_NOTIFY's lParam.
struct NotifyHeader {
    wl::Hwnd from = 0;
    uint64_t id = 0;
    int32_t code = 0;
};
namespace nm {
enum : int32_t { customdraw = -12, tcn_selchange = -551, tcn_selchanging = -552, mcn_selchange = -749 };
}
// NM_CUSTOMDRAW's record.
struct CustomDraw {
    NotifyHeader header;
    uint32_t stage = 0;  // 1: before painting
    cairo_t* cr = nullptr;
    wl::Rect rect;
    uint64_t item = 0;
    uint32_t item_state = 0;  // cdis_* bits
};
constexpr uint32_t cdds_prepaint = 1, cdis_disabled = 4, cdis_focus = 0x10, cdrf_skipdefault = 4;

// The scroll information of a scroll-bar control (scroller::info and
// scroller::set_info): the mask says which parts a setting applies
// (wl::sif bits; range, page and position unless told otherwise); `track`
// is the thumb's position while it is dragged.
struct ScrollInfo {
    int32_t min = 0, max = 0;
    uint32_t page = 0;
    int32_t pos = 0;
    uint32_t mask = wl::sif::range | wl::sif::page | wl::sif::pos;
    int32_t track = 0;
};

// WM_GETMINMAXINFO's lParam.
struct MinMaxInfo {
    wl::Point reserved, max_size, max_position, min_track, max_track;
};

// WM_CTLCOLOR*'s wParam: the colours a control paints with, filled in by
// the procedure; colours are 0x00BBGGRR. The result names the brush.
struct ControlColors {
    bool text_set = false;
    uint32_t text = 0;
    bool back_set = false;
    uint32_t back = 0;
    bool transparent = false;
    uint32_t brush_color = 0;  // the colour the returned brush paints
};
constexpr wl::LResult dc_brush = 18;                 // paints brush_color (the background set)
constexpr wl::LResult button_face_brush = 0x100 + 15;  // the system's button-face colour
constexpr uint32_t button_face_color = 0xF0F0F0, window_color = 0xFFFFFF, window_text_color = 0;

wl::LResult window_proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);
void process_command(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);
// The record that events raised by a window procedure start from: a copy
// of the message the innermost loop dispatches, or of a blank one with the
// pointer position when none is dispatched, which then counts as current
// (activation and text changes raise events only while a record is) until
// a close that ends a loop clears the current message.
wl::Msg fallback_message();
wl::LResult custom_draw_button(wl::WParam, CustomDraw*);
bool fit_min_max(wl::Hwnd, MinMaxInfo*);
// Writes a window's frame offsets (window origin minus client origin:
// dx << 16 | dy AND 0xFFFF) into its frame slot.
void store_frame_offsets(wl::Hwnd);
// Moves and sizes the native children of a pane again at the current
// scale; pair offsets become point2D! in place.
void dpi_relayout(const Cell& pane);
// Fills a window's client area with its face's colour (opaque), or the
// button-face colour; a child without a colour gets nothing (false).
bool fill_background(wl::Hwnd, cairo_t*);

// Size-move state.
extern bool in_size_move;
// The cursor that WM_SETCURSOR set last (0: the default one).
extern uint32_t cursor_shown;

// Work of other parts of the backend, null until they are built (then the
// messages concerned do only what this procedure does itself): a window's
// destruction, the menu command of a menu item, the tab-panel and calendar
// notifications, the draw pass of a face with a `draw` block, a slider's
// or scroller's change, the default font made again, a window moved to the
// screen of its monitor, and the text-limit work of areas.
struct ProcHooks {
    void (*destroyed)(wl::Hwnd) = nullptr;
    void (*menu_command)(wl::Hwnd, uint32_t id) = nullptr;
    wl::LResult (*tab_changing)(wl::Hwnd, const NotifyHeader&) = nullptr;
    void (*tab_changed)(wl::Hwnd, const NotifyHeader&) = nullptr;
    void (*calendar_changed)(wl::Hwnd, const NotifyHeader&) = nullptr;
    void (*paint_draw_block)(wl::Hwnd) = nullptr;
    void (*slider_changed)(wl::Hwnd control) = nullptr;
    // A scroller control's new scroll information copied into its face.
    void (*scroller_changed)(wl::Hwnd control) = nullptr;
    void (*default_font)(wl::Hwnd) = nullptr;
    void (*move_to_screen)(uint32_t monitor, wl::Hwnd window) = nullptr;
    void (*area_changed)(wl::Hwnd control) = nullptr;
    // A window with a render record resized to the client size (pixels).
    void (*render_resized)(wl::Hwnd, int32_t width, int32_t height) = nullptr;
    // A layered window painted again after a size change; without it the
    // window is invalidated as any other.
    void (*layered_repaint)(wl::Hwnd) = nullptr;
    // A face with a `font` object: its native font made again at the
    // current DPI and given to its window (group boxes to their frame too).
    void (*face_font)(wl::Hwnd) = nullptr;
    // A rich-text face's cached text layout dropped.
    void (*drop_text_layout)(wl::Hwnd) = nullptr;
};
extern ProcHooks proc_hooks;

// Hooks that see every message a container with a face hands to the
// default handling, before the default procedure runs. A hook added or
// removed by a hook takes effect at the next message.
using WindowHook = void (*)(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);
void add_window_hook(WindowHook);
void remove_window_hook(WindowHook);

}  // namespace oru::gui
