// The draw pass: every drawing of the GUI engine happens between
// `draw_begin`, which opens a pass on a target, and `draw_end`, which
// closes it (and presents a window's frame). `do_draw` wraps the two around
// the draw-block interpreter; `paint_window` is the paint of a face's
// window; `draw_face` runs a draw block on the pass a `drawing` event has
// open.
//
// Targets:
// - a window (window given, no image, or an image without `flag`): its
//   region of its top-level's buffer, scaled by the window's DPI / 96.
//   Outside a layered rendering the pass is the window's paint:
//   draw_begin calls wl::begin_paint (so it draws what is invalid) and
//   draw_end wl::end_paint, which presents. A layered rendering
//   (`layered`) draws the window's whole client area without presenting:
//   the caller reads it back (render::read_back) and shows it itself.
// - an image! (image given, and no window or `flag`): its pixels, scale 1,
//   or the window's DPI when a window is given. An opaque image is drawn in
//   place; another is premultiplied into a surface, and at draw_end only
//   the pixels that changed go back, so a translucent pixel the block never
//   touched keeps its word. The image must stay reachable from the data
//   stack (or anything else the collector marks) until draw_end.
// With a window given, the pass starts with the window's face background:
// its `color` (a top-level without one takes its class background; a child
// without an opaque one is see-through and paints over its parent), its
// `image` and, but for a window face, its `text`.
//
// Errors: with `catch_` the error of a block is printed (as `print` would)
// once the pass is closed, and goes no further; without it, it reaches the
// caller after the pass is closed. The pass is closed in every case.
#pragma once

#include "runtime/cell.h"
#include "view/backend/dpi.h"
#include "view/backend/draw/context.h"

#include <pango/pango.h>

#include <vector>
#include "view/backend/wl/wl.h"

namespace oru::gui::draw {

// Draws `commands` (a block, or anything else to draw nothing but a
// window's background) on a pass: window 0 with an image for the `draw`
// function, a window for paints. Returns at once with no window and no
// block (or an empty one). `paint` is accepted for the callers' sake.
void do_draw(wl::Hwnd window, const Cell* image, const Cell& commands, bool layered, bool paint, bool flag,
             bool catch_);

// Opens a pass on the context (made anew). A target Cairo refuses leaves
// the context bare ("CreateWicBitmapRenderTarget failed in draw-begin" is
// printed for an image): nothing is drawn on it and draw_end only closes
// it. An error of the background step closes the pass before it goes on.
DrawCtx& draw_begin(DrawCtx&, wl::Hwnd window, const Cell* image, bool layered, bool flag);
// Closes a pass: pops its clips, writes an image's changed pixels back,
// presents a window's paint, releases what the pass holds, and clears the
// window's drawing-state slot. Does nothing for a context not open. A
// Cairo context left in an error state prints "draw-end error: " and its
// status.
void draw_end(DrawCtx&, wl::Hwnd window, bool layered, bool paint, bool flag);

// The paint of a face's window (its WM_PAINT): a face whose `draw` is a
// block is drawn by do_draw (errors printed); any other face gets a pass
// on the static context and a `drawing` event, during which `draw_face`
// draws on it. A paint asked for while another runs is put off: the window
// is painted again once the running one ends.
void paint_window(wl::Hwnd);

// Draws a block on the pass a `drawing` event of the window has open (its
// drawing-state slot holds 1 meanwhile); nothing when none is. An error is
// printed and goes no further.
void draw_face(wl::Hwnd, const Cell& commands);

// The area a `drawing` event of the window paints, in client pixels: what
// was invalid when its paint began. False when no such event runs. With
// `second`, a paint of two parts (wl::paint_split) answers the first in
// `area` and the other there; else `second` is empty and `area` all.
bool drawing_area(wl::Hwnd, wl::Rect& area, wl::Rect* second = nullptr);

// A background rectangle of rich text, in user units, and its colour word.
struct TextBackdrop {
    double x, y, width, height;
    uint32_t colour;
};
// A line of glyphs in one font, placed without a Pango layout (rich
// text's ASCII lines): drawn run by run as Pango's renderer draws a line.
struct GlyphLine {
    PangoFont* font = nullptr;  // borrowed; null: no line
    std::vector<PangoGlyph> glyphs;
    std::vector<int> x;  // each glyph's place from the line's left edge (Pango units)
    // Runs of glyphs [first, last), each drawn on its own as Pango draws a
    // run of its own attributes; a coloured one in its colour (16 bits a
    // channel, alpha 0 meaning opaque as Pango takes it), else in the
    // source set.
    struct Run {
        int first, last;
        bool coloured;
        uint16_t red, green, blue, alpha;
    };
    std::vector<Run> runs;
    int baseline = 0;       // from the text's top (Pango units)
    PangoRectangle ink{};   // from the text's origin (Pango units)
};

// The layout of a rich-text face, for the `text` command and a face's
// background: installed by rich text, it answers a new reference to the
// face's layout made for the record and set for the Cairo context (shown
// as it is: setting its context again would lay it out again), and
// appends the rectangles of its backdrops (the layout drawn at x, y),
// which are painted before it; or null to have the face's `text` drawn
// plain. Given a `line`, a text placed without a layout fills it instead
// (the answer is null, line->font set). Null until rich text is
// installed: plain.
extern PangoLayout* (*rich_text_layout)(const Cell& face, render::RenderRecord* record, cairo_t* cr, double x,
                                        double y, std::vector<TextBackdrop>& backdrops, GlyphLine* line);

// How far the rich text a window shows reaches out of its own rows, for a
// window that moves its rows as pixels and paints only those uncovered (the
// GUI console). Once a window is tracked (track_ink), every paint of its
// whole client area starts it afresh, and each rich-text face drawn into it
// is measured: how far (in face units, a part of one counting as one) its
// glyphs and backdrops reach above and below the rows its lines take (of
// its `line-spacing`), at a whole-pixel scale, glyphs placed on the pixel grid as they are drawn. A
// partial paint that draws a text reaching further than all did before
// asks for a paint of the whole window, so that what its clip cut off is
// drawn. ink_reach_of is false for a window never painted whole since it
// was tracked, or where a text was drawn at a scale or place off the
// pixel grid.
void track_ink(wl::Hwnd);
bool ink_reach_of(wl::Hwnd, int32_t& up, int32_t& down);
void forget_ink(wl::Hwnd);
void forget_all_inks();  // the backend shutting down: no window is tracked
// The `text` command drew a rich-text layout at (x, y) (user units) with
// these backdrops into the pass: notes whether it stays in its rows.
void note_text_ink(DrawCtx&, const Cell& face, PangoLayout*, double x, double y,
                   const std::vector<TextBackdrop>& backdrops);
// The same for a line of glyphs.
void note_line_ink(DrawCtx&, const Cell& face, const GlyphLine&, double x, double y,
                   const std::vector<TextBackdrop>& backdrops);

// The clock of the last draw_begin (the paint throttle of layered windows
// reads it).
const Stopwatch& last_draw_begin();

// Installs the drawing: its keywords, the image hook of draw-image, the
// window procedure's hooks and the release of render records and image
// bitmaps. At each start-up.
void install();

}  // namespace oru::gui::draw
