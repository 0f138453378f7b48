#include "runtime/regex_wrapper.h"

#include <memory>

#include "runtime/pithreads.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"

class CompiledRegex {
 public:
  regex_t compiled;
};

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
  Raise_E(ts, "{ERROR_COMPILING_REGEXP}", {Literal(expression ? expression : "")}, __FILE__, __LINE__);
  return nullptr;
}

bool MatchRegex(ThreadStruct& ts, const CompiledRegex& regex, const char* text,
                size_t matchCount, RegexMatch* matches) {
  if (!matches) matchCount = 0;
  MutexLockHolder hold(ts, regexpLock);
  return regexec(&regex.compiled, text, matchCount, matches, 0) == 0;
}

void FreeRegex(CompiledRegex* regex) {
  if (!regex) return;
  regexpLock.LockWithoutContext();
  regfree(&regex->compiled);
  regexpLock.UnlockWithoutContext();
  delete regex;
}
