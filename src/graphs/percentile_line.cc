#include "graphs/percentile_line.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "runtime/config_struct.h"
#include "database/itemnums.h"
#include "graphs/gd_image.h"
#include "report/sort_orders.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"

namespace {

struct Sampled {
  sstring text;  // the row's date/time item
  double bytes = 0;
};

// The red checkerboard of one sample over the bytes bar graph, from time
// `from` to time `to`.
void DrawSampleArea(gdImagePtr image, double from, double to, double sample, int red,
                    const DateGraphBounds& bounds, const DateGraphValues& values,
                    const DateGraphTimes& times, const DateGraphOffsets& offsets) {
  const long x1 = bounds.barGraphX + TimeToX(from, offsets, bounds, times, false);
  const long x2 = bounds.barGraphX + TimeToX(to, offsets, bounds, times, false);
  const long bottom = bounds.barGraphY + bounds.barGraphHeight;
  const long top = bottom - BarHeight(sample, bounds, offsets, values);
  const long step = x2 >= x1 ? 1 : -1;
  for (long x = x2 >= x1 ? x1 : x1 - 1; x != x2; x += step) {
    for (long y = top - 1; y < bottom; y++) {
      if ((x + y) % 2 != 0) gdImageSetPixel(image, static_cast<int>(x), static_cast<int>(y), red);
    }
  }
}

}  // namespace

double PercentileOfSamples(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const long n = static_cast<long>(samples.size());
  long index = static_cast<long>(std::trunc(static_cast<double>(n) * 0.95)) - 1;
  if (index == 0) index = 1;
  index = std::clamp(index, 0L, n - 1);
  return samples[static_cast<size_t>(index)];
}

void ComputeGraph95thPercentile_E(ThreadStruct& ts, ReportRows& rows, gdImagePtr image,
                                  unsigned long bucketLength, const DateGraphBounds& bounds,
                                  const DateGraphValues& values, const DateGraphTimes& times,
                                  const DateGraphOffsets& offsets, double& percentile) {
  SortType type = kSortSizeRange;
  MakeSortedByTimeAscending_E(ts, rows, type);
  CATCH_AND_RETURN();
  const long field = ts.globals->fieldNums->dateTimeDBFieldNum;
  std::vector<Sampled> sampled;
  for (const ReportRow& row : rows) {
    if (!IsGraphRow(row.second)) continue;
    const char* text = GetItemFromNum_E(ts, field, static_cast<unsigned long>(row.first));
    CATCH_AND_RETURN();
    sampled.push_back(Sampled{sstring(text), row.second.bytes});
  }
  if (sampled.empty()) return;
  int64_t first = 0;
  int64_t last = 0;
  if (!DateTimeToTimeT(sampled.front().text.view(), first) ||
      !DateTimeToTimeT(sampled.back().text.view(), last)) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  const bool drawn = bounds.barGraphHeight != 0;
  const int red = AllocateColor(image, 255, 0, 0);
  const unsigned long nominal = NominalIntervalLength(static_cast<double>(bucketLength));
  const long perSample = std::max(1L, ts.config->sample_time_units);

  std::vector<double> samples;
  const TempStringMark mark = MarkTempString(ts);
  size_t next = 0;
  int64_t sampleStart = first;
  double sum = 0;
  long count = 0;
  for (int64_t h = first; next < sampled.size() && last >= h;) {
    // Each interval is the calendar interval at h: it ends where its own
    // length (that month's, that year's) ends, so months never drift.
    const char* interval = TimeTToDateTimeInterval_E(ts, h, nominal);
    CATCH_AND_RETURN();
    int64_t start = 0;
    if (!DateTimeToTimeT(interval, start)) break;
    const int64_t end = start + static_cast<int64_t>(GetDateTimeIntervalLength(interval));
    double value = 0;
    if (sampled[next].text == interval) value = sampled[next++].bytes;
    ReleaseTempStringToMark(ts, mark);
    if (end <= h) break;
    sum += value;
    count++;
    if (count >= perSample || next >= sampled.size() || last < end) {
      double sample = sum / static_cast<double>(count);
      samples.push_back(sample);
      if (drawn) {
        DrawSampleArea(image, static_cast<double>(sampleStart), static_cast<double>(end), sample,
                       red, bounds, values, times, offsets);
      }
      sampleStart = end;
      sum = 0;
      count = 0;
    }
    h = end;
  }
  if (count > 0) samples.push_back(sum / static_cast<double>(count));
  percentile = PercentileOfSamples(samples);
  if (drawn) {
    long y = bounds.barGraphY + bounds.barGraphHeight -
             BarHeight(percentile, bounds, offsets, values) - 1;
    gdImageLine(image, static_cast<int>(bounds.barGraphX), static_cast<int>(y),
                static_cast<int>(bounds.barGraphX + bounds.graphWidth - 1), static_cast<int>(y),
                red);
  }
}
