#include "report/shaded_color.h"

#include <algorithm>

#include "runtime/config_struct.h"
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
