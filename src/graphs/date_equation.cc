#include "graphs/date_equation.h"

#include <algorithm>
#include <cmath>

#include "runtime/config_struct.h"
#include "database/itemnums.h"
#include "graphs/gd_image.h"
#include "report/shaded_color.h"
#include "report/subview.h"
#include "runtime/date_convert.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"

namespace {

// The curve is drawn in about 60 steps; never more than this many lines.
constexpr long kMaxCurveSteps = 2000;

bool Finite(double value) { return std::isfinite(value); }

void SetParam_E(ThreadStruct& ts, const char* name, const sstring& value) {
  SetLanguageModuleLocalVariable_E(ts, name, value);
}

sstring Number_E(ThreadStruct& ts, double value) {
  const char* text = DoubleToString_E(ts, value);
  CATCH_AND_RETURN(sstring());
  return sstring(text);
}

// The unit of time of the equation (seconds and how many of them the graph
// spans).
struct EquationUnit {
  unsigned long length = 1;
  double count = 0;
};

EquationUnit UnitOfRootItem(const DateGraphTimes& times) {
  EquationUnit unit;
  double span = times.bucketMidTimes.back() - times.bucketMidTimes.front();
  if (span < 180) {
    unit.length = 1;
  } else if (span < 10800) {
    unit.length = 60;
  } else if (span < 259200) {
    unit.length = 3600;
  } else if (span < 7776000) {
    unit.length = 86400;
  } else if (span < 94608000) {
    unit.length = 2592000;
  } else {
    unit.length = 31536000;
  }
  unit.count = span / static_cast<double>(unit.length);
  return unit;
}

}  // namespace

void ComputeDateEquation_E(ThreadStruct& ts, const DateGraphTimes& times,
                           const DateGraphValues& values, DateEquationFit& fit,
                           unsigned long& endIndex) {
  fit = DateEquationFit();
  const long ignored = std::max(0L, ts.config->ignore_last_points_for_equation);
  const long buckets = static_cast<long>(
      std::min(values.bucketValues.size(), times.bucketMidTimes.size()));
  const long end = buckets - ignored;
  double sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
  bool degenerate = false;
  long i = 1;
  if (buckets > 0) {
    const double origin = times.bucketMidTimes[0];
    const double first = values.bucketValues[0];
    double running = first;
    for (; i < end; i++) {
      running += values.bucketValues[static_cast<size_t>(i)];
      double x = times.bucketMidTimes[static_cast<size_t>(i)] - origin;
      double y = running - first;
      fit.points++;
      if (x < 0 || y < 0) {
        RaiseInternalError(ts, __FILE__, __LINE__);
        return;
      }
      // A point at 0 has no logarithm: the fit has no meaning.
      if (x == 0 || y == 0) {
        degenerate = true;
        continue;
      }
      double lx = std::log(x);
      double ly = std::log(y);
      sx += lx;
      sy += ly;
      sxy += lx * ly;
      sxx += lx * lx;
      syy += ly * ly;
    }
  }
  endIndex = static_cast<unsigned long>(std::max(1L, i));
  const double n = static_cast<double>(fit.points);
  if (degenerate || fit.points < 2) return;
  const double spreadX = sxx - sx * sx / n;
  if (spreadX == 0) return;
  const double covariance = sxy - sx * sy / n;
  const double exponent = covariance / spreadX;
  const double coefficient = std::exp(sy / n - (sx / n) * exponent);
  const double h = spreadX * (syy - sy * sy / n);
  const double closeness = h == 0 ? 0 : covariance * covariance / h;
  if (!Finite(exponent) || !Finite(coefficient) || !Finite(closeness)) return;
  fit.coefficient = coefficient;
  fit.exponent = exponent;
  fit.fit = closeness;
  fit.valid = true;
}

void GenerateDateEquationGraph(ThreadStruct& ts, const DateGraphBounds& bounds,
                               const DateGraphOffsets& offsets, const DateGraphValues& values,
                               const DateGraphTimes& times, gdImagePtr image,
                               const DateEquationFit& fit, bool reverse) {
  if (!fit.valid || times.bucketMidTimes.empty() || values.bucketValues.empty()) return;
  const int color = AllocateColor(image,
                                  ColorFromOption(ts.config->date_line_graph_equation_line_color));
  int style[8] = {color,         color,         color,         color,
                  gdTransparent, gdTransparent, gdTransparent, gdTransparent};
  SetLineStyle_E(ts, image, style, 8);
  CATCH_AND_RETURN();

  const double origin = times.bucketMidTimes.front();
  const double first = values.bucketValues.front();
  double step = (times.bucketMidTimes.back() - times.startTime) / 60;
  if (step <= 0) step = 1;
  step = std::max(step, (times.endTime - origin) / kMaxCurveSteps);
  const long left = bounds.lineGraphX;
  const long bottom = bounds.lineGraphY + bounds.lineGraphHeight - 1;
  long previousX = TimeToX(origin, offsets, bounds, times, reverse);
  long previousY = CumulativeValueToY(first, offsets, bounds, values);
  for (long k = 0; k <= kMaxCurveSteps; k++) {
    double t = origin + static_cast<double>(k) * step;
    if (!(t < times.endTime)) break;
    double value = fit.coefficient * std::pow(t - origin + 1, fit.exponent) + first;
    long x = std::clamp(TimeToX(t, offsets, bounds, times, reverse), 0L, bounds.graphWidth);
    long y = std::clamp(CumulativeValueToY(value, offsets, bounds, values), 0L,
                        bounds.lineGraphHeight);
    gdImageLine(image, static_cast<int>(left + previousX), static_cast<int>(bottom - previousY),
                static_cast<int>(left + x), static_cast<int>(bottom - y), gdStyled);
    previousX = x;
    previousY = y;
  }
}

void DrawDateGraphEquation(ThreadStruct& ts, gdImagePtr image, DateEquationFit& fit,
                           const DateGraphBounds& bounds, const DateGraphOffsets& offsets,
                           const DateGraphValues& values, const DateGraphTimes& times,
                           bool reverse) {
  Subview* subview = GetSubview(ts);
  CATCH_AND_RETURN();
  if (!subview->IsViewElementVisible("HitsCumulativeGraph")) return;
  fit.points = 0;
  unsigned long endIndex = 0;
  ComputeDateEquation_E(ts, times, values, fit, endIndex);
  CATCH_AND_RETURN();
  GenerateDateEquationGraph(ts, bounds, offsets, values, times, image, fit, reverse);
  CATCH_AND_RETURN();
}

void GenerateDateEquationInfo_E(ThreadStruct& ts, const DateGraphTimes& times,
                                const DateEquationFit& fit, double total, long dateField,
                                unsigned long dateItemNum, const char* dateItem) {
  if (times.bucketMidTimes.empty()) return;
  unsigned long root = GetRoot_E(ts, dateField, false);
  CATCH_AND_RETURN();
  EquationUnit unit;
  if (dateItemNum == root) {
    unit = UnitOfRootItem(times);
  } else {
    unit.length = std::max(1UL, GetSmallerDateTimeIntervalLength(dateItem));
    unit.count = static_cast<double>(NumSmallerDateTimeIntervals(dateItem));
  }
  sstring unitName = GetDateTimeIntervalNameFromDuration_E(ts, unit.length);
  CATCH_AND_RETURN();

  AddToCGIPage_E(ts, "<p><center>");
  CATCH_AND_RETURN();
  sstring coefficient = "-";
  sstring exponent = "-";
  if (fit.valid) {
    coefficient = Number_E(
        ts, fit.coefficient * std::pow(static_cast<double>(unit.length), fit.exponent));
    CATCH_AND_RETURN();
    exponent = Number_E(ts, fit.exponent);
    CATCH_AND_RETURN();
  }
  SetParam_E(ts, "PARAM1", coefficient);
  SetParam_E(ts, "PARAM2", unitName);
  SetParam_E(ts, "PARAM3", exponent);
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, "{EQUATION_OF_GRAPH}<br>");
  CATCH_AND_RETURN();
  if (fit.valid) {
    sstring average = "-";
    if (unit.count > 0) {
      average = Number_E(ts, total / unit.count);
      CATCH_AND_RETURN();
    }
    SetParam_E(ts, "PARAM1", average);
    SetParam_E(ts, "PARAM2", unitName);
    CATCH_AND_RETURN();
    const char* growth = "{LINEAR_GROWTH}";
    if (fit.exponent < 0.9) {
      growth = "{LESS_THAN_LINEAR_GROWTH}";
    } else if (fit.exponent > 1.1) {
      growth = "{MORE_THAN_LINEAR_GROWTH}";
    }
    AddToCGIPageProcessed_E(ts, growth);
    CATCH_AND_RETURN();
    sstring closeness = Number_E(ts, fit.fit * 100);
    CATCH_AND_RETURN();
    SetParam_E(ts, "PARAM1", closeness);
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, "<br>{EQUATION_FIT_CLOSENESS}\n");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "</center><p>\n");
  CATCH_AND_RETURN();
}
