#include "KitLock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "KitDescriptors.h"
#include "bmpkit.h"

namespace bmpkit {
namespace {

std::atomic<double> gLockWaitSeconds{60};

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

enum class Wait { Taken, Failed };

// Polling with a growing pause keeps the wait bounded without a timer signal.
// what names the lock in a failure ("its lock", "the lock of its folder ...").
Wait WaitForLock(int fd, double deadline, const char* what, std::string* error) {
  double pause = 0.001;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *error = std::string("cannot take ") + what + ": " + strerror(errno);
      return Wait::Failed;
    }
    const double left = deadline - Now();
    if (left <= 0) {
      const std::string holder = LockHolder(fd);
      *error = std::string(what) + " was still held by " + (holder.empty() ? "another edit" : holder) +
               " after " + WaitText(gLockWaitSeconds.load()) + " s";
      return Wait::Failed;
    }
    Pause(std::min(pause, left));
    pause = std::min(pause * 2, 0.05);
  }
  return Wait::Taken;
}

}  // namespace

double LockWaitSeconds() { return gLockWaitSeconds.load(); }

std::string LockHolder(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return "";
  // Each line: "N: FLOCK ADVISORY WRITE PID MAJOR:MINOR:INODE START END".
  std::ifstream locks("/proc/locks");
  char wanted[64];
  snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
           static_cast<unsigned long long>(status.st_ino));
  const pid_t self = getpid();
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, file;
    if (!(fields >> number >> kind)) continue;
    if (kind == "->") continue;  // a waiter, not a holder
    if (!(fields >> advisory >> mode >> pid >> file) || kind != "FLOCK" || file != wanted) continue;
    std::string name;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, name);
    std::string who = "process " + pid + (name.empty() ? "" : " (" + name + ")");
    if (pid == std::to_string(self)) who = "another edit in this process";
    return who;
  }
  return "";
}

void EditLock::Release() {
  if (descriptor_ >= 0) close(descriptor_);  // closing releases the lock
  descriptor_ = -1;
  onFolder_ = false;
}

bool EditLock::Acquire(const std::string& path, std::string* error) {
  if (descriptor_ >= 0) return true;
  const double deadline = Now() + gLockWaitSeconds.load();
  for (;;) {
    struct stat named;
    const bool regular = lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode);
    if (regular) {
      // Writing is what the lock guards: only a writer of the file may hold it.
      const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) continue;  // renamed away meanwhile: look again
      if (fd < 0) {
        *error = std::string("cannot open the file to take turns with other edits: ") + strerror(errno);
        return false;
      }
      if (WaitForLock(fd, deadline, "its lock", error) != Wait::Taken) {
        close(fd);
        return false;
      }
      struct stat locked, now;
      // Another edit put a new file in place while this one waited.
      if (fstat(fd, &locked) != 0 || lstat(path.c_str(), &now) != 0 || !SameFile(locked, now)) {
        close(fd);
        continue;
      }
      descriptor_ = fd;
      onFolder_ = false;
      return true;
    }
    const std::string folder = FolderOf(path);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      *error = std::string("cannot open its folder to take turns with other edits: ") + strerror(errno);
      return false;
    }
    if (WaitForLock(fd, deadline, "the lock of its folder (taken to make a new file)", error) != Wait::Taken) {
      close(fd);
      return false;
    }
    struct stat now;
    // The file was made while this one waited: its own lock is the one to have.
    if (lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode)) {
      close(fd);
      continue;
    }
    descriptor_ = fd;
    onFolder_ = true;
    return true;
  }
}

}  // namespace bmpkit

extern "C" {

BMPKIT_API void bmpkit_set_lock_wait(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  bmpkit::gLockWaitSeconds.store(seconds);
}

}  // extern "C"
