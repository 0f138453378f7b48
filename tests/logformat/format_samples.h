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
#define VX_CTIME \
  "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) " VX_MONTH " ( [1-9]|[12][0-9]|3[01]) " VX_CLOCK " [0-9]{4}"

inline const FormatSample kFormatSamples[] = {
    // Apache HTTP Server documentation, "Log Files", Common Log Format example.
    {"CommonAccess", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) *$", -1},
    {"CommonAccessWebSTAR", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) *$", -1},
    {"CommonAccessWithFullURLs", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) *$",
     -1},
    {"Netscape", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) *$", -1},
    // Apache HTTP Server documentation, "Log Files", Combined Log Format example.
    {"ApacheCombined", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    {"ApacheCombinedSDAfterHost",
     "^[^ ]+ [^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    {"ApacheCombinedSDBeforeHost",
     "^[^ ]+ [^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    {"ApacheCombinedSDAfterDate",
     "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " [^ ]+ \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    {"ApacheCombinedSDAfterSize",
     "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) [^ ]+ \"", -1},
    {"ApacheCombinedWithVisCookie",
     "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    {"ApacheCombinedWithCookieLast",
     "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    {"ApacheCombinedWithWTCookie",
     "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    // Icecast documentation, "Log files": combined layout plus seconds connected.
    {"IceCast", "^[^ ]+ [^ ]+ .+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+) \"", -1},
    // Helix Universal Server Administration Guide, "Access Log File Format".
    {"RealServer",
     "^[^ ]+ [^ ]+ [^ ]+ " VX_CLF_DATE
     " +\"[A-Z]+ [^ \"]* [^\"]*\" [0-9]+ ([-0-9]+) \\[[^]]*\\] \\[[^]]*\\]( \\[[^]]*\\])? *$",
     -2},
    {"RealServerAlt",
     "^[^ ]+ [^ ]+ [^ ]+ " VX_CLF_DATE
     " +\"[A-Z]+ [^ \"]* [^\"]*\" [0-9]+ ([-0-9]+) \\[[^]]*\\] \\[[^]]*\\]( \\[[^]]*\\])?( [-0-9]+){5}",
     -3},
    // Apache HTTP Server documentation, "Log Files": the vhost_common format.
    {"ApacheCustom", "^[^ ]+ [^ ]+ [^ ]+ [^ ]+ " VX_CLF_DATE " \"[^\"]*\" [0-9]+ ([-0-9]+)$", -1},
    // Microsoft IIS documentation, "IIS Log File Format" examples.
    {"IIS",
     "^[^,]+, [^,]+, (1[0-2]|0?[1-9])/[0-9]{1,2}/[0-9]{2}, [0-9]{1,2}:[0-5][0-9]:[0-5][0-9], [^,]*, [^,]*, [^,]*, [^,]*, [^,]*, ([0-9]+),",
     -1},
    {"IISDDMMYY",
     "^[^,]+, [^,]+, [0-9]{1,2}/(1[0-2]|[1-9])/[0-9]{2}, [0-9]{1,2}:[0-5][0-9]:[0-5][0-9], [^,]*, [^,]*, [^,]*, [^,]*, [^,]*, ([0-9]+),",
     -1},
    {"IISDDMMYYYY",
     "^[^,]+, [^,]+, [0-9]{1,2}/(1[0-2]|[1-9])/[0-9]{4}, [0-9]{1,2}:[0-5][0-9]:[0-5][0-9], [^,]*, [^,]*, [^,]*, [^,]*, [^,]*, ([0-9]+),",
     -1},
    {"IISExtended",
     "^[^,]+, [^,]+, (1[0-2]|[1-9])/[0-9]{1,2}/[0-9]{4}, [0-9]{1,2}:[0-5][0-9]:[0-5][0-9], [^,]*, [^,]*, [^,]*, [^,]*, [^,]*, ([0-9]+),",
     -1},
    // W3C "Extended Log File Format" and each server's published header lines.
    {"IISWeb", "^[0-9]{4}-[0-9]{2}-[0-9]{2} " VX_CLOCK " ", 0},
    {"GenericW3CWeb",
     "^[0-9]{4}-[0-9]{2}-[0-9]{2} +" VX_CLOCK " +[^ ]+ +[A-Z]+ +[^ ]+ +[^ ]+ +[0-9]+ +([-0-9]+) ",
     -1},
    {"Tomcat", "^[0-9]{4}-[0-9]{2}-[0-9]{2} " VX_CLOCK " [^ ]+ [A-Z]+ [^ ]+ [0-9]+ ([-0-9]+) ",
     -1},
    {"MicrosoftMediaServer", "^[^ #]+ [0-9]{4}-[0-9]{2}-[0-9]{2} " VX_CLOCK " ", 0},
    {"QTSS", "^[^ #]+ [0-9]{4}-[0-9]{2}-[0-9]{2} " VX_CLOCK " ([^ ]+ ){20}([0-9]+) ", -1},
    // WebSTAR 4 Manual, "Log Formats".
    {"WebSTAR",
     "^[0-9]{1,2}/[0-9]{1,2}/[0-9]{2}\t([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\t[^\t]*\t[^\t]*\t[^\t]*\t([0-9]*)(\t|$)",
     -2},
    // O'Reilly WebSite documentation, "Windows log format".
    {"OReilly", "^[0-9]{2}/[0-9]{2}/[0-9]{4} " VX_CLOCK "\t([^\t]*\t){10}([0-9]*)\t", -1},
    // Zeus Web Server documentation, user definable logging.
    {"ZeusExtended",
     "^[0-9]{6}-[0-9]{6}[|][^|]*[|][A-Z]+ [^|]*[|][^|]*[|][0-9]{3}[|][^|]*[|]([-0-9]*)[|]", -1},
    // FileMaker Pro Web Companion documentation, access log.
    {"Filemaker",
     "^[0-9]{1,2}/[0-9]{1,2}/[0-9]{2} (1[0-2]|[1-9]):[0-5][0-9]:[0-5][0-9] [AP]M [^ ]+ /", 0},
    // NCSA httpd documentation, "RefererLog".
    {"CommonReferrer", "^[a-zA-Z][-a-zA-Z0-9+.]*:[^ ]* -> /[^ ]*$", 0},
    // ColdFusion Administrator documentation, log files.
    {"ColdFusionWebServer",
     "^\"[A-Z][a-z]+\",\"[^\"]+\",\"(0[1-9]|1[0-2])/" VX_DAY "/[0-9]{2}\",\"" VX_CLOCK "\",\"", 0},
    {"ColdFusionApplication",
     "^\"[A-Z][a-z]+\",\"[^\"]+\",\"(0[1-9]|1[0-2])/" VX_DAY "/[0-9]{2}\",\"" VX_CLOCK "\",", 0},
    // NCSA httpd and Apache documentation, error log examples.
    {"CommonError", "^\\[" VX_CTIME "\\] [^[]", 0},
    {"ApacheError", "^\\[" VX_CTIME "\\] \\[[a-z]+\\] ", 0},
    // iPlanet Web Server Administrator's Guide, "Viewing the Error Log".
    {"iPlanetError",
     "^\\[" VX_DAY "/" VX_MONTH "/[0-9]{4}:" VX_CLOCK "\\] [a-z]+ *\\( *[0-9]+\\): ", 0},
    // Postfix and ipchains: the two full texts given with the snippets. A
    // Postfix message is done at the queue manager's "removed" line.
    {"Postfix",
     "^[A-Z][a-z][a-z] [ 0-9][0-9] " VX_CLOCK
     " [^ ]+ postfix/qmgr\\[[0-9]+\\]: [A-Z0-9]+: removed$",
     0},
    {"ipchains",
     "^[A-Z][a-z][a-z] [ 0-9][0-9] " VX_CLOCK
     " [^ ]+ kernel: Packet log: input [A-Z]+ [a-z0-9]+ PROTO=[0-9]+ [^ ]+ [^ ]+ L=([0-9]+) ",
     -1},
    // AppleShare IP Remote Admin help, "Monitoring Web Server activity"
    // (layout only).
    {"AppleShareIP",
     "^[0-9]{1,2}/[0-9]{1,2}/[0-9]{2}\t[ 0-9]?[0-9]:[0-5][0-9]:[0-5][0-9]\t[^\t]*\t[^\t]*\t[^\t]*(\t([0-9]*))?$",
     -1},
    // DrFTPD documentation of its xferlog (thirteen fields), xferlog(5).
    {"UnixFTP",
     "^" VX_CTIME " [0-9]+ [^ ]+ ([0-9]+) .+ [ab] [CUT_]+ [oi] [agr] [^ ]* [^ ]+ [01] [^ ]+$", -1},
    // xferlog(5) of wu-ftpd 2.6; the first line as a wu-ftpd administrator
    // published it.
    {"WUFTP",
     "^" VX_CTIME " [0-9]+ [^ ]+ ([0-9]+) .+ [ab] [CUT_]+ [oi] [agr] [^ ]* [^ ]+ [01] [^ ]+ [ci]$",
     -1},
    // xferlog(5) of ProFTPD (layout only).
    {"ProFTP",
     "^" VX_CTIME " [0-9]+ [^ ]+ ([0-9]+) .+ [ab] [CUT_]+ [oid] [ar] [^ ]* [^ ]+ [01] [^ ]+ [ci]$",
     -1},
    // Pure-FTPd README, the "stats" layout of -O (layout only).
    {"PureFTPD", "^[0-9]+ [^ ]+ [^ ]+ [^ ]+ [UD] ([0-9]+) [0-9]+ .+$", -1},
    // ftpd(8) of Mac OS X (-X: xferlog entries in the system log; layout only).
    {"MacOSXFTP",
     "^" VX_MONTH " [ 0-9][0-9] " VX_CLOCK " [^ ]+ ftpd\\[[0-9]+\\]: xferlog: " VX_CTIME
     " [0-9]+ [^ ]+ ([0-9]+) .+ [ab] [CUT_]+ [oi] [agr] [^ ]* [^ ]+ [01] [^ ]+ [ci]$",
     -1},
    // NcFTPd documentation, "NcFTPd Transfer Log Format".
    {"NcFTPXfer",
     "^[0-9]{4}-[0-9]{2}-[0-9]{2} " VX_CLOCK
     " #[^ ]+ +[|] [RS],[^,]*,([0-9]+),[0-9.]+,[0-9.]+,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,",
     -1},
    {"NcFTPAlt",
     "^[0-9]{2}/[0-9]{2}/[0-9]{2} " VX_CLOCK
     " #[^ ]+ +[|] [RS],[^,]*,([0-9]+),[0-9.]+,[0-9.]+,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,",
     -1},
    // WS_FTP Server User's Guide, "Reading Log Files".
    {"WS_FTP",
     "^[01][0-9][0-3][0-9] " VX_CLOCK
     " \\([0-9a-fA-F]+\\) [^ ]+ S\\([0-9]+\\) [^ ]+ [^ ]+ [^ (]+( [^(]*[^( ])?( \\(([0-9]+) bytes, [0-9]+ ms\\))?( \\([^)]*\\))?$",
     -2},
    // WebSTAR 4 Manual, "FTP Logging Information".
    {"WebSTARFTP", "^[^ ]+ - ?[^[]*[^[ ] ?\\[" VX_CTIME "\\] .* [0-9]+/[0-9]+\\.?$", 0},
    // Netfilter LOG target (iptables-extensions(8), "LOG"; the Linux
    // iptables tutorial's LOG target examples), in the system log.
    {"iptables",
     "^" VX_MONTH " [ 0-9][0-9] " VX_CLOCK
     " [^ ]+ kernel: .*IN=[^ ]* (PHYSIN=[^ ]* )?OUT=[^ ]* (PHYSOUT=[^ ]* )?(MAC=[^ ]* )?SRC=[^ ]+ DST=[^ ]+ LEN=([0-9]+) .*PROTO=",
     -1},
    // Squid FAQ, "Squid Log Files": the native access.log layout, and
    // log_mime_hdrs for the request and reply headers.
    {"Squid",
     "^[0-9]+\\.[0-9]{3} +[0-9]+ [^ ]+ [A-Z_]+/[0-9]{3} ([0-9]+) [A-Z]+ [^ ]+ [^ ]+ [A-Z_]+/[^ ]+ [^ ]+$",
     -1},
    {"SquidFullHeaders",
     "^[0-9]+\\.[0-9]{3} +[0-9]+ [^ ]+ [A-Z_]+/[0-9]{3} ([0-9]+) [A-Z]+ [^ ]+ [^ ]+ [A-Z_]+/[^ ]+ [^ ]+ \\[[^]]*\\] \\[[^]]*\\]$",
     -1},
    // Squid logformat directive: the built-in "common" and "combined"
    // layouts (the request URL is absolute or host:port).
    {"CommonProxy",
     "^[^ ]+ [^ ]+ [^ ]+ " VX_CLF_DATE
     " \"[A-Z]+ ([a-z]+://[^ \"]*|[^ \"/]+:[0-9]+) HTTP/[0-9.]+\" [0-9]{3} ([-0-9]+)( [A-Z_]+:[A-Z_]+)?$",
     -2},
    {"CombinedProxy",
     "^[^ ]+ [^ ]+ [^ ]+ " VX_CLF_DATE
     " \"[A-Z]+ ([a-z]+://[^ \"]*|[^ \"/]+:[0-9]+) HTTP/[0-9.]+\" [0-9]{3} ([-0-9]+) \"[^\"]*\" \"[^\"]*\"( [A-Z_]+:[A-Z_]+)?$",
     -2},
    // WebTrends Enhanced Log Format: the records of the WELF reference as
    // Juniper's and 3Com's manuals and the WTsyslog examples quote them.
    {"WebtrendsExtended",
     "^(WTsyslog\\[[^]]*\\] )?id=firewall time=\"[0-9]{4}-(1[0-2]|0?[1-9])-[0-9]{1,2} " VX_CLOCK
     "\"(.* sent=([0-9]+))?( [^ ]*)*$",
     -2},
    // SonicWALL log event reference: syslog records with a serial number.
    {"SonicWallSyslogd",
     "^" VX_MONTH " [ 0-9][0-9] " VX_CLOCK
     " [^ ]+ id=firewall sn=[0-9A-Fa-f]+ time=\"[0-9]{4}-(0[1-9]|1[0-2])-" VX_DAY " " VX_CLOCK
     "[^\"]*\"(.* sent=([0-9]+))?( [^ ]*)*$",
     -2},
    // The same records in a Kiwi Syslog Daemon file (date, time, priority,
    // host and message, tab-separated).
    {"SonicWallKiwi",
     "^[0-9]{4}-(0[1-9]|1[0-2])-" VX_DAY "\t" VX_CLOCK
     "\t[A-Za-z0-9]+\\.[A-Za-z]+\t[^\t]+\tid=firewall sn=[0-9A-Fa-f]+ time=\"[0-9]{4}-(0[1-9]|1[0-2])-" VX_DAY
     " " VX_CLOCK "[^\"]*\"(.* sent=([0-9]+))?( [^ ]*)*$",
     -2},
    // ScreenOS Message Log Reference, traffic log (message 00257).
    {"NetScreen",
     "^" VX_MONTH " [ 0-9][0-9] " VX_CLOCK
     " [^ ]+ [^ ]+: NetScreen device_id=[^ ]+ +\\[[^]]*\\]system-[a-z]+-00257\\(traffic\\): start_time=\"[0-9]{4}-(0[1-9]|1[0-2])-" VX_DAY
     " " VX_CLOCK "\" duration=[0-9]+ .* sent=([0-9]+) rcvd=",
     -1},
    // Snort Users Manual, "alert_syslog" and "Understanding Standard Alert
    // Output": the alert line as syslog receives it.
    {"Snort",
     "^" VX_MONTH " [ 0-9][0-9] " VX_CLOCK
     " [^ ]+ snort(\\[[0-9]+\\])?: \\[[0-9]+:[0-9]+:[0-9]+\\] .+ \\[Priority: [0-9]+\\]: \\{[A-Z]+(:[0-9]+)?\\} [0-9.]+(:[0-9]+)? -> [0-9.]+(:[0-9]+)?$",
     0},
    // PortSentry README (README.install, "attackalert" messages).
    {"portsentry",
     "^" VX_MONTH " [ 0-9][0-9] " VX_CLOCK
     " [^ ]+ portsentry\\[[0-9]+\\]: attackalert: [^:]+ from host: [^ /]*/[0-9.]+ to (TCP|UDP) port: [0-9]+$",
     0},
    // ipmon(8) of IP Filter, the example packet log lines.
    {"IPMon",
     "^(" VX_DAY "/(0[1-9]|1[0-2])/[0-9]{4}) " VX_CLOCK
     "\\.[0-9]+ +([0-9]+x )?[^ ]+ @-?[0-9]+:[0-9]+ [pbSsLnA] [^ ]+ -> [^ ]+ PR [a-z0-9]+ len [0-9]+ ([0-9]+)( .*)?$",
     -2},
    // tcpdump(8): -n -tttt output, and -i any with its interface column.
    {"tcpdump",
     "^[0-9]{4}-(0[1-9]|1[0-2])-" VX_DAY " " VX_CLOCK
     "\\.[0-9]{6} IP6? [^ ]+ > [^ ]+: [^,]*(.*, length ([0-9]+))?",
     -1},
    {"tcpdumpWithInterface",
     "^[0-9]{4}-(0[1-9]|1[0-2])-" VX_DAY " " VX_CLOCK
     "\\.[0-9]{6} [a-z0-9]+ +(In|Out) +IP6? [^ ]+ > [^ ]+: [^,]*(.*, length ([0-9]+))?",
     -1},
    // Cisco, "Understanding Access Control List Logging": the
    // SEC-6-IPACCESSLOG messages, with and without sequence numbers and
    // device time stamps.
    {"CiscoIOS",
     "^" VX_MONTH " [ 0-9][0-9] " VX_CLOCK
     " [^ ]+ ([0-9]+: )?([^%]*: )?%SEC-6-IPACCESSLOG(P|DP|S|NP): list [^ ]+ (permitted|denied) .* [0-9]+ packets?$",
     0},
    // Cisco IOS Firewall documentation, "Configuring Audit Trail".
    {"CiscoIOSAuditTrail",
     "^" VX_MONTH " [ 0-9][0-9] " VX_CLOCK
     " [^ ]+ ([0-9]+: )?([^%]*: )?%FW-6-SESS_AUDIT_TRAIL: ((Start|Stop) )?[a-z]+ session:? initiator \\([0-9.]+:[0-9]+\\) sent ([0-9]+) bytes -- responder",
     -1},
    // BIND 9 Administrator Reference Manual, "logging" (the queries and
    // security categories, print-time), and its published query log lines.
    {"BindQuery",
     "^client (@0x[0-9a-f]+ )?[0-9a-f.:]+#[0-9]+( \\([^)]*\\))?: (view [a-z]+: )?query: [^ ]+ IN [A-Z]+ [-+][A-Z()0-9]*( \\([0-9.]+\\))?$",
     0},
    {"BindQueryWithTimestamp",
     "^" VX_DAY "-" VX_MONTH "-[0-9]{4} " VX_CLOCK
     "\\.[0-9]{3} (queries: (info: )?)?client (@0x[0-9a-f]+ )?[0-9a-f.:]+#[0-9]+( \\([^)]*\\))?: (view [a-z]+: )?query: [^ ]+ IN [A-Z]+ [-+][A-Z()0-9]*( \\([0-9.]+\\))?$",
     0},
    {"BindSecurity",
     "^client (@0x[0-9a-f]+ )?[0-9a-f.:]+#[0-9]+( \\([^)]*\\))?: (view [a-z]+: )?(query( \\(cache\\))?|zone transfer|update) '[^']*' (denied|approved)$",
     0},
    // Microsoft Knowledge Base Q234147, "Web Proxy Server 2.0 Log File
    // Format": 23 fields separated by a comma and a blank, in the date
    // layouts of the server's locale.
    {"MicrosoftProxy",
     "^[^ ,]+, [^,]*, .*, [YN], (1[0-2]|[1-9])/(3[01]|[12][0-9]|[1-9])/[0-9]{2}, [0-9]{1,2}:[0-5][0-9]:[0-5][0-9], ([^,]*, ){5}[0-9]+, [0-9]+, ([0-9]+), ([0-9]+), [A-Za-z]+, ",
     -1},
    {"MicrosoftProxyRBFirst",
     "^[^ ,]+, [^,]*, .*, [YN], (1[0-2]|[1-9])/(3[01]|[12][0-9]|[1-9])/[0-9]{2}, [0-9]{1,2}:[0-5][0-9]:[0-5][0-9], ([^,]*, ){5}[0-9]+, [0-9]+, ([0-9]+), ([0-9]+), [A-Za-z]+, ",
     -2},
    {"MicrosoftProxyDMYY",
     "^[^ ,]+, [^,]*, .*, [YN], (3[01]|[12][0-9]|[1-9])/(1[0-2]|[1-9])/[0-9]{2}, [0-9]{1,2}:[0-5][0-9]:[0-5][0-9], ([^,]*, ){5}[0-9]+, [0-9]+, ([0-9]+), ([0-9]+), [A-Za-z]+, ",
     -1},
    {"MicrosoftProxyDMYYYY",
     "^[^ ,]+, [^,]*, .*, [YN], (3[01]|[12][0-9]|[1-9])/(1[0-2]|[1-9])/[0-9]{4}, [0-9]{1,2}:[0-5][0-9]:[0-5][0-9], ([^,]*, ){5}[0-9]+, [0-9]+, ([0-9]+), ([0-9]+), [A-Za-z]+, ",
     -1},
    {"MicrosoftProxyMDYYYY",
     "^[^ ,]+, [^,]*, .*, [YN], (1[0-2]|[1-9])/(3[01]|[12][0-9]|[1-9])/[0-9]{4}, [0-9]{1,2}:[0-5][0-9]:[0-5][0-9], ([^,]*, ){5}[0-9]+, [0-9]+, ([0-9]+), ([0-9]+), [A-Za-z]+, ",
     -1},
    // ISA Server documentation, "Firewall and Web Proxy log fields": the
    // W3C extended Web Proxy log, tab-separated, under its #Fields: line.
    {"MSISAWebProxy",
     "^[^#\t][^\t]*\t[^\t]*\t[^\t]*\t[YN]\t[0-9]{4}-(0[1-9]|1[0-2])-" VX_DAY "\t" VX_CLOCK
     "\t([^\t]*\t){8}([0-9]+)\t",
     -1},
    // IIS 6.0 documentation, "W3C Extended Log File Format": the SMTP
    // service's log with its default fields (the service instance in
    // s-sitename, one line per command or response).
    {"IISSMTP",
     "^[0-9]{4}-(0[1-9]|1[0-2])-" VX_DAY " " VX_CLOCK
     " [^ ]+ [^ ]+ SMTPSVC[0-9]+ ([^ ]+ ){8}([0-9]+) ",
     -1},
    // Microsoft Knowledge Base 246965, "Message Tracking Log field
    // descriptions in Exchange 2000 Server": tab-separated fields under the
    // "# Date<tab>Time..." line, the size in total-bytes.
    {"MicrosoftExchange2000",
     "^[0-9]{4}-([1-9]|1[0-2])-([1-9]|[12][0-9]|3[01])\t([0-9]|1[0-9]|2[0-3]):[0-5]?[0-9]:[0-5]?[0-9] GMT\t([^\t]*\t){10}([0-9]+)\t",
     -1},
    // Microsoft TechNet, "Interpret IAS Format Log Files": six header fields,
    // then attribute-value pairs (43 is Acct-Output-Octets, RFC 2866).
    {"IAS",
     "^[0-9.]+,[^,]*,(0[1-9]|1[0-2])/" VX_DAY "/[0-9]{4}," VX_CLOCK
     ",[^,\"]*,[^,\"]*(,([^4,][^,]*|4|4[^3,][^,]*|43[^,]+),[^,]*)*(,43,([0-9]+))?(,[^,]*,[^,]*)*$",
     -2},
    // Steel-Belted Radius Administration Guide, "Using the Accounting Log
    // File": the six leading fields and the default attribute order of its
    // first-line example; a stop record counts the octets sent to the user.
    {"SteelBeltedRadiusACT",
     "^\"?(0[1-9]|1[0-2])/" VX_DAY "/[0-9]{4}\"?,\"?" VX_CLOCK
     "\"?,[^,]*,\"?((Stop|STOP)\"?,([^,]*,){7}\"?([0-9]*)\"?,|(Start|START|Interim|INTERIM|On|ON|Off|OFF)\"?,)",
     -2},
    // GNU Radius manual, "Detailed Request Accounting": the record of each
    // accounting request with its two example records (start and stop),
    // attributes of RFC 2866; a record is complete at its Timestamp line.
    {"RadiusACT", "^\tTimestamp = [0-9]+$", 0},
    // IBM Security Access Manager Auditing topics, "Data blocks and output
    // elements": the sample authorization, successful authentication,
    // resource access and authentication terminate events, an XML block per
    // event; a record is complete at its </event> line.
    {"PolicyDirectorSecAuditTrail", "^</event>$", 0},
    // Microsoft Knowledge Base, UrlScan log file entries of rejected
    // requests.
    {"URLScan",
     "^\\[(0[1-9]|1[0-2])-" VX_DAY "-[0-9]{4} - " VX_CLOCK
     "\\] Client at [0-9.]+: .* Request will be rejected\\.  Site Instance='[0-9]+', Raw URL='.*'$",
     0},
    // INN newslog(5): the "news" log of article arrivals.
    {"INNNews",
     "^" VX_MONTH " ( [1-9]|[12][0-9]|3[01]) " VX_CLOCK "\\.[0-9]{3} [-+cj?] [^ ]+ <[^>]+>( .*)?$",
     0},
    // Oracle Net Services Administrator's Guide, "Analyzing Listener Logs":
    // the audit trail lines and their published examples.
    {"OracleListener",
     "^" VX_DAY "-[A-Z]{3}-[0-9]{4} " VX_CLOCK " \\* (.* \\* )?[a-z_]+ \\* ([^*]* \\* )?-?[0-9]+$",
     0},
    // Novell GroupWise Administration Guide, "Understanding the Accounting
    // File" (Internet Agent): the published entry and lines written to its
    // layout. Every line is a message; its subject may hold commas.
    {"GroupWiseIAAYYYY",
     "^[IO],([1-9]|1[0-2])/([1-9]|[12][0-9]|3[01])/[0-9]{4}," VX_CLOCK
     ",[^,]*, *[A-Za-z]*,[0-9]*,([^,]*,){4}.*(,[^,]*){5},[0-9]*,[0-9]*,[0-9]*,[0-9]*$",
     0},
    // LISTSERV List Keyword Reference, "Change-Log", and L-Soft's description
    // of the CHANGELOG file with its sample lines (LSTOWN-L, January 2002):
    // every change of a list is an entry.
    {"LISTSERV",
     "^[0-9]{4}(0[1-9]|1[0-2])" VX_DAY
     "([01][0-9]|2[0-3])[0-5][0-9][0-5][0-9] [A-Z]+ [^ ]+@[^ ]+( .*)?$",
     0},
    // SiteKiosk help, "Logfiles": the layout of a log line and its example
    // lines, and PROVISIO's article on how sessions are counted (the message
    // numbers and texts of started, closed, screen saver and SiteCash
    // session lines). Every line is an event.
    {"SiteKiosk",
     "^[0-9]+ [0-9a-f]{4} [0-9]{4}-(0[1-9]|1[0-2])-" VX_DAY " " VX_CLOCK
     " [-+][0-9]{4} \\[[A-Za-z][^]]*\\] .*$",
     0},
    // SiteMinder Programming Guide for C, "Access Events" (the
    // administration format and its example line), and Broadcom's article
    // "Format of the smaccess.log in Policy Server" with its AuthAccept line.
    {"NetegritySiteMinder",
     "^(Auth|Az|Admin|Validate)[A-Za-z]+ [^ ]+ " VX_CLF_DATE " \"[^\"]*\"( .*)?$", 0},
    // ZoneAlarm help, "Reading log entries" (ZAlog.txt), and the log lines
    // published with it.
    {"ZoneAlarm",
     "^(FWIN|FWOUT|FWROUTE|FWLOOP|LOCK|PE|ACCESS|MS), ?[0-9]{4}/(0[1-9]|1[0-2])/" VX_DAY
     ", ?" VX_CLOCK " ?[-+][0-9]{1,2}:[0-9]{2} GMT(GMT)?, ?[^,]*, ?[^,]*, ?[^,]*$",
     0},
    // VPN 3000 Series Concentrator Reference, "Event Log Format" (the
    // original layout, also sent to syslog servers).
    {"CiscoVPNConcentrator",
     "^(" VX_MONTH " [ 0-9][0-9] " VX_CLOCK " [^ ]+ )?[0-9]+ (0[1-9]|1[0-2])/" VX_DAY
     "/[0-9]{4} " VX_CLOCK "\\.[0-9]{3} SEV=[0-9]+ [A-Z]+/[0-9]+ RPT=[0-9]+ ",
     0},
    // IPTraf User's Manual, the IP traffic monitor log.
    {"IPTraf",
     "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) " VX_MONTH " ( [1-9]|[12][0-9]|3[01]) " VX_CLOCK
     " [0-9]{4}; [A-Z]+; [a-z0-9]+; ([0-9]+) bytes; from [0-9.]+(:[0-9]+)? to [0-9.]+(:[0-9]+)?(;.*)?$",
     -4},
    // Cisco PIX Firewall System Log Messages (the 106xxx, 302xxx, 304001 and
    // 305005 messages), as a syslog daemon writes them, with the device's
    // own time stamp ("logging timestamp"), and as Kiwi Syslog Daemon
    // writes them (date, time, priority, host and message, tab-separated).
    // Every message is an entry; a teardown message counts its bytes.
    {"CiscoPIX",
     "^" VX_MONTH " ( [1-9]|[12][0-9]|3[01]) " VX_CLOCK
     " [^ ]+ %(PIX|ASA)-[0-7]-[0-9]{6}: (.* duration [0-9:]+ bytes ([0-9]+)( .*)?|.*)$",
     -2},
    {"CiscoPIXDoubleDates",
     "^" VX_MONTH " ( [1-9]|[12][0-9]|3[01]) " VX_CLOCK " [^ ]+ " VX_MONTH " " VX_DAY
     " [0-9]{4} " VX_CLOCK
     ": %(PIX|ASA)-[0-7]-[0-9]{6}: (.* duration [0-9:]+ bytes ([0-9]+)( .*)?|.*)$",
     -2},
    {"CiscoPIXKiwi",
     "^[0-9]{4}-(0[1-9]|1[0-2])-" VX_DAY "\t" VX_CLOCK
     "\t[A-Za-z0-9]+\\.[A-Za-z]+\t[^\t]+\t%(PIX|ASA)-[0-7]-[0-9]{6}: (.* duration [0-9:]+ bytes ([0-9]+)( .*)?|.*)$",
     -2},
    // The same messages in Kiwi Syslog Daemon files written with the
    // month-first date (Kiwi Syslog Server Administrator Guide, log file
    // formats), and with the device's own time stamp before the message.
    {"CiscoPIXKiwiMMDDYYYYDates",
     "^(0[1-9]|1[0-2])-" VX_DAY "-[0-9]{4}\t" VX_CLOCK
     "\t[A-Za-z0-9]+\\.[A-Za-z]+\t[^\t]+\t%(PIX|ASA)-[0-7]-[0-9]{6}: (.* duration [0-9:]+ bytes ([0-9]+)( .*)?|.*)$",
     -2},
    // The Kiwi Syslog Daemon file written with the day-first date
    // (dd-mm-yyyy), the third date order its log file formats offer.
    {"CiscoPIXKiwiFullDatesAlt",
     "^" VX_DAY "-(0[1-9]|1[0-2])-[0-9]{4}\t" VX_CLOCK
     "\t[A-Za-z0-9]+\\.[A-Za-z]+\t[^\t]+\t%(PIX|ASA)-[0-7]-[0-9]{6}: (.* duration [0-9:]+ bytes ([0-9]+)( .*)?|.*)$",
     -2},
    {"CiscoPIXKiwiFullDblDatesTabs",
     "^[0-9]{4}-(0[1-9]|1[0-2])-" VX_DAY "\t" VX_CLOCK
     "\t[A-Za-z0-9]+\\.[A-Za-z]+\t[^\t]+\t" VX_MONTH " " VX_DAY " [0-9]{4} " VX_CLOCK
     ": %(PIX|ASA)-[0-7]-[0-9]{6}: (.* duration [0-9:]+ bytes ([0-9]+)( .*)?|.*)$",
     -2},
    // The same access list messages of a Cisco 827 router in a Kiwi Syslog
    // Daemon file (date, time, priority, host and message, tab-separated).
    {"Cisco827KiwiFullDatesTabs",
     "^[0-9]{4}-(0[1-9]|1[0-2])-" VX_DAY "\t" VX_CLOCK
     "\t[A-Za-z0-9]+\\.[A-Za-z]+\t[^\t]+\t([0-9]+: )?([^%]*: )?%SEC-6-IPACCESSLOG(P|DP|S|NP): list [^ ]+ (permitted|denied) .* [0-9]+ packets?$",
     0},
    // Sendmail Installation and Operation Guide, "Log messages": every
    // delivery attempt (a to= line with its status) ends a message entry.
    {"UnixSendmail",
     "^" VX_MONTH " ( [1-9]|[12][0-9]|3[01]) " VX_CLOCK
     " [^ ]+ sendmail\\[[0-9]+\\]: [A-Za-z0-9]+: to=[^,]*, .*stat=",
     0},
    // qmail-log(5): a message is done at its "end msg" line; multilog's
    // TAI64N stamps, or splogger's seconds since 1970 in the system log.
    {"qmailTAI64N", "^@4000000[0-9a-f]{17} end msg [0-9]+$", 0},
    {"qmail",
     "^" VX_MONTH " ( [1-9]|[12][0-9]|3[01]) " VX_CLOCK
     " [^ ]+ qmail: [0-9]+\\.[0-9]{6} end msg [0-9]+$",
     0},
    // Catalyst 4000/6000 Software Configuration Guide, "System Log Message
    // Format" (messages with "set logging timestamp enable"), also as a
    // syslog server receives them.
    {"CatOSSyslog",
     "^(" VX_MONTH " [ 0-9][0-9] " VX_CLOCK
     " [^ ]+ )?[0-9]{4} (Jan|Mar|May|Jul|Aug|Oct|Dec|Apr|Jun|Sep|Nov|Feb) (0[1-9]|[12][0-9]|30) " VX_CLOCK
     "( [A-Z]+ [-+][0-9:]+)? %[A-Z0-9_]+-[0-7]-[A-Z0-9_]+:",
     0},
    // Check Point FireWall-1 command line reference, "fw logexport": the log
    // exported as text, semicolons between the fields, its first line naming
    // the columns (here the column set of a FireWall-1 4.1 export as an
    // administrator published it). An entry's bytes are its packet length.
    {"Firewall1FwLogexport",
     "^[0-9]+;([1-9]|[12][0-9]|3[01])" VX_MONTH "[0-9]{4};" VX_CLOCK ";([^;]*;){11}([0-9]*);", -1},
    // DansGuardian: the access log lines as its log writer builds them
    // (when, who, from, where, what, how and size; the later layout adds the
    // weight, categories, filter group, status, MIME type, client host, group
    // name and user agent), and the DansGuardian documentation wiki, "The
    // access.log Files".
    {"DansGuardian22",
     "^[0-9]{4}\\.([1-9]|1[0-2])\\.([1-9]|[12][0-9]|3[01]) ([0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] [^ ]+ [^ ]+ [^ ]+ (.* )?[A-Z]+ ([0-9]+)$",
     -1},
    {"DansGuardian24",
     "^[0-9]{4}\\.([1-9]|1[0-2])\\.([1-9]|[12][0-9]|3[01]) ([0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] [^ ]+ [^ ]+ [^ ]+ (.* )?[A-Z]+ ([0-9]+) -?[0-9]+ .*[0-9]+ [0-9]{3} [^ ]* [^ ]* [^ ]* .+$",
     -1},
    // SHOUTcast DNAS sc_serv.log: the listener lines as its users publish
    // them, without (earlier servers) and with the player's agent and the
    // bytes sent to it. Every listener line is an event.
    {"Shoutcast16",
     "^<(0[1-9]|1[0-2])/" VX_DAY "/[0-9]{2}@" VX_CLOCK
     "> \\[dest: [^]]+\\] [a-z ]+( \\([0-9]+ seconds\\))? \\(UID: [0-9]+\\)\\[L: [0-9]+\\]$",
     0},
    {"Shoutcast18",
     "^<(0[1-9]|1[0-2])/" VX_DAY "/[0-9]{2}@" VX_CLOCK
     "> \\[dest: [^]]+\\] [a-z ]+( \\([0-9]+ seconds\\))? \\(UID: [0-9]+\\)\\[L: [0-9]+\\]\\{(A: [^}]*|Bytes: ([0-9]+))\\}\\(P: [0-9]+\\)$",
     -1},
    // Sun Java System Messaging Server Administration Guide, "MTA Logging
    // Example - Sending to a List" (the MTA log of the Netscape and iPlanet
    // Messaging Servers): every enqueue, dequeue, rejection and failure line
    // is an event.
    {"NetscapeMessenger",
     "^" VX_DAY "-" VX_MONTH "-[0-9]{4} " VX_CLOCK
     "\\.[0-9]{2} +[a-z][a-z0-9_]* +([a-z][a-z0-9_]* +)?[A-Z]{1,2} [0-9]+ [^ ]* [^ ]* [^ ]*( .*)?$",
     0},
    // Ipswitch IMail Server help, "Logging" (date, time, thread, address,
    // message) and Ipswitch knowledge base, "Explanation of SMTP log file":
    // a message is counted at its local delivery line, with its size.
    {"iMail",
     "^(0[1-9]|1[0-2]):" VX_DAY
     " ([01][0-9]|2[0-3]):[0-5][0-9] SMTP-\\([0-9A-Fa-f]+\\) ldeliver [^ ]+ [^ ]+ \\([0-9]+\\) <[^>]*> ([0-9]+)$",
     -1},
    // Snare for Windows documentation, "Windows Event Output Format": the
    // tab-separated records and their published examples, as a syslog
    // server writes them and as the agent writes them itself (host name
    // first). Every record is an event.
    {"WindowsSyslog",
     "^" VX_MONTH " [ 0-9][0-9] " VX_CLOCK
     " [^ ]+ MSWinEventLog\t[0-9]+\t[^\t]*\t[0-9]+\t(Mon|Tue|Wed|Thu|Fri|Sat|Sun) " VX_MONTH
     " " VX_DAY " " VX_CLOCK " [0-9]{4}\t[0-9]+\t([^\t]*\t){6}.*$",
     0},
    {"WindowsEventLog",
     "^[^ \t]+\tMSWinEventLog\t[0-9]+\t[^\t]*\t[0-9]+\t(Mon|Tue|Wed|Thu|Fri|Sat|Sun) " VX_MONTH
     " " VX_DAY " " VX_CLOCK " [0-9]{4}\t[0-9]+\t([^\t]*\t){6}.*$",
     0},
    // ShareWay IP Standard Edition User's Guide, "Log File Format": the
    // WebSTAR log with the AFP method and status, and its sample lines.
    // Every AFP operation line is an entry; logouts carry the bytes sent.
    {"ShareWayIP",
     "^([1-9]|1[0-2]|0[1-9])/([1-9]|0[1-9]|[12][0-9]|3[01])/[0-9]{2}\t" VX_CLOCK
     "\t[A-Z!]+\t[^\t]*\t[^\t]*\t[^\t]*\tFP[A-Za-z]+\t-?[0-9]+\t([0-9]*)(\t.*)?$",
     -2},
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
