#include "logformat/recognition_memo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "runtime/thread_struct.h"

namespace {

std::atomic<uint64_t> memoGeneration{1};

struct Hash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

using Memo = std::unordered_map<std::string, RecognitionResult, Hash, std::equal_to<>>;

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
  if (memos.config != ts.config || memos.globals != ts.globals ||
      memos.generation != generation) {
    for (Memo& memo : memos.memos) memo.clear();
    memos.config = ts.config;
    memos.globals = ts.globals;
    memos.generation = generation;
  }
  return memos.memos[static_cast<size_t>(kind)];
}

}  // namespace

const RecognitionResult* FindRecognition(ThreadStruct& ts, RecognitionKind kind,
                                         std::string_view value) {
  Memo& memo = MemoOf(ts, kind);
  auto found = memo.find(value);
  return found == memo.end() ? nullptr : &found->second;
}

const RecognitionResult& RememberRecognition(ThreadStruct& ts, RecognitionKind kind,
                                             std::string_view value, RecognitionResult&& result) {
  Memo& memo = MemoOf(ts, kind);
  if (memo.size() >= kMaxRecognitionMemoEntries) memo.clear();
  return memo.insert_or_assign(std::string(value), std::move(result)).first->second;
}

void ResetRecognitionMemos() { memoGeneration.fetch_add(1, std::memory_order_acq_rel); }
