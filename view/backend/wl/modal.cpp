// Modal dialogs: a nested message loop that runs until end_modal, with the
// owner disabled meanwhile. Messages go straight to their windows; the
// loop itself only takes the dialog keys (Tab, Shift+Tab, Enter, Escape)
// that the focused window does not claim through WM_GETDLGCODE.
#include "view/backend/wl/internal.h"

#include <functional>

namespace oru::wl {

using namespace detail;

namespace {

// Walks upward from h through parents only while the current window has the child style, so the
// walk stops at the first top-level window; true when h is root itself or lies below it.
bool inside(Hwnd h, Hwnd root) {
    for (Window* v = find(h); v; v = (v->style & ws::child) ? find(v->parent) : nullptr)
        if (v->self == root) return true;
    return false;
}

State::Modal* modal_of(Hwnd dialog) {
    for (auto& m : state().modals)
        if (m.dialog == dialog) return &m;
    return nullptr;
}

}  // namespace

// Gathers visible, enabled tab-stop windows depth-first in creation order; a hidden or disabled
// window's whole subtree is skipped. Returns 0 when there are none; when from is not inside any
// stop, it returns the first stop, or the last one if previous is set.
Hwnd next_tab_stop(Hwnd dialog, Hwnd from, bool previous) {
    // Creation order: the children lists keep the newest first.
    std::vector<Hwnd> order;
    std::function<void(Hwnd)> collect = [&](Hwnd h) {
        const std::vector<Hwnd> kids = children(h);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            if (!is_window_visible(*it) || !is_window_enabled(*it)) continue;
            if (get_style(*it) & ws::tabstop) order.push_back(*it);
            collect(*it);
        }
    };
    collect(dialog);
    if (order.empty()) return 0;
    // From inside a tab stop (a control's own child): that stop.
    int64_t at = -1;
    for (size_t i = 0; i < order.size(); i++)
        if (inside(from, order[i])) at = int64_t(i);
    const int64_t n = int64_t(order.size());
    if (at < 0) return previous ? order.back() : order.front();
    // Wraps around: with 3 stops, at 0 and previous set, (0 - 1 + 3) % 3 = 2 gives the last stop.
    return order[size_t((at + (previous ? -1 : 1) + n) % n)];
}

// Returns the value given to end_modal, or -1 if the dialog is missing or the loop stops for any
// other reason.
int32_t run_modal(Hwnd dialog, Hwnd owner) {
    if (!find(dialog)) return -1;
    State& s = state();
    const Hwnd root_owner = owner ? get_root(owner) : 0;
    // The owner is disabled only if it was enabled, so the restore afterwards never enables an
    // owner that was already disabled.
    const bool disabled_owner = root_owner && is_window_enabled(root_owner);
    if (disabled_owner) enable_window(root_owner, false);
    s.modals.push_back({dialog});
    if (!is_window_visible(dialog)) show_window(dialog, sw::show);
    else set_active_window(dialog);
    if (!inside(get_focus(), dialog) || get_focus() == dialog)
        if (Hwnd first = next_tab_stop(dialog, 0, false)) set_focus(first);
    Msg m;
    for (;;) {
        // Looked up again on each pass because nested modals add and remove entries while messages
        // are dispatched.
        State::Modal* md = modal_of(dialog);
        if (!md || md->ended || !find(dialog)) break;
        const int32_t got = get_message(m);
        if (got <= 0) {
            // A zero from get_message is a quit; it is posted again so that outer loops also stop.
            if (got == 0) post_quit_message(int32_t(m.wparam));
            break;
        }
        if (m.message == wm::keydown && inside(m.hwnd, dialog)) {
            const uint32_t key = uint32_t(m.wparam);
            if (key == vk::tab || key == vk::return_ || key == vk::escape) {
                const uint32_t wants = uint32_t(send_message(m.hwnd, wm::getdlgcode, key, 0));
                const bool claimed = (wants & dlgc::want_all_keys) || (key == vk::tab && (wants & dlgc::want_tab));
                if (!claimed) {
                    if (key == vk::tab) {
                        // The high bit of the key state means Shift is held down.
                        if (Hwnd next = next_tab_stop(dialog, m.hwnd, get_key_state(vk::shift) & 0x8000))
                            set_focus(next);
                    } else {
                        send_message(dialog, wm::command, key == vk::return_ ? idok : idcancel, 0);
                    }
                    // The key is neither translated nor dispatched, so the control never sees it.
                    continue;
                }
            }
        }
        translate_message(m);
        dispatch_message(m);
    }
    int32_t result = -1;
    for (auto it = s.modals.begin(); it != s.modals.end(); ++it)
        if (it->dialog == dialog) {
            if (it->ended) result = it->result;
            s.modals.erase(it);
            break;
        }
    // The root owner is reactivated only if it still exists.
    if (disabled_owner && find(root_owner)) enable_window(root_owner, true);
    if (find(dialog)) show_window(dialog, sw::hide);
    if (find(root_owner)) set_active_window(root_owner);
    return result;
}

void end_modal(Hwnd dialog, int32_t result) {
    State::Modal* md = modal_of(dialog);
    // Unknown or already-ended dialogs are ignored, so the first result wins.
    if (!md || md->ended) return;
    md->ended = true;
    md->result = result;
    post_message(dialog, wm::null);  // wakes the loop
}

bool in_modal(Hwnd dialog) {
    // Reports false whenever running() is false.
    State::Modal* md = running() ? modal_of(dialog) : nullptr;
    return md && !md->ended;
}

}  // namespace oru::wl
