// Segment files and buffer files: the header reader and writer, loading and
// writing a slot table, writing a segment file anew (Purge_E), dumping a hit
// buffer as one chunk of its buffer file, reading chunks back, and the hits
// directory of a group.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "runtime/config_struct.h"
#include "database/database.h"
#include "database/database_inline.h"
#include "database/database_support.h"
#include "database/database_thread_state.h"
#include "database/hit_buffers.h"
#include "database/itemnums.h"
#include "database/write_database.h"
#include "database/xref_group.h"
#include "runtime/integer_lists.h"
#include "runtime/database_info.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/smalloc.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"

namespace {

uint32_t ReadU32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

void StoreU32(unsigned char* at, uint64_t value) {
  for (int i = 0; i < 4; i++) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

sstring Number(uint64_t value) { return sstring(std::to_string(value)); }

// Header bytes after the length byte: version, F, two reserved bytes, entry
// count, slot count, then one width per column.
constexpr unsigned long kVersionByte = 0;
constexpr unsigned long kFieldsByte = 1;
constexpr unsigned long kEntriesBytes = 4;
constexpr unsigned long kSlotsBytes = 8;
constexpr unsigned long kWidthBytes = 12;

}  // namespace

void Database::ComputeLayout() {
  unsigned long offset = 1;
  for (unsigned long c = 0; c < numColumns; c++) {
    offsets[c] = static_cast<unsigned char>(offset);
    offset += widths[c];
    unsigned char width = widths[c];
    uint64_t max = width == 1 ? 255 : width == 2 ? 65535 : width >= 4 ? kMaxColumnValue : 0;
    if (c < numFields) {
      itemMaxes[c] = max;
    } else if (c == bytesColumn) {
      bytesMax = width == 8 ? std::numeric_limits<double>::max() : static_cast<double>(max);
    } else {
      CounterMax(c) = max;
    }
  }
  entryLength = offset;
  RefreshCountPlaces();
}

void Database::AllocateNewTable_E(ThreadStruct& ts) {
  numSlots = kNewTableSlots;
  growthThreshold = GrowthThresholdFor(ts, numSlots);
  table = static_cast<unsigned char*>(vendrix_malloc_E(
      ts, numSlots * entryLength, "creating database entries table", __FILE__, __LINE__));
  if (!table) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::memset(table, 0, numSlots * entryLength);
  allocatedBytes_ = numSlots * entryLength;
  AddToTallies(allocatedBytes_);
  KeepFilledSlots();
}

void Database::CreateEmptyDB_E(ThreadStruct& ts) {
  if (numFields == 0) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  FreeTable();
  for (unsigned long c = 0; c < numColumns; c++) widths[c] = c < numFields ? 1 : 0;
  ComputeLayout();
  AllocateNewTable_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ClearEntries();
  ForgetAccessChunks();
  tableLoaded = true;
  headerLoaded = true;
  segmentFileExists = false;
}

void Database::ReadHeader_E(ThreadStruct& ts, FILE* file, const sstring& fileName, int& bytesRead,
                            bool& endOfFile) {
  bytesRead = 0;
  endOfFile = false;
  int length = fgetc(file);
  if (length == EOF) {
    if (ferror(file)) {
      Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(fileName)}, __FILE__, __LINE__);
      return;
    }
    endOfFile = true;
    return;
  }
  if (static_cast<unsigned long>(length) > headerLength) {
    RaiseDatabaseCorrupt(ts, fileName, __FILE__, __LINE__);
    return;
  }
  // Width bytes a shorter (version 4) header lacks read as 0.
  std::fill(headerBuffer.begin(), headerBuffer.end(), 0);
  size_t got = fread(headerBuffer.data(), 1, static_cast<size_t>(length), file);
  bytesRead = static_cast<int>(got);
  if (got < static_cast<size_t>(length)) {
    RaiseDatabaseCorrupt(ts, fileName, __FILE__, __LINE__);
    return;
  }
  unsigned char version = headerBuffer[kVersionByte];
  if (version == kSegmentFileVersion) {
    if (static_cast<unsigned long>(length) != headerLength) {
      RaiseDatabaseCorrupt(ts, fileName, __FILE__, __LINE__);
      return;
    }
  } else if (version != 4) {
    RaiseDatabaseCorrupt(ts, fileName, __FILE__, __LINE__);
    return;
  }
  uint64_t entries = ReadU32(&headerBuffer[kEntriesBytes]);
  uint64_t slots = ReadU32(&headerBuffer[kSlotsBytes]);
  if (headerBuffer[kFieldsByte] != numFields || entries > slots) {
    RaiseDatabaseCorrupt(ts, fileName, __FILE__, __LINE__);
    return;
  }
  // Only widths a table can have are taken, so every entry fits the scratch
  // entry and the chunk and record buffers sized from the layout.
  std::vector<unsigned char> read(numColumns, 0);
  unsigned long length1 = 1;
  for (unsigned long c = 0; c < numColumns; c++) {
    unsigned char width = headerBuffer[kWidthBytes + c];
    if (version == 4 && (c == visitorsColumn || c == hitsColumn)) width = 0;
    bool valid = width == 0 || width == 1 || width == 2 || width == 4 ||
                 (width == 8 && c == bytesColumn);
    if (!valid) {
      RaiseDatabaseCorrupt(ts, fileName, __FILE__, __LINE__);
      return;
    }
    read[c] = width;
    length1 += width;
  }
  if (length1 > 255) {
    RaiseDatabaseCorrupt(ts, fileName, __FILE__, __LINE__);
    return;
  }
  // A slot table in memory no longer matches the layout read.
  if (tableLoaded) {
    FreeTable();
    tableLoaded = false;
  }
  widths = read;
  ComputeLayout();
  ForgetAccessChunks();
  headerLoaded = true;
  headerCurrent = true;
  numEntries = entries;
  numSlots = slots;
  filledSlotsKept_ = false;
  growthThreshold = GrowthThresholdFor(ts, numSlots);
}

void Database::LoadHeaderFromDisk_E(ThreadStruct& ts, FILE* file) {
  if (memoryOnly) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  if (headerLoaded && headerCurrent) return;
  if (!file) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  DatabaseFilesMessage(ts, "{MSG_READING_DATABASE_HEADER}", path);
  if (fseeko(file, 0, SEEK_SET) != 0) {
    Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  int bytesRead = 0;
  bool endOfFile = false;
  ReadHeader_E(ts, file, path, bytesRead, endOfFile);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (endOfFile) {
    RaiseDatabaseCorrupt(ts, path, __FILE__, __LINE__);
    return;
  }
}

void Database::LoadEntriesFromDisk_E(ThreadStruct& ts, FILE* file) {
  if (memoryOnly || !headerLoaded || !file) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  DatabaseFilesMessage(ts, "{MSG_READING_DATABASE}", path);
  uint64_t offset = SlotTableOffset();
  uint64_t wanted = numSlots * entryLength;
  int64_t size = OpenFileSize(file);
  // The slot count comes from the file: check it against the file's size
  // before allocating the table.
  uint64_t available = size < 0 || static_cast<uint64_t>(size) < offset
                           ? 0
                           : static_cast<uint64_t>(size) - offset;
  if (available < wanted || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    RaiseDatabaseCorrupt(ts, path, __FILE__, __LINE__);
    return;
  }
  unsigned char* loaded = static_cast<unsigned char*>(vendrix_malloc_E(
      ts, wanted ? wanted : 1, "reading database entries table", __FILE__, __LINE__));
  if (!loaded) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  uint64_t got = fread(loaded, 1, wanted, file);
  if (got < wanted) {
    vendrix_free(loaded, __FILE__, __LINE__);
    RaiseDatabaseCorrupt(ts, path, __FILE__, __LINE__);
    return;
  }
  CheckEntriesRead_E(ts, loaded, numSlots);
  uint64_t used = 0;
  for (uint64_t k = 0; k < numSlots && !ts.errorFlag; k++) used += loaded[k * entryLength] != 0;
  if (!ts.errorFlag && used != numEntries) RaiseDatabaseCorrupt(ts, path, __FILE__, __LINE__);
  if (ts.errorFlag) {
    vendrix_free(loaded, __FILE__, __LINE__);
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  InstallTable(loaded, wanted);
  uint64_t largest = info_->largestTable.load();
  while (largest < wanted && !info_->largestTable.compare_exchange_weak(largest, wanted)) {
  }
  ForgetAccessChunks();
  tableLoaded = true;
}

void Database::CheckSegmentFile_E(ThreadStruct& ts) {
  const sstring readPath = CurrentReadPath(ts, path);
  FILE* file = fopen(readPath.c_str(), "rb");
  if (!file) {
    if (errno == ENOENT) {
      RaiseDatabaseCorrupt(ts, readPath, __FILE__, __LINE__);
    } else {
      Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(readPath)}, __FILE__, __LINE__);
    }
    return;
  }
  int bytesRead = 0;
  bool endOfFile = false;
  headerCurrent = false;
  ReadHeader_E(ts, file, readPath, bytesRead, endOfFile);
  if (ts.errorFlag || endOfFile) {
    fclose(file);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    } else {
      RaiseDatabaseCorrupt(ts, readPath, __FILE__, __LINE__);
    }
    return;
  }
  const int64_t size = OpenFileSize(file);
  const uint64_t tableEnd = SlotTableOffset() + numSlots * entryLength;
  uint64_t lists = 0;
  bool sound = size >= 0 && static_cast<uint64_t>(size) >= tableEnd &&
               fseeko(file, static_cast<off_t>(tableEnd), SEEK_SET) == 0 &&
               IntegerLists::MeasureFileImage(file, lists) &&
               tableEnd + lists == static_cast<uint64_t>(size);
  fclose(file);
  if (!sound) RaiseDatabaseCorrupt(ts, readPath, __FILE__, __LINE__);
}

void Database::CheckEntriesRead_E(ThreadStruct& ts, const unsigned char* first, uint64_t count) {
  DatabaseInfo& info = Info(ts);
  const std::vector<long>& fields = info.xrefGroups[group]->fields;
  // A field without an item table (a table made apart from any profile)
  // has nothing to check its numbers against.
  std::vector<uint64_t> itemCounts(numFields, UINT64_MAX);
  {
    // Counting threads add items while a consolidating thread reads.
    MutexLockHolder hold(ts, info.itemNumberLock);
    for (unsigned long i = 0; i < numFields && i < fields.size(); i++) {
      long field = fields[i];
      if (field >= 0 && field < static_cast<long>(info.itemNumberTables.size()) &&
          info.itemNumberTables[field]) {
        itemCounts[i] = info.itemNumberTables[field]->itemCount;
      }
    }
  }
  for (uint64_t k = 0; k < count; k++) {
    const unsigned char* entry = first + k * entryLength;
    bool sound = entry[0] <= 1;
    for (unsigned long i = 0; sound && entry[0] == 1 && i < numFields; i++) {
      uint64_t item = 0;
      for (unsigned w = 0; w < widths[i]; w++) {
        item |= static_cast<uint64_t>(entry[offsets[i] + w]) << (8 * w);
      }
      sound = item <= itemCounts[i];
    }
    if (!sound) {
      RaiseDatabaseCorrupt(ts, CurrentReadPath(ts, path), __FILE__, __LINE__);
      return;
    }
  }
}

void Database::WriteHeaderToDisk_E(ThreadStruct& ts, FILE* file, bool append) {
  if (memoryOnly || !file) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  DatabaseFilesMessage(ts, "{MSG_WRITING_DATABASE_HEADER}", path);
  std::fill(headerBuffer.begin(), headerBuffer.end(), 0);
  headerBuffer[kVersionByte] = kSegmentFileVersion;
  headerBuffer[kFieldsByte] = static_cast<unsigned char>(numFields);
  StoreU32(&headerBuffer[kEntriesBytes], numEntries);
  StoreU32(&headerBuffer[kSlotsBytes], numSlots);
  for (unsigned long c = 0; c < numColumns; c++) headerBuffer[kWidthBytes + c] = widths[c];
  // The message is made only for a stream that shows it: headers are written
  // with every dump.
  if (OutputStreamWithVerbose(ts, kOutputDatabaseFiles)) {
    OutputMessage(ts, kOutputDatabaseFiles,
                  sstring("Writing db " + std::to_string(segment) + " header: version=6" +
                          "; num_entries=" + std::to_string(numEntries) +
                          "; num_database_fields=" + std::to_string(numFields) +
                          "; num_slots=" + std::to_string(numSlots) + "\n"));
  }
  if (!append && fseeko(file, 0, SEEK_SET) != 0) {
    Raise_E(ts, "{ERROR_WRITE_SHORT}",
            {Literal(path), Literal("1"), Literal(Number(ferror(file)))}, __FILE__, __LINE__);
    return;
  }
  if (fputc(static_cast<int>(headerLength), file) == EOF) {
    Raise_E(ts, "{ERROR_WRITE_SHORT}",
            {Literal(path), Literal("1"), Literal(Number(ferror(file)))}, __FILE__, __LINE__);
    return;
  }
  if (fwrite(headerBuffer.data(), 1, headerLength, file) != headerLength) {
    Raise_E(ts, "{ERROR_WRITE_SHORT}",
            {Literal(path), Literal(Number(headerLength)), Literal(Number(ferror(file)))},
            __FILE__, __LINE__);
    return;
  }
  headerCurrent = true;
}

void Database::WriteEntriesToDisk_E(ThreadStruct& ts, FILE* file) {
  if (memoryOnly || !tableLoaded || !table || !file) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  DatabaseFilesMessage(ts, "{MSG_WRITING_DATABASE}", path);
  uint64_t size = numSlots * entryLength;
  // Just after the header no seek is made: a seek flushes the header alone
  // and moves the descriptor, where without one the header and the table go
  // to the file in one write.
  const off_t start = static_cast<off_t>(1 + headerLength);
  if ((ftello(file) != start && fseeko(file, start, SEEK_SET) != 0) ||
      fwrite(table, 1, size, file) != size) {
    Raise_E(ts, "{ERROR_WRITE_SHORT}",
            {Literal(path), Literal(Number(size)), Literal(Number(ferror(file)))}, __FILE__,
            __LINE__);
    return;
  }
  uint64_t largest = info_->largestTable.load();
  while (largest < size && !info_->largestTable.compare_exchange_weak(largest, size)) {
  }
  segmentFileExists = true;
}

void Database::Purge_E(ThreadStruct& ts, bool header, bool entries) {
  DatabaseFilesMessage(ts, "{MSG_PURGING_DATABASE_SEGMENT}",
                       Number(static_cast<uint64_t>(segment)));
  if (memoryOnly) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  DatabaseFileWriter writer;
  FILE* file = writer.Open_E(ts, path, ts.config->database_file_permissions);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (header) {
    WriteHeaderToDisk_E(ts, file, false);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (entries) {
    WriteEntriesToDisk_E(ts, file);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  // The visitor-list section is always written (empty without a visitor-id
  // field), so every reader finds it after the slot table.
  visitorLists->WriteToFile_E(ts, file, path);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The file is written from its start in order: the stream's position is its
  // size, which the merge's disk accounting takes instead of a stat.
  const off_t written = ftello(file);
  purgedFileBytes = -1;
  writer.Commit_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  purgedFileBytes = static_cast<int64_t>(written);
  FreeTable();
  visitorLists = std::make_unique<IntegerLists>(ts, false);
  tableLoaded = false;
  ForgetAccessChunks();
}

uint64_t Database::WriteBufferChunk_E(ThreadStruct& ts, FILE* file, const sstring& name,
                                      bool lastChunk) {
  WriteHeaderToDisk_E(ts, file, true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  // The header's length byte and the header.
  uint64_t written = 1 + headerLength;
  if (ts.config->count_visitors) {
    written += visitorLists->WriteToFile_E(ts, file, name);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return written;
    }
    if (!lastChunk) {
      int64_t added = visitorLists->InsertionCount();
      visitorLists = std::make_unique<IntegerLists>(ts, true);
      visitorLists->SetInsertionCount(added);
      nextVisitorList = 1;
    }
  }
  // The records, gathered and written a block at a time, then the end record:
  // slot 0's bytes behind a flag byte of 0.
  const size_t blockBytes = std::max<size_t>(65536, entryLength);
  thread_local std::vector<unsigned char> block;
  block.resize(blockBytes);
  size_t gathered = 0;
  auto writeBlock = [&]() {
    if (gathered == 0 || fwrite(block.data(), 1, gathered, file) == gathered) {
      written += gathered;
      gathered = 0;
      return true;
    }
    Raise_E(ts, "{ERROR_WRITE_SHORT}",
            {Literal(name), Literal(Number(gathered)), Literal(Number(ferror(file)))}, __FILE__,
            __LINE__);
    return false;
  };
  // The chunk holds exactly the entries counted: the scan ends with the last
  // of them (at once for an empty buffer).
  const size_t length = entryLength;
  uint64_t remaining = numEntries;
  if (filledSlotsKept_) {
    // The filled slots from their bits, in the order of the walk below (from
    // the last slot down), each bit cleared as its entry is taken.
    uint64_t* const words = filledSlots_.data();
    for (size_t w = filledSlots_.size(); remaining > 0 && w-- > 0;) {
      uint64_t bits = words[w];
      unsigned char* const first = table + w * 64 * length;
      while (bits != 0 && remaining > 0) {
        const unsigned bit = 63u - static_cast<unsigned>(std::countl_zero(bits));
        unsigned char* const entry = first + bit * length;
        if (gathered + length > blockBytes && !writeBlock()) {
          words[w] = bits;
          numEntries = remaining;
          return written;
        }
        bits ^= uint64_t{1} << bit;
        // Entries are mostly short: copied in line without a call.
        if (length <= 32) {
          CopyShortBytes(block.data() + gathered, entry, length);
        } else {
          std::memcpy(block.data() + gathered, entry, length);
        }
        gathered += length;
        entry[0] = 0;
        remaining--;
      }
      words[w] = bits;
    }
    // Entries left over would have no bit: the walk below takes them, and
    // the bits are not trusted again until the table is emptied anew.
    if (remaining > 0) filledSlotsKept_ = false;
  }
  // Otherwise the slots are walked by pointer with the count kept locally,
  // and slot 0 is the walk's sentinel: its flag byte is set while the walk
  // runs, so that the step over an empty slot tests nothing else, and put
  // back before slot 0 is taken (when it holds an entry) and before any
  // return.
  const unsigned char slotZeroFlag = remaining > 0 ? table[0] : 0;
  bool sentinel = remaining > 0;
  if (sentinel) table[0] = 1;
  auto putBackSlotZero = [&] {
    if (sentinel) table[0] = slotZeroFlag;
    sentinel = false;
  };
  unsigned char* entry = table + numSlots * length;
  while (remaining > 0) {
    do {
      entry -= length;
    } while (entry[0] == 0);
    if (entry == table) {
      putBackSlotZero();
      if (slotZeroFlag == 0) break;
    }
    if (gathered + length > blockBytes && !writeBlock()) {
      putBackSlotZero();
      numEntries = remaining;
      return written;
    }
    std::memcpy(block.data() + gathered, entry, length);
    gathered += length;
    entry[0] = 0;
    remaining--;
    if (entry == table) break;
  }
  putBackSlotZero();
  numEntries = remaining;
  if (gathered + entryLength > blockBytes && !writeBlock()) return written;
  std::memcpy(block.data() + gathered, Slot(0), entryLength);
  block[gathered] = 0;
  gathered += entryLength;
  writeBlock();
  return written;
}

namespace {

// Buffer files kept open between dumps, over all hit buffers of the process,
// and at most so many: a profile of many segments would otherwise hold a
// descriptor for each (beside those a run holds for its commit).
std::atomic<int> keptDumpStreams{0};
constexpr int kMaxKeptDumpStreams = 192;

// For a multi-threaded read: the name of the buffer's own dump file that
// still waits for a merge (the last one listed for its segment whose name is
// the buffer's path and a completed number), taken off the segment's list
// so that no merge takes it while the dump appends to it; the dump lists it
// again when done (FinishBufferDump_E). False when the buffer has no such
// file: a merge took the last one, or it has not dumped yet.
bool TakeBackPendingDumpFile(ThreadStruct& ts, const Database& buffer, sstring& dumpPath) {
  DatabaseState& state = State(ts);
  const std::string prefix = buffer.path.str() + "_cmplt_";
  MutexLockHolder hold(ts, state.consolidationLock);
  const size_t g = buffer.group;
  const size_t s = static_cast<size_t>(buffer.segment);
  if (g >= state.segments.size() || s >= state.segments[g].size()) return false;
  std::vector<sstring>& files = state.segments[g][s]->pendingBufferFiles;
  for (size_t i = files.size(); i-- > 0;) {
    if (files[i].str().compare(0, prefix.size(), prefix) != 0) continue;
    dumpPath = files[i];
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

}  // namespace

bool Database::CloseDumpStream() {
  if (!dumpStream_) return true;
  const bool closed = fclose(dumpStream_) == 0;
  dumpStream_ = nullptr;
  keptDumpStreams--;
  return closed;
}

void Database::DumpBufferToDisk_E(ThreadStruct& ts, bool lastDump) {
  if (!buffer || !tableLoaded) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  // A single-threaded read appends every dump of a segment to one file: the
  // buffer keeps it open for the next dump. A kept file that lost its name
  // was merged and removed since: it is closed (its bytes are in the segment
  // already) and the file made anew. Nothing renames a buffer file, and
  // only this thread appends to it.
  const bool sameFileEachDump = !ts.config->multithread_log_reading;
  // A multi-threaded read merges on other threads: a dump appends to the
  // buffer's numbered file only while no merge has taken it (taken back off
  // the segment's list for the dump), else it makes the next numbered file.
  // A file a merge took is never written again, so a merge reads whole
  // chunks only, and fewer files are made, opened and removed.
  sstring dumpPath;
  const bool appending = !sameFileEachDump && TakeBackPendingDumpFile(ts, *this, dumpPath);
  if (!appending) dumpPath = BufferDumpPath(ts, *this);
  // The kept stream's file is known to exist while it has a name; one that
  // lost it was merged and removed, and is made anew at once, without first
  // trying to open it.
  FILE* file = nullptr;
  bool removed = false;
  if (dumpStream_) {
    struct stat st;
    if (sameFileEachDump && fstat(fileno(dumpStream_), &st) == 0 && st.st_nlink > 0) {
      file = dumpStream_;
      dumpStream_ = nullptr;
      keptDumpStreams--;
    } else {
      removed = sameFileEachDump;
      CloseDumpStream();
    }
  }
  if (!file) {
    // The file of a single-threaded read nearly always exists already: it is
    // opened as it is, and made (as OpenFileWithMode_E makes it) only when
    // missing, one open instead of a refused exclusive create and an open.
    // A multi-threaded read's file taken back exists (only the merge that
    // takes it removes it); a new numbered one is made at once.
    int fd = -1;
    if ((sameFileEachDump && !removed) || appending) {
      fd = open(dumpPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0 && (appending || errno != ENOENT)) {
        Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(dumpPath)}, __FILE__, __LINE__);
        return;
      }
    }
    if (fd < 0) {
      fd = OpenFileWithMode_E(ts, dumpPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC,
                              ts.config->database_file_permissions);
    }
    if (ts.errorFlag) {
      ResetErrorStream(ts);
      Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(dumpPath)}, __FILE__, __LINE__);
      return;
    }
    file = fdopen(fd, "ab");
    if (!file) {
      close(fd);
      Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(dumpPath)}, __FILE__, __LINE__);
      return;
    }
  }
  const uint64_t written = numEntries * entryLength;
  // Only this thread appends to the file: what the chunk put in the stream is
  // what the file grows by once the stream is flushed.
  const uint64_t chunkBytes = WriteBufferChunk_E(ts, file, dumpPath, lastDump);
  if (ts.errorFlag) {
    fclose(file);
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  uint64_t& held = DatabaseThread(ts).heldEntryBytes;
  held -= std::min(held, written);
  if (sameFileEachDump && !lastDump && keptDumpStreams.load() < kMaxKeptDumpStreams) {
    // Flushed, checked as a close checks it, and kept.
    if (fflush(file) != 0 || ferror(file)) {
      const int saved = errno;
      fclose(file);
      Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(dumpPath), Literal(std::strerror(saved))},
              __FILE__, __LINE__);
      return;
    }
    dumpStream_ = file;
    keptDumpStreams++;
  } else {
    CloseFile_E(ts, file, dumpPath.c_str());
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  const auto grown = static_cast<int64_t>(chunkBytes);
  FinishBufferDump_E(ts, *this, dumpPath, grown, !lastDump);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

// ---- Diagnostics ----

uint64_t Database::CheckNumEntries_E(ThreadStruct& ts, bool report) {
  uint64_t count = 0;
  if (table) {
    for (uint64_t k = 0; k < numSlots; k++) count += Slot(k)[0] != 0;
  }
  if (report && count != numEntries) {
    OutputMessage(ts, kOutputErrors,
                  sstring("ERROR:\n  num_entries=" + std::to_string(numEntries) +
                          " \n  actualNumEntries=" + std::to_string(count) + "\n"));
    RaiseInternalError(ts, __FILE__, __LINE__);
  }
  return count;
}

void Database::DumpStructure(std::ostream& os) const {
  os << "Database " << segment << " structure (offsets (bytes)): ";
  for (unsigned long c = 0; c < numColumns; c++) {
    os << static_cast<int>(offsets[c]) << " (" << static_cast<int>(widths[c]) << ")  ";
  }
  os << "\n  new total bytes: " << entryLength << "\n  new field maxes: ";
  for (unsigned long i = 0; i < numFields; i++) os << itemMaxes[i] << " ";
  os << "; " << hitsMax << " " << pageViewsMax << " " << bytesMax << " " << visitorsMax << "\n";
  os << "  num_entries: " << numEntries << "; num_slots: " << numSlots << "\n";
}

void Database::DumpEntries_E(ThreadStruct& ts, std::ostream& os) {
  os << "Dumping database " << segment << "\n";
  if (!table) return;
  for (uint64_t k = 0; k < numSlots; k++) {
    const unsigned char* entry = Slot(k);
    if (entry[0] == 0) continue;
    os << "  slot " << k << ": (";
    for (unsigned long i = 0; i < numFields; i++) os << GetEntryColumn_E(ts, entry, i) << " ";
    os << "; " << GetEntryColumn_E(ts, entry, hitsColumn) << ", "
       << GetEntryColumn_E(ts, entry, pageViewsColumn) << ", "
       << GetEntryColumnDouble_E(ts, entry, bytesColumn) << ", "
       << GetEntryColumn_E(ts, entry, visitorsColumn) << ")\n";
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

void Database::DumpEntry_E(ThreadStruct& ts, const unsigned char* entry) {
  std::string text = "(";
  for (unsigned long i = 0; i < numFields; i++) {
    text += std::to_string(GetEntryColumn_E(ts, entry, i)) + " ";
  }
  text += "; h:" + std::to_string(GetEntryColumn_E(ts, entry, hitsColumn)) +
          ", pv:" + std::to_string(GetEntryColumn_E(ts, entry, pageViewsColumn)) +
          ", b:" + std::to_string(GetEntryColumnDouble_E(ts, entry, bytesColumn)) +
          ", v:" + std::to_string(GetEntryColumn_E(ts, entry, visitorsColumn)) +
          ", vi:" + std::to_string(GetEntryColumn_E(ts, entry, visitorListColumn)) + ")";
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  OutputMessage(ts, kOutputAlways, sstring(std::move(text)));
}

// ---- Buffer files ----

BufferFileReader::BufferFileReader(ThreadStruct& ts, Database& layout, FILE* file,
                                   const sstring& path, bool withVisitorLists)
    : layout_(layout),
      file_(file),
      path_(path),
      withVisitorLists_(withVisitorLists),
      lists_(ts, false) {}

bool BufferFileReader::NextChunk_E(ThreadStruct& ts) {
  int bytesRead = 0;
  bool endOfFile = false;
  layout_.headerCurrent = false;
  layout_.ReadHeader_E(ts, file_, path_, bytesRead, endOfFile);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (endOfFile) return false;
  if (withVisitorLists_) {
    lists_.ReadFromFile_E(ts, file_, path_);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
  }
  held_ = 0;
  next_ = 0;
  expected_ = layout_.numEntries;
  seen_ = 0;
  return true;
}

const unsigned char* BufferFileReader::NextRecordSlow_E(ThreadStruct& ts) {
  const size_t length = layout_.entryLength;
  if (held_ == next_) {
    // The chunk's records not read yet, its end record included; a block
    // holds at most 64 KiB of them.
    uint64_t left = expected_ >= seen_ ? expected_ - seen_ + 1 : 1;
    size_t records = std::max<size_t>(1, 65536 / std::max<size_t>(length, 1));
    if (left < records) records = static_cast<size_t>(left);
    if (block_.size() < records * length) block_.resize(records * length);
    held_ = fread(block_.data(), 1, records * length, file_);
    next_ = 0;
  }
  const unsigned char* record = block_.data() + next_;
  bool whole = held_ - next_ >= length;
  bool ended = whole && record[0] == 0;
  bool damaged = !whole || (ended && seen_ != expected_) || (!ended && seen_ >= expected_);
  if (damaged) {
    RaiseDatabaseCorrupt(ts, path_, __FILE__, __LINE__);
    return nullptr;
  }
  next_ += length;
  if (ended) return nullptr;
  seen_++;
  return record;
}

char* GetHitsDirectory_E(ThreadStruct& ts, long group) {
  DatabaseInfo& info = Info(ts);
  sstring current = info.databaseDirectory + "hits_xrefgroup" +
                    Number(static_cast<uint64_t>(group));
  if (info.hitsDirectoryCurrentForm || FileExists(ts, current.c_str())) {
    info.hitsDirectoryCurrentForm = true;
    return CopyToTempString_E(ts, current.c_str());
  }
  sstring older = info.databaseDirectory + "hits_by_" + MakeSafeFilename(DatabaseFieldName(ts, 0));
  if (group != 0) older = older + "_grp_" + Number(static_cast<uint64_t>(group));
  if (info.hitsDirectoryOlderForm || FileExists(ts, older.c_str())) {
    info.hitsDirectoryOlderForm = true;
    return CopyToTempString_E(ts, older.c_str());
  }
  info.hitsDirectoryCurrentForm = true;
  return CopyToTempString_E(ts, current.c_str());
}
