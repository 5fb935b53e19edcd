#include "KitTemporaries.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "KitDescriptors.h"
#include "bmpkit.h"

namespace bmpkit {
namespace {

// Read by bmpkit_remove_temporaries, which may only make async-signal-safe
// calls: a slot's name is written before it is marked Named, and only named
// slots are read. Every member has a constant initial value, so the slots
// start zeroed without a constructor touching each slot's page at start-up.
struct PendingTemporary {
  std::atomic<bool> Taken{false};
  std::atomic<bool> Named{false};
  char Path[PATH_MAX] = {};
};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal-safe call reads the flags");

PendingTemporary gPending[64];
constexpr int kSlots = static_cast<int>(sizeof gPending / sizeof gPending[0]);

int TrackTemporary(const char* path) {
  const size_t length = strlen(path);
  if (length >= PATH_MAX) return -1;
  for (int slot = 0; slot < kSlots; ++slot) {
    PendingTemporary& pending = gPending[slot];
    if (pending.Taken.exchange(true)) continue;
    memcpy(pending.Path, path, length + 1);
    pending.Named.store(true, std::memory_order_release);
    return slot;
  }
  return -1;
}

// Six letters or digits for the name's XXXXXX.
void FillRandom(char* out) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<unsigned> counter{0};
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                              (static_cast<unsigned long long>(getpid()) << 20) ^ (counter++ * 2654435761u);
    for (unsigned char& b : bytes) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<unsigned char>(seed >> 56);
    }
  }
  for (int i = 0; i < 6; ++i) out[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
}

// An unnamed file in folder, locked, then given name: no other process
// ever sees the name on a file its writer has not locked yet.
int CreateUnnamedThenLink(const std::string& folder, const char* name) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -2;  // no unnamed files here: the caller makes a named one
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    // No /proc: a named file instead.
    return saved == ENOENT && access("/proc/self/fd", F_OK) != 0 ? -2 : -1;
  }
  return fd;
}

// Where there are no unnamed files the name comes before the lock, so
// another edit's sweep of stale copies can take the file in between: then
// the name is no longer this file's, and another name is tried.
int CreateNamed(const char* name) {
  const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    // Held: a sweep took it and removes it. Anything else: ours to remove.
    if (saved != EWOULDBLOCK) unlink(name);
    close(fd);
    errno = saved == EWOULDBLOCK ? EEXIST : saved;
    return -1;
  }
  struct stat locked, named;
  if (fstat(fd, &locked) != 0 || lstat(name, &named) != 0 || !SameFile(locked, named)) {
    close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

}  // namespace

void ForgetTemporary(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  gPending[slot].Named.store(false, std::memory_order_release);
  gPending[slot].Taken.store(false, std::memory_order_release);
}

int CreateTrackedTemporary(const std::string& pattern, std::string* path, int* slot) {
  const size_t marks = pattern.size() >= 6 ? pattern.size() - 6 : std::string::npos;
  if (marks == std::string::npos || pattern.compare(marks, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  const std::string folder = FolderOf(pattern);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  bool unnamedFiles = true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    FillRandom(name.data() + marks);
    // Listed before the file has the name: a signal in between removes a
    // name that is not there yet, which does no harm.
    const int tracked = TrackTemporary(name.data());
    int fd = unnamedFiles ? CreateUnnamedThenLink(folder, name.data()) : -2;
    if (fd == -2) {
      unnamedFiles = false;
      fd = CreateNamed(name.data());
    }
    if (fd >= 0) {
      *path = name.data();
      *slot = tracked;
      return fd;
    }
    const int saved = errno;
    ForgetTemporary(tracked);
    errno = saved;
    if (saved != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace bmpkit

extern "C" {

BMPKIT_API void bmpkit_remove_temporaries(void) {
  for (bmpkit::PendingTemporary& pending : bmpkit::gPending)
    if (pending.Named.load(std::memory_order_acquire)) unlink(pending.Path);
}

}  // extern "C"
