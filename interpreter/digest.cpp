// The TCP checksum, digests through OpenSSL and HMAC; see digest.h.
#include "interpreter/digest.h"

#include "runtime/fire.h"
#include "runtime/platform/shared_library.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace oru::digest {

namespace {

// --- Digests -------------------------------------------------------------------

#define ORU_CRYPTO_FUNCTIONS(X)                                                                              \
    X(EVP_md5) X(EVP_sha1) X(EVP_sha256) X(EVP_sha384) X(EVP_sha512) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) \
    X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex)
ORU_CRYPTO_FUNCTIONS(ORU_LIBRARY_POINTER)

// libcrypto is loaded at the first digest (runtime/platform/shared_library.h):
// most runs compute none, and loading it costs every start.
bool crypto_loaded() {
    // A function-local static, so the load is tried once, at the first call; a failed load stays
    // failed, and each later digest raises internal/feature-na.
    static const bool loaded = platform::load_library("libcrypto.so.3", {ORU_CRYPTO_FUNCTIONS(ORU_LIBRARY_SYMBOL)});
    return loaded;
}

// The library check comes before the code check, so without libcrypto even a code with no digest
// (tcp, crc32) raises internal/feature-na rather than script/invalid-arg.
const EVP_MD* digest_of(i32 code) {
    if (!crypto_loaded()) fire(ErrorId::internal_feature_na);
    switch (code) {
        case algorithm::md5: return EVP_md5();
        case algorithm::sha1: return EVP_sha1();
        case algorithm::sha256: return EVP_sha256();
        case algorithm::sha384: return EVP_sha384();
        case algorithm::sha512: return EVP_sha512();
        default: fire(ErrorId::script_invalid_arg, cell::integer(code));
    }
}

struct FreeContext {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A digest over two runs, one after the other.
void digest_two(i32 code, const u8* a, size_t an, const u8* b, size_t bn, u8* out) {
    const EVP_MD* md = digest_of(code);
    std::unique_ptr<EVP_MD_CTX, FreeContext> ctx(EVP_MD_CTX_new());
    unsigned int written = 0;
    // An empty run is not passed to EVP_DigestUpdate, so hash's null second run is never read; the
    // written length must also match digest_length, so a size other than the table's raises.
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        (an && EVP_DigestUpdate(ctx.get(), a, an) != 1) || (bn && EVP_DigestUpdate(ctx.get(), b, bn) != 1) ||
        EVP_DigestFinal_ex(ctx.get(), out, &written) != 1 || static_cast<i32>(written) != digest_length(code))
        fire(ErrorId::internal_feature_na);
}

}  // namespace

i32 digest_length(i32 code) {
    switch (code) {
        case algorithm::md5: return 16;
        case algorithm::sha1: return 20;
        case algorithm::sha256: return 32;
        case algorithm::sha384: return 48;
        case algorithm::sha512: return 64;
        default: return 0;
    }
}

// Any code other than sha384 and sha512 gets 64, tcp and crc32 included; hmac has already raised
// for those before this value is used.
i32 block_size(i32 code) { return code == algorithm::sha384 || code == algorithm::sha512 ? 128 : 64; }

u32 tcp(const u8* p, size_t n) {
    // A 64-bit sum: 32 bits overflow past 128 KiB of data.
    u64 sum = 0;
    size_t i = 0;
    // Bytes are paired big-endian: 01 02 03 sums 0x0102 + 0x0300 = 0x0402, and the result is
    // ~0x0402 & 0xFFFF = 0xFBFD.
    for (; i + 1 < n; i += 2) sum += static_cast<u32>(p[i]) << 8 | p[i + 1];
    if (i < n) sum += static_cast<u32>(p[i]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return ~static_cast<u32>(sum) & 0xFFFF;
}

void hash(const u8* p, size_t n, i32 code, u8* out) { digest_two(code, p, n, nullptr, 0, out); }

void hmac(const u8* p, size_t n, const u8* key, size_t key_length, i32 code, u8* out) {
    const size_t block = static_cast<size_t>(block_size(code));
    const size_t length = static_cast<size_t>(digest_length(code));
    if (!length) digest_of(code);  // raises for a code without a digest
    u8 short_key[max_digest];
    // The key's digest replaces it, so key_length drops to at most 64, within the block: a
    // 100-byte key under sha256 becomes 32 bytes.
    if (key_length > block) {
        hash(key, key_length, code, short_key);
        key = short_key;
        key_length = length;
    }
    // 128 bytes is the largest block; the bytes past the key stay zero, so after the XOR they hold
    // the bare pad bytes.
    u8 inner_pad[128] = {}, outer_pad[128] = {};
    std::memcpy(inner_pad, key, key_length);
    std::memcpy(outer_pad, key, key_length);
    for (size_t i = 0; i < block; i++) {
        inner_pad[i] ^= 0x36;
        outer_pad[i] ^= 0x5C;
    }
    u8 inner[max_digest];
    // The inner digest covers the inner pad then the message; the outer one covers the outer pad
    // then that inner digest.
    digest_two(code, inner_pad, block, p, n, inner);
    digest_two(code, outer_pad, block, inner, length, out);
}

}  // namespace oru::digest
