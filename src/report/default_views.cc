// The default view list of a profile (SetViewDefaults_E, view.h).
#include <memory>

#include "runtime/config_struct.h"
#include "logformat/field_lookups.h"
#include "config/post_config_setup.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "report/report_hooks.h"
#include "report/subview.h"
#include "report/view.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/template_expansion.h"
#include "runtime/well_known_fields.h"

namespace {

constexpr long kTopPages = -98765;
constexpr long kBrokenLinks = -98764;
constexpr long kTopDays = -98766;

// The two conditions of the default views, worked out once per build.
struct DefaultViewConditions {
  bool brokenLinks = false;
  bool sessions = false;
};

DefaultViewConditions Conditions(ThreadStruct& ts) {
  const GlobalsStruct& g = *ts.globals;
  DefaultViewConditions result;
  result.brokenLinks = g.fieldNums->pageDBFieldNum != -1 &&
                       g.fieldNums->responseDBFieldNum != -1 &&
                       IsXreffed(ts, g.fieldNums->pageDBFieldNum, g.fieldNums->responseDBFieldNum);
  result.sessions = ts.config->track_session_information && ReportCGIVar(ts, "tsi") != "f" &&
                    g.fieldNums->dateTimeDBFieldNum != -1 && g.fieldNums->pageDBFieldNum != -1 &&
                    g.fieldNums->visitorIdDBFieldNum != -1;
  return result;
}

sstring Expansion(ThreadStruct& ts, const char* text) {
  const char* expanded = ProcessDocPage_E(ts, text);
  CATCH_AND_RETURN(sstring());
  return sstring(expanded);
}

sstring FieldTypeOf(ThreadStruct& ts, long field) {
  sstring name = GetFieldNameFromDBFieldNum_E(ts, field);
  CATCH_AND_RETURN(sstring());
  return sstring("field:") + name;
}

// The filters of the broken-links tables: the response field limited to 404.
sstring BrokenLinksFilters(ThreadStruct& ts) {
  sstring response = GetFieldNameFromDBFieldNum_E(ts, ts.globals->fieldNums->responseDBFieldNum);
  CATCH_AND_RETURN(sstring());
  return sstring("incremental,singlefilter:") + response + ":404";
}

// Appends a named subview of type to view with the summary's element choices.
void AddSummarySubview_E(ThreadStruct& ts, View& view, const sstring& name, const sstring& type,
                         long field) {
  if (name.empty()) return;
  auto subview = std::make_unique<Subview>(ts, type);
  CATCH_AND_RETURN();
  subview->name = name;
  for (const char* hidden : {"HitsPieChart", "PageViewsPieChart", "BytesPieChart",
                             "MoreFewerAllLinks", "RemainderRow", "TotalsRow", "Instructions"}) {
    subview->SetViewElementVisibility(hidden, false);
  }
  subview->SetViewElementVisibility("FieldLimits", true);
  for (const char* hidden : {"ViewMenu", "SortMenu", "HitsEquation"}) {
    subview->SetViewElementVisibility(hidden, false);
  }
  const GlobalsStruct& g = *ts.globals;
  if (field == -1 ||
      (field != g.fieldNums->hourOfDayDBFieldNum && field != g.fieldNums->weekOfYearDBFieldNum)) {
    subview->maxTableRows = 10;
  }
  view.subviews->push_back(subview.release());
}

// The field's label for a summary subview (empty: no subview).
sstring SummaryLabel(ThreadStruct& ts, long field) {
  if (field == ts.globals->fieldNums->pageDBFieldNum)
    return Expansion(ts, "{VIEW_LABEL_FOR_FIELD_page}");
  return TableViewLabel_E(ts, field);
}

void AddSingleViewSummary_E(ThreadStruct& ts, const DefaultViewConditions& conditions) {
  const GlobalsStruct& g = *ts.globals;
  auto summary = std::make_unique<View>(ts);
  summary->name = GetLanguageModuleVariable_E(ts, "TOP_TEN_LISTS_VIEW_NAME");
  CATCH_AND_RETURN();
  View& view = *summary;
  ProfileViews(ts).push_back(summary.release());

  long fields = NumDatabaseFields(*ts.globals);
  static const char* const kSessionHeadings[] = {"ENTRY_PAGES_HEADING", "EXIT_PAGES_HEADING",
                                                 "TIME_PER_PAGE_HEADING", "SESSIONS_HEADING"};
  static const char* const kSessionTypes[] = {"entry_pages", "exit_pages", "time_per_page",
                                              "sessions"};
  for (long i = -1; i <= fields + 3; i++) {
    if (i == g.fieldNums->visitorIdDBFieldNum && i != -1) continue;
    if (i == -1) {
      if (g.fieldNums->dateTimeDBFieldNum == -1) continue;
      sstring name = GetLanguageModuleVariable_E(ts, "SUBVIEW_TYPE_date_graph");
      CATCH_AND_RETURN();
      AddSummarySubview_E(ts, view, name, "date_graph", -1);
      CATCH_AND_RETURN();
    } else if (i >= fields) {
      if (!conditions.sessions) continue;
      sstring name = GetLanguageModuleVariable_E(ts, kSessionHeadings[i - fields]);
      CATCH_AND_RETURN();
      AddSummarySubview_E(ts, view, name, kSessionTypes[i - fields], -1);
      CATCH_AND_RETURN();
    } else if (i == g.fieldNums->pageDBFieldNum) {
      sstring type = FieldTypeOf(ts, i);
      CATCH_AND_RETURN();
      sstring topPages = Expansion(ts, "{TOP_PAGES_HEADING}");
      CATCH_AND_RETURN();
      size_t before = view.subviews->size();
      AddSummarySubview_E(ts, view, topPages, type, i);
      CATCH_AND_RETURN();
      if (view.subviews->size() > before) {
        view.subviews->back()->SetViewElementVisibility("OnlyBottomLevelItems", true);
      }
      sstring table = SummaryLabel(ts, i);
      CATCH_AND_RETURN();
      AddSummarySubview_E(ts, view, table, type, i);
      CATCH_AND_RETURN();
      if (conditions.brokenLinks) {
        sstring name = GetLanguageModuleVariable_E(ts, "BROKEN_LINKS_HEADING");
        CATCH_AND_RETURN();
        before = view.subviews->size();
        AddSummarySubview_E(ts, view, name, type, i);
        CATCH_AND_RETURN();
        if (view.subviews->size() > before) {
          Subview& broken = *view.subviews->back();
          broken.SetViewElementVisibility("OnlyBottomLevelItems", true);
          broken.filters = BrokenLinksFilters(ts);
          CATCH_AND_RETURN();
          broken.SetViewElementVisibility("FieldLimits", true);
        }
      }
    } else if (i == g.fieldNums->dateTimeDBFieldNum) {
      sstring type = FieldTypeOf(ts, i);
      CATCH_AND_RETURN();
      sstring name = GetLanguageModuleVariable_E(ts, "TOP_DAYS_HEADING");
      CATCH_AND_RETURN();
      size_t before = view.subviews->size();
      AddSummarySubview_E(ts, view, name, type, i);
      CATCH_AND_RETURN();
      if (view.subviews->size() > before) {
        view.subviews->back()->SetViewElementVisibility("OnlyBottomLevelItems", true);
      }
    } else {
      sstring type = FieldTypeOf(ts, i);
      CATCH_AND_RETURN();
      sstring name = SummaryLabel(ts, i);
      CATCH_AND_RETURN();
      AddSummarySubview_E(ts, view, name, type, i);
      CATCH_AND_RETURN();
    }
  }
}

}  // namespace

void AddDefaultView_E(ThreadStruct& ts, long typeIndex, long fieldOrCode) {
  const GlobalsStruct& g = *ts.globals;
  if (fieldOrCode == kBrokenLinks && !Conditions(ts).brokenLinks) return;
  sstring name;
  sstring type;
  if (fieldOrCode == -1) {
    if (typeIndex < 0 || typeIndex >= kNumSubviewKinds) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    type = subview_type[typeIndex];
    name = Expansion(ts, (sstring("{SUBVIEW_TYPE_") + type + "}").c_str());
    CATCH_AND_RETURN();
  } else if (fieldOrCode == kTopPages) {
    name = Expansion(ts, "{TOP_PAGES_HEADING}");
    CATCH_AND_RETURN();
    type = FieldTypeOf(ts, g.fieldNums->pageDBFieldNum);
  } else if (fieldOrCode == kTopDays) {
    name = GetLanguageModuleVariable_E(ts, "TOP_DAYS_HEADING");
    CATCH_AND_RETURN();
    type = FieldTypeOf(ts, g.fieldNums->dateTimeDBFieldNum);
  } else if (fieldOrCode == kBrokenLinks) {
    name = GetLanguageModuleVariable_E(ts, "BROKEN_LINKS_HEADING");
    CATCH_AND_RETURN();
    type = FieldTypeOf(ts, g.fieldNums->pageDBFieldNum);
  } else if (fieldOrCode == g.fieldNums->pageDBFieldNum) {
    name = Expansion(ts, "{VIEW_LABEL_FOR_FIELD_page}");
    CATCH_AND_RETURN();
    type = FieldTypeOf(ts, fieldOrCode);
  } else {
    name = TableViewLabel_E(ts, fieldOrCode);
    CATCH_AND_RETURN();
    type = FieldTypeOf(ts, fieldOrCode);
  }
  CATCH_AND_RETURN();

  auto view = std::make_unique<View>(ts);
  view->name = name;
  auto subview = std::make_unique<Subview>(ts, type);
  CATCH_AND_RETURN();
  subview->name = name;
  if (fieldOrCode == kTopPages || fieldOrCode == kTopDays || fieldOrCode == kBrokenLinks) {
    subview->SetViewElementVisibility("OnlyBottomLevelItems", true);
  }
  if (fieldOrCode == kBrokenLinks) {
    subview->filters = BrokenLinksFilters(ts);
    CATCH_AND_RETURN();
    subview->SetViewElementVisibility("FieldLimits", true);
  }
  view->subviews->push_back(subview.release());
  ProfileViews(ts).push_back(view.release());
}

void SetViewDefaults_E(ThreadStruct& ts) {
  ClearViews_E(*ts.globals);
  PostConfigSetupDatabase_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupLog_E(ts);
  CATCH_AND_RETURN();
  const GlobalsStruct& g = *ts.globals;
  DefaultViewConditions conditions = Conditions(ts);

  if (g.fieldNums->dateTimeDBFieldNum != -1 && ReportCGIVar(ts, "cgionly_xref_datetime") == "t") {
    AddDefaultView_E(ts, kSubviewCalendar, -1);
    CATCH_AND_RETURN();
  }
  AddDefaultView_E(ts, kSubviewOverview, -1);
  CATCH_AND_RETURN();
  if (g.fieldNums->pageLogFieldNum != -1) {
    // The headings name the page field as the profile calls it.
    sstring pageName = GetFieldNameFromLogFieldNum(ts, g.fieldNums->pageLogFieldNum);
    SetLanguageModuleLiteralVariable_E(ts, "FIELD_NAME_page", pageName);
    CATCH_AND_RETURN();
  }
  AddSingleViewSummary_E(ts, conditions);
  CATCH_AND_RETURN();

  long fields = NumDatabaseFields(*ts.globals);
  for (long field = 0; field < fields; field++) {
    if (field == g.fieldNums->visitorIdDBFieldNum) continue;
    if (field == g.fieldNums->pageDBFieldNum) {
      AddDefaultView_E(ts, -1, kTopPages);
      CATCH_AND_RETURN();
      AddDefaultView_E(ts, -1, kBrokenLinks);
      CATCH_AND_RETURN();
    }
    if (field == g.fieldNums->dateTimeDBFieldNum) {
      AddDefaultView_E(ts, kSubviewDateGraph, -1);
      CATCH_AND_RETURN();
      AddDefaultView_E(ts, -1, kTopDays);
      CATCH_AND_RETURN();
    }
    AddDefaultView_E(ts, -1, field);
    CATCH_AND_RETURN();
    if (field == g.fieldNums->referrerDBFieldNum) {
      AddDefaultView_E(ts, kSubviewSearchTermsComputed, -1);
      CATCH_AND_RETURN();
    }
    if (field == g.fieldNums->dateTimeDBFieldNum) {
      long bottom = g.databaseInfo->databaseFields[static_cast<size_t>(field)]->suppressBottom;
      if (bottom == 0 || bottom >= 3) {
        AddDefaultView_E(ts, kSubviewDaysOfWeekComputed, -1);
        CATCH_AND_RETURN();
        AddDefaultView_E(ts, kSubviewAverageDaysOfWeek, -1);
        CATCH_AND_RETURN();
      }
      if (bottom == 0 || bottom >= 4) {
        AddDefaultView_E(ts, kSubviewHoursOfDayComputed, -1);
        CATCH_AND_RETURN();
        AddDefaultView_E(ts, kSubviewAverageHoursOfDay, -1);
        CATCH_AND_RETURN();
      }
    }
  }
  if (conditions.sessions) {
    for (long index : {6L, 8L, 9L, 10L, 11L, 7L}) {
      AddDefaultView_E(ts, index, -1);
      CATCH_AND_RETURN();
    }
  }
}
