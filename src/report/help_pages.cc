#include "report/help_pages.h"

#include <cctype>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "config/config_types.h"
#include "config/option_registry.h"
#include "config/post_config_setup.h"
#include "runtime/error_state.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/page_buffer.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/docs.h"
#include "text/language_module.h"
#include "text/template_expansion.h"
#include "text/text_services.h"


namespace {

// The search of the documentation page, while it runs on this thread.
struct SearchState {
  std::string pattern;  // lower case
  std::string results;
  long matches = 0;
};
thread_local SearchState* search = nullptr;

void QuietEnd(ThreadStruct& ts) { RaisePlainError(ts, "No error -- exit", __FILE__, __LINE__); }

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Html(ThreadStruct& ts, const sstring& text) {
  char* escaped = EscapeStringForHTML_E(ts, text.c_str());
  return escaped ? std::string(escaped) : std::string();
}

// A text variable, or its built-in English text when the language module
// has none.
sstring Text(ThreadStruct& ts, const char* name, const char* english) {
  bool defined = VariableDefined_E(ts, name);
  if (ts.errorFlag) return sstring();
  return defined ? sstring("{") + name + "}" : sstring(english);
}

sstring CategoryShortName(int code) {
  auto name = GetTextServices().categoryShortName;
  return name ? name(code) : sstring();
}

void StartDocsPage_E(ThreadStruct& ts) {
  if (search) return;
  StartCGIPage_E(ts);
  CATCH_AND_RETURN();
}

void EndDocsPage_E(ThreadStruct& ts) {
  if (search) return;
  AddToCGIPageProcessed_E(ts, "{DOCS_FOOTER_TEMPLATE}\n");
  CATCH_AND_RETURN();
  CloseCGIPage_E(ts);
  CATCH_AND_RETURN();
  SendCGIPage_E(ts, false);
  CATCH_AND_RETURN();
}

// One match row of the search: kind is a template, topic the link word,
// title a template.
void AddMatchRow_E(ThreadStruct& ts, const char* kind, const std::string& topic,
                   const sstring& title) {
  const char* kindText = ProcessDocPage_E(ts, kind);
  CATCH_AND_RETURN();
  std::string row = "<tr><td align=\"center\">" + std::string(kindText) + "&nbsp;&nbsp;</td>\n";
  const char* titleText = ProcessDocPage_E(ts, title);
  CATCH_AND_RETURN();
  row += "<td><a href=\"" + ts.globals->programName.str() + "?ho+" + topic + "\">" +
         std::string(titleText) + "</a></td>\n</tr>\n";
  search->results += row;
  search->matches++;
}

void ShowDocsListEntry_E(ThreadStruct& ts, const std::string& name, bool faq) {
  sstring title = faq ? GetFAQPage_E(ts, name.c_str(), true)
                      : GetDocPage_E(ts, name.c_str(), true);
  CATCH_AND_RETURN();
  if (!search) {
    GenerateDocsHeader_E(ts, title.c_str(), false);
    CATCH_AND_RETURN();
  }
  sstring body = faq ? GetFAQPage_E(ts, name.c_str(), false)
                     : GetDocPage_E(ts, name.c_str(), false);
  CATCH_AND_RETURN();
  sstring text = ProcessDocPage_E(ts, body);
  CATCH_AND_RETURN();
  if (!search) {
    AddToCGIPage_E(ts, text.c_str());
    CATCH_AND_RETURN();
    return;
  }
  if (Lower(text.str()).find(search->pattern) == std::string::npos) return;
  AddMatchRow_E(ts, faq ? "FAQ Entry" : "Documentation Page", (faq ? "faq-" : "docs-") + name,
                title);
}

// Every option's value in the built-in default profile, in its profile-text
// form, by long name; made once per process from a registry of its own.
const std::map<std::string, std::string>& BuiltInDefaults() {
  static std::mutex lock;
  static std::map<std::string, std::string>* defaults = nullptr;
  std::lock_guard<std::mutex> hold(lock);
  if (defaults) return *defaults;
  defaults = new std::map<std::string, std::string>();
  auto config = std::make_unique<ConfigStruct>();
  auto globals = std::make_unique<GlobalsStruct>(config.get());
  auto scratch = std::make_unique<ThreadStruct>(*globals, *config);
  ThreadStruct& s = *scratch;
  ConfigInit(s);
  ApplyBuiltInDefaults_E(s);
  if (!s.errorFlag) {
    for (const auto& option : config->optionRegistry) {
      if (!option->IsInConfig()) continue;
      const char* written = option->AsConfigString_E(s, false, true);
      if (s.errorFlag) break;
      (*defaults)[Lower(option->GetName())] += std::string(written ? written : "") + "\n";
      ResetTempString(s);
    }
  }
  if (s.errorFlag) ResetErrorStream(s);
  return *defaults;
}

// The option's built-in default; "****" for passwords.
std::string BuiltInDefault(const ConfigCommand& option) {
  if (std::string(option.GetName()).find("password") != std::string::npos) return "****";
  const auto& defaults = BuiltInDefaults();
  auto it = defaults.find(Lower(option.GetName()));
  return it == defaults.end() ? std::string() : it->second;
}

}  // namespace

void GenerateDocsHeader_E(ThreadStruct& ts, const char* label, bool withHeader) {
  PostConfigSetupDirectories_E(ts);
  CATCH_AND_RETURN();
  if (withHeader) {
    const sstring& topic = ts.config->help_on;
    if (topic.startsWith("faq-") || topic == "docs-faq") {
      SetLanguageModuleLocalVariable_E(ts, "DOCS_TAB", "FAQ");
    } else if (topic.startsWith("docs-")) {
      SetLanguageModuleLocalVariable_E(ts, "DOCS_TAB", "TOC");
    }
    CATCH_AND_RETURN();
    SetLanguageModuleLocalVariable_E(ts, "DOCS_PAGE_LABEL", label);
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, "{DOCS_HEADER_TEMPLATE}");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "</form>\n<p>\n");
  CATCH_AND_RETURN();
}

void ShowOptionHelp_E(ThreadStruct& ts, ConfigCommand& option, bool standalone) {
  GlobalsStruct& g = *ts.globals;
  if (!g.cgiMode) return;
  if (search) {
    // A search matches an option by its label and its descriptions.
    const std::string shortcut = option.GetShortcut();
    const char* text = ProcessDocPage_E(
        ts,
        ("{OPTION_LABEL_" + shortcut + "} {OPTION_SHORT_DESCRIPTION_" + shortcut + "}").c_str());
    CATCH_AND_RETURN();
    if (Lower(text ? text : "").find(search->pattern) != std::string::npos) {
      AddMatchRow_E(ts, "Option", shortcut, sstring("{OPTION_LABEL_") + shortcut + "}");
      CATCH_AND_RETURN();
    }
    return;
  }
  PageBuffer* previous = g.capturePageBuffer;
  std::unique_ptr<PageBuffer> capture;
  if (search) {
    capture = std::make_unique<PageBuffer>(ts, 100);
    g.capturePageBuffer = capture.get();
  }
  auto restore = [&] { g.capturePageBuffer = previous; };
  if (standalone && !search) {
    StartCGIPage_E(ts);
    if (ts.errorFlag) {
      restore();
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  sstring label = option.Label_E(ts);
  if (ts.errorFlag) {
    restore();
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const std::string shortcut = option.GetShortcut();
  const std::string longName = option.GetName();
  const sstring category = CategoryShortName(option.GetCategory());
  std::string title = label.empty() && !search ? longName + " (" + shortcut + ")"
                                               : std::string("{OPTION_LABEL_") + shortcut + "}";
  // A search looks at the option's own text, not at the page frame.
  if (!search) GenerateDocsHeader_E(ts, title.c_str(), true);
  if (!ts.errorFlag) SetLanguageModuleLiteralVariable_E(ts, "NAME", longName);
  if (!ts.errorFlag) SetLanguageModuleLiteralVariable_E(ts, "SHORTCUT", shortcut);
  if (!ts.errorFlag) SetLanguageModuleLiteralVariable_E(ts, "CATEGORY", category);
  if (ts.errorFlag) {
    restore();
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const int code = option.GetCategory();
  const char* tab = code == 24   ? "{INTERNAL_OPTION_TAB_LABEL}<p>\n"
                    : code == 23 ? "{COMMAND_LINE_OPTION_TAB_LABEL}<p>\n"
                    : code == 6  ? "{LOG_FORMAT_OPTION_TAB_LABEL}<p>\n"
                    : code > 3   ? "{OPTION_TAB_LABEL}<p>\n"
                                 : "{PREFS_OPTION_TAB_LABEL}<p>\n";
  std::string syntax;
  for (const auto& var : option.GetConfigVars()) {
    sstring one = var->SyntaxDescription_E(ts);
    if (ts.errorFlag) break;
    syntax += " " + Html(ts, one);
  }
  const std::string fallback = BuiltInDefault(option);
  std::string defaults;
  for (size_t start = 0; start < fallback.size();) {
    size_t end = fallback.find('\n', start);
    defaults += Html(ts, sstring(fallback.substr(start, end - start))) + "<br>\n";
    start = end + 1;
  }
  struct Piece {
    bool processed;
    std::string text;
  };
  std::vector<Piece> pieces = {
      {false, "<font size=\"+2\"><b>\n"},
      {true, "{OPTION_LABEL_{SHORTCUT}}&nbsp;&nbsp;\n"},
      {false, "</b></font>\n"},
      {true, tab},
      {false, "<hr>\n"},
      {true, "<h3>{HELP_COMMAND_SHORT_DESCRIPTION}</h3><p>\n"},
      {true, "{OPTION_SHORT_DESCRIPTION_{SHORTCUT}}\n"},
      {false, "<p><hr>\n"},
      {true, "<h3>{FULL_DESCRIPTION}</h3>\n"},
      {true, "{OPTION_LONG_DESCRIPTION_{SHORTCUT}}"},
      {false, "<p><hr>\n"},
      {true, "<h3>{ADVANCED_DETAILS}</h3>\n"},
      {false, "<table border=\"1\">\n"},
  };
  if (!label.empty()) {
    pieces.push_back({true,
                      "<tr><td bgcolor=\"#e0e0e0\" align=\"right\"><b>"
                      "{HELP_COMMAND_LINE_NAME}:</b></td><td>{NAME}</td></tr>\n"});
  }
  pieces.push_back({true,
                    "<tr><td bgcolor=\"#e0e0e0\" align=\"right\"><b>"
                    "{HELP_COMMAND_LINE_SHORTCUT}:</b></td><td>{SHORTCUT}</td></tr>\n"});
  pieces.push_back({true,
                    "<tr><td bgcolor=\"#e0e0e0\" align=\"right\"><b>"
                    "{HELP_COMMAND_CATEGORY}:</b></td><td>{CATEGORY_NAME_{CATEGORY}}"
                    "</td></tr>\n"});
  pieces.push_back({true,
                    "<tr><td bgcolor=\"#e0e0e0\" align=\"right\"><b>"
                    "{HELP_COMMAND_LINE_FORMAT}:</b></td><td>{NAME} "});
  pieces.push_back({false, syntax + "</td></tr>\n"});
  pieces.push_back({false, std::string("<tr><td bgcolor=\"#e0e0e0\" align=\"right\"><b>Secure:"
                                       "</b></td><td>") +
                               (option.IsCGIProtected() ? "yes" : "no") + "</td></tr>\n"});
  if (!defaults.empty()) {
    pieces.push_back({false,
                      "<tr><td bgcolor=\"#e0e0e0\" align=\"right\"><b>Default:</b></td>"
                      "<td>" +
                          defaults + "</td></tr>\n"});
  }
  pieces.push_back({false, "</table>\n<p>\n"});
  if (standalone) {
    pieces.push_back({true, "<p><hr>See [cat-" + category.str() + "].<p>See [cat-all]."});
  }
  pieces.push_back({false, "<p>"});
  for (const Piece& piece : pieces) {
    if (ts.errorFlag) break;
    if (piece.processed) {
      AddToCGIPageProcessed_E(ts, piece.text.c_str());
    } else {
      AddToCGIPage_E(ts, piece.text.c_str());
    }
  }
  if (ts.errorFlag) {
    restore();
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (standalone && !search) {
    restore();
    EndDocsPage_E(ts);
    CATCH_AND_RETURN();
    return;
  }
  restore();
  if (search && capture) {
    if (Lower(std::string(capture->GetString())).find(search->pattern) != std::string::npos) {
      AddMatchRow_E(ts, "Option", shortcut, sstring("{OPTION_LABEL_") + shortcut + "}");
      CATCH_AND_RETURN();
    }
  }
}

void GenerateCategoryOptionsTable_E(ThreadStruct& ts, int category) {
  std::string listed = " ";
  AddToCGIPage_E(ts, "<table border=\"1\">\n");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts,
                          "<tr><td bgcolor=\"#e0e0e0\"><b>{COMMAND_LABEL}</b><br>"
                          "{COMMAND_LINE_SHORTCUT}</td>\n<td bgcolor=\"#e0e0e0\"><b>"
                          "{COMMAND_DESCRIPTION}</b></td>\n<td bgcolor=\"#e0e0e0\"><b>"
                          "{COMMAND_LINE_USAGE}</b></td>\n</tr>\n");
  CATCH_AND_RETURN();
  const std::string program = ts.globals->programName.str();
  for (const auto& option : ts.config->optionRegistry) {
    if (option->GetCategory() != category) continue;
    const std::string shortcut = option->GetShortcut();
    if (listed.find(" " + shortcut + " ") != std::string::npos) continue;
    std::string syntax;
    for (const auto& var : option->GetConfigVars()) {
      sstring one = var->SyntaxDescription_E(ts);
      CATCH_AND_RETURN();
      syntax += " " + Html(ts, one);
    }
    AddToCGIPage_E(ts, ("<tr><td><b><a href=\"" + program + "?ho+" + shortcut + "\">").c_str());
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, ("{OPTION_LABEL_" + shortcut + "}").c_str());
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, ("</a></b><br>" + std::string(option->GetName()) + " (" + shortcut +
                        ")</td>\n<td valign=\"top\">")
                           .c_str());
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, ("{OPTION_SHORT_DESCRIPTION_" + shortcut + "}").c_str());
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts,
                   ("</td>\n<td valign=\"top\">-" + shortcut + syntax + "</td>\n</tr>\n").c_str());
    CATCH_AND_RETURN();
    listed += shortcut + " ";
  }
  AddToCGIPage_E(ts, "</table>\n");
  CATCH_AND_RETURN();
}

void GenerateAllCategoryOptionsTables_E(ThreadStruct& ts) {
  for (int category = 1; category <= 24; category++) {
    if (!search) {
      AddToCGIPageProcessed_E(
          ts, ("<h2>{CATEGORY_NAME_" + CategoryShortName(category).str() + "}</h2>\n").c_str());
      CATCH_AND_RETURN();
      GenerateCategoryOptionsTable_E(ts, category);
      CATCH_AND_RETURN();
    }
    ResetTempString(ts);
  }
}

void ShowHelpOn_E(ThreadStruct& ts, const sstring& topic) {
  GlobalsStruct& g = *ts.globals;
  EnsureLanguageModuleInitialized_E(ts);
  CATCH_AND_RETURN();
  LanguageModule* module = g.languageModule.load();
  const bool quietEnd = g.cgiMode && !search;
  auto entryNames = [&](const char* prefix) {
    std::vector<std::string> names;
    if (!module) return names;
    const size_t length = std::char_traits<char>::length(prefix);
    for (const auto& [name, value] : module->Globals()) {
      if (name.str().compare(0, length, prefix) == 0)
        names.push_back(Lower(name.str().substr(length)));
    }
    return names;
  };
  const std::string text = topic.str();
  if (text.rfind("faq-", 0) == 0 || (text.rfind("docs-", 0) == 0 && text != "docs-all")) {
    const bool faq = text.rfind("faq-", 0) == 0;
    const std::string name = text.substr(faq ? 4 : 5);
    StartDocsPage_E(ts);
    CATCH_AND_RETURN();
    sstring title = faq ? GetFAQPage_E(ts, name.c_str(), true)
                        : GetDocPage_E(ts, name.c_str(), true);
    CATCH_AND_RETURN();
    // The title is a template of the language module; a name of an unknown
    // page stands in literally.
    std::string label = (faq ? VariableDefined_E(ts, ("FAQ_TITLE_" + name).c_str())
                             : VariableDefined_E(ts, ("DOCS_PAGE_TITLE_" + name).c_str()))
                            ? title.str()
                            : Html(ts, sstring(name));
    CATCH_AND_RETURN();
    GenerateDocsHeader_E(ts, label.c_str(), true);
    CATCH_AND_RETURN();
    sstring body = faq ? GetFAQPage_E(ts, name.c_str(), false)
                       : GetDocPage_E(ts, name.c_str(), false);
    CATCH_AND_RETURN();
    if (label == title.str()) {
      AddToCGIPageProcessed_E(ts, body.c_str());
    } else {
      AddToCGIPage_E(ts, Html(ts, body).c_str());
    }
    CATCH_AND_RETURN();
    EndDocsPage_E(ts);
    CATCH_AND_RETURN();
  } else if (text == "docs-all") {
    StartDocsPage_E(ts);
    CATCH_AND_RETURN();
    if (!search) {
      GenerateDocsHeader_E(ts, "All Documentation", true);
      CATCH_AND_RETURN();
    }
    for (const std::string& name : entryNames("FAQ_TITLE_")) {
      ShowDocsListEntry_E(ts, name, true);
      CATCH_AND_RETURN();
      ResetTempString(ts);
    }
    for (const std::string& name : entryNames("DOCS_PAGE_TITLE_")) {
      ShowDocsListEntry_E(ts, name, false);
      CATCH_AND_RETURN();
      ResetTempString(ts);
    }
    std::string shown = " ";
    for (const auto& option : ts.config->optionRegistry) {
      if (option->GetCategory() == kCategoryObsolete) continue;
      const std::string framed = std::string(" ") + option->GetName() + " ";
      if (shown.find(framed) != std::string::npos) continue;
      ShowOptionHelp_E(ts, *option, false);
      CATCH_AND_RETURN();
      shown += std::string(option->GetName()) + " ";
      ResetTempString(ts);
    }
    if (!search) {
      GenerateDocsHeader_E(ts, "All Options", false);
      CATCH_AND_RETURN();
    }
    GenerateAllCategoryOptionsTables_E(ts);
    CATCH_AND_RETURN();
    if (!search) {
      AddToCGIPage_E(ts, "<p>\n");
      CATCH_AND_RETURN();
    }
    EndDocsPage_E(ts);
    CATCH_AND_RETURN();
  } else if (text.rfind("cat-", 0) == 0) {
    const std::string name = text.substr(4);
    int category = 0;
    for (int code = 1; code <= 25 && category == 0; code++) {
      if (name != "all" && CategoryShortName(code) == name.c_str()) category = code;
    }
    if (name != "all" && category == 0) {
      Raise_E(ts, "{ERROR_UNKNOWN_COMMAND}", {Literal(topic)}, __FILE__, __LINE__);
      return;
    }
    StartDocsPage_E(ts);
    CATCH_AND_RETURN();
    const std::string title = category ? "{CATEGORY_NAME_" + name + "}"
                                       : Text(ts, "ALL_OPTIONS_LABEL", "All Options").str();
    GenerateDocsHeader_E(ts, title.c_str(), true);
    CATCH_AND_RETURN();
    if (category) {
      GenerateCategoryOptionsTable_E(ts, category);
      CATCH_AND_RETURN();
      AddToCGIPageProcessed_E(ts, "<p><hr>See [cat-all]<p>[docs-toc]<p>");
    } else {
      GenerateAllCategoryOptionsTables_E(ts);
      CATCH_AND_RETURN();
      AddToCGIPageProcessed_E(ts, "<p><hr>[docs-toc]<p>");
    }
    CATCH_AND_RETURN();
    EndDocsPage_E(ts);
    CATCH_AND_RETURN();
  } else {
    ConfigCommand* found = nullptr;
    for (const auto& option : ts.config->optionRegistry) {
      if (option->NameMatches(topic)) {
        found = option.get();
        break;
      }
    }
    if (!found) {
      Raise_E(ts, "{ERROR_UNKNOWN_COMMAND}", {Literal(topic)}, __FILE__, __LINE__);
      return;
    }
    if (g.cgiMode) {
      ShowOptionHelp_E(ts, *found, true);
      CATCH_AND_RETURN();
    } else {
      sstring purpose = found->Description_E(ts);
      CATCH_AND_RETURN();
      std::vector<std::string> messages = {std::string("Command:  ") + found->GetName() + "\n",
                                           std::string("Shortcut: ") + found->GetShortcut() + "\n",
                                           std::string("Format:   ") + found->GetName()};
      for (const auto& var : found->GetConfigVars()) {
        sstring one = var->SyntaxDescription_E(ts);
        CATCH_AND_RETURN();
        messages.push_back(" " + one.str());
      }
      messages.push_back("\nPurpose:  " + purpose.str() + "\n");
      if (std::ostream* os = OutputStreamWithVerbose(ts, kOutputAlways)) {
        for (const std::string& message : messages) {
          WriteOutputPrefix(ts, *os);
          *os << message << '\0' << std::flush;
        }
      }
      return;
    }
  }
  if (quietEnd) QuietEnd(ts);
}

void GenerateSearchDocsPage_E(ThreadStruct& ts, const sstring& text) {
  GlobalsStruct& g = *ts.globals;
  auto buffer = std::make_unique<PageBuffer>(ts, 100);
  PageBuffer* previous = g.capturePageBuffer;
  g.capturePageBuffer = buffer.get();
  auto fail = [&] {
    g.capturePageBuffer = previous;
    search = nullptr;
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  };
  GenerateDocsHeader_E(ts, "Search Results", true);
  if (ts.errorFlag) return fail();
  const std::string phrase = text.str();
  const bool special = phrase.find('<') != std::string::npos ||
                       phrase.find('&') != std::string::npos;
  if (special) {
    AddToCGIPageProcessed_E(ts, "{SEARCH_RESULTS_ESCAPES}<p>\n");
  } else {
    SetLanguageModuleLiteralVariable_E(ts, "SEARCH_TEXT", text);
    if (!ts.errorFlag) AddToCGIPageProcessed_E(ts, "{SEARCH_RESULTS}<p>\n");
  }
  if (ts.errorFlag) return fail();
  AddToCGIPage_E(ts, "<ul><p>\n<table border=\"0\">\n");
  if (ts.errorFlag) return fail();
  SearchState state;
  state.pattern = Lower(phrase);
  search = &state;
  g.capturePageBuffer = nullptr;
  ShowHelpOn_E(ts, "docs-all");
  search = nullptr;
  g.capturePageBuffer = buffer.get();
  if (ts.errorFlag) return fail();
  if (state.matches > 0) {
    AddToCGIPage_E(ts, state.results.c_str());
    if (ts.errorFlag) return fail();
    SetLanguageModuleLocalVariable_E(ts, "SEARCH_MATCHES", std::to_string(state.matches));
    if (!ts.errorFlag) {
      AddToCGIPageProcessed_E(ts, "<tr><td colspan=\"2\"><br><b>{SEARCH_FOUND}</b></td></tr>\n");
    }
  } else if (special) {
    AddToCGIPageProcessed_E(ts, "<tr><td>{SEARCH_PHRASE_NOT_FOUND_ESCAPES}</td></tr>\n");
  } else {
    AddToCGIPageProcessed_E(ts, "<tr><td>{SEARCH_PHRASE_NOT_FOUND}</td></tr>\n");
  }
  if (ts.errorFlag) return fail();
  AddToCGIPage_E(ts, "</table>\n</ul><p>");
  if (!ts.errorFlag) AddToCGIPageProcessed_E(ts, "{DOCS_FOOTER_TEMPLATE}\n");
  if (ts.errorFlag) return fail();
  g.capturePageBuffer = previous;
  const std::string page = buffer->GetString();
  StartCGIPage_E(ts);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, page.c_str());
  CATCH_AND_RETURN();
  CloseCGIPage_E(ts);
  CATCH_AND_RETURN();
  SendCGIPage_E(ts, false);
  CATCH_AND_RETURN();
  QuietEnd(ts);
}
