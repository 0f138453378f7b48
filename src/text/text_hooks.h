// Installs what the text layer offers the layer below it: the language
// module's services for the runtime (runtime/language_services.h), through
// which errors are expanded into messages and dates and durations are named.
#ifndef VENDRIX_TEXT_TEXT_HOOKS_H_
#define VENDRIX_TEXT_TEXT_HOOKS_H_

// Once per process, at start-up; later calls do nothing.
void InstallTextHooks();

#endif  // VENDRIX_TEXT_TEXT_HOOKS_H_
