#include "tables/tables_hooks.h"

#include <mutex>

#include "logformat/log_format_services.h"
#include "tables/domainnames.h"
#include "tables/recognition_lists.h"

void InstallTablesHooks() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    LogFormatServices& services = GetLogFormatServices();
    services.checkSearchEngines_E = CheckSearchEngines_E;
    services.standardSearchPhrase_E = GetStandardSearchPhrase_E;
    services.checkSpiders_E = CheckSpiders_E;
    services.checkWorms_E = CheckWorms_E;
    services.domainDescription_E = GetDomainDescription_E;
    services.referrerDescription_E = GetReferrerDescription_E;
  });
}
