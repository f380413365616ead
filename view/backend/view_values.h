// Reading face values for the view code: fields by position, options by
// key, texts, numbers, and images as Cairo surfaces.
//
// `field` answers a cell inside the face's context: valid until the next
// allocation. `value` answers a copy.
#pragma once

#include "runtime/cell.h"

#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace oru::gui {

// Field n of an object, or null when it is none or too short.
Cell* field_at(const Cell& object, i32 n);
// A copy of field n; none when there is none.
Cell value(const Cell& object, i32 n);
// Neither none nor false.
bool truthy(const Cell&);
bool is_false(const Cell&);
// A word of any kind for the name, letter case ignored.
bool word_is(const Cell&, const char* name);
// The value after the key (a word of any kind) in an options block, or none.
Cell option(const Cell& options, const char* key);
// A string's text from its head as UTF-8.
std::string utf8(const Cell& str);
// The number of components of a tuple.
u32 tuple_length(const Cell& tuple);
// Truncated into the 32-bit range (NaN gives 0).
int32_t clamp_int(double);
// An integer!, float! or percent! clamped to 0..1; -1 for anything else.
double ratio_of(const Cell&);
// A new ARGB32 surface with an image!'s pixels; null for an image without
// pixels.
cairo_surface_t* image_surface(const Cell& image);

}  // namespace oru::gui
