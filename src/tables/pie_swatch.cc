#include "tables/pie_swatch.h"

#include "runtime/config_struct.h"
#include "report/shaded_color.h"
#include "runtime/thread_struct.h"

sstring PieSwatchColor(ThreadStruct& ts, long rowIndex, long pieSlices) {
  CCColor base = rowIndex < pieSlices ? PieSliceColor(ts, rowIndex + 1) : CCColor{255, 255, 255};
  CCColor shaded = ComputeShadedColor(ts, Vector3D{0, 0, 1}, base);
  return ColorToHTMLColor(shaded, -1.0);
}
