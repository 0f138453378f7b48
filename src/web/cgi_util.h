// CGI form decoding: the fields a browser posts reach the program as the
// standard input of a CGI run (CONTENT_LENGTH bytes) or as the body of a
// POST to the built-in web server; both become GlobalsStruct::cgiVariables,
// which every page reads with GetCGIVar.
//
// Decoding happens exactly once: "+" becomes a blank, then every "%" with two
// hexadecimal digits becomes that byte; any other "%" stays. On standard
// input the name is decoded too; in a server body only the value is.
//
// Threads: the request's own thread, on its own GlobalsStruct.
#ifndef VENDRIX_WEB_CGI_UTIL_H_
#define VENDRIX_WEB_CGI_UTIL_H_

#include <cstdio>
#include <string>
#include <string_view>

#include "runtime/sstring.h"

struct ThreadStruct;

// The most form data a request may post (CONTENT_LENGTH of a CGI run).
inline constexpr unsigned long kMaxPostedFormBytes = 10ul * 1024 * 1024;

// Reads the posted fields of a CGI run from input (standard input in the
// program): CONTENT_LENGTH bytes at most, fields split at "&", each decoded
// whole, then split at its first "=" (no "=": the whole field is the name).
// Sets GlobalsStruct::numPostedCGIVariables to the number of fields read (a
// name read twice counts twice). A CONTENT_LENGTH that is not a decimal
// number, or above kMaxPostedFormBytes, is an error naming it.
void ReadCGIFormVariables_E(ThreadStruct& ts, FILE* input, const char* contentLength);
// The same from the process's standard input and environment.
void get_cgi_form_vars_E(ThreadStruct& ts);

// Decodes a server body of name=value pieces joined by "&" into the map: the
// name as it stands, the value decoded. An empty body and empty pieces add
// nothing; a non-empty piece without "=" raises "{ERROR_HTTP_POST_FORMAT}"
// (pieces before it stay stored).
void ParseCGIPostArgs_E(ThreadStruct& ts, const sstring& text);

// The value posted under name, or "" when there is none. Never inserts.
sstring GetCGIVar(ThreadStruct& ts, const sstring& name);

// "+" to blank, then %xx decoding, in place (the text keeps its length when
// nothing changes; NUL bytes from "%00" end the C string).
void plustospace(char* text);
// The decoded form of one posted piece: "+" as blank, then %xx (a "%00"
// ends the text).
sstring DecodeFormText(std::string_view text);
// Every byte other than a letter, a digit or one of keep as %XX.
std::string PercentEncode(std::string_view text, std::string_view keep);

#endif  // VENDRIX_WEB_CGI_UTIL_H_
