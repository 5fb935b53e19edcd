// An icon or cursor file rewritten with nothing but its directory and its
// pages: the module edits a file in place and leaves the space of a deleted
// or shrunk page behind, which a copy about to replace the file need not keep.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "KitDescriptors.h"
#include "KitOutput.h"
#include "common/Layouts.h"

namespace bmpkit {
namespace {

constexpr uint64_t kHeaderBytes = 6;
constexpr uint64_t kEntryBytes = 16;

}  // namespace

bool CompactIconFile(int fd, std::string* error) {
  std::vector<uint8_t> file;
  if (!ReadWholeFile(fd, &file, "cannot read the edited file", error)) return false;
  const uint64_t size = file.size();
  if (size < kHeaderBytes) return true;
  const uint8_t* head = file.data();
  const uint32_t type = GetU16(head + 2);
  const uint64_t count = GetU16(head + 4);
  if (GetU16(head) != 0 || (type != 1 && type != 2)) return true;
  const uint64_t directory = kHeaderBytes + kEntryBytes * count;
  if (directory > size) return true;
  uint64_t total = directory;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = head + kHeaderBytes + kEntryBytes * i;
    const uint64_t bytes = GetU32(entry + 8), offset = GetU32(entry + 12);
    // A page the directory puts outside the file: not ours to move.
    if (offset < directory || offset + bytes > size) return true;
    total += bytes;
  }
  if (total > UINT32_MAX) return true;
  std::vector<uint8_t> compact(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(directory));
  compact.reserve(static_cast<size_t>(total));
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* entry = compact.data() + kHeaderBytes + kEntryBytes * i;
    const uint64_t bytes = GetU32(entry + 8), offset = GetU32(entry + 12);
    PutU32(entry + 12, static_cast<uint32_t>(compact.size()));
    compact.insert(compact.end(), file.begin() + static_cast<std::ptrdiff_t>(offset),
                   file.begin() + static_cast<std::ptrdiff_t>(offset + bytes));
  }
  if (compact == file) return true;
  return ReplaceFileBytes(fd, compact.data(), compact.size(), "cannot write the edited file", error);
}

}  // namespace bmpkit
