// The draw-block interpreter: keywords, argument readers, the walk and its
// errors; see interpreter.h. The commands are in the files of their
// families (commands.h).
#include "view/backend/draw/interpreter.h"

#include "runtime/cycles.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "runtime/system_object.h"
#include "view/backend/draw/commands.h"

#include <array>
#include <cmath>
#include <unordered_map>

namespace oru::gui::draw {

namespace {

// Each keyword entry expands to its text alone, so index i of keyword_texts is the text of kw
// keyword i, in the enum's order.
#define ORU_DRAW_KEYWORD_TEXT(name, text) text,
constexpr const char* keyword_texts[] = {ORU_DRAW_KEYWORDS(ORU_DRAW_KEYWORD_TEXT)};
#undef ORU_DRAW_KEYWORD_TEXT
// Both asserts pin the keyword list at 73 entries, so a keyword added or removed fails to compile
// until the count here is changed too.
static_assert(std::size(keyword_texts) == 73, "the dialect has 73 keywords");
static_assert(kw::count == 73);

// Canonical symbols of the keywords, then of `image`.
std::array<i32, kw::count + 1> canonical{};

using Command = void (*)(Walk&);
// Maps a canonical symbol to its command. make_keywords fills it and parse_draw looks words up in
// it; until make_keywords runs it is empty and every word at command position is invalid.
std::unordered_map<i32, Command> commands;

// pen and fill-pen share cmd_pen, passing false for pen and true for fill-pen.
void cmd_pen_only(Walk& w) { cmd_pen(w, false); }
void cmd_fill_pen(Walk& w) { cmd_pen(w, true); }

// The path is built once; the field is read on every call. Only a logic! true counts as silent: a
// missing field or a value of any other type does not.
bool silent() {
    static system_object::Path path("view", "silent?");
    const Cell* v = system_object::select(path);
    return v && cell::type_of(*v) == type::logic && logic::get(*v);
}

// The value of a word in its context without raising: null for a word
// bound to nothing, a slot not resolved, or a function not running.
const Cell* value_of_word(const Cell& w) {
    // A word with no context or a negative index has no slot, and a context with no value storage
    // gives null too, so callers can treat all three as "not a value".
    const Node ctx = word::context_of(w);
    const i32 index = word::index_of(w);
    if (!ctx || index < 0) return nullptr;
    Cell* vals = context::values(ctx);
    return vals ? vals + index : nullptr;
}

}  // namespace

// Entry i of canonical is keyword i's canonical symbol, and `image` takes entry kw::count
// (kw::image equals count). This must run before parse_draw or is_keyword, which compare against
// these entries.
void make_keywords() {
    for (i32 i = 0; i < kw::count; i++) canonical[i] = symbol::canonical(symbol::make(keyword_texts[i]));
    canonical[kw::image] = symbol::canonical(symbol::make("image"));
    // ORDER DRAW KEYWORDS: the commands among them, and `image`.
    const std::pair<int32_t, Command> table[] = {
        {kw::pen, cmd_pen_only},
        {kw::fill_pen, cmd_fill_pen},
        {kw::box, cmd_box},
        {kw::line, cmd_line},
        {kw::line_width, cmd_line_width},
        {kw::line_join, cmd_line_join},
        {kw::line_cap, cmd_line_cap},
        {kw::line_pattern, cmd_line_pattern},
        {kw::triangle, cmd_triangle},
        {kw::polygon, cmd_polygon},
        {kw::circle, cmd_circle},
        {kw::ellipse, cmd_ellipse},
        {kw::anti_alias, cmd_anti_alias},
        {kw::font, cmd_font},
        {kw::text, cmd_text},
        {kw::arc, cmd_arc},
        {kw::curve, cmd_curve},
        {kw::spline, cmd_spline},
        {kw::image, cmd_image},
        {kw::shadow, cmd_shadow},
        {kw::clip, cmd_clip},
        {kw::shape, cmd_shape},
        {kw::rotate, cmd_rotate},
        {kw::scale, cmd_scale},
        {kw::translate, cmd_translate},
        {kw::skew, cmd_skew},
        {kw::transform, cmd_transform},
        {kw::push, cmd_push},
        {kw::matrix, cmd_matrix},
        {kw::reset_matrix, cmd_reset_matrix},
        {kw::invert_matrix, cmd_invert_matrix},
    };
    // Clearing drops entries keyed by the canonical symbols of an earlier call, so only the
    // current symbols lead to commands.
    commands.clear();
    // Only the keywords in the table are commands; the others, such as `closed` or `miter`, are
    // only read as arguments, so one at command position is invalid.
    for (const auto& [k, c] : table) commands[canonical[k]] = c;
}

bool is_keyword(const Cell& v, int32_t k) {
    // Only a word! matches: a set-word or other word type of the same spelling is not the keyword.
    return cell::type_of(v) == type::word && symbol::canonical(word::symbol_of(v)) == canonical[k];
}

// --- The walk ---------------------------------------------------------------------------

i32 Walk::tail() const { return series::abs_length_q(*block); }

// Returning unset! at the tail lets readers that test only the type, such as take_integer and
// take_block, fail cleanly without checking more() first.
Cell Walk::peek() const {
    if (pos >= tail()) return cell::make(type::unset, 0, 0, 0);
    return *block::rs_abs_at(*block, pos);
}

void Walk::invalid() const { throw_draw_error(*block, pos); }
void Walk::invalid_at(i32 p) const { throw_draw_error(*block, p); }

// The error carries a copy of the block cell with its index moved to the bad value. When silent,
// the abandon throw happens first and no error is made.
void throw_draw_error(const Cell& block, i32 position) {
    if (silent()) system_throw(abandon_code);
    Cell at = block;
    at.data1 = u32(position);
    fire(ErrorId::script_draw_invalid, at);
}

void throw_no_memory() {
    if (silent()) system_throw(abandon_code);
    fire(ErrorId::internal_no_memory);
}

void throw_draw_infinite(const Cell& block) {
    if (silent()) system_throw(abandon_code);
    fire(ErrorId::script_draw_infinite, block);
}

// The block is pushed onto the data stack and read by index, because commands may move its buffer.
// The cycle check runs before the guard is pushed: a series already on the cycle stack means the
// block lies inside itself.
void parse_draw(DrawCtx& ctx, const Cell& given, bool catch_) {
    stack::Mark mark;
    Cell* blk = stack::push(given);
    const Node series = cycles::identity(*blk);
    if (cycles::find(series)) throw_draw_infinite(*blk);
    cycles::Guard guard(series);
    // The walk starts at the block's own index, so a block positioned past its head is walked from
    // there.
    Walk w{ctx, blk, cell::head_index(*blk), catch_};
    while (w.more()) {
        const Cell v = w.peek();
        switch (cell::type_of(v)) {
        case type::word: {
            // An unknown word raises before pos moves, so the error points at that word.
            const auto found = commands.find(symbol::canonical(word::symbol_of(v)));
            if (found == commands.end()) w.invalid();
            w.pos++;
            // Clearing before and after each command limits a non-finite argument to the command
            // that read it; begin_op refuses to paint while the flag is set.
            ctx.nonfinite = false;
            found->second(w);
            ctx.nonfinite = false;
            break;
        }
        case type::set_word: {
            // The word keeps the block at the command that follows, whose
            // arguments a program may change in place between frames.
            w.pos++;
            Cell at = *w.block;
            // The index is the value after the set-word: a set-word at 3 stores the block at 4.
            at.data1 = u32(w.pos);
            Cell target = v;
            context::set(target, at);
            break;
        }
        case type::block:
            w.pos++;
            // The nested block shares the context, so state that its commands change stays changed
            // after it ends.
            parse_draw(ctx, v, catch_);
            break;
        default: w.invalid();
        }
    }
}

// --- Argument readers ---------------------------------------------------------------------

bool point_of(const Cell& v, Vec2& p) {
    switch (cell::type_of(v)) {
    case type::pair: p = {double(i32(v.data2)), double(i32(v.data3))}; return true;
    case type::point2D: p = {point::get(v, 0), point::get(v, 1)}; return true;
    default: return false;
    }
}

bool number_of(const Cell& v, double& n, bool percent) {
    switch (cell::type_of(v)) {
    // An integer is read from data2 as a signed 32-bit value. A percent is accepted only when the
    // caller allows it, and otherwise fails like any other type.
    case type::integer: n = i32(v.data2); return true;
    case type::float_: n = cell::get_float(v); return true;
    case type::percent:
        if (!percent) return false;
        n = cell::get_float(v);
        return true;
    default: return false;
    }
}

bool colour_of(const Cell& v, uint32_t& colour) {
    Cell c = v;
    // A word is followed one level only: if its value is another word, the result is no colour.
    if (cell::type_of(c) == type::word) {
        const Cell* held = value_of_word(c);
        if (!held) return false;
        c = *held;
    }
    if (cell::type_of(c) != type::tuple) return false;
    colour = tuple_to_colorref(c);
    return true;
}

bool object_of(const Cell& v, Cell& out) {
    Cell c = v;
    if (cell::type_of(c) == type::word) {
        const Cell* held = value_of_word(c);
        if (!held) return false;
        c = *held;
    }
    if (cell::type_of(c) != type::object) return false;
    out = c;
    return true;
}

bool image_of(const Cell& v, Cell& out) {
    Cell c = v;
    if (cell::type_of(c) == type::word) {
        const Cell* held = value_of_word(c);
        if (!held) return false;
        c = *held;
    }
    if (cell::type_of(c) != type::image) return false;
    out = c;
    return true;
}

bool take_point(Walk& w, Vec2& p) {
    if (!w.more() || !point_of(w.peek(), p)) return false;
    // A non-finite point is still consumed, so the command reads the rest of its arguments and
    // only its painting is skipped.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) w.ctx.nonfinite = true;
    w.pos++;
    return true;
}

Vec2 need_point(Walk& w) {
    Vec2 p;
    if (!take_point(w, p)) w.invalid();
    return p;
}

bool take_number(Walk& w, double& n, bool percent) {
    if (!w.more() || !number_of(w.peek(), n, percent)) return false;
    if (!std::isfinite(n)) w.ctx.nonfinite = true;
    w.pos++;
    return true;
}

double need_number(Walk& w, bool percent) {
    double n = 0;
    if (!take_number(w, n, percent)) w.invalid();
    return n;
}

bool take_integer(Walk& w, int32_t& n) {
    const Cell v = w.peek();
    // No more() test here: at the tail, peek gives unset!, which fails the type test.
    if (cell::type_of(v) != type::integer) return false;
    n = i32(v.data2);
    w.pos++;
    return true;
}

int32_t need_integer(Walk& w) {
    int32_t n = 0;
    if (!take_integer(w, n)) w.invalid();
    return n;
}

bool take_colour(Walk& w, uint32_t& c) {
    if (!w.more() || !colour_of(w.peek(), c)) return false;
    w.pos++;
    return true;
}

uint32_t need_colour(Walk& w) {
    uint32_t c = 0;
    if (!take_colour(w, c)) w.invalid();
    return c;
}

bool take_keyword(Walk& w, int32_t k) {
    if (!w.more() || !is_keyword(w.peek(), k)) return false;
    w.pos++;
    return true;
}

bool take_block(Walk& w, Cell& b) {
    const Cell v = w.peek();
    if (cell::type_of(v) != type::block) return false;
    b = v;
    w.pos++;
    return true;
}

Cell need_block(Walk& w) {
    Cell b;
    if (!take_block(w, b)) w.invalid();
    return b;
}

}  // namespace oru::gui::draw
