// Backend start-up: the port, DPI, the default font, the window classes, the
// system colours and metrics, whether a compositing manager runs, the
// desktop's wish for dark mode, the clock and the resource kinds. Runs once
// per process (again only after `shutdown`). The backend reports no
// operating-system version: nothing branches on one.
#pragma once

#include "view/backend/dpi.h"
#include "view/backend/utils.h"
#include "view/backend/wl/wl.h"

#include <cstdint>
#include <string>

typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoAttrList PangoAttrList;

namespace oru::gui {

// A font of the backend: a Pango description (family, weight, style and an
// absolute size in pixels) with what Pango keeps beside a description: the
// underline and strike-out attributes, the orientation and the antialiasing.
struct Font : NativeObject {
    enum class Antialias : uint8_t { desktop, gray, subpixel };
    PangoFontDescription* description = nullptr;
    std::string family;
    int32_t points = 0;
    int32_t pixels = 0;       // the character height at the DPI it was made for
    int32_t orientation = 0;  // tenths of a degree
    bool bold = false, italic = false, underline = false, strike = false;
    Antialias antialias = Antialias::desktop;

    // A font of the family at a size in pixels, regular.
    Font(const std::string& family, int32_t points, int32_t pixels);
    // A new list with the underline and strike-out attributes (the caller
    // unrefs it); null when the font has neither.
    PangoAttrList* attributes() const;

protected:
    ~Font() override;
};

struct Backend {
    bool started = false;
    int32_t process_id = 0;
    bool composition = false;  // a compositing manager owns _NET_WM_CM_S0
    bool dark_mode_wanted = false;
    // The system metrics and colours (colours as 0xBBGGRR, R lowest).
    int32_t metrics_dpi = 96;
    wl::Point scroller{17, 17};
    uint32_t text_color = 0x000000, window_color = 0xFFFFFF, panel_color = 0xF0F0F0;
    // The default font, its family and size in points.
    Font* default_font = nullptr;
    std::string font_name;
    int32_t font_size = 0;
    Stopwatch clock;
};
Backend& backend();

// Opens the port when the window layer is not running (ORU_GUI, DISPLAY),
// then runs the start-up steps in order. False with the reason when no port
// opens; true at once when already started.
bool init(std::string& error);
// Undoes `init` for tests: classes unregistered, the font released, the
// layer shut down when `init` started it.
void shutdown();

bool composition_enabled();
// The family fontconfig gives for "sans-serif"; "sans-serif" when it gives none.
std::string sans_serif_family();
// Makes the default font (9 pt at the current DPI) again; with a window,
// that window's font slot gets a font of its own, replacing the old one.
void set_default_font(wl::Hwnd window);
void set_system_colors();

// Dark mode: wanted when GTK_THEME ends ":dark" or the desktop's XSETTINGS
// theme name ends "-dark", unless a high-contrast theme is in use;
// supported unless one is (its colours are the desktop's to keep).
bool dark_mode_wanted_now();
// Reads the wish again after the desktop's theme changed.
void refresh_dark_mode_wanted();
bool support_dark_mode();
// A high-contrast theme (GTK's HighContrast and HighContrastInverse) named
// by GTK_THEME or published by the desktop.
bool high_contrast();
// Sets the window's dark flag; a window face's port window is marked with
// _GTK_THEME_VARIANT for the decorations.
void set_dark_mode(wl::Hwnd, bool dark, bool window);

}  // namespace oru::gui
