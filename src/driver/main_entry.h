// The program's entry: the start-up words, the working directory, the first
// thread context and the CGI environment; one invocation through
// RunProgram_E; the report of its error, the sweep of temporary files,
// cleanup and the exit status.
//
// Everything here runs on the process's first thread before any other thread
// exists; the process-wide values it sets are only read afterwards.
#ifndef VENDRIX_DRIVER_MAIN_ENTRY_H_
#define VENDRIX_DRIVER_MAIN_ENTRY_H_

struct ThreadStruct;

// The body of main: returns the exit status, 0 after a run that ended
// normally (the quiet "No error -- exit" included), 255 after an error.
int VendrixMain(int argc, char** argv);

// One invocation: initialises the top state, copies its options, names the
// profile "cmdlineconfig", checks the data directory, opens the run's output
// and runs StartRunning_E, or for the single word "-scheduler" the due
// scheduled actions. Failures go through ts.
void RunProgram_E(ThreadStruct& ts, int argc, char** argv);

#endif  // VENDRIX_DRIVER_MAIN_ENTRY_H_
