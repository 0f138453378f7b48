#include "logformat/rewrite_rules.h"

#include <cstring>
#include <string>

#include "logformat/log_format_thread_state.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "config/config_hooks.h"
#include "config/read_config_file.h"
#include "text/language_file.h"
#include "text/language_module.h"

namespace {

// A rewrite-rules name from a filter names a file of the RewriteRules folder
// only: one plain path component.
bool IsPlainFileName(const char* name) {
  size_t n = std::strlen(name);
  if (n == 0 || n >= 250 || name[0] == '.') return false;
  for (const char* p = name; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Where a statement stands, for messages: the file and the statement number
// (the word itself is the file's text and is not echoed).
sstring StatementPlace(const char* source, long statement) {
  return sstring(source ? source : "") + ", rule " + std::to_string(statement).c_str();
}

}  // namespace

RewriteRules::RewriteRules(ThreadStruct& ts, const char* name) {
  sstring path;
  if (std::strchr(name, '/')) {
    path = name;
  } else if (IsPlainFileName(name)) {
    path = GetVedEduvevuzAzavDirectory() + "RewriteRules/" + name;
  } else {
    sstring shown = name;
    Raise_E(ts, "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}", {Literal(shown)}, __FILE__, __LINE__);
    return;
  }
  std::string text = ReadWholeFile_E(ts, path);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ConfigTokenList words;
  SplitConfigText_E(ts, text.c_str(), name, kConfigRewriteRules, words);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  LogFormatThreadState& state = LogFormatThread(ts);
  RewriteRules* previous = state.rewriteRulesReader;
  state.rewriteRulesReader = this;
  ReadRules_E(ts, words, name);
  state.rewriteRulesReader = previous;
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void RewriteRules::ReadRule_E(ThreadStruct& ts, TokenIterator& position, TokenIterator end,
                              const char* source) {
  statementsRead_++;
  const sstring& type = *position;
  if (++position == end) {
    Raise_E(ts, "{ERROR_UNEXPECTED_EOF_IN_REWRITE_FILE}", {}, __FILE__, __LINE__);
    return;
  }
  if (type != "RewriteRule") {
    sstring place = StatementPlace(source, statementsRead_);
    Raise_E(ts, "{ERROR_UNKNOWN_REWRITE_RULE_TYPE}", {Literal(place)}, __FILE__, __LINE__);
    return;
  }
  const sstring& expression = *position;
  if (++position == end) {
    Raise_E(ts, "{ERROR_UNEXPECTED_EOF_IN_REWRITE_FILE}", {}, __FILE__, __LINE__);
    return;
  }
  const sstring& replacement = *position;
  if (++position == end) {
    Raise_E(ts, "{ERROR_UNEXPECTED_EOF_IN_REWRITE_FILE}", {}, __FILE__, __LINE__);
    return;
  }
  const sstring& flags = *position;
  bool last;
  if (flags == "[L]") {
    last = true;
  } else if (flags == "[]" || flags.empty()) {
    last = false;
  } else {
    sstring place = StatementPlace(source, statementsRead_);
    Raise_E(ts, "{ERROR_UNKNOWN_OPTIONS_IN_REWRITE_FILE}", {Literal(place)}, __FILE__, __LINE__);
    return;
  }
  auto rule = std::make_unique<RewriteRule>(ts, expression, replacement, last);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  rules_.push_back(std::move(rule));
}

void RewriteRules::ReadRules_E(ThreadStruct& ts, const std::vector<sstring>& words,
                               const char* source) {
  for (TokenIterator position = words.begin(); position != words.end(); ++position) {
    ReadRule_E(ts, position, words.end(), source);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

void RewriteRules::ReadRuleFromReader_E(ThreadStruct& ts, TokenIterator& position,
                                        TokenIterator end, const char* source) {
  RewriteRules* reader = LogFormatThread(ts).rewriteRulesReader;
  if (!reader) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  reader->ReadRule_E(ts, position, end, source);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void RegisterRewriteRulesReader() {
  RegisterRewriteRuleReader(RewriteRules::ReadRuleFromReader_E);
}

const char* RewriteRules::Rewrite_E(ThreadStruct& ts, const char* text) const {
  const char* current = text;
  bool matched = false;
  for (const std::unique_ptr<RewriteRule>& rule : rules_) {
    const char* rewritten = rule->Rewrite_E(ts, current);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return nullptr;
    }
    if (!rewritten) continue;
    current = rewritten;
    matched = true;
    if (rule->IsLast()) break;
  }
  return matched ? current : nullptr;
}
