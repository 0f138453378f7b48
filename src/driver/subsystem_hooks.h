// Connects the configuration reader and writer to the subsystems that own
// their data: the structured option blocks (log fields, database fields,
// cross-reference groups, log sources), the item numbering that option
// values holding a database key use, and the log processing that takes the
// entries collecting filters accept.
#ifndef VENDRIX_DRIVER_SUBSYSTEM_HOOKS_H_
#define VENDRIX_DRIVER_SUBSYSTEM_HOOKS_H_

// Installs every hook once per process; later calls do nothing. Init_E calls
// it before the first configuration text is read; tests that read profiles
// without Init_E call it themselves.
void InstallSubsystemHooks();

#endif  // VENDRIX_DRIVER_SUBSYSTEM_HOOKS_H_
