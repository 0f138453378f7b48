#include "processing/dns_lookups.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>

#include "runtime/config_struct.h"
#include "logformat/log_entry.h"
#include "logsource/dns_client.h"
#include "logsource/host_names.h"
#include "logsource/ip_number_cache.h"
#include "processing/pipeline.h"
#include "processing/process_entry.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/process_values.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

DNSLookupState& Lookups(ThreadStruct& ts) { return ts.globals->logPipeline->dnsLookups; }

void Trace(ThreadStruct& ts, uint32_t type, const std::string& message) {
  std::ostream* os = OutputStreamWithVerbose(ts, type);
  if (!os) return;
  WriteOutputPrefix(ts, *os);
  *os << message << '\n' << '\0' << std::flush;
}

// Stores the value in the cache and sends every entry of the lookup on.
// The lookup leaves the index first, so no entry can join it afterwards.
void FinishLookup_E(ThreadStruct& ts, PendingDNSLookup* lookup, const sstring& value) {
  DNSLookupState& state = Lookups(ts);
  std::unique_ptr<PendingDNSLookup> owned;
  std::vector<LogEntry*> entries;
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    auto it = state.byIPNumber.find(lookup->ipNumber);
    if (it != state.byIPNumber.end()) {
      owned = std::move(it->second);
      state.byIPNumber.erase(it);
    }
    entries.swap(lookup->entries);
  }
  Trace(ts, kOutputDnsDetails,
        std::string("Adding ") + lookup->ipText.c_str() + "->" + value.c_str() + " to cache");
  AddToDNSCache_E(ts, lookup->ipText.c_str(), value.c_str());
  long field = ts.globals->fieldNums->hostLogFieldNum;
  for (size_t i = 0; i < entries.size(); i++) {
    LogEntry* entry = entries[i];
    if (field >= 0) entry->SetFieldByLogFieldNum(ts, field, value.c_str());
    // Entries after the first were served by the first one's answer.
    if (i > 0) state.succeededCache.fetch_add(1);
    ProcessFilteredLogEntry_E(ts, entry, entry->filterResult);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

void CheckPendingDNSLookups_E(ThreadStruct& ts, int waitMs) {
  DNSLookupState& state = Lookups(ts);
  if (state.inFlight.empty()) return;
  std::vector<PISocket*> sockets;
  sockets.reserve(state.inFlight.size());
  for (PendingDNSLookup* lookup : state.inFlight) {
    sockets.push_back(lookup->query ? lookup->query->socket.get() : nullptr);
  }
  std::vector<char> ready;
  WaitForReadableSockets(sockets, waitMs, ready);
  int64_t now = NowMs();
  int64_t timeoutMs = std::max(0L, ts.config->dns_timeout) * 1000;
  std::vector<PendingDNSLookup*> stillWaiting;
  std::vector<std::pair<PendingDNSLookup*, sstring>> finished;
  for (size_t i = 0; i < state.inFlight.size(); i++) {
    PendingDNSLookup* lookup = state.inFlight[i];
    const sstring& ip = lookup->ipText;
    if (!lookup->query) {
      state.failed.fetch_add(1);
      finished.emplace_back(lookup, ip);
    } else if (ready[i]) {
      std::string name;
      bool found = GetDNSResult_E(ts, *lookup->query, name);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      if (found) {
        Trace(ts, kOutputDnsLookups, std::string("Resolved ") + ip.c_str() + " as " + name);
        state.succeededNetwork.fetch_add(1);
        finished.emplace_back(lookup, sstring(name));
      } else {
        Trace(ts, kOutputDnsLookups, std::string("DNS Lookup of ") + ip.c_str() + " failed");
        state.failed.fetch_add(1);
        finished.emplace_back(lookup, ip);
      }
    } else if (now - lookup->startMs >= timeoutMs) {
      Trace(ts, kOutputDnsLookups, std::string("DNS lookup of ") + ip.c_str() + " timed out");
      state.timedOut.fetch_add(1);
      lookup->query.reset();
      finished.emplace_back(lookup, ip);
    } else {
      stillWaiting.push_back(lookup);
    }
  }
  state.inFlight.swap(stillWaiting);
  for (size_t i = 0; i < finished.size(); i++) {
    FinishLookup_E(ts, finished[i].first, finished[i].second);
    if (ts.errorFlag) {
      // The lookups not yet finished are lost with the read, which fails.
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

void StartPendingDNSLookup_E(ThreadStruct& ts, PendingDNSLookup* lookup) {
  DNSLookupState& state = Lookups(ts);
  size_t limit = static_cast<size_t>(std::max(0L, ts.config->maximum_simultaneous_dns_lookups));
  while (state.inFlight.size() > limit) {
    CheckPendingDNSLookups_E(ts, 20);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  lookup->query = StartDNSLookup_E(ts, lookup->ipText.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  lookup->started = true;
  lookup->startMs = NowMs();
  state.inFlight.push_back(lookup);
}

}  // namespace

bool HoldForHostName_E(ThreadStruct& ts, LogEntry* entry, LogFilterResult result) {
  GlobalsStruct& g = *ts.globals;
  long field = g.fieldNums->hostLogFieldNum;
  if (!ts.config->look_up_ip_numbers || field < 0 || !g.logPipeline) return false;
  const char* host = entry->GetFieldByLogFieldNum_E(ts, field);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (!host[0] || !IsIPNumber(host)) return false;
  DNSLookupState& state = Lookups(ts);
  state.attempted.fetch_add(1);
  const char* cached = GetHostnameFromIPNumber_E(ts, host);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (cached) {
    entry->SetFieldByLogFieldNum(ts, field, cached);
    state.succeededCache.fetch_add(1);
    return false;
  }
  entry->filterResult = result;
  uint32_t ip = GetIPNumberFromString(host);
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    auto it = state.byIPNumber.find(ip);
    if (it != state.byIPNumber.end()) {
      it->second->entries.push_back(entry);
      return true;
    }
    auto lookup = std::make_unique<PendingDNSLookup>();
    lookup->ipNumber = ip;
    lookup->ipText = host;
    lookup->entries.push_back(entry);
    state.waiting.push_back(lookup.get());
    state.byIPNumber.emplace(ip, std::move(lookup));
  }
  state.workArrived.notify_one();
  return true;
}

void StepDNSLookups_E(ThreadStruct& ts, int waitMs) {
  DNSLookupState& state = Lookups(ts);
  PendingDNSLookup* next = nullptr;
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    if (!state.waiting.empty()) {
      next = state.waiting.back();
      state.waiting.pop_back();
    }
  }
  if (next) {
    StartPendingDNSLookup_E(ts, next);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // More to start: no waiting for answers now.
    waitMs = 0;
  }
  CheckPendingDNSLookups_E(ts, waitMs);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

bool DNSLookupsOutstanding(ThreadStruct& ts) {
  if (!ts.globals->logPipeline) return false;
  DNSLookupState& state = Lookups(ts);
  if (!state.inFlight.empty()) return true;
  std::lock_guard<std::mutex> hold(state.mutex);
  return !state.waiting.empty();
}

void FinishDNSLookups_E(ThreadStruct& ts) {
  while (DNSLookupsOutstanding(ts)) {
    current_time.store(CurrentSystemTime());
    StepDNSLookups_E(ts, 50);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

void WaitForDNSWork(ThreadStruct& ts, int waitMs) {
  DNSLookupState& state = Lookups(ts);
  if (!state.inFlight.empty()) return;
  std::unique_lock<std::mutex> hold(state.mutex);
  if (!state.waiting.empty()) return;
  state.workArrived.wait_for(hold, std::chrono::milliseconds(waitMs));
}
