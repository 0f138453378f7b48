// Pieces of the template expansion shared by its source files (expansion,
// directives, link markup). Not for use outside src/text.
#ifndef VENDRIX_TEXT_TEMPLATE_INTERNAL_H_
#define VENDRIX_TEXT_TEMPLATE_INTERNAL_H_

#include <string>
#include <string_view>

struct ThreadStruct;

// The full expansion of text into out (escapes not decoded). False after a
// failure (error flag set, location recorded).
bool ExpandTemplate_E(ThreadStruct& ts, std::string_view text, std::string& out);

// When referenceText begins with a directive keyword, runs the directive into
// replacement and sets isDirective. False after a failure.
bool RunDirective_E(ThreadStruct& ts, std::string_view referenceText, std::string& replacement,
                    bool& isDirective);

// The replacement of one piece of link markup (the text between the square
// brackets). False after a failure.
bool RunLinkMarkup_E(ThreadStruct& ts, std::string_view linkText, std::string& replacement);

#endif  // VENDRIX_TEXT_TEMPLATE_INTERNAL_H_
