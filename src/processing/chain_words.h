// Where two arrays of 32-bit words differ (an entry's chains, one a field),
// for the count's comparison of an entry's chains with those of the entry
// before.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A bit for each n below count (at most 64) where a[n] and b[n] differ;
// sixteen at a time where the machine compares four words at once (the four
// compares packed down to one byte a word and one mask), then four at a time.
[[gnu::always_inline]] inline uint64_t DifferingWords(const uint32_t* a, const uint32_t* b,
                                                      size_t count) {
  uint64_t bits = 0;
  size_t n = 0;
#if defined(__SSE2__)
  auto same4 = [&](size_t at) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
  };
  for (; n + 16 <= count; n += 16) {
    // Each compare gives 0 or -1 a word: the saturating packs keep them so.
    const __m128i low = _mm_packs_epi32(same4(n), same4(n + 4));
    const __m128i high = _mm_packs_epi32(same4(n + 8), same4(n + 12));
    const auto same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
    bits |= static_cast<uint64_t>(~same & 0xFFFF) << n;
  }
  for (; n + 4 <= count; n += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
    const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y)));
    bits |= static_cast<uint64_t>(~same & 0xF) << n;
  }
#endif
  for (; n < count; n++) bits |= static_cast<uint64_t>(a[n] != b[n]) << n;
  return bits;
}
