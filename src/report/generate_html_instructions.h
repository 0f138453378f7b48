// The instructions box of the current view: the view's help text (the text
// variable "VIEW_INSTRUCTIONS_" + the view name with blanks as "_"), short
// with a "more" link on interactive pages, or in full with the general
// notes. Views without such a text get no box.
//
// Output goes to the current page. The request's thread.
#ifndef VENDRIX_REPORT_GENERATE_HTML_INSTRUCTIONS_H_
#define VENDRIX_REPORT_GENERATE_HTML_INSTRUCTIONS_H_

class PageDescriptor;
struct ThreadStruct;

void GenerateHTMLInstructions_E(ThreadStruct& ts, const PageDescriptor& page);

#endif  // VENDRIX_REPORT_GENERATE_HTML_INSTRUCTIONS_H_
