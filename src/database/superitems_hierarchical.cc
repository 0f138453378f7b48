// Walks of page and hierarchical fields: levels end at the field's divider
// characters (the first three of its hierarchy dividers), left to right
// ("/dir/sub/page.html": "/dir/sub/", "/dir/") or right to left ("aa.bb.cc":
// ".bb.cc", ".cc").
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/config_struct.h"
#include "database/superitems.h"
#include "logformat/log_field_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"

SuperItemsHierarchical::SuperItemsHierarchical(ThreadStruct& ts, long dbField, const char* value,
                                               bool compute)
    : SuperItems(ts, dbField, value, compute) {
  if (logFieldInfo) leftToRight = logFieldInfo->leftToRightHierarchy;
  isIPNumber = false;
}

bool SuperItemsHierarchical::IsDivider(char ch) const {
  return ch != 0 && (ch == dividers[0] || ch == dividers[1] || ch == dividers[2]);
}

void SuperItemsHierarchical::RestoreSavedChar() {
  if (savedPosition) {
    *savedPosition = savedChar;
    savedPosition = nullptr;
  }
}

void SuperItemsHierarchical::CheckIPNumber() {
  isIPNumber = false;
  ipNumberChecked_ = true;
  if (!itemvalue || itemvalue[0] == 0) return;
  if (logFieldNum < 0 || logFieldNum != threadStruct.globals->fieldNums->hostLogFieldNum) return;
#if defined(__SSE2__)
  // Sixteen characters a step, the last step too (the value's copy has
  // sixteen zero bytes after it, which its mask leaves out): a byte is a
  // digit when it is at most 9 above '0'.
  const long length = static_cast<long>(valueLength_);
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i dot = _mm_set1_epi8('.');
  for (long p = 0; p < length; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(itemvalue + p));
    const __m128i d = _mm_sub_epi8(x, zero);
    const __m128i digitOrDot = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d),
                                            _mm_cmpeq_epi8(x, dot));
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(digitOrDot)) & 0xFFFFu;
    if (length - p < 16) other &= (1u << (length - p)) - 1;
    if (other != 0) return;
  }
#else
  // One look-up per character: a host name leaves at its first letter, an
  // IP number is read to its end.
  static constexpr auto kDigitOrDot = [] {
    std::array<bool, 256> is{};
    for (char c = '0'; c <= '9'; c++) is[static_cast<unsigned char>(c)] = true;
    is['.'] = true;
    return is;
  }();
  for (const char* p = itemvalue; *p; p++) {
    if (!kDigitOrDot[static_cast<unsigned char>(*p)]) return;
  }
#endif
  isIPNumber = true;
}

void SuperItemsHierarchical::Init_E() {
  savedPosition = nullptr;
  const char* configured = logFieldInfo ? logFieldInfo->hierarchyDividers.c_str() : "";
  for (int i = 0; i < 3; i++) {
    dividers[i] = configured[0] ? *configured++ : 0;
  }
  boundariesSize = threadStruct.globals->superitemsArrayStartSize.load();
  if (static_cast<long>(boundaries.size()) < boundariesSize) {
    boundaries.resize(static_cast<size_t>(boundariesSize));
  }
  numBoundaries = 0;
  const long length = static_cast<long>(valueLength_);
  // p is a divider, or the first character left to right.
  auto boundary = [&](long p) {
    // A run of dividers counts once, at its last character; but a divider
    // right after a first character that is not a divider ("1.2.3.4", "a/b")
    // starts a level of its own.
    if (numBoundaries > 0 && boundaries[static_cast<size_t>(numBoundaries - 1)] == p - 1 &&
        !(leftToRight && p == 1 && !IsDivider(itemvalue[0]))) {
      boundaries[static_cast<size_t>(numBoundaries - 1)] = p;
      return;
    }
    if (numBoundaries >= boundariesSize) {
      boundariesSize = GrowCapacity(boundariesSize);
      boundaries.resize(static_cast<size_t>(boundariesSize));
    }
    boundaries[static_cast<size_t>(numBoundaries++)] = p;
  };
  long p = 0;
  if (leftToRight && length > 0) boundary(p++);
#if defined(__SSE2__)
  // Sixteen characters a step, the last step too (the value's copy has
  // sixteen zero bytes after it): only the dividers among them are visited.
  // A missing divider is 0, which only those zero bytes match, and the
  // last step's mask leaves them out.
  const __m128i d0 = _mm_set1_epi8(dividers[0]);
  const __m128i d1 = _mm_set1_epi8(dividers[1]);
  const __m128i d2 = _mm_set1_epi8(dividers[2]);
  for (; p < length; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(itemvalue + p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, d0), _mm_cmpeq_epi8(x, d1)),
                                     _mm_cmpeq_epi8(x, d2));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (length - p < 16) mask &= (1u << (length - p)) - 1;
    for (; mask; mask &= mask - 1) boundary(p + std::countr_zero(mask));
  }
#else
  for (; p < length; p++) {
    if (IsDivider(itemvalue[p])) boundary(p);
  }
#endif
  endsWithDivider = length > 0 && IsDivider(itemvalue[length - 1]);
}

void SuperItemsHierarchical::StartIteration() {
  RestoreSavedChar();
  long n = numBoundaries;
  long start;
  if (ipNumbersLevel_) {
    start = 3;
  } else if (leftToRight) {
    start = endsWithDivider ? n : n + 1;
  } else {
    // Right to left a trailing divider is not a level of its own, so the
    // leaf is always the whole value; a value that begins with a divider has
    // its longest suffix as the leaf.
    rightToLeftLevels_ = endsWithDivider ? n - 1 : n;
    bool beginsWithDivider = itemvalue[0] != 0 && IsDivider(itemvalue[0]);
    start = beginsWithDivider ? rightToLeftLevels_ + 1 : rightToLeftLevels_ + 2;
  }
  Begin(start);
}

void SuperItemsHierarchical::GetCurrentSuperItemString() {
  RestoreSavedChar();
  CurrentIsValue();
  if (ipNumbersLevel_) {
    if (level == 1) {
      static constexpr char kIPNumbers[] = "IP Numbers";
      currentSuperitem = kIPNumbers;
      currentLength_ = sizeof kIPNumbers - 1;
    }
    return;
  }
  if (leftToRight) {
    if (level >= 1 && level < numBoundaries) {
      const size_t end = static_cast<size_t>(boundaries[static_cast<size_t>(level)]) + 1;
      savedPosition = itemvalue + end;
      savedChar = *savedPosition;
      *savedPosition = 0;
      currentLength_ = end;
    }
    return;
  }
  if (level >= 1 && level <= rightToLeftLevels_) {
    const size_t start = static_cast<size_t>(
        boundaries[static_cast<size_t>(rightToLeftLevels_ - level)]);
    currentSuperitem = itemvalue + start;
    currentLength_ = valueLength_ - start;
  }
}
