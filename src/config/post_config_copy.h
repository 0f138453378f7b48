// The copy of option values into the typed members of ConfigStruct, so that
// the rest of the program reads plain members instead of searching the option
// registry.
#ifndef VENDRIX_CONFIG_POST_CONFIG_COPY_H_
#define VENDRIX_CONFIG_POST_CONFIG_COPY_H_

struct ThreadStruct;

// Copies every option that the process state holds from the registry of ts's
// ConfigStruct into its same-named member (and the six database settings into
// the same-named members of the request's DatabaseInfo), reading each through
// the typed getters, which mark it used. Also turns the verbose letters into
// verboseMask and raises log_block_size to 65536 when it is smaller. Stops at
// the first error (an unknown option, or a verbose letter outside
// "egbwfpidDslamnNto": the plain message "Unknown verbose option: X valid
// options are egbwfpidDslamnNto"), leaving copiedToGlobals false; values
// copied before the error stay. On success sets copiedToGlobals. Always copies
// everything; run it after applying configuration text and before reading
// members.
void CopyConfigToGlobals_E(ThreadStruct& ts);

#endif  // VENDRIX_CONFIG_POST_CONFIG_COPY_H_
