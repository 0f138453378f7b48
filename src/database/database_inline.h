// Readers of one column of a database entry. A table stores its entries as
// fixed-length byte records; each column has a width (0, 1, 2, 4, or 8 for the
// bytes column) and a byte offset within the entry, kept per table in two
// tables of one byte per column. Integers are unsigned and least significant
// byte first; the 8-byte column is an IEEE 754 double in the same byte order.
// Bytes are copied one by one, so columns need no alignment.
//
// The table object (Database) forwards its GetEntryColumn_E and
// GetEntryColumnDouble_E to these with its own layout. Pure functions of their
// arguments: any thread may call them on data it may read.
#ifndef VENDRIX_DATABASE_DATABASE_INLINE_H_
#define VENDRIX_DATABASE_DATABASE_INLINE_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/thread_struct.h"
#include "text/language_module.h"

// The layout of the entries of one table (segment).
struct EntryColumnLayout {
  const unsigned char* widths;   // one byte per column
  const unsigned char* offsets;  // one byte per column
  long segmentNumber;            // names the segment in error messages
};

namespace database_inline_detail {

template <class Word>
[[gnu::always_inline]] inline Word LoadWord(const unsigned char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// A column's value, low byte first: one load on a little-endian machine for
// the widths a column has (0, 1, 2, 4 or 8); any other width, or another
// machine, byte by byte.
[[gnu::always_inline]] inline uint64_t ReadLittleEndian(const unsigned char* bytes,
                                                        unsigned width) {
  if constexpr (std::endian::native == std::endian::little) {
    switch (width) {
      case 0: return 0;
      case 1: return bytes[0];
      case 2: return LoadWord<uint16_t>(bytes);
      case 4: return LoadWord<uint32_t>(bytes);
      case 8: return LoadWord<uint64_t>(bytes);
      default: break;
    }
  }
  uint64_t value = 0;
  for (unsigned i = 0; i < width; i++) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

// Stores value in a column of width bytes, low byte first: one store of the
// column's width on a little-endian machine (width 0 stores nothing).
[[gnu::always_inline]] inline void StoreLittleEndian(unsigned char* at, uint64_t value,
                                                     unsigned width) {
  if constexpr (std::endian::native == std::endian::little) {
    switch (width) {
      case 0: return;
      case 1: *at = static_cast<unsigned char>(value); return;
      case 2: {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(at, &v, 2);
        return;
      }
      case 4: {
        const uint32_t v = static_cast<uint32_t>(value);
        std::memcpy(at, &v, 4);
        return;
      }
      case 8: std::memcpy(at, &value, 8); return;
      default: break;
    }
  }
  for (unsigned i = 0; i < width; i++) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A width the table cannot have: the segment header is damaged.
inline void RaiseHeaderCorrupt(ThreadStruct& ts, long segmentNumber, const char* file,
                               unsigned long line) {
  Raise_E(ts, "{ERROR_HEADER_CORRUPT}", {sstring(std::to_string(segmentNumber))}, file, line);
}

}  // namespace database_inline_detail

// The value of an integer column: width 0 reads 0 without touching the entry;
// widths 1, 2 and 4 read their unsigned value. Any other width (8 included)
// raises "{ERROR_HEADER_CORRUPT}" with PARAM1 = the segment number and gives 0.
inline unsigned long GetEntryColumn_E(ThreadStruct& ts, const EntryColumnLayout& layout,
                                      const unsigned char* entry, unsigned char column) {
  unsigned width = layout.widths[column];
  switch (width) {
    case 0: return 0;
    case 1:
    case 2:
    case 4:
      return static_cast<unsigned long>(
          database_inline_detail::ReadLittleEndian(entry + layout.offsets[column], width));
    default:
      database_inline_detail::RaiseHeaderCorrupt(ts, layout.segmentNumber, __FILE__, __LINE__);
      return 0;
  }
}

// The value of any column as a number: widths 0, 1, 2 and 4 as above (a 4-byte
// value stays positive), width 8 the stored double. Other widths raise
// "{ERROR_HEADER_CORRUPT}" and give 0.
inline double GetEntryColumnDouble_E(ThreadStruct& ts, const EntryColumnLayout& layout,
                                     const unsigned char* entry, unsigned long column) {
  unsigned width = layout.widths[column];
  switch (width) {
    case 0: return 0.0;
    case 1:
    case 2:
    case 4:
      return static_cast<double>(
          database_inline_detail::ReadLittleEndian(entry + layout.offsets[column], width));
    case 8:
      return std::bit_cast<double>(
          database_inline_detail::ReadLittleEndian(entry + layout.offsets[column], 8));
    default:
      database_inline_detail::RaiseHeaderCorrupt(ts, layout.segmentNumber, __FILE__, __LINE__);
      return 0.0;
  }
}

// Copies the n bytes at from to to, n at most 32 (the keys, counters and
// entries of most tables): two words of each end that may overlap, in line,
// instead of a copy of a length known only when run.
[[gnu::always_inline]] inline void CopyShortBytes(unsigned char* to, const unsigned char* from,
                                                  size_t n) {
  auto both = [&](auto word) __attribute__((always_inline)) {
    decltype(word) head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
  };
  struct Block {
    uint64_t a, b;
  };
  if (n >= 8 && n <= 16) {
    both(uint64_t{0});
  } else if (n >= 4 && n < 8) {
    both(uint32_t{0});
  } else if (n > 16 && n <= 32) {
    both(Block{0, 0});
  } else if (n >= 2 && n < 4) {
    both(uint16_t{0});
  } else if (n == 1) {
    to[0] = from[0];
  }
}

#endif  // VENDRIX_DATABASE_DATABASE_INLINE_H_
