// Face values for the view code.
#include "view/backend/view_values.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/unicode.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace oru::gui {

Cell* field_at(const Cell& obj, i32 n) {
    // The index must lie within the object's fields. Any non-object gives null, whatever n is.
    if (cell::type_of(obj) != type::object || n < 0 || object::get_size(obj) <= n) return nullptr;
    return object::field_value(object::context_of(obj), n);
}

Cell value(const Cell& obj, i32 n) {
    const Cell* f = field_at(obj, n);
    return f ? *f : none::value;
}

bool truthy(const Cell& v) {
    const u32 t = cell::type_of(v);
    // Only none, false and unset count as not truthy. Zero, empty strings and blocks count as
    // truthy.
    return t != type::none && !(t == type::logic && !logic::get(v)) && t != type::unset;
}

bool is_false(const Cell& v) { return cell::type_of(v) == type::logic && !logic::get(v); }

bool word_is(const Cell& v, const char* name) {
    if (!word::any_word_type_q(cell::type_of(v))) return false;
    const i32 sym = word::symbol_of(v);
    // Both sides are reduced to canonical symbols, so `Foo`, `foo:` and `'FOO` all match "foo".
    // The name is interned on every call.
    return symbol::canonical(sym) == symbol::canonical(symbol::make_nocase(name));
}

Cell option(const Cell& options, const char* key) {
    if (cell::type_of(options) != type::block) return none::value;
    const Cell blk = options;
    // Stopping at i + 1 < length means a key that is the last value has no value after it and is
    // ignored. Any value position is tested, so with [a: b b: 2], asking for "b" answers the word
    // b that follows a:.
    for (i32 i = cell::head_index(blk); i + 1 < series::abs_length_q(blk); i++)
        if (word_is(*block::rs_abs_at(blk, i), key)) return *block::rs_abs_at(blk, i + 1);
    return none::value;
}

std::string utf8(const Cell& str) {
    // A mutable copy is made for the converter, which reports the byte count through `length` from
    // the string's head.
    Cell s = str;
    i32 length = -1;
    const u8* bytes = unicode::to_utf8(s, &length);
    return std::string(reinterpret_cast<const char*>(bytes), size_t(length));
}

u32 tuple_length(const Cell& t) { return tuple::length_of(t); }

int32_t clamp_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

double ratio_of(const Cell& v) {
    const u32 t = cell::type_of(v);
    double r;
    // An integer is read straight from its payload. The result is then clamped, so 3 gives 1.0 and
    // -2 gives 0.0.
    if (t == type::integer) r = i32(v.data2);
    else if (t == type::float_ || t == type::percent) r = cell::get_float(v);
    else return -1;
    if (std::isnan(r)) return 0;
    return std::clamp(r, 0.0, 1.0);
}

cairo_surface_t* image_surface(const Cell& img) {
    if (cell::type_of(img) != type::image || !image::record_of(img)) return nullptr;
    const Node record = image::record_of(img);
    const u32 w = image_backend::width(record), h = image_backend::height(record);
    // The caller owns the surface and must destroy it. A failed create is destroyed here and
    // answered as null.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    const u32* src = image_backend::pixels(record);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Our pixels carry straight alpha; Cairo's are premultiplied.
    for (u32 y = 0; y < h; y++) {
        // Rows are addressed by Cairo's stride, which may exceed w × 4. The source rows are packed
        // at exactly w pixels.
        uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (u32 x = 0; x < w; x++) {
            const uint32_t p = src[size_t(y) * w + x], a = p >> 24;
            if (a == 0xFF) {
                row[x] = p;
                continue;
            }
            // Each channel is multiplied by alpha and rounded to nearest. For example, a=0x80 and
            // c=0xFF give (255 × 128 + 127) / 255 = 128.
            auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) | mul(p & 0xFF);
        }
    }
    // Cairo must be told its data was written directly before the surface is drawn from.
    cairo_surface_mark_dirty(s);
    return s;
}

}  // namespace oru::gui
