#include "text/language_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/output.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/text_services.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reports one finished word of a language file on the traces that ask for it.
// The message is built only when a trace shows it (a module has thousands
// of words).
void TraceWord(ThreadStruct& ts, const sstring& word) {
  if (OutputStreamWithVerbose(ts, kOutputConfiguration)) {
    OutputMessage(ts, kOutputConfiguration, "Got token from language module: " + word + "\n");
  }
  if (debugLanguageModules.load()) OutputMessage(ts, kOutputAlways, "Found token: " + word + "\n");
}

// "$if NAME == VALUE": true when the option NAME has exactly the text VALUE.
// Raises when the option does not exist.
bool IfConditionHolds_E(ThreadStruct& ts, const sstring& name, const sstring& value) {
  const TextServices& services = GetTextServices();
  TemplateOption option;
  if (!services.findOption || !services.findOption(ts, name, false, option)) {
    RaisePlainError(ts, "Unknown variable \"" + name + "\" in $if construct", __FILE__, __LINE__);
    return false;
  }
  sstring text = services.optionValueText_E ? services.optionValueText_E(ts, option.longName) : "";
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return text == value;
}

void RaiseUnterminatedIf(ThreadStruct& ts, const char* file, unsigned long line) {
  Raise_E(ts, "{ERROR_UNTERMINATED_IF}", {}, file, line);
}

}  // namespace

void SplitLanguageText_E(ThreadStruct& ts, const char* text, const char* sourceName,
                         std::vector<sstring>& words) {
  OutputMessage(ts, kOutputConfiguration, sstring("Reading language module ") + sourceName + "\n");
  // The words go into words at once; a failure takes them out again.
  const size_t wordsBefore = words.size();
  const bool traced = OutputStreamWithVerbose(ts, kOutputConfiguration) ||
                      debugLanguageModules.load();
  std::string word;
  bool keepEmpty = false;
  char quote = 0;
  unsigned long lineNumber = 1;
  unsigned long quoteLine = 0;
  unsigned long length = std::strlen(text);

  auto finishWord = [&]() {
    if (!word.empty() || keepEmpty) {
      if (word.find('%') != std::string::npos) {
        ConvertEscapeSequences(word.data());
      }
      // A word is a NUL-terminated text: a decoded zero byte ends it.
      word.resize(std::strlen(word.c_str()));
      words.emplace_back(word);
      if (traced) TraceWord(ts, words.back());
    }
    word.clear();
    keepEmpty = false;
  };

  for (unsigned long i = 0; i < length; i++) {
    char c = text[i];
    // A run of characters that are plain in the current state goes into the
    // word at once.
    if (IsPlainInState(c, quote)) {
      const unsigned long end = static_cast<unsigned long>(
          SkipPlainRun(text + i + 1, text + length, quote) - text);
      word.append(text + i, end - i);
      i = end - 1;
      continue;
    }
    // "&" and three characters starting with a digit: the byte of that
    // decimal code, inside quotes too; it never acts as syntax.
    if (c == '&' && i + 3 < length && IsDigit(text[i + 1])) {
      int code = 0;
      for (unsigned long k = i + 1; k <= i + 3 && IsDigit(text[k]); k++)
        code = code * 10 + (text[k] - '0');
      if (code != 0) {
        word += static_cast<char>(code & 0xFF);
        i += 3;
        if (i + 1 < length && text[i + 1] == ';') i++;
        continue;
      }
    }
    if (quote) {
      if (c == quote) {
        quote = 0;
        keepEmpty = true;
        finishWord();
      } else {
        if (c == '\n') lineNumber++;
        word += c;
      }
      continue;
    }
    if (c == '#') {
      finishWord();
      while (i + 1 < length && text[i + 1] != '\n' && text[i + 1] != '\r') i++;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (c == '\n') lineNumber++;
      finishWord();
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      quoteLine = lineNumber;
      continue;
    }
    word += c;
  }
  if (quote) {
    words.resize(wordsBefore);
    Raise_E(ts, "{ERROR_UNTERMINATED_QUOTE}", {Literal(sourceName), std::to_string(quoteLine)},
            __FILE__, __LINE__);
    return;
  }
  finishWord();
}

void ReadLanguageText_E(ThreadStruct& ts, const char* text, const char* sourceName,
                        LanguageModule& module) {
  // The words are handed to the module as their definitions are read.
  std::vector<sstring> words;
  SplitLanguageText_E(ts, text, sourceName, words);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  for (size_t i = 0; i < words.size(); i++) {
    const sstring& w = words[i];
    if (w == "$endif") continue;
    if (w == "$notsupported") {
      if (i + 1 >= words.size()) {
        RaiseUnterminatedIf(ts, __FILE__, __LINE__);
        return;
      }
      i++;
      continue;
    }
    if (w == "$if") {
      if (i + 3 >= words.size()) {
        RaiseUnterminatedIf(ts, __FILE__, __LINE__);
        return;
      }
      const sstring& op = words[i + 2];
      if (op != "==") {
        Raise_E(ts, "{ERROR_ILLEGAL_IF_OPERATOR}", {Literal(op)}, __FILE__, __LINE__);
        return;
      }
      bool holds = IfConditionHolds_E(ts, words[i + 1], words[i + 3]);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      i += 3;
      if (!holds) {
        // No else and no nesting: the skip ends at the first "$endif".
        while (++i < words.size() && words[i] != "$endif") {
        }
        if (i >= words.size()) {
          RaiseUnterminatedIf(ts, __FILE__, __LINE__);
          return;
        }
      }
      continue;
    }
    if (i + 1 >= words.size()) {
      Raise_E(ts, "{ERROR_EXPECTED_LANG_MOD_VALUE}", {Literal(w)}, __FILE__, __LINE__);
      return;
    }
    int wasFrozen = module.frozen;
    module.frozen = 0;
    module.SetGlobalVariable_E(ts, std::move(words[i]), std::move(words[i + 1]));
    module.frozen = wasFrozen;
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    i++;
  }
}

std::string ReadWholeFile_E(ThreadStruct& ts, const sstring& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY);
  bool ok = fd >= 0;
  char block[65536];
  while (ok) {
    ssize_t got = read(fd, block, sizeof(block));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    text.append(block, static_cast<size_t>(got));
  }
  if (fd >= 0) close(fd);
  if (!ok) {
    Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return "";
  }
  return text;
}
