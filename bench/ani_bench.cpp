// Animated cursors: describing a 60-frame .ani beside describing one of its
// frames as a .cur (goal: at most 2x), and its animated PNG beside its
// frames written as 60 PNG files (goal: at most 1.5x). Everything in memory.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <vector>

#include "imgcore/imgcore.h"
#include "kit/bmpkit.h"

namespace {

constexpr int kFrames = 60;
constexpr int kSide = 32;

struct AniSetup {
  std::vector<uint8_t> Ani;
  std::vector<std::vector<uint8_t>> Cursors;  // each frame as the .cur it is
};

// A frame of its own: a gradient with a moving bright band, alpha at the edge.
std::vector<uint8_t> Picture(int frame) {
  std::vector<uint8_t> rgba(kSide * kSide * 4);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      uint8_t* p = &rgba[(y * kSide + x) * 4];
      const bool band = (x + y + frame) % 16 < 3;
      p[0] = static_cast<uint8_t>(band ? 255 : x * 8);
      p[1] = static_cast<uint8_t>(band ? 255 : y * 8);
      p[2] = static_cast<uint8_t>(frame * 4);
      p[3] = x == 0 || y == 0 ? 0 : 255;
    }
  return rgba;
}

const AniSetup& Setup() {
  static const AniSetup setup = [] {
    AniSetup s;
    std::vector<std::vector<uint8_t>> pixels;
    std::vector<BmpkitImage> images(kFrames);
    std::vector<BmpkitAniFrameInput> frames(kFrames);
    for (int f = 0; f < kFrames; ++f) {
      pixels.push_back(Picture(f));
      images[f] = BmpkitImage{};
      images[f].width = images[f].height = kSide;
      images[f].pixels = pixels.back().data();
    }
    for (int f = 0; f < kFrames; ++f) {
      uint8_t* data = nullptr;
      size_t size = 0;
      bmpkit_save_memory(&images[f], FMT_CUR, 32, &data, &size, nullptr);
      s.Cursors.emplace_back(data, data + size);
      bmpkit_free(data);
      frames[f] = BmpkitAniFrameInput{{nullptr, s.Cursors[f].data(), s.Cursors[f].size(), nullptr}, nullptr, 0, 0, 0, 0, 0};
    }
    BmpkitAniSave save{};
    save.frames = frames.data();
    save.frame_count = kFrames;
    save.rate_ms = 50;
    uint8_t* data = nullptr;
    size_t size = 0;
    bmpkit_ani_save_memory(&save, &data, &size);
    s.Ani.assign(data, data + size);
    bmpkit_free(data);
    return s;
  }();
  return setup;
}

// fltInfo of a file the host holds open in memory, as a host does it.
int32_t ModuleDescribe(ImgFile* file, uint32_t flags) {
  CoreStream stream = CoreOpenStream(ImgHandle(file), STREAM_READ, 4096);
  FileInfoRecord info{};
  info.StructSize = FILE_INFO_SIZE;
  LoadOptions options{};
  options.PageNumber = 1;
  options.Flags = flags;
  InfoRequest request{stream, &info, &options, nullptr};
  const int32_t rc = fltInfo(&request);
  CoreCloseStream(stream);
  return rc;
}

void DescribeInModule(benchmark::State& state, const std::vector<uint8_t>& bytes, uint32_t flags) {
  ImgFile* file = ImgFileInMemory(bytes.data(), bytes.size());
  for (auto _ : state) benchmark::DoNotOptimize(ModuleDescribe(file, flags));
  ImgFileRelease(file);
}

void ani_describe_module(benchmark::State& state) {
  DescribeInModule(state, Setup().Ani, LOAD_ANIMATED_CURSORS);
}
BENCHMARK(ani_describe_module);

void cur_describe_module(benchmark::State& state) { DescribeInModule(state, Setup().Cursors[0], 0); }
BENCHMARK(cur_describe_module);

// The least a describe that sees every frame pays in memory: a positioned
// read of what the check of a frame looks at (its chunk header, its icon
// directory's header and first entry: 30 bytes), nothing checked. The frame list's
// chunk headers lie between the frames, a frame's size apart, so no read
// can take two of them.
std::vector<uint64_t> FrameHeaders(const std::vector<uint8_t>& ani) {
  auto u32 = [&](uint64_t at) {
    return uint32_t{ani[at]} | uint32_t{ani[at + 1]} << 8 | uint32_t{ani[at + 2]} << 16 |
           uint32_t{ani[at + 3]} << 24;
  };
  std::vector<uint64_t> headers;
  for (uint64_t at = 12; at + 12 <= ani.size(); at += 8 + ((u32(at + 4) + 1) & ~1u)) {
    if (memcmp(&ani[at], "LIST", 4) != 0 || memcmp(&ani[at + 8], "fram", 4) != 0) continue;
    const uint64_t end = at + 8 + u32(at + 4);
    for (uint64_t frame = at + 12; frame + 8 <= end; frame += 8 + ((u32(frame + 4) + 1) & ~1u))
      headers.push_back(frame);
  }
  return headers;
}

void ani_frame_reads_floor(benchmark::State& state) {
  const std::vector<uint64_t> headers = FrameHeaders(Setup().Ani);
  ImgFile* file = ImgFileInMemory(Setup().Ani.data(), Setup().Ani.size());
  CoreStream stream = CoreOpenStream(ImgHandle(file), STREAM_READ, 4096);
  uint8_t header[30];
  for (auto _ : state)
    for (uint64_t at : headers) {
      CoreSeek(stream, static_cast<int64_t>(at), SEEK_FROM_START);
      benchmark::DoNotOptimize(CoreRead(stream, header, sizeof header));
    }
  state.counters["frames"] = static_cast<double>(headers.size());
  CoreCloseStream(stream);
  ImgFileRelease(file);
}
BENCHMARK(ani_frame_reads_floor);

// The kit's calls on files on disk (page cache warm): a source in memory is
// copied for imgcore on every call, which would time the copy.
std::string TempFile(const char* name, const std::vector<uint8_t>& bytes) {
  const char* folder = getenv("TMPDIR");
  const std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/" + name;
  FILE* out = fopen(path.c_str(), "wb");
  if (out != nullptr) {
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
  }
  return path;
}

void ani_describe_kit(benchmark::State& state) {
  const std::string path = TempFile("ani_bench.ani", Setup().Ani);
  const BmpkitSource source = {path.c_str(), nullptr, 0, nullptr};
  for (auto _ : state) {
    BmpkitAni ani;
    benchmark::DoNotOptimize(bmpkit_ani_describe(&source, &ani));
    bmpkit_ani_free(&ani);
  }
  remove(path.c_str());
}
BENCHMARK(ani_describe_kit);

void cur_describe_kit(benchmark::State& state) {
  const std::string path = TempFile("ani_bench.cur", Setup().Cursors[0]);
  const BmpkitSource source = {path.c_str(), nullptr, 0, nullptr};
  for (auto _ : state) {
    BmpkitInfo info;
    benchmark::DoNotOptimize(bmpkit_info(&source, 1, &info));
  }
  remove(path.c_str());
}
BENCHMARK(cur_describe_kit);

void ani_to_apng(benchmark::State& state) {
  const AniSetup& s = Setup();
  const BmpkitSource source = {nullptr, s.Ani.data(), s.Ani.size(), nullptr};
  for (auto _ : state) {
    uint8_t* data = nullptr;
    size_t size = 0;
    benchmark::DoNotOptimize(bmpkit_ani_apng_memory(&source, &data, &size));
    bmpkit_free(data);
  }
}
BENCHMARK(ani_to_apng)->Unit(benchmark::kMillisecond);

// The frames' cursor files, each loaded and written as a PNG of its own.
void frames_to_pngs(benchmark::State& state) {
  const AniSetup& s = Setup();
  for (auto _ : state) {
    for (const std::vector<uint8_t>& cursor : s.Cursors) {
      const BmpkitSource source = {nullptr, cursor.data(), cursor.size(), nullptr};
      BmpkitImage image;
      bmpkit_load(&source, 1, 0, nullptr, &image);
      uint8_t* data = nullptr;
      size_t size = 0;
      benchmark::DoNotOptimize(bmpkit_save_memory(&image, FMT_PNG, 32, &data, &size, nullptr));
      bmpkit_free(data);
      bmpkit_image_free(&image);
    }
  }
}
BENCHMARK(frames_to_pngs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
