// Installs what the report pages offer the layers below them: the apparent
// root item of a database field, from the page of apparent_statistics_root
// (database/itemnums.h).
#ifndef VENDRIX_REPORT_REPORT_HOOKS_H_
#define VENDRIX_REPORT_REPORT_HOOKS_H_

// Once per process, at start-up; later calls do nothing.
void InstallReportHooks();

#endif  // VENDRIX_REPORT_REPORT_HOOKS_H_
