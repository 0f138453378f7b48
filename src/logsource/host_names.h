// Host names and IP numbers: testing whether a text is a dotted IP number,
// resolving a host name, completing a name with the system's domain, and the
// local machine's name and IP number.
//
// Results given as plain text live in the calling thread's temporary string
// pool until its next reset. None of these operations raises an error of its
// own: an unresolvable name gives the name itself. They use the reentrant
// resolver calls, so any thread may call them.
#ifndef VENDRIX_LOGSOURCE_HOST_NAMES_H_
#define VENDRIX_LOGSOURCE_HOST_NAMES_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// The one-time network start-up (nothing to do on this platform) and its
// end-of-run counterpart.
void EnsureNetworkingInitialized_E(ThreadStruct& ts);
void CleanupNetworking();

// True when every character is a digit or "." (the empty text included);
// neither the count of dots nor the range of the numbers is checked.
bool IsIPNumber(const char* text);

// The name's first IPv4 address in dotted form; a dotted number is returned
// unchanged, an unresolvable name as itself.
const char* GetIPNumberFromHostname_E(ThreadStruct& ts, const char* hostname);

// A name without "." is completed with the system's domain name, and when it
// still has no "." it becomes its IP number (or stays as it is). A trailing
// dot after ".com", ".org", ".net", ".edu", ".mil" or ".gov" is removed.
// A dotted number is returned unchanged.
const char* GetFullyQualifiedHostname_E(ThreadStruct& ts, const char* name);
// The same with a given domain name instead of the system's ("(none)" and
// the empty text mean none).
const char* CompleteHostname_E(ThreadStruct& ts, const char* name, const char* domainName);

// The name, or its IP number when it holds "/" or ":" or has no ".".
sstring GetSafeHostname_E(ThreadStruct& ts, const char* name);

// The local host name, or "(unresolvable)".
const char* GetLocalHostname_E(ThreadStruct& ts);
// The local host's first IPv4 address; "127.0.0.1" when the name does not
// resolve or resolves to the loopback address.
const char* GetLocalIPNumber_E(ThreadStruct& ts);

#endif  // VENDRIX_LOGSOURCE_HOST_NAMES_H_
