// The 95th percentile of a date graph's bandwidth: the bytes of the buckets
// are averaged over samples of sample_time_units bucket intervals (an
// interval without a row counts 0 bytes), each sample is marked as a red
// checkerboard over the bytes bar graph, and a red line crosses that graph at
// the sample value below which 95% of the samples lie. The element turns the
// value into bits per second (date_graph.h).
//
// The intervals are walked by their own calendar bounds (a month is as long
// as that month, a year as that year), starting at the oldest row.
//
// The caller holds gd_lock. The request's thread only.
#ifndef VENDRIX_GRAPHS_PERCENTILE_LINE_H_
#define VENDRIX_GRAPHS_PERCENTILE_LINE_H_

#include <gd.h>

#include <vector>

#include "graphs/date_graph_records.h"

// The sample of the 95th percentile among the samples (sorted in place):
// index trunc(n * 0.95) - 1, 1 when that gives 0, and within [0, n - 1].
// 0 without samples.
double PercentileOfSamples(std::vector<double>& samples);

// Sorts the rows oldest first, walks their intervals of bucketLength seconds
// (the graph's bucket length), draws the samples and the line into the bytes
// bar graph and sets percentile (bytes per interval). Errors of the sort, of
// an item lookup or of a date leave percentile unchanged.
void ComputeGraph95thPercentile_E(ThreadStruct& ts, ReportRows& rows, gdImagePtr image,
                                  unsigned long bucketLength, const DateGraphBounds& bounds,
                                  const DateGraphValues& values, const DateGraphTimes& times,
                                  const DateGraphOffsets& offsets, double& percentile);

#endif  // VENDRIX_GRAPHS_PERCENTILE_LINE_H_
