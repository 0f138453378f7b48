#include "logsource/log_source_hooks.h"

#include <mutex>
#include <vector>

#include "logsource/log_source_info.h"
#include "logsource/seen_data.h"
#include "runtime/config_struct.h"

namespace {
void ReleaseLogSources(ConfigStruct& config) {
  ClearLogSources(config);
  delete config.seenData;
  config.seenData = nullptr;
}
}  // namespace

void InstallLogSourceHooks() {
  static std::once_flag installed;
  std::call_once(installed, [] { AddConfigStructRelease(ReleaseLogSources); });
}
