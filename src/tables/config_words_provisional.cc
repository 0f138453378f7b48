#include "tables/config_words_provisional.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/sstring.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

void SplitConfigWords(std::string_view text, std::vector<sstring>& words) {
  words.clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  auto finish = [&]() {
    if (!inWord) return;
    if (word.find('%') != std::string::npos) {
      ConvertEscapeSequences(word.data());
      word.resize(std::strlen(word.c_str()));
    }
    words.emplace_back(word);
    word.clear();
    inWord = false;
  };
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
        finish();
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      finish();
    } else if (c == '#') {
      finish();
      while (i < text.size() && text[i] != '\n') i++;
    } else if ((c == '"' || c == '\'') && !inWord) {
      quote = c;
      inWord = true;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  finish();
}

bool ReadConfigWordsFile_E(ThreadStruct& ts, const sstring& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  text.clear();
  while (ok) {
    char block[16384];
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    text.append(block, static_cast<size_t>(got));
  }
  if (fd >= 0) close(fd);
  if (!ok) {
    SetLanguageModuleLiteralVariable_E(ts, "PARAM1", path);
    *ts.errorStream << "{ERROR_READ_FILE}";
    MarkError(ts);
    RegisterInitialErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return true;
}
