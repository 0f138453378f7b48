// SearchExpression: the precompiled form of one search-engine regular
// expression, made once when the search-engine list is read and matched per
// referrer without compiling anything and without the process-wide regexpLock.
//
// Expressions of the shapes the search-engine list uses are turned into a
// direct matcher that gives exactly what a POSIX extended search (leftmost,
// then longest) gives for its first group:
//   HOST/.*[&?]KEY=([^&]*)                       the value of a query key
//   HOST[^/]*/.*[&?]KEY=([^&]*)                  any text after the host fragment
//   HOST/.*REQUIRED.*[&?]KEY=([^&]*)             a literal must come first
//   HOST/.*[&?]KEY=cache:[^:]*:[^+]*\+([^&]*)    a cached-page query
// (HOST and REQUIRED literal, with "\." for a dot; "[?&]" is taken like
// "[&?]"). Any other expression is compiled as a regular expression and
// matched through the one regular-expression road (which holds regexpLock).
//
// Made by one thread; afterwards read-only and matched from any thread.
#ifndef VENDRIX_TABLES_SEARCH_EXPRESSION_H_
#define VENDRIX_TABLES_SEARCH_EXPRESSION_H_

#include <string>
#include <string_view>

class CompiledRegex;
struct ThreadStruct;

class SearchExpression {
 public:
  SearchExpression() = default;
  ~SearchExpression();
  SearchExpression(const SearchExpression&) = delete;
  SearchExpression& operator=(const SearchExpression&) = delete;
  SearchExpression(SearchExpression&& other) noexcept;
  SearchExpression& operator=(SearchExpression&& other) noexcept;

  // Prepares the expression. False when it is no valid regular expression
  // (nothing is raised; the caller reports it in its own words).
  [[nodiscard]] bool Compile(ThreadStruct& ts, const char* expression);

  // Searches text (NUL-terminated). On a match, true, and phrase is the part
  // of text that the first parenthesised group spanned (empty when there is
  // no group or it took no part).
  [[nodiscard]] bool Match(ThreadStruct& ts, const char* text, std::string_view& phrase) const;

  // True when the expression runs as a regular expression (tests, traces).
  bool UsesRegex() const { return regex_ != nullptr; }

 private:
  enum class Tail { kValue, kCachedPage };
  bool ParseShape(std::string_view expression);
  bool MatchShape(std::string_view text, std::string_view& phrase) const;

  std::string host_;
  bool anyAfterHost_ = false;  // [^/]* between the host fragment and "/"
  std::string required_;
  std::string key_;  // with its "="
  Tail tail_ = Tail::kValue;
  CompiledRegex* regex_ = nullptr;  // other expressions; owned
};

#endif  // VENDRIX_TABLES_SEARCH_EXPRESSION_H_
