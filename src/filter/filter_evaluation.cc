// Applying one compiled filter to a log entry: the expression with its
// operators, the statement dispatcher and the filters trace; the direct forms
// of compiled filters and the walk of a filter list over an entry, which
// applies them (in one unit, so that the walk's step through a direct form
// is inline).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter/filter_statements.h"
#include "filter/log_filter.h"
#include "filter/log_filter_list.h"
#include "logformat/log_entry.h"
#include "runtime/config_struct.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/regex_wrapper.h"
#include "runtime/string_memo.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// How deep filter-number sides of this thread are nested right now, and
// whether one of them went past kMaxFilterNesting on the current entry.
thread_local int filterNesting = 0;
thread_local bool nestingCapReached = false;

enum ValueKind { kValueText = 0, kValueDate = 1, kValueInteger = 2, kValueBoolean = 3 };

struct SideValue {
  ValueKind kind = kValueText;
  const char* text = "";
  int64_t number = 0;
  bool boolean = false;
};

bool StartsWithDigit(const char* s) { return *s >= '0' && *s <= '9'; }

bool DigitsAndDotsOnly(const char* s) {
  for (; *s; s++) {
    if (!(*s == '.' || (*s >= '0' && *s <= '9'))) return false;
  }
  return true;
}

// Up to four dot-separated decimal parts, each in its byte, the first part
// highest; missing parts count as 0.
uint32_t IPNumberOf(const char* s) {
  uint32_t result = 0;
  for (int part = 0; part < 4; part++) {
    uint32_t value = 0;
    while (*s >= '0' && *s <= '9') value = value * 10 + static_cast<uint32_t>(*s++ - '0');
    result = (result << 8) | (value & 0xff);
    if (*s == '.') s++;
  }
  return result;
}

// Text order: two dotted numbers compare as IPv4 numbers, anything else byte
// by byte (unsigned), a prefix first. Negative, 0 or positive.
int CompareTexts(const char* a, const char* b) {
  if (StartsWithDigit(a) && StartsWithDigit(b) && DigitsAndDotsOnly(a) && DigitsAndDotsOnly(b)) {
    uint32_t x = IPNumberOf(a);
    uint32_t y = IPNumberOf(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return std::strcmp(a, b);  // strcmp compares as unsigned char
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Whether the first n bytes of text end with suffix, a-z compared as A-Z.
bool EndsWithFolded(const char* text, size_t n, const char* suffix) {
  size_t m = std::strlen(suffix);
  if (m > n) return false;
  const char* t = text + (n - m);
  for (size_t i = 0; i < m; i++) {
    if (UpperAscii(t[i]) != UpperAscii(suffix[i])) return false;
  }
  return true;
}

void Trace(ThreadStruct& ts, const char* message) {
  if (!OutputStreamWithVerbose(ts, kOutputFiltering)) return;
  const char* text = ProcessDocPage_E(ts, message);
  if (ts.errorFlag) return;
  OutputMessage(ts, kOutputFiltering, sstring(text) + "\n");
}

bool IsOrdering(int op) {
  switch (op) {
    case kOpEquals:
    case kOpNotEquals:
    case kOpLessThan:
    case kOpGreaterThan:
    case kOpGreaterThanOrEqual:
    case kOpLessThanOrEqual: return true;
    default: return false;
  }
}

void RaiseBooleanNeeded(ThreadStruct& ts) {
  Raise_E(ts, "{ERROR_BOOLEAN_OPERATION_NONBOOLEAN_VALUES}", {}, __FILE__, __LINE__);
}

// Applies another filter of the same list for a filter-number side. A
// number outside the list yields no result (false, empty text); so does a
// side nested past kMaxFilterNesting, which marks the entry for rejection.
bool ApplyNumberedFilter_E(ThreadStruct& ts, LogEntry& entry, bool parsing, long number,
                           LogFilterResult& result) {
  LogFilter* other = GetLogFilter(ts, number - 1, parsing);
  if (!other) return false;
  if (filterNesting >= kMaxFilterNesting) {
    if (!nestingCapReached && OutputStreamWithVerbose(ts, kOutputFiltering)) {
      SetLanguageModuleLocalVariable_E(ts, "PARAM1", std::to_string(number));
      Trace(ts, "{MSG_REJECT_FILTER_NESTING}");
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return false;
      }
    }
    nestingCapReached = true;
    return false;
  }
  filterNesting++;
  result = other->DoFilter_E(ts, entry, number - 1);
  filterNesting--;
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return !nestingCapReached;
}

// One side of the expression on the entry.
void EvaluateSide_E(LogFilter& filter, ThreadStruct& ts, LogEntry& entry, bool left,
                    SideValue& out) {
  int kind = left ? filter.leftKind : filter.rightKind;
  const sstring& valueText = left ? filter.LeftValue() : filter.RightValue();
  out = SideValue();
  switch (kind) {
    case kSideEntireLine: out.text = entry.line ? entry.line : ""; return;
    case kSideVariable: {
      sstring value = GetLanguageModuleVariable_E(ts, valueText);
      if (!ts.errorFlag) out.text = CopyToTempString_E(ts, value.c_str());
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    case kSideRegularExpression: out.text = valueText.c_str(); return;
    case kSideFilterNumberResult:
    case kSideFilterNumberAccepts:
    case kSideFilterNumberRejects: {
      LogFilterResult result = kFilterGoOn;
      bool applied = ApplyNumberedFilter_E(ts, entry, filter.inParsingList,
                                           filter.SideInteger(left), result);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      if (nestingCapReached) return;
      if (kind == kSideFilterNumberResult) {
        out.text = applied ? FilterResultKeyword(result) : "";
      } else {
        out.kind = kValueBoolean;
        out.boolean = applied &&
                      (kind == kSideFilterNumberAccepts
                           ? (result == kFilterAcceptPageView || result == kFilterAcceptHit)
                           : result == kFilterReject);
      }
      return;
    }
    default: break;
  }

  // A log field, "none" or "value": the text, typed by the operator.
  if (kind == kSideLogField) {
    out.text = entry.GetFieldByLogFieldNum_E(ts, left ? filter.leftField : filter.rightField);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  } else {
    out.text = valueText.c_str();
  }
  int op = filter.operatorCode;
  if (op == kOpOlderThan) {
    out.kind = kValueDate;
    out.number = left ? DateTimeToTimeT_E(ts, out.text) : filter.OlderThanLimit();
  } else if (IsOrdering(op)) {
    if (filter.compareAsDates) {
      out.kind = kValueDate;
      out.number = kind == kSideValue ? filter.SideDate(left) : DateTimeToTimeT_E(ts, out.text);
    } else if (filter.compareAsIntegers) {
      out.kind = kValueInteger;
      out.number = kind == kSideValue ? filter.SideInteger(left) : ReadFilterDecimal(out.text);
    }
  } else if (op == kOpAnd || op == kOpOr) {
    RaiseBooleanNeeded(ts);
  } else if (op == kOpNone) {
    Raise_E(ts, "{MSG_NO_FILTER_OPERATOR_SELECTED}", {}, __FILE__, __LINE__);
  }
}

// The tests of the direct form (LogFilter::HasDirectForm).
enum DirectTest : int {
  kDirectNone = 0,
  kDirectAlways = 1,  // "do_b": no expression
  kDirectEndsWith = 2,
  kDirectStartsWith = 3,
  kDirectContains = 4,
  kDirectTextEquals = 5,
  kDirectTextNotEquals = 6,
  kDirectIntegerOrder = 7,  // the field read as a decimal, any ordering operator
};

// What the direct form of a statement that is no flow statement does.
enum DirectActionKind : int {
  kActionDispatcher = 0,  // DoStatement_E: the statement has no routine
  kActionSetField = 1,
  kActionCopyField = 2,
  kActionRoutine = 3,         // the statement's routine, without the dispatcher
  kActionReplaceInField = 4,  // the routine, when the field holds the text
};

// Statements whose direct form needs no routine; "set_field" and
// "copy_field" need field numbers (a missing or "entire_line" parameter is
// left to the routine, which raises the error or reads the line).
bool DirectStatement(int code, long field1, long field2) {
  switch (code) {
    case kStmtGotoNextFilter:
    case kStmtAcceptAsPageView:
    case kStmtAcceptAsHit:
    case kStmtReject:
    case kStmtGotoFilterNumber: return true;
    case kStmtSetField: return field1 >= 0;
    case kStmtCopyField: return field1 >= 0 && field2 >= 0;
    default: return false;
  }
}

// The result of a flow statement: the walk's code for going on, accepting
// or rejecting, or the index of a "goto_filter_number" target. Numbers below
// 1 are refused by the list compilation; here they give -1, which the walk
// treats as an error. A number past the last filter ends the walk, however
// large. False for any other statement.
bool FlowResult(int code, long target, LogFilterResult& result) {
  switch (code) {
    case kStmtGotoNextFilter: result = kFilterGoOn; return true;
    case kStmtAcceptAsPageView: result = kFilterAcceptPageView; return true;
    case kStmtAcceptAsHit: result = kFilterAcceptHit; return true;
    case kStmtReject: result = kFilterReject; return true;
    case kStmtGotoFilterNumber:
      if (target < 1) {
        result = -1;
      } else {
        result = target - 1 <= INT32_MAX ? static_cast<LogFilterResult>(target - 1) : INT32_MAX;
      }
      return true;
    default: return false;
  }
}

constexpr char kParameters[] = "?(parameters)";
constexpr size_t kParametersLength = sizeof(kParameters) - 1;

// Whether text holds pattern anywhere (an empty pattern: always); one byte,
// the common case ("?" before parameters), is looked for with memchr.
[[gnu::always_inline]] inline bool HoldsText(std::string_view text, std::string_view pattern) {
  if (pattern.size() == 1) {
    return !text.empty() && std::memchr(text.data(), pattern[0], text.size()) != nullptr;
  }
  return text.find(pattern) != std::string_view::npos;
}

// The first place of pattern in text, or npos; an empty pattern is at 0.
// Sixteen places at a time are tested on the pattern's first and last byte
// (a referrer holds many a "w" but seldom "w" and "/" the pattern's length
// apart), and only those that pass are compared in full.
size_t FindText(std::string_view text, std::string_view pattern) {
  const size_t n = text.size();
  const size_t m = pattern.size();
  if (m == 0) return 0;
  if (m > n) return std::string_view::npos;
  const char* s = text.data();
  const char* p = pattern.data();
  if (m == 1) {
    const void* at = std::memchr(s, p[0], n);
    return at ? static_cast<size_t>(static_cast<const char*>(at) - s) : std::string_view::npos;
  }
  const size_t places = n - m + 1;  // starts at 0 .. n - m
  auto matchesAt = [&](size_t i) { return std::memcmp(s + i + 1, p + 1, m - 2) == 0; };
#if defined(__SSE2__)
  if (places >= 16) {
    const __m128i first = _mm_set1_epi8(p[0]);
    const __m128i last = _mm_set1_epi8(p[m - 1]);
    // Bit k: place i + k starts with the first byte and ends with the last.
    auto candidates = [&](size_t i) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1));
      return static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    };
    size_t i = 0;
    for (; i + 16 <= places; i += 16) {
      for (unsigned mask = candidates(i); mask != 0; mask &= mask - 1) {
        const size_t at = i + static_cast<size_t>(std::countr_zero(mask));
        if (matchesAt(at)) return at;
      }
    }
    if (i < places) {
      // The last sixteen places, without those tested already.
      const size_t start = places - 16;
      unsigned mask = candidates(start) & ~((1u << (i - start)) - 1);
      for (; mask != 0; mask &= mask - 1) {
        const size_t at = start + static_cast<size_t>(std::countr_zero(mask));
        if (matchesAt(at)) return at;
      }
    }
    return std::string_view::npos;
  }
#endif
  for (size_t i = 0; i < places; i++) {
    if (s[i] == p[0] && s[i + m - 1] == p[m - 1] && matchesAt(i)) return i;
  }
  return std::string_view::npos;
}


// Whether text of that length ends with "?(parameters)".
bool EndsWithParameters(const char* text, size_t length) {
  // The last byte turns away most texts without the call.
  return length >= kParametersLength && text[length - 1] == ')' &&
         std::memcmp(text + length - kParametersLength, kParameters, kParametersLength) == 0;
}

}  // namespace

void LogFilter::PrepareDirectForm() {
  directTest_ = kDirectNone;
  directThenFlow_ = directElseFlow_ = kDirectNoFlow;
  FlowResult(thenStatementCode, thenParam1Integer_, directThenFlow_);
  FlowResult(elseStatementCode, elseParam1Integer_, directElseFlow_);
  // "set_field" and "copy_field" with field numbers act at once (a missing
  // or "entire_line" parameter is left to the routine, which raises the
  // error or reads the line); other statements call their routine.
  for (bool then : {true, false}) {
    DirectAction& action = then ? directThenAction_ : directElseAction_;
    action = DirectAction();
    const int code = StatementCode(then);
    action.field = then ? thenField1 : elseField1;
    action.source = then ? thenField2 : elseField2;
    if (code == kStmtSetField && action.field >= 0) {
      action.kind = kActionSetField;
      action.value = std::string_view(Param(then, 1).c_str());
    } else if (code == kStmtCopyField && action.field >= 0 && action.source >= 0) {
      action.kind = kActionCopyField;
    } else if (StatementRoutine routine = FindStatementRoutine(code)) {
      action.routine = routine;
      // Most values hold no occurrence of the text a replacement looks for,
      // and then the field stays as it is.
      const bool replaceOne = code == kStmtReplaceFirst || code == kStmtReplaceLast ||
                              code == kStmtReplaceAfter;
      action.kind = replaceOne && action.field >= 0 ? kActionReplaceInField : kActionRoutine;
      action.value = std::string_view(Param(then, 1).c_str());
    }
  }
  // "do_b" saves the interpreter's checks whatever its statement; a
  // condition without a single direct statement gains nothing.
  if (filterTypeCode == kFilterDoB) {
    directTest_ = kDirectAlways;
    return;
  }
  bool thenDirect = DirectStatement(thenStatementCode, thenField1, thenField2);
  bool elseDirect = DirectStatement(elseStatementCode, elseField1, elseField2);
  if (filterTypeCode != kFilterIfThenElse || !(thenDirect || elseDirect)) return;
  if (leftKind != kSideLogField || leftField < 0 || rightKind != kSideValue || compareAsDates) {
    return;
  }
  directValueLength_ = std::strlen(rightValue_.c_str());
  if (compareAsIntegers && IsOrdering(operatorCode)) {
    directTest_ = kDirectIntegerOrder;
    return;
  }
  switch (operatorCode) {
    case kOpEndsWith:
      directFoldedValue_.assign(rightValue_.c_str(), directValueLength_);
      for (char& c : directFoldedValue_) c = UpperAscii(c);
      directTest_ = kDirectEndsWith;
      return;
    case kOpStartsWith: directTest_ = kDirectStartsWith; return;
    case kOpContains: directTest_ = kDirectContains; return;
    case kOpEquals:
      if (!compareAsIntegers) directTest_ = kDirectTextEquals;
      return;
    case kOpNotEquals:
      if (!compareAsIntegers) directTest_ = kDirectTextNotEquals;
      return;
    default: return;
  }
}

LogFilterResult LogFilter::DoDirectAction_E(ThreadStruct& ts, LogEntry& entry, bool then) {
  const DirectAction& action = then ? directThenAction_ : directElseAction_;
  if (action.kind == kActionDispatcher) return DoStatement_E(ts, entry, then);
  // A replacement in a field comes here only when the field holds the text
  // (DirectStatement_E looks).
  LogFilterResult result = action.routine(*this, ts, entry, then);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return result;
}

inline LogFilterResult LogFilter::DirectStatement_E(ThreadStruct& ts, LogEntry& entry, bool then) {
  const LogFilterResult flow = then ? directThenFlow_ : directElseFlow_;
  if (flow != kDirectNoFlow) return flow;
  const DirectAction& action = then ? directThenAction_ : directElseAction_;
  if (action.kind == kActionSetField) {
    entry.SetFieldByLogFieldNum(ts, action.field, action.value);
  } else if (action.kind == kActionCopyField) {
    // The value goes across with its length, as it stands in the entry (a
    // copy of the source onto itself stores nothing).
    const std::string_view value = entry.FieldView_E(ts, action.source);
    if (!ts.errorFlag) entry.SetFieldByLogFieldNum(ts, action.field, value);
  } else if (action.kind == kActionReplaceInField) {
    // The routine reads the field the same way and changes nothing when the
    // text is not found, whichever occurrence it replaces: most values do
    // not hold it, and are left here without the call.
    const std::string_view current = entry.FieldView_E(ts, action.field);
    if (!ts.errorFlag) {
      if (!HoldsText(current, action.value)) return kFilterGoOn;
      return DoDirectAction_E(ts, entry, then);
    }
  } else {
    return DoDirectAction_E(ts, entry, then);
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return kFilterGoOn;
}

bool LogFilter::DirectEndsWith(const char* text, size_t length) const {
  if (directValueLength_ > length) return false;
  const char* t = text + (length - directValueLength_);
  const char* value = directFoldedValue_.data();
  for (size_t i = 0; i < directValueLength_; i++) {
    if (UpperAscii(t[i]) != value[i]) return false;
  }
  return true;
}

inline LogFilterResult LogFilter::ApplyDirect_E(ThreadStruct& ts, LogEntry& entry) {
  if (directTest_ == kDirectAlways) return DirectStatement_E(ts, entry, true);
  // A produced value carries its length: no measuring.
  const std::string_view view = entry.FieldView_E(ts, leftField);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  const char* text = view.data();
  const char* value = rightValue_.c_str();
  bool truth = false;
  switch (directTest_) {
    case kDirectEndsWith: {
      size_t length = view.size();
      // A page whose parameters were replaced keeps its file type.
      truth = DirectEndsWith(text, length) ||
              (leftIsPageField && EndsWithParameters(text, length) &&
               DirectEndsWith(text, length - kParametersLength));
      break;
    }
    case kDirectStartsWith:
      // The value holds no NUL, so a NUL of the field inside the compared
      // bytes differs from it, as it would end the text for strncmp.
      truth = view.size() >= directValueLength_ && ::SameBytes(text, value, directValueLength_);
      break;
    case kDirectContains: {
      // The value holds no NUL: the text it is found in ends at the field's
      // first NUL (as for strstr), which only a damaged value has before its
      // end.
      const size_t at = FindText(view, std::string_view(value, directValueLength_));
      truth = at != std::string_view::npos && std::memchr(text, '\0', at) == nullptr;
      break;
    }
    case kDirectTextEquals:
      truth = view.size() == directValueLength_ && ::SameBytes(text, value, directValueLength_);
      break;
    case kDirectTextNotEquals:
      truth = view.size() != directValueLength_ || !::SameBytes(text, value, directValueLength_);
      break;
    case kDirectIntegerOrder: {
      long left = ReadFilterDecimal(text);
      long right = SideInteger(false);
      switch (operatorCode) {
        case kOpEquals: truth = left == right; break;
        case kOpNotEquals: truth = left != right; break;
        case kOpLessThan: truth = left < right; break;
        case kOpGreaterThan: truth = left > right; break;
        case kOpGreaterThanOrEqual: truth = left >= right; break;
        default: truth = left <= right; break;
      }
      break;
    }
    default: RaiseInternalError(ts, __FILE__, __LINE__); return kFilterReject;
  }
  return DirectStatement_E(ts, entry, truth);
}

LogFilterResult LogFilter::DoDirect_E(ThreadStruct& ts, LogEntry& entry) {
  return ApplyDirect_E(ts, entry);
}

bool LogFilter::EndsWithRunCandidate() const {
  return compiled && filterTypeCode == kFilterIfThenElse && directTest_ == kDirectEndsWith &&
         elseStatementCode == kStmtGotoNextFilter && directThenFlow_ != kDirectNoFlow;
}

void LogFilter::PrepareEndsWithRuns(const std::vector<LogFilter*>& list) {
  for (LogFilter* filter : list) {
    if (filter && filter->endsWithRun_) {
      filter->endsWithRun_->stale = true;
      filter->endsWithRun_.reset();
      filter->walkStep_ = filter->HasDirectForm() ? kWalkDirect : kWalkInterpreted;
    }
  }
  constexpr size_t kMaxRun = 64;  // one bit per filter
  size_t i = 0;
  while (i < list.size()) {
    const LogFilter* first = list[i];
    if (!first || !first->EndsWithRunCandidate()) {
      i++;
      continue;
    }
    size_t end = i + 1;
    while (end < list.size() && end - i < kMaxRun && list[end] &&
           list[end]->EndsWithRunCandidate() && list[end]->leftField == first->leftField &&
           list[end]->leftIsPageField == first->leftIsPageField) {
      end++;
    }
    if (end - i >= 2) {
      auto run = std::make_shared<EndsWithRun>();
      run->field = first->leftField;
      run->pageField = first->leftIsPageField;
      for (size_t k = i; k < end; k++) {
        LogFilter* filter = list[k];
        uint64_t bit = uint64_t{1} << (k - i);
        run->filters.push_back(filter);
        // A filter that goes on either way decides nothing.
        if (filter->directThenFlow_ != kFilterGoOn) run->stopping |= bit;
        size_t length = filter->directValueLength_;
        if (length == 0) {
          run->emptyValues |= bit;
        } else {
          auto last = static_cast<unsigned char>(filter->directFoldedValue_[length - 1]);
          run->byLastByte[last] |= bit;
          if (last >= 'A' && last <= 'Z') run->byLastByte[last + ('a' - 'A')] |= bit;
        }
        filter->endsWithRun_ = run;
        filter->endsWithRunPlace_ = k - i;
        filter->walkStep_ = kWalkRun;
      }
    }
    i = end;
  }
}

LogFilterResult LogFilter::DoEndsWithRun_E(ThreadStruct& ts, LogEntry& entry,
                                           const std::vector<LogFilter*>& list, long& index) {
  const EndsWithRun* run = endsWithRun_.get();
  const size_t place = endsWithRunPlace_;
  const size_t count = run ? run->filters.size() : 0;
  // The run answers only while its filters stand where they stood.
  bool inPlace = run && !run->stale && index >= 0 && static_cast<size_t>(index) >= place &&
                 static_cast<size_t>(index) - place + count <= list.size();
  const size_t base = inPlace ? static_cast<size_t>(index) - place : 0;
  // One comparison of the pointer arrays from this filter to the run's end.
  inPlace = inPlace && std::equal(run->filters.begin() + static_cast<std::ptrdiff_t>(place),
                                  run->filters.end(),
                                  list.begin() + static_cast<std::ptrdiff_t>(base + place));
  if (!inPlace) return ApplyDirect_E(ts, entry);

  const std::string_view view = entry.FieldView_E(ts, run->field);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  const char* text = view.data();
  const size_t length = view.size();
  uint64_t candidates = run->emptyValues;
  if (length > 0) candidates |= run->byLastByte[static_cast<unsigned char>(text[length - 1])];
  const bool withParameters = run->pageField && EndsWithParameters(text, length);
  const size_t stripped = withParameters ? length - kParametersLength : 0;
  if (stripped > 0) {
    candidates |= run->byLastByte[static_cast<unsigned char>(text[stripped - 1])];
  }
  candidates &= run->stopping & (~uint64_t{0} << place);
  for (; candidates != 0; candidates &= candidates - 1) {
    size_t k = static_cast<size_t>(std::countr_zero(candidates));
    const LogFilter* filter = run->filters[k];
    if (filter->DirectEndsWith(text, length) ||
        (withParameters && filter->DirectEndsWith(text, stripped))) {
      index = static_cast<long>(base + k);
      return filter->directThenFlow_;
    }
  }
  index = static_cast<long>(base + count - 1);
  return kFilterGoOn;
}

bool FilterNestingCapReached() { return nestingCapReached; }

bool ClearFilterNestingCapReached() {
  bool was = nestingCapReached;
  nestingCapReached = false;
  return was;
}

bool LogFilter::EvaluateExpression_E(ThreadStruct& ts, LogEntry& entry) {
  if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
    Trace(ts, "{MSG_EVALUATING_FILTER_EXPRESSION}");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
  }
  SideValue l;
  SideValue r;
  EvaluateSide_E(*this, ts, entry, true, l);
  if (!ts.errorFlag && !nestingCapReached) EvaluateSide_E(*this, ts, entry, false, r);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (nestingCapReached) return false;

  int op = operatorCode;
  if (op == kOpAnd || op == kOpOr) {
    if (l.kind != kValueBoolean || r.kind != kValueBoolean) {
      RaiseBooleanNeeded(ts);
      return false;
    }
    return op == kOpAnd ? (l.boolean && r.boolean) : (l.boolean || r.boolean);
  }
  // A boolean side has no text or number to compare.
  if (l.kind == kValueBoolean || r.kind == kValueBoolean) return false;

  switch (op) {
    case kOpContains: return std::strstr(l.text, r.text) != nullptr;
    case kOpStartsWith: return std::strncmp(l.text, r.text, std::strlen(r.text)) == 0;
    case kOpEndsWith: {
      size_t length = std::strlen(l.text);
      if (EndsWithFolded(l.text, length, r.text)) return true;
      // A page whose parameters were replaced keeps its file type.
      return leftIsPageField && leftKind == kSideLogField && length >= kParametersLength &&
             std::strcmp(l.text + length - kParametersLength, kParameters) == 0 &&
             EndsWithFolded(l.text, length - kParametersLength, r.text);
    }
    case kOpMatchesRegexp:
    case kOpMatchesWildcards: {
      const CompiledRegex* regex = ExpressionRegexp();
      if (!regex) {
        RaiseInternalError(ts, __FILE__, __LINE__);
        return false;
      }
      return MatchRegex(ts, *regex, l.text);
    }
    default: break;
  }
  if (!IsOrdering(op) && op != kOpOlderThan) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return false;
  }

  // The left side's kind decides what is compared; a right side of another
  // kind is read in that kind from its text.
  int cmp = 0;
  if (l.kind == kValueText) {
    const char* right = r.kind == kValueText ? r.text : "";
    // Equality of texts is byte for byte; only the ordering reads numbers.
    cmp = (op == kOpEquals || op == kOpNotEquals) ? std::strcmp(l.text, right)
                                                  : CompareTexts(l.text, right);
  } else {
    int64_t right = r.number;
    if (r.kind == kValueText) {
      right = l.kind == kValueDate ? DateTimeToTimeT_E(ts, r.text) : ReadFilterDecimal(r.text);
    }
    cmp = l.number < right ? -1 : (l.number > right ? 1 : 0);
  }
  switch (op) {
    case kOpEquals: return cmp == 0;
    case kOpNotEquals: return cmp != 0;
    case kOpLessThan: return cmp < 0;
    case kOpGreaterThan: return cmp > 0;
    case kOpGreaterThanOrEqual: return cmp >= 0;
    default: return cmp <= 0;  // less_than_or_equal, older_than
  }
}

void LogFilter::SetThisFilterVariables_E(ThreadStruct& ts, long index) {
  SetLanguageModuleLocalVariable_E(ts, "THIS_FILTER_NUMBER", std::to_string(index + 1));
  for (int i = 1; i <= 16 && !ts.errorFlag; i++) {
    SetLanguageModuleLocalVariable_E(ts, KeyedTextVariable(i), KeyedText(i));
  }
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

LogFilterResult LogFilter::DoFilter_E(ThreadStruct& ts, LogEntry& entry, long index) {
  // Past the nesting bound every filter answers reject until the walk that
  // started the nesting has rejected the entry.
  if (nestingCapReached) return kFilterReject;
  bool tracing = OutputStreamWithVerbose(ts, kOutputFiltering) != nullptr;
  if (tracing) {
    SetThisFilterVariables_E(ts, index);
    sstring description;
    if (!ts.errorFlag) description = GetFilterDescription_E(ts, false);
    if (!ts.errorFlag) SetLanguageModuleLocalVariable_E(ts, "FILTER_DESCRIPTION", description);
    if (!ts.errorFlag) {
      SetLanguageModuleLocalVariable_E(ts, "THIS_FILTER_NUMBER", std::to_string(index + 1));
    }
    if (!ts.errorFlag) Trace(ts, "{MSG_FILTERING}");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
  }
  if (!compiled) {
    Compile_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
  }

  LogFilterResult result = kFilterReject;
  switch (filterTypeCode) {
    case kFilterIfThenElse: {
      bool truth = EvaluateExpression_E(ts, entry);
      if (ts.errorFlag) break;
      if (nestingCapReached) return kFilterReject;
      if (tracing) {
        Trace(ts, truth ? "{MSG_FILTER_EXPRESSION_TRUE}" : "{MSG_FILTER_EXPRESSION_FALSE}");
        if (ts.errorFlag) break;
      }
      result = DoStatement_E(ts, entry, truth);
      break;
    }
    case kFilterDoBThenC:
      result = DoStatement_E(ts, entry, true);
      if (ts.errorFlag) break;
      if (result == kFilterAcceptPageView || result == kFilterAcceptHit ||
          result == kFilterReject) {
        break;
      }
      // A jump of the first statement is dropped: the second one decides.
      result = DoStatement_E(ts, entry, false);
      break;
    case kFilterDoB: result = DoStatement_E(ts, entry, true); break;
    default: RaiseInternalError(ts, __FILE__, __LINE__); return kFilterReject;
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return result;
}

LogFilterResult LogFilter::DoStatement_E(ThreadStruct& ts, LogEntry& entry, bool then) {
  if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
    Trace(ts, then ? "{MSG_DOING_FILTER_STATEMENT_B}" : "{MSG_DOING_FILTER_STATEMENT_C}");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
  }
  int code = StatementCode(then);
  LogFilterResult flow = kFilterGoOn;
  if (FlowResult(code, GetParam1Integer(then), flow)) return flow;
  StatementRoutine routine = FindStatementRoutine(code);
  if (!routine) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  LogFilterResult result = routine(*this, ts, entry, then);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return result;
}

// The walk of one filter list over a log entry. Jumps may go back, so the
// walk is bounded: more than kFilterJumpsPerFilter jumps per filter of the
// list is a loop, and the entry is rejected and counted, as is one whose
// filter-number sides nested too deep. A jump past the last filter ends the
// walk as at the end of the list; a jump below the first one (an uncompiled
// list) or to the jumping filter itself is an error. An untraced walk
// applies the filters' direct forms where they have one.
int WalkLogFilters_E(ThreadStruct& ts, LogEntry& entry, bool parsing) {
  ConfigStruct& config = *ts.config;
  std::vector<LogFilter*>& list = parsing ? config.logParsingFilters : config.logFilters;
  nestingCapReached = false;
  // An empty list (most profiles have no parsing filters) accepts at once
  // unless a trace is to be written.
  if (list.empty()) {
    if (parsing && config.parse_only_with_filters) return kFilterReject;
    if (!MayWantOutput(&config, kOutputFiltering)) return kFilterAcceptPageView;
  }
  long count = static_cast<long>(list.size());
  long jumpsLeft = kFilterJumpsPerFilter * (count > 0 ? count : 1);
  long i = 0;
  // A traced walk goes through the interpreter, which writes the trace. The
  // profile's own settings answer for most walks without asking for the
  // stream.
  const bool direct = !MayWantOutput(&config, kOutputFiltering) ||
                      OutputStreamWithVerbose(ts, kOutputFiltering) == nullptr;
  while (i < count) {
    LogFilter* filter = list[static_cast<size_t>(i)];
    if (!filter) {
      i++;
      continue;
    }
    LogFilterResult r;
    bool nestedTooDeep = false;
    // The direct form applies no filter-number side, so the nesting bound
    // stays untouched. A run of ends_with filters is answered at once; i
    // becomes the filter of the run that decided.
    const int step = direct ? filter->walkStep_ : LogFilter::kWalkInterpreted;
    if (step == LogFilter::kWalkDirect) {
      r = filter->ApplyDirect_E(ts, entry);
    } else if (step == LogFilter::kWalkRun) {
      long decided = i;
      r = filter->DoEndsWithRun_E(ts, entry, list, decided);
      i = decided;
    } else {
      r = filter->DoFilter_E(ts, entry, i);
      nestedTooDeep = ClearFilterNestingCapReached();
    }
    entry.filterResult = r;
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
    if (nestedTooDeep) {
      entry.filterResult = kFilterReject;
      ts.globals->filterNestingRejections++;
      return kFilterReject;
    }
    if (r == kFilterGoOn) {
      i++;
      continue;
    }
    if (r == kFilterAcceptHit || r == kFilterAcceptPageView || r == kFilterReject) return r;
    // A jump past the last filter ends the walk as at the end of the list.
    if (r >= count) break;
    if (r < 0) {
      Raise_E(ts, "{ERROR_FILTER_GOTO_TARGET}",
              {std::to_string(i + 1), std::to_string(static_cast<long>(r) + 1)}, __FILE__,
              __LINE__);
      return kFilterReject;
    }
    if (r == i) {
      Raise_E(ts, "{ERROR_FILTER_GOTO_SELF}", {std::to_string(i + 1)}, __FILE__, __LINE__);
      return kFilterReject;
    }
    if (--jumpsLeft < 0) {
      entry.filterResult = kFilterReject;
      ts.globals->filterJumpLoopRejections++;
      if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
        SetLanguageModuleLocalVariable_E(ts, "PARAM1", std::to_string(i + 1));
        SetLanguageModuleLocalVariable_E(ts, "PARAM2",
                                         std::to_string(kFilterJumpsPerFilter * count));
        OutputTemplateMessage(ts, kOutputFiltering, "{MSG_REJECT_FILTER_JUMP_LOOP}");
        if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      }
      return kFilterReject;
    }
    i = r;
  }
  if (parsing && ts.config->parse_only_with_filters) return kFilterReject;
  if (direct) return kFilterAcceptPageView;  // no trace to write
  OutputTemplateMessage(ts, kOutputFiltering, "{MSG_ACCEPTING_FILTER_DEFAULT}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return kFilterAcceptPageView;
}
