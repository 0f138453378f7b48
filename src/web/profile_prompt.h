// Saving the profile that the setup wizard or the save-as page built, under
// the name the user gave, and the small page that asks the user to pick one
// profile (to open, view or delete it).
//
// A name from a form becomes a file name: it is checked (length, brackets,
// dividers, the rules of ValidateProfileName_E) and an existing profile is
// never overwritten by a save under a new name.
//
// Threads: the request's own thread.
#ifndef VENDRIX_WEB_PROFILE_PROMPT_H_
#define VENDRIX_WEB_PROFILE_PROMPT_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// Checks a new profile name, in this order: 250 bytes or more
// ("{ERROR_CONFIG_NAME_TOO_LONG}", PARAM1 "249"), "[" or "]"
// ("{ERROR_CONFIG_NAME_CONTAINS_BRACKETS}"), "/"
// ("{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}", PARAM1 "/"), the path rules of
// ValidateProfileName_E, and a profile of that name in "Configs" (an error
// naming it).
void CheckNewProfileName_E(ThreadStruct& ts, const sstring& name);

// Points the profile's database information at its database directory
// (database_directory after the directory set-up), for an erase.
void UseProfileDatabaseDirectory(ThreadStruct& ts);

// Deletes the profile NAME of "Configs" and its database (the erase is
// guarded as every database erase is). The name is checked first (no
// divider, no ".."); a removal that fails is an error naming the file.
void DeleteProfileAndDatabase_E(ThreadStruct& ts, const sstring& name);

// Saves the profile of config_name: checks the name, writes the profile and a
// working copy, erases a database left in its default place, records the
// creation as its last operation; then either sets the action
// "create_database" (quick start) and returns, or shows the profile page
// (which ends the request).
void HandleSaveClick_E(ThreadStruct& ts);

// The profile chooser: a list of profiles and a button named buttonName.
// Unless viewerMode, only the administrator gets it (others get the login
// page). title and buttonText are templates. Ends the request quietly.
void GenerateConfigNamePromptPage_E(ThreadStruct& ts, const char* buttonName, const char* title,
                                    const char* buttonText, bool viewerMode);

#endif  // VENDRIX_WEB_PROFILE_PROMPT_H_
