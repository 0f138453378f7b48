// Bit scans and bit counts in 64 bits.
#ifndef VENDRIX_RUNTIME_ZERO_BITS_H_
#define VENDRIX_RUNTIME_ZERO_BITS_H_

#include <cstddef>
#include <cstdint>

// The zero bits below the lowest set bit of a non-zero mask, as an offset:
// counted in 64 bits, so that adding it to a pointer needs no extension (the
// builtin's int result is sign-extended again after the count, one
// instruction for each candidate a scan looks at).
[[gnu::always_inline]] inline size_t ZeroBitsBelow64(uint64_t mask) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // On a processor without the instruction it runs as bsf, which gives the
  // same count for a mask that is not 0.
  size_t zeros;
  asm("tzcnt %1, %0" : "=r"(zeros) : "r"(mask) : "cc");
  return zeros;
#else
  return static_cast<size_t>(static_cast<unsigned>(__builtin_ctzll(mask)));
#endif
}

// ZeroBitsBelow64 for a 32-bit mask (the count of its 64-bit extension).
[[gnu::always_inline]] inline size_t ZeroBitsBelow(uint32_t mask) { return ZeroBitsBelow64(mask); }

// The number of set bits of a mask, without a call where the machine may
// have no instruction for it.
[[gnu::always_inline]] inline size_t SetBits64(uint64_t mask) {
  mask -= (mask >> 1) & 0x5555555555555555ull;
  mask = (mask & 0x3333333333333333ull) + ((mask >> 2) & 0x3333333333333333ull);
  mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<size_t>((mask * 0x0101010101010101ull) >> 56);
}

#endif  // VENDRIX_RUNTIME_ZERO_BITS_H_
