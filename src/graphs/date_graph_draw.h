// Drawing one quantity of a date graph into the element's image: the
// background and outline of its graphs, the cumulative graph as a shaded
// three-dimensional ribbon over a filled area, the bars as blocks with the
// image-map areas that link them to the page of their item, the tick marks
// and upright time labels under the graphs, and the value scales beside
// them. All geometry comes from the records (date_graph_records.h); nothing
// here changes them.
//
// Palette per quantity: front, side, top and bar-front shades of the
// quantity's colour, background, outline, fifty darkenings of the colour
// (which the ribbon's shades are matched against) and the flat top: 57
// entries, so four quantities fit a GIF palette.
//
// The caller holds gd_lock. The request's thread only.
#ifndef VENDRIX_GRAPHS_DATE_GRAPH_DRAW_H_
#define VENDRIX_GRAPHS_DATE_GRAPH_DRAW_H_

#include <gd.h>

#include "graphs/date_graph_records.h"
#include "runtime/utilities.h"

class PageDescriptor;

// The colour option of the quantity (html_table_bar_color for hits,
// page_views_table_bar_color, bandwidth_table_bar_color,
// visitors_table_bar_color).
CCColor GraphColor(ThreadStruct& ts, GraphType type);

// Draws the graphs of one quantity and writes the image-map areas of its
// bars (the map element is open). Stops at the first error (a polygon fill,
// a field limit, a link or a page write), leaving the rest undrawn.
void DrawDateGraph(ThreadStruct& ts, const PageDescriptor& page, long dateField, gdImagePtr image,
                   GraphType type, DateGraphBounds& bounds, DateGraphOffsets& offsets,
                   const DateGraphXs& xs, const DateGraphValues& values,
                   const DateGraphBarCoords& bars, const DateGraphTimes& times, bool reverse,
                   const CCColor& color);

// The tick marks at the bottom of each graph of the quantity and the upright
// labels of the buckets in the strip at the bottom of the image; a bucket
// within 10 pixels of the last labelled one is skipped.
void DrawDateGraphTicks(ThreadStruct& ts, const PageDescriptor& page, gdImagePtr image,
                        DateGraphBounds& bounds, const DateGraphOffsets& offsets,
                        const DateGraphValues& values, const DateGraphXs& xs, long imageHeight,
                        int textColor, bool reverse, GraphType type);

// The "{CUMULATIVE_LABEL}" beside the cumulative graph and the value scales
// of both graphs (steps of a power of 10, or of 2 for bytes).
void DrawDateGraphLabels(ThreadStruct& ts, const PageDescriptor& page, gdImagePtr image,
                         const DateGraphBounds& bounds, const DateGraphOffsets& offsets,
                         const DateGraphValues& values, const DateGraphBarCoords& bars,
                         const DateGraphTimes& times, int textColor, GraphType type);

#endif  // VENDRIX_GRAPHS_DATE_GRAPH_DRAW_H_
