#include "runtime/pi_lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/thread_struct.h"

PILockFile::~PILockFile() {
  if (fd_ >= 0) close(fd_);
}

bool PILockFile::Open_E(ThreadStruct& ts) {
  if (fd_ >= 0) return true;
  int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    RaisePlainError(ts,
                    sstring("Can't open lock file ") + path_ + " (" + std::strerror(errno) + ")",
                    __FILE__, __LINE__);
    return false;
  }
  // Lock files are shared between users of the data directory.
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0666 && st.st_uid == geteuid()) {
    fchmod(fd, 0666);
  }
  fd_ = fd;
  return true;
}

void PILockFile::ObtainLock_E(ThreadStruct& ts) { Lock_E(ts, F_WRLCK); }

void PILockFile::ObtainSharedLock_E(ThreadStruct& ts) { Lock_E(ts, F_RDLCK); }

void PILockFile::Lock_E(ThreadStruct& ts, short type) {
  if (!Open_E(ts)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  struct flock fl;
  std::memset(&fl, 0, sizeof(fl));
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  int rc;
  do {
    rc = fcntl(fd_, F_OFD_SETLKW, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    RaisePlainError(ts, sstring("Can't lock database file: ") + std::strerror(errno), __FILE__,
                    __LINE__);
  }
}

bool PILockFile::TryObtainLock_E(ThreadStruct& ts) { return TryLock_E(ts, F_WRLCK); }

bool PILockFile::TryObtainSharedLock_E(ThreadStruct& ts) { return TryLock_E(ts, F_RDLCK); }

bool PILockFile::TryLock_E(ThreadStruct& ts, short type) {
  if (!Open_E(ts)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  struct flock fl;
  std::memset(&fl, 0, sizeof(fl));
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) return false;
  RaisePlainError(ts, sstring("Can't lock database file: ") + std::strerror(errno), __FILE__,
                  __LINE__);
  return false;
}

void PILockFile::ReleaseLock_E(ThreadStruct& ts) {
  struct flock fl;
  std::memset(&fl, 0, sizeof(fl));
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  if (fd_ < 0 || fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
    int err = fd_ < 0 ? EBADF : errno;
    RaisePlainError(ts, sstring("Can't unlock database file: ") + std::strerror(err), __FILE__,
                    __LINE__);
  }
}
