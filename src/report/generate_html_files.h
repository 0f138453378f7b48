// The static HTML report (action "generate_html_files"): a profile's
// statistics as a tree of interlinked HTML files that any browser reads
// without the program. The report starts with the first view visible
// offline, writes that page, and follows the links the page generator makes
// (each subview's maxDepthOffline deep), depth first; each page is written
// once, into a file named after its filters and view (20 hex digits of an
// MD5 digest + ".html"). Earlier pages and graphs of the directory are
// removed first; index.html, written last, forwards to the first page.
//
// Files are written whole and replaced atomically. The request's thread.
#ifndef VENDRIX_REPORT_GENERATE_HTML_FILES_H_
#define VENDRIX_REPORT_GENERATE_HTML_FILES_H_

struct StaticPageJob;
struct ThreadStruct;

// The whole action. The output directory is generate_html_to_directory, or
// "Offline/<profile>/" in the data directory; one that cannot be made raises
// "{ERROR_CREATE_DIRECTORY}" naming it. With no view visible offline nothing
// is written and "{ERROR_NO_VIEW_FOR_STATIC_REPORT}" is raised. Any failure
// ends the action without index.html.
void GenerateHTMLFiles_E(ThreadStruct& ts);
// Writes queued pages until the queue is empty or an error occurs.
void GenerateQueuedHTMLFiles_E(ThreadStruct& ts);
// Writes one page file.
void GenerateHTMLFile_E(ThreadStruct& ts, const StaticPageJob& job);

#endif  // VENDRIX_REPORT_GENERATE_HTML_FILES_H_
