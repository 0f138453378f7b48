#include "config/config_struct.h"

#include "filter/log_filter_list.h"
#include "logformat/log_field_info.h"
#include "logsource/log_source_info.h"
#include "logsource/seen_data.h"
#include "report/page_descriptor.h"

void ConfigStruct::PageDeleter::operator()(PageDescriptor* page) const { delete page; }

ConfigStruct::~ConfigStruct() {
  filtersPage.reset();
  apparentRootPage.reset();
  while (!logFields.empty()) {
    delete logFields.back();
    logFields.pop_back();
  }
  DeleteAllLogFilters(*this);
  ClearLogSources(*this);
  delete seenData;
  // Options go before the text members, first to last.
  for (auto& option : optionRegistry) option.reset();
  optionRegistry.clear();
}
