// The visitor-session views of a statistics page, all built from the page's
// session information (session_info.h): the sessions summary, the paths
// through the site, and the rows of the entry pages, exit pages, time per
// page and sessions tables. Installed as report hooks at start-up.
//
// Page names and visitor ids come from the log: they are written as escaped,
// literal text, never expanded. The request's thread; output goes to its
// page.
#ifndef VENDRIX_TABLES_SESSION_VIEWS_H_
#define VENDRIX_TABLES_SESSION_VIEWS_H_

#include <cstdint>
#include <vector>

#include "report/report_rows.h"

class PageDescriptor;
struct ThreadStruct;

// The "sessions_summary" subview: the figures table and the two notes.
void GenerateSessionsOverview_E(ThreadStruct& ts, const PageDescriptor& page);
// One level of the "session_paths" tree (path: the pages visited so far,
// empty at the top), with every expanded level inside it.
void GenerateSessionsPaths_E(ThreadStruct& ts, const PageDescriptor& page,
                             std::vector<uint32_t>& path);

// Rows of the session tables, appended to the empty rows, with their totals.
// Entry (exit) pages: sessions entering (leaving) on each page, in visitors.
void ComputeEntryOrExitPagesHits_E(ThreadStruct& ts, const PageDescriptor& page, ReportRows& rows,
                                   SortedInfo& totals, bool entry);
// Time per page: per page, the timed views (a hit followed by another in its
// session) in visitors, their total seconds in bytes and the average in hits;
// the totals' hits are all timed seconds over all timed views.
void ComputeTimePerPage_E(ThreadStruct& ts, const PageDescriptor& page, ReportRows& rows,
                          SortedInfo& totals);
// One row per session, "Session#0" first.
void ComputeSessionsList_E(ThreadStruct& ts, const PageDescriptor& page, ReportRows& rows,
                           SortedInfo& totals);

#endif  // VENDRIX_TABLES_SESSION_VIEWS_H_
