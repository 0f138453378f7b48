// Provisional: reading the words of a list text or a rewrite-rules file,
// until the configuration tokenizer reads these texts itself (ReadConfigFile_E
// with configuration types 11 to 14, which hands grouped list entries to
// AddRecognitionListEntry_E and rewrite statements to
// RewriteRules::ReadRuleFromReader_E). Delete this pair then.
#ifndef VENDRIX_TABLES_CONFIG_WORDS_PROVISIONAL_H_
#define VENDRIX_TABLES_CONFIG_WORDS_PROVISIONAL_H_

#include <string>
#include <string_view>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

// Splits text into words by the rules of configuration text that these files
// use: blanks, tabs and line ends separate words; "#" outside quotes starts a
// comment to the end of the line; single or double quotes group blanks into
// a word (the same quote closes it); a word holding "%" has its %xx
// sequences decoded. No backslash escapes.
void SplitConfigWords(std::string_view text, std::vector<sstring>& words);

// Reads a whole file into text; "{ERROR_READ_FILE}" (PARAM1 path) when it
// cannot be opened or read.
[[nodiscard]] bool ReadConfigWordsFile_E(ThreadStruct& ts, const sstring& path,
                                         std::string& text);

#endif  // VENDRIX_TABLES_CONFIG_WORDS_PROVISIONAL_H_
