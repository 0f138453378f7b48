#include "runtime/erase_confirmation.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/config_struct.h"
#include "runtime/error_state.h"
#include "runtime/file_utilities.h"
#include "runtime/make_directory.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "runtime/web_login.h"

namespace {

constexpr int64_t kLifetimeSeconds = 3600;

sstring TokenDirectory() { return GetVedEduvevuzAzavDirectory() + "EraseConfirmations/"; }

bool IsToken(const sstring& token) {
  if (token.length() != 32) return false;
  for (char c : token.view()) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes the tokens older than their lifetime; failures only leave them.
void RemoveExpired(const sstring& directory, int64_t now) {
  DIR* handle = opendir(directory.c_str());
  if (!handle) return;
  while (dirent* entry = readdir(handle)) {
    sstring name(entry->d_name);
    if (!IsToken(name)) continue;
    sstring path = directory + name;
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0 && now - status.st_mtime > kLifetimeSeconds) {
      unlink(path.c_str());
    }
  }
  closedir(handle);
}

}  // namespace

sstring IssueEraseConfirmation_E(ThreadStruct& ts, const sstring& databaseDirectory) {
  const sstring directory = TokenDirectory();
  MakeDirectory_E(ts, directory.c_str(), true, 0700);
  CATCH_AND_RETURN(sstring());
  const int64_t now = CurrentSystemTime();
  RemoveExpired(directory, now);
  const sstring token = RandomToken();
  const std::string record = Login(ts).userName.str() + "\n" + databaseDirectory.str() + "\n" +
                             std::to_string(now) + "\n";
  WriteFileAtomically_E(ts, (directory + token).c_str(), record.data(), record.size(), 0600);
  CATCH_AND_RETURN(sstring());
  return token;
}

bool TakeEraseConfirmation(ThreadStruct& ts, const sstring& token,
                           const sstring& databaseDirectory) {
  if (!IsToken(token)) return false;
  const sstring path = TokenDirectory() + token;
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  std::string user, directory, issued;
  std::getline(in, user);
  std::getline(in, directory);
  std::getline(in, issued);
  in.close();
  // Only the request whose unlink succeeds uses the token.
  if (unlink(path.c_str()) != 0) return false;
  char* end = nullptr;
  errno = 0;
  const int64_t issuedAt = std::strtoll(issued.c_str(), &end, 10);
  if (issued.empty() || errno != 0 || *end != '\0') return false;
  const int64_t age = CurrentSystemTime() - issuedAt;
  return user == Login(ts).userName.str() && directory == databaseDirectory.str() && age >= 0 &&
         age <= kLifetimeSeconds;
}
