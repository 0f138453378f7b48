// Provisional: the configuration set-up replaces this with the full
// SetupDerivedLogFields_E, which also appends the derived log fields (search
// phrase, web browser, hour of day, log filename, the derived date/time ...).
// Until then this records the well-known parsed fields by their types, which
// is what splitting a line needs (the date/time field of the Common Log
// Format rule). Delete this file when the configuration version lands.
#include "config/config_struct.h"
#include "logformat/log_field_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

void SetupDerivedLogFields_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  g.ResetLogFieldNums();
  g.dateTimeIsDerived = false;
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  for (size_t i = 0; i < fields.size(); i++) {
    LogFieldInfo* field = fields[i];
    if (!field) continue;
    int n = static_cast<int>(i);
    int code = field->GetLogFieldType_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    switch (code) {
      case kLogFieldTypePage: g.pageLogFieldNum = n; break;
      case kLogFieldTypeUrl:
        g.referrerLogFieldNum = n;
        if (field->name != "referrer") g.otherURLLogFieldNum = n;
        break;
      case kLogFieldTypeDateTime: g.dateTimeLogFieldNum = n; break;
      case kLogFieldTypeDate: g.dateLogFieldNum = n; break;
      case kLogFieldTypeTime: g.timeLogFieldNum = n; break;
      case kLogFieldTypeHost: g.hostLogFieldNum = n; break;
      case kLogFieldTypeVisitorId: g.visitorIdLogFieldNum = n; break;
      case kLogFieldTypeResponse: g.responseLogFieldNum = n; break;
      case kLogFieldTypeAgent: g.agentLogFieldNum = n; break;
      case kLogFieldTypeSize: g.sizeLogFieldNum = n; break;
      default: break;
    }
    if (field->name == "cs-uri-query") g.uriQueryLogFieldNum = n;
  }
  if (g.pageLogFieldNum == -1) g.pageLogFieldNum = g.otherURLLogFieldNum;
  g.dateTimeIsDerived = g.dateTimeLogFieldNum == -1 ||
                        fields[static_cast<size_t>(g.dateTimeLogFieldNum)]->derivedFrom1 !=
                            kNotDerived;
}
