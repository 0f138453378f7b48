// Counting once per distinct key: what a counting thread keeps between the
// entries it counts.
//
// Each database field value is walked up its levels once: the item numbers of
// the visited levels (its "chain") are remembered per distinct value, so a
// value seen before costs one hash lookup instead of a walk with item-number
// lookups. A date/time value is remembered by the text of its first visited
// level (usually the day), since every entry has its own second.
//
// Each cross-reference group sums the hits, page views, bytes and visitors of
// its entries per combination of chains (an array by chain number for a group
// of one field). Flushing expands every combination over the levels of its
// chains, in the order a per-entry count uses, and adds it to the thread's hit
// buffers once: the buffers receive the same totals as when every entry is
// counted on its own, with one update per key instead of one per entry.
//
// The sums are bounded: past kMaxRemembered distinct values counted since
// the last such flush (or kMaxRemembered visitor numbers) the thread flushes
// them and starts a new count. The memo outlives that flush while it takes
// at most kMaxChainBytes, so that the values of the next count are found,
// not walked again; past that budget it is forgotten with the sums. The
// pipeline's counting thread hands the sums of an ended count to the
// flushing threads with the chain stores, which all read, and counts on with
// the memo (past the budget it hands over everything and starts empty). Item
// numbers stay valid for the read that made them; a new read
// (ResetHitAccumulator) starts empty.
#ifndef VENDRIX_PROCESSING_HIT_ACCUMULATOR_H_
#define VENDRIX_PROCESSING_HIT_ACCUMULATOR_H_

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "database/compute_subs.h"
#include "runtime/string_memo.h"

struct ThreadStruct;

// One open-addressed table of a ChainTable (at most half full): each slot
// holds the low half of a text's hash, its place and its chain, so a look-up
// touches one slot and reads the text (its length first) only on a hash
// match; a slot takes 16 bytes, four to a cache line. Slots are
// filled by the counting thread while other threads look texts up: a slot's
// fields are set before its chain is stored (release), and a look-up reads
// them only after it has read a chain (acquire).
struct ChainSlots {
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // Set in a stored chain when some level of the chain has no item number
  // (chain numbers stay far below it: the memo starts afresh long before).
  static constexpr uint32_t kUnusable = 0x80000000u;
  // The fields after chain are set only in a slot that takes a text (and
  // read only where chain is not kNone), so a new table costs one store per
  // slot.
  struct Slot {
    std::atomic<uint32_t> chain{kNone};  // kNone: free
    // The low half of the text's hash: the table's place for the text comes
    // from it, so a grown table places the text again without its hash.
    uint32_t hashLow;
    // The text as the table keeps it: its length (a size_t, unaligned) just
    // before it, a NUL after it.
    const char* text;

    size_t Length() const { return KeptLength(text); }
    uint32_t Chain() const { return chain.load(std::memory_order_relaxed) & ~kUnusable; }
    // Every level of the chain has an item number.
    bool Usable() const { return (chain.load(std::memory_order_relaxed) & kUnusable) == 0; }
  };
  static_assert(sizeof(Slot) == 16);

  // The length of a text kept with its length before it (Slot::text).
  static size_t KeptLength(const char* kept) {
    size_t length;
    std::memcpy(&length, kept - sizeof length, sizeof length);
    return length;
  }

  // The 64-bit hash of length bytes at text: eight bytes at a time, the last
  // (or only) piece read as whole words that may overlap the one before.
  // Inline: most values are short, and the call would cost a third of it.
  [[gnu::always_inline]] static uint64_t Hash(const char* text, size_t length) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    uint64_t h = static_cast<uint64_t>(length) * kMultiplier ^ 0x243F6A8885A308D3ull;
    auto mix = [&h](uint64_t word) {
      h ^= word;
      h *= kMultiplier;
      h ^= h >> 29;
    };
    if (length >= 8) {
      const char* last = text + length - 8;
      uint64_t word;
      for (const char* p = text; p < last; p += 8) {
        std::memcpy(&word, p, 8);
        mix(word);
      }
      std::memcpy(&word, last, 8);
      mix(word);
    } else if (length >= 4) {
      uint32_t low, high;
      std::memcpy(&low, text, 4);
      std::memcpy(&high, text + length - 4, 4);
      mix(low | static_cast<uint64_t>(high) << 32);
    } else if (length > 0) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(text);
      mix(bytes[0] | static_cast<uint64_t>(bytes[length / 2]) << 8 |
          static_cast<uint64_t>(bytes[length - 1]) << 16);
    }
    h ^= h >> 32;
    h *= kMultiplier;
    return h ^ (h >> 29);
  }

  explicit ChainSlots(size_t size) : slots(TakeSlots(size)), mask(size - 1) {}
  ~ChainSlots() {
    if (spare) KeepSpareSlots(slots, mask + 1);
  }
  ChainSlots(const ChainSlots&) = delete;
  ChainSlots& operator=(const ChainSlots&) = delete;

  // The slot of the text, or null; any thread.
  const Slot* Find(const char* text, size_t length, uint64_t hash) const {
    const auto low = static_cast<uint32_t>(hash);
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.chain.load(std::memory_order_acquire) == kNone) return nullptr;
      if (slot.hashLow == low && slot.Length() == length && ::SameBytes(slot.text, text, length)) {
        return &slot;
      }
    }
  }

  std::unique_ptr<Slot[]> slots;
  size_t mask;
  // Set by the table once it is gone (its memo was forgotten): the array is
  // kept for the next table of its size when the last thread lets go of it.
  // Read by the thread that destroys this, after the table's release.
  bool spare = false;

 private:
  // Slot arrays of the last tables of memos that are gone, kept for the next
  // tables of their size. A memo forgotten past its budget is made again at
  // once, and its tables grow to about the same sizes as before: a kept
  // array spares the page faults of fresh memory, and the unmapping of the
  // old array, which interrupts every core that runs a thread of the
  // process, for the price of setting its chains free again. Only the last
  // tables are kept: the arrays a table grew out of would wait until the
  // next memo is made, mostly many counts later. Arrays below kSmallestSpare
  // slots come from malloc's heap, which reuses them anyway.
  static constexpr size_t kSmallestSpare = size_t{1} << 12;
  static constexpr size_t kMaxSpareBytes = size_t{2} << 20;
  struct SpareSlots {
    std::mutex mutex;
    std::vector<std::pair<size_t, std::unique_ptr<Slot[]>>> arrays;  // by size
    size_t bytes = 0;
  };
  // Never destroyed: a table may go after static destructors have run.
  static SpareSlots& Spares() {
    static SpareSlots* const spares = new SpareSlots;
    return *spares;
  }
  // A free array of size slots: a kept one, else a new one.
  static std::unique_ptr<Slot[]> TakeSlots(size_t size) {
    if (size >= kSmallestSpare) {
      std::unique_ptr<Slot[]> kept;
      {
        SpareSlots& spares = Spares();
        std::lock_guard<std::mutex> hold(spares.mutex);
        for (size_t n = 0; n < spares.arrays.size(); n++) {
          if (spares.arrays[n].first != size) continue;
          kept = std::move(spares.arrays[n].second);
          spares.arrays.erase(spares.arrays.begin() + static_cast<std::ptrdiff_t>(n));
          spares.bytes -= size * sizeof(Slot);
          break;
        }
      }
      if (kept) {
        for (size_t i = 0; i < size; i++) kept[i].chain.store(kNone, std::memory_order_relaxed);
        return kept;
      }
    }
    return std::unique_ptr<Slot[]>(new Slot[size]);
  }
  // Keeps the array of a table that is gone, freeing the arrays kept
  // longest where the kept ones would take more than kMaxSpareBytes: an
  // array no later table took gives its room to newer ones. An array larger
  // than that bound is freed.
  static void KeepSpareSlots(std::unique_ptr<Slot[]>& array, size_t size) {
    const size_t bytes = size * sizeof(Slot);
    if (!array || size < kSmallestSpare || bytes > kMaxSpareBytes) return;
    std::vector<std::unique_ptr<Slot[]>> freed;
    SpareSlots& spares = Spares();
    std::lock_guard<std::mutex> hold(spares.mutex);
    size_t drop = 0;
    while (spares.bytes + bytes > kMaxSpareBytes) {
      spares.bytes -= spares.arrays[drop].first * sizeof(Slot);
      freed.push_back(std::move(spares.arrays[drop].second));
      drop++;
    }
    spares.arrays.erase(spares.arrays.begin(),
                        spares.arrays.begin() + static_cast<std::ptrdiff_t>(drop));
    spares.bytes += bytes;
    spares.arrays.emplace_back(size, std::move(array));
  }
};

// A date/time value whose first visited level (usually the day) was looked
// up, and its chain. A date/time walk masks whole positions of the
// value with '_' from its first level up, and which levels it visits
// depends only on the field's limits and on which of those positions hold
// '_'. So a value of the same length that equals the remembered one
// outside the positions its first level masks, and has no '_' (or NUL)
// where that level masks a character, has the same first level text and
// the same chain: no walk and no hash is needed for it. The counting thread
// keeps the day it matched last; a field's ChainTable publishes one for the
// pipeline's workers (ChainTable::Day).
struct DayMatch {
  static constexpr size_t kLength = 20;  // the length of a well-formed value
  char value[kLength] = {};
  bool known = false;
  bool usable = false;  // every level of the chain has an item number
  uint32_t chain = 0;

  [[gnu::always_inline]] bool Matches(std::string_view text) const {
    if (!known || text.size() != kLength) return false;
      // Every position the level keeps is equal, and no position it masks
      // holds a '_' or a NUL (those change the levels walked).
#if defined(__SSE2__)
    // Two loads cover the twenty characters (positions 4 to 15 twice). The
    // pattern holds the value where the level keeps a position and '_'
    // where it masks one, so one compare finds both a kept position that
    // differs and a masked one that holds '_'; a NUL counts where masked.
    const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
    const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + 4));
    const __m128i k0 = _mm_load_si128(reinterpret_cast<const __m128i*>(keptBytes_[0]));
    const __m128i k1 = _mm_load_si128(reinterpret_cast<const __m128i*>(keptBytes_[1]));
    const __m128i p0 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern_[0]));
    const __m128i p1 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern_[1]));
    const __m128i zero = _mm_setzero_si128();
    const __m128i bad0 = _mm_or_si128(_mm_xor_si128(_mm_cmpeq_epi8(t0, p0), k0),
                                      _mm_andnot_si128(k0, _mm_cmpeq_epi8(t0, zero)));
    const __m128i bad1 = _mm_or_si128(_mm_xor_si128(_mm_cmpeq_epi8(t1, p1), k1),
                                      _mm_andnot_si128(k1, _mm_cmpeq_epi8(t1, zero)));
    return _mm_movemask_epi8(_mm_or_si128(bad0, bad1)) == 0;
#else
    for (size_t i = 0; i < kLength; i++) {
      const bool kept = (keptBits >> i) & 1;
      if (kept ? text[i] != value[i] : text[i] == '_' || text[i] == '\0') return false;
    }
    return true;
#endif
  }
  // text is the value, key the text of its first level.
  void Remember(std::string_view text, std::string_view key, uint32_t chainNum, bool chainUsable) {
    known = false;
    if (text.size() != kLength || key.size() != kLength) return;
    keptBits = 0;
    for (size_t i = 0; i < kLength; i++) {
      value[i] = text[i];
      const bool maskedAt = key[i] == '_' && text[i] != '_';
      if (!maskedAt) keptBits |= uint32_t{1} << i;
    }
    for (size_t i = 0; i < 16; i++) {
      for (size_t piece = 0; piece < 2; piece++) {
        const size_t at = i + piece * 4;
        const bool keptAt = ((keptBits >> at) & 1) != 0;
        keptBytes_[piece][i] = keptAt ? static_cast<char>(0xFF) : 0;
        pattern_[piece][i] = keptAt ? value[at] : '_';
      }
    }
    chain = chainNum;
    usable = chainUsable;
    known = true;
  }

 private:
  uint32_t keptBits = 0;  // a bit for each position the first level keeps
  // For the SSE2 compare, of positions 0 to 15 and 4 to 19: 0xFF where the
  // first level keeps the position, and the value there or '_' (masked).
  alignas(16) char keptBytes_[2][16] = {};
  alignas(16) char pattern_[2][16] = {};
};

// Texts of one field -> chain numbers, added to by the counting thread only.
// Other threads (the pipeline's workers, which look up the values of their
// entries before the count) take the table in use (Slots) and look texts up
// in it while the counting thread adds to it; once it has grown, a taken
// table gets no more texts and is freed when the last thread lets it go. The
// texts are kept in chunks that never move, for as long as the memo lives.
class ChainTable {
 public:
  static constexpr uint32_t kNone = ChainSlots::kNone;
  using Slot = ChainSlots::Slot;

  ChainTable() = default;
  // The slots in use outlive the table for the next table of their size
  // (ChainSlots::spare); the arrays it grew out of are freed.
  ~ChainTable() {
    if (current_) current_->spare = true;
  }
  ChainTable(const ChainTable&) = delete;
  ChainTable& operator=(const ChainTable&) = delete;

  // The owner only: the slot of the text, or null.
  const Slot* FindSlot(const char* text, size_t length, uint64_t hash) const {
    return current_ ? current_->Find(text, length, hash) : nullptr;
  }
  // The owner only: the chain of the text, or kNone.
  uint32_t Find(const char* text, size_t length, uint64_t hash) const {
    const Slot* slot = FindSlot(text, length, hash);
    return slot ? slot->Chain() : kNone;
  }
  // The owner only: fetches into the cache the slot where the look-up of a
  // text of this hash starts, some entries ahead of that look-up.
  void Prefetch(uint64_t hash) const {
    if (current_) __builtin_prefetch(&current_->slots[static_cast<size_t>(hash) & current_->mask]);
  }
  // The table in use (null before the first text); any thread.
  std::shared_ptr<const ChainSlots> Slots() const {
    std::lock_guard<std::mutex> hold(slotsMutex_);
    return current_;
  }
  // Whether the texts are whole values (not the first level of a date/time
  // walk): only then may another thread look a value up; any thread.
  bool ByValue() const { return byValue_.load(std::memory_order_acquire); }

  // The owner only: stores the chain of a text not yet stored and gives the
  // slot, whose text stays where it is.
  const Slot& Insert(const char* text, size_t length, uint64_t hash, uint32_t chain, bool usable) {
    if (2 * (size_ + 1) > capacity_) Grow();
    const char* stored = Keep(text, length);
    ChainSlots& table = *current_;
    size_t i = static_cast<size_t>(hash) & table.mask;
    while (table.slots[i].chain.load(std::memory_order_relaxed) != kNone) i = (i + 1) & table.mask;
    Slot& slot = table.slots[i];
    slot.hashLow = static_cast<uint32_t>(hash);
    slot.text = stored;
    slot.chain.store(usable ? chain : chain | ChainSlots::kUnusable, std::memory_order_release);
    size_++;
    return slot;
  }
  void SetByValue(bool byValue) { byValue_.store(byValue, std::memory_order_release); }
  // A table of first level texts (date/time): the day its owner matched
  // last, for other threads to match values against, or null; any thread.
  // A published day stays as it is for as long as the table lives.
  const DayMatch* Day() const { return day_.load(std::memory_order_acquire); }
  // The owner only: publishes day, kept once per chain (the first kept for a
  // chain matches only values of that chain, so it stands for all).
  void PublishDay(const DayMatch& day) {
    if (!day.known) return;
    if (day.chain >= days_.size()) days_.resize(size_t{day.chain} + 1);
    std::unique_ptr<DayMatch>& kept = days_[day.chain];
    if (!kept) kept = std::make_unique<DayMatch>(day);
    if (day_.load(std::memory_order_relaxed) != kept.get()) {
      day_.store(kept.get(), std::memory_order_release);
    }
  }
  size_t Size() const { return size_; }
  // The owner only: the bytes of the slots in use and of the kept texts.
  size_t Bytes() const { return capacity_ * sizeof(Slot) + chunkBytes_; }

 private:
  static constexpr size_t kFirstChunk = 256;
  static constexpr size_t kLargestChunk = 1 << 16;
  // The largest table whose places the kept low halves of the hashes give.
  static constexpr size_t kKeptPlaces = size_t{1} << 32;

  // Each text is kept with its length before it (ChainSlots::KeptLength) and
  // a NUL after it, so that a kept text can be read where a value's
  // NUL-ended text is (a released entry's kept values).
  const char* Keep(const char* text, size_t length) {
    if (length == 0) return kEmptyKept + sizeof(size_t);
    const size_t bytes = sizeof length + length + 1;
    if (bytes > chunkLeft_) {
      // Chunks double up to kLargestChunk, so that the many fields with few
      // values take little; a long text gets a chunk of its own.
      nextChunk_ = chunks_.empty() ? kFirstChunk : std::min(2 * nextChunk_, kLargestChunk);
      const size_t size = std::max(bytes, nextChunk_);
      chunks_.push_back(std::unique_ptr<char[]>(new char[size]));
      chunkBytes_ += size;
      chunkAt_ = chunks_.back().get();
      chunkLeft_ = size;
    }
    std::memcpy(chunkAt_, &length, sizeof length);
    char* at = chunkAt_ + sizeof length;
    std::memcpy(at, text, length);
    at[length] = '\0';
    chunkAt_ += bytes;
    chunkLeft_ -= bytes;
    return at;
  }
  // The empty text, kept: a zero length and a NUL.
  static constexpr char kEmptyKept[sizeof(size_t) + 1] = {};
  void Grow() {
    const size_t size = capacity_ == 0 ? 64 : 2 * capacity_;
    auto table = std::make_shared<ChainSlots>(size);
    if (current_) {
      const ChainSlots& old = *current_;
      for (size_t n = 0; n <= old.mask; n++) {
        const Slot& slot = old.slots[n];
        const uint32_t chain = slot.chain.load(std::memory_order_relaxed);
        if (chain == kNone) continue;
        // The place is the low bits of the hash, which the slot keeps while
        // the table has at most 2^32 slots (far more than a memo reaches).
        const size_t place = size <= kKeptPlaces
                                 ? size_t{slot.hashLow}
                                 : static_cast<size_t>(ChainSlots::Hash(slot.text, slot.Length()));
        size_t i = place & table->mask;
        while (table->slots[i].chain.load(std::memory_order_relaxed) != kNone) {
          i = (i + 1) & table->mask;
        }
        table->slots[i].hashLow = slot.hashLow;
        table->slots[i].text = slot.text;
        table->slots[i].chain.store(chain, std::memory_order_relaxed);
      }
    }
    std::lock_guard<std::mutex> hold(slotsMutex_);
    current_ = std::move(table);
    capacity_ = size;
  }

  // Written by the owner under slotsMutex_, read by it without.
  std::shared_ptr<ChainSlots> current_;
  mutable std::mutex slotsMutex_;
  std::atomic<bool> byValue_{false};
  std::atomic<const DayMatch*> day_{nullptr};
  std::vector<std::unique_ptr<DayMatch>> days_;  // by chain, owner only
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* chunkAt_ = nullptr;
  size_t chunkLeft_ = 0;
  size_t nextChunk_ = 0;
  size_t chunkBytes_ = 0;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// The counting thread's view of a field's ChainTable: the look-ups and
// stores, and the text found or stored last.
class ChainMemo {
 public:
  static constexpr uint32_t kNone = ChainTable::kNone;

  // One memo per table: a copy would add to the same table.
  ChainMemo() = default;
  ChainMemo(ChainMemo&&) = default;
  ChainMemo& operator=(ChainMemo&&) = default;
  ChainMemo(const ChainMemo&) = delete;
  ChainMemo& operator=(const ChainMemo&) = delete;

  // The 64-bit hash of length bytes at text (ChainSlots::Hash).
  [[gnu::always_inline]] static uint64_t Hash(const char* text, size_t length) {
    return ChainSlots::Hash(text, length);
  }

  // The chain of the text, or kNone.
  uint32_t Find(const char* text, size_t length, uint64_t hash) const {
    return table_->Find(text, length, hash);
  }
  // Fetches the slot a look-up of a text of this hash starts at into the
  // cache (ChainTable::Prefetch).
  void Prefetch(uint64_t hash) const { table_->Prefetch(hash); }
  // Find, remembering the text found for FindRepeat.
  uint32_t Lookup(const char* text, size_t length, uint64_t hash) {
    const ChainTable::Slot* slot = table_->FindSlot(text, length, hash);
    if (!slot) return kNone;
    Remember(*slot);
    return lastChain_;
  }
  // The chain of the text when it is the one Lookup found or Insert stored
  // last, else kNone. A field often holds the value of the entry before:
  // then one comparison does, without a hash.
  uint32_t FindRepeat(const char* text, size_t length) const {
    if (lastChain_ == kNone || lastLength_ != length) return kNone;
    return ::SameBytes(lastText_, text, length) ? lastChain_ : kNone;
  }
  // Stores the chain of a text not yet stored, and whether every level of
  // the chain has an item number.
  void Insert(const char* text, size_t length, uint64_t hash, uint32_t chain, bool usable = true) {
    Remember(table_->Insert(text, length, hash, chain, usable));
  }
  // The text Lookup found or Insert stored last (kept by the table for as
  // long as the memo lives) and its chain, kNone before the first.
  const char* LastText() const { return lastText_; }
  uint32_t LastChain() const { return lastChain_; }
  size_t Size() const { return table_->Size(); }
  size_t Bytes() const { return table_->Bytes(); }
  // Publishes the day matched last to other threads (ChainTable::Day).
  void PublishDay(const DayMatch& day) { table_->PublishDay(day); }
  // The table, for other threads to look values up in while this memo adds
  // to it.
  const std::shared_ptr<ChainTable>& Shared() const { return table_; }

 private:
  void Remember(const ChainTable::Slot& slot) {
    lastText_ = slot.text;
    lastLength_ = slot.Length();
    lastChain_ = slot.Chain();
  }

  std::shared_ptr<ChainTable> table_ = std::make_shared<ChainTable>();
  const char* lastText_ = nullptr;
  size_t lastLength_ = 0;
  uint32_t lastChain_ = kNone;  // kNone: none yet
};

// The chains of one database field: chain n is the item numbers of the
// levels its walk visited. What is stored never moves and is never changed:
// the sums handed to other threads (the pipeline's flushing threads) share
// the store and read the chains made before the handover while the counting
// thread adds more. Adding is for one thread at a time.
class ChainStore {
 public:
  // Block b of chains holds kFirstBlock << b of them (the first block 256),
  // so that the many fields with few values take little.
  static constexpr uint32_t kFirstBlockBits = 8;
  static constexpr size_t kMaxBlocks = 24;
  static constexpr size_t kMaxChains = (size_t{1} << (kFirstBlockBits + kMaxBlocks)) -
                                       (size_t{1} << kFirstBlockBits);

  ChainStore() = default;
  ChainStore(const ChainStore&) = delete;
  ChainStore& operator=(const ChainStore&) = delete;

  // The levels of a stored chain as [first, last).
  std::pair<const uint32_t*, const uint32_t*> Get(uint32_t chain) const {
    const auto [block, at] = Place(chain);
    const Span& span = spans_[block][at];
    return {span.first, span.first + span.size};
  }
  // Stores a chain of count levels and gives its number (the number of
  // chains stored before it). The caller keeps Size() below kMaxChains.
  uint32_t Add(const uint32_t* items, size_t count) {
    if (spansLeft_ == 0 || count > itemsLeft_) [[unlikely]] {
      MakeRoom(count);
    }
    CopyLevels(itemAt_, items, count);
    *spanAt_++ = Span{itemAt_, static_cast<uint32_t>(count)};
    spansLeft_--;
    itemAt_ += count;
    itemsLeft_ -= count;
    return static_cast<uint32_t>(size_++);
  }
  size_t Size() const { return size_; }
  // The bytes of the blocks made.
  size_t Bytes() const { return bytes_; }

 private:
  static constexpr size_t kFirstItemBlock = 256;
  static constexpr size_t kLargestItemBlock = 1 << 14;
  // Copies count levels of a chain. Most walks have a few levels: up to
  // eight are copied without a call, as two pieces of eight or sixteen
  // bytes that overlap where count is not a whole number of them.
  [[gnu::always_inline]] static void CopyLevels(uint32_t* to, const uint32_t* from, size_t count) {
    if (count - 2 <= 2) {
      uint64_t head, tail;
      std::memcpy(&head, from, sizeof head);
      std::memcpy(&tail, from + count - 2, sizeof tail);
      std::memcpy(to, &head, sizeof head);
      std::memcpy(to + count - 2, &tail, sizeof tail);
    } else if (count - 5 <= 3) {
      uint64_t head[2], tail[2];
      std::memcpy(head, from, sizeof head);
      std::memcpy(tail, from + count - 4, sizeof tail);
      std::memcpy(to, head, sizeof head);
      std::memcpy(to + count - 4, tail, sizeof tail);
    } else if (count == 1) {
      to[0] = from[0];
    } else if (count != 0) {
      std::memcpy(to, from, count * sizeof(uint32_t));
    }
  }
  struct Span {
    const uint32_t* first;
    uint32_t size;
  };

  // Room for the next chain's span and for count more levels: a new block
  // of spans when the last one is full, a new block of items when the
  // last one has no room for the levels.
  [[gnu::noinline]] void MakeRoom(size_t count) {
    if (spansLeft_ == 0) {
      // The next chain is the first of its block.
      const uint32_t block = Place(static_cast<uint32_t>(size_)).first;
      const size_t chains = size_t{1} << (kFirstBlockBits + block);
      spans_[block].reset(new Span[chains]);
      bytes_ += chains * sizeof(Span);
      spanAt_ = spans_[block].get();
      spansLeft_ = chains;
    }
    if (count > itemsLeft_) {
      // Blocks of items never grow (a chain stays where it is): each new one
      // is twice the one before up to kLargestItemBlock, a long chain gets a
      // block of its own.
      nextItemBlock_ = nextItemBlock_ == 0 ? kFirstItemBlock
                                           : std::min(2 * nextItemBlock_, kLargestItemBlock);
      const size_t size = std::max(count, nextItemBlock_);
      itemBlocks_.push_back(std::unique_ptr<uint32_t[]>(new uint32_t[size]));
      bytes_ += size * sizeof(uint32_t);
      itemAt_ = itemBlocks_.back().get();
      itemsLeft_ = size;
    }
  }

  // The block of a chain and its place in the block.
  static std::pair<uint32_t, uint32_t> Place(uint32_t chain) {
    const uint64_t shifted = uint64_t{chain} + (uint64_t{1} << kFirstBlockBits);
    const auto top = static_cast<uint32_t>(63 - __builtin_clzll(shifted));
    const uint32_t block = top - kFirstBlockBits;
    return {block, static_cast<uint32_t>(shifted - (uint64_t{1} << top))};
  }

  std::unique_ptr<Span[]> spans_[kMaxBlocks];
  // The next chain's span in the last block of spans, and the spans left
  // there.
  Span* spanAt_ = nullptr;
  size_t spansLeft_ = 0;
  std::vector<std::unique_ptr<uint32_t[]>> itemBlocks_;
  uint32_t* itemAt_ = nullptr;
  size_t itemsLeft_ = 0;
  size_t nextItemBlock_ = 0;
  size_t size_ = 0;
  size_t bytes_ = 0;
};

// In LogEntry::countedChains, for a field whose value the worker did not
// find (the rest hold kNone): the value is the one of the accepted entry
// counted just before, which was not found either. The count takes the
// chain it made for that entry when it still holds it.
inline constexpr uint32_t kChainSameAsBefore = 0xFFFFFFFEu;

// What the pipeline's workers read of the counting thread's memo: each
// field's tables, and the accumulator they belong to (its chain numbers are
// valid with that accumulator only).
struct PublishedChains {
  uint64_t generation = 0;
  bool pageGrouped = false;
  std::vector<std::shared_ptr<const ChainTable>> memos;  // field f: [2f] and [2f + 1]
};

// Summed counters of one key of a group.
struct AccumulatedCounts {
  uint64_t hits = 0;
  uint64_t pageViews = 0;
  uint64_t bytes = 0;
  // The visitor numbers, consecutive repeats dropped: while there is one, it
  // is kept in firstVisitor and the vector stays empty (most keys of a
  // realistic log have one visitor, and need no heap block then); from the
  // second on the vector holds them all.
  std::vector<uint32_t> visitors;
  uint32_t firstVisitor = 0;
  // Some number is below the one before it: the list needs sorting (else it
  // is ascending and holds each number once).
  bool unordered = false;
  bool oneVisitor = false;  // firstVisitor holds a number
  // While the vector holds the list: its last two numbers. A new number is
  // placed from these without reading the list's block, which is seldom in
  // the cache when a key's pair comes back some entries later.
  uint32_t lastVisitor = 0;
  uint32_t beforeLastVisitor = 0;

  // The list of visitor numbers.
  const uint32_t* VisitorData() const {
    return visitors.empty() && oneVisitor ? &firstVisitor : visitors.data();
  }
  size_t VisitorCount() const { return visitors.empty() ? (oneVisitor ? 1 : 0) : visitors.size(); }
};

struct DerivedChains;

// How the count finds the chain of a derived log field it serves instead of
// reading the field's value.
enum class DerivedChainKey : uint8_t {
  kSourceChain,   // the chain of the source's database field on the line
  kAgent,         // the agent's text (no database field counts it)
  kHour,          // the first 14 characters of the date/time
  kNoScreenInfo,  // one row, for lines without screen information
};

// A database field whose derived log field the count serves from a source.
struct ServedDerivedField {
  size_t at;      // the database field
  long logField;  // the log field it counts
  DerivedChainKey key;
  long sourceLogField;  // -1 for none
  size_t sourceAt;      // the database field counting the source, or
                        // logFields.size() for none
};

// The database fields of logFields (the log field each database field
// counts, under the calling thread's plan) that the count serves from their
// source, in field order. The single-threaded count and the pipeline's
// workers both group these fields by key and source.
std::vector<ServedDerivedField> ServedDerivedFields(ThreadStruct& ts,
                                                    const std::vector<long>& logFields);

class HitAccumulator {
 public:
  static constexpr size_t kMaxRemembered = 1 << 17;
  // The memo is kept from one count to the next while its tables, texts and
  // chains take at most this many bytes. A count of a realistic log uses
  // some 8,000 distinct values, about half of them seen in an earlier count;
  // the other half are new and most never come again, so a kept memo grows
  // by about 0.5 MB a count whatever the budget. At 4 MB it is forgotten
  // about every seventh count, which walks the recurring values again six
  // times in seven less often than forgetting it at every count, and adds
  // about 4 MB to the peak of a read at any number of workers (1M lines:
  // 40 to 44 MB on one thread, 64 to 65 MB with eight workers).
  static constexpr size_t kMaxChainBytes = size_t{4} << 20;
  static constexpr uint32_t kUnusableChain = 0xFFFFFFFFu;
  static constexpr uint32_t kNoChain = 0xFFFFFFFFu;

  // The last date/time value whose first visited level was looked up.
  using LastDay = DayMatch;

  // The remembered walks of one database field.
  struct FieldChains {
    // Value (or first level text) -> chain number; [1] for page walks that
    // start above the page (hits counted on directories only).
    ChainMemo memo[2];
    std::shared_ptr<ChainStore> chains;  // made with the accumulator
    // Per chain: the item number of the whole value, 0 while unknown (the
    // first level when it is the value itself, else looked up once).
    std::vector<uint32_t> leaves;
    // Per chain: every level has an item number (only those may reach a key)
    // and there is at least one level.
    std::vector<char> usable;
    // Per chain: the count (HitAccumulator::count) that last used it.
    std::vector<uint32_t> lastCount;
    int keyKind = -1;    // -1 not known yet, 0 by value, 1 by first level text
    LastDay lastDay[2];  // of memo[0] and memo[1], for date/time fields
    // Known with keyKind: the field's walk is the value, then the root.
    bool flatWalk = false;
  };

  // Allocates the sums of pairs at the start of a cache line: each pair's
  // sums then lie in one line (AccumulatedCounts takes one), which is all a
  // count of the pair reads and writes.
  template <typename T>
  struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kLine{64};
    CacheLineAllocator() = default;
    template <typename U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kLine)); }
    // Unsized: clang leaves sized deallocation off unless asked for it.
    void deallocate(T* p, size_t) { ::operator delete(p, kLine); }
    template <typename U>
    bool operator==(const CacheLineAllocator<U>&) const {
      return true;
    }
  };
  static_assert(sizeof(AccumulatedCounts) == 64);

  struct GroupCounts {
    std::vector<AccumulatedCounts> byChain;  // groups of one field
    std::vector<uint32_t> touched;           // chain numbers with counts, in first-use order
    // Groups of two fields: the pair of chain numbers as one 64-bit key, in an
    // open-addressed table (kNoPair marks a free slot) of indices into
    // pairCounts, which keeps first-use order.
    struct PairSlot {
      uint64_t key;
      uint32_t index;
    };
    std::vector<PairSlot> pairSlots;
    std::vector<uint64_t> pairKeys;
    std::vector<AccumulatedCounts, CacheLineAllocator<AccumulatedCounts>> pairCounts;
    // Groups of two fields: by chain number of the field whose chain changes
    // from entry to entry (GroupPlan::indexField), the other field's chain
    // and the pair's index in pairCounts as other << 32 | index (kNoPair:
    // none). The pair of most entries is then one load and one comparison
    // away; another pair of the same chain goes through pairSlots.
    std::vector<uint64_t> pairByChain;
    std::vector<std::string> keyOrder;  // groups of more fields, first-use order
    std::unordered_map<std::string, AccumulatedCounts> byKey;
    // Whether pairSlots holds the keys of pairKeys (else every slot is free).
    // It is filled only when a look-up first needs it. Until then the pairs
    // of each chain of the index field were made in the order of their tags
    // (the date/time's days, as a log in time order brings them), so the
    // chain's pairByChain slot holds its pair with the greatest tag: a chain
    // without a slot, or whose slot has a smaller tag than the entry's, has
    // no pair of that tag yet, and the pair is made without a probe. The
    // first tag below its slot's fills the table for the rest of the sums.
    bool pairSlotsFilled = false;

    // The sums of a pair of chains, made empty on first use.
    AccumulatedCounts& Pair(uint32_t first, uint32_t second);
    // The sums of a pair of chains known to have none yet, made empty.
    AccumulatedCounts& NewPair(uint32_t first, uint32_t second);
    void ClearPairs();

   private:
    // Pair for a key not in the table (which may grow while filled).
    AccumulatedCounts& AddPair(uint64_t key);
    // Enters every key of pairKeys in pairSlots, sized for one more.
    void FillPairSlots();
  };
  static constexpr uint64_t kNoPair = ~0ull;

  std::vector<FieldChains> fields;
  std::vector<GroupCounts> groups;
  // fields.size() and groups.size() of a counting thread's accumulator, for
  // the look at its layout every entry makes.
  size_t fieldCount = 0;
  size_t groupCount = 0;
  std::vector<long> logFields;  // per field, the log field it counts
  // Per field, for the entry being counted; until then of the entry before
  // (kNoChain at the start of a count).
  std::vector<uint32_t> lineChains;
  std::vector<uint32_t> walkItems;  // scratch of a walk
  std::string walkKey;              // scratch of a walk
  // The hierarchy links of a record's new values, recorded together once
  // its values are numbered.
  std::vector<FieldSubitemLink> walkLinks;
  std::vector<char> lineUsable;  // per field: every level of its chain has an item
  // Per field: the value of the entry counted last as the field's memo keeps
  // it (a whole value, looked up in the first table), its chain (the one
  // lineChains holds) and whether the chain can make a key: a value that
  // repeats it (most values) is known by one comparison, with nothing else
  // to do. A length of kNoValue: none. A field remembered by day
  // (date/time, whose every value is new) has a length of kByDay and the
  // field's LastDay in day instead: a value the day matches, while the day
  // has that chain, is known as well. Only the count of an entry from its
  // own values keeps them; when lineChains changes in any other way
  // (lineValuesStale) they are all dropped before the next such count.
  struct LineValue {
    static constexpr size_t kNoValue = ~size_t{0};
    static constexpr size_t kByDay = ~size_t{0} - 1;
    const char* text = nullptr;
    size_t length = kNoValue;
    uint32_t chain = 0xFFFFFFFFu;
    bool usable = false;
    const DayMatch* day = nullptr;
  };
  std::vector<LineValue> lineValues;
  // The pages of the second table (abovePageField) found last, by their
  // last bytes (TailSlot in hits.cc): the pages of hits (style sheets,
  // scripts, images) are few and come back every few entries. Their texts
  // are the memo's, kept as LineValue keeps its own. Made on first use.
  static constexpr size_t kAbovePageSlots = 64;
  std::vector<LineValue> abovePageValues;
  bool lineValuesStale = false;
  // The field of the entry being counted whose walk starts above its first
  // level (the page, when hits count on directories only), looked up in its
  // second table; fieldCount or more: none.
  size_t abovePageField = 0;
  // Per field remembered by value: the distinct values it had before its
  // LineValue, the latest first, kept as LineValue keeps its own (their
  // chains stay the memo's while it lives; a length of kNoValue: none).
  static constexpr size_t kRecentValues = 3;
  std::vector<std::array<LineValue, kRecentValues>> recentValues;
  // Per field remembered by value, kSeenSlots places of values of eight
  // bytes or more that were not among its recent ones, by their last bytes
  // (TailSlot in hits.cc): a page or host that comes back some entries later
  // is found without a hash. Kept as LineValue keeps its own; made on first
  // use.
  static constexpr size_t kSeenSlots = 128;
  std::vector<LineValue> seenValues;
  // With at most 64 fields: per group, a bit for each of its fields; per
  // entry, a bit for each field that cannot make a key. A group counts the
  // entry when the two have no bit in common.
  bool fieldMasks = false;
  std::vector<uint64_t> groupFields;
  // The groups' layout as the per-entry count reads it: whether the group
  // exists, its number of fields and, for a group of two, both fields and
  // which of them indexes pairByChain (the other tags its slots). The
  // date/time field, whose chain is one per day, only ever tags.
  struct GroupPlan {
    bool present = false;
    unsigned long count = 0;
    long first = 0;
    long second = 0;
    uint32_t indexField = 0;
    uint32_t tagField = 0;
  };
  std::vector<GroupPlan> groupPlans;
  // Whether the entries' visitor numbers come from the visitor id field's
  // chains (VisitorNumberFromChain): -1 until that is known for the read.
  int visitorFromChain = -1;
  bool pageGrouped = false;  // a group counts the page field
  bool allPairs = false;     // fieldMasks, and every group exists and has two fields
  // The well-known fields the count of every entry reads, taken once when
  // the accumulator is laid out, as its other field numbers: a load of acc
  // each, not a walk through the globals for each entry. The profile's
  // options are still read entry by entry.
  struct LineFields {
    long page = -1;          // the page database field (pageDBFieldNum)
    long visitorField = -1;  // the visitor id database field (visitorIdDBFieldNum)
    // The date/time database field (dateTimeDBFieldNum) when it is one of
    // the counted fields, else -1.
    long dateField = -1;
    long sizeField = -1;  // the size log field (sizeLogFieldNum)
    // A group counts the page field, and there is one: a hit that is not a
    // page view may walk it from above its first level (SkipsPageLevel).
    bool pageSkippable = false;
  };
  LineFields lineFields;
  // Runs (allPairs with at most 64 groups): consecutive counted entries whose
  // fields of a group keep their chains add to the same pair of that group,
  // so only the groups with a changed field look their pair up. A pair's
  // hits, page views and bytes are not added entry by entry: when a run
  // starts, the totals of the entries counted so far (runTotals) are taken
  // off its sums, and when it ends (the pair changes, the group skips an
  // entry, the sums are flushed) the totals then are added back, which
  // leaves the sums of the run's entries (modulo 2^64, exact once the run
  // has ended). Until SettleHitRuns the sums of the pairs of running groups
  // are not to be read. A group whose pair changed takes the entry's
  // visitor number at once. The others end their lists with the number of
  // the entry before already: a number that differs from it is logged
  // (runVisitorLog), and a running pair takes the numbers logged since it
  // last took them when its run ends, the log is full or the count leaves
  // its usual road (every pair then takes them). The bound on visitor
  // numbers counts them when they are logged, one for every group that
  // went on, as when each took its number at once.
  bool runs = false;
  std::vector<uint64_t> fieldGroups;  // per field: a bit for each group holding it (with runs)
  // Per group, what the count by runs reads of it, packed so that a group
  // whose pair changes touches one small block: the places of its
  // pairByChain and pairCounts as of its last look-up, its fields, and its
  // running pair. A group's vectors move only while it looks its pair up,
  // or while it has no run (SettleHitRuns comes before every flush, clear
  // and hand-over): a group without a run takes their places again when it
  // starts one. Each takes 64 bytes: in the count's loops over the groups'
  // bits, a group's place is its number shifted.
  struct alignas(64) RunGroup {
    const uint64_t* byChain = nullptr;  // GroupCounts::pairByChain
    size_t byChainSize = 0;
    AccumulatedCounts* pairs = nullptr;    // GroupCounts::pairCounts
    AccumulatedCounts* running = nullptr;  // the running pair's sums
    uint32_t runPair = 0;                  // its index in pairCounts
    uint32_t indexField = 0;               // GroupPlan::indexField
    uint32_t tagField = 0;                 // GroupPlan::tagField
    // With the group's bit in runVisitorsPending: the first number of
    // runVisitorLog the running pair has not taken.
    uint32_t visitorsFrom = 0;
  };
  std::vector<RunGroup> runGroups;
  uint64_t runningGroups = 0;    // a bit for each group with a run
  uint64_t allRunGroups = 0;     // a bit for each group
  uint64_t changedFields = 0;    // fields whose chain changed since the last counted entry
  uint64_t changedGroups = 0;    // groups of a field that took a chain since then (UseChain)
  uint64_t runTotals[3] = {};    // hits, page views and bytes of the entries counted
  uint32_t runVisitor = 0;       // the visitor number of the entry counted last
  bool runVisitorKnown = false;  // runVisitor is of the entry counted last
  // The logged visitor numbers (see runs), runVisitorsLogged of them, in
  // room for kRunVisitorLog (made on first use). The lists of pairs that
  // take them would all change alike after the first: once a list ends
  // with the two numbers logged last, the next number swaps with the last
  // (AppendOrSwapLast) or is appended whatever the list before them. So
  // the numbers are placed once, in runVisitorStream (runStreamLength of
  // them, the number before the first logged one first), as in such a
  // list: a pair takes its first number itself, and then the stream's
  // numbers from the place of the two its list ends with. Each logged
  // number keeps the stream's length after it was placed, and how many of
  // the numbers logged up to it (itself too) were below the one before.
  struct LoggedVisitor {
    uint32_t visitor;
    uint32_t streamLength;
    uint32_t breaks;
  };
  static constexpr size_t kRunVisitorLog = 1024;
  std::vector<LoggedVisitor> runVisitorLog;
  std::vector<uint32_t> runVisitorStream;
  uint64_t runVisitorsPending = 0;  // a bit for each running group whose pair lacks some
  uint32_t runVisitorRoom = 0;      // the log's room: 0 until it is made
  uint32_t runVisitorsLogged = 0;
  uint32_t runStreamLength = 0;
  uint32_t runVisitorBreaks = 0;
  const void* owner = nullptr;  // the DatabaseInfo the item numbers belong to
  // The entry whose chains lineChains holds (null: none known), to which a
  // worker's kChainSameAsBefore refers when it is the one counted before.
  const void* lastEntry = nullptr;
  // The unusable bits of lastEntry's chains, when a worker's record of
  // chains had them counted in count unusableBeforeCount (0: not known).
  uint64_t unusableBefore = 0;
  uint32_t unusableBeforeCount = 0;
  uint64_t missingBefore = 0;  // the missing fields of that record
  // Numbers the accumulators of a read (0: not published to other threads);
  // chains looked up by a worker count only with the same number.
  uint64_t generation = 0;
  // Numbers the counts of the memo: a count ends with the flush that
  // kMaxRemembered forces. remembered is the number of distinct chains the
  // entries of this count used.
  uint32_t count = 1;
  size_t remembered = 0;
  size_t visitorNumbers = 0;
  size_t memoBytes = 0;  // the bytes of the memo at the start of the count
  bool pending = false;  // sums not yet flushed
  // The pipeline's counting thread with a summing thread beside it
  // (LogReadPipeline::summingStage): this accumulator finds the chains of
  // each entry and hands them on in CountRecordBatch records; the summing
  // thread's own accumulator holds the sums (its generation is that of the
  // records' accumulator). Every other member but the memo, the chains and
  // the count is set when the accumulator is made and only read after.
  bool staged = false;
  // A staged count has no visitor numbers of its own to end it: it checks
  // its memo against kMaxChainBytes (KeepsMemo) after every
  // stagedCheckEntries entries, as many as add kMaxRemembered visitor
  // numbers at most, so that the memo grows no more between two checks than
  // it does between two counts of an unstaged count.
  size_t stagedEntries = 0;
  size_t stagedCheckEntries = 0;
  // The single-threaded count's chains of the derived fields it makes
  // itself, by the values they derive from (hits.cc); part of the memo.
  std::shared_ptr<DerivedChains> derived;
  // The plan making (LogEntry::PlanMaking) under which derived was made and
  // this accumulator was last found of the plan's database, laid out for its
  // fields and groups and leaving derived fields to the count, so that a
  // line of the same plan (and the count of an entry whose fields were left
  // under it) tests this and the number of groups alone (kNoPlan: none). The
  // layout of an accumulator changes only when it is made again, which
  // clears this; the database and its fields only under a new plan making.
  static constexpr uint64_t kNoPlan = ~uint64_t{0};
  uint64_t leavingPlanMaking = kNoPlan;
  // The date/time chain of the last session record and the item of its
  // first level (which names the record's file): the levels of a stored
  // chain never change while the accumulator lives, and most page views
  // have the day of the one before (hits.cc).
  uint32_t sessionDateChain = kNoChain;
  uint32_t sessionDateItem = 0;
  // Per field, the data of its FieldChains::lastCount, which the count reads
  // for every chain it takes anew: one small array instead of the fields'
  // large records. Set whenever that vector grows (a walk adds a chain).
  std::vector<uint32_t*> lastCounts;
};

struct CountRecordBatch;

// The summing thread adds the records of batch to the sums of its
// accumulator sums (made, or made again for the batch's accumulator, here)
// and hands the sums to the flushing threads when a count ends
// (batch.handOver), before a batch of another accumulator and when they hold
// kMaxRemembered visitor numbers.
void SumCountRecords_E(ThreadStruct& ts, std::shared_ptr<HitAccumulator>& sums,
                       const CountRecordBatch& batch);

// Empties the memo and the sums without flushing (the start of a read).
void ResetHitAccumulator(ThreadStruct& ts);
// Adds the thread's sums to its hit buffers and empties them. The counting
// thread of the pipeline has no hit buffers of its own: it hands its
// accumulator, memo and all, to the flushing threads (HandOverHitSums_E in
// pipeline.h) and counts on into a fresh one, as after a flush and a reset.
void FlushHitAccumulator_E(ThreadStruct& ts);
// Adds the sums of acc to the hit buffers of ts and empties them; the memo
// stays. ts need not be the thread that counted them: the chains are only
// read, and the counting thread leaves acc alone until the flush is done.
// A thread that keeps the hit buffers of some groups only
// (KeepHitBuffersOfGroups) flushes and empties those groups' sums alone and
// leaves acc pending: several such threads may flush the groups of one acc
// at once, each its own, and EndFlushOfSums follows once all are done.
void FlushAccumulatedCounts_E(ThreadStruct& ts, HitAccumulator& acc);
// The keys the sums of each group of acc expand to (every combination of
// their chains' levels, as FlushAccumulatedCounts_E adds them one by one):
// the work of flushing the group, by group number.
std::vector<uint64_t> KeysOfSums(ThreadStruct& ts, const HitAccumulator& acc);
// Marks the sums of acc flushed, once every group of them is.
inline void EndFlushOfSums(HitAccumulator& acc) {
  acc.visitorNumbers = 0;
  acc.pending = false;
}
// Sorts visitor numbers ascending and drops repeats; bitmap is scratch.
void MakeVisitorSet(std::vector<uint32_t>& visitors, std::vector<uint64_t>& bitmap);
// Sets the bit of each of count numbers in bits, whose first word holds the
// numbers from base, a multiple of 64: a number's word is found from its own
// word number, with no subtraction per number; four numbers a step, so that
// the loop's own work is shared.
[[gnu::always_inline]] inline void MarkVisitorBits(uint64_t* bits, uint32_t base,
                                                   const uint32_t* numbers, size_t count) {
  // The address word 0 of the numbers would have: only ever added to, by
  // the word number of a number at or above base.
  const uintptr_t origin = reinterpret_cast<uintptr_t>(bits) -
                           uintptr_t{base / 64} * sizeof(uint64_t);
  auto mark = [origin](uint32_t number) __attribute__((always_inline)) {
    *reinterpret_cast<uint64_t*>(origin + uintptr_t{number / 64} *
                                              sizeof(uint64_t)) |= uint64_t{1} << (number % 64);
  };
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    mark(numbers[i]);
    mark(numbers[i + 1]);
    mark(numbers[i + 2]);
    mark(numbers[i + 3]);
  }
  for (; i < count; i++) mark(numbers[i]);
}
// Writes the numbers whose bits are set in the words of bits (marked from
// base as MarkVisitorBits marks them) to out, ascending; how many. Two
// numbers a step while a word has them, so that the loop's test and count
// are shared.
[[gnu::always_inline]] inline size_t ReadVisitorBits(const uint64_t* bits, size_t words,
                                                     uint32_t base, uint32_t* out) {
  size_t made = 0;
  for (size_t w = 0; w < words; w++) {
    const uint32_t wordStart = base + static_cast<uint32_t>(w * 64);
    for (uint64_t word = bits[w]; word != 0;) {
      const uint64_t rest = word & (word - 1);
      out[made] = wordStart + static_cast<uint32_t>(__builtin_ctzll(word));
      if (rest == 0) {
        made++;
        break;
      }
      out[made + 1] = wordStart + static_cast<uint32_t>(__builtin_ctzll(rest));
      made += 2;
      word = rest & (rest - 1);
    }
  }
  return made;
}
// Some visitor numbers to unite: count of them at numbers.
struct VisitorSpan {
  const uint32_t* numbers;
  size_t count;
};
// The union of the numbers of spanCount spans, every one at least base and
// below base + 64 * words (base a multiple of 64): marked in bits (words of
// them, all clear) with MarkVisitorBits and read back to out with
// ReadVisitorBits, ascending and each once; how many. out may be where the
// numbers are: they are all marked before the first is written. Compiled
// for BMI1 and BMI2 where the processor has them (a shift by a count held
// in a register, and the clearing of a word's lowest set bit, one
// instruction each), the same union either way.
size_t UniteVisitorSpans(uint64_t* bits, size_t words, uint32_t base, const VisitorSpan* spans,
                         size_t spanCount, uint32_t* out);
// Ends the runs of acc (see HitAccumulator::runs): its sums hold every
// entry counted. Before the sums are flushed or handed over.
void SettleHitRuns(HitAccumulator& acc);
// Frees what only counting uses (the memo of values and what it knows of
// each chain), keeping the chains and the sums a flush reads.
void ForgetChainMemo(HitAccumulator& acc);

#endif  // VENDRIX_PROCESSING_HIT_ACCUMULATOR_H_
