#include "report/make_link.h"

#include <memory>
#include <string>

#include "runtime/config_struct.h"
#include "logformat/field_lookups.h"
#include "database/superitems.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "report/hits_query.h"
#include "report/annotate.h"
#include "report/file_title.h"
#include "report/page_descriptor.h"
#include "report/report_state.h"
#include "report/subview.h"
#include "report/view.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/md5.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "runtime/well_known_fields.h"

namespace {

// Log field types whose items have no narrower pages worth a view of their
// own: agent, size, integer, flat.
bool IsLeafOnlyType(int type) { return type == 9 || type == 10 || type == 11 || type == 13; }

// The database field the single subview of view shows; -1 for none.
long TargetField(ThreadStruct& ts, long view) {
  std::vector<View*>& views = ProfileViews(ts);
  if (view < 0 || view >= static_cast<long>(views.size())) return -1;
  const View& target = *views[static_cast<size_t>(view)];
  if (target.subviews->size() != 1) return -1;
  const Subview& subview = *target.subviews->front();
  if (subview.dbFieldNum != -1) return subview.dbFieldNum;
  if (subview.type == "date_graph") return ts.globals->fieldNums->dateTimeDBFieldNum;
  return -1;
}

// Whether a link to a page of field's item should show the overview instead
// of the field's view, and the label of the item.
bool LeadsToOverview_E(ThreadStruct& ts, PageDescriptor& target, long field, bool forced,
                       sstring& label) {
  FieldLimit& limit = *target.GetFieldLimit(field);
  LogFieldInfo* log = GetLogFieldInfoFromDBFieldNum_E(ts, field);
  CATCH_AND_RETURN(false);
  int type = 0;
  if (log) {
    type = log->GetLogFieldType_E(ts);
    CATCH_AND_RETURN(false);
  }
  sstring plain = limit.GetLimitAsString_E();
  CATCH_AND_RETURN(false);
  label = limit.GetLimitAsLabel_E();
  CATCH_AND_RETURN(false);
  bool overview = false;
  if (!forced && IsLeafOnlyType(type)) {
    bool limited = limit.IsLimited_E(false);
    CATCH_AND_RETURN(false);
    if (limited) overview = true;
  }
  std::unique_ptr<SuperItems> walk(GetSuperItems_E(ts, field, plain.c_str(), false, false));
  CATCH_AND_RETURN(false);
  long level = walk ? walk->GetCurrentSuperItemLevel() : 0;
  const DatabaseFieldInfo& info =
      *ts.globals->databaseInfo->databaseFields[static_cast<size_t>(field)];
  if (!forced && !info.includeBottom && info.suppressBottom != 0 && level >= info.suppressBottom) {
    overview = true;
    Report(ts).zoomFartherHint = true;
  }
  if (!forced) {
    unsigned long subitems = limit.GetNumSubitems_E(0);
    CATCH_AND_RETURN(false);
    if (subitems == 0) overview = true;
  }
  return overview;
}

// The count that page_hits_link_cutoff is compared with: hits, or page views
// when hits are not counted (they would read 0 for every page).
uint64_t CutoffCount(ThreadStruct& ts, const HitsRecord& totals) {
  return ts.config->count_hits ? totals.hits : totals.pageViews;
}

bool SameJob(const StaticPageJob& job, const PageDescriptor& page, long view) {
  return job.view == view && *job.page == page;
}

bool IsKnownStaticPage(const ReportState& report, const PageDescriptor& page, long view) {
  for (const auto* list : {report.staticPageQueue.get(), report.staticPagesDone.get()}) {
    if (!list) continue;
    for (const std::unique_ptr<StaticPageJob>& job : *list) {
      if (SameJob(*job, page, view)) return true;
    }
  }
  return false;
}

}  // namespace

bool IsLinkableUrl(std::string_view url) {
  auto startsWithScheme = [url](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); i++) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return startsWithScheme("http://") || startsWithScheme("https://") || startsWithScheme("ftp://");
}

sstring StaticPageFileName_E(ThreadStruct& ts, const PageDescriptor& page, long view) {
  sstring text = page.AsString_E();
  CATCH_AND_RETURN(sstring());
  sstring key = text + "/" + sstring(std::to_string(view));
  return MD5String(key).substr(0, 20) + ".html";
}

void MakeLabelAndLink_E(ThreadStruct& ts, const PageDescriptor&, const PageDescriptor& to,
                        long view, const sstring& extraWords, const char* anchor, const sstring&,
                        bool forced, sstring& label, sstring& link) {
  GlobalsStruct& g = *ts.globals;
  const ConfigStruct& c = *ts.config;
  ReportState& report = Report(ts);
  label = sstring();
  link = sstring();
  PageDescriptor target(to);
  CATCH_AND_RETURN();

  long field = TargetField(ts, view);
  bool overview = false;
  if (field != -1) {
    overview = LeadsToOverview_E(ts, target, field, forced, label);
    CATCH_AND_RETURN();
  }

  if (c.page_hits_link_cutoff > 1 && !g.livePages) {
    HitsRecord totals = Hits_E(ts, target);
    CATCH_AND_RETURN();
    if (!forced && CutoffCount(ts, totals) < static_cast<uint64_t>(c.page_hits_link_cutoff)) {
      return;
    }
  }

  if (c.configurationMode == "generate_html_files") {
    // A static link is written only for a page that is written or queued.
    bool known = IsKnownStaticPage(report, target, view);
    if (!known) {
      const Subview* subview = report.currentSubview;
      if (!subview || report.staticPageDepth >= subview->maxDepthOffline ||
          !report.staticPageQueue) {
        return;
      }
      auto job = std::make_unique<StaticPageJob>();
      job->ts = &ts;
      job->fieldCount = NumDatabaseFields(g);
      job->page = std::make_unique<PageDescriptor>(ts, job->fieldCount, target);
      CATCH_AND_RETURN();
      job->view = view;
      job->depth = report.staticPageDepth + 1;
      report.staticPageQueue->push_back(std::move(job));
    }
    sstring name = StaticPageFileName_E(ts, target, view);
    CATCH_AND_RETURN();
    link = sstring("\"") + name + "\"";
    return;
  }

  sstring base;
  if (c.configurationMode == "send_view_by_email") {
    if (c.running_statistics_url.empty()) return;
    base = c.running_statistics_url;
  } else {
    base = g.programName;
  }
  sstring profile;
  if (!g.livePages) {
    profile = c.configName;
  } else {
    profile = c.read_from_config_file.empty() ? report.tempProfilePath : c.read_from_config_file;
  }
  char* escapedBase = EscapeStringForHTML_E(ts, base.c_str());
  CATCH_AND_RETURN();
  std::string text = "\"";
  text += escapedBase;
  text += "?rfcf+%22";
  text += EscapeSpaces_E(ts, profile, true).str();
  text += "%22+cm+vs";
  if (view != -1) {
    sstring page = target.AsString_E();
    CATCH_AND_RETURN();
    text += "+filters+";
    text += EscapeSpaces_E(ts, page, true).str();
    text += overview ? "+asv+overview" : "+asv+" + std::to_string(view);
  }
  if (!extraWords.empty()) {
    text += "+";
    text += EscapeSpaces_E(ts, extraWords, false).str();
  }
  if (anchor) {
    text += "#";
    text += EscapeSpaces_E(ts, anchor, true).str();
  }
  text += "\"";
  link = sstring(std::move(text));
}

void MakeLabelAndLinkDBFieldnum_E(ThreadStruct& ts, const PageDescriptor& from,
                                  const PageDescriptor& to, long dbField,
                                  const sstring& extraWords, const char* anchor,
                                  const sstring& text, bool forced, sstring& label,
                                  sstring& link) {
  std::vector<View*>& views = ProfileViews(ts);
  for (size_t i = 0; i < views.size(); i++) {
    const View& view = *views[i];
    if (view.subviews->size() == 1 && view.subviews->front()->dbFieldNum == dbField) {
      MakeLabelAndLink_E(ts, from, to, static_cast<long>(i), extraWords, anchor, text, forced,
                         label, link);
      CATCH_AND_RETURN();
      return;
    }
  }
  if (dbField != -1) {
    label = to.GetFieldLimit(dbField)->GetLimitAsLabel_E();
    CATCH_AND_RETURN();
  }
  link = sstring();
}

void Optimize_E(ThreadStruct& ts, PageDescriptor& page, long field, bool force,
                unsigned long level) {
  if (field == ts.globals->fieldNums->dateTimeDBFieldNum) return;
  FieldLimit& limit = *page.GetFieldLimit(field);
  if (!force) {
    bool limited = limit.IsLimited_E(false);
    CATCH_AND_RETURN();
    if (!limited) return;
  }
  // Texts taken by the caller (row labels) must outlive this walk: only what
  // the walk itself takes is released.
  TempStringMark mark = MarkTempString(ts);
  unsigned long counted = 0;
  unsigned long only = 0;
  for (unsigned long item = limit.GetFirstSubitem_E(level); item != 0;
       item = limit.GetNextSubitem_E()) {
    CATCH_AND_RETURN();
    PageDescriptor narrowed(page);
    CATCH_AND_RETURN();
    narrowed.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field), item));
    CATCH_AND_RETURN();
    HitsRecord totals = Hits_E(ts, narrowed);
    CATCH_AND_RETURN();
    if (totals.hits != 0 || totals.bytes > 0) {
      counted++;
      only = item;
      if (counted == 2) break;
    }
  }
  CATCH_AND_RETURN();
  ReleaseTempStringToMark(ts, mark);
  if (counted != 1) return;
  page.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field), only));
  CATCH_AND_RETURN();
  Optimize_E(ts, page, field, force, level + 1);
  CATCH_AND_RETURN();
  ReleaseTempStringToMark(ts, mark);
}

bool DirectVendrixLinksAvailable(ThreadStruct& ts) {
  const ConfigStruct& c = *ts.config;
  return ts.globals->livePages ||
         (c.configurationMode == "send_view_by_email" && !c.running_statistics_url.empty());
}

void GeneratePageLink_E(ThreadStruct& ts, const PageDescriptor& page, const PageDescriptor& target,
                        long viewNumber, const sstring& extraWords, const char* anchor,
                        bool noCutoff, const char* label) {
  sstring unusedLabel;
  sstring link;
  MakeLabelAndLink_E(ts, page, target, viewNumber, extraWords, anchor, sstring(), noCutoff,
                     unusedLabel, link);
  CATCH_AND_RETURN();
  if (link.empty()) return;
  AddToCGIPage_E(ts, "<a href=", link.c_str(), ">");
  CATCH_AND_RETURN();
  if (label) {
    AddToCGIPageProcessed_E(ts, label);
  } else {
    sstring title = FileTitle_E(ts, target, true, nullptr);
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, title.c_str());
  }
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</a>");
  CATCH_AND_RETURN();
}
