// LogEntry: one log line and the values of the profile's log fields for it.
//
// Values are produced on demand: nothing is split, decoded or derived until a
// field is read, and each field is produced once per line (again only when a
// field it derives from is set anew). Entries are long-lived and pooled: the
// log reader gives each new line to a free entry with Reset, and every buffer
// of the entry (line, split copy of the line, one value buffer per field)
// only grows, so a steady stream of lines allocates nothing.
//
// Splitting copies the line once, into the entry's split buffer, when the
// tokenizer starts: the tokenizer hands out each token as a piece of the
// line (pointer and length), and the value is the same place in the split
// buffer, ended by a NUL where the character that ended the token stands in
// the line: no token buffer, no copy and no allocation per value. Values
// that do not come from the line as they stand (derived, set by a filter,
// "(empty)") go into the field's own buffer.
//
// An entry is used by one thread at a time and holds no lock; it may move
// between the threads of the processing pipeline through their queues. The
// splitting tables and regular-expression match positions it uses belong to
// the calling thread (ThreadStruct), the log field list to the profile.
//
// Values are returned as pointers into the entry's value buffers: valid until
// the field is set again or the entry is reset. Callers copy what they keep.
#ifndef VENDRIX_LOGFORMAT_LOG_ENTRY_H_
#define VENDRIX_LOGFORMAT_LOG_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "logformat/filter_result.h"
#include "logformat/log_entry_plan.h"
#include "logformat/log_field_info.h"
#include "runtime/config_struct.h"
#include "runtime/output.h"
#include "runtime/string_memo.h"
#include "runtime/thread_struct.h"

class PISocket;
struct GlobalsStruct;
struct LogEntryPlan;
struct LogFormatThreadState;
struct RecognitionResult;
enum class FieldDerivation : uint8_t;

// The value of a field that has none for this line.
inline constexpr const char* kEmptyFieldValue = "(empty)";

// memmove, out of line: the copy of a value longer than 32 bytes.
void MoveLongValueBytes(char* to, const char* from, size_t length);

// Copies length bytes from from to to, which may overlap (every byte is read
// before any is written). Field values are mostly short: up to 32 bytes
// (labels and descriptions of derived fields are often 17 to 32) they take
// two loads and two stores that may overlap, without a call.
inline void MoveValueBytes(char* to, const char* from, size_t length) {
  struct Sixteen {
    char bytes[16];
  };
  auto move = [&](auto word) {
    decltype(word) head;
    decltype(word) tail;
    constexpr size_t kSize = sizeof word;
    std::memcpy(&head, from, kSize);
    std::memcpy(&tail, from + length - kSize, kSize);
    std::memcpy(to, &head, kSize);
    std::memcpy(to + length - kSize, &tail, kSize);
  };
  if (length > 32) {
    MoveLongValueBytes(to, from, length);
  } else if (length > 16) {
    move(Sixteen{});
  } else if (length >= 8) {
    move(uint64_t{});
  } else if (length >= 4) {
    move(uint32_t{});
  } else if (length >= 2) {
    move(uint16_t{});
  } else if (length == 1) {
    *to = *from;
  }
}

// Whether the length bytes at text hold a "%" (a %xx to decode).
inline bool HoldsPercent(const char* text, size_t length) { return HoldsByte(text, length, '%'); }

// Whether the first read of a value (of a field other than the date/time,
// which is normalised) leaves it as it stands: not empty, not quoted, no
// %xx.
inline bool IsPlainValue(const char* value, size_t length) {
  return length > 0 && value[0] != '\0' && value[0] != '"' && !HoldsPercent(value, length);
}

class LogEntry {
 public:
  // An entry holding line. Allocation failures are raised in ts.
  LogEntry(ThreadStruct& ts, const char* line);
  ~LogEntry();
  LogEntry(const LogEntry&) = delete;
  LogEntry& operator=(const LogEntry&) = delete;

  // Makes the entry hold a new line: copies it into the line buffer, restarts
  // the tokenizer and marks every field as not yet produced. Buffers are kept
  // and grown only when needed. Allocation failures are raised in ts.
  void Reset(ThreadStruct& ts, const char* line);
  void Reset(ThreadStruct& ts, std::string_view line);
  // The same without the copy: the entry reads line where it is. line must
  // end with a NUL at line[line.size()] and stay as it is until the entry is
  // reset again. facts: what the caller knows of the text (kLine... below),
  // which the tokenizer then need not find out.
  void ResetBorrowing(ThreadStruct& ts, std::string_view line, uint8_t facts = 0);
  // No NUL stands before line[line.size()]; with it, the text holds no "%",
  // or holds one (neither: not known).
  static constexpr uint8_t kLineHoldsNoNul = 1;
  static constexpr uint8_t kLineHoldsNoPercent = 2;
  static constexpr uint8_t kLineHoldsPercent = 4;
  // With kLineHoldsNoNul: the split buffer holds the text already (its
  // first line.size() bytes; the byte after them is not yet the NUL), so
  // that the split need not copy it. Taken back when the split starts, and
  // when the split buffer grows.
  static constexpr uint8_t kLineInSplitBuffer = 8;
  // With kLineHoldsNoNul: the reader found, for the run of lines it is
  // handing on, that the settings the whole-line split of a fresh line
  // depends on allow it and that the thread's split plan was made for them
  // (SplitSettingsHold), and nothing in the run can change the profile: the
  // split need not test them again for each line.
  static constexpr uint8_t kLineSplitSettingsHold = 16;
  // Whether the settings the whole-line split depends on (no separator, no
  // format expression, brackets read as quotes, neither parsing trace nor
  // parsing by filters only) hold, and the calling thread's split plan is
  // made for its date/time field and collected index: what a reader tells
  // the entries of a run with kLineSplitSettingsHold.
  static bool SplitSettingsHold(ThreadStruct& ts);
  // With kLineHoldsNoNul: the same for the settings of the short road of the
  // date/time value (NormalizeDateTimeOnShortRoad_E): DateSettingsHold was
  // true for the run.
  static constexpr uint8_t kLineDateSettingsHold = 32;
  // Whether the date/time value is read from one field of the line, not
  // shifted, with a default year of at most 16 characters, and the calling
  // thread's date/time memo, when it holds a value, was made under the
  // profile's date and time formats and default year: what a reader tells
  // the entries of a run with kLineDateSettingsHold. A memo made later in
  // the run is made under the same settings.
  static bool DateSettingsHold(ThreadStruct& ts);
  // The profile's parsing pass is the one without a call (ParsingPassIsPlain
  // held for the run): Filter_E's parsing pass need not test its settings.
  static constexpr uint8_t kLineParsingPassPlain = 64;
  // The facts of the three, as a reader of a run of lines (the
  // single-threaded plain road, a worker of the pipeline for a block) asks
  // them once for the run and tells each entry of it.
  static uint8_t RunSettingsFacts(ThreadStruct& ts) {
    return static_cast<uint8_t>((SplitSettingsHold(ts) ? kLineSplitSettingsHold : 0) |
                                (DateSettingsHold(ts) ? kLineDateSettingsHold : 0) |
                                (ParsingPassIsPlain(*ts.config) ? kLineParsingPassPlain : 0));
  }

  // The value of log field n for this line, produced and post-processed on
  // first read: "unknown" for -1, "(empty)" when the line gives no value,
  // "" after a failure (raised in ts).
  // The read of a field already produced and cleaned up on this line (most
  // reads) is inline; the rest goes to ProduceField_E.
  const char* GetFieldByLogFieldNum_E(ThreadStruct& ts, long n) {
    const unsigned long i = static_cast<unsigned long>(n);
    if (i < inlineReadCount && fieldStates[i] >= kMadeClean) {
      fieldStates[i] = kMadeClean;
      return fieldValues[i];
    }
    return ProduceField_E(ts, n);
  }
  // GetFieldByLogFieldNum_E with the value's length; inline, as above, for a
  // field already produced and cleaned up on this line.
  std::string_view FieldView_E(ThreadStruct& ts, long n) {
    const unsigned long i = static_cast<unsigned long>(n);
    if (i < inlineReadCount && fieldStates[i] >= kMadeClean) {
      fieldStates[i] = kMadeClean;
      return std::string_view(fieldValues[i], fieldLengths[i]);
    }
    return ProduceFieldView_E(ts, n);
  }
  // Reads every field of fields (bit n for log field n) as the inline reads
  // above do when each is one they take: made, cleaned up or plain, and
  // covered by the arrays. Otherwise changes nothing and returns false, and
  // the caller reads them one by one (a field read before another is
  // produced may change how that production treats it).
  bool ReadMadeFields(uint64_t fields) {
    if (fields == 0) return true;
    if (inlineReadCount < 64 && (fields >> inlineReadCount) != 0) return false;
    // The fields whose states the inline reads take, and those of them read
    // already (the others, plain and unread, need a store).
    uint64_t taken = 0;
    uint64_t read = 0;
#if defined(__SSE2__)
    // Sixteen states at a time (every state is below 128), the last sixteen
    // overlapping the ones before. Inlined: a call would keep taken and read
    // in memory.
    if (fieldCount >= 16 && fieldCount <= 64) {
      auto sixteen = [ this, &taken, &read ](size_t at) __attribute__((always_inline)) {
        const __m128i states = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fieldStates + at));
        taken |= static_cast<uint64_t>(static_cast<unsigned>(
                     _mm_movemask_epi8(_mm_cmpgt_epi8(states, _mm_set1_epi8(kMadeClean - 1)))))
                 << at;
        read |= static_cast<uint64_t>(static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(states, _mm_set1_epi8(kMadeClean)))))
                << at;
      };
      sixteen(0);
      if (fieldCount > 32) sixteen(16);
      if (fieldCount > 48) sixteen(32);
      sixteen(fieldCount - 16);
    } else
#endif
    {
      for (uint64_t bits = fields; bits != 0; bits &= bits - 1) {
        const uint8_t state = fieldStates[__builtin_ctzll(bits)];
        const uint64_t bit = bits & (0 - bits);
        if (state >= kMadeClean) taken |= bit;
        if (state == kMadeClean) read |= bit;
      }
    }
    if ((fields & ~taken) != 0) return false;
    for (uint64_t unread = fields & ~read; unread != 0; unread &= unread - 1) {
      fieldStates[__builtin_ctzll(unread)] = kMadeClean;
    }
    return true;
  }

  // Gives field n the value (copied) and sends every field derived from it,
  // directly or through other derived fields, back to "not produced". A value
  // set before the field's first read is post-processed on that read. n out
  // of range is an internal error.
  void SetFieldByLogFieldNum(ThreadStruct& ts, long n, const char* value);
  // The same for a value of known length (no measuring).
  void SetFieldByLogFieldNum(ThreadStruct& ts, long n, std::string_view value);
  // Marks the unread value of field n as one its first read need not clean
  // up, when it is one by that read's own test (not empty, not quoted, no
  // %xx, not the date/time field dateTimeField): that read then takes it
  // inline. A new value given to the field before that read is cleaned up as
  // before.
  void MarkPlainIfSo(long n, long dateTimeField) {
    const auto i = static_cast<unsigned long>(n);
    if (i >= fieldCount || fieldStates[i] != kFieldMade || n == dateTimeField) return;
    if (IsPlainValue(fieldValues[i], fieldLengths[i])) fieldStates[i] = kMadePlain;
  }

  // Stores a value for field n and marks it produced; the parser and every
  // derivation deliver their values through this.
  void SetFieldValue_E(ThreadStruct& ts, long n, const char* value);
  // Inline for most values: to a field the arrays cover, fitting its buffer
  // and not the field's own value (it may still be a piece of the buffer:
  // MoveValueBytes allows the overlap). The rest goes to SetFieldValueSlow_E.
  void SetFieldValue_E(ThreadStruct& ts, long n, std::string_view value) {
    // fieldCount is 0 while the arrays are missing.
    if (static_cast<unsigned long>(n) < fieldCount && !ts.errorFlag &&
        value.size() < fieldBufferSizes[n] && value.data() != fieldValues[n]) {
      char* buffer = fieldBuffers[n];
      MoveValueBytes(buffer, value.data(), value.size());
      buffer[value.size()] = '\0';
      fieldValues[n] = buffer;
      fieldLengths[n] = value.size();
      fieldStates[n] = MadeAnew(fieldStates[n]);
      return;
    }
    SetFieldValueSlow_E(ts, n, value);
  }
  // Makes the per-field arrays cover field n (n below the profile's number of
  // log fields), or every field of the profile for kAllLogFields.
  static constexpr long kAllLogFields = -1;
  void GrowFieldArrays_E(ThreadStruct& ts, long n);
  // Produces a missing value of field n: the log file name, a derivation, or
  // the line (by position or the format regular expression). May leave n
  // without a value.
  void ComputeField_E(ThreadStruct& ts, long n);
  // Frees every value buffer and the per-field arrays.
  void FreeFieldBuffers();

  // Web-derived fields (web_fields_entry.cc).
  // Finds the screen-information parameters of the line (the log-filter
  // pass calls this before the log filters run).
  void ExtractScreenInfo_E(ThreadStruct& ts);
  // Recognises the browser and operating system of agent (changed in place:
  // "+" becomes a blank), sets browserName, browserVersion and
  // operatingSystemName, and gives the profile's agent field the
  // description.
  void ParseBrowser_E(ThreadStruct& ts, char* agent);

  // Splitting the line (parse_log_entry.cc).
  // Gives field n its value from the line, and with it every other field of
  // the line (with a parsing trace, only those passed on the way to n).
  void ParseFieldFromLine_E(ThreadStruct& ts, long n);
  // Tries the profile's format regular expression on the line, once per line;
  // a match gives every parsed field the text of its group.
  void ApplyFormatRegexp_E(ThreadStruct& ts);
  // Starts the tokenizer at the beginning of the line.
  void StartTokenizer(ThreadStruct& ts);
  // Finds the next token of the line: token / tokenLength, a piece of the
  // line (or of the constant "(empty)" for an empty quoted token).
  void NextToken_E(ThreadStruct& ts);
  // Dates and times (log_entry_dates.cc). The normalised date (dd/Mon/yyyy)
  // and time (hh:mm:ss) of the entry from its date and time fields, or from
  // the date/time field when the profile has no such field; "{corrupt}" when
  // they cannot be read; "" after an error. The fields must be computed.
  const char* GetNormalizedDate_E(ThreadStruct& ts);
  const char* GetNormalizedTime_E(ThreadStruct& ts);
  // Both, joined by one blank, in the temporary pool.
  const char* GetNormalizedDateTime_E(ThreadStruct& ts);
  // The same with its length.
  std::string_view NormalizedDateTimeView_E(ThreadStruct& ts);
  // Sets the date/time field derived from the date and time fields.
  void ComputeDateTimeField_E(ThreadStruct& ts);
  // The time-derived fields and the size range, from the post-processed
  // date/time and size values.
  void ComputeHourOfDayField_E(ThreadStruct& ts);
  void ComputeDayOfWeekField_E(ThreadStruct& ts);
  // The week-of-year field when n is weekOfYearLogFieldNum, else the
  // day-of-year field.
  void ComputeDayOrWeekOfYearField_E(ThreadStruct& ts, long n);
  void ComputeSizeRangeField_E(ThreadStruct& ts);

  // First-read clean-up of a value: "(empty)" for none, one pair of double
  // quotes removed, %xx decoded, the date/time normalised. The caller marks
  // the field post-processed.
  void PostProcessField_E(ThreadStruct& ts, long n);

  // Filter passes (log_entry_filters.cc). Runs the log parsing filters
  // (parsingPass true: the format regular expression first) or the date
  // checks and the log filters, and returns kFilterAcceptPageView,
  // kFilterAcceptHit or kFilterReject (also on failure, with the error
  // raised). The walk stops with an error on a jump outside the list or more
  // than kFilterJumpsPerFilter jumps per filter of the list.
  // Most profiles have neither a format regular expression nor parsing
  // filters: their parsing pass accepts every entry here, without a call.
  int Filter_E(ThreadStruct& ts, bool parsingPass) {
    if (parsingPass && !ts.errorFlag &&
        ((lineFacts & kLineParsingPassPlain) != 0 || ParsingPassIsPlain(*ts.config))) {
      return PlainParsingPass();
    }
    return FilterPass_E(ts, parsingPass);
  }
  // Whether the profile's parsing pass is the one without a call
  // (PlainParsingPass): neither parsing filters nor a format regular
  // expression, no parsing by the filters alone and no trace of the
  // filtering. A reader may ask once for a run of lines under one profile.
  static bool ParsingPassIsPlain(const ConfigStruct& config) {
    return config.logParsingFilters.empty() && config.log_file_format_regular_expression.empty() &&
           !config.parse_only_with_filters && !MayWantOutput(&config, kOutputFiltering);
  }
  // The parsing pass of Filter_E where ParsingPassIsPlain holds (and no
  // error is raised): what the format regular expression's step leaves
  // without one.
  int PlainParsingPass() {
    if (!formatRegexpApplied) {
      formatRegexpApplied = true;
      formatRegexpNoMatch = false;
    }
    return formatRegexpNoMatch ? kFilterReject : kFilterAcceptPageView;
  }
  // Filter_E's pass, whatever the profile.
  int FilterPass_E(ThreadStruct& ts, bool parsingPass);
  // Nothing to do between the two passes; kept as the pipeline's hook.
  void ProcessBeforeFiltering_E(ThreadStruct& /*ts*/) {}
  // Prepares an accepted entry for counting: one trailing dot of the host
  // removed, "{default}" after a hierarchical value that ends in a divider.
  // A derived database field whose log field has its bit in leftToCount
  // (fields below 64), not made yet and whose value on this line is a
  // function of its source field's value alone, is left unmade instead: its
  // bit goes to deferredFields, and the count (which knows the chains the
  // source's values gave before) makes it only when it needs its value,
  // through DeferredFieldView_E.
  void ProcessAfterFiltering_E(ThreadStruct& ts, uint64_t leftToCount = 0);
  // The fields a count leaves unmade, given the number of the making of the
  // plan the line was checked under (0 for none).
  using LeftToCountOfPlan = uint64_t (*)(ThreadStruct& ts, uint64_t planMaking);
  // ProcessAfterFiltering_E with leftToCount asked of leftToCountOf once the
  // plan of the line is known: the caller needs no look-up of its own.
  void ProcessAfterFilteringOfPlan_E(ThreadStruct& ts, LeftToCountOfPlan leftToCountOf);
  // The value of field n: for a field of deferredFields, made now as
  // ProcessAfterFiltering_E would have made it ("{default}" included), and
  // its bit cleared; otherwise FieldView_E.
  std::string_view DeferredFieldView_E(ThreadStruct& ts, long n) {
    const auto i = static_cast<unsigned long>(n);
    if (i < 64 && ((deferredFields >> i) & 1) != 0) {
      deferredFields &= ~(uint64_t{1} << i);
      PrepareDeferredField_E(ts, n);
      if (ts.errorFlag) return std::string_view("");
    }
    return FieldView_E(ts, n);
  }
  // The number of the making of the calling thread's plan, checked for this
  // line (see log_entry_plan.h): what ProcessAfterFiltering_E defers belongs
  // to it (deferredPlanMaking).
  uint64_t PlanMaking(ThreadStruct& ts);
  // The date/time field in seconds since 1970, cached in dateTimeTimeT.
  int64_t GetDateTimeTimeT_E(ThreadStruct& ts);
  // Marks the date and date/time of every collected entry as not computed,
  // so that they take the current log date.
  static void ResetCollectedLogEntriesDate(ThreadStruct& ts);

  // The line, NUL-terminated, without its line end: the entry's own copy
  // (lineBuffer, lineBufferSize bytes) or, after ResetBorrowing, the
  // caller's text.
  char* line = nullptr;
  unsigned long lineLength = 0;
  char* lineBuffer = nullptr;
  unsigned long lineBufferSize = 0;

  // Per field (indexed by log field number, fieldCount entries each).
  // fieldValues[n] is the value: the field's own buffer fieldBuffers[n]
  // (fieldBufferSizes[n] bytes), or a piece of splitBuffer. The arrays lie
  // in one block, in the order declared (fieldValues first). The first
  // buffers of the fields the entry was made with lie side by side in one
  // block too, firstValueBuffers (a buffer that grows leaves it). Index -1
  // of fieldValues, fieldLengths and fieldStates is a slot of no field
  // (never read): the whole-line split stores there the tokens of positions
  // no field takes, so that its stores need no test.
  char** fieldValues = nullptr;
  char** fieldBuffers = nullptr;
  unsigned long fieldCount = 0;
  // The fields the inline reads take: those the arrays cover that were in
  // the profile when the entry was last reset or its arrays grown (the
  // profile's list of log fields does not shrink during a line). Others go
  // through ProduceField_E, which checks them against the profile.
  unsigned long inlineReadCount = 0;
  unsigned long* fieldBufferSizes = nullptr;
  unsigned long* fieldLengths = nullptr;  // length of fieldValues[n] once produced
  // One byte per field: kFieldMade when the field has its value for this
  // line, and in the low bits what the value's first read does: 0, clean it
  // up; kFieldClean, nothing (cleaned up or read already); kPlainUnread,
  // nothing either (a value that needs no clean-up, not read yet; the reads
  // make it kFieldClean). A new value of a field never read is cleaned up on
  // its first read, and one of a field read already is not, so a new value
  // keeps kFieldClean and sends kPlainUnread back to 0 (MadeAnew). The inline
  // reads take a field whose byte is kMadeClean or kMadePlain: one compare.
  uint8_t* fieldStates = nullptr;
  static constexpr uint8_t kFieldClean = 1;
  static constexpr uint8_t kPlainUnread = 2;
  static constexpr uint8_t kFirstReadBits = kFieldClean | kPlainUnread;
  static constexpr uint8_t kFieldMade = 4;
  static constexpr uint8_t kMadeClean = kFieldMade | kFieldClean;
  static constexpr uint8_t kMadePlain = kFieldMade | kPlainUnread;
  // The state of a field given a new value, from its state before.
  static constexpr uint8_t MadeAnew(uint8_t state) {
    return static_cast<uint8_t>((state & kFieldClean) | kFieldMade);
  }
  // Whether field n (covered by the arrays) has its value for this line,
  // and what its first read does (0, kFieldClean or kPlainUnread).
  bool FieldMade(unsigned long n) const { return (fieldStates[n] & kFieldMade) != 0; }
  uint8_t FirstReadOf(unsigned long n) const { return fieldStates[n] & kFirstReadBits; }
  char* firstValueBuffers = nullptr;
  unsigned long firstValueBuffersSize = 0;

  // Tokenizer state (parse_log_entry.cc). splitBuffer (kSplitBufferSlack
  // bytes longer than the line and its NUL) holds a copy of the line up to
  // and with its first NUL, in which the values read from the line are ended
  // by NULs.
  char* splitBuffer = nullptr;
  unsigned long splitBufferSize = 0;
  char quoteChar = 0;  // opening quote being read, or kCollectUntilBracket
  const char* token = nullptr;
  unsigned long tokenLength = 0;
  const char* parsePosition = nullptr;  // null: tokenizer not started
  const char* lineEnd = nullptr;        // the first NUL of the line
  // Whether the line's text up to lineEnd holds a "%": without one, no value
  // read from the line has a %xx to decode.
  bool lineHasPercent = true;
  // What ResetBorrowing was told of the line (kLineHoldsNoNul ...).
  uint8_t lineFacts = 0;
  bool atEndOfLine = false;
  int tokenIndex = 0;
  bool indexHasSubfields = false;
  int tokenSubindex = 0;
  bool quotesEnabled = false;
  bool formatRegexpApplied = false;
  bool formatRegexpNoMatch = false;

  // Screen information texts (web-derived fields).
  char screenWidth[6] = {0};
  char screenHeight[6] = {0};
  char screenDepth[8] = {0};
  // The screen-information parameters of this line: null until
  // ExtractScreenInfo_E finds some, else screenInfoBuffer (owned by the
  // entry, so it stays valid in whichever thread computes the fields).
  const char* screenInfo = nullptr;
  char* screenInfoBuffer = nullptr;
  unsigned long screenInfoBufferSize = 0;
  // Once the browser fields are computed the agent field holds their
  // description; the raw agent text stays here for the derivations.
  bool agentDescribed = false;
  char* rawAgentBuffer = nullptr;
  unsigned long rawAgentBufferSize = 0;
  unsigned long rawAgentLength = 0;

  // Seconds since 1970 of the date/time field; 0 until computed.
  int64_t dateTimeTimeT = 0;

  // The log fields (bit n for field n) ProcessAfterFiltering_E left for the
  // count to make, under the plan of making deferredPlanMaking.
  uint64_t deferredFields = 0;
  uint64_t deferredPlanMaking = 0;

  // What the count of an accepted entry reads, made ahead of it by a worker
  // of the processing pipeline: the value of each database field with its
  // length and hash, and the byte count. The worker sets countedValuesReady
  // once they are made; the count takes them and clears it.
  //
  // With at most 64 fields, the worker also looks each value up in the
  // counting thread's memo: countedChains holds the chain numbers of the
  // values found, countedMissing a bit for each field whose value was not
  // found, countedUnusable a bit for each found chain that cannot make a key.
  // They hold for the memo of countedChainsGeneration only (0: none looked
  // up), with the page walk starting above the page exactly when
  // countedAbovePage.
  struct CountedValue {
    const char* text;
    size_t length;
    uint64_t hash;
  };
  std::vector<CountedValue> countedValues;
  uint64_t countedBytes = 0;
  std::vector<uint32_t> countedChains;
  uint64_t countedMissing = 0;
  uint64_t countedUnusable = 0;
  uint64_t countedChainsGeneration = 0;
  bool countedAbovePage = false;
  bool countedValuesReady = false;

  // Host name lookup in progress for this entry (log processing).
  PISocket* dnsSocket = nullptr;
  uint32_t dnsIPNumber = 0;
  std::vector<LogEntry*>* dnsWaitingEntries = nullptr;  // owned; entries not owned

  bool corruptDateTime = false;
  bool isSpider = false;
  bool isWorm = false;
  bool fromCollection = false;  // taken out of the collected-entry store
  const char* browserVersion = nullptr;
  const char* browserName = nullptr;
  const char* operatingSystemName = nullptr;
  int filterResult = 0;  // result of the last filter applied
  int dnsStartTime = 0;

 private:
  // SetFieldValue_E when its inline part does not apply: n out of range, an
  // error pending, a buffer too small, or the value the field's own.
  void SetFieldValueSlow_E(ThreadStruct& ts, long n, std::string_view value);
  // SetFieldByLogFieldNum for the sets its short road does not take, and the
  // parts of both that send the fields derived from n back to "not
  // produced": by the plan's set of them (dependents), or by a walk of the
  // definitions.
  [[gnu::noinline]] void SetFieldByLogFieldNumSlow_E(ThreadStruct& ts, long n,
                                                     std::string_view value);
  bool StoreShortSetValue(const ThreadStruct& ts, unsigned long i, std::string_view value);
  void ClearDependents(uint64_t dependents, long dateTimeField);
  void ClearHeldDependents(const LogEntryPlan& p, unsigned long n, uint64_t dateTimeBit);
  [[gnu::noinline]] void ClearFieldsDerivedFrom(ThreadStruct& ts, long n);
  // GetFieldByLogFieldNum_E for a field not read yet on this line, or out of
  // range.
  const char* ProduceField_E(ThreadStruct& ts, long n);
  // FieldView_E through GetFieldByLogFieldNum_E.
  std::string_view ProduceFieldView_E(ThreadStruct& ts, long n);
  // ComputeField_E for a field n produced by derivation: the log file name,
  // a derived field (dates and times, hours, domains, browsers ...), or the
  // line.
  void ComputeFieldAs_E(ThreadStruct& ts, long n, FieldDerivation derivation);
  // ComputeFieldAs_E once the line's subfields are known, for any
  // derivation but the log file name (log_entry.cc only).
  inline void DeriveField_E(ThreadStruct& ts, long n, FieldDerivation derivation);
  // Produces every database field of the plan's steps that is missing and
  // gives "{default}" to a hierarchical value ending in a divider (the work
  // of ProcessAfterFiltering_E). False when the plan was made again under
  // one of the calls, leaving the rest to the caller; true otherwise, also
  // after an error (raised in ts). Inline in ProcessAfterFiltering_E, its
  // one caller (log_entry_filters.cc only).
  [[gnu::always_inline]] inline bool PrepareCountedSteps_E(ThreadStruct& ts, const LogEntryPlan& p,
                                                           uint64_t leftToCount);
  // PrepareCountedSteps_E's steps from the lowest of work (bit i for
  // steps[i]) on, or every step of the plan when all is true.
  [[gnu::noinline]] bool PrepareCountedStepsFrom_E(ThreadStruct& ts, const LogEntryPlan& p,
                                                   uint64_t work, bool all, bool quiet);
  // The fields of PrepareCountedSteps_E's masks it leaves to the count
  // (added to deferredFields) and the steps it visits (bit i for steps[i]),
  // worked out from the plan for these unmade fields and remembered.
  uint64_t WorkOutCountedSteps(const LogEntryPlan& p, uint64_t unmade, uint64_t leftToCount,
                               bool screenless);
  // WorkOutCountedSteps for a line that does not find the entry's memo: the
  // calling thread keeps the last few it worked out (a worker's entries come
  // back from other workers, whose plans differ, and its lines leave
  // different fields to the count), and one of them found becomes the
  // entry's memo without the work.
  [[gnu::noinline]] uint64_t RecallCountedSteps(const LogEntryPlan& p, uint64_t unmade,
                                                uint64_t leftToCount, bool screenless);
  // Both ProcessAfterFiltering_E: leftToCountOf, when given, replaces
  // leftToCount.
  inline void ProcessAfterFilteringFor_E(ThreadStruct& ts, uint64_t leftToCount,
                                         LeftToCountOfPlan leftToCountOf);
  // The work of DeferredFieldView_E for a field of deferredFields.
  void PrepareDeferredField_E(ThreadStruct& ts, long n);
  // How field n is produced: from the entry's plan when n is in it, else
  // worked out from the profile.
  FieldDerivation DerivationOf(ThreadStruct& ts, long n);
  // The calling thread's plan, checked against the profile on the entry's
  // first use of it on each line (made again when it does not match).
  // Inline for a plan checked already on this line, by the calling thread,
  // that still matches the derivations; the rest goes to CheckPlan.
  LogEntryPlan& Plan(ThreadStruct& ts) {
    if (PlanHolds()) return *planOfThread;
    return CheckPlan(ts);
  }
  // Whether the plan checked for this line is the calling thread's plan, of
  // the same making, and made under the derivations in force. A thread
  // without a plan (noPlanOfThread) never equals planChecked.
  bool PlanHolds() const {
    const LogEntryPlan* p = planOfThread;
    return p == planChecked && p->making == planCheckedMaking &&
           p->derivationsGeneration == LogFieldDerivationsGeneration();
  }
  LogEntryPlan& CheckPlan(ThreadStruct& ts);
  LogEntryPlan& CheckPlanAfresh(ThreadStruct& ts);
  void NotePlanChecked(const LogEntryPlan& p);
  // Makes the plan's database field steps when every database field has its
  // log field number.
  void MakeCountedFieldSteps(ThreadStruct& ts);
  // The plan last checked for this line (kNoPlanChecked: none yet, which is
  // never a thread's plan, so that the test against the thread's plan needs
  // no test for null), and the number of that plan's making: a plan made
  // again for another profile, or a new thread's plan in the same place, has
  // another number.
  static const LogEntryPlan kNoPlanChecked;
  const LogEntryPlan* planChecked = &kNoPlanChecked;
  uint64_t planCheckedMaking = 0;
  // The calling thread's plan. It is constant-initialised, so that a read of
  // it needs no initialisation check, in this file's callers too.
  static thread_local constinit LogEntryPlan* planOfThread;
  static LogEntryPlan noPlanOfThread;
  // The checked plan's dependent sets, when every field in them lies in
  // this entry's arrays (heldDependentsCount 0: none usable), so that a set
  // field clears its dependents without masking them to fieldCount.
  const uint64_t* heldDependents = nullptr;
  unsigned long heldDependentsCount = 0;
  // Set while FilterPass_E walks the log filters, when the plan checked for
  // the line held at the walk's start: nothing a filter does makes the plan
  // again or changes the derivations (only the profile's setup does), so the
  // sets of the walk need not check it again. Cleared at the walk's end, on
  // each reset, and whenever a plan is checked.
  bool planHeld = false;
  // What PrepareCountedSteps_E last worked out from the plan's field masks
  // (stepsMemoMaking 0: nothing): for the plan's masks of that making
  // (LogEntryPlan::stepsMaking), the unmade
  // fields, the fields left to the count, isWorm and whether screenInfo was
  // null, the fields it left to the count and the steps it visited. Most
  // lines of a log find the same fields made and ask for the same.
  uint64_t stepsMemoMaking = 0;
  uint64_t stepsMemoUnmade = 0;
  uint64_t stepsMemoLeftToCount = 0;
  bool stepsMemoWorm = false;
  bool stepsMemoScreenless = false;
  // For the same memo, the first step visited whose field is unmade (64:
  // none): the steps before it are those of made hierarchical fields, which
  // only the last byte of the line's value decides; and the places of up to
  // three of them (kStepChecksLoop: more, found in the work). Beside the
  // flags, in bytes the entry has to spare there.
  static constexpr uint8_t kStepChecksLoop = 0xFF;
  uint8_t stepsMemoSureStep = 64;
  uint8_t stepsMemoCheckCount = kStepChecksLoop;
  uint8_t stepsMemoCheckSteps[3] = {};
  uint64_t stepsMemoLeft = 0;
  uint64_t stepsMemoWork = 0;
  // The web-derived fields (web_fields_entry.cc).
  // ExtractScreenInfo_E for the pages its short road does not take.
  [[gnu::noinline]] void ExtractScreenInfoOfPage_E(ThreadStruct& ts);
  void ComputeDomainDescriptionField_E(ThreadStruct& ts);
  void ComputeReferrerDescriptionField_E(ThreadStruct& ts);
  void ComputeSearchFields_E(ThreadStruct& ts);
  // The parts of a referrer's recognition, stored in their fields.
  void StoreReferrerDescription_E(ThreadStruct& ts, const RecognitionResult& known);
  void StoreSearchFields_E(ThreadStruct& ts, const RecognitionResult& known);
  // Whether field n (-1: none in the profile) may take its value from the
  // recognition of the line's referrer made for another field: not produced
  // on this line and derived from the referrer field.
  bool ReferrerFieldWaits(ThreadStruct& ts, long n) const;
  void ComputeFileTypeField_E(ThreadStruct& ts);
  void ComputeScreenFields_E(ThreadStruct& ts);
  void ComputeSpiderField_E(ThreadStruct& ts);
  // The spider field and isSpider from the agent's recognition.
  void StoreSpiderField_E(ThreadStruct& ts, const RecognitionResult& known);
  void ComputeWormField_E(ThreadStruct& ts);
  void ComputeBrowserFields_E(ThreadStruct& ts);
  // The agent text as read from the line, also after the agent field took
  // the browser description.
  std::string_view RawAgentText_E(ThreadStruct& ts);
  // Stores a derived value (already in its final form, "" read as
  // "(empty)") and traces it. Inline for most values: a field the arrays
  // cover, a value that fits its buffer, no trace wanted; the rest goes to
  // StoreDerivedValueSlow_E.
  void StoreDerivedValue_E(ThreadStruct& ts, long n, std::string_view value) {
    const unsigned long i = static_cast<unsigned long>(n);
    if (i < fieldCount && !value.empty() && !ts.errorFlag && value.size() < fieldBufferSizes[i] &&
        value.data() != fieldValues[i] && !MayWantOutput(ts.config, kOutputParsing)) {
      char* buffer = fieldBuffers[i];
      MoveValueBytes(buffer, value.data(), value.size());
      buffer[value.size()] = '\0';
      fieldValues[i] = buffer;
      fieldLengths[i] = value.size();
      // Final: no quote stripping or %xx decoding on its first read.
      fieldStates[i] = kMadeClean;
      return;
    }
    StoreDerivedValueSlow_E(ts, n, value);
  }
  void StoreDerivedValueSlow_E(ThreadStruct& ts, long n, std::string_view value);
  // Normalises the value of the date/time field in place (post-processing).
  void NormalizeDateTimeField_E(ThreadStruct& ts, long n);
  // The first-read clean-up of the date/time field n (PostProcessField_E)
  // when its value is the line's and its result is remembered from the line
  // before; false, with nothing done, otherwise. True also after an error
  // (raised in ts). n lies in the arrays and has its value for the line.
  // Defined in date_time_short_road.h, which its callers include.
  inline bool NormalizeDateTimeOnShortRoad_E(ThreadStruct& ts, long n);
  // The end of NormalizeDateTimeOnShortRoad_E for a value that does not fit
  // the field's buffer, or after an error: out of line, so that the short
  // road calls nothing and saves fewer registers.
  [[gnu::noinline]] bool SetRememberedDateTime_E(ThreadStruct& ts, long n,
                                                 std::string_view remembered);
  // The log file name field: the current file of the log source being read.
  void ComputeLogFilenameField_E(ThreadStruct& ts, long n);
  // Sends the fields derived from n back to "not produced", by a walk of the
  // definitions (SetFieldByLogFieldNum takes the sets of the entry's plan
  // where it can).
  void InvalidateDerivedFields(ThreadStruct& ts, long n, int depth);
  // ParseFieldFromLine_E for the lines its usual split does not take: each
  // setting looked at where it decides.
  void ParseFieldFromLineByRules_E(ThreadStruct& ts, long n);
  // Splits the whole line, the split just started (the tokenizer not yet),
  // when blanks divide the fields and no trace is written
  // (ParseFieldFromLine_E); state is the calling thread's, collectIndex
  // the token collected up to the date's "[" (-1: none).
  void SplitBlankSeparatedLine_E(ThreadStruct& ts, LogFormatThreadState& state, long collectIndex);
  // The token-by-token loop of SplitBlankSeparatedLine_E, from where the
  // tokenizer stands, for the lines the plan does not split.
  void SplitBlankSeparatedTokens_E(ThreadStruct& ts, long collectIndex);
  // The rest of ParseFieldFromLine_E's split of a fresh line when the plan
  // gave up on it: the tokenizer started at the line's first token and
  // SplitBlankSeparatedTokens_E, the values the plan gave kept. Out of line,
  // so that the split of the other lines saves fewer registers.
  void SplitTokensAfterPlan_E(ThreadStruct& ts, const LogFormatThreadState& state);
  // The token loop of ParseFieldFromLine_E when the line is not split whole
  // at once: up to field n with a parsing trace (written to trace), to the
  // line's end otherwise.
  void ParseTokensFromLine_E(ThreadStruct& ts, long n, std::ostream* trace, long collectIndex);
  // Grows the split buffer to hold at least need bytes.
  bool GrowSplitBuffer_E(ThreadStruct& ts, unsigned long need);
  // Makes the split buffer's copy of the line's text [at, at + length),
  // ended there by a NUL, field n's value; marks it produced.
  void SetFieldFromLine(long n, const char* at, unsigned long length);
};

// The collected-entry store (GlobalsStruct::collectedLogEntries), every call
// under its mutex. SetCollectedField sets field n of the entry with that key,
// making a new entry when the key is new. GetCollectedLogEntry returns the
// entry with that key or null; with remove the entry leaves the store, gets
// fromCollection set and belongs to the caller.
void SetCollectedField(ThreadStruct& ts, const char* key, unsigned long n, const char* value);
LogEntry* GetCollectedLogEntry(ThreadStruct& ts, const char* key, bool remove);
// How many entries are in the store (entries never accepted, at the end of a
// read).
size_t CountCollectedLogEntries(ThreadStruct& ts);
// Deletes the store and its entries (the GlobalsStruct's destructor).
void DeleteCollectedLogEntries(GlobalsStruct& globals);

#endif  // VENDRIX_LOGFORMAT_LOG_ENTRY_H_
