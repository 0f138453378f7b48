// A small stand-in for the configuration text tokenizer, written from its
// rules, so that the encoders can be checked by reading their output back:
// blanks, tabs and line ends separate words; "#" outside quotes starts a
// comment to the line end; a single or double quote opens a quote that the
// same character closes (the closing quote ends the word, which is kept even
// when empty); "&" and three characters whose leading digits give a non-zero
// number is that byte (a ";" after it is dropped), also inside quotes; each
// finished word is then %-decoded once.
#ifndef VENDRIX_TESTS_RUNTIME_CONFIG_TEXT_READER_FAKE_H_
#define VENDRIX_TESTS_RUNTIME_CONFIG_TEXT_READER_FAKE_H_

#include <string>
#include <vector>

#include "runtime/sstring.h"

inline std::vector<std::string> ReadConfigWordsForTest(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  bool keep = false;
  auto finish = [&] {
    if (!word.empty() || keep) {
      std::string decoded = word;
      ConvertEscapeSequences(decoded.data());
      words.push_back(decoded.c_str());
    }
    word.clear();
    keep = false;
  };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '&' && i + 3 < text.size() && isDigit(text[i + 1])) {
      int n = 0;
      for (size_t k = i + 1; k <= i + 3 && isDigit(text[k]); k++) n = n * 10 + (text[k] - '0');
      if (n != 0) {
        word += static_cast<char>(n & 255);
        i += 3;
        if (i + 1 < text.size() && text[i + 1] == ';') i++;
        continue;
      }
    }
    if (quote) {
      if (c == quote) {
        quote = 0;
        keep = true;
        finish();
      } else {
        word += c;
      }
    } else if (c == '#') {
      finish();
      while (i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r') i++;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      finish();
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      word += c;
    }
  }
  if (quote) return {"(unterminated quote)"};
  finish();
  return words;
}

#endif  // VENDRIX_TESTS_RUNTIME_CONFIG_TEXT_READER_FAKE_H_
