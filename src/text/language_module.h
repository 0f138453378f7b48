// The language module: the named text variables of one language, and the
// local variables of each request that take precedence over them.
//
// A LanguageModule holds the global variables of one language (upper-case
// name -> template text). It is built once per language per process, under
// languageModuleInitLock, from the language files in the "Languages" folder
// of the data directory; a missing English file is written there first from
// the built-in text. Once built it is frozen and read by any thread without a
// lock. The process keeps every module it built until it ends.
//
// Local variables (DIRECTORY_WORD, ENTRY_NAME, ...) live in the request's
// GlobalsStruct and are guarded by its localVariablesLock. The message
// parameters PARAM1, PARAM2, ... belong to each thread (runtime/error_state.h):
// setting one sets the calling thread's own, and the thread's own come first.
//
// Values are templates: they are expanded where they are used
// (text/template_expansion.h), never when they are loaded. Text that comes
// from outside the program (log data, request words, file and profile names)
// must be stored with SetLanguageModuleLiteralVariable_E so that it is shown as
// it stands and never read as template syntax.
#ifndef VENDRIX_TEXT_LANGUAGE_MODULE_H_
#define VENDRIX_TEXT_LANGUAGE_MODULE_H_

#include <atomic>
#include <string>
#include <unordered_map>

#include "runtime/sstring.h"
#include "text/template_expansion.h"

struct ThreadStruct;

// Part of every language file name: English-Stats-v89.
inline constexpr int kLanguageModuleVersion = 89;

// Set at start-up when the executable's name contains "lmd": every global
// definition is traced whatever the verbosity.
extern std::atomic<bool> debugLanguageModules;

class LanguageModule {
 public:
  // Room for the built-in English texts, so loading them does not rehash.
  LanguageModule() { variables_.reserve(4096); }
  LanguageModule(const LanguageModule&) = delete;
  LanguageModule& operator=(const LanguageModule&) = delete;

  // Inserts or replaces the upper-cased name. While frozen: internal error and
  // nothing changes.
  void SetGlobalVariable_E(ThreadStruct& ts, const sstring& name, const sstring& value);
  // The same, taking over the texts (a module's loader owns its words).
  void SetGlobalVariable_E(ThreadStruct& ts, sstring&& name, sstring&& value);
  // The three operations below read or write the locals of ts's
  // GlobalsStruct; the caller holds its localVariablesLock.
  void SetLocalVariable(ThreadStruct& ts, const sstring& name, const sstring& value);
  // True when the upper-cased name is a message parameter of ts, a local or
  // a global.
  bool VariableDefined(ThreadStruct& ts, const sstring& name) const;
  // The message parameter of ts, else the local value, else the global
  // value, else the name unchanged.
  sstring GetVariable(ThreadStruct& ts, const sstring& name) const;
  // VariableDefined and GetVariable in one look-up: false (value untouched)
  // when the name is not defined.
  bool FindVariable(ThreadStruct& ts, const sstring& name, std::string& value) const;

  // Every global definition, by upper-case name (in no particular order).
  const std::unordered_map<sstring, sstring>& Globals() const { return variables_; }

  // 1 from construction; cleared only around definitions while loading.
  int frozen = 1;

 private:
  // Hashed: a module holds a few thousand names, and every template
  // expansion looks its names up here.
  std::unordered_map<sstring, sstring> variables_;
};

// Points ts.globals->languageModule at the module of the configured language
// (option language_module_pathname), loading it when no request has yet.
void EnsureLanguageModuleInitialized_E(ThreadStruct& ts);
// The loading step of EnsureLanguageModuleInitialized_E; the caller holds
// languageModuleInitLock.
void InitializeLanguageModule_E(ThreadStruct& ts);
// Reads one section ("Stats", "Docs", ...) from the Languages folder into the
// current module, writing the English file from the built-in text when it is
// missing.
void ReadLanguageModuleSection_E(ThreadStruct& ts, const char* filePart);
// Defines VERSION, PLATFORM, VEDEDUVEVUZAZAV_DIRECTORY, RUNNING_USERNAME and
// the product texts of the build.
void SetBuiltInLanguageVariables_E(ThreadStruct& ts);

// The system-wide ways to set, test and read text variables. Each makes sure
// the module is loaded first; after a failure VariableDefined_E gives false,
// GetLanguageModuleVariable_E the empty text, and the error flag stays set.
void SetLanguageModuleLocalVariable_E(ThreadStruct& ts, const sstring& name, const sstring& value);
// Sets a local that holds outside text, in the literal form: where it is
// substituted it shows exactly value, with no expansion and no %-decoding.
void SetLanguageModuleLiteralVariable_E(ThreadStruct& ts, const sstring& name,
                                        const sstring& value);
// Removes a local variable, so that the name means the global variable (or
// the option) again.
void RemoveLanguageModuleLocalVariable(ThreadStruct& ts, const sstring& name);
bool VariableDefined_E(ThreadStruct& ts, const sstring& name);
// The stored value (unexpanded); an undefined name yields itself.
sstring GetLanguageModuleVariable_E(ThreadStruct& ts, const sstring& name);
// VariableDefined_E and GetLanguageModuleVariable_E in one look-up: true and
// the stored value in value when the name is defined; false and value
// untouched when it is not, or after a failure.
bool FindLanguageModuleVariable_E(ThreadStruct& ts, const sstring& name, std::string& value);

// DIRECTORY_WORD: "folder" for a browser on MacOS or Windows, else "directory".
void SetupDirectoryWords_E(ThreadStruct& ts);
// ENTRY_NAME: "{DEFAULT_ENTRY_NAME}" when entry_name is "hit" or "default",
// else the option's text (shown literally).
void SetupEntryName_E(ThreadStruct& ts);

#endif  // VENDRIX_TEXT_LANGUAGE_MODULE_H_
