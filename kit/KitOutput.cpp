#include "KitOutput.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "KitDescriptors.h"
#include "KitTemporaries.h"
#include "bmpkit.h"

namespace bmpkit {

const char kToolTemporaryPrefix[] = ".bmptool-";
const char kKitTemporaryPrefix[] = ".bmpkit-";

namespace {

std::mutex gNoticeMutex;
BmpkitNoticeFn gNoticeHandler = nullptr;
void* gNoticeContext = nullptr;

std::string FolderPrefix(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Eight hex digits of the file's own name: its temporaries are told from
// those of the other files of the folder, and the name stays short so that
// any name the folder takes can be edited.
std::string NameMark(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  uint32_t hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  char mark[16];
  snprintf(mark, sizeof mark, "%08x-", hash);
  return mark;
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

void Notify(const std::string& text) {
  BmpkitNoticeFn handler;
  void* context;
  {
    std::lock_guard<std::mutex> guard(gNoticeMutex);
    handler = gNoticeHandler;
    context = gNoticeContext;
  }
  if (handler != nullptr) handler(text.c_str(), context);
}

OutputFile::~OutputFile() {
  if (temporary_) {
    // A name that no longer holds our file is not ours to remove.
    if (StillOurs()) unlink(name_.c_str());
    ForgetTemporary(tracked_);
  }
  if (fd_ >= 0) close(fd_);
}

bool OutputFile::StillOurs() const {
  struct stat named;
  return lstat(name_.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == device_ &&
         named.st_ino == inode_;
}

bool OutputFile::Begin(const std::string& path, std::string* error, const char* prefix) {
  target_ = path;
  writePath_ = path;
  prefix_ = prefix;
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
    mode = 0666 & ~CurrentUmask();
  }
  const std::string pattern = FolderPrefix(target_) + prefix_ + NameMark(target_) + "XXXXXX";
  fd_ = CreateTrackedTemporary(pattern, &name_, &tracked_);
  if (fd_ < 0) {
    // The copy is what needs the folder: say so, not that the file cannot be made.
    *error = SystemReason(existed ? "cannot create the new copy beside it, in its folder" : "cannot create the file",
                          errno);
    return false;
  }
  temporary_ = true;
  struct stat made;
  if (fstat(fd_, &made) != 0) {
    *error = SystemReason("cannot create the file", errno);
    return false;
  }
  device_ = made.st_dev;
  inode_ = made.st_ino;
  // Writers open the descriptor itself, never the name.
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  struct stat reached;
  if (stat(self, &reached) == 0 && reached.st_dev == device_ && reached.st_ino == inode_) {
    writePath_ = self;
  } else {
    *error = "cannot reach the temporary file through /proc/self/fd (is /proc mounted?)";
    return false;
  }
  // Keep the older file's owner where we may (as root); elsewhere it is ours,
  // which is no reason to fail.
  if (existed && fchown(fd_, existing.st_uid, existing.st_gid) != 0) errno = 0;
  if (fchmod(fd_, mode) != 0) {
    *error = SystemReason("cannot create the file", errno);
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

void OutputFile::RemoveStaleTemporaries() {
  const std::string folder = FolderOf(target_);
  const std::string mark = NameMark(target_);
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> removed;
  const std::string base = FolderPrefix(target_);
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    bool ours = false;
    for (const char* prefix : {kToolTemporaryPrefix, kKitTemporaryPrefix}) {
      const std::string start = std::string(prefix) + mark;
      ours = ours || (name.size() == start.size() + 6 && name.compare(0, start.size(), start) == 0);
    }
    if (!ours || base + name == name_) continue;
    const std::string path = base + name;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened, named;
    // A writer that lives holds its temporary's lock; one whose lock is
    // free is gone (killed), and its copy is of no use to anyone.
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path.c_str(), &named) == 0 && SameFile(named, opened) && unlink(path.c_str()) == 0)
      removed.push_back(name);
    close(fd);
  }
  closedir(listing);
  if (removed.empty()) return;
  std::string text = "removed " + std::to_string(removed.size()) +
                     (removed.size() == 1 ? " temporary copy" : " temporary copies") +
                     " of " + target_ + " left by an edit that was stopped:";
  for (const std::string& name : removed) text += " " + name;
  Notify(text);
}

bool OutputFile::Lock(std::string* error) {
  if (lock_.Held()) return true;
  if (!lock_.Acquire(target_, error)) return false;
  if (temporary_ && pageEdit_) RemoveStaleTemporaries();
  return true;
}

bool OutputFile::CopyExisting(std::string* error) {
  if (!temporary_) return true;  // a device is edited where it is
  Descriptor in(open(target_.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Fd < 0) {
    *error = SystemReason("cannot open the file", errno);
    return false;
  }
  if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
    *error = SystemReason("cannot write the copy to edit", errno);
    return false;
  }
  return CopyBytes(in.Fd, fd_, error);
}

bool OutputFile::Commit(std::string* error) {
  if (!temporary_) {
    lock_.Release();
    return true;
  }
  if (pageEdit_ && !CompactIconFile(fd_, error)) return false;
  // A file that replaces one worth keeping reaches the disk before its name
  // does, or a power loss after the rename could leave the path naming an
  // empty file and the old one gone.
  bool synced = false;
  if ((replaces_ && syncOnReplace_) || syncAlways_) {
    if (fsync(fd_) != 0) {
      *error = SystemReason("cannot write the file to the disk", errno);
      return false;
    }
    synced = true;
  }
  if (!Lock(error)) return false;
  // Another process may have made the file since Begin looked.
  struct stat now;
  if (syncOnReplace_ && !synced && lstat(target_.c_str(), &now) == 0) {
    if (fsync(fd_) != 0) {
      *error = SystemReason("cannot write the file to the disk", errno);
      return false;
    }
    synced = true;
  }
  // What takes the name must be the file written, not whatever another
  // user of the folder put at the temporary's name.
  if (!StillOurs()) {
    *error = "the temporary copy " + name_ +
             " was replaced by another file or a link before it was put in place; the file was not changed";
    return false;
  }
  if (rename(name_.c_str(), target_.c_str()) != 0) {
    *error = SystemReason("cannot put the file in place", errno);
    return false;
  }
  temporary_ = false;
  ForgetTemporary(tracked_);
  tracked_ = -1;
  struct stat placed;
  const bool placedOurs = lstat(target_.c_str(), &placed) == 0 && placed.st_dev == device_ &&
                          placed.st_ino == inode_;
  // The temporary's own lock goes with its descriptor: the next edit locks
  // the file that now has the name.
  close(fd_);
  fd_ = -1;
  if (!placedOurs) {
    lock_.Release();
    *error = "the temporary copy " + name_ +
             " was swapped for another file or a link as it was put in place; nothing was written through it";
    return false;
  }
  if (synced) {
    Descriptor folder(open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Fd < 0 || fsync(folder.Fd) != 0) {
      lock_.Release();
      *error = SystemReason("the file is in place, but its folder cannot be written to the disk", errno);
      return false;
    }
  }
  lock_.Release();
  return true;
}

}  // namespace bmpkit

extern "C" {

BMPKIT_API void bmpkit_set_notice_handler(BmpkitNoticeFn handler, void* context) {
  std::lock_guard<std::mutex> guard(bmpkit::gNoticeMutex);
  bmpkit::gNoticeHandler = handler;
  bmpkit::gNoticeContext = context;
}

}  // extern "C"
