// Matching over the parse input: the literal match of one value, datatype
// tests, the fast repetition of a plain value and the search of `to` and
// `thru`, for block-like, string and binary inputs.
//
// The loops over string and binary buffers read the units through one
// buffer address taken at their start: nothing inside them allocates. They
// never read a unit at or past the end index (the tail, or the /part limit
// on the first input level). Items of block-like inputs are compared through
// the compare action, which may allocate, so those loops fetch each item
// again from its index.
#include "interpreter/parse_engine.h"

#include "codecs/lexer.h"
#include "runtime/actions.h"
#include "runtime/datatypes/bitset.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/fire.h"
#include "runtime/registry.h"
#include "runtime/unicode.h"

#include <cctype>
#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <vector>

namespace oru::parse {

namespace {

inline u32 fold(u32 c) { return unicode::case_fold(c, false); }

// A string-family value (not tag!): matched as text.
inline bool text_value_q(u32 t) { return series::string_like_q(t) && t != type::tag; }

// The units of a series from its buffer's first unit; valid until the next
// allocation.
struct Units {
    const u8* p;
    u32 unit;
    u32 at(i32 i) const { return string::get_char(p + static_cast<size_t>(i) * unit, unit); }
};
Units units_of(const Cell& s) {
    SeriesBuffer* b = series::buffer_of(s);
    return {b->head_ptr(), b->unit()};
}

// A bitset's bits: a code point beyond them answers the complement flag.
struct Bits {
    const u8* p;
    u64 bytes;
    bool complement;
    bool test(u32 cp) const { return bitset::test(p, bytes, complement, cp); }
};
Bits bits_of(const Cell& bits) {
    SeriesBuffer* b = series::buffer_of(bits);
    return {b->head_ptr(), b->tail - b->head, (b->flags & bitset::complement_flag) != 0};
}

// Units of a series value from its head to its tail.
i32 rest_of(const Cell& v) {
    const i32 n = series::abs_length_q(v) - cell::head_index(v);
    return n > 0 ? n : 0;
}

// The bytes a string or binary value stands for when matched against a
// binary input: a binary's own bytes, a string's UTF-8.
std::string bytes_of(const Cell& v) {
    std::string out;
    const i32 n = rest_of(v);
    const Units u = units_of(v);
    const i32 head = cell::head_index(v);
    if (cell::type_of(v) == type::binary) {
        out.assign(reinterpret_cast<const char*>(u.p) + head, static_cast<size_t>(n));
        return out;
    }
    for (i32 i = 0; i < n; i++) {
        u8 b[4];
        const int k = unicode::encode_utf8_char(u.at(head + i), b);
        out.append(reinterpret_cast<const char*>(b), static_cast<size_t>(k > 0 ? k : 0));
    }
    return out;
}

// The units a value matches at position i of a string input (end: the end
// index), or -1.
i32 text_match(const Cell& input, i32 i, i32 end, const Cell& v, i32 op) {
    const i32 avail = end - i;
    if (avail <= 0) return -1;
    const u32 vt = cell::type_of(v);
    switch (vt) {
        case type::bitset: return bits_of(v).test(units_of(input).at(i)) ? 1 : -1;
        case type::char_: {
            u32 c = units_of(input).at(i), w = v.data2;
            if (op != 2) c = fold(c), w = fold(w);
            return c == w ? 1 : -1;
        }
        case type::binary: {
            const i32 l = rest_of(v);
            if (l > avail) return -1;
            const Units in = units_of(input);
            const u8* b = units_of(v).p + cell::head_index(v);
            for (i32 k = 0; k < l; k++)
                if (in.at(i + k) != b[k]) return -1;
            return l;
        }
        case type::tag: {
            const i32 l = rest_of(v);
            if (l + 2 > avail) return -1;
            Cell at = input;
            at.data1 = static_cast<u32>(i);
            return string::equal_q(at, v, op) ? l + 2 : -1;
        }
        default: {
            if (!text_value_q(vt)) return -1;
            const i32 l = rest_of(v);
            if (l > avail) return -1;
            Cell at = input;
            at.data1 = static_cast<u32>(i);
            return string::equal_q(at, v, op) ? l : -1;
        }
    }
}

// The bytes a value matches at position i of a binary input, or -1.
i32 bytes_match(const Cell& input, i32 i, i32 end, const Cell& v) {
    const i32 avail = end - i;
    if (avail <= 0) return -1;
    const u8* p = units_of(input).p + i;
    const u32 vt = cell::type_of(v);
    switch (vt) {
        case type::bitset: return bits_of(v).test(*p) ? 1 : -1;
        case type::char_:
        case type::integer: return v.data2 == *p ? 1 : -1;
        case type::binary: {
            const i32 l = rest_of(v);
            if (l > avail) return -1;
            return std::memcmp(p, units_of(v).p + cell::head_index(v), static_cast<size_t>(l)) == 0 ? l : -1;
        }
        default: {
            if (!series::string_like_q(vt)) return -1;
            const std::string b = bytes_of(v);
            const i32 l = static_cast<i32>(b.size());
            if (l > avail) return -1;
            return std::memcmp(units_of(input).p + i, b.data(), b.size()) == 0 ? l : -1;
        }
    }
}

// A character needs folding when some other code point folds with it: ASCII
// other than letters never does.
inline bool fold_needed(u32 w) { return w >= 128 || (w >= 'A' && w <= 'Z') || (w >= 'a' && w <= 'z'); }

// Case folding of the code points one byte holds, as tables: the loops over
// byte strings fold through them rather than a call per unit. `partner` is
// the other byte that folds alike (the byte itself when none does); a byte
// with more than one other (none in today's tables) is `crowded`, and its
// searches test every unit through the fold table.
struct ByteFolds {
    u32 fold[256];
    u8 partner[256];
    bool crowded[256];
};
const ByteFolds& byte_folds() {
    static const ByteFolds t = [] {
        ByteFolds f{};
        for (u32 c = 0; c < 256; c++) f.fold[c] = fold(c);
        for (u32 c = 0; c < 256; c++) {
            u32 others = 0;
            f.partner[c] = static_cast<u8>(c);
            for (u32 d = 0; d < 256; d++)
                if (d != c && f.fold[d] == f.fold[c]) f.partner[c] = static_cast<u8>(d), others++;
            f.crowded[c] = others > 1;
        }
        return f;
    }();
    return t;
}

// The first index from i up to stop (exclusive) whose byte is a or b; stop
// when none. Reads no byte at or past stop.
i32 find_either(const u8* p, i32 i, i32 stop, u8 a, u8 b) {
    if (a == b) {
        const void* hit = i < stop ? std::memchr(p + i, a, static_cast<size_t>(stop - i)) : nullptr;
        return hit ? static_cast<i32>(static_cast<const u8*>(hit) - p) : stop;
    }
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
    for (; i + 16 <= stop; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)));
        if (m) return i + std::countr_zero(static_cast<u32>(m));
    }
#endif
    for (; i < stop; i++)
        if (p[i] == a || p[i] == b) return i;
    return stop;
}

// The first index from i up to stop (exclusive) of a byte that folds to fw
// (a folded code point); stop when none.
i32 find_folded_byte(const u8* p, i32 i, i32 stop, u32 fw) {
    const ByteFolds& f = byte_folds();
    i32 first = -1;
    for (u32 c = 0; c < 256 && first < 0; c++)
        if (f.fold[c] == fw) first = static_cast<i32>(c);
    if (first < 0) return stop;
    if (!f.crowded[first]) return find_either(p, i, stop, static_cast<u8>(first), f.partner[first]);
    for (; i < stop; i++)
        if (f.fold[p[i]] == fw) return i;
    return stop;
}

// Units from i up to stop (exclusive) that equal w, or are in the bitset:
// the first that does not (`run`), or the first that does (`find`).
template <bool Run, class Test>
i32 scan_units(const Units& u, i32 i, i32 stop, Test test) {
    switch (u.unit) {
        case 1:
            for (; i < stop; i++)
                if (test(u.p[i]) != Run) return i;
            return stop;
        case 2:
            for (; i < stop; i++)
                if (test(string::get_char(u.p + static_cast<size_t>(i) * 2, 2)) != Run) return i;
            return stop;
        default:
            for (; i < stop; i++)
                if (test(string::get_char(u.p + static_cast<size_t>(i) * 4, 4)) != Run) return i;
            return stop;
    }
}

// Scans a string or binary input for a char! or bitset! value: with `run`
// the index of the first unit from i that does not match (at most stop),
// else the first that does (stop when none).
template <bool Run>
i32 scan(const Cell& input, i32 i, i32 stop, const Cell& v, bool folding) {
    // A position already past the stop (an edit or /part limit left it
    // there) has nothing to scan; memchr would take the negative size as huge.
    if (i >= stop) return i;
    const Units u = units_of(input);
    if (cell::type_of(v) == type::bitset) {
        const Bits b = bits_of(v);
        return scan_units<Run>(u, i, stop, [&](u32 c) { return b.test(c); });
    }
    const u32 w = v.data2;
    if (folding && fold_needed(w)) {
        const u32 fw = fold(w);
        if (u.unit == 1) {
            if (!Run) return find_folded_byte(u.p, i, stop, fw);
            const u32* table = byte_folds().fold;
            return scan_units<Run>(u, i, stop, [&](u32 c) { return table[c] == fw; });
        }
        return scan_units<Run>(u, i, stop, [&](u32 c) { return fold(c) == fw; });
    }
    if (!Run && u.unit == 1) {
        if (w > 255) return stop;
        const void* hit = std::memchr(u.p + i, static_cast<int>(w), static_cast<size_t>(stop - i));
        return hit ? static_cast<i32>(static_cast<const u8*>(hit) - u.p) : stop;
    }
    return scan_units<Run>(u, i, stop, [&](u32 c) { return c == w; });
}

}  // namespace

bool Engine::compare_item(i32 index, const Cell& v) {
    Cell item = *cell_at(*in, index);
    Cell rule = v;
    const u32 it = cell::type_of(item), vt = cell::type_of(rule);
    // Lit-words match words of their spelling: ignoring case (11), or only
    // the same symbol under /case (10).
    const i32 code = vt == type::lit_word || vt == type::lit_path ? (op == 2 ? 10 : 11) : op;
    if (it >= registry::table_types || !registry::entry(it, action::compare)) return false;
    return actions::compare(&item, &rule, code);
}

bool Engine::match_type(const Cell& v) {
    const bool dt = cell::type_of(v) == type::datatype;
    if (in_type() != type::binary) {
        const u32 t = cell::type_of(*cell_at(*in, idx()));
        return dt ? datatype::get(v) == t : typeset::member_q(v, t);
    }
    // A binary input holds source text: scan one value at the position.
    const i32 i = idx();
    const i32 n = end_index() - i;
    const Units u = units_of(*in);
    std::vector<u8> text(u.p + i, u.p + i + n);
    i32 consumed = 0;
    const i32 t = lexer::scan(nullptr, text.data(), n, lexer::Mode{.one = true, .load = false}, &consumed);
    if (t <= 0) return false;
    const bool ok = dt ? datatype::get(v) == static_cast<u32>(t) : typeset::member_q(v, static_cast<u32>(t));
    if (ok && consumed > 1) set_idx(i + (consumed < n ? consumed : n) - 1);  // the advance adds the last unit
    return ok;
}

bool Engine::match_here(const Cell& v) {
    const u32 it = in_type(), vt = cell::type_of(v);
    const i32 i = idx(), end = end_index();
    if (i >= end)
        return series::string_like_q(it) && (vt == type::string || vt == type::file || vt == type::url) &&
               rest_of(v) == 0;
    i32 n;
    if (it == type::binary) n = bytes_match(*in, i, end, v);
    else if (series::string_like_q(it)) n = text_match(*in, i, end, v, op);
    else n = compare_item(i, v) ? 1 : -1;
    if (n < 0) return false;
    set_idx(i + n);
    return true;
}

bool Engine::loop_value(const Cell& v, i32 min, i32 max) {
    const i32 i0 = idx(), end = end_index();
    const i32 r = end - i0;
    if (r <= 0 || r < min) return min == 0;
    const i32 cap = max < 0 ? INT32_MAX : max;
    const u32 it = in_type(), vt = cell::type_of(v);
    i32 count = 0, i = i0;
    if (series::string_like_q(it) || it == type::binary) {
        if (vt == type::char_ || vt == type::bitset) {
            const i32 stop = cap < r ? i0 + cap : end;
            i = scan<true>(*in, i0, stop, v, vt == type::char_ && op != 2 && it != type::binary);
            count = i - i0;
        } else if (series::string_like_q(vt) || vt == type::binary) {
            if (rest_of(v) == 0) return true;  // an empty value matches without counting
            while (count < cap && i < end) {
                const i32 n = it == type::binary ? bytes_match(*in, i, end, v) : text_match(*in, i, end, v, op);
                if (n <= 0) break;
                i += n;
                count++;
            }
        }
        // Any other value matches no unit.
    } else {
        while (count < cap && i < end && compare_item(i, v)) {
            i++;
            count++;
        }
    }
    set_idx(i);
    return count >= min;
}

i32 Engine::find_bytes(const Cell& v, i32 i0, i32 end, i32* length) const {
    const u32 vt = cell::type_of(v);
    if (in_type() == type::binary) {
        // Bytes against bytes: exact, whatever the comparison.
        if (i0 >= end || (vt != type::binary && !series::string_like_q(vt))) return no_search;
        const std::string b = bytes_of(v);
        if (b.empty()) return no_search;
        *length = static_cast<i32>(b.size());
        const u8* p = units_of(*in).p;
        const void* hit = memmem(p + i0, static_cast<size_t>(end - i0), b.data(), b.size());
        return hit ? static_cast<i32>(static_cast<const u8*>(hit) - p) : -1;
    }
    // Text against text, both of one byte a unit.
    if (!text_value_q(vt) || i0 >= end) return no_search;
    const i32 head = cell::head_index(v), l = rest_of(v);
    const Units n = units_of(v), u = units_of(*in);
    if (l < 1 || head < 0 || n.unit != 1 || u.unit != 1) return no_search;
    const u8* needle = n.p + head;
    *length = l;
    if (end - i0 < l) return -1;
    const ByteFolds& f = byte_folds();
    bool plain = op == 2;  // no folding, or a needle no other byte folds with
    if (!plain) {
        plain = true;
        for (i32 k = 0; k < l && plain; k++) plain = f.partner[needle[k]] == needle[k] && !f.crowded[needle[k]];
    }
    if (plain) {
        const void* hit = memmem(u.p + i0, static_cast<size_t>(end - i0), needle, static_cast<size_t>(l));
        return hit ? static_cast<i32>(static_cast<const u8*>(hit) - u.p) : -1;
    }
    const i32 last = end - l + 1;  // the last start that leaves room, plus one
    // Folding, with a punctuation byte in the needle (no case forms, and
    // rarer in text than letters, digits or spaces): memchr finds it, then
    // the whole needle is compared folded around it.
    i32 j = 0;
    while (j < l && !(std::ispunct(needle[j]) && f.partner[needle[j]] == needle[j] && !f.crowded[needle[j]])) j++;
    if (j < l) {
        for (i32 p = i0; p < last; p++) {
            const void* hit = std::memchr(u.p + p + j, needle[j], static_cast<size_t>(last - p));
            if (!hit) break;
            p = static_cast<i32>(static_cast<const u8*>(hit) - u.p) - j;
            i32 k = 0;
            while (k < l && f.fold[u.p[p + k]] == f.fold[needle[k]]) k++;
            if (k == l) return p;
        }
        return -1;
    }
    // Else the first byte's case forms, then the rest compared folded.
    const u8 c0 = needle[0];
    for (i32 p = i0; p < last; p++) {
        if (f.crowded[c0]) {
            while (p < last && f.fold[u.p[p]] != f.fold[c0]) p++;
        } else {
            p = find_either(u.p, p, last, c0, f.partner[c0]);
        }
        if (p >= last) break;
        i32 k = 1;
        while (k < l && f.fold[u.p[p + k]] == f.fold[needle[k]]) k++;
        if (k == l) return p;
    }
    return -1;
}

bool Engine::find_value(const Cell& v, i32* start) {
    const i32 i0 = idx(), end = end_index();
    const u32 it = in_type(), vt = cell::type_of(v);
    if (!series::string_like_q(it) && it != type::binary) {
        for (i32 p = i0; p < end; p++) {
            if (compare_item(p, v)) {
                *start = p;
                set_idx(p + 1);
                return true;
            }
        }
        return false;
    }
    if (!series::string_like_q(vt) && vt != type::binary && vt != type::char_ && vt != type::bitset)
        oru::fire(ErrorId::script_parse_rule, v);
    if (vt == type::char_ || vt == type::bitset) {
        const i32 p = scan<false>(*in, i0, end, v, vt == type::char_ && op != 2 && it != type::binary);
        if (p >= end) return false;
        *start = p;
        set_idx(p + 1);
        return true;
    }
    const bool binary = it == type::binary;
    if (i32 n = 0, at = find_bytes(v, i0, end, &n); at != no_search) {
        if (at < 0) return false;
        *start = at;
        set_idx(at + n);
        return true;
    }
    const i32 l = binary ? static_cast<i32>(bytes_of(v).size()) : rest_of(v) + (vt == type::tag ? 2 : 0);
    // Positions whose first unit cannot begin a match are passed over.
    const bool text_first = !binary && l > 0 && vt != type::binary;
    const u32 first = text_first ? (vt == type::tag ? '<' : units_of(v).at(cell::head_index(v))) : 0;
    const bool folding = op != 2;
    const u32 folded_first = fold(first);
    for (i32 p = i0; p + l <= end; p++) {
        if (text_first) {
            const u32 c = units_of(*in).at(p);
            if (c != first && !(folding && fold(c) == folded_first)) continue;
        }
        const i32 n = binary ? bytes_match(*in, p, end, v) : text_match(*in, p, end, v, op);
        if (n >= 0) {
            *start = p;
            set_idx(p + n);
            return true;
        }
    }
    return false;
}

}  // namespace oru::parse
