#include "logsource/host_names.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "runtime/output.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"

namespace {

std::atomic<bool> networkingInitialized{false};

// The first IPv4 address of a name in dotted form; false when it does not
// resolve.
bool ResolveIPv4(const char* name, std::string& dotted) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* result = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &result) != 0 || !result) return false;
  char text[INET_ADDRSTRLEN] = {0};
  bool ok = false;
  for (struct addrinfo* entry = result; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    const struct sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
      dotted = text;
      ok = true;
    }
    break;
  }
  freeaddrinfo(result);
  return ok;
}

const char* Copy(ThreadStruct& ts, const std::string& text) {
  const char* copy = CopyToTempString_E(ts, text.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  return copy;
}

}  // namespace

void EnsureNetworkingInitialized_E(ThreadStruct& /*ts*/) { networkingInitialized.store(true); }

void CleanupNetworking() {}

bool IsIPNumber(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
  }
  return true;
}

const char* GetIPNumberFromHostname_E(ThreadStruct& ts, const char* hostname) {
  std::string dotted;
  if (IsIPNumber(hostname) || !ResolveIPv4(hostname, dotted)) dotted = hostname;
  return Copy(ts, dotted);
}

const char* CompleteHostname_E(ThreadStruct& ts, const char* name, const char* domainName) {
  if (IsIPNumber(name)) return Copy(ts, name);
  std::string result = name;
  if (result.find('.') == std::string::npos) {
    std::string domain = domainName ? domainName : "";
    if (domain == "(none)") domain.clear();
    if (!domain.empty() && domain[0] == '.') {
      result += domain;
    } else if (!domain.empty()) {
      result += "." + domain;
    }
  }
  if (result.find('.') == std::string::npos) {
    const char* number = GetIPNumberFromHostname_E(ts, result.c_str());
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return "";
    }
    result = number;
  }
  static const char* const kGenericEndings[] = {".com.", ".org.", ".net.",
                                                ".edu.", ".mil.", ".gov."};
  for (const char* ending : kGenericEndings) {
    if (result.size() >= std::strlen(ending) && result.ends_with(ending)) {
      result.pop_back();
      break;
    }
  }
  return Copy(ts, result);
}

const char* GetFullyQualifiedHostname_E(ThreadStruct& ts, const char* name) {
  if (IsIPNumber(name)) return Copy(ts, name);
  char domain[256] = {0};
  if (std::strchr(name, '.') == nullptr && getdomainname(domain, sizeof domain - 1) != 0) {
    domain[0] = '\0';
  }
  const char* result = CompleteHostname_E(ts, name, domain);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  return result;
}

sstring GetSafeHostname_E(ThreadStruct& ts, const char* name) {
  if (std::strchr(name, '/') || std::strchr(name, ':') || !std::strchr(name, '.')) {
    const char* number = GetIPNumberFromHostname_E(ts, name);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
    return sstring(number);
  }
  return sstring(name);
}

const char* GetLocalHostname_E(ThreadStruct& ts) {
  char name[999] = {0};
  int result = gethostname(name, sizeof name - 1);
  if (result != 0) {
    int error = errno;
    if (std::ostream* os = OutputStreamWithVerbose(ts, kOutputErrors)) {
      WriteOutputPrefix(ts, *os);
      *os << "gethostname returned " << result << "\n"
          << "strerror(err): " << std::strerror(error) << "\n"
          << '\0' << std::flush;
    }
    return "(unresolvable)";
  }
  return Copy(ts, name);
}

const char* GetLocalIPNumber_E(ThreadStruct& ts) {
  char name[100] = {0};
  std::string dotted;
  if (gethostname(name, sizeof name - 1) == 0 && ResolveIPv4(name, dotted) &&
      dotted != "127.0.0.1") {
    return Copy(ts, dotted);
  }
  return "127.0.0.1";
}
