// MD5 message digests (RFC 1321) of byte ranges, as 32 lower-case hexadecimal
// digits. Used to name static pages and e-mailed images from longer texts and
// to fingerprint the start of a log. All state lives on the caller's stack, so
// any number of threads may digest at once.
#ifndef VENDRIX_RUNTIME_MD5_H_
#define VENDRIX_RUNTIME_MD5_H_

#include "runtime/sstring.h"

// The digest of exactly length bytes from data (NUL bytes included).
sstring GetMD5Digest(const char* data, unsigned long length);
// The digest of the text's bytes, without a terminating NUL.
sstring MD5String(const sstring& text);

#endif  // VENDRIX_RUNTIME_MD5_H_
