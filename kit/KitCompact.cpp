// An icon or cursor file rewritten with nothing but its directory and its
// pages: the module edits a file in place and leaves the space of a deleted
// or shrunk page behind, which a copy about to replace the file need not keep.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "KitDescriptors.h"
#include "KitOutput.h"

namespace bmpkit {
namespace {

constexpr uint64_t kHeaderBytes = 6;
constexpr uint64_t kEntryBytes = 16;

uint32_t U16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return U16(p) | (U16(p + 2) << 16); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool ReadAll(int fd, std::vector<uint8_t>* bytes, std::string* error) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    *error = SystemReason("cannot read the edited file", errno);
    return false;
  }
  bytes->resize(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t got = pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *error = SystemReason("cannot read the edited file", got < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes, std::string* error) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = SystemReason("cannot write the edited file", put < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<size_t>(put);
  }
  if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    *error = SystemReason("cannot write the edited file", errno);
    return false;
  }
  return true;
}

}  // namespace

bool CompactIconFile(int fd, std::string* error) {
  std::vector<uint8_t> file;
  if (!ReadAll(fd, &file, error)) return false;
  const uint64_t size = file.size();
  if (size < kHeaderBytes) return true;
  const uint8_t* head = file.data();
  const uint32_t type = U16(head + 2);
  const uint64_t count = U16(head + 4);
  if (U16(head) != 0 || (type != 1 && type != 2)) return true;
  const uint64_t directory = kHeaderBytes + kEntryBytes * count;
  if (directory > size) return true;
  uint64_t total = directory;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = head + kHeaderBytes + kEntryBytes * i;
    const uint64_t bytes = U32(entry + 8), offset = U32(entry + 12);
    // A page the directory puts outside the file: not ours to move.
    if (offset < directory || offset + bytes > size) return true;
    total += bytes;
  }
  if (total > UINT32_MAX) return true;
  std::vector<uint8_t> compact(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(directory));
  compact.reserve(static_cast<size_t>(total));
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* entry = compact.data() + kHeaderBytes + kEntryBytes * i;
    const uint64_t bytes = U32(entry + 8), offset = U32(entry + 12);
    Put32(entry + 12, static_cast<uint32_t>(compact.size()));
    compact.insert(compact.end(), file.begin() + static_cast<std::ptrdiff_t>(offset),
                   file.begin() + static_cast<std::ptrdiff_t>(offset + bytes));
  }
  if (compact == file) return true;
  return WriteAll(fd, compact, error);
}

}  // namespace bmpkit
