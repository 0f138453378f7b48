// The walk of one filter list over a log entry (WalkLogFilters_E). Jumps
// may go back, so the walk is bounded: more than kFilterJumpsPerFilter jumps
// per filter of the list is a loop, and the entry is rejected and counted,
// as is one whose filter-number sides nested too deep. A jump past the last
// filter ends the walk as at the end of the list; a jump below the first one
// (an uncompiled list) or to the jumping filter itself is an error. An
// untraced walk applies the filters' direct forms where they have one.
#include <string>
#include <vector>

#include "filter/log_filter.h"
#include "filter/log_filter_list.h"
#include "logformat/log_entry.h"
#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

int WalkLogFilters_E(ThreadStruct& ts, LogEntry& entry, bool parsing) {
  std::vector<LogFilter*>& list = LogFilterList(ts, parsing);
  long count = static_cast<long>(list.size());
  long jumpsLeft = kFilterJumpsPerFilter * (count > 0 ? count : 1);
  long i = 0;
  ClearFilterNestingCapReached();
  // A traced walk goes through the interpreter, which writes the trace.
  const bool direct = OutputStreamWithVerbose(ts, kOutputFiltering) == nullptr;
  while (i < count) {
    LogFilter* filter = list[static_cast<size_t>(i)];
    if (!filter) {
      i++;
      continue;
    }
    LogFilterResult r;
    bool nestedTooDeep = false;
    if (direct && filter->HasDirectForm()) {
      // The direct form applies no filter-number side, so the nesting bound
      // stays untouched. A run of ends_with filters is answered at once; i
      // becomes the filter of the run that decided.
      r = filter->InEndsWithRun() ? filter->DoEndsWithRun_E(ts, entry, list, i)
                                  : filter->DoDirect_E(ts, entry);
    } else {
      r = filter->DoFilter_E(ts, entry, i);
      nestedTooDeep = ClearFilterNestingCapReached();
    }
    entry.filterResult = r;
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return kFilterReject;
    }
    if (nestedTooDeep) {
      entry.filterResult = kFilterReject;
      ts.globals->filterNestingRejections++;
      return kFilterReject;
    }
    if (r == kFilterAcceptHit || r == kFilterAcceptPageView || r == kFilterReject) return r;
    if (r == kFilterGoOn) {
      i++;
      continue;
    }
    // A jump past the last filter ends the walk as at the end of the list.
    if (r >= count) break;
    if (r < 0) {
      Raise_E(ts, "{ERROR_FILTER_GOTO_TARGET}",
              {std::to_string(i + 1), std::to_string(static_cast<long>(r) + 1)}, __FILE__,
              __LINE__);
      return kFilterReject;
    }
    if (r == i) {
      Raise_E(ts, "{ERROR_FILTER_GOTO_SELF}", {std::to_string(i + 1)}, __FILE__, __LINE__);
      return kFilterReject;
    }
    if (--jumpsLeft < 0) {
      entry.filterResult = kFilterReject;
      ts.globals->filterJumpLoopRejections++;
      if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
        SetLanguageModuleLocalVariable_E(ts, "PARAM1", std::to_string(i + 1));
        SetLanguageModuleLocalVariable_E(ts, "PARAM2",
                                         std::to_string(kFilterJumpsPerFilter * count));
        OutputTemplateMessage(ts, kOutputFiltering, "{MSG_REJECT_FILTER_JUMP_LOOP}");
        if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      }
      return kFilterReject;
    }
    i = r;
  }
  if (parsing && ts.config->parse_only_with_filters) return kFilterReject;
  if (direct) return kFilterAcceptPageView;  // no trace to write
  OutputTemplateMessage(ts, kOutputFiltering, "{MSG_ACCEPTING_FILTER_DEFAULT}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return kFilterAcceptPageView;
}
