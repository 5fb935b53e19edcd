// Animated cursors of the module tests: cursor frames told apart by their
// size and pixels, and the rows a load of one delivers.
#pragma once

#include <vector>

#include "LoadFixtures.h"
#include "support/RiffBuilder.h"

// A 24-bit cursor of width x 2 whose pixels all hold seed.
inline std::vector<uint8_t> AniFrame(int32_t width, uint8_t seed, uint16_t hotX = 1,
                                     uint16_t hotY = 0) {
  const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> pixels(rowBytes * 2, seed);
  std::vector<uint8_t> mask(((width + 31) / 32) * 4 * 2, 0);
  std::vector<uint8_t> cursor = BuildIcon(width, 2, 24, {}, pixels, mask, 2);
  cursor[10] = static_cast<uint8_t>(hotX);
  cursor[12] = static_cast<uint8_t>(hotY);
  return cursor;
}

// Three frames 2, 3 and 4 pixels wide.
inline AniFixture ThreeFrames() {
  AniFixture a;
  a.Frames = {AniFrame(2, 0x11), AniFrame(3, 0x22), AniFrame(4, 0x33)};
  return a;
}

// Options of a host that asks for animated cursors.
inline LoadOptions AniOptions(int32_t page, uint32_t more = 0) {
  LoadOptions options{};
  options.Flags = LOAD_ANIMATED_CURSORS | more;
  options.PageNumber = page;
  return options;
}

// Describes and loads bytes with the host's options: the result, and the
// rows delivered.
struct AniLoadResult {
  int32_t Info = 0;
  int32_t Load = 0;
  FileInfoRecord Described{};
  std::vector<DeliveredRow> Rows;
};
inline AniLoadResult DescribeAndLoad(const std::vector<uint8_t>& bytes, const LoadOptions& options) {
  AniLoadResult out;
  LoadSetup setup;
  setup.File = MemoryFile(bytes);
  setup.Options = options;
  setup.Wire();
  out.Info = DescribeFile(setup.File, &setup.Info, &setup.Options);
  out.Described = setup.Info;
  if (out.Info != FLT_SUCCESS) return out;
  setup.Image.Width = setup.Info.Width;
  setup.Image.Height = setup.Info.Height;
  setup.Image.BitsPerPixel = setup.Info.BitsPerPixel;
  setup.Image.Order = setup.Info.Order;
  setup.Collector.RowBytes = static_cast<uint32_t>((setup.Info.Width * setup.Info.BitsPerPixel + 31) / 32 * 4);
  setup.Wire();
  out.Load = fltLoad(&setup.Request);
  out.Rows = setup.Collector.Rows;
  CoreFreeBitmap(&setup.Image);
  return out;
}
