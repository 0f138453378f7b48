// Date/time texts read and written per second: the per-line cost of dating
// log entries and naming date items.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/date_convert.h"

namespace {

std::vector<std::string> SampleTexts() {
  std::vector<std::string> texts;
  char text[kDateTimeTextLength + 1];
  for (int64_t s = 0; s < 253402300799; s += 253402300799 / 997) {
    FormatDateTime(s, text);
    texts.emplace_back(text);
  }
  return texts;
}

void BM_DateTimeToTimeT(benchmark::State& state) {
  const std::vector<std::string> texts = SampleTexts();
  size_t i = 0;
  for (auto _ : state) {
    int64_t seconds = 0;
    bool ok = DateTimeToTimeT(texts[i], seconds);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(seconds);
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateTimeToTimeT);

void BM_FormatDateTime(benchmark::State& state) {
  char text[kDateTimeTextLength + 1];
  int64_t seconds = 0;
  for (auto _ : state) {
    FormatDateTime(seconds, text);
    benchmark::DoNotOptimize(text);
    seconds += 86461;
    if (seconds > kLastValidTime) seconds = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatDateTime);

}  // namespace

BENCHMARK_MAIN();
