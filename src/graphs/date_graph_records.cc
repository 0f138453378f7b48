#include "graphs/date_graph_records.h"

#include "database/itemnums.h"
#include "graphs/gd_image.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "runtime/well_known_fields.h"

namespace {

// Width of a character of gd's small font; the labels stand upright, so a
// label of n characters needs n * 6 pixels of height (and 4 to spare).
constexpr long kSmallFontWidth = 6;

// The rows in the order of the walk: always oldest first.
template <typename Visit>
void WalkOldestFirst(const ReportRows& rows, bool reverse, Visit visit) {
  if (reverse) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (IsGraphRow(it->second)) visit(*it);
    }
  } else {
    for (const ReportRow& row : rows) {
      if (IsGraphRow(row.second)) visit(row);
    }
  }
}

}  // namespace

double GraphValueOfRow(const SortedInfo& row, GraphType type) {
  switch (type) {
    case kGraphHits: return static_cast<double>(row.hits);
    case kGraphPageViews: return static_cast<double>(row.pageViews);
    case kGraphBytes: return row.bytes;
    case kGraphVisitors: return static_cast<double>(row.visitors);
  }
  return 0;
}

bool IsGraphRow(const SortedInfo& row) {
  return row.hits != 0 || row.pageViews != 0 || row.visitors != 0 || row.bytes != 0.0;
}

long TimeToX(double time, const DateGraphOffsets& offsets, const DateGraphBounds& bounds,
             const DateGraphTimes& times, bool) {
  long usable = bounds.graphWidth - 2 * offsets.barDepthX - offsets.leftMargin - 3;
  double span = times.endTime - times.startTime;
  double fraction = span != 0 ? (time - times.startTime) / span : 0;
  return offsets.leftMargin + offsets.barDepthX + 1 +
         PixelCoordinate(static_cast<double>(usable) * fraction);
}

long CumulativeValueToY(double value, const DateGraphOffsets& offsets,
                        const DateGraphBounds& bounds, const DateGraphValues& values) {
  if (values.total == 0) return 0;
  double height = static_cast<double>(bounds.lineGraphHeight - 2 * offsets.lineDepthY -
                                      offsets.topMargin);
  return offsets.topMargin + PixelCoordinate(height * value / values.total);
}

long BarHeight(double value, const DateGraphBounds& bounds, const DateGraphOffsets& offsets,
               const DateGraphValues& values) {
  if (values.maximum == 0) return 0;
  double height = static_cast<double>(bounds.barGraphHeight - 2 * offsets.barDepthY -
                                      offsets.topMargin - 6);
  return PixelCoordinate(height * (value / values.maximum));
}

unsigned long NominalIntervalLength(double seconds) {
  constexpr double kDay = static_cast<double>(kDayLength);
  if (seconds >= 28 * kDay && seconds <= 31 * kDay) return kMonthLength;
  if (seconds >= 365 * kDay && seconds <= 366 * kDay) return kYearLength;
  if (!(seconds > 0)) return 0;
  return static_cast<unsigned long>(seconds);
}

void DateGraphComputeValues(ThreadStruct& ts, const ReportRows& rows, GraphType type,
                            DateGraphBounds& bounds, DateGraphOffsets& offsets, DateGraphXs& xs,
                            DateGraphValues& values, DateGraphTimes& times, bool reverse) {
  values.total = 0;
  values.maximum = 0;
  values.bucketCount = 0;
  const bool fillTimes = times.bucketMidTimes.empty();
  // Each quantity writes the item vectors again, entry i for bucket i.
  times.bucketItems.clear();
  times.bucketItemTexts.clear();
  const long field = ts.globals->fieldNums->dateTimeDBFieldNum;
  WalkOldestFirst(rows, reverse, [&](const ReportRow& row) {
    if (ts.errorFlag) return;
    times.bucketItems.push_back(row.first);
    const char* text = GetItemFromNum_E(ts, field, static_cast<unsigned long>(row.first));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    times.bucketItemTexts.push_back(text);
    sstring label = ItemName(ts, field, text);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    values.labels.push_back(label);
    long needed = static_cast<long>(label.length()) * kSmallFontWidth + 4;
    if (needed > offsets.labelHeight) offsets.labelHeight = needed;

    bool valid = false;
    double start = static_cast<double>(DateTimeToTimeT_E(ts, text, &valid));
    if (!valid) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    double length = static_cast<double>(GetDateTimeIntervalLength(text));
    times.bucketLength = length;
    double end = start + length;
    double middle = (start + end) * 0.5;
    if (fillTimes) {
      times.bucketStartTimes.push_back(start);
      times.bucketEndTimes.push_back(end);
      times.bucketMidTimes.push_back(middle);
    }
    long a = TimeToX(start, offsets, bounds, times, reverse);
    long b = TimeToX(end, offsets, bounds, times, reverse);
    long m = TimeToX(middle, offsets, bounds, times, reverse);
    // A one-pixel gap on each side of the bucket when there is room.
    if (!reverse && a + 1 < b - 1) {
      a++;
      b--;
    } else if (reverse && b + 1 < a - 1) {
      a--;
      b++;
    }
    if (a == b) b++;
    xs.bucketStartXs.push_back(a);
    xs.bucketMidXs.push_back(m);
    xs.bucketEndXs.push_back(b);

    double value = GraphValueOfRow(row.second, type);
    if (value > values.maximum) values.maximum = value;
    values.total += value;
    values.bucketCount++;
  });
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void ComputeGraphPositionValues(ThreadStruct&, const ReportRows& rows, GraphType type,
                                DateGraphBounds& bounds, DateGraphOffsets& offsets, bool reverse,
                                DateGraphValues& values, DateGraphBarCoords& bars,
                                DateGraphXs& xs) {
  // Oldest first the running sum includes its bucket; newest first (reverse)
  // it is the sum of the newer buckets, 0 at the newest.
  double sum = reverse ? values.total : 0;
  size_t k = 0;
  WalkOldestFirst(rows, reverse, [&](const ReportRow& row) {
    if (k >= xs.bucketStartXs.size()) return;
    double value = GraphValueOfRow(row.second, type);
    values.bucketValues.push_back(value);
    if (bounds.lineGraphHeight != 0) {
      sum = reverse ? sum - value : sum + value;
      values.cumulativeValues.push_back(sum);
      values.cumulativeYs.push_back(CumulativeValueToY(sum, offsets, bounds, values));
    }
    if (bounds.barGraphHeight != 0) {
      long height = BarHeight(value, bounds, offsets, values);
      long left = bounds.barGraphX + (reverse ? xs.bucketEndXs[k] : xs.bucketStartXs[k]);
      long right = bounds.barGraphX + (reverse ? xs.bucketStartXs[k] : xs.bucketEndXs[k]);
      long bottom = bounds.barGraphY + bounds.barGraphHeight - 1;
      bars.barHeights.push_back(height);
      bars.barLefts.push_back(left);
      bars.barTops.push_back(bottom - height);
      bars.barRights.push_back(right);
      bars.barBottoms.push_back(bottom);
    }
    k++;
  });
}
