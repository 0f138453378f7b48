// The records that carry one date graph from step to step: where each
// quantity's graphs lie in the image (DateGraphBounds), the depths and margins
// shared by all quantities (DateGraphOffsets), the time axis (DateGraphTimes),
// and per quantity the x positions of its buckets (DateGraphXs), its values
// (DateGraphValues) and its bar rectangles (DateGraphBarCoords). A bucket is
// one row of the date graph: one date/time item with its counts.
//
// Coordinates are image pixels, x to the right and y downwards; a "graph x"
// is relative to the left edge of its graph. Times are seconds since 1970
// (UTC). The element (date_graph.h) owns every record of one image for one
// call; the computations here fill them, and the drawing, trend equation and
// 95th percentile line read them. The request's thread only.
#ifndef VENDRIX_GRAPHS_DATE_GRAPH_RECORDS_H_
#define VENDRIX_GRAPHS_DATE_GRAPH_RECORDS_H_

#include <vector>

#include "report/report_rows.h"
#include "runtime/sstring.h"

struct ThreadStruct;

// The quantities of a date graph; the value picks the counter of a row.
enum GraphType : int { kGraphHits = 0, kGraphPageViews = 1, kGraphBytes = 2, kGraphVisitors = 3 };
inline constexpr int kNumGraphTypes = 4;

// The counter of the row that the quantity shows, as a double.
double GraphValueOfRow(const SortedInfo& row, GraphType type);
// Whether a row takes part in a date graph: any of its counters is not zero.
bool IsGraphRow(const SortedInfo& row);

// The rectangles of one quantity's cumulative graph and bar graph. A height
// of 0 means that graph is not shown; every step tests the heights.
struct DateGraphBounds {
  long lineGraphX = 0;
  long lineGraphY = 0;
  long graphWidth = 0;
  long lineGraphHeight = 0;
  long barGraphX = 0;
  long barGraphY = 0;
  long barGraphHeight = 0;
};

// Depths of the three-dimensional drawing (0 without use_3d_graphs), the
// height of the strip of time labels under the graphs, frames, shifts added
// to every polygon, and the margins of the axes.
struct DateGraphOffsets {
  long lineDepthY = 0;
  long lineDepthX = 0;
  long barDepthY = 0;
  long barDepthX = 0;
  long labelHeight = 0;
  long barFrameOff = 0;
  long lineFrameOff = 0;
  long barShiftX = 0;
  long barShiftY = 0;
  long lineShiftX = 0;
  long lineShiftY = 0;
  long leftMargin = 0;
  long topMargin = 0;
};

// Graph x of the start, middle and end time of every bucket; in reverse
// chronological order a bucket's start lies right of its end.
struct DateGraphXs {
  std::vector<long> bucketStartXs;
  std::vector<long> bucketMidXs;
  std::vector<long> bucketEndXs;
};

struct DateGraphValues {
  double total = 0;
  double maximum = 0;
  long bucketCount = 0;
  std::vector<double> bucketValues;
  // Running sums and their heights above the bottom of the cumulative graph;
  // only when the quantity has a cumulative graph.
  std::vector<double> cumulativeValues;
  std::vector<long> cumulativeYs;
  // The display label of each bucket's date/time item.
  std::vector<sstring> labels;
};

// Bar rectangles as image coordinates; only when the quantity has a bar
// graph.
struct DateGraphBarCoords {
  std::vector<long> barHeights;
  std::vector<long> barLefts;
  std::vector<long> barRights;
  std::vector<long> barTops;
  std::vector<long> barBottoms;
};

// The time axis, shared by all quantities of the image. startTime is the
// time at the left end, endTime at the right end (swapped for reverse
// order). bucketLength is the length of the newest bucket's item. The time
// vectors are filled by the first quantity computed; the item vectors are
// written again by every quantity.
struct DateGraphTimes {
  double startTime = 0;
  double endTime = 0;
  double bucketLength = 0;
  std::vector<long> bucketItems;
  std::vector<sstring> bucketItemTexts;
  std::vector<double> bucketStartTimes;
  std::vector<double> bucketEndTimes;
  std::vector<double> bucketMidTimes;
};

// Graph x of a time: bucket 0 starts barDepthX + 1 pixels inside the graph,
// the axis ends barDepthX + 2 pixels before its right edge.
long TimeToX(double time, const DateGraphOffsets& offsets, const DateGraphBounds& bounds,
             const DateGraphTimes& times, bool reverse);
// Height in pixels of a running sum above the bottom of the cumulative graph;
// the total reaches lineGraphHeight - 2 * lineDepthY. 0 when the total is 0.
long CumulativeValueToY(double value, const DateGraphOffsets& offsets,
                        const DateGraphBounds& bounds, const DateGraphValues& values);

// The nominal length of an interval of that many seconds: 28 to 31 days are
// a month (2592000), 365 and 366 days a year (31536000); other lengths stay.
unsigned long NominalIntervalLength(double seconds);

// Fills labels, item numbers and texts, times (first quantity only), x
// positions, total, maximum and bucket count of one quantity from the rows
// (sorted oldest first, or newest first with reverse; the walk is always
// oldest first), skipping rows whose counters are all 0. Raises the lookup
// error of an item, or an internal error for a date text that is no date;
// the records then hold the buckets up to that one.
void DateGraphComputeValues(ThreadStruct& ts, const ReportRows& rows, GraphType type,
                            DateGraphBounds& bounds, DateGraphOffsets& offsets, DateGraphXs& xs,
                            DateGraphValues& values, DateGraphTimes& times, bool reverse);

// Fills the bucket values, running sums with their heights (with a cumulative
// graph) and bar rectangles (with a bar graph) of one quantity, bucket i
// being the same row as in DateGraphComputeValues, which must have run for
// the quantity. Cannot fail.
void ComputeGraphPositionValues(ThreadStruct& ts, const ReportRows& rows, GraphType type,
                                DateGraphBounds& bounds, DateGraphOffsets& offsets, bool reverse,
                                DateGraphValues& values, DateGraphBarCoords& bars,
                                DateGraphXs& xs);

// The height of a bar of value v in the bar graph: the largest bar is
// shorter than the graph by 6 pixels, twice the bar depth and the top margin.
long BarHeight(double value, const DateGraphBounds& bounds, const DateGraphOffsets& offsets,
               const DateGraphValues& values);

#endif  // VENDRIX_GRAPHS_DATE_GRAPH_RECORDS_H_
