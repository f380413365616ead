// Transformations, clips and saved states: `rotate`, `scale`, `translate`,
// `skew`, `transform`, `matrix`, `reset-matrix`, `invert-matrix`, `push`
// and `clip`.
//
// A transformation combines with the drawing's matrix (or, with 'pen or
// 'fill-pen first, with that brush's transform) so that it applies before
// the current one. With a block after it, the state is saved, the block
// drawn, and the state restored. A clip is Cairo's: cairo_save and
// cairo_clip; every clip intersects with those in force, whatever its
// mode word says.
#include "view/backend/draw/commands.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/stack.h"

#include <cmath>

namespace oru::gui::draw {

namespace m = render::matrix;

void pop_clip(DrawCtx& c) {
    if (c.s.clip_depth <= 0) return;
    c.s.clip_depth--;
    if (c.cr) cairo_restore(c.cr);
}

SavedState::~SavedState() {
    while (ctx_.s.clip_depth > saved_.clip_depth) pop_clip(ctx_);
    ctx_.s = std::move(saved_);
}

namespace {

enum class Target { drawing, pen, fill };

// An optional first argument: 'pen or 'fill-pen. Any other lit-word is left
// where it is, to fail as the argument the command expects next.
Target take_target(Walk& w) {
    const Cell v = w.peek();
    if (cell::type_of(v) != type::lit_word) return Target::drawing;
    Cell as_word = v;
    cell::set_type(as_word, type::word);
    if (is_keyword(as_word, kw::pen)) return w.pos++, Target::pen;
    if (is_keyword(as_word, kw::fill_pen)) return w.pos++, Target::fill;
    return Target::drawing;
}

// Combines the matrix with the target's, new before current; `replace`
// sets it instead. A brush without a transform (none or solid) is left.
void apply(DrawCtx& c, Target target, const cairo_matrix_t& added, bool replace = false) {
    if (target == Target::drawing) {
        c.s.matrix = replace ? added : m::combine(c.s.matrix, added, 1);
        return;
    }
    Brush& b = target == Target::pen ? c.s.pen : c.s.fill;
    if (b.kind <= brush_kind::solid) return;
    b.transform = replace ? added : m::combine(b.transform, added, 1);
}

// Applies the matrix now, or, with a block next, around that block only.
void apply_then_block(Walk& w, Target target, const cairo_matrix_t& added) {
    DrawCtx& c = w.ctx;
    Cell block;
    const bool nested = take_block(w, block);
    // A matrix of numbers that are not finite is singular: it draws nothing.
    if (!nested) {
        apply(c, target, added);
        return;
    }
    stack::Mark mark;
    stack::push(block);
    SavedState saved(c);
    apply(c, target, added);
    c.nonfinite = false;
    parse_draw(c, block, w.catch_);
}

}  // namespace

void cmd_rotate(Walk& w) {
    const Target t = take_target(w);
    const double angle = need_number(w);
    Vec2 centre;
    take_point(w, centre);
    apply_then_block(w, t, m::rotation(angle, centre.x, centre.y));
}

void cmd_scale(Walk& w) {
    const Target t = take_target(w);
    const double sx = need_number(w, true), sy = need_number(w, true);
    Vec2 centre;
    take_point(w, centre);
    apply_then_block(w, t, m::scaling(sx, sy, centre.x, centre.y));
}

void cmd_translate(Walk& w) {
    const Target t = take_target(w);
    const Vec2 by = need_point(w);
    apply_then_block(w, t, m::translation(by.x, by.y));
}

void cmd_skew(Walk& w) {
    const Target t = take_target(w);
    const double ax = need_number(w);
    double ay = 0;
    take_number(w, ay);
    Vec2 centre;
    take_point(w, centre);
    apply_then_block(w, t, m::skewing(ax, ay, centre.x, centre.y));
}

void cmd_transform(Walk& w) {
    const Target t = take_target(w);
    Vec2 centre;
    take_point(w, centre);
    const double angle = need_number(w), sx = need_number(w), sy = need_number(w);
    const Vec2 by = need_point(w);
    // Rotation about the centre, then scaling, then translation.
    const cairo_matrix_t added =
        m::then(m::then(m::rotation(angle, centre.x, centre.y), m::scaling(sx, sy, 0, 0)), m::translation(by.x, by.y));
    apply_then_block(w, t, added);
}

void cmd_matrix(Walk& w) {
    const Target t = take_target(w);
    const Cell block = w.peek();
    if (cell::type_of(block) != type::block) w.invalid();
    double n[6];
    const i32 head = cell::head_index(block), length = series::abs_length_q(block);
    if (length - head != 6) w.invalid();
    for (i32 i = 0; i < 6; i++)
        if (!number_of(*block::rs_abs_at(block, head + i), n[i])) w.invalid();
    w.pos++;
    // A matrix that is not finite is kept as it is: it draws nothing.
    apply(w.ctx, t, m::make(n[0], n[1], n[2], n[3], n[4], n[5]));
}

void cmd_reset_matrix(Walk& w) { apply(w.ctx, take_target(w), m::identity(), true); }

void cmd_invert_matrix(Walk& w) {
    const Target t = take_target(w);
    DrawCtx& c = w.ctx;
    const cairo_matrix_t& current = t == Target::drawing ? c.s.matrix
                                    : t == Target::pen   ? c.s.pen.transform
                                                         : c.s.fill.transform;
    // A singular matrix has no inverse: it stays as it is (and draws nothing).
    cairo_matrix_t inverse;
    if (m::invert(current, inverse)) apply(c, t, inverse, true);
}

void cmd_push(Walk& w) {
    const Cell block = need_block(w);
    DrawCtx& c = w.ctx;
    stack::Mark mark;
    stack::push(block);
    SavedState saved(c);
    parse_draw(c, block, w.catch_);
}

namespace {

bool clip_mode(const Cell& v) {
    return is_keyword(v, kw::replace) || is_keyword(v, kw::intersect) || is_keyword(v, kw::union_) ||
           is_keyword(v, kw::xor_) || is_keyword(v, kw::exclude);
}

// Pushes a clip: the rectangle between the points, or the shape of the
// block (built with the winding rule). Under a matrix that draws nothing,
// the clip is empty.
void push_clip(Walk& w, bool rectangle, Vec2 a, Vec2 b, const Cell& shape) {
    DrawCtx& c = w.ctx;
    if (!c.cr) return;
    const bool ready = begin_op(c);
    cairo_save(c.cr);
    c.s.clip_depth++;
    if (!ready) {
        cairo_identity_matrix(c.cr);
        cairo_rectangle(c.cr, 0, 0, 0, 0);
    } else if (rectangle) {
        cairo_rectangle(c.cr, std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
    } else {
        build_shape(w, shape, false);
        if (c.nonfinite) {
            cairo_new_path(c.cr);
            cairo_identity_matrix(c.cr);
            cairo_rectangle(c.cr, 0, 0, 0, 0);
        }
    }
    cairo_set_fill_rule(c.cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip(c.cr);
}

}  // namespace

void cmd_clip(Walk& w) {
    DrawCtx& c = w.ctx;
    Vec2 a, b;
    Cell shape;
    bool rectangle = false;
    if (take_point(w, a)) {
        b = need_point(w);
        rectangle = true;
    } else if (!take_block(w, shape)) {
        w.invalid();
    }
    stack::Mark mark;
    stack::push(shape);
    if (w.more() && clip_mode(w.peek())) {
        w.clip_mode = symbol::canonical(word::symbol_of(w.peek()));
        w.pos++;
    }
    Cell block;
    if (!take_block(w, block)) {
        push_clip(w, rectangle, a, b, shape);
        return;
    }
    stack::push(block);
    SavedState saved(c);
    push_clip(w, rectangle, a, b, shape);
    c.nonfinite = false;
    parse_draw(c, block, w.catch_);
}

}  // namespace oru::gui::draw
