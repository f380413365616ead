// The draw-block interpreter: one walk of a draw block from head to tail,
// each command checking its arguments by datatype and carrying itself out
// on the pass's draw context.
//
// The block walked is held in a data-stack cell and read by index at every
// step: a command that allocates (font, text of rich text, image, pattern,
// set-words, whose object may run its on-change*) may move the block's
// buffer, so no cell address is kept across one. The block's series is on
// the cycle stack while it is walked (cycles::Guard pops only our entries,
// also when an error unwinds), which finds a block that contains itself.
//
// Errors: a bad value raises script/draw-invalid with the block positioned
// at it; a block inside itself script/draw-infinite with the block. With
// system/view/silent? on, both abandon the block without an error instead:
// the pass unwinds to its own catch (abandon_code).
#pragma once

#include "runtime/cell.h"
#include "view/backend/draw/context.h"

namespace oru::gui::draw {

// ORDER DRAW KEYWORDS: the keywords of the dialect, in their fixed order.
// Words compare by canonical symbol; `repeat` and `reflect` appear twice.
#define ORU_DRAW_KEYWORDS(X)                                                                                     \
    X(line, "line") X(line_width, "line-width") X(box, "box") X(triangle, "triangle") X(pen, "pen")               \
    X(fill_pen, "fill-pen") X(polygon, "polygon") X(circle, "circle") X(anti_alias, "anti-alias")                 \
    X(font, "font") X(text, "text") X(ellipse, "ellipse") X(arc, "arc") X(curve, "curve") X(spline, "spline")     \
    X(line_join, "line-join") X(line_cap, "line-cap") X(line_pattern, "line-pattern") X(matrix, "matrix")          \
    X(append, "append") X(prepend, "prepend") X(invert_matrix, "invert-matrix") X(reset_matrix, "reset-matrix")   \
    X(push, "push") X(clip, "clip") X(crop, "crop") X(replace, "replace") X(intersect, "intersect")               \
    X(union_, "union") X(xor_, "xor") X(exclude, "exclude") X(complement, "complement") X(rotate, "rotate")       \
    X(scale, "scale") X(translate, "translate") X(skew, "skew") X(transform, "transform") X(shape, "shape")       \
    X(curv, "curv") X(hline, "hline") X(vline, "vline") X(move, "move") X(qcurv, "qcurv") X(qcurve, "qcurve")     \
    X(sweep, "sweep") X(large, "large") X(close, "close") X(off, "off") X(closed, "closed") X(miter, "miter")      \
    X(miter_bevel, "miter-bevel") X(round, "round") X(bevel, "bevel") X(square, "square") X(flat, "flat")         \
    X(border, "border") X(repeat, "repeat") X(reflect, "reflect") X(linear, "linear") X(radial, "radial")         \
    X(diamond, "diamond") X(pattern, "pattern") X(bitmap, "bitmap") X(pad, "pad") X(spread_repeat, "repeat")      \
    X(spread_reflect, "reflect") X(tile, "tile") X(flip_x, "flip-x") X(flip_y, "flip-y") X(flip_xy, "flip-xy")    \
    X(clamp, "clamp") X(shadow, "shadow") X(inset, "inset")

namespace kw {
#define ORU_DRAW_KEYWORD_ENUM(name, text) name,
enum Keyword : int32_t { ORU_DRAW_KEYWORDS(ORU_DRAW_KEYWORD_ENUM) count, image = count };
#undef ORU_DRAW_KEYWORD_ENUM
}  // namespace kw

// Interns the keywords (and `image`); once per symbol table, at start-up.
void make_keywords();
// True when the value is a word of the keyword (letter case ignored).
bool is_keyword(const Cell& value, int32_t keyword);

// The system-level throw that abandons a block quietly (silent errors): the
// pass's catch stops it and closes the pass normally.
constexpr u32 abandon_code = 1;

// One level of the walk: a draw block (or a shape block) in a data-stack
// cell, and the absolute index of the next value.
struct Walk {
    DrawCtx& ctx;
    Cell* block;
    i32 pos;
    bool catch_;
    int32_t clip_mode = 0;  // the clip mode word of this level (read, kept, never used)

    i32 tail() const;
    bool more() const { return pos < tail(); }
    // The value at `pos` (a copy); unset! at the tail.
    Cell peek() const;
    Cell take() {
        const Cell v = peek();
        pos++;
        return v;
    }
    // Raises draw-invalid at `pos` (or abandons the block when silent).
    [[noreturn]] void invalid() const;
    [[noreturn]] void invalid_at(i32 position) const;
};

// Argument readers. `take_*` consume the next value when it fits and say
// so; `need_*` raise draw-invalid at it when it does not.
bool point_of(const Cell&, Vec2&);
bool number_of(const Cell&, double&, bool percent = false);
// A tuple!, or a word whose value is one (an unbound word is no colour).
bool colour_of(const Cell&, uint32_t&);
bool take_point(Walk&, Vec2&);
Vec2 need_point(Walk&);
bool take_number(Walk&, double&, bool percent = false);
double need_number(Walk&, bool percent = false);
bool take_integer(Walk&, int32_t&);
int32_t need_integer(Walk&);
bool take_colour(Walk&, uint32_t&);
uint32_t need_colour(Walk&);
bool take_keyword(Walk&, int32_t keyword);
// A block! value (consumed).
bool take_block(Walk&, Cell&);
Cell need_block(Walk&);
// An object!, or a word whose value is one.
bool object_of(const Cell&, Cell&);
// An image!, or a word whose value is one.
bool image_of(const Cell&, Cell&);

// Walks a draw block on the context (its series on the cycle stack); a set-word
// sets its word to the block at the next value; a nested block is walked
// with the same context.
void parse_draw(DrawCtx&, const Cell& commands, bool catch_);

// Raises draw-invalid (or abandons) with the block at `position`.
[[noreturn]] void throw_draw_error(const Cell& block, i32 position);
// Raises draw-infinite (or abandons) with the block.
[[noreturn]] void throw_draw_infinite(const Cell& block);
// Raises internal/no-memory by the same rules (an image without a device
// bitmap).
[[noreturn]] void throw_no_memory();

}  // namespace oru::gui::draw
