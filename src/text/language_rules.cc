// The plural and capital rules of the language: numbered text variables, each
// "regular expression -> replacement"; the first rule that matches a word
// transforms it.
#include <regex.h>

#include <string>

#include "runtime/pithreads.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

constexpr char kRuleSeparator[] = " -> ";
// Stands for a "$" of the word while group references are replaced, so that
// it is never taken for one.
constexpr char kDollarStandIn = '\1';
constexpr size_t kGroupSlots = 10;  // $0 to $9

}  // namespace

// Rules are tried from number 1 upward until a name is undefined, so a gap in the numbering hides
// every later rule. A word that no rule matches comes back unchanged; an error gives the empty
// text with the error flag set.
std::string ApplyLanguageRules_E(ThreadStruct& ts, const char* kind, std::string_view word) {
  for (int n = 1;; n++) {
    std::string name = std::string(kind) + "_RULE_" + std::to_string(n);
    bool defined = VariableDefined_E(ts, name);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return "";
    }
    if (!defined) return std::string(word);
    std::string rule = GetLanguageModuleVariable_E(ts, name).str();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return "";
    }
    size_t separator = rule.find(kRuleSeparator);
    if (separator == std::string::npos) {
      RaisePlainError(ts, "No -> found in " + name, __FILE__, __LINE__);
      return "";
    }
    std::string expression = rule.substr(0, separator);
    // The sizeof counts the terminating null, hence the minus 1: the replacement starts 4
    // characters after the separator.
    std::string pattern = rule.substr(separator + sizeof(kRuleSeparator) - 1);

    regex_t compiled;
    int compileStatus;
    {
      // The lock is taken anew around each regex call and released before an error is raised or
      // the next rule is looked up.
      MutexLockHolder hold(ts, regexpLock);
      compileStatus = regcomp(&compiled, expression.c_str(), REG_EXTENDED);
    }
    if (compileStatus != 0) {
      RaisePlainError(ts, std::string("Invalid regular expression in ") + kind + " rules",
                      __FILE__, __LINE__);
      return "";
    }
    std::string subject(word);
    regmatch_t groups[kGroupSlots];
    int matchStatus;
    {
      MutexLockHolder hold(ts, regexpLock);
      matchStatus = regexec(&compiled, subject.c_str(), kGroupSlots, groups, 0);
    }
    size_t groupCount = compiled.re_nsub;
    if (matchStatus != 0) {
      MutexLockHolder hold(ts, regexpLock);
      regfree(&compiled);
      continue;
    }

    // One character replaces one character, so the offsets that regexec stored in groups still fit
    // subject.
    for (char& c : subject) {
      if (c == '$') c = kDollarStandIn;
    }
    // Only the replacement text is built up; parts of the word outside the referenced groups are
    // dropped. With "^(.*)y$ -> $1ies" and "entry", group 1 spans offsets 0 to 4, giving "entr"
    // and then "entries".
    std::string result;
    for (size_t i = 0; i < pattern.size(); i++) {
      if (pattern[i] == '$' && i + 1 < pattern.size() && pattern[i + 1] >= '0' &&
          pattern[i + 1] <= '9') {
        size_t group = static_cast<size_t>(pattern[i + 1] - '0');
        // A group the expression lacks, or one that took no part in the match (rm_so is -1), adds
        // nothing.
        if (group <= groupCount && groups[group].rm_so >= 0) {
          result.append(subject, static_cast<size_t>(groups[group].rm_so),
                        static_cast<size_t>(groups[group].rm_eo - groups[group].rm_so));
        }
        i++;
        continue;
      }
      result += pattern[i];
    }
    for (char& c : result) {
      if (c == kDollarStandIn) c = '$';
    }
    {
      MutexLockHolder hold(ts, regexpLock);
      regfree(&compiled);
    }
    return result;
  }
}
