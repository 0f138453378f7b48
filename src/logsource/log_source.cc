#include "logsource/log_source.h"

#include <regex.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

#include "runtime/config_struct.h"
#include "logsource/log_source_info.h"
#include "logsource/multiple_log_source.h"
#include "logsource/seen_data.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/scan_log_info.h"
#include "runtime/output.h"
#include "runtime/pithreads.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"

namespace {

// Skipping reads through one buffer in steps of this many bytes.
constexpr uint64_t kSkipChunk = 100000;

sstring Decimal(uint64_t value) { return sstring(std::to_string(value)); }

sstring QuoteForList(const sstring& fileName) {
  std::string name(fileName.view());
  std::replace(name.begin(), name.end(), '"', '_');
  return sstring(std::move(name));
}

}  // namespace

void BeginNewFile(LogSourceReadState& readState) {
  readState.position = 0;
  readState.firstRead = true;
  readState.checkSeenData = true;
  readState.fileSerial++;
}

LogSource::LogSource(ThreadStruct& ts) : threadContext(&ts) {}

LogSource::~LogSource() = default;

void LogSource::Trace(const sstring& message) {
  std::ostream* os = OutputStreamWithVerbose(*threadContext, kOutputLogSources);
  if (!os) return;
  WriteOutputPrefix(*threadContext, *os);
  *os << message << '\n' << '\0' << std::flush;
}

uint64_t LogSource::ReadBlock_E(LogSourceReadState& state, char* buffer, uint64_t size) {
  ThreadStruct& ts = *threadContext;
  bool held = hasHeldByte;
  if (finished && !held) return 0;
  char* destination = buffer;
  if (held) {
    buffer[0] = heldByte;
    destination = buffer + 1;
  }
  uint64_t n = 0;
  if (!finished && size > 0) {
    n = ReadRawData_E(state, destination, size);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
  }
  uint64_t count;
  if (n == 0) {
    if (skipping) return 0;
    count = held ? 1 : 0;
    hasHeldByte = false;
  } else {
    count = n + (held ? 1 : 0);
    if (n < size) {
      hasHeldByte = false;
    } else {
      count--;
      heldByte = buffer[count];
      hasHeldByte = true;
    }
  }
  for (char* p = buffer; (p = static_cast<char*>(std::memchr(p, '\0', buffer + count - p)));) {
    *p++ = '@';
  }
  if (std::ostream* os = OutputStreamWithVerbose(ts, kOutputLogSources)) {
    WriteOutputPrefix(ts, *os);
    *os << "Read " << count << " bytes of data from log source\n" << '\0' << std::flush;
  }
  return count;
}

uint64_t LogSource::Read_E(char* buffer, uint64_t size) {
  ThreadStruct& ts = *threadContext;
  LogSourceReadState& state = readState;
  for (;;) {
    uint64_t oldPosition = state.position;
    uint64_t serialBefore = state.fileSerial;
    bool heldInFront = hasHeldByte;
    uint64_t count = ReadBlock_E(state, buffer, size);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
    // When a new file began during this read, a held byte in front of its
    // bytes is the last byte of the file before: it counts there.
    uint64_t prefix = (count > 0 && heldInFront && state.fileSerial != serialBefore) ? 1 : 0;

    if (count > 0 && state.firstRead && !state.checksum.empty()) {
      UpdateSeenInfo(ts, state.checksum, state.checksumSize, oldPosition + prefix);
      state.checksum = sstring();
    }
    state.position += count - prefix;
    if (count < size) UpdateSeenInfo(ts, state.checksum, state.checksumSize, state.position);
    SeenDataTable(ts);

    if (count > prefix && state.checkSeenData) {
      uint64_t skip = 0;
      uint64_t keepFrom = 0;
      if (MatchSeenData(buffer + prefix, count - prefix, skip, keepFrom)) {
        state.firstRead = false;
        state.checkSeenData = true;
        if (skip > 0) {
          Trace("Skipping " + Decimal(skip) + " bytes of this log data");
          uint64_t skipped = SkipData_E(state, skip);
          if (ts.errorFlag) {
            RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
            return 0;
          }
          state.position += skipped;
          if (prefix > 0) return prefix;
          continue;
        }
        uint64_t kept = count - prefix - keepFrom;
        std::memmove(buffer + prefix, buffer + prefix + keepFrom, kept);
        count = prefix + kept;
        if (count == 0) continue;
        return count;
      }
    }
    if (count > prefix) state.firstRead = false;
    return count;
  }
}

bool LogSource::MatchSeenData(char* block, uint64_t count, uint64_t& skip, uint64_t& keepFrom) {
  ThreadStruct& ts = *threadContext;
  LogSourceReadState& state = readState;
  std::ostream* os = OutputStreamWithVerbose(ts, kOutputLogSources);
  std::map<uint64_t, sstring> digests;  // by size: each digest once per block
  auto digestOf = [&](uint64_t bytes) -> const sstring& {
    auto it = digests.find(bytes);
    if (it == digests.end()) it = digests.emplace(bytes, SeenDataDigest(block, bytes)).first;
    return it->second;
  };
  for (const SeenDataRecord& record : SeenDataTable(ts)) {
    if (os) {
      WriteOutputPrefix(ts, *os);
      *os << "Checking this log data against checksum " << record.checksum << ", size "
          << record.checksumSize << "\n"
          << '\0' << std::flush;
    }
    // A record of size 0 would match every block; only a damaged file has one.
    if (record.checksumSize == 0 || count < record.checksumSize) continue;
    const sstring& digest = digestOf(record.checksumSize);
    if (os) {
      WriteOutputPrefix(ts, *os);
      *os << "Got checksum of first " << record.checksumSize << " bytes: " << digest << "\n"
          << '\0' << std::flush;
    }
    if (digest == record.checksum) {
      if (state.firstRead || state.checksum.empty()) {
        state.checksum = digest;
        state.checksumSize = record.checksumSize;
      }
      // Without skipping the file keeps this record, which gets the new
      // position at its end; a second record of the same file would hold a
      // stale position that a later update trusts.
      if (!state.skipSeenData) {
        state.checkSeenData = false;
        return false;
      }
      if (os) {
        WriteOutputPrefix(ts, *os);
        *os << "We've seen this log data before; we're already processed " << record.position
            << " of it\n"
            << '\0' << std::flush;
      }
      if (count < record.position) {
        skip = record.position - count;
        keepFrom = count;
      } else {
        skip = 0;
        keepFrom = record.position;
      }
      return true;
    }
  }
  if (state.firstRead) {
    uint64_t bytes = std::min(count, kSeenDataChecksumBytes);
    state.checksum = digestOf(bytes);
    state.checksumSize = bytes;
  }
  state.checkSeenData = false;
  return false;
}

uint64_t LogSource::SkipData_E(LogSourceReadState& state, uint64_t count) {
  ThreadStruct& ts = *threadContext;
  Trace("Skipping " + Decimal(count) + " bytes of previously-seen log data");
  uint64_t done = 0;
  // The held byte is the first byte after the block just delivered.
  if (count > 0 && hasHeldByte) {
    hasHeldByte = false;
    done = 1;
  }
  if (done < count && !finished) {
    std::string buffer(kSkipChunk + 1, '\0');
    skipping = true;
    while (done < count) {
      uint64_t n = ReadRawData_E(state, buffer.data(), std::min(count - done, kSkipChunk));
      if (ts.errorFlag) {
        skipping = false;
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return done;
      }
      if (n == 0) break;
      done += n;
    }
    skipping = false;
  }
  return done;
}

uint64_t FileSequenceSource::ReadRawData_E(LogSourceReadState& state, char* buffer,
                                           uint64_t size) {
  ThreadStruct& ts = *threadContext;
  for (;;) {
    if (FileIsOpen()) {
      if (!fileEnded_) {
        uint64_t n = ReadOpenFile_E(buffer, size);
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return 0;
        }
        if (n > 0) {
          lineEnd_.Note(buffer, n);
          return n;
        }
        fileEnded_ = true;
        n = lineEnd_.Finish(buffer);
        if (n > 0) return n;
      }
      // A skip stays within its file.
      if (skipping) return 0;
      EndFile_E();
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return 0;
      }
    }
    if (skipping) return 0;
    if (!OpenNextFile_E(state)) {
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
    if (ScanLogInfo* scan = ts.globals->scanLogInfo) {
      // The list is shown on a page: the names go in escaped.
      char* name = EscapeStringForHTML_E(ts, GetCurrentFilename().c_str());
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return 0;
      }
      scan->AddFile(name);
    }
  }
}

LogSource* GetLogSource_E(ThreadStruct& ts, bool skipSeenData) {
  std::vector<LogSourceInfo*>& infos = ts.config->logSources;
  if (infos.empty()) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return nullptr;
  }
  if (infos.size() == 1) {
    LogSource* source = infos[0]->GetLogSource_E(ts, skipSeenData);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return nullptr;
    }
    return source;
  }
  std::vector<LogSource*> members;
  for (LogSourceInfo* info : infos) {
    LogSource* member = info->GetLogSource_E(ts, skipSeenData);
    if (ts.errorFlag) {
      for (LogSource* made : members) delete made;
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return nullptr;
    }
    members.push_back(member);
  }
  return new MultipleLogSource(ts, std::move(members), skipSeenData);
}

sstring& LogSourceDatabaseDirectory(ThreadStruct& ts) {
  return ts.globals->databaseInfo->databaseDirectory;
}

sstring& ProcessedFilenamesText(ThreadStruct& ts) {
  return ts.globals->databaseInfo->processedFilenames;
}

bool AlreadyProcessedFile(ThreadStruct& ts, const sstring& fileName) {
  MutexLockHolder hold(ts, ts.globals->databaseInfo->processedFilenamesLock);
  const sstring& list = ProcessedFilenamesText(ts);
  sstring name = QuoteForList(fileName);
  static const char* const kSeparators[] = {"&|&", "|!|"};
  for (const char* before : kSeparators) {
    for (const char* after : kSeparators) {
      if (list.contains(sstring(before) + name + after)) return true;
    }
  }
  return false;
}

void ProcessingFile(ThreadStruct& ts, const sstring& fileName) {
  // The database's info file may be written by a consolidating thread now.
  MutexLockHolder hold(ts, ts.globals->databaseInfo->processedFilenamesLock);
  sstring& list = ProcessedFilenamesText(ts);
  if (list.empty()) list = "|!|";
  list.Append(QuoteForList(fileName).view());
  list.Append("|!|");
}

void CheckGlobalDateFilenameRegexp_E(ThreadStruct& ts, const sstring& fileName) {
  GlobalsStruct& globals = *ts.globals;
  if (!globals.globalDateFilenameRegexp) return;
  regmatch_t matches[2];
  int result;
  {
    MutexLockHolder hold(ts, regexpLock);
    result = regexec(globals.globalDateFilenameRegexp, fileName.c_str(), 2, matches, 0);
  }
  if (result != 0) return;
  if (matches[1].rm_so < 0) {
    globals.globalDate = sstring();
  } else {
    globals.globalDate = fileName.substr(
        static_cast<unsigned long>(matches[1].rm_so),
        static_cast<unsigned long>(matches[1].rm_eo - matches[1].rm_so));
  }
}
