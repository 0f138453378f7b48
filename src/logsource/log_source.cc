#include "logsource/log_source.h"

#include <regex.h>

#include <algorithm>
#include <bit>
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

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VENDRIX_BLOCK_SCAN_AVX2 1
#endif

namespace {

// Skipping reads through one buffer in steps of this many bytes.
constexpr uint64_t kSkipChunk = 100000;

sstring Decimal(uint64_t value) { return sstring(std::to_string(value)); }

sstring QuoteForList(const sstring& fileName) {
  std::string name(fileName.view());
  std::replace(name.begin(), name.end(), '"', '_');
  return sstring(std::move(name));
}

// Replaces the NULs of the count bytes at data by "@".
void ReplaceNuls(char* data, uint64_t count) {
  for (char* p = data; (p = static_cast<char*>(std::memchr(p, '\0', data + count - p)));) {
    *p++ = '@';
  }
}

// The offset of the first c of the count bytes at data (count when none).
uint64_t FirstOf(const char* data, uint64_t count, char c) {
  const void* found = std::memchr(data, c, count);
  return found ? static_cast<uint64_t>(static_cast<const char*>(found) - data) : count;
}

// Replaces the NULs of the count bytes at data by "@" and returns the offset
// of their first "%" (count when none).
uint64_t ReplaceNulsFindPercent(char* data, uint64_t count) {
  ReplaceNuls(data, count);
  return FirstOf(data, count, '%');
}

#if defined(VENDRIX_BLOCK_SCAN_AVX2)
[[gnu::target("avx2")]] inline __m256i Load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Zero in the lanes of the 32 bytes at `at` that are NUL or equal to a byte
// of percentKey or carriageReturnKey (the lesser of a byte and its xors with
// the keys). A key byte of zero adds nothing: the pass sets it once its byte
// has been found.
template <bool kCarriageReturns>
[[gnu::target("avx2")]] inline __m256i MarkedLanes(const char* at, __m256i percentKey,
                                                   __m256i carriageReturnKey) {
  const __m256i v = Load32(at);
  __m256i marked = _mm256_min_epu8(v, _mm256_xor_si256(v, percentKey));
  if constexpr (kCarriageReturns) {
    marked = _mm256_min_epu8(marked, _mm256_xor_si256(v, carriageReturnKey));
  }
  return marked;
}

// The NULs of the 32 bytes at `at` become "@"; returns the offset from data
// of their first kKey, or none.
template <char kKey>
[[gnu::target("avx2")]] inline uint64_t SettleNulsAndKey(char* data, char* at, uint64_t none) {
  const __m256i v = Load32(at);
  for (unsigned nul = static_cast<unsigned>(
           _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
       nul != 0; nul &= nul - 1) {
    at[std::countr_zero(nul)] = '@';
  }
  const unsigned key = static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(kKey))));
  return key ? static_cast<uint64_t>(at - data) + std::countr_zero(key) : none;
}

// Replaces the NULs of the count bytes at data by "@" and returns the offset
// of their first kKey (count when none), in 32-byte steps, 256 bytes at a
// time where they hold neither.
template <char kKey>
[[gnu::target("avx2")]] uint64_t ReplaceNulsFindAvx2(char* data, uint64_t count) {
  if (count < 32) {
    ReplaceNuls(data, count);
    return FirstOf(data, count, kKey);
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i key = _mm256_set1_epi8(kKey);
  uint64_t i = 0;
  for (; i + 256 <= count; i += 256) {
    const char* const at = data + i;
    const __m256i low = _mm256_min_epu8(
        _mm256_min_epu8(MarkedLanes<false>(at, key, zero), MarkedLanes<false>(at + 32, key, zero)),
        _mm256_min_epu8(MarkedLanes<false>(at + 64, key, zero),
                        MarkedLanes<false>(at + 96, key, zero)));
    const __m256i high = _mm256_min_epu8(_mm256_min_epu8(MarkedLanes<false>(at + 128, key, zero),
                                                         MarkedLanes<false>(at + 160, key, zero)),
                                         _mm256_min_epu8(MarkedLanes<false>(at + 192, key, zero),
                                                         MarkedLanes<false>(at + 224, key, zero)));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(low, high), zero)) == 0) continue;
    break;
  }
  for (; i + 32 <= count; i += 32) {
    const uint64_t found = SettleNulsAndKey<kKey>(data, data + i, count);
    if (found != count) {
      ReplaceNuls(data + i + 32, count - i - 32);
      return found;
    }
  }
  return i < count ? SettleNulsAndKey<kKey>(data, data + count - 32, count) : count;
}

// What the block pass has found so far: the first "%" and the first
// carriage return (count: none yet), and the keys still searched for.
struct BlockScan {
  uint64_t count;
  uint64_t percent;
  uint64_t carriageReturn;
  __m256i percentKey;
  __m256i carriageReturnKey;
};

// Where found is still none (count), the place of the first byte b among the
// 32 at v (data + i), if there is one; its key is then cleared so that the
// wide steps no longer mark it.
[[gnu::target("avx2")]] inline void NoteFirst(__m256i v, char b, uint64_t i, uint64_t count,
                                              uint64_t& found, __m256i& key) {
  if (found != count) return;
  const unsigned hits = static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(b))));
  if (hits) {
    found = i + std::countr_zero(hits);
    key = _mm256_setzero_si256();
  }
}

// The NULs of the 32 bytes at data + i become "@", and the first "%" and
// carriage return among them are noted where none was found before. True
// when nothing but NULs is left to look for.
template <bool kCarriageReturns>
[[gnu::target("avx2")]] inline bool Settle32(char* data, uint64_t i, BlockScan& scan) {
  char* const at = data + i;
  const __m256i v = Load32(at);
  for (unsigned nul = static_cast<unsigned>(
           _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
       nul != 0; nul &= nul - 1) {
    at[std::countr_zero(nul)] = '@';
  }
  NoteFirst(v, '%', i, scan.count, scan.percent, scan.percentKey);
  if constexpr (kCarriageReturns) {
    NoteFirst(v, '\r', i, scan.count, scan.carriageReturn, scan.carriageReturnKey);
    return scan.percent != scan.count || scan.carriageReturn != scan.count;
  }
  return scan.percent != scan.count;
}

// ReplaceNulsFindPercent (and, with kCarriageReturns, the search for the
// first carriage return) in one pass of 32-byte steps, for processors that
// have them: the log's bytes are read once for every question. Most blocks
// hold none of the bytes, and 512 bytes at a time ask only that. Returns the
// first "%"; carriageReturn is set when kCarriageReturns.
template <bool kCarriageReturns>
[[gnu::target("avx2")]] uint64_t ScanBlockAvx2(char* data, uint64_t count,
                                               uint64_t& carriageReturn) {
  if (count < 32) {
    if constexpr (kCarriageReturns) carriageReturn = FirstOf(data, count, '\r');
    return ReplaceNulsFindPercent(data, count);
  }
  BlockScan scan{count, count, count, _mm256_set1_epi8('%'), _mm256_set1_epi8('\r')};
  auto done = [&](uint64_t i) {
    // One of the bytes is found in the 32 bytes at data + i: the rest is
    // searched for the other alone.
    char* const rest = data + i + 32;
    const uint64_t left = count - i - 32;
    if constexpr (kCarriageReturns) {
      if (scan.carriageReturn == count) {
        scan.carriageReturn = i + 32 + ReplaceNulsFindAvx2<'\r'>(rest, left);
      } else if (scan.percent == count) {
        scan.percent = i + 32 + ReplaceNulsFindAvx2<'%'>(rest, left);
      } else {
        ReplaceNuls(rest, left);
      }
      carriageReturn = scan.carriageReturn;
    } else {
      ReplaceNuls(rest, left);
    }
    return scan.percent;
  };
  const __m256i zero = _mm256_setzero_si256();
  // The least of the marked lanes of the 256 bytes at `at`.
  auto marked256 = [&](const char* at) __attribute__((always_inline, target("avx2"))) {
    const __m256i pk = scan.percentKey;
    const __m256i ck = scan.carriageReturnKey;
    const __m256i low = _mm256_min_epu8(
        _mm256_min_epu8(MarkedLanes<kCarriageReturns>(at, pk, ck),
                        MarkedLanes<kCarriageReturns>(at + 32, pk, ck)),
        _mm256_min_epu8(MarkedLanes<kCarriageReturns>(at + 64, pk, ck),
                        MarkedLanes<kCarriageReturns>(at + 96, pk, ck)));
    const __m256i high = _mm256_min_epu8(
        _mm256_min_epu8(MarkedLanes<kCarriageReturns>(at + 128, pk, ck),
                        MarkedLanes<kCarriageReturns>(at + 160, pk, ck)),
        _mm256_min_epu8(MarkedLanes<kCarriageReturns>(at + 192, pk, ck),
                        MarkedLanes<kCarriageReturns>(at + 224, pk, ck)));
    return _mm256_min_epu8(low, high);
  };
  uint64_t i = 0;
  // 512 bytes a test, then 256.
  for (; i + 512 <= count; i += 512) {
    const __m256i least = _mm256_min_epu8(marked256(data + i), marked256(data + i + 256));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, zero)) == 0) continue;
    for (uint64_t step = 0; step < 512; step += 32) {
      if (Settle32<kCarriageReturns>(data, i + step, scan)) return done(i + step);
    }
  }
  for (; i + 256 <= count; i += 256) {
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(marked256(data + i), zero)) == 0) continue;
    for (uint64_t step = 0; step < 256; step += 32) {
      if (Settle32<kCarriageReturns>(data, i + step, scan)) return done(i + step);
    }
  }
  for (; i + 32 <= count; i += 32) {
    if (Settle32<kCarriageReturns>(data, i, scan)) return done(i);
  }
  // The last bytes: the 32 before the end, some of them looked at already
  // (they hold no NUL now, nor a byte still searched for).
  if (i < count) Settle32<kCarriageReturns>(data, count - 32, scan);
  if constexpr (kCarriageReturns) carriageReturn = scan.carriageReturn;
  return scan.percent;
}

const bool kBlockScanAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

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
  carriageReturnInBlock = kPercentUnknown;
#if defined(VENDRIX_BLOCK_SCAN_AVX2)
  if (!kBlockScanAvx2) {
    percentInBlock = ReplaceNulsFindPercent(buffer, count);
    if (findCarriageReturns) carriageReturnInBlock = FirstOf(buffer, count, '\r');
  } else if (findCarriageReturns) {
    percentInBlock = ScanBlockAvx2<true>(buffer, count, carriageReturnInBlock);
  } else {
    uint64_t unused = 0;
    percentInBlock = ScanBlockAvx2<false>(buffer, count, unused);
  }
#else
  percentInBlock = ReplaceNulsFindPercent(buffer, count);
  if (findCarriageReturns) carriageReturnInBlock = FirstOf(buffer, count, '\r');
#endif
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
        // What is left of the block is not what was scanned.
        percentInBlock = kPercentUnknown;
        carriageReturnInBlock = kPercentUnknown;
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
