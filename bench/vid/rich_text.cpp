// Rich-text benchmarks: a rich-text face of 10,000 runs (8 kinds in turn:
// bold, italic, underline, strike, a colour, a size, a backdrop, plain),
// wrapped at 800 px, against C calling Pango directly on the same text and
// ranges, in one process:
//   - layout: the face laid out and measured (size-text), against a C
//     layout made with the same attributes and its extents;
//   - image: the face drawn into an 800x600 image, against C showing its
//     layout on a white surface (the images are compared);
//   - carets: 1,000 offset-to-caret and 1,000 caret-to-offset, against
//     pango_layout_xy_to_index and pango_layout_index_to_pos;
//   - redraw: the unchanged face drawn 100 times, which reuses its layout,
//     against pango_cairo_show_layout of one layout 100 times.
// The C side is given the ranges in bytes before its clock starts: what it
// times is Pango's work alone.
#include "boot/boot.h"
#include "boot/start.h"
#include "codecs/lexer.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives_output.h"
#include "runtime/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "view/backend/render/device.h"
#include "view/backend/text/styles.h"
#include "view/backend/text/utf8_text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace oru;

namespace {

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times f `runs` times and returns the smallest elapsed milliseconds. Starting at 1e300 lets the
// first run always replace it; with runs 1 it is a single timing.
double best_of(int runs, const std::function<void()>& f) {
    double best = 1e300;
    for (int i = 0; i < runs; i++) {
        const double t0 = now_ms();
        f();
        best = std::min(best, now_ms() - t0);
    }
    return best;
}

// The stack top recorded in main after boot. Each evaluate starts and ends at it, so nothing stays
// on the stack between evaluations; it must be set before the first evaluate.
Cell* base = nullptr;

// Lexes the source, binds it to the global context and evaluates it in a frame marked native with
// word 0 and a result slot. The value is dropped: results reach C only through the globals the
// source sets.
void evaluate(const std::string& source) {
    stack::top = stack::arguments = base;
    Cell* code = stack::push();
    i32 used = 0;
    lexer::scan(code, reinterpret_cast<const u8*>(source.data()), i32(source.size()), lexer::Mode{}, &used);
    context::bind(*code, context::global, false);
    stack::push();
    stack::mark_native(stack::word(0));
    stack::push();
    // A nonzero status prints the first 60 characters of the source, and the run goes on, so a
    // failed run is still timed.
    if (interpreter::eval_block(*code, true) != 0) std::printf("failed: %.60s\n", source.c_str());
    stack::unroll();
    stack::top = stack::arguments = base;
}

// The value held by a global word, read by C after an evaluate has set it.
Cell global(const char* name) { return *context::global_slot(symbol::make(name)); }

// Copies width × height 32-bit pixels of the image held by a global, in the same layout
// surface_pixels gives, so the two vectors compare with ==.
std::vector<uint32_t> image_pixels(const char* name) {
    const Cell img = global(name);
    const uint32_t* p = image_backend::pixels(image::record_of(img));
    return {p, p + size_t(image::width_of(img)) * image::height_of(img)};
}

// Flushes pending drawing so the data is current, then copies row by row, dropping any stride
// padding: at 800 px wide each row copies 3200 bytes from offset y × stride.
std::vector<uint32_t> surface_pixels(cairo_surface_t* s) {
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    std::vector<uint32_t> out(size_t(w) * h);
    for (int y = 0; y < h; y++)
        std::memcpy(&out[size_t(y) * w], cairo_image_surface_get_data(s) + size_t(y) * cairo_image_surface_get_stride(s),
                    size_t(w) * 4);
    return out;
}

void white(cairo_t* cr) {
    cairo_save(cr);
    // SOURCE replaces every pixel, alpha included, with opaque white instead of blending onto it;
    // save and restore keep the operator and colour from reaching later drawing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_restore(cr);
}

void row(const char* name, double oru, double c, const char* note) {
    // The ratio is oru over C, 0 when the C time is 0.
    std::printf("%-36s %9.2f %9.2f %7.2f  %s\n", name, oru, c, c > 0 ? oru / c : 0, note);
}

// The C side: a context as Pango's own users make one, glyphs unrounded
// and metrics unhinted (as the face's), and a layout of the text and its
// ranges.
struct CText {
    // The face's text as UTF-8; styles hold their ranges as byte offsets into it.
    std::string text;
    gui::text::StyleList styles;
    // Set by main before layout is first called.
    PangoContext* context = nullptr;
    PangoFontDescription* font = nullptr;

    // A new layout on each call, which the caller must g_object_unref. With a cairo context the
    // layout takes its transform and font options; nullptr lays out for measuring only.
    PangoLayout* layout(cairo_t* cr) const {
        PangoLayout* l = pango_layout_new(context);
        if (cr) pango_cairo_update_layout(cr, l);
        pango_layout_set_font_description(l, font);
        // One left tab stop at 48 px; FALSE means the position is in Pango units, hence ×
        // PANGO_SCALE.
        PangoTabArray* tabs = pango_tab_array_new_with_positions(1, FALSE, PANGO_TAB_LEFT, 48 * PANGO_SCALE);
        pango_layout_set_tabs(l, tabs);
        pango_tab_array_free(tabs);
        pango_layout_set_width(l, 800 * PANGO_SCALE);
        pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(l, text.data(), int(text.size()));
        // The layout takes its own reference on set_attributes, so the list is released right
        // after.
        PangoAttrList* attrs = pango_attr_list_new();
        for (const gui::text::Style& s : styles.styles) {
            PangoAttribute* a = nullptr;
            PangoAttribute* b = nullptr;
            using K = gui::text::Style::Kind;
            switch (s.kind) {
                case K::weight: a = pango_attr_weight_new(PANGO_WEIGHT_BOLD); break;
                case K::italic: a = pango_attr_style_new(PANGO_STYLE_ITALIC); break;
                case K::underline: a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE); break;
                case K::strike: a = pango_attr_strikethrough_new(TRUE); break;
                case K::colour:
                    // The colour packs red in the low byte, then green and blue, with the top byte
                    // as transparency. × 257 widens 8 bits to 16: 0xFF → 0xFFFF, 0x80 → 0x8080.
                    // Value 0x000000FF gives red 65535, green 0, blue 0, alpha (255 − 0) × 257 =
                    // 65535, opaque.
                    a = pango_attr_foreground_new(uint16_t((s.value & 0xFF) * 257), uint16_t(((s.value >> 8) & 0xFF) * 257),
                                                  uint16_t(((s.value >> 16) & 0xFF) * 257));
                    b = pango_attr_foreground_alpha_new(uint16_t((255 - (s.value >> 24)) * 257));
                    break;
                // The style's value is taken as the size in Pango units, unscaled.
                case K::size: a = pango_attr_size_new_absolute(int(s.value)); break;
                // Family and backdrop make no attribute; backdrops paints the backdrop ranges.
                case K::family:
                case K::backdrop: break;
            }
            // Each attribute made gets the style's byte range; the list owns it once inserted.
            for (PangoAttribute* x : {a, b}) {
                if (!x) continue;
                x->start_index = s.start;
                x->end_index = s.end;
                pango_attr_list_insert(attrs, x);
            }
        }
        pango_layout_set_attributes(l, attrs);
        pango_attr_list_unref(attrs);
        return l;
    }
    // The backdrops: each range's runs on each line, filled under the text.
    void backdrops(cairo_t* cr, PangoLayout* l) const {
        // Only backdrop styles are used; each gets its colour and a fresh line iterator.
        for (const gui::text::Style& s : styles.styles) {
            if (s.kind != gui::text::Style::Kind::backdrop) continue;
            cairo_set_source_rgb(cr, (s.value & 0xFF) / 255.0, ((s.value >> 8) & 0xFF) / 255.0,
                                 ((s.value >> 16) & 0xFF) / 255.0);
            PangoLayoutIter* it = pango_layout_get_iter(l);
            do {
                PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
                // Lines come in text order, so once a line starts at or past the range's end no
                // later line can overlap it.
                if (line->start_index >= int(s.end)) break;
                // The range clipped to this line; an empty overlap moves on, as continue in a
                // do-while goes to the next-line test.
                const int first = std::max(int(s.start), line->start_index);
                const int last = std::min(int(s.end), line->start_index + line->length);
                if (first >= last) continue;
                PangoRectangle logical;
                pango_layout_iter_get_line_extents(it, nullptr, &logical);
                int* ranges = nullptr;
                int n = 0;
                // Fills n pairs of [start, end] x positions in Pango units covering the bytes
                // first to last, freed with g_free.
                pango_layout_line_get_x_ranges(line, first, last, &ranges, &n);
                for (int i = 0; i < n; i++) {
                    // trunc(v + 0.5) rounds to the nearest pixel: 12.4 px → 12, 12.5 → 13. The
                    // height uses + 0.99, so any fraction rounds up: 15.2 px → 16.
                    const double x = std::trunc(ranges[2 * i] / double(PANGO_SCALE) + 0.5);
                    const double y = std::trunc(logical.y / double(PANGO_SCALE) + 0.5);
                    cairo_rectangle(cr, x, y, std::trunc((ranges[2 * i + 1] - ranges[2 * i]) / double(PANGO_SCALE) + 0.5),
                                    std::trunc(logical.height / double(PANGO_SCALE) + 0.99));
                }
                g_free(ranges);
                // All of the line's rectangles are filled together.
                cairo_fill(cr);
            } while (pango_layout_iter_next_line(it));
            pango_layout_iter_free(it);
        }
    }
};

}  // namespace

int main() {
    // Five runs each for layout, image and carets; the redraws are timed once.
    const int runs = 5;
    natives_output::register_all();
    runtime_init();
    interpreter::init();
    root_allocation = false;
    boot::define_base();
    collector::enable(true);
    // Taken after boot and collector start, so every evaluate restarts at the stack as boot left
    // it.
    base = stack::top;

    // The face: 10,000 runs of markup, in the rich-text dialect.
    evaluate(R"(
        kinds: [[b "bold"] [i "italic"] [u "under"] [s "strike"] [255.0.0 ["red"]] [f 14 "big"] [bg 255.255.0 ["back"]] ["plain "]]
        source: make block! 30000
        repeat i 10000 [
            kind: pick kinds i - 1 // 8 + 1
            append source kind
            if find [b i u s f] first kind [append source to refinement! first kind]
            append source " "
        ]
        set [text data] rtd-layout/only source
        fresh: does [make-face/size 'rich-text 800x600]
        f: fresh f/text: text f/data: data
    )");

    // The same text and ranges for C, in bytes.
    CText c;
    {
        // The style words are made before the face's data block is read into byte ranges over the
        // UTF-8 text.
        gui::text::make_style_words();
        gui::text::Utf8Text utf8;
        gui::text::to_utf8(global("text"), utf8);
        c.text = utf8.bytes;
        // The data block sits on the stack while it is read; the top is put back to base after.
        Cell* data = stack::push(global("data"));
        gui::text::read_style_block(*data, utf8, c.styles);
        stack::top = base;
    }
    gui::render::Device& d = gui::render::device();
    // The C context uses the device's font map and language, unrounded glyph positions and
    // unhinted metrics, with sans-serif at an absolute 12 px.
    c.context = pango_font_map_create_context(d.font_map);
    if (d.language) pango_context_set_language(c.context, d.language);
    pango_context_set_round_glyph_positions(c.context, FALSE);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(c.context, options);
    cairo_font_options_destroy(options);
    c.font = pango_font_description_new();
    pango_font_description_set_family(c.font, "sans-serif");
    pango_font_description_set_absolute_size(c.font, 12 * PANGO_SCALE);

    std::printf("%-36s %9s %9s %7s  %s\n", "rich text, 10000 runs", "oru-ms", "c-ms", "oru/c", "");
    // Layout and size.
    const double oru_layout = best_of(runs, [] { evaluate("g: fresh g/text: text g/data: data s: size-text g"); });
    double cw = 0, ch = 0;
    const double c_layout = best_of(runs, [&] {
        PangoLayout* l = c.layout(nullptr);
        PangoRectangle logical;
        pango_layout_get_extents(l, nullptr, &logical);
        // Each run overwrites cw and ch, so the check uses the last run's logical extents.
        cw = logical.width / double(PANGO_SCALE), ch = logical.height / double(PANGO_SCALE);
        g_object_unref(l);
    });
    // Copies size-text's pair into sw and sh, globals that C can read.
    evaluate("sw: s/x sh: s/y");
    char note[120];
    // Pango's logical height is compared to the face's size-text height within 0.01 px.
    std::snprintf(note, sizeof note, "height %s", std::abs(ch - double(cell::get_float(global("sh")))) < 0.01 ? "same" : "DIFFERENT");
    row("layout + size-text", oru_layout, c_layout, note);

    // An image of the face.
    const double oru_image = best_of(runs, [] { evaluate("g: fresh g/text: text g/data: data img: draw 800x600 [text 0x0 g]"); });
    std::vector<uint32_t> c_pixels;
    const double c_image = best_of(runs, [&] {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
        cairo_t* cr = cairo_create(s);
        white(cr);
        // The layout is made with cr so it matches the surface. Backdrops go before the text to
        // lie under it, and black is the colour for runs without one.
        PangoLayout* l = c.layout(cr);
        c.backdrops(cr, l);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, 0, 0);
        pango_cairo_show_layout(cr, l);
        g_object_unref(l);
        cairo_destroy(cr);
        // Kept from the last run and compared with the img of the last oru run.
        c_pixels = surface_pixels(s);
        cairo_surface_destroy(s);
    });
    // Only exact equality of every pixel counts as the same.
    row("800x600 image", oru_image, c_image, image_pixels("img") == c_pixels ? "images same" : "images DIFFERENT");

    // Carets and hit tests.
    evaluate("size-text f");
    const double oru_carets = best_of(runs, [] {
        // For i = 200: x = 1400 mod 800 = 600, y = 2600 mod 600 = 200, offset 7400 mod 30000 =
        // 7400. The C loop uses the same formulas with %.
        evaluate("repeat i 1000 [offset-to-caret f as-pair i * 7 // 800 i * 13 // 600 caret-to-offset f i * 37 // 30000]");
    });
    // Made once without a cairo context and reused by the caret and redraw timings; released at
    // the end.
    PangoLayout* kept = c.layout(nullptr);
    const double c_carets = best_of(runs, [&] {
        for (int i = 1; i <= 1000; i++) {
            int index, trailing;
            // Points go in Pango units. index and trailing are not used: only Pango's time counts.
            pango_layout_xy_to_index(kept, (i * 7 % 800) * PANGO_SCALE, (i * 13 % 600) * PANGO_SCALE, &index, &trailing);
            PangoRectangle pos;
            pango_layout_index_to_pos(kept, i * 37 % 30000, &pos);
        }
    });
    row("1000 offset-to-caret, caret-to-offset", oru_carets, c_carets, "");

    // Redraws of the unchanged face.
    evaluate("img: make image! [800x600 255.255.255] draw img [text 0x0 f]");
    const double oru_redraw = best_of(1, [] { evaluate("loop 100 [draw img [text 0x0 f]]"); });
    const double c_redraw = best_of(1, [&] {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
        cairo_t* cr = cairo_create(s);
        // Updated once for this surface, since kept was made without one.
        pango_cairo_update_layout(cr, kept);
        for (int i = 0; i < 100; i++) {
            // Each redraw repaints white, then the backdrops and the text, as one draw does.
            white(cr);
            c.backdrops(cr, kept);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_move_to(cr, 0, 0);
            pango_cairo_show_layout(cr, kept);
        }
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    });
    row("redraw x100, layout reused", oru_redraw, c_redraw, "");
    g_object_unref(kept);
    return 0;
}
