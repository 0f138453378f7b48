// Small set-up steps run after a configuration has been read: trailing "/"
// on the data directory and on the statistics server directory and URL,
// reading a whole file into a text, and two steps of the set-up sequence that
// have nothing to do.
//
// Threads: the request's thread; no lock.
#ifndef VENDRIX_CONFIG_POST_CONFIG_H_
#define VENDRIX_CONFIG_POST_CONFIG_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// Appends "/" to the data directory and to the configuration's statistics
// server directory and URL (the pair set from DefaultConfig) when they are
// not empty and do not end in "/". Reports nothing.
void BuildServerDirectories_E(ThreadStruct& ts);

// Appends the whole file to text (which is not cleared). "{ERROR_FILE_IS_DIRECTORY}"
// or "{ERROR_READ_FILE}" (PARAM1 path) leave text unchanged.
void ReadStringFromFile_E(ThreadStruct& ts, sstring& text, const sstring& path);

// Steps of the set-up sequence that do nothing and cannot fail.
void VerifyDatabaseFieldInfo_E(ThreadStruct& ts);
void AddLogFieldInfoBackToConfig_E(ThreadStruct& ts);

#endif  // VENDRIX_CONFIG_POST_CONFIG_H_
