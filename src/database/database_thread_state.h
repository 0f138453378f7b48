// DatabaseThreadState: what the statistics database keeps per thread, held by
// the thread context (ThreadStruct::databaseThread) and made on the thread's
// first use. Used by the context's own thread, except the tallies marked
// atomic, which other threads read as estimates (through
// ThreadStruct::databaseThread.Peek), and the hit buffers, which the writer of
// a run takes over once the counting threads have finished.
#ifndef VENDRIX_DATABASE_DATABASE_THREAD_STATE_H_
#define VENDRIX_DATABASE_DATABASE_THREAD_STATE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/thread_struct.h"

class DBId;
struct HitBufferSet;
class SuperItems;

// One page view waiting in a thread's session buffer for the raw session
// data (raw_sessions.h): the date/time item that names its file (0 once the
// current flush has written it), then the record itself (the time's low 32
// bits, the visitor and page item numbers).
struct SessionBufferElement {
  uint32_t dateItem;
  uint32_t time;
  uint32_t visitor;
  uint32_t page;
};

struct DatabaseThreadState {
  // One superitem walker per database field (made on first use), the key that
  // EntryToDBId fills, the temporary subitem flag buffers (index = depth or
  // buffer number) with their sizes in entries, and the tallies of this
  // thread's hit buffers.
  std::vector<std::shared_ptr<SuperItems>> superitemsArray;
  std::shared_ptr<DBId> scratchDBId;
  std::vector<std::unique_ptr<bool[]>> tempSubitemsBuffers;
  std::vector<unsigned long> tempSubitemsBufferSizes;
  std::atomic<uint64_t> bufferTableBytes{0};
  std::atomic<uint64_t> bufferEntries{0};
  // Bytes of the entries this thread's buffers hold now (written by the
  // owner only).
  uint64_t heldEntryBytes = 0;
  // This thread's hit buffers (null until its first count), its memory budget
  // for them, when it last dumped them all, the bytes of buffer files it wrote
  // minus those it merged, and seconds it spent consolidating.
  std::shared_ptr<HitBufferSet> hitBuffers;
  double bufferMemoryBudget = 0;
  // The cross-reference groups whose hit buffers this thread keeps when it
  // keeps only some (bufferedGroups[g] != 0; empty: every group), and its
  // share of the memory budgets of hit buffers and visitor lists; set before
  // its first count (KeepHitBuffersOfGroups).
  std::vector<char> bufferedGroups;
  double bufferShare = 1;
  int64_t lastFullDumpTime = 0;
  std::atomic<int64_t> pendingBufferFileBytes{0};
  std::atomic<uint64_t> consolidationSeconds{0};
  // The page views this thread counted and has not yet written to the raw
  // session data.
  std::vector<SessionBufferElement> sessionBuffer;
};

inline DatabaseThreadState& DatabaseThread(ThreadStruct& ts) { return ts.databaseThread.Get(); }

#endif  // VENDRIX_DATABASE_DATABASE_THREAD_STATE_H_
