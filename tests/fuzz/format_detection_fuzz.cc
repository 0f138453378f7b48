// Format detection: one log line against the autodetect expression of every
// built-in log format description.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "logformat/log_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line = InputText(data, size);
  FuzzContext* context = &SharedFuzzContext();
  GlobalsStruct& g = context->globals();
  g.matchingLogFormats = std::make_unique<std::vector<sstring>>();
  GetLogFileFormat_E(context->ts(), line.c_str(), false, false);
  g.matchingLogFormats.reset();
  context->EndInput();
  return 0;
}
