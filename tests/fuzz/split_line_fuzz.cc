// Splitting one log line into its fields, with a token format (Apache
// combined log) or a W3C format whose fields a "#Fields:" header line placed
// (the first byte of the input chooses). Every field is read, which also
// computes the derived fields and normalises the date and time. A line of
// the token format is also split a token at a time (as with a parsing
// trace), which must give every field the same raw value and clean-up mark
// as the whole-line splitter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "logformat/log_entry.h"
#include "logformat/log_file_format.h"
#include "logformat/log_format_thread_state.h"
#include "runtime/output.h"

namespace {

FuzzContext* combined = nullptr;
FuzzContext* w3c = nullptr;

// Splits line whole and a token at a time; aborts when they differ.
void CompareWithTracedTokenizer(FuzzContext& c, const std::string& line) {
  ThreadStruct& ts = c.ts();
  const long fields = static_cast<long>(c.config().logFields.size());
  // The plan is tried on every line, however many gave up on it before.
  LogFormatThread(ts).splitPlanResting = 0;
  LogEntry whole(ts, line.c_str());
  whole.ParseFieldFromLine_E(ts, 0);
  c.ForgetError();
  std::ostringstream trace;
  std::ostream* const savedStream = ts.outputStream;
  const uint32_t savedMask = c.config().verboseMask;
  ts.outputStream = &trace;
  c.config().verboseMask |= kOutputParsing;
  LogEntry traced(ts, line.c_str());
  traced.ParseFieldFromLine_E(ts, fields);
  ts.outputStream = savedStream;
  c.config().verboseMask = savedMask;
  c.ForgetError();
  for (long n = 0; n < fields; n++) {
    if (whole.FieldMade(n) != traced.FieldMade(n)) std::abort();
    if (!whole.FieldMade(n)) continue;
    if (std::string(whole.fieldValues[n], whole.fieldLengths[n]) !=
            std::string(traced.fieldValues[n], traced.fieldLengths[n]) ||
        whole.FirstReadOf(n) != traced.FirstReadOf(n)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  combined = new FuzzContext();
  combined->ReadBuiltInDescription("ApacheCombined");
  w3c = new FuzzContext();
  w3c->ReadBuiltInDescription("GenericW3CWeb");
  HandleFormatLine_E(w3c->ts(),
                     "#Fields: date time c-ip cs-username cs-method cs-uri-stem cs-uri-query "
                     "sc-status sc-bytes cs(User-Agent) cs(Referer)",
                     "W3C");
  w3c->ForgetError();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzContext& c = (data[0] & 1) ? *w3c : *combined;
  std::string line = InputText(data + 1, size - 1);
  // The reader hands over lines without their line ends.
  line.resize(line.find_first_of("\r\n") == std::string::npos ? line.size()
                                                              : line.find_first_of("\r\n"));
  ThreadStruct& ts = c.ts();
  if (&c == combined) CompareWithTracedTokenizer(c, line);
  LogEntry entry(ts, line.c_str());
  const long fields = static_cast<long>(c.config().logFields.size());
  for (long n = 0; n < fields; n++) {
    entry.ComputeField_E(ts, n);
    c.ForgetError();
    entry.GetFieldByLogFieldNum_E(ts, n);
    c.ForgetError();
  }
  c.EndInput();
  return 0;
}
