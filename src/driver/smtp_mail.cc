/*
 * Sends e-mail through an SMTP server, one command and one checked reply at a time, and prepares
 * images as base64 MIME parts. The two action e-mails share one routine that expands subject and
 * contents, then hands the finished text to SendSMTPEmailMessage_E. That function checks the
 * addresses before it connects and passes the text through SMTPDataText on its way to the socket.
 * The image functions send nothing: they append to a page buffer given by the caller. Errors
 * travel in the thread's errorFlag, which has to be tested after each step before going on.
 */
#include "driver/smtp_mail.h"

#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "config/option_tables.h"
#include "logsource/host_names.h"
#include "logsource/server_reply.h"
#include "logsource/socket.h"
#include "runtime/md5.h"
#include "runtime/output.h"
#include "runtime/page_buffer.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// Stays under MIME's limit of 76 characters and is a multiple of 4, so a base64 group is not split
// between lines.
constexpr int kBase64LineLength = 72;

// Removes blanks and tabs only. A line end stays in the address, where SafeAddress then finds it.
sstring Trim(const sstring& text) {
  std::string_view v = text.view();
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return sstring(v);
}

// The address is placed between angle brackets in a command line, where a line end would begin
// another command and a bracket would end the address early. Empty text passes, so callers test
// for that separately.
bool SafeAddress(const sstring& address) {
  for (unsigned long i = 0; i < address.length(); i++) {
    char c = address[i];
    if (c == '\r' || c == '\n' || c == '<' || c == '>' || c == '\0') return false;
  }
  return true;
}

// One command and its reply; false (with the error raised) when the reply
// is not the expected one.
bool Exchange_E(ThreadStruct& ts, PISocket& socket, const sstring& command, const char* expected) {
  if (!command.empty()) {
    if (std::ostream* os = OutputStreamWithVerbose(ts, kOutputNetwork)) {
      WriteOutputPrefix(ts, *os);
      *os << "Sent command: " << command << '\n' << '\0' << std::flush;
    }
    socket.WriteString_E(command + "\r\n");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
  }
  GetResponseFromServer_E(ts, &socket, "SMTP", true, expected);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return true;
}

// RFC 5322 date in English, whatever the locale.
sstring MailDate() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = time(nullptr);
  struct tm t;
  // UTC, to agree with the fixed +0000 in the text below. Time 0 gives "Thu, 01 Jan 1970 00:00:00
  // +0000".
  gmtime_r(&now, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[t.tm_wday],
                t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// The checks both action e-mails make, then the message goes out.
void SendActionMessage_E(ThreadStruct& ts, const char* subjectName, const char* contentsName,
                         const sstring& errorPart) {
  ConfigStruct& c = *ts.config;
  // Both parameters are set before the two expansions, so that subject and contents can refer to
  // them.
  SetLanguageModuleLocalVariable_E(ts, "PARAM1", c.configurationMode);
  SetLanguageModuleLiteralVariable_E(ts, "PARAM2", c.configName);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  sstring subject = ProcessDocPage_E(ts, sstring("{") + subjectName + "}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  sstring contents = ProcessDocPage_E(ts, sstring("{") + contentsName + "}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (c.smtp_server_hostname.empty()) {
    Raise_E(ts, "{ERROR_NO_SMTP_SERVER_ACTION}", {}, __FILE__, __LINE__);
    return;
  }
  if (c.return_address.empty() || c.return_address == kPlaceholderEmailAddress ||
      c.return_address == kSecondPlaceholderEmailAddress) {
    Raise_E(ts, "{ERROR_NO_RETURN_ADDRESS_FOR_ACTION}", {}, __FILE__, __LINE__);
    return;
  }
  // The empty line ends the headers. Plain line feeds are enough here because SMTPDataText turns
  // them into CR LF. The recipient list stands in the To header as configured and is split at its
  // commas only for sending.
  sstring message = "From: " + c.return_address + "\nTo: " + c.actions_email_address +
                    "\nDate: " + MailDate() + "\nSubject: " + subject + "\n\n" + contents + "\n" +
                    errorPart;
  SendSMTPEmailMessage_E(ts, c.actions_email_address.c_str(), message.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

}  // namespace

// Gives every line a CR LF end and doubles a dot that begins a line: ".a\nb" becomes
// "..a\r\nb\r\n". Empty text stays empty, and a CR without a following LF is passed on unchanged.
sstring SMTPDataText(const sstring& message) {
  std::string out;
  out.reserve(message.length() + message.length() / 20 + 8);
  bool lineStart = true;
  std::string_view text = message.view();
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      continue;  // CR LF: the LF ends it
    // A line holding a single dot ends the message in SMTP; the receiver removes the added dot
    // again.
    if (lineStart && c == '.') out += '.';
    if (c == '\n') {
      out += "\r\n";
      lineStart = true;
      continue;
    }
    out += c;
    lineStart = false;
  }
  // The caller appends the closing dot directly, and it must stand on a line of its own.
  if (!lineStart) out += "\r\n";
  return sstring(std::move(out));
}

// Splits the recipients at commas, checks them and the return address, and only then opens the
// connection. One message goes to all recipients in a single dialogue.
void SendSMTPEmailMessage_E(ThreadStruct& ts, const char* recipients, const char* message) {
  ConfigStruct& c = *ts.config;
  std::vector<sstring> addresses;
  {
    std::string_view all = recipients ? recipients : "";
    size_t start = 0;
    // Empty pieces are dropped: "x, ,y" gives x and y. The last piece sets start to one past the
    // size, which ends the loop; a null or empty list yields no address.
    while (start <= all.size()) {
      size_t comma = all.find(',', start);
      if (comma == std::string_view::npos) comma = all.size();
      sstring address = Trim(sstring(all.substr(start, comma - start)));
      if (!address.empty()) addresses.push_back(address);
      start = comma + 1;
    }
  }
  for (const sstring& address : addresses) {
    if (!SafeAddress(address)) {
      RaiseNetworkError(ts,
                        "The e-mail address " + address.substr(0, 200) +
                            " holds a line end or an angle bracket; nothing was sent",
                        __FILE__, __LINE__);
      return;
    }
  }
  if (addresses.empty()) {
    RaiseNetworkError(ts, "No e-mail address to send to; nothing was sent", __FILE__, __LINE__);
    return;
  }
  if (!SafeAddress(c.return_address)) {
    RaiseNetworkError(ts,
                      "The return address holds a line end or an angle bracket; nothing was sent",
                      __FILE__, __LINE__);
    return;
  }
  sstring host;
  uint16_t port = 25;
  bool portOK = SplitHostAndPort(c.smtp_server_hostname, 25, host, port);
  // A server name that cannot be split is opened with an empty host and reported below together
  // with a refused connection. The unique_ptr releases the socket on each early return.
  std::unique_ptr<PISocket> socket(
      OpenSocket_E(ts, portOK ? host.c_str() : "", port, false, false));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!portOK || socket->error) {
    Raise_E(ts, "{ERROR_SMTP_SERVER_REFUSED_CONNECTION}", {Literal(c.smtp_server_hostname)},
            __FILE__, __LINE__);
    return;
  }
  // The server speaks first, so its greeting is awaited before any command is sent.
  if (!Exchange_E(ts, *socket, "", "220")) return;
  const char* localName = GetLocalHostname_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!Exchange_E(ts, *socket, sstring("HELO ") + localName, "250")) return;
  if (!Exchange_E(ts, *socket, "MAIL FROM:<" + c.return_address + ">", "250")) return;
  for (const sstring& address : addresses) {
    // One refused recipient stops the dialogue before DATA, so the others do not receive the
    // message either.
    if (!Exchange_E(ts, *socket, "RCPT TO:<" + address + ">", "25")) return;
  }
  if (!Exchange_E(ts, *socket, "DATA", "354")) return;
  socket->WriteString_E(SMTPDataText(message) + ".\r\n");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Only this reply confirms that the server has taken the message over.
  if (!Exchange_E(ts, *socket, "", "250")) return;
  socket->WriteString_E("QUIT\r\n");
  // The message is accepted; a failure to say goodbye changes nothing.
  if (ts.errorFlag) ResetErrorStream(ts);
  socket->Close();
}

// Encodes from the current position to the end of the file, which stays open for the caller to
// close. The single byte "M" gives "TQ==", and an empty file gives just a line end.
void Base64Encode_E(ThreadStruct& ts, FILE* input, PageBuffer& output) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  int onLine = 0;
  std::string text;
  auto put = [&](char ch) {
    // The break comes before the next character instead of after the 72nd, so data that exactly
    // fills a line leaves no blank line behind.
    if (onLine == kBase64LineLength) {
      text += "\r\n";
      onLine = 0;
    }
    text += ch;
    onLine++;
  };
  unsigned char group[3];
  for (;;) {
    size_t n = std::fread(group, 1, 3, input);
    if (n == 0) break;
    // After a short read the group still holds bytes of the previous round, so the missing ones
    // are replaced by zero.
    uint32_t bits = (static_cast<uint32_t>(group[0]) << 16) |
                    (n > 1 ? static_cast<uint32_t>(group[1]) << 8 : 0) | (n > 2 ? group[2] : 0);
    put(kAlphabet[(bits >> 18) & 63]);
    put(kAlphabet[(bits >> 12) & 63]);
    put(n > 1 ? kAlphabet[(bits >> 6) & 63] : '=');
    put(n > 2 ? kAlphabet[bits & 63] : '=');
    if (n < 3) break;
  }
  // A short read can mean the end or a failure. The text is appended only after this test, so a
  // failed read adds no partial encoding to output.
  if (std::ferror(input)) {
    RaiseNetworkError(ts, "Unable to read the file being encoded for e-mail", __FILE__, __LINE__);
    return;
  }
  text += "\r\n";
  output.AddText_E(text);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void AddImageToMIMEImagesBuffer_E(ThreadStruct& ts, PageBuffer& images, const sstring& file,
                                  const sstring& name) {
  // An image drawn twice is attached once. The search includes the header name and the line end,
  // so "pie1" is not mistaken for "pie10".
  std::string_view existing = images.GetString();
  if (existing.find("Content-Location: " + std::string(name.c_str()) + "\n") !=
      std::string::npos) {
    return;
  }
  // Opened before the part's headers are written, so a file that cannot be read leaves the buffer
  // unchanged.
  FILE* input = std::fopen(file.c_str(), "rbe");
  if (!input) {
    Raise_E(ts, "{ERROR_READ_FILE}", {Literal(file)}, __FILE__, __LINE__);
    return;
  }
  // The first line is the delimiter for a boundary named "==boundary-1", which the enclosing
  // message must declare. The Content-Id depends on the name alone, so the same name gives the
  // same id.
  sstring part = "--==boundary-1\nContent-Type: image/gif; name=\"" + name +
                 "\"\nContent-Location: " + name + "\nContent-Description: " + name +
                 "\nContent-Id: <" + MD5String(name) +
                 ">\nContent-Transfer-Encoding: base64\nContent-Disposition: inline; filename=\"" +
                 name + "\"\n\n";
  images.AddText_E(part.view());
  if (!ts.errorFlag) Base64Encode_E(ts, input, images);
  // Reached after a failure as well, so the file is closed before the error is passed on.
  std::fclose(input);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void SendActionResultEmail_E(ThreadStruct& ts) {
  SendActionMessage_E(ts, "ACTION_EMAIL_SUBJECT", "ACTION_EMAIL_CONTENTS", sstring());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

// Expects errorFlag to be clear on entry while errorMessage and errorTrace still describe the
// failure; with the flag set, SendActionMessage_E would stop at its first test. The two statistics
// view modes send no mail.
void SendActionErrorEmail_E(ThreadStruct& ts) {
  const sstring& action = ts.config->configurationMode;
  if (action == "vs" || action == "view_statistics") return;
  sstring errorPart = "\n" + ts.errorMessage + "\n\n" + ts.errorTrace + "\n";
  SendActionMessage_E(ts, "ACTION_ERROR_EMAIL_SUBJECT", "ACTION_ERROR_EMAIL_CONTENTS", errorPart);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}
