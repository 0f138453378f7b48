// The built-in English texts of the language module: the files of the source
// folder data/lang, compiled into the program as they stand (a generated
// source holds their bytes). One file per section; the language module writes
// a section's file into the data directory when it is missing there.
// Read-only; any thread.
#ifndef VENDRIX_TEXT_BUILT_IN_LANGUAGE_H_
#define VENDRIX_TEXT_BUILT_IN_LANGUAGE_H_

#include <string_view>

struct BuiltInLanguageFile {
  const char* name;  // file name in data/lang
  const char* text;  // NUL-terminated
  unsigned long length;
};

// Every file of data/lang in name order (kBuiltInLanguageFileCount entries).
extern const BuiltInLanguageFile kBuiltInLanguageFiles[];
extern const unsigned long kBuiltInLanguageFileCount;

// The built-in text of a section, by its file part ("Stats", "Messages", ...):
// the files whose name, without extension and without a "-v" version suffix,
// is the file part or "English-" and the file part (letter case ignored),
// joined in name order. Empty when the program carries none.
std::string_view BuiltInLanguageSection(const char* filePart);

#endif  // VENDRIX_TEXT_BUILT_IN_LANGUAGE_H_
