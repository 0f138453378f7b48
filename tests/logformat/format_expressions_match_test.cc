// Every regular expression of the built-in descriptions (detection, format
// and filter expressions, as written to a data directory) matched through
// the wrapper gives what the library itself gives, whether it matches and
// every position, on the lines of every sample and on damaged copies of
// them: cut short, a character changed, two fields swapped, a bracket
// dropped or doubled, a comma-separated field dropped.
#include <gtest/gtest.h>
#include <regex.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_text_fixture.h"
#include "logformat/format_samples.h"
#include "logformat/log_formats.h"
#include "runtime/regex_sequence.h"
#include "runtime/regex_wrapper.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSampleDir = fs::path(VENDRIX_SOURCE_DIR) / "tests" / "logformat" / "samples";

// The quoted words of a written description that compile as extended
// expressions: its expressions, and some plain texts, which do no harm.
std::set<std::string> QuotedExpressions(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  std::set<std::string> found;
  for (size_t i = 0; i < text.size(); i++) {
    const char quote = text[i];
    if (quote != '"' && quote != '\'') continue;
    const size_t end = text.find(quote, i + 1);
    if (end == std::string::npos) break;
    std::string word = text.substr(i + 1, end - i - 1);
    i = end;
    if (word.empty() || word.find('\n') != std::string::npos) continue;
    regex_t probe;
    if (regcomp(&probe, word.c_str(), REG_EXTENDED) != 0) continue;
    regfree(&probe);
    found.insert(word);
  }
  return found;
}

// The lines and, for every line, copies cut short, with a character
// changed, and with two blank-separated fields swapped.
std::vector<std::string> LinesAndDamagedCopies(const std::string& key) {
  std::vector<std::string> texts;
  for (const std::string& line : ReadSampleFileLines((kSampleDir / (key + ".log")).string())) {
    texts.push_back(line);
    if (line.empty()) continue;
    for (size_t cut : {line.size() / 3, line.size() / 2, line.size() - 1}) {
      texts.push_back(line.substr(0, cut));
    }
    for (size_t at : {line.size() / 4, line.size() / 2, (3 * line.size()) / 4}) {
      std::string changed = line;
      changed[at] = changed[at] == ' ' ? 'x' : ' ';
      texts.push_back(changed);
      changed[at] = ':';
      texts.push_back(changed);
    }
    // Where optional brackets and the text they hold can take the same
    // character, and where fields in pairs are read by a repeated group:
    // a bracket dropped or doubled, a comma-separated field dropped.
    for (const char bracket : {'<', '>'}) {
      const size_t at = line.find(bracket);
      if (at == std::string::npos) continue;
      texts.push_back(line.substr(0, at) + line.substr(at + 1));
      texts.push_back(line.substr(0, at) + bracket + line.substr(at));
    }
    const size_t comma = line.find(',', line.size() / 2);
    const size_t nextComma = comma == std::string::npos ? comma : line.find(',', comma + 1);
    if (nextComma != std::string::npos)
      texts.push_back(line.substr(0, comma) + line.substr(nextComma));
    // The rest of a comma-separated record after five, six and seven of its
    // fields, as filters that read the fields in pairs are given it.
    size_t commaAt = std::string::npos;
    for (int n = 1; n <= 7; n++) {
      commaAt = line.find(',', commaAt == std::string::npos ? 0 : commaAt + 1);
      if (commaAt == std::string::npos) break;
      if (n >= 5) texts.push_back(line.substr(commaAt));
    }
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    const size_t third = second == std::string::npos ? second : line.find(' ', second + 1);
    if (third != std::string::npos) {
      texts.push_back(line.substr(0, first) + line.substr(second, third - second) +
                      line.substr(first, second - first) + line.substr(third));
    }
  }
  return texts;
}

std::string Describe(bool matched, const std::vector<RegexMatch>& m) {
  if (!matched) return "no";
  std::string out;
  for (const RegexMatch& r : m)
    out += std::to_string(r.rm_so) + "-" + std::to_string(r.rm_eo) + " ";
  return out;
}

class FormatExpressions : public ConfigTextTest {};

TEST_F(FormatExpressions, MatchAsTheLibraryOnEverySampleLine) {
  fs::create_directories(dataDirectory_);
  GetLogFileFormat_E(ts(), nullptr, false, true);
  ASSERT_EQ(TakeError(), "");
  const fs::path formats = fs::path(dataDirectory_.c_str()) / "LogFormats";
  size_t keys = 0, byOwnMatcher = 0, expressionsTaken = 0;
  for (const auto& entry : fs::directory_iterator(formats)) {
    const std::string key = entry.path().filename().string();
    if (!fs::exists(kSampleDir / (key + ".log"))) continue;
    keys++;
    const std::vector<std::string> texts = LinesAndDamagedCopies(key);
    for (const std::string& expression : QuotedExpressions(entry.path())) {
      for (const int options : {int{kRegexDefault}, int{kRegexIgnoreCase}}) {
        SCOPED_TRACE(key + ": " + expression + (options ? " (any case)" : ""));
        CompiledRegex* wrapped = CompileRegex(ts(), expression.c_str(), options);
        ASSERT_NE(wrapped, nullptr);
        const int flags = REG_EXTENDED | (options ? REG_ICASE : 0);
        regex_t plain;
        ASSERT_EQ(regcomp(&plain, expression.c_str(), flags), 0);
        const std::unique_ptr<RegexSequence> sequence = RegexSequence::Build(expression.c_str(),
                                                                             flags, plain.re_nsub);
        if (sequence) expressionsTaken++;
        const size_t count = plain.re_nsub + 2;
        std::vector<RegexMatch> got(count), want(count), own(count);
        for (const std::string& text : texts) {
          const bool matched = regexec(&plain, text.c_str(), count, want.data(), 0) == 0;
          const std::string expected = Describe(matched, want);
          const bool wrappedMatched = MatchRegex(ts(), *wrapped, text.c_str(), count, got.data());
          ASSERT_EQ(Describe(wrappedMatched, got), expected) << "on " << text;
          if (!sequence) continue;
          const RegexSequence::Result result = sequence->Match(text.c_str(), "", count,
                                                               own.data());
          if (result == RegexSequence::kUndecided) continue;
          byOwnMatcher++;
          ASSERT_EQ(Describe(result == RegexSequence::kMatch, own), expected) << "on " << text;
        }
        regfree(&plain);
        FreeRegex(wrapped);
      }
    }
  }
  EXPECT_GT(keys, 100u);
  // The comparison is made where the own matcher answers, not left to the
  // library.
  EXPECT_GT(expressionsTaken, 1000u) << expressionsTaken;
  EXPECT_GT(byOwnMatcher, 200000u) << expressionsTaken;
}

}  // namespace
