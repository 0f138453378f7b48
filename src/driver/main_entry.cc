#include "driver/main_entry.h"

#include <iostream>

#include "config/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/process_values.h"
#include "runtime/smalloc.h"
#include "runtime/thread_struct.h"

// Provisional start-up: makes the top context and reports that no action is
// available yet. The program driver replaces this.
int VendrixMain(int argc, char** argv) {
  InstallOutOfMemoryHandler();
  executableName = argc > 0 ? argv[0] : "vendrix";
  ConfigStruct* config = new ConfigStruct();
  GlobalsStruct* globals = new GlobalsStruct(config);
  ThreadStruct* ts = new ThreadStruct(*globals, *config);
  AllocateEmergencyReserve(*ts);
  int status = 0;
  if (argc > 1) {
    OutputMessage(*ts, kOutputErrors,
                  "No actions are available in this build yet.\n");
    status = 255;
  }
  FreeEmergencyReserve(*ts);
  delete ts;
  delete globals;
  delete config;
  return status;
}
