// LogFilter: one filter of a profile's log filters or log parsing filters.
//
// A filter is sixteen keyed texts (type, expression, then- and
// else-statement with four parameters each). Compile_E turns them into codes,
// log field numbers and ready values (numbers, dates, compiled regular
// expressions), so that applying the filter to each entry compares no
// keywords and converts nothing. The texts are kept as read: value texts are
// decoded into separate compiled copies, so compiling again or writing the
// profile never decodes twice.
//
// Threads: a record is compiled by one thread before the log-processing
// threads start (CompileLogFilterList_E); afterwards it is only read, by any
// number of threads at once. Sub-match positions go into an array of the
// calling thread, never into the record.
#ifndef VENDRIX_FILTER_LOG_FILTER_H_
#define VENDRIX_FILTER_LOG_FILTER_H_

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logformat/filter_result.h"
#include "runtime/sstring.h"
#include "runtime/tree_object.h"

class CompiledRegex;
class FilterServerConnection;
class LogEntry;
class RewriteRules;
struct ThreadStruct;


enum FilterType : int {
  kFilterIfThenElse = 1,
  kFilterDoBThenC = 2,
  kFilterDoB = 3,
};
inline constexpr int kNumFilterTypeSlots = 4;

enum FilterOperator : int {
  kOpNone = 0,
  kOpEquals = 2,
  kOpNotEquals = 3,
  kOpContains = 4,
  kOpStartsWith = 5,
  kOpEndsWith = 6,
  kOpLessThan = 7,
  kOpGreaterThan = 8,
  kOpGreaterThanOrEqual = 9,
  kOpLessThanOrEqual = 10,
  kOpOlderThan = 11,
  kOpAnd = 12,
  kOpOr = 13,
  kOpMatchesRegexp = 14,
  kOpMatchesWildcards = 15,
};
inline constexpr int kNumFilterOpSlots = 16;

// Side kinds. A side that names a log field has kind kSideLogField and the
// field's number in its own member, so any field number is possible.
enum FilterExpressionType : int {
  kSideLogField = 100,
  kSideNone = 101,
  kSideEntireLine = 102,
  kSideValue = 103,
  kSideVariable = 104,
  kSideRegularExpression = 105,
  kSideFilterNumberResult = 106,
  kSideFilterNumberAccepts = 107,
  kSideFilterNumberRejects = 108,
};
inline constexpr int kNumFilterExpressionTypeSlots = 109;

enum FilterStatementType : int {
  kStmtGotoNextFilter = 1,
  kStmtAcceptAsPageView = 2,
  kStmtAcceptAsHit = 3,
  kStmtReject = 4,
  kStmtReplaceFirst = 5,
  kStmtReplaceLast = 6,
  kStmtReplaceAll = 7,
  kStmtReplaceAfter = 8,
  kStmtSetField = 9,
  kStmtCopyField = 10,
  kStmtCopyFieldRegexp = 11,
  kStmtConvertFieldRegexp = 12,
  kStmtRewriteFieldUsingRules = 13,
  kStmtAddSuffixToField = 14,
  kStmtAddPrefixToField = 15,
  kStmtAddNumericallyToVariable = 16,
  kStmtSetVariable = 17,
  kStmtConcatenate = 18,
  kStmtConvertToLowercase = 19,
  kStmtConvertToUppercase = 20,
  kStmtDnsLookup = 21,
  kStmtGotoFilterNumber = 22,
  kStmtCollectFieldRegexp = 23,
  kStmtCollectFieldRegexp2 = 24,
  kStmtCollectMultipleFieldsRegexp = 25,
  kStmtCollectMultipleFieldsRegexpListed = 26,
  kStmtAcceptCollectedEntry = 27,
  kStmtAcceptCollectedEntryRegexp = 28,
  kStmtAcceptMultipleFieldsRegexp = 29,
  kStmtSetFieldFromCommand = 30,
  kStmtSetFieldsFromTcpipServer = 31,
};
inline constexpr int kNumFilterStatementSlots = 32;

// The keywords of the codes above, indexed by code; a null entry names
// nothing.
// The form of a log filter (1 to 3).
extern const char* const filter_type_name[4];
// The operator of a filter condition (0, 2 to 15).
extern const char* const filter_op_name[16];
// The kind of one side of a filter condition (101 to 108; codes below 101
// stand for a log field by its number).
extern const std::array<const char*, 109> filter_expression_type_name;
// The statement a filter executes (1 to 31).
extern const char* const filter_statement_name[32];

// Field numbers of statement parameters.
inline constexpr long kFilterFieldNone = -1;        // empty parameter
inline constexpr long kFilterFieldEntireLine = -2;  // "entire_line"

// Bounds of the filter walk: filter-number sides nested at most this deep,
// and at most kFilterJumpsPerFilter jumps per filter of the list per entry.
// An entry that goes past either bound is rejected (not an error) and
// counted in the GlobalsStruct with its reason.
inline constexpr int kMaxFilterNesting = 50;
inline constexpr long kFilterJumpsPerFilter = 10;
// At most this many replacements by one "replace_all" statement on one entry.
inline constexpr long kReplaceAllLimit = 100000;

// Set on this thread when a filter-number side went past kMaxFilterNesting;
// every filter applied inside it then answers reject at once, and the walk
// that started it rejects and counts the entry. Clearing returns the old
// state.
bool FilterNestingCapReached();
bool ClearFilterNestingCapReached();

// Reads a decimal number: leading white space, an optional sign, digits up
// to the first other byte; no digits gives 0; clamped to the range of long.
long ReadFilterDecimal(const char* text);

// The compiled Param2 of a collecting statement.
struct CollectSpec {
  // "collect_multiple_fields_regexp" and "accept_multiple_fields_regexp":
  // one entry per comma-separated name (not trimmed): its log field number,
  // or -1 for "*KEY*" and for a name that is no log field; keyPosition is
  // the index of "*KEY*", 0 when the list has none.
  std::vector<long> fields;
  size_t keyPosition = 0;
  // "collect_multiple_fields_regexp_listed": the text before the first
  // "////" divides pairs, the text after it (up to a second "////") divides
  // a name from its value; after a second "////" the name map ("log name" =
  // "log field name", entries divided by "|").
  std::string pairDivider;
  std::string nameValueDivider;
  std::vector<std::pair<std::string, std::string>> nameMap;
};

// Hands an entry that an accepting statement took out of the collected-entry
// store to log processing, which then owns it and processes it like a fresh
// entry whose parsing pass has already accepted it. Installed at start-up
// by the log processing (the filters sit below it); without a handler an
// accepted entry is an internal error.
using CollectedEntryHandler = void (*)(ThreadStruct& ts, LogEntry* entry);
void SetCollectedEntryHandler(CollectedEntryHandler handler);
CollectedEntryHandler GetCollectedEntryHandler();

class LogFilter;

// The ends_with test of the direct form: the value with a-z as A-Z and, for
// the last (up to eight) bytes of the value, the same as one word, so that a
// text of eight bytes or more is tested with one load (SuffixMatches of
// filter_evaluation.cc).
struct FoldedSuffix {
  std::string folded;
  // The value's last bytes in the top bytes of a little-endian word, letters
  // as a-z; letters has 0x20 in each byte that holds a letter, keep 0xff in
  // each byte that holds the value.
  uint64_t word = 0;
  uint64_t letters = 0;
  uint64_t keep = 0;
};

// A run of consecutive filters of one list that each test whether the same
// log field ends with a value, run a flow statement (accept, reject, goto)
// when it does and go on to the next filter when it does not: the default
// filters' chain of file types on the page. A value can end with a filter's
// value only when its last three bytes match that value's last three bytes
// (a-z as A-Z), so the last bytes of the field value (and of the page without
// its "?(parameters)") pick the filters that need their full test, mostly
// none or the one that matches.
struct EndsWithRun {
  std::vector<LogFilter*> filters;  // in list order, at most 64
  // byEndByte[d][b], bit k: filter k's value has b (in either case) d + 1
  // places from its end, or is shorter than d + 1 bytes.
  std::array<std::array<uint64_t, 256>, 3> byEndByte{};
  uint64_t emptyValues = 0;  // filters whose value is empty: true on any text
  uint64_t stopping = 0;     // filters whose then-statement ends or jumps
  long field = -1;
  bool pageField = false;
};

// How the walk applies a compiled list: the filters of the list as they stood
// when it was compiled, how each one is applied (through the interpreter, by
// its direct form, or by its ends_with run) and the runs. The walk follows it
// while the list holds the same filters in the same places and none of them
// has been reset, compiled again or deleted since (each of these marks it
// stale); otherwise it applies each filter by its own direct form or through
// the interpreter, which gives the same results. Made when the list is
// compiled; read-only afterwards, by any number of threads.
//
// A field run is a stretch of consecutive filters whose outcome depends on
// one field's value alone: each tests that field (or the worm, which is
// worked out from the page) against a value and either goes on, accepts,
// rejects, sets that field or replaces text in it. Its first step is the
// run's (kStepFieldRun); each thread remembers, per run, the outcome for the
// values it has seen (filter_evaluation.cc). Only the runs that test the
// worm of the page are made: a look-up costs more than the tests of other
// runs save.
struct FieldRun {
  size_t start = 0;  // the run's filters: start .. end - 1
  size_t end = 0;
  long field = -1;
  // The run tests the worm of the page (field): the page and worm field
  // numbers the run was made for.
  bool readsWorm = false;
  long wormField = -1;
  // The run's place in its walk's fieldRuns (that of its memos).
  size_t at = 0;
};

struct CompiledWalk {
  std::vector<LogFilter*> filters;
  std::vector<uint8_t> steps;  // a WalkStep of filter_evaluation.cc per filter
  // The steps without the field runs: how each filter of a run is applied.
  std::vector<uint8_t> filterSteps;
  std::vector<std::unique_ptr<EndsWithRun>> runs;
  std::vector<FieldRun> fieldRuns;
  std::vector<int> fieldRunAt;  // per filter: the field run it starts, or -1
  uint64_t id = 0;              // unique to this walk, for the threads' memos
  bool stale = false;
};

class LogFilter : public TreeObject {
 public:
  // "do_b", "goto_next_filter" as then-statement, every other text empty.
  LogFilter();
  // Copies the texts and the expanded flag; the copy is uncompiled and
  // collapsed (the reset at the end clears expanded).
  LogFilter(const LogFilter& other);
  LogFilter& operator=(const LogFilter& other);
  ~LogFilter() override;

  // A new record made with the copy constructor; the caller owns it.
  LogFilter* Clone() override { return new LogFilter(*this); }

  // --- The list editor (filter_editor_rows.cc), kinds "logfilter" and
  // "logparsingfilter" ---
  // The filter's row: its description in words when closed; when open, a
  // menu or input for each keyed text, named "treevar_" + kind + "_" + key +
  // "_" + index. Menu choices carry no value, so a browser sends labels.
  void AddAnnotation_E(ThreadStruct& ts, const sstring& kind, long index) override;
  // Sets the keyed text of that key to the value, resets the record and turns
  // labels back into keywords. An unknown key is "{ERROR_INTERNAL_MISC}".
  void SetTreeVariable_E(ThreadStruct& ts, const sstring& key, const sstring& value,
                         long subIndex) override;
  // Writes the help link of a topic into the open row (the report layer's
  // help icon); installed at start-up. Without it the row has no help links.
  using HelpLinkWriter = void (*)(ThreadStruct& ts, const char* topic);
  static void SetHelpLinkWriter(HelpLinkWriter writer);

  // Forgets everything derived from the texts (codes, ready values, compiled
  // expressions) and collapses the record.
  void Reset();

  // Compiles the record. A failure raises its message; the record stays
  // uncompiled. Field names that name no log field add one to the profile.
  void Compile_E(ThreadStruct& ts);

  // --- Evaluation (filter_evaluation.cc) ---
  // Applies the compiled filter (compiling it first when needed) to the
  // entry. index is the filter's place in its list, for the trace. A failure
  // returns kFilterReject with the error raised.
  LogFilterResult DoFilter_E(ThreadStruct& ts, LogEntry& entry, long index);
  bool EvaluateExpression_E(ThreadStruct& ts, LogEntry& entry);
  LogFilterResult DoStatement_E(ThreadStruct& ts, LogEntry& entry, bool then);
  // The direct form of the common shapes, made by Compile_E: a log field
  // compared with a value (ends_with, starts_with, contains, equals,
  // not_equals; the orderings too when the field holds integers) choosing
  // between two statements of which one at least is a flow statement or
  // "set_field", and "do_b" running any statement. Every statement runs
  // without the dispatcher (flow results, "set_field" and "copy_field" at
  // once, others through their routine) and writes no trace. The walk
  // applies the direct form instead of DoFilter_E when filters are not
  // traced: the same result, the same changes to the entry, the same
  // errors.
  bool HasDirectForm() const { return directTest_ != 0; }
  LogFilterResult DoDirect_E(ThreadStruct& ts, LogEntry& entry);
  // Whether the record belongs to an ends_with run of its compiled list
  // (see EndsWithRun).
  bool InEndsWithRun() const { return endsWithRun_ != nullptr; }
  // Whether the record starts a field run of its compiled list (see
  // FieldRun).
  bool StartsFieldRun() const;
  // Makes the compiled walk of a compiled list (CompileLogFilterList_E), with
  // its ends_with runs and field runs; pageField and wormField are the
  // profile's page and worm log fields (-1 for none).
  static void PrepareWalk(const std::vector<LogFilter*>& list, long pageField = -1,
                          long wormField = -1);
  // THIS_FILTER_NUMBER = index + 1 and the sixteen THIS_FILTER_ variables.
  void SetThisFilterVariables_E(ThreadStruct& ts, long index);

  // --- Descriptions (filter_description.cc) ---
  // The config-text form (sixteen escaped words and "expanded"/"collapsed",
  // each followed by a blank) or the words form shown to users.
  sstring GetFilterDescription_E(ThreadStruct& ts, bool asConfigText);
  // The check with which compilation starts: an if/then/else filter needs an
  // operator and two side types other than "none".
  void CheckExpressionComplete_E(ThreadStruct& ts);
  // Replaces keyed texts that equal a menu label by the label's keyword.
  bool TranslateLabelsToNames_E(ThreadStruct& ts);

  // --- Accessors for statements ---
  // Param3 / Param4 field of a statement; an empty parameter raises
  // "{ERROR_UNKNOWN_FILTER_FIELD_TYPE}" and returns 0.
  long GetField1_E(ThreadStruct& ts, bool then);
  long GetField2_E(ThreadStruct& ts, bool then);
  // Param1..Param4 of a statement after decoding (i from 1 to 4).
  const sstring& Param(bool then, int i) const {
    return then ? thenParam_[i - 1] : elseParam_[i - 1];
  }
  // Param1 compiled as a regular expression (statements that match).
  const CompiledRegex* Param1Regexp(bool then) const {
    return then ? thenParam1Regexp_ : elseParam1Regexp_;
  }
  long GetParam1Integer(bool then) const { return then ? thenParam1Integer_ : elseParam1Integer_; }
  int StatementCode(bool then) const { return then ? thenStatementCode : elseStatementCode; }
  // The rules of a "rewrite_field_using_rules" statement, read from the
  // file named by its Param1 when the filter is compiled.
  const RewriteRules* StatementRewriteRules(bool then) const {
    return then ? thenRewriteRules_ : elseRewriteRules_;
  }
  // The compiled Param2 of a collecting statement.
  const CollectSpec& Collect(bool then) const { return then ? thenCollect_ : elseCollect_; }

  // --- Filter servers (outside_statements.cc) ---
  // The connection of the statement's filter server, opened (and sent the
  // names line) on first use; null with the error raised when it cannot be
  // opened. A connection stays with the record for its whole life: across
  // entries, log reads and resets; a copy of the record has none.
  FilterServerConnection* ServerConnection_E(ThreadStruct& ts, bool then);
  // Tells the filter server of every log filter that holds a connection
  // that the log read has ended ("***END***"): the then-statement's
  // connection, else the else-statement's. A failed write ends the walk with
  // its error.
  static void CloseAllFilterSockets_E(ThreadStruct& ts);

  // The list this record belongs to (set by AddLogFilter).
  bool inParsingList = false;

  // Compiled state.
  bool compiled = false;
  int filterTypeCode = 0;
  int leftKind = kSideNone;
  long leftField = -1;  // log field number when leftKind is kSideLogField
  int rightKind = kSideNone;
  long rightField = -1;
  bool compareAsIntegers = false;
  bool compareAsDates = false;
  // The left side names a field of type "page": "ends_with" then also
  // compares the page with a "?(parameters)" suffix set aside, so that
  // /logo.gif?(parameters) is still a .gif.
  bool leftIsPageField = false;
  int operatorCode = kOpNone;
  int thenStatementCode = 0;
  int elseStatementCode = 0;
  long thenField1 = kFilterFieldNone;
  long thenField2 = kFilterFieldNone;
  long elseField1 = kFilterFieldNone;
  long elseField2 = kFilterFieldNone;

  // The sixteen keyed texts, in profile order.
  sstring type = "do_b";
  sstring leftExpressionType;
  sstring leftExpressionValue;
  sstring expressionOperator;
  sstring rightExpressionType;
  sstring rightExpressionValue;
  sstring thenStatementType = "goto_next_filter";
  sstring thenStatementParam1;
  sstring thenStatementParam2;
  sstring thenStatementParam3;
  sstring thenStatementParam4;
  sstring elseStatementType;
  sstring elseStatementParam1;
  sstring elseStatementParam2;
  sstring elseStatementParam3;
  sstring elseStatementParam4;

  // Ready values, made by Compile_E from the decoded texts.
  const sstring& LeftValue() const { return leftValue_; }
  const sstring& RightValue() const { return rightValue_; }
  long SideInteger(bool left) const { return left ? leftInteger_ : rightInteger_; }
  int64_t SideDate(bool left) const { return left ? leftDate_ : rightDate_; }
  int64_t OlderThanLimit() const { return olderThanLimit_; }
  const CompiledRegex* ExpressionRegexp() const { return expressionRegexp_; }

  // The keyed text by its position 1..16 in the profile order, and the
  // name of its THIS_FILTER_ variable.
  sstring& KeyedText(int i);
  static const char* KeyedTextVariable(int i);

 private:
  void CopyTexts(const LogFilter& other);
  void FreeCompiled();
  // Side kind of a type text; a field name is resolved (and added).
  void ParseExpressionType_E(ThreadStruct& ts, const sstring& text, int& kind, long& field);
  // Chooses the direct form of the compiled record, if it has one.
  void PrepareDirectForm();
  // The ends_with test of the direct form on the first length bytes of text
  // (the whole text, or a page without its "?(parameters)").
  bool DirectEndsWith(const char* text, size_t length) const;
  // Whether the record may join an ends_with run: the direct ends_with test
  // choosing between a flow statement and "goto_next_filter" as else.
  bool EndsWithRunCandidate() const;
  // The direct form of one statement: its flow result, or its action.
  [[gnu::always_inline]] inline LogFilterResult DirectStatement_E(ThreadStruct& ts,
                                                                  LogEntry& entry, bool then);
  // DirectStatement_E for one side.
  template <bool then>
  [[gnu::always_inline]] inline LogFilterResult DirectSide_E(ThreadStruct& ts, LogEntry& entry);
  // The direct form with that test (a DirectTest of filter_evaluation.cc)
  // and the statement it chooses; the walk and DoDirect_E share it.
  template <int kTest>
  [[gnu::always_inline]] inline LogFilterResult ApplyDirectTest_E(ThreadStruct& ts,
                                                                  LogEntry& entry);
  // ApplyDirectTest_E out of line, for the tests the walk meets seldom: the
  // walk's loop keeps its own state in registers.
  template <int kTest>
  [[gnu::noinline]] LogFilterResult ApplyRareDirectTest_E(ThreadStruct& ts, LogEntry& entry);
  // The direct contains test of the compiled walk, which tries first the
  // place at (the thread's own, for this filter) where the value was found
  // before, and moves it to where it is found.
  [[gnu::always_inline]] inline LogFilterResult ApplyDirectContains_E(ThreadStruct& ts,
                                                                      LogEntry& entry,
                                                                      uint32_t& at);
  friend class LogFilterDescriber;
  friend int WalkLogFilters_E(ThreadStruct& ts, LogEntry& entry, bool parsing);
  template <bool parsing>
  friend int WalkCompiledList_E(ThreadStruct& ts, LogEntry& entry, const CompiledWalk& walk,
                                LogFilter* const* filters, long count);
  friend const CompiledWalk* HeldWalk(const std::vector<LogFilter*>& list);
  template <bool parsing>
  friend int WalkListGenerally_E(ThreadStruct& ts, LogEntry& entry);

  // What the direct form of a statement that is no flow statement does,
  // ready from compilation: set a field to a value, copy a field, or call
  // the statement's routine (no trace is written, so the dispatcher's work
  // is only the look-up of the routine); a replacement in a field calls it
  // only when the field holds the text replaced.
  using DirectRoutine = LogFilterResult (*)(LogFilter& filter, ThreadStruct& ts, LogEntry& entry,
                                            bool then);
  struct DirectAction {
    int kind = 0;  // a DirectActionKind of filter_evaluation.cc
    long field = -1;
    long source = -1;
    // "set_field": the value; a replacement in a field: the text replaced
    // (Param1 up to its first NUL).
    std::string_view value;
    DirectRoutine routine = nullptr;
  };
  // The actions that call a routine or the dispatcher.
  LogFilterResult DoDirectAction_E(ThreadStruct& ts, LogEntry& entry, bool then);
  // The copy of a field of an action of kind kActionCopyField.
  [[gnu::always_inline]] inline LogFilterResult CopyField_E(ThreadStruct& ts, LogEntry& entry,
                                                            const DirectAction& action);
  DirectAction directThenAction_;
  DirectAction directElseAction_;

  // The direct form: 0 for none, else a DirectTest of filter_evaluation.cc;
  // the right value's length (up to its first NUL) and, for ends_with, the
  // value ready for the test.
  int directTest_ = 0;
  size_t directValueLength_ = 0;
  FoldedSuffix directSuffix_;
  // The result of each statement when it is a flow statement (the direct
  // form returns it without the dispatcher), else kDirectNoFlow.
  static constexpr LogFilterResult kDirectNoFlow = INT32_MIN;
  LogFilterResult directThenFlow_ = kDirectNoFlow;
  LogFilterResult directElseFlow_ = kDirectNoFlow;
  // Applies the record's ends_with run from this filter on, with one read
  // of the field: the same result, the same
  // errors as applying the run's filters one by one with DoDirect_E.
  // index (the record's place in the list) becomes the filter that decided:
  // the one whose statement gave the result, or the run's last filter when
  // none did (kFilterGoOn). Only while the compiled walk holds.
  [[gnu::always_inline]] inline LogFilterResult ApplyEndsWithRun_E(ThreadStruct& ts,
                                                                   LogEntry& entry, long& index);
  // The filter's step of a compiled walk (a direct form or kStepRun); index
  // as for ApplyEndsWithRun_E.
  [[gnu::always_inline]] inline LogFilterResult ApplyDirectStep_E(int step, ThreadStruct& ts,
                                                                  LogEntry& entry, long& index);
  // The field run (run) starting at index of the walk: the outcome
  // remembered for the field's value, or the run's filters applied one by
  // one (and their outcome remembered). index becomes the filter that decided, as for
  // ApplyEndsWithRun_E; memos are the thread's memos of the walk (parsing
  // tells the lists' memos apart). Inline for a value answered by the memo's
  // recent outcomes without a change to the field; the rest is
  // ApplyFieldRunFully_E's.
  template <class Memos>
  [[gnu::always_inline]] static inline LogFilterResult ApplyFieldRun_E(
      ThreadStruct& ts, LogEntry& entry, const CompiledWalk& walk, const FieldRun& run,
      long& index, Memos& memos, bool parsing);
  [[gnu::noinline]] static LogFilterResult ApplyFieldRunFully_E(ThreadStruct& ts, LogEntry& entry,
                                                                const CompiledWalk& walk,
                                                                long& index, bool parsing);
  // The field run's filters one by one, as the walk applies them; index as
  // for ApplyFieldRun_E. Out of line, as is the remembering of a new value:
  // most values are answered from the memo, on a road that then saves and
  // restores few registers.
  [[gnu::noinline]] static LogFilterResult ApplyFieldRunFilters_E(ThreadStruct& ts,
                                                                  LogEntry& entry,
                                                                  const CompiledWalk& walk,
                                                                  const FieldRun& run,
                                                                  long& index);
  [[gnu::noinline]] static LogFilterResult LearnFieldRun_E(ThreadStruct& ts, LogEntry& entry,
                                                           const CompiledWalk& walk,
                                                           const FieldRun& run, size_t at,
                                                           std::string_view value, uint64_t hash,
                                                           long& index, bool parsing);
  // The walk of a list filter by filter, for the walks the compiled walk
  // does not take (a traced walk, a list changed since it was compiled, an
  // error pending): each filter by its direct form when direct, else by the
  // interpreter. kFilterGoOn when the walk reached the end of the list (or
  // jumped past it), otherwise the entry's result. Out of line, so that the
  // compiled walk keeps its registers.
  [[gnu::noinline]] static LogFilterResult WalkOneByOne_E(ThreadStruct& ts, LogEntry& entry,
                                                          LogFilter* const* filters, long count,
                                                          bool direct);
  // The field of the field runs that the filter may join (-2: any field, as
  // a flow statement alone; -1: none); whether it reads that field (a test or
  // a replacement, rather than a value set), and whether through the worm of
  // the page.
  long FieldRunField(int step, long pageField, long wormField, bool& reads, bool& readsWorm) const;
  // The compiled walk of the record's list, and the run holding the record
  // with its place in it; dropped (and the walk marked stale for the other
  // records) when the record is reset, compiled again or deleted.
  std::shared_ptr<CompiledWalk> walk_;
  const EndsWithRun* endsWithRun_ = nullptr;
  size_t endsWithRunPlace_ = 0;
  // The record's step in walk_ (its steps entry), read by the walk with the
  // record itself: the walk's loop then needs no second array.
  uint8_t walkStep_ = 0;
  // The field run of walk_ the record starts (its step kStepFieldRun), or
  // null: the walk finds it with the record, without the walk's arrays.
  const FieldRun* walkFieldRun_ = nullptr;

  sstring leftValue_;
  sstring rightValue_;
  sstring thenParam_[4];
  sstring elseParam_[4];
  long leftInteger_ = 0;
  long rightInteger_ = 0;
  int64_t leftDate_ = 0;
  int64_t rightDate_ = 0;
  int64_t olderThanLimit_ = 0;
  long thenParam1Integer_ = 0;
  long elseParam1Integer_ = 0;
  CompiledRegex* expressionRegexp_ = nullptr;
  CompiledRegex* thenParam1Regexp_ = nullptr;
  CompiledRegex* elseParam1Regexp_ = nullptr;
  RewriteRules* thenRewriteRules_ = nullptr;
  RewriteRules* elseRewriteRules_ = nullptr;
  CollectSpec thenCollect_;
  CollectSpec elseCollect_;
  // Filter server connections; serverOpenLock_ guards opening them.
  std::mutex serverOpenLock_;
  std::unique_ptr<FilterServerConnection> thenServer_;  // serverOpenLock_ to set
  std::unique_ptr<FilterServerConnection> elseServer_;  // serverOpenLock_ to set
};

// Whether traces show values of the log field with that name as "****": its
// name contains "cookie", "password" or "authorization", in any case.
bool FieldValueHiddenInTraces(const sstring& name);

// The keyword of a flow result (-96 .. -99), or "" for a jump.
const char* FilterResultKeyword(LogFilterResult result);

#endif  // VENDRIX_FILTER_LOG_FILTER_H_
