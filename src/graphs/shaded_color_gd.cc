#include "graphs/shaded_color_gd.h"

int AllocateShadedColor(ThreadStruct& ts, const Vector3D& normal, gdImagePtr image,
                        const CCColor& color) {
  CCColor shaded = ComputeShadedColor(ts, normal, color);
  int index = gdImageColorAllocate(image, shaded.red, shaded.green, shaded.blue);
  if (index < 0) index = gdImageColorClosest(image, shaded.red, shaded.green, shaded.blue);
  return index;
}
