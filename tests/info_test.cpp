// The information query behind fltInfo: every kind of file it identifies,
// its errors, hostile headers and directories, and its behaviour when any
// core call fails.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/Bytes.h"
#include "support/TestHost.h"

namespace {

// Every field the query may write starts with this host value, so a case
// can tell "left alone" from "written".
constexpr int32_t kHost = -12345;
// A name no decoder or header in these tests produces, stored in the Compression field before a
// query. A bitfields bitmap must still show "host" afterwards, while a run-length one must have
// replaced it.
const std::u16string kHostText = u"host";

// ---------------------------------------------------------------- fixtures

// "BM", its file header, the info header and a few pixel bytes.
std::vector<uint8_t> Bitmap(BmpBuilder b) {
  // The pixel area is 64 bytes whatever the header claims. That is enough because a successful
  // query needs only the headers, so a case such as 16384 x 32767 at 32 bits can be described
  // without building two gigabytes of pixels.
  b.Pixels.assign(64, 0x55);
  b.FileSizeStored = true;
  return BuildBmp(b);
}

// An OS/2 bitmap array whose first element is the bitmap; the bitmap's data
// offset counts from its own "BM".
std::vector<uint8_t> BitmapArray(BmpBuilder b, const char* inner = "BM") {
  // The array header in front is 14 bytes, and so is the bitmap's own file header. The 14 in
  // DataOffset stands for the second one: the offset counts from the inner magic, so the array
  // header must not be added to it.
  b.Array = true;
  b.ArraySize = 14;
  b.Magic = inner;
  b.DataOffset = static_cast<int64_t>(14 + StoredHeaderSize(b));
  return Bitmap(b);
}

// Takes its own copy, so the caller's bytes stay whole. The size must not exceed the length of the
// file, because resize would then append zeros instead of cutting.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// A PNG stream as far as the test's PNG decoder looks: signature and IHDR.
std::vector<uint8_t> FakePng(uint32_t width, uint32_t height, size_t padding = 16,
                             bool variant = false) {
  // Without padding the stream is 33 bytes: 8 of signature, 4 of length, 4 of type, 13 of IHDR
  // data and 4 of checksum. The default padding of 16 makes it 49, the size an icon entry built
  // from it will state.
  ByteWriter w;
  // The variant differs from the standard signature only in its last two bytes, 0D 05 instead of
  // 1A 0A. The icon tests expect both forms to be taken as a PNG page.
  if (variant)
    w.Raw({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x0D, 0x05});
  else
    w.Raw({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
  // The writer stores the low byte first while PNG numbers have the high byte first, so 0x0D000000
  // comes out as 00 00 00 0D, the IHDR length of 13.
  w.U32(0x0D000000).Text("IHDR");
  // Writes the width from its highest byte down, starting at byte 16 of the stream, with the
  // height following at byte 20. TestPngInfo reads the two from these same positions.
  for (int shift = 24; shift >= 0; shift -= 8) w.U8(width >> shift);
  for (int shift = 24; shift >= 0; shift -= 8) w.U8(height >> shift);
  // Depth 8 and colour type 6, then three zero bytes for compression, filter and interlace. The
  // checksum is left at 0, which works here because TestPngInfo looks at nothing beyond the
  // height.
  w.U8(8).U8(6).U8(0).U8(0).U8(0).U32(0).Fill(padding, 0);
  return w.Bytes;
}

// One page of an icon or cursor file.
struct PageSpec {
  // A default page is a valid 32 x 32 image at 8 bits whose directory entry agrees with it. Tests
  // change single fields to make entry and image disagree, so the overrides affect the entry only
  // and never the image bytes.
  int32_t Width = 32;   // of the image (the header's width)
  int32_t Height = 32;  // of the image (the header holds twice this)
  uint32_t Bits = 8;
  uint32_t HeaderSize = 40;
  int32_t XPels = 0, YPels = 0;
  std::vector<uint8_t> Png;  // non-empty: a PNG page with these bytes
  // Directory entry overrides (-1: derived from the image).
  int32_t EntryWidth = -1, EntryHeight = -1, EntryBits = -1;
  // These two are 64 bits wide so that any 32-bit value, 0xFFFFFFFF included, can be forced into
  // the entry while -1 still means "derive it".
  int64_t EntryBytes = -1, EntryOffset = -1;
};

// A page stored as a bitmap header, palette, colour rows and mask rows. Its Png stays empty, and
// that is what makes IconImage build those parts.
PageSpec ClassicPage(int32_t width, int32_t height, uint32_t bits) {
  PageSpec p;
  p.Width = width;
  p.Height = height;
  p.Bits = bits;
  return p;
}

// The size is kept twice: inside the PNG stream, where the decoder reads it, and in the spec, from
// which the entry's byte-sized fields are derived. Because entryBits is an override, 0 is written
// as a real 0 and does not fall back to Bits.
PageSpec PngPage(uint32_t width, uint32_t height, int32_t entryBits = 32) {
  PageSpec p;
  p.Png = FakePng(width, height);
  p.Width = static_cast<int32_t>(width);
  p.Height = static_cast<int32_t>(height);
  p.EntryBits = entryBits;
  return p;
}

// Returns a PNG page unchanged, or builds a classic one. For 32 x 32 at 1 bit that is 40 header
// bytes, an 8-byte palette and 32 rows of 4 colour plus 4 mask bytes, 304 in all.
std::vector<uint8_t> IconImage(const PageSpec& p) {
  if (!p.Png.empty()) return p.Png;
  BmpBuilder h;
  h.HeaderSize = p.HeaderSize;
  h.Width = p.Width;
  // An icon's header counts colour rows and mask rows together, so the stored height is twice the
  // image's. The row area further down uses the undoubled height, since it already adds both kinds
  // of row.
  h.Height = p.Height * 2;
  h.Bits = static_cast<uint16_t>(p.Bits);
  h.XPelsPerMeter = p.XPels;
  h.YPelsPerMeter = p.YPels;
  ByteWriter w;
  w.Raw(BuildInfoHeader(h));
  // Up to 8 bits the image has a palette of 4 bytes for each of its 2^Bits colours, 1024 bytes at
  // 8 bits. Deeper images have none, and a bit count of 0 is kept out so that it does not add a
  // one-colour palette.
  if (p.Bits <= 8 && p.Bits > 0) w.Fill(4u << p.Bits, 0x11);
  // Rows are padded to 4 bytes. At 48 pixels and 8 bits a colour row takes 48 bytes, and the 1-bit
  // mask row takes 8, because 48 bits need two 32-bit words. The 64-bit arithmetic keeps wide
  // pages from overflowing.
  uint64_t rowBytes = (static_cast<uint64_t>(p.Width) * p.Bits + 31) / 32 * 4;
  uint64_t maskBytes = (static_cast<uint64_t>(p.Width) + 31) / 32 * 4;
  w.Fill(static_cast<size_t>((rowBytes + maskBytes) * static_cast<uint64_t>(p.Height)), 0x22);
  return w.Bytes;
}

// Writes the header, one entry for each page and then the images in the same order. The count
// parameter changes only the number in the header, so a file can claim 65535 pages while holding a
// single entry.
std::vector<uint8_t> IconFile(uint16_t type, const std::vector<PageSpec>& pages,
                              int32_t count = -1) {
  std::vector<std::vector<uint8_t>> images;
  for (const PageSpec& p : pages) images.push_back(IconImage(p));
  ByteWriter w;
  w.U16(0).U16(type).U16(count >= 0 ? static_cast<uint32_t>(count) : pages.size());
  // Image data begins right after the directory as it is really written: at 22 for one page, at 38
  // for two. A false count does not move it.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const PageSpec& p = pages[i];
    // An entry has one byte for each dimension, so 256 is stored as 0 and 48 as 48. The same
    // masking turns the 65536 of an oversized PNG page into 0.
    uint32_t width = p.EntryWidth >= 0 ? static_cast<uint32_t>(p.EntryWidth) : (p.Width & 0xFF);
    uint32_t height = p.EntryHeight >= 0 ? static_cast<uint32_t>(p.EntryHeight) : (p.Height & 0xFF);
    uint32_t bits = p.EntryBits >= 0 ? static_cast<uint32_t>(p.EntryBits) : p.Bits;
    uint32_t size = p.EntryBytes >= 0 ? static_cast<uint32_t>(p.EntryBytes)
                                      : static_cast<uint32_t>(images[i].size());
    // A forced offset or size changes only what the entry says. The running offset still advances
    // by the real length of the image, so entries of later pages keep pointing at their own data.
    uint32_t at = p.EntryOffset >= 0 ? static_cast<uint32_t>(p.EntryOffset) : offset;
    // The two 16-bit fields before the size are planes and bit count in an icon. In a cursor the
    // same bytes are the hotspot's column and row, so there the column is 1 and the row is
    // whatever bits holds.
    w.U8(width).U8(height).U8(0).U8(0).U16(1).U16(bits).U32(size).U32(at);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& image : images) w.Raw(image);
  return w.Bytes;
}

std::vector<uint8_t> Icon(const std::vector<PageSpec>& pages) { return IconFile(1, pages); }
std::vector<uint8_t> Cursor(const std::vector<PageSpec>& pages) { return IconFile(2, pages); }

// ---------------------------------------------------- the test's PNG decoder

// Reads width and height from the IHDR and reports what the test asks for.
struct PngDecoderPlan {
  // With anything but FLT_SUCCESS the decoder returns this value before it writes to the record,
  // so a test can check that the caller's record was left alone too.
  int32_t Result = FLT_SUCCESS;
  // The depth the decoder claims. An icon entry with a bit count of its own overrides it, so with
  // the default of 32 a page whose entry says 8 must still be reported at 8 bits.
  int32_t Bits = 32;
  std::u16string Compression = u"PNG";
  bool FillAllUnits = false;  // 20 units and no terminator
  int32_t Order = 1;
  int32_t XResolution = 72, YResolution = 96;
  // What the filter handed over.
  int Calls = 0;
  uint32_t SeenSize = 0;
  std::vector<uint8_t> SeenData;
  FileInfoRecord SeenRecord{};
  // The two arguments start at -1 because the filter is expected to pass 0. A decoder that was
  // never called therefore cannot be mistaken for one that was called correctly.
  int32_t SeenInfoSize = 0, SeenArg5 = -1, SeenArg6 = -1;
};
// The callback's signature has no room for a context pointer, so plan and observations live in one
// global. Describe does not reset it: a test must assign a fresh plan before a run, or Calls and a
// changed Result carry over from the last one.
PngDecoderPlan gPng;

// The casts come before the shifts because a uint8_t is promoted to a signed int, where a byte of
// 0x80 or more moved up by 24 would land in the sign bit.
uint32_t BigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Notes what it was given before anything can fail, so Calls and the Seen fields are valid for
// refused pages too. The record is copied before the first write to it, which keeps its state on
// entry available for comparison.
int32_t FLT_CALL TestPngInfo(const uint8_t* png, FileInfoRecord* info, int32_t infoSize,
                             uint32_t pngSize, int32_t arg5, int32_t arg6) {
  ++gPng.Calls;
  gPng.SeenSize = pngSize;
  gPng.SeenData.assign(png, png + pngSize);
  gPng.SeenRecord = *info;
  gPng.SeenInfoSize = infoSize;
  gPng.SeenArg5 = arg5;
  gPng.SeenArg6 = arg6;
  if (gPng.Result != FLT_SUCCESS) return gPng.Result;
  // The height ends at byte 24, so a shorter stream cannot be read. A directory entry that claims
  // 0 bytes ends up here, and the resulting FLT_ERR_FORMAT is what that test expects back from the
  // query.
  if (pngSize < 24) return FLT_ERR_FORMAT;
  info->Width = static_cast<int32_t>(BigEndian32(png + 16));
  info->Height = static_cast<int32_t>(BigEndian32(png + 20));
  info->BitsPerPixel = gPng.Bits;
  info->ViewPerspective = VIEW_TOP_LEFT;
  info->Order = gPng.Order;
  info->XResolution = gPng.XResolution;
  info->YResolution = gPng.YResolution;
  if (gPng.FillAllUnits) {
    // Fills the whole field and leaves no terminating zero, to see what the query does with a name
    // it cannot find the end of.
    for (int i = 0; i < 20; ++i) info->Compression[i] = u'A';
  } else {
    // The loop runs one step past the text to write the terminator. A planned name may therefore
    // have at most 19 units, since the 20th place of the field is needed for the zero.
    for (size_t i = 0; i <= gPng.Compression.size(); ++i)
      info->Compression[i] = i < gPng.Compression.size() ? gPng.Compression[i] : 0;
  }
  return FLT_SUCCESS;
}

// ------------------------------------------------------------ the harness

struct Outcome {
  // 0 is not a success code here, so an Outcome that was never filled in cannot pass for a good
  // result.
  int32_t Result = 0;
  FileInfoRecord Info{};
  // The page number as it stands in the options after the query, which writes a clamped page back:
  // asking for page 5 of 3 leaves 3 here.
  int32_t OptionsPage = 0;
};

// Fills the record with a recognisable pattern first and then sets the fields the tests name.
// Fields outside the list, such as Flags and HostFields, keep the 0xA5 bytes, so Describe can
// build a second record and compare against it.
FileInfoRecord HostRecord() {
  FileInfoRecord r;
  std::memset(&r, 0xA5, sizeof(r));
  r.StructSize = FILE_INFO_SIZE;
  for (int32_t* field : {&r.Format, &r.Width, &r.Height, &r.BitsPerPixel, &r.ImageSize,
                         &r.ViewPerspective, &r.Order, &r.PageNumber, &r.TotalPages,
                         &r.XResolution, &r.YResolution})
    *field = kHost;
  // Cleared before the text goes in, so the four units of "host" are followed by zeros and
  // CompressionOf finds their end.
  std::memset(r.Compression, 0, sizeof(r.Compression));
  for (size_t i = 0; i < kHostText.size(); ++i) r.Compression[i] = kHostText[i];
  return r;
}

// Stops at 20 units even without a zero, because the field may be full to its last place.
std::u16string CompressionOf(const FileInfoRecord& r) {
  std::u16string text;
  for (int i = 0; i < 20 && r.Compression[i] != 0; ++i) text.push_back(r.Compression[i]);
  return text;
}

// Describes bytes as a host would: its own stream, a record holding host
// values, and the test's PNG decoder.
Outcome Describe(const std::vector<uint8_t>& bytes, int32_t page = 1,
                 PngInfoCallbackFn png = TestPngInfo, uint32_t optionFlags = 0) {
  Outcome out;
  imgcore::File file = MemoryFile(bytes);
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
  // Only an EXPECT is possible here: the ASSERT macros return without a value and so cannot be
  // used in a function that returns an Outcome.
  EXPECT_NE(stream, -1);
  out.Info = HostRecord();
  LoadOptions options{};
  options.PageNumber = page;
  options.Flags = optionFlags;
  InfoRequest request{};
  request.Stream = stream;
  request.FileInfo = &out.Info;
  request.Options = &options;
  request.PngInfoCallback = png;
  out.Result = fltInfo(&request);
  // Read back after the call because the options are an output as well as an input.
  out.OptionsPage = options.PageNumber;
  // The query leaves the host's stream open and never writes to the file.
  EXPECT_EQ(ImgGetLiveCounts().Streams, 1);
  // The order matters: the stream is the host's and counts as a live object, so it has to be
  // closed before NothingAlive can hold. What is still alive after that was left behind by the
  // query.
  CoreCloseStream(stream);
  EXPECT_EQ(file.Bytes(), bytes);
  EXPECT_TRUE(NothingAlive());
  // The record's host fields are untouched.
  FileInfoRecord host = HostRecord();
  // These checks run for failing queries as well, so a refused file must also leave the host's
  // part of the record, its size and its flags as they were.
  EXPECT_EQ(0, std::memcmp(out.Info.HostFields, host.HostFields, sizeof(host.HostFields)));
  EXPECT_EQ(out.Info.StructSize, FILE_INFO_SIZE);
  EXPECT_EQ(out.Info.Flags, host.Flags);
  return out;
}

// One row of the table: the file, the page asked for, and what the record
// must hold afterwards (kHost: left alone).
struct InfoCase {
  // The expected record starts out as "nothing written", and each setter adds the fields a file
  // should fill. A row that lists only Gives and Pages_ thus also asserts that format, size and
  // resolution kept their host values.
  std::string Name;
  std::vector<uint8_t> Bytes;
  int32_t Page = 1;
  int32_t Result = FLT_SUCCESS;
  int32_t Format = kHost, Width = kHost, Height = kHost, Bits = kHost, ImageSize = kHost;
  int32_t View = kHost, Order = kHost, XRes = kHost, YRes = kHost;
  int32_t PageNumber = kHost, Pages = kHost;
  int32_t OptionsPage = INT32_MIN;  // INT32_MIN: the page asked for
  std::u16string Compression = kHostText;
  uint32_t OptionFlags = 0;

  // The setters return a reference so that they can be chained on the temporary made by Case. The
  // finished row is copied into the list before that temporary ends.
  InfoCase& Asks(int32_t page) { Page = page; return *this; }
  InfoCase& With(uint32_t flags) { OptionFlags = flags; return *this; }
  InfoCase& Gives(int32_t result) { Result = result; return *this; }
  InfoCase& Fmt(int32_t format) { Format = format; return *this; }
  InfoCase& Size(int32_t w, int32_t h, int32_t bits) { Width = w; Height = h; Bits = bits; return *this; }
  // Groups the three fields that are filled together late in the query: image bytes, the corner
  // the rows start from, and the channel order. A refused file often has its sizes but not these.
  InfoCase& Image(int32_t bytes, int32_t view, int32_t order) {
    ImageSize = bytes; View = view; Order = order; return *this;
  }
  InfoCase& Dpi(int32_t x, int32_t y) { XRes = x; YRes = y; return *this; }
  // The underscore is needed because a method cannot share the name of the field Pages.
  InfoCase& Pages_(int32_t page, int32_t pages) { PageNumber = page; Pages = pages; return *this; }
  InfoCase& Leaves(int32_t optionsPage) { OptionsPage = optionsPage; return *this; }
  InfoCase& Named(std::u16string text) { Compression = std::move(text); return *this; }
};

InfoCase Case(std::string name, std::vector<uint8_t> bytes) {
  InfoCase c;
  c.Name = std::move(name);
  c.Bytes = std::move(bytes);
  return c;
}

// Compares the whole record whatever the result, since how far a failing query got is part of what
// is being tested. The decoder plan is renewed for each row, so PNG rows can count on 32 bits, 72
// x 96 and the name "PNG".
void CheckCase(const InfoCase& c) {
  SCOPED_TRACE(c.Name);
  gPng = PngDecoderPlan();
  Outcome out = Describe(c.Bytes, c.Page, TestPngInfo, c.OptionFlags);
  const FileInfoRecord& r = out.Info;
  EXPECT_EQ(out.Result, c.Result);
  EXPECT_EQ(r.Format, c.Format);
  EXPECT_EQ(r.Width, c.Width);
  EXPECT_EQ(r.Height, c.Height);
  EXPECT_EQ(r.BitsPerPixel, c.Bits);
  EXPECT_EQ(r.ImageSize, c.ImageSize);
  EXPECT_EQ(r.ViewPerspective, c.View);
  EXPECT_EQ(r.Order, c.Order);
  EXPECT_EQ(r.XResolution, c.XRes);
  EXPECT_EQ(r.YResolution, c.YRes);
  EXPECT_EQ(r.PageNumber, c.PageNumber);
  EXPECT_EQ(r.TotalPages, c.Pages);
  EXPECT_EQ(out.OptionsPage, c.OptionsPage == INT32_MIN ? c.Page : c.OptionsPage);
  EXPECT_TRUE(CompressionOf(r) == c.Compression) << "compression differs";
}

// Width and height are passed on with their sign, a negative height meaning top-down. Header size
// and compression are not checked either, which lets the tables ask for sizes such as 11 or
// 0xFFFFFFF0.
BmpBuilder Header(uint32_t size, int32_t width, int32_t height, uint32_t bits,
                  uint32_t compression = 0, int32_t xPels = 0, int32_t yPels = 0) {
  BmpBuilder h;
  h.HeaderSize = size;
  h.Width = width;
  h.Height = height;
  h.Bits = static_cast<uint16_t>(bits);
  h.Compression = compression;
  h.XPelsPerMeter = xPels;
  h.YPelsPerMeter = yPels;
  return h;
}

// The one 32-bit bitfields layout a host that does not ask can load.
BmpBuilder WithStoredFormMasks(BmpBuilder h) {
  h.MasksInside = {0xFF0000, 0xFF00, 0xFF};
  return h;
}

// ------------------------------------------------------------------ tables

TEST(InfoQuery, DescribesBitmaps) {
  // Image sizes are the padded row times the height: 100 pixels at 24 bits give 300 bytes, times
  // 50 is 15000, and 33 pixels at 1 bit need 8 bytes, times 3 is 24. In the successful rows the
  // order is 1 from 16 bits upward and 0 for palette depths.
  const int32_t T = VIEW_TOP_LEFT, B = VIEW_BOTTOM_LEFT;
  // Resolutions are pixels per metre times 0.0254, plus a half, cut toward zero: 2835 gives 72, 99
  // gives 3, and INT32_MIN gives -54546084. A stored 0 leaves the host's value alone under a
  // 40-byte header but is written as 0 under a 64-byte one. Refused rows list the fields filled
  // before the refusal.
  std::vector<InfoCase> cases = {
      Case("24-bit top-down", Bitmap(Header(40, 100, -50, 24)))
          .Fmt(FMT_BMP).Size(100, 50, 24).Image(15000, T, 1),
      Case("1-bit bottom-up, row padding", Bitmap(Header(40, 33, 3, 1)))
          .Fmt(FMT_BMP).Size(33, 3, 1).Image(24, B, 0),
      Case("RLE8 is named", Bitmap(Header(40, 10, 4, 8, 1)))
          .Fmt(FMT_BMP_RLE).Size(10, 4, 8).Image(48, B, 0).Named(u"Run Length"),
      Case("RLE4 is named", Bitmap(Header(40, 10, 4, 4, 2)))
          .Fmt(FMT_BMP_RLE).Size(10, 4, 4).Image(32, B, 0).Named(u"Run Length"),
      Case("bitfields keep the host's name", Bitmap(Header(40, 3, 2, 16, 3)))
          .Fmt(FMT_BMP).Size(3, 2, 16).Image(16, B, 1),
      Case("a compression nothing decodes is refused", Bitmap(Header(40, 3, 2, 24, 4)))
          .Gives(FLT_ERR_FORMAT).Fmt(FMT_BMP_RLE).Size(3, 2, 24),
      Case("masks on a 1-bit image are refused", Bitmap(Header(40, 3, 2, 1, 3)))
          .Gives(FLT_ERR_FORMAT).Fmt(FMT_BMP).Size(3, 2, 1),
      Case("any compression at 8 bits is run length", Bitmap(Header(40, 3, 2, 8, 7)))
          .Fmt(FMT_BMP_RLE).Size(3, 2, 8).Image(8, B, 0).Named(u"Run Length"),
      Case("resolution 99 and 0", Bitmap(Header(40, 1, 1, 8, 0, 99, 0)))
          .Fmt(FMT_BMP).Size(1, 1, 8).Image(4, B, 0).Dpi(3, kHost),
      Case("resolutions 2835 and 39", Bitmap(Header(40, 1, 1, 8, 0, 2835, 39)))
          .Fmt(FMT_BMP).Size(1, 1, 8).Image(4, B, 0).Dpi(72, 1),
      Case("resolutions at the ends of int32", Bitmap(Header(40, 1, 1, 8, 0, INT32_MAX, INT32_MIN)))
          .Fmt(FMT_BMP).Size(1, 1, 8).Image(4, B, 0).Dpi(54546085, -54546084),
      Case("OS/2 1.x: unsigned 16-bit sizes", Bitmap(Header(12, 65535, 2, 1)))
          .Fmt(FMT_OS2).Size(65535, 2, 1).Image(16384, B, 0),
      Case("OS/2 1.x with height 0xFFFF is bottom-up", Bitmap(Header(12, 1, 0xFFFF, 24)))
          .Fmt(FMT_OS2).Size(1, 65535, 24).Image(262140, B, 1),
      Case("OS/2 2.x, 64 bytes, resolutions 0 stored", Bitmap(Header(64, 5, -2, 8)))
          .Fmt(FMT_OS2_2).Size(5, 2, 8).Image(16, T, 0).Dpi(0, 0),
      Case("OS/2 2.x, 14 bytes: failure after the sizes", Bitmap(Header(14, 5, 2, 8)))
          .Gives(FLT_FAILURE).Fmt(FMT_OS2_2).Size(5, 2, kHost),
      Case("OS/2 2.x, 15 bytes", Bitmap(Header(15, 5, 2, 8))).Gives(FLT_FAILURE)
          .Fmt(FMT_OS2_2).Size(5, 2, kHost),
      Case("OS/2 2.x, 16 bytes: no compression, no resolution",
           Bitmap(Header(16, 5, 2, 8, 1, 2835, 2835)))
          .Fmt(FMT_OS2_2).Size(5, 2, 8).Image(16, B, 0),
      Case("OS/2 2.x, 20 bytes: compression, no resolution",
           Bitmap(Header(20, 5, 2, 8, 1, 2835, 2835)))
          .Fmt(FMT_OS2_2).Size(5, 2, 8).Image(16, B, 0).Named(u"Run Length"),
      Case("OS/2 2.x, 32 bytes: resolutions", Bitmap(Header(32, 5, 2, 8, 0, 2835, 3780)))
          .Fmt(FMT_OS2_2).Size(5, 2, 8).Image(16, B, 0).Dpi(72, 96),
      Case("108-byte header is OS/2 2.x",
           Bitmap(WithStoredFormMasks(Header(108, 2, 2, 32, 3, 3780, 3780))))
          .Fmt(FMT_OS2_2).Size(2, 2, 32).Image(16, B, 1).Dpi(96, 96),
      Case("header size 66", Bitmap(Header(66, 2, 2, 4))).Fmt(FMT_OS2_2).Size(2, 2, 4).Image(8, B, 0).Dpi(0, 0),
      Case("header size 0xFFFFFFF0", Bitmap(Header(0xFFFFFFF0u, 2, 2, 4)))
          .Fmt(FMT_OS2_2).Size(2, 2, 4).Image(8, B, 0).Dpi(0, 0),
      Case("bitmap array", BitmapArray(Header(40, 7, 3, 8, 0, 3780, 2835)))
          .Fmt(FMT_BMP).Size(7, 3, 8).Image(24, B, 0).Dpi(96, 72),
      Case("bitmap array with a 64-byte header", BitmapArray(Header(64, 7, 3, 8, 1, 3780, 2835)))
          .Fmt(FMT_OS2_2).Size(7, 3, 8).Image(24, B, 0).Dpi(96, 72).Named(u"Run Length"),
      Case("bitmap array without BM", BitmapArray(Header(40, 7, 3, 8), "XY")).Gives(FLT_ERR_FORMAT),
      Case("bit count 2: the sizes stay", Bitmap(Header(40, 4, -4, 2)))
          .Gives(FLT_ERR_FORMAT).Fmt(FMT_BMP).Size(4, -4, 2),
      Case("bit count 0", Bitmap(Header(40, 4, 4, 0))).Gives(FLT_ERR_FORMAT).Fmt(FMT_BMP).Size(4, 4, 0),
      Case("bit count 0xFFFF", Bitmap(Header(64, 4, 4, 0xFFFF)))
          .Gives(FLT_ERR_FORMAT).Fmt(FMT_OS2_2).Size(4, 4, 0xFFFF).Dpi(0, 0),
      Case("header size 11", Bitmap(Header(11, 4, 4, 8))).Gives(FLT_ERR_FORMAT),
      Case("header size 0", Bitmap(Header(0, 4, 4, 8))).Gives(FLT_ERR_FORMAT),
      Case("neither icon nor bitmap", {'X', 'Y', 1, 2, 3}).Gives(FLT_ERR_FORMAT),
      Case("empty file", {}).Gives(FLT_ERR_READ),
      Case("10 bytes of BM", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}).Gives(FLT_ERR_FORMAT),
      // Truncation: only the headers are read.
      Case("cut at 2", Cut(Bitmap(Header(40, 4, 4, 8)), 2)).Gives(FLT_ERR_FORMAT),
      Case("cut at 13", Cut(Bitmap(Header(40, 4, 4, 8)), 13)).Gives(FLT_ERR_FORMAT),
      Case("cut at 53, headers whole", Cut(Bitmap(Header(40, 4, 4, 8, 0, 2835, 2835)), 53))
          .Fmt(FMT_BMP).Size(4, 4, 8).Image(16, B, 0).Dpi(72, 72),
      Case("cut at 20: header size read as far as it goes", Cut(Bitmap(Header(40, 4, 4, 8)), 20))
          .Fmt(FMT_BMP).Size(4, 0, 0).Gives(FLT_ERR_FORMAT),
      // Sizes that do not fit the record.
      Case("height INT32_MIN cannot be negated", Bitmap(Header(40, 4, INT32_MIN, 8)))
          .Gives(FLT_ERR_FORMAT).Fmt(FMT_BMP).Size(4, INT32_MIN, 8),
      Case("image size beyond int32", Bitmap(Header(40, 65536, -65536, 32)))
          .Gives(FLT_ERR_FORMAT).Fmt(FMT_BMP).Size(65536, 65536, 32).Image(kHost, T, 1),
      Case("32768 x 32769 x 32 bits", Bitmap(Header(40, 32768, 32769, 32)))
          .Gives(FLT_ERR_FORMAT).Fmt(FMT_BMP).Size(32768, 32769, 32).Image(kHost, B, 1),
      Case("largest image size that fits", Bitmap(Header(40, 16384, 32767, 32)))
          .Fmt(FMT_BMP).Size(16384, 32767, 32).Image(2147418112, B, 1),
      Case("negative width", Bitmap(Header(40, -5, 2, 8)))
          .Gives(FLT_ERR_FORMAT).Fmt(FMT_BMP).Size(-5, 2, 8).Image(kHost, B, 0),
      Case("widest 1-bit row", Bitmap(Header(40, INT32_MAX, 1, 1)))
          .Fmt(FMT_BMP).Size(INT32_MAX, 1, 1).Image(268435456, B, 0),
  };
  for (const InfoCase& c : cases) CheckCase(c);
}

TEST(InfoQuery, DescribesIconsAndCursors) {
  const int32_t T = VIEW_TOP_LEFT, B = VIEW_BOTTOM_LEFT;
  // Three pages that differ in size and depth, so the record shows which one was described: 128
  // image bytes for page 1, 1024 for page 2 and 9216 for page 3.
  auto threePages = Icon({ClassicPage(16, 16, 4), ClassicPage(32, 32, 8), ClassicPage(48, 48, 32)});
  // At 256 pixels the entry's width and height bytes are both 0. One such page makes the whole
  // icon ICO-PNG, even when a different page is described, but has no such effect in a cursor.
  PageSpec big = ClassicPage(256, 256, 32);
  // Only the horizontal resolution is stored, which shows that the two are handled separately:
  // 3780 becomes 96 and the vertical one keeps the host's value.
  PageSpec resolved = ClassicPage(16, 8, 1);
  resolved.XPels = 3780;
  // The entry's 0 would mean 256, but the image header says 48. The expected plain ICO shows that
  // the survey goes by the header and does not trust the entry byte alone.
  PageSpec wideEntryByteZero = ClassicPage(48, 48, 8);
  wideEntryByteZero.EntryWidth = 0;
  // A header longer than 40 bytes is accepted in a bitmap file but not inside an icon. The query
  // fails before the format is written, so only the page numbers are filled.
  PageSpec long108 = ClassicPage(32, 32, 8);
  long108.HeaderSize = 108;
  PageSpec bits3 = ClassicPage(32, 32, 3);
  // With no depth in the entry the decoder's 32 bits are used, giving 64 x 4 bytes a row and 12288
  // for 48 rows. Where the entry has a depth, as in the next spec with 8, a 20 x 10 page counts
  // only 200 bytes.
  PageSpec pngNoBits = PngPage(64, 48, 0);
  PageSpec pngVariant = PngPage(20, 10, 8);
  pngVariant.Png = FakePng(20, 10, 16, true);

  // Page numbers are clamped into 1 to the page count and written back to the options, which
  // Leaves checks. They are recorded before the entry is read, so even a directory cut off after
  // its header reports page 1 of 1. The survey of the other pages comes before the image size:
  // when it meets a cut page, the sizes are there but the image size is not.
  std::vector<InfoCase> cases = {
      Case("32 x 32 1-bit icon", Icon({ClassicPage(32, 32, 1)}))
          .Fmt(FMT_ICO).Size(32, 32, 1).Image(128, B, 0).Pages_(1, 1),
      Case("page 2 of 3", threePages).Asks(2)
          .Fmt(FMT_ICO).Size(32, 32, 8).Image(1024, B, 0).Pages_(2, 3),
      Case("page 5 of 3 is clamped to 3", threePages).Asks(5).Leaves(3)
          .Fmt(FMT_ICO).Size(48, 48, 32).Image(9216, B, 1).Pages_(3, 3),
      Case("page 0 becomes 1", threePages).Asks(0).Leaves(1)
          .Fmt(FMT_ICO).Size(16, 16, 4).Image(128, B, 0).Pages_(1, 3),
      Case("page -2 becomes 1", threePages).Asks(-2).Leaves(1)
          .Fmt(FMT_ICO).Size(16, 16, 4).Image(128, B, 0).Pages_(1, 3),
      Case("page INT32_MIN becomes 1", threePages).Asks(INT32_MIN).Leaves(1)
          .Fmt(FMT_ICO).Size(16, 16, 4).Image(128, B, 0).Pages_(1, 3),
      Case("page INT32_MAX becomes 3", threePages).Asks(INT32_MAX).Leaves(3)
          .Fmt(FMT_ICO).Size(48, 48, 32).Image(9216, B, 1).Pages_(3, 3),
      Case("icon resolution", Icon({resolved})).Fmt(FMT_ICO).Size(16, 8, 1).Image(32, B, 0)
          .Dpi(96, kHost).Pages_(1, 1),
      Case("128 x 128 alone is ICO", Icon({ClassicPage(128, 128, 8)}))
          .Fmt(FMT_ICO).Size(128, 128, 8).Image(16384, B, 0).Pages_(1, 1),
      Case("256 x 256 is ICO-PNG", Icon({big}))
          .Fmt(FMT_ICO_PNG).Size(256, 256, 32).Image(262144, B, 1).Pages_(1, 1),
      Case("another page 256 wide makes ICO-PNG", Icon({ClassicPage(32, 32, 8), big}))
          .Fmt(FMT_ICO_PNG).Size(32, 32, 8).Image(1024, B, 0).Pages_(1, 2),
      Case("entry width byte 0 but 48 wide stays ICO", Icon({ClassicPage(32, 32, 8), wideEntryByteZero}))
          .Fmt(FMT_ICO).Size(32, 32, 8).Image(1024, B, 0).Pages_(1, 2),
      Case("another page PNG makes ICO-PNG", Icon({ClassicPage(32, 32, 8), PngPage(64, 64)}))
          .Fmt(FMT_ICO_PNG).Size(32, 32, 8).Image(1024, B, 0).Pages_(1, 2),
      Case("cursor is CUR whatever its size", Cursor({big}))
          .Fmt(FMT_CUR).Size(256, 256, 32).Image(262144, B, 1).Pages_(1, 1),
      Case("cursor does not survey its pages", Cursor({ClassicPage(32, 32, 1), PngPage(64, 64)}))
          .Fmt(FMT_CUR).Size(32, 32, 1).Image(128, B, 0).Pages_(1, 2),
      Case("PNG page of a cursor", Cursor({PngPage(64, 64)})).Gives(FLT_ERR_FORMAT).Pages_(1, 1),
      Case("108-byte icon image header", Icon({long108})).Gives(FLT_FAILURE).Pages_(1, 1),
      Case("bit count 3 inside the image", Icon({bits3}))
          .Gives(FLT_ERR_FORMAT).Fmt(FMT_ICO).Size(32, 32, 3).Pages_(1, 1),
      // PNG pages, described by the host's decoder.
      Case("PNG page", Icon({ClassicPage(16, 16, 8), PngPage(64, 48, 32)})).Asks(2)
          .Fmt(FMT_ICO_PNG).Size(64, 48, 32).Image(12288, T, 1).Dpi(72, 96).Pages_(2, 2).Named(u"PNG"),
      Case("PNG page with bit count 0 takes the decoder's", Icon({pngNoBits}))
          .Fmt(FMT_ICO_PNG).Size(64, 48, 32).Image(12288, T, 1).Dpi(72, 96).Pages_(1, 1).Named(u"PNG"),
      Case("PNG signature variant", Icon({pngVariant}))
          .Fmt(FMT_ICO_PNG).Size(20, 10, 8).Image(200, T, 1).Dpi(72, 96).Pages_(1, 1).Named(u"PNG"),
      // Truncation of an icon file.
      Case("2 bytes of a directory", {0, 0}).Gives(FLT_ERR_FORMAT),
      Case("directory with count 0", {0, 0, 1, 0, 0, 0}).Gives(FLT_ERR_FORMAT),
      Case("directory and no entry", {0, 0, 1, 0, 1, 0}).Gives(FLT_ERR_READ).Pages_(1, 1),
      Case("cut at 13, inside the entry", Cut(Icon({ClassicPage(32, 32, 8)}), 13))
          .Gives(FLT_ERR_READ).Pages_(1, 1),
      Case("cut at 53, inside the image header", Cut(Icon({ClassicPage(32, 32, 8)}), 53))
          .Gives(FLT_ERR_READ).Pages_(1, 1),
      // Page 1 spans 38..341; the survey finds page 2 cut after 4 bytes.
      Case("cut inside the survey's next page", Cut(Icon({ClassicPage(32, 32, 1), ClassicPage(32, 32, 1)}), 346))
          .Gives(FLT_ERR_READ).Fmt(FMT_ICO).Size(32, 32, 1).Pages_(1, 2),
  };
  for (const InfoCase& c : cases) CheckCase(c);
}

// PNG pages of cursor files, for a host that sets LOAD_CURSOR_PNG_PAGES:
// described as the cursor they are, at the decoder's depth, since the entry's
// bit count field holds the hotspot's row. Without the flag: refused.
TEST(InfoQuery, DescribesCursorPngPagesForAHostThatAsks) {
  const int32_t T = VIEW_TOP_LEFT, B = VIEW_BOTTOM_LEFT;
  const uint32_t asks = LOAD_CURSOR_PNG_PAGES;
  PageSpec hotspotRow = PngPage(48, 40, 7);  // hotspot y 7 where the depth would be
  // Page 1 is classic and page 2 is PNG, so one file shows that the flag changes only how the PNG
  // page is treated. The 9 in the second entry is a hotspot row and must not turn up as a depth.
  const std::vector<uint8_t> mixed = Cursor({ClassicPage(32, 32, 1), PngPage(64, 64, 9)});
  std::vector<InfoCase> cases = {
      Case("refused without the flag", Cursor({hotspotRow})).Gives(FLT_ERR_FORMAT).Pages_(1, 1),
      Case("refused with every other flag", Cursor({hotspotRow}))
          .With(LOAD_EXACT_PIXELS | LOAD_MORE_LAYOUTS | LOAD_TOLERATE_SHORT_READ)
          .Gives(FLT_ERR_FORMAT).Pages_(1, 1),
      Case("described with it", Cursor({hotspotRow})).With(asks)
          .Fmt(FMT_CUR).Size(48, 40, 32).Image(7680, T, 1).Dpi(72, 96).Pages_(1, 1).Named(u"PNG"),
      Case("beside the layouts asked", Cursor({hotspotRow})).With(asks | LOAD_EXACT_PIXELS | LOAD_MORE_LAYOUTS)
          .Fmt(FMT_CUR).Size(48, 40, 32).Image(7680, T, 1).Dpi(72, 96).Pages_(1, 1).Named(u"PNG"),
      Case("page 2 of a mixed cursor", mixed).Asks(2).With(asks)
          .Fmt(FMT_CUR).Size(64, 64, 32).Image(16384, T, 1).Dpi(72, 96).Pages_(2, 2).Named(u"PNG"),
      Case("its classic page as before", mixed).With(asks)
          .Fmt(FMT_CUR).Size(32, 32, 1).Image(128, B, 0).Pages_(1, 2),
      Case("an icon's PNG page keeps its entry's depth", Icon({PngPage(20, 10, 8)})).With(asks)
          .Fmt(FMT_ICO_PNG).Size(20, 10, 8).Image(200, T, 1).Dpi(72, 96).Pages_(1, 1).Named(u"PNG"),
  };
  for (const InfoCase& c : cases) CheckCase(c);
}

// Directories, headers and PNG pages that lie about what the file holds.
TEST(InfoQuery, RefusesLyingIconDirectories) {
  // The file is 2238 bytes long: 22 of header and entry and 2216 of image. An offset of 100000
  // therefore points well past its end, and reading the image header there must be reported as a
  // read error.
  PageSpec offsetBeyond = ClassicPage(32, 32, 8);
  offsetBeyond.EntryOffset = 100000;
  PageSpec offsetMax = ClassicPage(32, 32, 8);
  offsetMax.EntryOffset = 0xFFFFFFFF;
  // Both the entry and the PNG header exaggerate, but the stream is really 49 bytes. The entry's
  // claim alone has to stop the query, as the allocation check at the end of this test confirms.
  PageSpec pngBomb = PngPage(65535, 65535);
  pngBomb.EntryBytes = 0x7FFFFFF0;
  // The largest 32-bit size, which would turn into -1 in a signed 32-bit variable and slip past a
  // comparison made there.
  PageSpec pngHuge = PngPage(16, 16);
  pngHuge.EntryBytes = 0xFFFFFFFF;
  // The signature is still in the file at the entry's offset, so the page is recognised as PNG and
  // handed over with a length of 0. The refusal comes from the decoder, not from the query.
  PageSpec pngEmpty = PngPage(16, 16);
  pngEmpty.EntryBytes = 0;
  PageSpec pngOffsetPlusSize = PngPage(16, 16);  // offset + size wraps in 32 bits
  pngOffsetPlusSize.EntryBytes = 0xFFFFFFFF - 37;

  std::vector<InfoCase> cases = {
      Case("image offset beyond the file", Icon({offsetBeyond})).Gives(FLT_ERR_READ).Pages_(1, 1),
      Case("image offset 0xFFFFFFFF", Icon({offsetMax})).Gives(FLT_ERR_READ).Pages_(1, 1),
      Case("PNG page claiming 2 GiB", Icon({pngBomb})).Gives(FLT_ERR_READ).Pages_(1, 1),
      Case("PNG page claiming 4 GiB", Icon({pngHuge})).Gives(FLT_ERR_READ).Pages_(1, 1),
      Case("PNG page whose offset plus size wraps", Icon({pngOffsetPlusSize})).Gives(FLT_ERR_READ).Pages_(1, 1),
      Case("PNG page of 0 bytes goes to the decoder", Icon({pngEmpty})).Gives(FLT_ERR_FORMAT).Pages_(1, 1),
      Case("PNG page cut short", Cut(Icon({PngPage(16, 16)}), 22 + 30)).Gives(FLT_ERR_READ).Pages_(1, 1),
      Case("count 65535, one entry in the file", IconFile(1, {ClassicPage(32, 32, 8)}, 65535))
          .Gives(FLT_ERR_READ).Fmt(FMT_ICO).Size(32, 32, 8).Pages_(1, 65535),
      Case("count 65535, page 65535 beyond the file", IconFile(1, {ClassicPage(32, 32, 8)}, 65535))
          .Asks(70000).Leaves(65535).Gives(FLT_ERR_READ).Pages_(65535, 65535),
  };
  for (const InfoCase& c : cases) CheckCase(c);

  // A bomb never reaches the allocator nor the decoder.
  gPng = PngDecoderPlan();
  // Counts start at zero just before the run, so the check covers all of Describe, from opening
  // the stream to closing it. The claimed size has to be compared with the file before memory is
  // asked for.
  ImgResetCounts();
  Outcome out = Describe(Icon({pngBomb}));
  EXPECT_EQ(out.Result, FLT_ERR_READ);
  EXPECT_EQ(ImgCallCount(IMG_OP_ALLOC), 0);
  EXPECT_EQ(gPng.Calls, 0);
}

TEST(InfoQuery, SurveysEveryEntryOfAFullDirectory) {
  // 65535 entries that all point at one image: the survey visits each and ends.
  std::vector<uint8_t> image = IconImage(ClassicPage(16, 16, 1));
  // 65535 is the highest count the 16-bit header field can hold. The directory alone takes 6 + 16
  // x 65535 = 1048566 bytes, and the single image sits right behind it.
  ByteWriter w;
  w.U16(0).U16(1).U16(65535);
  uint32_t offset = 6 + 16 * 65535;
  for (int i = 0; i < 65535; ++i)
    w.U8(16).U8(16).U8(0).U8(0).U16(1).U16(1).U32(static_cast<uint32_t>(image.size())).U32(offset);
  w.Raw(image);
  // Asks for the last page, so the highest valid number must come back unclamped. None of the
  // entries leads to a PNG or a 256-pixel image, so the survey finds nothing that ends it early
  // and the format stays ICO.
  Outcome out = Describe(w.Bytes, 65535);
  EXPECT_EQ(out.Result, FLT_SUCCESS);
  EXPECT_EQ(out.Info.Format, FMT_ICO);
  EXPECT_EQ(out.Info.TotalPages, 65535);
  EXPECT_EQ(out.Info.PageNumber, 65535);
  EXPECT_EQ(out.Info.ImageSize, 64);
}

// ------------------------------------------------------------- PNG pages

TEST(InfoQuery, HandsThePngPageToTheDecoder) {
  // Padding of 100 makes this stream 133 bytes, a length no other page here has. As page 2 it lies
  // behind a 1384-byte image, at offset 1422, so the comparison fails if either the offset or the
  // length is taken wrongly.
  std::vector<uint8_t> png = FakePng(40, 30, 100);
  PageSpec page = PngPage(40, 30, 24);
  page.Png = png;
  std::vector<uint8_t> file = Icon({ClassicPage(16, 16, 8), page});
  gPng = PngDecoderPlan();
  Outcome out = Describe(file, 2);
  ASSERT_EQ(out.Result, FLT_SUCCESS);
  EXPECT_EQ(gPng.Calls, 1);
  EXPECT_EQ(gPng.SeenData, png);
  EXPECT_EQ(gPng.SeenSize, png.size());
  EXPECT_EQ(gPng.SeenInfoSize, FILE_INFO_SIZE);
  EXPECT_EQ(gPng.SeenArg5, 0);
  EXPECT_EQ(gPng.SeenArg6, 0);
  // A zeroed record but for its size.
  FileInfoRecord expected;
  // Cleared byte by byte because memcmp below also looks at whatever lies between the fields. The
  // filter must hand the decoder a fresh record, not the host's, whose 0xA5 pattern and -12345
  // values would show up here.
  std::memset(&expected, 0, sizeof(expected));
  expected.StructSize = FILE_INFO_SIZE;
  EXPECT_EQ(0, std::memcmp(&gPng.SeenRecord, &expected, sizeof(expected)));
  // The entry's bit count wins over the decoder's.
  EXPECT_EQ(out.Info.BitsPerPixel, 24);
  // 40 pixels at the entry's 24 bits make 120 bytes a row. With the decoder's 32 bits it would
  // have been 160, so this also proves that the size is computed after the depth is settled.
  EXPECT_EQ(out.Info.ImageSize, 120 * 30);
}

TEST(InfoQuery, PngDecoderResultsAndNames) {
  std::vector<uint8_t> file = Icon({PngPage(8, 8)});
  {
    SCOPED_TRACE("a failing decoder's result comes back, the record is left alone");
    gPng = PngDecoderPlan();
    gPng.Result = -4242;
    Outcome out = Describe(file);
    EXPECT_EQ(out.Result, -4242);
    EXPECT_EQ(out.Info.Format, kHost);
    EXPECT_EQ(out.Info.Width, kHost);
    EXPECT_TRUE(CompressionOf(out.Info) == kHostText);
  }
  {
    SCOPED_TRACE("a decoder result of 0 is a failure too");
    gPng = PngDecoderPlan();
    gPng.Result = 0;
    EXPECT_EQ(Describe(file).Result, 0);
  }
  {
    SCOPED_TRACE("a name of 19 units fits");
    gPng = PngDecoderPlan();
    // 19 letters and the terminator fill the 20 units exactly, the longest name that can be passed
    // on.
    gPng.Compression = u"ABCDEFGHIJKLMNOPQRS";
    Outcome out = Describe(file);
    EXPECT_EQ(out.Result, FLT_SUCCESS);
    EXPECT_TRUE(CompressionOf(out.Info) == u"ABCDEFGHIJKLMNOPQRS");
  }
  {
    SCOPED_TRACE("a name without a terminator leaves the field empty");
    gPng = PngDecoderPlan();
    gPng.FillAllUnits = true;
    Outcome out = Describe(file);
    EXPECT_EQ(out.Result, FLT_SUCCESS);
    EXPECT_TRUE(CompressionOf(out.Info).empty());
  }
  {
    SCOPED_TRACE("a decoder's size beyond int32 is refused");
    gPng = PngDecoderPlan();
    // 65536 pixels a row at 32 bits are 262144 bytes, and 65536 rows of them come to 2^34, far
    // beyond int32. The width is already in the record when the size is refused.
    Outcome out = Describe(Icon({PngPage(65536, 65536, 32)}));
    EXPECT_EQ(out.Result, FLT_ERR_FORMAT);
    EXPECT_EQ(out.Info.Width, 65536);
    EXPECT_EQ(out.Info.ImageSize, kHost);
  }
  {
    SCOPED_TRACE("no PNG decoder given");
    gPng = PngDecoderPlan();
    // The file itself is fine. The request is refused because a PNG page can only be described
    // through the callback, and none was supplied.
    Outcome out = Describe(file, 1, nullptr);
    EXPECT_EQ(out.Result, FLT_ERR_INVALID_PARAMETER);
  }
  {
    SCOPED_TRACE("a PNG page reaching exactly to the end of the file");
    gPng = PngDecoderPlan();
    std::vector<uint8_t> exact = Icon({PngPage(8, 8)});
    EXPECT_EQ(Describe(exact).Result, FLT_SUCCESS);
    // The PNG stream is the last thing in the file, so removing one byte makes the entry claim
    // exactly one more than is there. Together with the success just before, this pins the bound
    // to the byte.
    exact.pop_back();
    EXPECT_EQ(Describe(exact).Result, FLT_ERR_READ);
  }
}

// ------------------------------------------------------- fault injection

struct FaultTarget {
  const char* Name;
  std::vector<uint8_t> Bytes;
  int32_t Page;
  uint32_t OptionFlags = 0;
};

// The four targets take different routes through the query: a plain bitmap, an icon whose other
// pages are surveyed, a PNG page that needs memory and the decoder, and the same in a cursor by
// request. Each must succeed when no fault is set.
std::vector<FaultTarget> FaultTargets() {
  PageSpec entryWidthZero = ClassicPage(48, 48, 8);
  // This page looks 256 wide in its entry but is 48 in its header. It cannot settle the format, so
  // the survey has to read on to the PNG page behind it, which gives the fault loop more calls to
  // fail.
  entryWidthZero.EntryWidth = 0;
  return {
      {"bitmap", Bitmap(Header(40, 100, -50, 24, 0, 2835, 2835)), 1},
      {"icon, classic page surveyed up to the PNG page",
       Icon({ClassicPage(32, 32, 8), entryWidthZero, PngPage(64, 64)}), 1},
      {"icon, its PNG page", Icon({ClassicPage(32, 32, 8), PngPage(64, 64)}), 2},
      {"cursor, its PNG page, asked for", Cursor({ClassicPage(32, 32, 1), PngPage(64, 64)}), 2,
       LOAD_CURSOR_PNG_PAGES},
  };
}

// A bare version of Describe for runs in which a core call fails. It checks nothing itself,
// because an unopened stream is a legitimate outcome here, and it closes the stream whatever the
// query returned. When the open fails, the caller's record is not touched.
int32_t DescribeOnce(const std::vector<uint8_t>& bytes, int32_t page, FileInfoRecord* info,
                     uint32_t optionFlags = 0) {
  imgcore::File file = MemoryFile(bytes);
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
  if (stream == -1) return FLT_ERR_OPEN;
  *info = HostRecord();
  LoadOptions options{};
  options.PageNumber = page;
  options.Flags = optionFlags;
  InfoRequest request{};
  request.Stream = stream;
  request.FileInfo = info;
  request.Options = &options;
  request.PngInfoCallback = TestPngInfo;
  int32_t result = fltInfo(&request);
  CoreCloseStream(stream);
  return result;
}

TEST(InfoQuery, SurvivesEveryFailingCoreCall) {
  for (const FaultTarget& target : FaultTargets()) {
    SCOPED_TRACE(target.Name);
    // One plan serves the whole target. Its Result stays at success, so a failure seen below comes
    // from an injected fault and not from the decoder.
    gPng = PngDecoderPlan();
    FileInfoRecord clean;
    ASSERT_EQ(DescribeOnce(target.Bytes, target.Page, &clean, target.OptionFlags), FLT_SUCCESS);
    // The run is repeated with fresh counters to learn how many core calls one description makes.
    // Opening and closing the stream are inside DescribeOnce and so belong to the number.
    ImgResetCounts();
    DescribeOnce(target.Bytes, target.Page, &clean, target.OptionFlags);
    int64_t calls = ImgCallCount(IMG_OP_ANY);
    ASSERT_GT(calls, 2);

    FileInfoRecord info;
    // Repeats the description with call 1 failing, then call 2, and so on, until a run gets
    // through without meeting the fault.
    int runs = RunFaultLoop(
        [&] { return DescribeOnce(target.Bytes, target.Page, &info, target.OptionFlags); },
        [&](int32_t result, int64_t nth, bool faulted) {
          SCOPED_TRACE("failing call " + std::to_string(nth));
          if (!faulted) {
            EXPECT_EQ(result, FLT_SUCCESS);
            // The fault-free run must give the same bytes as the run made before the loop, so the
            // failures in between have left nothing behind that changes a later query.
            EXPECT_EQ(0, std::memcmp(&info, &clean, sizeof(info)));
          } else {
            // Every failed call is reported, never described as success.
            EXPECT_TRUE(result == FLT_ERR_READ || result == FLT_ERR_NO_MEMORY ||
                        result == FLT_ERR_OPEN)
                << result;
          }
        });
    // One run for each call that can fail, plus the last one without a fault: 10 calls would mean
    // 11 runs. A smaller number would mean that some call was never made to fail.
    EXPECT_EQ(runs, calls + 1);

    // Reads that come up one byte short: a documented result, nothing alive.
    RunFaultLoop([&] { return DescribeOnce(target.Bytes, target.Page, &info, target.OptionFlags); },
                 [&](int32_t result, int64_t, bool) {
                   // Success belongs in the list because the closing run of this loop has no
                   // fault, and this check does not tell the runs apart. Open and memory errors
                   // are left out, since only reads are disturbed here.
                   EXPECT_TRUE(result == FLT_SUCCESS || result == FLT_ERR_READ ||
                               result == FLT_ERR_FORMAT || result == FLT_FAILURE)
                       << result;
                 },
                 1, IMG_OP_READ);
  }
}

// ---------------------------------------------------------------- corpus

void ListFiles(const std::string& folder, std::vector<std::string>* files) {
  // Appends to the list, so the recursive calls for subfolders gather into the same vector. A
  // folder that cannot be opened adds nothing, which is how a missing corpus shows up as an empty
  // list.
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // A folder lists itself and its parent among its entries, and following either would make the
    // recursion run in circles.
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st;
    // An entry that cannot be examined is passed over instead of failing the test. stat follows
    // links, so a linked file or folder is treated as what it points to.
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ListFiles(path, files);
    else if (S_ISREG(st.st_mode))
      files->push_back(path);
  }
  closedir(dir);
}

TEST(InfoQuery, DescribesTheCorpusCleanly) {
  std::vector<std::string> files;
  ListFiles(CORPUS_DIR, &files);
  // Skips instead of failing, so the suite can run where the corpus was not installed. GTEST_SKIP
  // also leaves the test at this point, before the count at the end is checked.
  if (files.empty()) GTEST_SKIP() << "corpus folder " << CORPUS_DIR << " is absent";
  int described = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this line from being parsed as the
    // declaration of a function.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gPng = PngDecoderPlan();
    // Describe adds its own checks for each file: bytes unchanged, the host's stream still open,
    // nothing left alive and the host's fields intact.
    Outcome out = Describe(bytes);
    // Real files may be damaged or of another kind, so four results are allowed. A memory or
    // parameter error is not among them: a file's content must not lead to either.
    EXPECT_TRUE(out.Result == FLT_SUCCESS || out.Result == FLT_FAILURE ||
                out.Result == FLT_ERR_READ || out.Result == FLT_ERR_FORMAT)
        << out.Result;
    if (out.Result == FLT_SUCCESS) {
      ++described;
      // A top-down bitmap stores a negative height, which the query must have turned positive
      // before reporting success. Refused files are left out because they may keep the raw value.
      EXPECT_GE(out.Info.Height, 0);
      EXPECT_GE(out.Info.ImageSize, 0);
    }
  }
  // Without at least one success the checks inside the branch above would never have run, and a
  // corpus in which nothing is recognised would pass unnoticed.
  EXPECT_GT(described, 0);
}

}  // namespace
