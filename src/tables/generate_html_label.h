// The label cell of a table row that stands for a database item: a go icon
// that opens the visited page or referring address itself, the icon of the
// item's kind, the item's readable name linked to the page narrowed to it,
// help icons for common questions, and notes on the item (the default-page
// note, the weekday of a day, the description of a host's domain, the name
// of a server response code). While a table is exported only the readable
// name reaches the export, neither escaped nor wrapped.
//
// Also the label wrapping shared with the session tables and the editors,
// and the names of server response codes.
//
// The request's thread; everything writes to its page (and export buffer).
#ifndef VENDRIX_TABLES_GENERATE_HTML_LABEL_H_
#define VENDRIX_TABLES_GENERATE_HTML_LABEL_H_

#include "runtime/sstring.h"

class PageDescriptor;
struct ThreadStruct;

// Writes the label cell's contents for the row page rowPage of page's table
// on field. iconMode < 0 shows the kind icon where there is one (a page, or
// any row of an entry or exit page table); goLinks writes the go icons.
// Failures leave the inner table unclosed, error flag set.
void GenerateHTMLLabel_E(ThreadStruct& ts, const PageDescriptor& page,
                         const PageDescriptor& rowPage, long field, long iconMode, bool goLinks);

// Breaks a label longer than max_table_item_length (N) into lines of N
// characters, each followed by separator, stopping after max_table_item_rows
// lines with "..." when more is left; wrapped becomes true then. A line never
// ends inside an HTML entity ("&amp;" and the like): the cut moves before it.
// In every case a separator at the end of the label is removed. The fourth
// and fifth arguments are not used.
void TruncLabel(ThreadStruct& ts, sstring& label, const char* separator, long unused,
                long& unusedToo, bool& wrapped);

// Removes a trailing "{default}" (the mark of a directory's default page)
// from the label; true when there was one.
bool StripDefaultPageSuffix(sstring& label);

// The language text SERVER_RESPONSE_<code> ("Not Found" for "404"), or
// SERVER_RESPONSE_UNKNOWN when the code has none; the empty text after a
// failure (error set).
sstring ServerResponseName_E(ThreadStruct& ts, const char* code);

#endif  // VENDRIX_TABLES_GENERATE_HTML_LABEL_H_
