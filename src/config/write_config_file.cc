#include "config/write_config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "config/config_escape.h"
#include "config/config_hooks.h"
#include "config/config_struct.h"
#include "config/option_registry.h"
#include "driver/name_tables.h"
#include "runtime/error_report.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/page_buffer.h"
#include "runtime/process_values.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

void RaiseWithPath(ThreadStruct& ts, const char* reference, const sstring& path,
                   const char* file, int line) {
  SetLanguageModuleLiteralVariable_E(ts, "PARAM1", path);
  *ts.errorStream << reference;
  MarkError(ts);
  RegisterInitialErrorLocationF(ts, file, static_cast<unsigned long>(line));
}

bool Is(const char* shortcut, const char* other) { return std::strcmp(shortcut, other) == 0; }

// Whether the option belongs in a profile of this kind (see the header).
bool WrittenInProfile(ConfigCommand* option, bool globalFile, bool temporary, bool bookmark) {
  const char* s = option->GetShortcut();
  if (Is(s, "wtcf") || Is(s, "rfcf") || Is(s, "lfare") || Is(s, "ws")) return false;
  // A query flag and a password that is never stored in a file.
  if (Is(s, "gh") || Is(s, "clp")) return false;
  // A temporary profile is readable by the request that made it; the viewer
  // password stays in the profile it derives from.
  if (Is(s, "cvsp") && temporary) return false;
  if (option->GetCategory() == kCategoryCommandLine && !Is(s, "cm") && !Is(s, "f") &&
      !Is(s, "sif") && !globalFile) {
    return false;
  }
  if ((Is(s, "vi") || Is(s, "dfi")) && globalFile) return false;
  // The global file is what every profile starts from; it names none.
  if (Is(s, "cn") && globalFile) return false;
  if (Is(s, "ac") && !temporary) return false;
  if (Is(s, "f") && !temporary && !bookmark) return false;
  return true;
}

// "# " + text, with "# " after every line break (CR LF or LF).
void AppendCommentLines(PageBuffer& buffer, const sstring& text) {
  std::string out = "# ";
  std::string_view in = text.view();
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      out += "\r\n# ";
      i++;
    } else if (in[i] == '\n') {
      out += "\n# ";
    } else {
      out += in[i];
    }
  }
  out += "\n";
  buffer.AddText_E(out);
}

sstring Variable(ThreadStruct& ts, const char* name) {
  return GetLanguageModuleVariable_E(ts, name);
}

}  // namespace

// --- One option ----------------------------------------------------------------

const char* ConfigCommand::AsConfigString_E(ThreadStruct& ts, bool shortForm, bool markEmpty) {
  if (HasBlockWriter(shortcut_)) {
    sstring block = WriteStructuredOption_E(ts, this, shortForm, markEmpty);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return emptyString; }
    return CopyToTempString_E(ts, block.c_str());
  }
  std::string text = shortForm ? shortcut_ : longName_;
  text += ' ';
  for (auto& var : vars_) {
    sstring value = var->ValueString_E(ts, shortForm);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return emptyString; }
    if (value.empty()) {
      text += markEmpty ? "{empty}" : "\"\"";
    } else if (var->IsStringType()) {
      text += EscapeConfigTextValue(value).view();
    } else {
      text += EscapeConfigWord(value).view();
    }
    text += ' ';
  }
  return CopyToTempString_E(ts, text.c_str(), text.size());
}

sstring ConfigCommand::ShortString_E(ThreadStruct& ts) {
  sstring text = sstring(shortcut_) + " ";
  for (auto& var : vars_) {
    const char* value = var->ValueString_E(ts, true);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return ""; }
    text += value;
    text += " ";
  }
  return text;
}

// --- The whole configuration ---------------------------------------------------

void GetTotalConfigString_E(ThreadStruct& ts, bool withComments, bool globalFile, bool temporary,
                            bool bookmark, sstring& text) {
  auto& registry = ts.config->optionRegistry;
  if (!withComments) {
    std::string out;
    for (int category = 1; category <= kCategoryInternal; category++) {
      if (category <= kCategoryGlobalMisc && !globalFile) continue;
      for (auto& option : registry) {
        if (!option->IsInConfig() || option->GetCategory() != category) continue;
        if (!WrittenInProfile(option.get(), globalFile, temporary, bookmark)) continue;
        const char* line = option->AsConfigString_E(ts, true, false);
        if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
        out += line;
        out += '\n';
      }
    }
    text = std::move(out);
    return;
  }

  PageBuffer buffer(ts, 100);
  buffer.AddText_E("# " + Variable(ts, "PRODUCT_NAME") + " " + VersionNumber(ts) + " " +
                Variable(ts, "AUTOGENERATED_CONFIG_FILE") + "\n");
  buffer.AddText_E("# " + Variable(ts, "CONFIGURATION_NAME_TEXT") + ": " + ts.config->configName +
                "\n\n");
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  for (int category = 1; category <= kCategoryInternal; category++) {
    if (category <= kCategoryGlobalMisc && !globalFile) continue;
    sstring heading =
        ProcessDocPage_E(ts, sstring("{CATEGORY_NAME_") + categoryshortnames[category] + "}");
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
    buffer.AddText_E("##\n## " + Variable(ts, "CONFIG_FILE_CATEGORY_LABEL") + ": " + heading +
                  "\n##\n");
    const char* lastCommented = nullptr;
    for (auto& option : registry) {
      if (!option->IsInConfig() || option->GetCategory() != category) continue;
      if (!WrittenInProfile(option.get(), globalFile, temporary, bookmark)) continue;
      if (!lastCommented || !Is(lastCommented, option->GetShortcut())) {
        sstring description = option->Description_E(ts);
        if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
        sstring expanded = ProcessDocPage_E(ts, description);
        if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
        buffer.AddText_E("\n");
        AppendCommentLines(buffer, expanded);
        sstring format = "# " + Variable(ts, "CONFIG_FILE_FORMAT_LABEL") + ": " +
                         option->GetShortcut() + " ";
        for (const auto& var : option->GetConfigVars()) {
          format += " ";
          format += var->SyntaxDescription_E(ts);
        }
        buffer.AddText_E(format + "\n");
        lastCommented = option->GetShortcut();
      }
      const char* line = option->AsConfigString_E(ts, false, false);
      if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
      buffer.AddText_E(line);
      buffer.AddText_E("\n");
      if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
    }
    buffer.AddText_E("\n\n");
  }
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  text = sstring(std::string_view(buffer.GetString(), buffer.Length()));
}

// --- Files ---------------------------------------------------------------------

void WriteConfigTextAtomically_E(ThreadStruct& ts, const sstring& path, const sstring& text,
                                 mode_t mode) {
  WriteFileAtomically_E(ts, path.c_str(), text.c_str(), text.length(), mode);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void WriteConfigFile_E(ThreadStruct& ts, const sstring& name) {
  sstring decoded = name;
  decoded.ConvertEscapeSequencesS_E(ts);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  if (decoded.empty()) {
    RaiseWithPath(ts, "{ERROR_CREATE_FILE}", decoded, __FILE__, __LINE__);
    return;
  }
  if (decoded.endsWith(' ')) {
    *ts.errorStream << "{ERROR_CONFIG_NAME_ENDS_IN_SPACE}";
    MarkError(ts);
    RegisterInitialErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  const sstring defaultConfig = GetDefaultConfigFilename();
  sstring path = decoded;
  // A plain name is a profile of the data directory's "Configs", where a
  // profile named by a plain name is read from (read_config_file.h), on the
  // command line as in web requests.
  if (decoded != defaultConfig && !decoded.contains('/') && decoded != "preconfig") {
    sstring directory = GetVedEduvevuzAzavDirectory() + "Configs";
    long mode = GetPermissionsConfigVar_E(ts, "configuration_directory_permissions", 0);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
    MakeDirectory_E(ts, directory.c_str(), 1, static_cast<int>(mode));
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
    path = directory + "/" + decoded;
  }

  const bool temporary = decoded.contains("TempConfigs");
  const bool globalFile = decoded == defaultConfig;
  const bool bookmark = decoded.contains("Bookmarks");
  sstring text;
  GetTotalConfigString_E(ts, !temporary, globalFile, temporary, bookmark, text);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }

  long mode = GetPermissionsConfigVar_E(
      ts, globalFile ? "default_configuration_file_permissions" : "configuration_file_permissions",
      0);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  // Temporary profiles live in their login's own 0700 directory and are
  // readable by the owner only.
  if (temporary) mode = 0600;
  WriteConfigTextAtomically_E(ts, path, text, static_cast<mode_t>(mode));
  if (ts.errorFlag) {
    if (path == "preconfig" && sstring(ErrorStreamText(ts)) == "{ERROR_CREATE_FILE}") {
      ResetErrorStream(ts);
      return;
    }
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}
