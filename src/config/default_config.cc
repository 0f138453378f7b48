/*
 * Prepares the directory that holds the default configuration, then loads that configuration into
 * the thread's options. ReadDefaultConfig_E drives the work: the directory step comes first
 * because it settles the file name, then one source is chosen, an existing file or an older
 * preferences file, and a new default file is written when there is none. The functions share the
 * process-wide directory and file name as well as ts, whose errorFlag is tested after each
 * fallible step and ends the sequence early.
 */
#include "config/default_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_hooks.h"
#include "runtime/config_struct.h"
#include "config/option_registry.h"
#include "config/read_config_file.h"
#include "config/write_config_file.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

bool Exists(const sstring& path) {
  struct stat st {};
  // Any stat failure counts as absent, including a dangling link or a directory that may not be
  // searched.
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// One line of at most 999 characters, without its line feed; false at the
// end of the file.
bool ReadLine(FILE* file, sstring& line) {
  char buffer[1000];
  // A longer line is delivered in pieces: 1500 characters come back as 999, then 501. An empty
  // line still returns true.
  if (!std::fgets(buffer, sizeof(buffer), file)) return false;
  size_t length = std::strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') buffer[--length] = '\0';
  line = buffer;
  return true;
}

// An older preferences file: data directory, an unused line, statistics
// server directory and URL.
void ReadLegacyPreferencesFile_E(ThreadStruct& ts, const char* path) {
  if (!path || !*path) return;
  FILE* file = std::fopen(path, "r");
  if (!file) {
    Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  sstring dataDirectory, unused, serverDirectory, serverURL;
  bool complete = ReadLine(file, dataDirectory) && ReadLine(file, unused);
  // Takes effect once two lines are read, even if the later two turn out to be missing and an
  // internal error is raised.
  if (complete) SetVedEduvevuzAzavDirectory(StandardizePathname(ts, dataDirectory));
  complete = complete && ReadLine(file, serverDirectory) && ReadLine(file, serverURL);
  std::fclose(file);
  if (!complete) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  ts.config->serverDirectory = serverDirectory;
  ts.config->serverURL = serverURL;
  // The data directory of line 1 stays in effect until the set-up fills the
  // configured one.
  if (!ts.config->infoDirectory.empty()) {
    SetVedEduvevuzAzavDirectory(StandardizePathname(ts, ts.config->infoDirectory));
  }
  // Values from a file are set through the typed setters, never spliced into
  // configuration text.
  sstring info = ts.config->infoDirectory.empty() ? StandardizePathname(ts, dataDirectory)
                                                  : ts.config->infoDirectory;
  SetStringConfigVar_E(ts, "log_analysis_info_directory", 0, info.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  SetStringConfigVar_E(ts, "statistics_server_directory", 0, serverDirectory.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  SetStringConfigVar_E(ts, "statistics_server_url", 0, serverURL.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

}  // namespace

// Needs the directory to be set beforehand. The bool argument is ignored.
void MakeInfoDirectory_E(ThreadStruct& ts, bool) {
  sstring directory = GetVedEduvevuzAzavDirectory();
  if (directory.empty()) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  long mode = GetPermissionsConfigVar_E(ts, "log_analysis_info_directory_permissions", 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  MakeDirectory_E(ts, directory.c_str(), 1, static_cast<int>(mode));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Set only after the directory was made. The name is appended as is, so the directory must end
  // with a slash: "/d/" gives "/d/DefaultConfig".
  SetDefaultConfigFilename(directory + "DefaultConfig");
}

// Returns 1, with no error raised, when there is no path or the directory is not writable. Returns
// 0 once writing is attempted, even if it fails, so callers must also test ts.errorFlag.
int WriteDefaultConfig_E(ThreadStruct& ts, const char* path) {
  if (!path || !*path) return 1;
  sstring target = path;
  unsigned long slash = target.rfind('/');
  // "/a/b" gives "/a/" and "/a" gives "/"; a bare file name means the current directory.
  sstring directory = slash == sstring::npos ? sstring(".") : target.substr(0, slash + 1);
  // Creating a file needs both write and search permission on its directory.
  if (access(directory.c_str(), W_OK | X_OK) != 0) return 1;
  if (auto ensure = GetConfigServices().ensureLanguageModule) {
    ensure(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
  }
  WriteConfigFile_E(ts, target);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return 0;
}

void ReadDefaultConfig_E(ThreadStruct& ts) {
  auto verify = GetConfigServices().verifyInfoDirectory;
  if (verify) {
    verify(ts, true);
  } else {
    MakeInfoDirectory_E(ts, true);
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Raised before anything is read, so it stays 1 if a later step fails.
  ts.globals->defaultConfigRead = 1;

  const sstring name = GetDefaultConfigFilename();
  sstring oldName = name;
  oldName.ReplaceAll_E(ts, "DefaultConfig", "VendrixDefaultConfig");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Renames only when the new name is free, so an existing file is not overwritten. If the rename
  // fails, name stays absent and the choice below moves on.
  if (!Exists(name) && Exists(oldName)) rename(oldName.c_str(), name.c_str());

  ts.config->language_module_pathname = GetStringConfigVar_E(ts, "language_module_pathname", 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The file is read again between the two passes of the command-line words;
  // the profile name of the run (set by the driver or by those words) stays,
  // even when the file was written with a config_name of its own.
  const sstring profileName = GetStringConfigVar_E(ts, "config_name", 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  // The first source found wins. The two older names are relative to the current directory, and
  // reading one does not create name. A freshly written file is not read back.
  if (Exists(name)) {
    ReadConfigFile_E(ts, name, kConfigBuiltInDefaults);
  } else if (Exists("VendrixPrefs")) {
    ReadLegacyPreferencesFile_E(ts, "VendrixPrefs");
  } else if (Exists("ccsecurity")) {
    ReadLegacyPreferencesFile_E(ts, "ccsecurity");
  } else if (!name.empty()) {
    WriteDefaultConfig_E(ts, name.c_str());
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  // Runs after the file so that these settings override whatever it gave.
  ReadConfigString_E(ts, "cm \"\" i \"\" ip \"\" ", "(internal default config)",
                     kConfigBuiltInDefaults);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // profileName is a separate copy, because an option's text is valid only until its value
  // changes, which the reads above may cause.
  SetStringConfigVar_E(ts, "config_name", 0, profileName.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Taken last, so that these defaults reflect the source just read.
  ts.config->defaultStatisticsServerDirectory = GetStringConfigVar_E(
      ts, "statistics_server_directory", 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ts.config->defaultStatisticsServerURL = GetStringConfigVar_E(ts, "statistics_server_url", 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}
