// Edits of one file take turns through an advisory lock (flock).
//
// The lock of an existing file is the file itself, opened for writing:
// only those who may write the file can take it, so a user who can merely
// read the folder holds no edit up. A rename puts each edit's new file in
// place, which leaves a waiter holding the old inode: once it has the lock
// it checks that the path still names what it locked, and takes the new
// file's lock otherwise. A file that does not exist yet has nothing to
// lock: its makers take the lock of the folder instead, and one that finds
// the file there once it has that lock goes for the file's. A lock file
// beside each icon would stay behind for ever.
//
// Every lock is an open file description of its own, so threads of one
// process take turns as processes do.
#pragma once

#include <string>

namespace bmpkit {

// How long Acquire waits (bmpkit_set_lock_wait; 60 s by default).
double LockWaitSeconds();

class EditLock {
 public:
  EditLock() = default;
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;
  ~EditLock() { Release(); }

  // Waits up to LockWaitSeconds() for the lock of path (a resolved path, no
  // link), or of its folder when there is no file at path or it is not a
  // regular file. False with a reason that names the holding process, when
  // it can be found. Taking it again is a no-op.
  bool Acquire(const std::string& path, std::string* error);
  bool Held() const { return descriptor_ >= 0; }
  // The folder lock is held (the file was not there).
  bool OnFolder() const { return onFolder_; }
  void Release();

 private:
  int descriptor_ = -1;
  bool onFolder_ = false;
};

// Who holds a flock on the file open as fd: "process N (name)", or "".
std::string LockHolder(int fd);

}  // namespace bmpkit
