// Link markup: "[topic]" in a template becomes a link to the topic's help
// page, its label in double quotes, or the bare label, by where the output
// goes.
#include <string>

#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "text/docs.h"
#include "text/language_module.h"
#include "text/template_internal.h"
#include "text/text_services.h"

namespace {

constexpr int kCategoryCount = 25;

// The label of the thing a link text names; false in resolved when it names
// nothing known.
bool FindLabel_E(ThreadStruct& ts, std::string_view linkText, std::string& label, bool& resolved) {
  // The false return is kept for errors; an unknown name returns true with resolved false, and the
  // caller then shows the link text itself.
  resolved = true;
  std::string text(linkText);
  if (linkText.starts_with("docs-") || linkText.starts_with("DOCS-")) {
    // Skips the five characters of the prefix, which is as long in capitals as in small letters.
    label = GetDocPage_E(ts, text.c_str() + 5, true).str();
  } else if (linkText.starts_with("faq-") || linkText.starts_with("FAQ-")) {
    label = GetFAQPage_E(ts, text.c_str() + 4, true).str();
  } else if (linkText.starts_with("cat-")) {
    std::string category = text.substr(4);
    resolved = false;
    if (category == "all") {
      label = "All Options";
      resolved = true;
    } else if (GetTextServices().categoryShortName) {
      // Category codes run from 1 to kCategoryCount, and the loop ends at the first short name
      // equal to the text after "cat-". Without the service the category stays unresolved.
      for (int code = 1; code <= kCategoryCount && !resolved; code++) {
        sstring shortName = GetTextServices().categoryShortName(code);
        if (!shortName.empty() && shortName == category.c_str()) {
          // The label is itself a template variable, not yet expanded: "cat-abc" gives
          // "{CATEGORY_NAME_abc}".
          label = "{CATEGORY_NAME_" + category + "}";
          resolved = true;
        }
      }
    }
  } else {
    TemplateOption option;
    const TextServices& services = GetTextServices();
    resolved = services.findOption && services.findOption(ts, text, true, option);
    if (resolved) {
      sstring name = "OPTION_LABEL_" + option.shortcut;
      bool defined = VariableDefined_E(ts, name);
      // An option without a label text shows the variable's name, such as OPTION_LABEL_x for the
      // shortcut "x".
      if (!ts.errorFlag)
        label = defined ? GetLanguageModuleVariable_E(ts, name).str() : name.str();
    }
  }
  // One check serves all the branches above, since each reports failure through the error flag.
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return true;
}

}  // namespace

bool RunLinkMarkup_E(ThreadStruct& ts, std::string_view linkText, std::string& replacement) {
  std::string label;
  bool resolved = false;
  if (!FindLabel_E(ts, linkText, label, resolved)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (!resolved) label = "\"" + std::string(linkText) + "\"";

  GlobalsStruct& g = *ts.globals;
  ConfigStruct& config = *ts.config;
  // A link needs both CGI mode and live pages, and while statistics are viewed also
  // show_docs_links_in_stats. Other live pages get the label in quotes, the remaining output the
  // bare label. The href carries the link text as written, so "docs-abc" leads to "?ho+docs-abc".
  if (g.cgiMode && g.livePages &&
      (config.show_docs_links_in_stats || config.configurationMode != "view_statistics")) {
    replacement = "<a target=\"vendrix_docs\" href=\"" + g.programName.str() + "?ho+" +
                  std::string(linkText) + "\">" + label + "</a>";
  } else if (g.livePages) {
    replacement = "\"" + label + "\"";
  } else {
    replacement = label;
  }
  return true;
}
