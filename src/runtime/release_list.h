// ReleaseList: the release functions that higher layers register for the
// members of a runtime record (ConfigStruct, GlobalsStruct, DatabaseInfo)
// that hold their objects. The runtime declares the records so that every
// layer can use them, but cannot know how to free a higher layer's objects;
// each layer that stores such objects registers a release at start-up, before
// a second thread exists, and the record's destructor runs the releases, the
// last registered (the highest layer) first.
//
// A list is a constant-initialised global of the record's source file, so it
// is ready before any static constructor could use it.
#ifndef VENDRIX_RUNTIME_RELEASE_LIST_H_
#define VENDRIX_RUNTIME_RELEASE_LIST_H_

#include <atomic>
#include <cstdlib>

template <class Record>
class ReleaseList {
 public:
  using Release = void (*)(Record& record);

  constexpr ReleaseList() = default;

  // Adds release; adding one twice changes nothing.
  void Add(Release release) {
    int count = count_.load();
    for (int i = 0; i < count; i++) {
      if (releases_[i] == release) return;
    }
    if (count == kMaxReleases) std::abort();  // a fixed handful of layers
    releases_[count] = release;
    count_.store(count + 1);
  }

  void RunAll(Record& record) const {
    for (int i = count_.load() - 1; i >= 0; i--) releases_[i](record);
  }

 private:
  static constexpr int kMaxReleases = 16;
  Release releases_[kMaxReleases] = {};
  std::atomic<int> count_{0};
};

#endif  // VENDRIX_RUNTIME_RELEASE_LIST_H_
