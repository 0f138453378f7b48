#include "logformat/log_entry.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VENDRIX_RESET_AVX2 1
#endif

#include "runtime/config_struct.h"
#include "logformat/database_field_info.h"
#include "logformat/date_time_short_road.h"
#include "logformat/log_entry_plan.h"
#include "logformat/log_field_info.h"
#include "logformat/log_format_thread_state.h"
#include "logformat/parse_log_entry.h"
#include "logformat/log_format_services.h"
#include "logformat/time_fields.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/smalloc.h"
#include "runtime/string_memo.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"

namespace {
// The first buffer of each field: most values (derived labels and
// descriptions) fit, and the buffers of a line's fields share few cache
// lines; a value that does not fit gets a buffer of its own.
constexpr unsigned long kFirstValueBufferSize = 32;
constexpr unsigned long kFirstSplitBufferSize = 100;
// Derived fields of derived fields nest a few levels (date -> date/time ->
// hour of day); the bound only guards against a cycle in the definitions.
constexpr int kMaxDerivationDepth = 50;
// The longest value whose copy and test for a "%" need no call
// (MoveValueBytes, HoldsByte).
constexpr size_t kShortValueBytes = 32;

unsigned long ProfileFieldCount(const ThreadStruct& ts) { return ts.config->logFields.size(); }

// Clears the first count bytes of states, for every line: 8 to 32 of them
// (the usual number of log fields) with two stores of constant size that
// may overlap, which need no call.
inline void ClearStateBytes(uint8_t* states, unsigned long count) {
  if (count >= 16 && count <= 32) {
    std::memset(states, 0, 16);
    std::memset(states + count - 16, 0, 16);
  } else if (count >= 8 && count < 16) {
    std::memset(states, 0, 8);
    std::memset(states + count - 8, 0, 8);
  } else {
    std::memset(states, 0, count);
  }
}

#if defined(VENDRIX_RESET_AVX2)
const bool kResetWithAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// The end of ResetBorrowing for 16 to 32 fields (the usual number) where the
// processor has AVX2: the states cleared by two stores of 16 bytes and the
// value pointers set back to the fields' buffers (128 to 256 bytes) by four
// moves of 32 bytes from the front and four from the back, which may
// overlap; every load comes before the first store. Fewer instructions than
// memcpy's call.
[[gnu::target("avx2")]] void ResetFieldsAvx2(char** values, char* const* buffers, uint8_t* states,
                                             unsigned long count) {
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(states), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(states + count - 16), zero);
  // Four pointers a move, read by two views of each end of the arrays.
  const auto* const from = reinterpret_cast<const __m256i*>(buffers);
  const auto* const fromBack = reinterpret_cast<const __m256i*>(buffers + count - 16);
  const __m256i front0 = _mm256_loadu_si256(from);
  const __m256i front1 = _mm256_loadu_si256(from + 1);
  const __m256i front2 = _mm256_loadu_si256(from + 2);
  const __m256i front3 = _mm256_loadu_si256(from + 3);
  const __m256i back0 = _mm256_loadu_si256(fromBack);
  const __m256i back1 = _mm256_loadu_si256(fromBack + 1);
  const __m256i back2 = _mm256_loadu_si256(fromBack + 2);
  const __m256i back3 = _mm256_loadu_si256(fromBack + 3);
  auto* const to = reinterpret_cast<__m256i*>(values);
  auto* const toBack = reinterpret_cast<__m256i*>(values + count - 16);
  _mm256_storeu_si256(to, front0);
  _mm256_storeu_si256(to + 1, front1);
  _mm256_storeu_si256(to + 2, front2);
  _mm256_storeu_si256(to + 3, front3);
  _mm256_storeu_si256(toBack, back0);
  _mm256_storeu_si256(toBack + 1, back1);
  _mm256_storeu_si256(toBack + 2, back2);
  _mm256_storeu_si256(toBack + 3, back3);
}
#endif
}  // namespace

void MoveLongValueBytes(char* to, const char* from, size_t length) {
  std::memmove(to, from, length);
}

LogEntry::LogEntry(ThreadStruct& ts, const char* text) {
  splitBuffer = static_cast<char*>(vendrix_malloc_E(
      ts, kFirstSplitBufferSize, "initializing split buffer for entry", __FILE__, __LINE__));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  splitBufferSize = kFirstSplitBufferSize;
  splitBuffer[0] = '\0';
  token = splitBuffer;
  dnsWaitingEntries = new std::vector<LogEntry*>();
  Reset(ts, text);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

LogEntry::~LogEntry() {
  FreeFieldBuffers();
  vendrix_free(screenInfoBuffer, __FILE__, __LINE__);
  vendrix_free(rawAgentBuffer, __FILE__, __LINE__);
  vendrix_free(splitBuffer, __FILE__, __LINE__);
  vendrix_free(lineBuffer, __FILE__, __LINE__);
  delete dnsWaitingEntries;
}

void LogEntry::Reset(ThreadStruct& ts, const char* text) {
  Reset(ts, std::string_view(text ? text : ""));
}

void LogEntry::Reset(ThreadStruct& ts, std::string_view text) {
  unsigned long need = text.size() + 1;
  if (!lineBuffer || lineBufferSize < need) {
    // The old text need not survive, so no reallocation copy.
    const char* purpose = lineBuffer ? "Reallocating log entry line buffer"
                                     : "Allocating log entry line buffer";
    vendrix_free(lineBuffer, __FILE__, __LINE__);
    lineBuffer = nullptr;
    lineBufferSize = 0;
    line = nullptr;
    char* grown = static_cast<char*>(vendrix_malloc_E(ts, need * 2, purpose, __FILE__, __LINE__));
    if (!grown) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    lineBuffer = grown;
    lineBufferSize = need * 2;
  }
  std::memcpy(lineBuffer, text.data(), text.size());
  lineBuffer[text.size()] = '\0';
  ResetBorrowing(ts, std::string_view(lineBuffer, text.size()));
}

namespace {

// ResetBorrowing's arrays and states when the arrays do not cover the
// profile (freed when too short, then made again). Out of line: the usual
// road then needs no registers saved.
[[gnu::noinline]] void ResetFieldArrays_E(ThreadStruct& ts, LogEntry& e,
                                          unsigned long profileFields) {
  if (e.fieldValues && e.fieldCount < profileFields) e.FreeFieldBuffers();
  if (!e.fieldValues) {
    e.GrowFieldArrays_E(ts, LogEntry::kAllLogFields);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  e.inlineReadCount = std::min(e.fieldCount, profileFields);
  ClearStateBytes(e.fieldStates, e.fieldCount);
  std::memcpy(e.fieldValues, e.fieldBuffers, e.fieldCount * sizeof(char*));
}

// The end of ResetBorrowing without ResetFieldsAvx2: the states cleared and
// the value pointers set back to the fields' buffers. Out of line, like
// ResetFieldsAvx2, so that ResetBorrowing ends in a jump and keeps no
// registers of its own.
[[gnu::noinline]] void ResetFields(char** values, char* const* buffers, uint8_t* states,
                                   unsigned long count) {
  ClearStateBytes(states, count);
  std::memcpy(values, buffers, count * sizeof(char*));
}

}  // namespace

void LogEntry::ResetBorrowing(ThreadStruct& ts, std::string_view text, uint8_t facts) {
  fromCollection = false;
  lineFacts = facts;
  screenWidth[0] = screenHeight[0] = screenDepth[0] = '\0';

  line = const_cast<char*>(text.data());
  lineLength = text.size();
  parsePosition = nullptr;

  browserVersion = browserName = operatingSystemName = nullptr;
  dateTimeTimeT = 0;
  corruptDateTime = false;
  isSpider = false;
  isWorm = false;
  screenInfo = nullptr;
  agentDescribed = false;
  formatRegexpApplied = false;
  planChecked = &kNoPlanChecked;
  planHeld = false;
  deferredFields = 0;

  const unsigned long profileFields = ProfileFieldCount(ts);
  const unsigned long count = fieldCount;
  if (!fieldValues || count < profileFields) {
    ResetFieldArrays_E(ts, *this, profileFields);
    return;
  }
  // The arrays cover the profile's fields (count >= profileFields).
  inlineReadCount = profileFields;
  // No value may point into the split buffer of the line before.
#if defined(VENDRIX_RESET_AVX2)
  if (count >= 16 && count <= 32 && kResetWithAvx2) {
    ResetFieldsAvx2(fieldValues, fieldBuffers, fieldStates, count);
    return;
  }
#endif
  ResetFields(fieldValues, fieldBuffers, fieldStates, count);
}

namespace {

// Whether buffer lies in the entry's block of first value buffers (and is
// freed with it).
bool InFirstValueBuffers(const LogEntry& e, const char* buffer) {
  return e.firstValueBuffers && buffer >= e.firstValueBuffers &&
         buffer < e.firstValueBuffers + e.firstValueBuffersSize;
}

}  // namespace

void LogEntry::FreeFieldBuffers() {
  if (fieldValues) {
    for (unsigned long i = 0; i < fieldCount; i++) {
      if (!InFirstValueBuffers(*this, fieldBuffers[i])) {
        vendrix_free(fieldBuffers[i], __FILE__, __LINE__);
      }
    }
  }
  vendrix_free(firstValueBuffers, __FILE__, __LINE__);
  // Every array lies in fieldValues' block, which starts with the slot of
  // no field.
  vendrix_free(fieldValues ? fieldValues - 1 : nullptr, __FILE__, __LINE__);
  firstValueBuffers = nullptr;
  firstValueBuffersSize = 0;
  fieldValues = nullptr;
  fieldBuffers = nullptr;
  fieldBufferSizes = nullptr;
  fieldLengths = nullptr;
  fieldStates = nullptr;
  fieldCount = 0;
  inlineReadCount = 0;
  heldDependentsCount = 0;
}

namespace {

// The growth of GrowFieldArrays_E, out of line so that its check costs only
// a few instructions: it runs for nearly every field read and set of every
// line, almost always with the arrays large enough already.
//
// The arrays of all fields are one block, and the first value buffers of
// the fields of an entry's first growth another (a field added later, when
// a log format line changes the fields, gets a buffer of its own: buffers in
// use never move, for a value being set may lie in one).
__attribute__((noinline)) void GrowFieldArraysSlow_E(ThreadStruct& ts, LogEntry& e, long n) {
  unsigned long newCount = ProfileFieldCount(ts);
  if (n >= 0 && static_cast<unsigned long>(n) >= newCount) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  const unsigned long count = newCount ? newCount : 1;
  const unsigned long kept = std::min(e.fieldCount, newCount);
  // fieldCount moves only once the new block and every new value buffer
  // exist, so a failure leaves a consistent entry.
  // Each of values, lengths and states has the slot of no field before
  // its first field.
  const size_t pointers = (2 * count + 1) * sizeof(char*);
  const size_t sizes = (2 * count + 1) * sizeof(unsigned long);
  // One state byte per field, and at least the bytes the masks of a
  // plan's dependents cover.
  const size_t flags = std::max<size_t>(count, LogEntryPlan::kKeepStatesBytes) + 1;
  char* block = static_cast<char*>(vendrix_malloc_E(
      ts, pointers + sizes + flags,
      e.fieldValues ? "reallocating log entry fields" : "allocating log entry fields", __FILE__,
      __LINE__));
  if (!block) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  char* buffers = nullptr;
  size_t buffersSize = 0;
  const bool first = e.firstValueBuffers == nullptr && newCount > e.fieldCount;
  if (first) {
    // Aligned so that no buffer spans two cache lines.
    buffersSize = (newCount - e.fieldCount) * kFirstValueBufferSize + kFirstValueBufferSize;
    buffers = static_cast<char*>(vendrix_malloc_E(
        ts, buffersSize, "allocating log entry field buffers", __FILE__, __LINE__));
    if (!buffers) {
      vendrix_free(block, __FILE__, __LINE__);
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  auto* values = reinterpret_cast<char**>(block) + 1;
  char** buffersOf = values + count;
  auto* bufferSizes = reinterpret_cast<unsigned long*>(block + pointers);
  unsigned long* lengths = bufferSizes + count + 1;
  auto* fieldStates = reinterpret_cast<uint8_t*>(block + pointers + sizes) + 1;
  // The bytes past the fields are read and written back by the masks.
  std::memset(fieldStates - 1, 0, flags);
  values[-1] = nullptr;
  lengths[-1] = 0;
  fieldStates[-1] = 0;
  for (unsigned long i = e.fieldCount; i < newCount; i++) {
    char* buffer;
    if (buffers) {
      const auto aligned = (reinterpret_cast<uintptr_t>(buffers) + kFirstValueBufferSize - 1) &
                           ~uintptr_t{kFirstValueBufferSize - 1};
      buffer = reinterpret_cast<char*>(aligned) + (i - e.fieldCount) * kFirstValueBufferSize;
    } else {
      buffer = static_cast<char*>(vendrix_malloc_E(
          ts, kFirstValueBufferSize, "allocating log entry field buffers", __FILE__, __LINE__));
      if (!buffer) {
        for (unsigned long j = e.fieldCount; j < i; j++)
          vendrix_free(buffersOf[j], __FILE__, __LINE__);
        vendrix_free(block, __FILE__, __LINE__);
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    buffer[0] = '\0';
    values[i] = buffer;
    buffersOf[i] = buffer;
    bufferSizes[i] = kFirstValueBufferSize;
    lengths[i] = 0;
    fieldStates[i] = 0;
  }
  if (e.fieldValues) {
    std::memcpy(values, e.fieldValues, kept * sizeof(char*));
    std::memcpy(buffersOf, e.fieldBuffers, kept * sizeof(char*));
    std::memcpy(bufferSizes, e.fieldBufferSizes, kept * sizeof(unsigned long));
    std::memcpy(lengths, e.fieldLengths, kept * sizeof(unsigned long));
    std::memcpy(fieldStates, e.fieldStates, kept);
    vendrix_free(e.fieldValues - 1, __FILE__, __LINE__);
  }
  if (first) {
    e.firstValueBuffers = buffers;
    e.firstValueBuffersSize = buffersSize;
  }
  e.fieldValues = values;
  e.fieldBuffers = buffersOf;
  e.fieldBufferSizes = bufferSizes;
  e.fieldLengths = lengths;
  e.fieldStates = fieldStates;
  e.fieldCount = newCount;
  e.inlineReadCount = newCount;
}

}  // namespace

void LogEntry::GrowFieldArrays_E(ThreadStruct& ts, long n) {
  if (fieldValues && n >= 0 && static_cast<unsigned long>(n) < fieldCount) return;
  GrowFieldArraysSlow_E(ts, *this, n);
  // The checked plan's sets may not fit the new arrays.
  heldDependentsCount = 0;
}

void LogEntry::SetFieldValue_E(ThreadStruct& ts, long n, const char* value) {
  SetFieldValue_E(ts, n, std::string_view(value ? value : ""));
}

void LogEntry::SetFieldValueSlow_E(ThreadStruct& ts, long n, std::string_view value) {
  if (n < 0) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  GrowFieldArrays_E(ts, n);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (value.data() == fieldValues[n] && value.size() == std::strlen(fieldValues[n])) return;
  char*& buffer = fieldBuffers[n];
  unsigned long need = value.size() + 1;
  if (fieldBufferSizes[n] < need) {
    // The value may be a piece of the old buffer: copy before freeing it.
    char* grown = static_cast<char*>(
        vendrix_malloc_E(ts, need * 2, "allocating log entry field buffers", __FILE__, __LINE__));
    if (!grown) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    std::memcpy(grown, value.data(), value.size());
    if (!InFirstValueBuffers(*this, buffer)) vendrix_free(buffer, __FILE__, __LINE__);
    buffer = grown;
    fieldBufferSizes[n] = need * 2;
  } else {
    std::memmove(buffer, value.data(), value.size());
  }
  buffer[value.size()] = '\0';
  fieldValues[n] = buffer;
  fieldLengths[n] = value.size();
  fieldStates[n] = MadeAnew(fieldStates[n]);
}

const char* LogEntry::ProduceField_E(ThreadStruct& ts, long n) {
  // A field the inline reads cover is one of the profile's and lies in the
  // arrays (see inlineReadCount): most fields that come here are, and pass
  // the tests below with one compare.
  if (static_cast<unsigned long>(n) >= inlineReadCount) {
    if (n == -1) return "unknown";
    unsigned long profileFields = ProfileFieldCount(ts);
    if (n < 0 || static_cast<unsigned long>(n) >= profileFields) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return "";
    }
    GrowFieldArrays_E(ts, n);
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  if (!FieldMade(n)) {
    // ComputeField_E (n is not -1), without its calls: most lines come here
    // for the field whose read splits them, and for a derived field or two.
    const FieldDerivation derivation = DerivationOf(ts, n);
    if (derivation == FieldDerivation::kLogFileName) {
      ComputeLogFilenameField_E(ts, n);
    } else if (!LogFormatThread(ts).hasSubfields) {
      ComputeFieldAs_E(ts, n, derivation);
    } else {
      DeriveField_E(ts, n, derivation);
    }
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return "";
    }
    if (!FieldMade(n)) {
      SetFieldValue_E(ts, n, kEmptyFieldValue);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return "";
      }
    }
  }
  if (FirstReadOf(n) == 0) {
    // Most values need no clean-up: not empty, not quoted, no %xx, not the
    // date/time (which is normalised, mostly as the line before's was).
    // They are marked here, without the call.
    const char* value = fieldValues[n];
    const size_t length = fieldLengths[n];
    const bool dateTime = n == ts.globals->fieldNums->dateTimeLogFieldNum;
    const bool plain = !dateTime && length > 0 && value[0] != '\0' && value[0] != '"' &&
                       !HoldsPercent(value, length);
    if (dateTime && NormalizeDateTimeOnShortRoad_E(ts, n)) {
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return "";
      }
    } else if (!plain) {
      PostProcessField_E(ts, n);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return "";
      }
    }
  }
  fieldStates[n] = kMadeClean;
  return fieldValues[n];
}

namespace {

// How field n is produced, by the profile's field numbers. The numbers are
// tried in this order: the log file name; the date/time field built from
// date and time fields (while dateTimeIsDerived, and n is neither the date
// nor the time field); hour of day, day of week, week or day of year, size
// range (none of them for the date/time field); then domain description,
// referrer description, search phrase or engine, file type, screen
// dimensions or depth, spider, worm, operating system or web browser.
//
// Any other derived field gets no value (it reads "(empty)"); it is never
// looked for in the line, which cannot hold it.
FieldDerivation ClassifyField(const ThreadStruct& ts, long n) {
  const GlobalsStruct& g = *ts.globals;
  const WellKnownFieldNumbers& f = *g.fieldNums;
  if (n == f.logFilenameLogFieldNum) return FieldDerivation::kLogFileName;
  if (n == f.dateTimeLogFieldNum) {
    if (g.dateTimeIsDerived && n != f.dateLogFieldNum && n != f.timeLogFieldNum) {
      return FieldDerivation::kDateTime;
    }
  } else if (n == f.hourOfDayLogFieldNum) {
    return FieldDerivation::kHourOfDay;
  } else if (n == f.dayOfWeekLogFieldNum) {
    return FieldDerivation::kDayOfWeek;
  } else if (n == f.weekOfYearLogFieldNum || n == f.dayOfYearLogFieldNum) {
    return FieldDerivation::kDayOrWeekOfYear;
  } else if (n == f.sizeRangeLogFieldNum) {
    return FieldDerivation::kSizeRange;
  }
  if (n == f.domainDescriptionLogFieldNum) return FieldDerivation::kDomainDescription;
  if (n == f.referrerDescriptionLogFieldNum) return FieldDerivation::kReferrerDescription;
  if (n == f.searchPhraseLogFieldNum || n == f.searchEngineLogFieldNum) {
    return FieldDerivation::kSearch;
  }
  if (n == f.fileTypeLogFieldNum) return FieldDerivation::kFileType;
  if (n == f.screenDimensionsLogFieldNum || n == f.screenDepthLogFieldNum) {
    return FieldDerivation::kScreen;
  }
  if (n == f.spiderLogFieldNum) return FieldDerivation::kSpider;
  if (n == f.wormLogFieldNum) return FieldDerivation::kWorm;
  if (n == f.operatingSystemLogFieldNum || n == f.webBrowserLogFieldNum) {
    return FieldDerivation::kBrowser;
  }
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  if (n < 0 || static_cast<unsigned long>(n) >= fields.size()) return FieldDerivation::kFromLine;
  const LogFieldInfo* field = fields[static_cast<size_t>(n)];
  return field && field->derivedFrom1 != kNotDerived ? FieldDerivation::kNoValue
                                                     : FieldDerivation::kFromLine;
}

bool PlanMatches(const LogEntryPlan& p, const ThreadStruct& ts) {
  const GlobalsStruct& g = *ts.globals;
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  const DatabaseInfo* database = g.databaseInfo;
  // The lists by their ends, not their sizes: no size to work out.
  return p.config == ts.config && p.globals == ts.globals && p.logFieldList == fields.data() &&
         p.logFieldListEnd == fields.data() + fields.size() &&
         p.derivationsGeneration == LogFieldDerivationsGeneration() &&
         p.dateTimeIsDerived == g.dateTimeIsDerived && p.databaseInfo == database &&
         (!database || (p.databaseFieldList == database->databaseFields.data() &&
                        p.databaseFieldListEnd ==
                            database->databaseFields.data() + database->databaseFields.size())) &&
         p.fieldNumsGeneration == WellKnownFieldNumbersGeneration();
}

// The fields that derive from field n, directly or through others: direct[f]
// has bit i set when field i derives from field f (fields 0 to 63).
uint64_t DependentsOf(const uint64_t* direct, unsigned long n) {
  uint64_t joined = 0;
  uint64_t done = 0;
  uint64_t pending = uint64_t{1} << n;
  while (pending != 0) {
    unsigned long from = static_cast<unsigned long>(__builtin_ctzll(pending));
    pending &= pending - 1;
    done |= uint64_t{1} << from;
    uint64_t fresh = direct[from] & ~joined;
    joined |= fresh;
    pending |= fresh & ~done;
  }
  return joined;
}

// The fields derived from each field, for a list of at most 64: a field
// joins the set of n when it derives from n or from a field that joined (the
// set the recursive walk reaches, cycles included: n itself joins when it
// derives from the set). Missing fields derive from nothing.
void MakeDependentSets(const std::vector<LogFieldInfo*>& fields, LogEntryPlan& p) {
  const size_t count = fields.size();
  p.dependentsKnown = count <= 64;
  p.dependents.assign(p.dependentsKnown ? count : 0, 0);
  p.dependentsCount = p.dependents.size();
  auto bitOf = [](long n) {
    return static_cast<unsigned long>(n) < 64 ? uint64_t{1} << n : uint64_t{0};
  };
  p.dateTimeBit = bitOf(p.fieldNums.dateTimeLogFieldNum);
  p.generalRoadSets = p.dateTimeBit | bitOf(p.fieldNums.agentLogFieldNum);
  if (!p.dependentsKnown) return;
  uint64_t direct[64] = {};
  for (size_t i = 0; i < count; i++) {
    const LogFieldInfo* field = fields[i];
    if (!field) continue;
    for (long from : {field->derivedFrom1, field->derivedFrom2}) {
      if (static_cast<unsigned long>(from) < 64) direct[from] |= uint64_t{1} << i;
    }
  }
  for (size_t n = 0; n < count; n++) {
    p.dependents[n] = DependentsOf(direct, n);
  }
  constexpr size_t kStride = LogEntryPlan::kKeepStatesBytes;
  p.keepStates.clear();
  if (count > kStride) return;
  p.keepStates.assign(count * kStride, 0xFF);
  for (size_t n = 0; n < count; n++) {
    for (size_t k = 0; k < count; k++) {
      if (((p.dependents[n] >> k) & 1) != 0) p.keepStates[n * kStride + k] = 0;
    }
  }
}

}  // namespace

namespace {

std::atomic<uint64_t> planMakings{0};

// The calling thread's plan (LogEntry::planOfThread points at it once made).
__attribute__((noinline)) LogEntryPlan& FirstPlanOfThread() {
  thread_local LogEntryPlan planStorage;
  return planStorage;
}

}  // namespace

// The plan of a thread that has none yet: never made, so its config (null)
// is no thread's, and no entry notes it as checked.
LogEntryPlan LogEntry::noPlanOfThread{};

// The plan itself has a destructor, so each use of a thread_local holding it
// goes through its initialisation check; the plain pointer to it needs none.
thread_local constinit LogEntryPlan* LogEntry::planOfThread = &LogEntry::noPlanOfThread;

const LogEntryPlan LogEntry::kNoPlanChecked{};

namespace {

// Makes p again from the profile of ts, under a new number of making. Out
// of line: the check of every line that finds the plan as it was needs
// none of its registers.
[[gnu::noinline]] void RemakePlan(ThreadStruct& ts, LogEntryPlan& p) {
  const GlobalsStruct& g = *ts.globals;
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  p.making = planMakings.fetch_add(1, std::memory_order_relaxed) + 1;
  p.config = ts.config;
  p.globals = ts.globals;
  // The count before the copy: numbers set while it is made move it again.
  p.fieldNumsGeneration = WellKnownFieldNumbersGeneration();
  p.fieldNums = *g.fieldNums;
  p.dateTimeIsDerived = g.dateTimeIsDerived;
  p.derivationsGeneration = LogFieldDerivationsGeneration();
  p.logFieldList = fields.data();
  p.logFieldCount = fields.size();
  p.logFieldListEnd = fields.data() + fields.size();
  p.databaseInfo = g.databaseInfo;
  p.databaseFieldList = g.databaseInfo ? g.databaseInfo->databaseFields.data() : nullptr;
  p.databaseFieldCount = g.databaseInfo ? g.databaseInfo->databaseFields.size() : 0;
  p.databaseFieldListEnd = g.databaseInfo
                               ? g.databaseInfo->databaseFields.data() + p.databaseFieldCount
                               : nullptr;
  p.derivations.resize(fields.size());
  for (size_t i = 0; i < fields.size(); i++) {
    p.derivations[i] = ClassifyField(ts, static_cast<long>(i));
  }
  p.stepsUsable = false;
  p.steps.clear();
  p.stepsMaking = 0;
  MakeDependentSets(fields, p);
}

}  // namespace

// Notes p as the plan checked for this line.
inline void LogEntry::NotePlanChecked(const LogEntryPlan& p) {
  planChecked = &p;
  planCheckedMaking = p.making;
  // A plan checked anew is no longer one the walk held.
  planHeld = false;
  // The sets hold only fields of the plan's list.
  // (The plan's sets are empty when it knows none.)
  heldDependents = p.dependents.data();
  const size_t dependentsCount = p.dependentsCount;
  heldDependentsCount = p.logFieldCount <= fieldCount ? dependentsCount : 0;
}

// CheckPlan when the thread has no plan yet or its plan must be made again.
[[gnu::noinline]] LogEntryPlan& LogEntry::CheckPlanAfresh(ThreadStruct& ts) {
  LogEntryPlan* thread = planOfThread;
  if (thread == &noPlanOfThread) {
    thread = &FirstPlanOfThread();
    planOfThread = thread;
  }
  LogEntryPlan& p = *thread;
  if (p.making == 0 || !PlanMatches(p, ts)) RemakePlan(ts, p);
  NotePlanChecked(p);
  return p;
}

// Out of line, as its callers' short roads want no part of it. The check of
// a plan that matches makes no call, so that it needs no frame. The thread's
// plan is never null (noPlanOfThread until it has one) and a plan it holds
// is made before its first check, so that the match alone decides: a plan
// never made has no config, and ts.config is never null.
[[gnu::noinline]] LogEntryPlan& LogEntry::CheckPlan(ThreadStruct& ts) {
  LogEntryPlan& p = *planOfThread;
  if (PlanMatches(p, ts)) {
    NotePlanChecked(p);
    return p;
  }
  return CheckPlanAfresh(ts);
}

void LogEntry::MakeCountedFieldSteps(ThreadStruct& ts) {
  LogEntryPlan& p = Plan(ts);
  p.steps.clear();
  p.stepsUsable = false;
  const DatabaseInfo* database = ts.globals->databaseInfo;
  if (!database) return;
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  for (const DatabaseFieldInfo* dbField : database->databaseFields) {
    if (!dbField) continue;
    long n = dbField->logFieldNum;
    if (n < 0 || static_cast<unsigned long>(n) >= fields.size() ||
        static_cast<unsigned long>(n) >= p.derivations.size()) {
      p.steps.clear();
      return;
    }
    const LogFieldInfo* info = fields[static_cast<size_t>(n)];
    CountedFieldStep step{n, p.derivations[static_cast<size_t>(n)], '\0', '\0', false};
    if (info && info->leftToRightHierarchy) {
      step.first = info->GetFirstHierarchyDivider();
      step.second = info->GetSecondHierarchyDivider();
      step.hierarchical = step.first != '\0';
    }
    p.steps.push_back(step);
  }
  p.stepsUsable = true;
  p.fieldMasks = false;
  p.stepFieldSet = 0;
  p.hierarchicalFields = 0;
  p.leavableFields = 0;
  std::fill(std::begin(p.sometimesLeavableFields), std::end(p.sometimesLeavableFields), 0);
  std::fill(std::begin(p.unmadeForLeaving), std::end(p.unmadeForLeaving), 0);
  p.stepsOfField.clear();
  if (p.steps.size() > 64) return;
  for (const CountedFieldStep& step : p.steps) {
    if (step.n >= 64) return;
  }
  // A derivation that stores several fields must find them all unmade: made
  // before the count, it would have replaced the value a filter gave one of
  // them. The browser of a spider is the spider text: the agent's
  // recognition decides it only when it makes the spider field too (a spider
  // field set by a filter would decide it otherwise).
  const WellKnownFieldNumbers& f = p.fieldNums;
  const long looked[4][3] = {
      {f.searchPhraseLogFieldNum, f.searchEngineLogFieldNum, -1},
      {-1, -1, -1},
      {f.screenDimensionsLogFieldNum, f.screenDepthLogFieldNum, -1},
      {f.spiderLogFieldNum, f.webBrowserLogFieldNum, f.operatingSystemLogFieldNum}};
  for (size_t kind = 0; kind < 4; kind++) {
    for (const long n : looked[kind]) {
      if (n < -1 || n >= 64) return;
      if (n != -1) p.unmadeForLeaving[kind] |= uint64_t{1} << n;
    }
  }
  p.stepsOfField.assign(64, 0);
  for (size_t i = 0; i < p.steps.size(); i++) {
    const CountedFieldStep& step = p.steps[i];
    const uint64_t field = uint64_t{1} << step.n;
    p.stepFieldSet |= field;
    p.stepsOfField[static_cast<size_t>(step.n)] |= uint64_t{1} << i;
    if (step.hierarchical) p.hierarchicalFields |= field;
    switch (step.derivation) {
      case FieldDerivation::kHourOfDay:
      case FieldDerivation::kDayOfWeek:
      case FieldDerivation::kDomainDescription:
      case FieldDerivation::kReferrerDescription:
      case FieldDerivation::kFileType:
      case FieldDerivation::kSpider: p.leavableFields |= field; break;
      case FieldDerivation::kSearch: p.sometimesLeavableFields[0] |= field; break;
      case FieldDerivation::kWorm: p.sometimesLeavableFields[1] |= field; break;
      case FieldDerivation::kScreen: p.sometimesLeavableFields[2] |= field; break;
      case FieldDerivation::kBrowser: p.sometimesLeavableFields[3] |= field; break;
      default: break;
    }
  }
  for (const uint64_t fields : p.sometimesLeavableFields) p.leavableFields |= fields;
  p.fieldMasks = true;
  p.stepsMaking = planMakings.fetch_add(1, std::memory_order_relaxed) + 1;
}

FieldDerivation LogEntry::DerivationOf(ThreadStruct& ts, long n) {
  const LogEntryPlan& p = Plan(ts);
  if (static_cast<unsigned long>(n) < p.derivations.size()) {
    return p.derivations[static_cast<size_t>(n)];
  }
  return ClassifyField(ts, n);
}


namespace {

// Whether a value's first read would leave it as it stands (the test of
// LogEntry::MarkPlainIfSo).
bool PlainValue(std::string_view value) { return IsPlainValue(value.data(), value.size()); }

// What a stored value's first read does with it (the low bits of its state).
enum class FirstRead {
  // What it does after SetFieldValue_E: a value the field had, unread and
  // plain, is no longer known to be plain.
  kAsSet,
  // kAsSet, then the value marked plain when the field is not read yet
  // (SetFieldValue_E followed by MarkPlainIfSo, for a value known to be
  // plain and a field other than the date/time).
  kPlainIfUnread,
};

// The inline part of SetFieldValue_E (with the first-read mark read asks
// for) when no error is pending: stores value, which is no piece of the
// field's own buffer, as the value of field n and returns true; false, with
// nothing changed, when n is beyond the entry's arrays or the value does not
// fit the field's buffer.
inline bool StoreFittingValue(LogEntry& e, long n, std::string_view value, FirstRead read) {
  const auto i = static_cast<unsigned long>(n);
  if (i >= e.fieldCount || value.size() >= e.fieldBufferSizes[i]) return false;
  // The arrays are read before the copy: its char stores might otherwise be
  // taken to change them.
  char* const buffer = e.fieldBuffers[i];
  char** const values = e.fieldValues;
  unsigned long* const lengths = e.fieldLengths;
  uint8_t* const states = e.fieldStates;
  MoveValueBytes(buffer, value.data(), value.size());
  buffer[value.size()] = '\0';
  values[i] = buffer;
  lengths[i] = value.size();
  const uint8_t state = states[i];
  if (read == FirstRead::kPlainIfUnread) {
    states[i] = (state & LogEntry::kFieldClean) != 0 ? LogEntry::kMadeClean : LogEntry::kMadePlain;
  } else {
    states[i] = LogEntry::MadeAnew(state);
  }
  return true;
}

// The hour and weekday of the date/time texts of one hour (their first 14
// characters, "dd/Mon/yyyy hh"), remembered per thread: lines come in time
// order, hundreds to an hour.
struct HourOfDateTimes {
  char key[14];
  bool known = false;
  int weekday = 0;
  std::string_view hourLabel;
};
thread_local HourOfDateTimes lastHourOfDateTimes;

// The hour of day (hour true) or day of week of the entry's date/time, stored
// as ComputeHourOfDayField_E and ComputeDayOfWeekField_E store it (the value,
// then marked plain when it is so) when it takes no more than a look at the
// date/time read already and the store of a fixed text into the field's
// buffer; false, with the field left as it was, when that derivation must
// make it. The caller has made sure that no parsing trace is wanted.
[[gnu::always_inline]] inline bool StoreTimeFieldQuickly(ThreadStruct& ts, LogEntry& e, long n,
                                                         bool hour) {
  // The date/time as its inline read finds it: produced and cleaned up.
  const auto d = static_cast<unsigned long>(ts.globals->fieldNums->dateTimeLogFieldNum);
  if (d >= e.inlineReadCount || e.fieldStates[d] < LogEntry::kMadeClean) return false;
  e.fieldStates[d] = LogEntry::kMadeClean;
  const std::string_view dateTime(e.fieldValues[d], e.fieldLengths[d]);
  HourOfDateTimes& last = lastHourOfDateTimes;
  constexpr size_t kKey = sizeof last.key;
  if (dateTime.size() < kKey) return false;
  if (!last.known || !SameBytes(last.key, dateTime.data(), kKey)) {
    int h = 0;
    if (!HourOfDateTime(dateTime, h)) return false;
    std::memcpy(last.key, dateTime.data(), kKey);
    last.hourLabel = HourOfDayLabel(h);
    last.weekday = WeekdayOfDateTime(dateTime);
    last.known = true;
  }
  // The hour labels are plain; a weekday name is the language's text.
  if (hour) return StoreFittingValue(e, n, last.hourLabel, FirstRead::kPlainIfUnread);
  if (ts.weekdayNames[0].empty()) return false;
  const std::string_view name = ts.weekdayNames[last.weekday].view();
  return StoreFittingValue(e, n, name,
                           PlainValue(name) ? FirstRead::kPlainIfUnread : FirstRead::kAsSet);
}

}  // namespace

// The switch of ComputeFieldAs_E, inline in it and in the counted-field
// loop (which runs it for about ten fields of every accepted line): n is
// produced by derivation, the line's subfields being known already.
inline void LogEntry::DeriveField_E(ThreadStruct& ts, long n, FieldDerivation derivation) {
  switch (derivation) {
    case FieldDerivation::kFromLine:
    case FieldDerivation::kLogFileName: ParseFieldFromLine_E(ts, n); break;
    case FieldDerivation::kNoValue: return;
    case FieldDerivation::kDateTime: ComputeDateTimeField_E(ts); break;
    case FieldDerivation::kHourOfDay: ComputeHourOfDayField_E(ts); break;
    case FieldDerivation::kDayOfWeek: ComputeDayOfWeekField_E(ts); break;
    case FieldDerivation::kDayOrWeekOfYear: ComputeDayOrWeekOfYearField_E(ts, n); break;
    case FieldDerivation::kSizeRange: ComputeSizeRangeField_E(ts); break;
    case FieldDerivation::kDomainDescription: ComputeDomainDescriptionField_E(ts); break;
    case FieldDerivation::kReferrerDescription: ComputeReferrerDescriptionField_E(ts); break;
    case FieldDerivation::kSearch: ComputeSearchFields_E(ts); break;
    case FieldDerivation::kFileType: ComputeFileTypeField_E(ts); break;
    case FieldDerivation::kScreen: ComputeScreenFields_E(ts); break;
    case FieldDerivation::kSpider: ComputeSpiderField_E(ts); break;
    case FieldDerivation::kWorm: ComputeWormField_E(ts); break;
    case FieldDerivation::kBrowser: ComputeBrowserFields_E(ts); break;
  }
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void LogEntry::ComputeFieldAs_E(ThreadStruct& ts, long n, FieldDerivation derivation) {
  if (derivation == FieldDerivation::kLogFileName) {
    ComputeLogFilenameField_E(ts, n);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!LogFormatThread(ts).hasSubfields) {
    ComputeSubindexing_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  DeriveField_E(ts, n, derivation);
}

void LogEntry::ComputeField_E(ThreadStruct& ts, long n) {
  if (n == -1) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  // Most fields made here (the derived fields a line's count leaves until
  // it needs them) come once the line's subfields are known: derived at
  // once, without ComputeFieldAs_E's call and checks.
  const FieldDerivation derivation = DerivationOf(ts, n);
  if (derivation != FieldDerivation::kLogFileName && LogFormatThread(ts).hasSubfields) {
    DeriveField_E(ts, n, derivation);
    return;
  }
  ComputeFieldAs_E(ts, n, derivation);
}

[[gnu::noinline]] uint64_t LogEntry::WorkOutCountedSteps(const LogEntryPlan& p, uint64_t unmade,
                                                         uint64_t leftToCount, bool screenless) {
  const uint64_t* sometimes = p.sometimesLeavableFields;
  const uint64_t some = sometimes[0] | sometimes[1] | sometimes[2] | sometimes[3];
  const uint64_t candidates = unmade & leftToCount & p.leavableFields;
  uint64_t left = candidates & ~some;
  if ((candidates & some) != 0) {
    // Those whose values depend on their source's value alone on this
    // line. A worm hit keeps the worm it was found with, whatever its page
    // is now; without screen information every line has the same screen
    // fields, with it they come from the parameters found before the
    // filters ran, not from the page.
    const uint64_t* wanted = p.unmadeForLeaving;
    auto all = [unmade](uint64_t fields) { return (unmade & fields) == fields; };
    const uint64_t now = (all(wanted[0]) ? sometimes[0] : 0) | (!isWorm ? sometimes[1] : 0) |
                         (screenless && all(wanted[2]) ? sometimes[2] : 0) |
                         (all(wanted[3]) ? sometimes[3] : 0);
    left |= candidates & now;
  }
  deferredFields |= left;
  uint64_t work = 0;
  const uint64_t* stepsOf = p.stepsOfField.data();
  for (uint64_t fields = ((unmade & p.stepFieldSet) | p.hierarchicalFields) & ~left; fields != 0;
       fields &= fields - 1) {
    work |= stepsOf[__builtin_ctzll(fields)];
  }
  stepsMemoMaking = p.stepsMaking;
  stepsMemoUnmade = unmade;
  stepsMemoLeftToCount = leftToCount;
  stepsMemoWorm = isWorm;
  stepsMemoScreenless = screenless;
  stepsMemoLeft = left;
  stepsMemoWork = work;
  // The made bits are the memo's key: the first step of the work whose
  // field is unmade is known for every line that finds the memo.
  uint8_t sureStep = 64;
  uint8_t checks = 0;
  const CountedFieldStep* const steps = p.steps.data();
  for (uint64_t rest = work; rest != 0; rest &= rest - 1) {
    const auto k = static_cast<uint8_t>(__builtin_ctzll(rest));
    if (((unmade >> steps[k].n) & 1) != 0) {
      sureStep = k;
      break;
    }
    if (checks < sizeof stepsMemoCheckSteps) {
      stepsMemoCheckSteps[checks++] = k;
    } else {
      checks = kStepChecksLoop;
    }
  }
  stepsMemoSureStep = sureStep;
  stepsMemoCheckCount = checks;
  return work;
}

bool LogEntry::PrepareCountedStepsFrom_E(ThreadStruct& ts, const LogEntryPlan& p, uint64_t work,
                                         bool all, bool quiet) {
  // The steps stay as they are while the plan does: only a plan made again
  // (its making moves) under one of the calls would change them, and then
  // the caller's general loop takes over.
  const uint64_t making = p.making;
  const CountedFieldStep* const steps = p.steps.data();
  const size_t count = p.steps.size();
  // Most steps find their field produced by the split already; the array
  // is read again only after a derivation (which may grow it).
  const uint8_t* states = fieldStates;
  // The line's subfields, once known, stay known for the line.
  bool subfieldsKnown = false;
  // One step: kGoOn, or what PrepareCountedSteps_E returns (kStop: true,
  // also after an error; kPlanChanged: false).
  enum class Next { kGoOn, kStop, kPlanChanged };
  auto prepare = [&](const CountedFieldStep* step) __attribute__((always_inline)) {
    const long n = step->n;
    if ((states[n] & kFieldMade) == 0) {
      const FieldDerivation derivation = step->derivation;
      if (quiet &&
          (derivation == FieldDerivation::kHourOfDay ||
           derivation == FieldDerivation::kDayOfWeek) &&
          StoreTimeFieldQuickly(ts, *this, n, derivation == FieldDerivation::kHourOfDay)) {
        // Stored in its buffer: the arrays are the same.
      } else if (derivation == FieldDerivation::kLogFileName) {
        // ComputeFieldAs_E, without its call.
        ComputeLogFilenameField_E(ts, n);
      } else {
        if (!subfieldsKnown && !LogFormatThread(ts).hasSubfields) {
          ComputeSubindexing_E(ts);
          if (ts.errorFlag) {
            RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
            return Next::kStop;
          }
        }
        subfieldsKnown = true;
        DeriveField_E(ts, n, derivation);
      }
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return Next::kStop;
      }
      if (p.making != making) return Next::kPlanChanged;
      states = fieldStates;
      if ((states[n] & kFieldMade) == 0) return Next::kGoOn;
    }
    if (!step->hierarchical) return Next::kGoOn;
    const char* value = fieldValues[n];
    const size_t length = fieldLengths[n];
    if (!value || length == 0) return Next::kGoOn;
    const char last = value[length - 1];
    if (last == step->first || (step->second != '\0' && last == step->second)) {
      // The value up to its first NUL, then "{default}": made on the stack
      // for most values.
      static constexpr std::string_view kDefault = "{default}";
      const size_t text = std::strlen(value);
      char local[256];
      std::string longer;
      std::string_view withDefault;
      if (text + kDefault.size() <= sizeof local) {
        std::memcpy(local, value, text);
        std::memcpy(local + text, kDefault.data(), kDefault.size());
        withDefault = std::string_view(local, text + kDefault.size());
      } else {
        longer.assign(value, text);
        longer += kDefault;
        withDefault = longer;
      }
      SetFieldValue_E(ts, n, withDefault);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return Next::kStop;
      }
      states = fieldStates;
    }
    return Next::kGoOn;
  };
  if (!all) {
    // In the steps' order.
    for (; work != 0; work &= work - 1) {
      const Next next = prepare(steps + __builtin_ctzll(work));
      if (next != Next::kGoOn) return next == Next::kStop;
    }
  } else {
    for (const CountedFieldStep* step = steps; step != steps + count; step++) {
      const Next next = prepare(step);
      if (next != Next::kGoOn) return next == Next::kStop;
    }
  }
  return true;
}

uint64_t LogEntry::PlanMaking(ThreadStruct& ts) { return Plan(ts).making; }

void LogEntry::ComputeLogFilenameField_E(ThreadStruct& ts, long n) {
  // Outside a log read there is no file name: the field reads "(empty)".
  auto fileName = GetLogFormatServices().currentLogFileName;
  if (!fileName || !ts.globals->currentLogSource) return;
  SetFieldValue_E(ts, n, fileName(ts).view());
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void LogEntry::InvalidateDerivedFields(ThreadStruct& ts, long n, int depth) {
  if (depth >= kMaxDerivationDepth) return;
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  unsigned long limit = std::min<unsigned long>(fieldCount, fields.size());
  for (unsigned long i = 0; i < limit; i++) {
    const LogFieldInfo* field = fields[i];
    if (!field || (field->derivedFrom1 != n && field->derivedFrom2 != n)) continue;
    // A value computed again is cleaned up again on its next read.
    fieldStates[i] = 0;
    if (static_cast<long>(i) == ts.globals->fieldNums->dateTimeLogFieldNum) dateTimeTimeT = 0;
    InvalidateDerivedFields(ts, static_cast<long>(i), depth + 1);
  }
}

void LogEntry::SetFieldByLogFieldNum(ThreadStruct& ts, long n, const char* value) {
  SetFieldByLogFieldNum(ts, n, std::string_view(value ? value : ""));
}

// SetFieldByLogFieldNum's short road, for a field whose set needs no more
// than the new value (neither the date/time nor the agent field, which the
// caller has ruled out): stores the value and returns true, or changes
// nothing and returns false when the road does not apply.
[[gnu::always_inline]] inline bool LogEntry::StoreShortSetValue(const ThreadStruct& ts,
                                                                unsigned long i,
                                                                std::string_view value) {
  const char* const from = value.data();
  const size_t length = value.size();
  // A field set by a filter (such as a copy of the host) is mostly read next
  // by the count: a value its first read would leave as it stands is marked
  // so, and that read stays inline. A field read already keeps its new value
  // as it stands. Values under 4 bytes take the general road.
  if (i >= inlineReadCount || ts.errorFlag || length >= fieldBufferSizes[i] ||
      length > kShortValueBytes || length < 4 || from == fieldValues[i]) {
    return false;
  }
  // Most sets: a short value for a field of the profile (the inline reads'
  // fields are), stored as SetFieldValue_E stores it and marked as
  // MarkPlainIfSo marks it, in one step. Nothing on this road makes a call.
#if defined(__SSE2__)
  char* const buffer = fieldBuffers[i];
  uint8_t made = kMadeClean;
  if ((fieldStates[i] & kFieldClean) != 0) {
    // A field read already (most fields a filter sets were just tested)
    // keeps the value as it stands: no test.
    MoveValueBytes(buffer, from, length);
  } else {
    // The two words that may overlap (4 to 32 bytes) are loaded once,
    // before any byte moves: the test for a "%" is made on them, and they
    // are what is stored.
    bool plain;
    if (length > 16) {
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + length - 16));
      const __m128i percent = _mm_set1_epi8('%');
      const int found = _mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(head, percent), _mm_cmpeq_epi8(tail, percent)));
      const char first = static_cast<char>(_mm_cvtsi128_si32(head));
      plain = found == 0 && first != '\0' && first != '"';
      _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer), head);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + length - 16), tail);
    } else {
      uint64_t head;
      uint64_t tail;
      if (length >= 8) {
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + length - 8, 8);
        std::memcpy(buffer, &head, 8);
        std::memcpy(buffer + length - 8, &tail, 8);
      } else {
        uint32_t head4;
        uint32_t tail4;
        std::memcpy(&head4, from, 4);
        std::memcpy(&tail4, from + length - 4, 4);
        std::memcpy(buffer, &head4, 4);
        std::memcpy(buffer + length - 4, &tail4, 4);
        // The bytes above the words are zero, never a "%".
        head = head4;
        tail = tail4;
      }
      const __m128i words = _mm_set_epi64x(static_cast<long long>(tail),
                                           static_cast<long long>(head));
      const char first = static_cast<char>(head);
      plain = _mm_movemask_epi8(_mm_cmpeq_epi8(words, _mm_set1_epi8('%'))) == 0 && first != '\0' &&
              first != '"';
    }
    made = plain ? kMadePlain : kFieldMade;
  }
  buffer[length] = '\0';
  fieldValues[i] = buffer;
  fieldLengths[i] = length;
  fieldStates[i] = made;
  return true;
#else
  return false;
#endif
}

void LogEntry::SetFieldByLogFieldNum(ThreadStruct& ts, long n, std::string_view value) {
  const auto i = static_cast<unsigned long>(n);
  // During the filter walk, with the plan held and its sets covering the
  // field (most sets): the plan, made under the field numbers in force,
  // tells which fields take the general road and which sets clear the
  // date/time's seconds, without a look at the profile's numbers.
  if (planHeld && i < heldDependentsCount) {
    const LogEntryPlan& p = *planChecked;
    if (((p.generalRoadSets >> i) & 1) != 0 || !StoreShortSetValue(ts, i, value)) {
      SetFieldByLogFieldNumSlow_E(ts, n, value);
      return;
    }
    ClearHeldDependents(p, i, p.dateTimeBit);
    return;
  }
  // The date/time and agent fields (which reset what the entry worked out
  // from them) take the general road.
  const WellKnownFieldNumbers& nums = *ts.globals->fieldNums;
  if (n == nums.dateTimeLogFieldNum || n == nums.agentLogFieldNum ||
      !StoreShortSetValue(ts, i, value)) {
    SetFieldByLogFieldNumSlow_E(ts, n, value);
    return;
  }
  // Plan(ts) when it holds for this line, without the call.
  if (PlanHolds() && i < heldDependentsCount) {
    const auto dateTime = static_cast<unsigned long>(nums.dateTimeLogFieldNum);
    ClearHeldDependents(*planChecked, i, dateTime < 64 ? uint64_t{1} << dateTime : 0);
    return;
  }
  ClearFieldsDerivedFrom(ts, n);
}

[[gnu::always_inline]] inline void LogEntry::ClearDependents(uint64_t dependents,
                                                             long dateTimeField) {
  // Most fields a filter sets have none derived from them.
  if (dependents == 0) return;
  // Only the fields this entry holds (a field made in the middle of the line
  // has no place here yet).
  uint64_t rest = dependents;
  if (fieldCount < 64) rest &= (uint64_t{1} << fieldCount) - 1;
  if (static_cast<unsigned long>(dateTimeField) < 64 && ((rest >> dateTimeField) & 1) != 0) {
    dateTimeTimeT = 0;
  }
  for (; rest != 0; rest &= rest - 1) {
    const unsigned long k = static_cast<unsigned long>(__builtin_ctzll(rest));
    // A value computed again is cleaned up again on its next read.
    fieldStates[k] = 0;
  }
}

// ClearDependents for a set whose fields all lie in the entry's arrays;
// dateTimeBit is the date/time field's bit (0 for none below 64).
[[gnu::always_inline]] inline void LogEntry::ClearHeldDependents(const LogEntryPlan& p,
                                                                 unsigned long n,
                                                                 uint64_t dateTimeBit) {
  const uint64_t dependents = heldDependents[n];
  if (dependents == 0) return;
  if ((dependents & dateTimeBit) != 0) dateTimeTimeT = 0;
#if defined(__SSE2__)
  // The plan (the one checked, whose sets are held) has masks when its
  // fields are few enough: it holds a set per field.
  if (heldDependentsCount <= LogEntryPlan::kKeepStatesBytes) {
    // The states array covers the mask's bytes; those past the fields
    // keep what they hold.
    static_assert(LogEntryPlan::kKeepStatesBytes == 32);
    const uint8_t* keep = p.keepStates.data() + n * LogEntryPlan::kKeepStatesBytes;
    auto* low = reinterpret_cast<__m128i*>(fieldStates);
    auto* high = reinterpret_cast<__m128i*>(fieldStates + 16);
    _mm_storeu_si128(low, _mm_and_si128(_mm_loadu_si128(low),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep))));
    _mm_storeu_si128(high,
                     _mm_and_si128(_mm_loadu_si128(high),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + 16))));
    return;
  }
#endif
  for (uint64_t rest = dependents; rest != 0; rest &= rest - 1) {
    fieldStates[__builtin_ctzll(rest)] = 0;
  }
}

void LogEntry::ClearFieldsDerivedFrom(ThreadStruct& ts, long n) {
  const LogEntryPlan& p = Plan(ts);
  const auto i = static_cast<unsigned long>(n);
  if (p.dependentsKnown && i < p.dependents.size()) {
    ClearDependents(p.dependents[i], ts.globals->fieldNums->dateTimeLogFieldNum);
    return;
  }
  InvalidateDerivedFields(ts, n, 0);
}

void LogEntry::SetFieldByLogFieldNumSlow_E(ThreadStruct& ts, long n, std::string_view value) {
  const WellKnownFieldNumbers& nums = *ts.globals->fieldNums;
  const long dateTimeField = nums.dateTimeLogFieldNum;
  if (static_cast<unsigned long>(n) >= ProfileFieldCount(ts)) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  SetFieldValue_E(ts, n, value);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  MarkPlainIfSo(n, dateTimeField);
  if (n == dateTimeField) dateTimeTimeT = 0;
  // A new agent is raw text again.
  if (n == nums.agentLogFieldNum) agentDescribed = false;
  ClearFieldsDerivedFrom(ts, n);
}

bool LogEntry::GrowSplitBuffer_E(ThreadStruct& ts, unsigned long need) {
  if (need <= splitBufferSize) return true;
  unsigned long size = splitBufferSize ? splitBufferSize : kFirstSplitBufferSize;
  while (size < need) size *= 2;
  // Nothing in the old buffer is needed any more: no reallocation copy.
  char* block = static_cast<char*>(
      vendrix_malloc_E(ts, size, "expanding split buffer for entry", __FILE__, __LINE__));
  if (!block) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  // The slack past a line's copy is read by the splitter's scans before any
  // line has written it: it starts out cleared.
  std::memset(block, 0, size);
  vendrix_free(splitBuffer, __FILE__, __LINE__);
  splitBuffer = block;
  splitBufferSize = size;
  // The reader's copy of the line stayed in the old buffer.
  lineFacts &= static_cast<uint8_t>(~kLineInSplitBuffer);
  return true;
}
