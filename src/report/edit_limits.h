// The filters of the configuration's page descriptor written back into the
// option filters, as the filter editors and the statistics pages need after
// they change the page descriptor.
//
// The request's thread.
#ifndef VENDRIX_REPORT_EDIT_LIMITS_H_
#define VENDRIX_REPORT_EDIT_LIMITS_H_

struct ThreadStruct;

// Sets the option filters to the canonical text of ConfigStruct::filtersPage
// (as one encoded value, so no character of a pattern can end it). The typed
// copy ConfigStruct::filters is left to the caller.
void AddFiltersBackIntoConfig_E(ThreadStruct& ts);

#endif  // VENDRIX_REPORT_EDIT_LIMITS_H_
