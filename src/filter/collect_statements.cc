// The collecting statements: entries that a server writes over several lines,
// tied together by an identifier (the key), are assembled in the
// collected-entry store (logformat/log_entry.h) and handed to log processing
// once complete.
//
// Every expression here is matched against the whole line of the current
// entry. A statement takes its key and values out of the match before it
// hands an entry on: processing the accepted entry runs filters in the same
// thread, which reuse this thread's match array and temporary strings.
#include "filter/collect_statements.h"

#include <string>

#include "runtime/config_struct.h"
#include "filter/statement_support.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

// Matches Param1 against the entry's line. False when it does not match (the
// no-match trace is written) or after an error. need: match entries wanted.
bool MatchLine_E(LogFilter& filter, ThreadStruct& ts, LogEntry& entry, bool then, size_t need,
                 const char* noMatchTrace, const char* matchTrace, RegexMatch*& matches,
                 size_t& count) {
  const CompiledRegex* regex = filter.Param1Regexp(then);
  if (!regex) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return false;
  }
  matches = ThreadMatchArray(ts, need, count);
  bool matched = MatchRegex(ts, *regex, entry.line ? entry.line : "", count, matches);
  TraceFilterMessage(ts, matched ? matchTrace : noMatchTrace);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return matched;
}

const char* LineOf(const LogEntry& entry) { return entry.line ? entry.line : ""; }

sstring FieldName(ThreadStruct& ts, long field) {
  const auto& fields = ts.config->logFields;
  if (field < 0 || static_cast<size_t>(field) >= fields.size() || !fields[field]) return sstring();
  return fields[static_cast<size_t>(field)]->name;
}

// Sets a field of the collected entry of key, tracing it as statement 23 does
// (field by number) or as statement 25 does (field by name).
void Collect_E(ThreadStruct& ts, const std::string& key, long field, const std::string& value,
               bool traceByName) {
  if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
    sstring name = FieldName(ts, field);
    const std::string shown = FieldValueHiddenInTraces(name) ? std::string("****") : value;
    if (traceByName) {
      TraceFilterText(ts,
                      std::string("Setting collected log field: ") + name.c_str() + "=" + shown);
    } else {
      SetLanguageModuleLiteralVariable_E(ts, "PARAM1", std::to_string(field));
      SetLanguageModuleLiteralVariable_E(ts, "PARAM2", shown);
      TraceFilterMessage(ts, "{MSG_SETTING_COLLECTED_FIELD}");
    }
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  SetCollectedField(ts, key.c_str(), static_cast<unsigned long>(field), value.c_str());
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Takes the collected entry of key out of the store and hands it to log
// processing as an accepted hit; without one, says so in the trace.
void AcceptCollected_E(ThreadStruct& ts, const std::string& key) {
  LogEntry* collected = GetCollectedLogEntry(ts, key.c_str(), true);
  if (!collected) {
    TraceFilterMessage(ts, "{MSG_NO_COLLECTED_ENTRY}");
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  collected->filterResult = kFilterAcceptHit;
  CollectedEntryHandler handler = GetCollectedEntryHandler();
  if (!handler) {
    delete collected;
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  handler(ts, collected);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// A log field of that name, without creating one: data names fields here,
// while other threads may read the log field list.
long ExistingLogField(ThreadStruct& ts, const std::string& name) {
  const auto& fields = ts.config->logFields;
  for (size_t i = 0; i < fields.size(); i++) {
    if (fields[i] && fields[i]->name == name.c_str()) return static_cast<long>(i);
  }
  if (name == "path") return ExistingLogField(ts, "page");
  if (name == "agent") return ExistingLogField(ts, "browser");
  return -1;
}

// "collect_field_regexp" (key group 1, value group 2) and
// "collect_field_regexp2" (key group 2, value group 1).
LogFilterResult CollectField(LogFilter& filter, ThreadStruct& ts, LogEntry& entry, bool then) {
  RegexMatch* matches = nullptr;
  size_t count = 0;
  bool matched = MatchLine_E(filter, ts, entry, then, 3, "{MSG_FILTER_REGEXP_DID_NOT_MATCH}",
                             "{MSG_FILTER_REGEXP_MATCHED}", matches, count);
  if (ts.errorFlag) return kFilterReject;
  if (!matched) return kFilterGoOn;
  long field = filter.GetField1_E(ts, then);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  bool second = filter.StatementCode(then) == kStmtCollectFieldRegexp2;
  std::string key = SubMatch(LineOf(entry), matches, count, second ? 2 : 1);
  std::string value = SubMatch(LineOf(entry), matches, count, second ? 1 : 2);
  Collect_E(ts, key, field, value, false);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return kFilterGoOn;
}

// "collect_multiple_fields_regexp", and "accept_multiple_fields_regexp",
// which then accepts the entry of the key and rejects the current line.
LogFilterResult CollectMultipleFields(LogFilter& filter, ThreadStruct& ts, LogEntry& entry,
                                      bool then) {
  const CollectSpec& spec = filter.Collect(then);
  RegexMatch* matches = nullptr;
  size_t count = 0;
  bool matched = MatchLine_E(filter, ts, entry, then, spec.fields.size() + 2,
                             "{MSG_LOG_REGEXP_DID_NOT_MATCH}", "{MSG_LOG_REGEXP_MATCHED}", matches,
                             count);
  if (ts.errorFlag) return kFilterReject;
  if (!matched) return kFilterGoOn;
  const char* line = LineOf(entry);
  std::string key = SubMatch(line, matches, count, spec.keyPosition + 1);
  // The values first: accepting processes another entry in this thread,
  // which reuses the match array.
  std::vector<std::pair<long, std::string>> values;
  for (size_t i = 0; i < spec.fields.size(); i++) {
    if (spec.fields[i] != -1)
      values.emplace_back(spec.fields[i], SubMatch(line, matches, count, i + 1));
  }
  for (const auto& [field, value] : values) {
    Collect_E(ts, key, field, value, true);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
  }
  if (filter.StatementCode(then) == kStmtCollectMultipleFieldsRegexp) return kFilterGoOn;
  AcceptCollected_E(ts, key);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return kFilterReject;
}

// "collect_multiple_fields_regexp_listed": key group 1, and in group 2 a list
// of name/value pairs; a value in double quotes may hold the pair divider.
LogFilterResult CollectListedFields(LogFilter& filter, ThreadStruct& ts, LogEntry& entry,
                                    bool then) {
  const CollectSpec& spec = filter.Collect(then);
  RegexMatch* matches = nullptr;
  size_t count = 0;
  bool matched = MatchLine_E(filter, ts, entry, then, 3, "{MSG_FILTER_REGEXP_DID_NOT_MATCH}",
                             "{MSG_FILTER_REGEXP_MATCHED}", matches, count);
  if (ts.errorFlag) return kFilterReject;
  if (!matched) return kFilterGoOn;
  const std::string key = SubMatch(LineOf(entry), matches, count, 1);
  const std::string list = SubMatch(LineOf(entry), matches, count, 2);
  const std::string& pairDivider = spec.pairDivider;
  const std::string& nameValueDivider = spec.nameValueDivider;
  size_t position = 0;
  while (true) {
    size_t divider = list.find(nameValueDivider, position);
    if (divider == std::string::npos) break;
    std::string name = list.substr(position, divider - position);
    size_t start = divider + nameValueDivider.size();
    std::string value;
    size_t next = std::string::npos;
    if (start < list.size() && list[start] == '"') {
      size_t close = list.find('"', start + 1);
      if (close == std::string::npos) {
        value = list.substr(start + 1);
      } else {
        value = list.substr(start + 1, close - start - 1);
        // The pair divider is expected right behind the closing quote.
        next = close + 1 + pairDivider.size();
      }
    } else {
      size_t end = pairDivider.empty() ? std::string::npos : list.find(pairDivider, start);
      value = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (end != std::string::npos) next = end + pairDivider.size();
    }
    for (const auto& [logName, fieldName] : spec.nameMap) {
      if (logName == name && !fieldName.empty()) {
        name = fieldName;
        break;
      }
    }
    if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
      SetLanguageModuleLiteralVariable_E(ts, "PARAM1", name);
      SetLanguageModuleLiteralVariable_E(
          ts, "PARAM2",
          FieldValueHiddenInTraces(sstring(name.c_str())) ? std::string("****") : value);
      TraceFilterMessage(ts, "{MSG_SETTING_COLLECTED_FIELD}");
    }
    long field = ExistingLogField(ts, name);
    if (field >= 0)
      SetCollectedField(ts, key.c_str(), static_cast<unsigned long>(field), value.c_str());
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
    // The last pair, or a divider that does not move the scan on.
    if (next == std::string::npos || next <= position) break;
    position = next;
  }
  return kFilterGoOn;
}

// "accept_collected_entry": the key is the value of the Param3 field.
LogFilterResult AcceptCollectedEntry(LogFilter& filter, ThreadStruct& ts, LogEntry& entry,
                                     bool then) {
  long field = filter.GetField1_E(ts, then);
  std::string key;
  if (!ts.errorFlag) ReadField_E(ts, entry, field, key);
  if (!ts.errorFlag) AcceptCollected_E(ts, key);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return kFilterGoOn;
}

// "accept_collected_entry_regexp": the key is group 1.
LogFilterResult AcceptCollectedEntryRegexp(LogFilter& filter, ThreadStruct& ts, LogEntry& entry,
                                           bool then) {
  RegexMatch* matches = nullptr;
  size_t count = 0;
  bool matched = MatchLine_E(filter, ts, entry, then, 2, "{MSG_FILTER_REGEXP_DID_NOT_MATCH}",
                             "{MSG_FILTER_REGEXP_MATCHED_COLLECTING}", matches, count);
  if (ts.errorFlag) return kFilterReject;
  if (!matched) return kFilterGoOn;
  AcceptCollected_E(ts, SubMatch(LineOf(entry), matches, count, 1));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return kFilterGoOn;
}

}  // namespace

StatementRoutine FindCollectingStatementRoutine(int code) {
  switch (code) {
    case kStmtCollectFieldRegexp:
    case kStmtCollectFieldRegexp2: return CollectField;
    case kStmtCollectMultipleFieldsRegexp:
    case kStmtAcceptMultipleFieldsRegexp: return CollectMultipleFields;
    case kStmtCollectMultipleFieldsRegexpListed: return CollectListedFields;
    case kStmtAcceptCollectedEntry: return AcceptCollectedEntry;
    case kStmtAcceptCollectedEntryRegexp: return AcceptCollectedEntryRegexp;
    default: return nullptr;
  }
}

bool IsCollectingStatement(int code) { return FindCollectingStatementRoutine(code) != nullptr; }
