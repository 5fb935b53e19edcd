// A little-endian byte builder for fixtures made in the tests.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

// Appending calls return the writer, so a header reads as one chain. Wider values are built from
// the narrower calls, low byte first.
struct ByteWriter {
  std::vector<uint8_t> Bytes;

  ByteWriter& U8(uint32_t v) { Bytes.push_back(static_cast<uint8_t>(v)); return *this; }
  // The cast in U8 drops the upper bits, so U16(0x12345) appends 45 23.
  ByteWriter& U16(uint32_t v) { U8(v); U8(v >> 8); return *this; }
  ByteWriter& U32(uint32_t v) { U16(v); U16(v >> 16); return *this; }
  ByteWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  ByteWriter& Raw(std::initializer_list<uint8_t> bytes) {
    Bytes.insert(Bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  ByteWriter& Raw(const std::vector<uint8_t>& bytes) {
    Bytes.insert(Bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  ByteWriter& Text(const std::string& s) {
    Bytes.insert(Bytes.end(), s.begin(), s.end());
    return *this;
  }
  ByteWriter& Fill(size_t count, uint8_t value) {
    Bytes.insert(Bytes.end(), count, value);
    return *this;
  }
  size_t Size() const { return Bytes.size(); }
  // Overwrites four bytes already written, low byte first, and leaves the size alone. It suits a
  // length known only at the end; at + 4 must not exceed Size().
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) Bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void PatchU16(size_t at, uint32_t v) {
    Bytes[at] = static_cast<uint8_t>(v);
    Bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
};

// Up to count bytes of bytes from at; fewer, or none, past the end.
inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
  // Tested first because bytes.size() - at is unsigned and would wrap; at equal to the size gives
  // an empty result below.
  if (at > bytes.size()) return {};
  count = std::min(count, bytes.size() - at);
  return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + count);
}
