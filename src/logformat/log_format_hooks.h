// Installs what the log formats offer the layers below them: the release of
// the log fields (ConfigStruct::logFields), the database fields
// (DatabaseInfo::databaseFields) and the collected entries (GlobalsStruct),
// and the log-field steps of the configuration (ConfigLayerHooks).
#ifndef VENDRIX_LOGFORMAT_LOG_FORMAT_HOOKS_H_
#define VENDRIX_LOGFORMAT_LOG_FORMAT_HOOKS_H_

// Once per process, at start-up; later calls do nothing.
void InstallLogFormatHooks();

#endif  // VENDRIX_LOGFORMAT_LOG_FORMAT_HOOKS_H_
