#include "report/report_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/config_struct.h"
#include "logformat/field_lookups.h"
#include "database/itemnums.h"
#include "database/xref_group.h"
#include "report/hits_query.h"
#include "processing/progress.h"
#include "report/field_limit.h"
#include "report/make_link.h"
#include "report/page_descriptor.h"
#include "report/report_hooks.h"
#include "report/report_state.h"
#include "report/subview.h"
#include "report/view.h"
#include "runtime/database_info.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/statistics_fonts.h"
#include "text/template_expansion.h"
#include "runtime/well_known_fields.h"

namespace {

SortedInfo CountsOf(const HitsRecord& totals) {
  SortedInfo counts;
  counts.hits = totals.hits;
  counts.pageViews = totals.pageViews;
  counts.bytes = totals.bytes;
  counts.visitors = totals.visitors;
  return counts;
}

// At least one counted measure is not zero.
bool IsCounted(const ConfigStruct& c, const SortedInfo& counts) {
  return (c.count_hits && counts.hits != 0) || (c.count_page_views && counts.pageViews != 0) ||
         (c.count_bandwidth && counts.bytes != 0) || (c.count_visitors && counts.visitors != 0);
}

// The collection of one table: where rows go and what it adds up.
struct Collection {
  ReportRows& rows;
  SortedInfo& totals;
  long& omitted;
  long& parenthesized;
  long field;
};

void Offer_E(ThreadStruct& ts, Collection& collection, unsigned long item,
             const SortedInfo& counts) {
  bool keep = KeepReportItem_E(ts, collection.field, item, collection.parenthesized);
  if (!keep) {
    collection.omitted++;
    CATCH_AND_RETURN();
    return;
  }
  collection.totals.hits += counts.hits;
  collection.totals.pageViews += counts.pageViews;
  collection.totals.bytes += counts.bytes;
  collection.totals.visitors += counts.visitors;
  collection.rows.push_back({static_cast<long>(item), counts});
}

// The computed subview types take their rows from their builders; true when
// the type is one of them.
bool CollectComputedRows_E(ThreadStruct& ts, const Subview& subview, const PageDescriptor& page,
                           ReportRows& rows, SortedInfo& totals) {
  const ReportHooks& hooks = GetReportHooks();
  auto needs = [&ts](bool installed, const char* part) {
    if (!installed) RaiseMissingReportPart(ts, part, __FILE__, __LINE__);
    return installed;
  };
  const char* weekdayTables = "The day-of-week and hour-of-day tables";
  const char* sessionViews = "The visitor session views";
  if (subview.IsKind(kSubviewDaysOfWeekComputed) || subview.IsKind(kSubviewAverageDaysOfWeek) ||
      subview.IsKind(kSubviewHoursOfDayComputed) || subview.IsKind(kSubviewAverageHoursOfDay)) {
    if (needs(hooks.computeWeekdaysHoursHits_E != nullptr, weekdayTables)) {
      bool weekdays = subview.IsKind(kSubviewDaysOfWeekComputed) ||
                      subview.IsKind(kSubviewAverageDaysOfWeek);
      bool averages = subview.IsKind(kSubviewAverageDaysOfWeek) ||
                      subview.IsKind(kSubviewAverageHoursOfDay);
      hooks.computeWeekdaysHoursHits_E(ts, page, rows, totals, weekdays, averages);
    }
  } else if (subview.IsKind(kSubviewSearchTermsComputed)) {
    if (needs(hooks.computeSearchTerms_E != nullptr, "The search terms table")) {
      hooks.computeSearchTerms_E(ts, page, rows, totals);
    }
  } else if (subview.IsKind(kSubviewEntryPages) || subview.IsKind(kSubviewExitPages)) {
    if (needs(hooks.computeEntryOrExitPagesHits_E != nullptr, sessionViews)) {
      hooks.computeEntryOrExitPagesHits_E(ts, page, rows, totals,
                                          subview.IsKind(kSubviewEntryPages));
    }
  } else if (subview.IsKind(kSubviewTimePerPage)) {
    if (needs(hooks.computeTimePerPage_E != nullptr, sessionViews)) {
      hooks.computeTimePerPage_E(ts, page, rows, totals);
    }
  } else if (subview.IsKind(kSubviewSessions)) {
    if (needs(hooks.computeSessionsList_E != nullptr, sessionViews)) {
      hooks.computeSessionsList_E(ts, page, rows, totals);
    }
  } else {
    return false;
  }
  return true;
}

// The counts of page with the field limited to item.
SortedInfo ItemCounts_E(ThreadStruct& ts, PageDescriptor& narrowed, long field,
                        unsigned long item) {
  narrowed.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field), item));
  CATCH_AND_RETURN(SortedInfo());
  HitsRecord totals = Hits_E(ts, narrowed);
  CATCH_AND_RETURN(SortedInfo());
  return CountsOf(totals);
}

// Counts every listed item under the page and offers the counted ones. With
// optimize the row names the narrowest item below it that holds all of its
// traffic (the counts stay the listed item's).
void OfferItems_E(ThreadStruct& ts, const PageDescriptor& page, Collection& collection,
                  const std::vector<unsigned long>& items, const char* title, double maximum,
                  bool progress, bool optimize) {
  long field = collection.field;
  if (progress) {
    StartProgressBar(ts, ProcessDocPage_E(ts, title), maximum);
    CATCH_AND_RETURN();
  }
  PageDescriptor narrowed(page);
  CATCH_AND_RETURN();
  for (size_t i = 0; i < items.size(); i++) {
    if (items[i] == 0) continue;
    SortedInfo counts = ItemCounts_E(ts, narrowed, field, items[i]);
    CATCH_AND_RETURN();
    if (IsCounted(*ts.config, counts)) {
      unsigned long item = items[i];
      if (optimize) {
        Optimize_E(ts, narrowed, field, false, 0);
        CATCH_AND_RETURN();
        item = narrowed.GetFieldLimit(field)->GetSingleLimitItemNum_E();
      }
      Offer_E(ts, collection, item, counts);
      CATCH_AND_RETURN();
    }
    DoAdvanceProgressBar_E(ts, progress ? static_cast<double>(i) : -1.0);
    CATCH_AND_RETURN();
  }
  if (progress) {
    FinishProgressBar_E(ts);
    CATCH_AND_RETURN();
  }
}

// The leaves at or below the page's limit on the field.
void CollectBottomLevelItems_E(ThreadStruct& ts, const PageDescriptor& page,
                               Collection& collection, bool progress) {
  long field = collection.field;
  PageDescriptor walked(page);
  CATCH_AND_RETURN();
  bool* leaves = walked.GetFieldLimit(field)->GetLeavesBelow_E();
  CATCH_AND_RETURN();
  // The flags live in a shared scratch buffer: take the item numbers first.
  std::vector<unsigned long> items;
  unsigned long count = FieldItemCount(ts, field);
  for (unsigned long j = 0; leaves && j <= count; j++) {
    if (leaves[j]) items.push_back(j);
  }
  OfferItems_E(ts, page, collection, items, "{COLLECTING_FLATTENED_DATA}",
               static_cast<double>(items.size()), progress, false);
  CATCH_AND_RETURN();
}

// The sub-items of the page's limit on the field.
void CollectSubitems_E(ThreadStruct& ts, const PageDescriptor& page, Collection& collection,
                       bool progress) {
  PageDescriptor walked(page);
  CATCH_AND_RETURN();
  FieldLimit& limit = *walked.GetFieldLimit(collection.field);
  std::vector<unsigned long> items;
  for (unsigned long item = limit.GetFirstSubitem_E(0); item != 0;
       item = limit.GetNextSubitem_E()) {
    items.push_back(item);
  }
  CATCH_AND_RETURN();
  unsigned long maximum = limit.GetNumSubitems_E(0);
  CATCH_AND_RETURN();
  OfferItems_E(ts, page, collection, items, "{COLLECTING_DATA}", static_cast<double>(maximum),
               progress, ts.config->optimize_items);
  CATCH_AND_RETURN();
}

}  // namespace

void CollectReportRows_E(ThreadStruct& ts, const PageDescriptor& page, long field,
                         ReportRows& rows, SortedInfo& maxima, long& omitted, long& parenthesized,
                         SortedInfo& totals) {
  totals = SortedInfo();
  omitted = 0;
  parenthesized = 0;
  Subview* subview = GetSubview(ts);
  CATCH_AND_RETURN();
  bool computed = CollectComputedRows_E(ts, *subview, page, rows, totals);
  CATCH_AND_RETURN();
  if (!computed) {
    Collection collection{rows, totals, omitted, parenthesized, field};
    bool progress = ShowsSubviewProgress(ts);
    if (subview->IsViewElementVisible("OnlyBottomLevelItems")) {
      CollectBottomLevelItems_E(ts, page, collection, progress);
    } else {
      CollectSubitems_E(ts, page, collection, progress);
    }
    CATCH_AND_RETURN();
    // A page limited to one item with no counted sub-items shows that item.
    if (rows.empty() && parenthesized == 0) {
      PageDescriptor enclosing(page);
      CATCH_AND_RETURN();
      HitsRecord counts = Hits_E(ts, enclosing);
      CATCH_AND_RETURN();
      unsigned long item = enclosing.GetFieldLimit(field)->GetSingleEnclosingItemNum_E();
      CATCH_AND_RETURN();
      Offer_E(ts, collection, item, CountsOf(counts));
      CATCH_AND_RETURN();
    }
  }
  ComputeColumnMaxima(rows, maxima);
}

bool KeepReportItem_E(ThreadStruct& ts, long field, unsigned long item, long& parenthesized) {
  const char* text = GetItemFromNum_E(ts, field, item);
  CATCH_AND_RETURN(false);
  Subview* subview = GetSubview(ts);
  CATCH_AND_RETURN(false);
  if (!subview->IsViewElementVisible("ParenthesizedItems") &&
      (text[0] == '(' || (text[0] == '/' && text[1] == '('))) {
    parenthesized = 1;
    return false;
  }
  if (field == ts.globals->fieldNums->dateTimeDBFieldNum)
    return std::strlen(text) == kDateTimeTextLength;
  return true;
}

void ComputeColumnMaxima(const ReportRows& rows, SortedInfo& maxima) {
  maxima.hits = 1;
  maxima.pageViews = 1;
  maxima.bytes = 0.0;
  maxima.visitors = 1;
  for (const ReportRow& row : rows) {
    maxima.hits = std::max(maxima.hits, row.second.hits);
    maxima.pageViews = std::max(maxima.pageViews, row.second.pageViews);
    maxima.bytes = std::max(maxima.bytes, row.second.bytes);
    maxima.visitors = std::max(maxima.visitors, row.second.visitors);
  }
}

bool ShowsSubviewProgress(ThreadStruct& ts) {
  const View* view = Report(ts).currentView;
  return view && view->subviews->size() == 1 &&
         ts.config->configurationMode != "generate_html_files";
}

bool StartSubviewProgress_E(ThreadStruct& ts, const char* title, double maximum) {
  if (!ShowsSubviewProgress(ts)) return false;
  const char* expanded = ProcessDocPage_E(ts, title);
  CATCH_AND_RETURN(false);
  StartProgressBar(ts, expanded, maximum);
  return true;
}

long FindXrefGroupForPage_E(ThreadStruct& ts, const PageDescriptor& page, long field) {
  std::vector<long> limited;
  for (long f = 0; f < page.FieldCount(); f++) {
    bool isLimited = page.GetFieldLimit(f)->IsLimited_E(true);
    CATCH_AND_RETURN(-1);
    if (isLimited) limited.push_back(f);
  }
  if (field >= 0) return FindXrefGroupForFields(ts, limited, static_cast<unsigned long>(field));
  // No field of its own: a group that holds the limited fields will do.
  if (!limited.empty()) {
    return FindXrefGroupForFields(ts, limited, static_cast<unsigned long>(limited.front()));
  }
  return ts.globals->databaseInfo && !ts.globals->databaseInfo->xrefGroups.empty() ? 0 : -1;
}

void GenerateDataNotAvailable_E(ThreadStruct& ts, const PageDescriptor& page, long field) {
  AddToCGIPage_E(ts, "<br><br><hr width=\"400\">\n",
                 "<table border=\"0\" width=\"400\" align=\"center\">\n",
                 "<tr><td align=\"center\">\n");
  CATCH_AND_RETURN();
  AddFontStartToCGIPage_E(ts, kLabel);
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(
      ts, "<font size=\"+2\" color=\"#ff0000\">{DATA_NOT_AVAILABLE_TITLE}</font>\n");
  CATCH_AND_RETURN();
  AddFontEndToCGIPage_E(ts, kLabel);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td></tr>", "<tr><td>\n");
  CATCH_AND_RETURN();
  AddFontStartToCGIPage_E(ts, kText);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "<br>\n");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, "{DATA_NOT_AVAILABLE_TEXT}<p>\n");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "<ul>\n");
  CATCH_AND_RETURN();
  auto listField = [&ts](long number) {
    sstring name = GetFieldNameFromDBFieldNum_E(ts, number);
    if (ts.errorFlag) return;
    char* escaped = EscapeStringForHTML_E(ts, name.c_str());
    if (ts.errorFlag) return;
    AddToCGIPage_E(ts, "<li>", escaped, "\n");
  };
  bool fieldListed = false;
  for (long f = 0; f < page.FieldCount(); f++) {
    bool limited = page.GetFieldLimit(f)->IsLimited_E(false);
    CATCH_AND_RETURN();
    if (!limited) continue;
    if (f == field) fieldListed = true;
    listField(f);
    CATCH_AND_RETURN();
  }
  if (!fieldListed) {
    listField(field);
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "</ul>\n");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, "{DATA_NOT_AVAILABLE_TEXT2}<p>\n");
  CATCH_AND_RETURN();
  AddFontEndToCGIPage_E(ts, kText);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td></tr>", "</table>\n", "<hr width=400><br><br>\n");
  CATCH_AND_RETURN();
}
