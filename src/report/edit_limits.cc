#include "report/edit_limits.h"

#include "config/config_escape.h"
#include "runtime/config_struct.h"
#include "config/read_config_file.h"
#include "report/page_descriptor.h"
#include "runtime/thread_struct.h"

void AddFiltersBackIntoConfig_E(ThreadStruct& ts) {
  ConfigStruct& c = *ts.config;
  if (!c.filtersPage) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  sstring text = c.filtersPage->AsString_E();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ReadConfigString_E(ts, sstring("filters ") + EscapeConfigTextValue(text),
                     "(internal config applying limits)", kConfigInternal);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}
