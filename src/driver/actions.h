// The action of a run: the end of the request driver's road. Runs the action
// named by configuration_mode with the database directory and the database
// write lock it needs, answers the queries of the empty action, and closes
// the task in the task log.
//
// Actions that write a database ("create_database", "update_database",
// "expire_database", or a run that must build its database) make the
// database directory and take the lock file "writeLock" in it first, so only
// one process or thread writes a database at a time; the lock stays with the
// thread context until it is destroyed.
#ifndef VENDRIX_DRIVER_ACTIONS_H_
#define VENDRIX_DRIVER_ACTIONS_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// Continues StartRunning_E after the BEGIN_TASK line.
void RunAction_E(ThreadStruct& ts);

// Whether action (a normalised action name) writes the database.
bool IsWritingAction(const sstring& action);

#endif  // VENDRIX_DRIVER_ACTIONS_H_
