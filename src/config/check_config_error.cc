#include "config/check_config_error.h"

#include <cstring>

#include "config/config_types.h"
#include "runtime/config_struct.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

constexpr const char* kNotChecked[] = {"lsu", "vi",   "lfi", "crg",  "lf", "lpf",
                                       "dfi", "pcsc", "gh",  "ghbn", "sf", "f"};

bool IsLeftOut(const char* shortcut) {
  for (const char* s : kNotChecked) {
    if (std::strcmp(s, shortcut) == 0) return true;
  }
  return false;
}

}  // namespace

void CheckConfigErrors_E(ThreadStruct& ts) {
  for (auto& option : ts.config->optionRegistry) {
    if (!option->IsInConfig() || option->GetCategory() == kCategoryObsolete ||
        IsLeftOut(option->GetShortcut())) {
      continue;
    }
    for (const auto& var : option->GetConfigVars()) {
      const char* fault = nullptr;
      if (!var->IsSet()) {
        fault = "{ERROR_CONFIG_VAR_NOT_SET}";
      } else if (!var->IsUsed()) {
        fault = "{ERROR_CONFIG_VAR_NOT_USED}";
      }
      if (!fault) continue;
      Raise_E(ts, fault, {Literal(option->GetName())}, __FILE__, __LINE__);
      return;
    }
  }
}
