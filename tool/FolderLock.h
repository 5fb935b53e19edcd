// bmptool's changes to the files of one folder take turns: each holds an
// advisory lock (flock) on the folder itself while it reads, edits and puts a
// file in place. The folder is what stays: a lock on the file would be left
// behind on the old inode once a rename puts the new file in its place, and
// a file that does not exist yet has nothing to lock. A lock file beside
// each icon would stay behind for ever.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>

// How long a command waits for another bmptool's change of the same folder
// (--lock-wait SECONDS; set by main).
extern double gLockWaitSeconds;
constexpr double kDefaultLockWaitSeconds = 60;

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Waits up to gLockWaitSeconds for the lock of folder (".": the current
  // one); false with a reason when it cannot be had. Taking it again is a no-op.
  bool Acquire(const std::string& folder, std::string* error);
  bool Held() const { return descriptor_ >= 0; }
  // The folder, open for reading: fsync of it makes a rename in it last.
  int Descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
  std::pair<uint64_t, uint64_t> key_{0, 0};  // the folder's device and inode
};
