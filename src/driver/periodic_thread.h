// The periodic thread of the web server's serving process: about once a
// second it runs DoPeriodicTasks_E with the termination checks and the
// scheduler's examination of the current minute (scheduler.h), on a
// ConfigStruct, GlobalsStruct and ThreadStruct of its own. It runs until the
// process ends; every error of a cycle is reported and cleared.
#ifndef VENDRIX_DRIVER_PERIODIC_THREAD_H_
#define VENDRIX_DRIVER_PERIODIC_THREAD_H_

struct ThreadStruct;

// Starts the periodic thread once per state of ts (later calls, and calls
// while multithreading is off, do nothing). The thread's own context passes
// Init_E and the copy of its options first; a failure there, or of the
// thread's creation, is raised in ts and no thread runs.
void CreatePeriodicThread_E(ThreadStruct& ts);

// The thread body; arg is the thread's own ThreadStruct. Never returns.
void PeriodicThreadMain(void* arg);

#endif  // VENDRIX_DRIVER_PERIODIC_THREAD_H_
