#include "report/do_commands.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/config_struct.h"
#include "config/post_config_setup.h"
#include "report/parse_filters.h"
#include "database/database_directory.h"
#include "report/generate_html_header.h"
#include "report/generate_html_page.h"
#include "report/page_descriptor.h"
#include "report/report_hooks.h"
#include "report/report_state.h"
#include "runtime/database_info.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/md5.h"
#include "runtime/output.h"
#include "runtime/page_buffer.h"
#include "runtime/pithreads.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "text/template_expansion.h"
#include "text/text_services.h"

namespace {

// Page output goes into buffer while the object lives, and back where it
// went before afterwards, on every path.
class CaptureOutput {
 public:
  CaptureOutput(ThreadStruct& ts, PageBuffer* buffer)
      : globals_(*ts.globals), previous_(globals_.capturePageBuffer) {
    globals_.capturePageBuffer = buffer;
  }
  ~CaptureOutput() { globals_.capturePageBuffer = previous_; }
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;

 private:
  GlobalsStruct& globals_;
  PageBuffer* previous_;
};

// The limits of page outside the apparent statistics root become the root's.
void ClampToApparentRoot_E(ThreadStruct& ts, PageDescriptor& page) {
  const PageDescriptor* root = ts.config->apparentRootPage.get();
  if (!root) return;
  for (long f = 0; f < page.FieldCount() && f < root->FieldCount(); f++) {
    const FieldLimit& rootLimit = *root->GetFieldLimit(f);
    bool inside = rootLimit.Contains_E(*page.GetFieldLimit(f));
    CATCH_AND_RETURN();
    if (!inside) {
      page.SetFieldLimit(f, new FieldLimit(rootLimit));
      CATCH_AND_RETURN();
    }
  }
}

// The GIF of the page's last date graph as the whole reply.
void SendImageReply_E(ThreadStruct& ts) {
  const sstring& path = Report(ts).lastImagePathname;
  FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  struct stat status;
  if (!file || fstat(fileno(file), &status) != 0) {
    if (file) std::fclose(file);
    StartCGIPage_E(ts, "404 Not Found", "text/html", -1, true);
    CATCH_AND_RETURN();
    SendCGIPage_E(ts, false);
    CATCH_AND_RETURN();
    return;
  }
  std::string headers = "Content-Length: " + std::to_string(status.st_size) +
                        "\nContent-type: image/gif\n\n";
  AddToCGIPage_E(ts, headers.c_str());
  if (ts.errorFlag) {
    std::fclose(file);
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const TextServices& services = GetTextServices();
  char block[1000];
  size_t n;
  while ((n = std::fread(block, 1, sizeof(block), file)) > 0) {
    if (ts.globals->webServerMode && services.writeToClient_E) {
      services.writeToClient_E(ts, block, n);
    } else if (std::fwrite(block, 1, n, stdout) != n) {
      Raise_E(ts, "{ERROR_WRITE_FILE}", {"(standard output)"}, __FILE__, __LINE__);
    }
    if (ts.errorFlag) break;
  }
  bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  CATCH_AND_RETURN();
  if (readFailed) {
    Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
}

// A header value from profile or request text: line ends and other control
// bytes become blanks, so the value cannot end its header line and start
// another one.
std::string OneHeaderLine(const sstring& value) {
  std::string line = value.str();
  for (char& ch : line) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
  }
  return line;
}

// Mail lines may hold at most 998 bytes and, in a 7bit part, only ASCII
// without NUL (RFC 5322, RFC 2045); servers refuse longer lines.
bool FitsSevenBit(std::string_view text) {
  size_t lineLength = 0;
  for (char ch : text) {
    unsigned char byte = static_cast<unsigned char>(ch);
    if (byte == '\n') {
      lineLength = 0;
      continue;
    }
    if (byte == 0 || byte >= 0x80 || ++lineLength > 998) return false;
  }
  return true;
}

// Quoted-printable (RFC 2045 6.7): line ends kept as line ends, lines of at
// most 76 characters with soft breaks, "=" and bytes outside printable
// ASCII as "=XX", a blank before a line end encoded.
std::string QuotedPrintable(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t column = 0;
  auto put = [&](std::string_view piece) {
    if (column + piece.size() > 75) {
      out += "=\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  };
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      out += '\n';
      column = 0;
      continue;
    }
    bool lineEnds = i + 1 == text.size() || text[i + 1] == '\n' ||
                    (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
    bool plain = (byte >= 33 && byte <= 126 && byte != '=') ||
                 ((byte == ' ' || byte == '\t') && !lineEnds);
    if (plain) {
      char one = static_cast<char>(byte);
      put(std::string_view(&one, 1));
    } else {
      char escaped[3] = {'=', kHex[byte >> 4], kHex[byte & 15]};
      put(std::string_view(escaped, 3));
    }
  }
  return out;
}

// The e-mailed view: one HTML part, then the image parts.
void SendViewMessage_E(ThreadStruct& ts, const PageBuffer& page) {
  const ConfigStruct& c = *ts.config;
  const ReportHooks& hooks = GetReportHooks();
  if (!hooks.sendSMTPEmailMessage_E) {
    RaiseMissingReportPart(ts, "Sending e-mail", __FILE__, __LINE__);
    return;
  }
  // The subject option is a template of the profile ("{CONFIG_NAME}: ...").
  sstring subject = ProcessDocPage_E(ts, c.view_email_subject);
  CATCH_AND_RETURN();
  std::string message;
  message += "Subject: " + OneHeaderLine(subject) + "\n";
  message += "From: " + c.return_address.str() + "\n";
  message += "Reply-to: " + c.return_address.str() + "\n";
  message += "To: " + c.view_email_address.str() + "\n";
  message += "MIME-Version: 1.0\n";
  message += "Content-Type: multipart/related; boundary=\"==boundary-1\"\n\n";
  message +=
      "This is a MIME-encoded HTML message; you need a MIME-compliant mail client to "
      "read it. (2)\n\n";
  // A page with long lines or bytes outside ASCII travels quoted-printable,
  // so that every server takes it and it arrives unchanged.
  std::string_view html = page.GetString();
  if (FitsSevenBit(html)) {
    message += "--==boundary-1\nContent-Type: text/html\nContent-Transfer-Encoding: 7bit\n\n";
    message += html;
  } else {
    message +=
        "--==boundary-1\nContent-Type: text/html\n"
        "Content-Transfer-Encoding: quoted-printable\n\n";
    message += QuotedPrintable(html);
  }
  message += "\n";
  const PageBuffer* images = Report(ts).mimeImagesBuffer;
  if (images) message += images->GetString();
  message += "--==boundary-1--\n";
  hooks.sendSMTPEmailMessage_E(ts, c.view_email_address.c_str(), message.c_str());
  CATCH_AND_RETURN();
}

// The page (or its CSV export) as the reply.
void AnswerPage_E(ThreadStruct& ts, std::unique_ptr<PageBuffer>& page,
                  std::unique_ptr<PageBuffer>& exportBuffer) {
  GlobalsStruct& g = *ts.globals;
  bool csv = exportBuffer != nullptr;
  std::unique_ptr<PageBuffer> reply = csv ? std::move(exportBuffer) : std::move(page);
  if ((g.cgiMode || g.webServerMode) && multithreadingAvailable.load() && g.webServerMode &&
      g.pageSent) {
    // A progress page went out already: the browser fetches this page from
    // the status pages.
    topTS->globals->RegisterStatusPageBuffer(ts, g.statusPageToken, reply.release(),
                                             csv ? "text/csv" : "");
    return;
  }
  if (csv) {
    StartCGIPage_E(ts, "200 OK", "text/csv", -1, true);
  } else {
    StartCGIPage_E(ts);
  }
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, reply->GetString());
  CATCH_AND_RETURN();
  SendCGIPage_E(ts, false);
  CATCH_AND_RETURN();
}

}  // namespace

HtmlSafeProfileName::HtmlSafeProfileName(ThreadStruct& ts) : ts_(ts) {
  if (Report(ts).htmlSafeProfileNameDepth++ > 0) return;
  char* escaped = EscapeStringForHTML_E(ts, ts.config->configName.c_str());
  if (ts.errorFlag) return;
  SetLanguageModuleLiteralVariable_E(ts, "config_name", escaped);
}

HtmlSafeProfileName::~HtmlSafeProfileName() {
  if (--Report(ts_).htmlSafeProfileNameDepth > 0) return;
  RemoveLanguageModuleLocalVariable(ts_, "config_name");
}

void GenerateStatsPage_E(ThreadStruct& ts, PageDescriptor& page) {
  GlobalsStruct& g = *ts.globals;
  const ConfigStruct& c = *ts.config;
  ReportState& report = Report(ts);
  ClampToApparentRoot_E(ts, page);
  CATCH_AND_RETURN();

  report.statsPageBuffer = std::make_unique<PageBuffer>(ts, 100);
  report.generatingStatsPage = true;
  std::unique_ptr<PageBuffer> exportBuffer;
  {
    CaptureOutput capture(ts, report.statsPageBuffer.get());
    HtmlSafeProfileName safeName(ts);
    CATCH_AND_RETURN();
    if (!g.databaseInfo->databaseInitialized) {
      InitializeDatabase_E(ts);
      CATCH_AND_RETURN();
    }
    // The table export action brings its own buffer.
    if ((c.internal_scratch_option == "exportvisible" ||
         c.internal_scratch_option == "exportall") &&
        !ts.tableExportBuffer) {
      exportBuffer = std::make_unique<PageBuffer>(ts, 100);
      ts.tableExportBuffer = exportBuffer.get();
    }
    GenerateHTMLHeader_E(ts, page);
    if (!ts.errorFlag) GenerateStatisticsPage_E(ts, page);
    if (!ts.errorFlag) GenerateHTMLFooter_E(ts, page);
    if (ts.errorFlag) {
      if (exportBuffer) ts.tableExportBuffer = nullptr;
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  const sstring& mode = c.configurationMode;
  const bool ownsExport = exportBuffer != nullptr;
  if (mode == "export_view_table") {
    if (ownsExport) ts.tableExportBuffer = nullptr;
    return;
  }
  if (c.generate_image) {
    SendImageReply_E(ts);
  } else if (mode == "send_view_by_email") {
    SendViewMessage_E(ts, *report.statsPageBuffer);
  } else if (mode != "generate_html_files") {
    AnswerPage_E(ts, report.statsPageBuffer, exportBuffer);
  }
  if (ownsExport) ts.tableExportBuffer = nullptr;
  report.generatingStatsPage = false;
  CATCH_AND_RETURN();
}

void ExportViewTable_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  PostConfigSetupGraph_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupPages_E(ts);
  CATCH_AND_RETURN();
  bool wasLive = g.livePages;
  g.livePages = false;
  struct RestoreLive {
    GlobalsStruct& g;
    bool value;
    ~RestoreLive() { g.livePages = value; }
  } restore{g, wasLive};
  PostConfigSetupDatabase_E(ts);
  CATCH_AND_RETURN();
  auto exportBuffer = std::make_unique<PageBuffer>(ts, 100);
  ts.tableExportBuffer = exportBuffer.get();
  PageDescriptor page(ts);
  if (!ts.errorFlag) GenerateStatsPage_E(ts, page);
  ts.tableExportBuffer = nullptr;
  CATCH_AND_RETURN();
  // The whole export is one message: no NUL byte reaches the output.
  OutputMessage(ts, kOutputAlways, sstring(exportBuffer->GetString()));
}

void OptimizeStatsPage_E(ThreadStruct&, PageDescriptor&, long) {}
