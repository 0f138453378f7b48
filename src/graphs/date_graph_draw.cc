#include "graphs/date_graph_draw.h"

#include <gdfonts.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "runtime/config_struct.h"
#include "graphs/gd_image.h"
#include "graphs/shaded_color_gd.h"
#include "report/field_limit.h"
#include "report/make_link.h"
#include "report/page_descriptor.h"
#include "report/report_state.h"
#include "report/shaded_color.h"
#include "runtime/thread_struct.h"
#include "text/add_to_cgi.h"
#include "text/template_expansion.h"

namespace {

// Scale values stop coming after this many steps whatever the step (a step
// of a power of the base never needs more than about 20).
constexpr long kMaxScaleSteps = 1000;

// Pieces of the drawing of one quantity that its steps share.
struct GraphFrame {
  long L, T, W, H, B;          // cumulative graph: left, top, width, height, bottom
  long dX, dY, sX, sY;         // its depth and shifts
  long bX, bY, tX, tY;         // the bars' depth and shifts
  long barX, barY, barHeight;  // bar graph
};

GraphFrame FrameOf(const DateGraphBounds& bounds, const DateGraphOffsets& offsets) {
  GraphFrame f;
  f.L = bounds.lineGraphX;
  f.T = bounds.lineGraphY;
  f.W = bounds.graphWidth;
  f.H = bounds.lineGraphHeight;
  f.B = f.T + f.H;
  f.dX = offsets.lineDepthX;
  f.dY = offsets.lineDepthY;
  f.sX = offsets.lineShiftX;
  f.sY = offsets.lineShiftY;
  f.bX = offsets.barDepthX;
  f.bY = offsets.barDepthY;
  f.tX = offsets.barShiftX;
  f.tY = offsets.barShiftY;
  f.barX = bounds.barGraphX;
  f.barY = bounds.barGraphY;
  f.barHeight = bounds.barGraphHeight;
  return f;
}

gdPoint Point(long x, long y) {
  gdPoint point;
  point.x = PixelCoordinate(static_cast<double>(x));
  point.y = PixelCoordinate(static_cast<double>(y));
  return point;
}

void Quad_E(ThreadStruct& ts, gdImagePtr image, gdPoint a, gdPoint b, gdPoint c, gdPoint d,
            int color) {
  const gdPoint points[4] = {a, b, c, d};
  FillPolygon_E(ts, image, points, 4, color);
}

// The filled area under one segment of the cumulative graph.
void AreaQuad_E(ThreadStruct& ts, gdImagePtr image, const GraphFrame& f, long xp, long yp, long xi,
                long yi, int color) {
  Quad_E(ts, image, Point(f.L + xp + f.sX, f.B - yp + f.sY - 1),
         Point(f.L + xi + f.sX, f.B - yi + f.sY - 1), Point(f.L + xi + f.sX, f.B + f.sY - 2),
         Point(f.L + xp + f.sX, f.B + f.sY - 2), color);
}

// The ribbon of one segment: its front edge is the line itself, its back edge
// lies dX to the left and dY higher; shaded by the slope of the segment.
void RibbonQuad_E(ThreadStruct& ts, gdImagePtr image, const GraphFrame& f, long xp, long yp,
                  long xi, long yi, bool reverse, const CCColor& color) {
  double rise = reverse ? static_cast<double>(yp - yi) : static_cast<double>(yi - yp);
  double run = reverse ? static_cast<double>(xp - xi) : static_cast<double>(xi - xp);
  double length = std::sqrt(rise * rise + run * run);
  Vector3D normal{-1, 0, 0};
  if (length != 0) normal = Vector3D{rise / length, 0, run / length};
  CCColor shaded = ComputeShadedColor(ts, normal, color);
  int index = gdImageColorClosest(image, shaded.red, shaded.green, shaded.blue);
  Quad_E(ts, image, Point(f.L + xp - f.dX + f.sX, f.B - yp - f.dY + f.sY - 1),
         Point(f.L + xi - f.dX + f.sX, f.B - yi - f.dY + f.sY - 1),
         Point(f.L + xi + f.sX, f.B - yi + f.sY - 1), Point(f.L + xp + f.sX, f.B - yp + f.sY - 1),
         index);
}

// One pass over the buckets, from the bottom of the graph at the first
// bucket's middle to each bucket's running sum: area or ribbon quads.
void CumulativePass_E(ThreadStruct& ts, gdImagePtr image, const GraphFrame& f,
                      const DateGraphXs& xs, const DateGraphValues& values,
                      const DateGraphOffsets& offsets, const DateGraphBounds& bounds,
                      const DateGraphTimes& times, long n, bool reverse, bool areas, int front,
                      const CCColor& color) {
  long xp = TimeToX(times.bucketMidTimes[0], offsets, bounds, times, reverse);
  long yp = CumulativeValueToY(0, offsets, bounds, values);
  for (long i = 0; i < n; i++) {
    long xi = xs.bucketMidXs[static_cast<size_t>(i)];
    long yi = values.cumulativeYs[static_cast<size_t>(i)];
    if (areas) {
      AreaQuad_E(ts, image, f, xp, yp, xi, yi, front);
    } else {
      RibbonQuad_E(ts, image, f, xp, yp, xi, yi, reverse, color);
    }
    CATCH_AND_RETURN();
    xp = xi;
    yp = yi;
  }
}

// The bars, right to left; a bar on the same pixels as the one drawn before
// it is left out.
void DrawBars_E(ThreadStruct& ts, gdImagePtr image, const GraphFrame& f,
                const DateGraphBarCoords& bars, long n, bool reverse, int side, int barFront,
                int top) {
  long lastLeft = -9999;
  for (long k = 0; k < n; k++) {
    size_t i = static_cast<size_t>(reverse ? k : n - 1 - k);
    long l = bars.barLefts[i];
    long r = bars.barRights[i];
    long t = bars.barTops[i];
    long b = bars.barBottoms[i];
    if (l == lastLeft) continue;
    lastLeft = l;
    Quad_E(ts, image, Point(l - f.bX + f.tX, t - f.bY + f.tY), Point(l + f.tX, t + f.tY),
           Point(l + f.tX, b + f.tY), Point(l - f.bX + f.tX, b - f.bY + f.tY), side);
    CATCH_AND_RETURN();
    Quad_E(ts, image, Point(l + f.tX, t + f.tY), Point(r + f.tX, t + f.tY),
           Point(r + f.tX, b + f.tY), Point(l + f.tX, b + f.tY), barFront);
    CATCH_AND_RETURN();
    Quad_E(ts, image, Point(l - f.bX + f.tX, t - f.bY + f.tY),
           Point(r - f.bX + f.tX, t - f.bY + f.tY), Point(r + f.tX, t + f.tY),
           Point(l + f.tX, t + f.tY), top);
    CATCH_AND_RETURN();
  }
}

// One area of the image map per bar with a link: the outline of the bar with
// its depth.
void WriteBarAreas_E(ThreadStruct& ts, const PageDescriptor& page, long dateField,
                     const GraphFrame& f, const DateGraphBarCoords& bars,
                     const DateGraphTimes& times, long n) {
  PageDescriptor target(page);
  CATCH_AND_RETURN();
  const long view = Report(ts).currentViewNumber;
  for (long k = 0; k < n; k++) {
    size_t i = static_cast<size_t>(k);
    target.SetFieldLimit(dateField,
                         new FieldLimit(ts, static_cast<unsigned long>(dateField),
                                        static_cast<unsigned long>(times.bucketItems[i])));
    CATCH_AND_RETURN();
    sstring label;
    sstring link;
    MakeLabelAndLink_E(ts, page, target, view, sstring(), nullptr, sstring(), false, label, link);
    CATCH_AND_RETURN();
    if (link.empty()) continue;
    const long l = bars.barLefts[i], r = bars.barRights[i];
    const long t = bars.barTops[i], b = bars.barBottoms[i];
    const long coords[12] = {l - f.bX, t - f.bY, r - f.bX, t - f.bY, r,        t,
                             r,        b,        l,        b,        l - f.bX, b - f.bY};
    std::string text = "<area shape=poly coords=\"";
    for (int c = 0; c < 12; c++) {
      text += std::to_string(coords[c]);
      if (c < 11) text += ',';
    }
    text += "\" href=";
    text += link.str();
    text += ">\n";
    AddToCGIPage_E(ts, text.c_str());
    CATCH_AND_RETURN();
  }
}

void DrawText(gdImagePtr image, long x, long y, const char* text, int color) {
  gdImageString(image, gdFontGetSmall(), PixelCoordinate(static_cast<double>(x)),
                PixelCoordinate(static_cast<double>(y)),
                reinterpret_cast<unsigned char*>(const_cast<char*>(text)), color);
}

void DrawTextUp(gdImagePtr image, long x, long y, const char* text, int color) {
  gdImageStringUp(image, gdFontGetSmall(), PixelCoordinate(static_cast<double>(x)),
                  PixelCoordinate(static_cast<double>(y)),
                  reinterpret_cast<unsigned char*>(const_cast<char*>(text)), color);
}

// The step of a value scale up to limit: the power of 2 (bytes) or of 10
// below half the limit, exponent truncated toward zero; 0 for no scale.
double ScaleStep(double limit, GraphType type) {
  if (!(limit > 0) || !std::isfinite(limit)) return 0;
  if (type == kGraphBytes) return std::pow(2.0, std::trunc(std::log(limit * 0.5) / std::log(2.0)));
  return std::pow(10.0, std::trunc(std::log10(limit * 0.5)));
}

sstring ScaleText_E(ThreadStruct& ts, double value, GraphType type) {
  switch (type) {
    case kGraphHits:
    case kGraphPageViews: return HitsOrBytes(ts, true, value, false, true, true, false);
    case kGraphBytes: return HitsOrBytes(ts, false, value, false, true, true, false);
    case kGraphVisitors: {
      const char* text = DoubleToString_E(ts, value);
      CATCH_AND_RETURN(sstring());
      sstring result(text);
      if (result.endsWith(".00")) result = result.substr(0, result.length() - 3);
      return result;
    }
  }
  return sstring();
}

}  // namespace

CCColor GraphColor(ThreadStruct& ts, GraphType type) {
  const ConfigStruct& c = *ts.config;
  switch (type) {
    case kGraphHits: return ColorFromOption(c.html_table_bar_color);
    case kGraphPageViews: return ColorFromOption(c.page_views_table_bar_color);
    case kGraphBytes: return ColorFromOption(c.bandwidth_table_bar_color);
    case kGraphVisitors: return ColorFromOption(c.visitors_table_bar_color);
  }
  return CCColor();
}

void DrawDateGraph(ThreadStruct& ts, const PageDescriptor& page, long dateField, gdImagePtr image,
                   GraphType, DateGraphBounds& bounds, DateGraphOffsets& offsets,
                   const DateGraphXs& xs, const DateGraphValues& values,
                   const DateGraphBarCoords& bars, const DateGraphTimes& times, bool reverse,
                   const CCColor& color) {
  const ConfigStruct& c = *ts.config;
  const GraphFrame f = FrameOf(bounds, offsets);
  const long n = values.bucketCount;
  if (n <= 0 || times.bucketMidTimes.empty()) return;

  const int front = AllocateShadedColor(ts, Vector3D{0, -1, 0}, image, color);
  const int side = AllocateShadedColor(ts, Vector3D{-1, 0, 0}, image, color);
  const int top = AllocateShadedColor(ts, Vector3D{0, 0, 1}, image, color);
  const int barFront = AllocateShadedColor(ts, Vector3D{0, -1, 0}, image, color);

  const int background = AllocateColor(image, ColorFromOption(c.date_line_graph_background_color));
  const bool lineFrame = offsets.lineFrameOff == 0 && f.H != 0;
  const bool barFrame = offsets.barFrameOff == 0 && f.barHeight != 0;
  if (lineFrame) gdImageFilledRectangle(image, f.L, f.T, f.L + f.W - 1, f.T + f.H - 1, background);
  if (barFrame) {
    gdImageFilledRectangle(image, f.barX, f.barY, f.barX + f.W - 1, f.barY + f.barHeight - 1,
                           background);
  }
  const int outline = AllocateColor(image, ColorFromOption(c.date_line_graph_outline_color));
  if (lineFrame) gdImageRectangle(image, f.L, f.T, f.L + f.W - 1, f.T + f.H - 1, outline);
  if (barFrame) {
    gdImageRectangle(image, f.barX, f.barY, f.barX + f.W - 1, f.barY + f.barHeight - 1, outline);
  }
  // Fifty darkenings of the colour (factors 0, 0.02, ... 0.98): the ribbon's
  // shades are matched against these instead of taking entries of their own.
  for (int k = 0; k < 50; k++) {
    double factor = k * 0.02;
    AllocateColor(image, static_cast<int>(factor * color.red),
                  static_cast<int>(factor * color.green), static_cast<int>(factor * color.blue));
  }

  // Oldest first the areas go first and the ribbons over them; newest first
  // the other way round.
  if (f.H != 0) {
    CumulativePass_E(ts, image, f, xs, values, offsets, bounds, times, n, reverse, !reverse, front,
                     color);
    CATCH_AND_RETURN();
  }
  if (f.barHeight != 0) {
    DrawBars_E(ts, image, f, bars, n, reverse, side, barFront, top);
    CATCH_AND_RETURN();
  }
  if (f.H != 0) {
    // The flat top continues the graph from its newest point to the right edge.
    size_t last = static_cast<size_t>(reverse ? 0 : n - 1);
    long xe = xs.bucketMidXs[last];
    long ye = values.cumulativeYs[last];
    const int flatTop = AllocateShadedColor(ts, Vector3D{0, 0, 1}, image, color);
    Quad_E(ts, image, Point(f.L + xe - f.dX + f.sX, f.B - ye - f.dY + f.sY - 1),
           Point(f.L + f.W - 2 * f.dX + f.sX - 2, f.B - ye - f.dY + f.sY - 1),
           Point(f.L + f.W - f.dX + f.sX - 2, f.B - ye + f.sY - 1),
           Point(f.L + xe + f.sX, f.B - ye + f.sY - 1), flatTop);
    CATCH_AND_RETURN();
    CumulativePass_E(ts, image, f, xs, values, offsets, bounds, times, n, reverse, reverse, front,
                     color);
    CATCH_AND_RETURN();
    Quad_E(ts, image, Point(f.L + xe + f.sX, f.B - ye + f.sY - 1),
           Point(f.L + f.W - f.dX + f.sX - 2, f.B - ye + f.sY - 1),
           Point(f.L + f.W - f.dX + f.sX - 2, f.B + f.sY - 2),
           Point(f.L + xe + f.sX, f.B + f.sY - 2), front);
    CATCH_AND_RETURN();
  }
  if (f.barHeight != 0) {
    WriteBarAreas_E(ts, page, dateField, f, bars, times, n);
    CATCH_AND_RETURN();
  }
}

void DrawDateGraphTicks(ThreadStruct&, const PageDescriptor&, gdImagePtr image,
                        DateGraphBounds& bounds, const DateGraphOffsets&,
                        const DateGraphValues& values, const DateGraphXs& xs, long imageHeight,
                        int textColor, bool, GraphType) {
  const long H = bounds.lineGraphHeight;
  const long B = bounds.lineGraphY + H;
  const long barBottom = bounds.barGraphY + bounds.barGraphHeight;
  long lastX = -100;
  const size_t n = std::min(xs.bucketMidXs.size(), values.labels.size());
  for (size_t i = 0; i < n; i++) {
    long m = xs.bucketMidXs[i];
    if (std::labs(m - lastX) <= 10) continue;
    if (H != 0) {
      gdImageLine(image, static_cast<int>(bounds.lineGraphX + m), static_cast<int>(B + 2),
                  static_cast<int>(bounds.lineGraphX + m), static_cast<int>(B - 4), textColor);
    }
    if (bounds.barGraphHeight != 0) {
      gdImageLine(image, static_cast<int>(bounds.barGraphX + m), static_cast<int>(barBottom + 2),
                  static_cast<int>(bounds.barGraphX + m), static_cast<int>(barBottom - 4),
                  textColor);
    }
    if (bounds.barGraphHeight != 0) {
      DrawTextUp(image, bounds.barGraphX + m - 5, imageHeight - 1, values.labels[i].c_str(),
                 textColor);
    } else if (H != 0) {
      DrawTextUp(image, bounds.lineGraphX + m - 5, imageHeight - 1, values.labels[i].c_str(),
                 textColor);
    }
    lastX = m;
  }
}

void DrawDateGraphLabels(ThreadStruct& ts, const PageDescriptor&, gdImagePtr image,
                         const DateGraphBounds& bounds, const DateGraphOffsets& offsets,
                         const DateGraphValues& values, const DateGraphBarCoords&,
                         const DateGraphTimes&, int textColor, GraphType type) {
  const long L = bounds.lineGraphX, T = bounds.lineGraphY, W = bounds.graphWidth;
  const long H = bounds.lineGraphHeight;
  const long B = T + H;
  if (H != 0) {
    const char* cumulative = ProcessDocPage_E(ts, "{CUMULATIVE_LABEL}");
    CATCH_AND_RETURN();
    DrawTextUp(image, L + W + 2, T + H / 2 + 45, cumulative, textColor);

    double step = ScaleStep(values.total, type);
    long lastY = B + 11;
    for (long k = 0; step > 0 && k < kMaxScaleSteps && k * step < values.total; k++) {
      double v = static_cast<double>(k) * step;
      sstring text = ScaleText_E(ts, v, type);
      CATCH_AND_RETURN();
      std::string padded = text.str();
      if (padded.size() < 12) padded.insert(0, 12 - padded.size(), ' ');
      long y = B - CumulativeValueToY(v, offsets, bounds, values);
      if (lastY - y > 10 && y > 6) {
        DrawText(image, 0, y - 6, padded.c_str(), textColor);
        gdImageLine(image, static_cast<int>(L - 2), static_cast<int>(y - 1),
                    static_cast<int>(L + 3), static_cast<int>(y - 1), textColor);
        lastY = y;
      }
    }
  }
  if (bounds.barGraphHeight != 0) {
    double step = ScaleStep(values.maximum, type);
    const long bottom = bounds.barGraphY + bounds.barGraphHeight;
    long lastY = bottom + 11;
    for (long k = 0; step > 0 && k < kMaxScaleSteps && k * step < values.maximum; k++) {
      double v = static_cast<double>(k) * step;
      sstring text = ScaleText_E(ts, v, type);
      CATCH_AND_RETURN();
      long y = bottom - BarHeight(v, bounds, offsets, values) - 1;
      if (lastY - y > 10) {
        DrawText(image, bounds.barGraphX + W + 5, y - 6, text.c_str(), textColor);
        gdImageLine(image, static_cast<int>(bounds.barGraphX + W - 3), static_cast<int>(y),
                    static_cast<int>(bounds.barGraphX + W + 2), static_cast<int>(y), textColor);
        lastY = y;
      }
    }
  }
}
