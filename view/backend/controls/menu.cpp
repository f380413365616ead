// Menus of faces over the window layer's menus: building them from menu
// blocks, menu bars, context menus and the `menu` event of a chosen item.
//
// A context menu runs its own modal loop inside the right-button press that
// opened it. When an item is chosen, the owner's WM_COMMAND comes later
// (posted) and `selected` destroys the menu; when none is, the menu is
// destroyed as soon as tracking ends, so no closed menu lingers.
#include "view/backend/controls/menu.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/word.h"
#include "view/backend/classes.h"
#include "view/backend/events.h"
#include "view/backend/face_access.h"
#include "view/backend/utils.h"
#include "view/backend/view_values.h"
#include "view/backend/views.h"
#include "view/backend/window_proc.h"

namespace oru::gui::menu {

namespace {

wl::Hmenu context_menu_open = 0;  // the popup shown now or whose command is pending
wl::Hwnd context_source = 0;      // the window of the face that opened it

}  // namespace

wl::Hmenu build(const Cell& block, wl::Hmenu menu) {
    if (cell::type_of(block) != type::block) return 0;
    const i32 length = block::rs_length_q(block);
    const i32 head = cell::head_index(block);
    uint32_t position = 0;
    for (i32 i = 0; i < length; i++) {
        // Fetched again each time: building a sub-menu may allocate.
        const Cell v = *block::rs_abs_at(block, head + i);
        wl::MenuItem item;
        item.id = position;
        item.data = uint64_t(int64_t(-1));
        if (cell::type_of(v) == type::string) {
            item.text = utf8(v);
            if (i + 1 < length) {
                const Cell next = *block::rs_abs_at(block, head + i + 1);
                if (cell::type_of(next) == type::block) {
                    item.submenu = wl::create_popup_menu();
                    build(next, item.submenu);
                    i++;
                } else if (cell::type_of(next) == type::word) {
                    item.data = uint64_t(int64_t(word::symbol_of(next)));
                    i++;
                }
            }
        } else if (cell::type_of(v) == type::word && word_is(v, "---")) {
            item.separator = true;
        } else {
            continue;
        }
        wl::insert_menu_item(menu, position++, item);
    }
    return menu;
}

void set_bar(wl::Hwnd h, const Cell& face) {
    const wl::Hmenu old = wl::get_menu(h);
    if (menu_bar_q(face)) {
        const Cell block = *face::field(face, face::menu);  // copied: building allocates
        const wl::Hmenu bar = wl::create_menu();
        build(block, bar);
        wl::set_menu(h, bar);
    } else {
        wl::set_menu(h, 0);
    }
    if (old) wl::destroy_menu(old);
}

int64_t item_data(wl::Hmenu menu, uint32_t position) {
    wl::MenuItem item;
    return wl::get_menu_item(menu, position, item) ? int64_t(item.data) : -1;
}

wl::Hmenu open_context() { return wl::is_menu(context_menu_open) ? context_menu_open : 0; }

bool show_context(wl::Msg& record, wl::Point screen) {
    InputState& s = input_state();
    s.menu_item = -1;
    s.menu_handle = 0;
    const Cell* face = face::of_window(record.hwnd);
    if (!face) return false;
    const Cell* m = face::field(*face, face::menu);
    if (!m || cell::type_of(*m) != type::block || menu_bar_q(*face)) return false;
    const Cell block = *m;  // copied: building allocates
    const wl::Hwnd source = record.hwnd;
    const wl::Hwnd owner = wl::get_parent(source) ? wl::get_parent(source) : source;
    // A menu left from an earlier press whose command never came.
    if (open_context()) wl::destroy_menu(context_menu_open);
    context_source = source;
    context_menu_open = wl::create_popup_menu();
    build(block, context_menu_open);
    const uint32_t chosen = wl::track_popup_menu_ex(context_menu_open, 0, screen.x, screen.y, owner);
    if (!chosen) {
        wl::destroy_menu(context_menu_open);
        context_menu_open = 0;
        context_source = 0;
        s.menu_item = -1;
        s.menu_handle = 0;
    }
    return true;
}

void selected(wl::Hwnd window) {
    InputState& s = input_state();
    const int64_t data = item_data(wl::Hmenu(s.menu_handle), uint32_t(s.menu_item));
    wl::Msg record = wl::current_message();
    record.hwnd = wl::is_window(context_source) ? context_source : window;
    context_source = 0;
    if (open_context()) wl::destroy_menu(context_menu_open);
    context_menu_open = 0;
    s.menu_handle = 0;
    make_event(record, uint32_t(data), evt::menu);
}

void install() {
    context_menu = show_context;
    proc_hooks.menu_command = [](wl::Hwnd h, uint32_t) { selected(h); };
    control_hooks().menu_command = [](wl::Hwnd h, int32_t) { selected(h); };
}

void uninstall() {
    context_menu = nullptr;
    proc_hooks.menu_command = nullptr;
    control_hooks().menu_command = nullptr;
    if (open_context()) wl::destroy_menu(context_menu_open);
    context_menu_open = 0;
    context_source = 0;
}

}  // namespace oru::gui::menu
