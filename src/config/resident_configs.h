// The profile state of one request and its end. A request of the built-in
// web server or a CGI run works on a ConfigStruct and GlobalsStruct of its
// own. Profiles are not kept resident between requests in this build
// (max_resident_configurations plays no part): UsingConfiguration_E only
// prepares the request's own state, and DoneUsingConfiguration releases it.
//
// Threads: each request's own thread, on its own state; no shared list.
#ifndef VENDRIX_CONFIG_RESIDENT_CONFIGS_H_
#define VENDRIX_CONFIG_RESIDENT_CONFIGS_H_

struct ThreadStruct;

// Before a request works on its profile: the directories are set up and the
// state is marked as in use. Failures go through ts.
void UsingConfiguration_E(ThreadStruct& ts);

// After a request: releases its database access and cleans up its state
// (through the services of config_hooks.h), then deletes the ThreadStruct,
// the GlobalsStruct and the ConfigStruct, in that order. ts is null
// afterwards. A failure of the release is reported on standard error; the
// state goes all the same.
void DoneUsingConfiguration(ThreadStruct*& ts);

#endif  // VENDRIX_CONFIG_RESIDENT_CONFIGS_H_
