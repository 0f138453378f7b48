// FormatRegexPrefix: a cheaper way to match a log format expression whose
// leading groups are fixed by the character that follows each of them.
//
// The library finds a match without its groups quickly, but finding where
// each group begins and ends costs it about a thousand instructions for every
// character of the line. Many format expressions start with fields that
// cannot hold their separator, as in "^([0-9.]+) ([^ ]*) ([^ ]+) (.*)$": a
// group whose every element excludes the character written after it must end
// at the first such character, so the split of that leading part is the same
// in every match. Those groups are found by looking for their separators and
// each one's text is checked by an expression without groups; only the rest
// of the expression is matched with groups, on the rest of the line. The
// positions are those of the whole expression.
//
// In an expression that ends at the end of the line ("$"), a group of one
// repeated element that may also take the character after it, as "(.*), "
// or "([^ ]*),", takes the longest text that lets the rest of the
// expression match: it ends at the last such character from which the rest
// matches (checked without groups), and the split goes on after it. A last
// group followed only by "$" runs to the end of the line.
#ifndef VENDRIX_LOGFORMAT_FORMAT_REGEX_PREFIX_H_
#define VENDRIX_LOGFORMAT_FORMAT_REGEX_PREFIX_H_

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "runtime/regex_wrapper.h"

struct ThreadStruct;

class FormatRegexPrefix {
 public:
  ~FormatRegexPrefix();
  FormatRegexPrefix(const FormatRegexPrefix&) = delete;
  FormatRegexPrefix& operator=(const FormatRegexPrefix&) = delete;

  // The plan for expression, or null when the expression does not start
  // with "^" and at least one group split as above, uses a construct whose meaning
  // depends on what precedes it (back references, word and line operators,
  // alternation), or when a part does not compile.
  static std::unique_ptr<FormatRegexPrefix> Build(ThreadStruct& ts, const char* expression);

  // As MatchRegex with the whole expression: true on a match, and up to
  // matchCount positions (the whole match, then one per group) in matches.
  // matchCount must exceed the number of leading groups.
  [[nodiscard]] bool Match(ThreadStruct& ts, const char* line, size_t matchCount,
                           RegexMatch* matches) const;

  size_t LeadingGroups() const { return groups_; }

 private:
  FormatRegexPrefix() = default;

  // A character that must stand next in the line, or a group running up to
  // the first delimiter (literal), whose text and delimiter check matches. A
  // group of one repeated bracket expression is checked by a table of the
  // characters it takes instead (and, for "+", a length of at least one).
  struct Step {
    bool group = false;
    char literal = 0;
    CompiledRegex* check = nullptr;
    bool byTable = false;
    bool nonEmpty = false;
    std::array<bool, 256> takes{};
    // A group that may take its delimiter: it ends at the last delimiter
    // from which check (the rest of the expression) matches.
    bool greedy = false;
    // The last group, running to the end of the line.
    bool toEnd = false;
  };
  // Fills step's table with the characters that element takes.
  static bool FillTable(ThreadStruct& ts, const char* element, size_t length, bool nonEmpty,
                        Step& step);
  std::vector<Step> steps_;
  size_t groups_ = 0;
  // "^" followed by the expression after the leading part.
  CompiledRegex* rest_ = nullptr;
};

#endif  // VENDRIX_LOGFORMAT_FORMAT_REGEX_PREFIX_H_
