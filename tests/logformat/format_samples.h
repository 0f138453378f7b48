// The sample log of each built-in description (tests/logformat/samples/KEY.log)
// and what it holds: which of its lines are log entries, and where an entry
// keeps the bytes it counts. The expressions restate each product's line
// layout as its documentation gives it, independently of the descriptions,
// so that a test can compute a sample's hits and bytes from the sample alone.
//
// Every sample starts from the example lines that the product's own
// documentation publishes, or, where it publishes the layout alone, from
// lines written to that layout (the source is named above each row), and goes
// on with lines that vary them: errors the server logs, odd and non-ASCII
// characters, missing values and long lines. Lines that are no entry of the format (header lines,
// damaged lines, impossible dates) match no row expression.
#ifndef VENDRIX_TESTS_LOGFORMAT_FORMAT_SAMPLES_H_
#define VENDRIX_TESTS_LOGFORMAT_FORMAT_SAMPLES_H_

#include <regex.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

struct FormatSample {
  const char* key;
  // A POSIX extended expression that an entry line matches, and no other.
  const char* entry;
  // The expression's group holding an entry's bytes ("-" or no text is 0),
  // counted back from the last group (-1); 0 when the format counts no
  // bytes.
  int sizeGroup;
};

#define VX_MONTH "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
#define VX_DAY "(0[1-9]|[12][0-9]|3[01])"
#define VX_CLOCK "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]"
// The Common Log Format date: [dd/Mon/yyyy:hh:mm:ss +zzzz].
#define VX_CLF_DATE "\\[" VX_DAY "/" VX_MONTH "/[0-9]{4}:" VX_CLOCK " [-+][0-9]{4}\\]"
// "Www Mon dd hh:mm:ss yyyy" with a blank before a one-digit day.
#define VX_CTIME "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) " VX_MONTH " ( [1-9]|[12][0-9]|3[01]) " VX_CLOCK " [0-9]{4}"

inline const FormatSample kFormatSamples[] = {
    // Apache HTTP Server documentation, "Log Files", Common Log Format example.
    {"CommonAccess", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) *$", -1},
    {"CommonAccessWebSTAR", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) *$", -1},
    {"CommonAccessWithFullURLs", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) *$", -1},
    {"Netscape", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) *$", -1},
    // Apache HTTP Server documentation, "Log Files", Combined Log Format example.
    {"ApacheCombined", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    {"ApacheCombinedSDAfterHost", "^[^ ]+ [^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    {"ApacheCombinedSDBeforeHost", "^[^ ]+ [^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    {"ApacheCombinedSDAfterDate", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " [^ ]+ \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    {"ApacheCombinedSDAfterSize", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) [^ ]+ \"", -1},
    {"ApacheCombinedWithVisCookie", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    {"ApacheCombinedWithCookieLast", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    {"ApacheCombinedWithWTCookie", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    // Icecast documentation, "Log files": combined layout plus seconds connected.
    {"IceCast", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    // Helix Universal Server Administration Guide, "Access Log File Format".
    {"RealServer", "^[^ ]+ [^ ]+ [^ ]+ " VX_CLF_DATE " +\"[A-Z]+ [^ \"]* [^\"]*\" [0-9]+ ([-0-9]+) \\[[^]]*\\] \\[[^]]*\\]( \\[[^]]*\\])? *$", -2},
    {"RealServerAlt", "^[^ ]+ [^ ]+ [^ ]+ " VX_CLF_DATE " +\"[A-Z]+ [^ \"]* [^\"]*\" [0-9]+ ([-0-9]+) \\[[^]]*\\] \\[[^]]*\\]( \\[[^]]*\\])?( [-0-9]+){5}", -3},
    // Apache HTTP Server documentation, "Log Files": the vhost_common format.
    {"ApacheCustom", "^[^ ]+ [^ ]+ [^ ]+ [^ ]+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+)$", -1},
    // Microsoft IIS documentation, "IIS Log File Format" examples.
    {"IIS", "^[^,]+, [^,]+, (1[0-2]|0?[1-9])/[0-9]{1,2}/[0-9]{2}, [0-9]{1,2}:[0-5][0-9]:[0-5][0-9], [^,]*, [^,]*, [^,]*, [^,]*, [^,]*, ([0-9]+),", -1},
    {"IISDDMMYY", "^[^,]+, [^,]+, [0-9]{1,2}/(1[0-2]|[1-9])/[0-9]{2}, [0-9]{1,2}:[0-5][0-9]:[0-5][0-9], [^,]*, [^,]*, [^,]*, [^,]*, [^,]*, ([0-9]+),", -1},
    {"IISDDMMYYYY", "^[^,]+, [^,]+, [0-9]{1,2}/(1[0-2]|[1-9])/[0-9]{4}, [0-9]{1,2}:[0-5][0-9]:[0-5][0-9], [^,]*, [^,]*, [^,]*, [^,]*, [^,]*, ([0-9]+),", -1},
    {"IISExtended", "^[^,]+, [^,]+, (1[0-2]|[1-9])/[0-9]{1,2}/[0-9]{4}, [0-9]{1,2}:[0-5][0-9]:[0-5][0-9], [^,]*, [^,]*, [^,]*, [^,]*, [^,]*, ([0-9]+),", -1},
    // W3C "Extended Log File Format" and each server's published header lines.
    {"IISWeb", "^[0-9]{4}-[0-9]{2}-[0-9]{2} " VX_CLOCK " ", 0},
    {"GenericW3CWeb", "^[0-9]{4}-[0-9]{2}-[0-9]{2} +" VX_CLOCK " +[^ ]+ +[A-Z]+ +[^ ]+ +[^ ]+ +[0-9]+ +([-0-9]+) ", -1},
    {"Tomcat", "^[0-9]{4}-[0-9]{2}-[0-9]{2} " VX_CLOCK " [^ ]+ [A-Z]+ [^ ]+ [0-9]+ ([-0-9]+) ", -1},
    {"MicrosoftMediaServer", "^[^ #]+ [0-9]{4}-[0-9]{2}-[0-9]{2} " VX_CLOCK " ", 0},
    {"QTSS", "^[^ #]+ [0-9]{4}-[0-9]{2}-[0-9]{2} " VX_CLOCK " ([^ ]+ ){20}([0-9]+) ", -1},
    // WebSTAR 4 Manual, "Log Formats".
    {"WebSTAR", "^[0-9]{1,2}/[0-9]{1,2}/[0-9]{2}\t([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\t[^\t]*\t[^\t]*\t[^\t]*\t([0-9]*)(\t|$)", -2},
    // O'Reilly WebSite documentation, "Windows log format".
    {"OReilly", "^[0-9]{2}/[0-9]{2}/[0-9]{4} " VX_CLOCK "\t([^\t]*\t){10}([0-9]*)\t", -1},
    // Zeus Web Server documentation, user definable logging.
    {"ZeusExtended", "^[0-9]{6}-[0-9]{6}[|][^|]*[|][A-Z]+ [^|]*[|][^|]*[|][0-9]{3}[|][^|]*[|]([-0-9]*)[|]", -1},
    // FileMaker Pro Web Companion documentation, access log.
    {"Filemaker", "^[0-9]{1,2}/[0-9]{1,2}/[0-9]{2} (1[0-2]|[1-9]):[0-5][0-9]:[0-5][0-9] [AP]M [^ ]+ /", 0},
    // NCSA httpd documentation, "RefererLog".
    {"CommonReferrer", "^[a-zA-Z][-a-zA-Z0-9+.]*:[^ ]* -> /[^ ]*$", 0},
    // ColdFusion Administrator documentation, log files.
    {"ColdFusionWebServer", "^\"[A-Z][a-z]+\",\"[^\"]+\",\"(0[1-9]|1[0-2])/" VX_DAY "/[0-9]{2}\",\"" VX_CLOCK "\",\"", 0},
    {"ColdFusionApplication", "^\"[A-Z][a-z]+\",\"[^\"]+\",\"(0[1-9]|1[0-2])/" VX_DAY "/[0-9]{2}\",\"" VX_CLOCK "\",", 0},
    // NCSA httpd and Apache documentation, error log examples.
    {"CommonError", "^\\[" VX_CTIME "\\] [^[]", 0},
    {"ApacheError", "^\\[" VX_CTIME "\\] \\[[a-z]+\\] ", 0},
    // iPlanet Web Server Administrator's Guide, "Viewing the Error Log".
    {"iPlanetError", "^\\[" VX_DAY "/" VX_MONTH "/[0-9]{4}:" VX_CLOCK "\\] [a-z]+ *\\( *[0-9]+\\): ", 0},
    // Postfix and ipchains: the two full texts given with the snippets.
    {"Postfix", "^[A-Z][a-z][a-z] [ 0-9][0-9] " VX_CLOCK " [^ ]+ postfix/", 0},
    {"ipchains", "^[A-Z][a-z][a-z] [ 0-9][0-9] " VX_CLOCK " [^ ]+ kernel: Packet log: input [A-Z]+ [a-z0-9]+ PROTO=[0-9]+ [^ ]+ [^ ]+ L=([0-9]+) ", -1},
    // AppleShare IP Remote Admin help, "Monitoring Web Server activity"
    // (layout only).
    {"AppleShareIP", "^[0-9]{1,2}/[0-9]{1,2}/[0-9]{2}\t[ 0-9]?[0-9]:[0-5][0-9]:[0-5][0-9]\t[^\t]*\t[^\t]*\t[^\t]*(\t([0-9]*))?$", -1},
    // DrFTPD documentation of its xferlog (thirteen fields), xferlog(5).
    {"UnixFTP", "^" VX_CTIME " [0-9]+ [^ ]+ ([0-9]+) .+ [ab] [CUT_]+ [oi] [agr] [^ ]* [^ ]+ [01] [^ ]+$", -1},
    // xferlog(5) of wu-ftpd 2.6; the first line as a wu-ftpd administrator
    // published it.
    {"WUFTP", "^" VX_CTIME " [0-9]+ [^ ]+ ([0-9]+) .+ [ab] [CUT_]+ [oi] [agr] [^ ]* [^ ]+ [01] [^ ]+ [ci]$", -1},
    // xferlog(5) of ProFTPD (layout only).
    {"ProFTP", "^" VX_CTIME " [0-9]+ [^ ]+ ([0-9]+) .+ [ab] [CUT_]+ [oid] [ar] [^ ]* [^ ]+ [01] [^ ]+ [ci]$", -1},
    // Pure-FTPd README, the "stats" layout of -O (layout only).
    {"PureFTPD", "^[0-9]+ [^ ]+ [^ ]+ [^ ]+ [UD] ([0-9]+) [0-9]+ .+$", -1},
    // ftpd(8) of Mac OS X (-X: xferlog entries in the system log; layout only).
    {"MacOSXFTP", "^" VX_MONTH " [ 0-9][0-9] " VX_CLOCK " [^ ]+ ftpd\\[[0-9]+\\]: xferlog: " VX_CTIME " [0-9]+ [^ ]+ ([0-9]+) .+ [ab] [CUT_]+ [oi] [agr] [^ ]* [^ ]+ [01] [^ ]+ [ci]$", -1},
    // NcFTPd documentation, "NcFTPd Transfer Log Format".
    {"NcFTPXfer", "^[0-9]{4}-[0-9]{2}-[0-9]{2} " VX_CLOCK " #[^ ]+ +[|] [RS],[^,]*,([0-9]+),[0-9.]+,[0-9.]+,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,", -1},
    {"NcFTPAlt", "^[0-9]{2}/[0-9]{2}/[0-9]{2} " VX_CLOCK " #[^ ]+ +[|] [RS],[^,]*,([0-9]+),[0-9.]+,[0-9.]+,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,", -1},
    // WS_FTP Server User's Guide, "Reading Log Files".
    {"WS_FTP", "^[01][0-9][0-3][0-9] " VX_CLOCK " \\([0-9a-fA-F]+\\) [^ ]+ S\\([0-9]+\\) [^ ]+ [^ ]+ [^ (]+( [^(]*[^( ])?( \\(([0-9]+) bytes, [0-9]+ ms\\))?( \\([^)]*\\))?$", -2},
    // WebSTAR 4 Manual, "FTP Logging Information".
    {"WebSTARFTP", "^[^ ]+ - ?[^[]*[^[ ] ?\\[" VX_CTIME "\\] .* [0-9]+/[0-9]+\\.?$", 0},
};

#undef VX_MONTH
#undef VX_DAY
#undef VX_CLOCK
#undef VX_CLF_DATE
#undef VX_CTIME

// The lines of a sample file, without line ends ("\r\n" or "\n"); empty
// lines are dropped.
inline std::vector<std::string> ReadSampleFileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Hits and bytes of a sample as its row describes them.
struct SampleFigures {
  uint64_t hits = 0;
  uint64_t bytes = 0;
  bool expressionCompiles = false;
};

// Whether a line is an entry by the row's expression (false when it does not
// compile).
class SampleEntryMatcher {
 public:
  explicit SampleEntryMatcher(const FormatSample& row) : sizeGroup_(row.sizeGroup) {
    ok_ = regcomp(&re_, row.entry, REG_EXTENDED) == 0;
  }
  ~SampleEntryMatcher() {
    if (ok_) regfree(&re_);
  }
  SampleEntryMatcher(const SampleEntryMatcher&) = delete;
  SampleEntryMatcher& operator=(const SampleEntryMatcher&) = delete;
  bool ok() const { return ok_; }
  // True for an entry; its bytes in *bytes.
  bool Entry(const std::string& line, uint64_t* bytes) const {
    regmatch_t m[16];
    if (!ok_ || regexec(&re_, line.c_str(), 16, m, 0) != 0) return false;
    *bytes = 0;
    const long group = static_cast<long>(re_.re_nsub) + 1 + sizeGroup_;
    if (sizeGroup_ < 0 && group > 0 && group < 16 && m[group].rm_so >= 0) {
      std::string text = line.substr(m[group].rm_so, m[group].rm_eo - m[group].rm_so);
      if (!text.empty() && text != "-") *bytes = std::strtoull(text.c_str(), nullptr, 10);
    }
    return true;
  }

 private:
  regex_t re_{};
  bool ok_ = false;
  int sizeGroup_;
};

inline SampleFigures ComputeSampleFigures(const FormatSample& row, const std::string& path) {
  SampleFigures figures;
  SampleEntryMatcher matcher(row);
  figures.expressionCompiles = matcher.ok();
  for (const std::string& line : ReadSampleFileLines(path)) {
    uint64_t bytes = 0;
    if (!matcher.Entry(line, &bytes)) continue;
    figures.hits++;
    figures.bytes += bytes;
  }
  return figures;
}

#endif  // VENDRIX_TESTS_LOGFORMAT_FORMAT_SAMPLES_H_
