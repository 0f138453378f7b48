// The option registry of a configuration: its construction from the option
// tables (ConfigInit and the group functions), lookups by exact long name and
// shortcut, and the typed getters and setters by long name.
//
// Lookups walk the registry from the start and take the first match, so
// registration order decides between options that answer to the same word
// (the shortcut "lfi" belongs to log_field_info and log_field_index; the
// first wins). The lookups answer from an index of the registry
// (ConfigStruct::optionIndex), which they keep up with appended options; code
// that reads an option on a hot road still reads the typed copy in
// ConfigStruct instead (CopyConfigToGlobals_E).
//
// Threads: no lock; the registry is built and changed by the thread of its
// request (see config_struct.h).
#ifndef VENDRIX_CONFIG_OPTION_REGISTRY_H_
#define VENDRIX_CONFIG_OPTION_REGISTRY_H_

#include "config/config_types.h"

struct ThreadStruct;

// Empties the registry of ts's ConfigStruct and registers every built-in
// option by calling the group functions below in their order. Registration
// has no failure of its own.
void ConfigInit(ThreadStruct& ts);

// Appends the option to the registry, which takes ownership.
void AddConfigCommand(ThreadStruct& ts, ConfigCommand* command);

// The group functions, in the order ConfigInit calls them. Format and
// Structure register nothing. LogSourceGlobal registers the password of
// anonymous FTP log sources, last, so that every other option keeps its
// position.
void ConfigInitGlobal(ThreadStruct& ts);
void ConfigInitFormat(ThreadStruct& ts);
void ConfigInitFilter(ThreadStruct& ts);
void ConfigInitLocation(ThreadStruct& ts);
void ConfigInitLog(ThreadStruct& ts);
void ConfigInitMisc(ThreadStruct& ts);
void ConfigInitOutput(ThreadStruct& ts);
void ConfigInitStructure(ThreadStruct& ts);
void ConfigInitGraph(ThreadStruct& ts);
void ConfigInitGraph2(ThreadStruct& ts);
void ConfigInitTable(ThreadStruct& ts);
void ConfigInitHeader(ThreadStruct& ts);
void ConfigInitDatabase(ThreadStruct& ts);
void ConfigInitAnnotations(ThreadStruct& ts);
void ConfigInitNetwork(ThreadStruct& ts);
void ConfigInitSecurity(ThreadStruct& ts);
void ConfigInitServerSideInclude(ThreadStruct& ts);
void ConfigInitOptimization(ThreadStruct& ts);
void ConfigInitLogSourceGlobal(ThreadStruct& ts);

// Gives every registered built-in option the value of its table default, as
// the built-in default profile does, and appends one pie_chart_slice_color
// option for each default slice. Options the default profile leaves out keep
// their initial values. Errors (none with the built-in tables) go through ts.
void ApplyBuiltInDefaults_E(ThreadStruct& ts);

// The first option whose long name (FindCommandFromName_E) or shortcut
// (FindCommandFromShortcut_E) equals the text exactly, byte for byte. None is an internal error ("{ERROR_INTERNAL_MISC}") and
// gives null: callers name only registered options.
ConfigCommand* FindCommandFromName_E(ThreadStruct& ts, const char* longName);
ConfigCommand* FindCommandFromShortcut_E(ThreadStruct& ts, const char* shortcut);
// Whether some option's long name equals the text exactly; never an error.
bool CommandExists_E(ThreadStruct& ts, const char* longName);
// The first option a profile word names, or null: the word, without one
// leading '-' and folded to lower case, equals the option's long name or its
// shortcut, or is "log_filter" for the option of shortcut "lf"
// (ConfigCommand::NameMatches).
ConfigCommand* FindCommandFromWord(ThreadStruct& ts, const sstring& word);

// Typed getters by exact long name and argument index (from 0). Each marks
// the argument used. An unknown name, an index past the option's arguments or
// an argument of another kind is an internal error and gives false, 0, 0.0 or
// the empty text.
bool GetBoolConfigVar_E(ThreadStruct& ts, const char* longName, long index);
long GetLongConfigVar_E(ThreadStruct& ts, const char* longName, long index);
double GetDoubleConfigVar_E(ThreadStruct& ts, const char* longName, long index);
long GetPermissionsConfigVar_E(ThreadStruct& ts, const char* longName, long index);
// The option's own text (ConfigString or ConfigPathname), valid until the
// value changes.
const char* GetStringConfigVar_E(ThreadStruct& ts, const char* longName, long index);

// Typed setters. Each marks the argument set and clears copiedToGlobals.
// SetStringConfigVar_E stores the text unchanged (no escape decoding).
// SetLongConfigVar_E refuses a value outside the argument's bounds with
// "{ERROR_GREATER_THAN_MAX}" or "{ERROR_LESS_THAN_MIN}" (PARAM1 the argument
// number index + 1, PARAM2 the option's label, PARAM3 the value, PARAM4 the
// bound) and changes nothing. Lookup failures are internal errors, as above.
void SetStringConfigVar_E(ThreadStruct& ts, const char* longName, long index, const char* text);
void SetBoolConfigVar_E(ThreadStruct& ts, const char* longName, long index, bool value);
void SetLongConfigVar_E(ThreadStruct& ts, const char* longName, long index, long value);

// Sets one argument from a value text exactly as configuration text would
// give it (its kind's reader: bounds, kind check, %xx decoding of texts). A
// refused value raises the reader's error (GFCError with the argument number
// index + 1 and source, or a bound error) and changes nothing.
void SetConfigVarFromText_E(ThreadStruct& ts, const char* longName, long index,
                            const sstring& text, const char* source);

#endif  // VENDRIX_CONFIG_OPTION_REGISTRY_H_
