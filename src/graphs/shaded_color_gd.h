// The shaded colours of report/shaded_color.h put into the palette of an
// image being drawn with gd. The caller holds gd_lock, like all drawing.
#ifndef VENDRIX_GRAPHS_SHADED_COLOR_GD_H_
#define VENDRIX_GRAPHS_SHADED_COLOR_GD_H_

#include <gd.h>

#include "report/shaded_color.h"

// The palette index of the colour shaded for normal: a new palette entry, or
// the closest existing colour once the palette of 256 colours is full.
int AllocateShadedColor(ThreadStruct& ts, const Vector3D& normal, gdImagePtr image,
                        const CCColor& color);

#endif  // VENDRIX_GRAPHS_SHADED_COLOR_GD_H_
