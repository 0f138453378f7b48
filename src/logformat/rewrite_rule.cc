#include "logformat/rewrite_rule.h"

#include <cstring>
#include <string>

#include "runtime/output.h"
#include "runtime/regex_wrapper.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

// Only $0 to $9 can be referenced.
constexpr size_t kReferencedGroups = 10;

}  // namespace

RewriteRule::RewriteRule(ThreadStruct& ts, const sstring& regexp, const sstring& replacement,
                         bool last)
    : replacement_(replacement), last_(last) {
  regex_ = CompileRegex_E(ts, regexp.c_str(), kRegexDefault);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

RewriteRule::~RewriteRule() { FreeRegex(regex_); }

const char* RewriteRule::Rewrite_E(ThreadStruct& ts, const char* text) const {
  if (!regex_) return nullptr;
  const bool tracing = OutputStreamWithVerbose(ts, kOutputFiltering) != nullptr;
  if (tracing) OutputMessage(ts, kOutputFiltering, sstring("Rewriting ") + text + "\n");
  RegexMatch matches[kReferencedGroups];
  if (!MatchRegex(ts, *regex_, text, kReferencedGroups, matches)) return nullptr;
  if (tracing) OutputMessage(ts, kOutputFiltering, "Rewrite rule matched\n");

  // Measure, then write.
  const char* tmpl = replacement_.c_str();
  auto groupLength = [&](int d) -> size_t {
    const RegexMatch& m = matches[d];
    return (m.rm_so >= 0 && m.rm_eo >= m.rm_so) ? static_cast<size_t>(m.rm_eo - m.rm_so) : 0;
  };
  size_t length = 0;
  for (const char* p = tmpl; *p; p++) {
    if (p[0] == '$' && p[1] >= '0' && p[1] <= '9') {
      length += groupLength(p[1] - '0');
      p++;
    } else {
      length++;
    }
  }
  char* result = GetTempString_E(ts, length + 1);
  if (ts.errorFlag || !result) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  char* out = result;
  for (const char* p = tmpl; *p; p++) {
    if (p[0] == '$' && p[1] >= '0' && p[1] <= '9') {
      int d = p[1] - '0';
      size_t n = groupLength(d);
      if (n) std::memcpy(out, text + matches[d].rm_so, n);
      out += n;
      p++;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
  if (tracing) OutputMessage(ts, kOutputFiltering, sstring("Rewritten field: ") + result + "\n");
  return result;
}
