// The help pages: the answer to a help topic (option help_on, "?ho+TOPIC"):
// an FAQ entry ("faq-NAME"), a documentation page ("docs-NAME"), all of the
// documentation ("docs-all"), all options ("cat-all"), the options of one
// category ("cat-SHORTNAME"), or one option (its long name or shortcut, in
// any letter case, with one optional leading "-"). In a web request the
// answer is an HTML page and the request ends quietly; on the command line an
// option is answered as four plain-text lines.
//
// Also the documentation header and the documentation search page, which
// runs the all-documentation walk in search mode and lists the pages whose
// expanded text holds the search text (ASCII case ignored). Topics and search
// texts are outside text: shown escaped and literally, never expanded.
//
// Threads: the request's own thread; the language module is only read.
#ifndef VENDRIX_REPORT_HELP_PAGES_H_
#define VENDRIX_REPORT_HELP_PAGES_H_

#include "runtime/sstring.h"

class ConfigCommand;
struct ThreadStruct;

void ShowHelpOn_E(ThreadStruct& ts, const sstring& topic);
// The start of a documentation page: with the header, the docs header
// template with label as DOCS_PAGE_LABEL (a template); always "</form>\n<p>\n".
void GenerateDocsHeader_E(ThreadStruct& ts, const char* label, bool withHeader);
// The search page for text; ends the request quietly.
void GenerateSearchDocsPage_E(ThreadStruct& ts, const sstring& text);
// The help of one option: a whole page (standalone) or a section of the
// all-documentation page. Nothing outside CGI mode.
void ShowOptionHelp_E(ThreadStruct& ts, ConfigCommand& option, bool standalone);
// The option table of one category (1 to 25), and those of 1 to 24.
void GenerateCategoryOptionsTable_E(ThreadStruct& ts, int category);
void GenerateAllCategoryOptionsTables_E(ThreadStruct& ts);

#endif  // VENDRIX_REPORT_HELP_PAGES_H_
