#include "OutputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "Descriptors.h"
#include "Interrupts.h"

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The bytes of in after out's, by the fastest means the file system has: a
// shared copy (reflink), a copy inside the kernel, or reads and writes.
bool CopyBytes(int in, int out, std::string* error) {
  if (ioctl(out, FICLONE, in) == 0) return true;
  while (true) {
    const ssize_t moved = copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
    if (moved == 0) return true;
    if (moved > 0 || errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EBADF)
      return CopyByReading(in, out, "cannot read the file", "cannot write the copy to edit", error);
    *error = SystemReason("cannot copy the file to edit", errno);
    return false;
  }
}

}  // namespace

OutputFile::~OutputFile() {
  if (temporary_) {
    unlink(writePath_.c_str());
    ForgetTemporary(tracked_);
  }
}

bool OutputFile::Begin(const std::string& path, std::string* error) {
  target_ = path;
  writePath_ = path;
  temporary_ = false;
  replaces_ = false;
  struct stat existing;
  mode_t mode;
  const bool existed = stat(path.c_str(), &existing) == 0;
  if (existed) {
    // A folder is never written to, whichever writer would have found out.
    if (S_ISDIR(existing.st_mode)) {
      *error = SystemReason("cannot create the file", EISDIR);
      return false;
    }
    if (!S_ISREG(existing.st_mode)) return true;
    // A file we may not write stays protected, as when it was written in place.
    if (access(path.c_str(), W_OK) != 0) {
      *error = SystemReason("cannot write the file", errno);
      return false;
    }
    // Through a link: replace the file it names, and keep the link.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
      *error = SystemReason("cannot find the file", errno);
      return false;
    }
    target_ = resolved;
    mode = existing.st_mode & 07777;
    replaces_ = true;
    replacedDevice_ = existing.st_dev;
    replacedInode_ = existing.st_ino;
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
  const int fd = CreateTrackedTemporary(pattern, &writePath_, &tracked_);
  if (fd < 0) {
    *error = SystemReason("cannot create the file", errno);
    return false;
  }
  temporary_ = true;
  // Keep the older file's owner where we may (as root); elsewhere it is ours,
  // which is no reason to fail.
  if (existed && fchown(fd, existing.st_uid, existing.st_gid) != 0) errno = 0;
  int changed = fchmod(fd, mode);
  int saved = errno;
  close(fd);
  if (changed != 0) {
    *error = SystemReason("cannot create the file", saved);
    return false;
  }
  return true;
}

bool OutputFile::ReplacesOneOf(const std::vector<std::string>& paths) const {
  if (!replaces_) return false;
  for (const std::string& path : paths) {
    struct stat other;
    if (stat(path.c_str(), &other) == 0 && other.st_dev == replacedDevice_ &&
        other.st_ino == replacedInode_)
      return true;
  }
  return false;
}

bool OutputFile::Lock(std::string* error) { return lock_.Acquire(FolderOf(target_), error); }

bool OutputFile::CopyExisting(std::string* error) {
  if (!temporary_) return true;  // a device is edited where it is
  Descriptor in(open(target_.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Fd < 0) {
    *error = SystemReason("cannot open the file", errno);
    return false;
  }
  Descriptor out(open(writePath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (out.Fd < 0) {
    *error = SystemReason("cannot open the copy to edit", errno);
    return false;
  }
  return CopyBytes(in.Fd, out.Fd, error);
}

namespace {

bool SyncFile(const std::string& path, std::string* error) {
  Descriptor written(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (written.Fd < 0 || fsync(written.Fd) != 0) {
    *error = SystemReason("cannot write the file to the disk", errno);
    return false;
  }
  return true;
}

}  // namespace

bool OutputFile::Commit(std::string* error) {
  if (!temporary_) return true;
  // A file that replaces one worth keeping reaches the disk before its name
  // does, or a power loss after the rename could leave the path naming an
  // empty file and the old one gone.
  bool synced = false;
  if ((replaces_ && syncOnReplace_) || syncAlways_) {
    if (!SyncFile(writePath_, error)) return false;
    synced = true;
  }
  if (!Lock(error)) return false;
  // Another process may have made the file since Begin looked.
  struct stat now;
  if (syncOnReplace_ && !synced && lstat(target_.c_str(), &now) == 0) {
    if (!SyncFile(writePath_, error)) return false;
    synced = true;
  }
  {
    SignalsHeld held;  // once renamed, the name is no temporary to remove
    if (rename(writePath_.c_str(), target_.c_str()) != 0) {
      *error = SystemReason("cannot put the file in place", errno);
      return false;
    }
    temporary_ = false;
    ForgetTemporary(tracked_);
    tracked_ = -1;
  }
  if (synced && fsync(lock_.Descriptor()) != 0) {
    *error = SystemReason("the file is in place, but its folder cannot be written to the disk", errno);
    return false;
  }
  return true;
}
