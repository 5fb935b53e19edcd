// Plain file descriptors as the kit's file units use them: closed at the end
// of a scope, and copied whole by reads and writes.
#pragma once

#include <string>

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

}  // namespace bmpkit
