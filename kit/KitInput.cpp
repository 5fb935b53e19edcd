// Inputs opened once: every kit call on one reads through its descriptor
// (or its bytes in memory, for a pipe), never the path again, so a file
// renamed over the path meanwhile is not seen half-way.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "KitInternal.h"

struct BmpkitInput {
  int Fd = -1;
  bool InMemory = false;        // a pipe, FIFO or terminal, read whole at the start
  std::vector<uint8_t> Bytes;
  ~BmpkitInput() {
    if (Fd >= 0) close(Fd);
  }
};

using namespace bmpkit;

namespace {

int32_t OpenFailure(int error) {
  return FailNoting(FLT_ERR_OPEN, std::string("cannot open the file: ") + strerror(error),
                    BMPKIT_KIND_IO, "", error);
}

int32_t ReadFailure(int error) {
  return FailNoting(FLT_ERR_READ, std::string("cannot read the file: ") + strerror(error),
                    BMPKIT_KIND_IO, "", error);
}

// Reads what a descriptor that cannot be read at positions holds, up to the
// picture a load may hold at most.
int32_t ReadWhole(BmpkitInput* input) {
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = read(input->Fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadFailure(errno);
    if (got == 0) return FLT_SUCCESS;
    if (input->Bytes.size() + static_cast<size_t>(got) > BMPKIT_MAX_BYTES)
      return Fail(BMPKIT_ERR_TOO_LARGE, "the input holds more than " +
                                            std::to_string(BMPKIT_MAX_BYTES) + " bytes");
    input->Bytes.insert(input->Bytes.end(), chunk, chunk + got);
  }
}

// Takes a descriptor the kit owns: a regular file stays where it is, anything
// else is read whole now.
int32_t Adopt(int fd, BmpkitInput** out) {
  BmpkitInput* input = new (std::nothrow) BmpkitInput;
  if (input == nullptr) {
    close(fd);
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
  input->Fd = fd;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    const int error = errno;
    delete input;
    return OpenFailure(error);
  }
  // On Linux a folder opens and then fails to read, which would read as a
  // damaged file.
  if (S_ISDIR(status.st_mode)) {
    delete input;
    return OpenFailure(EISDIR);
  }
  if (!S_ISREG(status.st_mode)) {
    input->InMemory = true;
    int32_t rc;
    try {
      rc = ReadWhole(input);
    } catch (const std::bad_alloc&) {
      rc = Fail(FLT_ERR_NO_MEMORY, "out of memory");
    }
    if (rc != FLT_SUCCESS) {
      delete input;
      return rc;
    }
    close(input->Fd);
    input->Fd = -1;
  }
  *out = input;
  return Succeed();
}

}  // namespace

namespace bmpkit {

bool InputInMemory(const BmpkitInput* input, const uint8_t** bytes, size_t* size) {
  if (!input->InMemory) return false;
  *bytes = input->Bytes.data();
  *size = input->Bytes.size();
  return true;
}

int InputDescriptor(const BmpkitInput* input) { return input->Fd; }

int32_t CallSource::Open(const BmpkitSource* source) {
  Used = source;
  if (source == nullptr || source->input != nullptr || source->path == nullptr) return FLT_SUCCESS;
  const int32_t rc = bmpkit_input_open(source->path, &Input);
  if (rc != FLT_SUCCESS) return rc;
  Opened = BmpkitSource{nullptr, nullptr, 0, Input};
  Used = &Opened;
  return FLT_SUCCESS;
}

}  // namespace bmpkit

extern "C" {

BMPKIT_API int32_t bmpkit_input_open(const char* path, BmpkitInput** input) {
  if (input == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no place for the input");
  *input = nullptr;
  if (path == nullptr)
    return FailNoting(FLT_ERR_OPEN, "no file given", BMPKIT_KIND_BAD_REQUEST, "");
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenFailure(errno);
  return Adopt(fd, input);
}

BMPKIT_API int32_t bmpkit_input_from_fd(int fd, BmpkitInput** input) {
  if (input == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no place for the input");
  *input = nullptr;
  const int own = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return OpenFailure(fd < 0 ? EBADF : errno);
  return Adopt(own, input);
}

BMPKIT_API uint64_t bmpkit_input_size(const BmpkitInput* input) {
  if (input == nullptr) return 0;
  if (input->InMemory) return input->Bytes.size();
  struct stat status;
  return fstat(input->Fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

BMPKIT_API int64_t bmpkit_input_read(BmpkitInput* input, uint64_t offset, void* out,
                                     size_t count) {
  if (input == nullptr || (out == nullptr && count != 0)) return -1;
  if (input->InMemory) {
    if (offset >= input->Bytes.size()) return 0;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(count, input->Bytes.size() - offset));
    memcpy(out, input->Bytes.data() + offset, take);
    return static_cast<int64_t>(take);
  }
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(input->Fd, static_cast<uint8_t*>(out) + done, count - done,
                              static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

BMPKIT_API void bmpkit_input_close(BmpkitInput* input) { delete input; }

}  // extern "C"
