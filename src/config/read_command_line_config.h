// Turning what started a request into configuration: the program's arguments
// (command line) or the query of a web request (CGI mode) become the
// request's word list and are read as configuration text; in CGI mode the
// words that stand for a whole request (help, menus, log-out, open or view a
// profile) and the words that change the statistics page being viewed are
// acted on. Also the joining of posted form variables into form text.
//
// Request words are outside text: they are decoded exactly once, profile
// names are checked (ValidateProfileName_E) and set through the typed
// setters, and every other word is encoded as one inert configuration word
// (config_escape.h). Nothing from a request goes through the template
// expansion.
//
// Threads: the request's thread, on its own GlobalsStruct, ConfigStruct and
// ThreadStruct; no lock.
#ifndef VENDRIX_CONFIG_READ_COMMAND_LINE_CONFIG_H_
#define VENDRIX_CONFIG_READ_COMMAND_LINE_CONFIG_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// The word list holds at most this many words, word 0 included; more is an
// error.
inline constexpr unsigned long kMaxCommandWords = 1000;

// Fills GlobalsStruct::commandWords from argumentVector (and from queryString
// when there is no argument besides the program): each argument with "\*"
// turned into "*", blanks, CR LF, backslash-quote, other backslashes and "#"
// escaped as "%20", "%0A", "%22", "%5c", "%23", and cut at every "+". Sets
// programName. More than kMaxCommandWords words is an error; nothing beyond
// is stored.
void BuildCommandWords_E(ThreadStruct& ts);

// Builds the word list and reads it. Command line: words 1.. as one text of
// ConfigurationType 1 ("command line"), then DefaultConfig, then the same text
// again ("command line (2)"), then the copy into the typed members. CGI mode:
// see read_command_line_config.cc. A request answered by a page ends with
// "No error -- exit" in the error stream and the error flag set.
void ReadCommandLineConfig_E(ThreadStruct& ts);

// Adds one posted form variable (its raw value) to GlobalsStruct::cgiFormConfigText,
// joining the parts "NAME_i_of_n" of a multi-part value; the value is encoded
// as one inert word. Out-of-order parts raise "{ERROR_OUT_OF_SEQUENCE}"
// (PARAM1 name followed by the value) and parts of another name while a join
// is pending "{ERROR_UNEXPECTED_VALUE_CGI}" (PARAM1 pending base name, PARAM2
// the new one); neither changes the form text or the join state. A name
// other than letters, digits, "_" and "-" is refused.
void AddCGIToConfig_E(ThreadStruct& ts, const sstring& name, const sstring& value);

#endif  // VENDRIX_CONFIG_READ_COMMAND_LINE_CONFIG_H_
