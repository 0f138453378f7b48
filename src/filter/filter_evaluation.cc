// Applying one compiled filter to a log entry: the expression with its
// operators, the statement dispatcher and the filters trace; the direct forms
// of compiled filters and the walk of a filter list over an entry, which
// applies them (in one unit, so that the walk's step through a direct form
// is inline).
#include <algorithm>
#include <array>
#include <atomic>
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
#include "logformat/recognition_memo.h"
#include "runtime/config_struct.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/regex_wrapper.h"
#include "runtime/string_memo.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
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

// How the walk applies a filter (CompiledWalk::steps): through the
// interpreter, by the direct form with its DirectTest, or by its run.
inline constexpr uint8_t kStepInterpreted = kDirectNone;
inline constexpr uint8_t kStepRun = 8;
inline constexpr uint8_t kStepFieldRun = 9;
// A "do_b" whose statement copies a field (the walk's own step for it: the
// direct form's flow and action need no test on every line).
inline constexpr uint8_t kStepCopyField = 10;
static_assert(kDirectIntegerOrder < kStepRun);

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
// the common case ("?" before parameters), is looked for in place.
[[gnu::always_inline]] inline bool HoldsText(std::string_view text, std::string_view pattern) {
  if (pattern.size() == 1) return HoldsByte(text.data(), text.size(), pattern[0]);
  return text.find(pattern) != std::string_view::npos;
}

// Whether text, up to its first NUL (where strstr would stop), holds pattern,
// which holds no NUL; an empty pattern is always held. Sixteen places at a
// time are searched for the pattern's first byte where the pattern's last
// byte follows at its distance, and for a NUL; only the places found before
// the first NUL are compared further. (A text with fewer than sixteen
// places is searched for the first byte alone.) Inline: the test of nearly
// every line's referrer in the default filters, whose call cost a fifth of
// it.
// found, when given, becomes the place of the occurrence found.
[[gnu::always_inline]] inline bool HoldsTextBeforeNul(std::string_view text,
                                                      std::string_view pattern,
                                                      size_t* found = nullptr) {
  const size_t n = text.size();
  const size_t m = pattern.size();
  auto at = [&](size_t place) {
    if (found) *found = place;
    return true;
  };
  if (m == 0) return at(0);
  if (m > n) return false;
  const char* s = text.data();
  const char* p = pattern.data();
  const size_t places = n - m + 1;  // starts at 0 .. n - m
  auto matchesAt = [&](size_t at) {
    if (s[at + m - 1] != p[m - 1]) return false;
#if defined(__SSE2__)
    // Most patterns (a site's name) take two pieces of sixteen bytes that
    // may overlap, compared in place.
    if (m > 16 && m <= 32) {
      auto same = [&](size_t from) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + from));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
        return _mm_cmpeq_epi8(x, y);
      };
      return _mm_movemask_epi8(_mm_and_si128(same(0), same(m - 16))) == 0xFFFF;
    }
#endif
    return ::SameBytes(s + at, p, m);
  };
#if defined(__SSE2__)
  if (places >= 16) {
    // A place's first and last bytes at once: a site's name in a referrer
    // leaves few places with both, where its first byte alone ("w") is met
    // several times in most referrers. The last sixteen places overlap
    // those before, so that both loads stay inside the text; the NULs are
    // looked for in the loads of first bytes, which cover the text from its
    // start up to the places searched.
    const __m128i first = _mm_set1_epi8(p[0]);
    const __m128i last = _mm_set1_epi8(p[m - 1]);
    const __m128i nul = _mm_setzero_si128();
    for (size_t i = 0; i < places; i += 16) {
      const size_t from = std::min(i, places - 16);
      const unsigned skip = static_cast<unsigned>(i - from);
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
      const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from + m - 1));
      // Bit k: place i + k (the places before i were searched already).
      unsigned starts = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
                            _mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last)))) >>
                        skip;
      const unsigned nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(head, nul))) >>
                            skip;
      if (nuls != 0) starts &= (1u << std::countr_zero(nuls)) - 1;
      for (; starts != 0; starts &= starts - 1) {
        const size_t place = i + static_cast<size_t>(std::countr_zero(starts));
        if (matchesAt(place)) return at(place);
      }
      if (nuls != 0) return false;
    }
    return false;
  }
  if (n >= 16) {
    const __m128i first = _mm_set1_epi8(p[0]);
    const __m128i nul = _mm_setzero_si128();
    for (size_t i = 0; i < places; i += 16) {
      // The sixteen bytes from i; near the end the text's last sixteen, of
      // which those before i were searched already.
      const size_t from = std::min(i, n - 16);
      const unsigned skip = static_cast<unsigned>(i - from);
      const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
      // Bit k: place i + k.
      unsigned starts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(piece, first))) >>
                        skip;
      const unsigned nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(piece, nul))) >>
                            skip;
      if (nuls != 0) starts &= (1u << std::countr_zero(nuls)) - 1;
      if (places - i < 16) starts &= (1u << (places - i)) - 1;
      for (; starts != 0; starts &= starts - 1) {
        const size_t place = i + static_cast<size_t>(std::countr_zero(starts));
        if (matchesAt(place)) return at(place);
      }
      if (nuls != 0) return false;
    }
    return false;
  }
#endif
  for (size_t i = 0; i < places; i++) {
    if (s[i] == '\0') return false;
    if (s[i] == p[0] && matchesAt(i)) return at(i);
  }
  return false;
}

// The value of field n of the entry, as FieldView_E gives it; false, with
// the error raised and its place noted, when it cannot be made. The inline
// read of FieldView_E is tested here, so that the value it gives needs no
// test of the error flag.
[[gnu::always_inline]] inline bool ReadFieldView_E(ThreadStruct& ts, LogEntry& entry, long n,
                                                   std::string_view& view) {
  const auto i = static_cast<unsigned long>(n);
  if (i < entry.inlineReadCount && entry.fieldStates[i] >= LogEntry::kMadeClean) [[likely]] {
    entry.fieldStates[i] = LogEntry::kMadeClean;
    view = std::string_view(entry.fieldValues[i], entry.fieldLengths[i]);
    return true;
  }
  view = entry.FieldView_E(ts, n);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return true;
}

// The ready form of an ends_with value.
FoldedSuffix MakeFoldedSuffix(const char* value, size_t length) {
  FoldedSuffix suffix;
  suffix.folded.assign(value, length);
  for (char& c : suffix.folded) c = UpperAscii(c);
  for (size_t k = 0; k < length && k < 8; k++) {
    // The byte k places before the value's last one, in byte 7 - k.
    const auto c = static_cast<unsigned char>(suffix.folded[length - 1 - k]);
    const bool letter = c >= 'A' && c <= 'Z';
    const unsigned shift = 8 * (7 - static_cast<unsigned>(k));
    suffix.word |= uint64_t{letter ? static_cast<unsigned char>(c | 0x20) : c} << shift;
    if (letter) suffix.letters |= uint64_t{0x20} << shift;
    suffix.keep |= uint64_t{0xff} << shift;
  }
  return suffix;
}

// Whether the first length bytes of text end with the suffix, a-z compared
// as A-Z. A letter of the value (A-Z) matches a byte exactly when the byte
// with 0x20 set is the letter's a-z; any other byte must be the same.
bool SuffixMatches(const FoldedSuffix& suffix, const char* text, size_t length) {
  const size_t m = suffix.folded.size();
  if (m > length) return false;
  if constexpr (std::endian::native == std::endian::little) {
    if (m <= 8 && length >= 8) {
      uint64_t last;
      std::memcpy(&last, text + length - 8, sizeof last);
      return ((last | suffix.letters) & suffix.keep) == suffix.word;
    }
  }
  const char* t = text + (length - m);
  const char* value = suffix.folded.data();
  for (size_t i = 0; i < m; i++) {
    if (UpperAscii(t[i]) != value[i]) return false;
  }
  return true;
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
      directSuffix_ = MakeFoldedSuffix(rightValue_.c_str(), directValueLength_);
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
  if (action.kind == kActionReplaceInField) {
    // The routine reads the field the same way and changes nothing when the
    // text is not found, whichever occurrence it replaces: most values do
    // not hold it, and are left here without the call.
    const std::string_view current = entry.FieldView_E(ts, action.field);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
    if (!HoldsText(current, action.value)) return kFilterGoOn;
  }
  LogFilterResult result = action.routine(*this, ts, entry, then);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return result;
}

inline LogFilterResult LogFilter::DirectStatement_E(ThreadStruct& ts, LogEntry& entry, bool then) {
  // Each side has its own road, on which its flow and action are at known
  // places: one road for both would pick them by the truth again.
  return then ? DirectSide_E<true>(ts, entry) : DirectSide_E<false>(ts, entry);
}

template <bool then>
[[gnu::always_inline]] inline LogFilterResult LogFilter::DirectSide_E(ThreadStruct& ts,
                                                                      LogEntry& entry) {
  const LogFilterResult flow = then ? directThenFlow_ : directElseFlow_;
  if (flow != kDirectNoFlow) return flow;
  const DirectAction& action = then ? directThenAction_ : directElseAction_;
  if (action.kind == kActionSetField) {
    entry.SetFieldByLogFieldNum(ts, action.field, action.value);
  } else if (action.kind == kActionCopyField) {
    return CopyField_E(ts, entry, action);
  } else {
    return DoDirectAction_E(ts, entry, then);
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return kFilterGoOn;
}

inline LogFilterResult LogFilter::CopyField_E(ThreadStruct& ts, LogEntry& entry,
                                              const DirectAction& action) {
  // The value goes across with its length, as it stands in the entry (a
  // copy of the source onto itself stores nothing).
  std::string_view value;
  if (!ReadFieldView_E(ts, entry, action.source, value)) return kFilterReject;
  entry.SetFieldByLogFieldNum(ts, action.field, value);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return kFilterGoOn;
}

bool LogFilter::DirectEndsWith(const char* text, size_t length) const {
  return SuffixMatches(directSuffix_, text, length);
}

template <int kTest>
inline LogFilterResult LogFilter::ApplyDirectTest_E(ThreadStruct& ts, LogEntry& entry) {
  if constexpr (kTest == kDirectAlways) {
    return DirectStatement_E(ts, entry, true);
  } else {
    // A produced value carries its length: no measuring.
    std::string_view view;
    if (!ReadFieldView_E(ts, entry, leftField, view)) return kFilterReject;
    const char* text = view.data();
    const char* value = rightValue_.c_str();
    bool truth = false;
    if constexpr (kTest == kDirectEndsWith) {
      const size_t length = view.size();
      // A page whose parameters were replaced keeps its file type.
      truth = DirectEndsWith(text, length) ||
              (leftIsPageField && EndsWithParameters(text, length) &&
               DirectEndsWith(text, length - kParametersLength));
    } else if constexpr (kTest == kDirectStartsWith) {
      // The value holds no NUL, so a NUL of the field inside the compared
      // bytes differs from it, as it would end the text for strncmp.
      truth = view.size() >= directValueLength_ && ::SameBytes(text, value, directValueLength_);
    } else if constexpr (kTest == kDirectContains) {
      // The value holds no NUL: the text it is found in ends at the field's
      // first NUL (as for strstr), which only a damaged value has before its
      // end.
      truth = HoldsTextBeforeNul(view, std::string_view(value, directValueLength_));
    } else if constexpr (kTest == kDirectTextEquals) {
      // A one-byte value ("-", the empty field of most logs) is one compare.
      truth = view.size() == directValueLength_ &&
              (directValueLength_ == 1 ? text[0] == value[0]
                                       : ::SameBytes(text, value, directValueLength_));
    } else if constexpr (kTest == kDirectTextNotEquals) {
      truth = view.size() != directValueLength_ ||
              (directValueLength_ == 1 ? text[0] != value[0]
                                       : !::SameBytes(text, value, directValueLength_));
    } else {
      static_assert(kTest == kDirectIntegerOrder);
      const long left = ReadFilterDecimal(text);
      const long right = SideInteger(false);
      switch (operatorCode) {
        case kOpEquals: truth = left == right; break;
        case kOpNotEquals: truth = left != right; break;
        case kOpLessThan: truth = left < right; break;
        case kOpGreaterThan: truth = left > right; break;
        case kOpGreaterThanOrEqual: truth = left >= right; break;
        default: truth = left <= right; break;
      }
    }
    return DirectStatement_E(ts, entry, truth);
  }
}

template <int kTest>
LogFilterResult LogFilter::ApplyRareDirectTest_E(ThreadStruct& ts, LogEntry& entry) {
  return ApplyDirectTest_E<kTest>(ts, entry);
}

bool LogFilter::EndsWithRunCandidate() const {
  return compiled && filterTypeCode == kFilterIfThenElse && directTest_ == kDirectEndsWith &&
         elseStatementCode == kStmtGotoNextFilter && directThenFlow_ != kDirectNoFlow;
}

void LogFilter::PrepareWalk(const std::vector<LogFilter*>& list, long pageField, long wormField) {
  // The records leave the walk they were in.
  for (LogFilter* filter : list) {
    if (!filter) continue;
    if (filter->walk_) {
      filter->walk_->stale = true;
      filter->walk_.reset();
    }
    filter->endsWithRun_ = nullptr;
    filter->walkFieldRun_ = nullptr;
  }
  // Only a list of compiled records, each in one place, has one: the walk
  // compiles no record, and a run knows its records by their place.
  for (const LogFilter* filter : list) {
    if (!filter || !filter->compiled) return;
  }
  std::vector<const LogFilter*> sorted(list.begin(), list.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return;
  auto walk = std::make_shared<CompiledWalk>();
  walk->filters = list;
  walk->steps.resize(list.size());
  for (size_t i = 0; i < list.size(); i++) {
    walk->steps[i] = static_cast<uint8_t>(list[i]->directTest_);
  }
  constexpr size_t kMaxRun = 64;  // one bit per filter
  size_t i = 0;
  while (i < list.size()) {
    const LogFilter* first = list[i];
    if (!first->EndsWithRunCandidate()) {
      i++;
      continue;
    }
    size_t end = i + 1;
    while (end < list.size() && end - i < kMaxRun && list[end]->EndsWithRunCandidate() &&
           list[end]->leftField == first->leftField &&
           list[end]->leftIsPageField == first->leftIsPageField) {
      end++;
    }
    if (end - i >= 2) {
      auto run = std::make_unique<EndsWithRun>();
      run->field = first->leftField;
      run->pageField = first->leftIsPageField;
      for (size_t k = i; k < end; k++) {
        LogFilter* filter = list[k];
        const uint64_t bit = uint64_t{1} << (k - i);
        run->filters.push_back(filter);
        // A filter that goes on either way decides nothing.
        if (filter->directThenFlow_ != kFilterGoOn) run->stopping |= bit;
        const std::string& value = filter->directSuffix_.folded;
        const size_t length = value.size();
        if (length == 0) run->emptyValues |= bit;
        for (size_t d = 0; length > 0 && d < run->byEndByte.size(); d++) {
          std::array<uint64_t, 256>& entries = run->byEndByte[d];
          if (d >= length) {
            for (uint64_t& e : entries) e |= bit;
            continue;
          }
          const auto c = static_cast<unsigned char>(value[length - 1 - d]);
          entries[c] |= bit;
          if (c >= 'A' && c <= 'Z') entries[c + ('a' - 'A')] |= bit;
        }
        filter->endsWithRun_ = run.get();
        filter->endsWithRunPlace_ = k - i;
        walk->steps[k] = kStepRun;
      }
      walk->runs.push_back(std::move(run));
    }
    i = end;
  }
  // The field runs. A run starts at a filter that reads its field: a value
  // set before the field's first read is cleaned up on that read, so the
  // outcome of a run starting with a set would not follow from the value.
  walk->filterSteps = walk->steps;
  walk->fieldRunAt.assign(list.size(), -1);
  i = 0;
  while (i < list.size()) {
    bool reads = false;
    bool readsWorm = false;
    const long first = list[i]->FieldRunField(walk->steps[i], pageField, wormField, reads,
                                              readsWorm);
    if (first < 0 || !reads) {
      i++;
      continue;
    }
    size_t end = i + 1;
    for (; end < list.size(); end++) {
      bool worm = false;
      const long field = list[end]->FieldRunField(walk->filterSteps[end], pageField, wormField,
                                                  reads, worm);
      if (field == -1 || (field >= 0 && field != first)) break;
      readsWorm |= worm;
    }
    // Only a run that reads the worm saves more than its look-up costs: the
    // worm is worked out from the page with a look-up of its own, and the
    // count finds it for the page as it ends up. Tests of a value are cheaper
    // than a hash of it.
    if (readsWorm) {
      FieldRun run;
      run.start = i;
      run.end = end;
      run.field = first;
      run.readsWorm = readsWorm;
      run.wormField = readsWorm ? wormField : -1;
      run.at = walk->fieldRuns.size();
      walk->fieldRunAt[i] = static_cast<int>(walk->fieldRuns.size());
      walk->steps[i] = kStepFieldRun;
      walk->fieldRuns.push_back(run);
    }
    i = end;
  }
  // The copies of a field of the walk's own steps; a field run applies its
  // filters by filterSteps, and no run holds a copy.
  for (size_t k = 0; k < list.size(); k++) {
    const LogFilter& filter = *list[k];
    if (walk->steps[k] == kDirectAlways && filter.directThenFlow_ == kDirectNoFlow &&
        filter.directThenAction_.kind == kActionCopyField) {
      walk->steps[k] = kStepCopyField;
    }
  }
  static std::atomic<uint64_t> walksMade{0};
  walk->id = walksMade.fetch_add(1, std::memory_order_relaxed) + 1;
  for (size_t k = 0; k < list.size(); k++) {
    list[k]->walk_ = walk;
    list[k]->walkStep_ = walk->steps[k];
    const int run = walk->fieldRunAt[k];
    list[k]->walkFieldRun_ = run >= 0 ? &walk->fieldRuns[static_cast<size_t>(run)] : nullptr;
  }
}

bool LogFilter::StartsFieldRun() const {
  if (!walk_ || walk_->stale) return false;
  for (size_t i = 0; i < walk_->filters.size(); i++) {
    if (walk_->filters[i] == this) return walk_->fieldRunAt[i] >= 0;
  }
  return false;
}

long LogFilter::FieldRunField(int step, long pageField, long wormField, bool& reads,
                              bool& readsWorm) const {
  reads = false;
  readsWorm = false;
  if (step == kStepInterpreted || step == kStepFieldRun) return -1;
  // Each statement that may run goes on, accepts, rejects, or changes one
  // field (the same for both): a value set, or text replaced in it.
  long written = -2;
  bool replaces = false;
  auto fits = [&](bool then) {
    const LogFilterResult flow = then ? directThenFlow_ : directElseFlow_;
    if (flow != kDirectNoFlow) {
      return flow == kFilterGoOn || flow == kFilterAcceptPageView || flow == kFilterAcceptHit ||
             flow == kFilterReject;
    }
    const DirectAction& action = then ? directThenAction_ : directElseAction_;
    if (action.kind != kActionSetField && action.kind != kActionReplaceInField) return false;
    if (action.field < 0 || (written != -2 && written != action.field)) return false;
    written = action.field;
    replaces |= action.kind == kActionReplaceInField;
    return true;
  };
  if (!fits(true)) return -1;
  if (filterTypeCode != kFilterDoB && !fits(false)) return -1;
  if (step == kDirectAlways) {
    reads = replaces;
    return written;
  }
  // A test of the field, or of the worm worked out from the page.
  long read = leftField;
  if (read >= 0 && read == wormField && pageField >= 0) {
    read = pageField;
    readsWorm = true;
  }
  if (read < 0 || (written != -2 && written != read)) {
    readsWorm = false;
    return -1;
  }
  reads = true;
  return read;
}

namespace {

// The filters of a run that need their full test on the first length bytes
// of text: those whose value is empty, and those whose last bytes (up to
// three) are the text's.
uint64_t EndingCandidates(const EndsWithRun& run, const char* text, size_t length) {
  if (length == 0) return run.emptyValues;
  auto at = [&](size_t d) {
    return run.byEndByte[d][static_cast<unsigned char>(text[length - 1 - d])];
  };
  uint64_t candidates = at(0);
  if (length >= 2) candidates &= at(1);
  if (length >= 3) candidates &= at(2);
  return candidates | run.emptyValues;
}

}  // namespace

inline LogFilterResult LogFilter::ApplyEndsWithRun_E(ThreadStruct& ts, LogEntry& entry,
                                                     long& index) {
  const EndsWithRun& run = *endsWithRun_;
  const size_t place = endsWithRunPlace_;
  const size_t base = static_cast<size_t>(index) - place;
  const std::string_view view = entry.FieldView_E(ts, run.field);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  const char* text = view.data();
  const size_t length = view.size();
  uint64_t candidates = EndingCandidates(run, text, length);
  // A page whose parameters were replaced keeps its file type.
  const bool withParameters = run.pageField && EndsWithParameters(text, length);
  const size_t stripped = withParameters ? length - kParametersLength : 0;
  if (withParameters) candidates |= EndingCandidates(run, text, stripped);
  candidates &= run.stopping & (~uint64_t{0} << place);
  for (; candidates != 0; candidates &= candidates - 1) {
    const auto k = static_cast<size_t>(std::countr_zero(candidates));
    const LogFilter* filter = run.filters[k];
    if (filter->DirectEndsWith(text, length) ||
        (withParameters && filter->DirectEndsWith(text, stripped))) {
      index = static_cast<long>(base + k);
      return filter->directThenFlow_;
    }
  }
  index = static_cast<long>(base + run.filters.size() - 1);
  return kFilterGoOn;
}

inline LogFilterResult LogFilter::ApplyDirectStep_E(int step, ThreadStruct& ts, LogEntry& entry,
                                                    long& index) {
  switch (step) {
    case kDirectAlways: return ApplyDirectTest_E<kDirectAlways>(ts, entry);
    case kDirectEndsWith: return ApplyDirectTest_E<kDirectEndsWith>(ts, entry);
    case kDirectStartsWith: return ApplyDirectTest_E<kDirectStartsWith>(ts, entry);
    case kDirectContains: return ApplyDirectTest_E<kDirectContains>(ts, entry);
    case kDirectTextEquals: return ApplyDirectTest_E<kDirectTextEquals>(ts, entry);
    case kDirectTextNotEquals: return ApplyDirectTest_E<kDirectTextNotEquals>(ts, entry);
    case kDirectIntegerOrder: return ApplyDirectTest_E<kDirectIntegerOrder>(ts, entry);
    case kStepRun: return ApplyEndsWithRun_E(ts, entry, index);
    default: RaiseInternalError(ts, __FILE__, __LINE__); return kFilterReject;
  }
}

LogFilterResult LogFilter::DoDirect_E(ThreadStruct& ts, LogEntry& entry) {
  // A filter's own direct form is one of the DirectTest values, never a run,
  // so the index is not moved.
  long index = 0;
  return ApplyDirectStep_E(directTest_, ts, entry, index);
}

namespace {

// Each thread's memo of a field run's outcomes: for a value of its field,
// the run's result, the filter that decided (or the last one applied) and,
// when the run changed the field, its new value. A log has few distinct
// pages, and most lines bring one seen shortly before: the memo holds four
// times as many values as the thread's memo of the pages' worms
// single-threaded (a log of a few tens of thousands of pages fits, for a
// few megabytes), a quarter of that memo's bound in each worker (whose bound
// shrinks further when many workers keep memos). A full memo keeps what it
// holds (a log's common pages are met early and often) and takes no new
// value until it has turned away twice as many as it holds; it is then
// emptied, to follow the pages the log brings now. Values longer than
// kMaxFieldRunValue are not remembered. The texts are kept in one
// buffer, so that a look-up is one hash, one probe of the slots and one
// compare.
inline constexpr size_t kMaxFieldRunValue = 256;
// The texts of a full memo take at most this many bytes per value on
// average (a memo of long values is emptied sooner), so that a memo's size
// is known from its bound whatever the log's values.
inline constexpr size_t kFieldRunBytesPerValue = 96;

// SameBytes with the compare of up to 32 bytes (most pages) inline: 17 to
// 32 bytes as two pieces of sixteen that may overlap, shorter ones as two
// words; longer ones go to SameLongBytes.
[[gnu::always_inline]] inline bool SameKeyBytes(const char* a, const char* b, size_t n) {
#if defined(__SSE2__)
  if (n > 16 && n <= 32) {
    auto same = [&](size_t at) {
      return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
    };
    return _mm_movemask_epi8(_mm_and_si128(same(0), same(n - 16))) == 0xFFFF;
  }
#endif
  return SameBytesInline(a, b, n);
}

class FieldRunMemo {
 public:
  struct Outcome {
    uint32_t keyAt = 0;
    uint32_t keyLength = 0;
    uint32_t valueAt = 0;
    uint32_t valueLength = 0;
    LogFilterResult result = kFilterGoOn;
    bool changed = false;
    long last = 0;
  };

  // The outcome remembered for text (whose HashText64 is hash), or null.
  const Outcome* Find(std::string_view text, uint64_t hash) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.entry == 0) return nullptr;
      if (slot.hash != hash) continue;
      const Outcome& outcome = outcomes_[slot.entry - 1];
      if (outcome.keyLength == text.size() &&
          SameBytes(bytes_.data() + outcome.keyAt, text.data(), text.size())) {
        return &outcome;
      }
    }
  }
  // The outcome last found for a text of that QuickTextTag, when text is
  // its text, or null: most lines bring one of a few pages, which are
  // answered here without a hash of the page. The place of the tag holds a
  // copy of the outcome and, for most texts, the text itself: one line of
  // memory to read, where the outcomes and their texts lie far apart.
  [[gnu::always_inline]] const Outcome* FindRecent(std::string_view text, uint64_t tag) const {
    const RecentSlot& slot = recent_[static_cast<size_t>(tag) & recentMask_];
    const Outcome& outcome = slot.outcome;
    if (outcome.keyLength != text.size()) return nullptr;
    const char* key = slot.key;
    if (text.size() > kRecentKeyBytes) {
      // No text this long is remembered: the place is empty.
      if (text.size() > kMaxFieldRunValue) return nullptr;
      key = bytes_.data() + outcome.keyAt;
    }
    return SameKeyBytes(key, text.data(), text.size()) ? &outcome : nullptr;
  }
  // Makes outcome (found by Find) the recent one of its tag.
  void NoteRecent(uint64_t tag, const Outcome* outcome) {
    RecentSlot& slot = recent_[static_cast<size_t>(tag) & recentMask_];
    slot.outcome = *outcome;
    if (outcome->keyLength <= kRecentKeyBytes) {
      std::memcpy(slot.key, bytes_.data() + outcome->keyAt, outcome->keyLength);
    }
  }
  // The new value of an outcome that changed the field; valid until the
  // next Remember.
  std::string_view Value(const Outcome& outcome) const {
    return std::string_view(bytes_.data() + outcome.valueAt, outcome.valueLength);
  }
  // Whether a value not found is turned away, without being worked out for
  // the memo: the memo holds bound values and has not turned away twice as
  // many since it filled. The value is counted as turned away.
  bool TurnsAway(size_t bound) { return outcomes_.size() >= bound && TurnAway(bound); }
  // Remembers the outcome for text, which is not remembered yet, unless the
  // memo is full and turns it away. The memo holds up to bound values (a
  // power of two).
  void Remember(std::string_view text, uint64_t hash, LogFilterResult result, long last,
                bool changed, std::string_view value, size_t bound) {
    const size_t bytes = text.size() + (changed ? value.size() : 0);
    if (outcomes_.size() >= bound || bytes_.size() + bytes > bound * kFieldRunBytesPerValue ||
        slots_.size() != 2 * bound) {
      if (TurnAway(bound)) return;
      turnedAway_ = 0;
      if (slots_.size() != 2 * bound) {
        slots_.assign(2 * bound, Slot());
        outcomes_.reserve(bound);
        bytes_.reserve(bound * kFieldRunBytesPerValue);
        // No more places than values: a small memo (each worker's) keeps
        // its recent outcomes small too.
        recent_.assign(std::min(kRecent, bound), RecentSlot());
        recentMask_ = recent_.size() - 1;
      } else {
        std::fill(slots_.begin(), slots_.end(), Slot());
        std::fill(recent_.begin(), recent_.end(), RecentSlot());
      }
      outcomes_.clear();
      bytes_.clear();
    }
    Outcome outcome;
    outcome.keyAt = static_cast<uint32_t>(bytes_.size());
    outcome.keyLength = static_cast<uint32_t>(text.size());
    bytes_.append(text);
    outcome.valueAt = static_cast<uint32_t>(bytes_.size());
    outcome.valueLength = static_cast<uint32_t>(changed ? value.size() : 0);
    if (changed) bytes_.append(value);
    outcome.result = result;
    outcome.changed = changed;
    outcome.last = last;
    outcomes_.push_back(outcome);
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = Slot{hash, static_cast<uint32_t>(outcomes_.size())};
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t entry = 0;  // 1-based index into outcomes_, 0 empty
  };
  // Whether a full memo of bound values turns one more away (it has turned
  // away fewer than twice as many since it filled), counting it.
  bool TurnAway(size_t bound) {
    if (slots_.size() != 2 * bound || turnedAway_ >= 2 * bound) return false;
    turnedAway_++;
    return true;
  }

  std::vector<Slot> slots_;
  std::vector<Outcome> outcomes_;
  std::string bytes_;
  // The values turned away since the memo was last emptied.
  size_t turnedAway_ = 0;
  // Per QuickTextTag (its low bits), the outcome last found for such a text,
  // with its text when that has at most kRecentKeyBytes bytes (most pages);
  // an empty place has no text length. A log's pages are counted in
  // thousands: 4,096 places leave few of them to the hash (256 KB per memo;
  // a memo of fewer values has as many places as values). Before the first
  // value the memo has one empty place.
  static constexpr size_t kRecent = 4096;
  static constexpr size_t kRecentKeyBytes = 32;
  static constexpr uint32_t kNoText = UINT32_MAX;
  struct alignas(64) RecentSlot {
    RecentSlot() { outcome.keyLength = kNoText; }
    Outcome outcome;
    char key[kRecentKeyBytes] = {};
  };
  static_assert(sizeof(RecentSlot) == 64, "a place fills one line of memory");
  std::vector<RecentSlot> recent_ = std::vector<RecentSlot>(1);
  size_t recentMask_ = 0;
};

// The memos of the field runs of the walk the thread last applied, one set
// per list.
struct WalkMemos {
  uint64_t walkId = 0;
  size_t bound = 0;
  std::vector<FieldRunMemo> runs;
  // Per filter of the list: where its contains test last found its value.
  std::vector<uint32_t> containsAt;
};

// The calling thread's memos. They have a destructor, so each use of a
// thread_local holding them goes through its initialisation check; the
// plain pointer to them needs none.
thread_local WalkMemos* walkMemosOfThread = nullptr;

[[gnu::noinline]] WalkMemos* FirstWalkMemosOfThread() {
  thread_local WalkMemos memosStorage[2];
  walkMemosOfThread = memosStorage;
  return memosStorage;
}

[[gnu::always_inline]] inline WalkMemos& MemosOfWalk(ThreadStruct& ts, const CompiledWalk& walk,
                                                     bool parsing) {
  WalkMemos* const threadMemos = walkMemosOfThread;
  WalkMemos& memos = (threadMemos ? threadMemos : FirstWalkMemosOfThread())[parsing ? 1 : 0];
  if (memos.walkId != walk.id) [[unlikely]] {
    size_t threads = 1;
    if (ts.config && ts.globals && ts.globals->multithreadedLogReading.load()) {
      threads = static_cast<size_t>(std::max(1L, ts.config->log_parsing_threads));
    }
    // With workers each one keeps its own memos: a quarter of the page
    // memo's bound keeps them all within the run's memory budget, and still
    // holds the pages most lines bring.
    const size_t pages = RecognitionMemoBoundsFor(threads).pages;
    memos.bound = std::bit_ceil(threads > 1 ? std::max<size_t>(pages / 4, 256) : pages * 4);
    memos.runs.clear();
    memos.runs.resize(walk.fieldRuns.size());
    memos.containsAt.assign(walk.filters.size(), 0);
    memos.walkId = walk.id;
  }
  return memos;
}

// HoldsTextBeforeNul for the text as a whole, at becoming the place found.
// Out of line: the walk inlines the try at the place found before, which
// answers most texts, and would otherwise set up this search's state on
// every line.
[[gnu::noinline]] bool SearchTextBeforeNul(std::string_view text, std::string_view pattern,
                                           uint32_t& at) {
  size_t found = 0;
  if (!HoldsTextBeforeNul(text, pattern, &found)) return false;
  at = static_cast<uint32_t>(std::min<size_t>(found, UINT32_MAX));
  return true;
}

// HoldsTextBeforeNul, trying first the place at, where the pattern was found
// in an earlier text: a site's name stands at the same place in most of the
// referrers that hold it. A text that holds the pattern there, with no NUL
// before it, holds it up to its first NUL; any other is searched as a
// whole, and at becomes the place found.
[[gnu::always_inline]] inline bool HoldsTextBeforeNulFrom(std::string_view text,
                                                          std::string_view pattern, uint32_t& at) {
#if defined(__SSE2__)
  const size_t place = at;
  if (text.size() >= 16 && place < 16 && place + pattern.size() <= text.size()) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
    const auto nuls = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(head, _mm_setzero_si128())));
    if ((nuls & ((1u << place) - 1)) == 0 &&
        SameKeyBytes(text.data() + place, pattern.data(), pattern.size())) {
      return true;
    }
  }
#endif
  // A text shorter than the pattern (the "-" of a line without a referrer)
  // cannot hold it: answered without the call.
  if (pattern.size() > text.size()) return false;
  return SearchTextBeforeNul(text, pattern, at);
}

}  // namespace

inline LogFilterResult LogFilter::ApplyDirectContains_E(ThreadStruct& ts, LogEntry& entry,
                                                        uint32_t& at) {
  std::string_view view;
  if (!ReadFieldView_E(ts, entry, leftField, view)) return kFilterReject;
  const bool truth = HoldsTextBeforeNulFrom(
      view, std::string_view(rightValue_.c_str(), directValueLength_), at);
  return DirectStatement_E(ts, entry, truth);
}

LogFilterResult LogFilter::ApplyFieldRunFilters_E(ThreadStruct& ts, LogEntry& entry,
                                                  const CompiledWalk& walk, const FieldRun& run,
                                                  long& index) {
  long i = static_cast<long>(run.start);
  while (i < static_cast<long>(run.end)) {
    const LogFilterResult r = walk.filters[static_cast<size_t>(i)]->ApplyDirectStep_E(
        walk.filterSteps[static_cast<size_t>(i)], ts, entry, i);
    entry.filterResult = r;
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      index = i;
      return kFilterReject;
    }
    if (r != kFilterGoOn) {
      index = i;
      return r;
    }
    i++;
  }
  index = i - 1;
  return kFilterGoOn;
}

LogFilterResult LogFilter::LearnFieldRun_E(ThreadStruct& ts, LogEntry& entry,
                                           const CompiledWalk& walk, const FieldRun& run,
                                           size_t at, std::string_view value, uint64_t hash,
                                           long& index, bool parsing) {
  // The value moves when the run changes the field.
  static thread_local std::string before;
  before.assign(value);
  const LogFilterResult result = ApplyFieldRunFilters_E(ts, entry, walk, run, index);
  // A jump (from an ends_with run reaching past this run) is not
  // remembered.
  const bool flow = result == kFilterGoOn || result == kFilterAcceptPageView ||
                    result == kFilterAcceptHit || result == kFilterReject;
  if (ts.errorFlag || !flow || (run.readsWorm && entry.isWorm)) return result;
  const std::string_view after = entry.FieldView_E(ts, run.field);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  WalkMemos& memos = MemosOfWalk(ts, walk, parsing);
  memos.runs[at].Remember(before, hash, result, index, after != std::string_view(before), after,
                          memos.bound);
  return result;
}

LogFilterResult LogFilter::ApplyFieldRunFully_E(ThreadStruct& ts, LogEntry& entry,
                                                const CompiledWalk& walk, long& index,
                                                bool parsing) {
  const auto at = static_cast<size_t>(walk.fieldRunAt[static_cast<size_t>(index)]);
  const FieldRun& run = walk.fieldRuns[at];
  if (run.readsWorm) {
    // The worm follows from the page while the entry has none yet; a worm
    // hit keeps its worm whatever the page becomes, and is not remembered.
    const WellKnownFieldNumbers& nums = *ts.globals->fieldNums;
    const auto worm = static_cast<unsigned long>(run.wormField);
    if (nums.pageLogFieldNum != run.field || nums.wormLogFieldNum != run.wormField ||
        entry.isWorm || (worm < entry.fieldCount && entry.FieldMade(worm))) {
      return ApplyFieldRunFilters_E(ts, entry, walk, run, index);
    }
  }
  const std::string_view value = entry.FieldView_E(ts, run.field);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  if (value.size() > kMaxFieldRunValue) return ApplyFieldRunFilters_E(ts, entry, walk, run, index);
  WalkMemos& memos = MemosOfWalk(ts, walk, parsing);
  FieldRunMemo& memo = memos.runs[at];
  const uint64_t tag = QuickTextTag(value);
  const FieldRunMemo::Outcome* known = memo.FindRecent(value, tag);
  if (!known) {
    const uint64_t hash = HashText64(value);
    known = memo.Find(value, hash);
    if (!known) {
      // A value turned away by the full memo is not worked out for it.
      if (memo.TurnsAway(memos.bound)) return ApplyFieldRunFilters_E(ts, entry, walk, run, index);
      return LearnFieldRun_E(ts, entry, walk, run, at, value, hash, index, parsing);
    }
    memo.NoteRecent(tag, known);
  }
  if (known->changed) {
    entry.SetFieldByLogFieldNum(ts, run.field, memo.Value(*known));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
  }
  index = known->last;
  return known->result;
}

template <class Memos>
inline LogFilterResult LogFilter::ApplyFieldRun_E(ThreadStruct& ts, LogEntry& entry,
                                                  const CompiledWalk& walk, const FieldRun& run,
                                                  long& index, Memos& memos, bool parsing) {
  // Most lines bring a page met shortly before: answered here, from the
  // recent outcomes, with the page's new value where the outcome changes it
  // (its parameters replaced). Everything else goes to ApplyFieldRunFully_E,
  // which reads the same (the page is clean once read) and so may start
  // again from the top.
  const size_t at = run.at;
  const auto field = static_cast<unsigned long>(run.field);
  auto fully = [&] { return ApplyFieldRunFully_E(ts, entry, walk, index, parsing); };
  if (run.readsWorm) {
    const WellKnownFieldNumbers& nums = *ts.globals->fieldNums;
    const auto worm = static_cast<unsigned long>(run.wormField);
    if (nums.pageLogFieldNum != run.field || nums.wormLogFieldNum != run.wormField ||
        entry.isWorm || (worm < entry.fieldCount && entry.FieldMade(worm))) {
      return fully();
    }
  }
  // The inline read of FieldView_E, the rest of it left to the full road.
  if (field >= entry.inlineReadCount || entry.fieldStates[field] < LogEntry::kMadeClean) {
    return fully();
  }
  entry.fieldStates[field] = LogEntry::kMadeClean;
  const std::string_view value(entry.fieldValues[field], entry.fieldLengths[field]);
  const FieldRunMemo& memo = memos.runs[at];
  const FieldRunMemo::Outcome* known = memo.FindRecent(value, QuickTextTag(value));
  if (!known) return fully();
  if (known->changed) [[unlikely]] {
    entry.SetFieldByLogFieldNum(ts, run.field, memo.Value(*known));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
  }
  index = known->last;
  return known->result;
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

namespace {

// The ends of a walk that are seldom taken, out of the walk's way.
// A jump below the first filter (-1) or to the jumping filter i itself.
[[gnu::noinline, gnu::cold]] LogFilterResult RaiseBadJump_E(ThreadStruct& ts, long i,
                                                            LogFilterResult r) {
  if (r < 0) {
    Raise_E(ts, "{ERROR_FILTER_GOTO_TARGET}",
            {std::to_string(i + 1), std::to_string(static_cast<long>(r) + 1)}, __FILE__, __LINE__);
  } else {
    Raise_E(ts, "{ERROR_FILTER_GOTO_SELF}", {std::to_string(i + 1)}, __FILE__, __LINE__);
  }
  return kFilterReject;
}

// Counts a jump of the compiled walk over count filters (at least one);
// true past the bound. Out of line, so that the walk works out the bound
// only when it jumps.
[[gnu::noinline, gnu::cold]] bool TooManyJumps(long& jumps, long count) {
  return ++jumps > kFilterJumpsPerFilter * count;
}

// Past the bound of jumps, at filter i of count: the entry is rejected and
// counted.
[[gnu::noinline, gnu::cold]] LogFilterResult RejectJumpLoop(ThreadStruct& ts, LogEntry& entry,
                                                            long i, long count) {
  entry.filterResult = kFilterReject;
  ts.globals->filterJumpLoopRejections++;
  if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
    SetLanguageModuleLocalVariable_E(ts, "PARAM1", std::to_string(i + 1));
    SetLanguageModuleLocalVariable_E(ts, "PARAM2", std::to_string(kFilterJumpsPerFilter * count));
    OutputTemplateMessage(ts, kOutputFiltering, "{MSG_REJECT_FILTER_JUMP_LOOP}");
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
  return kFilterReject;
}

// The end of a traced walk that no filter decided.
[[gnu::noinline]] LogFilterResult AcceptAtTheEnd_E(ThreadStruct& ts) {
  OutputTemplateMessage(ts, kOutputFiltering, "{MSG_ACCEPTING_FILTER_DEFAULT}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return kFilterAcceptPageView;
}

}  // namespace

LogFilterResult LogFilter::WalkOneByOne_E(ThreadStruct& ts, LogEntry& entry,
                                          LogFilter* const* filters, long count, bool direct) {
  // The jumps taken so far; most walks take none.
  long jumps = 0;
  const auto tooManyJumps = [&] {
    return ++jumps > kFilterJumpsPerFilter * (count > 0 ? count : 1);
  };
  long i = 0;
  while (i < count) {
    LogFilter* filter = filters[i];
    if (!filter) {
      i++;
      continue;
    }
    const int step = direct ? filter->directTest_ : kStepInterpreted;
    LogFilterResult r;
    bool nestedTooDeep = false;
    // The direct form applies no filter-number side, so the nesting bound
    // stays untouched.
    if (step == kStepInterpreted) {
      r = filter->DoFilter_E(ts, entry, i);
      nestedTooDeep = ClearFilterNestingCapReached();
    } else {
      r = filter->ApplyDirectStep_E(step, ts, entry, i);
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
    if (r < 0 || r == i) return RaiseBadJump_E(ts, i, r);
    if (tooManyJumps()) return RejectJumpLoop(ts, entry, i, count);
    i = r;
  }
  return kFilterGoOn;
}

// The compiled walk of the list, which holds at least one filter: each
// filter has its step, and only an interpreted one may apply filter-number
// sides. The direct steps are in this switch, one jump per filter; a run of
// ends_with filters or a field run is answered at once, i becoming the
// filter of the run that decided. The walk's last result is the entry's: a
// step that goes on leaves it to the next one, and the index stays in a
// register. Each filter holds its step of the walk: a filter made part of
// another walk leaves this one stale, so the filters of a walk that holds
// carry this walk's steps. The jumps taken so far (most walks take none)
// are bounded on the road of a jump only. No error is pending: every step
// that raises one rejects, and the flag is tested only where a step does
// not go on. The walk is untraced, so that an entry that goes through is
// accepted as a page view at the end.
template <bool parsing>
[[gnu::always_inline]] inline int WalkCompiledList_E(ThreadStruct& ts, LogEntry& entry,
                                                     const CompiledWalk& walk,
                                                     LogFilter* const* filters, long count) {
  LogFilterResult r = kFilterGoOn;
  long jumps = 0;
  long i = 0;
  // The thread's memos of this walk (the contains tests' places, the field
  // runs' outcomes), found once for the entry.
  WalkMemos& memos = MemosOfWalk(ts, walk, parsing);
  do {
    LogFilter* filter = filters[i];
    // The steps that move the index get a copy of it (at), made in their
    // cases only, so that i stays in a register.
    switch (filter->walkStep_) {
      case kStepInterpreted:
        r = filter->DoFilter_E(ts, entry, i);
        if (ClearFilterNestingCapReached() && !ts.errorFlag) {
          entry.filterResult = kFilterReject;
          ts.globals->filterNestingRejections++;
          return kFilterReject;
        }
        break;
      case kStepFieldRun: {
        long at = i;
        r = LogFilter::ApplyFieldRun_E(ts, entry, walk, *filter->walkFieldRun_, at, memos,
                                       parsing);
        i = at;
        break;
      }
      case kDirectAlways: r = filter->ApplyDirectTest_E<kDirectAlways>(ts, entry); break;
      case kStepCopyField: r = filter->CopyField_E(ts, entry, filter->directThenAction_); break;
      case kDirectEndsWith: r = filter->ApplyDirectTest_E<kDirectEndsWith>(ts, entry); break;
      case kDirectStartsWith:
        r = filter->ApplyRareDirectTest_E<kDirectStartsWith>(ts, entry);
        break;
      case kDirectContains:
        r = filter->ApplyDirectContains_E(ts, entry, memos.containsAt[static_cast<size_t>(i)]);
        break;
      case kDirectTextEquals: r = filter->ApplyDirectTest_E<kDirectTextEquals>(ts, entry); break;
      case kDirectTextNotEquals:
        r = filter->ApplyRareDirectTest_E<kDirectTextNotEquals>(ts, entry);
        break;
      case kDirectIntegerOrder:
        r = filter->ApplyRareDirectTest_E<kDirectIntegerOrder>(ts, entry);
        break;
      case kStepRun: {
        long at = i;
        r = filter->ApplyEndsWithRun_E(ts, entry, at);
        i = at;
        break;
      }
      default:
        // PrepareWalk gives every step one of the values above (a direct
        // test, a copy, a run or a field run): the jump needs no bound
        // check.
        __builtin_unreachable();
    }
    if (r == kFilterGoOn) [[likely]] {
      i++;
      continue;
    }
    if (ts.errorFlag) [[unlikely]] {
      entry.filterResult = r;
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
    entry.filterResult = r;
    if (r == kFilterAcceptHit || r == kFilterAcceptPageView || r == kFilterReject) return r;
    // A jump past the last filter ends the walk as at the end of the list.
    if (r >= count) break;
    if (r < 0 || r == i) return RaiseBadJump_E(ts, i, r);
    if (TooManyJumps(jumps, count)) return RejectJumpLoop(ts, entry, i, count);
    i = r;
  } while (i < count);
  entry.filterResult = r;
  if (parsing && ts.config->parse_only_with_filters) return kFilterReject;
  return kFilterAcceptPageView;
}

// The compiled walk of a list of at least one filter while the list holds
// what it was made from (it knows how each filter is applied, with the runs
// of ends_with filters among them), or null.
[[gnu::always_inline]] inline const CompiledWalk* HeldWalk(const std::vector<LogFilter*>& list) {
  const LogFilter* first = list[0];
  if (!first) return nullptr;
  const CompiledWalk* made = first->walk_.get();
  if (made && !made->stale && made->filters.size() == list.size() &&
      std::memcmp(made->filters.data(), list.data(), list.size() * sizeof(LogFilter*)) == 0) {
    return made;
  }
  return nullptr;
}

// The walk of one filter list over a log entry. Jumps may go back, so the
// walk is bounded: more than kFilterJumpsPerFilter jumps per filter of the
// list is a loop, and the entry is rejected and counted, as is one whose
// filter-number sides nested too deep. A jump past the last filter ends the
// walk as at the end of the list; a jump below the first one (an uncompiled
// list) or to the jumping filter itself is an error. An untraced walk
// applies the filters' direct forms where they have one. The walk of each
// list is made for it, so that the list it walks is known while it runs:
// the log filters' walk, that of every line, keeps no note of which list.
// This is the general road (a trace that may be written, an empty list, an
// error pending, a list without its compiled walk); WalkLogFilterList_E
// takes most walks without it.
template <bool parsing>
[[gnu::noinline]] int WalkListGenerally_E(ThreadStruct& ts, LogEntry& entry) {
  ConfigStruct& config = *ts.config;
  std::vector<LogFilter*>& list = parsing ? config.logParsingFilters : config.logFilters;
  // An empty list (most profiles have no parsing filters) accepts at once
  // unless a trace is to be written.
  if (list.empty()) {
    if (parsing && config.parse_only_with_filters) return kFilterReject;
    if (!MayWantOutput(&config, kOutputFiltering)) return kFilterAcceptPageView;
  }
  const long count = static_cast<long>(list.size());
  // A traced walk goes through the interpreter, which writes the trace. The
  // profile's own settings answer for most walks without asking for the
  // stream.
  const bool direct = !MayWantOutput(&config, kOutputFiltering) ||
                      OutputStreamWithVerbose(ts, kOutputFiltering) == nullptr;
  // An error pending from before the walk is left to the general loop,
  // which stops at it after the first filter as before. Without the
  // compiled walk each filter is applied alone.
  if (direct && count > 0 && !ts.errorFlag) {
    if (const CompiledWalk* walk = HeldWalk(list)) {
      return WalkCompiledList_E<parsing>(ts, entry, *walk, list.data(), count);
    }
  }
  const LogFilterResult r = LogFilter::WalkOneByOne_E(ts, entry, list.data(), count, direct);
  if (r != kFilterGoOn) return r;
  if (parsing && ts.config->parse_only_with_filters) return kFilterReject;
  if (direct) return kFilterAcceptPageView;  // no trace to write
  return AcceptAtTheEnd_E(ts);
}

// WalkListGenerally_E, with most walks (untraced, no error pending, over a
// list whose compiled walk holds) taken here at once.
template <bool parsing>
[[gnu::always_inline]] inline int WalkLogFilterList_E(ThreadStruct& ts, LogEntry& entry) {
  ConfigStruct& config = *ts.config;
  std::vector<LogFilter*>& list = parsing ? config.logParsingFilters : config.logFilters;
  nestingCapReached = false;
  if (!MayWantOutput(&config, kOutputFiltering) && !list.empty() && !ts.errorFlag) [[likely]] {
    if (const CompiledWalk* walk = HeldWalk(list)) {
      return WalkCompiledList_E<parsing>(ts, entry, *walk, list.data(),
                                         static_cast<long>(list.size()));
    }
  }
  return WalkListGenerally_E<parsing>(ts, entry);
}

namespace {

// The parsing filters' walk, out of the log filters' way: most profiles have
// no parsing filters.
[[gnu::noinline]] int WalkLogParsingFilters_E(ThreadStruct& ts, LogEntry& entry) {
  return WalkLogFilterList_E<true>(ts, entry);
}

}  // namespace

int WalkTheLogFilters_E(ThreadStruct& ts, LogEntry& entry) {
  return WalkLogFilterList_E<false>(ts, entry);
}

int WalkLogFilters_E(ThreadStruct& ts, LogEntry& entry, bool parsing) {
  if (parsing) return WalkLogParsingFilters_E(ts, entry);
  return WalkTheLogFilters_E(ts, entry);
}
