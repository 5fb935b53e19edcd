#include "FolderLock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

double gLockWaitSeconds = kDefaultLockWaitSeconds;

namespace {

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void Pause(double seconds) {
  timespec pause;
  pause.tv_sec = static_cast<time_t>(seconds);
  pause.tv_nsec = static_cast<long>((seconds - static_cast<double>(pause.tv_sec)) * 1e9);
  nanosleep(&pause, nullptr);
}

std::string WaitText(double seconds) {
  char text[32];
  snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// The locks this process holds, by folder: the threads of one command
// (a batch writing distinct files into one folder) share a lock rather than
// wait for each other; other processes still take turns with all of them.
struct HeldLock {
  int Descriptor;
  int Holders;
};
using FolderKey = std::pair<dev_t, ino_t>;
std::mutex gHeldMutex;
std::map<FolderKey, HeldLock>& HeldLocks() {
  static std::map<FolderKey, HeldLock> held;
  return held;
}

}  // namespace

FolderLock::~FolderLock() {
  if (descriptor_ < 0) return;
  std::lock_guard<std::mutex> guard(gHeldMutex);
  auto found = HeldLocks().find(FolderKey(key_.first, key_.second));
  if (found != HeldLocks().end() && --found->second.Holders > 0) return;
  if (found != HeldLocks().end()) HeldLocks().erase(found);
  close(descriptor_);  // closing releases the lock
}

bool FolderLock::Acquire(const std::string& folder, std::string* error) {
  if (descriptor_ >= 0) return true;
  const std::string path = folder.empty() ? "." : folder;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open its folder to take turns with other edits: ") +
             strerror(errno);
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    *error = std::string("cannot lock its folder: ") + strerror(errno);
    close(fd);
    return false;
  }
  const FolderKey key(status.st_dev, status.st_ino);
  // Held while waiting: a thread that comes later shares the lock once had.
  std::lock_guard<std::mutex> guard(gHeldMutex);
  auto held = HeldLocks().find(key);
  if (held != HeldLocks().end()) {
    close(fd);
    ++held->second.Holders;
    descriptor_ = held->second.Descriptor;
    key_ = {static_cast<uint64_t>(key.first), static_cast<uint64_t>(key.second)};
    return true;
  }
  // Polling with a growing pause keeps the wait bounded without a timer signal.
  const double deadline = Now() + gLockWaitSeconds;
  double pause = 0.001;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *error = std::string("cannot lock its folder: ") + strerror(errno);
      close(fd);
      return false;
    }
    const double left = deadline - Now();
    if (left <= 0) {
      *error = "another bmptool was still changing a file in its folder after " +
               WaitText(gLockWaitSeconds) + " s (--lock-wait SECONDS waits longer)";
      close(fd);
      return false;
    }
    Pause(std::min(pause, left));
    pause = std::min(pause * 2, 0.05);
  }
  HeldLocks()[key] = HeldLock{fd, 1};
  descriptor_ = fd;
  key_ = {static_cast<uint64_t>(key.first), static_cast<uint64_t>(key.second)};
  return true;
}
