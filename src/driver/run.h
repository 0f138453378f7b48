// The request driver: one command line, CGI request or web request from its
// words to the end of its action. StartRunning_E configures the run (words,
// language module, directories, set-up steps), writes the "Version" and
// "pid" files, answers the requests that end with a page of their own,
// saves the configuration when asked, opens the task in the task log and
// hands over to the action (actions.h).
//
// The road is linear: at the first failing step its location is added to the
// error trace and the request ends; the top of the request reports it. A page
// step that answered the request ends it with the quiet "No error -- exit".
//
// Runs on the request's own thread with its own ConfigStruct, GlobalsStruct
// and ThreadStruct.
#ifndef VENDRIX_DRIVER_RUN_H_
#define VENDRIX_DRIVER_RUN_H_

struct ThreadStruct;

void StartRunning_E(ThreadStruct& ts);

#endif  // VENDRIX_DRIVER_RUN_H_
