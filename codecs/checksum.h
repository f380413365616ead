// Running checksums of byte runs: the standard CRC-32 and Adler-32.
//
// Both take the value of the bytes before (the running value) and return the
// value with the new bytes added, so a stream can be checked piece by piece:
// crc32(crc32(0, a, n), b, m) == crc32 of a followed by b. Start a CRC-32 at
// crc32_init (0) and an Adler-32 at adler32_init (1); the checksum of no bytes
// is the start value. The gzip and zlib codecs call these directly; the
// `checksum` native builds on them.
//
// CRC-32 is the reflected form (polynomial 0xEDB88320, register preset to all
// ones and inverted at the end; the running value passed in and out is the
// inverted one). It has two roads with the same results: carry-less
// multiplication for runs of 64 bytes or more, on an x86-64 processor that
// has it, and a table road for the rest (and every other machine), built at
// compile time, whose bulk loop reads eight bytes per step through seven more
// derived tables.
#pragma once

#include "runtime/cell.h"

#include <cstddef>

namespace oru::checksum {

inline constexpr u32 crc32_init = 0;
inline constexpr u32 adler32_init = 1;

// The CRC-32 of `running`'s bytes followed by p[0..n).
u32 crc32(u32 running, const u8* p, size_t n);

// crc32 on the table road alone, whatever the processor has.
u32 crc32_by_table(u32 running, const u8* p, size_t n);

// True when crc32 takes the carry-less road for long runs.
bool crc32_carryless();

// The Adler-32 of `running`'s bytes followed by p[0..n).
u32 adler32(u32 running, const u8* p, size_t n);

// The byte table of the CRC-32: entry k is k shifted right eight times, each
// step xoring 0xEDB88320 when the bit shifted out was 1.
const u32* crc32_table();

}  // namespace oru::checksum
