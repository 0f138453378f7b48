// The colour swatches of a statistics table: a row that owns a slice of the
// subview's pie charts shows that slice's colour beside its label, shaded as
// the top face of a slice is drawn, so that the reader can match rows and slices;
// later rows and the remainder row show a white slice's shade. The one place
// that decides a swatch colour.
//
// Pure functions of the profile's pie colour table (built by the graph
// set-up) and the light options; any thread.
#ifndef VENDRIX_TABLES_PIE_SWATCH_H_
#define VENDRIX_TABLES_PIE_SWATCH_H_

#include "runtime/sstring.h"
#include "runtime/utilities.h"

struct ThreadStruct;

// "#rrggbb" of the swatch of row rowIndex (from 0): slice rowIndex + 1
// (PieSliceColor, report/shaded_color.h, which the pie chart draws with) when
// the row is one of the first pieSlices rows, else white; shaded with the
// normal (0, 0, 1) of a slice's top face.
sstring PieSwatchColor(ThreadStruct& ts, long rowIndex, long pieSlices);

#endif  // VENDRIX_TABLES_PIE_SWATCH_H_
