#include "logformat/recognition_memo.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/string_memo.h"
#include "runtime/thread_struct.h"

namespace {

std::atomic<uint64_t> memoGeneration{1};

using Memo = StringMemo<RecognitionResult>;

// The value a memo was last asked for or given, with its result (which
// stays where it is until the memo is emptied): consecutive lines mostly
// share their agent, host and referrer, and such a value is compared with
// this one instead of being hashed and looked up.
struct LastValue {
  std::string text;
  const RecognitionResult* result = nullptr;
};

struct KindMemo {
  Memo memo;
  LastValue last;
};

struct ThreadMemos {
  const void* config = nullptr;
  const void* globals = nullptr;
  uint64_t generation = 0;
  std::array<KindMemo, static_cast<size_t>(RecognitionKind::kCount)> kinds;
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
  memos.config = ts.config;
  memos.globals = ts.globals;
  memos.generation = generation;
}

// The calling thread's memo of kind, emptied when it was made for another
// profile or before the last reset. Inline: every derived field of every
// line comes through here.
inline KindMemo& MemoOf(ThreadStruct& ts, RecognitionKind kind) {
  ThreadMemos* memosPointer = memosOfThread;
  ThreadMemos& memos = memosPointer ? *memosPointer : FirstMemosOfThread();
  uint64_t generation = memoGeneration.load(std::memory_order_acquire);
  if (memos.config != ts.config || memos.globals != ts.globals || memos.generation != generation)
      [[unlikely]] {
    RenewMemos(ts, memos, generation);
  }
  return memos.kinds[static_cast<size_t>(kind)];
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

}  // namespace

const RecognitionResult* FindRecognition(ThreadStruct& ts, RecognitionKind kind,
                                         std::string_view value) {
  KindMemo& k = MemoOf(ts, kind);
  // A page is seldom the page of the line before (a page view brings its
  // images and style sheets): its copy would cost more than it saves.
  if (kind == RecognitionKind::kWorm) return k.memo.Find(value);
  if (const RecognitionResult* last = LastResult(k, value)) return last;
  return NoteLast(k, value, k.memo.Find(value));
}

const RecognitionResult& RememberRecognition(ThreadStruct& ts, RecognitionKind kind,
                                             std::string_view value, RecognitionResult&& result) {
  KindMemo& k = MemoOf(ts, kind);
  if (k.memo.Size() >= kMaxRecognitionMemoEntries) {
    k.memo.Clear();
    k.last.result = nullptr;
  }
  RecognitionResult* known = k.memo.Find(value);
  RecognitionResult& stored = known ? (*known = std::move(result))
                                    : k.memo.Insert(value, std::move(result));
  if (kind != RecognitionKind::kWorm) NoteLast(k, value, &stored);
  return stored;
}

void ResetRecognitionMemos() { memoGeneration.fetch_add(1, std::memory_order_acq_rel); }
