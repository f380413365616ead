// Window classes, superclasses and their procedures.
#include "view/backend/classes.h"

#include "view/backend/controls/button.h"
#include "view/backend/controls/calendar.h"
#include "view/backend/controls/combo.h"
#include "view/backend/controls/edit.h"
#include "view/backend/controls/static_text.h"
#include "view/backend/controls/progress.h"
#include "view/backend/controls/scroller.h"
#include "view/backend/controls/slider.h"
#include "view/backend/controls/tab_panel.h"
#include "view/backend/controls/list.h"
#include "view/backend/events.h"
#include "view/backend/window_proc.h"

#include <cstdio>
#include <vector>

namespace oru::gui {

namespace {

// The class procedures read these at every message, so an assignment after registration takes
// effect at once.
ClassProcedures procedures;
// Filled by other parts of the backend; each null hook is skipped.
ControlHooks hooks;

// The base procedures the superclass procedures end with.
wl::WndProc combo_base = nullptr, text_base = nullptr, calendar_base = nullptr, edit_base = nullptr;

// Names in registration order; unregistering walks it backwards, so OruField goes before OruArea,
// which it copies.
std::vector<std::string> registered;

constexpr uint32_t own_style = wl::cs::vredraw | wl::cs::hredraw | wl::cs::dblclks;
constexpr uint32_t button_face = 0xFFF0F0F0;  // the panel colour
constexpr uint32_t desktop = 0xFF000000;

// A null procedure falls back to the default procedure.
wl::LResult call_or_default(wl::WndProc p, wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    return p ? p(h, m, wp, lp) : wl::def_window_proc(h, m, wp, lp);
}
// These four are the fixed procedures registered for our classes; each looks up its entry in
// `procedures` on every call.
wl::LResult window_class_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    return call_or_default(procedures.window, h, m, wp, lp);
}
wl::LResult base_class_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    return call_or_default(procedures.base, h, m, wp, lp);
}
wl::LResult internal_class_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    return call_or_default(procedures.base_internal, h, m, wp, lp);
}
wl::LResult camera_class_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    return call_or_default(procedures.camera, h, m, wp, lp);
}

struct SystemClass {
    const char* name;
    wl::WndProc proc;
    uint32_t cursor = 0;
};
// Fallback registrations for system classes nobody registered; only EDIT sets a cursor.
constexpr SystemClass system_classes[] = {
    {"BUTTON", button::window_proc},         {"ListBox", list::window_proc},
    {"msctls_progress32", progress::proc},   {"msctls_trackbar32", slider::proc},
    {"SCROLLBAR", scroller::proc},           {"SysTabControl32", tab_panel::proc},
    {"ComboBox", combo::window_proc},       {"STATIC", static_text::window_proc},
    {"SysMonthCal32", calendar::window_proc},  {"EDIT", edit::window_proc, wl::idc::ibeam},
};

wl::LResult call_base(wl::WndProc base, wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    return wl::call_window_proc(base, h, m, wp, lp);
}

}  // namespace

ClassProcedures& class_procedures() { return procedures; }
ControlHooks& control_hooks() { return hooks; }

// False for a null handle; otherwise the face slot decides.
bool backend_window(wl::Hwnd h) { return h && wl::get_long(h, wc_offset) != 0; }

wl::WndProc register_superclass(const std::string& name, const std::string& base, wl::WndProc proc, bool system) {
    (void)system;  // one class namespace: the system's classes and ours live together
    wl::WndClass c;
    // The new class starts as a copy of the base's class info, style, cursor and background
    // included.
    if (!wl::get_class_info(base, c)) {
        std::printf("*** Error in GetClassInfoEx\n");
        std::fflush(stdout);
        return nullptr;
    }
    // The base's procedure is returned even when `proc` is null, though those callers ignore it.
    wl::WndProc kept = c.proc;
    c.name = name;
    if (proc) c.proc = proc;
    // Only a successful registration is recorded for unregister_classes, but the base procedure is
    // returned either way.
    if (wl::register_class(c)) registered.push_back(name);
    return kept;
}

// The order matters: a superclass copies its base's class, so the system classes come before the
// superclasses, and OruArea before OruField.
void register_classes() {
    // The containers' procedure turns their messages into events and face updates.
    procedures.window = window_proc;
    // The system's controls first, where nobody registered them.
    for (const SystemClass& s : system_classes) {
        wl::WndClass existing;
        // A class already registered is kept and becomes the superclass's base.
        if (wl::get_class_info(s.name, existing)) continue;
        if (wl::register_class({s.name, wl::cs::dblclks, s.proc, s.cursor, 0})) registered.push_back(s.name);
    }
    struct Own {
        const char* name;
        wl::WndProc proc;
        uint32_t background;
    };
    const Own own[] = {
        {"OruWindow", window_class_proc, button_face},   {"OruPanel", window_class_proc, button_face},
        {"OruBase", base_class_proc, button_face},       {"OruBaseInternal", internal_class_proc, button_face},
        {"OruCamera", camera_class_proc, desktop},
    };
    for (const Own& o : own)
        if (wl::register_class({o.name, own_style, o.proc, 0, o.background})) registered.push_back(o.name);
    register_superclass("OruButton", "BUTTON", nullptr, true);
    register_superclass("OruListBox", "ListBox", nullptr, true);
    register_superclass("OruProgress", "msctls_progress32", nullptr, true);
    register_superclass("OruSlider", "msctls_trackbar32", nullptr, true);
    register_superclass("OruScroller", "SCROLLBAR", nullptr, true);
    register_superclass("OruTabpanel", "SysTabControl32", nullptr, true);
    combo_base = register_superclass("OruCombo", "ComboBox", combo_proc, true);
    text_base = register_superclass("OruFace", "STATIC", text_proc, true);
    calendar_base = register_superclass("OruCalendar", "SysMonthCal32", calendar_proc, true);
    edit_base = register_superclass("OruArea", "EDIT", edit_proc, true);
    // OruField copies OruArea, edit_proc included, and its null `proc` keeps that.
    register_superclass("OruField", "OruArea", nullptr, false);
}

void unregister_classes() {
    for (auto it = registered.rbegin(); it != registered.rend(); ++it) wl::unregister_class(*it);
    registered.clear();
    // The base pointers are reset with the classes they came from.
    combo_base = text_base = calendar_base = edit_base = nullptr;
}

wl::LResult combo_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    if (backend_window(h)) {
        // Menu tracking is the window procedure's: one record for both.
        InputState& s = input_state();
        // A command with no source window and an id under 1000, while a menu handle is recorded,
        // runs the menu hook.
        if (m == wl::wm::command && lp == 0 && wp < 1000 && s.menu_handle) {
            // The menu's command runs, and the combo box still sees the message.
            if (hooks.menu_command) hooks.menu_command(h, int32_t(wp));
            // The hook may destroy the window; if so, the base never sees the message.
            if (!wl::is_window(h)) return 0;
        } else if (m == wl::wm::menuselect && uint32_t(wp) != 0xFFFF0000u) {
            // The low 16 bits of wp are the item, e.g. 0x80000012 records 18, and lp is the menu
            // handle.
            s.menu_item = int16_t(wp & 0xFFFF);
            s.menu_handle = uint64_t(lp);
        }
    }
    return call_base(combo_base, h, m, wp, lp);
}

wl::LResult text_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    if (backend_window(h)) {
        switch (m) {
        // Backend STATIC faces capture the mouse from press to release and hit-test as client so
        // they get mouse messages; the base never sees these three.
        case wl::wm::lbuttondown: wl::set_capture(h); return 0;
        case wl::wm::lbuttonup: wl::release_capture(); return 0;
        case wl::wm::nchittest: return wl::ht_client;
        default: break;
        }
    }
    return call_base(text_base, h, m, wp, lp);
}

wl::LResult calendar_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    // A click focuses the calendar before the base handles it.
    if (backend_window(h) && m == wl::wm::lbuttondown) wl::set_focus(h);
    return call_base(calendar_base, h, m, wp, lp);
}

wl::LResult edit_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    // Edits outside the backend go straight to the base.
    if (!backend_window(h)) return call_base(edit_base, h, m, wp, lp);
    switch (m) {
    case wl::wm::paste:
        // The limit is raised by the clipboard text's length before the base pastes; -1, no text,
        // skips this.
        if (hooks.clipboard_text_length) {
            int64_t n = hooks.clipboard_text_length();
            if (n >= 0 && hooks.ensure_text_limit) hooks.ensure_text_limit(h, n);
        }
        break;
    case wl::wm::char_:
        // Single-line edits swallow Enter (13) and Tab (9); multiline edits take character 1 as
        // select-all and return 1 without the base.
        if (!(wl::get_style(h) & es_multiline)) {
            if (wp == 13 || wp == 9) return 0;
        } else if (wp == 1) {
            edit::select(h, 0, -1);
            return 1;
        }
        break;
    case wl::wm::lbuttonup:
    case wl::wm::keyup: {
        // The selection is copied into the face, then a select event is made; the window is
        // checked after each step, since either may destroy it.
        if (hooks.copy_selection) hooks.copy_selection(h);
        if (!wl::is_window(h)) return 0;
        wl::Msg local = wl::current_message();
        // The event uses the message being dispatched if one is recorded, else a copy of the
        // layer's current message, retargeted to this edit.
        wl::Msg* record = input_state().current ? input_state().current : &local;
        record->hwnd = h;
        make_event(*record, 0, evt::select);
        if (!wl::is_window(h)) return 0;
        break;
    }
    default: break;
    }
    return call_base(edit_base, h, m, wp, lp);
}

}  // namespace oru::gui
