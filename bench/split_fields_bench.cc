// The per-line splitting road: a pooled log entry takes Apache combined lines
// with Reset and gives their field values. Reports lines per second on one
// core (items_per_second).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "driver/subsystem_hooks.h"
#include "runtime/config_struct.h"
#include "logformat/date_time_normalize.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/parse_log_entry.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"

namespace {

struct FieldDef {
  const char* name;
  const char* type;
  long index;
  long subindex;
};

const FieldDef kCombinedFields[] = {
    {"host", "host", 1, 0},     {"logname", "flat", 2, 0},
    {"user", "flat", 3, 0},     {"date/time", "date/time", 4, 1},
    {"method", "flat", 5, 1},   {"page", "page", 5, 2},
    {"protocol", "flat", 5, 3}, {"server_response", "response", 6, 0},
    {"size", "size", 7, 0},     {"referrer", "url", 8, 0},
    {"agent", "agent", 9, 0},
};

std::vector<std::string> CombinedLines() {
  std::vector<std::string> lines;
  const char* pages[] = {"/index.html", "/images/logo.gif", "/cgi-bin/search?q=log%20analysis",
                         "/docs/manual/page%2012.html"};
  const char* agents[] = {
      "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.0.0 Safari/537.36",
      "-"};
  for (int i = 0; i < 64; i++) {
    lines.push_back("192.168.1." + std::to_string(i) + " - " + (i % 5 ? "-" : "john") +
                    " [10/Oct/2023:13:55:" + std::to_string(10 + i % 50) + " -0700] \"GET " +
                    pages[i % 4] + " HTTP/1.1\" 200 " + std::to_string(1000 + 37 * i) +
                    " \"http://www.example.com/start.html\" \"" + agents[i % 3] + "\"");
  }
  return lines;
}

struct Profile {
  ConfigStruct config;
  GlobalsStruct globals{&config};
  ThreadStruct ts{globals, config};

  Profile() {
    config.treat_brackets_as_quotes = true;
    config.common_log_format = true;
    // "dd/mmm/yyyy:hh:mm:ss" for both, as the combined layout sets them.
    config.logDateFormatCode = DateFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
    config.logTimeFormatCode = TimeFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
    for (const FieldDef& d : kCombinedFields) {
      auto* field = new LogFieldInfo(globals, config);
      field->Set(d.name, d.type, d.index, d.subindex, "/?", true, true, false, false);
      AddLogField(ts, field);
    }
    SetupDerivedLogFields_E(ts);
    ComputeSubindexing_E(ts);
  }
};

// Every field of every line read, as counting all database fields does.
void BM_SplitAllFields(benchmark::State& state) {
  Profile p;
  std::vector<std::string> lines = CombinedLines();
  LogEntry entry(p.ts, "");
  long fieldCount = static_cast<long>(p.config.logFields.size());
  size_t i = 0;
  for (auto _ : state) {
    entry.Reset(p.ts, std::string_view(lines[i++ % lines.size()]));
    for (long n = 0; n < fieldCount; n++) {
      benchmark::DoNotOptimize(entry.GetFieldByLogFieldNum_E(p.ts, n));
    }
  }
  if (p.ts.errorFlag) state.SkipWithError(ErrorStreamText(p.ts));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitAllFields);

// Only the page read: the tokenizer stops after the request.
void BM_SplitPageOnly(benchmark::State& state) {
  Profile p;
  std::vector<std::string> lines = CombinedLines();
  LogEntry entry(p.ts, "");
  size_t i = 0;
  for (auto _ : state) {
    entry.Reset(p.ts, std::string_view(lines[i++ % lines.size()]));
    benchmark::DoNotOptimize(entry.GetFieldByLogFieldNum_E(p.ts, 5));
  }
  if (p.ts.errorFlag) state.SkipWithError(ErrorStreamText(p.ts));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitPageOnly);

// The same fields through a format regular expression (every match holds
// the process-wide regular-expression lock).
void BM_SplitWithFormatRegexp(benchmark::State& state) {
  Profile p;
  p.config.log_file_format_regular_expression =
      "^([^ ]+) ([^ ]+) (.+) \\[([^] ]+) [^]]*\\] \"([^ ]+) ([^ ]+) ([^\"]+)\" ([0-9]+) "
      "([0-9-]+) \"([^\"]*)\" \"([^\"]*)\"$";
  std::vector<std::string> lines = CombinedLines();
  LogEntry entry(p.ts, "");
  long fieldCount = static_cast<long>(p.config.logFields.size());
  size_t i = 0;
  for (auto _ : state) {
    entry.Reset(p.ts, std::string_view(lines[i++ % lines.size()]));
    for (long n = 0; n < fieldCount; n++) {
      benchmark::DoNotOptimize(entry.GetFieldByLogFieldNum_E(p.ts, n));
    }
  }
  if (p.ts.errorFlag) state.SkipWithError(ErrorStreamText(p.ts));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitWithFormatRegexp);

}  // namespace

// The layer hooks go in first, as in the program. The derived fields write
// their compiled recognition lists into the data directory: the run has one
// of its own, removed at the end.
int main(int argc, char** argv) {
  InstallLayerHooks();
  char pattern[] = "/tmp/vendrix-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  SetVedEduvevuzAzavDirectory(dir + "/");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string command = "rm -rf '" + dir + "'";
  int ignored = system(command.c_str());
  (void)ignored;
  return 0;
}
