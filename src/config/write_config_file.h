// Writing a configuration back as configuration text: one option
// (ConfigCommand::AsConfigString_E, config_types.h), the whole configuration as
// a profile text with or without explanatory comments, and saving it as a
// profile file, replaced atomically.
//
// Every value is written so that reading the text back gives the same value
// (config_escape.h), and a profile read and written again is the same file.
//
// Threads: runs in the calling thread on its request's configuration; reads
// the registry and never changes it. No lock.
#ifndef VENDRIX_CONFIG_WRITE_CONFIG_FILE_H_
#define VENDRIX_CONFIG_WRITE_CONFIG_FILE_H_

#include <sys/types.h>

#include "runtime/sstring.h"

struct ThreadStruct;

// The whole configuration as text. Categories 1 to 24 in order (1 to 3 only
// for the global file, never 25); within a category the options in
// registration order whose in-configuration flag is set, except:
// write_to_config_file, read_from_config_file,
// log_format_autodetect_regular_expression, web_server, get_hits and
// command_line_password never; the other command-line options than
// configuration_mode, filters and session_information_filters only in the
// global file; view_info and database_field_info not in the global file;
// active_category only in a temporary profile; filters only in a temporary
// profile or a bookmark. withComments writes the header, the category
// headings and per option its description and format line, options in long
// form; otherwise one short-form line per option. On failure text is
// unchanged and the error is in ts (an undefined option description is
// "{ERROR_UNDEFINED_VARIABLE}").
void GetTotalConfigString_E(ThreadStruct& ts, bool withComments, bool globalFile, bool temporary,
                            bool bookmark, sstring& text);

// Saves the configuration under name (decoded once): a temporary profile
// (name holds "TempConfigs") without comments, the DefaultConfig file with the
// global options, a bookmark (name holds "Bookmarks") or a profile, with
// comments. In CGI mode a plain name goes to the data directory's "Configs"
// (made when missing). The file is replaced atomically with the mode
// default_configuration_file_permissions (DefaultConfig) or
// configuration_file_permissions. Errors: "{ERROR_CONFIG_NAME_ENDS_IN_SPACE}",
// "{ERROR_CREATE_FILE}" (PARAM1 the path; silent for the path "preconfig"),
// and the write errors of the atomic write. On every failure an
// existing file is left as it was.
void WriteConfigFile_E(ThreadStruct& ts, const sstring& name);

// Replaces path by text atomically (WriteFileAtomically_E of
// file_utilities.h): the old file is untouched unless the new one is
// complete; every failure is an error naming the file.
void WriteConfigTextAtomically_E(ThreadStruct& ts, const sstring& path, const sstring& text,
                                 mode_t mode);

#endif  // VENDRIX_CONFIG_WRITE_CONFIG_FILE_H_
