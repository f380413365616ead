// The X11 port of the window layer (see x11.cpp).
#pragma once

#include "view/backend/wl/wl.h"

namespace oru::wl::x11 {

// Opens $DISPLAY; null with the reason in `error` when there is none.
std::unique_ptr<Port> open(std::string& error);
// Waits until the server has handled every request sent so far.
void sync(Port&);
// Whether a compositing manager runs (an owner of _NET_WM_CM_S0).
bool composition(Port&);
// The DPI of the X11 port (Xft.dpi, else 96); 96 for another port.
int32_t dpi(Port&);
// The theme the desktop publishes as XSETTINGS Net/ThemeName; "" when none.
// Kept current by the port: a change of the setting, a new XSETTINGS
// manager or the end of the old one is a theme change (WM_THEMECHANGED).
std::string theme_name(Port&);
// The desktop's Xft font settings as the resource database gives them (read
// with Xft.dpi); -1 where it says nothing, and for every one on another
// port. hint_style 0-3: none, slight, medium, full; rgba 0-4: none, rgb,
// bgr, vrgb, vbgr.
struct FontSettings {
    int32_t antialias = -1, hinting = -1, hint_style = -1, rgba = -1;
};
FontSettings font_settings(Port&);
// The input method's pre-edit spots the port was asked for: the last
// top-level and point (surface pixels), how many asks, and whether the
// last reached an input context that places its pre-edit at a spot.
struct ImeRecord {
    Hwnd top = 0;
    Point spot;
    uint32_t asked = 0;
    bool placed = false;
};
ImeRecord ime_record(Port&);
// A top-level's input context: "spot" (pre-edit at a spot), "root" (the
// input method's own window), "none" (no input method); "" on another port.
std::string ime_style(Port&, Hwnd);
// Marks a window dark or light for the window manager's decorations.
void set_dark(Port&, Hwnd, bool dark);

}  // namespace oru::wl::x11
