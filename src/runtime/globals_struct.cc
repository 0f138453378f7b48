/*
 * Builds and tears down the state record of a request, keeps the process-wide list of live
 * records, and holds the status pages that logins may fetch by token. The constructor lists a
 * record as its last step and the destructor unlists it before freeing its parts, so a lookup by
 * token meets only whole records. Lookups run their callback under the list lock, which makes a
 * destructor wait for them. Status pages have a lock of their own and leave the record only as
 * copies.
 */
#include "runtime/globals_struct.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "runtime/config_struct.h"
#include "runtime/database_info.h"
#include "runtime/page_buffer.h"
#include "runtime/process_values.h"
#include "runtime/regex_wrapper.h"
#include "runtime/release_list.h"
#include "runtime/smalloc.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "runtime/web_login.h"

// Guarded by activeGSsLock. The list does not own its records: each adds itself when built and
// removes itself when destroyed.
std::vector<GlobalsStruct*> activeGSs;

namespace {
// Constant-initialized, so a static initializer in another file can already register a function
// here, whatever the initialization order.
constinit ReleaseList<GlobalsStruct> globalsReleases;
}  // namespace

// The registered functions run in the destructor of each record, while its database info and
// status pages still exist.
void AddGlobalsStructRelease(void (*release)(GlobalsStruct& globals)) {
  globalsReleases.Add(release);
}

// Returns 16 random bytes as 32 lower-case hexadecimal digits.
sstring MakeRandomToken() {
  unsigned char bytes[16];
  size_t have = 0;
  while (have < sizeof bytes) {
    // The call may deliver fewer bytes than asked for, so each round continues behind those
    // already there.
    ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The kernel has no entropy call: a guessable token would let another
      // login read or cancel this request, so there is no weaker fallback.
      std::cerr << "getrandom failed: " << std::strerror(errno) << "\n";
      std::abort();
    }
    have += static_cast<size_t>(got);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (size_t i = 0; i < sizeof bytes; i++) {
    // The high half of the byte comes first: 0xA7 at i = 1 puts "a" at position 2 and "7" at
    // position 3.
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return sstring(std::move(text));
}

GlobalsStruct::GlobalsStruct(ConfigStruct* cfg)
    : config(cfg),
      runOutputStream(&std::cout),
      currentOutputStream(&std::cout),
      fieldNums(std::make_unique<WellKnownFieldNumbers>()) {
  databaseInfo = new DatabaseInfo(this);
  programName = executableName;
  statusPageToken = MakeRandomToken();
  ResetLogFieldNums();
  ResetDBFieldNums();
  int64_t now = CurrentSystemTime();
  current_time.store(now);
  progressStartTime = now;
  logReadStartTime.store(now);
  runStartTime = now;
  // Another thread can find the record by its token as soon as this lock is released, so
  // everything above must be set before.
  activeGSsLock.LockWithoutContext();
  activeGSs.push_back(this);
  activeGSsLock.UnlockWithoutContext();
}

GlobalsStruct::~GlobalsStruct() {
  NoteWellKnownFieldNumbersChanged();
  // Waits for a WithActiveGlobalsStruct callback that is still using this record; afterwards no
  // lookup can find it.
  activeGSsLock.LockWithoutContext();
  auto it = std::find(activeGSs.begin(), activeGSs.end(), this);
  if (it != activeGSs.end()) activeGSs.erase(it);
  activeGSsLock.UnlockWithoutContext();

  globalsReleases.RunAll(*this);
  // The database info may belong to another record, and then only the pointer is dropped.
  if (databaseInfo && databaseInfo->owner == this) delete databaseInfo;
  databaseInfo = nullptr;
  delete setAsideDatabaseInfo;
  setAsideDatabaseInfo = nullptr;
  // Resident profile states still listed in the top record at its end are
  // idle (their requests are over): they go with it.
  for (GlobalsStruct* resident : residentProfiles) {
    // Deleting this record here would enter its destructor a second time.
    if (resident == this) continue;
    // The pointer is fetched before its record goes, and the config is deleted last because the
    // record's destructor does not free it. That destructor also takes activeGSsLock, which is no
    // longer held here.
    ConfigStruct* residentConfig = resident->config;
    delete resident;
    delete residentConfig;
  }
  residentProfiles.clear();
  if (runOutputStream && runOutputStream != &std::cout) delete runOutputStream;
  runOutputStream = nullptr;
  FreeRegex(logFormatRegexp.load());

  // No other thread may use a record that is being destroyed, so the
  // registry is released without its lock.
  for (auto& [token, page] : statusPages) delete page.buffer;
  statusPages.clear();
  delete capturePageBuffer;
  capturePageBuffer = nullptr;
}

void GlobalsStruct::ResetDBFieldNums() {
  WellKnownFieldNumbers& fields = *fieldNums;
  long* const nums[] = {
      &fields.pageDBFieldNum,
      &fields.referrerDBFieldNum,
      &fields.dateTimeDBFieldNum,
      &fields.hostDBFieldNum,
      &fields.responseDBFieldNum,
      &fields.visitorIdDBFieldNum,
      &fields.agentDBFieldNum,
      &fields.searchPhraseDBFieldNum,
      &fields.referrerDescriptionDBFieldNum,
      &fields.domainDescriptionDBFieldNum,
      &fields.webBrowserDBFieldNum,
      &fields.operatingSystemDBFieldNum,
      &fields.sizeRangeDBFieldNum,
      &fields.hourOfDayDBFieldNum,
      &fields.dayOfWeekDBFieldNum,
      &fields.weekOfYearDBFieldNum,
      &fields.dayOfYearDBFieldNum,
  };
  // Catches an entry added to or dropped from the list without a matching count; it does not
  // notice a new field missing from the list.
  static_assert(sizeof nums / sizeof nums[0] == 17);
  for (long* n : nums) *n = -1;
  NoteWellKnownFieldNumbersChanged();
}

void GlobalsStruct::ResetLogFieldNums() {
  WellKnownFieldNumbers& fields = *fieldNums;
  long* const nums[] = {
      &fields.pageLogFieldNum,
      &fields.otherURLLogFieldNum,
      &fields.referrerLogFieldNum,
      &fields.dateTimeLogFieldNum,
      &fields.dateLogFieldNum,
      &fields.timeLogFieldNum,
      &fields.hostLogFieldNum,
      &fields.responseLogFieldNum,
      &fields.visitorIdLogFieldNum,
      &fields.agentLogFieldNum,
      &fields.sizeLogFieldNum,
      &fields.uriQueryLogFieldNum,
      &fields.searchPhraseLogFieldNum,
      &fields.searchEngineLogFieldNum,
      &fields.referrerDescriptionLogFieldNum,
      &fields.domainDescriptionLogFieldNum,
      &fields.webBrowserLogFieldNum,
      &fields.operatingSystemLogFieldNum,
      &fields.spiderLogFieldNum,
      &fields.sizeRangeLogFieldNum,
      &fields.fileTypeLogFieldNum,
      &fields.screenDimensionsLogFieldNum,
      &fields.screenDepthLogFieldNum,
      &fields.wormLogFieldNum,
      &fields.logFilenameLogFieldNum,
      &fields.hourOfDayLogFieldNum,
      &fields.dayOfWeekLogFieldNum,
      &fields.weekOfYearLogFieldNum,
      &fields.dayOfYearLogFieldNum,
  };
  static_assert(sizeof nums / sizeof nums[0] == 29);
  for (long* n : nums) *n = -1;
  NoteWellKnownFieldNumbersChanged();
}

// Takes ownership of buffer. A second registration under the same token replaces the page, its
// title and its owner.
void GlobalsStruct::RegisterStatusPageBuffer(ThreadStruct& ts, const sstring& token,
                                             PageBuffer* buffer, const sstring& title) {
  PageBuffer* replaced = nullptr;
  {
    MutexLockHolder hold(ts, statusPagesLock);
    StatusPage& page = statusPages[token];
    replaced = page.buffer;
    page.buffer = buffer;
    page.title = title;
    page.owner = Login(ts).userName;
  }
  // The old buffer is already out of the map and readers use buffers only under the lock, so it
  // can be freed after unlocking. Registering the same buffer again must not free it.
  if (replaced != buffer) delete replaced;
}

// Returns a copy that the caller must free, or null for an unknown token, a page without a buffer,
// another user's page or failed memory. The title is set only on success.
char* GlobalsStruct::GetStatusPageBufferString_E(ThreadStruct& ts, const sstring& token,
                                                 sstring& title) {
  // Held until the copy is complete, since RegisterStatusPageBuffer could otherwise replace and
  // delete the buffer meanwhile.
  MutexLockHolder hold(ts, statusPagesLock);
  auto it = statusPages.find(token);
  if (it == statusPages.end() || it->second.buffer == nullptr) return nullptr;
  const StatusPage& page = it->second;
  const WebLogin& login = Login(ts);
  if (!login.isAdministrator && page.owner != login.userName) return nullptr;
  unsigned long length = page.buffer->Length();
  char* copy = static_cast<char*>(
      vendrix_malloc_E(ts, length + 1, "copying status page buffer", __FILE__, __LINE__));
  if (!copy) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  // The extra byte is the terminating zero: a text of 5 characters takes 6 bytes.
  std::memcpy(copy, page.buffer->GetString(), length + 1);
  title = page.title;
  return copy;
}

// Runs fn on the record with this token and returns true, or returns false without calling it. As
// fn runs under activeGSsLock, the record cannot vanish meanwhile, but fn must not create or
// destroy a GlobalsStruct, which takes the same lock.
bool WithActiveGlobalsStruct(const sstring& token, const std::function<void(GlobalsStruct&)>& fn) {
  activeGSsLock.LockWithoutContext();
  GlobalsStruct* found = nullptr;
  for (GlobalsStruct* g : activeGSs) {
    if (g->statusPageToken == token) {
      found = g;
      break;
    }
  }
  if (found) fn(*found);
  activeGSsLock.UnlockWithoutContext();
  return found != nullptr;
}
