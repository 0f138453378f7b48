// Installs what the statistics database offers the layers below it: the
// names under which the seen-data record is written and read inside a
// database run (logsource/seen_data.h), and the profile text of the cross-reference
// groups and the dropping of the superitem walkers when the log fields change
// (logformat/log_format_services.h).
#ifndef VENDRIX_DATABASE_DATABASE_HOOKS_H_
#define VENDRIX_DATABASE_DATABASE_HOOKS_H_

// Once per process, at start-up; later calls do nothing.
void InstallDatabaseHooks();

#endif  // VENDRIX_DATABASE_DATABASE_HOOKS_H_
