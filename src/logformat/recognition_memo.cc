#include "logformat/recognition_memo.h"

#include <atomic>
#include <cstdint>

#include "runtime/string_memo.h"
#include "runtime/thread_struct.h"

namespace {

std::atomic<uint64_t> memoGeneration{1};

using Memo = StringMemo<RecognitionResult>;

struct ThreadMemos {
  const void* config = nullptr;
  const void* globals = nullptr;
  uint64_t generation = 0;
  std::array<Memo, static_cast<size_t>(RecognitionKind::kCount)> memos;
};

// The calling thread's memo of kind, emptied when it was made for another
// profile or before the last reset.
Memo& MemoOf(ThreadStruct& ts, RecognitionKind kind) {
  thread_local ThreadMemos memos;
  uint64_t generation = memoGeneration.load(std::memory_order_acquire);
  if (memos.config != ts.config || memos.globals != ts.globals || memos.generation != generation) {
    for (Memo& memo : memos.memos) memo.Clear();
    memos.config = ts.config;
    memos.globals = ts.globals;
    memos.generation = generation;
  }
  return memos.memos[static_cast<size_t>(kind)];
}

}  // namespace

const RecognitionResult* FindRecognition(ThreadStruct& ts, RecognitionKind kind,
                                         std::string_view value) {
  return MemoOf(ts, kind).Find(value);
}

const RecognitionResult* FindRecognition(ThreadStruct& ts, RecognitionKind kind,
                                         std::string_view value, uint64_t hash) {
  return MemoOf(ts, kind).Find(value, hash);
}

uint64_t RecognitionHash(std::string_view value) { return HashText64(value); }

const RecognitionResult& RememberRecognition(ThreadStruct& ts, RecognitionKind kind,
                                             std::string_view value, RecognitionResult&& result) {
  Memo& memo = MemoOf(ts, kind);
  if (memo.Size() >= kMaxRecognitionMemoEntries) memo.Clear();
  if (RecognitionResult* known = memo.Find(value)) return *known = std::move(result);
  return memo.Insert(value, std::move(result));
}

void ResetRecognitionMemos() { memoGeneration.fetch_add(1, std::memory_order_acq_rel); }
