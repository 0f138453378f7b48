#include "logformat/format_regex_prefix.h"

#include <cstring>
#include <string>

#include "runtime/regex_sequence.h"

namespace {

// Characters with a meaning of their own outside a bracket expression.
constexpr const char* kSpecial = ".[]()*+?{}|^$\\";
// Leading groups taken apart by the plan at most.
constexpr size_t kMaxLeadingGroups = 64;

// The length of the repetition operator at p, 0 when there is none.
size_t QuantifierLength(const char* p) {
  if (*p == '*' || *p == '+' || *p == '?') return 1;
  if (*p != '{') return 0;
  const char* close = std::strchr(p, '}');
  return close ? static_cast<size_t>(close - p) + 1 : 0;
}

// One element of an expression: a bracket expression, an escaped character
// or an ordinary character.
struct Atom {
  enum Kind { kBracket, kCharacter, kOther } kind = kOther;
  size_t length = 0;
  char character = 0;  // for kCharacter
};

Atom ReadAtom(const char* p) {
  Atom atom;
  if (*p == '.') {
    // Any character: a set of characters as a bracket expression is.
    atom.kind = Atom::kBracket;
    atom.length = 1;
  } else if (*p == '[') {
    atom.length = RegexBracketLength(p);
    if (atom.length) atom.kind = Atom::kBracket;
  } else if (*p == '\\') {
    if (p[1] && std::strchr(kSpecial, p[1])) {
      atom.kind = Atom::kCharacter;
      atom.character = p[1];
      atom.length = 2;
    }
  } else if (*p && !std::strchr(kSpecial, *p)) {
    atom.kind = Atom::kCharacter;
    atom.character = *p;
    atom.length = 1;
  }
  return atom;
}

// True when every part of expression keeps its meaning in a match that
// starts after the leading part: no alternation, no "^" past the first
// character, and no escape other than that of a special character (back
// references and word operators depend on what precedes them).
bool MeaningIndependentOfStart(const char* expression) {
  for (const char* p = expression; *p;) {
    if (*p == '[') {
      const size_t length = RegexBracketLength(p);
      if (!length) return false;
      p += length;
    } else if (*p == '\\') {
      if (!p[1] || !std::strchr(kSpecial, p[1])) return false;
      p += 2;
    } else if (*p == '|' || (*p == '^' && p != expression)) {
      return false;
    } else {
      p++;
    }
  }
  return true;
}

// True when expression ends with an unescaped "$", so that every match runs
// to the end of the line.
bool EndsAtLineEnd(const char* expression) {
  size_t length = std::strlen(expression);
  if (length < 2 || expression[length - 1] != '$') return false;
  size_t escapes = 0;
  while (escapes + 1 < length && expression[length - 2 - escapes] == '\\') escapes++;
  return escapes % 2 == 0;
}

}  // namespace

FormatRegexPrefix::~FormatRegexPrefix() {
  for (Step& step : steps_) FreeRegex(step.check);
  FreeRegex(rest_);
}

std::unique_ptr<FormatRegexPrefix> FormatRegexPrefix::Build(ThreadStruct& ts,
                                                            const char* expression) {
  if (!expression || expression[0] != '^' || !MeaningIndependentOfStart(expression)) return {};
  std::unique_ptr<FormatRegexPrefix> plan(new FormatRegexPrefix());
  const bool toLineEnd = EndsAtLineEnd(expression);
  const char* p = expression + 1;
  while (*p && plan->groups_ < kMaxLeadingGroups) {
    if (*p != '(') {
      // A character that must come next in the line.
      const Atom atom = ReadAtom(p);
      if (atom.kind != Atom::kCharacter || IsRegexRepetition(p[atom.length])) break;
      Step step;
      step.literal = atom.character;
      plan->steps_.push_back(step);
      p += atom.length;
      continue;
    }
    // A group of plain elements, then one character none of them matches.
    const char* body = p + 1;
    const char* q = body;
    std::string brackets;
    std::string characters;
    bool plain = true;
    while (*q && *q != ')') {
      const Atom atom = ReadAtom(q);
      if (atom.kind == Atom::kOther) {
        plain = false;
        break;
      }
      if (atom.kind == Atom::kBracket) {
        brackets.push_back('(');
        brackets.append(q, atom.length);
        brackets.push_back(')');
      } else {
        characters.push_back(atom.character);
      }
      q += atom.length;
      q += QuantifierLength(q);
    }
    if (!plain || *q != ')' || IsRegexRepetition(q[1])) break;
    const Atom first = ReadAtom(body);
    const char* repeat = body + first.length;
    const bool oneRepeated = first.kind == Atom::kBracket && (*repeat == '*' || *repeat == '+') &&
                             repeat + 1 == q;
    if (toLineEnd && q[1] == '$' && q[2] == '\0') {
      // The last group runs to the end of the line.
      Step step;
      step.group = true;
      step.toEnd = true;
      const std::string check = "^" + std::string(body, static_cast<size_t>(q - body)) + "$";
      step.check = CompileRegex(ts, check.c_str(), kRegexNoGroups);
      if (!step.check) return {};
      if (oneRepeated && !FillTable(ts, body, first.length, *repeat == '+', step)) return {};
      plan->steps_.push_back(step);
      plan->groups_++;
      p = q + 1;
      break;
    }
    const Atom delimiter = ReadAtom(q + 1);
    if (delimiter.kind != Atom::kCharacter || delimiter.character == '\0' ||
        IsRegexRepetition(q[1 + delimiter.length])) {
      break;
    }
    if (oneRepeated && toLineEnd) {
      // A group of one repeated element that may take its delimiter ends at
      // the last place where the delimiter stands and the rest of the
      // expression matches: each group takes the longest text that still
      // lets the whole expression match, and the groups before it are fixed.
      Step step;
      step.group = true;
      step.greedy = true;
      step.literal = delimiter.character;
      const std::string check = "^" + std::string(q + 1);
      step.check = CompileRegex(ts, check.c_str(), kRegexNoGroups);
      if (!step.check) return {};
      if (!FillTable(ts, body, first.length, *repeat == '+', step)) return {};
      if (!step.takes[static_cast<unsigned char>(delimiter.character)]) step.greedy = false;
      plan->steps_.push_back(step);
      plan->groups_++;
      p = q + 1 + delimiter.length;
      continue;
    }
    if (characters.find(delimiter.character) != std::string::npos) break;
    if (!brackets.empty()) {
      // Does any of the group's bracket expressions take the delimiter?
      std::string alternatives = "^(";
      for (size_t i = 0; i < brackets.size(); i++) {
        alternatives.push_back(brackets[i]);
        if (brackets[i] == ')' && i + 1 < brackets.size()) alternatives.push_back('|');
      }
      alternatives += ")$";
      CompiledRegex* takes = CompileRegex(ts, alternatives.c_str(), kRegexNoGroups);
      if (!takes) return {};
      const char single[2] = {delimiter.character, '\0'};
      const bool matches = MatchRegex(ts, *takes, single);
      FreeRegex(takes);
      if (matches) break;
    }
    // The group's text must be matched by its elements up to the delimiter.
    const std::string check = "^" + std::string(body, static_cast<size_t>(q - body)) +
                              std::string(q + 1, delimiter.length);
    Step step;
    step.group = true;
    step.literal = delimiter.character;
    step.check = CompileRegex(ts, check.c_str(), kRegexNoGroups);
    if (!step.check) return {};
    if (oneRepeated && !FillTable(ts, body, first.length, *repeat == '+', step)) return {};
    plan->steps_.push_back(step);
    plan->groups_++;
    p = q + 1 + delimiter.length;
  }
  if (plan->groups_ == 0) return {};
  const std::string rest = "^" + std::string(p);
  plan->rest_ = CompileRegex(ts, rest.c_str(), kRegexDefault);
  if (!plan->rest_) return {};
  return plan;
}

bool FormatRegexPrefix::FillTable(ThreadStruct& ts, const char* element, size_t length,
                                  bool nonEmpty, Step& step) {
  const std::string one = "^" + std::string(element, length) + "$";
  CompiledRegex* single = CompileRegex(ts, one.c_str(), kRegexNoGroups);
  if (!single) return false;
  for (int c = 1; c < 256; c++) {
    const char text[2] = {static_cast<char>(c), '\0'};
    step.takes[static_cast<size_t>(c)] = MatchRegex(ts, *single, text);
  }
  FreeRegex(single);
  step.byTable = true;
  step.nonEmpty = nonEmpty;
  return true;
}

bool FormatRegexPrefix::Match(ThreadStruct& ts, const char* line, size_t matchCount,
                              RegexMatch* matches) const {
  RegexMatch spans[kMaxLeadingGroups];
  size_t position = 0;
  size_t group = 0;
  for (const Step& step : steps_) {
    if (!step.group) {
      if (line[position] != step.literal) return false;
      position++;
      continue;
    }
    const char* start = line + position;
    const char* end = nullptr;
    if (step.greedy) {
      // The longest run of the group's characters, then back to the last
      // delimiter from which the rest matches.
      const char* limit = start;
      while (*limit && step.takes[static_cast<unsigned char>(*limit)]) limit++;
      const size_t shortest = step.nonEmpty ? 1 : 0;
      for (size_t length = static_cast<size_t>(limit - start) + 1; length-- > shortest;) {
        if (start[length] == step.literal && MatchRegex(ts, *step.check, start + length)) {
          end = start + length;
          break;
        }
      }
      if (!end) return false;
    } else if (step.toEnd) {
      end = start + std::strlen(start);
      if (step.byTable) {
        if (step.nonEmpty && end == start) return false;
        for (const char* c = start; c < end; c++) {
          if (!step.takes[static_cast<unsigned char>(*c)]) return false;
        }
      } else if (!MatchRegex(ts, *step.check, start)) {
        return false;
      }
    } else {
      end = std::strchr(start, step.literal);
      if (!end) return false;
      if (step.byTable) {
        if (step.nonEmpty && end == line + position) return false;
        for (const char* c = line + position; c < end; c++) {
          if (!step.takes[static_cast<unsigned char>(*c)]) return false;
        }
      } else if (!MatchRegex(ts, *step.check, start)) {
        return false;
      }
    }
    spans[group].rm_so = static_cast<regoff_t>(position);
    spans[group].rm_eo = static_cast<regoff_t>(end - line);
    group++;
    position = static_cast<size_t>(end - line) + (step.toEnd ? 0 : 1);
  }
  // The rest's positions go straight to their places: its whole match lands
  // on the last leading group's slot, which is filled afterwards.
  RegexMatch* rest = matches + groups_;
  const size_t restCount = matchCount - groups_;
  if (!MatchRegex(ts, *rest_, line + position, restCount, rest)) return false;
  const regoff_t offset = static_cast<regoff_t>(position);
  const regoff_t end = rest[0].rm_eo + offset;
  for (size_t i = 1; i < restCount; i++) {
    if (rest[i].rm_so >= 0) {
      rest[i].rm_so += offset;
      rest[i].rm_eo += offset;
    }
  }
  for (size_t i = 0; i < groups_; i++) matches[i + 1] = spans[i];
  matches[0].rm_so = 0;
  matches[0].rm_eo = end;
  return true;
}
