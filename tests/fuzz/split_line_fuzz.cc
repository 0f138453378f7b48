// Splitting one log line into its fields, with a token format (Apache
// combined log) or a W3C format whose fields a "#Fields:" header line placed
// (the first byte of the input chooses). Every field is read, which also
// computes the derived fields and normalises the date and time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "logformat/log_entry.h"
#include "logformat/log_file_format.h"

namespace {

FuzzContext* combined = nullptr;
FuzzContext* w3c = nullptr;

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
