// Bit scans counted in 64 bits.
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

#endif  // VENDRIX_RUNTIME_ZERO_BITS_H_
