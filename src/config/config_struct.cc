#include "config/config_struct.h"

#include "logformat/log_field_info.h"

ConfigStruct::~ConfigStruct() {
  for (LogFieldInfo* field : logFields) delete field;
}
