// Installs what the log sources offer the layers below them: the release of
// the configured log sources and of the seen-data records of a ConfigStruct.
#ifndef VENDRIX_LOGSOURCE_LOG_SOURCE_HOOKS_H_
#define VENDRIX_LOGSOURCE_LOG_SOURCE_HOOKS_H_

// Once per process, at start-up; later calls do nothing.
void InstallLogSourceHooks();

#endif  // VENDRIX_LOGSOURCE_LOG_SOURCE_HOOKS_H_
