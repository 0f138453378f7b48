#include "logformat/recognition_memo.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/string_memo.h"
#include "runtime/thread_struct.h"

namespace {

std::atomic<uint64_t> memoGeneration{1};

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
    const uint32_t found = index_.Find(HashText64(page), [&](uint32_t e) { return Holds(e, page); });
    if (found == 0) return nullptr;
    recent = RecentPage{tag, found};
    return ResultOf(entries_[found - 1]);
  }
  // Stores result for page (replacing one it had) and returns the stored one.
  const RecognitionResult& Remember(std::string_view page, RecognitionResult&& result) {
    uint32_t kept = 0;
    bool anyText = false;
    for (bool present : result.present) anyText = anyText || present;
    if (anyText) {
      results_.push_back(std::move(result));
      kept = static_cast<uint32_t>(results_.size());
    }
    const uint64_t hash = HashText64(page);
    if (const uint32_t found = index_.Find(hash, [&](uint32_t e) { return Holds(e, page); });
        found != 0) {
      entries_[found - 1].result = kept;
      NoteRecent(page, found);
      return kept == 0 ? nothing_ : results_.back();
    }
    index_.MakeRoom(entries_.size(), [&](size_t e) { return entries_[e - 1].hash; });
    entries_.push_back(Entry{static_cast<uint32_t>(texts_.size()),
                             static_cast<uint32_t>(page.size()), kept, hash});
    texts_.append(page.data(), page.size());
    index_.Place(hash, static_cast<uint32_t>(entries_.size()));
    NoteRecent(page, static_cast<uint32_t>(entries_.size()));
    return kept == 0 ? nothing_ : results_.back();
  }
  size_t Size() const { return entries_.size(); }
  void Clear() {
    // The room stays: a memo that reached its bound fills up again.
    index_.Clear();
    recent_.fill(RecentPage());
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
  static constexpr int kRecentPageBits = 10;

  RecentPage& RecentOf(uint64_t tag) {
    return recent_[static_cast<size_t>(tag >> (64 - kRecentPageBits))];
  }
  void NoteRecent(std::string_view page, uint32_t entry) {
    const uint64_t tag = QuickTextTag(page);
    RecentOf(tag) = RecentPage{tag, entry};
  }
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
  std::array<RecentPage, size_t{1} << kRecentPageBits> recent_{};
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
      large_.push_back(std::make_unique<char[]>(text.size()));
      std::memcpy(large_.back().get(), text.data(), text.size());
      return large_.back().get();
    }
    if (blocks_.empty()) {
      blocks_.push_back(std::make_unique<char[]>(kBlockSize));
      current_ = 0;
      used_ = 0;
    } else if (used_ + text.size() > kBlockSize) {
      if (++current_ == blocks_.size()) blocks_.push_back(std::make_unique<char[]>(kBlockSize));
      used_ = 0;
    }
    char* at = blocks_[current_].get() + used_;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    used_ += text.size();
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
  size_t current_ = 0;  // the block being filled
  size_t used_ = 0;     // its bytes in use
  std::vector<std::unique_ptr<char[]>> large_;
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
    return &results_[found - 1];
  }
  // Stores result for text, which the memo does not hold, and returns the
  // stored result; stored is the memo's copy of the text.
  RecognitionResult& Insert(std::string_view text, uint64_t hash, RecognitionResult&& result,
                            std::string_view& stored) {
    index_.MakeRoom(entries_.size(), [&](size_t e) { return entries_[e - 1].hash; });
    const char* copy = texts_.Copy(text);
    entries_.push_back(Entry{copy, static_cast<uint32_t>(text.size()), hash});
    const size_t at = entries_.size() - 1;
    if (at < results_.size()) {
      results_[at] = std::move(result);
    } else {
      results_.push_back(std::move(result));
    }
    index_.Place(hash, static_cast<uint32_t>(entries_.size()));
    stored = std::string_view(copy, text.size());
    return results_[at];
  }
  size_t Size() const { return entries_.size(); }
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
  // results_[i] is the result of entries_[i]; those beyond entries_ are
  // kept for reuse.
  std::deque<RecognitionResult> results_;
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
constexpr int kRecentBits = 8;

// The value a memo last failed to find, with its hash: a value not found is
// mostly worked out and remembered next, and its hash is then taken from
// here. (Should the bytes at that place have changed in between, the value
// is only stored under a hash no look-up gives: found again it is worked
// out again, with the same result.)
struct MissedValue {
  const char* data = nullptr;
  size_t size = 0;
  uint64_t hash = 0;
};

struct KindMemo {
  ResultMemo memo;
  // The value last found or remembered: consecutive lines mostly repeat
  // the host, referrer and agent of the line before, and find it by its
  // bytes alone, without its tag.
  RecentValue last;
  std::array<RecentValue, size_t{1} << kRecentBits> recent;
  MissedValue missed;
  RecentValue& PlaceOf(uint64_t tag) {
    return recent[static_cast<size_t>(tag >> (64 - kRecentBits))];
  }
  void Note(uint64_t tag, std::string_view stored, const RecognitionResult* result) {
    last = RecentValue{tag, stored.data(), stored.size(), result};
    PlaceOf(tag) = last;
  }
  void Clear() {
    memo.Clear();
    last = RecentValue();
    recent.fill(RecentValue());
    missed = MissedValue();
  }
};

struct ThreadMemos {
  const void* config = nullptr;
  const void* globals = nullptr;
  uint64_t generation = 0;
  // The memo of every kind but kWorm (whose place here stays empty).
  std::array<KindMemo, static_cast<size_t>(RecognitionKind::kCount)> kinds;
  PageMemo pages;
};

// The calling thread's memos. They have a destructor, so each use of a
// thread_local holding them goes through its initialisation check; the
// plain pointer to them needs none.
thread_local ThreadMemos* memosOfThread = nullptr;

__attribute__((noinline)) ThreadMemos& FirstMemosOfThread() {
  thread_local ThreadMemos memosStorage;
  memosOfThread = &memosStorage;
  return memosStorage;
}

// Empties memos and gives them to the profile of ts.
__attribute__((noinline)) void RenewMemos(ThreadStruct& ts, ThreadMemos& memos,
                                          uint64_t generation) {
  for (KindMemo& k : memos.kinds) k.Clear();
  memos.pages.Clear();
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
// line, as is the page memo's look-up: most values are recent ones, and
// FindRecognition then saves and restores no more than that comparison
// needs.
__attribute__((noinline)) const RecognitionResult* FindAndNote(KindMemo& k, std::string_view value,
                                                               uint64_t tag) {
  const uint64_t hash = HashText64(value);
  std::string_view stored;
  const RecognitionResult* found = k.memo.Find(value, hash, stored);
  if (!found) {
    k.missed = MissedValue{value.data(), value.size(), hash};
    return nullptr;
  }
  k.Note(tag, stored, found);
  return found;
}

__attribute__((noinline)) const RecognitionResult* FindPage(ThreadStruct& ts,
                                                            std::string_view page) {
  return MemosOf(ts).pages.Find(page);
}

}  // namespace

const RecognitionResult* FindRecognition(ThreadStruct& ts, RecognitionKind kind,
                                         std::string_view value) {
  // A page is seldom the page of the line before (a page view brings its
  // images and style sheets): its copy would cost more than it saves.
  if (kind == RecognitionKind::kWorm) return FindPage(ts, value);
  KindMemo& k = MemosOf(ts).kinds[static_cast<size_t>(kind)];
  if (k.last.result && k.last.size == value.size() &&
      SameBytes(k.last.text, value.data(), value.size())) {
    return k.last.result;
  }
  const uint64_t tag = QuickTextTag(value);
  const RecentValue& recent = k.PlaceOf(tag);
  if (recent.tag == tag && recent.result && recent.size == value.size() &&
      SameBytes(recent.text, value.data(), value.size())) {
    k.last = recent;
    return recent.result;
  }
  return FindAndNote(k, value, tag);
}

const RecognitionResult& RememberRecognition(ThreadStruct& ts, RecognitionKind kind,
                                             std::string_view value, RecognitionResult&& result) {
  ThreadMemos& memos = MemosOf(ts);
  if (kind == RecognitionKind::kWorm) {
    if (memos.pages.Size() >= kMaxPageMemoEntries) memos.pages.Clear();
    return memos.pages.Remember(value, std::move(result));
  }
  KindMemo& k = memos.kinds[static_cast<size_t>(kind)];
  if (k.memo.Size() >= kMaxRecognitionMemoEntries) k.Clear();
  // One hash for the look-up and the insertion, and none when the value is
  // the one just looked for in vain.
  const bool missed = value.data() == k.missed.data && value.size() == k.missed.size;
  const uint64_t hash = missed ? k.missed.hash : HashText64(value);
  k.missed = MissedValue{};
  std::string_view stored;
  RecognitionResult* known = k.memo.Find(value, hash, stored);
  RecognitionResult& kept = known ? (*known = std::move(result))
                                  : k.memo.Insert(value, hash, std::move(result), stored);
  k.Note(QuickTextTag(value), stored, &kept);
  return kept;
}

void ResetRecognitionMemos() { memoGeneration.fetch_add(1, std::memory_order_acq_rel); }
