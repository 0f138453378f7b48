#include "tables/search_expression.h"

#include <cstring>
#include <string>
#include <utility>

#include "runtime/regex_wrapper.h"
#include "runtime/thread_struct.h"

namespace {

// ---- Reading the shape of an expression ----

bool IsLiteralByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '=' || c == ',' || c == ';' || c == '~' || c == '%' || c == ':' ||
         c == '!' || c == '@' || c == '\'' || c == '"' || c == '<' || c == '>' || c == ' ';
}

// Takes a literal run (letters, digits, harmless punctuation, "\." for a dot)
// from the front of e into out.
void ConsumeLiteral(std::string_view& e, std::string& out) {
  out.clear();
  while (!e.empty()) {
    if (e.size() >= 2 && e[0] == '\\' && e[1] == '.') {
      out.push_back('.');
      e.remove_prefix(2);
    } else if (IsLiteralByte(e[0])) {
      out.push_back(e[0]);
      e.remove_prefix(1);
    } else {
      break;
    }
  }
}

bool ConsumeText(std::string_view& e, std::string_view text) {
  if (e.substr(0, text.size()) != text) return false;
  e.remove_prefix(text.size());
  return true;
}

bool IsQueryStart(char c) { return c == '&' || c == '?'; }

}  // namespace

SearchExpression::~SearchExpression() { FreeRegex(regex_); }

SearchExpression::SearchExpression(SearchExpression&& other) noexcept { *this = std::move(other); }

SearchExpression& SearchExpression::operator=(SearchExpression&& other) noexcept {
  if (this != &other) {
    FreeRegex(regex_);
    host_ = std::move(other.host_);
    anyAfterHost_ = other.anyAfterHost_;
    required_ = std::move(other.required_);
    key_ = std::move(other.key_);
    tail_ = other.tail_;
    regex_ = std::exchange(other.regex_, nullptr);
  }
  return *this;
}

bool SearchExpression::ParseShape(std::string_view e) {
  ConsumeLiteral(e, host_);
  if (host_.empty()) return false;
  anyAfterHost_ = ConsumeText(e, "[^/]*");
  if (!ConsumeText(e, "/.*")) return false;
  if (!e.empty() && e[0] != '[') {
    ConsumeLiteral(e, required_);
    if (required_.empty() || !ConsumeText(e, ".*")) return false;
  }
  if (!ConsumeText(e, "[&?]") && !ConsumeText(e, "[?&]")) return false;
  std::string name;
  ConsumeLiteral(e, name);
  // The key is a plain name and its "=", nothing more.
  size_t equals = name.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  key_ = name.substr(0, equals + 1);
  std::string_view rest = std::string_view(name).substr(equals + 1);
  if (rest.empty()) {
    tail_ = Tail::kValue;
    return e == std::string_view("([^&]*)");
  }
  if (rest == std::string_view("cache:")) {
    tail_ = Tail::kCachedPage;
    return e == std::string_view("[^:]*:[^+]*\\+([^&]*)");
  }
  return false;
}

bool SearchExpression::Compile(ThreadStruct& ts, const char* expression) {
  FreeRegex(regex_);
  regex_ = nullptr;
  host_.clear();
  required_.clear();
  key_.clear();
  if (ParseShape(expression)) return true;
  host_.clear();
  required_.clear();
  key_.clear();
  regex_ = CompileRegex(ts, expression, kRegexDefault);
  return regex_ != nullptr;
}

bool SearchExpression::MatchShape(std::string_view text, std::string_view& phrase) const {
  // The leftmost start is the first host fragment followed by its "/": a
  // later start can only see fewer query keys.
  size_t afterSlash;
  if (anyAfterHost_) {
    size_t at = text.find(host_);
    if (at == std::string_view::npos) return false;
    size_t slash = text.find('/', at + host_.size());
    if (slash == std::string_view::npos) return false;
    afterSlash = slash + 1;
  } else {
    std::string hostSlash = host_ + "/";
    size_t at = text.find(hostSlash);
    if (at == std::string_view::npos) return false;
    afterSlash = at + hostSlash.size();
  }
  size_t keyFrom = afterSlash;  // where the "[&?]" may stand at the earliest
  if (!required_.empty()) {
    size_t at = text.find(required_, afterSlash);
    if (at == std::string_view::npos) return false;
    keyFrom = at + required_.size();
  }

  // Among the key occurrences, the longest match ends last; of two that end
  // together the later occurrence is taken (the ".*" before it is longest).
  bool found = false;
  size_t bestStart = 0, bestEnd = 0;
  for (size_t at = text.find(key_, keyFrom + 1); at != std::string_view::npos;
       at = text.find(key_, at + 1)) {
    if (!IsQueryStart(text[at - 1])) continue;
    size_t start = at + key_.size();
    if (tail_ == Tail::kCachedPage) {
      if (text.substr(start, 6) != std::string_view("cache:")) continue;
      size_t colon = text.find(':', start + 6);
      if (colon == std::string_view::npos) continue;
      size_t plus = text.find('+', colon + 1);
      if (plus == std::string_view::npos) continue;
      start = plus + 1;
    }
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    if (!found || end >= bestEnd) {
      found = true;
      bestStart = start;
      bestEnd = end;
    }
  }
  if (!found) return false;
  phrase = text.substr(bestStart, bestEnd - bestStart);
  return true;
}

bool SearchExpression::Match(ThreadStruct& ts, const char* text, std::string_view& phrase) const {
  phrase = std::string_view();
  if (!regex_) return !host_.empty() && MatchShape(text, phrase);
  RegexMatch matches[2];
  if (!MatchRegex(ts, *regex_, text, 2, matches)) return false;
  // A group that does not exist or took no part is reported as -1.
  if (matches[1].rm_so >= 0 && matches[1].rm_eo >= matches[1].rm_so) {
    phrase = std::string_view(text + matches[1].rm_so,
                              static_cast<size_t>(matches[1].rm_eo - matches[1].rm_so));
  }
  return true;
}
