// Reading throughput of the local file source: a large plain log and the same
// log gzip-compressed, read block by block as log processing reads them, next
// to plain read(2) calls (what `cat FILE > /dev/null` does) as the baseline.
// Reported as bytes per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/subsystem_hooks.h"
#include "runtime/config_struct.h"
#include "logsource/grep_log_source.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

namespace {

constexpr uint64_t kBlockSize = 65536;
constexpr size_t kLogBytes = 256u << 20;

struct BenchLogs {
  std::string directory;
  std::string plain;
  std::string gzip;
  uint64_t bytes = 0;

  BenchLogs() {
    char pattern[] = "/tmp/vendrix-bench-XXXXXX";
    directory = mkdtemp(pattern);
    plain = directory + "/access.log";
    gzip = directory + "/access.log.gz";
    std::string line =
        "192.0.2.17 - - [10/Oct/2024:13:55:36 +0000] \"GET /index.html HTTP/1.1\" 200 2326 "
        "\"http://www.example.com/start.html\" \"Mozilla/5.0 (X11; Linux x86_64)\"\n";
    std::string chunk;
    while (chunk.size() < (1u << 20)) chunk += line;
    FILE* out = std::fopen(plain.c_str(), "wb");
    gzFile zipped = gzopen(gzip.c_str(), "wb6");
    for (size_t written = 0; written < kLogBytes; written += chunk.size()) {
      std::fwrite(chunk.data(), 1, chunk.size(), out);
      gzwrite(zipped, chunk.data(), static_cast<unsigned>(chunk.size()));
      bytes += chunk.size();
    }
    std::fclose(out);
    gzclose(zipped);
  }
  ~BenchLogs() {
    std::remove(plain.c_str());
    std::remove(gzip.c_str());
    rmdir(directory.c_str());
  }
};

BenchLogs& Logs() {
  static BenchLogs logs;
  return logs;
}

void ReadThroughSource(benchmark::State& state, const std::string& name) {
  BenchLogs& logs = Logs();
  ConfigStruct config;
  GlobalsStruct globals(&config);
  ThreadStruct ts(globals, config);
  std::vector<char> buffer(kBlockSize + 1);
  for (auto _ : state) {
    GrepLogSource source(ts, logs.directory + "/", name, false, false, false);
    source.Open_E();
    uint64_t total = 0;
    for (uint64_t n; (n = source.Read_E(buffer.data(), kBlockSize)) > 0;) total += n;
    if (ts.errorFlag || total != logs.bytes) state.SkipWithError("short read");
    source.Close_E();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * logs.bytes));
}

void BM_PlainLog(benchmark::State& state) { ReadThroughSource(state, "access.log"); }
void BM_GzipLog(benchmark::State& state) { ReadThroughSource(state, "access.log.gz"); }

// The baseline: read(2) into a 128 KiB buffer until the end.
void BM_CatBaseline(benchmark::State& state) {
  BenchLogs& logs = Logs();
  std::vector<char> buffer(128 * 1024);
  for (auto _ : state) {
    int fd = open(logs.plain.c_str(), O_RDONLY);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * logs.bytes));
}

BENCHMARK(BM_CatBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipLog)->Unit(benchmark::kMillisecond);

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
