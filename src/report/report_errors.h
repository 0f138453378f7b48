// The error convention of the report pages: after every call that can fail,
// CATCH_AND_RETURN() (or CATCH_AND_RETURN(value) in a function with a result)
// records the caller's location in the trace and returns when the thread
// context holds an error. The context must be named ts.
#ifndef VENDRIX_REPORT_REPORT_ERRORS_H_
#define VENDRIX_REPORT_REPORT_ERRORS_H_

#include "runtime/thread_struct.h"

#define CATCH_AND_RETURN(...)                            \
  if (ts.errorFlag) {                                    \
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); \
    return __VA_ARGS__;                                  \
  }

#endif  // VENDRIX_REPORT_REPORT_ERRORS_H_
