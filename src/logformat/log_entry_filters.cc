// The filter passes on a log entry (the walk over the filters is the filter
// subsystem's, reached through LogFormatServices), the preparation of an
// accepted entry, the entry's date/time in seconds, and the collected-entry
// store.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/config_struct.h"
#include "logformat/database_field_info.h"
#include "logformat/filter_result.h"
#include "logformat/log_entry.h"
#include "logformat/log_entry_plan.h"
#include "logformat/log_field_info.h"
#include "logformat/log_format_services.h"
#include "logformat/web_fields.h"
#include "runtime/database_info.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/pithreads.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/language_module.h"
#include "text/template_expansion.h"


namespace {

// Without the filter subsystem the lists are empty: the entry is accepted as
// a page view, unless only the parsing filters may accept it.
int WalkFilters_E(ThreadStruct& ts, LogEntry& entry, bool parsing) {
  // An empty list (most profiles have no parsing filters) decides at once,
  // unless a filters trace may be written.
  const ConfigStruct& config = *ts.config;
  if ((parsing ? config.logParsingFilters : config.logFilters).empty() &&
      !MayWantOutput(&config, kOutputFiltering)) {
    return parsing && config.parse_only_with_filters ? kFilterReject : kFilterAcceptPageView;
  }
  auto walk = GetLogFormatServices().walkFilters_E;
  if (walk) return walk(ts, entry, parsing);
  return parsing && ts.config->parse_only_with_filters ? kFilterReject : kFilterAcceptPageView;
}

// The log parsing filters, after the format regular expression.
int FilterParsingPass_E(ThreadStruct& ts, LogEntry& entry) {
  entry.ApplyFormatRegexp_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  if (entry.formatRegexpNoMatch) return kFilterReject;
  return WalkFilters_E(ts, entry, true);
}

// The rejection of an entry whose date/time is corrupt. Out of line, as are
// the date range checks: most entries pass them.
[[gnu::noinline]] int RejectCorruptDateTime_E(ThreadStruct& ts) {
  OutputTemplateMessage(ts, kOutputParsing, "{MSG_REJECT_CORRUPT_DATETIME}");
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return kFilterReject;
}

// kFilterReject for an entry dated outside the profile's range (value is its
// date/time), kFilterGoOn for one inside it.
[[gnu::noinline]] int CheckDateRange_E(ThreadStruct& ts, LogEntry& entry, const char* value) {
  int64_t t = entry.GetDateTimeTimeT_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  ConfigStruct& config = *ts.config;
  bool before = t < config.rejectEntriesBeforeTime;
  bool after = t > config.rejectEntriesAfterTime;
  if (!before && !after) return kFilterGoOn;
  if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
    SetLanguageModuleLiteralVariable_E(ts, "PARAM1", value);
    SetLanguageModuleLiteralVariable_E(
        ts, "PARAM2", before ? config.reject_entries_before : config.reject_entries_after);
    OutputTemplateMessage(ts, kOutputFiltering,
                          before ? "{MSG_REJECT_BEFORE}" : "{MSG_REJECT_AFTER}");
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
  return kFilterReject;
}

// Whether a page of length bytes cannot hold the screen information's image
// name (LocateScreenInfo finds none there): shorter than the name, or, for a
// page with at most sixteen places the name could start at (most pages long
// enough at all), no place where the name's first byte stands and its last
// byte follows at the name's distance. The places are looked at all at once,
// with one load from the page's start and one ending at its end.
[[gnu::always_inline]] inline bool CannotHoldScreenImage(const char* page, size_t length) {
  constexpr size_t kName = kScreenInfoImage.size();
  if (length < kName) return true;
#if defined(__SSE2__)
  static_assert(kName >= 16, "both loads lie inside the page");
  if (length < kName + 16) {
    // Bit i of firsts is place i; lasts, shifted, has the byte that ends the
    // name at place i (byte i + kName - 1) at bit i.
    const size_t places = length - kName + 1;
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(page));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(page + length - 16));
    const __m128i first = _mm_set1_epi8(kScreenInfoImage.front());
    const __m128i last = _mm_set1_epi8(kScreenInfoImage.back());
    const auto firsts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(head, first)));
    const auto lasts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(tail, last)));
    return (firsts & ((1u << places) - 1) & (lasts >> (16 - places))) == 0;
  }
#endif
  return false;
}

}  // namespace

int LogEntry::FilterPass_E(ThreadStruct& ts, bool parsingPass) {
  if (parsingPass) return FilterParsingPass_E(ts, *this);

  GlobalsStruct& globals = *ts.globals;
  const long dateTimeField = globals.fieldNums->dateTimeLogFieldNum;
  const char* value = GetFieldByLogFieldNum_E(ts, dateTimeField);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  if (corruptDateTime || value[0] == '{' || value[0] == '(') return RejectCorruptDateTime_E(ts);
  if (globals.dateRangeActive && dateTimeField >= 0) {
    const int inRange = CheckDateRange_E(ts, *this, value);
    if (inRange != kFilterGoOn) return inRange;
  }
  // The screen information of the page, as ExtractScreenInfo_E finds it:
  // most pages, read already, cannot hold the image's name (nearly all of
  // them are shorter), hold none and are passed here without the call. No
  // error is pending here: every road above that raises one has returned.
  const auto page = static_cast<unsigned long>(globals.fieldNums->pageLogFieldNum);
  if (page < inlineReadCount && fieldStates[page] >= kMadeClean &&
      CannotHoldScreenImage(fieldValues[page], fieldLengths[page])) [[likely]] {
    fieldStates[page] = kMadeClean;
    screenInfo = nullptr;
  } else {
    ExtractScreenInfoOfPage_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
  }
  // The plan the read of the date/time checked (on most lines) holds for the
  // whole walk: the fields the filters set need not check it each time.
  planHeld = PlanHolds();
  // The walk decides for an empty list as WalkFilters_E does: most profiles
  // have log filters, and their walk needs no test of the list first. The
  // walk is read from the services on every line.
  const auto walk = logFormatServices.walkLogFilters_E;
  const int result = walk ? walk(ts, *this) : kFilterAcceptPageView;
  planHeld = false;
  return result;
}

namespace {

// The host without its one trailing dot.
[[gnu::noinline]] void TrimHostDot_E(ThreadStruct& ts, LogEntry& entry, long host,
                                     std::string_view value) {
  std::string trimmed(value.data(), value.size() - 1);
  entry.SetFieldValue_E(ts, host, std::string_view(trimmed));
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// ProcessAfterFiltering_E without the plan's steps: each database field is
// looked up in the profile.
[[gnu::noinline]] void PrepareDatabaseFields_E(ThreadStruct& ts, LogEntry& entry) {
  GlobalsStruct& globals = *ts.globals;
  const std::vector<LogFieldInfo*>& logFields = ts.config->logFields;
  // The entry's arrays in locals, read again after each call that may grow
  // them: the loop runs for every database field of every accepted line.
  unsigned long count = entry.fieldValues ? entry.fieldCount : 0;
  uint8_t* states = entry.fieldStates;
  char** values = entry.fieldValues;
  auto reload = [&] {
    count = entry.fieldValues ? entry.fieldCount : 0;
    states = entry.fieldStates;
    values = entry.fieldValues;
  };
  for (DatabaseFieldInfo* dbField : globals.databaseInfo->databaseFields) {
    if (!dbField) continue;
    long n = dbField->logFieldNum;
    // Most fields have their number, are covered by the arrays (which cover
    // every field read so far) and are produced already.
    if (static_cast<unsigned long>(n) >= count) {
      if (n < 0) n = dbField->GetLogFieldNum_E(ts);
      if (!ts.errorFlag &&
          (n < 0 || static_cast<unsigned long>(n) >= entry.fieldCount || !entry.fieldValues)) {
        entry.GrowFieldArrays_E(ts, n);
      }
      reload();
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    if ((states[n] & LogEntry::kFieldMade) == 0) {
      entry.ComputeField_E(ts, n);
      reload();
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      if ((states[n] & LogEntry::kFieldMade) == 0) continue;
    }
    if (!values[n]) continue;
    const LogFieldInfo* info = logFields[static_cast<size_t>(n)];
    if (!info || !info->leftToRightHierarchy) continue;
    char first = info->GetFirstHierarchyDivider();
    char second = info->GetSecondHierarchyDivider();
    if (first == '\0') continue;
    // A produced value carries its length.
    const char* value = values[n];
    size_t length = entry.fieldLengths[n];
    if (length == 0) continue;
    char last = value[length - 1];
    if (last == first || (second != '\0' && last == second)) {
      std::string withDefault = std::string(value) + "{default}";
      entry.SetFieldValue_E(ts, n, std::string_view(withDefault));
      reload();
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }
}

}  // namespace

namespace {

// A bit for each of the first count (at most 64) fields whose state has
// kFieldMade: sixteen states at a time where the machine has the
// instructions, the last sixteen overlapping the ones before, without a
// loop.
uint64_t MadeFields(const uint8_t* states, size_t count) {
  static_assert(LogEntry::kFieldMade == 4);
  uint64_t made = 0;
#if defined(__SSE2__)
  if (count >= 16 && count <= 64) {
    // The made bit of each state to the top bit of its byte.
    auto sixteen = [states](size_t at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(states + at));
      return static_cast<uint64_t>(
          static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi64(bytes, 5))));
    };
    made = sixteen(0);
    if (count > 32) made |= sixteen(16) << 16;
    if (count > 48) made |= sixteen(32) << 32;
    return made | sixteen(count - 16) << (count - 16);
  }
#endif
  for (size_t n = 0; n < count; n++)
    made |= static_cast<uint64_t>((states[n] & LogEntry::kFieldMade) != 0) << n;
  return made;
}

}  // namespace

namespace {

// One memo of PrepareCountedSteps_E as a thread keeps it (making 0: none);
// the fields are those of the entry's memo.
struct CountedStepsNote {
  uint64_t making = 0;
  uint64_t unmade = 0;
  uint64_t leftToCount = 0;
  uint64_t left = 0;
  uint64_t work = 0;
  bool worm = false;
  bool screenless = false;
  uint8_t sureStep = 64;
  uint8_t checkCount = 0;
  uint8_t checkSteps[3] = {};
};

// The thread's last memos, replaced in turn. A log's lines bring a handful
// of combinations of made fields and fields left to the count (three
// single-threaded, a few dozen over a worker's lines): eight hold nearly
// every one a line asks for. The makings are unique to their plans, so a
// memo of another plan is never taken.
struct CountedStepsNotes {
  static constexpr unsigned kCount = 8;
  CountedStepsNote notes[kCount];
  unsigned next = 0;  // the place to write next
};
thread_local CountedStepsNotes countedStepsNotes;

}  // namespace

uint64_t LogEntry::RecallCountedSteps(const LogEntryPlan& p, uint64_t unmade, uint64_t leftToCount,
                                      bool screenless) {
  CountedStepsNotes& notes = countedStepsNotes;
  const uint64_t making = p.stepsMaking;
  for (const CountedStepsNote& note : notes.notes) {
    if (note.unmade == unmade && note.leftToCount == leftToCount && note.making == making &&
        note.worm == isWorm && note.screenless == screenless) {
      stepsMemoMaking = making;
      stepsMemoUnmade = unmade;
      stepsMemoLeftToCount = leftToCount;
      stepsMemoWorm = isWorm;
      stepsMemoScreenless = screenless;
      stepsMemoLeft = note.left;
      stepsMemoWork = note.work;
      stepsMemoSureStep = note.sureStep;
      stepsMemoCheckCount = note.checkCount;
      std::memcpy(stepsMemoCheckSteps, note.checkSteps, sizeof stepsMemoCheckSteps);
      deferredFields |= note.left;
      return note.work;
    }
  }
  const uint64_t work = WorkOutCountedSteps(p, unmade, leftToCount, screenless);
  CountedStepsNote& note = notes.notes[notes.next];
  notes.next = (notes.next + 1) % CountedStepsNotes::kCount;
  note.making = making;
  note.unmade = unmade;
  note.leftToCount = leftToCount;
  note.worm = isWorm;
  note.screenless = screenless;
  note.left = stepsMemoLeft;
  note.work = work;
  note.sureStep = stepsMemoSureStep;
  note.checkCount = stepsMemoCheckCount;
  std::memcpy(note.checkSteps, stepsMemoCheckSteps, sizeof note.checkSteps);
  return work;
}

inline bool LogEntry::PrepareCountedSteps_E(ThreadStruct& ts, const LogEntryPlan& p,
                                            uint64_t leftToCount) {
  // Without a parsing trace the hour of day and day of week are stored here.
  const bool quiet = !MayWantOutput(ts.config, kOutputParsing);
  deferredPlanMaking = p.making;
  // With fields to leave to the count, only the steps with work are
  // visited: a field not made yet and not left, or a value that may get
  // "{default}" (a field a filter made, and not hierarchical, needs
  // nothing). Without (the pipeline's workers make every field; with a
  // parsing trace each value is traced where it is made) every step is
  // visited in turn.
  const bool masks = p.fieldMasks && leftToCount != 0 && quiet && fieldCount <= 64;
  if (!masks) return PrepareCountedStepsFrom_E(ts, p, 0, true, quiet);
  // The made bits of all fields at once.
  const uint8_t* const states = fieldStates;
  const uint64_t unmade = ~MadeFields(states, fieldCount) &
                          (fieldCount == 64 ? ~uint64_t{0} : (uint64_t{1} << fieldCount) - 1);
  const bool screenless = screenInfo == nullptr;
  uint64_t work = 0;
  if (stepsMemoMaking == p.stepsMaking && stepsMemoUnmade == unmade &&
      stepsMemoLeftToCount == leftToCount && stepsMemoWorm == isWorm &&
      stepsMemoScreenless == screenless) {
    deferredFields |= stepsMemoLeft;
    work = stepsMemoWork;
  } else {
    work = RecallCountedSteps(p, unmade, leftToCount, screenless);
  }
  // Most lines find every field of their steps made, and no value ending in
  // a divider: those steps change nothing and are passed over here, without
  // a call. The first step with work, and those after it, are the general
  // road's.
  // A step without a second divider has '\0' there: a value ending in a NUL
  // takes the general road, which passes it by.
  char* const* const values = fieldValues;
  const unsigned long* const lengths = fieldLengths;
  // The steps of the work before the first one whose field is unmade are
  // those of made hierarchical fields: only their values' last bytes are
  // looked at.
  const CountedFieldStep* const steps = p.steps.data();
  const unsigned sureStep = stepsMemoSureStep;
  auto check = [&](unsigned k) __attribute__((always_inline)) {
    const CountedFieldStep& step = steps[k];
    const char* const value = values[step.n];
    const size_t length = lengths[step.n];
    if (!value || length == 0) return false;
    const char last = value[length - 1];
    return last == step.first || last == step.second;
  };
  const unsigned checks = stepsMemoCheckCount;
  if (checks != kStepChecksLoop) [[likely]] {
    // Most memos: the few places, one after the other.
    for (unsigned c = 0; c < checks; c++) {
      const unsigned k = stepsMemoCheckSteps[c];
      if (check(k)) {
        return PrepareCountedStepsFrom_E(ts, p, work & (~uint64_t{0} << k), false, quiet);
      }
    }
    if (sureStep >= 64) return true;
    return PrepareCountedStepsFrom_E(ts, p, work & (~uint64_t{0} << sureStep), false, quiet);
  }
  const uint64_t checked = sureStep >= 64 ? work : work & ((uint64_t{1} << sureStep) - 1);
  for (uint64_t rest = checked; rest != 0; rest &= rest - 1) {
    const auto k = static_cast<unsigned>(__builtin_ctzll(rest));
    if (check(k)) {
      return PrepareCountedStepsFrom_E(ts, p, work & (~uint64_t{0} << k), false, quiet);
    }
  }
  if (checked == work) return true;
  return PrepareCountedStepsFrom_E(ts, p, work & ~checked, false, quiet);
}

[[gnu::always_inline]] inline void LogEntry::ProcessAfterFilteringFor_E(
    ThreadStruct& ts, uint64_t leftToCount, LeftToCountOfPlan leftToCountOf) {
  GlobalsStruct& globals = *ts.globals;
  deferredFields = 0;
  long host = globals.fieldNums->hostLogFieldNum;
  if (host >= 0) {
    std::string_view value = FieldView_E(ts, host);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (!value.empty() && value.back() == '.') {
      TrimHostDot_E(ts, *this, host, value);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }
  if (!globals.databaseInfo) return;
  // The database fields as the plan lists them: their log field numbers and
  // hierarchy dividers read once, not per line.
  LogEntryPlan& p = Plan(ts);
  if (leftToCountOf) {
    leftToCount = leftToCountOf(ts, p.making);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (!p.stepsUsable) MakeCountedFieldSteps(ts);
  if (p.stepsUsable && p.logFieldCount <= fieldCount) {
    const bool planKept = PrepareCountedSteps_E(ts, p, leftToCount);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (planKept) return;
  }
  // The general loop makes every field, those left to the count too.
  deferredFields = 0;
  PrepareDatabaseFields_E(ts, *this);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void LogEntry::ProcessAfterFiltering_E(ThreadStruct& ts, uint64_t leftToCount) {
  ProcessAfterFilteringFor_E(ts, leftToCount, nullptr);
}

void LogEntry::ProcessAfterFilteringOfPlan_E(ThreadStruct& ts, LeftToCountOfPlan leftToCountOf) {
  ProcessAfterFilteringFor_E(ts, 0, leftToCountOf);
}

void LogEntry::PrepareDeferredField_E(ThreadStruct& ts, long n) {
  // What PrepareDatabaseFields_E does for one field, the field known to be
  // covered by the arrays.
  if (!FieldMade(n)) {
    ComputeField_E(ts, n);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (!FieldMade(n)) return;
  }
  const LogFieldInfo* info = ts.config->logFields[static_cast<size_t>(n)];
  if (!info || !info->leftToRightHierarchy) return;
  const char first = info->GetFirstHierarchyDivider();
  const char second = info->GetSecondHierarchyDivider();
  const size_t length = fieldLengths[n];
  if (first == '\0' || length == 0) return;
  const char last = fieldValues[n][length - 1];
  if (last == first || (second != '\0' && last == second)) {
    std::string withDefault = std::string(fieldValues[n]) + "{default}";
    SetFieldValue_E(ts, n, std::string_view(withDefault));
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}

int64_t LogEntry::GetDateTimeTimeT_E(ThreadStruct& ts) {
  if (dateTimeTimeT != 0) return dateTimeTimeT;
  long n = ts.globals->fieldNums->dateTimeLogFieldNum;
  if (n < 0) return 0;
  // Most entries' arrays cover the field already.
  if (!fieldValues || static_cast<unsigned long>(n) >= fieldCount) GrowFieldArrays_E(ts, n);
  if (!ts.errorFlag && !FieldMade(n)) ComputeField_E(ts, n);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  const char* value = FieldMade(n) && fieldValues[n] ? fieldValues[n] : "";
  // 0 for a value that is no date/time.
  int64_t t = 0;
  (void)DateTimeToTimeT(std::string_view(value), t);
  dateTimeTimeT = t;
  return t;
}

void LogEntry::ResetCollectedLogEntriesDate(ThreadStruct& ts) {
  GlobalsStruct& globals = *ts.globals;
  MutexLockHolder hold(ts, globals.collectedLogEntriesLock);
  if (!globals.collectedLogEntries) return;
  for (auto& [key, entry] : *globals.collectedLogEntries) {
    if (!entry) continue;
    for (long n : {globals.fieldNums->dateLogFieldNum, globals.fieldNums->dateTimeLogFieldNum}) {
      if (n >= 0 && static_cast<unsigned long>(n) < entry->fieldCount) {
        // The first-read bits stay: only the value is to be made again.
        entry->fieldStates[n] &= LogEntry::kFirstReadBits;
      }
    }
  }
}

void SetCollectedField(ThreadStruct& ts, const char* key, unsigned long n, const char* value) {
  GlobalsStruct& globals = *ts.globals;
  MutexLockHolder hold(ts, globals.collectedLogEntriesLock);
  if (!globals.collectedLogEntries) globals.collectedLogEntries = new std::map<sstring, LogEntry*>;
  LogEntry*& entry = (*globals.collectedLogEntries)[sstring(key)];
  if (!entry) {
    // A new entry rather than one from the pool: collected entries can
    // outnumber the pool, and waiting for a free one could stall the read.
    entry = new LogEntry(ts, "");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  entry->SetFieldByLogFieldNum(ts, static_cast<long>(n), value);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

LogEntry* GetCollectedLogEntry(ThreadStruct& ts, const char* key, bool remove) {
  GlobalsStruct& globals = *ts.globals;
  MutexLockHolder hold(ts, globals.collectedLogEntriesLock);
  if (!globals.collectedLogEntries) globals.collectedLogEntries = new std::map<sstring, LogEntry*>;
  auto it = globals.collectedLogEntries->find(sstring(key));
  if (it == globals.collectedLogEntries->end() || !it->second) return nullptr;
  LogEntry* entry = it->second;
  if (remove) {
    globals.collectedLogEntries->erase(it);
    entry->fromCollection = true;
  }
  return entry;
}

size_t CountCollectedLogEntries(ThreadStruct& ts) {
  GlobalsStruct& globals = *ts.globals;
  MutexLockHolder hold(ts, globals.collectedLogEntriesLock);
  return globals.collectedLogEntries ? globals.collectedLogEntries->size() : 0;
}

void DeleteCollectedLogEntries(GlobalsStruct& globals) {
  if (!globals.collectedLogEntries) return;
  for (auto& [key, entry] : *globals.collectedLogEntries) delete entry;
  delete globals.collectedLogEntries;
  globals.collectedLogEntries = nullptr;
}
