#include "runtime/globals_struct.h"

#include <algorithm>
#include <iostream>

#include "runtime/process_values.h"
#include "runtime/thread_struct.h"

std::vector<GlobalsStruct*> activeGSs;


GlobalsStruct::GlobalsStruct(ConfigStruct* cfg)
    : config(cfg), runOutputStream(&std::cout), currentOutputStream(&std::cout) {
  current_time.store(CurrentSystemTime());
  programName = executableName;
  activeGSsLock.LockWithoutContext();
  activeGSs.push_back(this);
  activeGSsLock.UnlockWithoutContext();
}

GlobalsStruct::~GlobalsStruct() {
  activeGSsLock.LockWithoutContext();
  auto it = std::find(activeGSs.begin(), activeGSs.end(), this);
  if (it != activeGSs.end()) activeGSs.erase(it);
  activeGSsLock.UnlockWithoutContext();
  if (runOutputStream && runOutputStream != &std::cout) delete runOutputStream;
}
