// One-time confirmations for erasing a database from the web. The page that
// asks "Are you sure?" issues a random token bound to the login that saw it
// and to the database directory; the erase goes ahead only when the posted
// confirmation carries that token, which is used up by the check. A token is
// kept as a file of the inter-process directory, so it also reaches the next
// request of a CGI run under another web server; it expires after an hour.
//
// Safe from any thread: each token has its own file, and taking it renames
// the file away before reading it, so only one request can use it.
#ifndef VENDRIX_RUNTIME_ERASE_CONFIRMATION_H_
#define VENDRIX_RUNTIME_ERASE_CONFIRMATION_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// A new token for erasing databaseDirectory, owned by the request's login.
// Also removes expired tokens. Empty, with the error raised, when the token
// cannot be stored.
sstring IssueEraseConfirmation_E(ThreadStruct& ts, const sstring& databaseDirectory);

// True when token was issued to this request's login for databaseDirectory
// and has not expired. The token is used up either way; a token that is not
// 32 hexadecimal digits names no file and is refused.
[[nodiscard]] bool TakeEraseConfirmation(ThreadStruct& ts, const sstring& token,
                                         const sstring& databaseDirectory);

#endif  // VENDRIX_RUNTIME_ERASE_CONFIRMATION_H_
