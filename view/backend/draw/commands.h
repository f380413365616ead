// The commands of the draw dialect, by family, and the painting they share.
// Each command is called with the walk standing after its keyword; it
// consumes its arguments and carries itself out.
#pragma once

#include "view/backend/draw/interpreter.h"
#include "view/backend/draw/pass.h"

#include <functional>

namespace oru::gui::draw {

// --- Painting (paint.cpp) -------------------------------------------------------------

// Readies the Cairo context for an operation: the user matrix over the
// target's, the antialiasing. False (nothing to draw) without a target or
// with a singular matrix.
bool begin_op(DrawCtx&);
// The line style onto the Cairo context: width, join, cap, miter limit,
// dashes (in line widths; all zero strokes solid).
void apply_line_style(DrawCtx&);
// Adds a shape's path in user space to a Cairo context.
using Build = std::function<void(cairo_t*)>;
// Fills (when `fillable` and a fill is set) then strokes (when a pen is
// set) the path `build` makes, each brush fitted to the path's bounds when
// it asks for it.
void paint_shape(DrawCtx&, const Build&, bool fillable);
// The bounds in user space of the path `build` makes, widened by the
// stroke when a line width is set.
void shape_bounds(DrawCtx&, const Build&, double bounds[4]);
// Sets a brush as the source, painted as `kind` (the brush's own kind for
// shapes; text paints with the brush that was made, even a pen turned off)
// for a shape of the given bounds; false when it paints nothing (no brush,
// a singular brush transform).
bool set_brush_source(DrawCtx&, const Brush&, int32_t kind, const double bounds[4]);
// Fills the current path with a colour (text backgrounds, backdrops).
void fill_colour(DrawCtx&, uint32_t colour);
// Where the pass draws, noted while it tracks its damage: a rectangle in
// the target's pixels, one in user space (through the Cairo context's
// matrix), the current path (stroked: widened by the line's reach).
void note_damage(DrawCtx&, double x0, double y0, double x1, double y1);
void note_user_rect(DrawCtx&, double x0, double y0, double x1, double y1);
void note_path(DrawCtx&, bool stroked);

// Path helpers in user space (the Cairo context's matrix set). Ellipses,
// rounded boxes and arcs are Bézier paths, never a scaled matrix.
void add_ellipse(cairo_t*, double cx, double cy, double rx, double ry);
void add_box(cairo_t*, double x0, double y0, double x1, double y1, double radius);
// An elliptical arc from the current point to (x, y): SVG's conversion of
// the end points to a centre (radii scaled up when too small for the
// points), a line when a radius is 0, nothing when the points are the same.
void arc_to(cairo_t*, Vec2 from, Vec2 to, double rx, double ry, double rotation_degrees, bool large, bool clockwise);
// True when every coordinate is finite.
bool finite(std::initializer_list<double>);

// --- Pens, fills and line styles (pens.cpp) -----------------------------------------

void cmd_pen(Walk&, bool fill);
void cmd_line_width(Walk&);
void cmd_line_join(Walk&);
void cmd_line_cap(Walk&);
void cmd_line_pattern(Walk&);
void cmd_anti_alias(Walk&);
// A solid pen or fill of the colour (the pen also sets the text colour
// unless the font fixed it).
void set_solid(DrawCtx&, bool fill, uint32_t colour);

// --- Shapes (shapes.cpp) --------------------------------------------------------------

void cmd_line(Walk&);
void cmd_box(Walk&);
void cmd_triangle(Walk&);
void cmd_polygon(Walk&);
void cmd_circle(Walk&);
void cmd_ellipse(Walk&);
void cmd_arc(Walk&);
void cmd_curve(Walk&);
void cmd_spline(Walk&);
void cmd_shape(Walk&);
// Builds the path of a shape block on the Cairo context (the context's
// matrix set): drawing on for `shape`, off for a clip shape, whose last
// figure is closed and left on the context.
void build_shape(Walk&, const Cell& block, bool drawing);

// --- Text (text.cpp) ------------------------------------------------------------------

void cmd_font(Walk&);
void cmd_text(Walk&);
// Draws a text at a point in the context's text colour, with a format (the
// context's, made from the default font when it has none), in a box
// (0: unbounded).
// (0: unbounded), aligned by the para flags given (else the format's).
void draw_text(DrawCtx&, render::TextFormat* format, const std::string& utf8, Vec2 at, double width, double height,
               const uint32_t* para = nullptr);

// --- Images (images.cpp) --------------------------------------------------------------

void cmd_image(Walk&);
// Draws an image (its record) into the rectangle at `at` of its own size.
// False when it has no device bitmap (Cairo refuses its size).
bool draw_image_at(DrawCtx&, Node record, Vec2 at);

// --- Shadows (shadows.cpp) ------------------------------------------------------------

void cmd_shadow(Walk&);
// Paints the path that `build` makes (fill and stroke) with the shadows in
// force under it.
void paint_with_shadows(DrawCtx&, const Build& build);

// --- Transformations, clips and saved states (transforms.cpp) ---------------------

void cmd_rotate(Walk&);
void cmd_scale(Walk&);
void cmd_translate(Walk&);
void cmd_skew(Walk&);
void cmd_transform(Walk&);
void cmd_matrix(Walk&);
void cmd_reset_matrix(Walk&);
void cmd_invert_matrix(Walk&);
void cmd_push(Walk&);
void cmd_clip(Walk&);
// Saves the state; restores it when it goes (clips pushed since popped
// first), error unwinding included.
class SavedState {
public:
    explicit SavedState(DrawCtx& ctx) : ctx_(ctx), saved_(ctx.s) {}
    ~SavedState();
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    DrawCtx& ctx_;
    State saved_;
};
void pop_clip(DrawCtx&);

}  // namespace oru::gui::draw
