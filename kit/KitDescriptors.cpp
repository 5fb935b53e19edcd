#include "KitDescriptors.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace bmpkit {

Descriptor::~Descriptor() {
  if (Fd >= 0) close(Fd);
}

std::string SystemReason(const char* what, int code) {
  return std::string(what) + ": " + std::strerror(code);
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
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *error = SystemReason(writeFailure, errno);
        return false;
      }
      done += put;
    }
  }
}

}  // namespace bmpkit
