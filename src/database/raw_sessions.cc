// Writing and reading the raw session files (raw_sessions.h).
#include "database/raw_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "database/database_thread_state.h"
#include "database/database_support.h"
#include "database/write_database.h"
#include "runtime/config_struct.h"
#include "runtime/database_info.h"
#include "runtime/error_state.h"
#include "runtime/globals_struct.h"
#include "runtime/pi_lock_file.h"
#include "runtime/pithreads.h"
#include "runtime/thread_struct.h"

namespace {

constexpr size_t kRecordSize = 12;

void PutLittleEndian(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
  at[2] = static_cast<unsigned char>(value >> 16);
  at[3] = static_cast<unsigned char>(value >> 24);
}

uint32_t GetLittleEndian(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Appends the records to the file as one gzip member; false, error raised
// naming the file, when it cannot be opened, written or closed.
bool AppendMember_E(ThreadStruct& ts, const sstring& path,
                    const std::vector<unsigned char>& data) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || fchmod(fd, ts.config->database_file_permissions & 0777) != 0) {
    if (fd >= 0) close(fd);
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return false;
  }
  // The fastest compression level: the members are small (one flush of one
  // day's records) and a higher level costs more than it saves on them.
  gzFile file = gzdopen(fd, "ab1");
  if (!file) {
    close(fd);
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return false;
  }
  bool written = gzwrite(file, data.data(), static_cast<unsigned>(data.size())) ==
                 static_cast<int>(data.size());
  // Closing completes the member; a failed close is a failed write.
  if (gzclose_w(file) != Z_OK) written = false;
  if (!written) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return false;
  }
  DatabaseCrashPoint();
  return true;
}

// Writes every buffered element, one member per date item, in buffer order
// within each item. Elements written get date item 0.
void WriteSessionMembers_E(ThreadStruct& ts, std::vector<SessionBufferElement>& buffer) {
  std::vector<unsigned char> data;
  for (size_t first = 0; first < buffer.size(); first++) {
    const uint32_t dateItem = buffer[first].dateItem;
    if (dateItem == 0) continue;
    data.clear();
    for (size_t i = first; i < buffer.size(); i++) {
      const SessionBufferElement& element = buffer[i];
      if (element.dateItem != dateItem) continue;
      unsigned char record[kRecordSize];
      PutLittleEndian(record, element.time);
      PutLittleEndian(record + 4, element.visitor);
      PutLittleEndian(record + 8, element.page);
      data.insert(data.end(), record, record + kRecordSize);
    }
    sstring path = StageAppendedFile_E(ts, RawSessionFilePath(ts, dateItem));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (!AppendMember_E(ts, path, data)) return;
    for (size_t i = first; i < buffer.size(); i++) {
      if (buffer[i].dateItem == dateItem) buffer[i].dateItem = 0;
    }
  }
}

}  // namespace

sstring RawSessionFilePath(ThreadStruct& ts, unsigned long dateItem) {
  return Info(ts).databaseDirectory + "RawSessionData/" + sstring(std::to_string(dateItem));
}

bool AppendToSessionBuffer(ThreadStruct& ts, int64_t time, uint32_t visitor, uint32_t page,
                           uint32_t dateItem) {
  // The file keeps the low 32 bits; the reader puts them back inside the
  // date item.
  std::vector<SessionBufferElement>& buffer = DatabaseThread(ts).sessionBuffer;
  buffer.push_back(SessionBufferElement{
      dateItem, static_cast<uint32_t>(static_cast<uint64_t>(time)), visitor, page});
  return buffer.size() > kSessionBufferLimit;
}

void AddToSessionBuffer_E(ThreadStruct& ts, int64_t time, uint32_t visitor, uint32_t page,
                          uint32_t dateItem) {
  if (!AppendToSessionBuffer(ts, time, visitor, page, dateItem)) return;
  FlushSessionBuffer_E(ts, ts, false);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void WriteSessionRecords_E(ThreadStruct& ts, std::vector<SessionBufferElement>& records) {
  if (records.empty()) return;
  // The disk access lock first, then the sessions lock. A caller that
  // already writes under the disk lock keeps it.
  const bool alreadyHeld = ts.databaseAccessHeld && !ts.databaseAccessShared;
  if (!alreadyHeld) {
    ObtainDiskDatabaseAccess_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  {
    MutexLockHolder hold(ts, Info(ts).sessionBufferLock);
    WriteSessionMembers_E(ts, records);
  }
  if (!alreadyHeld) {
    if (ts.errorFlag) {
      // The write's error is the one reported; the hold ends all the same.
      ts.databaseAccessHeld = false;
      ts.databaseAccessShared = false;
      delete ts.databaseAccessLock;
      ts.databaseAccessLock = nullptr;
    } else {
      ReleaseDiskDatabaseAccess_E(ts);
    }
  }
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void FlushSessionBuffer_E(ThreadStruct& ts, ThreadStruct& owner, bool force) {
  std::vector<SessionBufferElement>& buffer = DatabaseThread(owner).sessionBuffer;
  if (buffer.empty() || (!force && buffer.size() <= kSessionBufferLimit)) return;
  WriteSessionRecords_E(ts, buffer);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  buffer.clear();
}

bool ReadRawSessionFile_E(ThreadStruct& ts, unsigned long dateItem, int64_t itemStart,
                          const std::function<bool(const RawSessionRecord&)>& take) {
  const sstring path = RawSessionFilePath(ts, dateItem);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return false;
  }
  gzFile file = gzdopen(fd, "rb");
  if (!file) {
    close(fd);
    Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return false;
  }
  // Times of items at or after 2^32 s get back the high bits the file drops.
  const int64_t high = itemStart >= (int64_t{1} << 32) ? (itemStart & ~int64_t{0xffffffff}) : 0;
  unsigned char block[kRecordSize * 1024];
  size_t carried = 0;
  bool failed = false;
  bool stopped = false;
  while (!stopped) {
    int got = gzread(file, block + carried, static_cast<unsigned>(sizeof block - carried));
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) {
      // The data ended inside a record.
      failed = carried != 0;
      break;
    }
    size_t have = carried + static_cast<size_t>(got);
    size_t at = 0;
    for (; at + kRecordSize <= have; at += kRecordSize) {
      RawSessionRecord record;
      record.time = high + GetLittleEndian(block + at);
      if (high != 0 && record.time < itemStart) record.time += int64_t{1} << 32;
      record.visitor = GetLittleEndian(block + at + 4);
      record.page = GetLittleEndian(block + at + 8);
      if (!take(record)) {
        stopped = true;
        break;
      }
    }
    carried = have - at;
    if (!stopped && carried) std::copy(block + at, block + have, block);
  }
  if (gzclose_r(file) != Z_OK) failed = true;
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return true;
  }
  if (failed) {
    Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return true;
  }
  return true;
}
