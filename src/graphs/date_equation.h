// The trend of a date graph's hits: a power law y = a * x^b fitted by least
// squares through the logarithms of the cumulative hits after the first
// bucket (y) and the time since the first bucket's middle (x), drawn as a
// dashed curve over the hits cumulative graph and stated in words under the
// image (the equation in a unit of time that suits the graph, the kind of
// growth, the closeness of the fit).
//
// ignore_last_points_for_equation leaves out the newest buckets (one still
// filling); the first bucket is the origin. A fit that has no logarithm to
// take (a point at x 0 or y 0), fewer than two points, or no spread in x
// gives no curve, and its text shows "-".
//
// The curve is drawn while the caller holds gd_lock. The request's thread.
#ifndef VENDRIX_GRAPHS_DATE_EQUATION_H_
#define VENDRIX_GRAPHS_DATE_EQUATION_H_

#include <gd.h>

#include "graphs/date_graph_records.h"

struct DateEquationFit {
  double coefficient = 0;  // a
  double exponent = 0;     // b
  double fit = 0;          // r squared, 0 to 1
  unsigned long points = 0;
  // The numbers above are finite and mean something; false for a
  // degenerate fit.
  bool valid = false;
};

// Fits the hits buckets 1 .. (count - ignored - 1). endIndex receives the
// first bucket index not taken. A negative x or y is an internal error.
void ComputeDateEquation_E(ThreadStruct& ts, const DateGraphTimes& times,
                           const DateGraphValues& values, DateEquationFit& fit,
                           unsigned long& endIndex);

// Draws the dashed curve of a valid fit into the hits cumulative graph (the
// colour of date_line_graph_equation_line_color); values beyond the graph are
// drawn at its edge. A line style that gd cannot keep is an error.
void GenerateDateEquationGraph(ThreadStruct& ts, const DateGraphBounds& bounds,
                               const DateGraphOffsets& offsets, const DateGraphValues& values,
                               const DateGraphTimes& times, gdImagePtr image,
                               const DateEquationFit& fit, bool reverse);

// Fits and draws, when the current subview shows "HitsCumulativeGraph"; the
// fit stays in fit for the text.
void DrawDateGraphEquation(ThreadStruct& ts, gdImagePtr image, DateEquationFit& fit,
                           const DateGraphBounds& bounds, const DateGraphOffsets& offsets,
                           const DateGraphValues& values, const DateGraphTimes& times,
                           bool reverse);

// Writes the equation text. total is the hits total; dateItem (item number
// dateItemNum of dateField) is the date/time item enclosing the page's date
// limit: the root item when the page has none, and then the unit follows from
// the span of the buckets; otherwise it is the next finer interval of the
// item (days of a month, ...).
void GenerateDateEquationInfo_E(ThreadStruct& ts, const DateGraphTimes& times,
                                const DateEquationFit& fit, double total, long dateField,
                                unsigned long dateItemNum, const char* dateItem);

#endif  // VENDRIX_GRAPHS_DATE_EQUATION_H_
