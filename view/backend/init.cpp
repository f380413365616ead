// Backend start-up and the default font, system colours and dark mode.
#include "view/backend/init.h"

#include "runtime/resources.h"
#include "view/backend/classes.h"
#include "view/backend/base.h"
#include "view/backend/controls/calendar.h"
#include "view/backend/controls/edit.h"
#include "view/backend/controls/list.h"
#include "view/backend/controls/menu.h"
#include "view/backend/controls/scroller.h"
#include "view/backend/controls/slider.h"
#include "view/backend/controls/tab_panel.h"
#include "view/backend/font.h"
#include "view/backend/language.h"
#include "view/backend/window_proc.h"
#include "view/backend/wl/select.h"
#include "view/backend/wl/x11.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace oru::gui {

namespace {

Backend the_backend;
bool layer_ours = false;  // init started the window layer

// The default font: 9 points of the desktop's sans-serif family at the
// current DPI, in whole pixels.
Font* make_font() { return new Font(the_backend.font_name, 9, (9 * dpi_state().dpi + 36) / 72); }

}  // namespace

Backend& backend() { return the_backend; }

bool init(std::string& error) {
    if (the_backend.started) return true;
    if (!wl::running()) {
        std::unique_ptr<wl::Port> port = wl::open_port(error);
        if (!port) return false;
        wl::init(std::move(port));
        layer_ours = true;
    }
    Backend& b = the_backend;
    b.process_id = int32_t(getpid());
    b.composition = composition_enabled();
    // Coordinates need the scale before anything is measured or made.
    init_dpi();
    set_default_font(0);
    register_classes();
    class_procedures().base = base_proc;
    class_procedures().base_internal = base_internal_proc;
    // The window procedure makes the default font and a face's font again,
    // moves a window's face between screens, releases a window's resources
    // as it goes and paints a layered window again after a size change.
    proc_hooks.default_font = set_default_font;
    proc_hooks.move_to_screen = move_to_screen;
    proc_hooks.face_font = remake_face_font;
    proc_hooks.destroyed = release_window;
    proc_hooks.layered_repaint = layered_resized;
    menu::install();
    calendar::install();
    edit::install();
    scroller::install();
    slider::install();
    tab_panel::install();
    list::install();
    // A window's own bar when it has one, else the window is a scroll-bar control.
    scroll_track_position = [](wl::Hwnd h, bool vertical) {
        const bool own = wl::get_style(h) & (vertical ? wl::ws::vscroll : wl::ws::hscroll);
        wl::ScrollBarInfo i{wl::sif::track_pos};
        if (!wl::get_scroll_info(h, own ? (vertical ? wl::Bar::vert : wl::Bar::horz) : wl::Bar::ctl, i)) return 0;
        return i.track;
    };
    set_system_colors();
    b.dark_mode_wanted = dark_mode_wanted_now();
    // The wish follows the desktop's theme while running.
    wl::set_theme_listener(refresh_dark_mode_wanted);
    clock_start(b.clock);
    // Native objects held by values are released by the collector.
    register_resource_kinds();
    b.started = true;
    return true;
}

void shutdown() {
    if (!the_backend.started) return;
    unregister_classes();
    class_procedures().base = nullptr;
    class_procedures().base_internal = nullptr;
    proc_hooks.default_font = nullptr;
    proc_hooks.move_to_screen = nullptr;
    proc_hooks.face_font = nullptr;
    proc_hooks.destroyed = nullptr;
    proc_hooks.layered_repaint = nullptr;
    menu::uninstall();
    calendar::uninstall();
    scroller::uninstall();
    slider::uninstall();
    tab_panel::uninstall();
    list_item_at = nullptr;
    scroll_track_position = nullptr;
    forget_windows();
    if (wl::running()) wl::set_theme_listener(nullptr);
    release(the_backend.default_font);
    // The native objects values still hold go with the backend.
    if (handles::ready()) {
        if (resource_kinds().font) handles::free_kind(resource_kinds().font);
        if (resource_kinds().native_object) handles::free_kind(resource_kinds().native_object);
    }
    the_backend = Backend{};
    if (layer_ours && wl::running()) wl::shutdown();
    layer_ours = false;
}

bool composition_enabled() { return wl::running() && wl::x11::composition(wl::port()); }

// Matched once per process with a configuration of our own, destroyed
// after the match: the library's shared one would outlive every user.
std::string sans_serif_family() {
    static std::string family;
    if (!family.empty()) return family;
    family = "sans-serif";
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return family;
    if (FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"))) {
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        FcChar8* name = nullptr;
        if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name && *name)
            family = reinterpret_cast<const char*>(name);
        if (match) FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return family;
}

void set_default_font(wl::Hwnd window) {
    Backend& b = the_backend;
    if (b.font_name.empty()) b.font_name = sans_serif_family();
    b.font_size = 9;
    release(b.default_font);
    b.default_font = make_font();
    if (window) {
        if (wl::WindowData* d = wl::window_data(window)) {
            release(static_cast<NativeObject*>(d->resources));
            d->resources = static_cast<NativeObject*>(make_font());
        }
    }
}

void set_system_colors() {
    Backend& b = the_backend;
    b.metrics_dpi = dpi_state().dpi;
    b.scroller = {17, 17};
    b.text_color = 0x000000;
    b.window_color = 0xFFFFFF;
    b.panel_color = 0xF0F0F0;
}

bool dark_mode_wanted_now() {
    if (high_contrast()) return false;
    std::string theme = wl::running() ? wl::port().theme_name() : std::string();
    return dark_mode_wanted(std::getenv("GTK_THEME"), theme.c_str());
}

void refresh_dark_mode_wanted() { the_backend.dark_mode_wanted = dark_mode_wanted_now(); }

bool high_contrast() {
    auto named = [](const char* theme) { return theme && std::strstr(theme, "HighContrast") != nullptr; };
    if (named(std::getenv("GTK_THEME"))) return true;
    return wl::running() && named(wl::port().theme_name().c_str());
}

bool support_dark_mode() { return !high_contrast(); }

void set_dark_mode(wl::Hwnd h, bool dark, bool window) {
    wl::WindowData* d = wl::window_data(h);
    if (!d) return;
    d->dark = dark;
    if (window) wl::x11::set_dark(wl::port(), h, dark);
    // Drawn again in the new colours.
    wl::invalidate_rect(h, nullptr, true);
}

}  // namespace oru::gui
