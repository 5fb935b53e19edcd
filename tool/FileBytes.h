// Bytes bmptool has in memory written out as a file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Writes bytes to a file (replacing what it held); false with a reason. What
// a failed write leaves is the caller's to remove (see OutputFile).
bool WriteFileBytes(const std::string& path, const uint8_t* bytes, size_t size, std::string* error);
inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  return WriteFileBytes(path, bytes.data(), bytes.size(), error);
}
