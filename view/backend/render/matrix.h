// The 3x2 matrices of transformations, as Cairo holds them.
//
// A cairo_matrix_t is (xx yx xy yy x0 y0): a point (x, y) goes to
// (xx·x + xy·y + x0, yx·x + yy·y + y0). In row-vector terms that is the
// matrix m11 m12 m21 m22 dx dy with m11 = xx, m12 = yx, m21 = xy, m22 = yy,
// so the six numbers of a `matrix` command initialise it in their order.
// Combining in order 1 (the only order a draw pass uses) applies the new
// matrix before the current one. Cairo puts a context in an error state for
// the rest of its life when handed a singular or non-finite matrix: callers
// test `invertible` and never hand such a matrix over.
#pragma once

#include <cairo.h>

namespace oru::gui::render::matrix {

cairo_matrix_t identity();
// m11 m12 m21 m22 dx dy.
cairo_matrix_t make(double m11, double m12, double m21, double m22, double dx, double dy);

// The product that applies `first`, then `second`.
cairo_matrix_t then(const cairo_matrix_t& first, const cairo_matrix_t& second);
// Combines a new matrix with the current one: order 1 applies the new one
// first (new × current), order 0 after it (current × new).
cairo_matrix_t combine(const cairo_matrix_t& current, const cairo_matrix_t& added, int order);

cairo_matrix_t translation(double x, double y);
// Scaling, rotation (degrees) and skew (degrees on x and y) about a centre.
cairo_matrix_t scaling(double sx, double sy, double cx, double cy);
cairo_matrix_t rotation(double degrees, double cx, double cy);
cairo_matrix_t skewing(double ax, double ay, double cx, double cy);

// All six numbers finite and the determinant neither 0 nor beyond a double.
bool invertible(const cairo_matrix_t&);
// The inverse into `out`; false (out untouched) when the matrix is not invertible.
bool invert(const cairo_matrix_t& m, cairo_matrix_t& out);

// True when the matrix neither rotates nor skews (its axes stay the axes).
bool axis_aligned(const cairo_matrix_t&);

}  // namespace oru::gui::render::matrix
