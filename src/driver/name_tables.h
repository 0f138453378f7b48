// Process-wide name tables: the keywords by which enumerations of the system
// are written in profile text, web forms and help pages, indexed by the
// enumeration's numeric code. A null entry names nothing; searches cover only
// the listed codes. Each table sits beside its enumeration, in the layer that
// owns it; this header gathers them (log_source_type, text_type,
// categoryshortnames, log_field_type_name, the filter tables; subview_type is
// in report/subview.h) and holds the rest. The tables are constant data;
// InitializeTrueGlobals sets the rest of the process-wide vocabulary once at
// start-up, before any other thread exists, and nothing changes afterwards,
// so every thread reads without a lock.
#ifndef VENDRIX_DRIVER_NAME_TABLES_H_
#define VENDRIX_DRIVER_NAME_TABLES_H_

#include <array>
#include <map>
#include <vector>

#include "config/config_types.h"
#include "filter/log_filter.h"
#include "logformat/log_field_info.h"
#include "logsource/log_source_info.h"
#include "runtime/sstring.h"
#include "text/statistics_fonts.h"

struct ThreadStruct;

// The code of keyword in a table of count entries; -1 when no listed entry
// equals it (exact comparison).
long FindNameTableCode(const char* const* table, long count, const char* keyword);

// Called once by main before the first ConfigStruct, GlobalsStruct and
// ThreadStruct: sets the interface image names (rightimage, downimage, checkimage,
// uncheckimage). Cannot fail.
void InitializeTrueGlobals();

#endif  // VENDRIX_DRIVER_NAME_TABLES_H_
