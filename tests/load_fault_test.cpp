// Every core call of fltLoad fails in turn: no crash, a code or the
// documented result, and nothing left alive.
#include <gtest/gtest.h>

#include <algorithm>

#include "LoadFixtures.h"
#include "common/FormatMath.h"
#include "common/Load.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct FaultCase {
  const char* Name;
  Bytes File;
  int32_t Format;  // FileInfoRecord.Format
  int32_t Width, Height, Bits;
  uint32_t RawFlags;
  int32_t WindowTop = -1;  // from 0: a row window of WindowCount rows
  int32_t WindowCount = 0;
  bool Png = false;        // a PNG page, decoded by the fake below
  uint32_t OptionFlags = 0;  // LoadOptions.Flags
  int32_t Rows() const { return WindowTop >= 0 ? WindowCount : Height; }
};

// Decodes any PNG stream into a 4 x 3, 8-bit bitmap made by the core (so its
// calls take faults too).
int32_t FLT_CALL FakePngLoad(const uint8_t*, ImageDescriptor* image, int32_t, uint32_t, int32_t,
                             uint32_t, int32_t, FileInfoRecord*) {
  std::vector<uint8_t> palette(1024, 0x21);
  if (CoreCreateBitmap(image, IMAGE_DESCRIPTOR_SIZE, 1, 4, 3, 8, 0, palette.data(), VIEW_TOP_LEFT,
                       0, 0) != 1)
    return -99;
  for (int32_t r = 0; r < 3; ++r) {
    const uint8_t row[4] = {static_cast<uint8_t>(r), 1, 2, 3};
    if (CorePutRow(image, row, r, 4) != 1) {
      CoreFreeBitmap(image);
      return -98;
    }
  }
  image->ViewPerspective = VIEW_TOP_LEFT;
  return 1;
}

Bytes PngIcon(uint16_t type = 1) {
  ByteWriter w;
  w.U16(0).U16(type).U16(1).U8(4).U8(3).U8(0).U8(0).U16(1).U16(32).U32(40).U32(22);
  w.Raw({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}).Fill(32, 0x5A);
  return w.Bytes;
}

Bytes Pixels(size_t count) {
  Bytes b(count);
  for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  return b;
}

std::vector<FaultCase> Cases() {
  std::vector<FaultCase> cases;
  {
    BmpBuilder s;
    s.Width = 5;
    s.Height = 4;
    s.Bits = 24;
    s.Pixels = Pixels(16 * 4);
    cases.push_back({"uncompressed", BuildBmp(s), 0, 5, 4, 24, 0});
  }
  {
    BmpBuilder s;
    s.Width = 6;
    s.Height = 3;
    s.Bits = 8;
    s.Compression = 1;
    s.Palette = GrayPalette(256);
    s.Pixels = {3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 6, 9, 0, 1};
    cases.push_back({"rle8", BuildBmp(s), 0, 6, 3, 8, 0});
  }
  {
    BmpBuilder s;
    s.Width = 3;
    s.Height = 2;
    s.Bits = 16;
    s.Compression = 3;
    s.HeaderSize = 108;
    s.MasksInside = {0xF800, 0x7E0, 0x1F};
    s.Pixels = Pixels(16);
    cases.push_back({"bitfields", BuildBmp(s), 0, 3, 2, 16, 0});
  }
  {
    BmpBuilder s;
    s.Width = 3;
    s.Height = 2;
    s.Bits = 8;
    s.HeaderSize = 12;
    s.Palette = GrayPalette(256, 3);
    s.Pixels = Pixels(8);
    cases.push_back({"os2", BuildBmp(s), 0, 3, 2, 8, 0});
  }
  cases.push_back({"icon", BuildIcon(9, 3, 4, GrayPalette(16), Pixels(24), Pixels(12)), 0, 9, 3, 4, 0});
  cases.push_back({"raw", Pixels(40), FMT_RAW_BITFIELDS, 4, 5, 16, RAW_MASKS_GIVEN});
  {
    BmpBuilder s;
    s.Width = 6;
    s.Height = 3;
    s.Bits = 4;
    s.Compression = 2;
    s.Palette = GrayPalette(16);
    // A run, an absolute run padded to a word, a delta, the end of the bitmap.
    s.Pixels = {6, 0x12, 0, 0, 0, 6, 0x34, 0x56, 0x78, 0, 0, 0, 0, 2, 2, 0, 0, 1};
    cases.push_back({"rle4", BuildBmp(s), 0, 6, 3, 4, 0});
  }
  {
    BmpBuilder s;
    s.Width = 7;
    s.Height = 3;
    s.Bits = 4;
    s.HeaderSize = 64;  // OS/2 2.x
    s.Palette = GrayPalette(16);
    s.Pixels = Pixels(4 * 3);
    cases.push_back({"os2 2.x", BuildBmp(s), 0, 7, 3, 4, 0});
  }
  {
    BmpBuilder s;
    s.Width = 3;
    s.Height = 2;
    s.Bits = 8;
    s.Array = true;
    s.Palette = GrayPalette(256);
    s.Pixels = Pixels(8);
    cases.push_back({"bitmap array", BuildBmp(s), 0, 3, 2, 8, 0});
  }
  {
    BmpBuilder s;
    s.Width = 13;
    s.Height = 3;
    s.Bits = 1;
    s.Palette = GrayPalette(2);
    s.Pixels = Pixels(4 * 3);
    cases.push_back({"1-bit", BuildBmp(s), 0, 13, 3, 1, 0});
  }
  {
    BmpBuilder s;
    s.Width = 9;
    s.Height = 3;
    s.Bits = 4;
    s.Palette = GrayPalette(16);
    s.ColorsUsed = 5;
    s.Pixels = Pixels(8 * 3);
    cases.push_back({"4-bit", BuildBmp(s), 0, 9, 3, 4, 0});
  }
  {
    BmpBuilder s;
    s.Width = 3;
    s.Height = -2;  // top-down
    s.Bits = 32;
    s.Pixels = Pixels(12 * 2);
    cases.push_back({"32-bit", BuildBmp(s), 0, 3, 2, 32, 0});
  }
  {
    BmpBuilder s;
    s.Width = 5;
    s.Height = 6;
    s.Bits = 24;
    s.Pixels = Pixels(16 * 6);
    FaultCase window{"row window", BuildBmp(s), 0, 5, 6, 24, 0};
    window.WindowTop = 2;
    window.WindowCount = 3;
    cases.push_back(window);
  }
  {
    FaultCase png{"png page", PngIcon(), 0, 4, 3, 8, 0};
    png.Png = true;
    cases.push_back(png);
  }
  {
    FaultCase png{"cursor's png page, asked for", PngIcon(2), 0, 4, 3, 8, 0};
    png.Png = true;
    png.OptionFlags = LOAD_CURSOR_PNG_PAGES;
    cases.push_back(png);
  }
  // The layouts read for a host that asks.
  const uint32_t both = LOAD_EXACT_PIXELS | LOAD_MORE_LAYOUTS;
  {
    BmpBuilder s;
    s.Width = 3;
    s.Height = 2;
    s.Bits = 32;
    s.Compression = 3;
    s.HeaderSize = 124;
    s.MasksInside = {0xFF000000, 0xFF0000, 0xFF00, 0xFF};
    s.Pixels = Pixels(24);
    FaultCase exact{"exact bitfields", BuildBmp(s), 0, 3, 2, 32, 0};
    exact.OptionFlags = both;
    cases.push_back(exact);
  }
  {
    BmpBuilder s;
    s.Width = 3;
    s.Height = 2;
    s.Bits = 2;
    s.Palette = GrayPalette(4);
    s.Pixels = Pixels(8);
    FaultCase twoBit{"2-bit", BuildBmp(s), 0, 3, 2, 4, 0};
    twoBit.OptionFlags = both;
    cases.push_back(twoBit);
  }
  {
    BmpBuilder s;
    s.Width = 3;
    s.Height = 2;
    s.Bits = 24;
    s.Compression = 4;
    s.HeaderSize = 64;
    s.Pixels = {2, 1, 2, 3, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0, 2, 1, 0, 1, 9, 9, 9, 0, 1};
    FaultCase rle24{"rle24", BuildBmp(s), 0, 3, 2, 24, 0};
    rle24.OptionFlags = both;
    cases.push_back(rle24);
  }
  {
    BmpBuilder s;
    s.Width = 3;
    s.Height = 2;
    s.Bits = 16;
    s.Compression = 3;
    s.MasksAfter = ByteWriter().U32(0xF800).U32(0x7E0).U32(0x1F).Bytes;
    s.Pixels = Pixels(16);
    ByteWriter dib;
    dib.Raw(BuildInfoHeader(s)).Raw(s.MasksAfter).Raw(s.Pixels);
    FaultCase packed{"packed DIB", dib.Bytes, FMT_DIB, 3, 2, 32, 0};
    packed.OptionFlags = both;
    cases.push_back(packed);
  }
  {
    BmpBuilder s;
    s.Width = 4;
    s.Height = 3;
    s.Bits = 0;
    s.Compression = 5;
    s.HeaderSize = 124;
    s.Pixels = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4};
    FaultCase png{"PNG inside a bitmap", BuildBmp(s), 0, 4, 3, 8, 0};
    png.Png = true;
    png.OptionFlags = both;
    cases.push_back(png);
  }
  {
    // The mask ends after its first row.
    FaultCase icon{"icon with a short mask",
                   BuildIcon(9, 3, 4, GrayPalette(16), Pixels(24), Pixels(4)), 0, 9, 3, 4, 0};
    icon.OptionFlags = both;
    cases.push_back(icon);
  }
  return cases;
}

int32_t LoadOnce(const FaultCase& c, Load* load, bool* delivered) {
  load->Setup->Info.Format = c.Format;
  load->Request().RawFlags = c.RawFlags;
  load->Request().BitfieldMasks[0] = 0xF800;
  load->Request().BitfieldMasks[1] = 0x7E0;
  load->Request().BitfieldMasks[2] = 0x1F;
  load->Request().ReadBufferSize = 7;  // many fills, so many reads to fail
  if (c.WindowTop >= 0) {
    load->Request().UseRowWindow = 1;
    load->Request().RowWindowTop = c.WindowTop;
    load->Request().RowWindowCount = c.WindowCount;
  }
  if (c.Png) load->Request().PngLoadCallback = FakePngLoad;
  load->Setup->Options.Flags = c.OptionFlags;
  int32_t result = load->Run();
  *delivered = static_cast<int32_t>(load->Delivered().size()) == c.Rows();
  load->Release();
  return result;
}

int32_t LoadOnce(const FaultCase& c, bool* delivered) {
  Load load(c.File, c.Width, c.Height, c.Bits, 4);
  return LoadOnce(c, &load, delivered);
}

TEST(LoadFault, EveryCoreCallFailsInTurn) {
  for (const FaultCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    bool delivered = false;
    ASSERT_EQ(LoadOnce(c, &delivered), FLT_SUCCESS);
    ASSERT_TRUE(delivered);
    for (int32_t shortBy : {-1, 1}) {
      SCOPED_TRACE(shortBy);
      int faults = 0;
      int runs = RunFaultLoop(
          [&] { return LoadOnce(c, &delivered); },
          [&](int32_t result, int64_t nth, bool faulted) {
            if (!faulted) {
              EXPECT_EQ(result, FLT_SUCCESS) << "run " << nth;
              return;
            }
            ++faults;
            // A fault is a code, or a success with every row delivered
            // (an RLE stream cut short, a palette the core could not keep).
            if (result == FLT_SUCCESS) EXPECT_TRUE(delivered) << "call " << nth;
            else EXPECT_TRUE(result == FLT_FAILURE || result < 0) << "call " << nth << ": " << result;
          },
          shortBy);
      EXPECT_GT(faults, 3);
      EXPECT_EQ(runs, faults + 1);
    }
  }
}

}  // namespace

// A seek that fails must never leave the load reading other bytes and
// calling that a success: each run either fails or delivers what a clean
// run delivers.
TEST(LoadFault, FailedSeeksNeverDeliverOtherBytes) {
  struct SeekCase {
    const char* Name;
    Bytes File;
    int32_t Format, Page, RawOffset;
  };
  // Two 1x1 24-bit icon pages told apart by their pixel; page 2 is loaded.
  ByteWriter icon;
  icon.U16(0).U16(1).U16(2);
  for (int p = 0; p < 2; ++p) icon.U8(1).U8(1).U8(0).U8(0).U16(1).U16(24).U32(48).U32(38 + 48 * p);
  for (int p = 0; p < 2; ++p) {
    icon.U32(40).I32(1).I32(2).U16(1).U16(24).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    icon.U8(0xA0 + p).U8(0xB0 + p).U8(0xC0 + p).U8(0).U32(0);
  }
  Bytes raw = Pixels(11);
  const std::vector<SeekCase> cases = {
      {"icon page 2", icon.Bytes, 0, 2, 0},
      {"raw data at an offset", raw, FMT_RAW, 1, 3},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto run = [&c](std::vector<DeliveredRow>* rows) {
      Load load(c.File, 1, 2, 24, 4);
      load.Setup->Info.Format = c.Format;
      load.Setup->Options.PageNumber = c.Page;
      load.Request().UseRawOffset = c.RawOffset != 0;
      load.Request().RawOffset = c.RawOffset;
      if (c.Format == 0) load.Image().Height = 1;
      int32_t result = load.Run();
      *rows = load.Delivered();
      load.Release();
      return result;
    };
    std::vector<DeliveredRow> clean, seen;
    ASSERT_EQ(run(&clean), FLT_SUCCESS);
    ASSERT_FALSE(clean.empty());
    int faults = 0;
    RunFaultLoop([&] { return run(&seen); },
                 [&](int32_t result, int64_t nth, bool faulted) {
                   if (!faulted) return;
                   ++faults;
                   if (result != FLT_SUCCESS) return;
                   ASSERT_EQ(seen.size(), clean.size()) << "seek " << nth;
                   for (size_t r = 0; r < clean.size(); ++r)
                     EXPECT_EQ(seen[r].Bytes, clean[r].Bytes) << "seek " << nth << " row " << r;
                 },
                 -1, IMG_OP_SEEK);
    EXPECT_GT(faults, 0);
  }
}
// Failures of one kind give that kind's code. A read that fails may pass
// for the end of the file only where a file cut short loads (the last row, an
// RLE stream), so every row is still delivered; a seek that fails may be
// passed over only when the load still delivers the rows a clean run does.
TEST(LoadFault, EachKindOfFailureGivesItsCode) {
  struct Kind {
    ImgOp Op;
    std::vector<int32_t> Codes;
    bool MaySucceed;
  } kinds[] = {
      {IMG_OP_OPEN, {FLT_ERR_OPEN}, false},
      {IMG_OP_ALLOC, {FLT_ERR_NO_MEMORY}, false},
      // Header reads that come up short: the data is no file of ours.
      {IMG_OP_READ, {FLT_ERR_FORMAT, FLT_ERR_READ}, true},
      {IMG_OP_SEEK, {FLT_ERR_FORMAT, FLT_ERR_SEEK, FLT_ERR_READ}, true},
      // The core's own 0, or the fake decoder's codes for its bitmap.
      {IMG_OP_BITMAP, {FLT_FAILURE, FLT_ERR_READ, -98, -99}, false},
  };
  for (const FaultCase& c : Cases()) {
    auto run = [&](std::vector<DeliveredRow>* rows) {
      bool delivered;
      Load load(c.File, c.Width, c.Height, c.Bits,
                static_cast<uint32_t>(RowBytes(c.Width, c.Bits)));
      const int32_t result = LoadOnce(c, &load, &delivered);
      *rows = load.Delivered();
      return result;
    };
    std::vector<DeliveredRow> clean, seen;
    ASSERT_EQ(run(&clean), FLT_SUCCESS) << c.Name;
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(::testing::Message() << c.Name << ", op " << kind.Op);
      RunFaultLoop(
          [&] { return run(&seen); },
          [&](int32_t result, int64_t nth, bool faulted) {
            if (!faulted) return;
            SCOPED_TRACE(nth);
            if (result != FLT_SUCCESS) {
              EXPECT_NE(std::find(kind.Codes.begin(), kind.Codes.end(), result), kind.Codes.end())
                  << "result " << result;
              return;
            }
            ASSERT_TRUE(kind.MaySucceed);
            ASSERT_EQ(seen.size(), clean.size());
            if (kind.Op != IMG_OP_SEEK) return;
            for (size_t r = 0; r < clean.size(); ++r) EXPECT_EQ(seen[r].Bytes, clean[r].Bytes) << r;
          },
          -1, kind.Op);
    }
  }
}
