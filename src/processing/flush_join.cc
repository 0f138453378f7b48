#include "processing/flush_join.h"

#include <algorithm>
#include <cstring>

#include "processing/hit_accumulator.h"

void FlushJoin::Start(unsigned long n) {
  n_ = n;
  if (slots_.empty()) {
    slots_.assign(1024, 0);
  } else {
    // Only the slots the keys took: a table grown for one group's many keys
    // is not swept for the next group's few.
    for (const Place& place : places_) slots_[place.slot] = 0;
  }
  mask_ = static_cast<uint32_t>(slots_.size() - 1);
  items_.clear();
  places_.clear();
  counts_.clear();
  extras_.clear();
}

uint32_t FlushJoin::HashOf(const uint32_t* items) const {
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
  uint64_t x;
  if (n_ == 2) {
    x = (items[0] | uint64_t{items[1]} << 32) * kOdd;
  } else {
    x = 0;
    for (unsigned long i = 0; i < n_; i++) x = (x ^ items[i]) * kOdd;
  }
  return static_cast<uint32_t>(x >> 32);
}

void FlushJoin::Grow() {
  slots_.assign(2 * slots_.size(), 0);
  mask_ = static_cast<uint32_t>(slots_.size() - 1);
  for (size_t k = 0; k < places_.size(); k++) {
    uint32_t slot = places_[k].hash & mask_;
    while (slots_[slot] != 0) slot = (slot + 1) & mask_;
    slots_[slot] = static_cast<uint32_t>(k + 1);
    places_[k].slot = slot;
  }
}

void FlushJoin::Add(const uint32_t* items, size_t numKeys, uint64_t hits, uint64_t pageViews,
                    uint64_t bytes, const uint32_t* visitors, size_t visitorCount) {
  const unsigned long n = n_;
  for (size_t k = 0; k < numKeys; k++, items += n) {
    const uint32_t h = HashOf(items);
    uint32_t slot = h & mask_;
    for (;;) {
      const uint32_t at = slots_[slot];
      if (at == 0) {
        // A key new to the flush.
        slots_[slot] = static_cast<uint32_t>(counts_.size() + 1);
        if (n == 2) {
          items_.push_back(items[0]);
          items_.push_back(items[1]);
        } else {
          items_.insert(items_.end(), items, items + n);
        }
        places_.push_back(Place{h, slot, 0});
        counts_.push_back(
            Database::KeyCounts{hits, pageViews, bytes, visitors, visitorCount, nullptr});
        if (2 * counts_.size() > slots_.size()) Grow();
        break;
      }
      const size_t index = at - 1;
      const uint32_t* const held = items_.data() + index * n;
      if (places_[index].hash == h && (n == 2 ? held[0] == items[0] && held[1] == items[1]
                                              : std::equal(held, held + n, items))) {
        Database::KeyCounts& counts = counts_[index];
        counts.hits += hits;
        counts.pageViews += pageViews;
        counts.bytes = SaturatingAddBytes(counts.bytes, bytes);
        if (visitorCount > 0) {
          if (counts.count == 0) {
            counts.visitors = visitors;
            counts.count = visitorCount;
          } else {
            uint32_t& last = places_[index].lastExtra;
            extras_.push_back(Extra{visitors, static_cast<uint32_t>(visitorCount), last});
            last = static_cast<uint32_t>(extras_.size());
          }
        }
        break;
      }
      slot = (slot + 1) & mask_;
    }
  }
}

void FlushJoin::Finish() {
  united_.clear();
  unitedOf_.clear();
  for (size_t k = 0; k < counts_.size(); k++) {
    const uint32_t lastExtra = places_[k].lastExtra;
    if (lastExtra == 0) continue;
    const Database::KeyCounts& counts = counts_[k];
    const size_t start = united_.size();
    const Extra& last = extras_[lastExtra - 1];
    if (last.before == 0) {
      // Two lists: merged in one pass.
      united_.resize(start + counts.count + last.count);
      uint32_t* const end = std::set_union(counts.visitors, counts.visitors + counts.count,
                                           last.visitors, last.visitors + last.count,
                                           united_.data() + start);
      united_.resize(static_cast<size_t>(end - united_.data()));
    } else {
      // More: each list ascends, so their first and last numbers give the
      // range of them all. A range of at most 64 numbers per number given is
      // marked in a bitmap straight from the lists and read back in order
      // into the united lists, repeats falling away; a wider one is gathered
      // and made a set at once.
      uint32_t low = counts.visitors[0], high = counts.visitors[counts.count - 1];
      size_t total = counts.count;
      for (uint32_t e = lastExtra; e != 0; e = extras_[e - 1].before) {
        const Extra& extra = extras_[e - 1];
        low = std::min(low, extra.visitors[0]);
        high = std::max(high, extra.visitors[extra.count - 1]);
        total += extra.count;
      }
      // The bitmap's words are those of the numbers' own: a number's bit is
      // its low six bits in word number / 64 - lowWord.
      const uint32_t lowWord = low / 64;
      const size_t words = high / 64 - lowWord + 1;
      if (words <= total) {
        bitmap_.assign(words, 0);
        uint64_t* const bits = bitmap_.data();
        const uint32_t base = lowWord * 64;
        MarkVisitorBits(bits, base, counts.visitors, counts.count);
        for (uint32_t e = lastExtra; e != 0; e = extras_[e - 1].before) {
          MarkVisitorBits(bits, base, extras_[e - 1].visitors, extras_[e - 1].count);
        }
        // Room for as many as the lists hold or the range has, whichever is
        // fewer, written in full before it is cut to what was made.
        united_.resize(start + std::min<uint64_t>(total, uint64_t{high} - low + 1));
        uint32_t* const out = united_.data() + start;
        size_t made = 0;
        for (size_t w = 0; w < words; w++) {
          const uint32_t wordStart = (lowWord + static_cast<uint32_t>(w)) * 64;
          for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
            out[made++] = wordStart + static_cast<uint32_t>(__builtin_ctzll(word));
          }
        }
        united_.resize(start + made);
      } else {
        scratch_.assign(counts.visitors, counts.visitors + counts.count);
        for (uint32_t e = lastExtra; e != 0; e = extras_[e - 1].before) {
          const Extra& extra = extras_[e - 1];
          scratch_.insert(scratch_.end(), extra.visitors, extra.visitors + extra.count);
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
}

size_t FlushJoin::BytesHeld() const {
  return items_.capacity() * sizeof(uint32_t) + places_.capacity() * sizeof(Place) +
         counts_.capacity() * sizeof(Database::KeyCounts) + extras_.capacity() * sizeof(Extra) +
         slots_.capacity() * sizeof(uint32_t) + united_.capacity() * sizeof(uint32_t) +
         unitedOf_.capacity() * sizeof(unitedOf_[0]) + scratch_.capacity() * sizeof(uint32_t) +
         bitmap_.capacity() * sizeof(uint64_t);
}

void FlushJoin::ReleaseIfLarge() {
  if (BytesHeld() <= kKeptBytes) {
    Start(n_);
    return;
  }
  *this = FlushJoin();
}
