// Recognition per second: browser and operating system, spiders, search
// engines and phrases, and every web-derived field of an Apache combined
// line (host, page, referrer and agent already split).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/subsystem_hooks.h"
#include "runtime/config_struct.h"
#include "logformat/browser_os.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/parse_log_entry.h"
#include "logformat/web_fields.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "tables/domainnames.h"
#include "tables/recognition_lists.h"

namespace {

const char* const kAgents[] = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.1 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.6099.144 Mobile Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7; rv:121.0) Gecko/20100101 Firefox/121.0",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
    "Wget/1.21.3",
    "-",
};

const char* const kReferrers[] = {
    "https://www.google.com/search?q=apache+log+analysis&oq=apache+log&sourceid=chrome&ie=UTF-8",
    "http://search.yahoo.com/search?p=%22web+statistics%22&fr=yfp-t",
    "https://www.example.org/blog/2023/11/traffic-reports.html",
    "http://search.msn.com/results.aspx?q=log+file+analyzer&FORM=QBRE",
    "https://duckduckgo.com/?q=web+log+analyzer&t=h_",
    "-",
};

const char* const kHosts[] = {"crawl-66-249-66-1.googlebot.com", "192.168.10.42",
                              "dsl-84-12.example.de", "host.example.co.uk"};
const char* const kPages[] = {"/index.html", "/images/logo.png?v=3", "/downloads/setup.tar.gz",
                              "/scripts/root.exe?/c+dir", "/blog/"};

// One context for the whole run, with a data directory of its own so the
// list files can be written.
struct BenchContext {
  BenchContext() {
    char pattern[] = "/tmp/vendrix-bench-XXXXXX";
    dir = mkdtemp(pattern);
    SetVedEduvevuzAzavDirectory(dir + "/");
    config = std::make_unique<ConfigStruct>();
    globals = std::make_unique<GlobalsStruct>(config.get());
    ts = std::make_unique<ThreadStruct>(*globals, *config);
    CopyWebFieldTexts_E(*ts);
  }
  ~BenchContext() {
    ts.reset();
    globals.reset();
    config.reset();
    std::string command = "rm -rf '" + dir + "'";
    int ignored = system(command.c_str());
    (void)ignored;
  }
  std::string dir;
  std::unique_ptr<ConfigStruct> config;
  std::unique_ptr<GlobalsStruct> globals;
  std::unique_ptr<ThreadStruct> ts;
};

BenchContext& Context() {
  static BenchContext context;
  return context;
}

void BM_BrowserAndSystem(benchmark::State& state) {
  ThreadStruct& ts = *Context().ts;
  std::vector<std::string> agents(std::begin(kAgents), std::end(kAgents));
  std::vector<char> buffer(4096);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& agent = agents[i];
    std::memcpy(buffer.data(), agent.c_str(), agent.size() + 1);
    BrowserInfo info;
    ParseBrowserText_E(ts, buffer.data(), info);
    benchmark::DoNotOptimize(info.description);
    if (++i == agents.size()) {
      i = 0;
      ResetTempString(ts);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BrowserAndSystem);

void BM_Spiders(benchmark::State& state) {
  ThreadStruct& ts = *Context().ts;
  size_t i = 0;
  const size_t n = std::size(kAgents);
  for (auto _ : state) {
    benchmark::DoNotOptimize(CheckSpiders_E(ts, kAgents[i]));
    if (++i == n) {
      i = 0;
      ResetTempString(ts);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Spiders);

void BM_SearchEnginesAndPhrases(benchmark::State& state) {
  ThreadStruct& ts = *Context().ts;
  size_t i = 0;
  const size_t n = std::size(kReferrers);
  for (auto _ : state) {
    const char* engine = nullptr;
    const char* raw = nullptr;
    if (CheckSearchEngines_E(ts, kReferrers[i], engine, raw)) {
      benchmark::DoNotOptimize(GetStandardSearchPhrase_E(ts, raw));
    }
    if (++i == n) {
      i = 0;
      ResetTempString(ts);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SearchEnginesAndPhrases);

// The web-derived fields of Apache combined lines as log entries compute
// them: the host, page, referrer and agent of each line are set on a pooled
// entry, then every derived field is read once.
void BM_LogEntryDerivedFields(benchmark::State& state) {
  ThreadStruct& ts = *Context().ts;
  GlobalsStruct& g = *Context().globals;
  struct Def {
    const char* name;
    const char* type;
    long index;
    long from;
  };
  const Def defs[] = {{"hostname", "host", 1, -1},
                      {"page", "page", 2, -1},
                      {"referrer", "url", 3, -1},
                      {"agent", "agent", 4, -1},
                      {"domain description", "flat", 0, 0},
                      {"referrer description", "flat", 0, 2},
                      {"search phrase", "flat", 0, 2},
                      {"search engine", "flat", 0, 2},
                      {"file type", "flat", 0, 1},
                      {"screen dimensions", "flat", 0, 1},
                      {"screen depth", "flat", 0, 1},
                      {"spider", "flat", 0, 3},
                      {"worm", "flat", 0, 1},
                      {"web browser", "flat", 0, 3},
                      {"operating system", "flat", 0, 3}};
  DeleteAllLogFields(ts);
  for (const Def& d : defs) {
    auto* field = new LogFieldInfo(g, *Context().config);
    field->Set(d.name, d.type, d.index, 0, "/?", true, true, false, false);
    field->derivedFrom1 = d.from;
    AddLogField(ts, field);
  }
  SetupDerivedLogFields_E(ts);
  ComputeSubindexing_E(ts);
  g.fieldNums->domainDescriptionLogFieldNum = 4;
  g.fieldNums->referrerDescriptionLogFieldNum = 5;
  g.fieldNums->searchPhraseLogFieldNum = 6;
  g.fieldNums->searchEngineLogFieldNum = 7;
  g.fieldNums->fileTypeLogFieldNum = 8;
  g.fieldNums->screenDimensionsLogFieldNum = 9;
  g.fieldNums->screenDepthLogFieldNum = 10;
  g.fieldNums->spiderLogFieldNum = 11;
  g.fieldNums->wormLogFieldNum = 12;
  g.fieldNums->webBrowserLogFieldNum = 13;
  g.fieldNums->operatingSystemLogFieldNum = 14;
  if (ts.errorFlag) {
    state.SkipWithError("profile set-up failed");
    return;
  }
  LogEntry entry(ts, "-");
  size_t line = 0;
  for (auto _ : state) {
    entry.Reset(ts, "-");
    entry.SetFieldByLogFieldNum(ts, 0, kHosts[line % std::size(kHosts)]);
    entry.SetFieldByLogFieldNum(ts, 1, kPages[line % std::size(kPages)]);
    entry.SetFieldByLogFieldNum(ts, 2, kReferrers[line % std::size(kReferrers)]);
    entry.SetFieldByLogFieldNum(ts, 3, kAgents[line % std::size(kAgents)]);
    entry.ExtractScreenInfo_E(ts);
    for (long n = 4; n <= 14; n++) benchmark::DoNotOptimize(entry.GetFieldByLogFieldNum_E(ts, n));
    ResetTempString(ts);
    line++;
  }
  if (ts.errorFlag) state.SkipWithError("a derivation failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogEntryDerivedFields);

// Every web-derived field of one Apache combined line through the
// recognisers alone: domain and referrer descriptions, search engine and
// phrase, file type, screen fields, spider, worm, web browser and operating
// system.
void BM_DerivedFieldsOfCombinedLine(benchmark::State& state) {
  ThreadStruct& ts = *Context().ts;
  GlobalsStruct& g = *Context().globals;
  std::vector<char> agentBuffer(4096);
  size_t line = 0;
  for (auto _ : state) {
    const char* host = kHosts[line % std::size(kHosts)];
    const char* page = kPages[line % std::size(kPages)];
    const char* referrer = kReferrers[line % std::size(kReferrers)];
    const char* agent = kAgents[line % std::size(kAgents)];

    benchmark::DoNotOptimize(GetDomainDescription_E(ts, host, true, true));
    benchmark::DoNotOptimize(GetReferrerDescription_E(ts, referrer));
    const char* engine = nullptr;
    const char* raw = nullptr;
    if (CheckSearchEngines_E(ts, referrer, engine, raw)) {
      benchmark::DoNotOptimize(GetStandardSearchPhrase_E(ts, raw));
    }
    char type[8];
    benchmark::DoNotOptimize(GetFileTypeOfPage(page, type));
    std::string_view parameters;
    benchmark::DoNotOptimize(LocateScreenInfo(page, parameters));
    const char* spider = CheckSpiders_E(ts, agent);
    benchmark::DoNotOptimize(CheckWorms_E(ts, page));
    std::strcpy(agentBuffer.data(), agent);
    BrowserInfo info;
    ParseBrowserText_E(ts, agentBuffer.data(), info);
    benchmark::DoNotOptimize(
        WebBrowserFieldValue_E(ts, info, spider != nullptr, g.spiderText.c_str()));
    ResetTempString(ts);
    line++;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DerivedFieldsOfCombinedLine);

}  // namespace

// The layer hooks go in first, as in the program.
int main(int argc, char** argv) {
  InstallLayerHooks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
