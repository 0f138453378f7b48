// Initialisation of a profile state: the option registry of a new
// GlobalsStruct's configuration, its built-in defaults and the installation's
// global default configuration file.
//
// Called by the start-up of every run, by the periodic thread for its own
// state and (later) by the web server for each request; each call works on
// the caller's own state.
#ifndef VENDRIX_DRIVER_INIT_H_
#define VENDRIX_DRIVER_INIT_H_

struct ThreadStruct;

// Once per GlobalsStruct: registers every option in ts's ConfigStruct,
// applies the built-in default profile and then the data directory's
// "DefaultConfig" (made when missing), and marks the state initialised. A
// second call on the same state is "{ERROR_INTERNAL_MISC}". Stops at the
// first failure, leaving the state uninitialised.
void Init_E(ThreadStruct& ts);

// Nothing to prepare beyond what the constructors do; cannot fail.
void InitializeGlobals_E(ThreadStruct& ts);

#endif  // VENDRIX_DRIVER_INIT_H_
