// LogFormatThreadState: what log parsing keeps per thread, held by the thread
// context (ThreadStruct::logFormat) and made on the thread's first use. Used by
// the context's own thread only.
#ifndef VENDRIX_LOGFORMAT_LOG_FORMAT_THREAD_STATE_H_
#define VENDRIX_LOGFORMAT_LOG_FORMAT_THREAD_STATE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logformat/format_regex_prefix.h"
#include "runtime/regex_wrapper.h"
#include "runtime/thread_struct.h"

class LogEntry;
class RewriteRules;

struct LogFormatThreadState {
  LogFormatThreadState() = default;
  ~LogFormatThreadState();
  LogFormatThreadState(const LogFormatThreadState&) = delete;
  LogFormatThreadState& operator=(const LogFormatThreadState&) = delete;

  // Log line splitting tables, built from the profile's log fields by
  // ComputeSubindexing_E (null until then). subindexMap holds the log field
  // number at (index, subindex), position index + (maxLogFieldIndex + 1) *
  // subindex, -1 for none; hasSubfields[index] is 1 when that index is split
  // into subfields.
  int* hasSubfields = nullptr;
  int* subindexMap = nullptr;
  int maxLogFieldIndex = 0;
  int maxLogFieldSubindex = 0;
  // The whole-line splitter's plan (made from the tables above by
  // SplitBlankSeparatedLine_E, emptied whenever they are made again): for
  // each index up to maxLogFieldIndex, the field of its token, whether it is
  // split into subfields and whether its token is collected up to the
  // date's bracket (index splitPlanCollect). The fields of an index's
  // subfields 1, 2, ... are splitPlanSubfields[subfieldsAt ...],
  // subfieldCount of them (later subfields have none). A field is "plain"
  // when it is not the date/time field splitPlanDateTime: a value of it
  // without %xx and not quoted needs no clean-up. splitPlanLargestField is
  // the largest field number of the plan (-1: none). splitPlanUsable is
  // false when an index both has subfields and is collected.
  struct SplitTarget {
    int field = -1;
    bool plain = false;
  };
  // The plan ends with a step past maxLogFieldIndex that has collect and
  // end set: the split stops there with the one test every step makes.
  struct SplitStep {
    SplitTarget target;
    bool hasSubfields = false;
    bool collect = false;
    bool end = false;
    uint32_t subfieldsAt = 0;
    uint32_t subfieldCount = 0;
  };
  std::vector<SplitStep> splitPlan;
  std::vector<SplitTarget> splitPlanSubfields;
  long splitPlanCollect = 0;
  long splitPlanDateTime = -1;
  int splitPlanLargestField = -1;
  bool splitPlanUsable = false;
  // Which of the splitter's unrolled token sequences the plan's steps are
  // (0: none; the plan's loop splits the line).
  uint8_t splitPlanShape = 0;
  // The unrolled split of a line none of whose fields has a value yet, for
  // a plan of one of the shapes (null otherwise, and while no plan is
  // made): [AVX2 road][line without "%"]. Set with the plan, for brackets
  // read as quotes, which the shapes need.
  using FreshLineSplit = bool (*)(LogEntry& e, const LogFormatThreadState& state);
  FreshLineSplit splitFreshLine[2][2] = {};
  // Lines the plan is still to be tried on in the present window and lines
  // it gave up on in it, and the lines it still rests for
  // (SplitBlankSeparatedLine_E).
  static constexpr uint32_t kSplitPlanWindow = 256;
  static constexpr uint32_t kSplitPlanRest = 1 << 16;
  uint32_t splitPlanTriesLeft = kSplitPlanWindow;
  uint32_t splitPlanGaveUp = 0;
  uint32_t splitPlanResting = 0;
  // Match positions for the log format regular expression (whole match plus
  // one per log field); grown on demand.
  RegexMatch* logFormatMatches = nullptr;
  unsigned long logFormatMatchesCount = 0;
  // The cheaper plan for the compiled log format expression numbered
  // formatPrefixRegexId (null when it has no leading groups fixed by their
  // delimiters); built on the thread's first match of that expression.
  std::unique_ptr<FormatRegexPrefix> formatPrefix;
  uint64_t formatPrefixRegexId = 0;

  // Scratch texts of the log date and time normalisation: the normalised date
  // or the shifted date/time, and the normalised time. Each is valid until the
  // thread's next normalisation.
  char dateTextBuffer[30] = {0};
  char timeTextBuffer[9] = {0};

  // The last date/time value normalised from the line on this thread: a
  // busy log writes many lines within one second, each with the date text
  // of the line before, and takes its normalised value from here. Held only
  // for a value that needed neither the log's current date nor a retry with
  // it, so the result depends on the texts, the two format codes and the
  // default year alone, all of which make the key. Texts are short: longer
  // ones are not held.
  static constexpr size_t kMemoTextSize = 64;
  struct DateTimeMemo {
    bool valid = false;
    int dateCode = -1;
    int timeCode = -1;
    int64_t runStartTime = 0;
    std::string defaultYear;
    size_t dateLength = 0;  // source holds the date text and then the time text
    size_t timeLength = 0;
    char source[kMemoTextSize] = {0};
    char normalized[kMemoTextSize] = {0};  // NUL-terminated
    size_t normalizedLength = 0;
    // Where the seconds of the remembered texts were found (secondsAt), for
    // a text read once for date and time or not (secondsShared), once
    // noted; for a shared text of 16 to 32 characters whose minutes (three
    // characters before the seconds) the result holds as they stand, bit i
    // for each character i of the minutes and seconds, the characters in
    // which a new text may differ from the remembered one on the short road
    // of LogEntry::NormalizedDateTimeView_E (0: no short road). Forgotten
    // whenever the memo is made anew.
    bool secondsNoted = false;
    bool secondsShared = false;
    size_t secondsAt = 0;
    uint32_t secondsPatchable = 0;
    void ForgetSeconds() {
      secondsNoted = false;
      secondsShared = false;
      secondsAt = 0;
      secondsPatchable = 0;
    }
  };
  DateTimeMemo dateTimeMemo;
  // The last date normalised on this thread (NormalizeLogDate_E), keyed by
  // the part of the raw value its format reads (for "dd/mmm/yyyy:hh:mm:ss"
  // what stands before the time), the format code and the default year: the
  // date of a log changes once a day while its time changes every second.
  struct DateMemo {
    bool valid = false;
    int code = -1;
    int64_t runStartTime = 0;
    std::string defaultYear;
    size_t keyLength = 0;
    char key[kMemoTextSize] = {0};
    char date[12] = {0};  // "dd/Mon/yyyy"
  };
  DateMemo dateMemo;

  // The rewrite rules that a rule file being read by this thread fills. Not
  // owned; null outside such a read.
  RewriteRules* rewriteRulesReader = nullptr;
};

inline LogFormatThreadState& LogFormatThread(ThreadStruct& ts) { return ts.logFormat.Get(); }

#endif  // VENDRIX_LOGFORMAT_LOG_FORMAT_THREAD_STATE_H_
