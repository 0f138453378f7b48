// IPNumberCache: the host name found for each IPv4 number, per profile state
// (GlobalsStruct::ipNumberCache), so that an address is looked up in DNS at
// most once, also across runs: the log reader loads the cache file before a
// read that looks host names up and saves it afterwards.
//
// Memory: an open-addressing table of (IP number, pool offset) slots, linear
// probing from (n + 4n^2) mod 2^32 mod slots, grown by
// hash_table_expansion_factor (at least 2) when full; names live in one pool,
// each followed by a NUL. The number 0 marks an empty slot, so 0.0.0.0 is
// never cached.
//
// File ("IPNumberCache" in the data directory unless ip_numbers_cache_file
// names another; a value with "/" is a path), numbers unsigned 32-bit
// little-endian:
//   1 byte   version, 1
//   4 bytes  P, the bytes of the pool in use
//   P bytes  the pool
//   4 bytes  N, the slot count
//   8N bytes the slots in order: IP number, pool offset
// The file is replaced atomically. A file whose sizes do not add up, whose
// slot count is 0 or whose slots point outside the pool is damaged: it is
// ignored with a warning and replaced at the next save.
//
// Every lookup and addition holds the cache's mutex; any thread may call.
// Creation is guarded by ipCacheInitLock.
#ifndef VENDRIX_LOGSOURCE_IP_NUMBER_CACHE_H_
#define VENDRIX_LOGSOURCE_IP_NUMBER_CACHE_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/sstring.h"

struct GlobalsStruct;
struct ThreadStruct;

class IPNumberCache {
 public:
  explicit IPNumberCache(long expansionFactor);

  // The cached name of ip; false when it has none.
  bool Lookup(uint32_t ip, std::string& name);
  // Stores name for ip (a second name replaces the first). ip 0 is ignored.
  void Add(uint32_t ip, std::string_view name);
  // The file's bytes, and their reverse: false (the cache unchanged) when the
  // bytes are damaged; why then says how.
  std::string Serialize();
  bool Deserialize(std::string_view bytes, std::string& why, int& version);
  bool changed() {
    std::lock_guard<std::mutex> hold(mutex_);
    return changed_;
  }
  uint32_t slotCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<uint32_t>(slots_.size());
  }

 private:
  struct Slot {
    uint32_t ip = 0;
    uint32_t offset = 0;
  };
  // The slot holding ip, or the empty slot where it goes; grows the table
  // when it is full.
  size_t FindSlot(uint32_t ip);
  void Grow();

  std::mutex mutex_;
  std::vector<Slot> slots_;  // mutex_
  std::string pool_;         // mutex_
  bool changed_ = true;      // mutex_
  long expansionFactor_;
};

// The 32-bit key of a dotted IP number: the numbers after the first three
// dots weigh 2^24, 2^16, 2^8 and 1 and are added without masking; a missing
// dot ends the parse. Null gives 0.
uint32_t GetIPNumberFromString(const char* text);

// The profile state's cache, made on first use.
IPNumberCache& IPCache_E(ThreadStruct& ts);
// The cached name of a dotted IP number, copied into the thread's temporary
// string pool; null when it has none.
const char* GetHostnameFromIPNumber_E(ThreadStruct& ts, const char* ipNumber);
void AddToDNSCache_E(ThreadStruct& ts, const char* ipNumber, const char* name);
// The cache file's path.
sstring IPCacheFilePath(ThreadStruct& ts);
// Loads the cache file when it exists. A wrong version raises
// "{ERROR_IP_CACHE_VERSION}"; a damaged file gives a warning and is ignored.
void ReadIPCacheFile_E(ThreadStruct& ts);
// Saves the cache when it changed since it was loaded.
void WriteIPCacheFile_E(ThreadStruct& ts);

#endif  // VENDRIX_LOGSOURCE_IP_NUMBER_CACHE_H_
