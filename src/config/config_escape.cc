#include "config/config_escape.h"

#include <string>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, unsigned char byte) {
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsOutsideSafe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ',' || c == ':' || c == '/' || c == '@' || c == '-';
}

}  // namespace

sstring EscapeConfigWord(const sstring& word) {
  if (word.empty()) return "\"\"";
  std::string_view in = word.view();
  std::string out;
  out.reserve(in.size() + 8);
  bool needsQuotes = false;
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    switch (c) {
      case '%':
      case '"':
      case '#':
      case '\r':
      case '\n': AppendHex(out, static_cast<unsigned char>(c)); break;
      case '&':
        // "&" and a digit would read as a byte escape; "&038;" is the "&" itself.
        if (i + 1 < in.size() && IsDigit(in[i + 1])) {
          out += "&038;";
        } else {
          out += c;
        }
        break;
      case ' ':
      case '\t':
      case '\'':
        needsQuotes = true;
        out += c;
        break;
      default: out += c;
    }
  }
  if (needsQuotes) return sstring("\"") + sstring(std::move(out)) + "\"";
  return sstring(std::move(out));
}

sstring EscapeConfigTextValue(const sstring& value) {
  if (!value.contains('%')) return EscapeConfigWord(value);
  std::string once;
  once.reserve(value.length() + 8);
  for (char c : value.view()) {
    if (c == '%') {
      once += "%25";
    } else {
      once += c;
    }
  }
  return EscapeConfigWord(sstring(std::move(once)));
}

sstring EncodeOutsideWordForConfig(const sstring& word) {
  if (word.empty()) return "\"\"";
  std::string out;
  out.reserve(word.length() * 3);
  for (char ch : word.view()) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '%') {
      out += "%2525";
    } else if (IsOutsideSafe(c)) {
      out += ch;
    } else {
      AppendHex(out, c);
    }
  }
  return sstring(std::move(out));
}
