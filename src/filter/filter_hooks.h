// Installs what the log filters offer the layers below them: the walk over
// a log entry that LogEntry::Filter_E runs (logformat/log_format_services.h)
// and the release of the filter lists of a ConfigStruct.
#ifndef VENDRIX_FILTER_FILTER_HOOKS_H_
#define VENDRIX_FILTER_FILTER_HOOKS_H_

// Once per process, at start-up; later calls do nothing.
void InstallFilterHooks();

#endif  // VENDRIX_FILTER_FILTER_HOOKS_H_
