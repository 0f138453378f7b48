// The raw session data of a database: every counted page view kept as a
// 12-byte record (time, visitor item, page item; each unsigned 32-bit
// little-endian, the time as its low 32 bits) in the file of its date/time
// item, "RawSessionData/<item>" in the database directory. A file is one or
// more gzip members whose contents, read as one stream, are whole records.
//
// Each thread buffers its records (ThreadStruct::sessionBuffer) and appends
// them when the buffer passes 500 elements and, forced, at the end of a read
// (WriteDBMemoryBuffers_E). The counting thread of the multi-threaded read
// hands its full buffers to the pipeline's session writer, which writes
// them in the order they were filled. A flush appends one gzip member to the file of
// each date item it holds, under the disk access lock and then
// DatabaseInfo::sessionBufferLock, so members of threads and processes never
// interleave. Inside a database run the files are staged like every other
// file (StageAppendedFile_E): the records become visible with the commit, and
// a failed or killed run adds none.
#ifndef VENDRIX_DATABASE_RAW_SESSIONS_H_
#define VENDRIX_DATABASE_RAW_SESSIONS_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "database/database_thread_state.h"
#include "runtime/sstring.h"

struct ThreadStruct;

// The number of elements a thread buffers before its next one flushes them.
inline constexpr size_t kSessionBufferLimit = 500;

// One record as read back: the time is placed inside the date item that
// names the file (the stored low 32 bits, plus the multiple of 2^32 that
// puts it at or after the item's start).
struct RawSessionRecord {
  int64_t time;
  uint32_t visitor;
  uint32_t page;
};

// Appends one record to the thread's buffer, then flushes it when it holds
// more than kSessionBufferLimit elements.
void AddToSessionBuffer_E(ThreadStruct& ts, int64_t time, uint32_t visitor, uint32_t page,
                          uint32_t dateItem);
// Appends one record to the thread's buffer without writing; true when the
// buffer is due (it holds more than kSessionBufferLimit elements): its owner
// then writes it, or hands it to a writer (WriteSessionRecords_E) and goes
// on with an empty one, which writes the same members. Inline: it runs for
// every page view counted.
inline bool AppendToSessionBuffer(ThreadStruct& ts, int64_t time, uint32_t visitor, uint32_t page,
                                  uint32_t dateItem) {
  // The file keeps the low 32 bits; the reader puts them back inside the
  // date item.
  // Peek reads the state without the call Get is; Get makes it when the
  // thread has none yet.
  DatabaseThreadState* state = ts.databaseThread.Peek();
  std::vector<SessionBufferElement>& buffer = (state ? *state : DatabaseThread(ts)).sessionBuffer;
  buffer.push_back(SessionBufferElement{
      dateItem, static_cast<uint32_t>(static_cast<uint64_t>(time)), visitor, page});
  return buffer.size() > kSessionBufferLimit;
}
// Writes records taken out of a thread's buffer as a flush of that buffer
// would: one member per date item, in buffer order, under the disk access
// lock and then DatabaseInfo::sessionBufferLock. Elements written get date
// item 0; on an error the others keep theirs.
void WriteSessionRecords_E(ThreadStruct& ts, std::vector<SessionBufferElement>& records);
// Writes owner's buffered records (owner may be another, idle thread of the
// read; the locks and errors are ts's) when force is set or the buffer holds
// more than kSessionBufferLimit elements, and empties the buffer. A file that
// cannot be opened, written or closed is "{ERROR_WRITE_FILE}" naming it; the
// elements written before stay marked written, the others stay buffered.
void FlushSessionBuffer_E(ThreadStruct& ts, ThreadStruct& owner, bool force);
inline void DumpSessionBufferIfNecessary_E(ThreadStruct& ts, bool force) {
  FlushSessionBuffer_E(ts, ts, force);
}

// The file of a date item: database directory + "RawSessionData/" + item.
sstring RawSessionFilePath(ThreadStruct& ts, unsigned long dateItem);

// Reads the committed file of the date item starting at itemStart (seconds
// since 1970) and hands every whole record to take, which returns false to
// stop. False when the file does not exist. A file that cannot be opened or
// decompressed, or that ends inside a record, is "{ERROR_READ_DB_FILE}"
// naming it.
bool ReadRawSessionFile_E(ThreadStruct& ts, unsigned long dateItem, int64_t itemStart,
                          const std::function<bool(const RawSessionRecord&)>& take);

#endif  // VENDRIX_DATABASE_RAW_SESSIONS_H_
