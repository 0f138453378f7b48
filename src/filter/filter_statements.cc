// Field and variable statements of filters, and the helpers every statement
// routine shares (statement_support.h).
#include "filter/filter_statements.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/config_struct.h"
#include "filter/collect_statements.h"
#include "filter/outside_statements.h"
#include "filter/statement_support.h"
#include "logformat/log_entry.h"
#include "logformat/rewrite_rules.h"
#include "runtime/output.h"
#include "runtime/regex_wrapper.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// Sub-match positions of this thread; the filter records are shared by every
// thread that runs the filters, so the positions must not live in them.
thread_local std::vector<RegexMatch> threadMatches;

}  // namespace

RegexMatch* ThreadMatchArray(ThreadStruct& ts, size_t need, size_t& count) {
  need = std::max(need, ts.config->logFields.size() + 11);
  if (threadMatches.size() < need) threadMatches.resize(need);
  count = threadMatches.size();
  return threadMatches.data();
}

std::string SubMatch(const char* text, const RegexMatch* matches, size_t count, size_t i) {
  if (i >= count || matches[i].rm_so < 0 || matches[i].rm_eo < matches[i].rm_so) return "";
  return std::string(text + matches[i].rm_so,
                     static_cast<size_t>(matches[i].rm_eo - matches[i].rm_so));
}

bool ReadField_E(ThreadStruct& ts, LogEntry& entry, long field, std::string& value) {
  if (field == kFilterFieldEntireLine) {
    value = entry.line ? entry.line : "";
    return true;
  }
  const char* text = entry.GetFieldByLogFieldNum_E(ts, field);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  value = text;
  return true;
}

LogFilterResult SetField_E(ThreadStruct& ts, LogEntry& entry, long field,
                           const std::string& value) {
  entry.SetFieldByLogFieldNum(ts, field, value.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return kFilterGoOn;
}

void TraceFilterText(ThreadStruct& ts, const std::string& text) {
  if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
    OutputMessage(ts, kOutputFiltering, sstring(text.c_str()) + "\n");
  }
}

void TraceFilterMessage(ThreadStruct& ts, const char* reference) {
  if (!OutputStreamWithVerbose(ts, kOutputFiltering)) return;
  const char* text = ProcessDocPage_E(ts, reference);
  if (!ts.errorFlag) OutputMessage(ts, kOutputFiltering, sstring(text) + "\n");
}

void TraceFieldSet(ThreadStruct& ts, const sstring& fieldName, const std::string& value) {
  if (!OutputStreamWithVerbose(ts, kOutputFiltering)) return;
  TraceFilterText(ts, std::string("Set \"") + fieldName.c_str() + "\" field to " +
                          (FieldValueHiddenInTraces(fieldName) ? std::string("****") : value));
}

namespace {

// The trace of a field set from another field; the value is hidden when
// either field holds secrets.
void TraceSettingField(ThreadStruct& ts, const sstring& fieldName, const sstring& sourceName,
                       const std::string& value) {
  if (!OutputStreamWithVerbose(ts, kOutputFiltering)) return;
  bool hidden = FieldValueHiddenInTraces(fieldName) || FieldValueHiddenInTraces(sourceName);
  SetLanguageModuleLiteralVariable_E(ts, "PARAM1", fieldName);
  SetLanguageModuleLiteralVariable_E(ts, "PARAM2", hidden ? std::string("****") : value);
  const char* text = ProcessDocPage_E(ts, "{MSG_SETTING_FIELD}");
  if (!ts.errorFlag) OutputMessage(ts, kOutputFiltering, sstring(text) + "\n");
}

#define VX_FIELD1_OR_FAIL(var)             \
  long var = filter.GetField1_E(ts, then); \
  CATCH_AND_RETURN(kFilterReject)
#define VX_FIELD2_OR_FAIL(var)             \
  long var = filter.GetField2_E(ts, then); \
  CATCH_AND_RETURN(kFilterReject)

LogFilterResult Replace(LogFilter& filter, ThreadStruct& ts, LogEntry& entry, bool then) {
  VX_FIELD1_OR_FAIL(field);
  // A field's value carries its length; the line is measured.
  std::string_view current;
  if (field == kFilterFieldEntireLine) {
    current = entry.line ? entry.line : "";
  } else {
    current = entry.FieldView_E(ts, field);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
  }
  const std::string_view pattern(filter.Param(then, 1).c_str());
  const std::string_view replacement(filter.Param(then, 2).c_str());
  int code = filter.StatementCode(then);
  bool changed = false;
  // The new value keeps its capacity from entry to entry: no allocation per
  // line. It is used up (copied into the entry) before the routine returns.
  static thread_local std::string text;
  text.clear();

  if (code == kStmtReplaceAll) {
    // Occurrences are replaced until none is left, each search starting
    // again from the beginning of the new text ("xaab", "ab" -> "b" gives
    // "xb"). No occurrence starts before the one just replaced, so the
    // search may begin pattern length - 1 before it. A replacement holding
    // the pattern would never end: then the search resumes behind the
    // inserted text. An empty pattern changes nothing, and the count of
    // replacements is bounded.
    text = current;
    if (!pattern.empty()) {
      const bool resumeBehind = replacement.find(pattern) != std::string_view::npos;
      size_t from = 0;
      size_t at;
      long replacements = 0;
      while (replacements < kReplaceAllLimit &&
             (at = text.find(pattern, from)) != std::string::npos) {
        text.replace(at, pattern.size(), replacement);
        from = resumeBehind ? at + replacement.size()
                            : (at >= pattern.size() - 1 ? at - (pattern.size() - 1) : 0);
        replacements++;
        changed = true;
      }
    }
  } else {
    // The value is searched where it stands and copied only when it changes.
    const std::string_view value = current;
    size_t at = std::string_view::npos;
    if (code == kStmtReplaceLast) {
      if (pattern.size() <= value.size()) at = value.rfind(pattern);
    } else {
      at = value.find(pattern);
    }
    if (at != std::string_view::npos) {
      changed = true;
      const size_t end = at + pattern.size();
      const bool after = code == kStmtReplaceAfter;
      text.reserve(value.size() + replacement.size());
      text.append(value.substr(0, after ? end : at));
      text.append(replacement);
      if (!after) text.append(value.substr(end));
    }
  }
  if (!changed) return kFilterGoOn;
  if (field == kFilterFieldEntireLine) {
    // The new line is split and derived again from the start.
    entry.Reset(ts, std::string_view(text));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
    return kFilterGoOn;
  }
  return SetField_E(ts, entry, field, text);
}

LogFilterResult SetFieldStatement(LogFilter& filter, ThreadStruct& ts, LogEntry& entry,
                                  bool then) {
  VX_FIELD1_OR_FAIL(field);
  return SetField_E(ts, entry, field, filter.Param(then, 1).c_str());
}

LogFilterResult CopyField(LogFilter& filter, ThreadStruct& ts, LogEntry& entry, bool then) {
  VX_FIELD1_OR_FAIL(target);
  VX_FIELD2_OR_FAIL(source);
  // The copy keeps its capacity from entry to entry: no allocation per line.
  static thread_local std::string value;
  if (!ReadField_E(ts, entry, source, value)) return kFilterReject;
  TraceSettingField(ts, filter.Param(then, 3), filter.Param(then, 4), value);
  return SetField_E(ts, entry, target, value);
}

// Matches the Param4 field against Param1; false when it does not match or
// on failure (raised).
bool MatchSource_E(LogFilter& filter, ThreadStruct& ts, LogEntry& entry, bool then,
                   std::string& source, RegexMatch*& matches, size_t& count) {
  long field = filter.GetField2_E(ts, then);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (!ReadField_E(ts, entry, field, source)) return false;
  const CompiledRegex* regex = filter.Param1Regexp(then);
  if (!regex) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return false;
  }
  matches = ThreadMatchArray(ts, 0, count);
  return MatchRegex(ts, *regex, source.c_str(), count, matches);
}

LogFilterResult CopyFieldRegexp(LogFilter& filter, ThreadStruct& ts, LogEntry& entry, bool then) {
  VX_FIELD1_OR_FAIL(target);
  std::string source;
  RegexMatch* matches = nullptr;
  size_t count = 0;
  bool matched = MatchSource_E(filter, ts, entry, then, source, matches, count);
  if (ts.errorFlag) return kFilterReject;
  if (!matched) return kFilterGoOn;
  return SetField_E(ts, entry, target, SubMatch(source.c_str(), matches, count, 1));
}

LogFilterResult ConvertFieldRegexp(LogFilter& filter, ThreadStruct& ts, LogEntry& entry,
                                   bool then) {
  VX_FIELD1_OR_FAIL(target);
  std::string source;
  RegexMatch* matches = nullptr;
  size_t count = 0;
  bool matched = MatchSource_E(filter, ts, entry, then, source, matches, count);
  if (ts.errorFlag) return kFilterReject;
  if (!matched) return kFilterGoOn;
  // "$" and one digit is a sub-match; inserted texts are not scanned again.
  const std::string tmpl = filter.Param(then, 2).c_str();
  std::string result;
  for (size_t i = 0; i < tmpl.size(); i++) {
    if (tmpl[i] == '$' && i + 1 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9') {
      result += SubMatch(source.c_str(), matches, count, static_cast<size_t>(tmpl[i + 1] - '0'));
      i++;
    } else {
      result += tmpl[i];
    }
  }
  TraceSettingField(ts, filter.Param(then, 3), filter.Param(then, 4), result);
  return SetField_E(ts, entry, target, result);
}

LogFilterResult AddSuffixOrPrefix(LogFilter& filter, ThreadStruct& ts, LogEntry& entry,
                                  bool then) {
  VX_FIELD1_OR_FAIL(field);
  std::string value;
  if (!ReadField_E(ts, entry, field, value)) return kFilterReject;
  const char* affix = filter.Param(then, 1).c_str();
  value = filter.StatementCode(then) == kStmtAddSuffixToField ? value + affix : affix + value;
  return SetField_E(ts, entry, field, value);
}

LogFilterResult Concatenate(LogFilter& filter, ThreadStruct& ts, LogEntry& entry, bool then) {
  VX_FIELD1_OR_FAIL(first);
  VX_FIELD2_OR_FAIL(second);
  std::string a;
  std::string b;
  if (!ReadField_E(ts, entry, first, a) || !ReadField_E(ts, entry, second, b)) {
    return kFilterReject;
  }
  std::string value = filter.Param(then, 1).c_str() + a + filter.Param(then, 2).c_str() + b;
  return SetField_E(ts, entry, first, value);
}

// The case conversions go through the field setter, so that fields derived
// from the converted one are produced again from its new text.
LogFilterResult ConvertCase(LogFilter& filter, ThreadStruct& ts, LogEntry& entry, bool then) {
  VX_FIELD1_OR_FAIL(field);
  std::string value;
  if (!ReadField_E(ts, entry, field, value)) return kFilterReject;
  bool upper = filter.StatementCode(then) == kStmtConvertToUppercase;
  for (char& c : value) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return SetField_E(ts, entry, field, value);
}

// The Param4 field rewritten by the rules read when the filter was compiled;
// when no rule matches the Param3 field keeps its value.
LogFilterResult RewriteFieldUsingRules(LogFilter& filter, ThreadStruct& ts, LogEntry& entry,
                                       bool then) {
  VX_FIELD1_OR_FAIL(target);
  VX_FIELD2_OR_FAIL(source);
  const RewriteRules* rules = filter.StatementRewriteRules(then);
  if (!rules) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  std::string value;
  if (!ReadField_E(ts, entry, source, value)) return kFilterReject;
  const char* rewritten = rules->Rewrite_E(ts, value.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  if (!rewritten) return kFilterGoOn;
  return SetField_E(ts, entry, target, rewritten);
}

LogFilterResult SetVariable(LogFilter& filter, ThreadStruct& ts, LogEntry& /*entry*/, bool then) {
  const sstring& name = filter.Param(then, 1);
  const sstring& value = filter.Param(then, 2);
  SetLanguageModuleLocalVariable_E(ts, name, value);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  TraceFilterText(ts, std::string("Set variable ") + name.c_str() + " to " + value.c_str());
  return kFilterGoOn;
}

LogFilterResult AddNumericallyToVariable(LogFilter& filter, ThreadStruct& ts, LogEntry& /*entry*/,
                                         bool then) {
  const sstring& name = filter.Param(then, 1);
  sstring old = GetLanguageModuleVariable_E(ts, name);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  // Values are 32-bit signed; the sum saturates instead of wrapping.
  auto clamp32 = [](long long v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
  };
  int32_t oldValue = clamp32(ReadFilterDecimal(old.c_str()));
  int32_t amount = clamp32(ReadFilterDecimal(filter.Param(then, 2).c_str()));
  int32_t sum = clamp32(static_cast<long long>(oldValue) + amount);
  SetLanguageModuleLocalVariable_E(ts, name, std::to_string(sum));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  TraceFilterText(ts, std::string("Set variable ") + name.c_str() + " to " + std::to_string(sum) +
                          " (" + std::to_string(oldValue) + " + " + std::to_string(amount) + ")");
  return kFilterGoOn;
}

}  // namespace

StatementRoutine FindStatementRoutine(int code) {
  switch (code) {
    case kStmtReplaceFirst:
    case kStmtReplaceLast:
    case kStmtReplaceAll:
    case kStmtReplaceAfter: return Replace;
    case kStmtSetField: return SetFieldStatement;
    case kStmtCopyField: return CopyField;
    case kStmtCopyFieldRegexp: return CopyFieldRegexp;
    case kStmtConvertFieldRegexp: return ConvertFieldRegexp;
    case kStmtRewriteFieldUsingRules: return RewriteFieldUsingRules;
    case kStmtAddSuffixToField:
    case kStmtAddPrefixToField: return AddSuffixOrPrefix;
    case kStmtAddNumericallyToVariable: return AddNumericallyToVariable;
    case kStmtSetVariable: return SetVariable;
    case kStmtConcatenate: return Concatenate;
    case kStmtConvertToLowercase:
    case kStmtConvertToUppercase: return ConvertCase;
    default:
      if (StatementRoutine routine = FindCollectingStatementRoutine(code)) return routine;
      return FindOutsideStatementRoutine(code);
  }
}
