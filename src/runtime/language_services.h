// The services of the language module that the runtime uses. The language
// module lives in text/, a layer above the runtime, so it offers them here: it
// installs them once at start-up (InstallTextHooks, text/text_hooks.h),
// before any thread but the first is started. Until then a text variable
// reads as its own name, setting one does nothing and a template expands to
// itself.
//
// Each service runs in the calling thread and raises its failures in ts.
#ifndef VENDRIX_RUNTIME_LANGUAGE_SERVICES_H_
#define VENDRIX_RUNTIME_LANGUAGE_SERVICES_H_

#include "runtime/sstring.h"

struct ThreadStruct;

struct LanguageServices {
  // The stored (unexpanded) value of a text variable; an undefined name
  // yields itself (GetLanguageModuleVariable_E).
  sstring (*getVariable_E)(ThreadStruct& ts, const sstring& name) = nullptr;
  // Sets a local variable of the request (SetLanguageModuleLocalVariable_E).
  void (*setLocalVariable_E)(ThreadStruct& ts, const sstring& name,
                             const sstring& value) = nullptr;
  // Expands a template and decodes its "%" escapes (ProcessDocPage_E); the
  // result lives in the thread's temporary string pool.
  const char* (*expand_E)(ThreadStruct& ts, const char* text) = nullptr;
};

void SetLanguageServices(const LanguageServices& services);

sstring LanguageVariable_E(ThreadStruct& ts, const sstring& name);
void SetLanguageLocalVariable_E(ThreadStruct& ts, const sstring& name, const sstring& value);
const char* ExpandLanguageText_E(ThreadStruct& ts, const char* text);

#endif  // VENDRIX_RUNTIME_LANGUAGE_SERVICES_H_
