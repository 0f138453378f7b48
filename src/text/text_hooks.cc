#include "text/text_hooks.h"

#include <mutex>

#include "runtime/language_services.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {
const char* Expand_E(ThreadStruct& ts, const char* text) { return ProcessDocPage_E(ts, text); }
}  // namespace

void InstallTextHooks() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    LanguageServices services;
    services.getVariable_E = GetLanguageModuleVariable_E;
    services.setLocalVariable_E = SetLanguageModuleLocalVariable_E;
    services.expand_E = Expand_E;
    SetLanguageServices(services);
  });
}
