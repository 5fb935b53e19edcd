// Loading speed: fltLoad of a 6000 x 4500 photo-like picture stored as 24-bit,
// 8-bit and RLE8 BMP, from disk and from memory, beside what bounds it (read()
// of the file, memcpy of the pixels) and a peer decoder (stb_image). Also the
// memory a load holds when the host keeps no rows.
//
// Every load reports bytes/s of the file and items/s as pixels, so a load and
// the read() of the same file compare directly.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <benchmark/benchmark.h>

#include <memory>

#include "BenchPicture.h"

using namespace bench;

namespace {

struct TestFile {
  std::string Name;   // bmp24, bmp8, rle8
  std::string Path;
  std::vector<uint8_t> Bytes;
  imgcore::File OnDisk;
  imgcore::File InMemory;
  FileInfoRecord Info{};
  uint64_t PixelBytes = 0;  // of the decoded picture, at the file's depth
};

std::vector<std::unique_ptr<TestFile>>& Files() {
  static std::vector<std::unique_ptr<TestFile>> files;
  return files;
}

bool Describe(TestFile& f, uint32_t loadFlags) {
  int32_t rc = DescribeFile(&f.OnDisk, &f.Info, loadFlags);
  f.PixelBytes = static_cast<uint64_t>(StoredRowBytes(f.Info.Width, f.Info.BitsPerPixel)) *
                 static_cast<uint64_t>(f.Info.Height);
  return rc == FLT_SUCCESS;
}

int32_t FLT_CALL DiscardRow(FileInfoRecord*, ImageDescriptor*, uint8_t* row, uint32_t, int32_t,
                            int32_t, FltHostValue) {
  benchmark::DoNotOptimize(row);
  return FLT_SUCCESS;
}

bool MakeTarget(TestFile& f, ImageDescriptor* image) {
  *image = ImageDescriptor{};
  if (CoreCreateBitmap(image, IMAGE_DESCRIPTOR_SIZE, 1, f.Info.Width, f.Info.Height,
                       f.Info.BitsPerPixel, 0, nullptr, f.Info.ViewPerspective, 0, 0) != 1)
    return false;
  image->Order = f.Info.Order;
  return true;
}

// A target described only: the host keeps nothing of the rows.
void DescribeTarget(TestFile& f, ImageDescriptor* image) {
  *image = ImageDescriptor{};
  image->Width = f.Info.Width;
  image->Height = f.Info.Height;
  image->BitsPerPixel = f.Info.BitsPerPixel;
  image->BytesPerLine = static_cast<int32_t>(StoredRowBytes(f.Info.Width, f.Info.BitsPerPixel));
  image->Order = f.Info.Order;
}

int32_t Load(TestFile& f, imgcore::File* file, ImageDescriptor* image, LineCallbackFn callback,
             int32_t readBufferSize, uint32_t optionFlags = 0) {
  LoadOptions options{};
  options.PageNumber = 1;
  options.Flags = optionFlags;
  LoadRequest request{};
  request.FileHandle = ImgHandle(file);
  request.Image = image;
  request.LineCallback = callback;
  request.ReadBufferSize = readBufferSize;
  request.FileInfo = &f.Info;
  request.Options = &options;
  return fltLoad(&request);
}

void CountThroughput(benchmark::State& state, uint64_t bytes, uint64_t pixels) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
}

// --- the benchmarks ---------------------------------------------------------

void BM_Memcpy(benchmark::State& state, TestFile* f) {
  std::vector<uint8_t> source(f->PixelBytes, 1), destination(f->PixelBytes, 0);
  for (auto _ : state) {
    memcpy(destination.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  CountThroughput(state, f->PixelBytes, kPixels);
}

void BM_Read(benchmark::State& state, TestFile* f) {
  std::vector<uint8_t> chunk(1 << 20);
  uint64_t total = 0;
  for (auto _ : state) {
    int fd = open(f->Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("cannot open the file");
      break;
    }
    for (;;) {
      ssize_t got = read(fd, chunk.data(), chunk.size());
      if (got <= 0) break;
      total += static_cast<uint64_t>(got);
    }
    close(fd);
  }
  benchmark::DoNotOptimize(total);
  CountThroughput(state, f->Bytes.size(), kPixels);
}

// The floor of any load into a host bitmap from disk: read() of the pixel
// bytes straight into a resident buffer of the bitmap's size (one copy, and
// every byte written to memory rather than to a buffer in cache). With
// staged, the bytes go through a 64 KiB buffer first (two copies).
void BM_ReadIntoBitmap(benchmark::State& state, TestFile* f, bool staged) {
  const uint64_t offset = f->Bytes.size() - f->PixelBytes;
  std::vector<uint8_t> bitmap(f->PixelBytes, 1), stage(64 << 10);
  for (auto _ : state) {
    int fd = open(f->Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      state.SkipWithError("cannot open the file");
      break;
    }
    uint64_t done = 0;
    while (done < f->PixelBytes) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(f->PixelBytes - done, staged ? stage.size() : 1 << 20));
      ssize_t got = read(fd, staged ? stage.data() : bitmap.data() + done, want);
      if (got <= 0) break;
      if (staged) memcpy(bitmap.data() + done, stage.data(), static_cast<size_t>(got));
      done += static_cast<uint64_t>(got);
    }
    close(fd);
    benchmark::ClobberMemory();
  }
  CountThroughput(state, f->Bytes.size(), kPixels);
}

// What a host pays for a new bitmap before anything is loaded into it: the
// storage made, every page touched once, and freed.
void BM_BitmapNew(benchmark::State& state, TestFile* f) {
  for (auto _ : state) {
    ImageDescriptor image{};
    if (!MakeTarget(*f, &image)) {
      state.SkipWithError("cannot make the bitmap");
      break;
    }
    for (int32_t s = 0; s < image.Height; s += 1) {
      uint8_t* row = ImgBitmapRow(&image, s);
      for (int32_t i = 0; i < image.BytesPerLine; i += 4096) row[i] = 1;
    }
    CoreFreeBitmap(&image);
  }
  CountThroughput(state, f->Bytes.size(), kPixels);
}

// fltLoad into a bitmap the host keeps from one load to the next (its pages
// are resident, as read()'s buffer is); fresh makes and frees the bitmap in
// every load, as a decoder handing out new memory does.
void BM_FltLoad(benchmark::State& state, TestFile* f, bool inMemory, bool fresh,
                uint32_t optionFlags) {
  const int32_t readBufferSize = static_cast<int32_t>(state.range(0));
  imgcore::File* file = inMemory ? &f->InMemory : &f->OnDisk;
  ImageDescriptor image{};
  if (!fresh && !MakeTarget(*f, &image)) {
    state.SkipWithError("cannot make the bitmap");
    return;
  }
  // The first load touches the bitmap's pages; that cost belongs to fresh.
  if (!fresh) Load(*f, file, &image, PlaceRow, readBufferSize, optionFlags);
  ImgResetCounts();
  for (auto _ : state) {
    if (fresh && !MakeTarget(*f, &image)) {
      state.SkipWithError("cannot make the bitmap");
      break;
    }
    int32_t rc = Load(*f, file, &image, PlaceRow, readBufferSize, optionFlags);
    if (fresh) CoreFreeBitmap(&image);
    if (rc != FLT_SUCCESS) {
      state.SkipWithError(("fltLoad failed: " + std::to_string(rc)).c_str());
      break;
    }
  }
  if (!fresh) CoreFreeBitmap(&image);
  if (state.iterations() > 0)
    state.counters["core_reads"] =
        static_cast<double>(ImgCallCount(IMG_OP_READ)) / static_cast<double>(state.iterations());
  CountThroughput(state, f->Bytes.size(), kPixels);
}

// The host keeps no row: whatever the load holds is the filter's own.
void BM_FltLoadDiscard(benchmark::State& state, TestFile* f) {
  const int32_t readBufferSize = static_cast<int32_t>(state.range(0));
  uint64_t peak = 0;
  int64_t leftBlocks = 0;
  for (auto _ : state) {
    ImageDescriptor image;
    DescribeTarget(*f, &image);
    ImgResetPeakAllocationBytes();
    const ImgAllocationBytes before = ImgGetAllocationBytes();
    const int64_t blocksBefore = ImgGetLiveCounts().Allocations;
    int32_t rc = Load(*f, &f->OnDisk, &image, DiscardRow, readBufferSize);
    const ImgAllocationBytes after = ImgGetAllocationBytes();
    leftBlocks = std::max<int64_t>(leftBlocks, ImgGetLiveCounts().Allocations - blocksBefore);
    peak = std::max<uint64_t>(peak, after.Peak - before.Live);
    // The palette the load sets gives the descriptor storage of its own.
    if (image.HostStorage != nullptr) CoreFreeBitmap(&image);
    if (rc != FLT_SUCCESS) {
      state.SkipWithError(("fltLoad failed: " + std::to_string(rc)).c_str());
      break;
    }
  }
  const uint64_t bound = static_cast<uint64_t>(f->Info.Width) * 4u + static_cast<uint64_t>(readBufferSize);
  state.counters["peak_alloc_bytes"] = static_cast<double>(peak);
  state.counters["row_plus_read_buffer"] = static_cast<double>(bound);
  state.counters["within_bound"] = peak <= bound ? 1 : 0;
  state.counters["blocks_left"] = static_cast<double>(leftBlocks);
  CountThroughput(state, f->Bytes.size(), kPixels);
}

void BM_StbImage(benchmark::State& state, TestFile* f) {
  for (auto _ : state) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(f->Bytes.data(), static_cast<int>(f->Bytes.size()),
                                            &w, &h, &channels, 0);
    if (pixels == nullptr) {
      state.SkipWithError((std::string("stb_image refuses it: ") + stbi_failure_reason()).c_str());
      break;
    }
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  CountThroughput(state, f->Bytes.size(), kPixels);
}

// --- setup ------------------------------------------------------------------

// Each file's rows, loaded through the filter, must be the picture's rows.
void Verify(TestFile& f, const std::vector<uint8_t>& storedRows, uint32_t rowBytes) {
  ImageDescriptor image{};
  if (!MakeTarget(f, &image)) Fail("bitmap for " + f.Name);
  int32_t rc = Load(f, &f.InMemory, &image, PlaceRow, 1 << 16);
  if (rc != FLT_SUCCESS) Fail("fltLoad of " + f.Name + " gave " + std::to_string(rc));
  if (image.ViewPerspective != VIEW_BOTTOM_LEFT) Fail(f.Name + " not bottom-up");
  for (int32_t s = 0; s < f.Info.Height; ++s)
    if (memcmp(ImgBitmapRow(&image, s), storedRows.data() + static_cast<size_t>(s) * rowBytes,
               rowBytes) != 0)
      Fail(f.Name + ": stored row " + std::to_string(s) + " differs");
  CoreFreeBitmap(&image);
}

// The picture as 32-bit pixels with a fourth byte of 0x80: plain (blue,
// green, red, unused; 40-byte header) or, with masks, in red, green, blue,
// alpha byte order (124-byte header, BI_BITFIELDS), the layout a host gets
// only through exact pixels.
std::vector<uint8_t> Bmp32(const Picture& p, bool masks) {
  const uint32_t headerSize = masks ? 124 : 40;
  const uint32_t pixelOffset = 14 + headerSize;
  const uint32_t imageBytes = StoredRowBytes(p.Width, 32) * static_cast<uint32_t>(p.Height);
  std::vector<uint8_t> out = {'B', 'M'};
  Put32(out, pixelOffset + imageBytes);
  Put32(out, 0);
  Put32(out, pixelOffset);
  Put32(out, headerSize);
  Put32(out, static_cast<uint32_t>(p.Width));
  Put32(out, static_cast<uint32_t>(p.Height));
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, masks ? 3 : 0);
  Put32(out, imageBytes);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  if (masks) {
    for (uint32_t m : {0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u}) Put32(out, m);
    out.resize(14 + headerSize, 0);
  }
  out.reserve(out.size() + imageBytes);
  for (int32_t s = 0; s < p.Height; ++s) {
    const uint8_t* row = p.Row(p.Height - 1 - s);
    for (int32_t x = 0; x < p.Width; ++x) {
      const uint8_t* bgr = row + 3 * x;
      if (masks)
        out.insert(out.end(), {bgr[2], bgr[1], bgr[0], 0x80});
      else
        out.insert(out.end(), {bgr[0], bgr[1], bgr[2], 0x80});
    }
  }
  return out;
}

// The exact load of the 32-bit bitfields file must give the plain load's
// rows of the same picture, the fourth byte being the same 0x80.
void VerifyExact(TestFile& plain, TestFile& exact) {
  ImageDescriptor a{}, b{};
  if (!MakeTarget(plain, &a) || !MakeTarget(exact, &b)) Fail("bitmaps for the 32-bit files");
  if (Load(plain, &plain.InMemory, &a, PlaceRow, 1 << 16) != FLT_SUCCESS ||
      Load(exact, &exact.InMemory, &b, PlaceRow, 1 << 16, LOAD_EXACT_PIXELS) != FLT_SUCCESS)
    Fail("fltLoad of the 32-bit files");
  for (int32_t s = 0; s < plain.Info.Height; ++s)
    if (memcmp(ImgBitmapRow(&a, s), ImgBitmapRow(&b, s), StoredRowBytes(kWidth, 32)) != 0)
      Fail("exact load of " + exact.Name + ": stored row " + std::to_string(s) + " differs");
  CoreFreeBitmap(&a);
  CoreFreeBitmap(&b);
}

TestFile& AddFile(ScratchDir& dir, const std::string& name, std::vector<uint8_t> bytes,
                  uint32_t loadFlags = 0) {
  Files().push_back(std::make_unique<TestFile>());
  TestFile& f = *Files().back();
  f.Name = name;
  f.Path = dir.File(name + ".bmp");
  if (!bytes.empty() && !WriteWholeFile(f.Path, bytes)) Fail("cannot write " + f.Path);
  f.OnDisk = imgcore::File::Disk(f.Path);
  f.Bytes = bytes.empty() ? ReadWholeFile(f.Path) : std::move(bytes);
  f.InMemory = imgcore::File::Memory(f.Bytes);
  if (!Describe(f, loadFlags)) Fail("fltInfo of " + name);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  ScratchDir dir;
  {
    const Picture photo = MakePhoto();
    const IndexedPicture indexed = MakeIndexed(photo);

    std::vector<uint8_t> file24 = Bmp24(photo);
    std::vector<uint8_t> file8 = Bmp8(indexed);
    const size_t offset24 = 54, offset8 = 54 + 1024;
    std::vector<uint8_t> rows24(file24.begin() + offset24, file24.end());
    std::vector<uint8_t> rows8(file8.begin() + offset8, file8.end());

    TestFile& f24 = AddFile(dir, "bmp24", std::move(file24));
    TestFile& f8 = AddFile(dir, "bmp8", std::move(file8));

    // The RLE8 file is the filter's own encoding of the 8-bit picture.
    SaveSource source;
    if (!source.Make(indexed.Indices.data(), indexed.RowBytes, indexed.Width, indexed.Height, 8,
                     indexed.Palette))
      Fail("source bitmap for the RLE8 save");
    const std::string rlePath = dir.File("rle8.bmp");
    imgcore::File rleFile = imgcore::File::Disk(rlePath);
    int32_t rc = SaveThroughFilter(source, &rleFile, FMT_BMP_RLE, 8);
    if (rc != FLT_SUCCESS) Fail("RLE8 save gave " + std::to_string(rc));
    TestFile& fRle = AddFile(dir, "rle8", {});

    // Only the plain and the exact 32-bit loads are timed on these.
    TestFile& f32 = AddFile(dir, "bmp32", Bmp32(photo, false));
    TestFile& f32bf = AddFile(dir, "bmp32bf", Bmp32(photo, true), LOAD_EXACT_PIXELS);
    VerifyExact(f32, f32bf);

    Verify(f24, rows24, StoredRowBytes(kWidth, 24));
    Verify(f8, rows8, StoredRowBytes(kWidth, 8));
    Verify(fRle, rows8, StoredRowBytes(kWidth, 8));
    fprintf(stderr, "files: bmp24 %zu bytes, bmp8 %zu bytes, rle8 %zu bytes (%.2f of bmp8)\n",
            f24.Bytes.size(), f8.Bytes.size(), fRle.Bytes.size(),
            static_cast<double>(fRle.Bytes.size()) / static_cast<double>(f8.Bytes.size()));
  }

  for (auto& owned : Files()) {
    TestFile* f = owned.get();
    const std::string n = f->Name;
    if (n == "bmp32" || n == "bmp32bf") {
      // The plain 32-bit load, and the exact one of the same picture: as
      // stored but for an opaque fourth byte, and in another mask layout.
      if (n == "bmp32")
        benchmark::RegisterBenchmark(("fltLoad_memory/" + n).c_str(), BM_FltLoad, f, true, false, 0u)
            ->Arg(256 << 10)->UseRealTime();
      benchmark::RegisterBenchmark(("fltLoad_exact_memory/" + n).c_str(), BM_FltLoad, f, true,
                                   false, uint32_t(LOAD_EXACT_PIXELS))
          ->Arg(256 << 10)->UseRealTime();
      continue;
    }
    benchmark::RegisterBenchmark(("memcpy_pixels/" + n).c_str(), BM_Memcpy, f)->UseRealTime();
    benchmark::RegisterBenchmark(("read_file/" + n).c_str(), BM_Read, f)->UseRealTime();
    if (n != "rle8") {
      benchmark::RegisterBenchmark(("read_into_bitmap/" + n).c_str(), BM_ReadIntoBitmap, f, false)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("read_staged_into_bitmap/" + n).c_str(), BM_ReadIntoBitmap, f,
                                   true)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("bitmap_new/" + n).c_str(), BM_BitmapNew, f)->UseRealTime();
    benchmark::RegisterBenchmark(("fltLoad_disk/" + n).c_str(), BM_FltLoad, f, false, false, 0u)
        ->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->UseRealTime();
    benchmark::RegisterBenchmark(("fltLoad_memory/" + n).c_str(), BM_FltLoad, f, true, false, 0u)
        ->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->UseRealTime();
    benchmark::RegisterBenchmark(("fltLoad_disk_fresh/" + n).c_str(), BM_FltLoad, f, false, true, 0u)
        ->Arg(256 << 10)->UseRealTime();
    benchmark::RegisterBenchmark(("stb_image/" + n).c_str(), BM_StbImage, f)->UseRealTime();
    benchmark::RegisterBenchmark(("fltLoad_discard/" + n).c_str(), BM_FltLoadDiscard, f)
        ->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Files().clear();
  return 0;
}
