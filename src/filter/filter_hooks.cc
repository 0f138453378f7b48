/*
 * Registers the filter release with the config layer and stores both walk functions in the log
 * format services, behind one process-wide once-flag.
 */
#include "filter/filter_hooks.h"

#include <mutex>

#include "filter/log_filter_list.h"
#include "logformat/log_format_services.h"
#include "runtime/config_struct.h"

void InstallFilterHooks() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    AddConfigStructRelease(DeleteAllLogFilters);
    GetLogFormatServices().walkFilters_E = WalkLogFilters_E;
    GetLogFormatServices().walkLogFilters_E = WalkTheLogFilters_E;
  });
}
