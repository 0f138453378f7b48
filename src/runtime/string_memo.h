// StringMemo: a map from texts to values for the per-line road, where one
// thread looks up the same few thousand texts millions of times. The text's
// bytes and length give a 64-bit hash (eight bytes at a time); the table is
// open-addressed on that hash and compares the bytes only on a hash match.
// Values never move: a reference stays valid until Clear.
//
// Not thread-safe: each thread keeps its own.
#ifndef VENDRIX_RUNTIME_STRING_MEMO_H_
#define VENDRIX_RUNTIME_STRING_MEMO_H_

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// SameBytes for more than 16 bytes: up to 64 (most pages, referrers and
// agents) sixteen bytes at a time, the last piece overlapping the one
// before, where the machine compares sixteen bytes at once; longer ones by
// memcmp. Out of line: the short compares stay small where they are used.
[[gnu::noinline]] inline bool SameLongBytes(const unsigned char* x, const unsigned char* y,
                                            size_t length) {
#if defined(__SSE2__)
  if (length <= 64) {
    auto piece = [&](size_t at) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + at));
      const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + at));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(p, q)) == 0xFFFF;
    };
    for (size_t at = 0; at + 16 < length; at += 16) {
      if (!piece(at)) return false;
    }
    return piece(length - 16);
  }
#endif
  return std::memcmp(x, y, length) == 0;
}

// Whether length bytes at a and b are equal, for a length of at most 16:
// compared as two whole words that may overlap.
[[gnu::always_inline]] inline bool SameShortBytesInline(const void* a, const void* b,
                                                        size_t length) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  auto same = [&](auto word) {
    decltype(word) x0, x1, y0, y1;
    constexpr size_t kSize = sizeof word;
    std::memcpy(&x0, x, kSize);
    std::memcpy(&y0, y, kSize);
    std::memcpy(&x1, x + length - kSize, kSize);
    std::memcpy(&y1, y + length - kSize, kSize);
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
  };
  if (length >= 8) return same(uint64_t{});
  if (length >= 4) return same(uint32_t{});
  if (length >= 2) return same(uint16_t{});
  return length == 0 || *x == *y;
}

// Whether length bytes at a and b are equal. Field values and database keys
// are short: up to 16 bytes they are compared by SameShortBytesInline,
// longer ones by SameLongBytes. Inlined into every caller, for the loops
// over a line's fields whose compare costs less than a call.
[[gnu::always_inline]] inline bool SameBytesInline(const void* a, const void* b, size_t length) {
  if (length > 16) {
    return SameLongBytes(static_cast<const unsigned char*>(a),
                         static_cast<const unsigned char*>(b), length);
  }
  return SameShortBytesInline(a, b, length);
}

// SameBytesInline where the compiler chooses whether to inline it.
inline bool SameBytes(const void* a, const void* b, size_t length) {
  return SameBytesInline(a, b, length);
}

// Whether the length bytes at text hold byte c. Values on the per-line road
// are mostly short: up to 32 bytes they take two loads that may overlap and
// one test of all their bytes, without a call.
[[gnu::always_inline]] inline bool HoldsByte(const char* text, size_t length, char c) {
#if defined(__SSE2__)
  if (length >= 16 && length <= 32) {
    const __m128i wanted = _mm_set1_epi8(c);
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + length - 16));
    return _mm_movemask_epi8(
               _mm_or_si128(_mm_cmpeq_epi8(head, wanted), _mm_cmpeq_epi8(tail, wanted))) != 0;
  }
#endif
  auto holds = [&](auto word) {
    using Word = decltype(word);
    constexpr size_t kSize = sizeof word;
    constexpr Word kEveryByte = static_cast<Word>(~Word{0}) / 0xff;
    Word head;
    Word tail;
    std::memcpy(&head, text, kSize);
    std::memcpy(&tail, text + length - kSize, kSize);
    // A byte equal to c is a zero byte of the exclusive or; a word has one
    // exactly when (x - 0x01...) & ~x & 0x80... is not zero.
    const Word every = static_cast<Word>(kEveryByte * static_cast<unsigned char>(c));
    const Word x = head ^ every;
    const Word y = tail ^ every;
    const Word zeros = static_cast<Word>(((x - kEveryByte) & ~x) | ((y - kEveryByte) & ~y));
    return (zeros & static_cast<Word>(kEveryByte * 0x80)) != 0;
  };
  if (length > 16) return std::memchr(text, c, length) != nullptr;
  if (length >= 8) return holds(uint64_t{});
  if (length >= 4) return holds(uint32_t{});
  for (size_t i = 0; i < length; i++) {
    if (text[i] == c) return true;
  }
  return false;
}

// The 64-bit hash of the bytes and their length. The bytes after the last
// whole word are read as the text's last eight, which overlap the word
// before: a copy of a variable length would cost more than the whole loop
// for most texts. The hash is only ever used in memory (it picks places in
// tables whose texts are compared), so its values may change.
inline uint64_t HashText64(std::string_view text) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t h = static_cast<uint64_t>(n) * kMultiplier ^ 0x243F6A8885A308D3ull;
  auto mix = [&](uint64_t word) {
    h ^= word;
    h *= kMultiplier;
    h ^= h >> 29;
  };
  if (n >= 8) {
    const char* last = p + n - 8;
    uint64_t word;
    for (; p < last; p += 8) {
      std::memcpy(&word, p, 8);
      mix(word);
    }
    std::memcpy(&word, last, 8);
    mix(word);
  } else if (n >= 4) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    mix(low | static_cast<uint64_t>(high) << 32);
  } else if (n > 0) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    mix(bytes[0] | static_cast<uint64_t>(bytes[n / 2]) << 8 |
        static_cast<uint64_t>(bytes[n - 1]) << 16);
  }
  h ^= h >> 32;
  h *= kMultiplier;
  return h ^ (h >> 29);
}

// A quick 64-bit tag of a text: its length and three words of it (the
// first, middle and last eight bytes; shorter texts fewer). Texts that share
// those and their length share the tag, so it may only pick a place to
// look, never stand for the text; it costs a few instructions where
// HashText64 reads every byte.
inline uint64_t QuickTextTag(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t c = 0;
  if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    std::memcpy(&c, p + (n - 8) / 2, 8);
  } else if (n >= 4) {
    uint32_t x;
    uint32_t y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    a = x;
    b = y;
  } else if (n > 0) {
    a = static_cast<unsigned char>(p[0]) |
        static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
        static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
  }
  uint64_t h = (a ^ static_cast<uint64_t>(n)) * 0x9E3779B97F4A7C15ull;
  h ^= b * 0xC2B2AE3D27D4EB4Full;
  h ^= c * 0x165667B19E3779F9ull;
  return h ^ (h >> 31);
}

template <typename Value>
class StringMemo {
 public:
  // The value of text, or null.
  Value* Find(std::string_view text) { return Find(text, HashText64(text)); }
  Value* Find(std::string_view text, uint64_t hash) {
    std::string_view stored;
    return Find(text, hash, stored);
  }
  // Find that also gives the memo's own copy of the text (valid, as the
  // value is, until Clear).
  Value* Find(std::string_view text, uint64_t hash, std::string_view& stored) {
    if (slots_.empty()) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.entry == 0) return nullptr;
      if (slot.hash == hash) {
        Entry& entry = entries_[slot.entry - 1];
        if (entry.text.size() == text.size() &&
            std::memcmp(entry.text.data(), text.data(), text.size()) == 0) {
          stored = entry.text;
          return &entry.value;
        }
      }
    }
  }
  // Stores value for text (which must not be there yet) and returns it.
  Value& Insert(std::string_view text, Value value) {
    uint64_t hash = HashText64(text);
    if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
    entries_.push_back(Entry{std::string(text), std::move(value)});
    Place(hash, static_cast<uint32_t>(entries_.size()));
    hashes_.push_back(hash);
    return entries_.back().value;
  }
  // Insert for a text whose hash (HashText64) the caller has already.
  Value& InsertHashed(std::string_view text, uint64_t hash, Value value) {
    std::string_view stored;
    return InsertHashed(text, hash, std::move(value), stored);
  }
  // The same, giving the memo's own copy of the text as Find does.
  Value& InsertHashed(std::string_view text, uint64_t hash, Value value,
                      std::string_view& stored) {
    if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
    entries_.push_back(Entry{std::string(text), std::move(value)});
    Place(hash, static_cast<uint32_t>(entries_.size()));
    hashes_.push_back(hash);
    stored = entries_.back().text;
    return entries_.back().value;
  }
  size_t Size() const { return entries_.size(); }
  void Clear() {
    slots_.clear();
    entries_.clear();
    hashes_.clear();
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t entry = 0;  // 1-based index into entries_, 0 empty
  };
  struct Entry {
    std::string text;
    Value value;
  };

  void Place(uint64_t hash, uint32_t entry) {
    size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = Slot{hash, entry};
  }
  void Grow() {
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, Slot());
    for (size_t e = 0; e < hashes_.size(); e++) Place(hashes_[e], static_cast<uint32_t>(e + 1));
  }

  std::vector<Slot> slots_;
  std::deque<Entry> entries_;
  std::vector<uint64_t> hashes_;
};

#endif  // VENDRIX_RUNTIME_STRING_MEMO_H_
