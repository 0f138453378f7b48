// The configuration self-check: every saved option must have been given a
// value by configuration text and read by the program before the action of a
// run starts. A value that fails either rule is an internal fault (an option
// without a default, or one nothing reads any more).
//
// Threads: the request's thread, on its configuration; reads only.
#ifndef VENDRIX_CONFIG_CHECK_CONFIG_ERROR_H_
#define VENDRIX_CONFIG_CHECK_CONFIG_ERROR_H_

struct ThreadStruct;

// Walks the registry in order, passing over options whose in-configuration
// flag is clear, options of the obsolete category and the options read and
// written by their own subsystems (lsu vi lfi crg lf lpf dfi pcsc gh ghbn sf
// f). The first value not set raises "{ERROR_CONFIG_VAR_NOT_SET}", the first
// set but never read "{ERROR_CONFIG_VAR_NOT_USED}"; PARAM1 is the option's long
// name. Changes nothing.
void CheckConfigErrors_E(ThreadStruct& ts);

#endif  // VENDRIX_CONFIG_CHECK_CONFIG_ERROR_H_
