// Small link and label helpers of the program's pages that the statistics
// pages need: the encoding of a text that goes into a link to the program,
// links to the program and to its help pages, whether pages may show the
// program's images, option labels, the help icon beside a label, and the
// turn-down toggle of a boolean option. The configuration editors use them
// too; they live here, below those editors, because the report pages call
// them.
//
// All output goes to the current page (AddToCGIPage_E). The request's thread.
#ifndef VENDRIX_REPORT_ANNOTATE_H_
#define VENDRIX_REPORT_ANNOTATE_H_

#include "runtime/sstring.h"

class PageDescriptor;
struct ThreadStruct;

// The text made safe as one piece of a link the program builds: every byte
// outside A-Z a-z 0-9 "-" "." "_" "~" "/" becomes "%" and two upper-case hex
// digits, "%" included; "+" stays as it is unless escapePlus (a "+" separates
// the words of a link to the program).
sstring EscapeSpaces_E(ThreadStruct& ts, const sstring& text, bool escapePlus);

// The text as the body of a JavaScript string: every byte that is not a
// letter or digit as "\x" and two hex digits.
sstring EscapeForJavaScriptString(const sstring& text);

// Writes the opening tag of a link to the program with arguments (words
// joined by "+", already encoded). With toDocumentation the link opens the
// help window through the page's docsLink script; otherwise it reads the
// profile of read_from_config_file first.
void AddLinkStart_E(ThreadStruct& ts, const char* arguments, bool toDocumentation);
void AddLinkEnd_E(ThreadStruct& ts);

// Whether the page may refer to the program's images: static pages always;
// other pages when a statistics server directory exists that this server can
// serve, and the images are not switched off for the request.
bool ImagesAvailable(ThreadStruct& ts);

// Writes the expanded label, then (with show_docs_links_in_stats) a help
// icon linking to the help page of topic, the lock icon for a protected
// option, and a line end. Writes nothing for a "faq-" topic while the current
// subview hides "Hints", and nothing on a page without links to a running
// program.
void AddHelpOnLinkLabel_E(ThreadStruct& ts, const char* topic, const char* label);

// The display label of the option with that shortcut; empty on error.
sstring GetCommandLabel_E(ThreadStruct& ts, const char* shortcut);

// On interactive pages: a toggle of the boolean option (check box, or the
// turn-down triangle) and its label, both linking to the same page with the
// option flipped, then "<br>\n". Nothing on static pages.
void AddTurnDownAnnotation_E(ThreadStruct& ts, const PageDescriptor& page, bool checkBox,
                             const sstring& option, bool value, const sstring& moreWords,
                             const char* label);

#endif  // VENDRIX_REPORT_ANNOTATE_H_
