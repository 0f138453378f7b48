// PILockFile: an exclusive (or shared) lock on a lock file, between processes and between
// threads of one process alike. It uses Linux open-file-description locks on a
// descriptor owned by the lock object, so two PILockFile objects on the same
// path exclude each other even inside one process. Lock files are created with
// mode 0666 and never deleted while their directory exists.
#ifndef VENDRIX_RUNTIME_PI_LOCK_FILE_H_
#define VENDRIX_RUNTIME_PI_LOCK_FILE_H_

#include "runtime/sstring.h"

struct ThreadStruct;

class PILockFile {
 public:
  explicit PILockFile(const sstring& path) : path_(path) {}
  ~PILockFile();
  PILockFile(const PILockFile&) = delete;
  PILockFile& operator=(const PILockFile&) = delete;

  // Opens the file (once) and waits until this object holds the exclusive lock.
  void ObtainLock_E(ThreadStruct& ts);
  // Opens the file (once) and waits until this object holds a shared lock:
  // shared holders exclude only exclusive ones.
  void ObtainSharedLock_E(ThreadStruct& ts);
  // Like ObtainLock_E without waiting: false when another holder has it.
  [[nodiscard]] bool TryObtainLock_E(ThreadStruct& ts);
  // Like ObtainSharedLock_E without waiting: false when an exclusive holder
  // has it.
  [[nodiscard]] bool TryObtainSharedLock_E(ThreadStruct& ts);
  // Releases the lock; the file stays open.
  void ReleaseLock_E(ThreadStruct& ts);
  const sstring& Path() const { return path_; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  bool Open_E(ThreadStruct& ts);
  void Lock_E(ThreadStruct& ts, short type);
  bool TryLock_E(ThreadStruct& ts, short type);
  sstring path_;
  int fd_ = -1;
};

#endif  // VENDRIX_RUNTIME_PI_LOCK_FILE_H_
