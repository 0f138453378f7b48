#include "logsource/ip_number_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "runtime/config_struct.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

constexpr uint32_t kStartSlots = 1000;
constexpr size_t kStartPool = 10000;
constexpr uint8_t kCacheFileVersion = 1;

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t GetU32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; i--) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

}  // namespace

IPNumberCache::IPNumberCache(long expansionFactor)
    : slots_(kStartSlots), expansionFactor_(std::max(2L, expansionFactor)) {
  pool_.reserve(kStartPool);
}

size_t IPNumberCache::FindSlot(uint32_t ip) {
  for (;;) {
    uint32_t h = ip + 4u * ip * ip;  // wraps modulo 2^32
    size_t size = slots_.size();
    size_t start = h % size;
    size_t i = start;
    do {
      if (slots_[i].ip == ip || slots_[i].ip == 0) return i;
      i = i + 1 == size ? 0 : i + 1;
    } while (i != start);
    Grow();
  }
}

void IPNumberCache::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.size() * static_cast<size_t>(expansionFactor_), Slot());
  for (const Slot& slot : old) {
    if (slot.ip != 0) slots_[FindSlot(slot.ip)] = slot;
  }
}

bool IPNumberCache::Lookup(uint32_t ip, std::string& name) {
  if (ip == 0) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  const Slot& slot = slots_[FindSlot(ip)];
  if (slot.ip == 0 || slot.offset >= pool_.size()) return false;
  name.assign(pool_.c_str() + slot.offset);
  return true;
}

void IPNumberCache::Add(uint32_t ip, std::string_view name) {
  if (ip == 0) return;
  std::lock_guard<std::mutex> hold(mutex_);
  size_t i = FindSlot(ip);
  slots_[i].ip = ip;
  slots_[i].offset = static_cast<uint32_t>(pool_.size());
  pool_.append(name);
  pool_.push_back('\0');
  changed_ = true;
}

std::string IPNumberCache::Serialize() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::string out;
  out.reserve(9 + pool_.size() + 8 * slots_.size());
  out.push_back(static_cast<char>(kCacheFileVersion));
  PutU32(out, static_cast<uint32_t>(pool_.size()));
  out += pool_;
  PutU32(out, static_cast<uint32_t>(slots_.size()));
  for (const Slot& slot : slots_) {
    PutU32(out, slot.ip);
    PutU32(out, slot.offset);
  }
  return out;
}

bool IPNumberCache::Deserialize(std::string_view bytes, std::string& why, int& version) {
  version = bytes.empty() ? -1 : static_cast<uint8_t>(bytes[0]);
  if (bytes.size() < 9) {
    why = "the file is too short";
    return false;
  }
  if (version != kCacheFileVersion) {
    why = "version";
    return false;
  }
  uint64_t poolSize = GetU32(bytes, 1);
  if (5 + poolSize + 4 > bytes.size()) {
    why = "the pool is longer than the file";
    return false;
  }
  uint64_t slotCount = GetU32(bytes, 5 + poolSize);
  if (slotCount == 0) {
    why = "the slot count is 0";
    return false;
  }
  if (9 + poolSize + 8 * slotCount != bytes.size()) {
    why = "the slot count does not match the file size";
    return false;
  }
  std::string pool(bytes.substr(5, poolSize));
  if (!pool.empty() && pool.back() != '\0') {
    why = "the last name of the pool is not ended";
    return false;
  }
  std::vector<Slot> slots(slotCount);
  size_t at = 9 + poolSize;
  for (Slot& slot : slots) {
    slot.ip = GetU32(bytes, at);
    slot.offset = GetU32(bytes, at + 4);
    at += 8;
    if (slot.ip != 0 && slot.offset >= poolSize) {
      why = "a slot points outside the pool";
      return false;
    }
  }
  std::lock_guard<std::mutex> hold(mutex_);
  pool_.swap(pool);
  slots_.swap(slots);
  changed_ = false;
  return true;
}

uint32_t GetIPNumberFromString(const char* text) {
  if (!text) return 0;
  static const uint32_t kWeights[] = {1u << 24, 1u << 16, 1u << 8, 1u};
  uint32_t sum = 0;
  const char* at = text;
  for (int part = 0; part < 4; part++) {
    if (part > 0) {
      at = std::strchr(at, '.');
      if (!at) break;
      at++;
    }
    sum += static_cast<uint32_t>(std::strtol(at, nullptr, 10)) * kWeights[part];
  }
  return sum;
}

IPNumberCache& IPCache_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  if (!g.ipNumberCacheCreated.load(std::memory_order_acquire)) {
    MutexLockHolder hold(ts, ipCacheInitLock);
    if (!g.ipNumberCacheCreated.load(std::memory_order_relaxed)) {
      g.ipNumberCache = std::make_shared<IPNumberCache>(ts.config->hash_table_expansion_factor);
      g.ipNumberCacheCreated.store(true, std::memory_order_release);
    }
  }
  return *g.ipNumberCache;
}

const char* GetHostnameFromIPNumber_E(ThreadStruct& ts, const char* ipNumber) {
  std::string name;
  if (!IPCache_E(ts).Lookup(GetIPNumberFromString(ipNumber), name)) return nullptr;
  const char* copy = CopyToTempString_E(ts, name.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  return copy;
}

void AddToDNSCache_E(ThreadStruct& ts, const char* ipNumber, const char* name) {
  IPCache_E(ts).Add(GetIPNumberFromString(ipNumber), name);
}

sstring IPCacheFilePath(ThreadStruct& ts) {
  const sstring& option = ts.config->ip_numbers_cache_file;
  if (option.contains('/')) return option;
  return GetVedEduvevuzAzavDirectory() + option;
}

void ReadIPCacheFile_E(ThreadStruct& ts) {
  IPNumberCache& cache = IPCache_E(ts);
  sstring path = IPCacheFilePath(ts);
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  std::string why;
  int version = 0;
  if (cache.Deserialize(bytes, why, version)) return;
  if (why == "version") {
    Raise_E(ts, "{ERROR_IP_CACHE_VERSION}", {Literal(path), "1", sstring(std::to_string(version))},
            __FILE__, __LINE__);
    return;
  }
  OutputMessage(ts, kOutputErrors,
                "Warning: the IP number cache " + path + " is damaged (" + sstring(why) +
                    "); it is ignored and will be rebuilt\n");
}

void WriteIPCacheFile_E(ThreadStruct& ts) {
  IPNumberCache& cache = IPCache_E(ts);
  if (!cache.changed()) return;
  sstring path = IPCacheFilePath(ts);
  std::string bytes = cache.Serialize();
  WriteFileAtomically_E(ts, path.c_str(), bytes.data(), bytes.size(),
                        static_cast<mode_t>(ts.config->default_permissions));
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}
