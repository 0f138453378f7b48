#include "driver/init.h"

#include "config/config_defaults.h"
#include "config/default_config.h"
#include "config/option_registry.h"
#include "driver/subsystem_hooks.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

void InitializeGlobals_E(ThreadStruct&) {}

void Init_E(ThreadStruct& ts) {
  if (ts.globals->initialized) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  InitializeGlobals_E(ts);
  InstallSubsystemHooks();
  ConfigInit(ts);
  ConfigDefaults_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ReadDefaultConfig_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ts.globals->initialized = true;
}
