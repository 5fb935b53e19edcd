/*
 * Moves whole files through plain descriptors and turns errno into readable reasons. The loops
 * share one pattern: repeat a call that a signal interrupted, advance by what was really
 * transferred, and stop with a reason on failure. ReadWholeFile and ReplaceFileBytes work at
 * explicit offsets and leave the descriptor's position alone, while WriteAll and CopyByReading go
 * on from where it stands. No function here closes a descriptor it was passed; Descriptor does
 * that for its owner.
 */
#include "KitDescriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bmpkit {

Descriptor::~Descriptor() {
  // A negative Fd, such as that of a failed open, owns nothing.
  if (Fd >= 0) close(Fd);
}

std::string SystemReason(const char* what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/a" gives "/", since cutting at the slash would leave an empty name; "a/b" gives "a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t CurrentUmask() {
  if (FILE* status = fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, status) != nullptr)
      found = sscanf(line, "Umask: %o", &mask) == 1;
    fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool ReadWholeFile(int fd, std::vector<uint8_t>* bytes, const char* what, std::string* error) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    *error = SystemReason(what, errno);
    return false;
  }
  // The size is fixed here: bytes added later are not read, and a file that shrinks meanwhile
  // fails below.
  bytes->resize(static_cast<size_t>(status.st_size));
  for (size_t done = 0; done < bytes->size();) {
    const ssize_t got = pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    // A return of 0 does not set errno, so EIO stands in for the missing reason.
    if (got <= 0) {
      *error = SystemReason(what, got < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool ReplaceFileBytes(int fd, const uint8_t* bytes, size_t count, const char* what, std::string* error) {
  for (size_t done = 0; done < count;) {
    const ssize_t put = pwrite(fd, bytes + done, count - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = SystemReason(what, put < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<size_t>(put);
  }
  // Cuts off the tail of a longer old file. It comes last, so after a failed write the file may
  // hold new bytes followed by old ones.
  if (ftruncate(fd, static_cast<off_t>(count)) != 0) {
    *error = SystemReason(what, errno);
    return false;
  }
  return true;
}

int OpenToWrite(const char* path) {
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat found;
  // Only regular files are emptied; a pipe or device has no length to cut.
  if (fstat(fd, &found) == 0 && S_ISREG(found.st_mode) && found.st_size > 0 && ftruncate(fd, 0) != 0) {
    // close may change errno, which has to tell the caller why truncation failed.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t count, const char* writeFailure, std::string* error) {
  for (size_t done = 0; done < count;) {
    const ssize_t put = write(fd, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = SystemReason(writeFailure, put < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

bool CopyByReading(int in, int out, const char* readFailure, const char* writeFailure,
                   std::string* error) {
  std::vector<char> buffer(size_t(1) << 20);
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = SystemReason(readFailure, errno);
      return false;
    }
    if (got == 0) return true;
    if (!WriteAll(out, reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(got),
                  writeFailure, error))
      return false;
  }
}

}  // namespace bmpkit
