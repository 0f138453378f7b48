// Documentation pages and FAQ entries: their titles and bodies, held in the
// language module as DOCS_PAGE_TITLE_<page>, DOCS_PAGE_CONTENTS_<page>,
// FAQ_TITLE_<entry> and the FAQ_PAGE template. Used by the link markup and the
// help pages. The calling thread only.
#ifndef VENDRIX_TEXT_DOCS_H_
#define VENDRIX_TEXT_DOCS_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// The stored (unexpanded) title or body of a documentation page; the page
// name itself when the variable is not defined.
sstring GetDocPage_E(ThreadStruct& ts, const char* page, bool title);
// The title of an FAQ entry (stored value, or its variable name when not
// defined), or its full page: FAQPAGENAME set to entry and "{FAQ_PAGE}"
// expanded and decoded once.
sstring GetFAQPage_E(ThreadStruct& ts, const char* entry, bool title);

#endif  // VENDRIX_TEXT_DOCS_H_
