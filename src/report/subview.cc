#include "report/subview.h"

#include <algorithm>

#include "runtime/config_struct.h"
#include "logformat/field_lookups.h"
#include "logformat/log_field_info.h"
#include "report/report_state.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

const char* const subview_type[kNumSubviewKinds] = {
    "date_graph",
    "days_of_week_computed",
    "average_days_of_week",
    "hours_of_day_computed",
    "average_hours_of_day",
    "search_terms_computed",
    "sessions_summary",
    "sessions",
    "session_paths",
    "entry_pages",
    "exit_pages",
    "time_per_page",
    "overview",
    "calendar",
};

const char* const kSortKeys[11] = {
    "entries",
    "bandwidth",
    "page_views",
    "visitors",
    "chronologically",
    "alphabetically",
    "reverse_chronologically",
    "visitor_id",
    "duration",
    "total_time_spent",
    "average_time_spent",
};

namespace {

// Log field types whose tables may hide everything but the bottom level:
// page, url, date/time, host, hierarchical.
bool HasLevels(long logFieldType) {
  return logFieldType == 1 || logFieldType == 2 || logFieldType == 3 || logFieldType == 6 ||
         logFieldType == 12;
}

const char* const kMeasureSuffixes[4] = {"Column", "PercentColumn", "BarColumn", "PieChart"};

// The 57 view element names.
bool IsViewElementName(const sstring& text) {
  static const char* const kMeasures[] = {"Hits", "PageViews", "Bytes", "Sessions", "Visitors"};
  static const char* const kOthers[] = {"HitsBarGraph",
                                        "HitsCumulativeGraph",
                                        "HitsEquation",
                                        "PageViewsBarGraph",
                                        "PageViewsCumulativeGraph",
                                        "95thPercentileInfo",
                                        "BytesBarGraph",
                                        "BytesCumulativeGraph",
                                        "VisitorsBarGraph",
                                        "VisitorsCumulativeGraph",
                                        "TotalTimeColumn",
                                        "AverageTimeColumn",
                                        "DurationColumn",
                                        "StartTimeColumn",
                                        "EndTimeColumn",
                                        "VisitorIDColumn",
                                        "OnlyBottomLevelItems",
                                        "RowNumbers",
                                        "FilterCheckboxes",
                                        "ParenthesizedItems",
                                        "AveragesRow",
                                        "RemainderRow",
                                        "TotalsRow",
                                        "Weekdays",
                                        "DomainDescriptions",
                                        "MoreFewerAllLinks",
                                        "Instructions",
                                        "Hints",
                                        "FieldLimits",
                                        "ViewMenu",
                                        "ViewSidebar",
                                        "ViewTitle",
                                        "ShowHideMenus",
                                        "ShowHideScopeCheckbox",
                                        "InfoBar",
                                        "AllOverviewData",
                                        "SortMenu"};
  for (const char* other : kOthers) {
    if (text == other) return true;
  }
  for (const char* measure : kMeasures) {
    if (!text.startsWith(measure)) continue;
    sstring rest = text.substr(std::char_traits<char>::length(measure));
    for (const char* suffix : kMeasureSuffixes) {
      if (rest == suffix) return true;
    }
  }
  return false;
}

}  // namespace

long SpecialFieldNumber(ThreadStruct& ts, SpecialField field) {
  const GlobalsStruct& g = *ts.globals;
  switch (field) {
    case kSpecialPage: return g.fieldNums->pageDBFieldNum;
    case kSpecialHost: return g.fieldNums->hostDBFieldNum;
    case kSpecialDayOfWeek: return g.fieldNums->dayOfWeekDBFieldNum;
    case kSpecialHourOfDay: return g.fieldNums->hourOfDayDBFieldNum;
    case kSpecialWeekOfYear: return g.fieldNums->weekOfYearDBFieldNum;
    case kSpecialReferrer: return g.fieldNums->referrerDBFieldNum;
    case kSpecialDateTime: return g.fieldNums->dateTimeDBFieldNum;
    case kSpecialWebBrowser: return g.fieldNums->webBrowserDBFieldNum;
    case kSpecialOperatingSystem: return g.fieldNums->operatingSystemDBFieldNum;
    case kSpecialDomainDescription: return g.fieldNums->domainDescriptionDBFieldNum;
    case kSpecialReferrerDescription: return g.fieldNums->referrerDescriptionDBFieldNum;
    case kSpecialSearchPhrase: return g.fieldNums->searchPhraseDBFieldNum;
    case kNumSpecialFields: break;
  }
  return -1;
}

Subview::Subview(ThreadStruct& context) : ts(&context), type("overview") {
  SetDefaults(true, false);
}

Subview::Subview(ThreadStruct& context, const sstring& subviewType)
    : ts(&context), type(subviewType) {
  SetDefaults(true, false);
  filters = "inherit";
}

void Subview::AddApplicable(const char* element) { applicableElements.push_back(element); }

void Subview::AddVisible(const char* element) {
  sstring name(element);
  // An applicable element's own name needs no look at the labels.
  if (std::find(applicableElements.begin(), applicableElements.end(), name) ==
          applicableElements.end() &&
      !IsViewElementApplicable(name)) {
    return;
  }
  if (std::find(visibleElements.begin(), visibleElements.end(), name) != visibleElements.end()) {
    return;
  }
  visibleElements.push_back(name);
}

bool Subview::CountsBandwidth() const {
  return ts->config->count_bandwidth && ts->globals->fieldNums->sizeLogFieldNum != -1;
}

bool Subview::CountsVisitors() const {
  return ts->config->count_visitors && ts->globals->fieldNums->visitorIdDBFieldNum != -1;
}

void Subview::SetDefaults(bool setVisible, bool keepSettings) {
  ThreadStruct& t = *ts;
  const ConfigStruct& c = *t.config;
  GlobalsStruct& g = *t.globals;

  for (int k = 0; k < kNumSubviewKinds; k++) kindFlags_[k] = type == subview_type[k];
  sessionKind_ = kindFlags_[kSubviewSessionsSummary] || kindFlags_[kSubviewSessionPaths] ||
                 kindFlags_[kSubviewEntryPages] || kindFlags_[kSubviewExitPages] ||
                 kindFlags_[kSubviewTimePerPage] || kindFlags_[kSubviewSessions];
  isFieldSubview = false;
  dbFieldNum = -1;
  if (type.startsWith("field:")) {
    isFieldSubview = true;
    if (g.databaseInfo && NumDatabaseFields(g) > 0) {
      dbFieldNum = GetDBFieldNumFromFieldName_E(t, type.substr(6));
      if (t.errorFlag) {
        RegisterCatchErrorLocationF(t, __FILE__, __LINE__);
        return;
      }
    }
  }
  const bool dateGraph = kindFlags_[kSubviewDateGraph];
  const bool overview = kindFlags_[kSubviewOverview];
  const bool calendar = kindFlags_[kSubviewCalendar];
  const bool sessionsSummary = kindFlags_[kSubviewSessionsSummary];
  const bool sessionPaths = kindFlags_[kSubviewSessionPaths];
  const bool timePerPage = kindFlags_[kSubviewTimePerPage];
  const bool entryOrExit = kindFlags_[kSubviewEntryPages] || kindFlags_[kSubviewExitPages];
  hasTotalsRows = !(sessionsSummary || sessionPaths || dateGraph || overview || calendar);

  for (int f = 0; f < kNumSpecialFields; f++) {
    long number = SpecialFieldNumber(t, static_cast<SpecialField>(f));
    bool named = false;
    if (number != -1) {
      sstring label = TableViewLabel_E(t, number);
      if (t.errorFlag) {
        RegisterCatchErrorLocationF(t, __FILE__, __LINE__);
        return;
      }
      sstring fieldName = GetFieldNameFromDBFieldNum_E(t, number);
      if (t.errorFlag) {
        RegisterCatchErrorLocationF(t, __FILE__, __LINE__);
        return;
      }
      named = type == label ||
              (type.startsWith("field:") && type.view().substr(6) == fieldName.view());
    }
    specialFieldFlags_[f] = named;
  }

  // Applicable elements.
  const bool hitsCounted = c.count_hits;
  const bool pageViewsCounted = c.count_page_views;
  const bool bandwidthCounted = CountsBandwidth();
  const bool visitorsCounted = CountsVisitors();
  const bool plainTable = !(dateGraph || overview || calendar || sessionKind_);
  auto addMeasure = [this](const char* measure) {
    for (const char* suffix : kMeasureSuffixes) {
      applicableElements.push_back(sstring(measure) + suffix);
    }
  };
  applicableElements.clear();
  if (plainTable) {
    if (hitsCounted) addMeasure("Hits");
    if (pageViewsCounted) addMeasure("PageViews");
  }
  if (kindFlags_[kSubviewSessions]) addMeasure("PageViews");
  if (bandwidthCounted && plainTable) addMeasure("Bytes");
  if (entryOrExit || timePerPage) {
    AddApplicable("SessionsColumn");
    if (!timePerPage) {
      AddApplicable("SessionsPercentColumn");
      AddApplicable("SessionsBarColumn");
      AddApplicable("SessionsPieChart");
    }
  }
  if (visitorsCounted && plainTable && !kindFlags_[kSubviewSearchTermsComputed]) {
    addMeasure("Visitors");
  }
  if (dateGraph) {
    AddApplicable("OnlyBottomLevelItems");
    if (hitsCounted) {
      AddApplicable("HitsBarGraph");
      AddApplicable("HitsCumulativeGraph");
      AddApplicable("HitsEquation");
    }
    if (pageViewsCounted) {
      AddApplicable("PageViewsBarGraph");
      AddApplicable("PageViewsCumulativeGraph");
    }
    if (bandwidthCounted) {
      AddApplicable("95thPercentileInfo");
      AddApplicable("BytesBarGraph");
      AddApplicable("BytesCumulativeGraph");
    }
    if (visitorsCounted) {
      AddApplicable("VisitorsBarGraph");
      AddApplicable("VisitorsCumulativeGraph");
    }
  }
  if (timePerPage) {
    AddApplicable("TotalTimeColumn");
    AddApplicable("AverageTimeColumn");
  }
  if (kindFlags_[kSubviewSessions]) {
    AddApplicable("DurationColumn");
    AddApplicable("StartTimeColumn");
    AddApplicable("EndTimeColumn");
    AddApplicable("VisitorIDColumn");
  }
  if (!(dateGraph || sessionPaths || overview || calendar)) AddApplicable("RowNumbers");
  if (isFieldSubview) {
    AddApplicable("FilterCheckboxes");
    AddApplicable("ParenthesizedItems");
  }
  if (!(dateGraph || kindFlags_[kSubviewAverageDaysOfWeek] ||
        kindFlags_[kSubviewAverageHoursOfDay] || sessionsSummary || sessionPaths || overview ||
        calendar)) {
    AddApplicable("AveragesRow");
    if (dbFieldNum != -1) {
      LogFieldInfo* log = GetLogFieldInfoFromDBFieldNum_E(t, dbFieldNum);
      if (t.errorFlag) {
        RegisterCatchErrorLocationF(t, __FILE__, __LINE__);
        return;
      }
      if (log) {
        int logType = log->GetLogFieldType_E(t);
        if (t.errorFlag) {
          RegisterCatchErrorLocationF(t, __FILE__, __LINE__);
          return;
        }
        if (HasLevels(logType)) AddApplicable("OnlyBottomLevelItems");
      }
    }
  }
  if (hasTotalsRows) {
    AddApplicable("RemainderRow");
    AddApplicable("TotalsRow");
  }
  if (specialFieldFlags_[kSpecialDateTime]) AddApplicable("Weekdays");
  if (specialFieldFlags_[kSpecialHost]) AddApplicable("DomainDescriptions");
  for (const char* always : {"Instructions", "Hints", "FieldLimits", "ViewMenu", "ViewSidebar",
                             "ViewTitle", "ShowHideMenus", "ShowHideScopeCheckbox", "InfoBar"}) {
    AddApplicable(always);
  }
  if (overview) {
    AddApplicable("AllOverviewData");
  } else {
    if (!sessionPaths && !calendar) AddApplicable("SortMenu");
    if (!calendar && !sessionsSummary && !dateGraph) AddApplicable("MoreFewerAllLinks");
  }

  if (!setVisible) return;

  if (!keepSettings) {
    expanded = 0;
    name = "Untitled";
    filters = "nofilters";
    show = true;
    showOffline = !sessionPaths;
    if (timePerPage) {
      sortBy = "total_time_spent";
    } else if (kindFlags_[kSubviewDaysOfWeekComputed] || kindFlags_[kSubviewAverageDaysOfWeek] ||
               kindFlags_[kSubviewHoursOfDayComputed] || kindFlags_[kSubviewAverageHoursOfDay] ||
               dateGraph || specialFieldFlags_[kSpecialDayOfWeek] ||
               specialFieldFlags_[kSpecialHourOfDay] || specialFieldFlags_[kSpecialWeekOfYear]) {
      sortBy = "chronologically";
    } else {
      sortBy = pageViewsCounted ? "page_views" : "entries";
    }
  }

  visibleElements.clear();
  AddVisible("ViewSidebar");
  if (!(dateGraph || timePerPage || overview || entryOrExit || sessionPaths)) {
    if (pageViewsCounted) {
      AddVisible("PageViewsColumn");
      AddVisible("PageViewsBarColumn");
      AddVisible("PageViewsPieChart");
    } else if (hitsCounted) {
      AddVisible("HitsColumn");
      AddVisible("HitsBarColumn");
      AddVisible("HitsPieChart");
    }
  }
  if (bandwidthCounted && !(dateGraph || timePerPage || overview || entryOrExit)) {
    AddVisible("BytesColumn");
    AddVisible("BytesPieChart");
  }
  if (entryOrExit || timePerPage) AddVisible("SessionsColumn");
  if (visitorsCounted && !(dateGraph || overview || sessionsSummary || sessionPaths || calendar)) {
    AddVisible("VisitorsColumn");
  }
  if (dateGraph) {
    if (hitsCounted) {
      AddVisible("HitsBarGraph");
      AddVisible("HitsCumulativeGraph");
      AddVisible("HitsEquation");
    } else if (pageViewsCounted) {
      AddVisible("PageViewsBarGraph");
      AddVisible("PageViewsCumulativeGraph");
    }
    AddVisible("BytesBarGraph");
    AddVisible("VisitorsBarGraph");
  }
  if (timePerPage) {
    AddVisible("TotalTimeColumn");
    AddVisible("AverageTimeColumn");
  }
  if (kindFlags_[kSubviewSessions]) {
    AddVisible("VisitorIDColumn");
    AddVisible("DurationColumn");
  }
  if (dateGraph) {
    AddVisible("OnlyBottomLevelItems");
  } else {
    if (!sessionPaths && !overview) AddVisible("RowNumbers");
    if (!(kindFlags_[kSubviewAverageDaysOfWeek] || kindFlags_[kSubviewAverageHoursOfDay] ||
          sessionsSummary || sessionPaths) &&
        (specialFieldFlags_[kSpecialDayOfWeek] || specialFieldFlags_[kSpecialHourOfDay] ||
         specialFieldFlags_[kSpecialWeekOfYear] || specialFieldFlags_[kSpecialDateTime])) {
      AddVisible("AveragesRow");
    }
  }
  if (specialFieldFlags_[kSpecialDateTime]) AddVisible("Weekdays");
  if (specialFieldFlags_[kSpecialHost]) AddVisible("DomainDescriptions");
  if (hasTotalsRows) {
    AddVisible("RemainderRow");
    AddVisible("TotalsRow");
    AddVisible("MoreFewerAllLinks");
  }
  for (const char* always : {"Instructions", "Hints", "FieldLimits", "ShowHideMenus", "InfoBar"}) {
    AddVisible(always);
  }
  if (!overview && !sessionPaths) AddVisible("SortMenu");
  if (sessionPaths) AddVisible("MoreFewerAllLinks");

  // Row limits: the first matching rule.
  auto special = [this](SpecialField f) { return specialFieldFlags_[f]; };
  if (special(kSpecialHourOfDay) || kindFlags_[kSubviewHoursOfDayComputed] ||
      kindFlags_[kSubviewAverageHoursOfDay]) {
    maxTableRows = maxTableRowsOffline = 24;
  } else if (special(kSpecialWeekOfYear)) {
    maxTableRows = maxTableRowsOffline = 52;
  } else if (special(kSpecialDayOfWeek) || kindFlags_[kSubviewDaysOfWeekComputed] ||
             kindFlags_[kSubviewAverageDaysOfWeek]) {
    maxTableRows = maxTableRowsOffline = 7;
  } else if (special(kSpecialPage)) {
    maxTableRows = maxTableRowsOffline = 10;
  } else if (special(kSpecialHost) || special(kSpecialReferrer)) {
    maxTableRows = 10;
    maxTableRowsOffline = 30;
  } else if (special(kSpecialWebBrowser) || special(kSpecialOperatingSystem)) {
    maxTableRows = maxTableRowsOffline = 10;
  } else if (special(kSpecialSearchPhrase) || kindFlags_[kSubviewSearchTermsComputed] ||
             special(kSpecialDomainDescription) || special(kSpecialReferrerDescription)) {
    maxTableRows = 10;
    maxTableRowsOffline = 50;
  } else if (sessionPaths) {
    maxTableRows = maxTableRowsOffline = 10;
  } else {
    maxTableRows = 10;
    maxTableRowsOffline = 20;
  }
  maxDepthOffline = calendar ? 1 : 0;
}

sstring Subview::ViewElementFromLabel(const sstring& text) const {
  if (std::find(applicableElements.begin(), applicableElements.end(), text) !=
      applicableElements.end()) {
    return text;
  }
  // An element name is never the label of another element; only other texts
  // are compared with the labels.
  if (IsViewElementName(text)) return text;
  for (const sstring& element : applicableElements) {
    sstring label = ProcessDocPage_E(*ts, sstring("{VIEW_ELEMENTS_") + element + "}");
    if (ts->errorFlag) {
      // A label that does not expand names no element.
      ResetErrorStream(*ts);
      continue;
    }
    if (label == text) return element;
  }
  return text;
}

bool Subview::IsViewElementApplicable(const sstring& element) const {
  sstring m = ViewElementFromLabel(element);
  return std::find(applicableElements.begin(), applicableElements.end(), m) !=
         applicableElements.end();
}

bool Subview::IsViewElementVisible(const sstring& element) const {
  sstring m = ViewElementFromLabel(element);
  if (std::find(applicableElements.begin(), applicableElements.end(), m) ==
      applicableElements.end()) {
    return false;
  }
  return std::find(visibleElements.begin(), visibleElements.end(), m) != visibleElements.end();
}

void Subview::SetViewElementVisibility(const sstring& element, bool visible) {
  sstring m = ViewElementFromLabel(element);
  auto at = std::find(visibleElements.begin(), visibleElements.end(), m);
  if (at != visibleElements.end() && !visible) {
    visibleElements.erase(at);
  } else if (at == visibleElements.end() && visible) {
    visibleElements.push_back(m);
  }
}

void Subview::Normalize() {
  for (const char* key : kSortKeys) {
    sstring label = sstring("{SORT_BY_") + key + "}";
    label.ConvertToUppercase();
    const char* expanded = ProcessDocPage_E(*ts, label);
    if (ts->errorFlag) {
      ResetErrorStream(*ts);
      continue;
    }
    if (sortBy == expanded) {
      sortBy = key;
      return;
    }
  }
}

long Subview::DBFieldRequired() const {
  if (dbFieldNum != -1) return dbFieldNum;
  const GlobalsStruct& g = *ts->globals;
  if (kindFlags_[kSubviewSearchTermsComputed]) return g.fieldNums->referrerDBFieldNum;
  if (kindFlags_[kSubviewDaysOfWeekComputed] || kindFlags_[kSubviewAverageDaysOfWeek] ||
      kindFlags_[kSubviewHoursOfDayComputed] || kindFlags_[kSubviewAverageHoursOfDay] ||
      kindFlags_[kSubviewDateGraph]) {
    return g.fieldNums->dateTimeDBFieldNum;
  }
  return -1;
}

long Subview::GetMaxTableRows() const {
  return ts->globals->livePages ? maxTableRows : maxTableRowsOffline;
}

namespace {
// The memo of the innermost live ViewLabelMemoScope of this thread.
thread_local ViewLabelMemoScope* activeLabelMemo = nullptr;
}  // namespace

ViewLabelMemoScope::ViewLabelMemoScope(ThreadStruct& t) : ts(t), previous_(activeLabelMemo) {
  activeLabelMemo = this;
}

ViewLabelMemoScope::~ViewLabelMemoScope() { activeLabelMemo = previous_; }

sstring TableViewLabel_E(ThreadStruct& ts, long dbField) {
  if (dbField == -1) return sstring();
  ViewLabelMemoScope* memo = activeLabelMemo && &activeLabelMemo->ts == &ts ? activeLabelMemo
                                                                            : nullptr;
  if (memo) {
    auto known = memo->labels.find(dbField);
    if (known != memo->labels.end()) {
      if (!known->second.field.empty()) {
        SetLanguageModuleLiteralVariable_E(ts, "FIELD", known->second.field);
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return sstring();
        }
      }
      return known->second.label;
    }
  }
  sstring name = GetFieldNameFromDBFieldNum_E(ts, dbField);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  sstring variable = sstring("VIEW_LABEL_FOR_FIELD_") + name;
  bool defined = VariableDefined_E(ts, variable);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  const char* label;
  if (defined) {
    label = ProcessDocPage_E(ts, sstring("{") + variable + "}");
  } else {
    SetLanguageModuleLiteralVariable_E(ts, "FIELD", name);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
    label = ProcessDocPage_E(ts, "{VIEW_LABEL_FOR_GENERIC_FIELD}");
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  if (memo) memo->labels[dbField] = {sstring(label), defined ? sstring() : name};
  return sstring(label);
}

Subview* GetSubview(ThreadStruct& ts) {
  ReportState& report = Report(ts);
  if (report.currentSubview) return report.currentSubview;
  RaiseInternalError(ts, __FILE__, __LINE__);
  if (!report.fallbackSubview) report.fallbackSubview = std::make_unique<Subview>(ts);
  return report.fallbackSubview.get();
}
