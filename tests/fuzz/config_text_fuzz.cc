// Configuration text: the tokenizer, the option reader and every typed value
// and structured block reader, on profile text (which includes no other
// file, so no input reaches outside the process state).
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = InputText(data, size);
  FuzzContext* context = &SharedFuzzContext();
  ThreadStruct& ts = context->ts();
  ReadConfigString_E(ts, sstring(text), "fuzz input", kConfigIncludedProfile);
  context->ForgetError();
  CopyConfigToGlobals_E(ts);
  context->EndInput();
  return 0;
}
