// Drawing benchmarks: the draw dialect against C calling Cairo and Pango
// directly, in one process, on scenes made from one fixed LCG (the twins in
// Python make the same scenes from the same generator):
//   - shapes: 10,000 filled and stroked boxes and circles, 5-45 px, lines
//     of 1-4 px, into an 800x600 image;
//   - text: 2,000 runs of 60 characters into an 800x600 image;
//   - face: a 400x300 window face whose draw block holds 1,000 shapes,
//     painted 100 times on the headless port, against the C frame (the
//     background, then the shapes) drawn 100 times;
//   - shadow: a 400x400 box with a shadow of blur 2, then of blur 50;
//   - image: a 1000x1000 translucent image drawn by a window face's block,
//     100 paints, against C painting a premultiplied surface 100 times; and
//     `draw` of one box on a 2000x2000 translucent image against `copy` of
//     it.
// The images each pair makes are compared before their times are trusted.
// With a directory argument the Oru images of the shapes and face scenes
// are written there (raw ARGB32 rows) for the pycairo twin to compare.
#include "boot/boot.h"
#include "boot/start.h"
#include "codecs/lexer.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives_output.h"
#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/resources.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "view/backend/face_access.h"
#include "view/backend/language.h"
#include "view/backend/window_proc.h"
#include "view/backend/wl/headless.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/handle.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace oru;
using namespace oru::wl;

namespace {

// Milliseconds on the steady clock. Only differences between two readings mean anything, which is
// how best_of uses it.
double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The best of `runs` timings of f, in milliseconds.
double best_of(int runs, const std::function<void()>& f) {
    // Starts far above any real timing so the first run always replaces it. With runs of 0 the
    // 1e300 comes back unchanged.
    double best = 1e300;
    for (int i = 0; i < runs; i++) {
        const double t0 = now_ms();
        f();
        best = std::min(best, now_ms() - t0);
    }
    return best;
}

// The scenes' generator (the Python twins have the same one).
struct Lcg {
    // Each call wraps the multiply-add modulo 2^32 through uint32_t, then keeps bits 16 to 30,
    // giving 0..32767. From seed 42 the first step gives 3397979675, shifted to 51849, masked to
    // 19081, so the first shape of every scene is a circle (19081 % 2 = 1).
    uint32_t s = 42;
    uint32_t next() {
        s = s * 1103515245u + 12345u;
        return (s >> 16) & 0x7FFF;
    }
};

// kind is 0 for a box and 1 for a circle. x,y is the top-left corner and size (5..45) the side or
// diameter. width (1..4) is the pen width. fr,fg,fb,ft are the fill colour with its transparency
// (0..127), and pr,pg,pb the pen colour.
struct Shape {
    int kind, x, y, size, width;
    int fr, fg, fb, ft, pr, pg, pb;
};

// Each shape takes exactly 12 numbers in a fixed order. The comma operator sequences the colour
// draws left to right, so reordering any field changes every later shape and breaks the match with
// the Python twins. Positions lie in [0,w) and [0,h), so shapes near the right or bottom edge run
// past the image.
std::vector<Shape> scene(int n, int w, int h) {
    Lcg g;
    std::vector<Shape> out;
    for (int i = 0; i < n; i++) {
        Shape s;
        s.kind = int(g.next() % 2);
        s.x = int(g.next() % uint32_t(w));
        s.y = int(g.next() % uint32_t(h));
        s.size = 5 + int(g.next() % 41);
        s.width = 1 + int(g.next() % 4);
        s.fr = int(g.next() % 256), s.fg = int(g.next() % 256), s.fb = int(g.next() % 256), s.ft = int(g.next() % 128);
        s.pr = int(g.next() % 256), s.pg = int(g.next() % 256), s.pb = int(g.next() % 256);
        out.push_back(s);
    }
    return out;
}

// Boxes are written as two corners, x,y and x+size,y+size. Circles use centre x+size/2 and radius
// size/2 with integer division: size 45 gives centre x+22 and radius 22. c_shapes uses the same
// halves so both sides draw the same geometry.
std::string draw_block(const std::vector<Shape>& shapes) {
    std::string b = "[";
    char one[200];
    for (const Shape& s : shapes) {
        if (s.kind == 0)
            std::snprintf(one, sizeof one, "pen %d.%d.%d fill-pen %d.%d.%d.%d line-width %d box %dx%d %dx%d\n", s.pr, s.pg,
                          s.pb, s.fr, s.fg, s.fb, s.ft, s.width, s.x, s.y, s.x + s.size, s.y + s.size);
        else
            std::snprintf(one, sizeof one, "pen %d.%d.%d fill-pen %d.%d.%d.%d line-width %d circle %dx%d %d\n", s.pr, s.pg,
                          s.pb, s.fr, s.fg, s.fb, s.ft, s.width, s.x + s.size / 2, s.y + s.size / 2, s.size / 2);
        b += one;
    }
    return b + "]";
}

// An ellipse of four Béziers, as the draw dialect makes it.
void ellipse(cairo_t* cr, double cx, double cy, double rx, double ry) {
    // k is the usual Bézier quarter-circle constant, 4(√2−1)/3. Scaling it by each radius places
    // the control points for one quadrant per curve, starting and ending at the rightmost point.
    const double k = 0.5522847498307936, kx = k * rx, ky = k * ry;
    cairo_move_to(cr, cx + rx, cy);
    cairo_curve_to(cr, cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    cairo_curve_to(cr, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    cairo_curve_to(cr, cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    cairo_curve_to(cr, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    cairo_close_path(cr);
}

void c_shapes(cairo_t* cr, const std::vector<Shape>& shapes) {
    // Miter limit and fill rule are set once per context. Pixel-exact comparison with the
    // dialect's image depends on them.
    cairo_set_miter_limit(cr, 5);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    for (const Shape& s : shapes) {
        if (s.kind == 0) cairo_rectangle(cr, s.x, s.y, s.size, s.size);
        else ellipse(cr, s.x + s.size / 2, s.y + s.size / 2, s.size / 2, s.size / 2);
        // The fourth tuple value is transparency, so alpha is 255−ft. ft of 0..127 gives alpha
        // 255..128.
        cairo_set_source_rgba(cr, s.fr / 255.0, s.fg / 255.0, s.fb / 255.0, (255 - s.ft) / 255.0);
        // fill_preserve keeps the path so the stroke that follows outlines the same shape. The pen
        // is drawn over the fill.
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, s.pr / 255.0, s.pg / 255.0, s.pb / 255.0, 1.0);
        cairo_set_line_width(cr, s.width);
        cairo_stroke(cr);
    }
}

void white(cairo_t* cr) {
    cairo_save(cr);
    // SOURCE replaces pixels instead of blending over them. save/restore keeps the operator and
    // source from leaking into the drawing that follows.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_restore(cr);
}

struct Text {
    int x, y;
    std::string s;
};
// A fresh Lcg restarts from seed 42. Braced initialisation evaluates left to right, so x (0..699)
// is drawn before y (0..579). sizeof letters − 1 leaves out the terminating NUL, picking from 66
// characters.
std::vector<Text> texts(int n) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;";
    Lcg g;
    std::vector<Text> out;
    for (int i = 0; i < n; i++) {
        Text t{int(g.next() % 700), int(g.next() % 580), {}};
        for (int k = 0; k < 60; k++) t.s += letters[g.next() % (sizeof letters - 1)];
        out.push_back(t);
    }
    return out;
}

// --- The language side --------------------------------------------------------------------

Cell* base = nullptr;

// The stack is reset to base both before and after, so evaluations never pile up; main must set
// base before the first call. The source is scanned into a pushed cell and bound to the global
// context before being run. A nonzero result only prints the first 60 characters of the source,
// and timing continues.
void evaluate(const std::string& source) {
    stack::top = stack::arguments = base;
    Cell* code = stack::push();
    i32 used = 0;
    lexer::scan(code, reinterpret_cast<const u8*>(source.data()), i32(source.size()), lexer::Mode{}, &used);
    context::bind(*code, context::global, false);
    stack::push();
    stack::mark_native(stack::word(0));
    stack::push();
    if (interpreter::eval_block(*code, true) != 0) std::printf("failed: %.60s\n", source.c_str());
    stack::unroll();
    stack::top = stack::arguments = base;
}

// Returns a copy of the cell in the global slot for that symbol.
Cell global(const char* name) { return *context::global_slot(symbol::make(name)); }

// The pixels of the image a global word holds.
std::vector<uint32_t> image_pixels(const char* name) {
    // The global must hold an image. The width is widened to size_t before the multiply, and the
    // pixels are copied out so later drawing cannot change them.
    const Cell img = global(name);
    const Node r = image::record_of(img);
    const uint32_t* p = image_backend::pixels(r);
    return {p, p + size_t(image::width_of(img)) * image::height_of(img)};
}

std::vector<uint32_t> surface_pixels(cairo_surface_t* s) {
    // Flushing first makes Cairo's pending drawing reach memory before the data is read.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    std::vector<uint32_t> out(size_t(w) * h);
    // The copy goes row by row because the stride can exceed width×4. The result has no padding
    // and compares directly with image_pixels.
    for (int y = 0; y < h; y++)
        std::memcpy(&out[size_t(y) * w], cairo_image_surface_get_data(s) + size_t(y) * cairo_image_surface_get_stride(s),
                    size_t(w) * 4);
    return out;
}

void write_raw(const std::string& dir, const char* name, const std::vector<uint32_t>& p) {
    // An empty directory means no output. A file that fails to open is skipped silently, and words
    // are written in native byte order.
    if (dir.empty()) return;
    if (FILE* f = std::fopen((dir + "/" + name).c_str(), "wb")) {
        std::fwrite(p.data(), 4, p.size(), f);
        std::fclose(f);
    }
}

void row(const char* name, double oru, double c, const char* peer, bool same) {
    // The oru/c ratio prints 0 when c is 0. same requires every pixel to be equal.
    std::printf("%-34s %9.2f %9.2f %7.2f  %-6s %s\n", name, oru, c, c > 0 ? oru / c : 0, peer, same ? "same" : "DIFFERENT");
}

// A window face on the headless port whose draw block is the global `name`.
Hwnd face_window(const char* word, int w, int h, const char* block) {
    // The class must already be registered, as main does before any face is made.
    const Hwnd win = create_window(0, "OruWindow", word, ws::visible, 0, 0, w, h, 0);
    // A full face object whose draw field is the word naming the block.
    evaluate(std::string(word) + ": make object! [type: 'window offset: 0x0 size: none text: none image: none color: none "
             "menu: none data: none enabled?: true visible?: true selected: none flags: none options: none parent: none "
             "pane: none state: reduce [none 0 none false] rate: none edge: none para: none font: none actors: none "
             "extra: none draw: " + block + "]");
    const Cell face = global(word);
    *block::rs_abs_at_for_write(*gui::face::field(face, gui::face::state), 0) = handle::make(win, handle::klass::window);
    set_long(win, gui::face::face_slot, slot_table::add(face));
    // Drains pending events so the window's startup work is done before any timing.
    while (gui::do_events(true)) {
    }
    return win;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string out_dir = argc > 1 ? argv[1] : "";
    const int runs = 5;
    // The order matters: output natives are registered before runtime_init, and base is taken only
    // after boot::define_base, so every evaluate starts from a stack that already holds the base
    // definitions.
    natives_output::register_all();
    runtime_init();
    interpreter::init();
    root_allocation = false;
    boot::define_base();
    collector::enable(true);
    base = stack::top;
    // The port is headless, so window surfaces stay in memory and can be read back with
    // surface_pixels.
    init(headless::make({{0, "main", {0, 0, 2000, 1200}, {0, 0, 2000, 1200}, 96}}));
    register_class({"OruWindow", cs::dblclks, gui::window_proc, 0, 0xFFFFFFFF});

    std::printf("%-34s %9s %9s %7s  %-6s %s\n", "scene", "oru-ms", "c-ms", "oru/c", "peer", "images");
    // Shapes.
    const std::vector<Shape> big = scene(10000, 800, 600);
    // The block is built and bound once, outside the timing, so each timed run only draws it.
    evaluate("shapes: " + draw_block(big));
    const double oru_shapes = best_of(runs, [] { evaluate("img: draw 800x600 shapes"); });
    std::vector<uint32_t> c_pixels;
    // The C timing includes creating the surface, clearing it to white and copying the pixels out.
    // The last run's pixels are kept for the comparison.
    const double c_shapes_ms = best_of(runs, [&] {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
        cairo_t* cr = cairo_create(s);
        white(cr);
        c_shapes(cr, big);
        cairo_destroy(cr);
        c_pixels = surface_pixels(s);
        cairo_surface_destroy(s);
    });
    const std::vector<uint32_t> oru_pixels = image_pixels("img");
    write_raw(out_dir, "shapes.raw", oru_pixels);
    row("shapes 10000 into 800x600", oru_shapes, c_shapes_ms, "cairo", oru_pixels == c_pixels);

    // Text.
    const std::vector<Text> runs_of_text = texts(2000);
    std::string block = "[";
    // The letter set has no braces, so each run fits in {…} without escaping.
    for (const Text& t : runs_of_text) block += "text " + std::to_string(t.x) + "x" + std::to_string(t.y) + " {" + t.s + "}\n";
    evaluate("texts: " + block + "]");
    const double oru_text = best_of(runs, [] { evaluate("img: draw 800x600 texts"); });
    // Font map, context, grey antialiasing and a 12-pixel sans-serif font are set up once, outside
    // the timing.
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    pango_context_set_language(context, pango_language_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "sans-serif");
    pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
    const double c_text = best_of(runs, [&] {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
        cairo_t* cr = cairo_create(s);
        white(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (const Text& t : runs_of_text) {
            // A new layout for each run is updated to the current context before its text is set.
            PangoLayout* layout = pango_layout_new(context);
            pango_cairo_update_layout(cr, layout);
            pango_layout_set_font_description(layout, font);
            pango_layout_set_text(layout, t.s.data(), int(t.s.size()));
            cairo_move_to(cr, t.x, t.y);
            pango_cairo_show_layout(cr, layout);
            g_object_unref(layout);
        }
        cairo_destroy(cr);
        c_pixels = surface_pixels(s);
        cairo_surface_destroy(s);
    });
    row("text 2000 runs of 60 characters", oru_text, c_text, "pango", image_pixels("img") == c_pixels);

    // A face redrawn.
    const std::vector<Shape> small = scene(1000, 400, 300);
    evaluate("small: " + draw_block(small));
    const Hwnd face = face_window("f", 400, 300, "small");
    // One timed pass of 100 repaints. Invalidating the whole window before each update forces a
    // full repaint every time.
    const double oru_face = best_of(1, [&] {
        for (int i = 0; i < 100; i++) {
            invalidate_rect(face, nullptr, false);
            update_window(face);
        }
    });
    // One surface is reused for all 100 frames, cleared to white each time, as the face's
    // background is.
    const double c_face = best_of(1, [&] {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 300);
        for (int i = 0; i < 100; i++) {
            cairo_t* cr = cairo_create(s);
            white(cr);
            c_shapes(cr, small);
            cairo_destroy(cr);
        }
        c_pixels = surface_pixels(s);
        cairo_surface_destroy(s);
    });
    const std::vector<uint32_t> face_pixels = surface_pixels(surface(face));
    write_raw(out_dir, "face.raw", face_pixels);
    row("face 400x300 of 1000 shapes, x100", oru_face, c_face, "cairo", face_pixels == c_pixels);
    destroy_window(face);

    // Shadows.
    const double blur2 = best_of(runs, [] { evaluate("img: draw 600x600 [pen off fill-pen 0.0.255 shadow 10x10 2 box 100x100 500x500]"); });
    const double blur50 = best_of(runs, [] { evaluate("img: draw 600x600 [pen off fill-pen 0.0.255 shadow 10x10 50 box 100x100 500x500]"); });
    std::printf("%-34s %9.2f %9.2f %7.2f  (blur 50 / blur 2)\n", "shadow of a 400x400 box, blur 50/2", blur50, blur2, blur50 / blur2);

    // An image drawn by a face, and drawn into.
    evaluate("pic: draw/transparent 1000x1000 [pen off fill-pen linear 255.0.0.64 0.0.255.192 box 0x0 1000x1000 "
             "fill-pen 0.128.0.128 circle 500x500 300]");
    const Hwnd viewer = face_window("v", 1000, 1000, "[image pic]");
    const double oru_image = best_of(1, [&] {
        for (int i = 0; i < 100; i++) {
            invalidate_rect(viewer, nullptr, false);
            update_window(viewer);
        }
    });
    // pic's own pixels, straight alpha. Cairo's ARGB32 wants premultiplied colour, so each channel
    // is converted below.
    const std::vector<uint32_t> straight = image_pixels("pic");
    cairo_surface_t* pic = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 1000);
    {
        // Flush before writing the data directly, and mark it dirty after, so Cairo sees the new
        // contents. Indexing d as one run of pixels relies on rows being exactly 4000 bytes apart.
        cairo_surface_flush(pic);
        auto* d = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(pic));
        for (size_t i = 0; i < straight.size(); i++) {
            const uint32_t p = straight[i], a = p >> 24;
            auto mul = [a](uint32_t c) {
                // Rounds c×a/255 without a divide. For c=255, a=255: t=65153, t>>8=254, and
                // (65153+254)>>8=255. For c=200, a=64: t=12928, giving 50, close to the exact
                // 50.2.
                const uint32_t t = c * a + 0x80;
                return (t + (t >> 8)) >> 8;
            };
            d[i] = a << 24 | mul((p >> 16) & 0xFF) << 16 | mul((p >> 8) & 0xFF) << 8 | mul(p & 0xFF);
        }
        cairo_surface_mark_dirty(pic);
    }
    const double c_image = best_of(1, [&] {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 1000);
        for (int i = 0; i < 100; i++) {
            cairo_t* cr = cairo_create(s);
            white(cr);
            // The premultiplied picture is painted over white with the default OVER operator, as
            // the window face shows it.
            cairo_set_source_surface(cr, pic, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
        }
        c_pixels = surface_pixels(s);
        cairo_surface_destroy(s);
    });
    row("image 1000x1000 on a window, x100", oru_image, c_image, "cairo", surface_pixels(surface(viewer)) == c_pixels);
    destroy_window(viewer);
    cairo_surface_destroy(pic);
    evaluate("huge: make image! [2000x2000 10.20.30.100]");
    // Drawing one small box into the large image is set against copying it. The ratio shows how
    // near a tiny draw comes to the cost of a full copy.
    const double drawn = best_of(runs, [] { evaluate("draw huge [pen off fill-pen 0.0.255 box 10x10 20x20]"); });
    const double copied = best_of(runs, [] { evaluate("copied: copy huge"); });
    std::printf("%-34s %9.2f %9.2f %7.2f  (draw / copy)\n", "draw a box on 2000x2000, copy", drawn, copied, drawn / copied);
    shutdown();
    return 0;
}
