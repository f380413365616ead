// Comparison, logic and math natives; see natives_math.h. The table of
// slots is at the bottom.
#include "interpreter/natives_math.h"

#include "runtime/actions.h"
#include "interpreter/natives.h"
#include "interpreter/natives_shared.h"
#include "runtime/stack.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/fire.h"
#include "runtime/system.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace oru::natives {

namespace {

// Used by tangent to spot exact plus or minus pi/2, and by arctangent2 to turn radians into
// degrees.
constexpr double pi = 3.141592653589793;
// sine and cosine results below this magnitude are the residue of an angle
// that should give 0 (cosine 90): they become 0.0.
constexpr double flush_below = 2.220446049250313e-16;

// A refinement counts as given when the array exists and its entry is zero or more. A null array
// means no refinement was given.
inline bool used(const i32* refinements, int i) { return refinements && refinements[i] >= 0; }

// These helpers write the result over the first argument cell.
inline void set_logic(bool b) { *stack::arguments = logic::make(b); }
inline void set_integer(i32 n) { *stack::arguments = cell::integer(n); }
inline void set_float(double d) { *stack::arguments = cell::float_(d); }

// A linear scan of the listed codes. An empty list always gives false.
bool one_of(u32 t, std::initializer_list<u32> types) {
    for (u32 x : types) if (x == t) return true;
    return false;
}

// These are the types that same_value_q compares by buffer and position, and that max and min
// accept besides scalars.
bool any_series_q(u32 t) {
    return one_of(t, {type::block, type::paren, type::hash, type::path, type::lit_path, type::set_path,
                      type::get_path, type::string, type::file, type::url, type::tag, type::email, type::ref,
                      type::binary, type::vector, type::image});
}
// These are the types that max and min accept besides series.
bool scalar_q(u32 t) {
    return one_of(t, {type::integer, type::float_, type::percent, type::money, type::char_, type::pair,
                      type::tuple, type::time, type::date, type::point2D, type::point3D});
}

// float!, percent! and time! keep a double in payload words 2-3.
bool double_q(u32 t) { return t == type::float_ || t == type::percent || t == type::time; }

// Reinterprets a payload word's bits as an IEEE single through memcpy, without a numeric
// conversion. zero_q uses it on point2D! and point3D! coordinates.
float float32_at(u32 w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

// tuple!: up to 12 bytes from payload word 1, the length in header bits 19-22.
bool tuple_zero_q(const Cell& v) {
    // The header field can hold up to 15, so the loop also stops at 12. For example, 1.2.0 has
    // length 3, bytes 1, 2 and 0, and is not zero. Bytes past the length are not read.
    const u32 len = (v.header >> 19) & 0xF;
    u8 bytes[12];
    std::memcpy(bytes, &v.data1, sizeof bytes);
    for (u32 i = 0; i < len && i < 12; ++i)
        if (bytes[i]) return false;
    return true;
}

// The comparison family: the logic outcome of compare with the native's code.
template <i32 Op>
u32 compare_native(bool, const i32*) {
    // Returning 0 reports no pending code to the caller.
    actions::compare_logic(Op);
    return 0;
}

// Sign of a number argument: -1, 0 or 1; a NaN gives 0.
i32 sign_of(const Cell& v) {
    const u32 t = cell::type_of(v);
    if (t == type::integer) {
        // The integer is the signed reading of payload word 2. (n > 0) - (n < 0) gives the sign
        // without branches: -5 gives 0 - 1 = -1.
        const i32 n = static_cast<i32>(v.data2);
        return (n > 0) - (n < 0);
    }
    // A NaN fails both comparisons and falls through to 0. A negative zero also gives 0.
    if (double_q(t)) {
        const double d = cell::get_float(v);
        return d > 0.0 ? 1 : d < 0.0 ? -1 : 0;
    }
    // The sign of money! is left to the money module.
    if (t == type::money) return money::sign(v);
    // Any other type is refused through expect_arg, naming the argument "number".
    expect_arg(v, "number");
}

// A float-valued native of one argument (integer!, float!, percent!).
template <double (*F)(double)>
u32 float_native(bool, const i32*) {
    // After to_float_arg, the argument is read as a double, and F's result replaces it in place.
    to_float_arg();
    set_float(F(cell::get_float(*stack::arguments)));
    return 0;
}

double log2_of(double x) { return std::log(x) / 0.6931471805599453; }
double log10_of(double x) { return std::log10(x); }
double loge_of(double x) { return std::log(x); }
// Computed as e raised to x through std::pow, not std::exp.
double exp_of(double x) { return std::pow(2.718281828459045, x); }
double sqrt_of(double x) { return std::sqrt(x); }

// For example, sin(pi) gives about 1.22e-16 and cos(pi/2) about 6.1e-17. Both are below
// flush_below and become 0.0.
double flush(double r) { return std::fabs(r) < flush_below ? 0.0 : r; }

}  // namespace

// ---------------------------------------------------------------------------
// Comparison and logic

u32 equal_q(bool c, const i32* r) { return compare_native<actions::op::equal>(c, r); }
// Each comparison native is compare_native instantiated with its actions::op code. Only the code
// differs between them.
u32 not_equal_q(bool c, const i32* r) { return compare_native<actions::op::not_equal>(c, r); }
u32 strict_equal_q(bool c, const i32* r) { return compare_native<actions::op::strict_equal>(c, r); }
u32 lesser_q(bool c, const i32* r) { return compare_native<actions::op::lesser>(c, r); }
u32 greater_q(bool c, const i32* r) { return compare_native<actions::op::greater>(c, r); }
u32 lesser_or_equal_q(bool c, const i32* r) { return compare_native<actions::op::lesser_equal>(c, r); }
u32 greater_or_equal_q(bool c, const i32* r) { return compare_native<actions::op::greater_equal>(c, r); }

// Tests identity rather than equality. Values of different types are never the same. For each
// type, the chosen payload words must match bit for bit.
bool same_value_q(Cell* value1, Cell* value2) {
    const u32 t = cell::type_of(*value1);
    if (t != cell::type_of(*value2)) return false;
    const Cell& a = *value1;
    const Cell& b = *value2;
    switch (t) {
    // These types are identified by payload word 1 alone.
    case type::datatype: case type::logic: case type::object:
        return a.data1 == b.data1;
    // These types are identified by payload word 2 alone.
    case type::char_: case type::integer: case type::bitset:
        return a.data2 == b.data2;
    // The double, or the pair's two coordinates, sits in words 2 and 3. Because bits are compared,
    // 0.0 and -0.0 are not the same, while NaNs with equal bits are.
    case type::float_: case type::percent: case type::pair: case type::time:
        return a.data2 == b.data2 && a.data3 == b.data3;
    case type::tuple:
        // Both the header length field and the bytes must match. So 1.2 and 1.2.0 are never the
        // same, even if compare finds them equal.
        return ((a.header ^ b.header) & (0xFu << 19)) == 0 && actions::compare_raw(value1, value2, actions::op::equal) == 0;
    case type::none: case type::unset:
        return true;
    case type::money:
        // money! is left to the money comparison with the op::same code.
        return actions::compare_raw(value1, value2, actions::op::same) == 0;
    // point2D! coordinates are in words 1 and 2. point3D! falls through to the default and
    // compares all three payload words.
    case type::native: case type::action: case type::point2D:
        return a.data1 == b.data1 && a.data2 == b.data2;
    case type::op:
        return a.data2 == b.data2 && a.data3 == b.data3;
    default:
        // Series: the same position in the same buffer.
        if (any_series_q(t)) return a.data1 == b.data1 && cell::node(a) == cell::node(b);
        return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3;
    }
}

u32 same_q(bool, const i32*) {
    Cell* args = stack::arguments;
    // Compares the first two argument cells. The logic result then overwrites the first.
    const bool r = same_value_q(&args[0], &args[1]);
    set_logic(r);
    return 0;
}

u32 not_(bool, const i32*) {
    // The result is the inverse of logic::truth of the argument.
    set_logic(!logic::truth(*stack::arguments));
    return 0;
}

namespace {
// Each argument must be a scalar or a series, or expect_arg names it value1 or value2. The choice
// of the result is left to max_min.
u32 max_min_native(bool max_q) {
    const Cell* args = stack::arguments;
    if (!scalar_q(cell::type_of(args[0])) && !any_series_q(cell::type_of(args[0]))) expect_arg(args[0], "value1");
    if (!scalar_q(cell::type_of(args[1])) && !any_series_q(cell::type_of(args[1]))) expect_arg(args[1], "value2");
    max_min(max_q);
    return 0;
}
}  // namespace

// max and min differ only in the flag passed to max_min_native.
u32 max(bool, const i32*) { return max_min_native(true); }
u32 min(bool, const i32*) { return max_min_native(false); }

// ---------------------------------------------------------------------------
// Number tests

u32 negative_q(bool, const i32*) {
    // sign_of refuses a non-number. A NaN gives 0, so it is neither negative nor positive.
    set_logic(sign_of(*stack::arguments) < 0);
    return 0;
}

u32 positive_q(bool, const i32*) {
    set_logic(sign_of(*stack::arguments) > 0);
    return 0;
}

// The result is the integer -1, 0 or 1.
u32 sign_q(bool, const i32*) {
    set_integer(sign_of(*stack::arguments));
    return 0;
}

u32 zero_q(bool, const i32*) {
    const Cell v = *stack::arguments;
    bool r;
    switch (cell::type_of(v)) {
    // char! and integer! keep their value in word 2.
    case type::char_: case type::integer: r = v.data2 == 0; break;
    // Since -0.0 == 0.0, a negative zero counts as zero. A NaN does not.
    case type::float_: case type::percent: case type::time: r = cell::get_float(v) == 0.0; break;
    // A pair! is zero only when both coordinates in words 2 and 3 are 0.
    case type::pair: r = v.data2 == 0 && v.data3 == 0; break;
    // The coordinates are compared as singles, so -0.0f also counts as zero.
    case type::point2D: r = float32_at(v.data1) == 0.0f && float32_at(v.data2) == 0.0f; break;
    case type::point3D:
        r = float32_at(v.data1) == 0.0f && float32_at(v.data2) == 0.0f && float32_at(v.data3) == 0.0f;
        break;
    case type::tuple: r = tuple_zero_q(v); break;
    case type::money: r = money::zero_q(v); break;
    default: expect_arg(v, "value");
    }
    set_logic(r);
    return 0;
}

u32 NaN_q(bool, const i32*) {
    const Cell v = *stack::arguments;
    const u32 t = cell::type_of(v);
    // Only integer!, float! and percent! are accepted. time! is refused here, although sign_of
    // takes it.
    if (t != type::integer && t != type::float_ && t != type::percent) expect_arg(v, "value");
    // An integer is never NaN. The && skips reading a double from it.
    set_logic(t != type::integer && std::isnan(cell::get_float(v)));
    return 0;
}

// ---------------------------------------------------------------------------
// shift

i32 shift_value(i32 data, i32 bits, bool left, bool logical) {
    // A negative count acts as 0.
    const i32 n = bits < 0 ? 0 : bits;
    const u32 u = static_cast<u32>(data);
    // The shift is done on the unsigned form so that it is defined in C++. Counts above 31 give 0.
    // For example, 1 shifted left 31 gives -2147483648.
    if (left) return n > 31 ? 0 : static_cast<i32>(u << n);
    // A logical shift fills with zeros. For example, -1 shifted right 28 gives 0xFFFFFFFF >> 28 =
    // 15.
    if (logical) return n > 31 ? 0 : static_cast<i32>(u >> n);
    // An arithmetic shift of more than 31 leaves only the sign: -1 for a negative value, else 0.
    if (n > 31) return data < 0 ? -1 : 0;
    return data >> n;  // arithmetic: sign fill (defined since C++20)
}

u32 shift(bool, const i32* refinements) {
    const Cell* args = stack::arguments;
    // Refinement 0 selects a left shift and refinement 1 a logical one. When left is set, the
    // logical flag is not looked at.
    set_integer(shift_value(static_cast<i32>(args[0].data2), static_cast<i32>(args[1].data2), used(refinements, 0),
                            used(refinements, 1)));
    return 0;
}

// ---------------------------------------------------------------------------
// Trigonometry, logarithms, roots

u32 sine(bool, const i32* refinements) {
    // trig_arg receives the refinement flag and the code 2, which sine passes as arcsine passes 2
    // to arc_result. The result is read from the argument cell afterward.
    trig_arg(used(refinements, 0), 2);
    set_float(flush(std::sin(cell::get_float(*stack::arguments))));
    return 0;
}

u32 cosine(bool, const i32* refinements) {
    trig_arg(used(refinements, 0), 1);
    set_float(flush(std::cos(cell::get_float(*stack::arguments))));
    return 0;
}

u32 tangent(bool, const i32* refinements) {
    trig_arg(used(refinements, 0), 0);
    // trig_arg has left the angle in the argument cell as a double.
    const double x = cell::get_float(*stack::arguments);
    const double inf = std::numeric_limits<double>::infinity();
    // Only the exact double nearest pi/2 matches. std::tan of it gives about 1.633e16, not an
    // infinity, which is why it is checked first.
    set_float(x == pi / 2.0 ? inf : x == pi / -2.0 ? -inf : std::tan(x));
    return 0;
}

u32 arcsine(bool, const i32* refinements) {
    // arc_result does the whole computation and sets the result. The code 2, 1 or 0 tells the
    // three arc natives apart.
    arc_result(used(refinements, 0), 2);
    return 0;
}
u32 arccosine(bool, const i32* refinements) {
    arc_result(used(refinements, 0), 1);
    return 0;
}
u32 arctangent(bool, const i32* refinements) {
    arc_result(used(refinements, 0), 0);
    return 0;
}

u32 arctangent2(bool, const i32* refinements) {
    const Cell* args = stack::arguments;
    // An integer is read as the signed value of word 2. Every other type is read with get_float.
    auto number = [](const Cell& v) {
        return cell::type_of(v) == type::integer ? static_cast<double>(static_cast<i32>(v.data2)) : cell::get_float(v);
    };
    // The first argument is y and the second x. For example, 1 and 1 give 0.7853981633974483
    // radians.
    double r = std::atan2(number(args[0]), number(args[1]));
    // Without refinement 0 the result is in degrees, so 1 and 1 give 45.0.
    if (!used(refinements, 0)) r = r * 180.0 / pi;
    set_float(r);
    return 0;
}

// The logarithm, exp and root natives are float_native over the helpers above, one function each.
u32 log_2(bool c, const i32* r) { return float_native<log2_of>(c, r); }
u32 log_10(bool c, const i32* r) { return float_native<log10_of>(c, r); }
u32 log_e(bool c, const i32* r) { return float_native<loge_of>(c, r); }
u32 exp(bool c, const i32* r) { return float_native<exp_of>(c, r); }
u32 square_root(bool c, const i32* r) { return float_native<sqrt_of>(c, r); }

}  // namespace oru::natives

namespace oru::natives_math {

// Pairs each native routine with its slot in the native table, and hands the whole list to
// provide_all.
void register_all() {
    using namespace natives;
    // ORDER NATIVES: the slots are named in natives.h.
    constexpr Provided entries[] = {
        {slot::equal_q, equal_q},
        {slot::not_equal_q, not_equal_q},
        {slot::strict_equal_q, strict_equal_q},
        {slot::lesser_q, lesser_q},
        {slot::greater_q, greater_q},
        {slot::lesser_or_equal_q, lesser_or_equal_q},
        {slot::greater_or_equal_q, greater_or_equal_q},
        {slot::same_q, same_q},
        {slot::not_, not_},
        {slot::max, natives::max},
        {slot::min, natives::min},
        {slot::negative_q, negative_q},
        {slot::positive_q, positive_q},
        {slot::sign_q, sign_q},
        {slot::zero_q, zero_q},
        {slot::NaN_q, NaN_q},
        {slot::shift, shift},
        {slot::sine, sine},
        {slot::cosine, cosine},
        {slot::tangent, tangent},
        {slot::arcsine, arcsine},
        {slot::arccosine, arccosine},
        {slot::arctangent, arctangent},
        {slot::arctangent2, arctangent2},
        {slot::log_2, log_2},
        {slot::log_10, log_10},
        {slot::log_e, log_e},
        {slot::exp, natives::exp},
        {slot::square_root, square_root},
    };
    provide_all(entries);
}

}  // namespace oru::natives_math
