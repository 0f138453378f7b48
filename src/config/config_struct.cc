#include "config/config_struct.h"

#include "logformat/log_field_info.h"

ConfigStruct::~ConfigStruct() {
  while (!logFields.empty()) {
    delete logFields.back();
    logFields.pop_back();
  }
  // Options go before the text members, first to last.
  for (auto& option : optionRegistry) option.reset();
  optionRegistry.clear();
}
