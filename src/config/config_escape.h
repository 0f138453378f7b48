// Writing values so that the configuration tokenizer reads them back exactly.
//
// A word of configuration text is decoded once by the tokenizer (quotes, "&"
// byte escapes, "%xx"); the value readers of ConfigString and ConfigPathname
// decode "%xx" once more. Each function below encodes for a given number of
// later decodings, so that for every text v (bytes 1 to 255) reading the
// result gives v again.
//
// Pure functions; any thread.
#ifndef VENDRIX_CONFIG_CONFIG_ESCAPE_H_
#define VENDRIX_CONFIG_CONFIG_ESCAPE_H_

#include "runtime/sstring.h"

// One word that the tokenizer alone turns back into word: "%" becomes "%25",
// a double quote "%22", "#" "%23", CR "%0D", LF "%0A", and an "&" followed by a
// digit "&038;". The empty word becomes two double quotes; a word with a
// blank, a tab or a single quote is enclosed in double quotes.
sstring EscapeConfigWord(const sstring& word);

// A value of a text option (ConfigString, ConfigPathname), which is decoded
// by the tokenizer and again by its reader: "%" is encoded once more first
// ("%" is written "%2525"), then the text is written as a word.
sstring EscapeConfigTextValue(const sstring& value);

// A word that came from outside the program (a request word or form value)
// made into one inert configuration word: every byte outside
// "A-Z a-z 0-9 . _ , : / @ -" becomes "%XX", and "%" becomes "%2525" (it is
// decoded by the tokenizer and by the text readers). The empty word becomes
// two double quotes. No byte of the result can end the word or start another
// option.
sstring EncodeOutsideWordForConfig(const sstring& word);

#endif  // VENDRIX_CONFIG_CONFIG_ESCAPE_H_
