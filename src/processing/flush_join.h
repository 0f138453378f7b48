// The keys of one flush of accumulated sums, each once: a flush expands every
// sum into the keys of its chains' levels, and most upper-level keys come
// from several sums (one date and one directory from every page below it).
// Joined here, a key reaches the hit buffers once, with its counts summed and
// its visitors united, instead of once per sum with a look-up and a merge of
// its visitor list each time.
//
// One object per thread that flushes, kept from flush to flush so that its
// vectors are not made again for every flush; not shared.
#ifndef VENDRIX_PROCESSING_FLUSH_JOIN_H_
#define VENDRIX_PROCESSING_FLUSH_JOIN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "database/database.h"
#include "processing/hit_accumulator.h"
#include "runtime/unset_allocator.h"

class FlushJoin {
 public:
  // Keys held (and four times as many repeated adds) before the caller
  // should add them and start again: bounds the memory of a flush with very
  // many keys.
  static constexpr size_t kMostKeys = size_t{1} << 17;
  // The most bytes of vectors a join keeps between flushes.
  static constexpr size_t kKeptBytes = size_t{4} << 20;

  // Starts an empty join of keys of n item numbers each.
  void Start(unsigned long n);
  // Adds numKeys keys (n numbers each, one after the other at items), every
  // one with these counts and visitors (ascending, each once; read until the
  // keys have been added to the buffers, so they must stay as they are).
  // Counts add in 64 bits, bytes as SaturatingAddBytes adds them (a key's
  // bytes are held cut to kMaxByteCount, which every add of bytes gives the
  // same totals for).
  void Add(const uint32_t* items, size_t numKeys, uint64_t hits, uint64_t pageViews,
           uint64_t bytes, const uint32_t* visitors, size_t visitorCount);
  // Add of the keys of two numbers (a, b) for every a in [first, firstEnd)
  // and b in [second, secondEnd), a turning fastest (the order Add takes them
  // in when they are laid out so), for a join of keys of two numbers: the
  // keys are made as they are added, not laid out first.
  void AddPairGrid(const uint32_t* first, const uint32_t* firstEnd, const uint32_t* second,
                   const uint32_t* secondEnd, uint64_t hits, uint64_t pageViews, uint64_t bytes,
                   const uint32_t* visitors, size_t visitorCount);
  bool Full() const { return numKeys_ >= kMostKeys || numExtras_ >= 4 * kMostKeys; }
  // Unites the visitors of every key added more than once. Then NumKeys keys
  // at Items, in the order of their first adds, have their counts at Counts
  // (visitors ascending, each once; prepared null), valid until the next
  // Start or Add.
  void Finish();
  // Gives back the memory of a join grown past kKeptBytes (a flush with
  // very many keys), so that a thread does not hold it for the rest of the
  // run; smaller joins keep theirs for the next flush. Then the join is
  // empty, as after Start.
  void ReleaseIfLarge();
  size_t NumKeys() const { return numKeys_; }
  const uint32_t* Items() const { return items_.data(); }
  const Database::KeyCounts* Counts() const { return counts_.data(); }

 private:
  // A later add of a key's visitors: the span and the add before it (1 +
  // its index, 0 for none).
  struct Extra {
    const uint32_t* visitors;
    uint32_t count;
    uint32_t before;
  };
  // The extra of a number that is 1 + its index (not 0): the index is
  // worked out in the width of an address, so that the one taken off goes
  // into the address of the load.
  static const Extra& ExtraAt(const Extra* extras, uint32_t number) {
    return extras[size_t{number} - 1];
  }
  // Doubles the slots, placing the keys held again.
  void Grow();
  // The most keys a table of slots of this mask holds: half its slots.
  static size_t HalfFull(uint32_t mask) { return (size_t{mask} + 1) / 2; }
  // After a new key is taken (keys now held): doubles the slots when they
  // are more than half full, slots and mask then those of the new table
  // (the bound is worked out from mask when a key is new, so that the adds'
  // loops, which mostly find keys held, keep one register more).
  void GrowWhenHalfFull(size_t keys, uint32_t*& slots, uint32_t& mask);
  struct Place;
  // Adds a line's counts to a key held (its counts and its place): with
  // visitors, the line's list becomes the key's first, or one more extra
  // after its last one; listTag is the list's ListTag.
  static void AddToHeldKey(Database::KeyCounts& counts, Place& place, Extra* extras,
                           size_t& numExtras, uint64_t hits, uint64_t pageViews, uint64_t cutBytes,
                           const uint32_t* visitors, size_t visitorCount, uint64_t listTag,
                           bool withVisitors);
  // Makes the vectors hold at least keys keys and extras extras.
  void MakeRoom(size_t keys, size_t extras);
  // The keys of n_ numbers the vectors have room for.
  size_t KeyRoom() const;
  size_t BytesHeld() const;
  // The hash of a key of n_ numbers; PairHash the same for a key of two.
  uint32_t HashOf(const uint32_t* items) const;
  static uint32_t PairHash(const uint32_t* items);
  // Add once there is room, for keys of n_ numbers.
  void AddKeys(const uint32_t* items, size_t numKeys, uint64_t hits, uint64_t pageViews,
               uint64_t bytes, const uint32_t* visitors, size_t visitorCount);
  // Add once there is room, for keys of two numbers (each read as one word,
  // the first number in the low half). kVisitors: visitorCount is not 0.
  // The keys come from forEachKey(add), which calls add(key) for each key
  // in turn, the key as one word.
  template <bool kVisitors, class ForEachKey>
  void AddPairKeys(ForEachKey&& forEachKey, uint64_t hits, uint64_t pageViews, uint64_t bytes,
                   const uint32_t* visitors, size_t visitorCount);
  // Makes room for numKeys more keys (each with visitors when visitorCount
  // is not 0).
  void MakeRoomToAdd(size_t numKeys, size_t visitorCount);

  // Where a key is held: its hash, its slot, 1 + its last Extra (0 when its
  // visitors came in one add), how many Extras it has (Finish makes room
  // for its lists with it), and the sum of the ListTag of each of its
  // visitor lists, kept as they come so that Finish finds the recent union
  // that may be the same without walking the key's lists.
  struct Place {
    uint32_t hash;
    uint32_t slot;
    uint32_t lastExtra;
    uint32_t extraCount;
    uint64_t listTags;
  };
  // What a visitor list adds to the key's listTags: its address and its
  // length.
  static uint64_t ListTag(const uint32_t* visitors, size_t visitorCount) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(visitors)) + visitorCount;
  }

  unsigned long n_ = 0;
  // The keys held and the later adds of their visitors: the first numKeys_
  // (numExtras_) elements of the vectors below. The vectors only grow, each
  // add making room for all of its keys at once, so that a key is stored
  // without a check of the room per vector; the elements past the counts
  // are left over from earlier adds or flushes.
  size_t numKeys_ = 0;
  size_t numExtras_ = 0;
  // The keys and extras the vectors have room for.
  size_t keyRoom_ = 0;
  size_t extraRoom_ = 0;
  std::vector<uint32_t, UnsetAllocator<uint32_t>> items_;
  std::vector<Place, UnsetAllocator<Place>> places_;
  std::vector<Database::KeyCounts> counts_;
  std::vector<Extra, UnsetAllocator<Extra>> extras_;
  // Open addressing: a key's index, kFreeSlot free (no index reaches it: a
  // join holds far fewer keys); a power of two at most half full.
  static constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;
  std::vector<uint32_t> slots_;
  uint32_t mask_ = 0;
  // The united visitor lists, and the keys they belong to (key, start).
  std::vector<uint32_t, UnsetAllocator<uint32_t>> united_;
  std::vector<std::pair<uint32_t, size_t>> unitedOf_;
  std::vector<uint32_t> scratch_;
  std::vector<uint64_t> bitmap_;
  // The lists of a key united in bitmap_: its first elements (the room
  // only grows, and each element is written before it is read).
  std::vector<VisitorSpan, UnsetAllocator<VisitorSpan>> spans_;
};

#endif  // VENDRIX_PROCESSING_FLUSH_JOIN_H_
