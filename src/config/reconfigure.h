// Giving the words of a configuration text their meaning: the directives
// ("$if NAME == VALUE" ... "$endif", "$notsupported NAME"), options (one at a
// time, through the option registry), includes of profiles from command-line
// and request words, and the entries of name/value and list texts.
//
// What a text may set depends on its ConfigurationType:
// - global options (categories 1 to 3) only from internal text, the command
//   line and the built-in defaults; in any other text they are dropped
//   without a message (unless the waiver hook of config_hooks.h allows them);
// - CGI-protected options are refused in request words (type 5) and form text
//   (type 7) unless the user is the administrator; options that name a
//   command or a path are refused in request words even for the
//   administrator. Structured options are checked alike.
//
// A text changes the configuration option by option; a failure stops the
// reading at the failing word and leaves the words before it applied.
//
// Threads: runs in the calling thread on that thread's configuration; no
// lock.
#ifndef VENDRIX_CONFIG_RECONFIGURE_H_
#define VENDRIX_CONFIG_RECONFIGURE_H_

#include "config/config_types.h"
#include "config/read_config_file.h"
#include "runtime/sstring.h"

struct ThreadStruct;

// Interprets the words of one text (see above). Clears the configuration's
// old-profile flag and the request's set of not-supported names first; when a
// structured reader met an older block layout, converts the profile at the
// end. Messages: "{ERROR_UNTERMINATED_IF}", "{ERROR_ILLEGAL_IF_OPERATOR}"
// (PARAM1 operator), the plain "Unknown variable "NAME" in $if construct",
// "{ERROR_EXPECTED_LANG_MOD_VALUE}" (PARAM1 name),
// "{ERROR_EXPECTED_SCHEDULE_FILE_END}", "{ERROR_MISSING_SEARCH_ENGINE_REGEXP}",
// "{ERROR_MISSING_SPIDER_SUBSTRING}", "{ERROR_MISSING_WORM_SUBSTRING}" (PARAM1
// the entry's name), the plain "Unexpected end of configuration" (an include
// word at the end), and the errors of the option reader below.
void Reconfigure_E(ThreadStruct& ts, const ConfigTokenList& words, const char* sourceName,
                   ConfigurationType type);

// Applies the option named by the word at position (types 0 to 7) and leaves
// position on the last word the option used. Unknown names are looked up in
// the table of obsolete options, which skips or converts them; a name found
// nowhere raises "{ERROR_UNKNOWN_CONFIG_COMMAND}" (PARAM1 the word as written,
// PARAM2 the source). A refused protected option raises "{ERROR_CGI_PROTECTED}"
// (PARAM1 long name, PARAM2 source). A failed value leaves the option as it
// was.
void GetCommandFromConfig_E(ThreadStruct& ts, ConfigTokenIterator& position,
                            const char* sourceName, ConfigTokenIterator end,
                            ConfigurationType type);

// The longest profile name accepted from outside the program.
inline constexpr unsigned long kMaxProfileNameLength = 249;

// Checks a profile name that came from outside the program, after it has been
// decoded exactly once: no "/", "\" or "..", no quote, no control byte, not
// beginning with ".", not empty, at most kMaxProfileNameLength bytes. Errors:
// "{ERROR_DIR_DIVIDER_IN_CGI}" (a divider or ".."), "{ERROR_NO_CONFIG_NAME}",
// "{ERROR_CONFIG_NAME_TOO_LONG}" (PARAM1 the limit) and
// "{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}" (PARAM1 the refused character).
// Callers use the checked name as it stands and never decode it again.
void ValidateProfileName_E(ThreadStruct& ts, const sstring& name);

// Reads a profile that a request names (already decoded once): checks the
// name, reads the file, sets read_from_config_file and records the profile
// with the viewer password it holds as stored in
// GlobalsStruct::requestProfiles, for authentication. The one path it takes
// is a temporary profile that the server wrote for this request's client
// (data directory "TempConfigs/" time/client/token/name); it is recorded
// under the profile name it holds, whose check it passed when it was written.
void ReadRequestProfile_E(ThreadStruct& ts, const sstring& decodedName);

// The profile-name check of request words: the same as ValidateProfileName_E,
// except that the request's own temporary profiles pass.
void VerifySecureConfigPathname_E(ThreadStruct& ts, const sstring& name);

#endif  // VENDRIX_CONFIG_RECONFIGURE_H_
