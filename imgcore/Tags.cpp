// Allocation tags: the caller's UTF-16 source name narrowed to UTF-8.
#include <stddef.h>

#include "Internal.h"

namespace {

// Tags are short source names; the bound only guards a missing terminator.
constexpr size_t kMaxTagUnits = 1024;

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

namespace imgcore {

std::string NarrowTag(const char16_t* file) {
  std::string out;
  if (file == nullptr) return out;
  for (size_t i = 0; i < kMaxTagUnits && file[i] != 0; ++i) {
    uint32_t unit = file[i];
    if (unit >= 0xD800 && unit < 0xDC00 && file[i + 1] >= 0xDC00 && file[i + 1] < 0xE000) {
      uint32_t low = file[++i];
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (unit >= 0xD800 && unit < 0xE000) {
      out += '?';  // a lone surrogate
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace imgcore
