// Resizing a Database's slot table and widening one of its columns. Both
// build a new table and copy every used entry into it; entry pointers held by
// callers are invalid afterwards.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "database/database.h"
#include "database/database_inline.h"
#include "database/database_support.h"
#include "runtime/smalloc.h"
#include "runtime/thread_struct.h"

namespace {

constexpr unsigned long kMaxEntryLength = 255;  // the entry length is kept in one byte

// Clears the flag byte (the first) of each of slots entries of length bytes
// from at, four a round: a table of a hundred thousand slots takes a quarter
// of the loop's own steps.
void ClearFlags(unsigned char* at, uint64_t slots, unsigned long length) {
  const unsigned long round = 4 * length;
  for (; slots >= 4; slots -= 4, at += round) {
    at[0] = 0;
    at[length] = 0;
    at[2 * length] = 0;
    at[3 * length] = 0;
  }
  for (; slots > 0; slots--, at += length) at[0] = 0;
}

}  // namespace

// A segment table is written out whole, empty slots included, so every byte
// of a new one starts at zero: it comes zeroed from the C library, which
// hands over a block it maps fresh as it is instead of clearing it again. A
// hit buffer is only ever written entry by entry, and a slot is written
// whole when it is filled: its empty slots need only their flag byte
// cleared (slot 0 is cleared whole, since a dump copies it as the end record
// of its chunk).
unsigned char* Database::NewEmptyTable_E(ThreadStruct& ts, uint64_t slots, unsigned long length,
                                         const char* description) const {
  if (!buffer) {
    auto* newTable = static_cast<unsigned char*>(
        vendrix_calloc_E(ts, slots, length, description, __FILE__, __LINE__));
    if (!newTable) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return newTable;
  }
  auto* newTable = static_cast<unsigned char*>(
      vendrix_malloc_E(ts, slots * length, description, __FILE__, __LINE__));
  if (!newTable) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  if (slots == 0) return newTable;
  std::memset(newTable, 0, length);
  ClearFlags(newTable + length, slots - 1, length);
  return newTable;
}

void Database::ClearEntries() {
  if (table) ClearFlags(table, numSlots, entryLength);
  numEntries = 0;
  KeepFilledSlots();
}

namespace {

using database_inline_detail::LoadWord;
using database_inline_detail::ReadLittleEndian;
using database_inline_detail::StoreLittleEndian;

// The walk of a widening's copy: each used slot of the old table (length
// bytes an entry) handed to copy with its slot in the new one (newLength
// bytes), in slot order. Unless cleared (every byte of the new table zero
// already), every slot is first marked empty there, in a pass of its own.
// With filled (a hit buffer's bits of its filled slots, one a slot), the
// used slots are read from their bits. Otherwise the last slot is the walk's
// sentinel: its flag byte is set while the walk runs, so that the step over
// an empty slot tests nothing else, and put back before that slot is taken.
template <class CopyEntry>
void CopyUsedEntries(unsigned char* from, uint64_t slots, unsigned long length, unsigned char* to,
                     unsigned long newLength, bool cleared, const uint64_t* filled,
                     CopyEntry copy) {
  if (!cleared) ClearFlags(to, slots, newLength);
  if (slots == 0) return;
  if (filled) {
    const uint64_t words = (slots + 63) / 64;
    for (uint64_t w = 0; w < words; w++) {
      for (uint64_t bits = filled[w]; bits != 0; bits &= bits - 1) {
        const uint64_t slot = w * 64 + static_cast<unsigned>(std::countr_zero(bits));
        copy(to + slot * newLength, static_cast<const unsigned char*>(from + slot * length));
      }
    }
    return;
  }
  unsigned char* const last = from + (slots - 1) * length;
  const unsigned char lastFlag = last[0];
  last[0] = 1;
  for (unsigned char* at = from;; at += length) {
    while (at[0] == 0) at += length;
    if (at == last) {
      last[0] = lastFlag;
      if (lastFlag == 0) break;
    }
    const auto slot = static_cast<uint64_t>(at - from) / length;
    copy(to + slot * newLength, static_cast<const unsigned char*>(at));
    if (at == last) break;
  }
}

bool IntegerWidth(unsigned width) { return width <= 2 || width == 4; }

}  // namespace

bool Database::PlainKeysAndCounters() const {
  if (numSlots == 0 || numFields == 0) return false;
  for (unsigned long i = 0; i < numFields; i++) {
    if (!IntegerWidth(widths[i])) return false;
  }
  return IntegerWidth(widths[hitsColumn]) && IntegerWidth(widths[pageViewsColumn]) &&
         IntegerWidth(widths[visitorsColumn]) &&
         (IntegerWidth(widths[bytesColumn]) || widths[bytesColumn] == 8);
}

namespace {

// The columns an expansion of a table of plain layout reads, taken from the
// layout once for the whole copy: each key column and the four counters as
// offset and width. When every key column has four bytes of the entry from
// its offset on (the counters follow the keys: nearly every table), each is
// read as one 4-byte load masked to its width, without a branch on it.
class PlainPlaces {
 public:
  explicit PlainPlaces(const Database& table)
      : hits_(PlaceOf(table, table.hitsColumn)),
        pageViews_(PlaceOf(table, table.pageViewsColumn)),
        visitors_(PlaceOf(table, table.visitorsColumn)),
        bytes_(PlaceOf(table, table.bytesColumn)) {
    keys_.reserve(table.numFields);
    for (unsigned long i = 0; i < table.numFields; i++) {
      const Place place = PlaceOf(table, i);
      const bool loadable = place.offset + 4 <= table.entryLength;
      loadableKeys_ = loadableKeys_ && loadable;
      keys_.push_back(
          Key{place, place.width >= 4 ? ~uint32_t{0} : (uint32_t{1} << (8 * place.width)) - 1u});
    }
  }

  // The hash FindEntry_E gives the key of entry.
  uint32_t Hash(const unsigned char* entry) const {
    uint32_t h = 1;
    if (loadableKeys_) {
      for (const Key& key : keys_) {
        const uint32_t v = LoadWord<uint32_t>(entry + key.place.offset) & key.mask;
        h = h * v + v;
      }
      return h;
    }
    for (const Key& key : keys_) {
      const uint32_t v = static_cast<uint32_t>(Read(entry, key.place));
      h = h * v + v;
    }
    return h;
  }

  // Whether the entry's counters are all zero, the bytes column as a number
  // (a stored double of 0 or -0 is no bytes). Most entries have hits.
  bool CountersAllZero(const unsigned char* entry) const {
    if (Read(entry, hits_) != 0) return false;
    if ((Read(entry, pageViews_) | Read(entry, visitors_)) != 0) return false;
    const uint64_t bytes = Read(entry, bytes_);
    if (bytes_.width == 8) return std::bit_cast<double>(bytes) == 0.0;
    return bytes == 0;
  }

 private:
  struct Place {
    unsigned offset;
    unsigned width;
  };
  struct Key {
    Place place;
    uint32_t mask;  // the low bytes of the column's width
  };
  static Place PlaceOf(const Database& table, unsigned long column) {
    return Place{table.offsets[column], table.widths[column]};
  }
  static uint64_t Read(const unsigned char* entry, Place place) {
    return ReadLittleEndian(entry + place.offset, place.width);
  }

  std::vector<Key> keys_;
  bool loadableKeys_ = std::endian::native == std::endian::little;
  Place hits_, pageViews_, visitors_, bytes_;
};

// The first free slot from the one hash h gives, as FindEntry_E with create
// finds it for a key not in the table; null when every slot is taken.
unsigned char* FreeSlotOfHash(unsigned char* table, uint64_t slots, unsigned long length,
                              uint32_t h) {
  unsigned char* const end = table + slots * length;
  unsigned char* entry = table + FirstSlotOfHash(h, slots) * length;
  for (uint64_t probes = 0; probes < slots; probes++) {
    if (entry[0] == 0) return entry;
    entry += length;
    if (entry == end) entry = table;
  }
  return nullptr;
}

// Copies an entry of length bytes: 16 to 32 bytes (most entries) as two
// 16-byte blocks of its ends that may overlap, in line; others by memcpy.
[[gnu::always_inline]] inline void MoveEntryBytes(unsigned char* to, const unsigned char* from,
                                                  unsigned long length) {
  if (length >= 16 && length <= 32) {
    struct Block {
      uint64_t a, b;
    };
    Block head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + length - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + length - sizeof tail, &tail, sizeof tail);
    return;
  }
  std::memcpy(to, from, length);
}

}  // namespace

bool Database::CountersAllZero(const unsigned char* entry) const {
  return PlainPlaces(*this).CountersAllZero(entry);
}

unsigned char* Database::FreeSlotFor(const unsigned char* key) {
  return FreeSlotOfHash(table, numSlots, entryLength, PlainPlaces(*this).Hash(key));
}

void Database::ExpandTable_E(ThreadStruct& ts, long factor, uint64_t newSize) {
  ForgetAccessChunks();
  if (resizing || !tableLoaded || !table) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  resizing = true;
  unsigned char* oldTable = table;
  uint64_t oldSlots = numSlots;
  uint64_t slots = factor > 0   ? oldSlots * static_cast<uint64_t>(factor)
                   : factor < 0 ? oldSlots / static_cast<uint64_t>(-factor)
                                : newSize;
  // Slot counts are 32-bit numbers in the segment header.
  slots = std::clamp<uint64_t>(slots, 1, kMaxColumnValue);
  unsigned char* newTable = NewEmptyTable_E(ts, slots, entryLength,
                                            "expanding database entries table");
  if (!newTable) {
    resizing = false;
    return;
  }
  // The old table stays alive (outside the tallies) until its entries moved.
  uint64_t oldBytes = allocatedBytes_;
  RemoveFromTallies(oldBytes);
  table = newTable;
  filledSlotsKept_ = false;
  allocatedBytes_ = slots * entryLength;
  AddToTallies(allocatedBytes_);
  numSlots = slots;
  growthThreshold = GrowthThresholdFor(ts, slots);

  uint64_t kept = numEntries;
  uint64_t dropped = 0;
  // A hit buffer just written out has nothing to move: its slots are not
  // read again. (A buffer's entry count is kept in memory from its first
  // entry on; a table read from disk takes its count from the file.)
  const bool nothingToMove = buffer && kept == 0;
  // The keys are distinct and the new table is empty: each entry goes to the
  // first free slot from the one FindEntry_E hashes its key to, as looking it
  // up there with create would place it, without comparing keys on the way.
  const bool plainLayout = PlainKeysAndCounters();
  if (plainLayout && !nothingToMove) {
    const PlainPlaces places(*this);
    const unsigned long length = entryLength;
    const unsigned char* const oldEnd = oldTable + oldSlots * length;
    for (const unsigned char* old = oldTable; old != oldEnd; old += length) {
      if (old[0] == 0) continue;
      if (places.CountersAllZero(old)) {
        dropped++;
        continue;
      }
      unsigned char* entry = FreeSlotOfHash(table, slots, length, places.Hash(old));
      if (!entry) {
        // Fewer slots than entries to keep, as FindEntry_E reports it.
        RaiseInternalError(ts, __FILE__, __LINE__);
        break;
      }
      MoveEntryBytes(entry, old, length);
    }
  }
  for (uint64_t k = 0; !plainLayout && !nothingToMove && k < oldSlots; k++) {
    const unsigned char* old = oldTable + k * entryLength;
    if (old[0] == 0) continue;
    uint64_t hits = GetEntryColumn_E(ts, old, hitsColumn);
    uint64_t pageViews = GetEntryColumn_E(ts, old, pageViewsColumn);
    double bytes = GetEntryColumnDouble_E(ts, old, bytesColumn);
    uint64_t visitors = GetEntryColumn_E(ts, old, visitorsColumn);
    if (ts.errorFlag) break;
    if (hits == 0 && pageViews == 0 && visitors == 0 && bytes == 0.0) {
      dropped++;
      continue;
    }
    unsigned char* entry = FindEntry_E(ts, old, true);
    if (ts.errorFlag) break;
    // Same layout: the whole entry, counters included, moves as it is.
    std::memcpy(entry, old, entryLength);
  }
  vendrix_free(oldTable, __FILE__, __LINE__);
  chunk.clear();
  chunk.shrink_to_fit();
  resizing = false;
  headerCurrent = false;
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  numEntries = kept - dropped;
  // An emptied buffer given its new size keeps its filled slots again.
  if (nothingToMove) KeepFilledSlots();
}

// The table for entries of newLength bytes that a widening copies the used
// entries into: a segment table is cleared at once; a hit buffer's empty
// slots get their flag byte in the copy's pass (slot 0 whole). Null with the
// error raised when it cannot be had.
unsigned char* Database::NewWiderTable_E(ThreadStruct& ts, unsigned long newLength) {
  if (!buffer) return NewEmptyTable_E(ts, numSlots, newLength, "expanding database field size");
  auto* newTable = static_cast<unsigned char*>(vendrix_malloc_E(
      ts, numSlots * newLength, "expanding database field size", __FILE__, __LINE__));
  if (!newTable) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  if (numSlots > 0) std::memset(newTable, 0, newLength);
  return newTable;
}

// Rebuilds the table with column's width raised to newWidth; every value keeps
// its number, or, with values, the used entries take values[0], values[1],
// ... in slot order.
void Database::WidenColumn_E(ThreadStruct& ts, unsigned long column, unsigned char newWidth,
                             const uint32_t* values) {
  unsigned char oldWidth = widths[column];
  unsigned long delta = newWidth - oldWidth;
  unsigned long newLength = entryLength + delta;
  if (newLength > kMaxEntryLength) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  unsigned char* newTable = NewWiderTable_E(ts, newLength);
  if (!newTable) return;
  unsigned long offset = offsets[column];
  const unsigned long length = entryLength;
  const unsigned long tail = length - offset - oldWidth;
  if (!values && newWidth <= 4 && length <= 32) {
    // An integer column of a short entry (nearly every widening): the bytes
    // before the value and its low bytes as they are, the new high bytes
    // zero, then the rest, each copied in line.
    static constexpr unsigned char kZeros[32] = {0};
    const unsigned long kept = offset + oldWidth;
    CopyUsedEntries(table, numSlots, length, newTable, newLength, !buffer, FilledSlotBits(),
                    [&](unsigned char* to, const unsigned char* from) {
                      CopyShortBytes(to, from, kept);
                      CopyShortBytes(to + kept, kZeros, delta);
                      CopyShortBytes(to + offset + newWidth, from + kept, tail);
                    });
  } else {
    CopyUsedEntries(table, numSlots, length, newTable, newLength, !buffer, FilledSlotBits(),
                    [&](unsigned char* to, const unsigned char* from) {
                      std::memcpy(to, from, offset);
                      std::memcpy(to + offset + newWidth, from + offset + oldWidth, tail);
                      // The value is copied byte for byte into the low bytes, the new
                      // high bytes zero. A double only ever arrives in an 8-byte column,
                      // converted.
                      if (values) {
                        StoreLittleEndian(to + offset, *values++, newWidth);
                      } else if (newWidth == 8) {
                        double value = GetEntryColumnDouble_E(ts, from, column);
                        std::memcpy(to + offset, &value, 8);
                      } else {
                        std::memcpy(to + offset, from + offset, oldWidth);
                        if (buffer) std::memset(to + offset + oldWidth, 0, newWidth - oldWidth);
                      }
                    });
  }
  // Every entry stays in its slot: the filled slots' bits still hold.
  const bool keptSlots = filledSlotsKept_;
  InstallTable(newTable, numSlots * newLength);
  filledSlotsKept_ = keptSlots;
  widths[column] = newWidth;
  for (unsigned long c = column + 1; c < numColumns; c++) offsets[c] += delta;
  entryLength = newLength;
  RefreshCountPlaces();
  headerCurrent = false;
}

void Database::DropZeroColumn_E(ThreadStruct& ts, unsigned long column) {
  const unsigned oldWidth = widths[column];
  if (oldWidth == 0) return;
  ForgetAccessChunks();
  const unsigned long newLength = entryLength - oldWidth;
  if (table) {
    unsigned char* newTable = NewWiderTable_E(ts, newLength);
    if (!newTable) return;
    const unsigned long offset = offsets[column];
    const unsigned long length = entryLength;
    const unsigned long tail = length - offset - oldWidth;
    CopyUsedEntries(table, numSlots, length, newTable, newLength, !buffer, FilledSlotBits(),
                    [&](unsigned char* to, const unsigned char* from) {
                      std::memcpy(to, from, offset);
                      std::memcpy(to + offset, from + offset + oldWidth, tail);
                    });
    // Every entry stays in its slot: the filled slots' bits still hold.
    const bool keptSlots = filledSlotsKept_;
    InstallTable(newTable, numSlots * newLength);
    filledSlotsKept_ = keptSlots;
  }
  widths[column] = 0;
  for (unsigned long c = column + 1; c < numColumns; c++) offsets[c] -= oldWidth;
  entryLength = newLength;
  if (column < numFields) {
    itemMaxes[column] = 0;
  } else if (column == bytesColumn) {
    bytesMax = 0;
  } else {
    CounterMax(column) = 0;
  }
  RefreshCountPlaces();
  headerCurrent = false;
}

void Database::WidenCounterColumns_E(ThreadStruct& ts, const unsigned char* newWidths) {
  unsigned long newLength = entryLength;
  for (unsigned long c = numFields; c < numColumns; c++) {
    if (newWidths[c] < widths[c]) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    newLength += newWidths[c] - widths[c];
  }
  if (newLength > kMaxEntryLength || !tableLoaded || !table) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  ForgetAccessChunks();
  unsigned char* newTable = NewWiderTable_E(ts, newLength);
  if (!newTable) return;
  // The counters start after the keys, which keep their place.
  const unsigned long keyEnd = offsets[numFields];
  unsigned char newOffsets[kScratchEntrySize];
  unsigned long offset = keyEnd;
  for (unsigned long c = numFields; c < numColumns; c++) {
    newOffsets[c] = static_cast<unsigned char>(offset);
    offset += newWidths[c];
  }
  const unsigned long length = entryLength;
  CopyUsedEntries(table, numSlots, length, newTable, newLength, !buffer, FilledSlotBits(),
                  [&](unsigned char* to, const unsigned char* from) {
                    std::memcpy(to, from, keyEnd);
                    for (unsigned long c = numFields; c < numColumns; c++) {
                      const unsigned oldWidth = widths[c], newWidth = newWidths[c];
                      unsigned char* at = to + newOffsets[c];
                      // As WidenColumn_E moves a value: the low bytes as they are,
                      // the new high bytes zero; a double only in an 8-byte column,
                      // converted.
                      if (newWidth == 8 && oldWidth != 8) {
                        double value = GetEntryColumnDouble_E(ts, from, c);
                        std::memcpy(at, &value, 8);
                      } else {
                        std::memcpy(at, from + offsets[c], oldWidth);
                        std::memset(at + oldWidth, 0, newWidth - oldWidth);
                      }
                    }
                  });
  // Every entry stays in its slot: the filled slots' bits still hold.
  const bool keptSlots = filledSlotsKept_;
  InstallTable(newTable, numSlots * newLength);
  filledSlotsKept_ = keptSlots;
  for (unsigned long c = numFields; c < numColumns; c++) {
    const unsigned char width = newWidths[c];
    if (width > widths[c]) SetCounterMaxForWidth(c, width);
    widths[c] = width;
    offsets[c] = newOffsets[c];
  }
  entryLength = newLength;
  RefreshCountPlaces();
  headerCurrent = false;
}

void Database::WidenItemColumn_E(ThreadStruct& ts, unsigned char column, unsigned long needed) {
  if (!tableLoaded || !table || column >= numFields) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  ForgetAccessChunks();
  unsigned char width = needed <= 65534 ? 2 : 4;
  if (width <= widths[column]) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  itemMaxes[column] = width == 2 ? 65535 : kMaxColumnValue;
  WidenColumn_E(ts, column, width);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

unsigned char Database::CounterWidthFor(unsigned long column, double needed) const {
  const unsigned char width = needed < 65535.0 ? 2 : needed < 4294967295.0 ? 4 : 8;
  // Integer counters stop at 4 bytes; their sums saturate at its maximum.
  return width == 8 && column != bytesColumn ? 4 : width;
}

void Database::SetCounterMaxForWidth(unsigned long column, unsigned char width) {
  if (column == bytesColumn) {
    bytesMax = width == 2   ? 65535.0
               : width == 4 ? 4294967295.0
                            : std::numeric_limits<double>::max();
  } else {
    CounterMax(column) = width == 2 ? 65535 : kMaxColumnValue;
  }
}

void Database::WidenCounterColumn_E(ThreadStruct& ts, long column, double needed) {
  if (!tableLoaded || !table || column < static_cast<long>(numFields) ||
      column >= static_cast<long>(numColumns)) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  ForgetAccessChunks();
  unsigned long c = static_cast<unsigned long>(column);
  const unsigned char width = CounterWidthFor(c, needed);
  if (width <= widths[c]) return;
  SetCounterMaxForWidth(c, width);
  WidenColumn_E(ts, c, width);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}
