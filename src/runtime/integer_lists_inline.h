// The quick ways of IntegerLists::AddListItem_E, in line for the callers
// that add one value at a time to many lists (a key's visitor in a flush).
#ifndef VENDRIX_RUNTIME_INTEGER_LISTS_INLINE_H_
#define VENDRIX_RUNTIME_INTEGER_LISTS_INLINE_H_

#include <bit>
#include <cstdint>
#include <cstring>

#include "runtime/integer_lists.h"
#include "runtime/thread_struct.h"

[[gnu::always_inline]] inline int32_t* IntegerLists::TakePooledEntries(unsigned long bytes) {
  const size_t size = (bytes + 7) / 8;
  void* block = poolFree_[size];
  if (block) {
    poolFree_[size] = *static_cast<void**>(block);
  } else if (poolLeft_ >= 8 * size) {
    block = poolNext_;
    poolNext_ += 8 * size;
    poolLeft_ -= 8 * size;
  } else {
    return nullptr;
  }
  if (countMemory_) memoryUsed_ += static_cast<int64_t>(bytes);
  return static_cast<int32_t*>(block);
}

[[gnu::always_inline]] inline bool IntegerLists::StartPooledListWith(unsigned long list,
                                                                     uint32_t value) {
  int32_t* const entries = TakePooledEntries(kFirstListCapacity * sizeof(int32_t));
  if (!entries) return false;
  const auto v = static_cast<int32_t>(value);
  entries[0] = v;
  slots_[list] = ListSlot{entries, kFirstListCapacity, v};
  lengths_[list] = 1;
  return true;
}

[[gnu::always_inline]] inline bool IntegerLists::StartListAsPooledCopy(unsigned long list,
                                                                       const IntegerLists* other,
                                                                       unsigned long otherList) {
  // The room StartListAsCopy_E gives: the length and a quarter more.
  const unsigned long length = other->lengths_[otherList];
  const uint64_t capacity = static_cast<uint64_t>(length) + length / 4 + 2;
  const unsigned long bytes = static_cast<unsigned long>(capacity) * sizeof(int32_t);
  if (bytes > kPooledBytes) return false;
  int32_t* const block = TakePooledEntries(bytes);
  if (!block) return false;
  const int32_t* const entries = other->slots_[otherList].entries;
  if (length <= 4) {
    // A few entries, copied in place.
    for (unsigned long i = 0; i < length; i++) block[i] = entries[i];
  } else {
    std::memcpy(block, entries, length * sizeof(int32_t));
  }
  slots_[list] = ListSlot{block, static_cast<uint32_t>(capacity), entries[length - 1]};
  lengths_[list] = static_cast<uint32_t>(length);
  return true;
}

[[gnu::always_inline]] inline void IntegerLists::AddListItemInline_E(ThreadStruct& ts,
                                                                     unsigned long list,
                                                                     long value) {
  // The commonest additions to a list with room for three more entries, as
  // InsertValue_E makes them, without a call: a new greatest value that
  // touches nothing, the next value after the greatest, and a value the list
  // holds already. Anything else takes AddListItemRest_E.
  if (value >= 1 && value <= kLargestIntegerListValue && list < slotCount_) {
    const int32_t v = static_cast<int32_t>(value);
    ListSlot& slot = slots_[list];
    int32_t* const e = slot.entries;
    const uint32_t length = lengths_[list];
    if (e && length > 0 && v != slot.last && slot.capacity >= length + 3ul) {
      const int64_t last = e[length - 1];
      if (v > last + 1) {
        slot.last = v;
        e[length] = v;
        lengths_[list] = length + 1;
        if (countMemory_) {
          insertionCount_++;
          ts.integerListInsertions++;
        }
        return;
      }
      if (v == last + 1) {
        // The last run ends at it, or the last single becomes a run; no new
        // single is counted.
        slot.last = v;
        if (length >= 2 && e[length - 2] < 0) {
          e[length - 1] = v;
        } else {
          e[length - 1] = static_cast<int32_t>(-last);
          e[length] = v;
          lengths_[list] = length + 1;
        }
        return;
      }
      // Below the greatest value: the first entry whose absolute value is
      // above v (absolute values ascend strictly), by halving without a
      // branch on the comparisons; an entry x is at most v in absolute value
      // when x + v lies in 0 to 2v. The entries at most v are the first
      // count of them, count in base to base + 2 * step: one look past the
      // largest power of two within the length, then steps of powers of
      // two, each a conditional move.
      const uint64_t twice = 2 * static_cast<uint64_t>(v);
      auto atMost = [&](uint64_t i) __attribute__((always_inline)) {
        return static_cast<uint64_t>(int64_t{e[i]} + v) <= twice;
      };
      const uint64_t width = std::bit_floor(uint64_t{length});
      uint64_t base = width != length && atMost(length - width - 1) ? length - width : 0;
      for (uint64_t step = width / 2; step > 0; step /= 2) {
        base += atMost(base + step - 1) ? step : 0;
      }
      const uint32_t place = static_cast<uint32_t>(base) + (atMost(base) ? 1u : 0u);
      // Held as a single or a run's last value (the entry before is v), or
      // as a run's first value or inside a run (a run's start before).
      if (place > 0 && (e[place - 1] == v || e[place - 1] < 0)) {
        slot.last = v;
        return;
      }
      InsertAbsentAt_E(ts, list, v, place);
      return;
    }
  }
  AddListItemRest_E(ts, list, value);
}

#endif  // VENDRIX_RUNTIME_INTEGER_LISTS_INLINE_H_
