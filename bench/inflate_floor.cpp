// The floor of a PNG -> BMP conversion, for the whole-process benchmarks:
// the file read whole, its image data (in place when one IDAT holds it, else
// joined inside the file's buffer, as the kit does) inflated by libdeflate in one piece on one core into a fresh
// block of the inflated size (every page written), nothing else: no chunk
// checks, no unfiltering, no output. With OUT, the inflated bytes are then
// written to OUT in one call: the part of the job's output no converter can
// skip (a file of about the BMP's size), still with nothing unfiltered.
//   inflate_floor FILE.png [OUT]
#include <fcntl.h>
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "BenchPicture.h"

namespace {
uint32_t Big32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: inflate_floor FILE.png [OUT]\n");
    return 2;
  }
  std::vector<uint8_t> png = bench::ReadWholeFile(argv[1]);
  if (png.size() < 33) return 1;
  const uint32_t width = Big32(png.data() + 16), height = Big32(png.data() + 20);
  static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const uint8_t depth = png[24], type = png[25];
  if (type > 6 || png[28] != 0) return 1;  // not interlaced
  const size_t rowBytes = (static_cast<size_t>(width) * depth * kChannels[type] + 7) / 8;
  const size_t inflated = (rowBytes + 1) * height;
  uint8_t* stream = nullptr;
  size_t streamSize = 0;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = Big32(png.data() + at);
    if (length > png.size() - at - 12) return 1;
    if (memcmp(png.data() + at + 4, "IDAT", 4) == 0) {
      if (stream == nullptr) stream = png.data() + at + 8;
      else memmove(stream + streamSize, png.data() + at + 8, length);
      streamSize += length;
    }
    at += size_t{length} + 12;
  }
  if (stream == nullptr) return 1;
  // A fresh block, advised for huge pages as the kit's pixel blocks are.
  void* block = mmap(nullptr, inflated, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return 1;
  madvise(block, inflated, MADV_HUGEPAGE);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t written = 0;
  const libdeflate_result r =
      libdeflate_zlib_decompress(d, stream, streamSize, block, inflated, &written);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS || written != inflated) {
    fprintf(stderr, "inflate_floor: the image data does not inflate to %zu bytes\n", inflated);
    return 1;
  }
  if (argc == 3) {
    // A new file: a truncated one would be flushed at its close by ext4.
    unlink(argv[2]);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return 1;
    for (size_t done = 0; done < inflated;) {
      const ssize_t put = write(out, static_cast<uint8_t*>(block) + done, inflated - done);
      if (put <= 0) return 1;
      done += static_cast<size_t>(put);
    }
    if (close(out) != 0) return 1;
  }
  munmap(block, inflated);
  return 0;
}
