// A byte builder for RIFF files, and the animated cursors the tests make
// with it: every chunk's size is the bytes given unless a test says another.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/Bytes.h"

// One chunk: id, the size field (-1: the data's size), the data, and the
// pad byte an odd size takes (padded false leaves it out).
inline std::vector<uint8_t> RiffChunk(const std::string& id, const std::vector<uint8_t>& data,
                                      int64_t sizeField = -1, bool padded = true) {
  ByteWriter w;
  w.Text(id.substr(0, 4));
  w.U32(sizeField < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(sizeField));
  w.Raw(data);
  if (padded && data.size() % 2 == 1) w.U8(0);
  return w.Bytes;
}

inline std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A LIST chunk of type (4 characters) holding chunks.
inline std::vector<uint8_t> RiffList(const std::string& type,
                                     const std::vector<std::vector<uint8_t>>& chunks,
                                     int64_t sizeField = -1) {
  ByteWriter w;
  w.Text(type.substr(0, 4)).Raw(Joined(chunks));
  return RiffChunk("LIST", w.Bytes, sizeField);
}

// The RIFF chunk of form (4 characters) holding chunks.
inline std::vector<uint8_t> RiffFile(const std::string& form,
                                     const std::vector<std::vector<uint8_t>>& chunks,
                                     int64_t sizeField = -1) {
  ByteWriter w;
  w.Text(form.substr(0, 4)).Raw(Joined(chunks));
  return RiffChunk("RIFF", w.Bytes, sizeField);
}

inline std::vector<uint8_t> U32s(const std::vector<uint32_t>& values) {
  ByteWriter w;
  for (uint32_t v : values) w.U32(v);
  return w.Bytes;
}

// The 36 bytes of an "anih" chunk.
inline std::vector<uint8_t> AniHeaderData(uint32_t frames, uint32_t steps, uint32_t rate,
                                          uint32_t attributes = 1) {
  ByteWriter w;
  w.U32(36).U32(frames).U32(steps).U32(0).U32(0).U32(0).U32(0).U32(rate).U32(attributes);
  return w.Bytes;
}

// An animated cursor as the tests build it.
struct AniFixture {
  std::vector<std::vector<uint8_t>> Frames;  // whole icon or cursor files
  std::vector<uint32_t> Rates;               // empty: no rate chunk
  std::vector<uint32_t> Sequence;            // empty: no seq chunk
  uint32_t DisplayRate = 10;
  int64_t Steps = -1;                        // -1: the sequence's, else the frames'
  std::string Title, Author;                 // empty: none
};

inline std::vector<uint8_t> AniFramList(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<std::vector<uint8_t>> icons;
  for (const auto& f : frames) icons.push_back(RiffChunk("icon", f));
  return RiffList("fram", icons);
}

inline std::vector<uint8_t> BuildAni(const AniFixture& a) {
  const uint32_t frames = static_cast<uint32_t>(a.Frames.size());
  const uint32_t steps = a.Steps >= 0 ? static_cast<uint32_t>(a.Steps)
                         : !a.Sequence.empty() ? static_cast<uint32_t>(a.Sequence.size())
                                               : frames;
  std::vector<std::vector<uint8_t>> chunks;
  chunks.push_back(
      RiffChunk("anih", AniHeaderData(frames, steps, a.DisplayRate, a.Sequence.empty() ? 1 : 3)));
  if (!a.Title.empty() || !a.Author.empty()) {
    std::vector<std::vector<uint8_t>> info;
    auto text = [](const std::string& s) {
      std::vector<uint8_t> d(s.begin(), s.end());
      d.push_back(0);
      return d;
    };
    if (!a.Title.empty()) info.push_back(RiffChunk("INAM", text(a.Title)));
    if (!a.Author.empty()) info.push_back(RiffChunk("IART", text(a.Author)));
    chunks.push_back(RiffList("INFO", info));
  }
  if (!a.Rates.empty()) chunks.push_back(RiffChunk("rate", U32s(a.Rates)));
  if (!a.Sequence.empty()) chunks.push_back(RiffChunk("seq ", U32s(a.Sequence)));
  chunks.push_back(AniFramList(a.Frames));
  return RiffFile("ACON", chunks);
}
