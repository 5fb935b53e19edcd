// Bytes in memory written out as a file.
#include "FileBytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool WriteFileBytes(const std::string& path, const uint8_t* bytes, size_t size, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = std::string("cannot create the file: ") + std::strerror(errno);
    return false;
  }
  // An empty vector may give a null pointer, so fwrite is skipped for size 0.
  size_t written = size == 0 ? 0 : std::fwrite(bytes, 1, size, file);
  int writeErrno = errno;
  bool ok = written == size;
  // fclose flushes what is still buffered, so a full disk may show only here; an earlier write
  // error keeps its own errno.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    writeErrno = errno;
  }
  if (!ok) *error = std::string("cannot write the file: ") + std::strerror(writeErrno);
  return ok;
}
