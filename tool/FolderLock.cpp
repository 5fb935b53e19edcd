#include "FolderLock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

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

}  // namespace

FolderLock::~FolderLock() {
  if (descriptor_ >= 0) close(descriptor_);  // closing releases the lock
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
  descriptor_ = fd;
  return true;
}
