#include "StandardStreams.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "Descriptors.h"
#include "Interrupts.h"


StandardStreamFile::~StandardStreamFile() {
  if (path_.empty()) return;
  unlink(path_.c_str());
  if (tracked_ >= 0) ForgetTemporary(tracked_);
}

bool StandardStreamFile::Make(std::string* error) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/.bmptool-XXXXXX";
  const int fd = CreateTrackedTemporary(pattern, &path_, &tracked_);
  if (fd < 0) {
    *error = SystemReason("cannot make a temporary file", errno);
    return false;
  }
  close(fd);
  return true;
}

bool StandardStreamFile::ForStandardOutput(std::string* error) { return Make(error); }

bool StandardStreamFile::CopyToStandardOutput(std::string* error) {
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = SystemReason("cannot open the temporary file", errno);
    return false;
  }
  const bool ok = CopyByReading(fd, STDOUT_FILENO, "cannot read", "cannot write", error);
  close(fd);
  return ok;
}
