// Report rows: one row per item of a database field, with the item's counts
// under the page's field limits. CollectReportRows_E fills the list of a table
// or date-graph subview (or hands the computed subview types to their
// builders), with the totals over the rows, the column maxima, the number of
// items it left out and whether any was left out for its parentheses.
// GenerateDataNotAvailable_E writes the box shown instead when the database
// holds no cross-reference group for the page's filters.
//
// Row labels are texts in the thread's temporary string pool; they stay valid
// until the pool is reset, which the page generator does not do before the
// rows are drawn. The request's thread only.
#ifndef VENDRIX_REPORT_REPORT_ROWS_H_
#define VENDRIX_REPORT_REPORT_ROWS_H_

#include <cstdint>
#include <utility>
#include <vector>

class PageDescriptor;
struct ThreadStruct;

// The counters of one row (also of the totals and the column maxima). Counts
// are 64-bit; in rows of the time-per-page view hits hold the average seconds
// and bytes the total seconds; session views keep session counts in visitors.
struct SortedInfo {
  uint64_t hits = 0;
  uint64_t pageViews = 0;
  double bytes = 0;
  uint64_t visitors = 0;
  long visitorItem = 0;
  int64_t duration = 0;
  int64_t startTime = 0;
  int64_t endTime = 0;
  unsigned char flags[3] = {0, 0, 0};
  // The number of days or hours averaged into a row of the weekday and hour
  // tables.
  long averagedUnits = 0;
  // The row's text when it stands for no item (item number 0); null otherwise.
  const char* label = nullptr;
  long count = 0;
};

// An item number (0 for a computed row that carries a label) and its counts.
using ReportRow = std::pair<long, SortedInfo>;
using ReportRows = std::vector<ReportRow>;

// Fills rows (empty on entry) for field under page: the items below the
// page's limit on field (or the leaves below it when the current subview
// shows "OnlyBottomLevelItems"), each with its counts, when a counted measure
// is not zero and KeepReportItem_E keeps it; the page's own enclosing item
// when nothing else came. The computed subview types take their rows from
// their builders (report_hooks.h). Sets totals, maxima, omitted and
// parenthesized. On failure the rows gathered so far stay, error flag set.
void CollectReportRows_E(ThreadStruct& ts, const PageDescriptor& page, long field,
                         ReportRows& rows, SortedInfo& maxima, long& omitted, long& parenthesized,
                         SortedInfo& totals);

// Whether the item is shown: items in parentheses ("(..." or "/(...") only
// when the current subview shows "ParenthesizedItems" (else parenthesized
// becomes 1); date/time items only when their text is a whole 20-character
// date/time text.
bool KeepReportItem_E(ThreadStruct& ts, long field, unsigned long item, long& parenthesized);

// The largest hits, page views, bytes and visitors of the rows; the counts
// are never below 1, the bytes may be 0.
void ComputeColumnMaxima(const ReportRows& rows, SortedInfo& maxima);

// Whether the work of a subview (collecting rows, writing a table, computing
// a view) shows a progress display of its own: only when the view has a
// single subview and pages are not being written to files. Otherwise each
// step keeps the page's own progress display alive (advancing it by -1).
bool ShowsSubviewProgress(ThreadStruct& ts);
// Starts that display (title: a template, expanded) when the subview shows
// one; whether it did. The caller advances it by position, or by -1 when it
// did not start, and finishes what it started.
bool StartSubviewProgress_E(ThreadStruct& ts, const char* title, double maximum);

// The first cross-reference group that holds field and every field the page
// limits (judged against the stored roots); -1 when there is none: the
// field's data cannot be shown with these filters. A field of -1 (a computed
// table) needs only the limited fields; any group when nothing is limited.
long FindXrefGroupForPage_E(ThreadStruct& ts, const PageDescriptor& page, long field);

// Writes the "Data not available" box naming the fields the page limits and
// field.
void GenerateDataNotAvailable_E(ThreadStruct& ts, const PageDescriptor& page, long field);

#endif  // VENDRIX_REPORT_REPORT_ROWS_H_
