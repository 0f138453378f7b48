// Template expansion: a text of variable references, directives, quoted
// parts, link markup and %-escapes, expanded with the built-in language
// texts, with and without escape decoding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

FuzzContext* context = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  context = new FuzzContext();
  // A request's own values, as messages set them.
  SetLanguageModuleLocalVariable_E(context->ts(), "PARAM1", "{PARAM2}");
  SetLanguageModuleLocalVariable_E(context->ts(), "PARAM2", "100%25 %7Bdone%7D");
  context->ForgetError();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = InputText(data, size);
  ThreadStruct& ts = context->ts();
  for (bool decode : {false, true}) {
    ProcessDocPage_E(ts, text.c_str(), decode);
    context->ForgetError();
  }
  context->EndInput();
  return 0;
}
