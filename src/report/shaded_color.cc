#include "report/shaded_color.h"

#include <algorithm>

#include "runtime/config_struct.h"
#include "config/option_tables.h"
#include "runtime/thread_struct.h"

double LightIntensity(ThreadStruct& ts, const Vector3D& normal) {
  const ConfigStruct& c = *ts.config;
  if (!c.use_3d_graphs) return 1.0;
  const OptionVector& light = c.light_direction_vector;
  double intensity = light.x * normal.x + light.y * normal.y + light.z * normal.z;
  if (intensity < 0) intensity = 0;
  if (intensity < 0.9) intensity += 0.1;
  return intensity;
}

CCColor ComputeShadedColor(ThreadStruct& ts, const Vector3D& normal, const CCColor& color) {
  double intensity = LightIntensity(ts, normal);
  auto shade = [intensity](unsigned char component) {
    // A light vector not yet made a unit vector could give more than 1.
    return static_cast<unsigned char>(std::min(255, static_cast<int>(component * intensity)));
  };
  CCColor shaded;
  shaded.red = shade(color.red);
  shaded.green = shade(color.green);
  shaded.blue = shade(color.blue);
  return shaded;
}

CCColor PieSliceColor(ThreadStruct& ts, long n) {
  const std::vector<uint8_t>& table = ts.config->pieChartSliceColors;
  const long entries = std::min(ts.config->max_pie_chart_slices,
                                static_cast<long>(table.size() / 3));
  long index = n < 1 ? 0 : n - 1;
  if (index >= entries) index %= 20;
  CCColor color;
  if (index < entries) {
    size_t at = static_cast<size_t>(3 * index);
    color.red = table[at];
    color.green = table[at + 1];
    color.blue = table[at + 2];
  } else {
    const PieSliceDefault& slice =
        kDefaultPieSliceColors[static_cast<size_t>(index) % kDefaultPieSliceColors.size()];
    color.red = static_cast<unsigned char>(slice.red);
    color.green = static_cast<unsigned char>(slice.green);
    color.blue = static_cast<unsigned char>(slice.blue);
  }
  return color;
}

CCColor ColorFromOption(const OptionColor& option) {
  CCColor color;
  color.red = option.red;
  color.green = option.green;
  color.blue = option.blue;
  return color;
}
