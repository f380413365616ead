// image!: make, mold, paths, pixel and channel access, navigation, change,
// copy, compare, and the codec entry points.
//
// Every handler that allocates (a new record, a binary, the mold text)
// keeps the images it reads on the data stack: the argument cells already
// are. Pixel addresses come from the backend and stay valid while the
// image lives, so loops over pixels hold them across nothing but arithmetic.
#include "runtime/datatypes/image.h"

#include "runtime/actions.h"
#include "runtime/stack.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/cycles.h"
#include "runtime/fire.h"
#include "runtime/registry.h"
#include "runtime/words.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace oru::image {

// Set from outside this file. `to` consults it only for an object! spec, and a null result falls
// through to the bad-to-arg error, as it does while the hook is unset.
FaceRenderer face_renderer = nullptr;

// With a record, the width and height are read from the backend and the arguments are ignored. The
// head index starts at 0, and the size is packed into one word, width in the low 16 bits and
// height above. For example, 3 x 2 becomes 0x20003. `compare` and `same` test this packed word
// directly.
void make_at(Cell& cell, Node record, u32 width, u32 height) {
    if (record) {
        width = image_backend::width(record);
        height = image_backend::height(record);
    }
    cell = cell::make(type::image, 0, record, width | height << 16);
}

namespace {

// Raises internal/not-done. It covers the refinements and argument kinds that `change` and `copy`
// do not handle.
[[noreturn]] void not_done() { fire(ErrorId::internal_not_done); }

// The product is taken in 64 bits so that two large sides cannot overflow.
i64 total_of(const Cell& img) { return i64{width_of(img)} * height_of(img); }
i64 head_of(const Cell& img) { return cell::head_index(img); }
u32* pixels_of(const Cell& img) { return image_backend::pixels(record_of(img)); }

// Pushes an image of the record (or without pixels).
Cell* push_image(Node record, u32 w = 0, u32 h = 0) {
    Cell* r = stack::push();
    make_at(*r, record, w, h);
    return r;
}

// A pixel as the language's tuple R.G.B.A (A the transparency).
Cell pixel_tuple(u32 px) {
    // A stored pixel holds opacity in bits 24-31 and red, green and blue below it. The tuple's
    // fourth byte is transparency, 255 minus opacity. For example, 0xFF102030 becomes 16.32.48.0.
    const u8 b[4] = {static_cast<u8>(px >> 16), static_cast<u8>(px >> 8), static_cast<u8>(px),
                     static_cast<u8>(255 - (px >> 24))};
    return tuple::make(b, 4);
}

// A tuple as a stored pixel word.
u32 tuple_pixel(const Cell& t) {
    u8 b[12];
    std::memcpy(b, &t.data1, sizeof b);
    const u32 opacity = tuple::length_of(t) > 3 ? 255u - b[3] : 255u;
    return opacity << 24 | static_cast<u32>(b[0]) << 16 | static_cast<u32>(b[1]) << 8 | b[2];
}

// Accepts any word type from word! to get-word! and compares canonical symbols, so spellings that
// differ only in case match.
bool named(const Cell& element, i32 sym) {
    const u32 t = cell::type_of(element);
    return t >= type::word && t <= type::get_word &&
           symbol::canonical(word::symbol_of(element)) == symbol::canonical(sym);
}

// The pixel index that pick and poke address, or -1: integer n counts from
// the head (n >= 1 forwards, n < 0 backwards, 0 is no pixel), a pair x by y
// from the head's pixel with x in 1..width and y in 1..height.
i64 pixel_index(const Cell& img, i32 n, const Cell* index) {
    // The result is -1 when the index falls outside the image or the image has no record. For
    // example, a pair 2x3 on a 4-wide image with head 0 gives 0 + 1 + 4 * 2 = 9, and integer -1
    // with head 5 gives 4.
    i64 i;
    if (index && cell::type_of(*index) == type::pair) {
        const i64 x = pair::x_of(*index), y = pair::y_of(*index);
        if (x < 1 || y < 1 || x > width_of(img) || y > height_of(img)) return -1;
        i = head_of(img) + (x - 1) + i64{width_of(img)} * (y - 1);
    } else {
        if (n == 0) return -1;
        i = head_of(img) + (n > 0 ? n - 1 : n);
    }
    return i >= 0 && i < total_of(img) && record_of(img) ? i : -1;
}

// Marks the backend record modified before the series notification. The index and count are
// narrowed to i32.
void notify(const Cell& img, const Cell& action, const Cell* value, i64 index, i64 count) {
    image_backend::mark_modified(record_of(img));
    series::notify(img, action, value, static_cast<i32>(index), static_cast<i32>(count));
}

// --- Make and to ---------------------------------------------------------------------

u32 side(i32 v) {
    // A negative side becomes 0, giving an empty image. A side above image_codec::max_side raises
    // out-of-range with the value.
    if (v < 0) return 0;
    if (v > static_cast<i32>(image_codec::max_side)) fire(ErrorId::script_out_of_range, cell::integer(v));
    return static_cast<u32>(v);
}

// A pixel-less image keeps its size but still has no record. Otherwise the backend copy supplies
// the size. Either way the new value's head is 0.
Cell* copy_whole(const Cell& img) {
    if (!record_of(img)) return push_image(0, width_of(img), height_of(img));
    return push_image(image_backend::copy(record_of(img)));
}

// An image is copied whole. An object is offered to face_renderer. Everything else raises
// script/bad-to-arg.
Cell* to(Cell*, Cell* spec, u32) {
    if (cell::type_of(*spec) == type::image) return copy_whole(*spec);
    if (cell::type_of(*spec) == type::object && face_renderer)
        if (Cell* r = face_renderer(*spec)) return r;
    fire(ErrorId::script_bad_to_arg, datatype::make(type::image), *spec);
}

// W x H white and opaque, or [W x H colour-or-rgb alpha].
Cell* make(Cell* proto, Cell* spec, u32 t) {
    // A pair leaves colour, rgb and alpha null for the backend to fill in. For a block: an empty
    // block copies the prototype when that is an image, and otherwise raises invalid-arg. A first
    // element that is not a pair falls through to `to`, which raises bad-to-arg for a block.
    const u32 st = cell::type_of(*spec);
    if (st == type::pair) {
        const u32 w = side(pair::x_of(*spec)), h = side(pair::y_of(*spec));
        return push_image(image_backend::create_bitmap(w, h, nullptr, nullptr, nullptr), w, h);
    }
    if (st != type::block) return to(proto, spec, t);
    const Cell blk = *spec;
    const i32 n = block::rs_length_q(blk);
    if (n == 0) {
        if (cell::type_of(*proto) == type::image) return copy_whole(*proto);
        fire(ErrorId::script_invalid_arg, blk);
    }
    // Each element read is pushed, so it stays on the data stack while create_bitmap allocates.
    // Indexes count from the block's position, not its head.
    auto at = [&](i32 i) { return stack::push(*block::rs_abs_at(blk, cell::head_index(blk) + i)); };
    Cell* size = at(0);
    if (cell::type_of(*size) != type::pair) return to(proto, spec, t);
    Cell* colour = nullptr;
    Cell* rgb = nullptr;
    Cell* alpha = nullptr;
    if (n > 1) {
        Cell* v = at(1);
        if (cell::type_of(*v) == type::tuple) colour = v;
        else if (cell::type_of(*v) == type::binary) rgb = v;
        else fire(ErrorId::script_invalid_arg, *v);
    }
    if (n > 2) {
        alpha = at(2);
        if (cell::type_of(*alpha) != type::binary) fire(ErrorId::script_invalid_arg, *alpha);
    }
    const u32 w = side(pair::x_of(*size)), h = side(pair::y_of(*size));
    return push_image(image_backend::create_bitmap(w, h, rgb, alpha, colour), w, h);
}

// --- Form and mold -----------------------------------------------------------------------

void hex_byte(std::string& s, u32 b) {
    // Only the low eight bits of `b` are used, so callers may pass a pixel word shifted right.
    static constexpr char digits[] = "0123456789ABCDEF";
    s += digits[b >> 4 & 15];
    s += digits[b & 15];
}

// A newline, then four spaces per level. A level of 0 or below adds no indentation.
void line(std::string& s, i32 level) {
    s += '\n';
    for (i32 i = 0; i < level; i++) s += "    ";
}

// "make image! [WxH #{RRGGBB...}]", then a block of transparency bytes when
// a pixel from the head is not opaque; unless flat, lines of ten pixels (ten
// bytes) at the value's indentation level, the closing brace one level less.
i32 mold(Cell* value, Cell* buffer, const MoldOptions& options, i32 limit) {
    // The cell is copied because writing to the buffer may move it. The head is clamped into
    // 0..total, and an image without a record molds as an empty binary. The /part cap is the limit
    // plus 16 and is checked only before each pixel, so the text can exceed it by up to one
    // pixel's hex digits. Lines are broken only for 8 or more pixels when not flat.
    const Cell img = *value;
    std::string s;
    if (!options.only) s += "make image! [";
    s += std::to_string(width_of(img)) + "x" + std::to_string(height_of(img));
    const i64 total = total_of(img);
    const i64 head = std::clamp<i64>(head_of(img), 0, total);
    const i64 count = record_of(img) ? total - head : 0;
    if (count <= 0) {
        s += " #{}";
    } else {
        const u32* px = pixels_of(img) + head;
        // The text stops once the /part budget is spent.
        const size_t cap = options.part ? static_cast<size_t>(std::max(limit, 0)) + 16 : SIZE_MAX;
        s += " #{";
        const bool lines = !options.flat && count >= 8;
        if (lines) line(s, options.indent);
        bool opaque = true;
        // While this loop runs, `opaque` covers only the pixels written before the cap stopped it.
        for (i64 i = 0; i < count && s.size() < cap; i++) {
            hex_byte(s, px[i] >> 16), hex_byte(s, px[i] >> 8), hex_byte(s, px[i]);
            opaque = opaque && (px[i] >> 24) == 255;
            if (!options.flat && (i + 1) % 10 == 0) line(s, options.indent);
        }
        // When the count is a multiple of ten, the last pixel already ended with a line break, so
        // no second one is added before the brace.
        if (lines && count % 10 != 0) line(s, options.indent - 1);
        s += "}";
        // Finishes the opacity check over every pixel from the head, because the loop above may
        // have stopped at the cap. It stops at the first pixel that is not opaque.
        for (i64 i = 0; opaque && i < count; i++) opaque = (px[i] >> 24) == 255;
        if (!opaque && s.size() < cap) {
            s += " #{";
            line(s, options.indent);
            // Writes transparency, 255 minus opacity, as one byte per pixel.
            for (i64 i = 0; i < count && s.size() < cap; i++) {
                hex_byte(s, 255 - (px[i] >> 24));
                if (!options.flat && (i + 1) % 10 == 0 && i + 1 < count) line(s, options.indent);
            }
            line(s, options.indent - 1);
            s += "}";
        }
    }
    if (!options.only) s += "]";
    // At most INT32_MAX bytes are appended.
    string::concatenate_bytes(*buffer, reinterpret_cast<const u8*>(s.data()), static_cast<i32>(std::min<size_t>(s.size(), 0x7FFFFFFF)));
    // The result is the limit minus the full text length, which may be negative. It is clamped at
    // INT32_MIN.
    const i64 left = static_cast<i64>(limit) - static_cast<i64>(s.size());
    return left < INT32_MIN ? INT32_MIN : static_cast<i32>(left);
}

// The same text as mold, with default options except for /part.
i32 form(Cell* value, Cell* buffer, Cell* part, i32 limit) {
    return mold(value, buffer, {.part = part}, limit);
}

// --- Pixels ------------------------------------------------------------------------------

Cell* pick(Cell* series, i32 index, Cell* index_cell) {
    // Returns none for an index outside the image or for an image without pixels.
    const i64 i = pixel_index(*series, index, index_cell);
    return stack::push(i < 0 ? none::value : pixel_tuple(pixels_of(*series)[i]));
}

// Accepts only a tuple. An index outside the image raises out-of-range with the pair or integer as
// given. The written pixel is reported as a change of one pixel at that index.
Cell* poke(Cell* series, i32 index, Cell* value, Cell* index_cell) {
    if (cell::type_of(*value) != type::tuple) fire(ErrorId::script_invalid_arg, *value);
    const i64 i = pixel_index(*series, index, index_cell);
    if (i < 0) fire(ErrorId::script_out_of_range, index_cell ? *index_cell : cell::integer(index));
    pixels_of(*series)[i] = tuple_pixel(*value);
    notify(*series, words::word::poke, value, i, 1);
    return value;
}

// --- Channels ------------------------------------------------------------------------------

// --- Paths ----------------------------------------------------------------------------------

// Integers and pairs pick and poke; `size` reads; the channels read and write.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, i32, bool, bool, bool, bool) {
    // A pair is passed as the index cell, so the integer `n` of 0 is not used for it. Setting
    // `size` is not accepted: it falls through the channel checks and raises invalid-path. Reading
    // a channel returns a binary of the whole image from pixel 0.
    const u32 et = cell::type_of(*element);
    if (et == type::integer || et == type::pair) {
        const i32 n = et == type::integer ? static_cast<i32>(element->data2) : 0;
        return value ? poke(parent, n, value, element) : pick(parent, n, element);
    }
    const Cell where = path ? *path : none::value;
    if (named(*element, words::sym::size) && !value) return pair::push(static_cast<i32>(width_of(*parent)), static_cast<i32>(height_of(*parent)));
    i32 ch = -1;
    if (named(*element, words::sym::rgb)) ch = channel::rgb;
    else if (named(*element, words::sym::alpha)) ch = channel::alpha;
    else if (named(*element, words::sym::argb)) ch = channel::argb;
    if (ch < 0) fire(ErrorId::script_invalid_path, where, *element);
    if (!value) return extract_data(*parent, ch);
    set_data(*parent, *value, ch);
    return value;
}

// --- Comparison --------------------------------------------------------------------------

// Equal when the same bitmap at the same head; otherwise by size, then by
// the stored words from pixel 0. No order.
i32 compare(Cell* value1, Cell* value2, i32 op) {
    // Another type gives -2 for every operator, and ordering operators always give -2. After the
    // `same` test, the head plays no further part: images with equal size words and equal pixel
    // bytes from pixel 0 are equal even when their heads differ. A 2x3 and a 3x2 image share a
    // total of 6 but differ by their packed size words.
    const Cell& a = *value1;
    const Cell& b = *value2;
    if (cell::type_of(b) != type::image) return -2;
    const bool same = record_of(a) == record_of(b) && head_of(a) == head_of(b) && a.data3 == b.data3;
    if (op == actions::op::same) return same ? 0 : -1;
    if (op >= actions::op::lesser && op <= actions::op::greater_equal) return -2;
    if (same) return 0;
    if (total_of(a) != total_of(b)) return total_of(a) < total_of(b) ? -1 : 1;
    if (a.data3 != b.data3) return a.data3 < b.data3 ? -1 : 1;
    // An image without a record ranks below one with pixels, and two such images are equal.
    if (!record_of(a) || !record_of(b)) return record_of(a) == record_of(b) ? 0 : record_of(a) ? 1 : -1;
    const int c = std::memcmp(pixels_of(a), pixels_of(b), static_cast<size_t>(total_of(a)) * 4);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// --- Navigation ----------------------------------------------------------------------------

void set_head(Cell& img, i64 i) { img.data1 = static_cast<u32>(std::clamp<i64>(i, 0, total_of(img))); }

// at: the index as pick counts it; skip: 0-based (x + width x y for a pair).
void move_to(bool base1) {
    // The argument cell is changed in place and then kept by stack::keep. For at, integer n of 1
    // or more moves n - 1, and 0 or below moves n. For example, with head 2, `at 3` gives 4 and
    // `skip 3` gives 5. Any index other than an integer or pair raises invalid-arg.
    Cell& img = stack::arguments[0];
    const Cell& ix = stack::arguments[1];
    i64 i;
    if (cell::type_of(ix) == type::pair) {
        const i64 x = pair::x_of(ix), y = pair::y_of(ix);
        i = head_of(img) + (base1 ? (x - 1) + i64{width_of(img)} * (y - 1) : x + i64{width_of(img)} * y);
    } else if (cell::type_of(ix) == type::integer) {
        const i64 n = static_cast<i32>(ix.data2);
        i = head_of(img) + (base1 && n >= 1 ? n - 1 : n);
    } else {
        fire(ErrorId::script_invalid_arg, ix);
    }
    set_head(img, i);
    stack::keep();
}
void at() { move_to(true); }
void skip() { move_to(false); }

void next() {
    Cell& img = stack::arguments[0];
    // Moves only while the head is before the tail, so next at the tail leaves the image
    // unchanged.
    if (head_of(img) + 1 <= total_of(img)) img.data1++;
    stack::keep();
}
void tail() {
    set_head(stack::arguments[0], total_of(stack::arguments[0]));
    stack::keep();
}
// An image with no pixels is always at its tail.
void tail_q() { stack::set_result(logic::make(head_of(stack::arguments[0]) >= total_of(stack::arguments[0]))); }

// Counts every pixel, whatever the head.
i32 length_q(Cell* value) { return static_cast<i32>(total_of(*value)); }

// --- Change and copy ----------------------------------------------------------------------

// A tuple colours the pixel at the head and moves past it; an image is
// copied as a rectangle whose top-left corner is the head's pixel.
void change(Cell* series, Cell* value, Cell* part, bool, i32 dup) {
    // /part and /dup other than 1 raise not-done. A tuple goes through poke at index 1, which
    // raises at the tail, so the head can only move up to the total. An image is copied row by
    // row, clipped to the target's right and bottom edges. Nothing is written when the head is at
    // the tail or either image lacks a record.
    if (part || dup != 1) not_done();
    Cell& img = *series;
    const u32 vt = cell::type_of(*value);
    if (vt == type::tuple) {
        poke(series, 1, value, nullptr);
        img.data1++;
        return;
    }
    if (vt != type::image) fire(ErrorId::script_invalid_type, datatype::make(vt));
    const Cell src = *value;
    const i64 head = head_of(img), total = total_of(img);
    if (head >= total || !record_of(img) || !record_of(src)) return;
    const i64 w = width_of(img), h = height_of(img);
    const i64 column = head % w, row = head / w;
    const i64 cw = std::min<i64>(width_of(src), w - column), ch = std::min<i64>(height_of(src), h - row);
    const u32* s = pixels_of(src);
    u32* d = pixels_of(img);
    // memmove: the source may be the target itself.
    for (i64 y = 0; y < ch; y++) std::memmove(d + (row + y) * w + column, s + y * width_of(src), static_cast<size_t>(cw) * 4);
    // The head lands after the last pixel written on the last row. For example, in a 10x10 target
    // with head 23 (column 3, row 2) and a 4x2 source, the copy covers rows 2 and 3, and the head
    // becomes 3 * 10 + 7 = 37.
    if (ch > 0) img.data1 = static_cast<u32>((row + ch - 1) * w + std::min<i64>(column + width_of(src), w));
    notify(img, words::word::change, value, head, cw * ch);
}

// A region as a new image; an empty image when it has no pixels.
Cell* region(const Cell& img, i64 x, i64 y, i64 w, i64 h) {
    // Without pixels or with a non-positive side, the result is a 0x0 image without a record.
    // Coordinates are passed to copy_rect unchanged.
    if (w < 1 || h < 1 || !record_of(img)) return push_image(0);
    return push_image(image_backend::copy_rect(record_of(img), static_cast<u32>(x), static_cast<u32>(y),
                                               static_cast<u32>(w), static_cast<u32>(h)));
}

// The head's column and row are taken only when the width is nonzero. A pair with both sides
// positive takes a region from the head's pixel, clipped to the image. Any other pair that is not
// negative on both sides gives an empty image.
Cell* copy_part(const Cell& img, const Cell& part) {
    const i64 w = width_of(img), h = height_of(img), total = total_of(img);
    const i64 head = std::clamp<i64>(head_of(img), 0, total);
    const i64 column = w ? head % w : 0, row = w ? head / w : 0;
    switch (cell::type_of(part)) {
        case type::pair: {
            const i64 px = pair::x_of(part), py = pair::y_of(part);
            if (px >= 1 && py >= 1 && head < total)
                return region(img, column, row, std::min(px, w - column), std::min(py, h - row));
            if (px < 0 && py < 0 && head > 0) {
                // The region ends at the head: a column of 0 counts as the
                // full width, and the head's row is included while inside.
                const i64 c = column == 0 ? w : column;
                const i64 r = row < h ? row + 1 : row;
                // For example, in a 10-wide image with head 23 and part -2x-2: c is 3 and r is 3,
                // so x0 and y0 are both 1, giving the 2x2 region at 1,1.
                const i64 x0 = std::max<i64>(c + px, 0), y0 = std::max<i64>(r + py, 0);
                return region(img, x0, y0, c - x0, r - y0);
            }
            return push_image(0);
        }
        case type::image: {
            // The other image must share the record. The region spans from the lower head's column
            // and row to the higher head's. A higher head in an earlier column gives a negative
            // width, and so an empty image.
            if (record_of(part) != record_of(img)) fire(ErrorId::script_invalid_refine_arg, series::word_of("part"), part);
            const i64 other = std::clamp<i64>(head_of(part), 0, total);
            const i64 lo = std::min(head, other), hi = std::max(head, other);
            const i64 c1 = w ? lo % w : 0, r1 = w ? lo / w : 0, c2 = w ? hi % w : 0, r2 = w ? hi / w : 0;
            return region(img, c1, r1, c2 - c1, r2 - r1);
        }
        case type::integer: not_done();
        default: fire(ErrorId::script_invalid_refine_arg, series::word_of("part"), part);
    }
}

// Without a record, the copy is 0x0 and does not keep the size. A head past 0 takes the region
// from the head's column to the right edge and from its row to the bottom. For example, a 10x10
// image with head 23 gives the 7x8 region at 3,2. The new image stays on the data stack below the
// copy written to `result`.
Cell* copy(Cell* value, Cell* result, Cell* part, bool, Cell*) {
    const Cell img = *value;
    Cell* r;
    if (part) {
        r = copy_part(img, *part);
    } else if (!record_of(img)) {
        r = push_image(0);
    } else if (head_of(img) <= 0) {
        r = copy_whole(img);
    } else {
        const i64 w = width_of(img), head = std::min(head_of(img), total_of(img));
        r = region(img, head % w, head / w, w - head % w, height_of(img) - head / w);
    }
    *result = *r;
    return result;
}

// --- Services ------------------------------------------------------------------------------

void rgb_bytes(const Cell& img, std::vector<u8>& out) {
    // Appends red, green and blue for every pixel from pixel 0, whatever the head. Nothing is
    // appended without a record.
    if (!record_of(img)) return;
    const u32* px = pixels_of(img);
    for (i64 i = 0, n = total_of(img); i < n; i++) {
        out.push_back(static_cast<u8>(px[i] >> 16));
        out.push_back(static_cast<u8>(px[i] >> 8));
        out.push_back(static_cast<u8>(px[i]));
    }
}

constexpr ActionTable image_actions = {
    .make = make, .to = to, .form = form, .mold = mold, .eval_path = eval_path, .compare = compare,
    .at = at, .back = inherit, .change = change, .copy = copy, .head = inherit, .head_q = inherit,
    .index_q = inherit, .length_q = length_q, .next = next, .pick = pick, .poke = poke, .skip = skip, .tail = tail,
    .tail_q = tail_q, .modify = inherit,
};

}  // namespace

// Either size of 0 gives a pixel-less image of the given size. Otherwise the image takes its size
// from the scaled record.
Cell* push_from_handle(Node record, u32 width, u32 height) {
    return push_image(width && height ? image_backend::scale(record, width, height) : 0, width, height);
}

// Bytes the backend does not recognise give none. Recognised bytes that fail to decode raise
// access/bad-media. The bytes are copied into a vector first, so decoding works from memory no
// allocation can move.
Cell* load_binary(const Cell& bin) {
    const u8* p = binary::rs_head(bin);
    const std::vector<u8> bytes(p, p + binary::rs_length_q(bin));
    if (image_backend::sniff(bytes.data(), bytes.size()) < 0) return stack::push(none::value);
    const Node r = image_backend::decode_bytes(bytes.data(), bytes.size());
    if (!r) fire(ErrorId::access_bad_media);
    return push_image(r);
}

// A binary that is not an image raises access/bad-media, where load_binary would return none. Any
// other value is taken as a file and converted to a local path, and a failed read raises
// access/cannot-open with it.
Cell* decode(const Cell& data) {
    if (cell::type_of(data) == type::binary) {
        Cell* r = load_binary(data);
        if (cell::type_of(*r) == type::none) fire(ErrorId::access_bad_media);
        return r;
    }
    const Node r = image_backend::decode_file(file::to_local_path(data, false));
    if (!r) fire(ErrorId::access_cannot_open, data);
    return push_image(r);
}

// Raises access/bad-media for an image without pixels or for encoder output longer than a binary's
// i32 length. A format outside bmp..tiff raises invalid-arg.
Cell* encode(const Cell& img, const Cell*, i32 format) {
    if (!record_of(img) || total_of(img) == 0) fire(ErrorId::access_bad_media);
    if (format < image_codec::bmp || format > image_codec::tiff) fire(ErrorId::script_invalid_arg, cell::integer(format));
    std::vector<u8> out;
    if (!image_backend::encode(record_of(img), format, out) || out.size() > 0x7FFFFFFF)
        fire(ErrorId::access_bad_media);
    return binary::load_in(out.data(), static_cast<i32>(out.size()), nullptr);
}

// Covers the whole image from pixel 0. rgb gives 3 bytes per pixel, alpha gives 1 transparency
// byte per pixel, and argb gives the stored words' bytes in memory order. An image without a
// record gives an empty binary.
Cell* extract_data(const Cell& img, i32 ch) {
    std::vector<u8> out;
    if (record_of(img)) {
        const u32* px = pixels_of(img);
        const i64 n = total_of(img);
        if (ch == channel::rgb) {
            rgb_bytes(img, out);
        } else if (ch == channel::alpha) {
            out.reserve(static_cast<size_t>(n));
            for (i64 i = 0; i < n; i++) out.push_back(static_cast<u8>(255 - (px[i] >> 24)));
        } else {
            const u8* b = reinterpret_cast<const u8*>(px);
            out.assign(b, b + n * 4);
        }
    }
    return binary::load_in(out.data(), static_cast<i32>(out.size()), nullptr);
}

// A binary works for every channel. A tuple works for rgb and argb, an integer only for alpha. rgb
// writes keep each pixel's opacity, alpha writes keep its colour, and argb copies raw bytes up to
// 4 per pixel, so a length that is not a multiple of 4 updates part of a pixel. The integer is
// clamped into 0..255 as transparency. A tuple on argb replaces opacity as well. The whole image
// is reported as changed.
void set_data(const Cell& img_in, const Cell& value, i32 ch) {
    const Cell img = img_in;
    const u32 vt = cell::type_of(value);
    const bool ok = vt == type::binary || (vt == type::tuple && ch != channel::alpha) ||
                    (vt == type::integer && ch == channel::alpha);
    if (!ok) fire(ErrorId::script_invalid_arg, value);
    if (!record_of(img)) return;
    u32* px = pixels_of(img);
    const i64 n = total_of(img);
    if (vt == type::binary) {
        const u8* b = binary::rs_head(value);
        const i64 len = binary::rs_length_q(value);
        if (ch == channel::rgb) {
            for (i64 i = 0, k = std::min(len / 3, n); i < k; i++)
                px[i] = (px[i] & 0xFF000000u) | static_cast<u32>(b[i * 3]) << 16 | static_cast<u32>(b[i * 3 + 1]) << 8 | b[i * 3 + 2];
        } else if (ch == channel::alpha) {
            for (i64 i = 0, k = std::min(len, n); i < k; i++) px[i] = (px[i] & 0x00FFFFFFu) | static_cast<u32>(255 - b[i]) << 24;
        } else {
            std::memcpy(px, b, static_cast<size_t>(std::min(len, n * 4)));
        }
    } else if (vt == type::integer) {
        const u32 opacity = 255u - static_cast<u32>(std::clamp(static_cast<i32>(value.data2), 0, 255));
        for (i64 i = 0; i < n; i++) px[i] = (px[i] & 0x00FFFFFFu) | opacity << 24;
    } else {
        const u32 c = tuple_pixel(value);
        for (i64 i = 0; i < n; i++) px[i] = ch == channel::rgb ? (px[i] & 0xFF000000u) | (c & 0x00FFFFFFu) : c;
    }
    notify(img, words::word::set_path, &value, 0, n);
}

// Registers image! under series!. It also installs rgb_bytes as binary's image_bytes hook, which
// the binary code calls to read an image's colour bytes.
void init() {
    registry::add(type::image, type::series, "image!", image_actions);
    binary::image_bytes = rgb_bytes;
}

}  // namespace oru::image
