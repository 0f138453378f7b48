// Shaded colours: a surface drawn in a colour darkened by the angle between
// its normal and the light direction (light_direction_vector, made a unit
// vector by the graph set-up), so that graphs look three-dimensional. The
// HTML colour swatches use ComputeShadedColor to match a drawn surface; the
// drawing code allocates the same colour in its images.
//
// Pure functions of their arguments and two options; any thread.
#ifndef VENDRIX_REPORT_SHADED_COLOR_H_
#define VENDRIX_REPORT_SHADED_COLOR_H_

#include "runtime/utilities.h"

struct OptionColor;
struct ThreadStruct;

struct Vector3D {
  double x = 0;
  double y = 0;
  double z = 0;
};

// The light intensity of a surface with that normal: 1 without
// use_3d_graphs; else the dot product with the light direction, at least 0,
// plus 0.1 when below 0.9.
double LightIntensity(ThreadStruct& ts, const Vector3D& normal);
// Each component times the intensity, truncated toward zero.
CCColor ComputeShadedColor(ThreadStruct& ts, const Vector3D& normal, const CCColor& color);

// A colour option as a colour.
CCColor ColorFromOption(const OptionColor& option);

// The colour of pie slice n (from 1), which is also the colour of row n of
// the table beside the chart: entry n of the pie colour table (built from the
// pie_chart_slice_color options, max_pie_chart_slices entries). Past the
// table the colours repeat every 20 slices: slice ((n - 1) mod 20) + 1, or
// that slice's built-in colour when the table is shorter still.
CCColor PieSliceColor(ThreadStruct& ts, long n);

#endif  // VENDRIX_REPORT_SHADED_COLOR_H_
