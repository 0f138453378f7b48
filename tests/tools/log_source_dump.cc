// Test helper: opens the log sources given as the text of log_source_url and
// writes every byte they deliver to standard output.
//
//   log_source_dump [--block-size N] [--database DIR] [--update] SOURCES
//
// --database DIR keeps the seen data in DIR/seendata (read before, rewritten
// after a complete read); --update skips data seen before. On an error the
// message name and its parameters go to standard error as
//   error: {ERROR_NAME} PARAM1=<...> PARAM2=<...>
// and the exit status is 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "driver/subsystem_hooks.h"
#include "logsource/log_source.h"
#include "logsource/log_source_info.h"
#include "logsource/seen_data.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

int Fail(ThreadStruct& ts) {
  std::cerr << "error: " << ErrorStreamText(ts) << " PARAM1=<"
            << GetLanguageModuleVariable_E(ts, "PARAM1") << ">"
            << " PARAM2=<" << GetLanguageModuleVariable_E(ts, "PARAM2") << ">\n";
  return 1;
}

int Run(ThreadStruct& ts, int argc, char** argv) {
  uint64_t blockSize = 65536;
  bool update = false;
  std::string sources;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--block-size" && i + 1 < argc) {
      blockSize = std::strtoull(argv[++i], nullptr, 10);
    } else if (word == "--database" && i + 1 < argc) {
      std::string directory = argv[++i];
      if (!directory.empty() && directory.back() != '/') directory += '/';
      ts.globals->databaseInfo->databaseDirectory = sstring(directory);
    } else if (word == "--update") {
      update = true;
    } else {
      sources = word;
    }
  }
  if (blockSize < 2) blockSize = 2;

  ReadLogSourcesFromText_E(ts, sstring(sources), kConfigCommandLine);
  if (ts.errorFlag) return Fail(ts);
  LogSource* source = GetLogSource_E(ts, update);
  if (ts.errorFlag) return Fail(ts);
  source->Open_E();
  if (ts.errorFlag) {
    delete source;
    return Fail(ts);
  }
  std::vector<char> buffer(blockSize + 1);
  for (;;) {
    uint64_t n = source->Read_E(buffer.data(), blockSize);
    if (ts.errorFlag) {
      delete source;
      return Fail(ts);
    }
    if (n == 0) break;
    if (std::fwrite(buffer.data(), 1, n, stdout) != n) {
      std::perror("log_source_dump: write");
      delete source;
      return 1;
    }
  }
  source->Close_E();
  delete source;
  RebuildSeenInfo_E(ts);
  if (ts.errorFlag) return Fail(ts);
  if (std::fflush(stdout) != 0) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  InstallLayerHooks();
  ConfigStruct config;
  GlobalsStruct globals(&config);
  int status;
  {
    ThreadStruct ts(globals, config);
    status = Run(ts, argc, argv);
  }
  return status;
}
