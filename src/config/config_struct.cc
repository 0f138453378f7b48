#include "config/config_struct.h"

#include "logformat/log_field_info.h"
#include "logsource/log_source_info.h"
#include "logsource/seen_data.h"

ConfigStruct::~ConfigStruct() {
  for (LogFieldInfo* field : logFields) delete field;
  ClearLogSources(*this);
  delete seenData;
}
