// Times the kit's PNG writer in memory on the benchmark pictures (and on
// 24-bit BMP files given on the command line): the plan ChoosePngPlan picks
// at each level, on every core and on one, beside the alternatives it was
// chosen from (zlib's strategies in bands among them, ZlibBands.h).
//   png_plans [REPEATS] [FILE.bmp...]   one line a plan: best of REPEATS, bytes
#include <chrono>
#include <cstdio>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

#include "BenchPicture.h"
#include "ZlibBands.h"
#include "kit/PngEncode.h"
#include "kit/ThreadBudget.h"

namespace {

using namespace bmpkit;

// A picture to time and the name printed on its lines. Picture.FillRow, set in main, only borrows
// the pixels it copies from, so their storage must outlive every timing of the Source.
struct Source {
  std::string Name;
  PngPicture Picture;
};

// Indexed by the numeric value of PngFilter, so the order must match that enum.
const char* const kFilters[] = {"none", "sub", "up", "average", "paeth"};

// Gives only the settings that matter to the plan: no thread count for the whole-stream deflater,
// no level for run-length bands. The padding keeps the filter names in one column across the three
// forms.
std::string Describe(const PngPlan& plan) {
  char text[160];
  if (plan.Deflater == PngDeflater::LibdeflateWhole)
    std::snprintf(text, sizeof text, "libdeflate %2d         %-6s", plan.Level,
                  kFilters[static_cast<int>(plan.Filter)]);
  else if (plan.Deflater == PngDeflater::RunLengthBands)
    std::snprintf(text, sizeof text, "run-length bands      %-6s %2u threads",
                  kFilters[static_cast<int>(plan.Filter)], plan.Threads);
  else
    std::snprintf(text, sizeof text, "libdeflate %2d bands   %-6s %2u threads", plan.Level,
                  kFilters[static_cast<int>(plan.Filter)], plan.Threads);
  return text;
}

void Report(const Source& source, const char* label, const std::string& plan, double seconds, size_t size) {
  std::printf("%-14s %-16s %-42s %8.3f s %11zu B\n", source.Name.c_str(), label, plan.c_str(), seconds, size);
  // Piped output is fully buffered, and a run can take long; the flush shows each result as soon
  // as it is timed.
  std::fflush(stdout);
}

// Prints the fastest of the runs, which is the one least disturbed by other work on the machine.
void Time(const Source& source, const char* label, const PngPlan& plan, int repeats) {
  double best = 1e30;
  size_t size = 0;
  for (int r = 0; r < repeats; ++r) {
    // The sink adds to size, so without this reset three runs of 10 MB would be reported as 30 MB.
    size = 0;
    // Counts the bytes and drops them, so no disk write or output buffer of this program enters
    // the time.
    PngSink sink = [&size](const uint8_t*, size_t n, std::string*) {
      size += n;
      return true;
    };
    std::string error;
    auto start = std::chrono::steady_clock::now();
    if (!WritePng(source.Picture, plan, sink, &error)) bench::Fail(error);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  Report(source, label, Describe(plan), best, size);
}

// zlib in bands: the stream's bytes only (the chunks around it add a few
// dozen).
void TimeZlib(const Source& source, const ZlibBandsPlan& plan, int repeats) {
  // Indexed by the numeric value of ZlibStrategy, as kFilters is by PngFilter.
  static const char* const kStrategies[] = {"default", "filtered", "huffman", "rle", "rle|default"};
  double best = 1e30;
  size_t size = 0;
  for (int r = 0; r < repeats; ++r) {
    auto start = std::chrono::steady_clock::now();
    size = ZlibBandsBytes(source.Picture, plan);
    // A size of 0 is taken as failure.
    if (size == 0) bench::Fail("zlib failed");
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  char text[160];
  std::snprintf(text, sizeof text, "zlib %d %-11s %-6s %2u threads", plan.Level,
                kStrategies[static_cast<int>(plan.Strategy)], kFilters[static_cast<int>(plan.Filter)], plan.Threads);
  Report(source, "alternative", text, best, size);
}

// Prints 22 lines for a colour picture: six chosen plans, two of whole-stream libdeflate, nine of
// zlib and five of libdeflate in bands. An indexed picture gets 21.
void TimeChoices(const Source& source, int repeats) {
  const unsigned cores = UsableCores();
  struct Level {
    const char* Name;
    PngLevel Value;
  } levels[] = {{"fast", PngLevel::Fast}, {"default", PngLevel::Default}, {"best", PngLevel::Best}};
  for (const Level& level : levels) {
    std::string label = std::string("chosen ") + level.Name;
    Time(source, label.c_str(), ChoosePngPlan(source.Picture, level.Value, cores), repeats);
    label += " 1core";
    Time(source, label.c_str(), ChoosePngPlan(source.Picture, level.Value, 1), repeats);
  }
  // Neighbouring palette indices need not be close in colour, so predicting one from another
  // rarely helps; colour samples do gain from it.
  const PngFilter colourFilter = source.Picture.ColorType == PNG_COLOR_INDEXED ? PngFilter::None : PngFilter::Paeth;
  Time(source, "alternative", {PngDeflater::LibdeflateWhole, 6, colourFilter, 1}, repeats);
  if (colourFilter != PngFilter::None)
    Time(source, "alternative", {PngDeflater::LibdeflateWhole, 6, PngFilter::Up, 1}, repeats);
  for (ZlibStrategy strategy : {ZlibStrategy::Default, ZlibStrategy::Filtered, ZlibStrategy::Rle})
    for (int level : {1, 6}) TimeZlib(source, {level, colourFilter, cores, strategy}, repeats);
  TimeZlib(source, {6, PngFilter::Up, cores, ZlibStrategy::Rle}, repeats);
  TimeZlib(source, {6, colourFilter, 1, ZlibStrategy::Rle}, repeats);
  TimeZlib(source, {9, colourFilter, cores, ZlibStrategy::SmallerOfRleAndDefault}, repeats);
  for (int level : {1, 4, 6, 9, 12})
    Time(source, "alternative", {PngDeflater::LibdeflateBands, level, colourFilter, cores}, repeats);
}

}  // namespace

int main(int argc, char** argv) {
  // At least one run, since with none best would stay at 1e30. Text that is not a number gives 0
  // from atoi, hence 1. The first argument is always read as the count, so files start at argv[2].
  int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  bench::Picture photo = bench::MakePhoto();
  bench::IndexedPicture indexed = bench::MakeIndexed(photo);

  Source rgb{"photo24", {}};
  rgb.Picture.Width = static_cast<uint32_t>(photo.Width);
  rgb.Picture.Height = static_cast<uint32_t>(photo.Height);
  rgb.Picture.ColorType = PNG_COLOR_RGB;
  // The picture holds blue, green, red and PNG wants red, green, blue: 10, 20, 30 becomes 30, 20,
  // 10.
  rgb.Picture.FillRow = [&photo](uint32_t y, uint8_t* row) {
    const uint8_t* bgr = photo.Row(static_cast<int32_t>(y));
    for (int32_t x = 0; x < photo.Width; ++x) {
      row[3 * x + 0] = bgr[3 * x + 2];
      row[3 * x + 1] = bgr[3 * x + 1];
      row[3 * x + 2] = bgr[3 * x + 0];
    }
  };
  Source pal{"photo8", {}};
  pal.Picture.Width = static_cast<uint32_t>(indexed.Width);
  pal.Picture.Height = static_cast<uint32_t>(indexed.Height);
  pal.Picture.ColorType = PNG_COLOR_INDEXED;
  // The colours are left all alike because the rows being compressed hold only indices.
  pal.Picture.Palette.assign(256 * 4, 255);
  // Copies Width bytes, one index a pixel, leaving out any padding at the end of the stored row.
  pal.Picture.FillRow = [&indexed](uint32_t y, uint8_t* row) {
    std::memcpy(row, indexed.Row(static_cast<int32_t>(y)), static_cast<size_t>(indexed.Width));
  };
  TimeChoices(rgb, repeats);
  TimeChoices(pal, repeats);

  for (int i = 2; i < argc; ++i) {
    int w = 0, h = 0, n = 0;
    // Asking for 3 channels gives packed RGB with the top row first, whatever the file's depth, so
    // rows need no swap or padding.
    uint8_t* pixels = stbi_load(argv[i], &w, &h, &n, 3);
    if (!pixels) bench::Fail(std::string("cannot read ") + argv[i]);
    std::string name = argv[i];
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    Source file{name.substr(name.find_last_of('/') + 1), {}};
    file.Picture.Width = static_cast<uint32_t>(w);
    file.Picture.Height = static_cast<uint32_t>(h);
    file.Picture.ColorType = PNG_COLOR_RGB;
    // With w = 5, row 2 starts at byte 2 * 5 * 3 = 30. The cast comes first so the product is
    // computed in size_t.
    file.Picture.FillRow = [pixels, w](uint32_t y, uint8_t* row) {
      std::memcpy(row, pixels + static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 3);
    };
    TimeChoices(file, repeats);
    // Only after TimeChoices, as FillRow reads these pixels in every run.
    stbi_image_free(pixels);
  }
  return 0;
}
