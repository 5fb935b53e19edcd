/*
 * Lets code that writes files by name serve standard output. ForStandardOutput makes an empty
 * temporary file, the caller fills it through Path(), and CopyToStandardOutput then sends its
 * bytes on. The destructor removes the file, and an empty path_ tells it that none was made.
 */
#include "StandardStreams.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kit/bmpkit.h"

namespace {

std::string SystemReason(const char* what, int code) { return std::string(what) + ": " + std::strerror(code); }

// in to out from where each stands to the end of in.
bool CopyByReading(int in, int out, std::string* error) {
  std::vector<char> buffer(size_t(1) << 20);
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return *error = SystemReason("cannot read", errno), false;
    if (got == 0) return true;
    // write may take fewer bytes than it is offered, so the loop goes on from done until the whole
    // buffer is out.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return *error = SystemReason("cannot write", errno), false;
      done += put;
    }
  }
}

}  // namespace

StandardStreamFile::~StandardStreamFile() {
  if (path_.empty()) return;
  unlink(path_.c_str());
  // Forgotten only after the unlink, so the file stays tracked for as long as it exists.
  if (tracked_ >= 0) bmpkit_temporary_forget(tracked_);
}

bool StandardStreamFile::Make(std::string* error) {
  // An empty TMPDIR counts as unset.
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/.bmptool-XXXXXX";
  char name[PATH_MAX];
  int32_t slot = -1;
  const int fd = bmpkit_temporary_create(pattern.c_str(), name, sizeof name, &slot);
  if (fd >= 0) {
    path_ = name;
    tracked_ = slot;
  }
  if (fd < 0) {
    *error = SystemReason("cannot make a temporary file", errno);
    return false;
  }
  // Only the name is needed from here on.
  close(fd);
  return true;
}

bool StandardStreamFile::ForStandardOutput(std::string* error) { return Make(error); }

bool StandardStreamFile::CopyToStandardOutput(std::string* error) {
  // Opened afresh by name, so reading starts at the first byte of whatever the path holds now.
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = SystemReason("cannot open the temporary file", errno);
    return false;
  }
  const bool ok = CopyByReading(fd, STDOUT_FILENO, error);
  close(fd);
  return ok;
}
