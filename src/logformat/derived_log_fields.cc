// The well-known log fields of a profile (found by their types), the derived
// log fields computed from them, and the database fields linked to them.
#include <initializer_list>
#include <vector>

#include "runtime/config_struct.h"
#include "logformat/field_lookups.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "logformat/log_formats.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

// One derived log field: the text variable of its name, its type and
// settings, and the well-known number that records it.
struct DerivedField {
  const char* nameVariable;
  const char* type;
  const char* dividers;
  bool leftToRight;
  bool caseSensitive;
  long GlobalsStruct::*number;
};

constexpr DerivedField kSearchPhrase = {"FIELD_NAME_search phrase", "flat", "", false, false,
                                        &GlobalsStruct::searchPhraseLogFieldNum};
constexpr DerivedField kSearchEngine = {"FIELD_NAME_search engine", "flat", "", false, false,
                                        &GlobalsStruct::searchEngineLogFieldNum};
constexpr DerivedField kReferrerDescription = {"FIELD_NAME_referrer description", "flat", "",
                                               false, false,
                                               &GlobalsStruct::referrerDescriptionLogFieldNum};
constexpr DerivedField kDomainDescription = {"FIELD_NAME_domain description", "flat", "", false,
                                             false, &GlobalsStruct::domainDescriptionLogFieldNum};
constexpr DerivedField kWebBrowser = {"FIELD_NAME_web browser", "hierarchical", "/.", true, false,
                                      &GlobalsStruct::webBrowserLogFieldNum};
constexpr DerivedField kOperatingSystem = {"FIELD_NAME_operating system", "flat", "", false,
                                           false, &GlobalsStruct::operatingSystemLogFieldNum};
constexpr DerivedField kSpider = {"FIELD_NAME_spider", "flat", "", false, false,
                                  &GlobalsStruct::spiderLogFieldNum};
constexpr DerivedField kSizeRange = {"FIELD_NAME_size range", "flat", "", false, false,
                                     &GlobalsStruct::sizeRangeLogFieldNum};
constexpr DerivedField kFileType = {"FIELD_NAME_file type", "flat", "", false, false,
                                    &GlobalsStruct::fileTypeLogFieldNum};
constexpr DerivedField kScreenDimensions = {"FIELD_NAME_screen dimensions", "flat", "", false,
                                            false, &GlobalsStruct::screenDimensionsLogFieldNum};
constexpr DerivedField kScreenDepth = {"FIELD_NAME_screen depth", "flat", "", false, false,
                                       &GlobalsStruct::screenDepthLogFieldNum};
constexpr DerivedField kWorm = {"FIELD_NAME_worm", "flat", "", false, false,
                                &GlobalsStruct::wormLogFieldNum};
constexpr DerivedField kLogFilename = {"FIELD_NAME_log filename", "flat", "", false, false,
                                       &GlobalsStruct::logFilenameLogFieldNum};
constexpr DerivedField kHourOfDay = {"FIELD_NAME_hour of day", "flat", "", false, true,
                                     &GlobalsStruct::hourOfDayLogFieldNum};
constexpr DerivedField kDayOfWeek = {"FIELD_NAME_day of week", "flat", "", false, true,
                                     &GlobalsStruct::dayOfWeekLogFieldNum};
constexpr DerivedField kWeekOfYear = {"FIELD_NAME_week of year", "integer", "", false, true,
                                      &GlobalsStruct::weekOfYearLogFieldNum};
constexpr DerivedField kDayOfYear = {"FIELD_NAME_day of year", "integer", "", false, true,
                                     &GlobalsStruct::dayOfYearLogFieldNum};

// Finds the log field of that name, or appends one, and defines it as a field
// of the given type that is not read from the line. -1 after a failure.
long DefineField_E(ThreadStruct& ts, const sstring& name, const char* type,
                   const char* dividers, bool leftToRight, bool caseSensitive) {
  long n = GetLogFieldNumFromFieldName_E(ts, name);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return -1; }
  if (n < 0 || static_cast<size_t>(n) >= ts.config->logFields.size()) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return -1;
  }
  ts.config->logFields[static_cast<size_t>(n)]->Set(name.c_str(), type, 0, 0, dividers,
                                                    leftToRight, false, caseSensitive, false);
  return n;
}

sstring FieldNameText_E(ThreadStruct& ts, const char* variable) {
  sstring name = GetLanguageModuleVariable_E(ts, variable);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return name;
}

// Defines the derived field from the source field (a log field number, or
// kDerivedFromLogFileName) and records its number.
void DefineDerivedField_E(ThreadStruct& ts, const DerivedField& derived, long source) {
  sstring name = FieldNameText_E(ts, derived.nameVariable);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  long n = DefineField_E(ts, name, derived.type, derived.dividers, derived.leftToRight,
                         derived.caseSensitive);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  LogFieldInfo* field = ts.config->logFields[static_cast<size_t>(n)];
  field->derivedFrom1 = source;
  field->derivedFrom2 = kNotDerived;
  ts.globals->*derived.number = n;
}

void DefineDerivedFields_E(ThreadStruct& ts, std::initializer_list<const DerivedField*> fields,
                           long source) {
  for (const DerivedField* derived : fields) {
    DefineDerivedField_E(ts, *derived, source);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  }
}

// The visitor id field, which is filled from the line's visitor information
// (not derived), unless the log format carries none.
void DefineVisitorIdField(ThreadStruct& ts) {
  if (!LogFormatSupportVisitorInfo(ts)) return;
  sstring name = GetLanguageModuleVariable_E(ts, "FIELD_NAME_visitor id");
  if (ts.errorFlag) return;
  DefineField_E(ts, name, "visitorid", "", false, false);
}

// With bandwidth counted, a profile without a size field gets one; it is
// never in the line (index 99999), so it reads as no value.
void DefineSizeField(ThreadStruct& ts) {
  if (!ts.config->count_bandwidth) return;
  long existing = GetExistingLogFieldNumFromFieldType_E(ts, "size");
  if (ts.errorFlag || existing != -1) return;
  long n = GetLogFieldNumFromFieldName_E(ts, "size");
  if (ts.errorFlag || n < 0 || static_cast<size_t>(n) >= ts.config->logFields.size()) return;
  ts.config->logFields[static_cast<size_t>(n)]->Set("size", "size", kMaxLogFieldPosition, 0, "",
                                                    false, false, false, false);
}

// Records field n by its type and defines the fields derived from it.
void RecordField_E(ThreadStruct& ts, long n, const sstring& referrerName) {
  GlobalsStruct& g = *ts.globals;
  LogFieldInfo* field = ts.config->logFields[static_cast<size_t>(n)];
  if (!field) return;
  int type = field->GetLogFieldType_E(ts);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  bool isUriQuery = field->name == "cs-uri-query";
  switch (type) {
    case kLogFieldTypePage: g.pageLogFieldNum = n; break;
    case kLogFieldTypeUrl:
      g.referrerLogFieldNum = n;
      if (field->name != referrerName) g.otherURLLogFieldNum = n;
      DefineDerivedFields_E(ts, {&kSearchPhrase, &kSearchEngine, &kReferrerDescription}, n);
      break;
    case kLogFieldTypeDateTime: g.dateTimeLogFieldNum = n; break;
    case kLogFieldTypeDate: g.dateLogFieldNum = n; break;
    case kLogFieldTypeTime: g.timeLogFieldNum = n; break;
    case kLogFieldTypeVisitorId: g.visitorIdLogFieldNum = n; break;
    case kLogFieldTypeResponse: g.responseLogFieldNum = n; break;
    case kLogFieldTypeHost:
      g.hostLogFieldNum = n;
      DefineDerivedFields_E(ts, {&kDomainDescription}, n);
      break;
    case kLogFieldTypeAgent:
      g.agentLogFieldNum = n;
      DefineDerivedFields_E(ts, {&kWebBrowser, &kOperatingSystem, &kSpider}, n);
      break;
    case kLogFieldTypeSize:
      g.sizeLogFieldNum = n;
      DefineDerivedFields_E(ts, {&kSizeRange}, n);
      break;
    default: break;
  }
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  if (isUriQuery) g.uriQueryLogFieldNum = n;
}

// The date/time field derived from separate date and time fields.
void DefineDerivedDateTimeField_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  sstring name = FieldNameText_E(ts, "FIELD_NAME_date/time");
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  long n = GetLogFieldNumFromFieldName_E(ts, name);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  if (n < 0 || static_cast<size_t>(n) >= ts.config->logFields.size()) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  g.dateTimeLogFieldNum = n;
  LogFieldInfo* field = ts.config->logFields[static_cast<size_t>(n)];
  int type = field->GetLogFieldType_E(ts);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  if (type != kLogFieldTypeDateTime) {
    field->Set(name.c_str(), "date/time", 0, 0, "", false, false, false, false);
  }
  if (g.dateLogFieldNum != -1) {
    field->derivedFrom1 = g.dateLogFieldNum;
    field->derivedFrom2 = g.timeLogFieldNum;
  } else {
    field->derivedFrom1 = g.timeLogFieldNum;
    field->derivedFrom2 = kNotDerived;
  }
}

}  // namespace

void SetupDerivedLogFields_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  g.ResetLogFieldNums();
  g.dateTimeIsDerived = false;

  // These two steps check nothing: a failure shows at the first check below.
  DefineVisitorIdField(ts);
  DefineSizeField(ts);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }

  sstring referrerName = FieldNameText_E(ts, "FIELD_NAME_referrer");
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  // The length is read at every step: the derived fields appended on the way
  // are visited too.
  for (size_t i = 0; i < ts.config->logFields.size(); i++) {
    RecordField_E(ts, static_cast<long>(i), referrerName);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  }

  if (g.pageLogFieldNum == -1) g.pageLogFieldNum = g.otherURLLogFieldNum;
  if (g.pageLogFieldNum != -1) {
    DefineDerivedFields_E(ts, {&kFileType, &kScreenDimensions, &kScreenDepth, &kWorm},
                          g.pageLogFieldNum);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  }

  g.dateTimeIsDerived =
      g.dateTimeLogFieldNum == -1 ||
      ts.config->logFields[static_cast<size_t>(g.dateTimeLogFieldNum)]->derivedFrom1 !=
          kNotDerived;

  if (!ts.config->logFields.empty()) {
    DefineDerivedFields_E(ts, {&kLogFilename}, kDerivedFromLogFileName);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  }

  if (g.dateLogFieldNum != -1 || g.timeLogFieldNum != -1) {
    DefineDerivedDateTimeField_E(ts);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  }

  if (g.dateTimeLogFieldNum == -1) return;
  DefineDerivedFields_E(ts, {&kHourOfDay, &kDayOfWeek, &kWeekOfYear, &kDayOfYear},
                        g.dateTimeLogFieldNum);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void SetupDatabaseFields_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  g.ResetDBFieldNums();
  g.sessionInfoAvailable = false;
  DatabaseInfo* info = g.databaseInfo;
  if (!info) return;

  // The well-known log fields in the order in which they claim a database
  // field: the first equal number decides (a field that is both page and
  // referrer is the page field).
  struct Link {
    long GlobalsStruct::*logField;
    long GlobalsStruct::*dbField;
  };
  static constexpr Link kLinks[] = {
      {&GlobalsStruct::pageLogFieldNum, &GlobalsStruct::pageDBFieldNum},
      {&GlobalsStruct::dateTimeLogFieldNum, &GlobalsStruct::dateTimeDBFieldNum},
      {&GlobalsStruct::hostLogFieldNum, &GlobalsStruct::hostDBFieldNum},
      {&GlobalsStruct::responseLogFieldNum, &GlobalsStruct::responseDBFieldNum},
      {&GlobalsStruct::visitorIdLogFieldNum, &GlobalsStruct::visitorIdDBFieldNum},
      {&GlobalsStruct::referrerLogFieldNum, &GlobalsStruct::referrerDBFieldNum},
      {&GlobalsStruct::agentLogFieldNum, &GlobalsStruct::agentDBFieldNum},
      {&GlobalsStruct::dayOfWeekLogFieldNum, &GlobalsStruct::dayOfWeekDBFieldNum},
      {&GlobalsStruct::searchPhraseLogFieldNum, &GlobalsStruct::searchPhraseDBFieldNum},
      {&GlobalsStruct::sizeRangeLogFieldNum, &GlobalsStruct::sizeRangeDBFieldNum},
      {&GlobalsStruct::dayOfYearLogFieldNum, &GlobalsStruct::dayOfYearDBFieldNum},
      {&GlobalsStruct::weekOfYearLogFieldNum, &GlobalsStruct::weekOfYearDBFieldNum},
      {&GlobalsStruct::domainDescriptionLogFieldNum, &GlobalsStruct::domainDescriptionDBFieldNum},
      {&GlobalsStruct::referrerDescriptionLogFieldNum,
       &GlobalsStruct::referrerDescriptionDBFieldNum},
      {&GlobalsStruct::operatingSystemLogFieldNum, &GlobalsStruct::operatingSystemDBFieldNum},
      {&GlobalsStruct::webBrowserLogFieldNum, &GlobalsStruct::webBrowserDBFieldNum},
      {&GlobalsStruct::hourOfDayLogFieldNum, &GlobalsStruct::hourOfDayDBFieldNum},
  };

  std::vector<DatabaseFieldInfo*>& fields = info->databaseFields;
  for (size_t f = 0; f < fields.size(); f++) {
    if (!fields[f]) continue;
    long logField = fields[f]->GetLogFieldNum_E(ts);
    // A failed lookup stays raised for the caller.
    if (ts.errorFlag) return;
    for (const Link& link : kLinks) {
      if (logField != -1 && logField == g.*link.logField) {
        g.*link.dbField = static_cast<long>(f);
        break;
      }
    }
  }
  DatabaseFieldInfo::ForceAllLogFieldNumRecompute(g);
  g.sessionInfoAvailable =
      g.dateTimeDBFieldNum != -1 && g.pageDBFieldNum != -1 && g.visitorIdDBFieldNum != -1;
}
