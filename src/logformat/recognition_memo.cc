#include "logformat/recognition_memo.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/string_memo.h"
#include "runtime/thread_struct.h"

namespace {

std::atomic<uint64_t> memoGeneration{1};

// Gives kept the texts of result: a copy, or, from a result given up (the
// thread's scratch one), its buffer in exchange for kept's, which keeps its
// room there for the next value worked out.
inline void Adopt(RecognitionResult& kept, const RecognitionResult& result) { kept = result; }
inline void Adopt(RecognitionResult& kept, RecognitionResult&& result) {
  kept.packed.swap(result.packed);
  kept.offsets = result.offsets;
  kept.lengths = result.lengths;
  kept.present = result.present;
}

// The bits that place a memo's recent values (one place for every eight
// values of its bound, at least 16 and at most 1 << most places).
unsigned RecentBitsFor(size_t bound, unsigned most) {
  const unsigned bits = static_cast<unsigned>(std::bit_width(bound));
  return std::clamp(bits > 4 ? bits - 4 : 0u, 4u, most);
}

// The places of a memo's recent values, by the high bits of their tags.
// The table is sized by the memo's bound: the many workers of a read keep
// small memos, and small tables.
template <class Place>
class RecentPlaces {
 public:
  Place& Of(uint64_t tag) { return places_[static_cast<size_t>(tag >> shift_)]; }
  // 1 << bits places, every one free. Made anew only when its size
  // changes (the places are free already: Clear came first).
  void Resize(unsigned bits) {
    if (places_ && shift_ == 64 - bits) return;
    places_ = std::make_unique<Place[]>(size_t{1} << bits);
    shift_ = 64 - bits;
  }
  void Clear() {
    if (places_) std::fill_n(places_.get(), size_t{1} << (64 - shift_), Place());
  }

 private:
  std::unique_ptr<Place[]> places_;
  unsigned shift_ = 63;
};

// The index of a memo's entries by their 64-bit hashes: open addressing, at
// most half full; a slot holds the high half of the hash and the entry's
// 1-based number. The entries themselves (and their texts) are the memo's.
class EntryIndex {
 public:
  // The number of the entry whose slot matches hash and for which
  // same(number) holds, or 0.
  template <class Same>
  uint32_t Find(uint64_t hash, Same same) const {
    if (slots_.empty()) return 0;
    const uint32_t check = static_cast<uint32_t>(hash >> 32);
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.entry == 0) return 0;
      if (slot.check == check && same(slot.entry)) return slot.entry;
    }
  }
  // Room for one entry more than count: a full index is made twice as
  // large and every entry placed again by hashOf(number).
  template <class HashOf>
  void MakeRoom(size_t count, HashOf hashOf) {
    if ((count + 1) * 2 <= slots_.size()) return;
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, Slot());
    for (size_t e = 1; e <= count; e++) Place(hashOf(e), static_cast<uint32_t>(e));
  }
  void Place(uint64_t hash, uint32_t entry) {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = Slot{static_cast<uint32_t>(hash >> 32), entry};
  }
  // Every slot empty; the room stays.
  void Clear() { slots_.assign(slots_.size(), Slot()); }
  // Room, not yet used, for the slots of count entries: the index then
  // grows in place, and leaves no freed smaller tables behind.
  void Reserve(size_t count) { slots_.reserve(std::bit_ceil(count * 2)); }

 private:
  struct Slot {
    uint32_t check = 0;  // the high half of the entry's hash
    uint32_t entry = 0;  // the entry's 1-based number, 0 empty
  };
  std::vector<Slot> slots_;
};

// The worm memo: pages and their results. A log has tens of thousands of
// distinct pages, almost none of them a worm, and each of its lines reads
// its page's worm field. A page costs its bytes in one text store and a few
// words of index; the results that hold no text at all (every page that is
// no worm) share one, and only the others are kept one by one. So the memo
// holds kMaxPageMemoEntries pages in about the room the general memo needs
// for a quarter of them, and a log's busy pages stay known between its
// emptyings.
class PageMemo {
 public:
  PageMemo() {
    for (size_t i = 0; i < RecognitionResult::kTexts; i++) nothing_.Set(i, nullptr);
  }
  const RecognitionResult* Find(std::string_view page) {
    // A busy page (an image, a style sheet) is mostly among the recent
    // ones: a few of its words and one comparison find it.
    const uint64_t tag = QuickTextTag(page);
    RecentPage& recent = RecentOf(tag);
    if (recent.tag == tag && recent.entry != 0) {
      const Entry& entry = entries_[recent.entry - 1];
      if (entry.length == page.size() &&
          SameBytes(texts_.data() + entry.offset, page.data(), page.size())) {
        return ResultOf(entry);
      }
    }
    return FindByHash(page, recent, tag);
  }
  // Stores result (moved or copied) for page (replacing one it had) and
  // returns the stored one.
  template <class Result>
  const RecognitionResult& Remember(std::string_view page, Result&& result) {
    uint32_t kept = 0;
    bool anyText = false;
    for (bool present : result.present) anyText = anyText || present;
    if (anyText) {
      results_.push_back(std::forward<Result>(result));
      kept = static_cast<uint32_t>(results_.size());
    }
    // A page just looked for in vain is mostly the one remembered next: its
    // hash and tag are taken from the miss, and it is not looked for again
    // (only a remembering, which forgets the miss, could have stored it
    // since).
    const bool missed = page.data() == missed_.data && page.size() == missed_.size;
    const uint64_t hash = missed ? missed_.hash : HashText64(page);
    const uint64_t tag = missed ? missed_.tag : QuickTextTag(page);
    missed_ = MissedPage{};
    const uint32_t found = missed ? 0
                                  : index_.Find(hash, [&](uint32_t e) { return Holds(e, page); });
    if (found != 0) {
      entries_[found - 1].result = kept;
      RecentOf(tag) = RecentPage{tag, found};
      return kept == 0 ? nothing_ : results_.back();
    }
    index_.MakeRoom(entries_.size(), [&](size_t e) { return entries_[e - 1].hash; });
    entries_.push_back(Entry{static_cast<uint32_t>(texts_.size()),
                             static_cast<uint32_t>(page.size()), kept, hash});
    texts_.append(page.data(), page.size());
    index_.Place(hash, static_cast<uint32_t>(entries_.size()));
    RecentOf(tag) = RecentPage{tag, static_cast<uint32_t>(entries_.size())};
    return kept == 0 ? nothing_ : results_.back();
  }
  size_t Size() const { return entries_.size(); }
  // As KindMemo::Prepare, for bound pages (their texts at a guess).
  void Prepare(size_t bound) {
    index_.Reserve(bound);
    entries_.reserve(bound);
    texts_.reserve(bound * kReservedPageBytes);
    recent_.Resize(RecentBitsFor(bound, kRecentPageBits));
  }
  void Clear() {
    // The room stays: a memo that reached its bound fills up again.
    index_.Clear();
    recent_.Clear();
    missed_ = MissedPage{};
    entries_.clear();
    texts_.clear();
    results_.clear();
  }

 private:
  struct Entry {
    uint32_t offset;  // of the page's bytes in texts_
    uint32_t length;
    uint32_t result;  // 1-based index into results_, 0 the shared nothing_
    uint64_t hash;
  };

  // A page lately found or remembered, placed by its QuickTextTag.
  struct RecentPage {
    uint64_t tag = 0;
    uint32_t entry = 0;  // 1-based index into entries_, 0 empty
  };
  // The page last looked for in vain, with its hash. (Should the bytes at
  // that place change before it is remembered, it is only stored under a
  // hash no look-up gives: found again it is worked out again, with the
  // same result.)
  struct MissedPage {
    const char* data = nullptr;
    size_t size = 0;
    uint64_t hash = 0;
    uint64_t tag = 0;  // its QuickTextTag
  };
  static constexpr unsigned kRecentPageBits = 10;
  static constexpr size_t kReservedPageBytes = 48;

  // Find for a page not at its recent place, which it then takes. Out of
  // line: the recent pages then cost Find no more than their comparison.
  __attribute__((noinline)) const RecognitionResult* FindByHash(std::string_view page,
                                                                RecentPage& recent, uint64_t tag) {
    const uint64_t hash = HashText64(page);
    const uint32_t found = index_.Find(hash, [&](uint32_t e) { return Holds(e, page); });
    if (found == 0) {
      missed_ = MissedPage{page.data(), page.size(), hash, tag};
      return nullptr;
    }
    recent = RecentPage{tag, found};
    return ResultOf(entries_[found - 1]);
  }
  RecentPage& RecentOf(uint64_t tag) { return recent_.Of(tag); }
  const RecognitionResult* ResultOf(const Entry& entry) const {
    return entry.result == 0 ? &nothing_ : &results_[entry.result - 1];
  }
  // Whether entry number e holds page.
  bool Holds(uint32_t e, std::string_view page) const {
    const Entry& entry = entries_[e - 1];
    return entry.length == page.size() &&
           SameBytes(texts_.data() + entry.offset, page.data(), page.size());
  }

  EntryIndex index_;
  RecentPlaces<RecentPage> recent_;
  MissedPage missed_;
  std::vector<Entry> entries_;
  std::string texts_;
  std::deque<RecognitionResult> results_;
  RecognitionResult nothing_;
};

// The texts of a memo's values, in blocks that never move (the recent
// values point at them) and are kept when the memo is emptied: a memo that
// reached its bound fills up again without allocating.
class TextBlocks {
 public:
  // A copy of text, valid until Clear.
  const char* Copy(std::string_view text) {
    if (text.size() > kBlockSize) {
      large_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
      std::memcpy(large_.back().get(), text.data(), text.size());
      return large_.back().get();
    }
    // Not zeroed: a block's pages cost memory only once texts fill them.
    if (blocks_.empty()) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
      current_ = 0;
      used_ = 0;
    } else if (used_ + text.size() > kBlockSize) {
      if (++current_ == blocks_.size()) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
      }
      used_ = 0;
    }
    char* at = blocks_[current_].get() + used_;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    used_ += static_cast<uint32_t>(text.size());
    return at;
  }
  void Clear() {
    current_ = 0;
    used_ = 0;
    large_.clear();
  }

 private:
  static constexpr size_t kBlockSize = size_t{1} << 15;
  std::vector<std::unique_ptr<char[]>> blocks_;
  // Four bytes each, which keeps a KindMemo at 256 bytes.
  uint32_t current_ = 0;  // the block being filled
  uint32_t used_ = 0;     // its bytes in use
  std::vector<std::unique_ptr<char[]>> large_;
};

// The results of a memo, in blocks of a fixed number that never move (the
// recent values point at them): a result is found by two shifts of its
// index, and the blocks stay when the memo is emptied, each result with
// the room of its buffer, for the values that come next.
class ResultSlots {
 public:
  RecognitionResult& At(size_t i) { return blocks_[i >> kBlockBits][i & kBlockMask]; }
  // Result i, made when it is the first beyond those made before.
  RecognitionResult& Take(size_t i) {
    if ((i >> kBlockBits) == blocks_.size()) {
      blocks_.push_back(std::make_unique<RecognitionResult[]>(size_t{1} << kBlockBits));
    }
    return At(i);
  }

 private:
  static constexpr unsigned kBlockBits = 6;
  static constexpr size_t kBlockMask = (size_t{1} << kBlockBits) - 1;
  std::vector<std::unique_ptr<RecognitionResult[]>> blocks_;
};

// A memo of values and their results, for every kind but kWorm. A new value
// costs its bytes in a text block, a result and a few words of index; none
// of it is freed when the memo is emptied (a memo that reached its bound
// fills up again soon): the index keeps its size, the text blocks and the
// results their room, so a log's stream of new hosts and referrers
// allocates nothing once the memo has been full. Results stay where they
// are until the memo is emptied.
class ResultMemo {
 public:
  // The result of text (whose hash is HashText64(text)), or null; stored is
  // then the memo's copy of the text.
  RecognitionResult* Find(std::string_view text, uint64_t hash, std::string_view& stored) {
    const uint32_t found = index_.Find(hash, [&](uint32_t e) {
      const Entry& entry = entries_[e - 1];
      return entry.length == text.size() && SameBytes(entry.text, text.data(), text.size());
    });
    if (found == 0) return nullptr;
    const Entry& entry = entries_[found - 1];
    stored = std::string_view(entry.text, entry.length);
    return &results_.At(found - 1);
  }
  // Stores result (moved, or copied into the room of a result kept for
  // reuse) for text, which the memo does not hold, and returns the stored
  // result; stored is the memo's copy of the text.
  template <class Result>
  RecognitionResult& Insert(std::string_view text, uint64_t hash, Result&& result,
                            std::string_view& stored) {
    index_.MakeRoom(entries_.size(), [&](size_t e) { return entries_[e - 1].hash; });
    const char* copy = texts_.Copy(text);
    entries_.push_back(Entry{copy, static_cast<uint32_t>(text.size()), hash});
    RecognitionResult& kept = results_.Take(entries_.size() - 1);
    Adopt(kept, std::forward<Result>(result));
    index_.Place(hash, static_cast<uint32_t>(entries_.size()));
    stored = std::string_view(copy, text.size());
    return kept;
  }
  size_t Size() const { return entries_.size(); }
  // Room for bound values, taken as they come.
  void Reserve(size_t bound) {
    index_.Reserve(bound);
    entries_.reserve(bound);
  }
  void Clear() {
    index_.Clear();
    entries_.clear();
    texts_.Clear();
  }

 private:
  struct Entry {
    const char* text;  // in texts_
    uint32_t length;
    uint64_t hash;
  };

  // Entry numbers are 1-based indexes into entries_ (and results_).
  EntryIndex index_;
  std::vector<Entry> entries_;
  TextBlocks texts_;
  // results_.At(i) is the result of entries_[i]; those beyond entries_
  // are kept for reuse.
  ResultSlots results_;
};

// The values a memo was recently asked for or given, with their results
// (which stay where they are until the memo is emptied), in a small table
// placed by QuickTextTag: a log has few agents, and a host's or referrer's
// lines come close together, so most look-ups find their value here by a
// few words and one comparison of its bytes, without hashing it whole. A
// value whose place another took is looked up in the memo and takes the
// place back. The texts are the memo's own copies.
struct RecentValue {
  uint64_t tag = 0;
  const char* text = nullptr;
  size_t size = 0;
  const RecognitionResult* result = nullptr;  // null: the place is free
};
constexpr unsigned kRecentBits = 8;

// The value a memo last failed to find, with its hash: a value not found is
// mostly worked out and remembered next, and its hash is then taken from
// here. (Should the bytes at that place have changed in between, the value
// is only stored under a hash no look-up gives: found again it is worked
// out again, with the same result.)
struct MissedValue {
  const char* data = nullptr;
  size_t size = 0;
  uint64_t hash = 0;
  uint64_t tag = 0;  // its QuickTextTag
};

// 256 bytes (four cache lines): a kind's memo is found by one shift.
struct alignas(64) KindMemo {
  ResultMemo memo;
  // The value last found or remembered: consecutive lines mostly repeat
  // the host, referrer and agent of the line before, and find it by its
  // bytes alone, without its tag.
  RecentValue last;
  RecentPlaces<RecentValue> recent;
  MissedValue missed;
  RecentValue& PlaceOf(uint64_t tag) { return recent.Of(tag); }
  void Note(uint64_t tag, std::string_view stored, const RecognitionResult* result) {
    last = RecentValue{tag, stored.data(), stored.size(), result};
    PlaceOf(tag) = last;
  }
  void Clear() {
    memo.Clear();
    last = RecentValue();
    recent.Clear();
    missed = MissedValue();
  }
  // Room for bound values, which the memo takes in place as they come (a
  // growing table would leave its smaller copies behind as holes in the
  // thread's heap), and their recent places. The memo is empty.
  void Prepare(size_t bound) {
    memo.Reserve(bound);
    recent.Resize(RecentBitsFor(bound, kRecentBits));
  }
};

static_assert(sizeof(KindMemo) == 256);

// Whether a kind's memo is worth asking. The lines' own memo of derived
// fields asks for recognition only of the values it does not hold: on
// such a read nearly every value asked for is new, and a memo look-up (a
// hash of the value) and remembering (a copy of value and result) would be
// paid for every value and bring nothing. So each memo is tried on
// kRecognitionMemoTrial look-ups; when fewer than one in
// kRecognitionMemoWorthHits of them found their value, the next
// kRecognitionMemoPassed values pass it by: each is compared with the
// value worked out last only, and kept as that one, outside the memo,
// which is left as it was. Then the memo is tried again; each trial in a
// row that fails passes it by for twice as long (up to
// kRecognitionMemoMostPassed), so that a read of new values only tries it
// seldom. Reads that ask for the values of every line find most of them
// and keep their memos.
class MemoUse {
 public:
  bool Passing() const { return passing_ != 0; }
  // A look-up that passes the memo by.
  void Pass() { passing_--; }
  // A look-up of the memo, found or not.
  void Count(bool found) {
    found_ += found ? 1 : 0;
    if (++asked_ < kRecognitionMemoTrial) return;
    if (found_ * kRecognitionMemoWorthHits < asked_) {
      passing_ = passes_;
      passes_ = std::min(2 * passes_, kRecognitionMemoMostPassed);
    } else {
      passes_ = kRecognitionMemoPassed;
    }
    asked_ = 0;
    found_ = 0;
  }
  // The value worked out last while passing, and its result: kept here,
  // where KindMemo::last points at them.
  template <class Result>
  const RecognitionResult& KeepLast(std::string_view value, Result&& result) {
    if (value.size() > lastCapacity_) {
      lastCapacity_ = std::max(value.size(), 2 * lastCapacity_);
      lastText_ = std::make_unique_for_overwrite<char[]>(lastCapacity_);
    }
    if (!value.empty()) std::memcpy(lastText_.get(), value.data(), value.size());
    lastLength_ = value.size();
    Adopt(lastResult_, std::forward<Result>(result));
    return lastResult_;
  }
  std::string_view LastText() const { return std::string_view(lastText_.get(), lastLength_); }
  void Clear() {
    asked_ = 0;
    found_ = 0;
    passing_ = 0;
    passes_ = kRecognitionMemoPassed;
  }

 private:
  uint32_t asked_ = 0;
  uint32_t found_ = 0;
  uint32_t passing_ = 0;                      // look-ups left to pass the memo by
  uint32_t passes_ = kRecognitionMemoPassed;  // those after the next failed trial
  std::unique_ptr<char[]> lastText_;
  size_t lastCapacity_ = 0;
  size_t lastLength_ = 0;
  RecognitionResult lastResult_;
};

struct ThreadMemos {
  const void* config = nullptr;
  const void* globals = nullptr;
  uint64_t generation = 0;
  RecognitionMemoBounds bounds = RecognitionMemoBoundsFor(1);
  // The memo of every kind but kWorm (whose place here stays empty).
  std::array<KindMemo, static_cast<size_t>(RecognitionKind::kCount)> kinds;
  std::array<MemoUse, static_cast<size_t>(RecognitionKind::kCount)> uses;
  PageMemo pages;
  RecognitionResult scratch;
};

// The calling thread's memos, on its heap: every thread's thread_local
// storage is written when the thread starts, so memos kept there would cost
// every thread (those that never recognise anything too) their room. Their
// owner has a destructor, so each use of it goes through its
// initialisation check; the plain pointer to them needs none.
thread_local ThreadMemos* memosOfThread = nullptr;

__attribute__((noinline)) ThreadMemos& FirstMemosOfThread() {
  thread_local std::unique_ptr<ThreadMemos> memosStorage = std::make_unique<ThreadMemos>();
  memosOfThread = memosStorage.get();
  return *memosOfThread;
}

// Empties memos and gives them to the profile of ts, with the bounds of
// one of its threads: the workers of a multi-threaded read share the budget
// of the memos.
__attribute__((noinline)) void RenewMemos(ThreadStruct& ts, ThreadMemos& memos,
                                          uint64_t generation) {
  size_t threads = 1;
  if (ts.config && ts.globals && ts.globals->multithreadedLogReading.load()) {
    threads = static_cast<size_t>(std::max(1L, ts.config->log_parsing_threads));
  }
  memos.bounds = RecognitionMemoBoundsFor(threads);
  for (size_t kind = 0; kind < memos.kinds.size(); kind++) {
    if (kind == static_cast<size_t>(RecognitionKind::kWorm)) continue;
    memos.kinds[kind].Clear();
    memos.kinds[kind].Prepare(memos.bounds.entries);
    memos.uses[kind].Clear();
  }
  memos.pages.Clear();
  memos.pages.Prepare(memos.bounds.pages);
  memos.config = ts.config;
  memos.globals = ts.globals;
  memos.generation = generation;
}

// The calling thread's memos, emptied when they were made for another
// profile or before the last reset. Inline: every derived field of every
// line comes through here.
inline ThreadMemos& MemosOf(ThreadStruct& ts) {
  ThreadMemos* memosPointer = memosOfThread;
  ThreadMemos& memos = memosPointer ? *memosPointer : FirstMemosOfThread();
  uint64_t generation = memoGeneration.load(std::memory_order_acquire);
  if (memos.config != ts.config || memos.globals != ts.globals || memos.generation != generation)
      [[unlikely]] {
    RenewMemos(ts, memos, generation);
  }
  return memos;
}

// The memo's result for value, then noted among the recent values. Out of
// line, as is the page memo's look-up by hash: most values are recent ones, and
// FindRecognition then saves and restores no more than that comparison
// needs.
__attribute__((noinline)) const RecognitionResult* FindAndNote(KindMemo& k, MemoUse& use,
                                                               std::string_view value,
                                                               uint64_t tag) {
  const uint64_t hash = HashText64(value);
  std::string_view stored;
  const RecognitionResult* found = k.memo.Find(value, hash, stored);
  use.Count(found != nullptr);
  if (!found) {
    k.missed = MissedValue{value.data(), value.size(), hash, tag};
    return nullptr;
  }
  k.Note(tag, stored, found);
  return found;
}

}  // namespace

const RecognitionResult* FindPageRecognition(ThreadStruct& ts, std::string_view page) {
  return MemosOf(ts).pages.Find(page);
}

const RecognitionResult* FindRecognition(ThreadStruct& ts, RecognitionKind kind,
                                         std::string_view value) {
  // A page is seldom the page of the line before (a page view brings its
  // images and style sheets): its copy would cost more than it saves.
  if (kind == RecognitionKind::kWorm) return FindPageRecognition(ts, value);
  ThreadMemos& memos = MemosOf(ts);
  KindMemo& k = memos.kinds[static_cast<size_t>(kind)];
  if (k.last.result && k.last.size == value.size() &&
      SameBytes(k.last.text, value.data(), value.size())) {
    return k.last.result;
  }
  MemoUse& use = memos.uses[static_cast<size_t>(kind)];
  if (use.Passing()) {
    use.Pass();
    return nullptr;
  }
  const uint64_t tag = QuickTextTag(value);
  const RecentValue& recent = k.PlaceOf(tag);
  if (recent.tag == tag && recent.result && recent.size == value.size() &&
      SameBytes(recent.text, value.data(), value.size())) {
    use.Count(true);
    k.last = recent;
    return recent.result;
  }
  return FindAndNote(k, use, value, tag);
}

namespace {

template <class Result>
const RecognitionResult& Remember(ThreadStruct& ts, RecognitionKind kind, std::string_view value,
                                  Result&& result) {
  ThreadMemos& memos = MemosOf(ts);
  if (kind == RecognitionKind::kWorm) {
    if (memos.pages.Size() >= memos.bounds.pages) memos.pages.Clear();
    return memos.pages.Remember(value, std::forward<Result>(result));
  }
  KindMemo& k = memos.kinds[static_cast<size_t>(kind)];
  MemoUse& use = memos.uses[static_cast<size_t>(kind)];
  if (use.Passing()) {
    // Kept outside the memo, as the value last worked out.
    k.missed = MissedValue{};
    const RecognitionResult& kept = use.KeepLast(value, std::forward<Result>(result));
    const std::string_view text = use.LastText();
    k.last = RecentValue{0, text.data(), text.size(), &kept};
    return kept;
  }
  if (k.memo.Size() >= memos.bounds.entries) k.Clear();
  // One hash for the look-up and the insertion, and none when the value is
  // the one just looked for in vain: that one is not looked for again (only
  // a remembering, which forgets the miss, could have stored it since).
  const bool missed = value.data() == k.missed.data && value.size() == k.missed.size;
  const uint64_t hash = missed ? k.missed.hash : HashText64(value);
  const uint64_t tag = missed ? k.missed.tag : QuickTextTag(value);
  k.missed = MissedValue{};
  std::string_view stored;
  RecognitionResult* known = missed ? nullptr : k.memo.Find(value, hash, stored);
  if (known) Adopt(*known, std::forward<Result>(result));
  RecognitionResult& kept = known
                                ? *known
                                : k.memo.Insert(value, hash, std::forward<Result>(result), stored);
  k.Note(tag, stored, &kept);
  return kept;
}

}  // namespace

const RecognitionResult& RememberRecognition(ThreadStruct& ts, RecognitionKind kind,
                                             std::string_view value, RecognitionResult&& result) {
  return Remember(ts, kind, value, std::move(result));
}

const RecognitionResult& RememberRecognition(ThreadStruct& ts, RecognitionKind kind,
                                             std::string_view value,
                                             const RecognitionResult& result) {
  return Remember(ts, kind, value, result);
}

RecognitionResult& ScratchRecognition(ThreadStruct& ts) {
  RecognitionResult& scratch = MemosOf(ts).scratch;
  scratch.Clear();
  return scratch;
}

RecognitionMemoBounds RecognitionMemoBoundsFor(size_t threads) {
  if (threads <= kMemoBudgetThreads) return {kMaxRecognitionMemoEntries, kMaxPageMemoEntries};
  // The bound times (kMemoBudgetThreads / threads) squared.
  auto shared = [threads](size_t most, size_t least) {
    return std::max(least, most * kMemoBudgetThreads / threads * kMemoBudgetThreads / threads);
  };
  return {shared(kMaxRecognitionMemoEntries, kMinRecognitionMemoEntries),
          shared(kMaxPageMemoEntries, kMinPageMemoEntries)};
}

void ResetRecognitionMemos() { memoGeneration.fetch_add(1, std::memory_order_acq_rel); }
