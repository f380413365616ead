// The backend's window classes and its per-window data.
//
// Five classes of our own (OruWindow, OruPanel, OruBase, OruBaseInternal,
// OruCamera) and eleven superclasses of the controls (OruButton ...
// OruField). The controls' own classes ("BUTTON", "EDIT", ...) take the
// procedures of view/backend/controls/ ("BUTTON", "STATIC", "EDIT" and
// "SysMonthCal32" so far; the rest are placeholders with the default
// behaviour); a class of that name registered before `register_classes` is
// kept and becomes the base (the tests register recording bases this way).
//
// Every window carries the 80-byte WindowData of the layer: the integer
// slots at the byte offsets below through get_long/set_long, and the render
// record, resources and native record as typed pointers.
#pragma once

#include "view/backend/wl/wl.h"

#include <cstdint>
#include <string>

namespace oru::gui {

// Byte offsets of the per-window slots.
namespace slot {
enum : int32_t {
    show_timer = 12, native_state = 16, draw_state = 20, render = 24, resources = 28, cursor = 32,
    sizing = 36, layout = 40, frame_offsets = 44, size_kind = 48, client_pos = 52, native = 56,
    face = 60, flags = 76,
};
}
constexpr int32_t wc_offset = slot::face;
constexpr uint32_t cursor_over_base = 0x80000000u;  // cursor slot: apply it over base faces too
constexpr int32_t size_is_pair = 0x10;              // size-kind slot

// Control styles the superclass procedures use.
constexpr uint32_t es_multiline = 0x0004;

// The procedures of our own classes. The classes call through these at each
// message, so a procedure installed after registration takes effect at once;
// until one is installed the class uses the default procedure. Registration
// installs the window procedure for OruWindow and OruPanel.
struct ClassProcedures {
    wl::WndProc window = nullptr;         // OruWindow and OruPanel
    wl::WndProc base = nullptr;           // OruBase
    wl::WndProc base_internal = nullptr;  // OruBaseInternal
    wl::WndProc camera = nullptr;         // OruCamera
};
ClassProcedures& class_procedures();

// What the superclass procedures need from the rest of the backend, also
// installed later; a missing one does nothing.
struct ControlHooks {
    // A menu command chosen while a menu is tracked (combo boxes).
    void (*menu_command)(wl::Hwnd, int32_t item) = nullptr;
    // The length in UTF-16 units of the clipboard's text, -1 when it holds none.
    int64_t (*clipboard_text_length)() = nullptr;
    // Raises an edit's text limit so that `length` more units fit.
    void (*ensure_text_limit)(wl::Hwnd, int64_t length) = nullptr;
    // Copies an edit's selection into its face.
    void (*copy_selection)(wl::Hwnd) = nullptr;
};
ControlHooks& control_hooks();

// Registers the five classes, then the eleven superclasses; keeps the base
// procedures of "ComboBox", "STATIC", "SysMonthCal32" and "EDIT".
void register_classes();
void unregister_classes();
// Registers `name` as a copy of `base`'s class; with `proc` the copy gets
// it and the base's procedure is returned for it to call. A missing base
// prints "*** Error in GetClassInfoEx" and registers nothing (null result).
wl::WndProc register_superclass(const std::string& name, const std::string& base, wl::WndProc proc, bool system);

// The superclass procedures.
wl::LResult combo_proc(wl::Hwnd, uint32_t, wl::WParam, wl::LParam);
wl::LResult text_proc(wl::Hwnd, uint32_t, wl::WParam, wl::LParam);
wl::LResult calendar_proc(wl::Hwnd, uint32_t, wl::WParam, wl::LParam);
wl::LResult edit_proc(wl::Hwnd, uint32_t, wl::WParam, wl::LParam);

// Whether a window belongs to a face: its face slot is not 0.
bool backend_window(wl::Hwnd);

}  // namespace oru::gui
