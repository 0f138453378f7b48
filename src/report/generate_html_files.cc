#include "report/generate_html_files.h"

#include <memory>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "config/option_registry.h"
#include "config/post_config_copy.h"
#include "config/post_config_setup.h"
#include "report/parse_filters.h"
#include "processing/progress.h"
#include "report/do_commands.h"
#include "report/edit_limits.h"
#include "report/make_link.h"
#include "report/page_descriptor.h"
#include "report/report_state.h"
#include "report/view.h"
#include "runtime/database_info.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/md5.h"
#include "runtime/output.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

using JobList = std::vector<std::unique_ptr<StaticPageJob>>;

// Interactive links are off while the report is written, and the report's
// lists exist; both are put back on every path.
class StaticReportScope {
 public:
  explicit StaticReportScope(ThreadStruct& ts) : ts_(ts), wasLive_(ts.globals->livePages) {
    ReportState& report = Report(ts);
    report.staticPageQueue = std::make_unique<JobList>();
    report.staticPagesDone = std::make_unique<JobList>();
    report.staticPageDepth = 0;
    ts.globals->livePages = false;
  }
  ~StaticReportScope() {
    ReportState& report = Report(ts_);
    report.staticPageQueue.reset();
    report.staticPagesDone.reset();
    report.staticPagePrefix = sstring();
    ts_.globals->livePages = wasLive_;
  }
  StaticReportScope(const StaticReportScope&) = delete;
  StaticReportScope& operator=(const StaticReportScope&) = delete;

 private:
  ThreadStruct& ts_;
  bool wasLive_;
};

// Twenty lower-case hexadecimal digits: the start of a page or graph name of
// an earlier report.
bool IsReportFileName(const sstring& name) {
  if (name.length() < 20) return false;
  for (unsigned long i = 0; i < 20; i++) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return name.endsWith(".html") || name.endsWith(".gif");
}

void RemoveEarlierReport_E(ThreadStruct& ts, const sstring& directory) {
  DIR* listing = OpenDirectory(directory.c_str());
  if (!listing) return;
  std::vector<sstring> names;
  while (const char* name = GetNextDirectoryItem_E(ts, listing, directory.c_str(), false)) {
    if (IsReportFileName(name)) names.push_back(name);
  }
  CloseDirectory(listing);
  CATCH_AND_RETURN();
  // Files that cannot be removed are left; the new pages replace the ones
  // that the report writes again.
  for (const sstring& name : names) DeleteFile_E(ts, (directory + name).c_str(), false);
}

// The description of a page for the progress and verbose output.
sstring PageDescription_E(ThreadStruct& ts, const StaticPageJob& job) {
  std::string limits;
  for (long f = 0; f < job.page->FieldCount(); f++) {
    const FieldLimit& limit = *job.page->GetFieldLimit(f);
    bool limited = limit.IsLimited_E(false);
    CATCH_AND_RETURN(sstring());
    if (!limited) continue;
    sstring description = limit.GetLimitDescription_E();
    CATCH_AND_RETURN(sstring());
    if (!limits.empty()) limits += ",\n";
    limits += description.startsWith(' ') ? description.substr(1).str() : description.str();
  }
  if (limits.empty()) {
    limits = ProcessDocPage_E(ts, "{LIMITS_ALL_LOG_DATA}");
    CATCH_AND_RETURN(sstring());
  }
  std::vector<View*>& views = ProfileViews(ts);
  sstring viewName = job.view >= 0 && job.view < static_cast<long>(views.size())
                         ? views[static_cast<size_t>(job.view)]->name
                         : sstring();
  return sstring("(" + limits + ") " + " (view: " + viewName.str() + ")");
}

// The report's first page: the first view shown in static pages, with the
// profile's filters.
bool QueueFirstPage_E(ThreadStruct& ts) {
  ReportState& report = Report(ts);
  std::vector<View*>& views = ProfileViews(ts);
  for (size_t i = 0; i < views.size(); i++) {
    views[i]->Rebind(ts);
    if (!views[i]->IsVisible()) continue;
    auto job = std::make_unique<StaticPageJob>();
    job->ts = &ts;
    job->fieldCount = NumDatabaseFields(*ts.globals);
    job->page = std::make_unique<PageDescriptor>(ts, job->fieldCount, *ts.config->filtersPage);
    CATCH_AND_RETURN(false);
    job->view = static_cast<long>(i);
    job->depth = 0;
    report.staticPageQueue->push_back(std::move(job));
    return true;
  }
  return false;
}

void WriteIndex_E(ThreadStruct& ts, const sstring& directory, const sstring& firstPage) {
  HtmlSafeProfileName safeName(ts);
  CATCH_AND_RETURN();
  std::string text =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n";
  text += ProcessDocPage_E(ts, "<title>{STATISTICS_REPORT_TITLE}</title>\n");
  CATCH_AND_RETURN();
  text += "<meta http-equiv=\"Refresh\" content=\"0; URL=" + firstPage.str() + "\">\n";
  text += "</head>\n<body bgcolor=#ffffff>\n<font size=\"+1\"><center><br><br>\n";
  text += ProcessDocPage_E(ts, "{OFFLINE_REPORT_LABEL}<p>\n");
  CATCH_AND_RETURN();
  text += "<a href=\"" + firstPage.str();
  text += ProcessDocPage_E(ts, "\">{OFFLINE_VIEW_STATISTICS}</a>.</center></font><p>\n");
  CATCH_AND_RETURN();
  text += "</body>\n</html>\n";
  sstring path = directory + "index.html";
  WriteFileAtomically_E(ts, path.c_str(), text.data(), text.size(),
                        ts.config->database_file_permissions);
  CATCH_AND_RETURN();
}

}  // namespace

void GenerateHTMLFile_E(ThreadStruct& ts, const StaticPageJob& job) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;
  ReportState& report = Report(ts);
  ResetTempString(ts);
  PostConfigSetupGraph_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupPages_E(ts);
  CATCH_AND_RETURN();

  sstring description = PageDescription_E(ts, job);
  CATCH_AND_RETURN();
  if (!g.cgiMode && OutputStreamWithVerbose(ts, kOutputStaticHtml)) {
    SetLanguageModuleLiteralVariable_E(ts, "PARAM1", description);
    CATCH_AND_RETURN();
    sstring message = ProcessDocPage_E(ts, "{MSG_GENERATING_PAGE}");
    CATCH_AND_RETURN();
    OutputMessage(ts, kOutputStaticHtml, message + "\n");
  }
  {
    char* escaped = EscapeStringForHTML_E(ts, description.c_str());
    CATCH_AND_RETURN();
    MutexLockHolder hold(ts, progressLock);
    g.progressTitle = escaped;
  }
  DoAdvanceProgressBar_E(ts, -1);
  CATCH_AND_RETURN();

  sstring pageText = job.page->AsString_E();
  CATCH_AND_RETURN();
  report.staticPagePrefix =
      MD5String(pageText + "/" + sstring(std::to_string(job.view))).substr(0, 20);
  sstring directory = StandardizePathname(ts, report.staticReportDirectory);
  sstring path = directory + report.staticPagePrefix + ".html";
  // The page replaces an earlier file of the name only once it is complete.
  AtomicFileWriter file;
  file.Open_E(ts, path.c_str(), c.database_file_permissions);
  CATCH_AND_RETURN();

  g.livePages = false;
  report.staticPageDepth = job.depth;
  c.serverDirectory = directory;
  c.serverURL = sstring();
  g.pictsDirectory = report.staticReportDirectory + "picts/";
  g.pictsURL = "picts/";
  g.sharedImageDirectory = g.pictsDirectory;
  g.sharedImageURL = g.pictsURL;
  g.tempImageDirectory = directory;
  g.tempImageURL = sstring();
  MakeDirectory_E(ts, g.pictsDirectory.c_str(), false,
                  static_cast<int>(c.image_directory_permissions));
  CATCH_AND_RETURN();
  PostConfigSetupDatabase_E(ts);
  CATCH_AND_RETURN();

  // Views are chosen by their index: a name may be shared or hold a number.
  c.active_statistics_view = sstring(std::to_string(job.view));
  *c.filtersPage = *job.page;
  AddFiltersBackIntoConfig_E(ts);
  CATCH_AND_RETURN();
  c.filters = c.filtersPage->AsString_E();
  CATCH_AND_RETURN();
  PageDescriptor page(*job.page);
  GenerateStatsPage_E(ts, page);
  CATCH_AND_RETURN();
  bool advanced = c.show_advanced_progress_info;
  CopyConfigToGlobals_E(ts);
  CATCH_AND_RETURN();
  c.show_advanced_progress_info = advanced;

  std::unique_ptr<PageBuffer> text = std::move(report.statsPageBuffer);
  file.Write_E(ts, text->GetString(), text->Length());
  CATCH_AND_RETURN();
  file.Commit_E(ts);
  CATCH_AND_RETURN();
}

void GenerateQueuedHTMLFiles_E(ThreadStruct& ts) {
  ReportState& report = Report(ts);
  while (!report.staticPageQueue->empty()) {
    std::unique_ptr<StaticPageJob> job = std::move(report.staticPageQueue->back());
    report.staticPageQueue->pop_back();
    auto done = std::make_unique<StaticPageJob>();
    done->ts = job->ts;
    done->page = std::make_unique<PageDescriptor>(*job->page);
    done->view = job->view;
    done->depth = job->depth;
    done->fieldCount = job->fieldCount;
    report.staticPagesDone->push_back(std::move(done));
    GenerateHTMLFile_E(ts, *job);
    CATCH_AND_RETURN();
  }
}

void GenerateHTMLFiles_E(ThreadStruct& ts) {
  ConfigStruct& c = *ts.config;
  ReportState& report = Report(ts);
  int mode = static_cast<int>(c.logAnalysisInfoDirectoryPermissions);
  if (c.generate_html_to_directory.empty()) {
    sstring offline = GetVedEduvevuzAzavDirectory() + "Offline/";
    MakeDirectory_E(ts, offline.c_str(), true, mode);
    CATCH_AND_RETURN();
    sstring directory = offline + c.configName + "/";
    SetStringConfigVar_E(ts, "generate_html_to_directory", 0, directory.c_str());
    CATCH_AND_RETURN();
    c.generate_html_to_directory = directory;
  }
  report.staticReportDirectory = c.generate_html_to_directory;
  StartProgressBar(ts, sstring(), 0);
  MakeDirectory_E(ts, c.generate_html_to_directory.c_str(), true, mode);
  CATCH_AND_RETURN();
  // Something that is not a directory (a plain file) cannot take the report.
  if (!IsDirectory(ts, c.generate_html_to_directory.c_str())) {
    sstring path = c.generate_html_to_directory;
    while (path.length() > 1 && path.endsWith('/')) path = path.substr(0, path.length() - 1);
    Raise_E(ts, "{ERROR_CREATE_DIRECTORY}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  sstring directory = StandardizePathname(ts, c.generate_html_to_directory);
  SetStringConfigVar_E(ts, "generate_html_to_directory", 0, directory.c_str());
  CATCH_AND_RETURN();
  c.generate_html_to_directory = directory;
  report.staticReportDirectory = directory;
  RemoveEarlierReport_E(ts, directory);
  CATCH_AND_RETURN();

  sstring firstPage;
  {
    StaticReportScope scope(ts);
    bool queued = QueueFirstPage_E(ts);
    CATCH_AND_RETURN();
    if (!queued) {
      Raise_E(ts, "{ERROR_NO_VIEW_FOR_STATIC_REPORT}", {}, __FILE__, __LINE__);
      return;
    }
    const StaticPageJob& first = *report.staticPageQueue->front();
    firstPage = StaticPageFileName_E(ts, *first.page, first.view);
    CATCH_AND_RETURN();
    GenerateQueuedHTMLFiles_E(ts);
    CATCH_AND_RETURN();
  }
  FinishProgressBar_E(ts);
  CATCH_AND_RETURN();
  WriteIndex_E(ts, directory, firstPage);
  CATCH_AND_RETURN();
}
