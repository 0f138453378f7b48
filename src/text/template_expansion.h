// Template expansion: the one road from a text of the language module to
// output. A template is literal text with "{NAME}" references, directives
// ("{PLURALIZE:word}", "{IFEQUAL:...}", ...), link markup in square brackets
// ("[docs-toc]", "[cm]") and "%" escapes, which are decoded once at the end.
//
// A reference names a text variable (local first), else an option by its
// long name (its value is inserted literally; password and security options
// are never shown), else it stands for its own name. Every replacement is
// expanded again until it holds no bracket. Nesting is bounded: deeper than
// kMaxTemplateDepth levels fails with "{ERROR_TEMPLATE_TOO_DEEP}" naming the
// variable (a text that refers to itself).
//
// Results live in the calling thread's temporary string pool until it is
// reset. Runs in the calling thread; takes no lock of its own.
#ifndef VENDRIX_TEXT_TEMPLATE_EXPANSION_H_
#define VENDRIX_TEXT_TEMPLATE_EXPANSION_H_

#include <string>
#include <string_view>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

inline constexpr int kMaxTemplateDepth = 32;

// Expands text and decodes its "%" escapes (unless decodeEscapes is false).
// After a failure: the shared empty text, error flag set.
const char* ProcessDocPage_E(ThreadStruct& ts, const char* text);
const char* ProcessDocPage_E(ThreadStruct& ts, const sstring& text);
const char* ProcessDocPage_E(ThreadStruct& ts, const char* text, bool decodeEscapes);
const char* ProcessDocPage_E(ThreadStruct& ts, const sstring& text, bool decodeEscapes);

// The expansion without decoding, in the temporary pool.
const char* ExpandDocText_E(ThreadStruct& ts, const char* text);

// The literal form of outside text: "%", curly and square brackets written as
// "%" escapes, so that the text holds no template syntax and the final
// decoding restores it exactly.
sstring LiteralTemplateText(std::string_view text);

// The escaped form of the quoting directives: every byte as "%" and two
// upper-case hexadecimal digits, except that a "%" and the two characters
// after it are copied unchanged.
std::string FullyEscapeString(std::string_view text);

// Splits a directive's text at the colons that stand outside curly brackets,
// appending the pieces (copies) to pieces. Unbalanced curly brackets: every
// piece is appended, then "{ERROR_MISMATCHED_BRACKETS_IFEQUAL}".
void SplitDirectiveArguments_E(ThreadStruct& ts, std::vector<std::string>& pieces,
                               std::string_view text);

// Applies the first matching rule of kind ("PLURALIZE", "CAPITALIZE"): the text
// variables KIND_RULE_1, KIND_RULE_2, ... up to the first undefined one, each
// "regular expression -> replacement" with $0..$9 for the match's groups. No
// rule matches: word unchanged.
std::string ApplyLanguageRules_E(ThreadStruct& ts, const char* kind, std::string_view word);

#endif  // VENDRIX_TEXT_TEMPLATE_EXPANSION_H_
