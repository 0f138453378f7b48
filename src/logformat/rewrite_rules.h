// RewriteRules: an ordered list of rewrite rules read from a rewrite-rules
// file, which turns one text into another. Each statement of the file is
// four words: "RewriteRule", the expression, the template and the flags
// ("[L]" for a last rule, "[]" or an empty word for an ordinary one).
//
// Built once by its constructor in one thread; afterwards read-only and
// usable from several threads (the rules' expressions hold regexpLock).
#ifndef VENDRIX_LOGFORMAT_REWRITE_RULES_H_
#define VENDRIX_LOGFORMAT_REWRITE_RULES_H_

#include <memory>
#include <vector>

#include "logformat/rewrite_rule.h"
#include "runtime/sstring.h"

struct ThreadStruct;

class RewriteRules {
 public:
  // An empty list.
  RewriteRules() = default;
  // Reads the named rewrite-rules file. A plain name is a file of the data
  // directory's "RewriteRules" folder (refused, with "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}",
  // when it is no plain file name); a name with "/" is a full path, which
  // only administrator-set filters carry. A failure is left in ts; the object
  // then holds the rules read before it.
  RewriteRules(ThreadStruct& ts, const char* name);
  ~RewriteRules() = default;
  RewriteRules(const RewriteRules&) = delete;
  RewriteRules& operator=(const RewriteRules&) = delete;

  using TokenIterator = std::vector<sstring>::const_iterator;

  // Reads the statement whose first word is at position and appends its
  // rule; position is left on the flags word. Errors (reading stops):
  // "{ERROR_UNEXPECTED_EOF_IN_REWRITE_FILE}" when the text ends inside the
  // statement, "{ERROR_UNKNOWN_REWRITE_RULE_TYPE}" and
  // "{ERROR_UNKNOWN_OPTIONS_IN_REWRITE_FILE}" (PARAM1 names the file and the
  // statement), "{ERROR_COMPILING_REGEXP}" (PARAM1 the expression).
  void ReadRule_E(ThreadStruct& ts, TokenIterator& position, TokenIterator end,
                  const char* source);
  // Reads every statement of the words of a rewrite-rules text.
  void ReadRules_E(ThreadStruct& ts, const std::vector<sstring>& words, const char* source);
  // The configuration reader's entry point: reads one statement into the
  // thread's rewriteRulesReader.
  static void ReadRuleFromReader_E(ThreadStruct& ts, TokenIterator& position, TokenIterator end,
                                   const char* source);

  // Applies the rules in order: each rule that matches rewrites the result
  // of those before it, and a matching last rule ends the list. Null when no
  // rule matched (the caller keeps its text), or after a failure (raised in
  // ts). The result is in the thread's temporary string pool.
  const char* Rewrite_E(ThreadStruct& ts, const char* text) const;

  size_t RuleCount() const { return rules_.size(); }

 private:
  std::vector<std::unique_ptr<RewriteRule>> rules_;
  long statementsRead_ = 0;
};

// Registers RewriteRules::ReadRuleFromReader_E as the configuration reader's
// reader of rewrite-rule statements (type 14). Called once at start-up.
void RegisterRewriteRulesReader();

#endif  // VENDRIX_LOGFORMAT_REWRITE_RULES_H_
