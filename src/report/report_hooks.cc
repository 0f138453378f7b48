#include "report/report_hooks.h"

#include "runtime/thread_struct.h"

namespace {

ReportHooks installed;

}  // namespace

const ReportHooks& GetReportHooks() { return installed; }

void SetReportHooks(const ReportHooks& hooks) { installed = hooks; }

sstring ReportCGIVar(ThreadStruct& ts, const sstring& name) {
  if (!installed.getCGIVar) return sstring();
  return installed.getCGIVar(ts, name);
}

void RaiseMissingReportPart(ThreadStruct& ts, const char* part, const char* file,
                            unsigned long line) {
  RaisePlainError(ts, sstring(part) + " is not available in this build of the program.", file,
                  line);
}
