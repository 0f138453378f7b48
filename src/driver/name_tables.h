// Process-wide name tables: the keywords by which enumerations of the system
// are written in profile text, web forms and help pages, indexed by the
// enumeration's numeric code. A null entry names nothing; searches cover only
// the listed codes. The tables are constant data; InitializeTrueGlobals sets
// the rest of the process-wide vocabulary once at start-up, before any other
// thread exists, and nothing changes afterwards, so every thread reads without
// a lock.
#ifndef VENDRIX_DRIVER_NAME_TABLES_H_
#define VENDRIX_DRIVER_NAME_TABLES_H_

#include <array>
#include <map>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

// The kind of a configured log source (codes 0 to 3).
extern const char* const log_source_type[4];
// The kinds of report subviews are subview_type of report/subview.h.
// The kinds of text on a statistics page, each with a font of its own (0 to
// 24).
extern const char* const text_type[25];
// The form of a log filter (1 to 3).
extern const char* const filter_type_name[4];
// The operator of a filter condition (0, 2 to 15).
extern const char* const filter_op_name[16];
// The kind of one side of a filter condition (101 to 108; codes below 101
// stand for a log field by its number).
extern const std::array<const char*, 109> filter_expression_type_name;
// The statement a filter executes (1 to 31).
extern const char* const filter_statement_name[32];
// The type of a log field (1 to 13).
extern const char* const log_field_type_name[14];
// The short name of each option category (1 to 25, ConfigCategory).
extern const char* const categoryshortnames[26];

// The code of keyword in a table of count entries; -1 when no listed entry
// equals it (exact comparison).
long FindNameTableCode(const char* const* table, long count, const char* keyword);

// Called once by main before the first ConfigStruct, GlobalsStruct and
// ThreadStruct: sets the interface image names (rightimage, downimage, checkimage,
// uncheckimage). Cannot fail.
void InitializeTrueGlobals();

#endif  // VENDRIX_DRIVER_NAME_TABLES_H_
