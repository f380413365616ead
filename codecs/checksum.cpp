// CRC-32 and Adler-32 over byte runs (see checksum.h).
//
// CRC-32 by table: crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8) per byte.
// The bulk loop takes eight bytes at a time: table k holds the effect of a
// byte followed by k zero bytes, so the eight lookups of one step are
// independent and their xor is the register after all eight bytes (slicing
// by eight).
//
// CRC-32 by carry-less multiplication folds 64 bytes at a time into four
// 128-bit lanes: a lane X followed by d more bits stands for X x^d, and
// multiplying its two 64-bit halves by x^(d+32) and x^(d-32) modulo the
// polynomial (in the bit-reflected order the CRC uses, hence the constants
// shifted by one) gives a 128-bit value with the same remainder at the next
// lane's place. The last lane is reduced to 64 bits, then to 32 by Barrett
// reduction (mu = x^64 / P). The constants are computed here from the
// polynomial. The road exists only on x86-64, chosen at start-up when the
// processor has PCLMULQDQ and SSE4.1; the bytes past the last 16-byte step
// go by table.
//
// Adler-32: a = 1 + sum of bytes, b = sum of the successive a, both modulo
// 65521. The sums are reduced once per block of 3854 bytes: from a, b below
// 65521, b after L bytes is at most 65520 * (L + 1) + 255 * L * (L + 1) / 2,
// which for L = 3854 is 2146894275, still below 2^31.
#include "codecs/checksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace oru::checksum {
namespace {

using Tables = std::array<std::array<u32, 256>, 8>;

constexpr Tables make_tables() {
    Tables t{};
    for (u32 k = 0; k < 256; k++) {
        u32 c = k;
        for (int i = 0; i < 8; i++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][k] = c;
    }
    for (u32 k = 0; k < 256; k++)
        for (int s = 1; s < 8; s++) t[s][k] = (t[s - 1][k] >> 8) ^ t[0][t[s - 1][k] & 0xFF];
    return t;
}

constexpr Tables tables = make_tables();

inline u32 load_le32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;   // x86-64 is little-endian
}

constexpr u32 adler_mod = 65521;
constexpr size_t adler_block = 3854;

// --- CRC-32 constants: x^n mod P, bit-reflected, shifted left by one -------

constexpr u64 polynomial = 0x104C11DB7;  // x^32 + ... + 1, normal order

constexpr u64 reflect(u64 v, int bits) {
    u64 r = 0;
    for (int i = 0; i < bits; i++)
        if (v & (u64{1} << i)) r |= u64{1} << (bits - 1 - i);
    return r;
}

constexpr u64 x_power_mod(int n) {
    u64 r = 1;
    for (int i = 0; i < n; i++) {
        r <<= 1;
        if (r & (u64{1} << 32)) r ^= polynomial;
    }
    return r;
}

constexpr u64 fold_constant(int n) { return reflect(x_power_mod(n), 32) << 1; }

// floor(x^64 / P), by long division over GF(2).
constexpr u64 barrett_mu() {
    u64 q = 0;
    unsigned __int128 a = static_cast<unsigned __int128>(1) << 64;
    for (int s = 32; s >= 0; s--) {
        if (a & (static_cast<unsigned __int128>(1) << (s + 32))) {
            q |= u64{1} << s;
            a ^= static_cast<unsigned __int128>(polynomial) << s;
        }
    }
    return q;
}

constexpr u64 k1 = fold_constant(4 * 128 + 32), k2 = fold_constant(4 * 128 - 32);
constexpr u64 k3 = fold_constant(128 + 32), k4 = fold_constant(128 - 32);
constexpr u64 k5 = fold_constant(64);
constexpr u64 mu = reflect(barrett_mu(), 33), poly = reflect(polynomial, 33);
static_assert(k1 == 0x154442bd4 && k4 == 0x0ccaa009e && mu == 0x1F7011641 && poly == 0x1DB710641);

#if defined(__x86_64__)

#define ORU_CLMUL __attribute__((target("pclmul,sse4.1")))

ORU_CLMUL inline __m128i load(const u8* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// The lane's two halves times the constants' halves, on top of `next`.
ORU_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

ORU_CLMUL u32 crc32_clmul(u32 c, const u8* p, size_t n) {
    // n >= 64 and a multiple of 16; c is the register (not inverted).
    const __m128i k1k2 = _mm_set_epi64x(static_cast<long long>(k2), static_cast<long long>(k1));
    const __m128i k3k4 = _mm_set_epi64x(static_cast<long long>(k4), static_cast<long long>(k3));
    const __m128i k5k0 = _mm_set_epi64x(0, static_cast<long long>(k5));
    const __m128i poly_mu = _mm_set_epi64x(static_cast<long long>(mu), static_cast<long long>(poly));
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = fold(x0, k1k2, load(p));
        x1 = fold(x1, k1k2, load(p + 16));
        x2 = fold(x2, k1k2, load(p + 32));
        x3 = fold(x3, k1k2, load(p + 48));
        p += 64;
        n -= 64;
    }
    __m128i x = fold(x0, k3k4, x1);
    x = fold(x, k3k4, x2);
    x = fold(x, k3k4, x3);
    while (n >= 16) {
        x = fold(x, k3k4, load(p));
        p += 16;
        n -= 16;
    }
    // 128 bits to 96, to 64, then Barrett to 32.
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k3k4, 0x10), _mm_srli_si128(x, 8));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k5k0, 0x00), _mm_srli_si128(x, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly_mu, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly_mu, 0x00);
    return static_cast<u32>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool detect_clmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#else

u32 crc32_clmul(u32 c, const u8*, size_t) { return c; }
bool detect_clmul() { return false; }

#endif

const bool has_clmul = detect_clmul();

// Runs shorter than this go by table: the folding's set-up and final
// reduction cost more than the table takes for them.
constexpr size_t carryless_least = 64;

}  // namespace

const u32* crc32_table() { return tables[0].data(); }

bool crc32_carryless() { return has_clmul; }

u32 crc32(u32 running, const u8* p, size_t n) {
    if (!has_clmul || n < carryless_least) return crc32_by_table(running, p, n);
    const size_t bulk = n & ~size_t{15};
    const u32 c = crc32_clmul(~running, p, bulk);
    return crc32_by_table(~c, p + bulk, n - bulk);
}

u32 crc32_by_table(u32 running, const u8* p, size_t n) {
    u32 c = ~running;
    while (n >= 8) {
        u32 lo = load_le32(p) ^ c;
        u32 hi = load_le32(p + 4);
        c = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^
            tables[4][lo >> 24] ^ tables[3][hi & 0xFF] ^ tables[2][(hi >> 8) & 0xFF] ^
            tables[1][(hi >> 16) & 0xFF] ^ tables[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = tables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

u32 adler32(u32 running, const u8* p, size_t n) {
    u32 a = running & 0xFFFF;
    u32 b = running >> 16;
    while (n > 0) {
        size_t len = n < adler_block ? n : adler_block;
        n -= len;
        for (; len >= 16; len -= 16, p += 16) {
            for (int i = 0; i < 16; i++) {
                a += p[i];
                b += a;
            }
        }
        while (len--) {
            a += *p++;
            b += a;
        }
        a %= adler_mod;
        b %= adler_mod;
    }
    return b << 16 | a;
}

}  // namespace oru::checksum
