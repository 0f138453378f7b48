// Installs what the statistics tables offer the layers below them: the
// recognition of search engines, spiders and worms and the domain and
// referrer descriptions that the derived log fields use
// (logformat/log_format_services.h).
#ifndef VENDRIX_TABLES_TABLES_HOOKS_H_
#define VENDRIX_TABLES_TABLES_HOOKS_H_

// Once per process, at start-up; later calls do nothing.
void InstallTablesHooks();

#endif  // VENDRIX_TABLES_TABLES_HOOKS_H_
