#include "config/resident_configs.h"

#include <iostream>

#include "config/config_hooks.h"
#include "runtime/config_struct.h"
#include "config/post_config_setup.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

void UsingConfiguration_E(ThreadStruct& ts) {
  PostConfigSetupDirectories_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ts.globals->SetActivelyInUse(true);
}

void DoneUsingConfiguration(ThreadStruct*& ts) {
  if (!ts) return;
  GlobalsStruct* globals = ts->globals;
  ConfigStruct* config = ts->config;
  const ConfigServices& services = GetConfigServices();
  if (services.releaseDatabaseAccess_E) {
    services.releaseDatabaseAccess_E(*ts);
    if (ts->errorFlag) {
      RegisterError(*ts);
      std::cerr << ts->errorMessage << "\n";
      ResetErrorStream(*ts);
    }
  }
  globals->SetActivelyInUse(false);
  delete ts;
  ts = nullptr;
  if (services.cleanupProfileState) services.cleanupProfileState(*globals);
  delete globals;
  delete config;
}
