#include "runtime/regex_wrapper.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "runtime/pithreads.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"

class CompiledRegex {
 public:
  regex_t compiled;  // matched by the compiling thread only
  // Text that every match begins with (see LeadingLiteral); empty when the
  // expression has none.
  std::string literal;
  // The expression is an anchor and empty groups (the key expression "^()"
  // of a collected entry without a key): it matches the empty text at the
  // start of every text, each group too.
  bool emptyAtStart = false;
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

// The text every match of an extended expression begins with: its leading
// run of ordinary characters. A character that a repetition follows is not
// required, and the run ends there. A group of ordinary characters only (an
// empty group too, as the collecting statements' key groups are) that no
// repetition follows is part of the run: it matches its text and nothing
// else. No such text is taken from an anchored expression, one holding an
// alternation (a match may begin with another branch) or one compiled to
// ignore case; none is taken past a backslash that starts a word operator or
// a back reference.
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
      if (after == '*' || after == '?' || after == '{') break;
      literal += inner;
      if (after == '+') break;
      p = q + 1;
      continue;
    }
    size_t width = 0;
    const char value = OrdinaryCharacter(p, &width);
    if (value == '\0') break;
    const char after = p[width];
    if (after == '*' || after == '?' || after == '{') break;
    literal += value;
    if (after == '+') break;
    p += width;
  }
  return literal;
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
  }
  if (status == 0) {
    regex->literal = LeadingLiteral(expression, options);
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

void FreeRegex(CompiledRegex* regex) {
  if (!regex) return;
  regexpLock.LockWithoutContext();
  regfree(&regex->compiled);
  regexpLock.UnlockWithoutContext();
  delete regex;
}
