// Saving speed: fltSave of the 6000 x 4500 photo-like picture as a 24-bit BMP
// on disk beside write() of the same bytes, as RLE8, and stb_image_write's
// BMP writer on the same picture. Rows come from an imgcore bitmap through
// the host's conversion callbacks, one copy a row.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include <benchmark/benchmark.h>

#include "BenchPicture.h"

using namespace bench;

namespace {

struct SaveSetup {
  ScratchDir* Dir = nullptr;
  std::string OutPath;          // every benchmark writes this one file
  SaveSource Source24;
  SaveSource Source8;
  std::vector<uint8_t> File24;  // the bytes fltSave writes for Source24
  uint64_t Rle8Bytes = 0;
  std::vector<uint8_t> RgbTopDown;  // stb_image_write's input
};

// Lives in main, so its bitmaps are freed before imgcore's own statics go.
SaveSetup* gSetup = nullptr;
SaveSetup& Setup() { return *gSetup; }

void CountThroughput(benchmark::State& state, uint64_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}

// write() of the 24-bit file's bytes: in 1 MiB pieces, or one call a row
// as the filter's stream ends up issuing them.
void BM_Write(benchmark::State& state, bool perRow) {
  SaveSetup& s = Setup();
  const size_t header = 54, rowBytes = StoredRowBytes(kWidth, 24);
  for (auto _ : state) {
    int fd = open(s.OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      state.SkipWithError("cannot create the file");
      break;
    }
    size_t done = 0;
    bool ok = true;
    if (perRow) ok = write(fd, s.File24.data(), header) == static_cast<ssize_t>(header), done = header;
    while (ok && done < s.File24.size()) {
      size_t piece = std::min<size_t>(s.File24.size() - done, perRow ? rowBytes : 1 << 20);
      ssize_t put = write(fd, s.File24.data() + done, piece);
      if (put <= 0) ok = false;
      else done += static_cast<size_t>(put);
    }
    close(fd);
    if (!ok) {
      state.SkipWithError("write failed");
      break;
    }
  }
  CountThroughput(state, s.File24.size());
}

void BM_FltSave(benchmark::State& state, bool rle) {
  SaveSetup& s = Setup();
  imgcore::File file = imgcore::File::Disk(s.OutPath);
  ImgResetCounts();
  for (auto _ : state) {
    int32_t rc = rle ? SaveThroughFilter(s.Source8, &file, FMT_BMP_RLE, 8)
                     : SaveThroughFilter(s.Source24, &file, FMT_BMP, 24);
    if (rc != FLT_SUCCESS) {
      state.SkipWithError(("fltSave failed: " + std::to_string(rc)).c_str());
      break;
    }
  }
  // CoreWrite calls a save makes; the core gathers them into few write()s.
  if (state.iterations() > 0)
    state.counters["core_writes"] =
        static_cast<double>(ImgCallCount(IMG_OP_WRITE)) / static_cast<double>(state.iterations());
  CountThroughput(state, rle ? s.Rle8Bytes : s.File24.size());
}

void BM_StbWrite(benchmark::State& state) {
  SaveSetup& s = Setup();
  for (auto _ : state) {
    if (stbi_write_bmp(s.OutPath.c_str(), kWidth, kHeight, 3, s.RgbTopDown.data()) == 0) {
      state.SkipWithError("stbi_write_bmp failed");
      break;
    }
  }
  CountThroughput(state, s.File24.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  ScratchDir dir;
  SaveSetup setup;
  gSetup = &setup;
  SaveSetup& s = setup;
  s.Dir = &dir;
  s.OutPath = dir.File("out.bmp");
  {
    const Picture photo = MakePhoto();
    const IndexedPicture indexed = MakeIndexed(photo);
    if (!s.Source24.Make(photo.Bgr.data(), photo.RowBytes, kWidth, kHeight, 24, {}) ||
        !s.Source8.Make(indexed.Indices.data(), indexed.RowBytes, kWidth, kHeight, 8,
                        indexed.Palette))
      Fail("source bitmaps");

    // What the filter writes must be the picture, bottom row first.
    imgcore::File file = imgcore::File::Disk(s.OutPath);
    int32_t rc = SaveThroughFilter(s.Source24, &file, FMT_BMP, 24);
    if (rc != FLT_SUCCESS) Fail("24-bit save gave " + std::to_string(rc));
    s.File24 = ReadWholeFile(s.OutPath);
    const std::vector<uint8_t> expected = Bmp24(photo);
    if (s.File24.size() != expected.size() ||
        memcmp(s.File24.data() + 54, expected.data() + 54, expected.size() - 54) != 0)
      Fail("the 24-bit file's pixels differ from the picture");
    rc = SaveThroughFilter(s.Source8, &file, FMT_BMP_RLE, 8);
    if (rc != FLT_SUCCESS) Fail("RLE8 save gave " + std::to_string(rc));
    s.Rle8Bytes = FileSize(s.OutPath);

    s.RgbTopDown.resize(static_cast<size_t>(kPixels) * 3);
    for (int32_t y = 0; y < kHeight; ++y) {
      const uint8_t* in = photo.Row(y);
      uint8_t* out = s.RgbTopDown.data() + static_cast<size_t>(y) * kWidth * 3;
      for (int32_t x = 0; x < kWidth; ++x) {
        out[x * 3 + 0] = in[x * 3 + 2];
        out[x * 3 + 1] = in[x * 3 + 1];
        out[x * 3 + 2] = in[x * 3 + 0];
      }
    }
    fprintf(stderr, "files: bmp24 %zu bytes, rle8 %llu bytes\n", s.File24.size(),
            static_cast<unsigned long long>(s.Rle8Bytes));
  }

  benchmark::RegisterBenchmark("write_file/bmp24", BM_Write, false)->UseRealTime();
  benchmark::RegisterBenchmark("write_rows/bmp24", BM_Write, true)->UseRealTime();
  benchmark::RegisterBenchmark("fltSave/bmp24", BM_FltSave, false)->UseRealTime();
  benchmark::RegisterBenchmark("fltSave/rle8", BM_FltSave, true)->UseRealTime();
  benchmark::RegisterBenchmark("stb_image_write/bmp24", BM_StbWrite)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
