// Configuration text: the tokenizer that splits every configuration text into
// words, and the two ways a text reaches it (a named file, or text already in
// memory). The words then go to Reconfigure_E (reconfigure.h), which gives
// them their meaning according to the text's ConfigurationType.
//
// Syntax of a word: blanks, tabs, CR and LF separate words; "#" outside quotes
// starts a comment to the end of the line; a single or double quote opens a
// quote that only the same quote character closes (the closing quote ends the
// word, and "" is an empty word); "&" and three characters whose leading
// digits give a non-zero number put that byte into the word (a ";" right
// after is dropped) and applies inside quotes too; finally a word holding "%"
// has every "%" followed by two hexadecimal digits decoded. There is no
// backslash escape.
//
// Threads: runs in the calling thread and uses only that thread's token
// buffer; no lock.
#ifndef VENDRIX_CONFIG_READ_CONFIG_FILE_H_
#define VENDRIX_CONFIG_READ_CONFIG_FILE_H_

#include "config/config_types.h"
#include "runtime/sstring.h"

struct ThreadStruct;

// Where a configuration text came from; decides what its words are and what
// they may set. Types 0 to 7 carry options, 8 and 9 name and value pairs, 10
// to 14 list entries.
enum ConfigurationType : int {
  kConfigInternal = 0,         // command strings the program builds
  kConfigCommandLine = 1,      // command-line words (includes, data directory)
  kConfigIncludedProfile = 2,  // profiles read by name
  kConfigLogFormat = 3,        // log-format descriptions (blocks only checked)
  kConfigProfileList = 4,      // profiles read while listing them
  kConfigCGI = 5,              // words of a web request (includes)
  kConfigBuiltInDefaults = 6,  // the built-in default profile and DefaultConfig
  kConfigCGIForm = 7,          // text made from a submitted form
  kConfigLanguageFile = 8,     // name and value pairs of a language section
  kConfigDatabaseInfo = 9,     // name and value pairs of a database info file
  kConfigSchedule = 10,        // schedule entries of nine words
  kConfigSearchEngines = 11,   // entries of three words
  kConfigSpiders = 12,         // entries of two words
  kConfigWorms = 13,           // entries of two words
  kConfigRewriteRules = 14,    // rewrite rules
};

// The initial size of a thread's token buffer; it doubles whenever fewer than
// 50 bytes remain free and never shrinks.
inline constexpr unsigned long kInitialTokenBufferSize = 50000;

// Splits text (up to its first NUL) into words. A quote still open at the end
// raises "{ERROR_UNTERMINATED_QUOTE}" (PARAM1 = sourceName, PARAM2 = the line on
// which the quote opened) and leaves words empty. For type 8 the language
// file trace is written.
void SplitConfigText_E(ThreadStruct& ts, const char* text, const char* sourceName,
                       ConfigurationType type, ConfigTokenList& words);

// Splits the text, then applies the words with Reconfigure_E. Nothing of a
// text with an unterminated quote is applied.
void ParseConfigText_E(ThreadStruct& ts, const char* text, const char* sourceName,
                       ConfigurationType type);

// Applies text held in memory under the given source name; an empty text does
// nothing at all (not even the start-of-text steps of the reader).
void ReadConfigString_E(ThreadStruct& ts, const sstring& text, const char* sourceName,
                        ConfigurationType type);

// Finds, reads and applies a configuration file. The name is %xx-decoded
// once; empty and "ccstartup" read nothing. A plain name (no "/", not the
// DefaultConfig path) is looked up in the data directory's "Configs", then in
// "Bookmarks" (and, for type 14, "RewriteRules"); a name with "/" is used as
// it stands, then tried in "Bookmarks". Errors: "{ERROR_CONFIG_FILE_IS_DIRECTORY}"
// (PARAM1 path), "{ERROR_LANGUAGE_MODULE_DOES_NOT_EXIST}" (type 8) or
// "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}" (PARAM1 the decoded name),
// "{ERROR_READ_FILE}" (PARAM1 path). A missing temporary profile (a path
// inside "TempConfigs") is answered by the expired-profile page hook
// (config_hooks.h), which ends the run quietly.
void ReadConfigFile_E(ThreadStruct& ts, const sstring& name, ConfigurationType type);

// The same for a name that has already been decoded exactly once and checked
// (a profile name from a request): it is not decoded again.
void ReadDecodedConfigFile_E(ThreadStruct& ts, const sstring& decodedName, ConfigurationType type);

// True when text and word have the same length and are equal after ASCII
// lower-casing.
bool EqualNocase(const sstring& text, const char* word);

#endif  // VENDRIX_CONFIG_READ_CONFIG_FILE_H_
