// The X11 port's clipboard: the CLIPBOARD selection (see clipboard_x11.cpp).
#pragma once

#include "view/backend/wl/clipboard.h"

#include <X11/Xlib.h>

namespace oru::wl::x11 {

struct SelectionClipboard : Clipboard {
    // Takes an event of the port's pump when it belongs to the clipboard
    // (requests to our selection owner, its replies, the property changes
    // of its transfers); true when the port has nothing more to do with it.
    virtual bool handle(XEvent&) = 0;
};

// Makes the clipboard's hidden window on the display's root.
std::unique_ptr<SelectionClipboard> make_clipboard(Display*, Window root);

}  // namespace oru::wl::x11
