#include "StandardStreams.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Interrupts.h"

namespace {

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Copies in to out whole, retrying interrupted and partial calls.
bool CopyDescriptor(int in, int out, std::string* error) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = Reason("cannot read");
      return false;
    }
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *error = Reason("cannot write");
        return false;
      }
      done += put;
    }
  }
}

}  // namespace

StandardStreamFile::~StandardStreamFile() {
  if (path_.empty()) return;
  unlink(path_.c_str());
  if (tracked_ >= 0) ForgetTemporary(tracked_);
}

bool StandardStreamFile::Make(std::string* error) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/.bmptool-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd;
  {
    SignalsHeld held;
    fd = mkstemp(name.data());
    if (fd < 0) {
      *error = Reason("cannot make a temporary file");
      return false;
    }
    path_ = name.data();
    tracked_ = TrackTemporary(path_.c_str());
  }
  close(fd);
  return true;
}

bool StandardStreamFile::FromStandardInput(std::string* error) {
  if (!Make(error)) return false;
  int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    *error = Reason("cannot open the temporary file");
    return false;
  }
  const bool ok = CopyDescriptor(STDIN_FILENO, fd, error);
  if (close(fd) != 0 && ok) {
    *error = Reason("cannot write the temporary file");
    return false;
  }
  return ok;
}

bool StandardStreamFile::ForStandardOutput(std::string* error) { return Make(error); }

bool StandardStreamFile::CopyToStandardOutput(std::string* error) {
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = Reason("cannot open the temporary file");
    return false;
  }
  const bool ok = CopyDescriptor(fd, STDOUT_FILENO, error);
  close(fd);
  return ok;
}
