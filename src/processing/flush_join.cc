#include "processing/flush_join.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "processing/hit_accumulator.h"

void FlushJoin::Start(unsigned long n) {
  n_ = n;
  if (slots_.empty()) {
    slots_.assign(1024, kFreeSlot);
  } else {
    // Only the slots the keys took: a table grown for one group's many keys
    // is not swept for the next group's few.
    for (size_t k = 0; k < numKeys_; k++) slots_[places_[k].slot] = kFreeSlot;
  }
  mask_ = static_cast<uint32_t>(slots_.size() - 1);
  numKeys_ = 0;
  numExtras_ = 0;
  keyRoom_ = KeyRoom();
}

namespace {

constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;

}  // namespace

uint32_t FlushJoin::PairHash(const uint32_t* items) {
  return static_cast<uint32_t>((items[0] | uint64_t{items[1]} << 32) * kOdd >> 32);
}

uint32_t FlushJoin::HashOf(const uint32_t* items) const {
  if (n_ == 2) return PairHash(items);
  uint64_t x = 0;
  for (unsigned long i = 0; i < n_; i++) x = (x ^ items[i]) * kOdd;
  return static_cast<uint32_t>(x >> 32);
}

void FlushJoin::Grow() {
  slots_.assign(2 * slots_.size(), kFreeSlot);
  mask_ = static_cast<uint32_t>(slots_.size() - 1);
  for (size_t k = 0; k < numKeys_; k++) {
    uint32_t slot = places_[k].hash & mask_;
    while (slots_[slot] != kFreeSlot) slot = (slot + 1) & mask_;
    slots_[slot] = static_cast<uint32_t>(k);
    places_[k].slot = slot;
  }
}

size_t FlushJoin::KeyRoom() const {
  return n_ == 0 ? counts_.size() : std::min(counts_.size(), items_.size() / n_);
}

void FlushJoin::MakeRoom(size_t keys, size_t extras) {
  if (items_.size() < keys * n_) items_.resize(keys * n_);
  if (counts_.size() < keys) {
    places_.resize(keys);
    counts_.resize(keys);
  }
  if (extras_.size() < extras) extras_.resize(extras);
  keyRoom_ = KeyRoom();
  extraRoom_ = extras_.size();
}

namespace {

// SaturatingAddBytes without its branches, for a held count and an amount
// both cut to kMaxByteCount (an amount past it gives kMaxByteCount there
// too): a key's bytes are cut when it is taken, and every sum after that is
// cut again, so the sum of the two cannot wrap, and a sum at or past
// kMaxByteCount is kMaxByteCount.
[[gnu::always_inline]] inline uint64_t AddBytes(uint64_t cutHeld, uint64_t cutAmount) {
  return std::min(cutHeld + cutAmount, kMaxByteCount);
}

}  // namespace

[[gnu::always_inline]] inline void FlushJoin::GrowWhenHalfFull(size_t keys, uint32_t*& slots,
                                                               uint32_t& mask) {
  if (keys <= HalfFull(mask)) return;
  numKeys_ = keys;
  Grow();
  slots = slots_.data();
  mask = mask_;
}

[[gnu::always_inline]] inline void FlushJoin::AddToHeldKey(
    Database::KeyCounts& counts, Place& place, Extra* extras, size_t& numExtras, uint64_t hits,
    uint64_t pageViews, uint64_t cutBytes, const uint32_t* visitors, size_t visitorCount,
    uint64_t listTag, bool withVisitors) {
  counts.hits += hits;
  counts.pageViews += pageViews;
  counts.bytes = AddBytes(counts.bytes, cutBytes);
  if (!withVisitors) return;
  place.listTags += listTag;
  if (counts.count == 0) {
    counts.visitors = visitors;
    counts.count = visitorCount;
  } else {
    extras[numExtras++] = Extra{visitors, static_cast<uint32_t>(visitorCount), place.lastExtra};
    place.lastExtra = static_cast<uint32_t>(numExtras);
    place.extraCount++;
  }
}

template <bool kVisitors, class ForEachKey>
[[gnu::always_inline]] inline void FlushJoin::AddPairKeys(ForEachKey&& forEachKey, uint64_t hits,
                                                          uint64_t pageViews, uint64_t bytes,
                                                          const uint32_t* visitors,
                                                          size_t visitorCount) {
  uint32_t* const heldItems = items_.data();
  Place* const places = places_.data();
  Database::KeyCounts* const keyCounts = counts_.data();
  Extra* const extras = extras_.data();
  size_t keys = numKeys_;
  size_t numExtras = numExtras_;
  uint32_t* slots = slots_.data();
  uint32_t mask = mask_;
  const uint64_t cutBytes = std::min(bytes, kMaxByteCount);
  // The tag of the visitors (0 without them) that every key adds.
  const uint64_t listTag = kVisitors ? ListTag(visitors, visitorCount) : 0;
  forEachKey([&](uint64_t key) __attribute__((always_inline)) {
    // The hash of PairHash, of the key as one word.
    const auto h = static_cast<uint32_t>(key * kOdd >> 32);
    uint32_t slot = h & mask;
    for (;;) {
      const uint32_t at = slots[slot];
      if (at == kFreeSlot) {
        // A key new to the flush.
        slots[slot] = static_cast<uint32_t>(keys);
        std::memcpy(heldItems + 2 * keys, &key, sizeof key);
        places[keys] = Place{h, slot, 0, 0, listTag};
        keyCounts[keys] = {hits, pageViews, cutBytes, visitors, visitorCount, nullptr};
        keys++;
        GrowWhenHalfFull(keys, slots, mask);
        return;
      }
      const size_t index = at;
      // Both numbers at once: as quick as a look at the hash, and the key's
      // place is not read.
      uint64_t heldKey;
      std::memcpy(&heldKey, heldItems + 2 * index, sizeof heldKey);
      if (heldKey == key) {
        AddToHeldKey(keyCounts[index], places[index], extras, numExtras, hits, pageViews, cutBytes,
                     visitors, visitorCount, listTag, kVisitors);
        return;
      }
      slot = (slot + 1) & mask;
    }
  });
  numKeys_ = keys;
  numExtras_ = numExtras;
}

void FlushJoin::MakeRoomToAdd(size_t numKeys, size_t visitorCount) {
  // Every key may be new, or each may add its visitors again.
  const size_t extras = visitorCount > 0 ? numExtras_ + numKeys : 0;
  if (numKeys_ + numKeys > keyRoom_ || extras > extraRoom_) MakeRoom(numKeys_ + numKeys, extras);
}

void FlushJoin::Add(const uint32_t* items, size_t numKeys, uint64_t hits, uint64_t pageViews,
                    uint64_t bytes, const uint32_t* visitors, size_t visitorCount) {
  MakeRoomToAdd(numKeys, visitorCount);
  if (n_ != 2) {
    AddKeys(items, numKeys, hits, pageViews, bytes, visitors, visitorCount);
    return;
  }
  auto eachKey = [ items, numKeys ](auto&& add) __attribute__((always_inline)) {
    for (size_t k = 0; k < numKeys; k++) {
      uint64_t key;
      std::memcpy(&key, items + 2 * k, sizeof key);
      add(key);
    }
  };
  if (visitorCount > 0) {
    AddPairKeys<true>(eachKey, hits, pageViews, bytes, visitors, visitorCount);
  } else {
    AddPairKeys<false>(eachKey, hits, pageViews, bytes, visitors, visitorCount);
  }
}

void FlushJoin::AddPairGrid(const uint32_t* first, const uint32_t* firstEnd,
                            const uint32_t* second, const uint32_t* secondEnd, uint64_t hits,
                            uint64_t pageViews, uint64_t bytes, const uint32_t* visitors,
                            size_t visitorCount) {
  MakeRoomToAdd(static_cast<size_t>(firstEnd - first) * static_cast<size_t>(secondEnd - second),
                visitorCount);
  // Each key as the word its two numbers make one after the other in memory.
  // The second number is read once for its row: the adds' stores could
  // change it as far as the compiler knows.
  auto eachKey = [=](auto&& add) __attribute__((always_inline)) {
    for (const uint32_t* b = second; b != secondEnd; ++b) {
      const uint64_t row = *b;
      for (const uint32_t* a = first; a != firstEnd; ++a) {
        if constexpr (std::endian::native == std::endian::little) {
          add(row << 32 | *a);
        } else {
          add(uint64_t{*a} << 32 | row);
        }
      }
    }
  };
  if (visitorCount > 0) {
    AddPairKeys<true>(eachKey, hits, pageViews, bytes, visitors, visitorCount);
  } else {
    AddPairKeys<false>(eachKey, hits, pageViews, bytes, visitors, visitorCount);
  }
}

void FlushJoin::AddKeys(const uint32_t* items, size_t numKeys, uint64_t hits, uint64_t pageViews,
                        uint64_t bytes, const uint32_t* visitors, size_t visitorCount) {
  const unsigned long n = n_;
  uint32_t* const heldItems = items_.data();
  Place* const places = places_.data();
  Database::KeyCounts* const keyCounts = counts_.data();
  Extra* const extras = extras_.data();
  size_t keys = numKeys_;
  size_t numExtras = numExtras_;
  uint32_t* slots = slots_.data();
  uint32_t mask = mask_;
  const uint64_t cutBytes = std::min(bytes, kMaxByteCount);
  const uint64_t listTag = visitorCount > 0 ? ListTag(visitors, visitorCount) : 0;
  for (size_t k = 0; k < numKeys; k++, items += n) {
    const uint32_t h = HashOf(items);
    uint32_t slot = h & mask;
    for (;;) {
      const uint32_t at = slots[slot];
      if (at == kFreeSlot) {
        // A key new to the flush.
        slots[slot] = static_cast<uint32_t>(keys);
        std::copy(items, items + n, heldItems + keys * n);
        places[keys] = Place{h, slot, 0, 0, listTag};
        keyCounts[keys] = {hits, pageViews, cutBytes, visitors, visitorCount, nullptr};
        keys++;
        GrowWhenHalfFull(keys, slots, mask);
        break;
      }
      const size_t index = at;
      const uint32_t* const held = heldItems + index * n;
      if (places[index].hash == h && std::equal(held, held + n, items)) {
        AddToHeldKey(keyCounts[index], places[index], extras, numExtras, hits, pageViews, cutBytes,
                     visitors, visitorCount, listTag, visitorCount > 0);
        break;
      }
      slot = (slot + 1) & mask;
    }
  }
  numKeys_ = keys;
  numExtras_ = numExtras;
}

namespace {

// Fewer numbers than this, from a range too wide for a bitmap of a word per
// number, are united list by list: cheaper than sorting them together.
constexpr size_t kFewToUnite = 32;

// The keys of a Finish whose union is that of an earlier key, and that key:
// (key, 1 + its index in unitedOf_). The thread's own, as the join is.
thread_local std::vector<std::pair<uint32_t, uint32_t>> sameUnions;

}  // namespace

void FlushJoin::Finish() {
  united_.clear();
  unitedOf_.clear();
  std::vector<std::pair<uint32_t, uint32_t>>& sameAs = sameUnions;
  sameAs.clear();
  // The keys united lately, by the sum of their lists' tags (addresses and
  // lengths): the keys of the upper levels of a sum's chains (its day, month
  // and year with the same page) mostly take the same lists in a flush, and
  // one union serves them all. united is 1 + the index in unitedOf_, 0 for
  // none.
  struct RecentUnion {
    uint64_t sum;
    uint32_t united;
  };
  constexpr unsigned kRecentBits = 6;
  RecentUnion recent[size_t{1} << kRecentBits] = {};
  // Whether the keys at and other got the same visitor lists in the same
  // order: then their unions are the same. Chains of as many extras end
  // together, so only one of them is tested for its end.
  auto sameLists = [this](size_t at, size_t other) {
    if (counts_[at].visitors != counts_[other].visitors ||
        counts_[at].count != counts_[other].count ||
        places_[at].extraCount != places_[other].extraCount) {
      return false;
    }
    const Extra* const extras = extras_.data();
    for (uint32_t a = places_[at].lastExtra, b = places_[other].lastExtra; a != 0;
         a = ExtraAt(extras, a).before, b = ExtraAt(extras, b).before) {
      if (ExtraAt(extras, a).visitors != ExtraAt(extras, b).visitors ||
          ExtraAt(extras, a).count != ExtraAt(extras, b).count) {
        return false;
      }
    }
    return true;
  };
  for (size_t k = 0; k < numKeys_; k++) {
    const uint32_t lastExtra = places_[k].lastExtra;
    if (lastExtra == 0) continue;
    const Database::KeyCounts& counts = counts_[k];
    const size_t start = united_.size();
    // The sum of the lists' tags, summed as they came, picks the recent
    // union that may be the same; sameLists tells. A key that takes a recent
    // union reads none of its lists.
    {
      const uint64_t sum = places_[k].listTags;
      RecentUnion& place = recent[(sum * kOdd) >> (64 - kRecentBits)];
      if (place.united != 0 && place.sum == sum &&
          sameLists(k, unitedOf_[place.united - 1].first)) {
        sameAs.emplace_back(static_cast<uint32_t>(k), place.united);
        continue;
      }
      place = RecentUnion{sum, static_cast<uint32_t>(unitedOf_.size() + 1)};
    }
    const Extra& last = ExtraAt(extras_.data(), lastExtra);
    if (last.before == 0) {
      // Two lists: merged in one pass.
      united_.resize(start + counts.count + last.count);
      uint32_t* const end = std::set_union(counts.visitors, counts.visitors + counts.count,
                                           last.visitors, last.visitors + last.count,
                                           united_.data() + start);
      united_.resize(static_cast<size_t>(end - united_.data()));
    } else {
      // More: the key's lists, gathered from its chain in one walk (its
      // first, then from the last added back). Each list ascends, so their
      // first and last numbers give the range of them all. A range of at
      // most 64 numbers per number given is marked in a bitmap straight from
      // the lists and read back in order into the united lists, repeats
      // falling away; a wider one is gathered and made a set at once.
      // The room for them is made before the walk, which then only
      // stores.
      const size_t numSpans = size_t{1} + places_[k].extraCount;
      if (spans_.size() < numSpans) spans_.resize(numSpans);
      VisitorSpan* const spans = spans_.data();
      const Extra* const extras = extras_.data();
      spans[0] = VisitorSpan{counts.visitors, counts.count};
      size_t total = counts.count;
      uint32_t low = counts.visitors[0], high = counts.visitors[counts.count - 1];
      size_t s = 1;
      for (uint32_t e = lastExtra; e != 0; e = ExtraAt(extras, e).before, s++) {
        const Extra& extra = ExtraAt(extras, e);
        spans[s] = VisitorSpan{extra.visitors, extra.count};
        total += extra.count;
        low = std::min(low, extra.visitors[0]);
        high = std::max(high, extra.visitors[extra.count - 1]);
      }
      // The bitmap's words are those of the numbers' own: a number's bit is
      // its low six bits in word number / 64 - lowWord.
      const uint32_t lowWord = low / 64;
      const size_t words = high / 64 - lowWord + 1;
      if (words <= total) {
        bitmap_.assign(words, 0);
        // Room for as many as the lists hold or the range has, whichever is
        // fewer, written in full before it is cut to what was made.
        united_.resize(start + std::min<uint64_t>(total, uint64_t{high} - low + 1));
        united_.resize(start + UniteVisitorSpans(bitmap_.data(), words, lowWord * 64, spans,
                                                 numSpans, united_.data() + start));
      } else if (total < kFewToUnite) {
        // A few numbers from a wide range: the lists united two at a time,
        // back and forth between the halves of the scratch, the first two
        // straight from the lists.
        scratch_.resize(2 * total);
        uint32_t* from = scratch_.data();
        uint32_t* to = from + total;
        size_t made = static_cast<size_t>(
            std::set_union(spans[0].numbers, spans[0].numbers + spans[0].count, spans[1].numbers,
                           spans[1].numbers + spans[1].count, from) -
            from);
        for (size_t s = 2; s < numSpans; s++) {
          made = static_cast<size_t>(std::set_union(from, from + made, spans[s].numbers,
                                                    spans[s].numbers + spans[s].count, to) -
                                     to);
          std::swap(from, to);
        }
        united_.insert(united_.end(), from, from + made);
      } else {
        scratch_.assign(spans[0].numbers, spans[0].numbers + spans[0].count);
        for (size_t s = 1; s < numSpans; s++) {
          scratch_.insert(scratch_.end(), spans[s].numbers, spans[s].numbers + spans[s].count);
        }
        MakeVisitorSet(scratch_, bitmap_);
        united_.insert(united_.end(), scratch_.begin(), scratch_.end());
      }
    }
    unitedOf_.emplace_back(static_cast<uint32_t>(k), start);
  }
  for (size_t u = 0; u < unitedOf_.size(); u++) {
    const auto [k, start] = unitedOf_[u];
    const size_t end = u + 1 < unitedOf_.size() ? unitedOf_[u + 1].second : united_.size();
    counts_[k].visitors = united_.data() + start;
    counts_[k].count = end - start;
  }
  for (const auto& [k, united] : sameAs) {
    const Database::KeyCounts& same = counts_[unitedOf_[united - 1].first];
    counts_[k].visitors = same.visitors;
    counts_[k].count = same.count;
  }
}

size_t FlushJoin::BytesHeld() const {
  return items_.capacity() * sizeof(uint32_t) + places_.capacity() * sizeof(Place) +
         counts_.capacity() * sizeof(Database::KeyCounts) + extras_.capacity() * sizeof(Extra) +
         slots_.capacity() * sizeof(uint32_t) + united_.capacity() * sizeof(uint32_t) +
         unitedOf_.capacity() * sizeof(unitedOf_[0]) + scratch_.capacity() * sizeof(uint32_t) +
         bitmap_.capacity() * sizeof(uint64_t) + spans_.capacity() * sizeof(VisitorSpan) +
         sameUnions.capacity() * sizeof(sameUnions[0]);
}

void FlushJoin::ReleaseIfLarge() {
  if (BytesHeld() <= kKeptBytes) {
    Start(n_);
    return;
  }
  *this = FlushJoin();
  std::vector<std::pair<uint32_t, uint32_t>>().swap(sameUnions);
}
