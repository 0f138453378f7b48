// Console and log output by class. Code never writes to standard output
// directly: it asks OutputStreamWithVerbose for the stream of a message class
// and writes only when it gets one. A message ends with a NUL character, which
// hands it whole to standard output (see thread_ostream.h).
#ifndef VENDRIX_RUNTIME_OUTPUT_H_
#define VENDRIX_RUNTIME_OUTPUT_H_

#include <cstdint>
#include <ostream>

#include "runtime/sstring.h"

struct ThreadStruct;

// One bit per class; the letters are those of the option "verbose".
enum OutputType : uint32_t {
  kOutputWebServer = 0x1,         // w
  kOutputServerStatus = 0x2,      // b
  kOutputErrors = 0x4,            // e
  kOutputFiltering = 0x8,         // f
  kOutputParsing = 0x10,          // p
  kOutputDatabaseFiles = 0x20,    // i
  kOutputHits = 0x40,             // d
  kOutputHitDetails = 0x80,       // D
  kOutputStaticHtml = 0x100,      // s
  kOutputLogSources = 0x200,      // l
  kOutputAuthentication = 0x400,  // a
  kOutputBanner = 0x800,          // g
  kOutputConfiguration = 0x1000,  // m
  kOutputDnsLookups = 0x2000,     // n
  kOutputDnsDetails = 0x4000,     // N
  kOutputNetwork = 0x10000,       // t
  kOutputTimeStamps = 0x20000,    // o: not a class, every message gets a time prefix
  kOutputAlways = 0x80000000u,    // results asked for, help, progress
};

// Turns a "verbose" value into its mask: a leading digit stands for a fixed
// letter set ("3x" means "3"); otherwise every letter sets its bit. Returns
// false and names the offending letter in badLetter when a letter is unknown.
[[nodiscard]] bool VerboseTextToMask(const sstring& text, uint32_t& mask, char& badLetter);

// The context's output stream when the class is enabled, else null. Enabled:
// kOutputAlways, or bits that meet the profile's mask, or (with
// all_output_to_master_config) bits that meet the top context's mask.
std::ostream* OutputStreamWithVerbose(ThreadStruct& ts, uint32_t type);

// Writes the time-stamp prefix when the profile asks for it.
void WriteOutputPrefix(ThreadStruct& ts, std::ostream& os);

// Writes one whole message of the class (prefix, text, NUL) when enabled.
void OutputMessage(ThreadStruct& ts, uint32_t type, const sstring& text);
// When the class is enabled, expands the template (a message reference such
// as "{MSG_ACCEPTING_FILTER_DEFAULT}") and writes it as one message. A
// failure of the expansion stays raised in ts and nothing is written.
void OutputTemplateMessage(ThreadStruct& ts, uint32_t type, const char* reference);

// The output stream for the run of the context's profile: standard output, or
// in CGI mode for a named profile the file "Output-NAME" of the data
// directory's "Output" folder. Null on failure.
std::ostream* GetOutputStream_E(ThreadStruct& ts);

#endif  // VENDRIX_RUNTIME_OUTPUT_H_
