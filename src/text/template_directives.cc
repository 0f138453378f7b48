// The directives a reference may name instead of a variable: links to the
// program, the log format list, quoting, plural and capital rules, FAQ
// entries, forms, images and the two conditionals.
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/globals_struct.h"
#include "runtime/page_buffer.h"
#include "runtime/thread_struct.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "text/template_expansion.h"
#include "text/template_internal.h"
#include "text/text_services.h"

namespace {

enum class Directive {
  kFullLink,
  kLogFormats,
  kQuoteVar,
  kQuote,
  kPluralize,
  kCapitalize,
  kFaq,
  kStartForm,
  kImage,
  kIfDefined,
  kIfEqual,
};

// Tested in this order, each as a case-sensitive prefix; the first decides.
struct DirectiveKeyword {
  const char* keyword;
  Directive directive;
};
constexpr DirectiveKeyword kKeywords[] = {
    {"FULLLINK:", Directive::kFullLink},
    {"LOGFORMATS", Directive::kLogFormats},
    {"QUOTEVAR:", Directive::kQuoteVar},
    {"QUOTE:", Directive::kQuote},
    {"PLURALIZE:", Directive::kPluralize},
    {"CAPITALIZE:", Directive::kCapitalize},
    {"FAQ:", Directive::kFaq},
    {"STARTFORM", Directive::kStartForm},
    {"IMAGE:", Directive::kImage},
    {"IFDEFINED:", Directive::kIfDefined},
    {"IFEQUAL:", Directive::kIfEqual},
};

// A signed decimal number at the start of text, leading blanks skipped; no
// digits give 0.
long LeadingNumber(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool ExpandPieces_E(ThreadStruct& ts, std::vector<std::string>& pieces) {
  for (std::string& piece : pieces) {
    std::string expanded;
    if (!ExpandTemplate_E(ts, piece, expanded)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    piece = std::move(expanded);
  }
  return true;
}

bool StartForm_E(ThreadStruct& ts, std::string& replacement) {
  GlobalsStruct& g = *ts.globals;
  const TextServices& services = GetTextServices();
  // The form tag is made by the page writers into a buffer of its own; the
  // request's capture buffer is put back on every path.
  PageBuffer* setAside = g.capturePageBuffer;
  PageBuffer form(ts, 100);
  g.capturePageBuffer = &form;
  if (!ts.errorFlag) {
    sstring target = services.postExecutable ? services.postExecutable(ts) : g.programName;
    AddToCGIPage_E(ts, "<form action=\"", target.c_str(), "\" method=\"POST\">\n");
  }
  if (!ts.errorFlag && services.addFormAuthenticationVariables_E) {
    services.addFormAuthenticationVariables_E(ts);
  }
  g.capturePageBuffer = setAside;
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  replacement = form.GetString();
  return true;
}

bool Image_E(ThreadStruct& ts, const std::string& argument, std::string& replacement) {
  size_t nameEnd = argument.find(':');
  if (nameEnd == std::string::npos) return true;
  size_t widthEnd = argument.find(':', nameEnd + 1);
  if (widthEnd == std::string::npos) return true;
  std::string name = argument.substr(0, nameEnd);
  long width = LeadingNumber(argument.substr(nameEnd + 1, widthEnd - nameEnd - 1));
  long height = LeadingNumber(argument.substr(widthEnd + 1));
  const TextServices& services = GetTextServices();
  if (services.imageTag_E) {
    replacement = services.imageTag_E(ts, name.c_str(), width, height).str();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
  } else {
    replacement = "<img src=\"" + name + "\" width=\"" + std::to_string(width) + "\" height=\"" +
                  std::to_string(height) + "\" alt=\"\">";
  }
  return true;
}

bool IfEqual_E(ThreadStruct& ts, std::string_view referenceText, std::string_view argument,
               std::string& replacement) {
  std::vector<std::string> pieces;
  SplitDirectiveArguments_E(ts, pieces, argument);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  // Both values and both results are expanded whatever the outcome.
  if (!ExpandPieces_E(ts, pieces)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (pieces.size() != 6) {
    Raise_E(ts, "{ERROR_IFEQUAL}",
            {Literal(sstring(referenceText)), std::to_string(pieces.size())}, __FILE__, __LINE__);
    return false;
  }
  replacement = EqualIgnoringCase(pieces[0], pieces[1]) ? pieces[3] : pieces[5];
  return true;
}

bool IfDefined_E(ThreadStruct& ts, std::string_view referenceText, std::string& replacement) {
  std::vector<std::string> pieces;
  SplitDirectiveArguments_E(ts, pieces, referenceText);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (!ExpandPieces_E(ts, pieces)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  // A variable name without a text gives nothing either way.
  if (pieces.size() < 3) return true;
  bool defined = VariableDefined_E(ts, pieces[1]);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (defined) replacement = pieces[2];
  return true;
}

}  // namespace

bool RunDirective_E(ThreadStruct& ts, std::string_view referenceText, std::string& replacement,
                    bool& isDirective) {
  isDirective = false;
  const DirectiveKeyword* match = nullptr;
  for (const DirectiveKeyword& k : kKeywords) {
    if (referenceText.starts_with(k.keyword)) {
      match = &k;
      break;
    }
  }
  if (!match) return true;
  isDirective = true;
  std::string argument(referenceText.substr(std::string_view(match->keyword).size()));
  const TextServices& services = GetTextServices();
  GlobalsStruct& g = *ts.globals;

  switch (match->directive) {
    case Directive::kFullLink:
      if (services.fullLink_E) {
        replacement = services.fullLink_E(ts, argument.c_str()).str();
      } else {
        std::string address = g.programName.str() + argument;
        replacement = "<a href=\"" + address + "\">" + address + "</a>";
      }
      break;
    case Directive::kLogFormats:
      replacement = services.logFormatsList_E ? services.logFormatsList_E(ts).str()
                                              : std::string("<ul>\n</ul><p>\n");
      break;
    case Directive::kQuoteVar: {
      sstring value = GetLanguageModuleVariable_E(ts, argument);
      if (ts.errorFlag) break;
      replacement = FullyEscapeString(value.view());
      break;
    }
    case Directive::kQuote: replacement = FullyEscapeString(argument); break;
    case Directive::kPluralize:
    case Directive::kCapitalize: {
      std::string word;
      if (!ExpandTemplate_E(ts, argument, word)) break;
      replacement = ApplyLanguageRules_E(
          ts, match->directive == Directive::kPluralize ? "PLURALIZE" : "CAPITALIZE", word);
      break;
    }
    case Directive::kFaq: {
      SetLanguageModuleLocalVariable_E(ts, "FAQPAGENAME", argument);
      if (ts.errorFlag) break;
      const char* entry = ProcessDocPage_E(ts, "{FAQ_ENTRY}");
      if (ts.errorFlag) break;
      replacement = entry;
      break;
    }
    case Directive::kStartForm: StartForm_E(ts, replacement); break;
    case Directive::kImage: Image_E(ts, argument, replacement); break;
    case Directive::kIfDefined: IfDefined_E(ts, referenceText, replacement); break;
    case Directive::kIfEqual: IfEqual_E(ts, referenceText, argument, replacement); break;
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    replacement.clear();
    return false;
  }
  return true;
}
