// The date graph element of a statistics page: for the rows of the page's
// date/time items (one per day, hour, month ...; sorted oldest first, or
// newest first for a reverse chronological subview) it writes a legend, an
// image map whose areas link every bar to the page of its item, the tag of
// one GIF image, and optionally the trend equation of the hits and the 95th
// percentile of the bandwidth with a selector for its sample size.
//
// The GIF (written into the request's image directory as the static page
// prefix + gifName, "lg<n>.gif" or "rclg<n>.gif") holds for each of hits, page
// views, bytes and visitors a cumulative graph and a bar graph, as the
// subview's view elements show them, stacked over one time axis, with the
// upright time labels under them; its background is a transparent white.
//
// The caller (the page generator) holds gd_lock. The request's thread only.
#ifndef VENDRIX_GRAPHS_DATE_GRAPH_H_
#define VENDRIX_GRAPHS_DATE_GRAPH_H_

#include "report/report_rows.h"
#include "runtime/sstring.h"

class PageDescriptor;
struct ThreadStruct;

// The sample sizes the 95th percentile selector offers.
inline constexpr long kPercentileSampleSizes[] = {1, 2, 3, 5, 10, 15, 20, 30, 60, 120, 600};

// Writes the date graph of the rows (dateField: the date/time database
// field). Nothing at all when statistics are viewed from the command line or
// there are no rows; the legend and an empty map but no image when nothing
// is drawn. The rows are left sorted oldest first when the 95th percentile
// is shown. Errors: "{ERROR_CREATE_FILE}" and the errors of writing the GIF
// (naming its path), of the page output and of the item lookups; no image tag
// follows a failure.
void GenerateDateGraph_E(ThreadStruct& ts, const PageDescriptor& page, long dateField,
                         ReportRows& rows, const sstring& gifName);

#endif  // VENDRIX_GRAPHS_DATE_GRAPH_H_
