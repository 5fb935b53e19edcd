// Animated cursors through the kit: written from pictures and from cursor
// files, described and loaded back, read by the module's own entry points,
// refused where the request cannot make a file, and turned into X11
// cursors that libXcursor reads.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "kit/bmpkit.h"
#include "imgcore/imgcore.h"

#if defined(HAVE_XCURSOR)
#include <X11/Xcursor/Xcursor.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// A size x size picture of one colour, alpha 255, with one transparent pixel.
BmpkitImage Picture(int32_t size, uint8_t r, uint8_t g, uint8_t b, std::vector<uint8_t>* store) {
  store->assign(static_cast<size_t>(size) * size * 4, 0);
  for (size_t i = 0; i < store->size(); i += 4) {
    (*store)[i] = r;
    (*store)[i + 1] = g;
    (*store)[i + 2] = b;
    (*store)[i + 3] = 255;
  }
  (*store)[3] = 0;
  BmpkitImage image{};
  image.width = size;
  image.height = size;
  image.pixels = store->data();
  return image;
}

struct Saved {
  int32_t Result = 0;
  Bytes File;
};

Saved SaveAni(const BmpkitAniSave& save) {
  Saved out;
  uint8_t* data = nullptr;
  size_t size = 0;
  out.Result = bmpkit_ani_save_memory(&save, &data, &size);
  if (data != nullptr) out.File.assign(data, data + size);
  bmpkit_free(data);
  return out;
}

// Two pictures (red 8 x 8, green 16 x 16), four steps.
struct TwoFrames {
  std::vector<uint8_t> Red, Green;
  BmpkitImage RedImage = Picture(8, 200, 10, 10, &Red);
  BmpkitImage GreenImage = Picture(16, 10, 200, 10, &Green);
  BmpkitAniFrameInput Frames[2] = {{{nullptr, nullptr, 0, nullptr}, &RedImage, 1, 1, 2, 0, 0},
                                   {{nullptr, nullptr, 0, nullptr}, &GreenImage, 1, 7, 9, 0, 0}};
  int32_t Sequence[4] = {1, 2, 2, 1};
  int32_t Rates[4] = {50, 100, 200, 1000};
  BmpkitAniSave Save() {
    BmpkitAniSave save{};
    save.frames = Frames;
    save.frame_count = 2;
    save.sequence = Sequence;
    save.steps = 4;
    save.rates_ms = Rates;
    save.title = "Working";
    save.author = "The team";
    return save;
  }
};

TEST(KitAni, PicturesBecomeCursorFramesWithTheirStepsRatesAndNames) {
  TwoFrames two;
  const Saved saved = SaveAni(two.Save());
  ASSERT_EQ(saved.Result, FLT_SUCCESS) << bmpkit_last_error();
  const BmpkitSource source = {nullptr, saved.File.data(), saved.File.size(), nullptr};
  BmpkitAni ani;
  ASSERT_EQ(bmpkit_ani_describe(&source, &ani), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(ani.frames, 2);
  EXPECT_EQ(ani.steps, 4);
  EXPECT_EQ(ani.has_rates, 1);
  EXPECT_EQ(ani.has_sequence, 1);
  EXPECT_STREQ(ani.title, "Working");
  EXPECT_STREQ(ani.author, "The team");
  const int32_t wantJiffies[4] = {3, 6, 12, 60};
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(ani.step[s].frame, two.Sequence[s]);
    EXPECT_EQ(ani.step[s].jiffies, wantJiffies[s]);
    EXPECT_EQ(ani.step[s].milliseconds, two.Rates[s]);
  }
  EXPECT_EQ(ani.frame[0].cursor, 1);
  EXPECT_EQ(ani.frame[0].pages, 1);
  EXPECT_EQ(ani.frame[0].width, 8);
  EXPECT_EQ(ani.frame[0].hotspot_x, 1);
  EXPECT_EQ(ani.frame[0].hotspot_y, 2);
  EXPECT_EQ(ani.frame[1].width, 16);
  EXPECT_EQ(ani.frame[1].hotspot_x, 7);
  EXPECT_EQ(ani.frame[1].hotspot_y, 9);
  bmpkit_ani_free(&ani);

  const BmpkitImage* want[2] = {&two.RedImage, &two.GreenImage};
  for (int32_t f = 1; f <= 2; ++f) {
    SCOPED_TRACE(f);
    BmpkitInfo info;
    ASSERT_EQ(bmpkit_ani_frame_info(&source, f, 1, &info), FLT_SUCCESS);
    EXPECT_EQ(info.format, FMT_CUR);
    EXPECT_EQ(info.hotspot_x, two.Frames[f - 1].hotspot_x);
    BmpkitImage image;
    ASSERT_EQ(bmpkit_ani_load(&source, f, 1, 0, &image), FLT_SUCCESS) << bmpkit_last_error();
    ASSERT_EQ(image.width, want[f - 1]->width);
    EXPECT_EQ(Bytes(image.pixels, image.pixels + image.width * image.height * 4),
              Bytes(want[f - 1]->pixels, want[f - 1]->pixels + image.width * image.height * 4));
    bmpkit_image_free(&image);
  }
}

// The module, asked for animated cursors, describes what the kit wrote.
TEST(KitAni, TheModuleReadsWhatTheKitWrites) {
  TwoFrames two;
  const Saved saved = SaveAni(two.Save());
  ASSERT_EQ(saved.Result, FLT_SUCCESS);
  ImgFile* file = ImgFileInMemory(saved.File.data(), saved.File.size());
  CoreStream stream = CoreOpenStream(ImgHandle(file), STREAM_READ, 256);
  FileInfoRecord info{};
  info.StructSize = FILE_INFO_SIZE;
  LoadOptions options{};
  options.Flags = LOAD_ANIMATED_CURSORS;
  options.PageNumber = 2;
  InfoRequest request{stream, &info, &options, nullptr};
  EXPECT_EQ(fltInfo(&request), FLT_SUCCESS);
  EXPECT_EQ(info.Format, FMT_ANI);
  EXPECT_EQ(info.Width, 16);
  EXPECT_EQ(info.TotalPages, 2);
  CoreCloseStream(stream);
  ImgFileRelease(file);
}

// A cursor file given as a frame is stored as it is.
TEST(KitAni, CursorFilesAreStoredAsTheyAre) {
  std::vector<uint8_t> store;
  BmpkitImage image = Picture(32, 1, 2, 3, &store);
  uint8_t* cursor = nullptr;
  size_t size = 0;
  ASSERT_EQ(bmpkit_save_memory(&image, FMT_CUR, 32, &cursor, &size, nullptr), FLT_SUCCESS);
  BmpkitAniFrameInput frame{{nullptr, cursor, size, nullptr}, nullptr, 0, 0, 0, 0, 0};
  BmpkitAniSave save{};
  save.frames = &frame;
  save.frame_count = 1;
  const Saved saved = SaveAni(save);
  ASSERT_EQ(saved.Result, FLT_SUCCESS) << bmpkit_last_error();
  const BmpkitSource source = {nullptr, saved.File.data(), saved.File.size(), nullptr};
  uint8_t* copy = nullptr;
  size_t copySize = 0;
  ASSERT_EQ(bmpkit_ani_frame_file(&source, 1, &copy, &copySize), FLT_SUCCESS);
  EXPECT_EQ(Bytes(copy, copy + copySize), Bytes(cursor, cursor + size));
  bmpkit_free(copy);
  EXPECT_EQ(bmpkit_ani_frame_file(&source, 2, &copy, &copySize), FLT_ERR_PAGE_RANGE);
  EXPECT_EQ(copy, nullptr);
  BmpkitAni ani;
  ASSERT_EQ(bmpkit_ani_describe(&source, &ani), FLT_SUCCESS);
  EXPECT_EQ(ani.steps, 1);
  EXPECT_EQ(ani.step[0].jiffies, 6);  // 100 ms, the default
  EXPECT_EQ(ani.has_rates, 0);
  bmpkit_ani_free(&ani);
  bmpkit_free(cursor);
}

// Pictures of several sizes make one frame of several pages, the hotspot
// scaled from the largest.
TEST(KitAni, PicturesOfSeveralSizesMakeOneFrame) {
  std::vector<uint8_t> big, small;
  const BmpkitImage pages[2] = {Picture(16, 1, 2, 3, &small), Picture(32, 4, 5, 6, &big)};
  BmpkitAniFrameInput frame{{nullptr, nullptr, 0, nullptr}, pages, 2, 10, 20, 0, 0};
  BmpkitAniSave save{};
  save.frames = &frame;
  save.frame_count = 1;
  const Saved saved = SaveAni(save);
  ASSERT_EQ(saved.Result, FLT_SUCCESS) << bmpkit_last_error();
  const BmpkitSource source = {nullptr, saved.File.data(), saved.File.size(), nullptr};
  for (int32_t page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    BmpkitInfo info;
    ASSERT_EQ(bmpkit_ani_frame_info(&source, 1, page, &info), FLT_SUCCESS) << bmpkit_last_error();
    EXPECT_EQ(info.pages, 2);
    EXPECT_EQ(info.width, pages[page - 1].width);
    EXPECT_EQ(info.hotspot_x, page == 1 ? 5 : 10);
    EXPECT_EQ(info.hotspot_y, page == 1 ? 10 : 20);
    BmpkitImage image;
    ASSERT_EQ(bmpkit_ani_load(&source, 1, page, 0, &image), FLT_SUCCESS);
    const size_t bytes = static_cast<size_t>(image.width) * image.height * 4;
    EXPECT_EQ(Bytes(image.pixels, image.pixels + bytes),
              Bytes(pages[page - 1].pixels, pages[page - 1].pixels + bytes));
    bmpkit_image_free(&image);
  }
}

// Pages scaled from a larger picture: the hotspot is a point of that
// picture, placed on each page by the kit's one rule.
TEST(KitAni, AHotspotOfTheSourcePictureLandsOnEachPage) {
  std::vector<uint8_t> big, small;
  const BmpkitImage pages[2] = {Picture(16, 1, 2, 3, &small), Picture(32, 4, 5, 6, &big)};
  struct Case { int32_t X, Y, Width, Height; int32_t Want[2][2]; };
  const Case cases[] = {
      {47, 30, 48, 48, {{15, 10}, {31, 20}}},
      {0, 0, 48, 48, {{0, 0}, {0, 0}}},
      {63, 63, 64, 64, {{15, 15}, {31, 31}}},
      {10, 20, 0, 0, {{5, 10}, {10, 20}}},  // no reference: the largest page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.X * 1000 + c.Width);
    BmpkitAniFrameInput frame{{nullptr, nullptr, 0, nullptr}, pages, 2, c.X, c.Y, c.Width, c.Height};
    BmpkitAniSave save{};
    save.frames = &frame;
    save.frame_count = 1;
    const Saved saved = SaveAni(save);
    ASSERT_EQ(saved.Result, FLT_SUCCESS) << bmpkit_last_error();
    const BmpkitSource source = {nullptr, saved.File.data(), saved.File.size(), nullptr};
    for (int32_t page = 1; page <= 2; ++page) {
      BmpkitInfo info;
      ASSERT_EQ(bmpkit_ani_frame_info(&source, 1, page, &info), FLT_SUCCESS) << bmpkit_last_error();
      EXPECT_EQ(info.hotspot_x, c.Want[page - 1][0]) << page;
      EXPECT_EQ(info.hotspot_y, c.Want[page - 1][1]) << page;
    }
  }
}

TEST(KitAni, RequestsThatMakeNoFileAreRefused) {
  struct Case {
    const char* Name;
    void (*Spoil)(BmpkitAniSave*, TwoFrames*);
    int32_t Want = FLT_ERR_INVALID_PARAMETER;
  };
  const Case cases[] = {
      {"no frames", [](BmpkitAniSave* s, TwoFrames*) { s->frame_count = 0; }},
      {"too many frames", [](BmpkitAniSave* s, TwoFrames*) { s->frame_count = 70000; }},
      {"a sequence naming frame 3", [](BmpkitAniSave*, TwoFrames* t) { t->Sequence[2] = 3; }},
      {"a sequence naming frame 0", [](BmpkitAniSave*, TwoFrames* t) { t->Sequence[0] = 0; }},
      {"no steps", [](BmpkitAniSave* s, TwoFrames*) { s->steps = 0; }},
      {"a rate of 0", [](BmpkitAniSave*, TwoFrames* t) { t->Rates[1] = 0; }},
      {"a hotspot outside", [](BmpkitAniSave*, TwoFrames* t) { t->Frames[0].hotspot_x = 8; }},
      {"a hotspot outside its reference picture", [](BmpkitAniSave*, TwoFrames* t) {
         t->Frames[0].hotspot_width = t->Frames[0].hotspot_height = 2;
       }},
      {"a reference picture of no height", [](BmpkitAniSave*, TwoFrames* t) {
         t->Frames[0].hotspot_width = 8;
       }},
      {"a frame with nothing", [](BmpkitAniSave*, TwoFrames* t) { t->Frames[1].image = nullptr; }},
      {"a frame file that does not load",
       [](BmpkitAniSave*, TwoFrames* t) {
         static const uint8_t bmp[] = {'B', 'M', 0, 0, 0, 0};
         t->Frames[1].source = {nullptr, bmp, sizeof bmp, nullptr};
       },
       FLT_ERR_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TwoFrames two;
    BmpkitAniSave save = two.Save();
    c.Spoil(&save, &two);
    const Saved saved = SaveAni(save);
    EXPECT_EQ(saved.Result, c.Want);
    EXPECT_TRUE(saved.File.empty());
    EXPECT_STRNE(bmpkit_last_error(), "");
  }
}

TEST(KitAni, OtherFilesAreNoAnimatedCursors) {
  const uint8_t junk[] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
  const BmpkitSource source = {nullptr, junk, sizeof junk, nullptr};
  BmpkitAni ani;
  EXPECT_EQ(bmpkit_ani_describe(&source, &ani), FLT_ERR_FORMAT);
  EXPECT_EQ(ani.frame, nullptr);
  EXPECT_EQ(ani.frames, 0);
  EXPECT_EQ(bmpkit_ani_signature(&source), 0);
}

std::string WriteTemp(const std::string& name, const Bytes& bytes) {
  const std::string path = ::testing::TempDir() + name;
  FILE* out = fopen(path.c_str(), "wb");
  if (out != nullptr) {
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
  }
  return path;
}

// A file on disk larger than the kit's read buffer: the frames whose first
// bytes lie past a fill are described and loaded as the ones before it.
TEST(KitAni, FramesPastTheReadBufferAreDescribedFromDisk) {
  constexpr int32_t kCount = 6;
  constexpr int32_t kSide = 128;  // about 66 KB a frame, 400 KB in all
  std::vector<Bytes> pixels(kCount);
  std::vector<BmpkitImage> images(kCount);
  std::vector<BmpkitAniFrameInput> frames(kCount);
  for (int32_t f = 0; f < kCount; ++f) {
    images[f] = Picture(kSide - 8 * f, static_cast<uint8_t>(40 * f), 20, 20, &pixels[f]);
    frames[f] = {{nullptr, nullptr, 0, nullptr}, &images[f], 1, f, 2 * f, 0, 0};
  }
  BmpkitAniSave save{};
  save.frames = frames.data();
  save.frame_count = kCount;
  save.rate_ms = 50;
  const Saved saved = SaveAni(save);
  ASSERT_EQ(saved.Result, FLT_SUCCESS) << bmpkit_last_error();
  ASSERT_GT(saved.File.size(), size_t{1} << 18);
  const std::string path = WriteTemp("ani_past_buffer.ani", saved.File);
  const BmpkitSource source = {path.c_str(), nullptr, 0, nullptr};
  BmpkitAni ani;
  ASSERT_EQ(bmpkit_ani_describe(&source, &ani), FLT_SUCCESS) << bmpkit_last_error();
  ASSERT_EQ(ani.frames, kCount);
  for (int32_t f = 0; f < kCount; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(ani.frame[f].width, kSide - 8 * f);
    EXPECT_EQ(ani.frame[f].hotspot_x, f);
    EXPECT_EQ(ani.frame[f].hotspot_y, 2 * f);
  }
  bmpkit_ani_free(&ani);
  BmpkitImage image;
  ASSERT_EQ(bmpkit_ani_load(&source, kCount, 1, 0, &image), FLT_SUCCESS) << bmpkit_last_error();
  const BmpkitImage& last = images[kCount - 1];
  ASSERT_EQ(image.width, last.width);
  EXPECT_EQ(Bytes(image.pixels, image.pixels + image.width * image.height * 4),
            Bytes(last.pixels, last.pixels + last.width * last.height * 4));
  bmpkit_image_free(&image);
  remove(path.c_str());
}

// Every frame from one reading, in order, each the file a frame call gives;
// the caller's failure ends the walk and comes back.
TEST(KitAni, EachFrameIsHandedOverInOrderFromOneReading) {
  constexpr int32_t kCount = 4;
  std::vector<Bytes> pixels(kCount);
  std::vector<BmpkitImage> images(kCount);
  std::vector<BmpkitAniFrameInput> frames(kCount);
  for (int32_t f = 0; f < kCount; ++f) {
    images[f] = Picture(16 + 8 * f, static_cast<uint8_t>(50 * f), 30, 30, &pixels[f]);
    frames[f] = {{nullptr, nullptr, 0, nullptr}, &images[f], 1, 0, 0, 0, 0};
  }
  BmpkitAniSave save{};
  save.frames = frames.data();
  save.frame_count = kCount;
  const Saved saved = SaveAni(save);
  ASSERT_EQ(saved.Result, FLT_SUCCESS) << bmpkit_last_error();
  const BmpkitSource source = {nullptr, saved.File.data(), saved.File.size(), nullptr};
  struct Seen {
    std::vector<int32_t> Frames, Widths;
    std::vector<Bytes> Files;
    int32_t StopAt = 0;
  };
  const BmpkitAniFrameFn record = [](void* context, int32_t frame, const BmpkitSource* file) -> int32_t {
    auto* seen = static_cast<Seen*>(context);
    seen->Frames.push_back(frame);
    const uint8_t* bytes = static_cast<const uint8_t*>(file->data);
    seen->Files.emplace_back(bytes, bytes + file->size);
    BmpkitInfo info;
    const int32_t rc = bmpkit_info(file, 1, &info);
    seen->Widths.push_back(rc == FLT_SUCCESS ? info.width : -1);
    return frame == seen->StopAt ? FLT_ERR_WRITE : FLT_SUCCESS;
  };
  Seen all;
  ASSERT_EQ(bmpkit_ani_each_frame(&source, record, &all), FLT_SUCCESS) << bmpkit_last_error();
  EXPECT_EQ(all.Frames, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(all.Widths, (std::vector<int32_t>{16, 24, 32, 40}));
  for (int32_t f = 0; f < kCount; ++f) {
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(bmpkit_ani_frame_file(&source, f + 1, &data, &size), FLT_SUCCESS);
    EXPECT_EQ(Bytes(data, data + size), all.Files[f]);
    bmpkit_free(data);
  }
  Seen stopped;
  stopped.StopAt = 2;
  EXPECT_EQ(bmpkit_ani_each_frame(&source, record, &stopped), FLT_ERR_WRITE);
  EXPECT_EQ(stopped.Frames, (std::vector<int32_t>{1, 2}));
  const uint8_t notAni[16] = {'R', 'I', 'F', 'F'};
  const BmpkitSource other = {nullptr, notAni, sizeof notAni, nullptr};
  Seen none;
  EXPECT_NE(bmpkit_ani_each_frame(&other, record, &none), FLT_SUCCESS);
  EXPECT_TRUE(none.Frames.empty());
  EXPECT_EQ(bmpkit_ani_each_frame(&source, nullptr, nullptr), FLT_ERR_INVALID_PARAMETER);
}

#if defined(HAVE_XCURSOR)
Bytes Xcursor(const Bytes& input) {
  const BmpkitSource source = {nullptr, input.data(), input.size(), nullptr};
  uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(bmpkit_xcursor_memory(&source, &data, &size), FLT_SUCCESS) << bmpkit_last_error();
  Bytes out(data, data + size);
  bmpkit_free(data);
  return out;
}

// libXcursor finds every step at each size, with hotspots, delays and
// premultiplied pixels.
TEST(KitXcursor, LibXcursorReadsTheStepsOfEachSize) {
  TwoFrames two;
  const Saved saved = SaveAni(two.Save());
  ASSERT_EQ(saved.Result, FLT_SUCCESS);
  const std::string path = WriteTemp("kit_ani.xcursor", Xcursor(saved.File));
  for (int size : {8, 16}) {
    SCOPED_TRACE(size);
    XcursorImages* images = XcursorFilenameLoadImages(path.c_str(), size);
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->nimage, 4);
    for (int s = 0; s < 4; ++s) {
      const XcursorImage* image = images->images[s];
      EXPECT_EQ(static_cast<int>(image->size), size);
      EXPECT_EQ(static_cast<int32_t>(image->delay), two.Rates[s]);
      // A frame without the size asked for shows the nearest it has.
      const BmpkitAniFrameInput& input = two.Frames[two.Sequence[s] - 1];
      if (static_cast<int>(image->width) == input.image->width) {
        EXPECT_EQ(static_cast<int32_t>(image->xhot), input.hotspot_x);
        EXPECT_EQ(static_cast<int32_t>(image->yhot), input.hotspot_y);
        const uint8_t* p = input.image->pixels + 4 * 5;
        EXPECT_EQ(image->pixels[5], 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
        EXPECT_EQ(image->pixels[0], 0u);  // transparent, premultiplied
      }
    }
    XcursorImagesDestroy(images);
  }
  remove(path.c_str());
}

TEST(KitXcursor, ACursorFileGivesOneStillImage) {
  std::vector<uint8_t> store;
  BmpkitImage image = Picture(24, 9, 8, 7, &store);
  uint8_t* cursor = nullptr;
  size_t size = 0;
  ASSERT_EQ(bmpkit_save_memory(&image, FMT_CUR, 32, &cursor, &size, nullptr), FLT_SUCCESS);
  const std::string path = WriteTemp("kit_cur.xcursor", Xcursor(Bytes(cursor, cursor + size)));
  bmpkit_free(cursor);
  XcursorImages* images = XcursorFilenameLoadImages(path.c_str(), 24);
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(images->nimage, 1);
  EXPECT_EQ(images->images[0]->width, 24u);
  EXPECT_EQ(images->images[0]->delay, 0u);
  XcursorImagesDestroy(images);
  remove(path.c_str());
}
#endif

}  // namespace
