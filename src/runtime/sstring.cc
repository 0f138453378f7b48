#include "runtime/sstring.h"

#include <cstring>

#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"

sstring::sstring(const char* s, unsigned long n) {
  // Copies at most n bytes, stopping at a NUL; the rest is NUL-filled so the
  // length is exactly n.
  text_.assign(n, '\0');
  if (!s) return;
  for (unsigned long i = 0; i < n && s[i]; i++) text_[i] = s[i];
}

sstring& sstring::operator=(const char* s) {
  // s may point into our own text; assign handles aliasing.
  if (!s) {
    text_.clear();
    return *this;
  }
  std::string copy(s);
  text_.swap(copy);
  return *this;
}

sstring sstring::substr(unsigned long pos) const {
  if (pos >= text_.size()) return sstring();
  return sstring(text_.substr(pos));
}

sstring sstring::substr(unsigned long pos, unsigned long n) const {
  if (pos >= text_.size()) return sstring();
  if (n > text_.size() - pos) n = text_.size() - pos;
  return sstring(text_.substr(pos, n));
}

unsigned long sstring::find(const char* p, unsigned long pos) const {
  if (!p) p = "";
  if (pos > text_.size()) return npos;
  size_t r = text_.find(p, pos);
  return r == std::string::npos ? npos : r;
}

unsigned long sstring::find(char ch, unsigned long pos) const {
  if (ch == '\0') return text_.size();
  if (pos > text_.size()) return npos;
  size_t r = text_.find(ch, pos);
  return r == std::string::npos ? npos : r;
}

unsigned long sstring::rfind(const char* p, unsigned long pos) const {
  if (!p) p = "";
  unsigned long r = std::strlen(p);
  unsigned long len = text_.size();
  if (r > len) return npos;
  if (pos == npos) return npos;
  unsigned long start = pos;
  if (pos + r > len) start = len - r;
  for (unsigned long i = start + 1; i-- > 0;) {
    if (std::memcmp(text_.data() + i, p, r) == 0) return i;
  }
  return npos;
}

bool sstring::startsWith(const char* p) const {
  if (!p) return true;
  return text_.starts_with(std::string_view(p));
}

bool sstring::endsWith(const char* p) const {
  if (!p) return true;
  return text_.ends_with(std::string_view(p));
}

void sstring::ConvertToUppercase() {
  for (char& c : text_)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

void sstring::ConvertToLowercase() {
  for (char& c : text_)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void sstring::ConvertEscapeSequencesS_E(ThreadStruct& ts) {
  ConvertEscapeSequences(text_.data());
  text_.resize(std::strlen(text_.c_str()));
  ReplaceAll_E(ts, "\\'", "'");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void sstring::StripQuotes() {
  size_t b = 0;
  while (b < text_.size() && (text_[b] == '"' || text_[b] == '\'')) b++;
  size_t e = text_.size();
  while (e > b && (text_[e - 1] == '"' || text_[e - 1] == '\'')) e--;
  text_ = text_.substr(b, e - b);
}

void sstring::EscapeDoubleQuotes() {
  if (text_.find('"') == std::string::npos) return;
  std::string out;
  out.reserve(text_.size() + 8);
  for (char c : text_) {
    if (c == '"') out += "%22";
    else out += c;
  }
  text_.swap(out);
}

void sstring::ReplaceAll_E(ThreadStruct& ts, const char* from, const char* to) {
  const char* result = ::ReplaceAll_E(ts, c_str(), from, to);
  if (ts.errorFlag) {
    text_.clear();
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  text_ = result;
}

sstring operator+(const sstring& a, const sstring& b) {
  std::string r;
  r.reserve(a.length() + b.length());
  r.append(a.view()).append(b.view());
  return sstring(std::move(r));
}

sstring operator+(const sstring& a, const char* b) {
  std::string r(a.view());
  if (b) r += b;
  return sstring(std::move(r));
}

sstring operator+(const sstring& a, char ch) {
  std::string r(a.view());
  if (ch) r += ch;
  return sstring(std::move(r));
}

bool operator==(const sstring& a, const sstring& b) {
  return std::strcmp(a.c_str(), b.c_str()) == 0;
}
bool operator==(const sstring& a, const char* b) {
  return std::strcmp(a.c_str(), b ? b : "") == 0;
}
bool operator<(const sstring& a, const sstring& b) {
  return std::strcmp(a.c_str(), b.c_str()) < 0;
}
bool operator>(const sstring& a, const sstring& b) {
  return std::strcmp(a.c_str(), b.c_str()) > 0;
}

std::ostream& operator<<(std::ostream& os, const sstring& s) {
  return os.write(s.c_str(), static_cast<std::streamsize>(s.length()));
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void ConvertEscapeSequences(char* s) {
  if (!s) return;
  // Most texts hold no escape: one search, nothing written. After the first
  // '%' the text moves down as escapes are decoded: a short run up to the
  // next '%' (the usual gap in texts full of them) a byte at a time, a long
  // one in one piece after one search.
  char* r = std::strchr(s, '%');
  if (!r) return;
  char* w = r;
  constexpr int kShortRun = 8;
  while (true) {
    // r stands on a '%'.
    int hi = r[1] && r[2] ? HexValue(r[1]) : -1;
    int lo = hi >= 0 ? HexValue(r[2]) : -1;
    if (hi >= 0 && lo >= 0) {
      *w++ = static_cast<char>(hi * 16 + lo);
      r += 3;
    } else {
      *w++ = *r++;
    }
    int left = kShortRun;
    while (left > 0 && *r != '%' && *r != '\0') {
      *w++ = *r++;
      left--;
    }
    if (left == 0) {
      char* next = std::strchr(r, '%');
      size_t run = next ? static_cast<size_t>(next - r) : std::strlen(r);
      std::memmove(w, r, run);
      w += run;
      r += run;
    }
    if (*r == '\0') break;
  }
  *w = '\0';
}
