// The C floor of bench_gui_views' repaint: 1,000 rectangles, each filled
// with a colour and given a text through Pango, drawn into a Cairo image
// of the window's size, as the window's faces are. Prints
//   rects N best_ms
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000, runs = 20;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1200, 360);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
    double best = 1e9;
    for (int run = 0; run < runs; run++) {
        const auto t0 = std::chrono::steady_clock::now();
        cairo_t* cr = cairo_create(s);
        PangoLayout* layout = pango_cairo_create_layout(cr);
        pango_layout_set_font_description(layout, font);
        for (int i = 0; i < n; i++) {
            const int x = (i % 40) * 30, y = (i / 40) * 14;
            cairo_set_source_rgb(cr, ((i * 37) % 256) / 255.0, ((i * 91) % 256) / 255.0, ((i * 53) % 256) / 255.0);
            cairo_rectangle(cr, x, y, 28, 12);
            cairo_fill(cr);
            const std::string text = std::to_string(i + 1);
            pango_layout_set_text(layout, text.c_str(), -1);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_move_to(cr, x, y);
            pango_cairo_show_layout(cr, layout);
        }
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (ms < best) best = ms;
    }
    std::printf("rects %d %.3f\n", n, best);
    pango_font_description_free(font);
    cairo_surface_destroy(s);
    return 0;
}
