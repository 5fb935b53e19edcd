// Misuse and unknown values through the kit's C interface: each call is
// refused with a code and words that name the cause, and writes nothing.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/bmpkit.h"
#include "support/Files.h"

namespace {

// Drives the kit's C interface with requests it must turn down and checks how each refusal is
// reported. The first test walks a table whose rows each hold a call, the code it must return, a
// fragment of the error text and a failure kind. One loop runs the rows against the same temporary
// path, reading the error text and failure record after each call and then looking for a stray
// file. The second test stands apart, because its picture is too big to hold in an ordinary
// buffer.
std::string TempPath(const std::string& name) { return TestFilePath("misuse", name); }

// True when stat succeeds, so a directory at the path counts as well as a file.
bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// A 2 x 2 picture: RGBA, or indices into a two-entry palette.
struct Picture {
  std::vector<uint8_t> Pixels;
  BmpkitImage Image{};
  // Image.pixels borrows the buffer of Pixels, so the Picture must outlive the call it is passed
  // to and Pixels must not be resized after construction. A copied Picture would still point at
  // the original's buffer.
  explicit Picture(int32_t indexed = 0) {
    Image.width = Image.height = 2;
    Image.indexed = indexed;
    // One byte per pixel for indices (2 x 2 = 4), four for RGBA (16). A value such as 99 takes the
    // larger size and gets no palette.
    Pixels.assign(indexed == 1 ? 4 : 16, 1);
    Image.pixels = Pixels.data();
    if (indexed == 1) {
      Image.palette_count = 2;
      const uint8_t palette[8] = {0, 0, 0, 255, 255, 255, 255, 255};
      std::copy(palette, palette + 8, Image.palette);
    }
  }
};

BmpkitSave Choice(int32_t format, int32_t edit) {
  BmpkitSave save{};
  save.format = format;
  save.edit = edit;
  return save;
}

BmpkitSource Bytes(const uint8_t* data, size_t size) {
  BmpkitSource source{};
  source.data = data;
  source.size = size;
  return source;
}

// One row of the table. Call returns the kit's code unchanged and may ignore the path when it
// writes no file.
struct Misuse {
  const char* Name;
  std::function<int32_t(const std::string& path)> Call;
  int32_t Code;
  const char* Words;  // in bmpkit_last_error()
  int32_t Kind;       // of bmpkit_last_failure
};

TEST(KitMisuse, EachIsRefusedWithItsCause) {
  const std::vector<Misuse> cases = {
      {"save in an unknown format",
       [](const std::string& path) {
         Picture p;
         BmpkitSave save = Choice(12345, BMPKIT_NEW_FILE);
         return bmpkit_save(path.c_str(), &p.Image, &save, nullptr);
       },
       FLT_ERR_INVALID_PARAMETER, "format 12345", BMPKIT_KIND_BAD_REQUEST},
      {"save to memory in an unknown format",
       [](const std::string&) {
         Picture p;
         uint8_t* data = nullptr;
         size_t size = 0;
         int32_t rc = bmpkit_save_memory(&p.Image, 12345, 0, &data, &size, nullptr);
         // Runs whatever rc holds, so a save that wrongly succeeded would not leak its buffer.
         bmpkit_free(data);
         return rc;
       },
       FLT_ERR_INVALID_PARAMETER, "format 12345", BMPKIT_KIND_BAD_REQUEST},
      {"an unknown edit kind",
       [](const std::string& path) {
         Picture p;
         BmpkitSave save = Choice(FMT_ICO, 99);
         return bmpkit_save(path.c_str(), &p.Image, &save, nullptr);
       },
       FLT_ERR_INVALID_PARAMETER, "edit 99", BMPKIT_KIND_BAD_REQUEST},
      {"a page edit in a bitmap format",
       [](const std::string& path) {
         Picture p;
         BmpkitSave save = Choice(FMT_BMP, BMPKIT_ADD_PAGE);
         return bmpkit_save(path.c_str(), &p.Image, &save, nullptr);
       },
       FLT_ERR_INVALID_PARAMETER, "not BMP", BMPKIT_KIND_BAD_REQUEST},
      {"an unknown pixel layout",
       [](const std::string& path) {
         Picture p(99);
         return bmpkit_save_file(path.c_str(), &p.Image, FMT_BMP, 0);
       },
       FLT_ERR_INVALID_PARAMETER, "indexed 99", BMPKIT_KIND_BAD_REQUEST},
      {"an index beyond the palette",
       [](const std::string& path) {
         Picture p(1);
         // The palette has two entries, so only 0 and 1 are valid. Writing in place keeps
         // Image.pixels pointing at the same buffer.
         p.Pixels[3] = 7;
         return bmpkit_save_file(path.c_str(), &p.Image, FMT_BMP, 8);
       },
       FLT_ERR_INVALID_PARAMETER, "index 7 has no palette entry", BMPKIT_KIND_BAD_REQUEST},
      {"an unknown raw format",
       [](const std::string&) {
         const uint8_t bytes[16] = {};
         BmpkitSource source = Bytes(bytes, sizeof bytes);
         BmpkitRaw raw{};
         raw.format = 12345;
         raw.width = raw.height = 2;
         raw.bits_per_pixel = 8;
         BmpkitImage image{};
         return bmpkit_load(&source, 1, 0, &raw, &image);
       },
       FLT_ERR_INVALID_PARAMETER, "raw format 12345", BMPKIT_KIND_BAD_REQUEST},
      {"raw masks that select no bit",
       [](const std::string&) {
         const uint8_t bytes[16] = {};
         BmpkitSource source = Bytes(bytes, sizeof bytes);
         BmpkitRaw raw{};
         raw.format = FMT_RAW_BITFIELDS;
         raw.width = raw.height = 2;
         raw.bits_per_pixel = 16;
         // The masks themselves stay zero from the braces above; this flag says they were
         // supplied, making the zeros the mistake.
         raw.masks_given = 1;
         BmpkitImage image{};
         return bmpkit_load(&source, 1, 0, &raw, &image);
       },
       FLT_ERR_INVALID_PARAMETER, "masks are all 0", BMPKIT_KIND_BAD_REQUEST},
      {"a description of no path",
       [](const std::string&) {
         BmpkitInfo info;
         return bmpkit_info_file(nullptr, 1, &info);
       },
       FLT_ERR_OPEN, "no file given", BMPKIT_KIND_BAD_REQUEST},
      {"a load of no path",
       [](const std::string&) {
         BmpkitImage image{};
         return bmpkit_load_file(nullptr, 1, &image);
       },
       FLT_ERR_OPEN, "no file given", BMPKIT_KIND_BAD_REQUEST},
  };
  for (const Misuse& misuse : cases) {
    SCOPED_TRACE(misuse.Name);
    const std::string path = TempPath("out.bmp");
    // Every row shares this path, so a file left by an earlier row or run would make the last
    // check fail wrongly.
    unlink(path.c_str());
    EXPECT_EQ(misuse.Call(path), misuse.Code);
    // Matches a fragment only, leaving the rest of the message free to change.
    EXPECT_NE(std::string(bmpkit_last_error()).find(misuse.Words), std::string::npos)
        << bmpkit_last_error();
    BmpkitFailure failure;
    bmpkit_last_failure(&failure);
    EXPECT_EQ(failure.kind, misuse.Kind);
    EXPECT_FALSE(Exists(path)) << "a refused call wrote a file";
  }
}

// A bitmap whose sizes overflow the file's 32-bit fields is too large for a
// BMP file, not "for an icon". The pixels are a sparse mapping: the module
// refuses before it reads a row.
TEST(KitMisuse, AnOversizedBitmapIsNamedForItsFormat) {
  const size_t width = 70000, height = 70000;
  // 70000 x 70000 x 3 is 14,700,000,000 bytes, well past the 4,294,967,295 a 32-bit field can
  // hold, though width and height each fit int32_t.
  const size_t bytes = width * height * 3;
  // Untouched anonymous pages take no real memory, and MAP_NORESERVE asks for no swap to be set
  // aside. PROT_READ makes any write to the caller's pixels fault.
  void* pixels = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pixels, MAP_FAILED);
  BmpkitImage image{};
  image.width = static_cast<int32_t>(width);
  image.height = static_cast<int32_t>(height);
  image.indexed = BMPKIT_PIXELS_RGB;
  image.pixels = static_cast<uint8_t*>(pixels);
  const std::string path = TempPath("huge.bmp");
  // EXPECT rather than ASSERT here and below, so a failure still reaches the munmap and unlink at
  // the end.
  EXPECT_NE(bmpkit_save_file(path.c_str(), &image, FMT_BMP, 24), FLT_SUCCESS);
  const std::string why = bmpkit_last_error();
  EXPECT_NE(why.find("too large for a BMP file"), std::string::npos) << why;
  EXPECT_EQ(why.find("icon"), std::string::npos) << why;
  munmap(pixels, bytes);
  unlink(path.c_str());
}

}  // namespace
