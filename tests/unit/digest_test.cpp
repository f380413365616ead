// The checksum methods under the checksum native: FIPS 180 and RFC 1321
// digests, RFC 2202 and RFC 4231 HMACs (short keys, keys hashed first for
// being longer than the block), and the TCP checksum, past the length where a
// 32-bit sum would overflow.
#include "interpreter/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace oru;

namespace {

using digest::algorithm::md5;
using digest::algorithm::sha1;
using digest::algorithm::sha256;
using digest::algorithm::sha384;
using digest::algorithm::sha512;

// Writes each byte as two lowercase hex digits, high nibble first, so 0xAB becomes "ab", the same
// form as the expected strings below.
std::string hex(const u8* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string digest(const std::string& data, i32 code) {
    // Sized for the longest digest of any algorithm; only the first digest_length(code) bytes are
    // turned into hex, so unused tail bytes never reach the comparison.
    u8 out[digest::max_digest];
    digest::hash(reinterpret_cast<const u8*>(data.data()), data.size(), code, out);
    return hex(out, static_cast<size_t>(digest::digest_length(code)));
}

std::string hmac(const std::string& key, const std::string& data, i32 code) {
    u8 out[digest::max_digest];
    // digest::hmac takes the data before the key, the reverse of this helper's parameter order.
    digest::hmac(reinterpret_cast<const u8*>(data.data()), data.size(), reinterpret_cast<const u8*>(key.data()),
                   key.size(), code, out);
    return hex(out, static_cast<size_t>(digest::digest_length(code)));
}

// Beside "abc" the vectors cover an empty input and a 56-byte message; 56 bytes plus the 0x80
// marker and the 8-byte length make 65, so SHA-256 needs a second 64-byte padding block.
TEST(Digest, KnownDigests) {
    const std::string abc = "abc";
    EXPECT_EQ(digest(abc, md5), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(digest("", md5), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(digest(abc, sha1), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digest(abc, sha256), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", sha256),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(digest(abc, sha384),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(digest(abc, sha512),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feeb"
              "bd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(Digest, Hmac) {
    const std::string hi = "Hi There", jefe = "what do ya want for nothing?";
    const std::string large = "Test Using Larger Than Block-Size Key - Hash Key First";
    // The 80-byte keys are longer than the 64-byte block of MD5 and SHA-1, and the 131-byte keys
    // are longer than every block here, so these cases check that the key is hashed before use.
    struct Case {
        std::string key, data;
        i32 code;
        const char* expected;
    } cases[] = {
        {std::string(16, '\x0b'), hi, md5, "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", jefe, md5, "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(80, '\xaa'), large, md5, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(20, '\x0b'), hi, sha1, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", jefe, sha1, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(80, '\xaa'), large, sha1, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(20, '\x0b'), hi, sha256, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", jefe, sha256, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), large, sha256, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(20, '\x0b'), hi, sha384,
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {std::string(131, '\xaa'), large, sha384,
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
        {std::string(20, '\x0b'), hi, sha512,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
         "be9d914eeb61f1702e696c203a126854"},
        {"Jefe", jefe, sha512,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
         "caeab1a34d4a6b4b636e070a38bce737"},
        {std::string(131, '\xaa'), large, sha512,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
         "95e64f73f63f0aec8b915a985d786598"},
    };
    // The streamed code and key length name the failing case, since keys made of control bytes do
    // not print readably.
    for (const Case& c : cases) EXPECT_EQ(hmac(c.key, c.data, c.code), c.expected) << c.code << " key " << c.key.size();
}

TEST(Digest, Tcp) {
    const u8 one[] = {0x01};
    // A lone byte is the high half of a word padded with zero, 0x0100, whose complement is 0xFEFF.
    EXPECT_EQ(digest::tcp(one, 1), 0xFEFFu);
    // No data sums to zero, so the checksum is its complement 0xFFFF; with zero length the null
    // pointer is never read.
    EXPECT_EQ(digest::tcp(nullptr, 0), 0xFFFFu);
    const u8 rfc1071[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    // Words 0x0001 + 0xF203 + 0xF4F5 + 0xF6F7 make 0x2DDF0; folding the carry gives 0xDDF0 + 0x2 =
    // 0xDDF2, and the checksum is its complement.
    EXPECT_EQ(digest::tcp(rfc1071, sizeof rfc1071), static_cast<u32>(~0xDDF2u & 0xFFFF));
    // 1 MiB of 0xFF bytes: every word is 0xFFFF, whose one's-complement sum
    // is 0xFFFF; a 32-bit sum would have wrapped long before the end.
    const std::vector<u8> ones(1 << 20, 0xFF);
    EXPECT_EQ(digest::tcp(ones.data(), ones.size()), 0u);
    // The odd length of 300001 puts a padded final byte at the end of a long input; the reference
    // sum below is kept in 64 bits and folded only afterwards, so it cannot wrap.
    std::vector<u8> mixed(300001);
    for (size_t i = 0; i < mixed.size(); i++) mixed[i] = static_cast<u8>(i * 7 + 3);
    unsigned long long sum = 0;
    for (size_t i = 0; i < mixed.size(); i += 2)
        sum += (static_cast<unsigned long long>(mixed[i]) << 8) | (i + 1 < mixed.size() ? mixed[i + 1] : 0);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(digest::tcp(mixed.data(), mixed.size()), static_cast<u32>(~sum & 0xFFFF));
}

}  // namespace
