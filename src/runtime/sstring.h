// sstring: the text type of the program. An owned, byte-oriented,
// NUL-terminated string with value semantics. Bytes above 127 pass through
// every operation unchanged; case conversion touches ASCII letters only.
//
// Positions, lengths and search results are unsigned long; a search that finds
// nothing returns sstring::npos ((unsigned long)-1), which callers compare with
// -1. Staying inside the text is the caller's duty where an operation says so;
// out-of-range positions are clamped rather than trusted.
//
// A string is used by one thread at a time.
#ifndef VENDRIX_RUNTIME_SSTRING_H_
#define VENDRIX_RUNTIME_SSTRING_H_

#include <ostream>
#include <string>
#include <string_view>

struct ThreadStruct;

class sstring {
 public:
  static constexpr unsigned long npos = static_cast<unsigned long>(-1);

  sstring() = default;
  sstring(const char* s) : text_(s ? s : "") {}  // NOLINT: implicit by design
  sstring(char ch) : text_(1, ch) {}             // NOLINT
  sstring(const char* s, unsigned long n);
  sstring(std::string_view v) : text_(v) {}          // NOLINT
  sstring(const std::string& s) : text_(s) {}        // NOLINT
  sstring(std::string&& s) : text_(std::move(s)) {}  // NOLINT
  sstring(const sstring&) = default;
  sstring(sstring&&) noexcept = default;
  ~sstring() = default;

  sstring& operator=(const sstring& other) = default;
  sstring& operator=(sstring&& other) noexcept = default;
  sstring& operator=(const char* s);

  const char* c_str() const { return text_.c_str(); }
  unsigned long length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  char operator[](unsigned long i) const { return i < text_.size() ? text_[i] : '\0'; }
  void setChar(unsigned long i, char ch) {
    if (i < text_.size()) text_[i] = ch;
  }
  std::string_view view() const { return text_; }
  const std::string& str() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT

  sstring substr(unsigned long pos) const;
  sstring substr(unsigned long pos, unsigned long n) const;

  unsigned long find(const sstring& p) const { return find(p.c_str(), 0); }
  unsigned long find(const char* p) const { return find(p, 0); }
  unsigned long find(const char* p, unsigned long pos) const;
  unsigned long find(char ch) const { return find(ch, 0); }
  unsigned long find(char ch, unsigned long pos) const;
  unsigned long rfind(const char* p, unsigned long pos) const;
  unsigned long rfind(const char* p) const { return rfind(p, length()); }
  unsigned long rfind(char ch) const {
    const char t[2] = {ch, 0};
    return rfind(t);
  }

  bool contains(const sstring& p) const { return find(p) != npos; }
  bool contains(const char* p) const { return find(p) != npos; }
  bool contains(char ch) const { return find(ch) != npos; }
  bool startsWith(const char* p) const;
  bool startsWith(const sstring& p) const { return text_.starts_with(p.text_); }
  bool startsWith(char ch) const { return (*this)[0] == ch; }
  bool endsWith(const char* p) const;
  bool endsWith(const sstring& p) const { return text_.ends_with(p.text_); }
  bool endsWith(char ch) const { return !text_.empty() && text_.back() == ch; }

  // Appending returns a copy of the new value, as the rest of the program
  // expects of this class.
  sstring operator+=(const sstring& s) {
    text_ += s.text_;
    return *this;
  }
  sstring operator+=(const char* s) {
    if (s) text_ += s;
    return *this;
  }
  sstring operator+=(char ch) {
    if (ch) text_ += ch;
    return *this;
  }
  // Appends without making a copy of the result.
  void Append(std::string_view s) { text_.append(s); }

  void ConvertToUppercase();
  void ConvertToLowercase();
  // URL-decodes in place, then turns "\'" into "'".
  void ConvertEscapeSequencesS_E(ThreadStruct& ts);
  void StripQuotes();
  void EscapeDoubleQuotes();
  void ReplaceAll_E(ThreadStruct& ts, const char* from, const char* to);

 private:
  std::string text_;
};

sstring operator+(const sstring& a, const sstring& b);
sstring operator+(const sstring& a, const char* b);
sstring operator+(const sstring& a, char ch);
bool operator==(const sstring& a, const sstring& b);
bool operator==(const sstring& a, const char* b);
inline bool operator!=(const sstring& a, const sstring& b) { return !(a == b); }
inline bool operator!=(const sstring& a, const char* b) { return !(a == b); }
// Byte order (unsigned), the key order of every sstring-keyed container.
bool operator<(const sstring& a, const sstring& b);
bool operator>(const sstring& a, const sstring& b);
std::ostream& operator<<(std::ostream& os, const sstring& s);

// URL-style decoding in place: "%" and two hexadecimal digits become that byte;
// anything else (a lone "%", "+") is copied. The result is never longer.
void ConvertEscapeSequences(char* s);

template <>
struct std::hash<sstring> {
  size_t operator()(const sstring& s) const noexcept {
    return std::hash<std::string_view>()(s.view());
  }
};

#endif  // VENDRIX_RUNTIME_SSTRING_H_
