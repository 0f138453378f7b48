// Writing and reading the raw session files (raw_sessions.h).
#include "database/raw_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "database/database_thread_state.h"
#include "database/database_support.h"
#include "database/write_database.h"
#include "runtime/config_struct.h"
#include "runtime/database_info.h"
#include "runtime/error_state.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/pi_lock_file.h"
#include "runtime/pithreads.h"
#include "runtime/thread_struct.h"

namespace {

constexpr size_t kRecordSize = 12;
// A buffered element holds a record's numbers one after the other, from its
// time on, as the file keeps them.
constexpr size_t kRecordInElement = offsetof(SessionBufferElement, time);
static_assert(offsetof(SessionBufferElement, visitor) == kRecordInElement + 4 &&
              offsetof(SessionBufferElement, page) == kRecordInElement + 8);

uint32_t GetLittleEndian(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Compresses members the way every member of a raw session file is
// compressed: a whole gzip member (empty header, deflate data, trailer) at
// the fastest level; the members are small, one flush of one date item's
// records, and a higher level costs more than it saves on them. Any gzip
// reader reads them, and a file of several members reads as one stream.
// The compressor is made once per thread and kept for its later members.
class MemberCompressor {
 public:
  MemberCompressor() = default;
  MemberCompressor(const MemberCompressor&) = delete;
  MemberCompressor& operator=(const MemberCompressor&) = delete;
  ~MemberCompressor() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
  }

  // Room for bytes of records, which Compress takes from its start. The
  // room only grows, so that no member pays for clearing it.
  unsigned char* RecordRoom(size_t bytes) {
    if (records_.size() < bytes) records_.resize(bytes);
    return records_.data();
  }

  // The first size bytes of the record room as a whole gzip member, valid
  // until the next call; empty when the compressor cannot be made or fails.
  std::span<const unsigned char> Compress(size_t size) {
    if (compressor_ == nullptr) {
      compressor_ = libdeflate_alloc_compressor(1);
      if (compressor_ == nullptr) return {};
    }
    // The bound holds the whole member, so one call makes it.
    const size_t bound = libdeflate_gzip_compress_bound(compressor_, size);
    if (member_.size() < bound) member_.resize(bound);
    const size_t made = libdeflate_gzip_compress(compressor_, records_.data(), size,
                                                 member_.data(), bound);
    if (made == 0) return {};
    return {member_.data(), made};
  }

 private:
  libdeflate_compressor* compressor_ = nullptr;
  std::vector<unsigned char> records_;
  std::vector<unsigned char> member_;
};

// The compressor of the thread that writes, kept for its later flushes.
MemberCompressor& ThreadCompressor() {
  thread_local MemberCompressor compressor;
  return compressor;
}

// Writes all of data to fd, going on after short writes and interruptions.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t wrote = write(fd, data, size);
    if (wrote <= 0) {
      if (wrote < 0 && errno == EINTR) continue;
      // Nothing written and no error would repeat for ever.
      return false;
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

// Appends the member to the file; false, error raised naming the file, when
// it cannot be opened, written or closed. A file of an open run keeps its
// descriptor for its next append and the commit's sync, which closes it
// (checked) after syncing it; any other is closed after the write.
bool AppendMember_E(ThreadStruct& ts, const sstring& path, std::span<const unsigned char> member) {
  int fd = TakeAppendDescriptor(ts, path);
  if (fd < 0) {
    const auto mode = static_cast<mode_t>(ts.config->database_file_permissions) & 0777;
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0 || SetOpenFileMode(fd, mode) != 0) {
      if (fd >= 0) close(fd);
      Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
      return false;
    }
  }
  bool written = WriteAll(fd, member.data(), member.size());
  sstring closing = path;
  const int left = written ? KeepAppendDescriptor(ts, path, fd, closing) : fd;
  // A failed close is a failed write of the file it was open for.
  if (left >= 0 && close(left) != 0) written = false;
  if (!written) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(closing)}, __FILE__, __LINE__);
    return false;
  }
  DatabaseCrashPoint();
  return true;
}

// The records of one date item laid out for its member: their size in
// bytes, the first element after the first of the item that has another
// item (the buffer's size when there is none) and the last of the item.
struct LaidOut {
  size_t bytes;
  size_t other;
  size_t last;
};

// Lays the records of dateItem out as the file keeps them, in buffer order
// from first on (no element before first has that item), into the
// compressor's record room.
LaidOut LayOutRecords(const std::vector<SessionBufferElement>& buffer, size_t first,
                      uint32_t dateItem, MemberCompressor& compressor) {
  unsigned char* const start = compressor.RecordRoom((buffer.size() - first) * kRecordSize);
  unsigned char* at = start;
  LaidOut laidOut{0, buffer.size(), first};
  for (size_t i = first; i < buffer.size(); i++) {
    const SessionBufferElement& element = buffer[i];
    if (element.dateItem != dateItem) {
      if (laidOut.other == buffer.size()) laidOut.other = i;
      continue;
    }
    if constexpr (std::endian::native == std::endian::little) {
      // The record's bytes as the element holds them: one copy.
      std::memcpy(at, reinterpret_cast<const unsigned char*>(&element) + kRecordInElement,
                  kRecordSize);
    } else {
      auto PutLittleEndian = [](unsigned char* to, uint32_t value) {
        to[0] = static_cast<unsigned char>(value);
        to[1] = static_cast<unsigned char>(value >> 8);
        to[2] = static_cast<unsigned char>(value >> 16);
        to[3] = static_cast<unsigned char>(value >> 24);
      };
      PutLittleEndian(at, element.time);
      PutLittleEndian(at + 4, element.visitor);
      PutLittleEndian(at + 8, element.page);
    }
    at += kRecordSize;
    laidOut.last = i;
  }
  laidOut.bytes = static_cast<size_t>(at - start);
  return laidOut;
}

// Writes every buffered element, one member per date item, in buffer order
// within each item. Elements written get date item 0.
void WriteSessionMembers_E(ThreadStruct& ts, std::vector<SessionBufferElement>& buffer) {
  MemberCompressor& compressor = ThreadCompressor();
  size_t first = 0;
  while (first < buffer.size()) {
    const uint32_t dateItem = buffer[first].dateItem;
    if (dateItem == 0) {
      first++;
      continue;
    }
    const LaidOut laidOut = LayOutRecords(buffer, first, dateItem, compressor);
    sstring path = StageAppendedFile_E(ts, RawSessionFilePath(ts, dateItem));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    std::span<const unsigned char> member = compressor.Compress(laidOut.bytes);
    if (member.empty()) {
      Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
      return;
    }
    if (!AppendMember_E(ts, path, member)) return;
    for (size_t i = first; i <= laidOut.last; i++) {
      if (buffer[i].dateItem == dateItem) buffer[i].dateItem = 0;
    }
    // Up to the first element of another item, every one was of this item.
    first = laidOut.other;
  }
}

}  // namespace

sstring RawSessionFilePath(ThreadStruct& ts, unsigned long dateItem) {
  return Info(ts).databaseDirectory + "RawSessionData/" + sstring(std::to_string(dateItem));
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
