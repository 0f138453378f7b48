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
#include "runtime/well_known_fields.h"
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
  long WellKnownFieldNumbers::*number;
};

constexpr DerivedField kSearchPhrase = {"FIELD_NAME_search phrase",
                                        "flat",
                                        "",
                                        false,
                                        false,
                                        &WellKnownFieldNumbers::searchPhraseLogFieldNum};
constexpr DerivedField kSearchEngine = {"FIELD_NAME_search engine",
                                        "flat",
                                        "",
                                        false,
                                        false,
                                        &WellKnownFieldNumbers::searchEngineLogFieldNum};
constexpr DerivedField kReferrerDescription = {
    "FIELD_NAME_referrer description",
    "flat",
    "",
    false,
    false,
    &WellKnownFieldNumbers::referrerDescriptionLogFieldNum};
constexpr DerivedField kDomainDescription = {"FIELD_NAME_domain description",
                                             "flat",
                                             "",
                                             false,
                                             false,
                                             &WellKnownFieldNumbers::domainDescriptionLogFieldNum};
constexpr DerivedField kWebBrowser = {"FIELD_NAME_web browser",
                                      "hierarchical",
                                      "/.",
                                      true,
                                      false,
                                      &WellKnownFieldNumbers::webBrowserLogFieldNum};
constexpr DerivedField kOperatingSystem = {"FIELD_NAME_operating system",
                                           "flat",
                                           "",
                                           false,
                                           false,
                                           &WellKnownFieldNumbers::operatingSystemLogFieldNum};
constexpr DerivedField kSpider = {
    "FIELD_NAME_spider", "flat", "", false, false, &WellKnownFieldNumbers::spiderLogFieldNum};
constexpr DerivedField kSizeRange = {"FIELD_NAME_size range",
                                     "flat",
                                     "",
                                     false,
                                     false,
                                     &WellKnownFieldNumbers::sizeRangeLogFieldNum};
constexpr DerivedField kFileType = {
    "FIELD_NAME_file type", "flat", "", false, false, &WellKnownFieldNumbers::fileTypeLogFieldNum};
constexpr DerivedField kScreenDimensions = {"FIELD_NAME_screen dimensions",
                                            "flat",
                                            "",
                                            false,
                                            false,
                                            &WellKnownFieldNumbers::screenDimensionsLogFieldNum};
constexpr DerivedField kScreenDepth = {"FIELD_NAME_screen depth",
                                       "flat",
                                       "",
                                       false,
                                       false,
                                       &WellKnownFieldNumbers::screenDepthLogFieldNum};
constexpr DerivedField kWorm = {
    "FIELD_NAME_worm", "flat", "", false, false, &WellKnownFieldNumbers::wormLogFieldNum};
constexpr DerivedField kLogFilename = {"FIELD_NAME_log filename",
                                       "flat",
                                       "",
                                       false,
                                       false,
                                       &WellKnownFieldNumbers::logFilenameLogFieldNum};
constexpr DerivedField kHourOfDay = {"FIELD_NAME_hour of day",
                                     "flat",
                                     "",
                                     false,
                                     true,
                                     &WellKnownFieldNumbers::hourOfDayLogFieldNum};
constexpr DerivedField kDayOfWeek = {"FIELD_NAME_day of week",
                                     "flat",
                                     "",
                                     false,
                                     true,
                                     &WellKnownFieldNumbers::dayOfWeekLogFieldNum};
constexpr DerivedField kWeekOfYear = {"FIELD_NAME_week of year",
                                      "integer",
                                      "",
                                      false,
                                      true,
                                      &WellKnownFieldNumbers::weekOfYearLogFieldNum};
constexpr DerivedField kDayOfYear = {"FIELD_NAME_day of year",
                                     "integer",
                                     "",
                                     false,
                                     true,
                                     &WellKnownFieldNumbers::dayOfYearLogFieldNum};

// Finds the log field of that name, or appends one, and defines it as a field
// of the given type that is not read from the line. -1 after a failure.
long DefineField_E(ThreadStruct& ts, const sstring& name, const char* type, const char* dividers,
                   bool leftToRight, bool caseSensitive) {
  long n = GetLogFieldNumFromFieldName_E(ts, name);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return -1;
  }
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
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  long n = DefineField_E(ts, name, derived.type, derived.dividers, derived.leftToRight,
                         derived.caseSensitive);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  LogFieldInfo* field = ts.config->logFields[static_cast<size_t>(n)];
  field->derivedFrom1 = source;
  field->derivedFrom2 = kNotDerived;
  NoteLogFieldDerivationsChanged();
  (*ts.globals->fieldNums).*derived.number = n;
  NoteWellKnownFieldNumbersChanged();
}

void DefineDerivedFields_E(ThreadStruct& ts, std::initializer_list<const DerivedField*> fields,
                           long source) {
  for (const DerivedField* derived : fields) {
    DefineDerivedField_E(ts, *derived, source);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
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
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  bool isUriQuery = field->name == "cs-uri-query";
  switch (type) {
    case kLogFieldTypePage: g.fieldNums->pageLogFieldNum = n; break;
    case kLogFieldTypeUrl:
      g.fieldNums->referrerLogFieldNum = n;
      if (field->name != referrerName) g.fieldNums->otherURLLogFieldNum = n;
      DefineDerivedFields_E(ts, {&kSearchPhrase, &kSearchEngine, &kReferrerDescription}, n);
      break;
    case kLogFieldTypeDateTime: g.fieldNums->dateTimeLogFieldNum = n; break;
    case kLogFieldTypeDate: g.fieldNums->dateLogFieldNum = n; break;
    case kLogFieldTypeTime: g.fieldNums->timeLogFieldNum = n; break;
    case kLogFieldTypeVisitorId: g.fieldNums->visitorIdLogFieldNum = n; break;
    case kLogFieldTypeResponse: g.fieldNums->responseLogFieldNum = n; break;
    case kLogFieldTypeHost:
      g.fieldNums->hostLogFieldNum = n;
      DefineDerivedFields_E(ts, {&kDomainDescription}, n);
      break;
    case kLogFieldTypeAgent:
      g.fieldNums->agentLogFieldNum = n;
      DefineDerivedFields_E(ts, {&kWebBrowser, &kOperatingSystem, &kSpider}, n);
      break;
    case kLogFieldTypeSize:
      g.fieldNums->sizeLogFieldNum = n;
      DefineDerivedFields_E(ts, {&kSizeRange}, n);
      break;
    default: break;
  }
  NoteWellKnownFieldNumbersChanged();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (isUriQuery) g.fieldNums->uriQueryLogFieldNum = n;
  NoteWellKnownFieldNumbersChanged();
}

// The date/time field derived from separate date and time fields.
void DefineDerivedDateTimeField_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  sstring name = FieldNameText_E(ts, "FIELD_NAME_date/time");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  long n = GetLogFieldNumFromFieldName_E(ts, name);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (n < 0 || static_cast<size_t>(n) >= ts.config->logFields.size()) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  g.fieldNums->dateTimeLogFieldNum = n;
  NoteWellKnownFieldNumbersChanged();
  LogFieldInfo* field = ts.config->logFields[static_cast<size_t>(n)];
  int type = field->GetLogFieldType_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (type != kLogFieldTypeDateTime) {
    field->Set(name.c_str(), "date/time", 0, 0, "", false, false, false, false);
  }
  if (g.fieldNums->dateLogFieldNum != -1) {
    field->derivedFrom1 = g.fieldNums->dateLogFieldNum;
    field->derivedFrom2 = g.fieldNums->timeLogFieldNum;
  } else {
    field->derivedFrom1 = g.fieldNums->timeLogFieldNum;
    field->derivedFrom2 = kNotDerived;
  }
  NoteLogFieldDerivationsChanged();
}

}  // namespace

void SetupDerivedLogFields_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  g.ResetLogFieldNums();
  g.dateTimeIsDerived = false;

  // These two steps check nothing: a failure shows at the first check below.
  DefineVisitorIdField(ts);
  DefineSizeField(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  sstring referrerName = FieldNameText_E(ts, "FIELD_NAME_referrer");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The length is read at every step: the derived fields appended on the way
  // are visited too.
  for (size_t i = 0; i < ts.config->logFields.size(); i++) {
    RecordField_E(ts, static_cast<long>(i), referrerName);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  if (g.fieldNums->pageLogFieldNum == -1) {
    g.fieldNums->pageLogFieldNum = g.fieldNums->otherURLLogFieldNum;
    NoteWellKnownFieldNumbersChanged();
  }
  if (g.fieldNums->pageLogFieldNum != -1) {
    DefineDerivedFields_E(ts, {&kFileType, &kScreenDimensions, &kScreenDepth, &kWorm},
                          g.fieldNums->pageLogFieldNum);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  g.dateTimeIsDerived =
      g.fieldNums->dateTimeLogFieldNum == -1 ||
      ts.config->logFields[static_cast<size_t>(g.fieldNums->dateTimeLogFieldNum)]->derivedFrom1 !=
          kNotDerived;

  if (!ts.config->logFields.empty()) {
    DefineDerivedFields_E(ts, {&kLogFilename}, kDerivedFromLogFileName);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  if (g.fieldNums->dateLogFieldNum != -1 || g.fieldNums->timeLogFieldNum != -1) {
    DefineDerivedDateTimeField_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  if (g.fieldNums->dateTimeLogFieldNum == -1) return;
  DefineDerivedFields_E(ts, {&kHourOfDay, &kDayOfWeek, &kWeekOfYear, &kDayOfYear},
                        g.fieldNums->dateTimeLogFieldNum);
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
    long WellKnownFieldNumbers::*logField;
    long WellKnownFieldNumbers::*dbField;
  };
  static constexpr Link kLinks[] = {
      {&WellKnownFieldNumbers::pageLogFieldNum, &WellKnownFieldNumbers::pageDBFieldNum},
      {&WellKnownFieldNumbers::dateTimeLogFieldNum, &WellKnownFieldNumbers::dateTimeDBFieldNum},
      {&WellKnownFieldNumbers::hostLogFieldNum, &WellKnownFieldNumbers::hostDBFieldNum},
      {&WellKnownFieldNumbers::responseLogFieldNum, &WellKnownFieldNumbers::responseDBFieldNum},
      {&WellKnownFieldNumbers::visitorIdLogFieldNum, &WellKnownFieldNumbers::visitorIdDBFieldNum},
      {&WellKnownFieldNumbers::referrerLogFieldNum, &WellKnownFieldNumbers::referrerDBFieldNum},
      {&WellKnownFieldNumbers::agentLogFieldNum, &WellKnownFieldNumbers::agentDBFieldNum},
      {&WellKnownFieldNumbers::dayOfWeekLogFieldNum, &WellKnownFieldNumbers::dayOfWeekDBFieldNum},
      {&WellKnownFieldNumbers::searchPhraseLogFieldNum,
       &WellKnownFieldNumbers::searchPhraseDBFieldNum},
      {&WellKnownFieldNumbers::sizeRangeLogFieldNum, &WellKnownFieldNumbers::sizeRangeDBFieldNum},
      {&WellKnownFieldNumbers::dayOfYearLogFieldNum, &WellKnownFieldNumbers::dayOfYearDBFieldNum},
      {&WellKnownFieldNumbers::weekOfYearLogFieldNum,
       &WellKnownFieldNumbers::weekOfYearDBFieldNum},
      {&WellKnownFieldNumbers::domainDescriptionLogFieldNum,
       &WellKnownFieldNumbers::domainDescriptionDBFieldNum},
      {&WellKnownFieldNumbers::referrerDescriptionLogFieldNum,
       &WellKnownFieldNumbers::referrerDescriptionDBFieldNum},
      {&WellKnownFieldNumbers::operatingSystemLogFieldNum,
       &WellKnownFieldNumbers::operatingSystemDBFieldNum},
      {&WellKnownFieldNumbers::webBrowserLogFieldNum,
       &WellKnownFieldNumbers::webBrowserDBFieldNum},
      {&WellKnownFieldNumbers::hourOfDayLogFieldNum, &WellKnownFieldNumbers::hourOfDayDBFieldNum},
  };

  std::vector<DatabaseFieldInfo*>& fields = info->databaseFields;
  WellKnownFieldNumbers& known = *g.fieldNums;
  for (size_t f = 0; f < fields.size(); f++) {
    if (!fields[f]) continue;
    long logField = fields[f]->GetLogFieldNum_E(ts);
    // A failed lookup stays raised for the caller.
    if (ts.errorFlag) return;
    for (const Link& link : kLinks) {
      if (logField != -1 && logField == known.*link.logField) {
        known.*link.dbField = static_cast<long>(f);
        NoteWellKnownFieldNumbersChanged();
        break;
      }
    }
  }
  DatabaseFieldInfo::ForceAllLogFieldNumRecompute(g);
  g.sessionInfoAvailable = g.fieldNums->dateTimeDBFieldNum != -1 &&
                           g.fieldNums->pageDBFieldNum != -1 &&
                           g.fieldNums->visitorIdDBFieldNum != -1;
}
