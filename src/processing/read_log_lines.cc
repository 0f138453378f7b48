// The reader loop: cuts the bytes of a log source into lines, recognises
// format header and comment lines, applies the skipping options and hands
// every other line on as a log entry.
#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/config_struct.h"
#include "config/option_registry.h"
#include "database/write_database.h"
#include "logformat/log_entry.h"
#include "logformat/log_file_format.h"
#include "logformat/log_formats.h"
#include "logsource/log_source.h"
#include "processing/dns_lookups.h"
#include "processing/pipeline.h"
#include "processing/process_entry.h"
#include "processing/progress.h"
#include "processing/read_log.h"
#include "processing/read_log_internal.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/regex_wrapper.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VENDRIX_LINE_END_AVX2 1
#endif

namespace {

// Writes an expanded message followed by the line to an output class; PARAMs
// are set by the caller only when the class is enabled.
void TraceLine(ThreadStruct& ts, uint32_t type, const char* message, std::string_view line) {
  const char* text = ProcessDocPage_E(ts, message);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::string out(text);
  out.append(line);
  out.push_back('\n');
  OutputMessage(ts, type, sstring(out));
}

void SetNumberParams_E(ThreadStruct& ts, uint64_t first, long second) {
  SetLanguageModuleLocalVariable_E(ts, "PARAM1", sstring(std::to_string(first)));
  SetLanguageModuleLocalVariable_E(ts, "PARAM2", sstring(std::to_string(second)));
  SetLanguageModuleLocalVariable_E(ts, "PARAM3", "");
}

bool StartsWith(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && line.compare(0, prefix.size(), prefix) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first line feed, carriage return or NUL in [from, to), or null: one
// pass, sixteen bytes a step (sixty-four while none is near) where the
// instruction set has it. A step first asks whether any byte is at most
// '\r' (a tab, say, or a line end); only then are the three picked out.
char* FindLineEnd(char* from, char* to) {
  char* p = from;
#if defined(__SSE2__)
  if (to - from >= 16) {
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    auto load = [](const char* at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    auto ends = [&](const char* at) -> unsigned {
      const __m128i v = load(at);
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, carriageReturn), v)) == 0) return 0;
      const __m128i found = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, lineFeed), _mm_cmpeq_epi8(v, carriageReturn)),
          _mm_cmpeq_epi8(v, nul));
      return static_cast<unsigned>(_mm_movemask_epi8(found));
    };
    size_t left = static_cast<size_t>(to - p);
    // Four steps at once while sixty-four bytes are left: the smallest byte
    // of the 64 tells whether any is at most '\r'.
    while (left >= 64) {
      const __m128i low = _mm_min_epu8(_mm_min_epu8(load(p), load(p + 16)),
                                       _mm_min_epu8(load(p + 32), load(p + 48)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(low, carriageReturn), low)) != 0) {
        for (int step = 0; step < 64; step += 16) {
          if (const unsigned found = ends(p + step)) return p + step + std::countr_zero(found);
        }
      }
      p += 64;
      left -= 64;
    }
    while (left >= 16) {
      if (const unsigned found = ends(p)) return p + std::countr_zero(found);
      p += 16;
      left -= 16;
    }
    if (left == 0) return nullptr;
    // The last bytes: the sixteen before to, some of them looked at already.
    char* const last = to - 16;
    const unsigned found = ends(last) >> (p - last);
    return found ? p + std::countr_zero(found) : nullptr;
  }
#endif
  for (; p < to; p++) {
    if (*p == '\n' || *p == '\r' || *p == '\0') return p;
  }
  return nullptr;
}

#if defined(VENDRIX_LINE_END_AVX2)
// '\r' in 32 lanes, for FindLineEndAvx2's compares: a load of them is one
// instruction, where the broadcast of a constant the compiler makes at the
// start of each search is three (and is made again on the way). Not const,
// and its address handed to an empty asm at start-up (kLineEndAvx2), so that
// the compiler does not take it for a constant and broadcast again. Nothing
// writes it.
struct alignas(32) CarriageReturnLanes {
  char lane[32];
};
constexpr CarriageReturnLanes MakeCarriageReturnLanes() {
  CarriageReturnLanes lanes{};
  for (char& c : lanes.lane) c = '\r';
  return lanes;
}
constinit CarriageReturnLanes carriageReturnLanes = MakeCarriageReturnLanes();

// FindLineEnd with 32-byte steps, for processors that have them (the
// build's instruction set need not): the same answer, about half the
// instructions over a log line. Needs at least 32 bytes in [from, to), or
// none (it then finds nothing). kCopy: every 32 bytes looked at are also
// stored at copy, at their offset from from (one store for each load, where
// a copy of the line once its end is known would read it again): the bytes
// up to the line end found are then at copy. copy must have room for
// to - from bytes.
template <bool kCopy>
[[gnu::target("avx2")]] char* FindLineEndAvx2(char* from, char* to, char* copy) {
  const __m256i carriageReturn = _mm256_load_si256(
      reinterpret_cast<const __m256i*>(carriageReturnLanes.lane));
  char* p = from;
  size_t left = static_cast<size_t>(to - p);
  // Where the copy of the byte at p goes: p + toCopy.
  const ptrdiff_t toCopy = kCopy ? copy - from : 0;
  uint64_t marks = 0;
  size_t step = 0;
  // The bytes at most '\r' (a tab, say, or a line end) are marked; only
  // they are then looked at one by one.
  auto lowMarks = [&](__m256i v) __attribute__((always_inline, target("avx2"))) {
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, carriageReturn), v)));
  };
  // The first line end among the marked bytes from at, or null.
  auto endAmong = [](char* at, uint64_t marked) __attribute__((always_inline))->char* {
    for (; marked != 0; marked &= marked - 1) {
      char* const q = at + std::countr_zero(marked);
      if (*q == '\n' || *q == '\r' || *q == '\0') return q;
    }
    return nullptr;
  };
  while (true) {
    // Most log lines are longer than 128 bytes: a run of 128 bytes with no
    // byte at most '\r' is passed over with one test, and only one that
    // holds some is looked at 64 bytes at a time.
    if (left >= 128) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96));
      if constexpr (kCopy) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + toCopy), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + toCopy + 32), b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + toCopy + 64), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + toCopy + 96), d);
      }
      const __m256i front = _mm256_min_epu8(a, b);
      const __m256i back = _mm256_min_epu8(c, d);
      const __m256i least = _mm256_min_epu8(front, back);
      if (lowMarks(least) == 0) {
        p += 128;
        left -= 128;
        continue;
      }
      if (lowMarks(front) != 0) {
        if (char* const q = endAmong(p, lowMarks(a) | uint64_t{lowMarks(b)} << 32)) return q;
      }
      if (lowMarks(back) != 0) {
        if (char* const q = endAmong(p + 64, lowMarks(c) | uint64_t{lowMarks(d)} << 32)) {
          return q;
        }
      }
      p += 128;
      left -= 128;
      continue;
    }
    if (left >= 64) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      if constexpr (kCopy) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + toCopy), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + toCopy + 32), b);
      }
      const __m256i least = _mm256_min_epu8(a, b);
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(least, carriageReturn), least)) ==
          0) {
        p += 64;
        left -= 64;
        continue;
      }
      marks = static_cast<uint32_t>(
                  _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(a, carriageReturn), a))) |
              static_cast<uint64_t>(static_cast<uint32_t>(
                  _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(b, carriageReturn), b))))
                  << 32;
      step = 64;
    } else if (left >= 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      if constexpr (kCopy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + toCopy), a);
      marks = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(a, carriageReturn), a)));
      step = 32;
    } else if (left > 0) {
      // The last bytes: the 32 before to, some of them looked at already.
      char* const last = to - 32;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last));
      if constexpr (kCopy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(last + toCopy), a);
      marks = static_cast<uint32_t>(_mm256_movemask_epi8(
                  _mm256_cmpeq_epi8(_mm256_min_epu8(a, carriageReturn), a))) >>
              (p - last);
      step = left;
    } else {
      return nullptr;
    }
    for (; marks != 0; marks &= marks - 1) {
      char* const q = p + std::countr_zero(marks);
      if (*q == '\n' || *q == '\r' || *q == '\0') return q;
    }
    p += step;
    left -= step;
  }
}

const bool kLineEndAvx2 = [] {
  asm volatile("" : : "r"(&carriageReturnLanes) : "memory");
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// FindLineFeeds one memchr a line, from p on, with found of them noted
// already.
size_t FindLineFeedsPlain(const char* from, const char* to, uint32_t* ends, size_t max,
                          size_t found, const char* p) {
  while (found < max && p < to) {
    const void* feed = std::memchr(p, '\n', static_cast<size_t>(to - p));
    if (!feed) break;
    const char* const at = static_cast<const char*>(feed);
    ends[found++] = static_cast<uint32_t>(at - from);
    p = at + 1;
  }
  return found;
}

#if defined(VENDRIX_LINE_END_AVX2)
// FindLineFeeds over 64 bytes a step: a mask of the line feeds of each
// step, whose bits are the lines' ends; the last bytes go to memchr. Log
// lines are mostly longer than 128 bytes, so that most runs of 128 bytes
// hold no line feed: such a run is passed over with one test before its
// masks are made.
[[gnu::target("avx2")]] size_t FindLineFeedsAvx2(const char* from, const char* to, uint32_t* ends,
                                                 size_t max) {
  const __m256i lineFeed = _mm256_set1_epi8('\n');
  const char* p = from;
  size_t found = 0;
  auto feeds = [&](const char* at) __attribute__((always_inline, target("avx2"))) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), lineFeed);
  };
  // The line feeds of the 64 bytes whose two halves' compares are a and b,
  // at p, noted; false once max are noted.
  auto note = [&](__m256i a, __m256i b) __attribute__((always_inline, target("avx2"))) {
    uint64_t marks = static_cast<uint32_t>(_mm256_movemask_epi8(a)) |
                     static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(b))) << 32;
    const auto offset = static_cast<uint32_t>(p - from);
    for (; marks != 0; marks &= marks - 1) {
      if (found == max) return false;
      ends[found++] = offset + static_cast<uint32_t>(std::countr_zero(marks));
    }
    return true;
  };
  while (to - p >= 128) {
    const __m256i a = feeds(p);
    const __m256i b = feeds(p + 32);
    const __m256i c = feeds(p + 64);
    const __m256i d = feeds(p + 96);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    if (_mm256_testz_si256(any, any)) {
      p += 128;
      continue;
    }
    if (!note(a, b)) return found;
    p += 64;
    if (!note(c, d)) return found;
    p += 64;
  }
  while (to - p >= 64) {
    if (!note(feeds(p), feeds(p + 32))) return found;
    p += 64;
  }
  return FindLineFeedsPlain(from, to, ends, max, found, p);
}
#endif

// The line feeds of [from, to) in turn, from the first: notes the offset
// from from of each in ends, up to max of them, and returns how many it
// noted. One search for a run of lines costs less than one for each.
size_t FindLineFeeds(const char* from, const char* to, uint32_t* ends, size_t max) {
#if defined(VENDRIX_LINE_END_AVX2)
  if (kLineEndAvx2) return FindLineFeedsAvx2(from, to, ends, max);
#endif
  return FindLineFeedsPlain(from, to, ends, max, 0, from);
}

// The line end search of the reader: FindLineEnd, in 32-byte steps where
// the processor has them.
inline char* FindNextLineEnd(char* from, char* to) {
#if defined(VENDRIX_LINE_END_AVX2)
  if (kLineEndAvx2 && to - from >= 32) return FindLineEndAvx2<false>(from, to, nullptr);
#endif
  return FindLineEnd(from, to);
}

// The state of one call of ReadLogLines_E.
struct LineReader {
  LineReader(ThreadStruct& ts, LogSource* source, bool detectOnly, bool pipeline, char* block,
             size_t capacity)
      : ts(ts),
        source(source),
        detectOnly(detectOnly),
        pipeline(pipeline),
        block(block),
        capacity(capacity),
        baseCapacity(capacity) {}

  ThreadStruct& ts;
  LogSource* source;
  bool detectOnly;
  bool pipeline;

  // The block: data in [pos, end); the search for the line end goes on at
  // scan. dataLimit leaves room for the source's extra byte and a NUL.
  char* block;
  size_t capacity;
  size_t baseCapacity;      // the capacity of the caller's block
  std::vector<char> grown;  // the block once a line outgrew the caller's
  size_t pos = 0;
  size_t end = 0;
  bool eof = false;
  bool afterCR = false;     // the previous line ended with a carriage return
  bool discarding = false;  // the current line is longer than kMaxLineBytes
  uint64_t lineNumber = 1;
  int64_t lastFlush = 0;
  bool detectionFinished = false;
  // A file whose name may give the date began in the last read: lines after
  // line fileDateAfterLine are its lines (the line being cut at the time of
  // the read, if any, ends with the previous file's last byte).
  bool fileDatePending = false;
  uint64_t fileDateAfterLine = 0;
  // The multi-threaded read with nothing that needs the reader to read every
  // line (see QuickLinesAllowed): the reader only finds where the lines end
  // and reads only the lines that may be format header or comment lines;
  // every other line goes to the workers as text, in its block. Lines in
  // [pos, quickUntil) end with a line feed and hold no carriage return (nor
  // NUL: the source delivers none); the lines in [pos, slowUntil) are cut
  // one by one as the other roads cut them.
  bool quickLines = false;
  size_t quickUntil = 0;
  size_t slowUntil = 0;
  // On the quick road the block is a chunk of the pipeline's, which the
  // blocks handed on read their lines in: the reader goes on in another
  // chunk rather than move or overwrite lines a block still holds.
  LogTextChunk* chunk = nullptr;
  // The single-threaded read tells each entry whether its line holds a
  // "%": with percentKnown, the first "%" of the data from the line being
  // cut on is at percentAt (end: none), found by one search for the lines up
  // to it, or told by the source for the bytes it has just read.
  bool percentKnown = true;
  size_t percentAt = 0;
  // The quick road asks the source for carriage returns: with
  // carriageReturnKnown, the first of the data from pos on is at
  // carriageReturnAt (end: none), as percentAt.
  bool carriageReturnKnown = true;
  size_t carriageReturnAt = 0;
  // The log file being read after the last read, and a number that changes
  // with every read (the multi-threaded read).
  sstring fileName;
  uint64_t fileNameSerial = 0;

  size_t DataLimit() const { return capacity - 2; }

  // Makes a fresh chunk of newCapacity bytes the block, with the count bytes
  // of the block from from on at its start (the quick road).
  void MoveToFreshChunk(size_t from, size_t count, size_t newCapacity);
  // Moves the unfinished line to the start of the block and reads more data
  // after it; follow is an offset into the unfinished line, kept valid.
  // Returns the bytes read: 0 at the end of the data (or with an error set).
  uint64_t Refill_E(size_t& follow);
  // Reads, counts and reports one block at block + end.
  uint64_t ReadMore_E();
  // Handles one line (NUL-terminated at line[length]). Returns false when
  // the read is over (detect-only reads).
  bool HandleLine_E(char* line, size_t length, uint8_t facts);
  bool HandleHeaderLine_E(char* line, size_t length);
  // Finds the lines the quick road may hand on from pos: up to the last
  // line feed of the data.
  void FindQuickLines();
  // Hands on the lines in [pos, quickUntil). False when the read is over.
  [[gnu::noinline]] bool HandOnQuickLines_E();
  void HandOn_E(char* line, size_t length, uint8_t facts);
  // What is known of the line [from, lineEnd) once it is cut: it holds no
  // NUL (it ends at its first), and whether it holds a "%" (LogEntry::kLine...).
  uint8_t LineFacts(size_t from, size_t lineEnd);
  // Whether the plain road may cut the next lines: a single-threaded read
  // for which none of the checks HandleLine_E and HandOn_E make for a line
  // can hold it back (no host name look-ups, skipping, parsing trace, date
  // taken from lines or file names, line being thrown away, end of data).
  // What it reads changes only with the profile, so it is asked once per
  // run of the road: a header line ends the run.
  bool PlainLinesAllowed() const;
  // Where the plain road stopped: an error is set (the read is over), the
  // general loop goes on from its top (the block is used up, or a header
  // or comment line was handled and the profile may have changed), or the
  // line at pos does not end in the block and the general loop cuts it.
  enum class PlainStop { kError, kAgain, kUnfinished };
  // The plain road: the lines that end in the block, cut and handed on as
  // the general loop does it, with the reader's position in locals and
  // without the checks PlainLinesAllowed answered. Out of line, so that its
  // loop reads the reader's members through a register rather than from
  // the frame of ReadLogLines_E.
  [[gnu::noinline]] PlainStop HandOnPlainLines_E();
  // Makes the date taken from the current file's name the date of the lines
  // that carry none, once the entries of the previous file are finished.
  void TakeFileNameDate_E();
  // Waits until the pipeline has finished every entry, so that a change of
  // the log format or the log date affects only later lines.
  void Barrier_E();
};

uint64_t LineReader::ReadMore_E() {
  GlobalsStruct& g = *ts.globals;
  const uint64_t serial = source->readState.fileSerial;
  uint64_t count = source->Read_E(block + end, DataLimit() - end);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  if (source->readState.fileSerial != serial && g.globalDateFilenameRegexp && !detectOnly) {
    fileDatePending = true;
    fileDateAfterLine = lineNumber;
  }
  if (count > 0 && percentKnown && percentAt == end) {
    // No "%" up to the new bytes: the first is the source's.
    if (source->percentInBlock == LogSource::kPercentUnknown) {
      percentKnown = false;
    } else {
      percentAt = end + source->percentInBlock;
    }
  }
  if (count > 0 && carriageReturnKnown && carriageReturnAt == end) {
    if (source->carriageReturnInBlock == LogSource::kPercentUnknown) {
      carriageReturnKnown = false;
    } else {
      carriageReturnAt = end + source->carriageReturnInBlock;
    }
  }
  end += count;
  if (count == 0) return 0;
  if (pipeline && !detectOnly) {
    // The lines handed on before the next read were read from this file.
    fileName = source->GetCurrentFilename();
    fileNameSerial++;
  }
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  current_time.store(now);
  g.logBytesProcessed.fetch_add(static_cast<double>(count));
  if (detectOnly) return count;
  if (g.databaseInfo) g.databaseInfo->lastUseTime.store(now);
  if (!pipeline) {
    // On the pipeline the progress thread shows the progress.
    DoAdvanceProgressBar_E(ts, g.logBytesProcessed.load() / 1000);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
  }
  if (g.cgiMode && !ts.config->use_progress_bar && g.serverPush && now - lastFlush > 10) {
    FlushCGIPage_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
    lastFlush = now;
  }
  return count;
}

void LineReader::MoveToFreshChunk(size_t from, size_t count, size_t newCapacity) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  LogTextChunk* fresh = TakeLogTextChunk(p, newCapacity);
  std::memcpy(fresh->data.get(), block + from, count);
  if (chunk) ReleaseLogTextChunk(p, chunk);
  chunk = fresh;
  block = fresh->data.get();
  capacity = newCapacity;
}

uint64_t LineReader::Refill_E(size_t& follow) {
  if (pos > 0) {
    if (chunk && chunk->holders > 1) {
      // Blocks still read lines before pos where they are. A chunk grown
      // for a long line is left once the line is done, for one of the usual
      // size where the rest leaves room to read into (see below).
      const size_t count = end - pos;
      MoveToFreshChunk(pos, count, count + 4 <= baseCapacity ? baseCapacity : capacity);
    } else {
      std::memmove(block, block + pos, end - pos);
    }
    end -= pos;
    follow -= pos;
    if (percentAt >= pos) {
      percentAt -= pos;
    } else {
      percentKnown = false;
    }
    if (carriageReturnAt >= pos) {
      carriageReturnAt -= pos;
    } else {
      carriageReturnKnown = false;
    }
    pos = 0;
  }
  quickUntil = slowUntil = 0;
  if (DataLimit() - end < 2) {
    if (capacity >= kMaxLineBytes + 2) {
      // A line this long is no log line; it is thrown away up to its end.
      discarding = true;
      follow = 0;
      end = 0;
      percentKnown = true;
      percentAt = 0;
      carriageReturnKnown = true;
      carriageReturnAt = 0;
    } else if (chunk) {
      MoveToFreshChunk(0, end, std::min(capacity * 2, kMaxLineBytes + 2));
    } else {
      size_t bigger = std::min(capacity * 2, kMaxLineBytes + 2);
      std::vector<char> next(bigger);
      std::memcpy(next.data(), block, end);
      grown.swap(next);
      block = grown.data();
      capacity = bigger;
    }
  }
  return ReadMore_E();
}

void LineReader::Barrier_E() {
  if (!pipeline) {
    // Entries held for host names finish under the layout they were read
    // with.
    if (ts.config->look_up_ip_numbers && !detectOnly) FinishDNSLookups_E(ts);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  WaitForPipelineDrain_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void LineReader::TakeFileNameDate_E() {
  GlobalsStruct& g = *ts.globals;
  fileDatePending = false;
  if (g.globalDate == g.currentLogDate) return;
  Barrier_E();
  if (ts.errorFlag) return;
  g.currentLogDate = g.globalDate;
  LogEntry::ResetCollectedLogEntriesDate(ts);
}

bool LineReader::HandleHeaderLine_E(char* line, size_t length) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& config = *ts.config;
  std::string_view text(line, length);
  bool ignore = config.ignore_format_lines;

  auto applyFormat = [&](const char* kind) {
    Barrier_E();
    if (ts.errorFlag) return;
    HandleFormatLine_E(ts, line, sstring(kind));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // Workers rebuild their splitting tables before their next entry.
    if (LogReadPipeline* p = Pipeline(ts)) {
      if (g.multithreadedLogReading) PlanCountedFields(ts);
      p->fieldLayoutGeneration.fetch_add(1);
    }
  };

  if (StartsWith(text, "!!LOG_FORMAT") && !ignore) {
    applyFormat("WebSTAR");
    return true;
  }
  if (StartsWith(text, "!!")) {
    if (OutputStreamWithVerbose(ts, kOutputLogSources)) {
      SetLanguageModuleLocalVariable_E(ts, "PARAM1", "");
      TraceLine(ts, kOutputLogSources, "{MSG_SKIPPING_WEBSTAR_HEADER_LINE}", text);
    }
    return true;
  }
  if (StartsWith(text, "format=")) {
    if (!ignore) applyFormat("Netscape");
    if (detectOnly) detectionFinished = true;
    return true;
  }
  if (StartsWith(text, "#Fields:") || StartsWith(text, "# Date\tTime")) {
    if (!ignore) applyFormat("W3C");
    return true;
  }
  if (StartsWith(text, "num;")) {
    if (!ignore) applyFormat("FW1");
    if (detectOnly) detectionFinished = true;
    return true;
  }
  if (!ignore && StartsWith(text, "#Date: ")) {
    Barrier_E();
    if (ts.errorFlag) return true;
    g.currentLogDate = sstring(std::string(text.substr(7, 10)));
    return true;
  }
  if (length > 22 && StartsWith(text, "--- ") &&
      text.substr(length - 4) == std::string_view(" ---") &&
      std::all_of(line + 4, line + 10, IsDigit)) {
    size_t space = text.find(' ', 8);
    if (space != std::string_view::npos) {
      Barrier_E();
      if (ts.errorFlag) return true;
      g.currentLogDate = sstring(std::string(text.substr(space + 1, 8)));
    }
    return true;
  }
  if (g.globalDateRegexp) {
    bool matched = MatchGlobalDateLine_E(ts, line);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return true;
    }
    if (matched) return true;
  }
  if (StartsWith(text, "#")) {
    if (OutputStreamWithVerbose(ts, kOutputLogSources)) {
      SetLanguageModuleLiteralVariable_E(ts, "PARAM1", sstring(std::string(text)));
      TraceLine(ts, kOutputLogSources, "{MSG_SKIPPING_COMMENT_LINE}", text);
    }
    return true;
  }
  return false;
}

void LineReader::HandOn_E(char* line, size_t length, uint8_t facts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& config = *ts.config;
  std::string_view text(line, length);
  if (!config.filter_before_skipping && config.skip_log_entries != 0) {
    uint64_t period = static_cast<uint64_t>(config.skip_log_entries) + 1;
    if (lineNumber % period != 0) {
      if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
        SetNumberParams_E(ts, lineNumber, config.skip_log_entries);
        TraceLine(ts, kOutputFiltering, "{MSG_SKIPPING_SLE_LINE}", text);
      }
      return;
    }
  }
  // Line numbers start at 2: line n is the (n - 1)-th line of the data.
  if (lineNumber - 1 <= static_cast<uint64_t>(std::max(0L, config.skip_first_log_entries))) {
    if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
      SetNumberParams_E(ts, lineNumber, config.skip_first_log_entries);
      TraceLine(ts, kOutputFiltering, "{MSG_SKIPPING_SLFE_LINE}", text);
    }
    return;
  }
  // Most reads trace nothing, which the profile's mask tells without a call.
  if (MayWantOutput(&config, kOutputParsing) && OutputStreamWithVerbose(ts, kOutputParsing)) {
    SetLanguageModuleLocalVariable_E(ts, "PARAM1", "");
    TraceLine(ts, kOutputParsing, "{MSG_PROCESSING_LINE}", text);
    if (ts.errorFlag) return;
  }
  LogEntry* entry = GetLogEntryFromPool(ts);
  if (!entry) {
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The single-threaded read finishes the entry before it cuts the next
  // line, so the entry reads the line where it lies in the block (ended by
  // the NUL the reader wrote over its line end). An entry that may wait for
  // its host name outlives the block's data and takes a copy, and so does
  // every entry handed to the pipeline.
  if (!pipeline && !config.look_up_ip_numbers) {
    entry->ResetBorrowing(ts, text, facts);
  } else {
    entry->Reset(ts, text);
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!pipeline) {
    ProcessFreshLogEntry_E(ts, entry);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (g.fieldNums->logFilenameLogFieldNum >= 0) {
    // Only the reader knows which file the line came from.
    entry->GetFieldByLogFieldNum_E(ts, g.fieldNums->logFilenameLogFieldNum);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  QueueFreshLogEntry(ts, entry);
}

// Whether a line starting with c may be one that HandleHeaderLine_E consumes
// (without a global date expression): "!!", "format=", "#", "num;", "--- ".
// One look-up in a table of the five characters, as the readers ask for
// every line.
struct HeaderStarts {
  bool is[256];
};
constexpr HeaderStarts MakeHeaderStarts() {
  HeaderStarts starts{};
  for (const char c : {'!', 'f', '#', 'n', '-'}) starts.is[static_cast<unsigned char>(c)] = true;
  return starts;
}
constexpr HeaderStarts kHeaderStarts = MakeHeaderStarts();
bool MayBeHeaderLine(char c) { return kHeaderStarts.is[static_cast<unsigned char>(c)]; }

void LineReader::FindQuickLines() {
  const size_t from = pos;
  const void* last = memrchr(block + from, '\n', end - from);
  if (!last) {
    // No whole line is left (or the lines end with carriage returns alone):
    // the rest is cut one line at a time, without another search until the
    // next read.
    slowUntil = end;
    return;
  }
  const size_t stop = static_cast<size_t>(static_cast<const char*>(last) - block) + 1;
  // The source has made every NUL of its data "@", and the reader writes
  // NULs only before pos: only a carriage return needs the other roads. The
  // source's pass over each block has found the first; a search is needed
  // only after that one has been passed.
  if (!carriageReturnKnown || carriageReturnAt < from) {
    const void* found = std::memchr(block + from, '\r', end - from);
    carriageReturnKnown = true;
    carriageReturnAt = found ? static_cast<size_t>(static_cast<const char*>(found) - block) : end;
  }
  if (carriageReturnAt < stop) {
    slowUntil = stop;
    return;
  }
  quickUntil = stop;
}

bool LineReader::HandOnQuickLines_E() {
  GlobalsStruct& g = *ts.globals;
  // How a line goes on changes only with a format header line.
  bool withoutEntries = WorkersTakeEntries(ts);
  const sstring* lineFileName = g.fieldNums->logFilenameLogFieldNum >= 0 ? &fileName : nullptr;
  // The lines that go on without entries wait in run and go on together:
  // one call and one look for room in the block for many lines.
  constexpr size_t kRunLines = 64;
  LogEntryBlock::LineText run[kRunLines];
  size_t runLines = 0;
  // False when an error is set; lines without room (the read was stopped)
  // are dropped, as they are one by one.
  auto handOnRun = [&] {
    if (runLines == 0) return true;
    const size_t lines = runLines;
    runLines = 0;
    if (QueueFreshLinesWithoutEntries(ts, run, lines, chunk, lineFileName, fileNameSerial)) {
      return true;
    }
    if (!ts.errorFlag) return true;
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  };
  uint32_t ends[kRunLines];
  // The lines that end at or before clearUntil hold no "%" (the first from
  // the last line LineFacts was asked about is at clearUntil, or none is).
  size_t clearUntil = 0;
  while (pos < quickUntil) {
    const size_t from = pos;
    const size_t found = FindLineFeeds(block + from, block + quickUntil, ends, kRunLines);
    for (size_t k = 0; k < found; k++) {
      char* const line = block + pos;
      const size_t lineEnd = from + ends[k];
      const size_t length = lineEnd - pos;
      pos = lineEnd + 1;
      lineNumber++;
      // The line is read where it is, by the reader or a worker.
      block[lineEnd] = '\0';
      // An empty line starts with that NUL, which starts no header.
      if (MayBeHeaderLine(line[0])) {
        // The reader reads a line that may be a format header or a
        // comment, after the lines before it went on; any other goes on as
        // the lines around it do (HandleLine_E without the checks the quick
        // road leaves out).
        if (!handOnRun()) return false;
        const bool handled = HandleHeaderLine_E(line, length);
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return false;
        }
        withoutEntries = WorkersTakeEntries(ts);
        lineFileName = g.fieldNums->logFilenameLogFieldNum >= 0 ? &fileName : nullptr;
        if (handled) continue;
      }
      // The source delivers no NUL, so the line holds none; whether it holds
      // a "%" costs the reader a search only past each "%" it meets.
      uint8_t facts = LogEntry::kLineHoldsNoNul | LogEntry::kLineHoldsNoPercent;
      if (lineEnd > clearUntil) {
        facts = LineFacts(static_cast<size_t>(line - block), lineEnd);
        clearUntil = percentAt;
      }
      if (withoutEntries) {
        // The worker that filters the line gives it an entry.
        run[runLines++] = {line, length, facts};
        if (runLines == kRunLines && !handOnRun()) return false;
        continue;
      }
      LogEntry* entry = GetLogEntryFromPool(ts);
      if (!entry) {
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return false;
        }
        continue;
      }
      QueueFreshLine(ts, entry, std::string_view(line, length), chunk, lineFileName,
                     fileNameSerial, facts);
    }
  }
  return handOnRun();
}

inline uint8_t LineReader::LineFacts(size_t from, size_t lineEnd) {
  if (!percentKnown || percentAt < from) {
    const void* percent = std::memchr(block + from, '%', end - from);
    percentKnown = true;
    percentAt = percent ? static_cast<size_t>(static_cast<const char*>(percent) - block) : end;
  }
  return LogEntry::kLineHoldsNoNul |
         (percentAt < lineEnd ? LogEntry::kLineHoldsPercent : LogEntry::kLineHoldsNoPercent);
}

bool LineReader::HandleLine_E(char* line, size_t length, uint8_t facts) {
  ConfigStruct& config = *ts.config;
  GlobalsStruct& g = *ts.globals;
  if (detectOnly) {
    if (detectionFinished) return false;
    if (g.matchingLogFormats) DetectLogLineFormat(ts, line);
    if (lineNumber > 20) detectionFinished = true;
    if (config.log_field_separator == " " && std::memchr(line, '\t', length)) {
      config.log_field_separator = "\t";
      SetStringConfigVar_E(ts, "log_field_separator", 0, "\t");
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return false;
      }
    }
    if (detectionFinished) return false;
  }
  // Only a line starting as a header or comment line can be one, unless a
  // global date expression may match any line.
  bool handled = false;
  if (g.globalDateRegexp || (length > 0 && MayBeHeaderLine(line[0]))) {
    handled = HandleHeaderLine_E(line, length);
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (detectOnly) return !detectionFinished;
  if (handled) return true;
  HandOn_E(line, length, facts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return true;
}

bool LineReader::PlainLinesAllowed() const {
  const ConfigStruct& config = *ts.config;
  if (pipeline || detectOnly || eof || discarding || fileDatePending) return false;
  if (config.look_up_ip_numbers || ts.globals->globalDateRegexp) return false;
  if (!config.filter_before_skipping && config.skip_log_entries != 0) return false;
  // The next line is line lineNumber + 1; HandOn_E skips it while
  // lineNumber <= skip_first_log_entries, and line numbers only grow.
  if (lineNumber <= static_cast<uint64_t>(std::max(0L, config.skip_first_log_entries))) {
    return false;
  }
  return !MayWantOutput(&config, kOutputParsing);
}

LineReader::PlainStop LineReader::HandOnPlainLines_E() {
  char* const data = block;
  const size_t stop = end;
  size_t at = pos;
  uint64_t number = lineNumber;
  LogReadPipeline& pool = *ts.globals->logPipeline;
  const PlainRoad plainRoad = PlainLogEntryRoad(ts);
#if defined(VENDRIX_LINE_END_AVX2)
  const bool copyOnSearch = kLineEndAvx2;
#endif
  // Entries counted on the plain road and not yet added to the shared
  // counters: one locked add per run of lines instead of two per line.
  uint64_t counted = 0;
  // The consolidation step asked after every line; a header line may change
  // the profile, and the memo forgets what it knew.
  ConsolidationStepMemo consolidation;
  // The settings of the split of a fresh line and of the date/time's short
  // road, checked once for the run and again after a header line (which may
  // change the profile): while they hold, each entry is told so, and the
  // split and the short road do not test them.
  uint8_t settingsFact = LogEntry::RunSettingsFacts(ts);
  // The parsing pass of the log filters, asked once for the run, and again
  // after a header line, as the settings above.
  bool plainParsing = LogEntry::ParsingPassIsPlain(*ts.config);
  // Written back before anything that reads the members, and at every exit.
  // Whether a line ended with a carriage return stays in its member
  // (afterCR): a local would be kept on the stack across the calls of each
  // line.
  auto store = [&] {
    pos = at;
    lineNumber = number;
    if (counted != 0) {
      ts.globals->logLinesProcessed.fetch_add(counted);
      ts.globals->logEntriesAccepted.fetch_add(counted);
      counted = 0;
    }
  };
  // The entry of the line, taken from the spares (no other thread shares
  // them on this road). An entry counted on the plain road stays here for
  // the next line, without the round trip through the spares; it goes back
  // to them before anything that may change the profile or the pool, and
  // at every exit.
  LogEntry* entry = nullptr;
  auto giveBack = [&] {
    if (entry) GiveBackReaderSpareEntry(pool, entry);
    entry = nullptr;
  };
  while (true) {
    if (at == stop) {
      giveBack();
      store();
      return PlainStop::kAgain;
    }
    if (afterCR) {
      // The line feed of a CR LF pair ends no line.
      afterCR = false;
      if (data[at] == '\n') {
        at++;
        continue;
      }
    }
    char* const line = data + at;
    // The entry of the line before is the usual one to take. It is taken
    // before the search for the line's end, which, where the processor has
    // 32-byte steps, copies the line into the entry's split buffer on the
    // way, so that the split need not copy it again: the search copying goes
    // as far as the buffer's room (100 bytes or more, or none after a failed
    // allocation), and a line end beyond it is searched for as usual. The
    // entry goes back to the spares where the line is not handed on.
    if (!entry) entry = TakeLastReaderSpareEntry(pool);
    uint8_t copiedFact = 0;
    char* found = nullptr;
#if defined(VENDRIX_LINE_END_AVX2)
    if (copyOnSearch && entry && stop - at >= 32) {
      const size_t room = entry->splitBufferSize;
      found = FindLineEndAvx2<true>(line, data + std::min(stop, at + room), entry->splitBuffer);
      if (found) copiedFact = LogEntry::kLineInSplitBuffer;
    }
    if (!found)
#endif
      found = FindNextLineEnd(line, data + stop);
    if (!found) {
      giveBack();
      store();
      return PlainStop::kUnfinished;
    }
    // The request's flag is read here, the call made only once it is set.
    if (ts.cancelRequested.load() && CheckCancelled(ts)) {
      giveBack();
      store();
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return PlainStop::kError;
    }
    if (!consolidation.NothingDue()) {
      bool done = false;
      consolidation.CheckAndStep_E(ts, done);
      if (ts.errorFlag) {
        giveBack();
        store();
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return PlainStop::kError;
      }
    }
    number++;
    const size_t lineEnd = static_cast<size_t>(found - data);
    const size_t length = lineEnd - at;
    const uint8_t facts = LineFacts(at, lineEnd);
    afterCR = *found == '\r';
    *found = '\0';
    at = lineEnd + 1;
    // An empty line starts with the NUL just written, which starts no
    // header.
    if (MayBeHeaderLine(line[0])) {
      // The handling may change the profile and the pool: the entry goes
      // back first, and the line is copied again where it is an entry.
      giveBack();
      copiedFact = 0;
      store();
      consolidation.Forget();
      const bool handled = HandleHeaderLine_E(line, length);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return PlainStop::kError;
      }
      if (handled) return PlainStop::kAgain;
      settingsFact = LogEntry::RunSettingsFacts(ts);
      plainParsing = LogEntry::ParsingPassIsPlain(*ts.config);
      entry = TakeLastReaderSpareEntry(pool);
    }
    if (!entry) entry = GetLogEntryFromPool(ts);
    if (!entry) {
      if (ts.errorFlag) {
        store();
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return PlainStop::kError;
      }
      continue;
    }
    entry->ResetBorrowing(ts, std::string_view(line, length), facts | copiedFact | settingsFact);
    if (!ts.errorFlag) {
      if (plainRoad != PlainRoad::kNone) {
        // A counted entry is still this road's; any other is not.
        if (ProcessPlainLogEntry_E(ts, entry, plainRoad, plainParsing)) {
          counted++;
        } else {
          entry = nullptr;
        }
      } else {
        ProcessFreshLogEntry_E(ts, entry);
        entry = nullptr;
      }
    } else {
      entry = nullptr;
    }
    if (ts.errorFlag) {
      giveBack();
      store();
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return PlainStop::kError;
    }
  }
}

// Whether the multi-threaded read may leave the lines to the workers: not
// when the reader must read every line, for its number (the skipping
// options), for a trace of every line, for a date taken from lines or file
// names, or for entries collected from several lines.
bool QuickLinesAllowed(ThreadStruct& ts, bool detectOnly) {
  GlobalsStruct& g = *ts.globals;
  const ConfigStruct& config = *ts.config;
  if (!g.multithreadedLogReading || detectOnly) return false;
  if (g.globalDateRegexp || g.globalDateFilenameRegexp) return false;
  if (!config.filter_before_skipping && config.skip_log_entries != 0) return false;
  if (config.skip_first_log_entries > 0) return false;
  if (OutputStreamWithVerbose(ts, kOutputParsing)) return false;
  return !OrderedFilterPasses(ts);
}

void SendWaitingPage_E(ThreadStruct& ts, LogSource* source) {
  StartCGIPage_E(ts);
  if (ts.errorFlag) return;
  sstring message = source->GetReadingMessage_E();
  if (ts.errorFlag) return;
  AddToCGIPage_E(ts, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n",
                 "<html>\n", "<head>\n", "<title>Reading Log; Please Wait</title>\n", "</head>\n");
  if (ts.errorFlag) return;
  AddToCGIPage_E(ts, "<body bgcolor=#ffffff>\n",
                 "<table width=100% bgcolor=#c0f0c0 border=0 cellspacing=5 cellpadding=5>\n",
                 "<tr>\n", "<td align=center>\n");
  if (ts.errorFlag) return;
  AddToCGIPageProcessed_E(ts, "<font size=+2>{PLEASE_WAIT}</font>");
  if (ts.errorFlag) return;
  AddToCGIPage_E(ts, "</td>\n", "</tr></table>\n",
                 "<table width=100% border=0 cellspacing=5 cellpadding=5><tr><td align=center>\n",
                 "<br><br><br><br><br>\n");
  if (ts.errorFlag) return;
  AddToCGIPageProcessed_E(ts, "<font size=+2><b>{PLEASE_WAIT}</b></font><p>");
  if (ts.errorFlag) return;
  AddToCGIPage_E(ts, message.c_str(), "</tr></td></table>", "</body>\n", "</html>\n");
  if (ts.errorFlag) return;
  CloseCGIPage_E(ts);
  if (ts.errorFlag) return;
  SendCGIPage_E(ts, true);
}

}  // namespace

bool MatchGlobalDateLine_E(ThreadStruct& ts, const char* line) {
  GlobalsStruct& g = *ts.globals;
  RegexMatch matches[2];
  if (!MatchRegex(ts, *g.globalDateRegexp, line, 2, matches)) return false;
  sstring date;
  if (matches[1].rm_so >= 0) {
    date = sstring(std::string(line + matches[1].rm_so,
                               static_cast<size_t>(matches[1].rm_eo - matches[1].rm_so)));
  }
  if (g.multithreadedLogReading) {
    // Entries already handed on keep the date they were read under.
    WaitForPipelineDrain_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return true;
    }
  }
  g.currentLogDate = date;
  LogEntry::ResetCollectedLogEntriesDate(ts);
  return true;
}

void ReadLogLines_E(ThreadStruct& ts, LogSource* source, char* buffer, bool detectOnly) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& config = *ts.config;
  g.logLinesProcessed.store(0);
  g.logBytesProcessed.store(0);
  LineReader r(ts, source, detectOnly, g.multithreadedLogReading.load(), buffer,
               static_cast<size_t>(std::max(config.log_block_size, kMinLogBlockSize)) + 1);

  if (!detectOnly) {
    if (!config.use_progress_bar && g.serverPush) {
      SendWaitingPage_E(ts, source);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    if (OutputStreamWithVerbose(ts, kOutputLogSources)) {
      sstring message = source->GetReadingMessage_E();
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      OutputMessage(ts, kOutputLogSources, message + "\n");
    }
    sstring title = source->GetProgressBarTitle_E();
    double total = source->GetTotalSize_E();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    StartProgressBar(ts, title, total < 0 ? total : total / 1000);
    DoAdvanceProgressBar_E(ts, 0);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  source->Open_E();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  uint64_t first = r.ReadMore_E();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (first == 0) {
    if (!source->readState.skipSeenData && !config.allow_empty_log_source) {
      Raise_E(ts, "{ERROR_NO_DATA_IN_LOG_SOURCE}", {}, __FILE__, __LINE__);
      return;
    }
    r.eof = true;
  }

  r.quickLines = QuickLinesAllowed(ts, detectOnly);
  if (r.quickLines) r.MoveToFreshChunk(0, r.end, r.capacity);
  // The quick road's search for carriage returns is made by the source's
  // pass over each block.
  source->findCarriageReturns = r.quickLines;
  while (true) {
    if ((r.pipeline && TakeWorkerError(ts)) || CheckCancelled(ts)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (r.pos == r.end) {
      if (r.eof) break;
      size_t unused = r.pos;
      if (r.Refill_E(unused) == 0) {
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
        break;
      }
    }
    if (r.afterCR) {
      // The line feed of a CR LF pair, even across blocks, ends no line.
      r.afterCR = false;
      if (r.block[r.pos] == '\n') {
        r.pos++;
        continue;
      }
    }
    // Most lines of a single-threaded read take the plain road; the line it
    // leaves unfinished at the end of the block is cut below.
    if (r.PlainLinesAllowed()) {
      const LineReader::PlainStop stop = r.HandOnPlainLines_E();
      if (stop == LineReader::PlainStop::kError) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      if (stop == LineReader::PlainStop::kAgain) continue;
    }
    if (!r.pipeline && !detectOnly) {
      if (config.look_up_ip_numbers) {
        StepDNSLookups_E(ts);
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
      }
      bool done = false;
      DoConsolidationStep_E(ts, done);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    if (r.quickLines && r.pos >= r.slowUntil) {
      if (r.pos >= r.quickUntil) r.FindQuickLines();
      if (r.pos < r.quickUntil) {
        if (!r.HandOnQuickLines_E()) {
          if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
        continue;
      }
    }
    r.lineNumber++;
    size_t i = r.pos;
    while (true) {
      char* found = FindNextLineEnd(r.block + i, r.block + r.end);
      if (found) {
        i = static_cast<size_t>(found - r.block);
        break;
      }
      i = r.end;
      if (r.eof) break;
      if (r.Refill_E(i) == 0) {
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
        r.eof = true;
        i = r.end;
        break;
      }
    }
    // The line is [pos, i).
    const uint8_t facts = r.pipeline || detectOnly ? 0 : r.LineFacts(r.pos, i);
    bool ended = i < r.end;
    if (ended) r.afterCR = r.block[i] == '\r';
    r.block[i] = '\0';
    char* line = r.block + r.pos;
    size_t length = i - r.pos;
    r.pos = ended ? i + 1 : r.end;
    if (r.discarding) {
      r.discarding = false;
      g.logLinesProcessed.fetch_add(1);
      continue;
    }
    if (length == 0 && r.eof && r.pos == r.end) break;
    if (r.fileDatePending && r.lineNumber > r.fileDateAfterLine) {
      r.TakeFileNameDate_E();
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    if (!r.HandleLine_E(line, length, facts)) {
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (r.quickLines) {
    // The workers name the log file of a line while the source is still
    // the read's: every entry is finished before the source goes.
    r.Barrier_E();
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}
