// Outgoing e-mail: one SMTP connection per message (RFC 5321, no
// authentication or encryption) to smtp_server_hostname ("host" or
// "host:port", port 25 when not given), with return_address as the sender.
// Also the MIME image parts of an e-mailed view and their Base64 encoding.
//
// Every reply must come within kServerReplyWaitSeconds and every write is
// checked, so a dead or silent server gives an error, never a hang. An
// address holding CR, LF, "<" or ">" is refused before anything is sent.
//
// Any thread may send; each call has its own connection and state.
#ifndef VENDRIX_DRIVER_SMTP_MAIL_H_
#define VENDRIX_DRIVER_SMTP_MAIL_H_

#include <cstdio>

#include "runtime/sstring.h"

class PageBuffer;
struct ThreadStruct;

// A second placeholder sender that marks an unconfigured installation, as
// the option's default does.
inline constexpr const char kSecondPlaceholderEmailAddress[] = "you@example.invalid";

// Sends message (header lines, an empty line, the body; "\n" line ends) to
// the recipients (addresses separated by ","; blanks around each are not
// part of it). Failures are raised: "{ERROR_SMTP_SERVER_REFUSED_CONNECTION}"
// (PARAM1 the configured server), "{ERROR_UNEXPECTED_SERVER_RESPONSE}", or a
// message naming the server and what went wrong.
void SendSMTPEmailMessage_E(ThreadStruct& ts, const char* recipients, const char* message);

// The message text as it goes after DATA: every line end CR LF, a line
// beginning with "." doubled, ended with CR LF.
sstring SMTPDataText(const sstring& message);

// Appends one MIME part for the GIF file, named name in the page's HTML,
// unless images already holds a part of that name. "{ERROR_READ_FILE}" when
// the file cannot be read.
void AddImageToMIMEImagesBuffer_E(ThreadStruct& ts, PageBuffer& images, const sstring& file,
                                  const sstring& name);

// The rest of input in Base64 (RFC 4648), in lines of 72 characters ended
// by CR LF.
void Base64Encode_E(ThreadStruct& ts, FILE* input, PageBuffer& output);

// The e-mails to actions_email_address: the result of a completed action
// and the error of a failed one (for every action but viewing statistics).
void SendActionResultEmail_E(ThreadStruct& ts);
void SendActionErrorEmail_E(ThreadStruct& ts);

#endif  // VENDRIX_DRIVER_SMTP_MAIL_H_
