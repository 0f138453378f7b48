// The built-in default profile: the configuration text that gives every
// option its starting value. It is generated once from the option tables
// (option_tables.h) and applied as ConfigurationType 6, so that the global
// options are accepted.
//
// The text is built on first use and then only read; any thread.
#ifndef VENDRIX_CONFIG_CONFIG_DEFAULTS_H_
#define VENDRIX_CONFIG_CONFIG_DEFAULTS_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// The built-in default profile text: per option group one line per option
// that has a default (its long name, a blank, each value followed by a
// blank), an empty line between groups; the pie chart slice colours 1 to 20
// as one pie_chart_slice_color line each; the view and cross-reference blocks
// as empty blocks; the log field, database field and filter blocks as comment
// lines; and the obsolete "help f", which the reader skips.
const sstring& BuiltInDefaultProfileText();

// Applies the built-in default profile to the registry of ts's configuration
// (source "(default config)"). Called once per process state right after
// ConfigInit. Failures go through ts.
void ConfigDefaults_E(ThreadStruct& ts);

#endif  // VENDRIX_CONFIG_CONFIG_DEFAULTS_H_
