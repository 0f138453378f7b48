#include "runtime/regex_wrapper.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/pithreads.h"
#include "runtime/regex_sequence.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"

class CompiledRegex {
 public:
  regex_t compiled;  // matched by the compiling thread only
  // Text that every match begins with (see LeadingLiteral); empty when the
  // expression has none.
  std::string literal;
  // Texts that every match holds, in this order and apart (see
  // RequiredLiterals); a text lacking one of them cannot match.
  std::vector<std::string> required;
  // The expression is an anchor and empty groups (the key expression "^()"
  // of a collected entry without a key): it matches the empty text at the
  // start of every text, each group too.
  bool emptyAtStart = false;
  // The expression's own matcher, when it has one (see RegexSequence): it
  // answers first, and the library only when it leaves the answer open.
  std::unique_ptr<RegexSequence> sequence;
  // Positions are reported (the expression was not compiled for "matches or
  // not" only).
  bool positions = true;
  // What other threads compile their own copies from.
  std::string expression;
  int flags = 0;
  uint64_t id = 0;  // never reused, so a copy cannot outlive its meaning
  std::thread::id owner;
};

namespace {

// The ordinary character at p (an escaped punctuation character counts as
// one), its width in the expression in *width; 0 at the end, at an operator,
// or at a backslash that starts a word operator or a back reference.
char OrdinaryCharacter(const char* p, size_t* width) {
  *width = 1;
  if (*p == '\\') {
    const char next = p[1];
    if (next == '\0' || (next >= '0' && next <= '9') || (next >= 'A' && next <= 'Z') ||
        (next >= 'a' && next <= 'z') || std::strchr("<>`'", next)) {
      return '\0';
    }
    *width = 2;
    return next;
  }
  if (*p == '\0' || std::strchr(".[]()*+?{}^$", *p)) return '\0';
  return *p;
}

std::atomic<uint64_t> nextRegexId{1};

// This thread's compiled copies of expressions compiled by other threads.
// The library serialises the matches of one compiled expression, so threads
// that match the same expression at once (the workers of a log read) each
// match their own copy, and no match takes a lock.
class ThreadCopies {
 public:
  ThreadCopies() = default;
  ThreadCopies(const ThreadCopies&) = delete;
  ThreadCopies& operator=(const ThreadCopies&) = delete;
  ~ThreadCopies() { Clear(); }

  // The copy of regex for this thread; null when it cannot be made.
  const regex_t* Get(ThreadStruct& ts, const CompiledRegex& regex) {
    auto it = copies_.find(regex.id);
    if (it != copies_.end()) return it->second.get();
    // Copies of released expressions are never used again: a thread that
    // sees many expressions come and go starts afresh now and then.
    if (copies_.size() >= kMaxCopies) Clear();
    auto copy = std::make_unique<regex_t>();
    int status;
    {
      MutexLockHolder hold(ts, regexpLock);
      status = regcomp(copy.get(), regex.expression.c_str(), regex.flags);
    }
    if (status != 0) return nullptr;
    return copies_.emplace(regex.id, std::move(copy)).first->second.get();
  }

 private:
  static constexpr size_t kMaxCopies = 256;
  void Clear() {
    for (auto& [id, copy] : copies_) regfree(copy.get());
    copies_.clear();
  }
  std::unordered_map<uint64_t, std::unique_ptr<regex_t>> copies_;
};

thread_local ThreadCopies threadCopies;

int Execute(ThreadStruct& ts, const CompiledRegex& regex, const char* text, size_t matchCount,
            RegexMatch* matches, int flags) {
  if (std::this_thread::get_id() == regex.owner) {
    return regexec(&regex.compiled, text, matchCount, matches, flags);
  }
  if (const regex_t* copy = threadCopies.Get(ts, regex)) {
    return regexec(copy, text, matchCount, matches, flags);
  }
  MutexLockHolder hold(ts, regexpLock);
  return regexec(&regex.compiled, text, matchCount, matches, flags);
}

// Whether c repeats the atom before it.
bool IsRepetition(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

// Whether the repetitions at p leave the atom before them required: none,
// or "+" only.
bool KeepsAtom(const char* p) {
  for (; IsRepetition(*p); p++) {
    if (*p != '+') return false;
  }
  return true;
}

// The text every match of an extended expression begins with: its leading
// run of ordinary characters. A character that a repetition other than a
// lone "+" follows is not required, and the run ends there. A group of
// ordinary characters only (an empty group too, as the collecting
// statements' key groups are) that no such repetition follows is part of the
// run: it matches its text and nothing else. No such text is taken from an
// anchored expression, one holding an alternation (a match may begin with
// another branch) or one compiled to ignore case; none is taken past a
// backslash that starts a word operator or a back reference.
std::string LeadingLiteral(const char* expression, int options) {
  std::string literal;
  if (!expression || (options & kRegexIgnoreCase) || std::strchr(expression, '|')) return literal;
  const char* p = expression;
  while (*p) {
    if (*p == '(') {
      std::string inner;
      const char* q = p + 1;
      size_t width = 0;
      for (char c; *q != ')' && (c = OrdinaryCharacter(q, &width)) != '\0'; q += width) {
        inner += c;
      }
      if (*q != ')') break;
      const char after = q[1];
      if (!KeepsAtom(q + 1)) break;
      literal += inner;
      if (after == '+') break;
      p = q + 1;
      continue;
    }
    size_t width = 0;
    const char value = OrdinaryCharacter(p, &width);
    if (value == '\0') break;
    const char after = p[width];
    if (!KeepsAtom(p + width)) break;
    literal += value;
    if (after == '+') break;
    p += width;
  }
  return literal;
}

// The end of the bracket expression that opens at p ("[" included), or null
// when it does not close.
const char* SkipBracket(const char* p) {
  const char* q = p + 1;
  if (*q == '^') q++;
  if (*q == ']') q++;
  while (*q && *q != ']') {
    if (q[0] == '[' && (q[1] == ':' || q[1] == '=' || q[1] == '.')) {
      const char kind = q[1];
      const char* close = q + 2;
      while (*close && !(close[0] == kind && close[1] == ']')) close++;
      if (!*close) return nullptr;
      q = close + 2;
      continue;
    }
    q++;
  }
  return *q == ']' ? q + 1 : nullptr;
}

// The end of the group that opens at p ("(" included), or null when it does
// not close.
const char* SkipGroup(const char* p) {
  int depth = 0;
  for (const char* q = p; *q;) {
    if (*q == '\\') {
      if (!q[1]) return nullptr;
      q += 2;
    } else if (*q == '[') {
      q = SkipBracket(q);
      if (!q) return nullptr;
    } else {
      if (*q == '(') depth++;
      if (*q == ')' && --depth == 0) return q + 1;
      q++;
    }
  }
  return nullptr;
}

// The end of the repetition operators at p (p itself when there are none),
// or null at an interval that does not close.
const char* SkipRepetitions(const char* p) {
  while (IsRepetition(*p)) {
    if (*p == '{') {
      p = std::strchr(p, '}');
      if (!p) return nullptr;
    }
    p++;
  }
  return p;
}

// The runs of ordinary characters (two or more) that the top level of an
// extended expression is a sequence of, in their order: every match holds
// each of them, each one after the one before. A character that a
// repetition other than "+" follows is not required and ends a run, as do
// groups, bracket expressions, anchors, "." and backslash operators. None
// are taken from an expression with an alternation outside groups or
// compiled to ignore case; the scan stops at anything it does not take
// apart (or at a byte past ASCII), keeping the runs found before it.
std::vector<std::string> RequiredLiterals(const char* expression, int options) {
  std::vector<std::string> runs;
  if (!expression || (options & kRegexIgnoreCase)) return runs;
  for (const char* p = expression; *p;) {
    if (*p == '|') return runs;
    const char* next = p + 1;
    if (*p == '\\') next = p[1] ? p + 2 : nullptr;
    if (*p == '[') next = SkipBracket(p);
    if (*p == '(') next = SkipGroup(p);
    if (!next) return runs;
    p = next;
  }
  std::string run;
  auto endRun = [&]() {
    if (run.size() >= 2) runs.push_back(run);
    run.clear();
  };
  const char* p = expression;
  while (*p) {
    const char* next = nullptr;
    size_t width = 0;
    const char value = OrdinaryCharacter(p, &width);
    // A byte past ASCII may be part of a character that a repetition
    // follows as a whole.
    if (static_cast<unsigned char>(value) >= 0x80) break;
    if (value != '\0') {
      const char* after = p + width;
      if (KeepsAtom(after)) {
        run += value;
        if (*after == '+') endRun();
      } else {
        endRun();
      }
      next = SkipRepetitions(after);
    } else {
      endRun();
      if (*p == '(') next = SkipGroup(p);
      else if (*p == '[') next = SkipBracket(p);
      else if (*p == '.' || *p == '^' || *p == '$') next = p + 1;
      else if (*p == '\\' && p[1]) next = p + 2;
      if (next && *p != '^' && *p != '$') next = SkipRepetitions(next);
    }
    if (!next) break;
    p = next;
  }
  endRun();
  return runs;
}

// Whether an expression is "^" followed by empty groups "()" only.
bool EmptyAtStart(const char* expression) {
  if (!expression || *expression != '^') return false;
  const char* p = expression + 1;
  while (p[0] == '(' && p[1] == ')') p += 2;
  return *p == '\0';
}

}  // namespace

CompiledRegex* CompileRegex(ThreadStruct& ts, const char* expression, int options,
                            const char** errorText) {
  int flags = REG_EXTENDED;
  if (options & kRegexIgnoreCase) flags |= REG_ICASE;
  if (options & kRegexNoGroups) flags |= REG_NOSUB;
  auto regex = std::make_unique<CompiledRegex>();
  int status;
  char message[256];
  {
    MutexLockHolder hold(ts, regexpLock);
    status = regcomp(&regex->compiled, expression ? expression : "", flags);
    if (status != 0) regerror(status, &regex->compiled, message, sizeof(message));
    if (status == 0) {
      regex->sequence = RegexSequence::Build(expression, flags, regex->compiled.re_nsub);
    }
  }
  if (status == 0) {
    regex->literal = LeadingLiteral(expression, options);
    regex->required = RequiredLiterals(expression, options);
    // The leading text is looked for anyway.
    if (!regex->required.empty() && regex->required.front() == regex->literal) {
      regex->required.erase(regex->required.begin());
    }
    regex->emptyAtStart = EmptyAtStart(expression);
    regex->positions = !(options & kRegexNoGroups);
    regex->expression = expression ? expression : "";
    regex->flags = flags;
    regex->id = nextRegexId.fetch_add(1);
    regex->owner = std::this_thread::get_id();
  }
  if (status != 0) {
    // regcomp leaves nothing to free after a failure.
    if (errorText) {
      *errorText = CopyToTempString_E(ts, message);
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    }
    return nullptr;
  }
  return regex.release();
}

CompiledRegex* CompileRegex_E(ThreadStruct& ts, const char* expression, int options) {
  CompiledRegex* regex = CompileRegex(ts, expression, options);
  if (regex) return regex;
  Raise_E(ts, "{ERROR_COMPILING_REGEXP}", {Literal(expression ? expression : "")}, __FILE__,
          __LINE__);
  return nullptr;
}

bool MatchRegex(ThreadStruct& ts, const CompiledRegex& regex, const char* text, size_t matchCount,
                RegexMatch* matches) {
  if (!matches) matchCount = 0;
  if (regex.emptyAtStart) {
    // As the library reports them: the match and its groups at 0, positions
    // past the groups unused.
    for (size_t i = 0; regex.positions && i < matchCount; i++) {
      const regoff_t at = i <= regex.compiled.re_nsub ? 0 : -1;
      matches[i].rm_so = at;
      matches[i].rm_eo = at;
    }
    return true;
  }
  // Texts every match holds: a line without one of them in its place is no
  // match, found without the library.
  const char* from = text;
  for (const std::string& run : regex.required) {
    const char* found = std::strstr(from, run.c_str());
    if (!found) return false;
    from = found + run.size();
  }
  if (regex.sequence) {
    const RegexSequence::Result result = regex.sequence->Match(
        text, regex.literal, regex.positions ? matchCount : 0, matches);
    if (result != RegexSequence::kUndecided) return result == RegexSequence::kMatch;
  }
  if (regex.literal.empty()) return Execute(ts, regex, text, matchCount, matches, 0) == 0;
  // Every match begins with the literal text: a line without it is no match,
  // found without the library, and a search starts at its first occurrence
  // (positions stay counted from the start of text).
  const char* at = std::strstr(text, regex.literal.c_str());
  if (!at) return false;
  RegexMatch window[1];
  RegexMatch* bounds = matchCount > 0 ? matches : window;
  bounds[0].rm_so = static_cast<regoff_t>(at - text);
  bounds[0].rm_eo = static_cast<regoff_t>(at - text + std::strlen(at));
  return Execute(ts, regex, text, matchCount, bounds, REG_STARTEND) == 0;
}

uint64_t RegexId(const CompiledRegex& regex) { return regex.id; }

void FreeRegex(CompiledRegex* regex) {
  if (!regex) return;
  regexpLock.LockWithoutContext();
  regfree(&regex->compiled);
  regexpLock.UnlockWithoutContext();
  delete regex;
}
