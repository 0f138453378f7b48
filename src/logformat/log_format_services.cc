#include "logformat/log_format_services.h"

LogFormatServices& GetLogFormatServices() {
  static LogFormatServices services;
  return services;
}
