#include "report/report_state.h"

#include "report/subview.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

ReportState::ReportState() = default;
ReportState::~ReportState() = default;

ReportState& Report(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  if (!g.reportState) g.reportState = std::make_shared<ReportState>();
  return *g.reportState;
}
