/*
 * Writes the small links and icons of a report page: help icons beside labels, and triangles or
 * check boxes that switch an option. Text bound for a link is first escaped, for a URL or for a
 * JavaScript string, and then written in pieces to the page held by the thread state. Links are
 * opened and closed by separate calls, so a caller puts the icon or text between them. Errors
 * travel in the thread state too, which is why nearly each step is followed by a check that leaves
 * early; what was written before the error stays written.
 */
#include "report/annotate.h"

#include <string>

#include "runtime/config_struct.h"
#include "config/config_types.h"
#include "config/option_registry.h"
#include "report/generate_html_image.h"
#include "report/make_link.h"
#include "report/subview.h"
#include "runtime/globals_struct.h"
#include "runtime/file_utilities.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Spelled out as ASCII ranges so that the locale has no say and bytes from 0x80 up are never taken
// for letters.
bool IsAlphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsLinkSafe(unsigned char c) {
  return IsAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

// Percent-encodes each byte that is not link-safe: "a b" gives "a%20b". A '%' is encoded too, so
// text that is already escaped would be escaped twice. A '+' separates arguments in these links;
// pass escapePlus as true when the text is a single argument.
sstring EscapeSpaces_E(ThreadStruct&, const sstring& text, bool escapePlus) {
  std::string out;
  out.reserve(text.length() + 8);
  for (char ch : text.view()) {
    // Unsigned, so that c >> 4 stays within 0 to 15; a negative char would index outside the
    // digits.
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsLinkSafe(c) || (c == '+' && !escapePlus)) {
      out += ch;
    } else {
      out += '%';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    }
  }
  return sstring(std::move(out));
}

// Writes all but ASCII letters and digits as \xNN, so "a/b" gives "a\x2fb". No quote, '<' or '&'
// is left, so the result fits inside both the script's single quotes and the double-quoted HTML
// attribute around them.
sstring EscapeForJavaScriptString(const sstring& text) {
  std::string out;
  out.reserve(text.length() * 2);
  for (char ch : text.view()) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsAlphanumeric(c)) {
      out += ch;
    } else {
      out += "\\x";
      out += kLowerHexDigits[c >> 4];
      out += kLowerHexDigits[c & 0xF];
    }
  }
  return sstring(std::move(out));
}

// Leaves an <a> element open, to be closed with AddLinkEnd_E. The arguments go into the plain link
// as they are, so the caller must have escaped them for a URL and joined them with '+'.
void AddLinkStart_E(ThreadStruct& ts, const char* arguments, bool toDocumentation) {
  const GlobalsStruct& g = *ts.globals;
  const ConfigStruct& c = *ts.config;
  if (toDocumentation) {
    // A static page may be read where the program cannot be reached by its own name, so a
    // configured statistics URL takes precedence there.
    sstring base = (!g.livePages && !c.running_statistics_url.empty()) ? c.running_statistics_url
                                                                       : g.programName;
    sstring url = base + "?" + arguments;
    AddToCGIPage_E(ts, "<a ", " href=\"JavaScript:docsLink('",
                   EscapeForJavaScriptString(url).c_str(), "')\">");
    CATCH_AND_RETURN();
    return;
  }
  sstring profile = EscapeSpaces_E(ts, c.read_from_config_file, true);
  char* program = EscapeStringForHTML_E(ts, g.programName.c_str());
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "<a href=\"", program, "?rfcf+%22", profile.c_str(), "%22+", arguments,
                 "\">");
  CATCH_AND_RETURN();
}

void AddLinkEnd_E(ThreadStruct& ts) {
  AddToCGIPage_E(ts, "</a>");
  CATCH_AND_RETURN();
}

// The later tests override the earlier ones, so their order matters: a static page says yes
// whatever the directories gave, and g.imagesAvailable being false says no to everything.
bool ImagesAvailable(ThreadStruct& ts) {
  const GlobalsStruct& g = *ts.globals;
  const ConfigStruct& c = *ts.config;
  bool available = !c.serverDirectory.empty();
  sstring webServerRoot = GetVedEduvevuzAzavDirectory() + "WebServerRoot/";
  sstring executable = GetLanguageModuleVariable_E(ts, "PRODUCT_EXECUTABLE");
  if (ts.errorFlag) {
    // The product name only decides between two directory names.
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  sstring htmlDirectory = sstring("../html/") + executable;
  bool servedOnlyByUs = c.serverDirectory == webServerRoot || c.serverDirectory == htmlDirectory;
  // These two directories do not count in CGI mode without the web server; any other non-empty
  // server directory stands.
  if (servedOnlyByUs && g.cgiMode && !g.webServerMode) available = false;
  if (available) {
    sstring dataDirectory = GetVedEduvevuzAzavDirectory();
    available = FileExists(ts, dataDirectory.c_str());
  }
  // Static pages and e-mailed views carry their images beside them.
  if (!g.livePages) available = true;
  if (!g.imagesAvailable) available = false;
  return available;
}

// The shortcut must name an existing command: an unknown one raises an internal error and gives an
// empty label.
sstring GetCommandLabel_E(ThreadStruct& ts, const char* shortcut) {
  ConfigCommand* option = FindCommandFromShortcut_E(ts, shortcut);
  CATCH_AND_RETURN(sstring());
  if (!option) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return sstring();
  }
  sstring label = option->Label_E(ts);
  CATCH_AND_RETURN(sstring());
  return label;
}

// Unless it starts with "faq-", the topic must be a command shortcut, as it is looked up for the
// lock icon. Both early returns below write nothing, not even the label.
void AddHelpOnLinkLabel_E(ThreadStruct& ts, const char* topic, const char* label) {
  const GlobalsStruct& g = *ts.globals;
  const ConfigStruct& c = *ts.config;
  sstring topicText(topic ? topic : "");
  bool faq = topicText.startsWith("faq-");
  if (faq) {
    Subview* subview = GetSubview(ts);
    CATCH_AND_RETURN();
    if (!subview->IsViewElementVisible("Hints")) return;
  }
  // A static page has nothing to link its help icons to.
  if (!g.livePages && c.running_statistics_url.empty()) return;
  bool images = ImagesAvailable(ts);
  CATCH_AND_RETURN();
  if (label && label[0]) {
    AddToCGIPageProcessed_E(ts, label);
    CATCH_AND_RETURN();
  }
  if (c.show_docs_links_in_stats) {
    AddToCGIPage_E(ts, " ");
    CATCH_AND_RETURN();
    sstring arguments = sstring("ho+") + EscapeSpaces_E(ts, topicText, true);
    AddLinkStart_E(ts, arguments.c_str(), true);
    CATCH_AND_RETURN();
    if (images) {
      if (faq) {
        GenerateHTMLImage_E(ts, "question.gif", 10, 10, false);
      } else {
        GenerateHTMLImage_E(ts, "info.gif", 12, 12, false);
      }
    } else {
      AddToCGIPage_E(ts, "<b>i</b>");
    }
    CATCH_AND_RETURN();
    AddLinkEnd_E(ts);
    CATCH_AND_RETURN();
    if (!faq) {
      ConfigCommand* option = FindCommandFromShortcut_E(ts, topicText.c_str());
      CATCH_AND_RETURN();
      if (!option) {
        RaiseInternalError(ts, __FILE__, __LINE__);
        return;
      }
      // The lock follows the help icon as a link of its own, leading to the security topic instead
      // of the option's.
      if (option->IsCGIProtected() && c.interview_page.empty()) {
        AddLinkStart_E(ts, "ho+security_mode", true);
        CATCH_AND_RETURN();
        GenerateHTMLImage_E(ts, "lock.gif", 12, 12, false);
        CATCH_AND_RETURN();
        AddLinkEnd_E(ts);
        CATCH_AND_RETURN();
      }
    }
  }
  AddToCGIPage_E(ts, "\n");
  CATCH_AND_RETURN();
}

// Writes an icon and a label that both link to the same page with the option reversed. A null
// label stands for the option's own label, while an empty one is passed on as it is.
void AddTurnDownAnnotation_E(ThreadStruct& ts, const PageDescriptor& page, bool checkBox,
                             const sstring& option, bool value, const sstring& moreWords,
                             const char* label) {
  if (!ts.globals->livePages) return;
  // The link asks for the opposite of the current value: option "x" that is on, with more words
  // "y", gives "x+f+y".
  sstring words = option + "+" + (value ? "f" : "t");
  if (!moreWords.empty()) words += sstring("+") + moreWords;
  sstring unusedLabel;
  sstring link;
  MakeLabelAndLink_E(ts, page, page, -1, words, nullptr, sstring(), true, unusedLabel, link);
  CATCH_AND_RETURN();
  // No quotes are added around the link here or below, so it is written just as MakeLabelAndLink_E
  // returned it.
  AddToCGIPage_E(ts, "<a href=", link.c_str(), ">");
  CATCH_AND_RETURN();
  if (checkBox) {
    GenerateHTMLImage_E(ts, value ? "check.gif" : "uncheck.gif", 9, 9, false);
  } else if (value) {
    GenerateHTMLImage_E(ts, "down.gif", 11, 6, false);
  } else {
    GenerateHTMLImage_E(ts, "right.gif", 6, 11, false);
  }
  CATCH_AND_RETURN();
  // Two separate anchors keep the space between icon and label out of the link.
  AddToCGIPage_E(ts, "</a>", " ", "<a href=", link.c_str(), ">");
  CATCH_AND_RETURN();
  if (label) {
    AddToCGIPageProcessed_E(ts, label);
  } else {
    sstring optionLabel = GetCommandLabel_E(ts, option.c_str());
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, optionLabel.c_str());
  }
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</a>", "<br>\n");
  CATCH_AND_RETURN();
}
