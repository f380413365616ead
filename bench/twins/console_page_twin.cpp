// The C++ floor of bench_gui_console's page repaint: one page of the
// console's 10,000 lines (from line 6001, as the console shows it after its
// scrolling) painted by Pango and Cairo alone, as the console's X11 port
// paints and presents: a line at a time, each laid out with the same font
// (DejaVu Sans Mono 11) into a 640x480 image, then the image painted onto
// an X window through Cairo's Xlib surface, and a round trip to the server.
// Prints
//   page floor MEDIAN_MS
// the median of 200 repaints (after 20 unmeasured ones).
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::printf("(floor: no X server)\n");
        return 0;
    }
    const int w = 640, h = 480;
    const int screen = DefaultScreen(dpy);
    const Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, w, h, 0, 0, WhitePixel(dpy, screen));
    XSelectInput(dpy, win, ExposureMask);
    XMapWindow(dpy, win);
    for (XEvent e;;) {
        XNextEvent(dpy, &e);
        if (e.type == Expose) break;
    }
    cairo_surface_t* target = cairo_xlib_surface_create(dpy, win, DefaultVisual(dpy, screen), w, h);
    cairo_surface_t* buffer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans Mono 11");
    std::vector<std::string> lines;
    for (int i = 6001; i <= 6100; i++) lines.push_back("line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog");

    std::vector<double> times;
    for (int run = 0; run < 220; run++) {
        const auto t0 = std::chrono::steady_clock::now();
        cairo_t* cr = cairo_create(buffer);
        cairo_set_source_rgb(cr, 252 / 255.0, 252 / 255.0, 252 / 255.0);
        cairo_paint(cr);
        PangoLayout* layout = pango_cairo_create_layout(cr);
        pango_layout_set_font_description(layout, font);
        cairo_set_source_rgb(cr, 0, 0, 0);
        int y = 0;
        for (size_t i = 0; i < lines.size() && y <= h; i++) {
            pango_layout_set_text(layout, lines[i].c_str(), -1);
            cairo_move_to(cr, 3, y);
            pango_cairo_show_layout(cr, layout);
            int lw = 0, lh = 0;
            pango_layout_get_pixel_size(layout, &lw, &lh);
            y += lh;
        }
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_flush(buffer);
        cr = cairo_create(target);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, buffer, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(target);
        XSync(dpy, False);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (run >= 20) times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("page floor %.3f\n", times[times.size() / 2]);
    pango_font_description_free(font);
    cairo_surface_destroy(buffer);
    cairo_surface_destroy(target);
    XCloseDisplay(dpy);
    return 0;
}
