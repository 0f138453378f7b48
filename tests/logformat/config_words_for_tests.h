// A small splitter of configuration text into words, for the log field tests
// and the log probe tool until the configuration reader exists. It follows
// the word rules of profile text: blanks, tabs and line ends separate words;
// single or double quotes group a word (an empty quoted word is kept); "#"
// outside quotes starts a comment; "&" and three digits is a byte; "%xx" is
// decoded once when the word ends.
#ifndef VENDRIX_TESTS_LOGFORMAT_CONFIG_WORDS_FOR_TESTS_H_
#define VENDRIX_TESTS_LOGFORMAT_CONFIG_WORDS_FOR_TESTS_H_

#include <string>
#include <string_view>

#include "logformat/log_field_info.h"
#include "runtime/sstring.h"

// Splits text into words; false when a quote is left open.
inline bool SplitConfigWordsForTests(std::string_view text, ConfigTokenList& words) {
  words.clear();
  std::string word;
  char quote = 0;
  bool keep = false;
  auto finish = [&]() {
    if (!word.empty() || keep) {
      std::string decoded = word;
      ConvertEscapeSequences(decoded.data());
      words.emplace_back(decoded.c_str());
    }
    word.clear();
    keep = false;
  };
  for (size_t i = 0; i < text.size(); i++) {
    char ch = text[i];
    if (ch == '&' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      int number = 0;
      for (size_t k = i + 1; k <= i + 3 && text[k] >= '0' && text[k] <= '9'; k++) {
        number = number * 10 + (text[k] - '0');
      }
      if (number != 0) {
        word += static_cast<char>(number & 0xff);
        i += 3;
        if (i + 1 < text.size() && text[i + 1] == ';') i++;
        continue;
      }
    }
    if (quote) {
      if (ch == quote) {
        keep = true;
        quote = 0;
        finish();
      } else {
        word += ch;
      }
      continue;
    }
    if (ch == '#') {
      finish();
      while (i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r') i++;
      continue;
    }
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      finish();
      continue;
    }
    if (ch == '"' || ch == '\'') {
      quote = ch;
      continue;
    }
    word += ch;
  }
  if (quote) return false;
  finish();
  return true;
}

#endif  // VENDRIX_TESTS_LOGFORMAT_CONFIG_WORDS_FOR_TESTS_H_
