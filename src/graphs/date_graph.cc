#include "graphs/date_graph.h"

#include <algorithm>
#include <string>
#include <utility>

#include "runtime/config_struct.h"
#include "database/itemnums.h"
#include "graphs/date_equation.h"
#include "graphs/date_graph_draw.h"
#include "graphs/date_graph_records.h"
#include "graphs/gd_image.h"
#include "graphs/percentile_line.h"
#include "report/field_limit.h"
#include "report/make_link.h"
#include "report/page_descriptor.h"
#include "report/report_hooks.h"
#include "report/report_state.h"
#include "report/shaded_color.h"
#include "report/subview.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/md5.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/statistics_fonts.h"

namespace {

// Margin left and right of the graphs: the scales of the cumulative graphs
// stand in the left one, those of the bar graphs and the "Cumulative" labels
// in the right one.
constexpr long kGraphMargin = 82;

// The quantities in the order they are stacked, with the view elements that
// show their graphs and their legend text.
struct Quantity {
  GraphType type;
  const char* cumulativeElement;
  const char* barElement;
  const char* legend;
};
constexpr Quantity kQuantities[kNumGraphTypes] = {
    {kGraphHits, "HitsCumulativeGraph", "HitsBarGraph", "{HITS_COLUMN_LABEL}"},
    {kGraphPageViews, "PageViewsCumulativeGraph", "PageViewsBarGraph",
     "{PAGE_VIEWS_COLUMN_LABEL}"},
    {kGraphBytes, "BytesCumulativeGraph", "BytesBarGraph", "{BYTES_COLUMN_LABEL}"},
    {kGraphVisitors, "VisitorsCumulativeGraph", "VisitorsBarGraph", "{VISITORS_COLUMN_LABEL}"},
};

// Everything one date graph owns for the length of a call.
struct DateGraphRecords {
  DateGraphOffsets offsets;
  DateGraphTimes times;
  DateGraphBounds bounds[kNumGraphTypes];
  DateGraphValues values[kNumGraphTypes];
  DateGraphBarCoords bars[kNumGraphTypes];
  DateGraphXs xs[kNumGraphTypes];
  bool shown[kNumGraphTypes] = {false, false, false, false};
};

bool IsReverseOrder(const sstring& sortBy) {
  return sortBy == "reverse_chronologically" || sortBy == "reverse_chronological";
}

// The start of the row's date/time item and its length.
void ItemTimes_E(ThreadStruct& ts, long field, long item, double& start, double& length) {
  const char* text = GetItemFromNum_E(ts, field, static_cast<unsigned long>(item));
  CATCH_AND_RETURN();
  bool valid = false;
  start = static_cast<double>(DateTimeToTimeT_E(ts, text, &valid));
  if (!valid) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  length = static_cast<double>(GetDateTimeIntervalLength(text));
}

void WriteLegend_E(ThreadStruct& ts, const DateGraphRecords& records) {
  AddToCGIPage_E(ts, "<table align=center><tr>\n");
  CATCH_AND_RETURN();
  for (const Quantity& quantity : kQuantities) {
    if (!records.shown[quantity.type]) continue;
    // The swatch shows the shade of a bar's top face.
    CCColor swatch = ComputeShadedColor(ts, Vector3D{0, 0, 1}, GraphColor(ts, quantity.type));
    sstring color = ColorToHTMLColor(swatch, -1.0);
    AddToCGIPage_E(ts, "<td width=\"14\" height=\"14\" bgcolor=\"", color.c_str(), "\">\n");
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(
        ts, sstring("<spacer type=\"block\" width=\"14\" height=\"14\"></td><td>") +
                quantity.legend + "</td>\n");
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, "<td>&nbsp;&nbsp;&nbsp;&nbsp;</td>\n");
    CATCH_AND_RETURN();
  }
  AddToCGIPageProcessed_E(ts, "</tr></table>\n");
  CATCH_AND_RETURN();
}

void WriteImageTag_E(ThreadStruct& ts, const sstring& name, const sstring& gifName,
                     const sstring& mapName, long width, long height) {
  const GlobalsStruct& g = *ts.globals;
  std::string tag = "<center></b><p><img border=0 width=" + std::to_string(width) +
                    " height=" + std::to_string(height) + " usemap=#" + mapName.str();
  if (ts.config->configurationMode == "send_view_by_email") {
    tag += " src=cid:" + MD5String(gifName).str() + ">\n";
  } else {
    sstring source = g.tempImageURL + name;
    const char* escaped = EscapeStringForHTML_E(ts, source.c_str());
    CATCH_AND_RETURN();
    tag += std::string(" src=\"") + escaped + "\">\n";
  }
  tag += "<br>\n</center>";
  AddToCGIPage_E(ts, tag.c_str());
  CATCH_AND_RETURN();
}

void WritePercentileText_E(ThreadStruct& ts, const PageDescriptor& page, double percentile,
                           double bucketLength) {
  const ConfigStruct& c = *ts.config;
  AddToCGIPage_E(ts, "<p><center>\n");
  CATCH_AND_RETURN();
  AddFontStartToCGIPage_E(ts, kLabel);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "<font color=\"#ff0000\">\n");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, "{95TH_PERCENTILE_LABEL}: \n");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</font>\n");
  CATCH_AND_RETURN();
  AddFontEndToCGIPage_E(ts, kLabel);
  CATCH_AND_RETURN();
  AddFontStartToCGIPage_E(ts, kValue);
  CATCH_AND_RETURN();
  double bitsPerSecond = bucketLength > 0 ? percentile * 8 / bucketLength : 0;
  sstring bandwidth = HitsOrBytes(ts, false, bitsPerSecond, false, true, true, true);
  // Below 4k the amount comes with the byte unit "b", which "bit/sec"
  // replaces: "800bit/sec", not "800bbit/sec".
  if (bandwidth.endsWith('b')) bandwidth = bandwidth.substr(0, bandwidth.length() - 1);
  AddToCGIPage_E(ts, bandwidth.c_str(), "bit/sec\n");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, " ({SAMPLE_SIZE}: ");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "<select name=cgionly_samplesize",
                 " class=\"FormLt1\" onChange=\"location=this.options[this.selectedIndex]."
                 "value;\">");
  CATCH_AND_RETURN();
  const long view = Report(ts).currentViewNumber;
  for (long size : kPercentileSampleSizes) {
    const std::string number = std::to_string(size);
    sstring label;
    sstring link;
    MakeLabelAndLink_E(ts, page, page, view, sstring("stu+" + number), nullptr, sstring(), true,
                       label, link);
    CATCH_AND_RETURN();
    std::string option = "<option";
    if (size == c.sample_time_units) option += " selected";
    option += " value=" + link.str() + "> " + number + "\n";
    AddToCGIPage_E(ts, option.c_str());
    CATCH_AND_RETURN();
  }
  sstring unit = GetDateTimeIntervalNameFromDuration_E(ts, NominalIntervalLength(bucketLength));
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</select>\n", unit.c_str(), ")\n");
  CATCH_AND_RETURN();
  AddFontEndToCGIPage_E(ts, kValue);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</center><p>\n");
  CATCH_AND_RETURN();
}

}  // namespace

void GenerateDateGraph_E(ThreadStruct& ts, const PageDescriptor& page, long dateField,
                         ReportRows& rows, const sstring& gifName) {
  GlobalsStruct& g = *ts.globals;
  const ConfigStruct& c = *ts.config;
  ReportState& report = Report(ts);
  Subview* subview = GetSubview(ts);
  CATCH_AND_RETURN();
  const bool reverse = IsReverseOrder(subview->sortBy);
  // Statistics viewed from the command line have no images.
  if (!g.cgiMode && !g.webServerMode && g.livePages) return;
  if (rows.empty()) return;

  // The date/time item that holds all of the page's date limits.
  FieldLimit* limit = page.GetFieldLimit(dateField);
  unsigned long enclosingItem = limit->GetSingleEnclosingItemNum_E();
  CATCH_AND_RETURN();
  sstring enclosingText = GetItemFromNum_E(ts, dateField, enclosingItem);
  CATCH_AND_RETURN();

  DateGraphRecords records;
  DateGraphOffsets& offsets = records.offsets;
  DateGraphTimes& times = records.times;
  if (c.use_3d_graphs) {
    offsets.lineDepthY = 3;
    offsets.lineDepthX = 3;
    offsets.barDepthY = 5;
    offsets.barDepthX = 5;
  }
  offsets.leftMargin = -offsets.barShiftX;
  offsets.topMargin = std::max(-offsets.barShiftY, -offsets.lineShiftY);

  // The axis runs from the start of the oldest item to the end of the newest
  // (the other way round newest first).
  double oldestStart = 0, oldestLength = 0, newestStart = 0, newestLength = 0;
  ItemTimes_E(ts, dateField, (reverse ? rows.back() : rows.front()).first, oldestStart,
              oldestLength);
  CATCH_AND_RETURN();
  ItemTimes_E(ts, dateField, (reverse ? rows.front() : rows.back()).first, newestStart,
              newestLength);
  CATCH_AND_RETURN();
  times.startTime = oldestStart;
  times.endTime = newestStart + newestLength;
  if (reverse) std::swap(times.startTime, times.endTime);

  const long width = c.date_line_graph_width;
  long y = 0;
  for (const Quantity& quantity : kQuantities) {
    DateGraphBounds& bounds = records.bounds[quantity.type];
    bool cumulative = subview->IsViewElementVisible(quantity.cumulativeElement);
    bool bar = subview->IsViewElementVisible(quantity.barElement);
    records.shown[quantity.type] = cumulative || bar;
    bounds.graphWidth = width;
    if (cumulative) {
      bounds.lineGraphX = kGraphMargin;
      bounds.lineGraphY = y;
      bounds.lineGraphHeight = c.date_line_graph_height;
      y += bounds.lineGraphHeight;
    }
    if (bar) {
      bounds.barGraphX = kGraphMargin;
      bounds.barGraphY = y;
      bounds.barGraphHeight = c.date_bar_graph_height;
      y += bounds.barGraphHeight;
    }
  }
  for (const Quantity& quantity : kQuantities) {
    if (!records.shown[quantity.type]) continue;
    const GraphType type = quantity.type;
    DateGraphComputeValues(ts, rows, type, records.bounds[type], offsets, records.xs[type],
                           records.values[type], times, reverse);
    CATCH_AND_RETURN();
  }
  const long imageWidth = width + 2 * kGraphMargin;
  const long imageHeight = y + offsets.labelHeight;

  WriteLegend_E(ts, records);
  CATCH_AND_RETURN();
  const sstring mapName = sstring("linegraph-") +
                          sstring(std::to_string(report.currentSubviewNumber)) + ".map";
  bool anyBuckets = false;
  for (const Quantity& quantity : kQuantities) {
    if (records.shown[quantity.type] && !records.xs[quantity.type].bucketStartXs.empty()) {
      anyBuckets = true;
    }
  }
  if (!anyBuckets) {
    // Nothing to draw: an empty map and no image.
    AddToCGIPage_E(ts, "<map name=\"", mapName.c_str(), "\">\n</map>\n");
    CATCH_AND_RETURN();
    return;
  }

  GDImage image = CreatePaletteImage_E(ts, imageWidth, imageHeight, "date graph");
  CATCH_AND_RETURN();
  const int white = AllocateColor(image.get(), 255, 255, 255);
  gdImageColorTransparent(image.get(), white);
  gdImageFilledRectangle(image.get(), 0, 0, static_cast<int>(imageWidth),
                         static_cast<int>(imageHeight), white);
  const int textColor = AllocateColor(image.get(), ColorFromOption(c.date_line_graph_text_color));

  AddToCGIPage_E(ts, "<map name=\"", mapName.c_str(), "\">\n");
  CATCH_AND_RETURN();
  bool drawn = false;
  for (const Quantity& quantity : kQuantities) {
    const GraphType type = quantity.type;
    if (!records.shown[type] || records.xs[type].bucketStartXs.empty()) continue;
    DateGraphBounds& bounds = records.bounds[type];
    DateGraphValues& values = records.values[type];
    ComputeGraphPositionValues(ts, rows, type, bounds, offsets, reverse, values,
                               records.bars[type], records.xs[type]);
    DrawDateGraph(ts, page, dateField, image.get(), type, bounds, offsets, records.xs[type],
                  values, records.bars[type], times, reverse, GraphColor(ts, type));
    CATCH_AND_RETURN();
    DrawDateGraphTicks(ts, page, image.get(), bounds, offsets, values, records.xs[type],
                       imageHeight, textColor, reverse, type);
    DrawDateGraphLabels(ts, page, image.get(), bounds, offsets, values, records.bars[type], times,
                        textColor, type);
    CATCH_AND_RETURN();
    drawn = true;
  }
  AddToCGIPage_E(ts, "</map>\n");
  CATCH_AND_RETURN();

  // The trend of the hits, oldest first, with enough buckets besides the
  // newest ones that are left out.
  const long ignored = std::max(0L, c.ignore_last_points_for_equation);
  const bool equationShown = subview->IsViewElementVisible("HitsCumulativeGraph") &&
                             subview->IsViewElementVisible("HitsEquation") && !reverse;
  const bool enoughRows = static_cast<long>(rows.size()) > ignored + 4;
  DateEquationFit fit;
  if (equationShown && enoughRows) {
    DrawDateGraphEquation(ts, image.get(), fit, records.bounds[kGraphHits], offsets,
                          records.values[kGraphHits], times, false);
    CATCH_AND_RETURN();
  }
  if (!drawn) return;

  const bool percentileShown = subview->IsViewElementVisible("95thPercentileInfo");
  double percentile = 0;
  if (percentileShown) {
    ComputeGraph95thPercentile_E(
        ts, rows, image.get(), static_cast<unsigned long>(times.bucketLength),
        records.bounds[kGraphBytes], records.values[kGraphBytes], times, offsets, percentile);
    CATCH_AND_RETURN();
  }

  const sstring name = report.staticPagePrefix + gifName;
  MakeTempImagesDirectories_E(ts);
  CATCH_AND_RETURN();
  // An export of a table has no image directory: nothing to refer to.
  if (g.tempImageDirectory.empty()) return;
  const sstring path = g.tempImageDirectory + name;
  report.lastImagePathname = path;
  WriteGIFFile_E(ts, image.get(), path, c.image_file_permissions);
  CATCH_AND_RETURN();
  image.reset();
  const ReportHooks& hooks = GetReportHooks();
  if (report.mimeImagesBuffer && hooks.addImageToMIMEImagesBuffer_E) {
    hooks.addImageToMIMEImagesBuffer_E(ts, path, gifName);
    CATCH_AND_RETURN();
  }

  WriteImageTag_E(ts, name, gifName, mapName, imageWidth, imageHeight);
  CATCH_AND_RETURN();

  if (equationShown) {
    if (enoughRows) {
      GenerateDateEquationInfo_E(ts, times, fit, records.values[kGraphHits].total, dateField,
                                 enclosingItem, enclosingText.c_str());
    } else {
      AddToCGIPageProcessed_E(ts, "<p><center>{NOT_ENOUGH_EQUATION_DATA}</center>\n");
    }
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "<p>\n");
    CATCH_AND_RETURN();
  }
  if (percentileShown) {
    WritePercentileText_E(ts, page, percentile, times.bucketLength);
    CATCH_AND_RETURN();
  }
}
