#include "text/language_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/config_struct.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/smalloc.h"
#include "runtime/thread_struct.h"
#include "text/built_in_language.h"
#include "text/language_file.h"
#include "text/text_constants.h"

std::atomic<bool> debugLanguageModules{false};

namespace {

// Sections in the order their files are read, and the order in which the
// built-in texts are read when there is no Languages folder to hold files.
const char* const kSectionFileOrder[] = {"Stats", "Docs", "Options",  "Messages",
                                         "Admin", "FAQ",  "Templates"};
const char* const kSectionMemoryOrder[] = {"Stats", "Messages", "Docs",     "Options",
                                           "Admin", "FAQ",      "Templates"};

// Every module the process built, and the filed (completely loaded) ones by
// language and data directory. A module stays alive until the process ends,
// because requests keep pointers to it. Guarded by languageModuleInitLock.
struct LoadedLanguages {
  std::vector<std::unique_ptr<LanguageModule>> all;
  std::map<sstring, LanguageModule*> filed;
};

LoadedLanguages& Loaded() {
  static LoadedLanguages* loaded = new LoadedLanguages();
  return *loaded;
}

// Upper-cases the ASCII letters of name; most names are written in capitals
// already, and those are only read.
void ConvertNameToUppercase(sstring& name) {
  for (char c : name.view()) {
    if (c >= 'a' && c <= 'z') {
      name.ConvertToUppercase();
      return;
    }
  }
}

sstring UpperName(const sstring& name) {
  sstring upper = name;
  ConvertNameToUppercase(upper);
  return upper;
}

// A name or value longer than 40 characters is shown as its first 40 and "...".
std::string TraceText(const sstring& text) {
  if (text.length() <= 40) return text.str();
  return text.str().substr(0, 40) + "...";
}

bool IsDirectory(const sstring& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const sstring& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool WriteAll(int fd, const char* text, unsigned long length) {
  while (length > 0) {
    ssize_t wrote = write(fd, text, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    text += wrote;
    length -= static_cast<unsigned long>(wrote);
  }
  return true;
}

// Writes a language file as a whole or not at all: a temporary file in the
// same folder, synced, renamed over the name, and the folder synced.
void WriteLanguageFile_E(ThreadStruct& ts, const sstring& path, const char* text,
                         unsigned long length) {
  std::string temporary = path.str() + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    Raise_E(ts, "{ERROR_CREATE_FILE}", {Literal(AbsolutePathname(path))}, __FILE__, __LINE__);
    return;
  }
  bool ok = fchmod(fd, kLanguageFileMode) == 0 && WriteAll(fd, text, length) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(temporary.c_str());
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  std::string folder = path.str();
  folder.erase(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
  int dirFd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
}

// Writes, as one batch, the English file of every section that has neither
// a file of the configured language nor an English file yet. The folder is
// listed once instead of probing each name.
void WriteMissingLanguageFiles_E(ThreadStruct& ts, const sstring& directory) {
  ConfigStruct& config = *ts.config;
  if (config.language_module_pathname.empty()) config.language_module_pathname = "English";
  const sstring& language = config.language_module_pathname;
  std::set<std::string> present;
  ListDirectoryNames(directory, true, present);
  const std::string version = std::to_string(kLanguageModuleVersion);
  AtomicFileBatch batch;
  for (const char* section : kSectionFileOrder) {
    if (present.count(language.str() + "-" + section + "-v" + version)) continue;
    const std::string english = std::string("English-") + section + "-v" + version;
    if (present.count(english)) continue;
    std::string_view builtIn = BuiltInLanguageSection(section);
    if (builtIn.empty()) continue;
    batch.Add_E(ts, (directory + english).c_str(), builtIn.data(), builtIn.size(),
                kLanguageFileMode);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  batch.Commit_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void ReadLanguageFile_E(ThreadStruct& ts, const sstring& path) {
  std::string text = ReadWholeFile_E(ts, path);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ReadLanguageText_E(ts, text.c_str(), path.c_str(), *ts.globals->languageModule.load());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

}  // namespace

void LanguageModule::SetGlobalVariable_E(ThreadStruct& ts, const sstring& name,
                                         const sstring& value) {
  SetGlobalVariable_E(ts, sstring(name), sstring(value));
}

void LanguageModule::SetGlobalVariable_E(ThreadStruct& ts, sstring&& name, sstring&& value) {
  if (frozen) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  // The trace shows the name as given, so it is made before the name is
  // upper-cased in place.
  sstring trace;
  const bool traced = debugLanguageModules.load() ||
                      OutputStreamWithVerbose(ts, kOutputConfiguration);
  if (traced) {
    trace = sstring("Set global variable " + TraceText(name) + " = " + TraceText(value) + "\n");
  }
  ConvertNameToUppercase(name);
  variables_.insert_or_assign(std::move(name), std::move(value));
  if (traced) OutputMessage(ts, kOutputAlways, trace);
}

void LanguageModule::SetLocalVariable(ThreadStruct& ts, const sstring& name,
                                      const sstring& value) {
  sstring key = UpperName(name);
  if (!SetMessageParam(ts, key.view(), value)) ts.globals->localVariables[key] = value;
  OutputMessage(
      ts, kOutputConfiguration,
      sstring("Set local variable " + TraceText(name) + " = " + TraceText(value) + "\n"));
}

bool LanguageModule::VariableDefined(ThreadStruct& ts, const sstring& name) const {
  sstring key = UpperName(name);
  if (FindMessageParam(ts, key.view())) return true;
  return ts.globals->localVariables.count(key) > 0 || variables_.count(key) > 0;
}

sstring LanguageModule::GetVariable(ThreadStruct& ts, const sstring& name) const {
  sstring key = UpperName(name);
  // The thread's own message parameters come before the request's locals,
  // which another thread of the request may be setting.
  if (const ErrorParam* param = FindMessageParam(ts, key.view())) {
    return param->literal ? LiteralTemplateText(param->value.view()) : param->value;
  }
  auto local = ts.globals->localVariables.find(key);
  if (local != ts.globals->localVariables.end()) return local->second;
  auto global = variables_.find(key);
  if (global != variables_.end()) return global->second;
  return name;
}

bool LanguageModule::FindVariable(ThreadStruct& ts, const sstring& name,
                                  std::string& value) const {
  sstring key = UpperName(name);
  if (const ErrorParam* param = FindMessageParam(ts, key.view())) {
    value = param->literal ? LiteralTemplateText(param->value.view()).str() : param->value.str();
    return true;
  }
  auto local = ts.globals->localVariables.find(key);
  if (local != ts.globals->localVariables.end()) {
    value = local->second.str();
    return true;
  }
  auto global = variables_.find(key);
  if (global != variables_.end()) {
    value = global->second.str();
    return true;
  }
  return false;
}

void EnsureLanguageModuleInitialized_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  if (g.languageModule.load(std::memory_order_acquire)) return;
  MutexLockHolder hold(ts, languageModuleInitLock);
  if (!g.languageModule.load(std::memory_order_acquire)) {
    // The first use may come while an error is pending (to make its
    // message); the module is loaded whole all the same.
    PendingErrorAside aside(ts);
    InitializeLanguageModule_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

void InitializeLanguageModule_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  sstring language = ts.config->language_module_pathname;
  sstring dataDirectory = GetVedEduvevuzAzavDirectory();
  // Filed by language and data directory: a module holds the files of one
  // data directory.
  sstring key = language + "\n" + dataDirectory;
  LoadedLanguages& loaded = Loaded();
  auto found = loaded.filed.find(key);
  if (found != loaded.filed.end()) {
    g.languageModule.store(found->second, std::memory_order_release);
    return;
  }

  // The module is current at once: the language-file reader stores into it,
  // and messages raised while loading can already set their parameters.
  loaded.all.push_back(std::make_unique<LanguageModule>());
  LanguageModule* module = loaded.all.back().get();
  g.languageModule.store(module, std::memory_order_release);

  sstring languagesDirectory = dataDirectory + "Languages";
  if (mkdir(languagesDirectory.c_str(), kLanguagesDirectoryMode) == 0) {
    chmod(languagesDirectory.c_str(), kLanguagesDirectoryMode);
  }
  if (!IsDirectory(languagesDirectory)) {
    // No place for files: the built-in texts are used from memory.
    for (const char* section : kSectionMemoryOrder) {
      std::string builtIn(BuiltInLanguageSection(section));
      if (builtIn.empty()) continue;
      ReadLanguageText_E(ts, builtIn.c_str(), "language module", *module);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  } else {
    WriteMissingLanguageFiles_E(ts, languagesDirectory + "/");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    for (const char* section : kSectionFileOrder) {
      ReadLanguageModuleSection_E(ts, section);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }

  module->frozen = 0;
  SetBuiltInLanguageVariables_E(ts);
  module->frozen = 1;
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  loaded.filed[key] = module;
}

void ReadLanguageModuleSection_E(ThreadStruct& ts, const char* filePart) {
  ConfigStruct& config = *ts.config;
  if (config.language_module_pathname.empty()) config.language_module_pathname = "English";
  const sstring& language = config.language_module_pathname;
  sstring directory = GetVedEduvevuzAzavDirectory() + "Languages/";
  sstring version = std::to_string(kLanguageModuleVersion);

  sstring path = directory + language + "-" + filePart + "-v" + version;
  if (IsRegularFile(path)) {
    ReadLanguageFile_E(ts, path);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    }
    return;
  }

  // The English file is written once from the built-in text and from then on
  // read as it stands, so that an edited file changes what the program says.
  sstring englishPath = directory + "English-" + filePart + "-v" + version;
  if (!IsRegularFile(englishPath)) {
    std::string_view builtIn = BuiltInLanguageSection(filePart);
    if (!builtIn.empty()) {
      WriteLanguageFile_E(ts, englishPath, builtIn.data(), builtIn.size());
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }
  if (IsRegularFile(englishPath)) {
    ReadLanguageFile_E(ts, englishPath);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  // An older file of another language overlays the English text, so that
  // variables added since fall back to English.
  if (language != "English") {
    for (int n = kLanguageModuleVersion - 1; n >= 1; n--) {
      sstring older = directory + language + "-" + filePart + "-v" + std::to_string(n);
      if (!IsRegularFile(older)) continue;
      ReadLanguageFile_E(ts, older);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      }
      return;
    }
  }
}

void SetBuiltInLanguageVariables_E(ThreadStruct& ts) {
  LanguageModule& module = *ts.globals->languageModule.load();
  struct Definition {
    const char* name;
    sstring value;
  };
  std::vector<Definition> definitions = {
      {"VERSION", kVersionText},
      {"PLATFORM", "UNIX"},
      {"VEDEDUVEVUZAZAV_DIRECTORY", GetVedEduvevuzAzavDirectory()},
  };
  if (const char* user = GetUsername()) definitions.push_back({"RUNNING_USERNAME", user});
  // Messages raised before a run has chosen the word for its browser
  // (SetupDirectoryWords_E) still read naturally.
  if (module.Globals().count("DIRECTORY_WORD") == 0) {
    definitions.push_back({"DIRECTORY_WORD", "directory"});
  }

  if (kBrandingIsVendrix == kBrandingIsOtherFirm) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  // A language file may give the product another name; then the product texts
  // are its own too.
  if (module.Globals().count("PRODUCT_NAME") == 0) {
    sstring executable = ts.globals->programName.empty() ? sstring(executableName)
                                                         : ts.globals->programName;
    definitions.push_back(
        {"PRODUCT_NAME", kBrandingIsVendrix ? "Vendrix" : kOtherFirmProductName});
    definitions.push_back({"PRODUCT_EXECUTABLE", executable});
    definitions.push_back(
        {"PRODUCT_EXECUTABLE_DOCS", kBrandingIsVendrix ? "vendrix" : kOtherFirmExecutableDocs});
    if (!kBrandingIsVendrix || module.Globals().count("SUPPORT_EMAIL") == 0) {
      definitions.push_back(
          {"SUPPORT_EMAIL", kBrandingIsVendrix ? kSupportEmail : kOtherFirmSupportEmail});
    }
    definitions.push_back({"PRODUCT_URL", kBrandingIsVendrix ? kProductUrl : kOtherFirmUrl});
  }
  if (kBrandingIsVendrix && module.Globals().count("COPYRIGHT_HOLDER") == 0) {
    definitions.push_back({"COPYRIGHT_HOLDER", kCopyrightHolder});
  }
  if (kBrandingIsOtherFirm) {
    definitions.push_back({"COPYRIGHT_HOLDER", kOtherFirmCopyrightHolder});
    definitions.push_back({"INFO_BAR_COPYRIGHT", ""});
    definitions.push_back({"COPYRIGHT_BANNER", ""});
    definitions.push_back({"SUPPORT_EMAIL", kOtherFirmSupportEmail});
  }
  for (const Definition& d : definitions) {
    module.SetGlobalVariable_E(ts, d.name, d.value);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  auto label = module.Globals().find("STACK_TRACE_ERROR_OCCURRED_AT");
  if (label != module.Globals().end()) SetStackTraceErrorOccurredAt(label->second);
}

void SetLanguageModuleLocalVariable_E(ThreadStruct& ts, const sstring& name,
                                      const sstring& value) {
  bool failedBefore = ts.errorFlag;
  EnsureLanguageModuleInitialized_E(ts);
  if (ts.errorFlag && !failedBefore) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  GlobalsStruct& g = *ts.globals;
  LanguageModule* module = g.languageModule.load();
  if (!module) return;
  MutexLockHolder hold(ts, g.localVariablesLock);
  module->SetLocalVariable(ts, name, value);
}

void SetLanguageModuleLiteralVariable_E(ThreadStruct& ts, const sstring& name,
                                        const sstring& value) {
  SetLanguageModuleLocalVariable_E(ts, name, LiteralTemplateText(value.view()));
}

void RemoveLanguageModuleLocalVariable(ThreadStruct& ts, const sstring& name) {
  GlobalsStruct& g = *ts.globals;
  MutexLockHolder hold(ts, g.localVariablesLock);
  g.localVariables.erase(UpperName(name));
}

namespace {

// The language module, read first if it is not yet; null when there is none
// or reading it failed (`failed` then says so and the error is raised).
LanguageModule* ReadLanguageModule_E(ThreadStruct& ts, bool& failed) {
  bool failedBefore = ts.errorFlag;
  EnsureLanguageModuleInitialized_E(ts);
  failed = ts.errorFlag && !failedBefore;
  if (failed) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  return ts.globals->languageModule.load();
}

}  // namespace

bool VariableDefined_E(ThreadStruct& ts, const sstring& name) {
  bool failed = false;
  LanguageModule* module = ReadLanguageModule_E(ts, failed);
  if (!module) return false;
  GlobalsStruct& g = *ts.globals;
  MutexLockHolder hold(ts, g.localVariablesLock);
  return module->VariableDefined(ts, name);
}

sstring GetLanguageModuleVariable_E(ThreadStruct& ts, const sstring& name) {
  bool failed = false;
  LanguageModule* module = ReadLanguageModule_E(ts, failed);
  if (!module) return failed ? sstring() : name;
  GlobalsStruct& g = *ts.globals;
  MutexLockHolder hold(ts, g.localVariablesLock);
  return module->GetVariable(ts, name);
}

bool FindLanguageModuleVariable_E(ThreadStruct& ts, const sstring& name, std::string& value) {
  bool failed = false;
  LanguageModule* module = ReadLanguageModule_E(ts, failed);
  if (!module) return false;
  GlobalsStruct& g = *ts.globals;
  MutexLockHolder hold(ts, g.localVariablesLock);
  return module->FindVariable(ts, name, value);
}

void SetupDirectoryWords_E(ThreadStruct& ts) {
  const sstring& agent = ts.globals->userAgent;
  bool folder = agent.contains("MacOS") || agent.contains("Windows");
  SetLanguageModuleLocalVariable_E(ts, "DIRECTORY_WORD", folder ? "folder" : "directory");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}

void SetupEntryName_E(ThreadStruct& ts) {
  const sstring& entryName = ts.config->entry_name;
  if (entryName == "hit" || entryName == "default") {
    SetLanguageModuleLocalVariable_E(ts, "ENTRY_NAME", "{DEFAULT_ENTRY_NAME}");
  } else {
    SetLanguageModuleLiteralVariable_E(ts, "ENTRY_NAME", entryName);
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}
