// LogEntryPlan: what a LogEntry works out once from the profile instead of
// on every line: how each log field is produced (from the line, or by which
// derivation), the fields derived from each field, and the database fields
// an accepted entry prepares for counting, with the hierarchy dividers of
// each.
//
// Each thread keeps one plan for the entries it works on (entries move
// between threads). An entry checks the thread's plan against the profile on
// its first use of it on each line: the profile and request, the well-known
// log field numbers, the log field list and the database field list; and on
// every use against the derivations count, so that derivations set anew
// count at once. The well-known numbers are checked by their count of
// changes, not compared. The rest of the profile (a database field's log field, a
// log field's dividers) changes only with the lists themselves.
#ifndef VENDRIX_LOGFORMAT_LOG_ENTRY_PLAN_H_
#define VENDRIX_LOGFORMAT_LOG_ENTRY_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/well_known_fields.h"

// How a log field gets its value.
enum class FieldDerivation : uint8_t {
  kFromLine,     // split from the line
  kLogFileName,  // the current log file's name
  kNoValue,      // derived, but by nothing here: reads "(empty)"
  kDateTime,     // from the date and time fields
  kHourOfDay,
  kDayOfWeek,
  kDayOrWeekOfYear,
  kSizeRange,
  kDomainDescription,
  kReferrerDescription,
  kSearch,  // search phrase and engine
  kFileType,
  kScreen,  // screen dimensions and depth
  kSpider,
  kWorm,
  kBrowser,  // web browser and operating system
};

// One database field an accepted entry prepares: its log field, and the
// dividers after which the value gets "{default}" (hierarchical false: none).
struct CountedFieldStep {
  long n;
  FieldDerivation derivation;
  char first;
  char second;
  bool hierarchical;
};

struct LogEntryPlan {
  // Numbers each making of a plan, on every thread, apart (0: never made).
  uint64_t making = 0;
  // What the plan was made from.
  const void* config = nullptr;
  const void* globals = nullptr;
  WellKnownFieldNumbers fieldNums;
  // WellKnownFieldNumbersGeneration when fieldNums was copied.
  uint64_t fieldNumsGeneration = 0;
  bool dateTimeIsDerived = false;
  uint64_t derivationsGeneration = 0;
  const void* logFieldList = nullptr;
  const void* logFieldListEnd = nullptr;
  size_t logFieldCount = 0;
  const void* databaseInfo = nullptr;
  const void* databaseFieldList = nullptr;
  const void* databaseFieldListEnd = nullptr;
  size_t databaseFieldCount = 0;

  // Per log field (logFieldCount of them).
  std::vector<FieldDerivation> derivations;
  // With at most 64 log fields: per field, the set of fields (bit i for
  // field i) derived from it, directly or through other derived fields.
  bool dependentsKnown = false;
  std::vector<uint64_t> dependents;
  // dependents.size(), kept for the check of every line.
  size_t dependentsCount = 0;
  // With the sets known, by fieldNums (bit n for field n): the fields whose
  // set by a filter takes the general road (the date/time and the agent,
  // which reset what the entry worked out from them), and the date/time
  // field alone (0 for none).
  uint64_t generalRoadSets = 0;
  uint64_t dateTimeBit = 0;
  // With at most kKeepStatesBytes log fields: per field, kKeepStatesBytes
  // bytes, one per field's state byte, 0 for the fields of its dependent
  // set and 0xFF for the others, so that a set clears its dependents' states
  // with a few word operations (empty with more fields).
  static constexpr size_t kKeepStatesBytes = 32;
  std::vector<uint8_t> keepStates;
  // The database fields in their order, nulls left out; usable only when
  // every one had its log field number (else each is looked up per line).
  bool stepsUsable = false;
  std::vector<CountedFieldStep> steps;
  // Numbers each making of the steps and masks below, on every thread,
  // apart (0: none made), for those who remember what they worked out from
  // them.
  uint64_t stepsMaking = 0;
  // With at most 64 steps, every step's field and every field the
  // sometimes leavable derivations look at below 64 (or absent), by log
  // field (bit n for field n): the fields of the steps, those whose
  // values get "{default}" after a divider, those whose derivations may
  // leave them to the count, and those that may do so only on some lines
  // (when their values on the line would depend on their source's value
  // alone), by derivation: search fields, worm, screen fields, browser
  // fields; the fields that must all be unmade for each of those to leave
  // its fields (the worm looks at none); and per field, a bit for each step
  // (by its place in steps) of that field.
  bool fieldMasks = false;
  uint64_t stepFieldSet = 0;
  uint64_t hierarchicalFields = 0;
  uint64_t leavableFields = 0;
  uint64_t sometimesLeavableFields[4] = {};
  uint64_t unmadeForLeaving[4] = {};
  std::vector<uint64_t> stepsOfField;
};

#endif  // VENDRIX_LOGFORMAT_LOG_ENTRY_PLAN_H_
