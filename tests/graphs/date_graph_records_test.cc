// The geometry and values of date graphs: the time axis, the buckets' x
// positions and gaps, running sums and bars in both orders, the trend fit and
// the 95th percentile's sample choice.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/config_struct.h"
#include "graphs/date_equation.h"
#include "graphs/date_graph_records.h"
#include "graphs/gd_image.h"
#include "graphs/graph_fixture.h"
#include "graphs/percentile_line.h"
#include "runtime/pithreads.h"

namespace {

constexpr double kDay = 86400;

TEST(DateGraphAxis, TimesMapInsideTheBarDepth) {
  struct Case {
    long depth;
    double time;  // in days after the axis start; the axis is one day long
    long x;
  };
  // 400 pixels wide: the usable width is 400 - 2 * depth - 3.
  const Case kCases[] = {
      {0, 0, 1}, {0, 0.5, 199}, {0, 1, 398},  // first pixel, middle, end
      {5, 0, 6}, {5, 1, 393},                 // the bars' depth insets both ends
  };
  for (const Case& c : kCases) {
    DateGraphOffsets offsets;
    offsets.barDepthX = c.depth;
    DateGraphBounds bounds;
    bounds.graphWidth = 400;
    DateGraphTimes times;
    times.startTime = 1000 * kDay;
    times.endTime = 1001 * kDay;
    EXPECT_EQ(c.x, TimeToX(times.startTime + c.time * kDay, offsets, bounds, times, false))
        << "depth " << c.depth << " time " << c.time;
  }
  // An axis of no length puts everything at its start instead of dividing by 0.
  DateGraphOffsets offsets;
  DateGraphBounds bounds;
  bounds.graphWidth = 400;
  DateGraphTimes empty;
  EXPECT_EQ(1, TimeToX(5, offsets, bounds, empty, false));
}

TEST(DateGraphAxis, MonthsAndYearsHaveOneName) {
  struct Case {
    double seconds;
    unsigned long nominal;
  };
  const Case kCases[] = {
      {28 * kDay, 2592000}, {29 * kDay, 2592000},   {30 * kDay, 2592000},
      {31 * kDay, 2592000}, {365 * kDay, 31536000}, {366 * kDay, 31536000},
      {kDay, 86400},        {3600, 3600},           {1, 1},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.nominal, NominalIntervalLength(c.seconds)) << c.seconds;
}

TEST(Percentile, TheIndexRuleStaysInsideTheSamples) {
  struct Case {
    int count;
    double expected;  // samples are 1 .. count, shuffled
  };
  const Case kCases[] = {
      {20, 19},   // index 18: the 19th smallest
      {100, 95},  // index 94
      {3, 2},     // index 1, the middle one
      {2, 2},     // index 0 becomes 1: the larger one
      {1, 1},     // index -1 is clamped: the single sample
      {0, 0},     // no samples at all
  };
  for (const Case& c : kCases) {
    // 1 .. count in a scrambled order (7 is prime to every count here).
    std::vector<double> samples;
    for (int i = 0; i < c.count; i++) samples.push_back((i * 7) % c.count + 1);
    EXPECT_EQ(c.expected, PercentileOfSamples(samples)) << c.count << " samples";
  }
}

// Buckets of one day each with the given hits; the fit leaves out `ignored`
// newest buckets.
struct Series {
  DateGraphTimes times;
  DateGraphValues values;
};
Series DailyHits(const std::vector<double>& hits) {
  Series s;
  for (size_t i = 0; i < hits.size(); i++) {
    s.times.bucketMidTimes.push_back((static_cast<double>(i) + 0.5) * kDay);
    s.values.bucketValues.push_back(hits[i]);
    s.values.total += hits[i];
  }
  s.values.bucketCount = static_cast<long>(hits.size());
  return s;
}

TEST(TrendEquation, FitsPowerLawsAndRefusesDegenerateData) {
  TestContext ctx;
  struct Case {
    const char* what;
    std::vector<double> hits;
    long ignored;
    bool valid;
    unsigned long points;
    double exponent;
    double perDay;  // coefficient times 86400^exponent: hits after one day
  };
  const Case kCases[] = {
      // Cumulative hits after the first day: 10, 20, 30, 40: linear.
      {"linear", {10, 10, 10, 10, 10, 10}, 1, true, 4, 1.0, 10.0},
      // 3, 12, 27, 48 after 1..4 days: y = 3 x^2.
      {"quadratic", {5, 3, 9, 15, 21, 1}, 1, true, 4, 2.0, 3.0},
      {"no ignored bucket", {10, 10, 10, 10, 10, 10}, 0, true, 5, 1.0, 10.0},
      // A negative option is taken as 0; it never reaches past the buckets.
      {"negative ignore", {10, 10, 10, 10, 10, 10}, -7, true, 5, 1.0, 10.0},
      // No hits after the first bucket: log(0).
      {"flat", {50, 0, 0, 0, 0, 0}, 1, false, 4, 0, 0},
      {"one point", {10, 10, 10}, 1, false, 1, 0, 0},
      {"no point", {10, 10}, 1, false, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    ctx.config().ignore_last_points_for_equation = c.ignored;
    Series s = DailyHits(c.hits);
    DateEquationFit fit;
    unsigned long end = 0;
    ComputeDateEquation_E(ctx.ts(), s.times, s.values, fit, end);
    ASSERT_FALSE(ctx.ts().errorFlag) << c.what << ": " << ctx.TakeError();
    EXPECT_EQ(c.valid, fit.valid) << c.what;
    EXPECT_EQ(c.points, fit.points) << c.what;
    if (!c.valid) continue;
    EXPECT_NEAR(c.exponent, fit.exponent, 1e-9) << c.what;
    EXPECT_NEAR(c.perDay, fit.coefficient * std::pow(kDay, fit.exponent), 1e-6) << c.what;
    EXPECT_NEAR(1.0, fit.fit, 1e-9) << c.what;
  }
}

TEST(TrendEquation, ADegenerateFitDrawsNothing) {
  TestContext ctx;
  GDLockScope drawing(ctx.ts());
  GDImage image = CreatePaletteImage_E(ctx.ts(), 564, 200, "test");
  AllocateColor(image.get(), 255, 255, 255);
  Series s = DailyHits({50, 0, 0, 0, 0, 0});
  s.times.startTime = 0;
  s.times.endTime = 6 * kDay;
  DateGraphBounds bounds;
  bounds.lineGraphX = 82;
  bounds.graphWidth = 400;
  bounds.lineGraphHeight = 130;
  DateEquationFit fit;  // not valid
  GenerateDateEquationGraph(ctx.ts(), bounds, DateGraphOffsets(), s.values, s.times, image.get(),
                            fit, false);
  EXPECT_FALSE(ctx.ts().errorFlag);
  EXPECT_EQ(1, gdImageColorsTotal(image.get())) << "the curve's colour was taken";
}

class DateGraphRecordsTest : public GraphTest {};

TEST_F(DateGraphRecordsTest, BucketsInBothOrders) {
  // One, two and three hits on 1, 2 and 3 January.
  Build(JanuaryLog({1, 2, 3}));
  ReportRows rows = DayRows();
  ASSERT_EQ(3u, rows.size());
  ReportRows newestFirst(rows.rbegin(), rows.rend());

  struct Result {
    DateGraphXs xs;
    DateGraphValues values;
    DateGraphBarCoords bars;
    DateGraphOffsets offsets;
    DateGraphTimes times;
  };
  auto compute = [&](const ReportRows& input, bool reverse) {
    Result r;
    r.offsets.barDepthX = 5;
    r.offsets.barDepthY = 5;
    r.offsets.lineDepthX = 3;
    r.offsets.lineDepthY = 3;
    DateGraphBounds bounds;
    bounds.lineGraphX = bounds.barGraphX = 82;
    bounds.graphWidth = 400;
    bounds.lineGraphHeight = 130;
    bounds.barGraphY = 130;
    bounds.barGraphHeight = 50;
    double first = 1704067200;  // 01/Jan/2024 00:00:00
    r.times.startTime = reverse ? first + 3 * kDay : first;
    r.times.endTime = reverse ? first : first + 3 * kDay;
    DateGraphComputeValues(ts(), input, kGraphHits, bounds, r.offsets, r.xs, r.values, r.times,
                           reverse);
    EXPECT_FALSE(ts().errorFlag) << context->TakeError();
    ComputeGraphPositionValues(ts(), input, kGraphHits, bounds, r.offsets, reverse, r.values,
                               r.bars, r.xs);
    return r;
  };
  Result oldest = compute(rows, false);
  Result newest = compute(newestFirst, true);

  // Bucket 0 is the oldest day either way.
  EXPECT_EQ((std::vector<double>{1, 2, 3}), oldest.values.bucketValues);
  EXPECT_EQ((std::vector<double>{1, 2, 3}), newest.values.bucketValues);
  EXPECT_EQ((std::vector<double>{1, 3, 6}), oldest.values.cumulativeValues);
  EXPECT_EQ((std::vector<double>{5, 3, 0}), newest.values.cumulativeValues);
  EXPECT_EQ(3, oldest.values.maximum);
  EXPECT_EQ(6, oldest.values.total);
  // The largest bar is 50 - 2 * 5 - 6 = 34 pixels high.
  EXPECT_EQ((std::vector<long>{11, 22, 34}), oldest.bars.barHeights);
  EXPECT_EQ(179, oldest.bars.barBottoms[0]);
  EXPECT_EQ(179 - 34, oldest.bars.barTops[2]);
  // 387 usable pixels for three days from x 6: a one-pixel gap each side.
  EXPECT_EQ((std::vector<long>{7, 136, 265}), oldest.xs.bucketStartXs);
  EXPECT_EQ((std::vector<long>{134, 263, 392}), oldest.xs.bucketEndXs);
  // Newest first the newest day lies left, each bucket's start right of its
  // end, and the bar's left edge comes from the end.
  EXPECT_LT(newest.xs.bucketStartXs[2], newest.xs.bucketStartXs[0]);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_GT(newest.xs.bucketStartXs[i], newest.xs.bucketEndXs[i]) << i;
    EXPECT_EQ(82 + newest.xs.bucketEndXs[i], newest.bars.barLefts[i]) << i;
    EXPECT_LT(newest.bars.barLefts[i], newest.bars.barRights[i]) << i;
  }
  // Day labels of 11 characters need 11 * 6 + 4 pixels.
  EXPECT_EQ(70, oldest.offsets.labelHeight);

  // A second quantity keeps the time vectors and writes the items again.
  Result twice = oldest;
  DateGraphBounds bounds;
  bounds.graphWidth = 400;
  bounds.barGraphHeight = 50;
  DateGraphXs xs;
  DateGraphValues bytes;
  DateGraphComputeValues(ts(), rows, kGraphBytes, bounds, twice.offsets, xs, bytes, twice.times,
                         false);
  EXPECT_EQ(3u, twice.times.bucketMidTimes.size());
  EXPECT_EQ(3u, twice.times.bucketItems.size());
  EXPECT_EQ(600, bytes.total);
}

TEST(DateGraphRows, CountsBeyond32BitsStayPositive) {
  SortedInfo row;
  row.hits = 3000000000u;
  row.visitors = 1ull << 33;
  EXPECT_EQ(3000000000.0, GraphValueOfRow(row, kGraphHits));
  EXPECT_EQ(8589934592.0, GraphValueOfRow(row, kGraphVisitors));
  EXPECT_TRUE(IsGraphRow(row));
  EXPECT_FALSE(IsGraphRow(SortedInfo()));
}

}  // namespace
