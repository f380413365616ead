// The clipboard's hooks over the window layer: the port's clipboard with
// io's forms. When the window layer does not run yet the port is opened by
// itself (ORU_GUI and DISPLAY decide as for the GUI), without the backend's
// start-up: reading the clipboard opens no window. What we own at exit is
// handed to a clipboard manager, when one runs.
#include "view/backend/clipboard.h"

#include "io/clipboard.h"
#include "view/backend/classes.h"
#include "view/backend/wl/clipboard.h"
#include "view/backend/wl/select.h"

#include <cstdlib>

namespace oru::gui {

namespace {

void hand_over_at_exit() {
    if (wl::Clipboard* c = wl::clipboard()) c->hand_over();
}

bool open() {
    if (!wl::running()) {
        std::string error;
        std::unique_ptr<wl::Port> port = wl::open_port(error);
        if (!port) return false;
        wl::init(std::move(port));
    }
    return wl::clipboard() != nullptr;
}

clipboard::Status status(wl::ClipStatus s) {
    switch (s) {
    case wl::ClipStatus::ok: return clipboard::Status::ok;
    case wl::ClipStatus::empty: return clipboard::Status::empty;
    default: return clipboard::Status::failed;
    }
}

bool own(std::vector<clipboard::Target>& offer) {
    static bool registered = false;
    if (!registered) registered = std::atexit(hand_over_at_exit) == 0;
    std::vector<wl::ClipTarget> o;
    o.reserve(offer.size());
    for (clipboard::Target& t : offer) o.push_back({t.target, t.type, t.bytes});
    return wl::clipboard()->own(std::move(o));
}

bool disown() { return wl::clipboard()->disown(); }

clipboard::Status targets(std::vector<std::string>& out) { return status(wl::clipboard()->targets(out)); }

clipboard::Status fetch(const std::string& target, std::vector<u8>& out) {
    return status(wl::clipboard()->fetch(target, out));
}

}  // namespace

void install_clipboard() {
    clipboard::port = {open, own, disown, targets, fetch};
    control_hooks().clipboard_text_length = clipboard_text_length;
}

int64_t clipboard_text_length() {
    std::string text;
    if (clipboard::read_text(text) != clipboard::Status::ok) return -1;
    // As the edit will hold it: bad UTF-8 becomes U+FFFD.
    return int64_t(wl::utf16(text).size());
}

}  // namespace oru::gui
