#include "web/cgi_util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

namespace {

void StoreField(ThreadStruct& ts, const std::string& decoded) {
  size_t equals = decoded.find('=');
  sstring name = decoded.substr(0, equals);
  sstring value = equals == std::string::npos ? std::string() : decoded.substr(equals + 1);
  ts.globals->cgiVariables[name] = value;
  ts.globals->numPostedCGIVariables++;
}

}  // namespace

sstring DecodeFormText(std::string_view text) {
  std::string out(text);
  plustospace(out.data());
  ConvertEscapeSequences(out.data());
  out.resize(std::strlen(out.c_str()));
  return sstring(std::move(out));
}

std::string PercentEncode(std::string_view text, std::string_view keep) {
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

void plustospace(char* text) {
  for (char* p = text; *p; p++) {
    if (*p == '+') *p = ' ';
  }
}

void ReadCGIFormVariables_E(ThreadStruct& ts, FILE* input, const char* contentLength) {
  ts.globals->numPostedCGIVariables = 0;
  unsigned long remaining = 0;
  if (contentLength && *contentLength) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(contentLength, &end, 10);
    bool digits = contentLength[0] >= '0' && contentLength[0] <= '9';
    if (!digits || *end || errno == ERANGE || value > kMaxPostedFormBytes) {
      RaisePlainError(ts,
                      sstring("The posted form is refused: CONTENT_LENGTH \"") + contentLength +
                          "\" is not a number of at most 10485760 bytes.",
                      __FILE__, __LINE__);
      return;
    }
    remaining = static_cast<unsigned long>(value);
  }
  std::string piece;
  while (remaining > 0) {
    int c = std::fgetc(input);
    if (c == EOF) break;
    remaining--;
    if (c == '&') {
      StoreField(ts, DecodeFormText(piece).str());
      piece.clear();
      continue;
    }
    piece += static_cast<char>(c);
  }
  // The last field ends with the data (an empty remainder after a final "&"
  // is no field).
  if (!piece.empty()) StoreField(ts, DecodeFormText(piece).str());
}

void get_cgi_form_vars_E(ThreadStruct& ts) {
  ReadCGIFormVariables_E(ts, stdin, std::getenv("CONTENT_LENGTH"));
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void ParseCGIPostArgs_E(ThreadStruct& ts, const sstring& text) {
  std::string_view rest = text.view();
  // Every piece must be name=value: an empty body or an empty piece ("&&")
  // is a malformed form, like a piece without "=".
  bool first = true;
  while (first || !rest.empty()) {
    first = false;
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      *ts.errorStream << "{ERROR_HTTP_POST_FORMAT}";
      MarkError(ts);
      RegisterInitialErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    ts.globals->cgiVariables[sstring(piece.substr(0, equals))] = DecodeFormText(
        piece.substr(equals + 1));
  }
}

sstring GetCGIVar(ThreadStruct& ts, const sstring& name) {
  const auto& variables = ts.globals->cgiVariables;
  auto it = variables.find(name);
  return it == variables.end() ? sstring() : it->second;
}
