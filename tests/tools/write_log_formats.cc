// write_log_formats: writes the built-in log format descriptions into a data
// directory (DIR/LogFormats/KEY), as a fresh installation gets them, so that
// a benchmark or a user can take them without running the program first.
//
//   write_log_formats DIR
//
// DIR ends up holding the descriptions under LogFormats/; files already
// there are kept.
#include <iostream>
#include <string>

#include "runtime/config_struct.h"
#include "driver/init.h"
#include "logformat/log_formats.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_log_formats DIR\n";
    return 2;
  }
  std::string dir = argv[1];
  if (dir.empty() || dir.back() != '/') dir += '/';
  ConfigStruct config;
  GlobalsStruct globals(&config);
  ThreadStruct ts(globals, config);
  SetVedEduvevuzAzavDirectory(sstring(dir.c_str()));
  Init_E(ts);
  if (!ts.errorFlag) EnsureLogFormatsExist_E(ts);
  if (ts.errorFlag) {
    RegisterError(ts);
    std::cerr << "write_log_formats: " << ts.errorMessage.c_str() << "\n";
    return 1;
  }
  return 0;
}
