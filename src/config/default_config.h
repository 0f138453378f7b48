// The global default configuration file "DefaultConfig" of the data
// directory: the installation's settings, applied right after the built-in
// default profile. Found, moved from its older name, converted from an older
// preferences file, created when missing, and read.
//
// Threads: the request's thread; the file name and data directory are
// process values with their own locks.
#ifndef VENDRIX_CONFIG_DEFAULT_CONFIG_H_
#define VENDRIX_CONFIG_DEFAULT_CONFIG_H_

struct ThreadStruct;

// Makes sure the data directory exists (the wizard's check when registered,
// else the directory is made) and sets the DefaultConfig name; marks the
// process state; moves "VendrixDefaultConfig" to "DefaultConfig" when only the
// old name exists; reads DefaultConfig as ConfigurationType 6, or converts
// "VendrixPrefs"/"ccsecurity", or writes a new DefaultConfig from the current
// options. Then empties configuration_mode, interview and interview_page and
// copies statistics_server_directory and statistics_server_url into the
// configuration's default pair. Failures go through ts.
void ReadDefaultConfig_E(ThreadStruct& ts);

// Writes the current configuration as the global file path, atomically with
// the mode default_configuration_file_permissions. Returns 1 when nothing was
// written because path is empty or its directory cannot take a new file,
// else 0 (also after a failure, which is in ts).
int WriteDefaultConfig_E(ThreadStruct& ts, const char* path);

// The minimal data directory check used when the setup wizard has registered
// none: makes the data directory (log_analysis_info_directory_permissions)
// when it is missing and sets the DefaultConfig name to it + "DefaultConfig".
void MakeInfoDirectory_E(ThreadStruct& ts, bool interactive);

#endif  // VENDRIX_CONFIG_DEFAULT_CONFIG_H_
