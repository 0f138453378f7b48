#include "tables/pie_swatch.h"

#include "runtime/config_struct.h"
#include "report/shaded_color.h"
#include "runtime/thread_struct.h"

CCColor PieSliceColor(ThreadStruct& ts, long n) {
  const std::vector<uint8_t>& table = ts.config->pieChartSliceColors;
  const long entries = static_cast<long>(table.size() / 3);
  const CCColor white{255, 255, 255};
  if (n < 1) return white;
  // The table holds max_pie_chart_slices entries (and one spare).
  long slices = ts.config->max_pie_chart_slices;
  if (slices > entries) slices = entries;
  if (n > slices) n = (n - 1) % 20 + 1;
  if (n > slices) return white;
  size_t at = static_cast<size_t>(3 * (n - 1));
  return CCColor{table[at], table[at + 1], table[at + 2]};
}

sstring PieSwatchColor(ThreadStruct& ts, long rowIndex, long pieSlices) {
  CCColor base = rowIndex < pieSlices ? PieSliceColor(ts, rowIndex + 1) : CCColor{255, 255, 255};
  CCColor shaded = ComputeShadedColor(ts, Vector3D{0, 0, 1}, base);
  return ColorToHTMLColor(shaded, -1.0);
}
