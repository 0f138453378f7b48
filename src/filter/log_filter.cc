// LogFilter records: construction, copying, reset and compilation.
#include "filter/log_filter.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "runtime/config_struct.h"
#include "logformat/field_lookups.h"
#include "filter/filter_statements.h"
#include "filter/outside_statements.h"
#include "filter/statement_support.h"
#include "logformat/log_field_info.h"
#include "logformat/rewrite_rules.h"
#include "runtime/date_convert.h"
#include "runtime/process_values.h"
#include "runtime/regex_wrapper.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/language_module.h"

// The index is the filter type code. Slot 0 stays null because Compile_E uses code 0 for a type it
// did not recognise.
const char* const filter_type_name[4] = {nullptr, "if_a_then_b_else_c", "do_b_then_c", "do_b"};

// The index is the operator code, so the order must agree with the kOp constants. Compile_E skips
// the null slot when it looks up a name.
const char* const filter_op_name[16] = {
    "none",
    nullptr,
    "equals",
    "not_equals",
    "contains",
    "starts_with",
    "ends_with",
    "less_than",
    "greater_than",
    "greater_than_or_equal",
    "less_than_or_equal",
    "older_than",
    "and",
    "or",
    "matches_using_regexp",
    "matches_using_wildcards",
};

// ParseExpressionType_E searches this table from kSideNone upwards, so the null slots below the
// keywords are not compared.
const std::array<const char*, 109> filter_expression_type_name = [] {
  // Codes 0 to 100 name log fields by number and have no keyword.
  std::array<const char*, 109> names{};
  names[101] = "none";
  names[102] = "entire_line";
  names[103] = "value";
  names[104] = "variable";
  names[105] = "regular_expression";
  names[106] = "filter_number_result";
  names[107] = "filter_number_accepts";
  names[108] = "filter_number_rejects";
  return names;
}();

// The index is the statement code that FindStatementRoutine switches on, so a new name must stand
// at the position of its kStmt constant. The short forms "accept" and "goto" are not listed here;
// ParseStatementCode handles them before the search.
const char* const filter_statement_name[32] = {
    nullptr,
    "goto_next_filter",
    "accept_as_page_view",
    "accept_as_hit",
    "reject",
    "replace_first",
    "replace_last",
    "replace_all",
    "replace_after",
    "set_field",
    "copy_field",
    "copy_field_regexp",
    "convert_field_regexp",
    "rewrite_field_using_rules",
    "add_suffix_to_field",
    "add_prefix_to_field",
    "add_numerically_to_variable",
    "set_variable",
    "concatenate",
    "convert_to_lowercase",
    "convert_to_uppercase",
    "dns_lookup",
    "goto_filter_number",
    "collect_field_regexp",
    "collect_field_regexp2",
    "collect_multiple_fields_regexp",
    "collect_multiple_fields_regexp_listed",
    "accept_collected_entry",
    "accept_collected_entry_regexp",
    "accept_multiple_fields_regexp",
    "set_field_from_command",
    "set_fields_from_tcpip_server",
};

namespace {

// The order must match the cases of LogFilter::KeyedText, which count from 1: entry 0 belongs to
// KeyedText(1), the filter type, and entry 6 to KeyedText(7), the type of the then statement.
const char* const kKeyedTextVariables[16] = {
    "THIS_FILTER_TYPE",
    "THIS_FILTER_LEFT_EXPRESSION_TYPE",
    "THIS_FILTER_LEFT_EXPRESSION_VALUE",
    "THIS_FILTER_EXPRESSION_OPERATOR",
    "THIS_FILTER_RIGHT_EXPRESSION_TYPE",
    "THIS_FILTER_RIGHT_EXPRESSION_VALUE",
    "THIS_FILTER_THEN_STATEMENT_TYPE",
    "THIS_FILTER_THEN_STATEMENT_PARAM1",
    "THIS_FILTER_THEN_STATEMENT_PARAM2",
    "THIS_FILTER_THEN_STATEMENT_PARAM3",
    "THIS_FILTER_THEN_STATEMENT_PARAM4",
    "THIS_FILTER_ELSE_STATEMENT_TYPE",
    "THIS_FILTER_ELSE_STATEMENT_PARAM1",
    "THIS_FILTER_ELSE_STATEMENT_PARAM2",
    "THIS_FILTER_ELSE_STATEMENT_PARAM3",
    "THIS_FILTER_ELSE_STATEMENT_PARAM4",
};

// The decoded form of a value text: "%" with two hexadecimal digits becomes
// its byte, then "\'" an apostrophe. Made from the stored text each time, so
// compiling twice never decodes twice.
sstring Decoded(ThreadStruct& ts, const sstring& text) {
  sstring copy = text;
  copy.ConvertEscapeSequencesS_E(ts);
  return copy;
}

// Statements whose Param1 is a regular expression.
bool StatementUsesParam1Regexp(int code) {
  // Compile_E builds a Param1 expression just for the codes listed here. A statement that uses one
  // but is left out would find a null expression when it runs, which MatchSource_E answers with an
  // internal error.
  switch (code) {
    case kStmtCopyFieldRegexp:
    case kStmtConvertFieldRegexp:
    case kStmtCollectFieldRegexp:
    case kStmtCollectFieldRegexp2:
    case kStmtCollectMultipleFieldsRegexp:
    case kStmtCollectMultipleFieldsRegexpListed:
    case kStmtAcceptCollectedEntryRegexp:
    case kStmtAcceptMultipleFieldsRegexp: return true;
    default: return false;
  }
}

// Gives 0 for a text that is no statement name, the empty text included; Compile_E turns that into
// an error.
int ParseStatementCode(const sstring& text) {
  if (text == "accept") return kStmtAcceptAsPageView;
  if (text == "goto") return kStmtGotoFilterNumber;
  for (int i = 1; i < kNumFilterStatementSlots; i++) {
    if (text == filter_statement_name[i]) return i;
  }
  return 0;
}

// The field list or dividers of a collecting statement, from its Param2.
// Names are looked up while the filters are compiled, before any thread reads
// the log fields; a name that is no log field gives -1 and is skipped.
void CompileCollectSpec_E(ThreadStruct& ts, int code, const sstring& param2, CollectSpec& spec) {
  // Starting from an empty spec keeps a second compilation from appending to the fields and names
  // of the first.
  spec = CollectSpec();
  const std::string text = param2.c_str();
  if (code == kStmtCollectMultipleFieldsRegexp || code == kStmtAcceptMultipleFieldsRegexp) {
    // A comma-separated list of names, taken as they stand with any spaces. "a,*KEY*,b" gives
    // three entries, the numbers of a and b with -1 between them, and keyPosition 1.
    size_t start = 0;
    while (true) {
      size_t comma = text.find(',', start);
      std::string name = text.substr(
          start, comma == std::string::npos ? std::string::npos : comma - start);
      if (name == "*KEY*") {
        // The key takes a slot of its own, so the later entries keep the positions they have in
        // the list. Its -1 looks like that of an unknown name; keyPosition is what tells them
        // apart. If *KEY* appears twice, the last one counts.
        spec.keyPosition = spec.fields.size();
        spec.fields.push_back(-1);
      } else {
        long field = GetExistingLogFieldNumFromFieldName_E(ts, sstring(name.c_str()));
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
        spec.fields.push_back(field);
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return;
  }
  if (code != kStmtCollectMultipleFieldsRegexpListed) return;
  // The form is pair divider, "////", name-value divider, then optionally "////" and a name map.
  // "&////=////u=user|p=page" gives the dividers "&" and "=" and maps u to user and p to page.
  // Without the second "////" the map stays empty.
  size_t quad = text.find("////");
  if (quad == std::string::npos) {
    Raise_E(ts, "{ERROR_MISSING_QUAD_SLASH}", {}, __FILE__, __LINE__);
    return;
  }
  spec.pairDivider = text.substr(0, quad);
  size_t second = text.find("////", quad + 4);
  spec.nameValueDivider = text.substr(
      quad + 4, second == std::string::npos ? std::string::npos : second - quad - 4);
  if (second == std::string::npos) return;
  std::string map = text.substr(second + 4);
  size_t start = 0;
  // The bound includes map.size() because a trailing "|" leaves start exactly there; substr then
  // gives an empty item, which has no "=" and is skipped.
  while (start <= map.size()) {
    size_t bar = map.find('|', start);
    std::string item = map.substr(start,
                                  bar == std::string::npos ? std::string::npos : bar - start);
    // The first "=" separates the two names, so "a=b=c" maps a to "b=c".
    size_t equals = item.find('=');
    if (equals != std::string::npos) {
      spec.nameMap.emplace_back(item.substr(0, equals), item.substr(equals + 1));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
}

}  // namespace

namespace {
// Null until a handler is set, so whoever fetches it must allow for null. It is atomic because one
// thread may set it while others read it.
std::atomic<CollectedEntryHandler> collectedEntryHandler{nullptr};
}  // namespace

void SetCollectedEntryHandler(CollectedEntryHandler handler) { collectedEntryHandler = handler; }

CollectedEntryHandler GetCollectedEntryHandler() { return collectedEntryHandler.load(); }

// Reads the leading number and ignores what follows: "12abc" gives 12, "abc" and a null pointer
// give 0. A caller cannot tell a real 0 from a text without digits.
long ReadFilterDecimal(const char* text) {
  if (!text) return 0;
  errno = 0;
  char* stop = nullptr;
  long value = std::strtol(text, &stop, 10);
  // strtol clamps to LONG_MIN/LONG_MAX on overflow, as wanted; a text
  // without digits gives 0.
  if (stop == text) return 0;
  return value;
}

// Looks for the words anywhere in the name and in any letter case, so "Set-Cookie" and
// "proxy_authorization" are both hidden. The lowercasing works on a copy.
bool FieldValueHiddenInTraces(const sstring& name) {
  sstring lower = name;
  lower.ConvertToLowercase();
  std::string_view text(lower.c_str());
  for (const char* secret : {"cookie", "password", "authorization"}) {
    if (text.find(secret) != std::string_view::npos) return true;
  }
  return false;
}

// A LogFilterResult can also be the index of a filter to jump to, as WalkLogFilters_E uses it;
// such a result has no keyword and gives the empty string.
const char* FilterResultKeyword(LogFilterResult result) {
  switch (result) {
    case kFilterAcceptHit: return "accept_as_hit";
    case kFilterAcceptPageView: return "accept_as_page_view";
    case kFilterReject: return "reject";
    case kFilterGoOn: return "goto_next_filter";
    default: return "";
  }
}

LogFilter::LogFilter() { Reset(); }

// Only the texts and flags are taken over. The compiled expressions and rewrite rules are owned
// through plain pointers, so sharing them would free them twice; the copy has to be compiled
// before it is applied.
LogFilter::LogFilter(const LogFilter& other) : TreeObject(other) {
  CopyTexts(other);
  Reset();
}

// Assigning a filter to itself keeps its texts but still drops its compiled form.
LogFilter& LogFilter::operator=(const LogFilter& other) {
  if (this != &other) CopyTexts(other);
  Reset();
  return *this;
}

LogFilter::~LogFilter() { FreeCompiled(); }

void LogFilter::CopyTexts(const LogFilter& other) {
  // KeyedText returns a writable reference, hence the const_cast; the other filter is only read.
  for (int i = 1; i <= 16; i++) KeyedText(i) = const_cast<LogFilter&>(other).KeyedText(i);
  expanded = other.expanded;
  inParsingList = other.inParsingList;
}

// Valid for 1 to 16, in the order of kKeyedTextVariables. A number outside that range is not
// reported but lands on Param4 of the else statement.
sstring& LogFilter::KeyedText(int i) {
  switch (i) {
    case 1: return type;
    case 2: return leftExpressionType;
    case 3: return leftExpressionValue;
    case 4: return expressionOperator;
    case 5: return rightExpressionType;
    case 6: return rightExpressionValue;
    case 7: return thenStatementType;
    case 8: return thenStatementParam1;
    case 9: return thenStatementParam2;
    case 10: return thenStatementParam3;
    case 11: return thenStatementParam4;
    case 12: return elseStatementType;
    case 13: return elseStatementParam1;
    case 14: return elseStatementParam2;
    case 15: return elseStatementParam3;
    default: return elseStatementParam4;
  }
}

// Takes the same numbers from 1 to 16 as KeyedText. The index is not checked, so 0 or 17 would
// read outside the table.
const char* LogFilter::KeyedTextVariable(int i) { return kKeyedTextVariables[i - 1]; }

// Run by Reset, by Compile_E and by the destructor, possibly several times in a row. Each owned
// pointer is therefore set to null after its release, so that the next call does not free it
// again.
void LogFilter::FreeCompiled() {
  directTest_ = 0;
  directThenFlow_ = directElseFlow_ = kDirectNoFlow;
  if (walk_) {
    // The mark must be set before reset(), which gives up this filter's pointer to the object.
    walk_->stale = true;
    walk_.reset();
  }
  // These two pointers are only cleared, not deleted: the filter does not own what they point to.
  endsWithRun_ = nullptr;
  walkFieldRun_ = nullptr;
  FreeRegex(expressionRegexp_);
  FreeRegex(thenParam1Regexp_);
  FreeRegex(elseParam1Regexp_);
  expressionRegexp_ = thenParam1Regexp_ = elseParam1Regexp_ = nullptr;
  delete thenRewriteRules_;
  delete elseRewriteRules_;
  thenRewriteRules_ = elseRewriteRules_ = nullptr;
}

// Keeps the texts, so the filter can be compiled again. Unlike the start of Compile_E, it also
// clears the expanded flag.
void LogFilter::Reset() {
  compiled = false;
  FreeCompiled();
  expanded = false;
}

// Keywords are tried before log fields, so a field named like a keyword, such as "value", cannot
// be reached by that name. The field number stays -1 unless a field is meant. After an error kind
// keeps its earlier value, so the caller must test errorFlag first.
void LogFilter::ParseExpressionType_E(ThreadStruct& ts, const sstring& text, int& kind,
                                      long& field) {
  field = -1;
  if (text.length() == 0) {
    kind = kSideNone;
    return;
  }
  for (int code = kSideNone; code < kNumFilterExpressionTypeSlots; code++) {
    if (text == filter_expression_type_name[code]) {
      kind = code;
      return;
    }
  }
  field = GetLogFieldNumFromFieldName_E(ts, text);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  kind = kSideLogField;
}

// Field 1 comes from Param3. A missing name is reported here, when a statement asks for the field,
// and not by Compile_E, since many statements need none. The 0 returned on failure is no sign of
// the error; callers must test errorFlag.
long LogFilter::GetField1_E(ThreadStruct& ts, bool then) {
  long field = then ? thenField1 : elseField1;
  if (field == kFilterFieldNone) {
    Raise_E(ts, "{ERROR_UNKNOWN_FILTER_FIELD_TYPE}",
            {Literal(then ? thenStatementParam3 : elseStatementParam3)}, __FILE__, __LINE__);
    return 0;
  }
  return field;
}

// The same for field 2, which comes from Param4.
long LogFilter::GetField2_E(ThreadStruct& ts, bool then) {
  long field = then ? thenField2 : elseField2;
  if (field == kFilterFieldNone) {
    Raise_E(ts, "{ERROR_UNKNOWN_FILTER_FIELD_TYPE}",
            {Literal(then ? thenStatementParam4 : elseStatementParam4)}, __FILE__, __LINE__);
    return 0;
  }
  return field;
}

// Turns the stored texts into codes, field numbers, converted values and compiled expressions. It
// writes the record throughout, so it must finish before any thread applies the filter. Each early
// return leaves compiled false; what was built by then stays in its member until the next
// FreeCompiled.
void LogFilter::Compile_E(ThreadStruct& ts) {
  compiled = false;
  FreeCompiled();

  CheckExpressionComplete_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  filterTypeCode = 0;
  for (int i = 1; i < kNumFilterTypeSlots; i++) {
    if (type == filter_type_name[i]) filterTypeCode = i;
  }
  if (filterTypeCode == 0) {
    Raise_E(ts, "{ERROR_UNKNOWN_FILTER_TYPE}", {Literal(type)}, __FILE__, __LINE__);
    return;
  }

  // The ready copies of the value texts; the stored texts stay as read.
  leftValue_ = Decoded(ts, leftExpressionValue);
  rightValue_ = Decoded(ts, rightExpressionValue);
  const sstring* thenTexts[4] = {&thenStatementParam1, &thenStatementParam2, &thenStatementParam3,
                                 &thenStatementParam4};
  const sstring* elseTexts[4] = {&elseStatementParam1, &elseStatementParam2, &elseStatementParam3,
                                 &elseStatementParam4};
  // Index 0 holds Param1, so Param3 and Param4, the field names, are found at 2 and 3 below.
  for (int i = 0; i < 4; i++) {
    thenParam_[i] = Decoded(ts, *thenTexts[i]);
    elseParam_[i] = Decoded(ts, *elseTexts[i]);
  }
  // One test covers all ten decoded texts.
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  ParseExpressionType_E(ts, leftExpressionType, leftKind, leftField);
  if (!ts.errorFlag) ParseExpressionType_E(ts, rightExpressionType, rightKind, rightField);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  // One side of a suitable field type is enough to set a comparison flag, so an integer field on
  // the left makes a comparison with a plain value numeric. Both flags can be set when the two
  // sides differ in type.
  compareAsIntegers = false;
  compareAsDates = false;
  leftIsPageField = false;
  for (long field : {leftKind == kSideLogField ? leftField : -1L,
                     rightKind == kSideLogField ? rightField : -1L}) {
    // A side that is no log field arrives as -1 and is skipped here; it has no field type to
    // contribute.
    if (field < 0 || static_cast<size_t>(field) >= ts.config->logFields.size()) continue;
    LogFieldInfo* info = ts.config->logFields[static_cast<size_t>(field)];
    if (!info) continue;
    int fieldType = info->GetLogFieldType_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (fieldType == kLogFieldTypeInteger || fieldType == kLogFieldTypeResponse) {
      compareAsIntegers = true;
    }
    if (fieldType == kLogFieldTypeDateTime) compareAsDates = true;
    // The loop visits both sides, so the comparison with leftField keeps a page field that stands
    // only on the right from setting the flag.
    if (fieldType == kLogFieldTypePage && leftKind == kSideLogField && field == leftField) {
      leftIsPageField = true;
    }
  }

  // Both statement names must be known whatever the filter type, even for do_b, whose else
  // statement never runs.
  thenStatementCode = ParseStatementCode(thenStatementType);
  if (thenStatementCode == 0) {
    Raise_E(ts, "{ERROR_UNKNOWN_FILTER_STATEMENT_TYPE}", {Literal(thenStatementType)}, __FILE__,
            __LINE__);
    return;
  }
  elseStatementCode = ParseStatementCode(elseStatementType);
  if (elseStatementCode == 0) {
    Raise_E(ts, "{ERROR_UNKNOWN_FILTER_STATEMENT_TYPE}", {Literal(elseStatementType)}, __FILE__,
            __LINE__);
    return;
  }
  // Param3 and Param4 name fields; the names are taken after decoding.
  struct FieldParam {
    const sstring* text;
    long* field;
  };
  // The numbering shifts here: Param3 gives field 1 and Param4 gives field 2. An empty name is no
  // error at this point; it becomes kFilterFieldNone, which GetField1_E and GetField2_E report on
  // use.
  const FieldParam fieldParams[4] = {{&thenParam_[2], &thenField1},
                                     {&elseParam_[2], &elseField1},
                                     {&thenParam_[3], &thenField2},
                                     {&elseParam_[3], &elseField2}};
  for (const FieldParam& p : fieldParams) {
    if (p.text->length() == 0) {
      *p.field = kFilterFieldNone;
    } else if (*p.text == "entire_line") {
      *p.field = kFilterFieldEntireLine;
    } else {
      *p.field = GetLogFieldNumFromFieldName_E(ts, *p.text);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }

  // The else statement of a do_b filter is passed over, so a missing "////" in its Param2 does not
  // stop the compilation.
  for (bool then : {true, false}) {
    if (!then && filterTypeCode == kFilterDoB) continue;
    CompileCollectSpec_E(ts, StatementCode(then), Param(then, 2),
                         then ? thenCollect_ : elseCollect_);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  // This replaces the stored text itself, unlike the value texts, which stay as read.
  if (expressionOperator == "matches") expressionOperator = "matches_using_regexp";
  // -1 stands for "not found yet", because 0 is the code of the operator "none". An empty operator
  // counts as "none" too.
  operatorCode = -1;
  if (expressionOperator.length() == 0) operatorCode = kOpNone;
  for (int i = 0; i < kNumFilterOpSlots && operatorCode < 0; i++) {
    if (filter_op_name[i] && expressionOperator == filter_op_name[i]) operatorCode = i;
  }
  if (operatorCode < 0) {
    // Keeps -1 from staying in the record after the error.
    operatorCode = kOpNone;
    Raise_E(ts, "{ERROR_UNKNOWN_FILTER_OPERATOR_TYPE}", {Literal(expressionOperator)}, __FILE__,
            __LINE__);
    return;
  }

  // Ready values: converted here, once, so that applying the filter only
  // reads the record (several threads may apply it at once).
  leftInteger_ = ReadFilterDecimal(leftValue_.c_str());
  rightInteger_ = ReadFilterDecimal(rightValue_.c_str());
  leftDate_ = DateTimeToTimeT_E(ts, leftValue_.c_str());
  rightDate_ = DateTimeToTimeT_E(ts, rightValue_.c_str());
  // The right value counts days of 86400 seconds: "7" puts the limit 604800 seconds before now.
  // The limit is fixed at compilation and does not move with the clock until the filter is
  // compiled again.
  olderThanLimit_ = current_time.load() - 86400 * static_cast<int64_t>(rightInteger_);
  thenParam1Integer_ = ReadFilterDecimal(thenParam_[0].c_str());
  elseParam1Integer_ = ReadFilterDecimal(elseParam_[0].c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  // Other filter types do not get an expression here, so a malformed pattern in their right value
  // raises no error. Wildcard patterns are converted first and then share the regular expression
  // path; the error message still shows the pattern as it was given.
  if (filterTypeCode == kFilterIfThenElse &&
      (operatorCode == kOpMatchesRegexp || operatorCode == kOpMatchesWildcards)) {
    sstring expression = operatorCode == kOpMatchesWildcards
                             ? ConvertWildcardPatternToRegularExpression(rightValue_, true)
                             : rightValue_;
    expressionRegexp_ = CompileRegex(ts, expression.c_str(), kRegexNoGroups);
    if (!expressionRegexp_) {
      Raise_E(ts, "{ERROR_COMPILING_REGEXP}", {Literal(rightValue_)}, __FILE__, __LINE__);
      return;
    }
  }
  for (bool then : {true, false}) {
    if (!then && filterTypeCode == kFilterDoB) continue;  // never runs
    if (!StatementUsesParam1Regexp(StatementCode(then))) continue;
    const sstring& param1 = Param(then, 1);
    // These patterns keep their groups, unlike the one above, because the statements use the
    // sub-matches: CopyFieldRegexp stores sub-match 1, and ConvertFieldRegexp inserts those named
    // by "$0" to "$9".
    CompiledRegex* regex = CompileRegex(ts, param1.c_str(), kRegexDefault);
    if (!regex) {
      Raise_E(ts, "{ERROR_COMPILING_REGEXP}", {Literal(param1)}, __FILE__, __LINE__);
      return;
    }
    (then ? thenParam1Regexp_ : elseParam1Regexp_) = regex;
  }
  for (bool then : {true, false}) {
    if (!then && filterTypeCode == kFilterDoB) continue;
    if (StatementCode(then) != kStmtRewriteFieldUsingRules) continue;
    // The rules go into their member before the error test, so that FreeCompiled deletes them even
    // when reading them failed.
    auto* rules = new RewriteRules(ts, Param(then, 1).c_str());
    (then ? thenRewriteRules_ : elseRewriteRules_) = rules;
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  // Comes last, when all codes, values and expressions are in place. WalkLogFilters_E applies the
  // direct form only in a walk that writes no trace.
  PrepareDirectForm();
  compiled = true;
}
