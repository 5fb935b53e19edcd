// Plain file descriptors as the kit's file units use them: closed at the end
// of a scope, and copied whole by reads and writes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace bmpkit {

// Closes a descriptor at the end of a scope.
struct Descriptor {
  int Fd;
  explicit Descriptor(int fd) : Fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
};

// "what: the system's reason for code".
std::string SystemReason(const char* what, int code);

// Copies in to out from where each stands to the end of in, retrying
// interrupted and partial calls. False with readFailure or writeFailure and
// the system's reason.
bool CopyByReading(int in, int out, const char* readFailure, const char* writeFailure,
                   std::string* error);

// The folder a path names a file in ("." for a bare name).
std::string FolderOf(const std::string& path);

// True when both describe one file (device and inode), by whatever names.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The mask new files get, read without changing it (umask() would, for a
// moment, for every thread of the process). From /proc/self/status; where
// that has no line for it, the two-call way.
mode_t CurrentUmask();

// The whole of the file open as fd, read from its first byte whatever fd's
// position. False with what and the system's reason.
bool ReadWholeFile(int fd, std::vector<uint8_t>* bytes, const char* what, std::string* error);

// Makes the file open as fd hold exactly count bytes, written from its first
// byte whatever fd's position. False with what and the system's reason.
bool ReplaceFileBytes(int fd, const uint8_t* bytes, size_t count, const char* what, std::string* error);

// Opens path to be written from its first byte: made (0666 less the umask)
// when missing, emptied when it holds bytes, left alone when empty. A file
// that is already empty is not truncated: ext4 takes a truncation to nothing
// for a file rewritten in place and starts writing it to disk at its close,
// a flush every fresh copy of a batch would otherwise pay. The descriptor,
// or -1 with errno.
int OpenToWrite(const char* path);

// Writes count bytes at fd's position, retrying interrupted and partial
// calls. False with writeFailure and the system's reason.
bool WriteAll(int fd, const uint8_t* bytes, size_t count, const char* writeFailure, std::string* error);

}  // namespace bmpkit
