#include "runtime/integer_lists.h"
#include "runtime/integer_lists_inline.h"

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VENDRIX_CANONICAL_AVX2 1
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/file_utilities.h"
#include "runtime/output.h"
#include "runtime/smalloc.h"
#include "runtime/thread_struct.h"

namespace {

constexpr int kMaxHierarchyDepth = 50;
constexpr int64_t kLargestValue = 2147483647;
// Entry arrays never grow past this many entries (8 GiB of entries).
constexpr uint64_t kMaxListCapacity = 0x7fffffffu;
// Batches of at most this many values are added one by one.
constexpr size_t kFewValues = 8;
// The fewest values at the end of a batch that AddListItems_E appends on
// their own after merging the values before them.
constexpr size_t kFewestAppended = 4;

int64_t Absolute(int32_t entry) { return entry < 0 ? -static_cast<int64_t>(entry) : entry; }

void PutLittleEndian32(unsigned char* out, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, 4);
    return;
  }
  for (int i = 0; i < 4; i++) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Stores count numbers as little-endian 32-bit numbers.
void PutLittleEndianArray(unsigned char* out, const uint32_t* values, size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    if (count > 0) std::memcpy(out, values, 4 * count);
  } else {
    for (size_t i = 0; i < count; i++) PutLittleEndian32(out + 4 * i, values[i]);
  }
}

// The byte buffer the list writes of this thread share, so that a dump does
// not allocate one per object.
std::vector<unsigned char>& WriteBuffer() {
  thread_local std::vector<unsigned char> buffer;
  return buffer;
}

uint32_t GetLittleEndian32(const unsigned char* in) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t value;
    std::memcpy(&value, in, 4);
    return value;
  }
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

sstring Decimal(uint64_t value) { return sstring(std::to_string(value)); }

// The bytes left in the file from its current position, or -1 when the stream
// is not a regular file and so cannot tell.
int64_t RemainingBytes(FILE* file) {
  struct stat st;
  long position = std::ftell(file);
  if (position < 0) return -1;
  int descriptor = fileno(file);
  if (descriptor >= 0 && fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode)) {
    return st.st_size > position ? static_cast<int64_t>(st.st_size) - position : 0;
  }
  // A stream without a regular file behind it (a memory image) is measured
  // by seeking to its end and back.
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(file);
  if (std::fseek(file, position, SEEK_SET) != 0 || end < 0) return -1;
  return end > position ? static_cast<int64_t>(end) - position : 0;
}

// The pairs of neighbouring entries, as CanonicalEntries tests them: nonzero
// when one fails. Without a branch, in a loop the compiler runs four entries
// at a time.
[[gnu::always_inline]] inline uint32_t BadPairs(const int32_t* entries, unsigned long length) {
  uint32_t bad = 0;
  for (unsigned long i = 0; i + 1 < length; i++) {
    const int32_t x = entries[i], y = entries[i + 1];
    const int32_t xSign = x >> 31, ySign = y >> 31;  // -1 for a run's start, else 0
    // The absolute values, below 2^31 once the most negative entry is ruled
    // out, so that their difference is exact.
    const uint32_t xValue = (static_cast<uint32_t>(x) ^ static_cast<uint32_t>(xSign)) -
                            static_cast<uint32_t>(xSign);
    const uint32_t yValue = (static_cast<uint32_t>(y) ^ static_cast<uint32_t>(ySign)) -
                            static_cast<uint32_t>(ySign);
    const int32_t rise = static_cast<int32_t>(yValue - xValue);
    bad |= static_cast<uint32_t>(rise < 2 + xSign) | static_cast<uint32_t>((x & y) < 0) |
           static_cast<uint32_t>(y == INT32_MIN);
  }
  return bad;
}

#if defined(VENDRIX_CANONICAL_AVX2)
// BadPairs for at least five entries, eight pairs a step (four for fewer
// than nine entries), for processors that have AVX2 (the build's instruction
// set need not): the same answer in fewer instructions. The last step ends
// with the last pair, going over pairs tested before. The absolute values and
// their difference wrap as the 32-bit ones of BadPairs do; each failing test
// sets its lane's sign bit.
[[gnu::target("avx2")]] uint32_t BadPairsAvx2(const int32_t* entries, unsigned long length) {
  if (length < 9) {
    const __m128i two = _mm_set1_epi32(2);
    __m128i failed = _mm_setzero_si128();
    for (const unsigned long i : {0ul, length - 5}) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + i + 1));
      const __m128i rise = _mm_sub_epi32(_mm_abs_epi32(y), _mm_abs_epi32(x));
      const __m128i least = _mm_add_epi32(two, _mm_srai_epi32(x, 31));
      failed = _mm_or_si128(failed, _mm_cmpgt_epi32(least, rise));
      failed = _mm_or_si128(failed, _mm_and_si128(x, y));
      failed = _mm_or_si128(failed, _mm_cmpeq_epi32(y, _mm_set1_epi32(INT32_MIN)));
    }
    return _mm_movemask_ps(_mm_castsi128_ps(failed)) != 0;
  }
  const __m256i two = _mm256_set1_epi32(2);
  const __m256i most = _mm256_set1_epi32(INT32_MIN);
  __m256i failed = _mm256_setzero_si256();
  for (unsigned long i = 0;; i += 8) {
    if (i + 9 > length) i = length - 9;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries + i + 1));
    const __m256i rise = _mm256_sub_epi32(_mm256_abs_epi32(y), _mm256_abs_epi32(x));
    const __m256i least = _mm256_add_epi32(two, _mm256_srai_epi32(x, 31));
    failed = _mm256_or_si256(failed, _mm256_cmpgt_epi32(least, rise));
    failed = _mm256_or_si256(failed, _mm256_and_si256(x, y));
    failed = _mm256_or_si256(failed, _mm256_cmpeq_epi32(y, most));
    if (i + 9 >= length) break;
  }
  return _mm256_movemask_ps(_mm256_castsi256_ps(failed)) != 0;
}

const bool kCanonicalAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// True when the entries are in canonical form: nonzero, an entry -f is
// followed by l > f, elements ascend and neither overlap nor touch. That is a
// property of each two neighbouring entries: the second's absolute value lies
// above the first's by 1 at least after a run's start (its end), by 2 after
// any other entry (the next element), and two run starts never meet; the
// first entry is nonzero and the last no run's start. The most negative entry
// (a start of 2^31) is never canonical.
bool CanonicalEntries(const int32_t* entries, unsigned long length) {
  if (length == 0) return true;
  if (entries[0] == 0 || entries[length - 1] <= 0) return false;
  const uint32_t bad = entries[0] == INT32_MIN;
#if defined(VENDRIX_CANONICAL_AVX2)
  if (kCanonicalAvx2 && length >= 5) return (bad | BadPairsAvx2(entries, length)) == 0;
#endif
  return (bad | BadPairs(entries, length)) == 0;
}

// Values added in ascending order, from a batch of numbers (checked to be
// valid and strictly ascending beforehand) or from another list's entries
// (runs given value by value).
struct BatchCursor {
  const uint32_t* values;
  size_t count;
  size_t next = 0;
  // The same values prepared, when they are.
  const IntegerBatch* batch = nullptr;
  [[gnu::always_inline]] bool Next(int64_t& v) {
    if (next >= count) return false;
    v = values[next++];
    return true;
  }
  // Values come one by one.
  static constexpr bool kSingleValues = true;
  int64_t RunEnd() const { return 0; }
  void SkipThrough(int64_t) {}
  bool Failed() const { return false; }
};

#if defined(VENDRIX_CANONICAL_AVX2)
// StrictlyAscending's comparisons eight pairs a step from i on, for
// processors that have AVX2: nonzero when a value is not above the one
// before; i moves past the pairs compared.
[[gnu::target("avx2")]] uint32_t DescentsAvx2(const uint32_t* values, size_t count, size_t& i) {
  __m256i ascending = _mm256_set1_epi32(-1);
  for (; i + 8 <= count; i += 8) {
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i - 1));
    ascending = _mm256_and_si256(ascending, _mm256_cmpgt_epi32(next, before));
  }
  return _mm256_movemask_epi8(ascending) == -1 ? 0u : 1u;
}
#endif

// True when every value is valid (1 to kLargestValue) and each is above the
// one before.
bool StrictlyAscending(const uint32_t* values, size_t count) {
  if (count == 0) return true;
  if (values[0] < 1 || values[0] > kLargestValue || values[count - 1] > kLargestValue) {
    return false;
  }
  uint32_t descents = 0;
  size_t i = 1;
#if defined(VENDRIX_CANONICAL_AVX2)
  if (kCanonicalAvx2 && count >= 9) descents = DescentsAvx2(values, count, i);
#endif
#if defined(__SSE2__)
  // Four pairs at a time, compared as signed numbers: from a first value
  // within range on, the first number above the largest value reads as
  // negative, below the one before it, and so as a descent.
  __m128i ascending = _mm_set1_epi32(-1);
  for (; i + 4 <= count; i += 4) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i - 1));
    ascending = _mm_and_si128(ascending, _mm_cmpgt_epi32(next, before));
  }
  descents |= _mm_movemask_epi8(ascending) == 0xFFFF ? 0u : 1u;
#endif
  for (; i < count; i++) descents |= values[i] <= values[i - 1] ? 1u : 0u;
  return descents == 0;
}

}  // namespace

void IntegerBatch::Prepare(const uint32_t* values, size_t count) {
  values_ = values;
  count_ = count;
  ascending_ = StrictlyAscending(values, count);
  if (!ascending_) {
    entries_.clear();
    elementOf_.clear();
    elementStart_.clear();
    return;
  }
  // Written in place with room for the most entries and elements count
  // numbers can make (every number a single), then cut to what was made:
  // the vectors only grow when a batch is longer than any before.
  if (entries_.size() < count) entries_.resize(count);
  if (elementOf_.size() != count) elementOf_.resize(count);
  if (elementStart_.size() < count + 1) elementStart_.resize(count + 1);
  int32_t* const entries = entries_.data();
  uint32_t* const elementOf = elementOf_.data();
  uint32_t* const starts = elementStart_.data();
  uint32_t made = 0, element = 0;
  for (size_t i = 0; i < count;) {
    // A single unless the next number follows it.
    const uint32_t first = values[i];
    starts[element] = made;
    elementOf[i] = element;
    size_t last = i;
    while (last + 1 < count && values[last + 1] == values[last] + 1) {
      last++;
      elementOf[last] = element;
    }
    if (last > i) {
      entries[made++] = -static_cast<int32_t>(first);
      entries[made++] = static_cast<int32_t>(values[last]);
    } else {
      entries[made++] = static_cast<int32_t>(first);
    }
    i = last + 1;
    element++;
  }
  starts[element] = made;
  entries_.resize(made);
  elementStart_.resize(element + 1);
}

namespace {

#if defined(VENDRIX_CANONICAL_AVX2)
// Whether the processor has what the eight-value steps of a merge use.
const bool kMergeAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
}();

// For each mask of eight lanes, the lanes it keeps, lowest first, as one
// byte each: the order a compress of eight 32-bit lanes takes them in.
constexpr std::array<uint64_t, 256> kKeptLanes = [] {
  std::array<uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; mask++) {
    uint64_t order = 0;
    unsigned kept = 0;
    for (unsigned lane = 0; lane < 8; lane++) {
      if (mask & (1u << lane)) order |= uint64_t{lane} << (8 * kept++);
    }
    table[mask] = order;
  }
  return table;
}();

// The state of AscendingMerge::AddBelow's walk over values that touch no old
// element: the open element, the length, the length before the last value,
// the new singles, and the entries written.
struct BelowWalk {
  int64_t first, last;
  uint64_t length, lengthBefore;
  int64_t inserted;
  int32_t* out;
  unsigned long outLength;
};

// AddBelow's walk eight values a step, while eight more lie below limit; the
// open element's last value must be at[-1]. Gives where it stopped. In a step
// a value starts a new element (a break) unless it follows the value before
// it; a value that follows a single turns it into a run (one entry more, an
// insertion when singleJoin). The elements the breaks close are written: the
// one open before the step, then those wholly inside it by a compress of
// their entries (a run's start negated), stored eight lanes at once (the
// scratch has room for them: at least eight more values are yet to come).
[[gnu::target("avx2,popcnt")]] const uint32_t* WalkBelowAvx2(const uint32_t* at,
                                                             const uint32_t* end, int64_t limit,
                                                             int64_t singleJoin, BelowWalk& walk) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i laneBits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  int64_t first = walk.first, last = walk.last;
  uint64_t length = walk.length, lengthBefore = walk.lengthBefore;
  int64_t inserted = walk.inserted;
  int32_t* const out = walk.out;
  unsigned long k = walk.outLength;
  for (; end - at >= 8 && at[7] < limit; at += 8) {
    const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1));
    const unsigned follows = static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_sub_epi32(values, before), one))));
    const unsigned breaks = ~follows & 0xFFu;
    const unsigned grows = ~breaks & ((breaks << 1) | (first == last ? 1u : 0u)) & 0xFFu;
    const auto newSingles = static_cast<unsigned>(__builtin_popcount(breaks));
    const auto grown = static_cast<unsigned>(__builtin_popcount(grows));
    length += newSingles + grown;
    inserted += static_cast<int64_t>(newSingles) + singleJoin * static_cast<int64_t>(grown);
    lengthBefore = length - (breaks >> 7) - (grows >> 7);
    if (breaks != 0) {
      const int p = __builtin_ctz(breaks);
      const int q = 31 - __builtin_clz(breaks);
      // The open element ends before lane p (at at[-1] when p is 0).
      const int64_t closedLast = at[p - 1];
      if (first < closedLast) out[k++] = static_cast<int32_t>(-first);
      out[k++] = static_cast<int32_t>(closedLast);
      if (q > p) {
        // Lane i (p <= i < q) starts an element when it breaks, ends one when
        // lane i + 1 does: a start alone is a run's first entry, negated.
        const unsigned inside = (1u << q) - (1u << p);
        const unsigned ends = breaks >> 1;
        const unsigned kept = (breaks | ends) & inside;
        const unsigned starts = breaks & ~ends & inside;
        const __m256i negate = _mm256_cmpeq_epi32(
            _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(starts)), laneBits), laneBits);
        const __m256i entries = _mm256_sub_epi32(_mm256_xor_si256(values, negate), negate);
        const __m256i order = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kKeptLanes[kept])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                            _mm256_permutevar8x32_epi32(entries, order));
        k += static_cast<unsigned long>(__builtin_popcount(kept));
      }
      first = at[q];
    }
    last = at[7];
  }
  walk.first = first;
  walk.last = last;
  walk.length = length;
  walk.lengthBefore = lengthBefore;
  walk.inserted = inserted;
  walk.outLength = k;
  return at;
}

// AscendingRunForm's lanes i to i + 7 for every i from 1 on while lane i + 8
// exists (so that each lane knows the value after it): a lane starts an
// element unless it follows the value before it, ends one unless the value
// after it follows it, and is written unless it is inside a run; a start
// that does not end is a run's first entry, negated. The written lanes are
// compressed by kKeptLanes and stored eight at once (out has room for eight
// past the entries). Gives a nonzero descents figure when a value is not
// above the one before; i, k and starts move on.
[[gnu::target("avx2,popcnt")]] uint32_t RunFormAvx2(const uint32_t* values, size_t count,
                                                    size_t& i, int32_t* out, unsigned long& k,
                                                    uint64_t& starts) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i laneBits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  __m256i ascending = _mm256_set1_epi32(-1);
  unsigned long at = k;
  uint64_t elements = starts;
  size_t from = i;
  for (; from + 9 <= count; from += 8) {
    const __m256i current = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + from));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + from - 1));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + from + 1));
    ascending = _mm256_and_si256(ascending, _mm256_cmpgt_epi32(current, before));
    const unsigned follows = static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_sub_epi32(current, before), one))));
    const unsigned followed = static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_sub_epi32(after, current), one))));
    const unsigned start = ~follows & 0xFFu;
    const unsigned end = ~followed & 0xFFu;
    const unsigned kept = start | end;
    const unsigned firsts = start & ~end;
    const __m256i negate = _mm256_cmpeq_epi32(
        _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(firsts)), laneBits), laneBits);
    const __m256i entries = _mm256_sub_epi32(_mm256_xor_si256(current, negate), negate);
    const __m256i order = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kKeptLanes[kept])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at),
                        _mm256_permutevar8x32_epi32(entries, order));
    at += static_cast<unsigned long>(__builtin_popcount(kept));
    elements += static_cast<uint64_t>(__builtin_popcount(start));
  }
  i = from;
  k = at;
  starts = elements;
  return _mm256_movemask_epi8(ascending) == -1 ? 0u : 1u;
}
#endif

// The canonical entries of count (at least two) values that must be valid
// and strictly ascending, written to out (room for count + 8 entries): gives
// false, with out undefined, when they are not. Else length is the number
// of entries and elements the number of singles and runs they make.
bool AscendingRunForm(const uint32_t* values, size_t count, int32_t* out, unsigned long& length,
                      uint64_t& elements) {
  // From a first value within range on, a value above the largest is below
  // the one before it when compared as a signed number: a descent.
  if (values[0] < 1 || values[0] > kLargestValue || values[count - 1] > kLargestValue) {
    return false;
  }
  unsigned long k = 0;
  uint64_t starts = 1;
  uint32_t descents = 0;
  // The first value starts an element; it is a run's first entry when the
  // second follows it.
  out[k++] = values[1] == values[0] + 1 ? -static_cast<int32_t>(values[0])
                                        : static_cast<int32_t>(values[0]);
  size_t i = 1;
#if defined(VENDRIX_CANONICAL_AVX2)
  if (kMergeAvx2 && count >= 10) descents = RunFormAvx2(values, count, i, out, k, starts);
#endif
  for (; i < count; i++) {
    const uint32_t v = values[i];
    descents |= static_cast<int32_t>(v) <= static_cast<int32_t>(values[i - 1]) ? 1u : 0u;
    const bool start = v != values[i - 1] + 1;
    const bool end = i + 1 == count || values[i + 1] != v + 1;
    starts += start ? 1 : 0;
    if (start || end) out[k++] = static_cast<int32_t>(start && !end ? 0u - v : v);
  }
  length = k;
  elements = starts;
  return descents == 0;
}

struct EntriesCursor {
  const int32_t* entries;
  unsigned long length;
  unsigned long next = 0;
  int64_t runNext = 0, runLast = -1;
  [[gnu::always_inline]] bool Next(int64_t& v) {
    if (runNext <= runLast) {
      v = runNext++;
      return true;
    }
    if (next >= length) return false;
    int32_t entry = entries[next++];
    if (entry > 0 || next >= length) {
      v = Absolute(entry);
      return true;
    }
    v = -static_cast<int64_t>(entry);
    runNext = v + 1;
    runLast = entries[next++];
    return true;
  }
  static constexpr bool kSingleValues = false;
  // The last value of the run the last value came from, while it has more.
  int64_t RunEnd() const { return runNext <= runLast ? runLast : 0; }
  // Passes over the run's values up to value.
  void SkipThrough(int64_t value) { runNext = value + 1; }
  bool Failed() const { return false; }
};

// What adding ascending values one at a time does to a list, worked out in
// one pass: the new entries of the changed part, and the figures the single
// additions leave behind.
struct AscendingMerge {
  // In: the list's entries. Out: the entries from start on (scratch), the
  // list's new length, the greatest room any addition asked for, the new
  // single entries inserted (those a single addition counts) and the last
  // value looked at.
  const int32_t* e = nullptr;
  unsigned long n = 0;
  unsigned long start = 0;
  unsigned long rest = 0;  // old entries from here on are kept as they are
  int32_t* out = nullptr;
  unsigned long outLength = 0;
  uint64_t length = 0;
  uint64_t greatestNeed = 0;
  int64_t insertions = 0;
  int64_t lastValue = 0;
  bool looked = false;

  bool open = false;
  int64_t openFirst = 0, openLast = 0;

  [[gnu::always_inline]] void Emit() {
    if (openFirst < openLast) out[outLength++] = static_cast<int32_t>(-openFirst);
    out[outLength++] = static_cast<int32_t>(openLast);
  }
  [[gnu::always_inline]] void Push(int64_t first, int64_t last) {
    if (open && first <= openLast + 1) {
      if (last > openLast) openLast = last;
      return;
    }
    if (open) Emit();
    openFirst = first;
    openLast = last;
    open = true;
  }
  [[gnu::always_inline]] int64_t FirstAt(unsigned long i) const { return Absolute(e[i]); }
  [[gnu::always_inline]] unsigned long SizeAt(unsigned long i) const {
    return e[i] < 0 && i + 1 < n ? 2 : 1;
  }
  [[gnu::always_inline]] void PushOld() {
    unsigned long size = SizeAt(rest);
    Push(FirstAt(rest), e[rest + size - 1]);
    rest += size;
  }

  // The first entry of the first element that holds or touches v - 1 or
  // lies above it; every element before it ends below v - 1.
  static unsigned long StartFor(const int32_t* e, unsigned long n, int64_t v) {
    unsigned long low = 0, high = n;
    if (n > 0 && e[n - 1] < v - 1) {
      low = n;
    } else {
      while (low < high) {
        unsigned long middle = (low + high) / 2;
        if (Absolute(e[middle]) < v - 1) low = middle + 1;
        else high = middle;
      }
    }
    return StartAt(e, n, low);
  }
  // StartFor once the first entry at or above v - 1 in absolute value is
  // known: the start of the run it lies in, or that entry.
  static unsigned long StartAt(const int32_t* e, unsigned long n, unsigned long low) {
    return low > 0 && low < n && e[low - 1] < 0 ? low - 1 : low;
  }

  // The greatest value of the element of the list that holds v (v itself
  // for a single), or 0 when the list lacks v; looked for from entry at on
  // (every entry before it is below v in absolute value). at moves to the
  // first entry at or above v in absolute value, which stays a valid start
  // for any value above v.
  static int64_t HeldThrough(const int32_t* e, unsigned long n, int64_t v, unsigned long& at) {
    unsigned long low = at, high = n;
#if defined(__SSE2__)
    // A batch walking a list it mostly repeats finds the next value a few
    // entries on: the next eight are looked at four at a time first (as in
    // CopyOldBelow, an entry x is at or above v in absolute value when
    // x > v - 1 or x < 1 - v).
    if (low + 8 <= n) {
      const __m128i above = _mm_set1_epi32(static_cast<int32_t>(v - 1));
      const __m128i below = _mm_set1_epi32(static_cast<int32_t>(1 - v));
      const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + low));
      const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + low + 4));
      const __m128i hit0 = _mm_or_si128(_mm_cmpgt_epi32(x0, above), _mm_cmpgt_epi32(below, x0));
      const __m128i hit1 = _mm_or_si128(_mm_cmpgt_epi32(x1, above), _mm_cmpgt_epi32(below, x1));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(hit0))) |
                            static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(hit1))) << 4;
      if (mask != 0) {
        low += static_cast<unsigned long>(__builtin_ctz(mask));
        high = low;
      } else {
        low += 8;
      }
    }
#endif
    // The first entry at or above v lies in [low, high): galloping from low.
    for (unsigned long step = 1; low < high; step *= 2) {
      const unsigned long probe = low + step - 1;
      if (probe >= n) break;
      if (Absolute(e[probe]) >= v) {
        high = probe;
        break;
      }
      low = probe + 1;
    }
    while (low < high) {
      const unsigned long middle = low + (high - low) / 2;
      if (Absolute(e[middle]) < v) low = middle + 1;
      else high = middle;
    }
    at = low;
    if (low >= n) return 0;
    // v is a single, a run's first or last value, or inside the run that
    // starts just before.
    if (Absolute(e[low]) == v) return e[low] < 0 && low + 1 < n ? e[low + 1] : v;
    return low > 0 && e[low - 1] < 0 ? e[low] : 0;
  }

  // Copies the old elements from rest on that end below limit. The entries
  // are looked at four at a time and stored as they are (out has room for
  // four entries past anything written); a stretch longer than a few such
  // steps is found by galloping and copied at once.
  [[gnu::always_inline]] void CopyOldBelow(int64_t limit) {
    const unsigned long from = rest;
    const unsigned long outFrom = outLength;
    // The first entry at or above limit in absolute value, or n.
    unsigned long stop = n;
#if defined(__SSE2__)
    // An entry x is at or above limit in absolute value when x > limit - 1
    // or x < 1 - limit; limit is at most the largest value, so neither
    // bound overflows.
    const __m128i above = _mm_set1_epi32(static_cast<int32_t>(limit - 1));
    const __m128i below = _mm_set1_epi32(static_cast<int32_t>(1 - limit));
    unsigned long at = rest;
    const unsigned long quickEnd = rest + 16 < n ? rest + 16 : n;
    for (; at + 4 <= quickEnd; at += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + outFrom + (at - from)), x);
      const __m128i hit = _mm_or_si128(_mm_cmpgt_epi32(x, above), _mm_cmpgt_epi32(below, x));
      const int mask = _mm_movemask_ps(_mm_castsi128_ps(hit));
      if (mask != 0) {
        stop = at + static_cast<unsigned long>(__builtin_ctz(static_cast<unsigned>(mask)));
        break;
      }
    }
    if (stop == n && at >= quickEnd) {
      if (at < n) {
        stop = LongStretchEnd(at, limit);
        std::memcpy(out + outFrom + (at - from), e + at, (stop - at) * sizeof(int32_t));
      }
    } else if (stop == n) {
      // Fewer than four entries left before the end: one by one.
      for (; at < n && Absolute(e[at]) < limit; at++) out[outFrom + (at - from)] = e[at];
      stop = at;
    }
#else
    stop = LongStretchEnd(rest, limit);
    std::memcpy(out + outFrom, e + rest, (stop - rest) * sizeof(int32_t));
#endif
    // A run whose first entry was copied but whose end is not below limit
    // stays.
    if (stop > from && e[stop - 1] < 0) stop--;
    outLength = outFrom + (stop - from);
    rest = stop;
  }

  // The first entry from at on whose absolute value is limit or more (n when
  // there is none), found by galloping.
  unsigned long LongStretchEnd(unsigned long at, int64_t limit) const {
    if (at >= n || Absolute(e[at]) >= limit) return at;
    // The first entry at or above limit in absolute value lies in (low, high].
    unsigned long low = at, high = n;
    for (unsigned long step = 8;; step *= 2) {
      if (low + step >= n) break;
      if (Absolute(e[low + step]) >= limit) {
        high = low + step;
        break;
      }
      low += step;
    }
    while (low + 1 < high) {
      unsigned long middle = low + (high - low) / 2;
      if (Absolute(e[middle]) < limit) low = middle;
      else high = middle;
    }
    return high;
  }

  // The old elements that touch or overlap the open one join it.
  [[gnu::always_inline]] void JoinOld() {
    while (rest < n && open && FirstAt(rest) <= openLast + 1) PushOld();
  }

  // One value as InsertValue_E would add it to the list as it stands.
  [[gnu::always_inline]] void Add(int64_t v) {
    JoinOld();
    AddJoined(v);
  }
  // Add(v) once the old elements that touch the open one have joined it.
  [[gnu::always_inline]] void AddJoined(int64_t v) {
    looked = true;
    lastValue = v;
    uint64_t need = length + 3;
    if (need > greatestNeed) greatestNeed = need;
    // The old elements up to v: those that end below v - 1 touch nothing and
    // are copied as they are; the one after them, when it starts at v or
    // below, becomes the open one.
    if (rest < n && FirstAt(rest) <= v) {
      if (open) Emit();
      open = false;
      CopyOldBelow(v - 1);
      if (rest < n && FirstAt(rest) <= v) PushOld();
    }
    if (open && openLast >= v) return;  // present
    bool before = open && openLast == v - 1;
    uint64_t beforeEntries = before ? (openFirst < openLast ? 2 : 1) : 0;
    bool after = rest < n && FirstAt(rest) == v + 1;
    uint64_t afterEntries = after ? SizeAt(rest) : 0;
    // A new single entry unless the value lengthens a run or the list's
    // last element.
    if (length > 0 && !(before && (beforeEntries == 2 || rest >= n))) insertions++;
    length = before || after ? length + 2 - beforeEntries - afterEntries : length + 1;
    Push(v, v);
  }

  // After Add(v), the values v + 1 to end (a run of the input) that can be
  // taken at once: those already present, or, when the open element is a
  // run ending at v, those that only lengthen it (up to two below the next
  // old element). None of them changes the length or inserts an entry.
  // Gives the last value taken.
  [[gnu::always_inline]] int64_t Extend(int64_t v, int64_t end) {
    int64_t to = v;
    if (openLast > v) {
      to = openLast < end ? openLast : end;
    } else if (openFirst < openLast) {
      int64_t limit = rest < n ? FirstAt(rest) - 2 : end;
      if (limit > end) limit = end;
      if (limit > v) to = openLast = limit;
    }
    if (to > v) {
      // Each of them asks for room for the length as v left it.
      if (length + 3 > greatestNeed) greatestNeed = length + 3;
      lastValue = to;
    }
    return to;
  }

  // Add(v) and the values the cursor gives after it (one by one, each above
  // the one before) while they stay below limit, one less than the first
  // value of the next old element (no limit once no old element is left).
  // Such a value touches no old element: it is present in the open element,
  // lengthens it or starts a new single, and only the open element is looked
  // at. Gives false when the cursor has ended, else true with v the first
  // value at or above limit, not added yet.
  [[gnu::always_inline]] bool AddBelow(BatchCursor& cursor, int64_t& v, int64_t limit) {
    looked = true;
    // A single that an old element follows counts as an insertion when a
    // value lengthens it; the list's last element does not.
    const int64_t singleJoin = rest < n ? 1 : 0;
    uint64_t len = length;
    int64_t inserted = 0;
    uint64_t lengthBefore = len;
    int64_t first = openFirst, last = openLast;
    // A value after the open element: present in it, lengthening it, or a
    // new single after it.
    auto step = [&](int64_t value) {
      if (value > last + 1) {
        if (first < last) out[outLength++] = static_cast<int32_t>(-first);
        out[outLength++] = static_cast<int32_t>(last);
        inserted++;
        len++;
        first = last = value;
      } else if (value == last + 1) {
        // A single becomes a run of two entries; a run only moves its end.
        if (first == last) {
          len++;
          inserted += singleJoin;
        }
        last = value;
      }
    };
    if (open) {
      step(v);
    } else {
      // Nothing before it in the changed part: a new single, the list's
      // first element when the list is empty.
      if (len > 0) inserted++;
      len++;
      first = last = v;
    }
    // The values that follow, straight from the batch: eight at a time
    // where the processor can and the open element ends at the value before
    // them, then one by one.
    const uint32_t* at = cursor.values + cursor.next;
    const uint32_t* end = cursor.values + cursor.count;
#if defined(VENDRIX_CANONICAL_AVX2)
    if (kMergeAvx2 && end - at >= 8 && at[7] < limit && last == at[-1]) {
      BelowWalk walk{first, last, len, lengthBefore, inserted, out, outLength};
      at = WalkBelowAvx2(at, end, limit, singleJoin, walk);
      first = walk.first;
      last = walk.last;
      len = walk.length;
      lengthBefore = walk.lengthBefore;
      inserted = walk.inserted;
      outLength = walk.outLength;
    }
#endif
    for (; at != end && *at < limit; at++) {
      lengthBefore = len;
      step(*at);
    }
    if (at != cursor.values + cursor.next) v = at[-1];
    cursor.next = static_cast<size_t>(at - cursor.values);
    int64_t next = 0;
    const bool more = cursor.Next(next);
    lastValue = v;
    if (more) v = next;
    // The room each addition asked for grows with the length before it: no
    // value here joins two elements, so the length never falls.
    if (lengthBefore + 3 > greatestNeed) greatestNeed = lengthBefore + 3;
    length = len;
    insertions += inserted;
    open = true;
    openFirst = first;
    openLast = last;
    return more;
  }

  // The values of the batch from index i on, once every old element has
  // been passed (or joined the open one): what AddBelow would do with them,
  // worked out element by element. The values the open element holds change
  // nothing; a value just past it lengthens it to the end of that value's
  // run; every element of the batch after that is a new one, stored as the
  // batch has it. Nothing follows them in the list, so a single that
  // becomes a run counts no insertion, and the length never falls: the last
  // value asks for the greatest room.
  void AddTail(const IntegerBatch& batch, size_t i) {
    const uint32_t* values = batch.Values();
    const size_t count = batch.Count();
    const int32_t* entries = batch.Entries().data();
    const uint32_t* starts = batch.ElementStarts().data();
    const size_t elements = batch.ElementStarts().size() - 1;
    looked = true;
    lastValue = values[count - 1];
    if (open && values[i] <= openLast) {
      if (length + 3 > greatestNeed) greatestNeed = length + 3;
      i = static_cast<size_t>(
          std::upper_bound(values + i, values + count, static_cast<uint32_t>(openLast)) - values);
      if (i == count) return;
    }
    size_t element = batch.ElementOf()[i];
    int64_t first = values[i];
    if (open && first == openLast + 1) {
      const int64_t runLast = entries[starts[element + 1] - 1];
      if (length + 3 > greatestNeed) greatestNeed = length + 3;
      if (openFirst == openLast) length++;
      if (runLast > first && length + 3 > greatestNeed) greatestNeed = length + 3;
      openLast = runLast;
      if (++element == elements) return;
      first = Absolute(entries[starts[element]]);
    }
    if (open) Emit();
    open = false;
    // The first new element may start inside its run (past values the open
    // element held); the others are copied whole.
    const int64_t firstLast = entries[starts[element + 1] - 1];
    const unsigned long outBefore = outLength;
    if (first < firstLast) out[outLength++] = static_cast<int32_t>(-first);
    out[outLength++] = static_cast<int32_t>(firstLast);
    const size_t wholeFrom = starts[element + 1], wholeTo = starts[elements];
    if (wholeTo > wholeFrom) {
      std::memcpy(out + outLength, entries + wholeFrom, (wholeTo - wholeFrom) * sizeof(int32_t));
      outLength += static_cast<unsigned long>(wholeTo - wholeFrom);
    }
    const int64_t newElements = static_cast<int64_t>(elements - element);
    insertions += length == 0 ? newElements - 1 : newElements;
    length += outLength - outBefore;
    // The last value made a new single or turned one into a run (one entry
    // more), or moved a run's end.
    const int64_t lastFirst = element + 1 == elements ? first
                                                      : Absolute(entries[starts[elements - 1]]);
    const uint64_t before = lastValue - lastFirst >= 2 ? length : length - 1;
    if (before + 3 > greatestNeed) greatestNeed = before + 3;
  }

  // After the last value: the old element that may join the open one.
  void Finish() {
    if (open && rest < n && FirstAt(rest) <= openLast + 1) PushOld();
    if (open) Emit();
  }
};

thread_local std::vector<int32_t> mergeScratch;
// The entries of the values AddListItems_E appends, made before they go on.
thread_local std::vector<int32_t> appendScratch;

// The values whose entries appendScratch holds, as they were, and what
// AscendingRunForm gave for them: a flush adds one united set of visitors to
// the keys of several levels (a day, its month and its year) one after the
// other, and a fresh list takes them all, so their entries are made once.
// The values are compared in full, so a batch whose memory was filled anew
// since is not taken for the one before.
struct AppendedRunForm {
  std::vector<uint32_t> values;
  unsigned long length = 0;
  uint64_t elements = 0;
  bool ascending = false;
};
thread_local AppendedRunForm lastRunForm;

// The fewest values worth keeping the run form of, and the most kept (the
// copy stays with the thread).
constexpr size_t kFewestKeptRunForm = 16;
constexpr size_t kMostKeptRunForm = size_t{1} << 14;

// AscendingRunForm of the count values at values into appendScratch (room
// made), taken from lastRunForm when the values are those it was made of.
bool AppendedEntriesOf(const uint32_t* values, size_t count, unsigned long& length,
                       uint64_t& elements) {
  std::vector<int32_t>& entries = appendScratch;
  AppendedRunForm& last = lastRunForm;
  const bool kept = count >= kFewestKeptRunForm && count <= kMostKeptRunForm;
  if (kept && last.values.size() == count &&
      std::memcmp(last.values.data(), values, count * sizeof(uint32_t)) == 0) {
    length = last.length;
    elements = last.elements;
    return last.ascending;
  }
  if (entries.size() < count + 8) entries.resize(count + 8);
  const bool ascending = AscendingRunForm(values, count, entries.data(), length, elements);
  if (kept) {
    last.values.assign(values, values + count);
    last.length = length;
    last.elements = elements;
    last.ascending = ascending;
  } else {
    // appendScratch holds other entries now.
    last.values.clear();
  }
  return ascending;
}

// The element of a canonical list at entry i (a single, or a run's two
// entries) as first and last value; i moves past it.
[[gnu::always_inline]] inline void TakeElement(const int32_t* e, unsigned long& i, int64_t& first,
                                               int64_t& last) {
  const int32_t x = e[i];
  if (x < 0) {
    first = -static_cast<int64_t>(x);
    last = e[i + 1];
    i += 2;
  } else {
    first = last = x;
    i += 1;
  }
}

// Writes the element first to last at to (a run's two entries, or a single)
// and gives the place after it.
[[gnu::always_inline]] inline int32_t* PutElement(int32_t* to, int64_t first, int64_t last) {
  if (first < last) *to++ = static_cast<int32_t>(-first);
  *to++ = static_cast<int32_t>(last);
  return to;
}

// The first element at or after entry i (an element's first entry) of a
// canonical list of n entries that ends at value - 1 or above, or n: the
// elements from i up to it lie below value and touch nothing from value on.
// The entries' absolute values ascend, so the first one reaching value - 1 is
// found by galloping from i and halving; a run's end found there stands for
// its run.
[[gnu::always_inline]] inline unsigned long GallopReaching(const int32_t* e, unsigned long i,
                                                           unsigned long n, int64_t value) {
  const int64_t target = value - 1;
  if (i >= n || Absolute(e[i]) >= target) return i;
  // Absolute(e[low]) < target throughout; high is past the end or reaches.
  unsigned long low = i, step = 1, high = i + 1;
  while (high < n && Absolute(e[high]) < target) {
    low = high;
    step *= 2;
    high = low + step;
  }
  if (high > n) high = n;
  while (high - low > 1) {
    const unsigned long middle = low + (high - low) / 2;
    if (Absolute(e[middle]) < target) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return e[low] < 0 ? low : high;
}

// What GallopReaching gives, found by a scan of the first entries: the lists
// a merge unites are mostly a few times denser than each other, and the
// stretches between the sparser side's elements are a few entries long.
// An entry reaches value - 1 when its signed value does (a run's start, a
// negative entry, is passed over: its end reaches whenever its start does),
// and a reaching run end stands for its run. Past the scanned entries the
// search gallops on.
[[gnu::always_inline]] inline unsigned long StretchEnd(const int32_t* e, unsigned long i,
                                                       unsigned long n, int64_t value) {
  constexpr unsigned long kScanned = 32;
  // Most calls find no stretch at all: the element at i reaches.
  if (i >= n || Absolute(e[i]) >= value - 1) return i;
  // value is an entry's absolute value, at least 1 and below 2^31.
  const int32_t target = static_cast<int32_t>(value - 1);
  const unsigned long limit = n - i > kScanned ? i + kScanned : n;
  unsigned long p = i;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi32(target - 1);
  for (; p + 4 <= limit; p += 4) {
    const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + p));
    const int reaching = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(entries, below)));
    if (reaching != 0) {
      p += static_cast<unsigned long>(std::countr_zero(static_cast<unsigned>(reaching)));
      return p > i && e[p - 1] < 0 ? p - 1 : p;
    }
  }
#endif
  for (; p < limit; p++) {
    if (e[p] >= target) return p > i && e[p - 1] < 0 ? p - 1 : p;
  }
  if (p == n) return n;
  // p follows an entry below value - 1: a run's start when the run's end is
  // at p, which the gallop takes from the run's start.
  return GallopReaching(e, e[p - 1] < 0 ? p - 1 : p, n, value);
}

// The union of two canonical entry arrays, a (n entries) and b (m), in
// canonical form: out, with room for n + m entries and apart from both,
// gets it; gives its length. Elements are taken in the order of their first values; each joins
// the open element (the last one taken) when it touches or overlaps it, else
// the open element is written and the new one opens. The elements of one
// side that end before the other side's next element and do not touch the
// open element are copied as they stand: they are found by a short scan and
// then by galloping, as a long list united with a short one mostly has long
// stretches between the short one's elements.
unsigned long UniteCanonical(const int32_t* __restrict a, unsigned long n,
                             const int32_t* __restrict b, unsigned long m,
                             int32_t* __restrict out) {
  // The next entry of each side to take, and of out to write.
  const int32_t* nextA = a;
  const int32_t* nextB = b;
  const int32_t* const endA = a + n;
  const int32_t* const endB = b + m;
  int32_t* to = out;
  bool open = false;
  int64_t openFirst = 0, openLast = 0;
  // The element at e as first and last value, its first value, head, known
  // already; e moves past it.
  auto takeFrom = [](const int32_t*& e, int64_t head, int64_t& first, int64_t& last)
      __attribute__((always_inline)) {
    first = head;
    if (e[0] < 0) {
      last = e[1];
      e += 2;
    } else {
      last = head;
      e += 1;
    }
  };
  auto take = [&](int64_t first, int64_t last) {
    if (open && first <= openLast + 1) {
      if (last > openLast) openLast = last;
      return;
    }
    if (open) to = PutElement(to, openFirst, openLast);
    open = true;
    openFirst = first;
    openLast = last;
  };
  // After a take from e's side that left its entries at e, up to end (the
  // open element is set): the elements from e on that end before the other
  // side's next first value (next) and do not touch the open element are
  // written as they stand. head becomes the side's next first value, kept
  // for the next round's choice; false when the stretch took its last
  // entries.
  auto copyBelow = [&](const int32_t*& e, const int32_t* end, int64_t& head, int64_t next) {
    head = Absolute(e[0]);
    // The element at e touches the open one, or reaches next - 1: no
    // stretch.
    if (head <= openLast + 1 || head >= next - 1) return true;
    const unsigned long stop = StretchEnd(e, 0, static_cast<unsigned long>(end - e), next);
    if (stop == 0) return true;
    to = PutElement(to, openFirst, openLast);
    open = false;
    std::memcpy(to, e, stop * sizeof(int32_t));
    to += stop;
    e += stop;
    if (e == end) return false;
    head = Absolute(e[0]);
    return true;
  };
  // Each round takes the element with the lower first value; the rounds end
  // when a side has no entries left.
  if (n > 0 && m > 0) {
    int64_t headA = Absolute(a[0]), headB = Absolute(b[0]);
    for (;;) {
      int64_t first, last;
      if (headA <= headB) {
        takeFrom(nextA, headA, first, last);
        take(first, last);
        if (nextA >= endA || !copyBelow(nextA, endA, headA, headB)) break;
      } else {
        takeFrom(nextB, headB, first, last);
        take(first, last);
        if (nextB >= endB || !copyBelow(nextB, endB, headB, headA)) break;
      }
    }
  }
  const bool restA = nextA < endA;
  const int32_t* rest = restA ? nextA : nextB;
  const int32_t* const end = restA ? endA : endB;
  while (rest < end && open && Absolute(rest[0]) <= openLast + 1) {
    int64_t first, last;
    takeFrom(rest, Absolute(rest[0]), first, last);
    take(first, last);
  }
  if (open) to = PutElement(to, openFirst, openLast);
  const auto left = static_cast<unsigned long>(end - rest);
  if (left > 0) std::memcpy(to, rest, left * sizeof(int32_t));
  return static_cast<unsigned long>(to - out) + left;
}

// The first element of a canonical list (n entries) that ends at value - 1
// or above: those before it lie below value and touch nothing from value on.
unsigned long FirstElementReaching(const int32_t* e, unsigned long n, int64_t value) {
  unsigned long low = 0, high = n;
  while (low < high) {
    const unsigned long middle = low + (high - low) / 2;
    if (Absolute(e[middle]) < value - 1) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // The end entry of a run whose start lies below: the run is the element.
  if (low > 0 && low < n && e[low - 1] < 0) low--;
  return low;
}

thread_local std::vector<int32_t> uniteScratch;

// Memory a thread has freed, kept for the next lists it makes: lists are
// made and dropped at every flush, and blocks of these sizes take malloc's
// slow road both ways. At most kMost items are kept, each of Parts blocks
// (freed with std::free), and they go when the thread ends.
template <size_t Parts>
class ThreadSpares {
 public:
  static constexpr int kMost = 4;
  using Item = std::array<void*, Parts>;
  // A lists object the thread drops after this (another thread-local one
  // made before it) frees its memory itself: gone_ refuses to keep it.
  ~ThreadSpares() {
    for (int i = 0; i < count_; i++) {
      for (void* block : items_[i]) std::free(block);
    }
    count_ = 0;
    gone_ = true;
  }
  bool Take(Item& item) {
    if (count_ == 0) return false;
    item = items_[--count_];
    return true;
  }
  // Keeps item if there is room; false: the caller frees it.
  bool Keep(const Item& item) {
    if (gone_ || count_ == kMost) return false;
    items_[count_++] = item;
    return true;
  }

 private:
  Item items_[kMost] = {};
  int count_ = 0;
  bool gone_ = false;
};

// Pool chunks.
thread_local ThreadSpares<1> spareChunks;
// The slot and length arrays of lists of the first size, which most objects
// keep to the end.
thread_local ThreadSpares<2> spareFirstSlots;

}  // namespace

IntegerLists::IntegerLists(ThreadStruct& ts, bool countMemory) : countMemory_(countMemory) {
  unsigned long n = kInitialIntegerListSlots;
  if (!AllocateSlots_E(ts, n, "initializing integer list")) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  slotCount_ = static_cast<uint32_t>(n);
}

IntegerLists::~IntegerLists() { FreeAll(false); }

void* IntegerLists::AllocateEntries_E(ThreadStruct& ts, unsigned long bytes,
                                      const char* description) {
  if (bytes > kPooledBytes) {
    // A large array of its own, not cleared: entries are written before they
    // are read.
    void* block = vendrix_malloc_E(ts, bytes, description, __FILE__, __LINE__);
    if (!block) return nullptr;
    largeArrays_++;
    if (countMemory_) memoryUsed_ += static_cast<int64_t>(bytes);
    return block;
  }
  if (int32_t* block = TakePooledEntries(bytes)) return block;
  // Neither a freed block of the size nor room in the chunk: a new chunk.
  ThreadSpares<1>::Item spare;
  char* chunk = spareChunks.Take(spare) ? static_cast<char*>(spare[0]) : nullptr;
  if (!chunk) {
    chunk = static_cast<char*>(
        vendrix_malloc_E(ts, kPoolChunkBytes, description, __FILE__, __LINE__));
    if (!chunk) return nullptr;
  }
  poolChunks_.push_back(chunk);
  poolNext_ = chunk;
  poolLeft_ = kPoolChunkBytes;
  return TakePooledEntries(bytes);
}

void IntegerLists::ReleaseEntries(void* block, unsigned long bytes) {
  if (!block) return;
  const auto* entries = static_cast<const int32_t*>(block);
  if (entries >= bulk_ && entries < bulk_ + bulkEntries_) {
    // A list read from a file lives in the block of all lists read; that
    // block goes as a whole.
  } else if (bytes <= kPooledBytes) {
    size_t size = (bytes + 7) / 8;
    *static_cast<void**>(block) = poolFree_[size];
    poolFree_[size] = block;
  } else {
    vendrix_free(block, __FILE__, __LINE__);
    largeArrays_--;
  }
  if (countMemory_) memoryUsed_ -= static_cast<int64_t>(bytes);
}

bool IntegerLists::AllocateSlots_E(ThreadStruct& ts, unsigned long count, const char* description,
                                   bool clear) {
  ThreadSpares<2>::Item spare;
  ListSlot* slots;
  uint32_t* lengths;
  if (count == kInitialIntegerListSlots && spareFirstSlots.Take(spare)) {
    slots = static_cast<ListSlot*>(spare[0]);
    lengths = static_cast<uint32_t*>(spare[1]);
  } else {
    slots = static_cast<ListSlot*>(
        vendrix_malloc_E(ts, count * sizeof(ListSlot), description, __FILE__, __LINE__));
    if (!slots) return false;
    lengths = static_cast<uint32_t*>(
        vendrix_malloc_E(ts, count * sizeof(uint32_t), description, __FILE__, __LINE__));
    if (!lengths) {
      vendrix_free(slots, __FILE__, __LINE__);
      return false;
    }
  }
  if (clear) {
    std::memset(static_cast<void*>(slots), 0, count * sizeof(ListSlot));
    std::memset(lengths, 0, count * sizeof(uint32_t));
  }
  if (countMemory_) memoryUsed_ += static_cast<int64_t>(count * kSlotBytes);
  slots_ = slots;
  lengths_ = lengths;
  slotRoom_ = static_cast<uint32_t>(count);
  return true;
}

void IntegerLists::ReleaseSlots() {
  if (!slots_) return;
  if (slotCount_ != kInitialIntegerListSlots || !spareFirstSlots.Keep({slots_, lengths_})) {
    vendrix_free(slots_, __FILE__, __LINE__);
    vendrix_free(lengths_, __FILE__, __LINE__);
  }
  if (countMemory_) memoryUsed_ -= static_cast<int64_t>(slotCount_ * kSlotBytes);
  slots_ = nullptr;
  lengths_ = nullptr;
  slotRoom_ = 0;
}

void IntegerLists::FreeAll(bool keepFigure) {
  // Entries from the pool or the block read go with their chunks below; only
  // larger arrays of their own are freed one by one. Without a memory figure
  // to keep and without such arrays the slots need not be looked at.
  const bool counting = countMemory_ && keepFigure;
  int64_t released = 0;
  // Every array of its own is some list's (largeArrays_ counts them): without
  // a figure to keep, the walk ends at the last one.
  uint64_t large = largeArrays_;
  auto freeIfLarge = [&](const int32_t* entries, unsigned long bytes) {
    if (bytes > kPooledBytes && !(entries >= bulk_ && entries < bulk_ + bulkEntries_)) {
      vendrix_free(entries, __FILE__, __LINE__);
      large--;
    }
  };
  if (counting) {
    for (uint32_t i = 0; slots_ && i < slotCount_; i++) {
      const int32_t* entries = slots_[i].entries;
      if (!entries) continue;
      const unsigned long bytes = slots_[i].capacity * sizeof(int32_t);
      released += static_cast<int64_t>(bytes);
      freeIfLarge(entries, bytes);
    }
    memoryUsed_ -= released;
  } else {
    // Only the arrays of their own: a slot whose room fits the pool is
    // passed over on its room alone.
    for (uint32_t i = 0; slots_ && large > 0 && i < slotCount_; i++) {
      const unsigned long bytes = slots_[i].capacity * sizeof(int32_t);
      if (bytes <= kPooledBytes || !slots_[i].entries) continue;
      freeIfLarge(slots_[i].entries, bytes);
    }
  }
  largeArrays_ = 0;
  ReleaseSlots();
  if (bulk_) {
    vendrix_free(bulk_, __FILE__, __LINE__);
    bulk_ = nullptr;
    bulkEntries_ = 0;
  }
  for (char* chunk : poolChunks_) {
    if (!spareChunks.Keep({chunk})) vendrix_free(chunk, __FILE__, __LINE__);
  }
  poolChunks_.clear();
  poolNext_ = nullptr;
  poolLeft_ = 0;
  std::fill(std::begin(poolFree_), std::end(poolFree_), nullptr);
  slotCount_ = 0;
  highestListRead_ = 0;
}

void IntegerLists::Clear(ThreadStruct&, unsigned long list) {
  if (list >= slotCount_) return;
  ReleaseEntries(slots_[list].entries, slots_[list].capacity * sizeof(int32_t));
  slots_[list].entries = nullptr;
  lengths_[list] = 0;
  slots_[list].capacity = 0;
  slots_[list].last = 0;
}

void IntegerLists::ExpandArray_E(ThreadStruct& ts, unsigned long n) {
  uint64_t newCount = n > 0 ? 2 * static_cast<uint64_t>(n) + 1
                            : 2 * static_cast<uint64_t>(slotCount_) + 1;
  if (newCount > 0xffffffffu) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  unsigned long count = static_cast<unsigned long>(newCount);
  // A growth within the room made before: the slots are there, cleared.
  if (count > slotCount_ && count <= slotRoom_) {
    if (countMemory_) memoryUsed_ += static_cast<int64_t>((count - slotCount_) * kSlotBytes);
    slotCount_ = static_cast<uint32_t>(count);
    return;
  }
  // The room for the growths that reaching the hinted list makes next, each
  // to twice the count plus one (the lists are numbered one after another,
  // so each starts at the count).
  uint64_t room = count;
  if (count > slotCount_) {
    while (room <= slotRoomHint_ && 2 * room + 1 <= 0xffffffffu) room = 2 * room + 1;
  }
  // The old slots are copied over and only the new ones cleared: the arrays
  // are not cleared as a whole first.
  const char* what = "expanding lists array";
  auto* slots = static_cast<ListSlot*>(
      vendrix_malloc_E(ts, room * sizeof(ListSlot), what, __FILE__, __LINE__));
  auto* lengths = static_cast<uint32_t*>(
      slots ? vendrix_malloc_E(ts, room * sizeof(uint32_t), what, __FILE__, __LINE__) : nullptr);
  if (!lengths) {
    vendrix_free(slots, __FILE__, __LINE__);
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const unsigned long kept = std::min<unsigned long>(slotCount_, count);
  if (kept > 0) {
    std::memcpy(static_cast<void*>(slots), slots_, kept * sizeof(ListSlot));
    std::memcpy(lengths, lengths_, kept * sizeof(uint32_t));
  }
  std::memset(static_cast<void*>(slots + kept), 0, (room - kept) * sizeof(ListSlot));
  std::memset(lengths + kept, 0, (room - kept) * sizeof(uint32_t));
  ReleaseSlots();
  if (countMemory_) memoryUsed_ += static_cast<int64_t>(count * kSlotBytes);
  slots_ = slots;
  lengths_ = lengths;
  slotCount_ = static_cast<uint32_t>(count);
  slotRoom_ = static_cast<uint32_t>(room);
}

void IntegerLists::GrowSlotsToReach_E(ThreadStruct& ts, unsigned long list) {
  while (list >= slotCount_) {
    ExpandArray_E(ts, list);
    CATCH_AND_RETURN();
  }
}

void IntegerLists::ExpandList_E(ThreadStruct& ts, unsigned long list) {
  uint64_t newCapacity = 2 * static_cast<uint64_t>(slots_[list].capacity) + 10;
  if (newCapacity > kMaxListCapacity) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  auto* entries = static_cast<int32_t*>(AllocateEntries_E(
      ts, static_cast<unsigned long>(newCapacity) * sizeof(int32_t),
      slots_[list].entries ? "expanding integer list" : "creating integer list"));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (slots_[list].entries) {
    std::memcpy(entries, slots_[list].entries, lengths_[list] * sizeof(int32_t));
    ReleaseEntries(slots_[list].entries, slots_[list].capacity * sizeof(int32_t));
  }
  slots_[list].entries = entries;
  slots_[list].capacity = static_cast<uint32_t>(newCapacity);
}

void IntegerLists::ReserveList_E(ThreadStruct& ts, unsigned long list, unsigned long minimum) {
  while (!slots_[list].entries || slots_[list].capacity < minimum) {
    ExpandList_E(ts, list);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

void IntegerLists::AddListItem_E(ThreadStruct& ts, unsigned long list, long value) {
  AddListItemInline_E(ts, list, value);
}

// AddListItem_E when its quick ways do not apply: the first value of a list
// without entries, or AddListItemAnyway_E.
void IntegerLists::AddListItemRest_E(ThreadStruct& ts, unsigned long list, long value) {
  if (value >= 1 && value <= kLargestValue &&
      CanStartListWith(list, static_cast<uint32_t>(value))) {
    StartListWith_E(ts, list, static_cast<uint32_t>(value));
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  AddListItemAnyway_E(ts, list, value);
}

// The first value of a list without entries (a new key's) gets the room the
// first growth of ExpandList_E gives.
void IntegerLists::StartListWith_E(ThreadStruct& ts, unsigned long list, uint32_t value) {
  // Most new lists take a block the pool has, without a call.
  if (StartPooledListWith(list, value)) return;
  auto* entries = static_cast<int32_t*>(
      AllocateEntries_E(ts, kFirstListCapacity * sizeof(int32_t), "creating integer list"));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const auto v = static_cast<int32_t>(value);
  entries[0] = v;
  slots_[list] = ListSlot{entries, kFirstListCapacity, v};
  lengths_[list] = 1;
}

// AddListItem_E for the additions its quick ways do not take. Out of line,
// so that the first value of a new list in AddListItemRest_E keeps few
// registers.
[[gnu::noinline]] void IntegerLists::AddListItemAnyway_E(ThreadStruct& ts, unsigned long list,
                                                         long value) {
  if (value < 1 || value > kLargestValue) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  const int32_t v = static_cast<int32_t>(value);
  if (list < slotCount_) {
    // A new greatest value that touches nothing, in a list without room
    // for three more entries, goes on the end once the room is made, as
    // InsertValue_E would put it.
    const uint32_t length = lengths_[list];
    int32_t* e = slots_[list].entries;
    if (v != slots_[list].last && length > 0) {
      const int64_t last = e[length - 1];
      if (v > last + 1) {
        slots_[list].last = v;
        // Room for three more entries first, as InsertValue_E asks for it.
        if (slots_[list].capacity < length + 3ul) {
          ReserveList_E(ts, list, length + 3ul);
          if (ts.errorFlag) {
            RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
            return;
          }
          e = slots_[list].entries;
        }
        e[length] = v;
        lengths_[list] = length + 1;
        if (countMemory_) {
          insertionCount_++;
          ts.integerListInsertions++;
        }
        return;
      }
      // (With room for three more entries AddListItem_E took every other
      // case already; without it InsertValue_E makes the room.)
    }
    // The first value of a list without entries (a new key's) gets the
    // first array growth gives.
    if (!e && v != slots_[list].last) {
      slots_[list].last = v;
      ExpandList_E(ts, list);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      slots_[list].entries[0] = v;
      lengths_[list] = 1;
      return;
    }
  }
  ReachList_E(ts, list);
  CATCH_AND_RETURN();
  unsigned long hint = 0;
  InsertValue_E(ts, list, v, hint);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void IntegerLists::AddListItems_E(ThreadStruct& ts, unsigned long list, const uint32_t* values,
                                  size_t count) {
  // A few values (most of a flush's keys' visitors) cost less one by one, in
  // line, than a look at the batch and a pass over the list: the same list
  // either way.
  if (count <= kFewValues) {
    // A new list (a key new to its table) given a few valid values in
    // strictly ascending order: StartListWith_E takes the first, and each of
    // the others goes on the end, within the first room it gives, as
    // AddListItemInline_E puts it there (a new single, counted as an
    // insertion, or the end of the last element when it follows it).
    if (count >= 2 && CanStartListWith(list, values[0])) {
      bool ascending = true;
      for (size_t i = 1; i < count; i++) {
        ascending &= values[i] > values[i - 1] && values[i] <= kLargestValue;
      }
      if (ascending) {
        if (!StartPooledListWith(list, values[0])) {
          StartListWith_E(ts, list, values[0]);
          CATCH_AND_RETURN();
        }
        int32_t* const e = slots_[list].entries;
        uint32_t length = 1;
        int64_t insertions = 0;
        for (size_t i = 1; i < count; i++) {
          const auto v = static_cast<int32_t>(values[i]);
          const int32_t last = e[length - 1];
          if (v > last + 1) {
            e[length++] = v;
            insertions++;
          } else if (length >= 2 && e[length - 2] < 0) {
            e[length - 1] = v;
          } else {
            e[length - 1] = -last;
            e[length++] = v;
          }
        }
        // Each value found room for three more entries before it, as
        // AddListItemInline_E asks.
        static_assert(kFewValues + 2 <= kFirstListCapacity);
        lengths_[list] = length;
        slots_[list].last = static_cast<int32_t>(values[count - 1]);
        if (countMemory_) {
          insertionCount_ += insertions;
          ts.integerListInsertions += insertions;
        }
        return;
      }
    }
    for (size_t i = 0; i < count; i++) {
      AddListItemInline_E(ts, list, static_cast<long>(values[i]));
      CATCH_AND_RETURN();
    }
    return;
  }
  ReachList_E(ts, list);
  CATCH_AND_RETURN();
  // The values that go on the end of the list, from tail on: all of them
  // for an empty list with no last value, else those above the list's
  // greatest value plus one (a flush's new visitors, numbered after every
  // visitor before them). They are written as entries straight away,
  // without the merge's pass; the values before them, if any, are merged
  // first.
  const unsigned long length = lengths_[list];
  size_t tail = count;
  if (length == 0) {
    if (slots_[list].last == 0) tail = 0;
  } else {
    const uint64_t bound = static_cast<uint64_t>(Absolute(slots_[list].entries[length - 1])) + 1;
    // The first value above bound, if they ascend (checked below).
    size_t low = 0, high = count;
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (values[middle] > bound) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    tail = low;
    // A first value that repeats the last value added is the merge's to
    // skip; a short tail is not worth a pass of its own.
    if (tail == 0 ? values[0] == static_cast<uint32_t>(slots_[list].last)
                  : count - tail < kFewestAppended) {
      tail = count;
    }
  }
  if (tail < count) {
    std::vector<int32_t>& entries = appendScratch;
    const size_t appended = count - tail;
    unsigned long entryCount = 0;
    uint64_t elements = 0;
    if (AppendedEntriesOf(values + tail, appended, entryCount, elements) &&
        (tail == 0 || (values[tail] > values[tail - 1] && StrictlyAscending(values, tail)))) {
      if (tail > kFewValues) {
        BatchCursor cursor{values, tail};
        MergeAscending_E(ts, list, cursor, tail, 0);
        CATCH_AND_RETURN();
      } else {
        for (size_t i = 0; i < tail; i++) {
          AddListItemInline_E(ts, list, static_cast<long>(values[i]));
          CATCH_AND_RETURN();
        }
      }
      AppendRunEntries_E(ts, list, entries.data(), entryCount, elements,
                         static_cast<int32_t>(values[count - 1]));
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  // More valid values in strictly ascending order are merged in one pass;
  // anything else goes value by value.
  if (StrictlyAscending(values, count)) {
    BatchCursor cursor{values, count};
    MergeAscending_E(ts, list, cursor, count, 0);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  unsigned long hint = 0;
  for (size_t i = 0; i < count; i++) {
    if (values[i] < 1 || values[i] > kLargestValue) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    ReachList_E(ts, list);
    CATCH_AND_RETURN();
    // Ascending values: the place of a value is never before that of the
    // previous one.
    if (i > 0 && values[i] <= values[i - 1]) hint = 0;
    InsertValue_E(ts, list, static_cast<int32_t>(values[i]), hint);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

void IntegerLists::AddListItems_E(ThreadStruct& ts, unsigned long list,
                                  const IntegerBatch& batch) {
  if (batch.Count() < 2 || !batch.Ascending()) {
    AddListItems_E(ts, list, batch.Values(), batch.Count());
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ReachList_E(ts, list);
  CATCH_AND_RETURN();
  const unsigned long length = lengths_[list];
  const int64_t first = batch.Values()[0];
  if (length == 0 ? slots_[list].last == 0
                  : first > static_cast<int64_t>(slots_[list].entries[length - 1]) + 1) {
    AppendBatchAbove_E(ts, list, batch);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (batch.Count() <= kFewValues) {
    // A few values (most batches of a flush) cost less one by one than a
    // pass over the list: the same list either way.
    const uint32_t* values = batch.Values();
    for (size_t i = 0; i < batch.Count(); i++) {
      AddListItemInline_E(ts, list, values[i]);
      CATCH_AND_RETURN();
    }
    return;
  }
  BatchCursor cursor{batch.Values(), batch.Count()};
  cursor.batch = &batch;
  MergeAscending_E(ts, list, cursor, batch.Count(), 0);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Appends length canonical entries after the list's own, first growing its
// room (doubling plus ten, at least once for a list without storage) until
// it holds need entries; last is the list's new last value.
void IntegerLists::AppendEntries_E(ThreadStruct& ts, unsigned long list, const int32_t* entries,
                                   unsigned long length, uint64_t need, int32_t last) {
  const unsigned long kept = lengths_[list];
  uint64_t capacity = slots_[list].capacity;
  for (bool grow = !slots_[list].entries; grow || capacity < need; grow = false) {
    capacity = 2 * capacity + 10;
    if (capacity > kMaxListCapacity) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (!slots_[list].entries || capacity != slots_[list].capacity) {
    auto* block = static_cast<int32_t*>(AllocateEntries_E(
        ts, static_cast<unsigned long>(capacity) * sizeof(int32_t),
        slots_[list].entries ? "expanding integer list" : "creating integer list"));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (kept > 0) std::memcpy(block, slots_[list].entries, kept * sizeof(int32_t));
    ReleaseEntries(slots_[list].entries, slots_[list].capacity * sizeof(int32_t));
    slots_[list].entries = block;
    slots_[list].capacity = static_cast<uint32_t>(capacity);
  }
  std::memcpy(slots_[list].entries + kept, entries, length * sizeof(int32_t));
  lengths_[list] = static_cast<uint32_t>(kept + length);
  slots_[list].last = last;
}

// A batch whose values all lie above the list's greatest value plus one (or
// any batch for an empty list with no last value) adds each of its elements
// as a new one, stored as the batch has it: what AscendingMerge::AddTail
// works out for a list with no element open, without the merge's scratch.
void IntegerLists::AppendBatchAbove_E(ThreadStruct& ts, unsigned long list,
                                      const IntegerBatch& batch) {
  AppendRunEntries_E(ts, list, batch.Entries().data(), batch.Entries().size(),
                     batch.ElementStarts().size() - 1,
                     static_cast<int32_t>(batch.Values()[batch.Count() - 1]));
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void IntegerLists::AppendRunEntries_E(ThreadStruct& ts, unsigned long list, const int32_t* entries,
                                      unsigned long length, uint64_t elements, int32_t last) {
  unsigned long kept = lengths_[list];
  // The last element's first value: a run's start before its end, else the
  // single itself.
  int64_t lastFirst = length >= 2 && entries[length - 2] < 0 ? Absolute(entries[length - 2])
                                                             : last;
  // Each new element is a new single where it starts, but the list's first.
  auto inserted = static_cast<int64_t>(kept > 0 ? elements : elements - 1);
  const int32_t* const e = slots_[list].entries;
  if (kept > 0 && Absolute(entries[0]) == static_cast<int64_t>(e[kept - 1]) + 1) {
    // The first value follows the list's greatest: the list's last element
    // and the first new one become one run, which no single addition counts
    // as an insertion (nothing follows it); the run takes the place of the
    // last element.
    const bool lastRun = kept >= 2 && e[kept - 2] < 0;
    const int64_t first = lastRun ? Absolute(e[kept - 2]) : e[kept - 1];
    const unsigned long firstEntries = entries[0] < 0 ? 2 : 1;
    const int32_t joined[2] = {static_cast<int32_t>(-first), entries[firstEntries - 1]};
    if (elements == 1) lastFirst = first;
    inserted = static_cast<int64_t>(elements) - 1;
    kept -= lastRun ? 2 : 1;
    const uint64_t newLength = static_cast<uint64_t>(kept) + 2 + (length - firstEntries);
    const uint64_t need = (last - lastFirst >= 2 ? newLength : newLength - 1) + 3;
    lengths_[list] = static_cast<uint32_t>(kept);
    AppendEntries_E(ts, list, joined, 2, need, last);
    CATCH_AND_RETURN();
    if (length > firstEntries) {
      AppendEntries_E(ts, list, entries + firstEntries, length - firstEntries, need, last);
      CATCH_AND_RETURN();
    }
  } else {
    const uint64_t newLength = static_cast<uint64_t>(kept) + length;
    // The last value asked for room for the length before it: one entry
    // less unless it moved the end of a run of three or more.
    const uint64_t need = (last - lastFirst >= 2 ? newLength : newLength - 1) + 3;
    AppendEntries_E(ts, list, entries, length, need, last);
    CATCH_AND_RETURN();
  }
  if (countMemory_) {
    insertionCount_ += inserted;
    ts.integerListInsertions += inserted;
  }
}

namespace {

// A recent merge of a batch of values into a list on this thread: the
// values, the list as it was (entries, room, last value) and as the merge
// left it. The keys of a sum's upper levels (a day, its month and its year
// with the same page) mostly hold the same visitors and take the same
// united batch one after the other, so one merge serves them all. Everything
// is compared in full: memory filled anew since is not taken for the batch
// or list before.
struct MergeNote {
  bool valid = false;
  std::vector<uint32_t> values;
  std::vector<int32_t> before;
  bool hadEntries = false;
  uint32_t capacityBefore = 0;
  int32_t lastBefore = 0;
  std::vector<int32_t> after;
  uint32_t capacityAfter = 0;
  int32_t lastAfter = 0;
  int64_t insertions = 0;
};
// The thread's last few merges, the oldest replaced first.
constexpr unsigned kMergeNotes = 4;
thread_local std::array<MergeNote, kMergeNotes> recentMerges;
thread_local unsigned nextMergeNote = 0;

// The most values, and list entries, a note keeps: the copies stay with the
// thread, 16 KB each at most.
constexpr size_t kMostNotedEntries = size_t{1} << 12;

// Copies count numbers into a note's vector, whose room grows by doubling
// (at most to kMostNotedEntries), so that notes of ever longer lists do not
// leave a trail of freed blocks in the heap.
template <class T>
void KeepInNote(std::vector<T>& kept, const T* from, size_t count) {
  if (kept.capacity() < count) {
    kept.reserve(std::min(std::max(count, 2 * kept.capacity()), kMostNotedEntries));
  }
  kept.assign(from, from + count);
}

}  // namespace

int IntegerLists::NoteMergeInput(unsigned long list, const uint32_t* values, size_t count) const {
  const unsigned long length = lengths_[list];
  if (count > kMostNotedEntries || length > kMostNotedEntries) return -1;
  const unsigned at = nextMergeNote;
  nextMergeNote = (at + 1) % kMergeNotes;
  MergeNote& note = recentMerges[at];
  note.valid = false;
  const int32_t* const e = slots_[list].entries;
  KeepInNote(note.values, values, count);
  if (length > 0) {
    KeepInNote(note.before, e, length);
  } else {
    note.before.clear();
  }
  note.hadEntries = e != nullptr;
  note.capacityBefore = slots_[list].capacity;
  note.lastBefore = slots_[list].last;
  return static_cast<int>(at);
}

void IntegerLists::NoteMergeOutcome(int noted, unsigned long list, int64_t insertions) const {
  MergeNote& note = recentMerges[static_cast<unsigned>(noted)];
  const unsigned long length = lengths_[list];
  if (length > kMostNotedEntries) return;
  KeepInNote(note.after, slots_[list].entries, length);
  note.capacityAfter = slots_[list].capacity;
  note.lastAfter = slots_[list].last;
  note.insertions = insertions;
  note.valid = true;
}

// A new entries block of capacity entries for a list that grows (or gets
// its first block); the error is raised and located on failure.
int32_t* IntegerLists::NewListBlock_E(ThreadStruct& ts, uint64_t capacity, bool grows) {
  auto* entries = static_cast<int32_t*>(
      AllocateEntries_E(ts, static_cast<unsigned long>(capacity) * sizeof(int32_t),
                        grows ? "expanding integer list" : "creating integer list"));
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return entries;
}

bool IntegerLists::RepeatMerge_E(ThreadStruct& ts, unsigned long list, const uint32_t* values,
                                 size_t count) {
  const unsigned long length = lengths_[list];
  int32_t* e = slots_[list].entries;
  if (count == 0) return false;
  const MergeNote* found = nullptr;
  for (const MergeNote& note : recentMerges) {
    if (note.valid && note.values.size() == count && note.before.size() == length &&
        note.capacityBefore == slots_[list].capacity && note.lastBefore == slots_[list].last &&
        note.hadEntries == (e != nullptr) &&
        std::memcmp(note.values.data(), values, count * sizeof(uint32_t)) == 0 &&
        (length == 0 || std::memcmp(note.before.data(), e, length * sizeof(int32_t)) == 0)) {
      found = &note;
      break;
    }
  }
  if (!found) return false;
  const MergeNote& note = *found;
  // The room as the merge made it: a new block when it grew the list (or
  // gave it its first), the old one released.
  const uint32_t capacity = note.capacityAfter;
  if (!e || capacity != slots_[list].capacity) {
    int32_t* entries = NewListBlock_E(ts, capacity, e != nullptr);
    if (ts.errorFlag) return true;
    ReplaceBlock(list, entries, capacity);
    e = entries;
  }
  std::memcpy(e, note.after.data(), note.after.size() * sizeof(int32_t));
  lengths_[list] = static_cast<uint32_t>(note.after.size());
  slots_[list].last = note.lastAfter;
  if (countMemory_) {
    insertionCount_ += note.insertions;
    ts.integerListInsertions += note.insertions;
  }
  return true;
}

// The room a list is given: grown from its capacity as ExpandList_E grows it
// (at least once when it has no entries array) until it holds need entries.
// Each addition asks for its own room in turn; the first capacity on the
// growth path that covers the greatest of them is where they end.
template <class Cursor>
void IntegerLists::MergeAscending_E(ThreadStruct& ts, unsigned long list, Cursor& cursor,
                                    unsigned long inputEntries, uint64_t reserve) {
  // A batch merged lately into a list just as this one is makes what it
  // made there; otherwise the merge's input is noted for the next ones.
  int noted = -1;
  if constexpr (Cursor::kSingleValues) {
    if (RepeatMerge_E(ts, list, cursor.values, cursor.count)) return;
    noted = NoteMergeInput(list, cursor.values, cursor.count);
  }
  int64_t v = 0;
  bool more = cursor.Next(v);
  // A repeat of the list's last value is skipped before it asks for room.
  if (more && v == slots_[list].last) more = cursor.Next(v);
  if (cursor.Failed() || (!more && reserve == 0)) return;

  AscendingMerge merge;
  merge.e = slots_[list].entries;
  merge.n = lengths_[list];
  merge.length = merge.n;
  merge.greatestNeed = reserve;
  // Once the leading values have been looked for, the first entry at or
  // above v - 1 in absolute value (n when there is none), else n + 1.
  unsigned long from = merge.n + 1;
  if constexpr (Cursor::kSingleValues) {
    // The leading values the list holds already change nothing but the last
    // value and the room asked for (the length plus three each): the merge
    // starts at the first value it lacks, so that the entries before that
    // one are neither looked at nor moved.
    if (more && merge.n > 0 && v <= merge.e[merge.n - 1]) {
      unsigned long at = 0;
      for (int64_t through;
           more && (through = AscendingMerge::HeldThrough(merge.e, merge.n, v, at)) != 0;) {
        // The values up to the end of the element that holds v are held too.
        const uint32_t* next = cursor.values + cursor.next;
        const uint32_t* end = cursor.values + cursor.count;
        while (next != end && *next <= through) next++;
        merge.looked = true;
        merge.lastValue = next != cursor.values + cursor.next ? next[-1] : v;
        cursor.next = static_cast<size_t>(next - cursor.values);
        more = cursor.Next(v);
      }
      if (merge.looked && merge.n + 3 > merge.greatestNeed) merge.greatestNeed = merge.n + 3;
      // The last look left at on the first entry at or above v: the entry
      // before it is below v, and only it can be v - 1.
      if (more) from = at > 0 && Absolute(merge.e[at - 1]) == v - 1 ? at - 1 : at;
    }
  }
  merge.start = !more             ? merge.n
                : from <= merge.n ? AscendingMerge::StartAt(merge.e, merge.n, from)
                                  : AscendingMerge::StartFor(merge.e, merge.n, v);
  merge.rest = merge.start;
  // Four entries more for the stores of CopyOldBelow.
  size_t bound = (merge.n - merge.start) + 2 * static_cast<size_t>(inputEntries) + 6;
  if (mergeScratch.size() < bound) mergeScratch.resize(bound);
  merge.out = mergeScratch.data();
  for (; more; more = cursor.Next(v)) {
    if constexpr (Cursor::kSingleValues) {
      // The values up to the next old element, if any, in a tight loop; the
      // one that reaches that element goes the general way.
      merge.JoinOld();
      if (cursor.batch && merge.rest >= merge.n) {
        merge.AddTail(*cursor.batch, cursor.next - 1);
        break;
      }
      const int64_t limit = merge.rest < merge.n ? merge.FirstAt(merge.rest) - 1
                                                 : kLargestValue + 1;
      if (v < limit) {
        if (!merge.AddBelow(cursor, v, limit)) break;
      }
      // The open element touches no old element: the old ones joined it
      // above, and what AddBelow added ends below limit.
      merge.AddJoined(v);
    } else {
      merge.Add(v);
    }
    int64_t end = cursor.RunEnd();
    if (end > v) cursor.SkipThrough(merge.Extend(v, end));
  }
  // A value the cursor refused: the list stays as it was.
  if (cursor.Failed()) return;
  merge.Finish();

  unsigned long tail = merge.n - merge.rest;
  uint64_t newLength = merge.start + merge.outLength + tail;
  uint64_t capacity = slots_[list].capacity;
  for (bool grow = !slots_[list].entries; grow || capacity < merge.greatestNeed; grow = false) {
    capacity = 2 * capacity + 10;
    if (capacity > kMaxListCapacity) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (newLength != merge.length || newLength > capacity) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  int32_t* e = slots_[list].entries;
  if (!e || capacity != slots_[list].capacity) {
    int32_t* entries = NewListBlock_E(ts, capacity, e != nullptr);
    if (ts.errorFlag) return;
    if (merge.start > 0) std::memcpy(entries, e, merge.start * sizeof(int32_t));
    if (tail > 0) {
      std::memcpy(entries + merge.start + merge.outLength, e + merge.rest, tail * sizeof(int32_t));
    }
    ReplaceBlock(list, entries, static_cast<uint32_t>(capacity));
    e = entries;
  } else if (tail > 0 && merge.start + merge.outLength != merge.rest) {
    std::memmove(e + merge.start + merge.outLength, e + merge.rest, tail * sizeof(int32_t));
  }
  if (merge.outLength > 0) {
    std::memcpy(e + merge.start, merge.out, merge.outLength * sizeof(int32_t));
  }
  lengths_[list] = static_cast<uint32_t>(newLength);
  if (merge.looked) slots_[list].last = static_cast<int32_t>(merge.lastValue);
  if (countMemory_) {
    insertionCount_ += merge.insertions;
    ts.integerListInsertions += merge.insertions;
  }
  if (noted >= 0) NoteMergeOutcome(noted, list, merge.insertions);
}

// The insertion InsertValue_E makes of a value v that the list lacks, with
// room for three more entries: place is the first entry above v in absolute
// value, or the length when v is above them all (above 0: the list holds no
// value at or inside the element before it).
void IntegerLists::InsertAbsentAt_E(ThreadStruct& ts, unsigned long list, int32_t v,
                                    uint32_t place) {
  slots_[list].last = v;
  int32_t* e = slots_[list].entries;
  uint32_t& length = lengths_[list];
  // The neighbours v may touch: the element before it ending at v - 1, the
  // one after it starting at v + 1. Whatever it joins is rewritten in place,
  // the entries after it moved once at most.
  const bool touchesAfter = place < length && Absolute(e[place]) == static_cast<int64_t>(v) + 1;
  const bool afterIsRun = touchesAfter && e[place] < 0;
  const bool touchesBefore = place > 0 && e[place - 1] == v - 1;
  if (touchesBefore && place >= 2 && e[place - 2] < 0) {
    // The run before now ends at v, or at the end of the element after v,
    // whose entries go.
    if (!touchesAfter) {
      e[place - 1] = v;
      return;
    }
    const uint32_t removed = afterIsRun ? 2 : 1;
    e[place - 1] = e[place + removed - 1];
    std::memmove(e + place, e + place + removed, (length - place - removed) * sizeof(int32_t));
    length -= removed;
    return;
  }
  // Otherwise v is a new single, as a single addition counts it, joined at
  // once to what it touches.
  if (countMemory_) {
    insertionCount_++;
    ts.integerListInsertions++;
  }
  if (!touchesBefore) {
    if (afterIsRun) {
      e[place] = -v;  // the run after now starts at v
      return;
    }
    std::memmove(e + place + 1, e + place, (length - place) * sizeof(int32_t));
    // With the single v + 1 after it, a run of the two.
    e[place] = touchesAfter ? -v : v;
    length++;
    return;
  }
  // The single v - 1 before it starts a run to v, or to the end of the
  // element after v.
  e[place - 1] = -(v - 1);
  if (!touchesAfter) {
    std::memmove(e + place + 1, e + place, (length - place) * sizeof(int32_t));
    e[place] = v;
    length++;
  } else if (afterIsRun) {
    e[place] = e[place + 1];
    std::memmove(e + place + 1, e + place + 2, (length - place - 2) * sizeof(int32_t));
    length--;
  }
  // (A single v + 1 after it is the run's end as it stands.)
}

// Adds v to an existing slot's list. Every entry before hint is at most v in
// absolute value; on return hint has the same property for any value above v.
void IntegerLists::InsertValue_E(ThreadStruct& ts, unsigned long list, int32_t v,
                                 unsigned long& hint) {
  // A repeat of the previous value (the common case while counting a visitor's
  // hits) returns at once.
  if (v == slots_[list].last) return;
  slots_[list].last = v;

  // At least three spare entries, so that no step below needs a second growth.
  if (!slots_[list].entries || slots_[list].capacity < lengths_[list] + 3ul) {
    ReserveList_E(ts, list, lengths_[list] + 3);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  int32_t* e = slots_[list].entries;
  uint32_t& length = lengths_[list];

  if (length == 0) {
    e[0] = v;
    length = 1;
    return;
  }
  int32_t last = e[length - 1];
  bool lastIsRun = length >= 2 && e[length - 2] < 0;
  if (v == last) return;
  if (lastIsRun && -e[length - 2] <= v && v < last) return;
  if (static_cast<int64_t>(v) == static_cast<int64_t>(last) + 1) {
    // Ascending order, the quick way: lengthen the last run or make one.
    if (lastIsRun) {
      e[length - 1] = v;
    } else {
      e[length - 1] = -last;
      e[length] = v;
      length++;
    }
    return;
  }

  // The place: the first entry whose absolute value is above v (absolute
  // values ascend strictly): from the hint, when there is one, in growing
  // steps; then by halving.
  unsigned long place;
  if (last < v) {
    place = length;
  } else {
    unsigned long low = hint < length ? hint : length, high = length;
    for (unsigned long step = 1; low > 0; step *= 2) {
      unsigned long probe = low + step - 1;
      if (probe >= high) break;
      if (Absolute(e[probe]) > v) {
        high = probe;
        break;
      }
      low = probe + 1;
    }
    while (low < high) {
      unsigned long middle = (low + high) / 2;
      if (Absolute(e[middle]) <= v) low = middle + 1;
      else high = middle;
    }
    place = low;
    if (place > 0) {
      int32_t before = e[place - 1];
      if (Absolute(before) == v) return;  // present as a single, a run's start or end
      if (before < 0) return;             // inside the run that starts there
    }
  }
  // Entries before place - 2 are below v and stay where they are.
  hint = place >= 2 ? place - 2 : 0;
  InsertAbsentAt_E(ts, list, v, static_cast<uint32_t>(place));
}

void IntegerLists::ConcatenateList_E(ThreadStruct& ts, unsigned long list, IntegerLists* other,
                                     unsigned long otherList) {
  ReachList_E(ts, list);
  CATCH_AND_RETURN();
  // A list without entries yet in an object that counts no memory (the
  // first list a merge gives a new entry) is made in one step.
  if (CanStartListAsCopy(list, other, otherList)) {
    StartListAsCopy_E(ts, list, other, otherList);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const unsigned long otherLength = other->Length(otherList);
  const unsigned long length = lengths_[list];
  if (otherLength > 0 && (other != this || otherList != list)) {
    // The other list's values all above the list's greatest value and not
    // touching it (an empty list with no last value takes any): its entries
    // go on the end as they are. A first value that repeats the list's last
    // value takes the merge, which skips it.
    const int32_t* entries = other->Entries(otherList);
    const int64_t first = Absolute(entries[0]);
    const bool above = length == 0 ? slots_[list].last == 0
                                   : first > Absolute(slots_[list].entries[length - 1]) + 1 &&
                                         first != slots_[list].last;
    if (above) {
      AppendAbove_E(ts, list, entries, otherLength);
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (!countMemory_ && otherLength > 0 && (other != this || otherList != list)) {
    UniteWith_E(ts, list, other->Entries(otherList), otherLength);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Room for all of the other list first, then its values in one pass.
  uint64_t reserve = static_cast<uint64_t>(length) + otherLength + 2;
  // The other list is only read before anything is written, so it may be
  // this very list.
  EntriesCursor cursor{other->Entries(otherList), otherLength};
  MergeAscending_E(ts, list, cursor, otherLength, reserve);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// The room is made and the entries copied as AppendAbove_E makes and copies
// them for an object that counts no memory.
void IntegerLists::StartListAsCopy_E(ThreadStruct& ts, unsigned long list,
                                     const IntegerLists* other, unsigned long otherList) {
  if (StartListAsPooledCopy(list, other, otherList)) return;
  const unsigned long length = other->lengths_[otherList];
  const int32_t* entries = other->slots_[otherList].entries;
  const uint64_t capacity = static_cast<uint64_t>(length) + length / 4 + 2;
  if (capacity > kMaxListCapacity) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  // A small block is taken from the pool here, as AllocateEntries_E takes it,
  // without the call: a merge starts most of its new entries' lists this way.
  const unsigned long bytes = static_cast<unsigned long>(capacity) * sizeof(int32_t);
  int32_t* block = bytes <= kPooledBytes ? TakePooledEntries(bytes) : nullptr;
  if (!block) {
    block = static_cast<int32_t*>(AllocateEntries_E(ts, bytes, "creating integer list"));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (length <= 4) {
    // A few entries, copied in place.
    for (unsigned long i = 0; i < length; i++) block[i] = entries[i];
  } else {
    std::memcpy(block, entries, length * sizeof(int32_t));
  }
  slots_[list].entries = block;
  slots_[list].capacity = static_cast<uint32_t>(capacity);
  lengths_[list] = static_cast<uint32_t>(length);
  slots_[list].last = entries[length - 1];
}

bool IntegerLists::AdoptPoolsOf(IntegerLists& other) {
  if (countMemory_ || &other == this || other.bulk_) return false;
  poolChunks_.insert(poolChunks_.end(), other.poolChunks_.begin(), other.poolChunks_.end());
  other.poolChunks_.clear();
  other.poolNext_ = nullptr;
  other.poolLeft_ = 0;
  std::fill(std::begin(other.poolFree_), std::end(other.poolFree_), nullptr);
  return true;
}

void IntegerLists::TakeListFrom(unsigned long list, IntegerLists& other, unsigned long otherList) {
  ListSlot& from = other.slots_[otherList];
  const unsigned long length = other.lengths_[otherList];
  const unsigned long bytes = from.capacity * sizeof(int32_t);
  slots_[list] = ListSlot{from.entries, from.capacity, from.entries[length - 1]};
  lengths_[list] = static_cast<uint32_t>(length);
  // A block of its own goes with its count; a pooled one lies in a chunk
  // this object owns now, and goes to this object's free chains once released.
  if (bytes > kPooledBytes) {
    largeArrays_++;
    other.largeArrays_--;
  }
  if (other.countMemory_) other.memoryUsed_ -= static_cast<int64_t>(bytes);
  from = ListSlot{nullptr, 0, 0};
  other.lengths_[otherList] = 0;
}

// A table's lists while buffer files are merged count no memory, and nothing
// reads the room they keep: a list grows to what it needs and a quarter
// more (doubling would leave about half of every list's room unused, and
// the merges of the final write hold their segments' lists side by side).
void IntegerLists::RoomForUnion_E(ThreadStruct& ts, unsigned long list, unsigned long kept,
                                  uint64_t need) {
  uint32_t capacity = 0;
  int32_t* block = NewUnionBlock_E(ts, list, need, capacity);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (kept > 0) std::memcpy(block, slots_[list].entries, kept * sizeof(int32_t));
  ReplaceBlock(list, block, capacity);
}

int32_t* IntegerLists::NewUnionBlock_E(ThreadStruct& ts, unsigned long list, uint64_t need,
                                       uint32_t& capacity) {
  const uint64_t room = need + need / 4 + 2;
  if (room > kMaxListCapacity) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return nullptr;
  }
  auto* block = static_cast<int32_t*>(AllocateEntries_E(
      ts, static_cast<unsigned long>(room) * sizeof(int32_t),
      slots_[list].entries ? "expanding integer list" : "creating integer list"));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  capacity = static_cast<uint32_t>(room);
  return block;
}

void IntegerLists::ReplaceBlock(unsigned long list, int32_t* block, uint32_t capacity) {
  ReleaseEntries(slots_[list].entries, slots_[list].capacity * sizeof(int32_t));
  slots_[list].entries = block;
  slots_[list].capacity = capacity;
}

// The entries of the list from start on united with length canonical entries
// into a new block with room for most entries and a quarter more, the first
// start entries copied before them; the old block is released once read.
void IntegerLists::UniteIntoNewBlock_E(ThreadStruct& ts, unsigned long list, unsigned long start,
                                       const int32_t* entries, unsigned long length,
                                       uint64_t most) {
  uint32_t capacity = 0;
  int32_t* block = NewUnionBlock_E(ts, list, most, capacity);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const int32_t* e = slots_[list].entries;
  const unsigned long n = lengths_[list];
  if (start > 0) std::memcpy(block, e, start * sizeof(int32_t));
  const unsigned long united = UniteCanonical(e + start, n - start, entries, length,
                                              block + start);
  ReplaceBlock(list, block, capacity);
  lengths_[list] = static_cast<uint32_t>(start + united);
}

namespace {

// At most this many single values are united with a list one by one in its
// room: each moves the entries after its place.
constexpr unsigned long kValuesUnitedInPlace = 4;

// The union of canonical entries e (n of them, with room for one more) with
// the single value v, in place, given at, the first element that ends at
// v - 1 or above (n when none does): those before it neither hold nor touch
// v. Gives the new length.
unsigned long UniteValueInPlace(int32_t* e, unsigned long n, unsigned long at, int32_t v) {
  auto insert = [&](unsigned long place, int32_t entry) {
    std::memmove(e + place + 1, e + place, (n - place) * sizeof(int32_t));
    e[place] = entry;
    return n + 1;
  };
  auto remove = [&](unsigned long place, unsigned long count) {
    std::memmove(e + place, e + place + count, (n - place - count) * sizeof(int32_t));
    return n - count;
  };
  if (at == n) return insert(n, v);
  unsigned long next = at;
  int64_t first, last;
  TakeElement(e, next, first, last);
  const bool run = e[at] < 0;
  const int64_t value = v;
  if (first > value + 1) return insert(at, v);
  if (first <= value && value <= last) return n;
  if (first == value + 1) {
    // Before the element, touching it: the element starts at v.
    e[at] = -v;
    return run ? n : insert(at + 1, static_cast<int32_t>(last));
  }
  // Right after the element (last is v - 1): the element ends at v, and
  // takes in the next one when that starts at v + 1.
  if (next < n && Absolute(e[next]) == value + 1) {
    const bool nextRun = e[next] < 0;
    if (!run) {
      e[at] = -static_cast<int32_t>(first);
      if (!nextRun) return n;    // f, v + 1 becomes -f, v + 1
      return remove(at + 1, 1);  // f, -(v + 1), l becomes -f, l
    }
    // -f, v - 1 and the next element become -f and the next one's end.
    return nextRun ? remove(at + 1, 2) : remove(at + 1, 1);
  }
  if (run) {
    e[at + 1] = v;
    return n;
  }
  e[at] = -static_cast<int32_t>(first);
  return insert(at + 1, v);
}

}  // namespace

// Without memory counting nothing reads the room a list keeps, or which of
// its values came as new singles: the union is worked out element by
// element, not value by value. The other list's first elements that the list
// already holds whole change nothing and are passed over; the entries before
// the first element the rest reaches stay where they are.
void IntegerLists::UniteWith_E(ThreadStruct& ts, unsigned long list, const int32_t* entries,
                               unsigned long length) {
  int32_t* e = slots_[list].entries;
  const unsigned long n = lengths_[list];
  unsigned long start = FirstElementReaching(e, n, Absolute(entries[0]));
  unsigned long held = 0;
  // The last value of the list's element that held the other list's element
  // before: the next one, above that one, is held by it too when it ends
  // there, without a search.
  int64_t heldLast = -1;
  while (start < n) {
    unsigned long next = held;
    int64_t first, last;
    TakeElement(entries, next, first, last);
    if (last > heldLast) {
      start = GallopReaching(e, start, n, first);
      if (start >= n) break;
      unsigned long at = start;
      int64_t heldFirst;
      TakeElement(e, at, heldFirst, heldLast);
      if (heldFirst > first || last > heldLast) break;
    }
    held = next;
    if (held == length) {
      slots_[list].last = entries[length - 1];
      return;
    }
  }
  entries += held;
  length -= held;
  if (length <= kValuesUnitedInPlace && e && slots_[list].capacity >= n + length &&
      std::all_of(entries, entries + length, [](int32_t entry) { return entry > 0; })) {
    // A few single values left (a key's one or two visitors in another
    // chunk, most often): each put in place in turn, with no union walk and
    // no other block. Each value's element is found from the one before's.
    unsigned long united = n, at = start;
    for (unsigned long i = 0; i < length; i++) {
      at = GallopReaching(e, at, united, entries[i]);
      united = UniteValueInPlace(e, united, at, entries[i]);
    }
    lengths_[list] = static_cast<uint32_t>(united);
    slots_[list].last = entries[length - 1];
    return;
  }
  const size_t bound = (n - start) + length;
  const uint64_t most = static_cast<uint64_t>(start) + bound;
  if (!e || slots_[list].capacity < most) {
    // The list may outgrow its room: the union is written straight into a
    // new block with room for the most it can be, which saves copying it
    // back from the scratch array.
    UniteIntoNewBlock_E(ts, list, start, entries, length, most);
    CATCH_AND_RETURN();
  } else if (start < bound && slots_[list].capacity * sizeof(int32_t) > kPooledBytes) {
    // A block of its own (past the pooled sizes) whose entries before the
    // union are fewer than the union may be: the union goes into a new block
    // of the same size after a copy of those entries, instead of into the
    // scratch array and back. A pooled block is copied back: that costs less
    // than taking another.
    const uint32_t capacity = slots_[list].capacity;
    auto* block = static_cast<int32_t*>(
        AllocateEntries_E(ts, capacity * sizeof(int32_t), "expanding integer list"));
    CATCH_AND_RETURN();
    if (start > 0) std::memcpy(block, e, start * sizeof(int32_t));
    const unsigned long united = UniteCanonical(e + start, n - start, entries, length,
                                                block + start);
    ReplaceBlock(list, block, capacity);
    lengths_[list] = static_cast<uint32_t>(start + united);
  } else {
    if (uniteScratch.size() < bound) uniteScratch.resize(bound);
    int32_t* out = uniteScratch.data();
    const unsigned long united = UniteCanonical(e + start, n - start, entries, length, out);
    std::memcpy(e + start, out, united * sizeof(int32_t));
    lengths_[list] = static_cast<uint32_t>(start + united);
  }
  // The last value added, as adding the other list's values one by one
  // leaves it: its greatest.
  slots_[list].last = entries[length - 1];
}

// A canonical list's entries whose first value lies above the list's
// greatest value plus one are appended as they are. What adding its values
// one by one after reserving room for them all leaves, worked out: the
// values of an element after the first start a new entry, the others
// lengthen the element before them. Each addition asks for room for the
// length before it plus three: at most the reserve (the length plus two),
// except for the last value of a run of three or more, whose room is its end
// entry's place plus four. That passes the reserve only for a run that ends
// the list: one more entry. Every run is one negative entry and its end,
// every other element one entry; each element is a new single entry, except
// the first one of a list that was empty. An object that counts no memory
// keeps the room RoomForUnion_E gives instead.
void IntegerLists::AppendAbove_E(ThreadStruct& ts, unsigned long list, const int32_t* entries,
                                 unsigned long length) {
  const unsigned long kept = lengths_[list];
  if (!countMemory_) {
    const uint64_t newLength = static_cast<uint64_t>(kept) + length;
    if (!slots_[list].entries || slots_[list].capacity < newLength) {
      RoomForUnion_E(ts, list, kept, newLength);
      CATCH_AND_RETURN();
    }
    std::memcpy(slots_[list].entries + kept, entries, length * sizeof(int32_t));
    lengths_[list] = static_cast<uint32_t>(newLength);
    slots_[list].last = entries[length - 1];
    return;
  }
  uint64_t need = static_cast<uint64_t>(kept) + length + 2;
  if (length >= 2 && entries[length - 2] < 0 &&
      static_cast<int64_t>(entries[length - 1]) + entries[length - 2] >= 2) {
    need++;
  }
  AppendEntries_E(ts, list, entries, length, need, entries[length - 1]);
  CATCH_AND_RETURN();
  if (countMemory_) {
    int64_t runs = 0;
    for (unsigned long i = 0; i < length; i++) runs += entries[i] < 0;
    const int64_t elements = static_cast<int64_t>(length) - runs;
    const int64_t inserted = kept > 0 ? elements : elements - 1;
    insertionCount_ += inserted;
    ts.integerListInsertions += inserted;
  }
}

long IntegerLists::FirstItem(unsigned long list, IntegerListIterator& iterator) const {
  iterator = IntegerListIterator();
  iterator.list = list;
  if (list >= slotCount_ || lengths_[list] == 0) return 0;
  return NextItem(iterator);
}

long IntegerLists::NextItem(IntegerListIterator& iterator) const {
  if (iterator.inRun) {
    if (iterator.runNext <= iterator.runLast) return static_cast<long>(iterator.runNext++);
    iterator.inRun = false;
  }
  unsigned long list = iterator.list;
  if (list >= slotCount_ || iterator.position >= lengths_[list]) return 0;
  const int32_t* e = slots_[list].entries;
  int32_t entry = e[iterator.position++];
  if (entry > 0) return entry;
  if (iterator.position >= lengths_[list]) return 0;
  iterator.inRun = true;
  iterator.runLast = e[iterator.position++];
  iterator.runNext = -static_cast<int64_t>(entry) + 1;
  return static_cast<long>(-static_cast<int64_t>(entry));
}

bool IntegerLists::ListEmpty(ThreadStruct&, unsigned long list) const {
  return list >= slotCount_ || lengths_[list] == 0;
}

unsigned long IntegerLists::ListLength_E(ThreadStruct&, unsigned long list) const {
  if (list >= slotCount_) return 0;
  const int32_t* e = slots_[list].entries;
  unsigned long values = 0;
  for (unsigned long i = 0; i < lengths_[list]; i++) {
    if (e[i] < 0 && i + 1 < lengths_[list]) {
      values += static_cast<unsigned long>(e[i + 1] + static_cast<int64_t>(e[i]) + 1);
      i++;
    } else {
      values++;
    }
  }
  return values;
}

void IntegerLists::ListToBoolArray_E(ThreadStruct& ts, unsigned long list, bool* flags,
                                     unsigned long count, bool recursive, bool clear) {
  if (!flags) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  if (clear) std::memset(flags, 0, (count + 2) * sizeof(bool));
  // The lists on the current path of the walk, to recognise a cycle.
  std::vector<char> onPath(recursive ? slotCount_ : 0, 0);
  char* path = recursive ? onPath.data() : nullptr;
  ListToBoolArrayAt_E(ts, list, flags, count, recursive, 0, path);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void IntegerLists::ListToBoolArrayAt_E(ThreadStruct& ts, unsigned long list, bool* flags,
                                       unsigned long count, bool recursive, int depth,
                                       char* onPath) {
  if (ListEmpty(ts, list)) return;
  if (depth > kMaxHierarchyDepth) {
    Raise_E(ts, "{ERROR_LIST_DAMAGED}",
            {sstring("list ") + Decimal(list), "hierarchy deeper than 50 levels"}, __FILE__,
            __LINE__);
    return;
  }
  if (onPath) onPath[list] = true;
  IntegerListIterator iterator;
  for (long v = FirstItem(list, iterator); v != 0; v = NextItem(iterator)) {
    unsigned long value = static_cast<unsigned long>(v);
    if (!recursive || ListEmpty(ts, value)) {
      if (value > count) {
        Raise_E(ts, "{ERROR_LIST_DAMAGED}",
                {sstring("list ") + Decimal(list),
                 sstring("value ") + Decimal(value) + " above " + Decimal(count)},
                __FILE__, __LINE__);
        return;
      }
      flags[value] = true;
      continue;
    }
    if (onPath[value]) {
      Raise_E(ts, "{ERROR_LIST_DAMAGED}",
              {sstring("list ") + Decimal(value), "the hierarchy has a cycle"}, __FILE__,
              __LINE__);
      return;
    }
    ListToBoolArrayAt_E(ts, value, flags, count, true, depth + 1, onPath);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (onPath) onPath[list] = false;
}

void IntegerLists::BoolArrayToList_E(ThreadStruct& ts, unsigned long list, const bool* flags,
                                     unsigned long count) {
  if (!flags) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  ReachList_E(ts, list);
  CATCH_AND_RETURN();
  std::vector<int32_t>& scratch = ts.subitemsScratch;
  if (scratch.size() <= count + 1) scratch.resize(2 * count + 2);
  unsigned long n = 0;
  unsigned long v = 1;
  while (v <= count) {
    if (!flags[v]) {
      v++;
      continue;
    }
    unsigned long first = v;
    while (v + 1 <= count && flags[v + 1]) v++;
    if (v > first) scratch[n++] = -static_cast<int32_t>(first);
    scratch[n++] = static_cast<int32_t>(v);
    v++;
  }
  if (n >= slots_[list].capacity || !slots_[list].entries) {
    ReleaseEntries(slots_[list].entries, slots_[list].capacity * sizeof(int32_t));
    slots_[list].entries = nullptr;
    slots_[list].capacity = 0;
    unsigned long capacity = 2 * n > 0 ? 2 * n : 10;
    slots_[list].entries = static_cast<int32_t*>(
        AllocateEntries_E(ts, capacity * sizeof(int32_t), "allocating larger list"));
    lengths_[list] = 0;
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    slots_[list].capacity = static_cast<uint32_t>(capacity);
  }
  if (n > 0) std::memcpy(slots_[list].entries, scratch.data(), n * sizeof(int32_t));
  lengths_[list] = static_cast<uint32_t>(n);
  // The last-value shortcut must describe the new contents, or a later add of
  // a value that the rebuild dropped would be skipped.
  slots_[list].last = n > 0 ? slots_[list].entries[n - 1] : 0;
}

uint64_t IntegerLists::WriteToFile_E(ThreadStruct& ts, FILE* file, const sstring& name, long,
                                     bool) {
  uint64_t written = 0;
  auto writeStep = [&](const void* data, unsigned long bytes) {
    if (bytes == 0) return true;
    if (std::fwrite(data, 1, bytes, file) == bytes) {
      written += bytes;
      return true;
    }
    Raise_E(ts, "{ERROR_WRITE_SHORT}",
            {Literal(name), Decimal(bytes), Decimal(std::ferror(file) ? 1 : 0)}, __FILE__,
            __LINE__);
    return false;
  };
  unsigned char version = kIntegerListFileVersion;
  if (!writeStep(&version, 1)) return written;
  unsigned char countBytes[4];
  PutLittleEndian32(countBytes, slotCount_);
  if (!writeStep(countBytes, 4)) return written;
  std::vector<unsigned char>& buffer = WriteBuffer();
  // The lengths, twice: the second copy is read as the capacities.
  const void* lengths = lengths_;
  if constexpr (std::endian::native != std::endian::little) {
    buffer.resize(4 * static_cast<size_t>(slotCount_));
    PutLittleEndianArray(buffer.data(), lengths_, slotCount_);
    lengths = buffer.data();
  }
  if (!writeStep(lengths, 4 * static_cast<size_t>(slotCount_))) return written;
  if (!writeStep(lengths, 4 * static_cast<size_t>(slotCount_))) return written;
  // The entries of consecutive lists are gathered and written a block at a
  // time; a list longer than a block is written on its own.
  constexpr size_t kBlockEntries = 16384;
  if (buffer.size() < 4 * kBlockEntries) buffer.resize(4 * kBlockEntries);
  // The slots past the last list with entries hold nothing to write. Lists
  // are numbered one after another and the slots grow by doubling, so that
  // is often half of them: found by a scan of the lengths four at a time.
  uint32_t end = slotCount_;
  while (end >= 4) {
    uint64_t low, high;
    std::memcpy(&low, lengths_ + end - 4, sizeof low);
    std::memcpy(&high, lengths_ + end - 2, sizeof high);
    if ((low | high) != 0) break;
    end -= 4;
  }
  while (end > 0 && lengths_[end - 1] == 0) end--;
  // The arrays and the block in locals: the entries are stored as bytes,
  // which may alias anything, and the members would be read again after
  // every store.
  const uint32_t* const listLengths = lengths_;
  const ListSlot* const listSlots = slots_;
  unsigned char* block = buffer.data();
  size_t gathered = 0;
  for (uint32_t i = 0; i < end; i++) {
    const size_t length = listLengths[i];
    if (length == 0) continue;
    const int32_t* const entries = listSlots[i].entries;
    if (std::endian::native == std::endian::little && length == 1 && gathered < kBlockEntries) {
      // A single visitor (most lists): its one entry, stored without the
      // checks a longer list needs.
      std::memcpy(block + 4 * gathered, entries, 4);
      gathered++;
      continue;
    }
    if (gathered + length > kBlockEntries) {
      if (!writeStep(block, 4 * gathered)) return written;
      gathered = 0;
    }
    if (length > kBlockEntries) {
      if constexpr (std::endian::native == std::endian::little) {
        if (!writeStep(entries, 4 * length)) return written;
        continue;
      }
      buffer.resize(4 * length);
      block = buffer.data();
    }
    if (std::endian::native == std::endian::little && length <= 8) {
      // Most lists are a few entries long: copied in place, without a call.
      unsigned char* out = block + 4 * gathered;
      for (size_t j = 0; j < length; j++) std::memcpy(out + 4 * j, entries + j, 4);
    } else {
      PutLittleEndianArray(block + 4 * gathered, reinterpret_cast<const uint32_t*>(entries),
                           length);
    }
    gathered += length;
  }
  writeStep(block, 4 * gathered);
  if (buffer.capacity() > 4 * kBlockEntries) std::vector<unsigned char>().swap(buffer);
  return written;
}

void IntegerLists::PrintAsSubitems_E(
    ThreadStruct& ts, const sstring& fieldName, unsigned long itemCount, bool flat,
    const std::function<sstring(ThreadStruct&, unsigned long)>& itemText) const {
  auto item = [&](unsigned long number) -> std::string {
    sstring text = itemText(ts, number);
    return "\"" + text.str() + "\" (" + std::to_string(number) + ")";
  };
  OutputMessage(ts, kOutputAlways, "The sub" + fieldName + "s hierarchy:\n");
  OutputMessage(ts, kOutputAlways, "\n");
  if (flat) {
    for (unsigned long number = 1; number <= itemCount; number++) {
      std::string line = "  " + item(number) + "\n";
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      OutputMessage(ts, kOutputAlways, sstring(line));
    }
    return;
  }
  for (unsigned long list = 0; list < slotCount_; list++) {
    if (lengths_[list] == 0) continue;
    std::string heading = "Sub" + fieldName.str() + "s of " + item(list) + ":\n";
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    OutputMessage(ts, kOutputAlways, sstring(heading));
    IntegerListIterator it;
    for (long value = FirstItem(list, it); value != 0; value = NextItem(it)) {
      std::string line = "  " + item(static_cast<unsigned long>(value)) + "\n";
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      OutputMessage(ts, kOutputAlways, sstring(line));
    }
    OutputMessage(ts, kOutputAlways, "\n");
  }
}

bool IntegerLists::MeasureFileImage(FILE* file, uint64_t& bytes) {
  unsigned char head[5];
  if (std::fread(head, 1, 5, file) != 5 || head[0] != kIntegerListFileVersion) return false;
  uint64_t n = GetLittleEndian32(head + 1);
  int64_t remaining = RemainingBytes(file);
  if (remaining < 0 || static_cast<uint64_t>(remaining) < 8 * n) return false;
  std::vector<unsigned char> buffer(4 * n);
  std::vector<uint32_t> lengths(n);
  uint64_t entries = 0;
  for (int pass = 0; pass < 2; pass++) {
    if (n > 0 && std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size()) return false;
    for (uint64_t i = 0; i < n; i++) {
      uint32_t value = GetLittleEndian32(&buffer[4 * i]);
      if (pass == 0) {
        lengths[i] = value;
        entries += value;
      } else if (value < lengths[i]) {
        return false;
      }
    }
  }
  bytes = 5 + 8 * n + 4 * entries;
  return true;
}

void IntegerLists::ReadFromFile_E(ThreadStruct& ts, FILE* file, const sstring& name) {
  FreeAll();
  // The slots are filled in one pass once the entries are read; before, a
  // refusal clears those not filled yet, so that FreeAll finds every slot
  // without entries. Each refusal leaves the object empty and usable.
  uint64_t filled = 0;
  auto refuse = [&](const char* reference, std::initializer_list<ErrorParam> params,
                    unsigned long line) {
    for (uint64_t i = filled; i < slotCount_; i++) slots_[i] = ListSlot{nullptr, 0, 0};
    FreeAll();
    Raise_E(ts, reference, params, __FILE__, line);
  };
  auto damaged = [&](const sstring& what, unsigned long line) {
    refuse("{ERROR_LIST_DAMAGED}", {Literal(name), what}, line);
  };

  int version = std::fgetc(file);
  if (version == EOF) {
    RaisePlainError(ts, "Failed to read list from file; unexpected end of file", __FILE__,
                    __LINE__);
    return;
  }
  if (version != kIntegerListFileVersion) {
    refuse("{ERROR_DATABASE_VERSION}",
           {Literal(name), "5", Decimal(static_cast<unsigned>(version))}, __LINE__);
    return;
  }
  unsigned char countBytes[4];
  if (std::fread(countBytes, 1, 4, file) != 4) {
    refuse("{ERROR_DATABASE_READ_SHORT}", {Literal(name), "4"}, __LINE__);
    return;
  }
  uint64_t n = GetLittleEndian32(countBytes);
  // A large count is checked against what the file holds before anything is
  // allocated for it: a file too short for its two length arrays fails as the
  // read of those arrays would. Small reads (most: a buffer file holds a set
  // of lists with each of its chunks) are allocated at once, without the two
  // system calls that measure the file: a short file fails at the same read,
  // with the same error, as the measure would have refused it.
  constexpr uint64_t kBytesReadUnmeasured = 1u << 19;
  int64_t remaining = -1;
  const bool measured = 8 * n > kBytesReadUnmeasured;
  if (measured) {
    remaining = RemainingBytes(file);
    if (remaining >= 0 && static_cast<uint64_t>(remaining) < 8 * n) {
      refuse("{ERROR_DATABASE_READ_SHORT}", {Literal(name), Decimal(4 * n)}, __LINE__);
      return;
    }
  }
  // The slots first; the lengths are read straight into their array, the
  // capacities a part at a time: each must hold its list's length, which
  // then becomes the capacity.
  if (n > 0) {
    if (!AllocateSlots_E(ts, static_cast<unsigned long>(n), "reading lists file", false)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      FreeAll();
      return;
    }
    // From here on a refusal frees what was allocated: no list has entries.
    slotCount_ = static_cast<uint32_t>(n);
  }
  if (n > 0 && std::fread(lengths_, 1, 4 * n, file) != 4 * n) {
    refuse("{ERROR_DATABASE_READ_SHORT}", {Literal(name), Decimal(4 * n)}, __LINE__);
    return;
  }
  if constexpr (std::endian::native != std::endian::little) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(lengths_);
    for (uint64_t i = 0; i < n; i++) lengths_[i] = GetLittleEndian32(bytes + 4 * i);
  }
  constexpr uint64_t kPartCounts = 16384;
  std::vector<unsigned char>& buffer = WriteBuffer();
  if (buffer.size() < 4 * kPartCounts) buffer.resize(4 * kPartCounts);
  unsigned char* const part = buffer.data();
  uint32_t shortOf = 0;
  uint64_t shortList = n;
  for (uint64_t from = 0; from < n; from += kPartCounts) {
    const uint64_t counts = std::min(kPartCounts, n - from);
    if (std::fread(part, 1, 4 * counts, file) != 4 * counts) {
      refuse("{ERROR_DATABASE_READ_SHORT}", {Literal(name), Decimal(4 * n)}, __LINE__);
      return;
    }
    const uint32_t* const lengths = lengths_ + from;
    for (uint64_t i = 0; i < counts; i++) shortOf |= GetLittleEndian32(part + 4 * i) < lengths[i];
    // The first list whose capacity is below its length is the one refused,
    // once the whole array is read.
    if (shortOf && shortList == n) {
      uint64_t i = 0;
      while (GetLittleEndian32(part + 4 * i) >= lengths[i]) i++;
      shortList = from + i;
    }
  }
  if (remaining >= 0) remaining -= static_cast<int64_t>(8 * n);
  if (shortList < n) {
    damaged(sstring("list ") + Decimal(shortList) + " is longer than its capacity", __LINE__);
    return;
  }
  // The lists that the file holds in full, then their entries in one read
  // into one block; each list's entries stay where they were read, its
  // capacity its length. Nearly always the file holds them all.
  uint64_t whole = n, total = 0;
  for (uint64_t i = 0; i < n; i++) total += lengths_[i];
  // Entries past what the file holds are not allocated for. Unmeasured, a
  // small block reads short instead, and the same list is refused below.
  if (!measured && 4 * total > kBytesReadUnmeasured) remaining = RemainingBytes(file);
  if (remaining >= 0 && 4 * total > static_cast<uint64_t>(remaining)) {
    uint64_t left = static_cast<uint64_t>(remaining);
    whole = 0;
    total = 0;
    for (; whole < n && 4 * static_cast<uint64_t>(lengths_[whole]) <= left; whole++) {
      left -= 4 * static_cast<uint64_t>(lengths_[whole]);
      total += lengths_[whole];
    }
  }
  uint64_t got = 0;
  if (total > 0) {
    // Its bytes are counted list by list below, as Release counts them off.
    bulk_ = static_cast<int32_t*>(vendrix_malloc_E(ts, static_cast<unsigned long>(4 * total),
                                                   "allocating list for reading", __FILE__,
                                                   __LINE__));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      for (uint64_t i = 0; i < n; i++) slots_[i] = ListSlot{nullptr, 0, 0};
      FreeAll();
      return;
    }
    bulkEntries_ = total;
    got = std::fread(bulk_, 1, 4 * total, file) / 4;
    if constexpr (std::endian::native != std::endian::little) {
      auto* bytes = reinterpret_cast<unsigned char*>(bulk_);
      for (uint64_t j = 0; j < got; j++)
        bulk_[j] = static_cast<int32_t>(GetLittleEndian32(bytes + 4 * j));
    }
  }
  // Each slot filled in turn: an empty list has no entries, any other its
  // place in the block, a capacity of its length and no last value yet. When
  // the block holds every list, no list can be cut short; the bytes of the
  // lists filled are counted once, or before a refusal.
  // The walk keeps its index and the arrays in locals; filled, which a
  // refusal reads, is set only on the way to one.
  const bool complete = whole == n && got == total;
  const uint32_t* const lengths = lengths_;
  ListSlot* const slots = slots_;
  int32_t* const bulk = bulk_;
  uint64_t at = 0, last = 0;
  for (uint64_t i = 0; i < n; i++) {
    const uint32_t length = lengths[i];
    int32_t* entries = bulk + at;
    slots[i] = ListSlot{length == 0 ? nullptr : entries, length, 0};
    if (length == 0) continue;
    if (!complete && (i >= whole || at + length > got)) {
      if (countMemory_) memoryUsed_ += static_cast<int64_t>(4 * at);
      filled = i;
      refuse("{ERROR_DATABASE_READ_SHORT}", {Literal(name), Decimal(4 * uint64_t{length})},
             __LINE__);
      return;
    }
    at += length;
    // A single entry (most lists) is canonical when it is a value: positive.
    if (length == 1 ? entries[0] <= 0 : !CanonicalEntries(entries, length)) {
      if (countMemory_) memoryUsed_ += static_cast<int64_t>(4 * at);
      filled = i + 1;
      damaged(sstring("list ") + Decimal(i) + " is not in sorted run form", __LINE__);
      return;
    }
    last = i;
  }
  if (countMemory_) memoryUsed_ += static_cast<int64_t>(4 * at);
  highestListRead_ = static_cast<uint32_t>(last);
}
