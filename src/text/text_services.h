// The services of other subsystems that template expansion and page output
// call: the option registry, the program's own links and forms, log-format
// lists, images and the client connection of the built-in web server.
//
// Each owning subsystem installs its entries once at start-up, before any
// request runs (InstallTextServices); afterwards the table is only read, from
// any thread. An entry left empty falls back to the behaviour its comment
// names, so the text engine works on its own (command line, tests).
#ifndef VENDRIX_TEXT_TEXT_SERVICES_H_
#define VENDRIX_TEXT_TEXT_SERVICES_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// What a template needs to know of one option.
struct TemplateOption {
  sstring longName;
  sstring shortcut;
  // Password options and options of the security category: a "{name}"
  // reference never shows their value.
  bool hiddenFromTemplates = false;
};

struct TextServices {
  // Finds the first option in registration order whose long name (and, with
  // matchShortcut, whose shortcut) equals name, ignoring case. Empty: no
  // option is ever found.
  bool (*findOption)(ThreadStruct& ts, const sstring& name, bool matchShortcut,
                     TemplateOption& option) = nullptr;
  // The option's first value as text in the long form ("true", "%ld", ...).
  // Fails through ts. Empty: the empty text.
  sstring (*optionValueText_E)(ThreadStruct& ts, const sstring& longName) = nullptr;
  // An HTML link to the program's full address followed by argument. Empty: a
  // link to the program name followed by the argument.
  sstring (*fullLink_E)(ThreadStruct& ts, const char* argument) = nullptr;
  // "<ul>\n", one "<li>" line per known log format, "</ul><p>\n". Empty: an
  // empty list.
  sstring (*logFormatsList_E)(ThreadStruct& ts) = nullptr;
  // The image tag for an image of the program (building it first when it is
  // one of the built-in images). Empty: a plain img tag.
  sstring (*imageTag_E)(ThreadStruct& ts, const char* name, long width, long height) = nullptr;
  // Writes the authentication fields of a form to the current page. Empty:
  // nothing.
  void (*addFormAuthenticationVariables_E)(ThreadStruct& ts) = nullptr;
  // The address path of the program's own forms. Empty: the program name of
  // the request.
  sstring (*postExecutable)(ThreadStruct& ts) = nullptr;
  // The short name of option category code (1 to 25); empty text when the code
  // has none. Empty: no category is known.
  sstring (*categoryShortName)(int code) = nullptr;
  // Writes bytes to the request's client connection completely; a connection
  // that fails or stalls raises through ts. Empty: nothing is written.
  void (*writeToClient_E)(ThreadStruct& ts, const char* text, unsigned long length) = nullptr;
  // The client connection's HTTP/1.1 flag and its chunked-response flag.
  // Empty: HTTP/1.0, never chunked.
  bool (*clientIsHttp11)(ThreadStruct& ts) = nullptr;
  bool (*clientChunked)(ThreadStruct& ts) = nullptr;
  void (*setClientChunked)(ThreadStruct& ts, bool chunked) = nullptr;
};

// The installed services (all entries empty until installed).
const TextServices& GetTextServices();
// Replaces the table. Call at start-up before other threads exist, or in tests.
void InstallTextServices(const TextServices& services);

#endif  // VENDRIX_TEXT_TEXT_SERVICES_H_
