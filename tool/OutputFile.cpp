#include "OutputFile.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

std::string Reason(const char* what, int code) { return std::string(what) + ": " + strerror(code); }

}  // namespace

OutputFile::~OutputFile() {
  if (temporary_) unlink(writePath_.c_str());
}

bool OutputFile::Begin(const std::string& path, std::string* error) {
  target_ = path;
  writePath_ = path;
  temporary_ = false;
  struct stat existing;
  mode_t mode;
  const bool existed = stat(path.c_str(), &existing) == 0;
  if (existed) {
    if (!S_ISREG(existing.st_mode)) return true;
    // A file we may not write stays protected, as when it was written in place.
    if (access(path.c_str(), W_OK) != 0) {
      *error = Reason("cannot write the file", errno);
      return false;
    }
    // Through a link: replace the file it names, and keep the link.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
      *error = Reason("cannot find the file", errno);
      return false;
    }
    target_ = resolved;
    mode = existing.st_mode & 07777;
  } else {
    struct stat link;
    // A link to nothing yet: the writer follows it.
    if (errno != ENOENT || lstat(path.c_str(), &link) == 0) return true;
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // A short name, so that any name the folder takes can be written.
  const size_t slash = target_.rfind('/');
  std::string pattern =
      (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) +
      ".bmptool-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = Reason("cannot create the file", errno);
    return false;
  }
  writePath_ = name.data();
  temporary_ = true;
  // Keep the older file's owner where we may (as root); elsewhere it is ours,
  // which is no reason to fail.
  if (existed && fchown(fd, existing.st_uid, existing.st_gid) != 0) errno = 0;
  int changed = fchmod(fd, mode);
  int saved = errno;
  close(fd);
  if (changed != 0) {
    *error = Reason("cannot create the file", saved);
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (!temporary_) return true;
  if (rename(writePath_.c_str(), target_.c_str()) != 0) {
    *error = Reason("cannot put the file in place", errno);
    return false;
  }
  temporary_ = false;
  return true;
}
