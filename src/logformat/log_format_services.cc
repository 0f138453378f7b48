/*
 * Holds the one process-wide table of services and gives access to it.
 */
#include "logformat/log_format_services.h"

constinit LogFormatServices logFormatServices;

LogFormatServices& GetLogFormatServices() { return logFormatServices; }
