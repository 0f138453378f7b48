// The pie charts beside a statistics table: for one quantity (hits, page
// views, bytes, visitors or sessions, chosen by the GIF name's prefix "hpc",
// "pvpc", "bpc", "vpc" or "spc") a GIF image of a tilted platter with one
// slice per row, its front rim shaded to look three-dimensional (a flat
// ellipse without use_3d_graphs), an image map that links each slice to the
// page narrowed to its row's item, and a caption.
//
// Slices 0 .. count - 1 take pie colours 1 .. count (PieSliceColor,
// report/shaded_color.h) shaded as a top face; the table gives its rows the
// same swatches. Past max_pie_chart_slices - 1 slices (or the subview's row
// limit) one last slice collects the remaining rows in white.
//
// The chart takes gd_lock with StartUsingGD; the page generator releases it
// with DoneUsingGD after every chart. The request's thread only.
#ifndef VENDRIX_GRAPHS_PIE_CHART_H_
#define VENDRIX_GRAPHS_PIE_CHART_H_

#include "report/report_rows.h"
#include "runtime/sstring.h"

class PageDescriptor;
struct ThreadStruct;

// Draws the chart of the rows (in display order) of the database field,
// writes the GIF (static page prefix + gifName in the request's image
// directory) and its HTML (map, image row, caption row). slices receives the
// number of rows with a slice of their own; it is left as it was when no
// chart is made (images unavailable, every value 0, no image directory).
// Errors: those of drawing, links, directories and writing the GIF (naming
// its path); no HTML follows a failure.
void GeneratePieGraph_E(ThreadStruct& ts, const PageDescriptor& page, long field, ReportRows& rows,
                        const sstring& gifName, long& slices);

#endif  // VENDRIX_GRAPHS_PIE_CHART_H_
