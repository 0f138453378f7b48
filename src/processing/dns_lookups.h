// Host names during a log read (look_up_ip_numbers): an accepted entry whose
// host value is an IP number takes its name from the IP-number cache; on a
// miss the entry is held while a DNS query for the number is in flight, and
// every later entry with the same number joins that query instead of
// starting another. When the answer, a failure or dns_timeout arrives, the
// value (the name, or the number itself) goes into the cache and every held
// entry goes on to ProcessFilteredLogEntry_E with the result of its filters.
//
// One thread drives the queries of a read: the reader between lines on the
// single-threaded road, the DNS thread on the pipeline. It starts one waiting
// query per step, keeps at most maximum_simultaneous_dns_lookups (plus one)
// in flight and polls all their sockets with one poll(). Entries are held by
// any thread that filters; the waiting list and the index by IP number are
// guarded by DNSLookupState::mutex, the in-flight list belongs to the
// driving thread alone.
#ifndef VENDRIX_PROCESSING_DNS_LOOKUPS_H_
#define VENDRIX_PROCESSING_DNS_LOOKUPS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "filter/log_filter.h"
#include "logsource/dns_client.h"
#include "runtime/sstring.h"

class LogEntry;
struct ThreadStruct;

// One IP number being looked up: the first entry that needed it and the
// entries that joined, in order.
struct PendingDNSLookup {
  uint32_t ipNumber = 0;
  sstring ipText;
  std::vector<LogEntry*> entries;    // DNSLookupState::mutex
  std::unique_ptr<DNSLookup> query;  // the driving thread's; null until sent or when not sent
  bool started = false;
  int64_t startMs = 0;
};

struct DNSLookupState {
  std::mutex mutex;
  std::condition_variable workArrived;
  // Every lookup not yet finished, by IP number (owned).
  std::unordered_map<uint32_t, std::unique_ptr<PendingDNSLookup>> byIPNumber;  // mutex
  std::vector<PendingDNSLookup*> waiting;                                      // mutex
  std::vector<PendingDNSLookup*> inFlight;  // the driving thread's
  std::atomic<uint64_t> attempted{0};
  std::atomic<uint64_t> succeededNetwork{0};
  std::atomic<uint64_t> succeededCache{0};
  std::atomic<uint64_t> failed{0};
  std::atomic<uint64_t> timedOut{0};
};

// The host-name step for an entry that passed its filters with result.
// Returns true when the entry is held (it goes on later); false when it goes
// on now (its host value replaced by a cached name, or not an IP number, or
// look-ups are off).
[[nodiscard]] bool HoldForHostName_E(ThreadStruct& ts, LogEntry* entry, LogFilterResult result);

// One step of the driving thread: starts one waiting query, then finishes
// every query that has its answer (waiting up to waitMs for one) or has
// timed out.
void StepDNSLookups_E(ThreadStruct& ts, int waitMs = 0);
// Whether queries are waiting or in flight.
bool DNSLookupsOutstanding(ThreadStruct& ts);
// Steps until nothing is outstanding (the end of the data).
void FinishDNSLookups_E(ThreadStruct& ts);

// Blocks up to waitMs while nothing is outstanding (the DNS thread's idle
// wait); returns at once when an entry is held.
void WaitForDNSWork(ThreadStruct& ts, int waitMs);

#endif  // VENDRIX_PROCESSING_DNS_LOOKUPS_H_
