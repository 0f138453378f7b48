#include "logformat/log_formats.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/config_struct.h"
#include "config/option_registry.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "config/write_config_file.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/process_values.h"
#include "runtime/regex_wrapper.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "text/template_expansion.h"
#include "text/text_constants.h"

namespace {

// The descriptions written only in the other edition.
bool BelongsToOtherEdition(const char* key) {
  static const char* const kGreyKiteOnly[] = {"GreyKiteW3C", "GreyKiteCommon", "GreyKiteSquid"};
  for (const char* name : kGreyKiteOnly) {
    if (std::strcmp(name, key) == 0) return true;
  }
  return false;
}

const char kRestoreSource[] = "(internal config resetting original config)";

// Applies the saved configuration text again when it goes out of scope, unless
// released; an error raised while restoring is kept only when no earlier
// error is pending.
class ConfigRestorer {
 public:
  ConfigRestorer(ThreadStruct& ts, sstring saved) : ts_(ts), saved_(std::move(saved)) {}
  ~ConfigRestorer() {
    if (!armed_) return;
    const bool pending = ts_.errorFlag;
    if (pending) {
      // Restore with a clean flag so that the reader runs, then put the first
      // error back.
      ts_.errorFlag = false;
      Restore();
      ts_.errorFlag = true;
    } else {
      Restore();
    }
  }
  ConfigRestorer(const ConfigRestorer&) = delete;
  ConfigRestorer& operator=(const ConfigRestorer&) = delete;
  void Release() { armed_ = false; }
  // Restores now and disarms; failure through ts.
  void RestoreNow_E() {
    armed_ = false;
    Restore();
  }

 private:
  void Restore() {
    ReadConfigString_E(ts_, saved_, kRestoreSource, kConfigInternal);
    if (ts_.errorFlag) return;
    CopyConfigToGlobals_E(ts_);
  }
  ThreadStruct& ts_;
  sstring saved_;
  bool armed_ = true;
};

// Reads every description file of the folder into a new list; on failure the
// list is dropped (the next call scans again).
void LoadLogFormatInfos_E(ThreadStruct& ts) {
  EnsureLogFormatsExist_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const sstring directory = LogFormatsDirectory();
  DIR* handle = OpenDirectory(directory.c_str());
  if (!handle) {
    Raise_E(ts, "{ERROR_READ_DIR_CONTENTS}", {Literal(directory)}, __FILE__, __LINE__);
    return;
  }
  auto infos = std::make_shared<std::vector<LogFormatInfo>>();
  for (;;) {
    const char* item = GetNextDirectoryItem_E(ts, handle, directory.c_str(), 0);
    if (ts.errorFlag) break;
    if (!item) break;
    const sstring path = directory + item;
    if (IsDirectory(ts, path.c_str())) continue;
    ReadConfigFile_E(ts, path, kConfigLogFormat);
    if (ts.errorFlag) break;
    CopyConfigToGlobals_E(ts);
    if (ts.errorFlag) break;
    LogFormatInfo info;
    info.pathname = path;
    info.name = GetStringConfigVar_E(ts, "log_file_format", 0);
    if (ts.errorFlag) break;
    const sstring translated = sstring("LOG_FILE_FORMAT_") + info.name;
    if (VariableDefined_E(ts, translated)) info.name = GetLanguageModuleVariable_E(ts, translated);
    if (ts.errorFlag) break;
    const sstring expression = GetStringConfigVar_E(ts, "log_format_autodetect_regular_expression",
                                                    0);
    if (ts.errorFlag) break;
    if (expression.length() == 0) {
      Raise_E(ts, "{ERROR_NO_AUTODETECT_FORMAT_FOUND}", {Literal(path)}, __FILE__, __LINE__);
      break;
    }
    info.autodetectRegexp = CompileRegex_E(ts, expression.c_str(), kRegexNoGroups);
    if (ts.errorFlag) break;
    infos->push_back(std::move(info));
  }
  CloseDirectory(handle);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ts.globals->logFormatInfos = std::move(infos);
}

// The sort key of a title: ASCII lower case; in the other edition titles of
// its own formats come first.
std::string TitleSortKey(const sstring& title) {
  std::string key(title.c_str(), title.length());
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (kBrandingIsOtherFirm && key.find("greykite") != std::string::npos) key.insert(0, " ");
  return key;
}

bool ContainsGreyKite(const sstring& title) {
  std::string key = TitleSortKey(title);
  return key.find("greykite") != std::string::npos;
}

}  // namespace

LogFormatInfo::~LogFormatInfo() { FreeRegex(autodetectRegexp); }

LogFormatInfo::LogFormatInfo(LogFormatInfo&& other) noexcept
    : name(std::move(other.name)),
      pathname(std::move(other.pathname)),
      autodetectRegexp(std::exchange(other.autodetectRegexp, nullptr)) {}

sstring LogFormatsDirectory() { return GetVedEduvevuzAzavDirectory() + "LogFormats/"; }

void EnsureLogFormatsExist_E(ThreadStruct& ts) {
  const sstring directory = LogFormatsDirectory();
  if (!FileExists(ts, directory.c_str())) {
    MakeDirectory_E(ts, directory.c_str(), 1,
                    static_cast<int>(ts.config->configuration_directory_permissions));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  WriteBuiltInLogFormats_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

namespace {

// Expands a description's text and adds it to the batch under its name.
void AddLogFormatFile_E(ThreadStruct& ts, AtomicFileBatch& batch, const sstring& path,
                        const char* text) {
  const char* expanded = ProcessDocPage_E(ts, text, true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  batch.Add_E(ts, path.c_str(), expanded, std::strlen(expanded), ts.config->default_permissions);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

}  // namespace

void WriteBuiltInLogFormats_E(ThreadStruct& ts) {
  for (unsigned long i = 0; i < kLogFormatSnippetCount; ++i) {
    SetLanguageModuleLocalVariable_E(ts, kLogFormatSnippets[i].name, kLogFormatSnippets[i].value);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  const sstring directory = LogFormatsDirectory();
  std::set<std::string> present;
  const bool listed = ListDirectoryNames(directory, false, present);
  // The missing descriptions are written together: synced as a group, then
  // renamed into place, with one sync of the folder.
  AtomicFileBatch batch;
  for (unsigned long i = 0; i < kBuiltInLogFormatCount; ++i) {
    const BuiltInLogFormat& format = kBuiltInLogFormats[i];
    if (!format.name) continue;
    if (kBrandingIsVendrix && BelongsToOtherEdition(format.name)) continue;
    const sstring path = directory + format.name;
    if (listed ? present.count(format.name) != 0 : FileExists(ts, path.c_str())) continue;
    AddLogFormatFile_E(ts, batch, path, format.text);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  batch.Commit_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void WriteLogFormatFileIfMissing_E(ThreadStruct& ts, const char* key, const char* text) {
  const sstring path = LogFormatsDirectory() + key;
  if (FileExists(ts, path.c_str())) return;
  AtomicFileBatch batch;
  AddLogFormatFile_E(ts, batch, path, text);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  batch.Commit_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void WriteLogFormatLinesIfMissing_E(ThreadStruct& ts, const char* key, const char** lines) {
  const char* text = GetTextFromStringArray_E(ts, lines);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const sstring copy = text;  // the pool text may be reused by the expansion
  WriteLogFormatFileIfMissing_E(ts, key, copy.c_str());
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

sstring GetLogFileFormat_E(ThreadStruct& ts, const char* line, bool asMenu, bool asList) {
  GlobalsStruct& globals = *ts.globals;
  sstring result;
  if (asMenu) {
    AddToCGIPage_E(ts, ": <select name=lff>\n");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
    if (kBrandingIsVendrix) {
      AddToCGIPage_E(ts, "<option selected>\n");
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return sstring();
      }
    }
  }
  if (asList) result = "<ul>\n";
  const sstring currentTitle = GetStringConfigVar_E(ts, "log_file_format", 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  sstring saved;
  GetTotalConfigString_E(ts, false, false, false, false, saved);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  ConfigRestorer restorer(ts, saved);

  if (!globals.logFormatInfos) {
    LoadLogFormatInfos_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
  }
  // Kept alive for this call, whatever happens to the member.
  std::shared_ptr<std::vector<LogFormatInfo>> infos = globals.logFormatInfos;

  const bool merge = !line && !asMenu && !asList;
  if (merge) {
    for (const LogFormatInfo& info : *infos) {
      if (!(info.name == currentTitle)) continue;
      globals.logFormatDetailLevels = std::make_unique<std::vector<sstring>>();
      restorer.RestoreNow_E();
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return sstring();
      }
      ReadConfigFile_E(ts, info.pathname, kConfigIncludedProfile);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      }
      return sstring();
    }
    RaisePlainError(ts, sstring("Unknown log file format: \"") + currentTitle + "\"", __FILE__,
                    __LINE__);
    return sstring();
  }
  if (line && !asMenu && !asList) {
    if (!globals.matchingLogFormats) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return sstring();
    }
    std::vector<sstring>& matching = *globals.matchingLogFormats;
    for (const LogFormatInfo& info : *infos) {
      if (!MatchRegex(ts, *info.autodetectRegexp, line)) continue;
      if (std::find(matching.begin(), matching.end(), info.name) == matching.end()) {
        matching.push_back(info.name);
      }
    }
  } else {
    std::vector<std::pair<std::string, sstring>> sorted;
    for (const LogFormatInfo& info : *infos)
      sorted.emplace_back(TitleSortKey(info.name), info.name);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    bool separatorWritten = false;
    for (const auto& [key, title] : sorted) {
      if (asMenu) {
        if (kBrandingIsOtherFirm && !separatorWritten && !ContainsGreyKite(title)) {
          separatorWritten = true;
          AddToCGIPage_E(ts, "<option>\n");
        }
        AddToCGIPage_E(ts, "<option", title == currentTitle ? " selected" : "", ">", title.c_str(),
                       "\n");
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return sstring();
        }
      } else {
        result = result + "<li>" + title + "\n";
      }
    }
    if (asMenu) {
      AddToCGIPage_E(ts, "</select><p>\n");
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return sstring();
      }
    } else {
      result = result + "</ul><p>\n";
    }
  }
  restorer.RestoreNow_E();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  return asList ? result : sstring();
}

void GetLogFileFormat_E(ThreadStruct& ts) {
  GetLogFileFormat_E(ts, nullptr, false, false);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void DetectLogLineFormat(ThreadStruct& ts, const char* line) {
  GetLogFileFormat_E(ts, line, false, false);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

bool LogFormatSupportVisitorInfo(ThreadStruct& ts) {
  const sstring& format = ts.config->log_file_format;
  return !(format == "IAS" || format == "IAS Log Format");
}
