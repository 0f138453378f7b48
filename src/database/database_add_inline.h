// The one-step count of a key into a loaded table (Database::AddToLoadedKey_E)
// and the lookups and stores it is made of, for the table's own code and for
// the hit buffers' add loop to have in line: most keys find or place their
// entry and add counters that fit, and the call around that would cost as
// much as some of its steps. The rare cases (a widening, a list to make the
// long way) stay out of line in database.cc.
#ifndef VENDRIX_DATABASE_DATABASE_ADD_INLINE_H_
#define VENDRIX_DATABASE_DATABASE_ADD_INLINE_H_

#include <cstdint>
#include <cstring>

#include "database/database.h"
#include "database/database_inline.h"
#include "database/database_thread_state.h"
#include "runtime/error_state.h"
#include "runtime/integer_lists_inline.h"
#include "runtime/string_memo.h"
#include "runtime/thread_struct.h"

namespace database_add_detail {

using database_inline_detail::StoreLittleEndian;

// An integer column of width 1, 2 or 4, as GetEntryColumn_E reads it.
[[gnu::always_inline]] inline uint32_t ReadColumn(const unsigned char* at, unsigned width) {
  return static_cast<uint32_t>(database_inline_detail::ReadLittleEndian(at, width));
}

// The first slot from slot on that stops the walk (stop(entry) is true):
// the slots from slot to the end, then from the first slot up to slot, every
// slot once, walked by pointer; null when none stops it.
template <class Stop>
[[gnu::always_inline]] inline unsigned char* FirstSlotFrom(unsigned char* base, uint64_t slot,
                                                           uint64_t slots, unsigned long length,
                                                           Stop stop) {
  unsigned char* entry = base + slot * length;
  unsigned char* end = base + slots * length;
  for (int pass = 0; pass < 2; pass++) {
    for (; entry != end; entry += length) {
      if (stop(entry)) return entry;
    }
    end = base + slot * length;
    entry = base;
  }
  return nullptr;
}

// The slot that FindEntry_E with create finds for a key of keyLength bytes
// (2 to 16, at key) from slot on: the entry holding the key, or the first
// empty slot (flag byte 0), or null when every slot holds another key. The
// bytes are compared as two words of Word that may overlap, as SameBytes
// compares them, the key's two words read once.
template <class Word>
[[gnu::always_inline]] inline unsigned char* SlotOfKey(unsigned char* base, uint64_t slot,
                                                       uint64_t slots, unsigned long length,
                                                       const unsigned char* key,
                                                       unsigned long keyLength) {
  constexpr unsigned long kSize = sizeof(Word);
  Word first, last;
  std::memcpy(&first, key, kSize);
  std::memcpy(&last, key + keyLength - kSize, kSize);
  // Most slots that hold another key differ in the first word already.
  return FirstSlotFrom(base, slot, slots, length, [&](const unsigned char* entry) {
    if (entry[0] == 0) return true;
    Word x;
    std::memcpy(&x, entry + 1, kSize);
    if (x != first) return false;
    std::memcpy(&x, entry + 1 + keyLength - kSize, kSize);
    return x == last;
  });
}

// SlotOfKey for keys of any length.
[[gnu::always_inline]] inline unsigned char* SlotOfAnyKey(unsigned char* base, uint64_t slot,
                                                          uint64_t slots, unsigned long length,
                                                          const unsigned char* key,
                                                          unsigned long keyLength) {
  return FirstSlotFrom(base, slot, slots, length, [&](const unsigned char* entry) {
    return entry[0] == 0 || SameBytes(entry + 1, key, keyLength);
  });
}

// SlotOfKey or SlotOfAnyKey, by the key's length.
[[gnu::always_inline]] inline unsigned char* SlotOfKeyBytes(unsigned char* base, uint64_t slot,
                                                            uint64_t slots, unsigned long length,
                                                            const unsigned char* key,
                                                            unsigned long keyLength) {
  if (keyLength > 16 || keyLength < 2) {
    return SlotOfAnyKey(base, slot, slots, length, key, keyLength);
  }
  if (keyLength >= 8) return SlotOfKey<uint64_t>(base, slot, slots, length, key, keyLength);
  if (keyLength >= 4) return SlotOfKey<uint32_t>(base, slot, slots, length, key, keyLength);
  return SlotOfKey<uint16_t>(base, slot, slots, length, key, keyLength);
}

// Copies the n bytes at from to to; up to 32 in line.
[[gnu::always_inline]] inline void CopyFewBytes(unsigned char* to, const unsigned char* from,
                                                size_t n) {
  if (n <= 32) {
    CopyShortBytes(to, from, n);
  } else {
    std::memcpy(to, from, n);
  }
}

// Sets the n bytes at to to zero, in line for 4 to 32 of them.
[[gnu::always_inline]] inline void ZeroFewBytes(unsigned char* to, size_t n) {
  static constexpr unsigned char kZeros[32] = {0};
  if (n >= 4 && n <= 32) {
    CopyFewBytes(to, kZeros, n);
  } else {
    std::memset(to, 0, n);
  }
}

// The largest value an integer counter column of width bytes holds (2 or 4),
// as the layout sets it for that width.
constexpr uint64_t CounterMaxOfWidth(unsigned width) {
  return width == 2 ? 65535 : kMaxColumnValue;
}

// Where a key's hits, page views and bytes are added.
struct CountedColumns {
  unsigned char* hits;
  unsigned char* pageViews;
  unsigned char* bytes;
};

// The sums AddCountsInPlace makes of a key's hits, page views and bytes (no
// visitors), for widths of those columns known when compiled: the same sums,
// stored only when all of them fit, and false when one does not (nothing
// stored). The columns' maximums are those of their widths
// (RefreshCountPlaces takes this way only then), so they are constants here:
// an 8-byte bytes column holds any total, and a 4-byte one any sum up to
// 4294967295 (such sums are exact as doubles, so comparing them as whole
// numbers gives the answer the double comparison gives).
template <unsigned HitsWidth, unsigned PageViewsWidth, unsigned BytesWidth, bool kFresh>
[[gnu::always_inline]] inline bool AddCountsOfWidths(const CountedColumns& at, uint64_t hits,
                                                     uint64_t pageViews, uint64_t bytes) {
  constexpr uint64_t kHitsMax = CounterMaxOfWidth(HitsWidth);
  constexpr uint64_t kPageViewsMax = CounterMaxOfWidth(PageViewsWidth);
  // kFresh: the columns are known to hold zero.
  auto held = [](const unsigned char* column, unsigned width) __attribute__((always_inline)) {
    return kFresh ? uint64_t{0} : ReadColumn(column, width);
  };
  uint64_t hitsSum = 0, pageViewsSum = 0, bytesSum = 0;
  if (hits != 0) {
    const uint64_t value = held(at.hits, HitsWidth);
    if (hits > kHitsMax || value + hits > kHitsMax) return false;
    hitsSum = value + hits;
  }
  if (pageViews != 0) {
    const uint64_t value = held(at.pageViews, PageViewsWidth);
    if (pageViews > kPageViewsMax || value + pageViews > kPageViewsMax) return false;
    pageViewsSum = value + pageViews;
  }
  if (bytes != 0) {
    if constexpr (BytesWidth == 8) {
      const uint64_t stored = kFresh ? 0
                                     : BytesFromStored(std::bit_cast<double>(
                                           database_inline_detail::ReadLittleEndian(at.bytes, 8)));
      const double total = static_cast<double>(SaturatingAddBytes(stored, bytes));
      std::memcpy(&bytesSum, &total, 8);
    } else {
      // An integer column: as AddCountsInPlace adds to it.
      const uint64_t stored = held(at.bytes, BytesWidth);
      if (bytes > kMaxColumnValue || stored + bytes > kMaxColumnValue) return false;
      bytesSum = stored + bytes;
    }
  }
  if (hits != 0) StoreLittleEndian(at.hits, hitsSum, HitsWidth);
  if (pageViews != 0) StoreLittleEndian(at.pageViews, pageViewsSum, PageViewsWidth);
  if (bytes != 0) StoreLittleEndian(at.bytes, bytesSum, BytesWidth);
  return true;
}

}  // namespace database_add_detail

// Both count the slot before they store its bytes: the count reads members
// (the state the caller has tested already, the entry length) that the
// stores to the slot would make the compiler read again.
inline void Database::FillEmptySlot(ThreadStruct& ts, unsigned char* entry,
                                    const unsigned char* key, unsigned long keyEnd,
                                    DatabaseThreadState* owner) {
  using namespace database_add_detail;
  CountFilledSlot(ts, entry, owner);
  CopyFewBytes(entry, key, keyEnd);
  ZeroFewBytes(entry + keyEnd, entryLength - keyEnd);
}

inline void Database::FillEmptySlotWithItems(ThreadStruct& ts, unsigned char* entry,
                                             uint64_t items, unsigned long keyEnd,
                                             DatabaseThreadState* owner) {
  using namespace database_add_detail;
  CountFilledSlot(ts, entry, owner);
  // Stored from the register that holds them rather than copied from the
  // caller's key: that copy would read bytes of two stores still on their way
  // to the cache (the flag byte and the items), which waits for both.
  entry[0] = 1;
  std::memcpy(entry + 1, &items, sizeof items);
  ZeroFewBytes(entry + keyEnd, entryLength - keyEnd);
}

inline void Database::CountFilledSlot(ThreadStruct& ts, const unsigned char* entry,
                                      DatabaseThreadState* owner) {
  if (resizing) return;
  numEntries++;
  headerCurrent = false;
  if (buffer) {
    createdEntries++;
    if (filledSlotsKept_) {
      const uint64_t slot = (static_cast<uint64_t>(entry - table) >> slotShift_) * slotInverse_;
      filledSlots_[slot >> 6] |= uint64_t{1} << (slot & 63);
    }
    DatabaseThreadState& state = owner ? *owner : DatabaseThread(ts);
    // Only the owner adds to its tally (others read it): no locked add.
    state.bufferEntries.store(state.bufferEntries.load(std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
    state.heldEntryBytes += entryLength;
  }
}

[[gnu::always_inline]] inline unsigned char* Database::LocateLoadedKey(
    ThreadStruct& ts, const uint32_t* items, bool& fresh, DatabaseThreadState* owner) {
  using namespace database_add_detail;
  // Read once: the stores below may alias any member.
  const unsigned long fields = numFields;
  unsigned char* const base = table;
  const uint64_t slots = numSlots;
  // Tested one by one: nearly every add passes them all, and one branch a
  // test costs less than the flags a combined test is worked out into.
  if (numEntries > growthThreshold) return nullptr;
  if (!tableLoaded) return nullptr;
  if (!headerLoaded) return nullptr;
  if (resizing) return nullptr;
  if (base == nullptr) return nullptr;
  if (slots == 0) return nullptr;
  // The key as DBIdToEntry_E lays it out, and its hash as FindEntry_E reads
  // it back from those bytes (an item column of width 0 holds only 0). Each
  // item is stored as four bytes: an item is at most its column's maximum,
  // so the bytes past the column's width are zero, and the next column (or
  // the spare room after the key) takes them.
  unsigned char key[kScratchEntrySize + 4];
  key[0] = 1;
  uint32_t h = 1;
  const unsigned char* const offsetOf = offsets.data();
  const uint64_t* const maxOf = itemMaxes.data();
  auto place = [&](unsigned long i) __attribute__((always_inline)) {
    const uint32_t v = items[i];
    // Item columns are 0, 1, 2 or 4 bytes wide (the only widths the header
    // reader takes and widening gives): a number within the maximum fits.
    if (v > maxOf[i]) return false;
    StoreLittleEndian(key + offsetOf[i], v, 4);
    h = h * v + v;
    return true;
  };
  // The key of two items as one word (see below), 0 for any other key.
  uint64_t word = 0;
  const bool twoItems = countPlaces.twoItemsCase != 0;
  if (twoItems) {
    // Two columns of 1, 2 or 4 bytes right after the flag byte (most
    // groups): both items (the first item's bytes, then the second's: at
    // most eight) written as one word, the same bytes as the stores of
    // place. The probe below reads its words of the key back from that one
    // store (a read that spans two stores waits for both to reach the
    // cache).
    const uint32_t a = items[0], b = items[1];
    if (a > maxOf[0] || b > maxOf[1]) return nullptr;
    word = uint64_t{a} | (uint64_t{b} << (8 * (offsetOf[1] - 1u)));
    std::memcpy(key + 1, &word, sizeof word);
    h = h * a + a;
    h = h * b + b;
  } else if (fields == 0) {
    // (A key of two items has two fields: only the other keys ask.)
    return nullptr;
  } else if (fields == 2) {
    if (!place(0) || !place(1)) return nullptr;
  } else {
    for (unsigned long i = 0; i < fields; i++) {
      if (!place(i)) return nullptr;
    }
  }
  const unsigned long keyEnd = countPlaces.keyEnd;
  const unsigned long keyLength = keyEnd - 1u;
  const unsigned long length = entryLength;
  const uint64_t slot = FirstSlotOfHash(h, slots);
  // A key of two items is 2 to 8 bytes long: only the word size is chosen.
  unsigned char* const entry =
      !twoItems        ? SlotOfKeyBytes(base, slot, slots, length, key + 1, keyLength)
      : keyLength >= 8 ? SlotOfKey<uint64_t>(base, slot, slots, length, key + 1, keyLength)
      : keyLength >= 4 ? SlotOfKey<uint32_t>(base, slot, slots, length, key + 1, keyLength)
                       : SlotOfKey<uint16_t>(base, slot, slots, length, key + 1, keyLength);
  // Every slot holds another key: FindEntry_E dumps or grows the table.
  if (!entry) return nullptr;
  fresh = entry[0] == 0;
  if (fresh) {
    // The word's bytes past the key are zero: an item is at most its
    // column's maximum.
    if (twoItems && length >= 1 + sizeof word) {
      FillEmptySlotWithItems(ts, entry, word, keyEnd, owner);
    } else {
      FillEmptySlot(ts, entry, key, keyEnd, owner);
    }
  }
  return entry;
}

// The entry's visitor list: an entry that has its list already has the number
// read in place; otherwise VisitorListOf_E gives it one.
[[gnu::always_inline]] inline unsigned long Database::ListOfEntry_E(ThreadStruct& ts,
                                                                    unsigned char** entry) {
  using namespace database_add_detail;
  const unsigned width = countPlaces.listWidth;
  if (width == 1 || width == 2 || width == 4) {
    const unsigned long list = ReadColumn(*entry + countPlaces.listAt, width);
    if (list != 0) return list;
  }
  const unsigned long list = VisitorListOf_E(ts, entry);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return list;
}

[[gnu::always_inline]] inline void Database::AddVisitorsToEntry_E(
    ThreadStruct& ts, unsigned char** entry, const uint32_t* visitors, size_t count,
    const IntegerBatch* prepared, bool newEntry) {
  using namespace database_add_detail;
  if (count == 0) return;
  // The entry's list number, read once where its column is 1, 2 or 4 bytes
  // wide; 0 until it is known.
  unsigned long list = 0;
  const unsigned width = countPlaces.listWidth;
  if (width == 1 || width == 2 || width == 4) {
    unsigned char* const at = *entry + countPlaces.listAt;
    const unsigned long held = newEntry ? 0 : ReadColumn(at, width);
    const uint64_t fresh = nextVisitorList;
    if (count == 1) {
      // A single visitor (most keys of a flush): an entry with a list takes
      // the visitor the short way; an entry without one whose number needs
      // neither more slots nor a wider column is numbered and its list made
      // in one step, as VisitorListOf_E and AddListItem_E would.
      if (held != 0) {
        visitorLists->AddListItemInline_E(ts, held, static_cast<long>(visitors[0]));
        if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      if (fresh <= visitorListMax && fresh <= kMaxColumnValue &&
          visitorLists->CanStartListWith(static_cast<unsigned long>(fresh), visitors[0])) {
        StoreLittleEndian(at, fresh, width);
        nextVisitorList++;
        if (visitorLists->StartPooledListWith(static_cast<unsigned long>(fresh), visitors[0])) {
          return;
        }
        visitorLists->StartListWith_E(ts, static_cast<unsigned long>(fresh), visitors[0]);
        if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    } else if (held != 0) {
      list = held;
    } else if (fresh <= visitorListMax && fresh <= kMaxColumnValue &&
               fresh < visitorLists->SlotCount()) {
      // An entry without a list whose number needs neither more slots nor a
      // wider column is numbered here, as VisitorListOf_E would number it.
      StoreLittleEndian(at, fresh, width);
      nextVisitorList++;
      list = static_cast<unsigned long>(fresh);
    }
  }
  if (list == 0) {
    list = ListOfEntry_E(ts, entry);
    CATCH_AND_RETURN();
  }
  // A single visitor (most keys of a flush) takes the short way.
  if (count == 1) {
    visitorLists->AddListItemInline_E(ts, list, static_cast<long>(visitors[0]));
  } else if (prepared) {
    visitorLists->AddListItems_E(ts, list, *prepared);
  } else {
    visitorLists->AddListItems_E(ts, list, visitors, count);
  }
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// AddCountsInPlace without visitors: the commonest widths of the three
// columns take one switch instead of a test of each width, the others the
// general way.
template <bool kFresh>
[[gnu::always_inline]] inline bool Database::AddKeyCountsInPlace(unsigned char* entry,
                                                                 const KeyCounts& counts) {
  using namespace database_add_detail;
  const CountPlaces& places = countPlaces;
  const CountedColumns at{entry + places.hitsAt, entry + places.pageViewsAt,
                          entry + places.bytesAt};
  const uint64_t hits = counts.hits, pageViews = counts.pageViews, bytes = counts.bytes;
  switch (places.widthsCase) {
    case 1: return AddCountsOfWidths<2, 2, 4, kFresh>(at, hits, pageViews, bytes);
    case 2: return AddCountsOfWidths<2, 2, 8, kFresh>(at, hits, pageViews, bytes);
    case 3: return AddCountsOfWidths<2, 4, 4, kFresh>(at, hits, pageViews, bytes);
    case 4: return AddCountsOfWidths<2, 4, 8, kFresh>(at, hits, pageViews, bytes);
    case 5: return AddCountsOfWidths<4, 2, 4, kFresh>(at, hits, pageViews, bytes);
    case 6: return AddCountsOfWidths<4, 2, 8, kFresh>(at, hits, pageViews, bytes);
    case 7: return AddCountsOfWidths<4, 4, 4, kFresh>(at, hits, pageViews, bytes);
    case 8: return AddCountsOfWidths<4, 4, 8, kFresh>(at, hits, pageViews, bytes);
    default: return AddCountsInPlace(entry, hits, pageViews, bytes, 0);
  }
}

template <bool kUsePrepared>
[[gnu::always_inline]] inline bool Database::AddToLoadedKeyInline_E(ThreadStruct& ts,
                                                                    const uint32_t* items,
                                                                    const KeyCounts& counts,
                                                                    DatabaseThreadState* owner) {
  bool fresh = false;
  unsigned char* entry = LocateLoadedKey(ts, items, fresh, owner);
  if (!entry) return false;
  // A new entry's counters are zero, just stored: the sums are the counts,
  // and nothing is read back from those stores.
  if (!(fresh ? AddKeyCountsInPlace<true>(entry, counts) : AddKeyCountsInPlace(entry, counts))) {
    AddCountsWidening_E(ts, &entry, counts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return true;
    }
  }
  AddVisitorsToEntry_E(ts, &entry, counts.visitors, counts.count,
                       kUsePrepared ? counts.prepared : nullptr, fresh);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return true;
}

#endif  // VENDRIX_DATABASE_DATABASE_ADD_INLINE_H_
