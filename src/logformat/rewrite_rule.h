// RewriteRule: one rule of a rewrite-rules file: a POSIX extended regular
// expression, a replacement template with group references $0 to $9, and
// whether the rule is the last one to apply when it matches.
//
// Made by one thread; afterwards read-only and usable from any thread. Every
// compilation, match and release of its expression holds regexpLock.
#ifndef VENDRIX_LOGFORMAT_REWRITE_RULE_H_
#define VENDRIX_LOGFORMAT_REWRITE_RULE_H_

#include "runtime/sstring.h"

class CompiledRegex;
struct ThreadStruct;

class RewriteRule {
 public:
  // Compiles regexp; a failure raises "{ERROR_COMPILING_REGEXP}" (PARAM1 the
  // expression) and leaves the rule unusable (Compiled() false).
  RewriteRule(ThreadStruct& ts, const sstring& regexp, const sstring& replacement, bool last);
  ~RewriteRule();
  RewriteRule(const RewriteRule&) = delete;
  RewriteRule& operator=(const RewriteRule&) = delete;

  bool Compiled() const { return regex_ != nullptr; }
  bool IsLast() const { return last_; }

  // The filled-in template when the expression matches text (searched
  // anywhere in it), else null. The result is in the thread's temporary
  // string pool; text is not changed. "$d" gives group d (0 the whole match;
  // a group that took no part, or one beyond the expression's groups, gives
  // nothing); "$" followed by anything else stays. Inserted text is never
  // read as a reference. Pool failures are raised in ts (null returned).
  const char* Rewrite_E(ThreadStruct& ts, const char* text) const;

 private:
  CompiledRegex* regex_ = nullptr;  // owned
  sstring replacement_;
  bool last_;
};

#endif  // VENDRIX_LOGFORMAT_REWRITE_RULE_H_
