// The draw context: the state of one draw pass.
//
// A pass draws with Cairo into a target: a window's region of its
// top-level's buffer, or the pixels of an image!. Pens, fills, line style,
// text format, shadows and the user matrix live here in `State` and are set
// on the Cairo context before each operation; Cairo's own saved state holds
// the clips only (a clip is cairo_save and cairo_clip, its pop
// cairo_restore), so popping a clip never rewinds a pen or the matrix. A
// saved state (push, and the nested blocks of transformations and clips)
// is a copy of `State` that owns its values: brushes by reference, the dash
// array, the shadows and the text format by copy or reference.
//
// Cairo would put its context in an error state for the rest of the pass
// when handed a singular matrix or dashes it refuses; the pass never hands
// them over: a singular drawing matrix draws nothing until it is replaced,
// a brush whose transform is singular paints nothing.
#pragma once

#include "runtime/cell.h"
#include "view/backend/render/device.h"
#include "view/backend/render/matrix.h"
#include "view/backend/render/resources.h"
#include "view/backend/wl/wl.h"

#include <cairo.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace oru::gui::draw {

struct Vec2 {
    double x = 0, y = 0;
};

// A counted reference to a Cairo pattern.
class Pattern {
public:
    Pattern() = default;
    explicit Pattern(cairo_pattern_t* adopted) : p_(adopted) {}
    Pattern(const Pattern& o) : p_(o.p_ ? cairo_pattern_reference(o.p_) : nullptr) {}
    Pattern(Pattern&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Pattern& operator=(Pattern o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Pattern() {
        if (p_) cairo_pattern_destroy(p_);
    }
    cairo_pattern_t* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    cairo_pattern_t* p_ = nullptr;
};

// Kinds of brushes.
namespace brush_kind {
enum : int32_t { none = 0, solid = 1, placed = 2, fitted = 3, bitmap = 4 };
}
// Gradient types of fitted gradients.
enum class GradientType : int32_t { none, linear, radial, diamond };

// The stops and spread of a gradient, made anew for each shape it is fitted to.
struct Gradient {
    std::vector<std::pair<double, uint32_t>> stops;  // offset, colour word
    cairo_extend_t extend = CAIRO_EXTEND_PAD;
    GradientType type = GradientType::none;
};

struct Brush {
    int32_t kind = brush_kind::none;
    int32_t made = brush_kind::solid;         // the kind of brush made, kept while turned off
    uint32_t colour = 0;                      // of a solid brush
    Pattern pattern;                          // a placed gradient, a bitmap or pattern brush
    std::shared_ptr<const Gradient> fitted;   // a gradient fitted to each shape
    cairo_matrix_t geometry = render::matrix::identity();   // pattern space to brush space
    cairo_matrix_t transform = render::matrix::identity();  // brush space to user space
    Vec2 origin;                              // the corner it was last fitted to
};

struct Shadow {
    double dx = 0, dy = 0, blur = 0, spread = 0;
    uint32_t colour = 0;
    bool inset = false;  // kept; it changes nothing
};

// Line joins and caps as the pass numbers them.
namespace join {
enum : int32_t { miter = 0, bevel = 1, round = 2, miter_bevel = 3 };
}
namespace cap {
enum : int32_t { flat = 0, square = 1, round = 2 };
}

struct State {
    Brush pen, fill;
    int32_t saved_pen_kind = brush_kind::none;  // the pen kind put aside while the line width is 0
    uint32_t text_colour = 0;
    bool text_fixed = false;  // the font gave its own colour
    int32_t line_join = join::miter, line_cap = cap::flat;
    std::vector<double> dashes;  // in line widths, as given; none: solid
    double line_width = 1;
    render::Ref<render::TextFormat> format;  // null until `font` or the first text
    bool shadow_on = false;
    std::vector<Shadow> shadows;
    cairo_matrix_t matrix = render::matrix::identity();  // the user matrix
    bool antialias = true;
    int32_t clip_depth = 0;
};

// An image! drawn into: its record and pixels (kept alive by the caller),
// and how the surface drawn into stands for them:
// - in_place: the pixels themselves (an opaque image stays opaque: every
//   operation composes over it);
// - layer: a transparent surface that the operations compose over (OVER
//   is associative), composed over the image's pixels at the end where the
//   pass drew (its damage): a translucent image is never converted whole,
//   and a pixel not drawn keeps its word;
// - copy: a premultiplied copy whose changed pixels go back at the end (a
//   target with a window's background, which is painted, not composed).
struct ImageTarget {
    enum class Mode { in_place, layer, copy };
    Node record = 0;
    uint32_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    Mode mode = Mode::in_place;
};

// A rectangle in the target's pixels.
struct Damage {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    void add(double ax0, double ay0, double ax1, double ay1) {
        x0 = std::min(x0, ax0), y0 = std::min(y0, ay0), x1 = std::max(x1, ax1), y1 = std::max(y1, ay1);
    }
};

// The path of the shape sub-dialect, built on the Cairo context.
struct ShapePath {
    bool open = false;
    bool drawing = true;  // a `shape` to draw, else a clip shape
    bool filled = false;  // its figures are filled
    Vec2 current;
    bool has_control = false;
    Vec2 control;  // the last control point, reflected by curv and qcurv
};

struct DrawCtx {
    cairo_t* cr = nullptr;  // null: a bare context (no target), nothing is drawn
    cairo_surface_t* surface = nullptr;
    bool open = false;
    render::RenderRecord* record = nullptr;
    bool own_record = false;
    wl::Hwnd window = 0;
    bool layered = false;
    bool painting = false;  // a window paint, ended with end_paint (the present)
    wl::PaintStruct paint;
    ImageTarget image;
    cairo_matrix_t base = render::matrix::identity();  // user space to the target's pixels
    double scale = 1;  // the DPI scale (DPI / 96)
    int32_t saved_dpi = -1;
    State s;
    ShapePath shape;
    bool track_damage = false;  // the operations note where they draw (an image's layer)
    Damage damage;
    bool nonfinite = false;  // the command read a number that is not finite: it draws nothing
};

}  // namespace oru::gui::draw
