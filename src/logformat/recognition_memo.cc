#include "logformat/recognition_memo.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/string_memo.h"
#include "runtime/thread_struct.h"

namespace {

std::atomic<uint64_t> memoGeneration{1};

using Memo = StringMemo<RecognitionResult>;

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
  const RecognitionResult* Find(std::string_view page) const {
    if (slots_.empty()) return nullptr;
    const uint64_t hash = HashText64(page);
    const uint32_t check = static_cast<uint32_t>(hash >> 32);
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.entry == 0) return nullptr;
      if (slot.check != check) continue;
      const Entry& entry = entries_[slot.entry - 1];
      if (entry.length == page.size() &&
          SameBytes(texts_.data() + entry.offset, page.data(), page.size())) {
        return entry.result == 0 ? &nothing_ : &results_[entry.result - 1];
      }
    }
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
    const uint32_t check = static_cast<uint32_t>(hash >> 32);
    if (!slots_.empty()) {
      const size_t mask = slots_.size() - 1;
      for (size_t i = static_cast<size_t>(hash) & mask; slots_[i].entry != 0; i = (i + 1) & mask) {
        if (slots_[i].check != check) continue;
        Entry& entry = entries_[slots_[i].entry - 1];
        if (entry.length == page.size() &&
            SameBytes(texts_.data() + entry.offset, page.data(), page.size())) {
          entry.result = kept;
          return kept == 0 ? nothing_ : results_.back();
        }
      }
    }
    if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
    entries_.push_back(Entry{static_cast<uint32_t>(texts_.size()),
                             static_cast<uint32_t>(page.size()), kept, hash});
    texts_.append(page.data(), page.size());
    Place(hash, static_cast<uint32_t>(entries_.size()));
    return kept == 0 ? nothing_ : results_.back();
  }
  size_t Size() const { return entries_.size(); }
  void Clear() {
    // The room stays: a memo that reached its bound fills up again.
    slots_.assign(slots_.size(), Slot());
    entries_.clear();
    texts_.clear();
    results_.clear();
  }

 private:
  struct Slot {
    uint32_t check = 0;  // the high half of the page's hash
    uint32_t entry = 0;  // 1-based index into entries_, 0 empty
  };
  struct Entry {
    uint32_t offset;  // of the page's bytes in texts_
    uint32_t length;
    uint32_t result;  // 1-based index into results_, 0 the shared nothing_
    uint64_t hash;
  };

  void Place(uint64_t hash, uint32_t entry) {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = Slot{static_cast<uint32_t>(hash >> 32), entry};
  }
  void Grow() {
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, Slot());
    for (size_t e = 0; e < entries_.size(); e++) {
      Place(entries_[e].hash, static_cast<uint32_t>(e + 1));
    }
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  std::string texts_;
  std::deque<RecognitionResult> results_;
  RecognitionResult nothing_;
};

// The value a memo was last asked for or given, with its result (which
// stays where it is until the memo is emptied): consecutive lines mostly
// share their agent, host and referrer, and such a value is compared with
// this one instead of being hashed and looked up.
struct LastValue {
  std::string text;
  const RecognitionResult* result = nullptr;
};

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
  Memo memo;
  LastValue last;
  MissedValue missed;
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
  for (KindMemo& k : memos.kinds) {
    k.memo.Clear();
    k.last.result = nullptr;
  }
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

// The last value's result when value is that value, else null.
const RecognitionResult* LastResult(const KindMemo& k, std::string_view value) {
  const LastValue& last = k.last;
  if (last.result && last.text.size() == value.size() &&
      SameBytes(last.text.data(), value.data(), value.size())) {
    return last.result;
  }
  return nullptr;
}

const RecognitionResult* NoteLast(KindMemo& k, std::string_view value,
                                  const RecognitionResult* result) {
  if (result) {
    k.last.text.assign(value.data(), value.size());
    k.last.result = result;
  }
  return result;
}

// The memo's result for value, then noted as its last value. Out of line,
// as is the page memo's look-up: most values are the last one, and
// FindRecognition then saves and restores no more than that comparison
// needs.
__attribute__((noinline)) const RecognitionResult* FindAndNote(KindMemo& k,
                                                               std::string_view value) {
  const uint64_t hash = HashText64(value);
  const RecognitionResult* found = k.memo.Find(value, hash);
  if (!found) k.missed = MissedValue{value.data(), value.size(), hash};
  return NoteLast(k, value, found);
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
  if (const RecognitionResult* last = LastResult(k, value)) return last;
  return FindAndNote(k, value);
}

const RecognitionResult& RememberRecognition(ThreadStruct& ts, RecognitionKind kind,
                                             std::string_view value, RecognitionResult&& result) {
  ThreadMemos& memos = MemosOf(ts);
  if (kind == RecognitionKind::kWorm) {
    if (memos.pages.Size() >= kMaxPageMemoEntries) memos.pages.Clear();
    return memos.pages.Remember(value, std::move(result));
  }
  KindMemo& k = memos.kinds[static_cast<size_t>(kind)];
  if (k.memo.Size() >= kMaxRecognitionMemoEntries) {
    k.memo.Clear();
    k.last.result = nullptr;
  }
  // One hash for the look-up and the insertion, and none when the value is
  // the one just looked for in vain.
  const bool missed = value.data() == k.missed.data && value.size() == k.missed.size;
  const uint64_t hash = missed ? k.missed.hash : HashText64(value);
  k.missed = MissedValue{};
  RecognitionResult* known = k.memo.Find(value, hash);
  RecognitionResult& stored = known ? (*known = std::move(result))
                                    : k.memo.InsertHashed(value, hash, std::move(result));
  NoteLast(k, value, &stored);
  return stored;
}

void ResetRecognitionMemos() { memoGeneration.fetch_add(1, std::memory_order_acq_rel); }
