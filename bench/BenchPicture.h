// What the benchmarks share: the photo-like test picture, its 8-bit form,
// small BMP writers that do not go through the filter, a scratch folder,
// plain file helpers and small hosts of the entry points. Header-only:
// bench/CMakeLists.txt builds each *_bench.cpp on its own.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "filter/bmpfilter.h"
#include "imgcore/imgcore_testing.h"

namespace bench {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4500;
constexpr uint64_t kPixels = static_cast<uint64_t>(kWidth) * kHeight;

inline uint32_t StoredRowBytes(int32_t width, int32_t bits) {
  return static_cast<uint32_t>((static_cast<uint64_t>(width) * bits + 31) / 32 * 4);
}

// The picture, top row first, 3 bytes a pixel (blue, green, red), rows
// packed at StoredRowBytes(kWidth, 24) so a row is a BMP row as it stands.
struct Picture {
  int32_t Width = 0, Height = 0;
  uint32_t RowBytes = 0;
  std::vector<uint8_t> Bgr;
  const uint8_t* Row(int32_t y) const { return Bgr.data() + static_cast<size_t>(y) * RowBytes; }
};

// The same picture at 8 bits: 6x6x6 colour cube, 8x8 ordered dither.
struct IndexedPicture {
  int32_t Width = 0, Height = 0;
  uint32_t RowBytes = 0;
  std::vector<uint8_t> Indices;
  std::vector<uint8_t> Palette;  // 256 entries of blue, green, red, 0 (216 used)
  const uint8_t* Row(int32_t y) const {
    return Indices.data() + static_cast<size_t>(y) * RowBytes;
  }
};

// Smooth gradients (a photo's sky and shading), grain noise, and a few
// hard-edged shapes (buildings, objects). Deterministic.
inline Picture MakePhoto(int32_t width = kWidth, int32_t height = kHeight) {
  Picture p;
  p.Width = width;
  p.Height = height;
  p.RowBytes = StoredRowBytes(width, 24);
  p.Bgr.assign(static_cast<size_t>(p.RowBytes) * height, 0);

  std::vector<float> colX[3], rowY[3];
  for (int c = 0; c < 3; ++c) {
    colX[c].resize(width);
    rowY[c].resize(height);
    for (int32_t x = 0; x < width; ++x)
      colX[c][x] = 60.0f * std::sin(x * (0.0009f + 0.0003f * c) + c) +
                   25.0f * std::sin(x * 0.0071f + 2.0f * c);
    for (int32_t y = 0; y < height; ++y)
      rowY[c][y] = 120.0f + 50.0f * std::cos(y * (0.0012f - 0.0002f * c) + 0.5f * c) +
                   20.0f * std::sin(y * 0.0093f);
  }

  struct Shape {
    int32_t X0, Y0, X1, Y1;
    bool Disc;
    float Bgr[3];
  };
  std::vector<Shape> shapes;
  uint32_t seed = 0x9E3779B9u;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  for (int i = 0; i < 14; ++i) {
    Shape s;
    int32_t w = static_cast<int32_t>(width / 20 + next() % static_cast<uint32_t>(width / 5));
    int32_t h = static_cast<int32_t>(height / 20 + next() % static_cast<uint32_t>(height / 5));
    s.X0 = static_cast<int32_t>(next() % static_cast<uint32_t>(width - w));
    s.Y0 = static_cast<int32_t>(next() % static_cast<uint32_t>(height - h));
    s.X1 = s.X0 + w;
    s.Y1 = s.Y0 + h;
    s.Disc = (i % 3) == 0;
    for (float& v : s.Bgr) v = static_cast<float>(next() % 256);
    shapes.push_back(s);
  }

  for (int32_t y = 0; y < height; ++y) {
    uint8_t* out = p.Bgr.data() + static_cast<size_t>(y) * p.RowBytes;
    for (int32_t x = 0; x < width; ++x) {
      float v[3];
      for (int c = 0; c < 3; ++c) v[c] = colX[c][x] + rowY[c][y];
      for (const Shape& s : shapes) {
        if (x < s.X0 || x >= s.X1 || y < s.Y0 || y >= s.Y1) continue;
        if (s.Disc) {
          float cx = (s.X0 + s.X1) * 0.5f, cy = (s.Y0 + s.Y1) * 0.5f;
          float rx = (s.X1 - s.X0) * 0.5f, ry = (s.Y1 - s.Y0) * 0.5f;
          float dx = (x - cx) / rx, dy = (y - cy) / ry;
          if (dx * dx + dy * dy > 1.0f) continue;
        }
        // Shaded inside, so the shape is not one flat colour.
        for (int c = 0; c < 3; ++c) v[c] = 0.7f * s.Bgr[c] + 0.3f * v[c];
      }
      uint32_t n = next();
      for (int c = 0; c < 3; ++c) {
        float grain = static_cast<float>(static_cast<int32_t>((n >> (c * 8)) & 15) - 8);
        out[x * 3 + c] = static_cast<uint8_t>(std::clamp(v[c] + grain, 0.0f, 255.0f));
      }
    }
  }
  return p;
}

inline IndexedPicture MakeIndexed(const Picture& p) {
  static const uint8_t kBayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26},
      {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
      {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
  IndexedPicture q;
  q.Width = p.Width;
  q.Height = p.Height;
  q.RowBytes = StoredRowBytes(p.Width, 8);
  q.Indices.assign(static_cast<size_t>(q.RowBytes) * p.Height, 0);
  q.Palette.assign(1024, 0);
  for (int i = 0; i < 216; ++i) {
    q.Palette[i * 4 + 0] = static_cast<uint8_t>((i % 6) * 51);        // blue
    q.Palette[i * 4 + 1] = static_cast<uint8_t>((i / 6 % 6) * 51);    // green
    q.Palette[i * 4 + 2] = static_cast<uint8_t>((i / 36) * 51);       // red
  }
  for (int32_t y = 0; y < p.Height; ++y) {
    const uint8_t* in = p.Row(y);
    uint8_t* out = q.Indices.data() + static_cast<size_t>(y) * q.RowBytes;
    for (int32_t x = 0; x < p.Width; ++x) {
      uint32_t d = kBayer[y & 7][x & 7] * 4u + 2u;  // 2..254
      uint32_t b = (in[x * 3 + 0] * 5u + d) / 256u;
      uint32_t g = (in[x * 3 + 1] * 5u + d) / 256u;
      uint32_t r = (in[x * 3 + 2] * 5u + d) / 256u;
      out[x] = static_cast<uint8_t>(r * 36 + g * 6 + b);
    }
  }
  return q;
}

inline void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// File header and 40-byte info header of an uncompressed bottom-up BMP.
inline std::vector<uint8_t> BmpHeaders(int32_t width, int32_t height, int32_t bits,
                                       uint32_t paletteEntries) {
  const uint32_t pixelOffset = 14 + 40 + paletteEntries * 4;
  const uint32_t imageBytes = StoredRowBytes(width, bits) * static_cast<uint32_t>(height);
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  Put32(out, pixelOffset + imageBytes);
  Put32(out, 0);
  Put32(out, pixelOffset);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(bits));
  Put32(out, 0);  // BI_RGB
  Put32(out, imageBytes);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, paletteEntries);
  Put32(out, 0);
  return out;
}

// The whole 24-bit file in memory: stored rows run bottom row first.
inline std::vector<uint8_t> Bmp24(const Picture& p) {
  std::vector<uint8_t> out = BmpHeaders(p.Width, p.Height, 24, 0);
  out.reserve(out.size() + static_cast<size_t>(p.RowBytes) * p.Height);
  for (int32_t s = 0; s < p.Height; ++s) {
    const uint8_t* row = p.Row(p.Height - 1 - s);
    out.insert(out.end(), row, row + p.RowBytes);
  }
  return out;
}

inline std::vector<uint8_t> Bmp8(const IndexedPicture& q) {
  std::vector<uint8_t> out = BmpHeaders(q.Width, q.Height, 8, 256);
  out.insert(out.end(), q.Palette.begin(), q.Palette.end());
  out.reserve(out.size() + static_cast<size_t>(q.RowBytes) * q.Height);
  for (int32_t s = 0; s < q.Height; ++s) {
    const uint8_t* row = q.Row(q.Height - 1 - s);
    out.insert(out.end(), row, row + q.RowBytes);
  }
  return out;
}

// The picture as a 32-bit BMP with alpha (blue, green, red, alpha; a
// 124-byte header with BI_BITFIELDS and an alpha mask), alpha a ramp across
// from 64 to 255, bottom row first.
inline std::vector<uint8_t> Bmp32Alpha(const Picture& p) {
  const uint32_t pixelOffset = 14 + 124;
  const uint32_t imageBytes = StoredRowBytes(p.Width, 32) * static_cast<uint32_t>(p.Height);
  std::vector<uint8_t> out = {'B', 'M'};
  Put32(out, pixelOffset + imageBytes);
  Put32(out, 0);
  Put32(out, pixelOffset);
  Put32(out, 124);
  Put32(out, static_cast<uint32_t>(p.Width));
  Put32(out, static_cast<uint32_t>(p.Height));
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 3);  // BI_BITFIELDS
  Put32(out, imageBytes);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  for (uint32_t m : {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) Put32(out, m);
  Put32(out, 0x73524742);  // 'sRGB'
  out.resize(pixelOffset, 0);
  out.reserve(out.size() + imageBytes);
  for (int32_t s = 0; s < p.Height; ++s) {
    const uint8_t* row = p.Row(p.Height - 1 - s);
    for (int32_t x = 0; x < p.Width; ++x) {
      const uint8_t* bgr = row + 3 * x;
      const uint8_t alpha = static_cast<uint8_t>(64 + static_cast<int64_t>(x) * 191 / p.Width);
      out.insert(out.end(), {bgr[0], bgr[1], bgr[2], alpha});
    }
  }
  return out;
}

struct ScratchDir;
// The folder Fail removes before it ends the run.
inline ScratchDir*& ActiveScratch() {
  static ScratchDir* active = nullptr;
  return active;
}

// A scratch folder under $TMPDIR (or /tmp), removed with its files.
struct ScratchDir {
  std::string Path;
  std::vector<std::string> Files;
  ScratchDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bmpbench.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      fprintf(stderr, "cannot make a scratch folder at %s: %s\n", pattern.c_str(), strerror(errno));
      exit(2);
    }
    Path = name.data();
    ActiveScratch() = this;
  }
  ~ScratchDir() { Remove(); }
  void Remove() {
    for (const std::string& f : Files) unlink(f.c_str());
    Files.clear();
    rmdir(Path.c_str());
    if (ActiveScratch() == this) ActiveScratch() = nullptr;
  }
  std::string File(const std::string& name) {
    Files.push_back(Path + "/" + name);
    return Files.back();
  }
};

inline bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 1 << 20));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return close(fd) == 0 && done == bytes.size();
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  close(fd);
  return bytes;
}

inline uint64_t FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

[[noreturn]] inline void Fail(const std::string& what) {
  fprintf(stderr, "bench setup failed: %s\n", what.c_str());
  if (ActiveScratch() != nullptr) ActiveScratch()->Remove();
  exit(2);
}

// --- a host for fltInfo and fltLoad -----------------------------------------
// loadFlags: what the loads of the file will ask; a mask layout only the
// exact load reads is refused by a query that does not ask for it.
inline int32_t DescribeFile(imgcore::File* file, FileInfoRecord* info, uint32_t loadFlags = 0) {
  LoadOptions options{};
  options.PageNumber = 1;
  options.Flags = loadFlags;
  CoreStream stream = CoreOpenStream(ImgHandle(file), STREAM_READ, 256);
  if (stream == -1) return FLT_ERR_OPEN;
  InfoRequest query{};
  query.Stream = stream;
  query.FileInfo = info;
  query.Options = &options;
  int32_t rc = fltInfo(&query);
  CoreCloseStream(stream);
  return rc;
}

// The host's LineCallback: the row goes to its storage row, in the file's
// order (the bitmap is made with the file's view perspective).
inline int32_t FLT_CALL PlaceRow(FileInfoRecord*, ImageDescriptor* image, uint8_t* row, uint32_t,
                                 int32_t rowIndex, int32_t, FltHostValue) {
  uint8_t* destination = ImgBitmapRow(image, rowIndex);
  if (destination == nullptr) return FLT_ERR_INVALID_PARAMETER;
  memcpy(destination, row, static_cast<size_t>(image->BytesPerLine));
  return FLT_SUCCESS;
}

// --- a host for fltSave ------------------------------------------------------
// The source is an imgcore bitmap already at the depth the file gets, so the
// conversion hands out the source's own description, and GetRows copies one
// storage row into the row buffer: the host's one copy of a row.
struct SaveSource {
  ImageDescriptor Image{};      // first member: ReleaseCallback gets only this
  ImageDescriptor Converted{};
  std::vector<uint8_t> RowBuffer;
  std::vector<uint8_t> PaletteBlock;  // 8 bytes of head, then 256 entries
  bool Made = false;

  SaveSource() = default;
  SaveSource(const SaveSource&) = delete;
  SaveSource& operator=(const SaveSource&) = delete;
  ~SaveSource() {
    if (Made) CoreFreeBitmap(&Image);
  }
  // topRows: the picture's rows top first, rowBytes apart.
  bool Make(const uint8_t* topRows, uint32_t rowBytes, int32_t width, int32_t height,
            int32_t bits, const std::vector<uint8_t>& palette) {
    if (CoreCreateBitmap(&Image, IMAGE_DESCRIPTOR_SIZE, 1, width, height, bits, 0,
                         palette.empty() ? nullptr : palette.data(), VIEW_TOP_LEFT, 0, 0) != 1)
      return false;
    Made = true;
    for (int32_t y = 0; y < height; ++y)
      if (CorePutRow(&Image, topRows + static_cast<size_t>(y) * rowBytes, y, rowBytes) != 1)
        return false;
    PaletteBlock.assign(8 + 1024, 0);
    std::copy(palette.begin(), palette.begin() + std::min<size_t>(palette.size(), 1024),
              PaletteBlock.begin() + 8);
    return true;
  }
};

inline int32_t FLT_CALL SourceConvert(ImageDescriptor* source, ImageDescriptor** converted,
                                      int32_t bits, uint32_t*, uint8_t** rowBuffer, int32_t,
                                      FltHostValue hostParam1, FltHostValue,
                                      uint8_t** paletteBlock) {
  SaveSource* s = reinterpret_cast<SaveSource*>(hostParam1);
  if (s == nullptr || source != &s->Image || bits != s->Image.BitsPerPixel) return -1000;
  s->Converted = s->Image;
  s->RowBuffer.assign(static_cast<size_t>(s->Image.BytesPerLine), 0);
  *converted = &s->Converted;
  *rowBuffer = s->RowBuffer.data();
  *paletteBlock = s->PaletteBlock.data();
  return 1;
}

inline int32_t FLT_CALL SourceGetRows(ImageDescriptor* source, ImageDescriptor* converted,
                                      uint8_t* rowBuffer, int32_t row, int32_t, uint32_t,
                                      FltHostValue, FltHostValue, uint8_t*) {
  const uint8_t* pixels = ImgBitmapRow(source, row);
  if (pixels == nullptr) return -1001;
  memcpy(rowBuffer, pixels, static_cast<size_t>(converted->BytesPerLine));
  return 1;
}

inline int32_t FLT_CALL SourceRelease(ImageDescriptor*, ImageDescriptor**, uint32_t*, uint8_t**,
                                      uint8_t**) {
  return 1;  // the buffers belong to the SaveSource
}

inline int32_t SaveThroughFilter(SaveSource& source, imgcore::File* file, int32_t format, int32_t bits) {
  SaveOptions options{};
  options.PageNumber = 1;
  SaveRequest request{};
  request.FileHandle = ImgHandle(file);
  request.Image = &source.Image;
  request.BitsPerPixel = bits;
  request.Format = format;
  request.HostParam1 = reinterpret_cast<FltHostValue>(&source);
  request.Options = &options;
  request.ConvertCallback = SourceConvert;
  request.ReleaseCallback = SourceRelease;
  request.GetRowsCallback = SourceGetRows;
  return fltSave(&request);
}

}  // namespace bench
