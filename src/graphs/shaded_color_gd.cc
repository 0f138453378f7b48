#include "graphs/shaded_color_gd.h"

#include "graphs/gd_image.h"

int AllocateShadedColor(ThreadStruct& ts, const Vector3D& normal, gdImagePtr image,
                        const CCColor& color) {
  return AllocateColor(image, ComputeShadedColor(ts, normal, color));
}
