// One statistics page from request to delivery: the page clamped to the
// apparent statistics root, built whole in memory (frame and body), then
// delivered in the form the action asks for: kept for the static report,
// left for the table export, an e-mail, a GIF image, or the page (or its
// CSV export) to the browser or standard output. Nothing of a failed page is
// delivered.
//
// The request's thread.
#ifndef VENDRIX_REPORT_DO_COMMANDS_H_
#define VENDRIX_REPORT_DO_COMMANDS_H_

class PageDescriptor;
struct ThreadStruct;

// Clamps page in place, generates it and delivers it. For
// "generate_html_files" and "export_view_table" the page stays in
// ReportState::statsPageBuffer (and the table cells in ts.tableExportBuffer).
void GenerateStatsPage_E(ThreadStruct& ts, PageDescriptor& page);

// The action "export_view_table": the current view without limits of its own
// rendered into a CSV buffer, which is printed to the console.
void ExportViewTable_E(ThreadStruct& ts);

// Does nothing.
void OptimizeStatsPage_E(ThreadStruct& ts, PageDescriptor& page, long field);

// While it lives, "{config_name}" in the page's templates gives the profile
// name HTML-escaped, so that a name holding markup cannot become markup.
class HtmlSafeProfileName {
 public:
  explicit HtmlSafeProfileName(ThreadStruct& ts);
  ~HtmlSafeProfileName();
  HtmlSafeProfileName(const HtmlSafeProfileName&) = delete;
  HtmlSafeProfileName& operator=(const HtmlSafeProfileName&) = delete;

 private:
  ThreadStruct& ts_;
};

#endif  // VENDRIX_REPORT_DO_COMMANDS_H_
