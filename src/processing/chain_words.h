// Where two arrays of 32-bit words differ (an entry's chains, one a field),
// for the count's comparison of an entry's chains with those of the entry
// before.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A bit for each n below count (at most 64) where a[n] and b[n] differ;
// sixteen at a time where the machine compares four words at once (the four
// compares packed down to one byte a word and one mask), then four at a time.
// The words left after the last whole block of sixteen (or, under sixteen,
// of four) are compared in one more block that ends with the last word and
// overlaps the block before: the words it compares again give the same bits.
[[gnu::always_inline]] inline uint64_t DifferingWords(const uint32_t* a, const uint32_t* b,
                                                      size_t count) {
  uint64_t bits = 0;
  size_t n = 0;
#if defined(__SSE2__)
  auto same4 = [&](size_t at) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
  };
  auto differing16 = [&](size_t at) {
    // Each compare gives 0 or -1 a word: the saturating packs keep them so.
    const __m128i low = _mm_packs_epi32(same4(at), same4(at + 4));
    const __m128i high = _mm_packs_epi32(same4(at + 8), same4(at + 12));
    const auto same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
    return static_cast<uint64_t>(~same & 0xFFFF) << at;
  };
  auto differing4 = [&](size_t at) {
    const int same = _mm_movemask_ps(_mm_castsi128_ps(same4(at)));
    return static_cast<uint64_t>(~same & 0xF) << at;
  };
  if (count >= 16) {
    // One loop body for every block, the last moved back to end with the
    // last word (separate code for it spilled the loop's registers).
    for (;;) {
      bits |= differing16(n);
      if (n + 16 >= count) return bits;
      n = std::min(n + 16, count - 16);
    }
  }
  if (count >= 4) {
    for (;;) {
      bits |= differing4(n);
      if (n + 4 >= count) return bits;
      n = std::min(n + 4, count - 4);
    }
  }
#endif
  for (; n < count; n++) bits |= static_cast<uint64_t>(a[n] != b[n]) << n;
  return bits;
}
