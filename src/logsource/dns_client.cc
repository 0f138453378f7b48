#include "logsource/dns_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <vector>

#include "runtime/config_struct.h"
#include "logsource/host_names.h"
#include "logsource/ip_number_cache.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"

namespace {

constexpr uint16_t kTypePTR = 12;
constexpr uint16_t kClassIN = 1;
constexpr int kMaxPointers = 100;
constexpr size_t kMaxNameBytes = 253;
constexpr size_t kMaxReplyBytes = 65535;

void Trace(ThreadStruct& ts, uint32_t type, const std::string& message) {
  std::ostream* os = OutputStreamWithVerbose(ts, type);
  if (!os) return;
  WriteOutputPrefix(ts, *os);
  *os << message << '\n' << '\0' << std::flush;
}

uint16_t GetU16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) |
                               static_cast<uint8_t>(bytes[at + 1]));
}

void PutU16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xff));
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Decodes the name at pos (RFC 1035 4.1.4, compression pointers followed at
// most kMaxPointers times). pos moves past the name as it stands in the
// message. The name is dotted, without the final dot; false when it leaves
// the message, loops or grows too long.
bool DecodeName(std::string_view message, size_t& pos, std::string& name) {
  name.clear();
  size_t at = pos;
  bool jumped = false;
  int pointers = 0;
  for (;;) {
    if (at >= message.size()) return false;
    uint8_t length = static_cast<uint8_t>(message[at]);
    if ((length & 0xc0) == 0xc0) {
      if (at + 1 >= message.size()) return false;
      if (!jumped) pos = at + 2;
      jumped = true;
      if (++pointers > kMaxPointers) return false;
      at = static_cast<size_t>(((length & 0x3f) << 8) | static_cast<uint8_t>(message[at + 1]));
      continue;
    }
    if ((length & 0xc0) != 0) return false;
    if (length == 0) {
      if (!jumped) pos = at + 1;
      return true;
    }
    if (at + 1 + length > message.size()) return false;
    if (!name.empty()) name.push_back('.');
    name.append(message.substr(at + 1, length));
    if (name.size() > 255) return false;
    at += 1 + length;
  }
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool AcceptableHostName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

uint16_t RandomID() {
  uint16_t id = 0;
  if (getrandom(&id, sizeof id, 0) != sizeof id) {
    // getrandom never fails for two bytes once the pool is ready; a clock
    // value is still better than a fixed ID.
    id = static_cast<uint16_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return id;
}

// The "nameserver" lines of the resolver file; IPv6 servers are left out
// (the client speaks IPv4).
void AutoDetectServers(ThreadStruct& ts) {
  ConfigStruct& config = *ts.config;
  Trace(ts, kOutputDnsLookups, "No DNS server specified-- auto-detecting");
  std::ifstream in("/etc/resolv.conf");
  std::string line;
  int found = 0;
  while (found < 2 && std::getline(in, line)) {
    if (line.rfind("nameserver ", 0) != 0) continue;
    std::string value = line.substr(11);
    while (!value.empty() && (static_cast<unsigned char>(value.back()) < 33 ||
                              static_cast<unsigned char>(value.back()) >= 128)) {
      value.pop_back();
    }
    size_t start = value.find_first_not_of(' ');
    if (start == std::string::npos || value.find(':') != std::string::npos) continue;
    value = value.substr(start);
    (found == 0 ? config.dns_server : config.secondary_dns_server) = sstring(value);
    found++;
  }
  if (found > 0)
    Trace(ts, kOutputDnsLookups,
          "Auto-detected DNS server: " + std::string(config.dns_server.c_str()));
}

// A socket to one configured server ("host" or "host:port"); error set on
// the socket when it cannot be reached.
std::unique_ptr<PISocket> OpenServer_E(ThreadStruct& ts, const sstring& server, bool tcp) {
  sstring host;
  uint16_t port = 53;
  if (!SplitHostAndPort(server, 53, host, port)) host = sstring();
  std::unique_ptr<PISocket> socket(
      OpenSocket_E(ts, host.empty() ? "" : host.c_str(), port, !tcp, false));
  if (host.empty()) socket->error = true;
  return socket;
}

}  // namespace

bool BuildPTRQuery(const char* ipNumber, uint16_t id, std::string& message,
                   std::string& question) {
  std::string parts[4];
  int count = 0;
  std::string current;
  for (const char* p = ipNumber;; p++) {
    if (*p == '.' || *p == '\0') {
      if (count >= 4 || current.empty() || current.size() > 3 || std::stoi(current) > 255) {
        return false;
      }
      parts[count++] = current;
      current.clear();
      if (*p == '\0') break;
    } else if (*p >= '0' && *p <= '9') {
      current.push_back(*p);
    } else {
      return false;
    }
  }
  if (count != 4) return false;
  question.clear();
  for (int i = 3; i >= 0; i--) {
    question.push_back(static_cast<char>(parts[i].size()));
    question += parts[i];
  }
  question +=
      "\x07in-addr\x04"
      "arpa";
  question.push_back('\0');
  message.clear();
  PutU16(message, id);
  message.push_back('\x01');  // RD: recursion desired
  message.push_back('\x00');
  PutU16(message, 1);  // QDCOUNT
  PutU16(message, 0);
  PutU16(message, 0);
  PutU16(message, 0);
  message += question;
  PutU16(message, kTypePTR);
  PutU16(message, kClassIN);
  return true;
}

bool ParsePTRReply(std::string_view reply, uint16_t id, const std::string& question,
                   std::string& name, std::string& why) {
  name.clear();
  if (reply.size() < 12) {
    why = "a reply of " + std::to_string(reply.size()) + " bytes";
    return false;
  }
  if (GetU16(reply, 0) != id) {
    why = "a reply to another query";
    return false;
  }
  uint8_t flags = static_cast<uint8_t>(reply[2]);
  uint8_t flags2 = static_cast<uint8_t>(reply[3]);
  if (!(flags & 0x80) || ((flags >> 3) & 0x0f) != 0) {
    why = "not a reply to a standard query";
    return false;
  }
  if (flags & 0x02) {
    why = "a truncated reply";
    return false;
  }
  if ((flags2 & 0x0f) != 0) {
    why = "response code " + std::to_string(flags2 & 0x0f);
    return false;
  }
  if (GetU16(reply, 4) != 1) {
    why = "not one question";
    return false;
  }
  std::string asked;
  size_t pos = 0;
  if (!DecodeName(question, pos, asked)) {
    why = "a bad query";
    return false;
  }
  std::string echoed;
  pos = 12;
  if (!DecodeName(reply, pos, echoed) || pos + 4 > reply.size() || !SameName(asked, echoed) ||
      GetU16(reply, pos) != kTypePTR || GetU16(reply, pos + 2) != kClassIN) {
    why = "a reply to another question";
    return false;
  }
  pos += 4;
  unsigned answers = GetU16(reply, 6);
  for (unsigned i = 0; i < answers; i++) {
    std::string owner;
    if (!DecodeName(reply, pos, owner) || pos + 10 > reply.size()) {
      why = "a damaged answer";
      return false;
    }
    uint16_t type = GetU16(reply, pos);
    uint16_t klass = GetU16(reply, pos + 2);
    uint16_t length = GetU16(reply, pos + 8);
    size_t data = pos + 10;
    if (data + length > reply.size()) {
      why = "a damaged answer";
      return false;
    }
    if (type == kTypePTR && klass == kClassIN && SameName(owner, asked)) {
      size_t at = data;
      std::string target;
      if (!DecodeName(reply, at, target) || at > data + length) {
        why = "a damaged host name";
        return false;
      }
      if (!AcceptableHostName(target)) {
        why = "an unusable host name";
        return false;
      }
      name = target;
      return true;
    }
    pos = data + length;
  }
  why = "no PTR record";
  return false;
}

std::unique_ptr<DNSLookup> StartDNSLookup_E(ThreadStruct& ts, const char* ipNumber) {
  ConfigStruct& config = *ts.config;
  Trace(ts, kOutputDnsLookups, std::string("Starting DNS lookup of ") + ipNumber);
  auto lookup = std::make_unique<DNSLookup>();
  lookup->id = RandomID();
  lookup->tcp = config.use_tcp_for_dns;
  std::string message;
  if (!BuildPTRQuery(ipNumber, lookup->id, message, lookup->question)) return nullptr;
  if (config.dns_server.empty()) AutoDetectServers(ts);
  if (config.dns_server.empty()) {
    Raise_E(ts, "{ERROR_NO_DNS_SERVER_SPECIFIED}", {}, __FILE__, __LINE__);
    return nullptr;
  }
  lookup->socket = OpenServer_E(ts, config.dns_server, lookup->tcp);
  if (!ts.errorFlag && lookup->socket->error) {
    Trace(ts, kOutputDnsDetails,
          std::string("Failed to connect to primary DNS server: ") + config.dns_server.c_str());
    if (!config.secondary_dns_server.empty()) {
      lookup->socket = OpenServer_E(ts, config.secondary_dns_server, lookup->tcp);
    }
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  if (lookup->socket->error) {
    if (ts.globals->dnsServerReached.load()) {
      Trace(ts, kOutputDnsDetails, "DNS lookup failed-- no DNS servers answered");
      return nullptr;
    }
    Raise_E(ts, "{ERROR_DNS_SERVER_REFUSED_CONNECTION}", {}, __FILE__, __LINE__);
    return nullptr;
  }
  ts.globals->dnsServerReached.store(true);
  if (lookup->tcp) {
    std::string framed;
    PutU16(framed, static_cast<uint16_t>(message.size()));
    message = framed + message;
  }
  lookup->socket->WriteDataFully_E(message.data(), message.size());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  return lookup;
}

bool GetDNSResult_E(ThreadStruct& ts, DNSLookup& lookup, std::string& name) {
  name.clear();
  PISocket& socket = *lookup.socket;
  if (socket.error || !socket.open) return false;
  std::string reply;
  std::vector<char> buffer(4096);
  if (!lookup.tcp) {
    int n = socket.ReadData_E(buffer.data(), buffer.size());
    if (n > 0) reply.assign(buffer.data(), static_cast<size_t>(n));
  } else {
    // A length in two bytes, then the message, possibly in several pieces.
    size_t want = 2;
    while (reply.size() < want && reply.size() <= kMaxReplyBytes + 2) {
      int n = socket.ReadData_E(buffer.data(), std::min(buffer.size(), want - reply.size()));
      if (n <= 0) break;
      reply.append(buffer.data(), static_cast<size_t>(n));
      if (want == 2 && reply.size() >= 2) want = 2 + GetU16(reply, 0);
    }
    reply = reply.size() >= 2 && reply.size() == want ? reply.substr(2) : std::string();
  }
  socket.Close();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  Trace(ts, kOutputDnsDetails,
        "Read " + std::to_string(reply.size()) + " bytes of data on DNS socket");
  std::string why;
  if (!ParsePTRReply(reply, lookup.id, lookup.question, name, why)) {
    Trace(ts, kOutputDnsDetails, "No usable PTR record in the DNS response: " + why);
    return false;
  }
  Trace(ts, kOutputDnsDetails, "DNS response included PTR value: " + name);
  return true;
}

sstring LookUpIPNumber_E(ThreadStruct& ts, const sstring& ipNumber) {
  if (ipNumber.empty() || !IsIPNumber(ipNumber.c_str())) return ipNumber;
  if (const char* cached = GetHostnameFromIPNumber_E(ts, ipNumber.c_str())) return cached;
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return ipNumber;
  }
  std::unique_ptr<DNSLookup> lookup = StartDNSLookup_E(ts, ipNumber.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return ipNumber;
  }
  std::string name;
  if (lookup) {
    std::vector<char> ready;
    long seconds = std::max(0L, ts.config->dns_timeout);
    if (WaitForReadableSockets({lookup->socket.get()}, static_cast<int>(seconds * 1000), ready) >
        0) {
      GetDNSResult_E(ts, *lookup, name);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return ipNumber;
      }
    }
  }
  sstring value = name.empty() ? ipNumber : sstring(name);
  AddToDNSCache_E(ts, ipNumber.c_str(), value.c_str());
  return value;
}

sstring NSLookup_E(ThreadStruct& ts, const sstring& ipNumber) {
  if (ts.config->never_look_up_ip_numbers) return ipNumber;
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  if (inet_pton(AF_INET, ipNumber.c_str(), &address.sin_addr) != 1) return ipNumber;
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, host, sizeof host,
                  nullptr, 0, NI_NAMEREQD) != 0) {
    return ipNumber;
  }
  std::string name = host;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = Lower(c);
  return sstring(name);
}
