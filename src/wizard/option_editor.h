// The option editor pages: the administrator's preferences (the global
// options), the default configuration and the options of one profile. A row
// of category tabs; the options of the active category below them as form
// rows, with the editors of the configured lists and the cross-reference
// matrix on their tabs. Every post of the page (a tab, the back button)
// saves what the page edits: "DefaultConfig" of the data directory for the
// first two, "Configs/" + the profile name for the third. The preferences
// page also offers the change of the administrator password.
//
// Threads: the request's own.
#ifndef VENDRIX_WIZARD_OPTION_EDITOR_H_
#define VENDRIX_WIZARD_OPTION_EDITOR_H_

#include "config/config_types.h"
#include "runtime/sstring.h"

class PageDescriptor;
struct ThreadStruct;

// Saves the configuration and writes the page of the mode (at most one flag
// set), ending the request quietly; the back button to the main menu shows
// the menu instead.
void GenerateConfigOptionsPage_E(ThreadStruct& ts, bool preferences, bool defaultConfig);
// The tab row of the mode.
void GenerateCategoryTabs_E(ThreadStruct& ts, bool preferences, bool defaultConfig);
// The text of "{CATEGORY_NAME_SHORT_" (or "{CATEGORY_NAME_") + category + "}".
sstring GetCategoryName(ThreadStruct& ts, const char* category, bool shortForm);
// Whether the mode shows the category's tab.
bool CategoryShown(int category, bool preferences, bool defaultConfig);
// All rows of one category, with the list editors of its tab.
void GenerateCategoryAnnotationTable_E(ThreadStruct& ts, const PageDescriptor& page,
                                       ConfigCategory category);
// The rows of one option.
void AddCommandAnnotation_E(ThreadStruct& ts, const PageDescriptor& page, ConfigCommand* command);

#endif  // VENDRIX_WIZARD_OPTION_EDITOR_H_
