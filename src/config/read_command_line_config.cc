// CGI mode, in order (each failing step ends the operation):
//  1. browser flags from the user agent;
//  2. the posted form variables are read (unless the built-in server did);
//  3. "ho TOPIC" (3 words) answers the help page;
//  4. the data directory is checked;
//  5.-6. every word is decoded once and stored decoded; view-change words
//     ("maxrows:", "cgionly_changesort_", "cgionly_showviewelement_",
//     "cgionly_hideviewelement_", "addtoesp:", "removefromesp:") are taken,
//     the others encoded into the request's configuration text;
//  7.-9. the server directory and the administrator password are checked,
//     then whole-request words are answered (help, open, menus, log-out);
//  10. DefaultConfig is checked;
//  11. "view NAME [ITEM]" reads the profile NAME (checked) and asks for the
//      statistics;
//  12. otherwise the configuration text is read as ConfigurationType 5;
//  13.-17. server-side include mode stops here; the directories get their
//      "/"; session paths are added or removed; a bare request gets the start
//      page.
#include "config/read_command_line_config.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_escape.h"
#include "config/config_hooks.h"
#include "runtime/config_struct.h"
#include "config/default_config.h"
#include "config/option_registry.h"
#include "config/post_config.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "config/reconfigure.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

constexpr const char kQuietEnd[] = "No error -- exit";

// The escaping of an argument before it is cut at "+": blank "%20", CR LF
// "%0A", backslash-quote "%22", other backslashes "%5c", "#" "%23".
sstring EscapeArgument(const sstring& argument) {
  std::string out;
  std::string_view in = argument.view();
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (c == '\\' && i + 1 < in.size() && in[i + 1] == '*') {
      continue;  // "\*" stands for "*"
    }
    if (c == ' ') {
      out += "%20";
    } else if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      out += "%0A";
      i++;
    } else if (c == '\\' && i + 1 < in.size() && in[i + 1] == '"') {
      out += "%22";
      i++;
    } else if (c == '\\') {
      out += "%5c";
    } else if (c == '#') {
      out += "%23";
    } else {
      out += c;
    }
  }
  return sstring(std::move(out));
}

void QuietEnd(ThreadStruct& ts) { Raise_E(ts, kQuietEnd, {}, __FILE__, __LINE__); }

// Runs a page service; true when it answered (the request then ends).
bool Answer(ThreadStruct& ts, void (*page)(ThreadStruct&)) {
  if (!page) return false;
  page(ts);
  if (!ts.errorFlag) QuietEnd(ts);
  return true;
}

bool AnswerMenu(ThreadStruct& ts, bool limited) {
  auto menu = GetConfigServices().mainMenu;
  if (!menu) return false;
  menu(ts, limited);
  if (!ts.errorFlag) QuietEnd(ts);
  return true;
}

// A profile name from the request: quotes at its ends removed, checked, read
// at once, and recorded through the typed setter.
void ReadRequestedProfile_E(ThreadStruct& ts, sstring name) {
  name.StripQuotes();
  ReadRequestProfile_E(ts, name);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// A session path as the session page writes it: item numbers joined by "-",
// between ";" marks.
bool IsSessionPath(const sstring& path) {
  std::string_view text = path.view();
  if (text.size() < 3 || text.front() != ';' || text.back() != ';') return false;
  bool digitBefore = false;
  for (size_t i = 1; i + 1 < text.size(); i++) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else if (c == '-' && digitBefore) {
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

void ReadCGIWords_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigServices& services = GetConfigServices();
  std::vector<sstring>& words = g.commandWords;
  const unsigned long count = words.size();

  g.browserIsMSIE = g.userAgent.contains("MSIE");
  g.browserIsMac = g.userAgent.contains("Mac");
  g.serverPush = g.userAgent.contains("Mozilla") && !g.userAgent.contains("MSIE") &&
                 !g.userAgent.contains("Mozilla/5.0");

  if (!g.webServerMode && services.readPostedFormVariables) {
    services.readPostedFormVariables(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  if (count == 3 && words[1] == "ho" && services.showHelpOn) {
    ts.config->help_on = words[2];
    services.showHelpOn(ts, words[2]);
    if (!ts.errorFlag) QuietEnd(ts);
    return;
  }

  if (services.verifyInfoDirectory) {
    services.verifyInfoDirectory(ts, true);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  g.maxRowsRequest = 0;
  g.changeSortRequest = "";
  g.showViewElementRequest = "";
  g.hideViewElementRequest = "";
  sstring cgiText;
  sstring pathToAdd, pathToRemove;
  for (unsigned long i = 1; i < count; i++) {
    std::string decoded = words[i].str();
    ConvertEscapeSequences(decoded.data());
    decoded.resize(std::strlen(decoded.c_str()));
    words[i] = decoded;
    const sstring& word = words[i];
    if (word.startsWith("addtoesp:")) {
      pathToAdd = word.substr(9);
      g.sessionPathAnchor = pathToAdd;
    } else if (word.startsWith("maxrows:")) {
      g.maxRowsRequest = std::atol(word.c_str() + 8);
    } else if (word.startsWith("cgionly_changesort_")) {
      g.changeSortRequest = word.substr(19);
    } else if (word.startsWith("cgionly_showviewelement_")) {
      g.showViewElementRequest = word.substr(24);
    } else if (word.startsWith("cgionly_hideviewelement_")) {
      g.hideViewElementRequest = word.substr(24);
    } else if (word.startsWith("removefromesp:")) {
      pathToRemove = word.substr(14);
      g.sessionPathAnchor = pathToRemove;
    } else {
      cgiText += EncodeOutsideWordForConfig(word);
      cgiText += " ";
    }
  }
  bool viewRequest = count == 3 && words[1] == "view";

  if (services.verifyServerDirectory) {
    services.verifyServerDirectory(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (services.getPassword) {
    services.getPassword(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  // Whole-request words.
  const sstring first = count > 1 ? words[1] : sstring();
  if (count == 3 && first == "open" && services.generateMainConfigPage) {
    ReadRequestedProfile_E(ts, words[2]);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    Answer(ts, services.generateMainConfigPage);
    return;
  }
  if (((count == 2 || count == 3) && first == "user") || (count == 2 && first == "menu")) {
    if (AnswerMenu(ts, true)) return;
  }
  if (count == 2 && (first == "oldmainmenu" || first == "mainmenu" || first == "admin")) {
    if (AnswerMenu(ts, false)) return;
  }
  if (count == 2 && first == "logout" && Answer(ts, services.logOut)) return;
  if (count == 2 && (first == "browse" || first == "open") && Answer(ts, services.startupBrowse)) {
    return;
  }

  if (services.verifyDefaultConfig) {
    services.verifyDefaultConfig(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  if ((count == 3 || count == 4) && first == "view") {
    ReadRequestedProfile_E(ts, words[2]);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    SetStringConfigVar_E(ts, "configuration_mode", 0, "view_statistics");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (count == 4) g.zoomItem = words[3];
    CopyConfigToGlobals_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    viewRequest = true;
  }

  if (!viewRequest && !cgiText.empty()) {
    ReadConfigString_E(ts, cgiText, "CGI command line", kConfigCGI);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    CopyConfigToGlobals_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  bool includeMode = GetBoolConfigVar_E(ts, "server_side_include_mode", 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (includeMode) return;

  if (GetVedEduvevuzAzavDirectory().empty()) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  BuildServerDirectories_E(ts);

  // Session paths are set as option values, never spliced into text.
  if (!pathToAdd.empty()) {
    if (!IsSessionPath(pathToAdd)) {
      RaisePlainError(ts, "Invalid session path in the request", __FILE__, __LINE__);
      return;
    }
    sstring paths = ts.config->expanded_session_paths + pathToAdd;
    SetStringConfigVar_E(ts, "expanded_session_paths", 0, paths.c_str());
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (!pathToRemove.empty()) {
    std::string paths = ts.config->expanded_session_paths.str();
    size_t at = paths.find(pathToRemove.str());
    if (at != std::string::npos) {
      paths.erase(at, pathToRemove.length());
      SetStringConfigVar_E(ts, "expanded_session_paths", 0, paths.c_str());
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }

  if (!viewRequest && count == 1 && (g.adminPasswordJustSet || g.numPostedCGIVariables == 0) &&
      services.mainMenu) {
    CopyConfigToGlobals_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    AnswerMenu(ts, ts.config->security_mode != "browse_and_modify");
  }
}

bool IsFormName(const sstring& name) {
  if (name.empty()) return false;
  for (char c : name.view()) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void BuildCommandWords_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  g.commandWords.clear();
  std::vector<sstring> arguments;
  for (int i = 0; i < g.argumentCount; i++) {
    arguments.emplace_back(g.argumentVector[i] ? g.argumentVector[i] : "");
  }
  if (g.argumentCount <= 1 && !g.queryString.empty()) arguments.push_back(g.queryString);
  for (const sstring& argument : arguments) {
    sstring escaped = EscapeArgument(argument);
    unsigned long start = 0;
    for (;;) {
      unsigned long plus = escaped.find('+', start);
      unsigned long stop = plus == sstring::npos ? escaped.length() : plus;
      if (g.commandWords.size() >= kMaxCommandWords) {
        RaisePlainError(ts, "Too many words in the request: at most 1000 are allowed.", __FILE__,
                        __LINE__);
        return;
      }
      g.commandWords.push_back(escaped.substr(start, stop - start));
      if (plus == sstring::npos) break;
      start = plus + 1;
    }
  }
  g.programName = executableName.empty() ? sstring("vendrix") : executableName;
}

void ReadCommandLineConfig_E(ThreadStruct& ts) {
  BuildCommandWords_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (ts.globals->cgiMode) {
    ReadCGIWords_E(ts);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  sstring text;
  const auto& words = ts.globals->commandWords;
  for (unsigned long i = 1; i < words.size(); i++) {
    text += words[i];
    text += " ";
  }
  ReadConfigString_E(ts, text, "command line", kConfigCommandLine);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ReadDefaultConfig_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ReadConfigString_E(ts, text, "command line (2)", kConfigCommandLine);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  CopyConfigToGlobals_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void AddCGIToConfig_E(ThreadStruct& ts, const sstring& name, const sstring& value) {
  GlobalsStruct& g = *ts.globals;
  if (!IsFormName(name)) {
    RaisePlainError(ts, "A form variable name may hold only letters, digits, \"_\" and \"-\".",
                    __FILE__, __LINE__);
    return;
  }
  const sstring prepared = EncodeOutsideWordForConfig(value);
  sstring nameToAppend = name;
  sstring textToAppend = prepared;

  unsigned long marker = sstring::npos;
  for (unsigned long i = 0; i + 1 < name.length(); i++) {
    if (name[i] == '_' && name[i + 1] >= '0' && name[i + 1] <= '9') {
      marker = i;
      break;
    }
  }
  if (marker == sstring::npos) {
    g.cgiJoinLastPart = 1;
  } else {
    sstring base = name.substr(0, marker);
    // NAME_i_of_n: the part number follows the third "_" from the end, the
    // count the last one.
    unsigned long underscores = 0, third = sstring::npos, last = sstring::npos;
    for (unsigned long i = name.length(); i-- > 0;) {
      if (name[i] != '_') continue;
      underscores++;
      if (underscores == 1) last = i;
      if (underscores == 3) {
        third = i;
        break;
      }
    }
    unsigned long partStart = third != sstring::npos ? third + 1 : (underscores == 1 ? 1 : 0);
    long part = std::atol(name.c_str() + partStart);
    long total = last != sstring::npos ? std::atol(name.c_str() + last + 1) : 0;

    if (!g.cgiJoinName.empty() && g.cgiJoinName != base) {
      Raise_E(ts, "{ERROR_UNEXPECTED_VALUE_CGI}", {Literal(g.cgiJoinName), Literal(base)},
              __FILE__, __LINE__);
      return;
    }
    long expected = g.cgiJoinName.empty() ? 1 : g.cgiJoinLastPart + 1;
    if (part != expected) {
      Raise_E(ts, "{ERROR_OUT_OF_SEQUENCE}", {Literal(name + prepared)}, __FILE__, __LINE__);
      return;
    }
    if (g.cgiJoinName.empty()) g.cgiJoinName = base;
    g.cgiJoinLastPart = part;
    g.cgiJoinValue += " ";
    g.cgiJoinValue += prepared;
    if (part != total) return;
    textToAppend = g.cgiJoinValue;
    nameToAppend = base;
    g.cgiJoinValue = "";
    g.cgiJoinName = "";
  }

  unsigned long dash = nameToAppend.find('-');
  if (dash != sstring::npos) nameToAppend.setChar(dash, ' ');
  g.cgiFormConfigText += nameToAppend + " " + textToAppend + " ";
}
