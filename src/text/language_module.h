// The language module: named text variables and the template expansion of
// "{NAME}" references.
//
// Provisional: a small built-in table of the messages the runtime raises, the
// request's local variables and plain "{NAME}" substitution. The language files
// and the full template expansion replace this with the text subsystem.
#ifndef VENDRIX_TEXT_LANGUAGE_MODULE_H_
#define VENDRIX_TEXT_LANGUAGE_MODULE_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// Sets a local text variable of the request (PARAM1, PARAM2, ...); it takes
// precedence over a global variable of the same name.
void SetLanguageModuleLocalVariable_E(ThreadStruct& ts, const sstring& name, const sstring& value);
// The raw value of a text variable (local first); an undefined name yields
// itself.
sstring GetLanguageModuleVariable_E(ThreadStruct& ts, const sstring& name);
bool VariableDefined_E(ThreadStruct& ts, const sstring& name);
// The expansion of text, in the thread's temporary string pool, with %xx
// escapes decoded afterwards.
const char* ProcessDocPage_E(ThreadStruct& ts, const char* text);
const char* ProcessDocPage_E(ThreadStruct& ts, const sstring& text);

#endif  // VENDRIX_TEXT_LANGUAGE_MODULE_H_
