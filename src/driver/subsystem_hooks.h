// Connects the lower layers to the upper ones that serve them: the
// configuration reader and writer to the subsystems that own their data (the
// structured option blocks of log fields, database fields, cross-reference
// groups and log sources, and the item numbering that option values holding
// a database key use), and every layer's hooks into the layers below it.
#ifndef VENDRIX_DRIVER_SUBSYSTEM_HOOKS_H_
#define VENDRIX_DRIVER_SUBSYSTEM_HOOKS_H_

// Installs every hook once per process; later calls do nothing. Init_E calls
// it before the first configuration text is read; tests that read profiles
// without Init_E call it themselves. It installs the layer hooks too.
void InstallSubsystemHooks();

// Installs the hooks through which a lower layer reaches an upper one (the
// layers are listed in CMakeLists.txt): every layer's own installer, lowest
// first. Once per process; later calls do nothing. The program calls it
// first thing, and so does every test context (tests/support), tool and
// benchmark, since the program's behaviour depends on them.
void InstallLayerHooks();

#endif  // VENDRIX_DRIVER_SUBSYSTEM_HOOKS_H_
