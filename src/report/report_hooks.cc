#include "report/report_hooks.h"

#include <mutex>

#include "database/itemnums.h"
#include "report/page_descriptor.h"
#include "runtime/config_struct.h"
#include "runtime/thread_struct.h"

namespace {
// The first item of the field's limit in the page of apparent_statistics_root;
// 0 while that page is not made.
unsigned long ApparentRootItem(ThreadStruct& ts, long field) {
  const PageDescriptor* root = ts.config->apparentRootPage.get();
  if (!root || !root->IsValid() || field >= root->FieldCount()) return 0;
  return root->GetFieldLimit(field)->GetSingleLimitItemNum_E();
}
}  // namespace

void InstallReportHooks() {
  static std::once_flag installed;
  std::call_once(installed, [] { SetApparentRootItemLookup(ApparentRootItem); });
}
