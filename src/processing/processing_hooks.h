// Installs what log processing offers the layers below it: the progress
// display of long tasks (runtime/task_progress.h), the name of the log file
// being read (logformat/log_format_services.h) and the taker of the entries
// that collecting filters accept (filter/log_filter.h).
#ifndef VENDRIX_PROCESSING_PROCESSING_HOOKS_H_
#define VENDRIX_PROCESSING_PROCESSING_HOOKS_H_

// Once per process, at start-up; later calls do nothing.
void InstallProcessingHooks();

#endif  // VENDRIX_PROCESSING_PROCESSING_HOOKS_H_
