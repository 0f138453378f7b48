// The DNS client: reverse look-ups (IPv4 number to host name) with the
// program's own resolver, sent to the configured DNS server (dns_server, or
// the first "nameserver" of /etc/resolv.conf; "host:port", port 53 when not
// given), over UDP or, with use_tcp_for_dns, TCP.
//
// A query asks for the PTR record (type 12) of d.c.b.a.in-addr.arpa with a
// random 16-bit ID. A reply counts only when its ID, QR bit, response code 0,
// question (name, type, class IN) all match; only a PTR answer for the
// question's name gives a name, and that name must hold nothing but letters,
// digits, "-", "_" and "." and be at most 253 bytes. Anything else is a
// failed look-up (the IP number stays), never an error.
//
// Asynchronous use (log processing): StartDNSLookup_E sends the query and
// returns at once; the caller polls the lookup's socket and calls
// GetDNSResult_E once it has data, or gives up after dns_timeout. Each lookup
// has its own socket and is used by one thread.
//
// LookUpIPNumber_E is the one-call form for a single address (the filter
// statement that looks up a field): the cache first, then a query waited for
// at most dns_timeout, the answer (or the number itself) stored in the cache.
#ifndef VENDRIX_LOGSOURCE_DNS_CLIENT_H_
#define VENDRIX_LOGSOURCE_DNS_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "logsource/socket.h"
#include "runtime/sstring.h"

struct ThreadStruct;

// One reverse look-up in flight.
struct DNSLookup {
  std::unique_ptr<PISocket> socket;
  uint16_t id = 0;
  std::string question;  // the query's name in wire form
  bool tcp = false;
};

// The query message (without the TCP length prefix) for a dotted IPv4
// number; false when the text is not four numbers 0-255 joined by dots.
[[nodiscard]] bool BuildPTRQuery(const char* ipNumber, uint16_t id, std::string& message,
                                 std::string& question);

// Checks a reply message (without the TCP length prefix) against the query
// and gives the PTR name. False with why set when it does not count.
[[nodiscard]] bool ParsePTRReply(std::string_view reply, uint16_t id, const std::string& question,
                                 std::string& name, std::string& why);

// Sends the query for ipNumber. Null (nothing raised) when the text is no
// IPv4 number or no server could be reached after one was reached before;
// null with the error raised when no server is configured or found, or none
// could ever be reached.
std::unique_ptr<DNSLookup> StartDNSLookup_E(ThreadStruct& ts, const char* ipNumber);
// Reads the reply (waiting at most the socket read wait), closes the socket
// and gives the name; false when there is none.
bool GetDNSResult_E(ThreadStruct& ts, DNSLookup& lookup, std::string& name);

// The host name of one IP number through the cache and, on a miss, one query
// (at most dns_timeout seconds); the number itself when there is no name.
sstring LookUpIPNumber_E(ThreadStruct& ts, const sstring& ipNumber);

// The system resolver's name for an IPv4 number, in lower case without
// trailing blanks; the argument itself when it has none or when
// never_look_up_ip_numbers is set.
sstring NSLookup_E(ThreadStruct& ts, const sstring& ipNumber);

#endif  // VENDRIX_LOGSOURCE_DNS_CLIENT_H_
