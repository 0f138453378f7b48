#include "graphs/pie_chart.h"

#include <cmath>
#include <string>

#include "runtime/config_struct.h"
#include "graphs/gd_image.h"
#include "graphs/shaded_color_gd.h"
#include "report/annotate.h"
#include "report/field_limit.h"
#include "report/make_link.h"
#include "report/page_descriptor.h"
#include "report/report_hooks.h"
#include "report/report_state.h"
#include "report/shaded_color.h"
#include "report/subview.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/md5.h"
#include "runtime/pithreads.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/statistics_fonts.h"
#include "text/template_expansion.h"

namespace {

// Angles as the chart has always used them: 0 at the bottom of the ellipse,
// growing through the right side, the top and the left side. These decimal
// constants, not values derived from pi, decide where a slice meets the
// rim's ends.
constexpr double kFullTurn = 6.2831853;
constexpr double kQuarterTurn = 1.570796325;
constexpr double kThreeQuarterTurn = 4.712388975;
constexpr double kWalkStep = 0.05;

enum class PieValue { kHits, kPageViews, kBytes, kVisitors };

// The kinds of chart: the prefix of the GIF name that picks it, the prefix
// of its image map's name, the caption and the colour option behind it.
struct PieKind {
  const char* prefix;
  const char* mapPrefix;
  const char* caption;
  PieValue value;
  OptionColor ConfigStruct::*captionColor;
};
constexpr PieKind kPieKinds[] = {
    {"hpc", "hpie", "{HITS_PIE_CHART_LABEL}", PieValue::kHits,
     &ConfigStruct::html_table_bar_color},
    {"pvpc", "pvpie", "{PAGE_VIEWS_PIE_CHART_LABEL}", PieValue::kPageViews,
     &ConfigStruct::page_views_table_bar_color},
    {"bpc", "bpie", "{BANDWIDTH_PIE_CHART_LABEL}", PieValue::kBytes,
     &ConfigStruct::bandwidth_table_bar_color},
    {"vpc", "vpie", "{VISITORS_PIE_CHART_LABEL}", PieValue::kVisitors,
     &ConfigStruct::visitors_table_bar_color},
    // Session tables keep their session counts in the visitors column.
    {"spc", "spie", "{SESSIONS_PIE_CHART_LABEL}", PieValue::kVisitors,
     &ConfigStruct::sessions_information_color},
};

const PieKind& KindOfName(const sstring& gifName) {
  for (const PieKind& kind : kPieKinds) {
    if (gifName.startsWith(kind.prefix)) return kind;
  }
  return kPieKinds[0];
}

double ValueOf(const SortedInfo& row, PieValue value) {
  switch (value) {
    case PieValue::kHits: return static_cast<double>(row.hits);
    case PieValue::kPageViews: return static_cast<double>(row.pageViews);
    case PieValue::kBytes: return row.bytes;
    case PieValue::kVisitors: return static_cast<double>(row.visitors);
  }
  return 0;
}

bool InFrontHalf(double angle) { return angle <= kQuarterTurn || angle >= kThreeQuarterTurn; }

// The ellipse of the platter's top, and its front rim D pixels below.
struct PieGeometry {
  long width;
  long height;
  long depth;

  gdPoint Center() const {
    return gdPoint{static_cast<int>(width / 2), static_cast<int>(height / 2)};
  }
  gdPoint At(double angle, long down = 0) const {
    gdPoint point;
    point.x = PixelCoordinate(static_cast<double>(width / 2) +
                              static_cast<double>(width) * 0.5 * std::sin(angle));
    point.y = PixelCoordinate(static_cast<double>(height / 2) +
                              static_cast<double>(height) * 0.5 * std::cos(angle)) +
              static_cast<int>(down);
    return point;
  }
};

void AppendPoint(std::string& text, gdPoint point) {
  text += std::to_string(point.x);
  text += ',';
  text += std::to_string(point.y);
}

// The angle after q on the walk of a slice that ends at e: the slice's end
// and the rim's ends are never stepped over.
bool NextAngle(double q, double e, double stop, double& next) {
  if (q < e && e < q + kWalkStep) {
    next = e;
  } else if (q < kQuarterTurn && kQuarterTurn < q + kWalkStep) {
    next = kQuarterTurn;
  } else if (q < kThreeQuarterTurn && kThreeQuarterTurn < q + kWalkStep) {
    next = kThreeQuarterTurn;
  } else if (q < kFullTurn && kFullTurn < q + kWalkStep) {
    next = kFullTurn;
  } else if (q < stop) {
    next = q + kWalkStep;
  } else {
    return false;
  }
  return true;
}

// One slice from angle s to e (a last slice sweeps on to the full turn):
// triangles of its top, quadrilaterals of its front rim, and the points of
// its image-map area when it is linked.
void DrawSlice_E(ThreadStruct& ts, gdImagePtr image, const PieGeometry& pie, double s, double e,
                 bool last, const CCColor& color, bool linked, std::string& map) {
  const bool threeD = ts.config->use_3d_graphs;
  const int top = AllocateShadedColor(ts, Vector3D{0, 0, 1}, image, color);
  const gdPoint center = pie.Center();
  const double stop = last ? kFullTurn : e;
  bool rim = false;
  double p = s;
  double q = s;
  // Every step advances by at least a rim end or 0.05; this bounds the walk
  // whatever the angles.
  for (int steps = 0; steps < 1000; steps++) {
    const gdPoint triangle[3] = {center, pie.At(p), pie.At(q)};
    FillPolygon_E(ts, image, triangle, 3, top);
    CATCH_AND_RETURN();
    if (linked) {
      map += ',';
      AppendPoint(map, pie.At(q, rim ? pie.depth : 0));
      if (!rim &&
          ((q == s && (q < kQuarterTurn || q > kThreeQuarterTurn)) || q == kThreeQuarterTurn)) {
        rim = true;
        map += ',';
        AppendPoint(map, pie.At(q, pie.depth));
      }
      if (rim && (q == kQuarterTurn || q == kFullTurn || q == e)) {
        rim = false;
        map += ',';
        AppendPoint(map, pie.At(q));
      }
    }
    if (threeD && InFrontHalf(p) && InFrontHalf(q)) {
      const double middle = (p + q) * 0.5;
      const int rimColor = AllocateShadedColor(
          ts, Vector3D{std::sin(middle), -std::cos(middle), 0}, image, color);
      const gdPoint quad[4] = {pie.At(p), pie.At(q), pie.At(q, pie.depth), pie.At(p, pie.depth)};
      FillPolygon_E(ts, image, quad, 4, rimColor);
      CATCH_AND_RETURN();
    }
    double next = 0;
    if (!NextAngle(q, e, stop, next)) break;
    p = q;
    q = next;
  }
}

void WriteChartHTML_E(ThreadStruct& ts, const PieKind& kind, const std::string& map,
                      const sstring& mapName, const sstring& fileName, const sstring& gifName,
                      const PieGeometry& pie) {
  const ConfigStruct& c = *ts.config;
  std::string html = map +
                     "</map>\n<tr><td>\n<br><img border=0 width=" + std::to_string(pie.width) +
                     " height=" + std::to_string(pie.height + pie.depth);
  if (c.configurationMode == "send_view_by_email") {
    html += " src=cid:" + MD5String(gifName).str() + "\n";
  } else {
    sstring source = ts.globals->tempImageURL + fileName;
    const char* escaped = EscapeStringForHTML_E(ts, source.c_str());
    CATCH_AND_RETURN();
    html += std::string(" src=\"") + escaped + "\"";
  }
  html += " usemap=#" + mapName.str() + ">\n</td></tr>\n";
  AddToCGIPage_E(ts, html.c_str());
  CATCH_AND_RETURN();

  sstring background = ColorToHTMLColor(ColorFromOption(c.*kind.captionColor), 0.85);
  AddToCGIPage_E(ts, "<tr><td align=\"center\" bgcolor=\"", background.c_str(), "\">");
  CATCH_AND_RETURN();
  AddFontStartToCGIPage_E(ts, kPieChartLabel);
  CATCH_AND_RETURN();
  const char* caption = ProcessDocPage_E(ts, kind.caption);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, caption, "\n");
  CATCH_AND_RETURN();
  AddFontEndToCGIPage_E(ts, kPieChartLabel);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td></tr>\n");
  CATCH_AND_RETURN();
}

}  // namespace

void GeneratePieGraph_E(ThreadStruct& ts, const PageDescriptor& page, long field, ReportRows& rows,
                        const sstring& gifName, long& slices) {
  GlobalsStruct& g = *ts.globals;
  const ConfigStruct& c = *ts.config;
  ReportState& report = Report(ts);
  const PieKind& kind = KindOfName(gifName);
  bool available = ImagesAvailable(ts);
  CATCH_AND_RETURN();
  if (!available) return;
  Subview* subview = GetSubview(ts);
  CATCH_AND_RETURN();
  long limit = c.max_pie_chart_slices - 1;
  if (subview->GetMaxTableRows() < limit) limit = subview->GetMaxTableRows();
  double total = 0;
  for (const ReportRow& row : rows) total += ValueOf(row.second, kind.value);
  if (!(total > 0)) return;
  MakeTempImagesDirectories_E(ts);
  CATCH_AND_RETURN();
  // An export of a table has no image directory: nothing to refer to.
  if (g.tempImageDirectory.empty()) return;

  const PieGeometry pie{c.pie_chart_width, c.pie_chart_height,
                        c.use_3d_graphs ? c.pie_chart_depth : 0};
  StartUsingGD(ts);
  GDImage image = CreatePaletteImage_E(ts, pie.width, pie.height + pie.depth, "pie chart");
  CATCH_AND_RETURN();
  const int white = AllocateColor(image.get(), 255, 255, 255);
  gdImageColorTransparent(image.get(), white);
  gdImageFilledRectangle(image.get(), 0, 0, static_cast<int>(pie.width),
                         static_cast<int>(pie.height + pie.depth), white);

  const sstring mapName = sstring(kind.mapPrefix) +
                          sstring(std::to_string(report.currentSubviewNumber));
  std::string map = "<map name=" + mapName.str() + ">\n";
  PageDescriptor target(page);
  CATCH_AND_RETURN();
  // Only rows of the table's own field name an item of it; the computed
  // tables' rows are not narrowed to.
  const bool linkable = subview->isFieldSubview && field >= 0 && field < page.FieldCount();
  const long rowCount = static_cast<long>(rows.size());
  long count = rowCount;
  double s = 0;
  for (long i = 0; i < rowCount; i++) {
    const ReportRow& row = rows[static_cast<size_t>(i)];
    const double e = s + ValueOf(row.second, kind.value) / total * kFullTurn;
    bool last = i >= limit || e >= kFullTurn;
    // The first slice never collects other rows.
    if (last && i == 0 && rowCount > 1) last = false;
    const bool closes = std::fabs(e - kFullTurn) < 0.01;

    sstring link;
    if (linkable && row.first != 0) {
      target.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field),
                                                 static_cast<unsigned long>(row.first)));
      CATCH_AND_RETURN();
      sstring label;
      MakeLabelAndLink_E(ts, page, target, report.currentViewNumber, sstring(), nullptr, sstring(),
                         false, label, link);
      CATCH_AND_RETURN();
    }
    // A last slice that stands for several rows links to none of them.
    const bool linked = !link.empty() && (!last || i + 1 == rowCount);
    const CCColor color = last && !closes ? CCColor{255, 255, 255} : PieSliceColor(ts, i + 1);
    if (linked) {
      map += "<area shape=poly coords=\"";
      AppendPoint(map, pie.Center());
    }
    DrawSlice_E(ts, image.get(), pie, s, e, last, color, linked, map);
    CATCH_AND_RETURN();
    if (linked) {
      map += ',';
      AppendPoint(map, pie.Center());
      map += "\"  href=" + link.str() + ">\n";
    }
    if (last) {
      count = closes ? i + 1 : i;
      break;
    }
    s = e;
  }

  slices = count;
  const sstring fileName = report.staticPagePrefix + gifName;
  const sstring path = g.tempImageDirectory + fileName;
  WriteGIFFile_E(ts, image.get(), path, c.image_file_permissions);
  CATCH_AND_RETURN();
  image.reset();
  DoneUsingGD(ts);
  const ReportHooks& hooks = GetReportHooks();
  if (report.mimeImagesBuffer && hooks.addImageToMIMEImagesBuffer_E) {
    hooks.addImageToMIMEImagesBuffer_E(ts, path, gifName);
    CATCH_AND_RETURN();
  }
  WriteChartHTML_E(ts, kind, map, mapName, fileName, gifName, pie);
  CATCH_AND_RETURN();
}
