// PNG icon images: rows of a decoded page handed on with their flags, the
// host's records after a load, new PNG icon files and PNG pages appended to
// icon files, and the global block released on every path. The PNG callbacks
// are fakes: the filter never looks inside the stream.
#include <gtest/gtest.h>

#include <functional>

#include "IconFixtures.h"
#include "LoadFixtures.h"
#include "common/Icon.h"
#include "support/SaveHost.h"

namespace {

// --- LoadPngIconImage -------------------------------------------------------

struct FakeDecoder {
  int32_t Result = 1;
  int32_t Width = 4, Height = 3, Bits = 8, Colors = 4;
  // Seen by the callback.
  int32_t Calls = 0;
  uint32_t BitCount = 0, Size = 0;
  int32_t Arg5 = 0, Arg7 = 0, DescriptorSize = 0, FormatDuringCall = 0;
  uint32_t FlagsDuringCall = 0;
  std::vector<uint8_t> Png;
};
FakeDecoder gDecoder;

int32_t FLT_CALL FakePngLoad(const uint8_t* png, ImageDescriptor* image, int32_t descriptorSize,
                             uint32_t bitCount, int32_t arg5, uint32_t size, int32_t arg7,
                             FileInfoRecord* info) {
  FakeDecoder& d = gDecoder;
  ++d.Calls;
  d.Png.assign(png, png + size);
  d.BitCount = bitCount;
  d.Size = size;
  d.Arg5 = arg5;
  d.Arg7 = arg7;
  d.DescriptorSize = descriptorSize;
  d.FormatDuringCall = info->Format;
  d.FlagsDuringCall = info->Flags;
  if (d.Result != 1) return d.Result;
  std::vector<uint8_t> palette = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  palette.resize(1024, 0);
  if (CoreCreateBitmap(image, IMAGE_DESCRIPTOR_SIZE, 1, d.Width, d.Height, d.Bits, 0,
                       d.Bits <= 8 ? palette.data() : nullptr, VIEW_TOP_LEFT, 0, 0) != 1)
    return -99;
  for (int32_t r = 0; r < d.Height; ++r) {
    std::vector<uint8_t> row(static_cast<size_t>(image->BytesPerLine), static_cast<uint8_t>(0x40 + r));
    CorePutRow(image, row.data(), r, static_cast<uint32_t>(row.size()));
  }
  if (d.Bits <= 8) image->ColorCount = d.Colors;
  image->ViewPerspective = VIEW_TOP_LEFT;
  image->Order = 1;
  image->XResolution = 72;
  image->YResolution = 96;
  return 1;
}

// A one-page icon whose page is `png` at offset 22, with the entry's colour
// count and bit-count fields as given.
std::vector<uint8_t> PngIconFile(const std::vector<uint8_t>& png, uint8_t colors, uint16_t bitCount) {
  ByteWriter w;
  w.U16(0).U16(1).U16(1).U8(4).U8(3).U8(colors).U8(0).U16(1).U16(bitCount);
  w.U32(static_cast<uint32_t>(png.size())).U32(22).Raw(png);
  return w.Bytes;
}

std::vector<uint8_t> SomePng() {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (int i = 0; i < 40; ++i) png.push_back(static_cast<uint8_t>(i * 9));
  return png;
}

struct PngLoad {
  LoadSetup Setup;
  int32_t Result = 0;
  // Loads the entry of page 1 of bytes (entry taken from the file, or given).
  void Run(const std::vector<uint8_t>& bytes, int32_t targetHeight,
           const std::vector<uint8_t>* entry = nullptr, int32_t targetWidth = 4) {
    Setup.File = MemoryFile(bytes);
    Setup.Image = ImageDescriptor{};
    Setup.Image.Width = targetWidth;
    Setup.Image.Height = targetHeight;
    Setup.Image.BitsPerPixel = 8;
    Setup.Info.Format = FMT_ICO;
    if (Setup.Collector.RowBytes == 0) Setup.Collector.RowBytes = 4;
    Setup.Wire();
    Setup.Request.PngLoadCallback = FakePngLoad;
    std::vector<uint8_t> fromFile(bytes.begin() + 6, bytes.begin() + 22);
    CoreStream stream = CoreOpenStream(ImgHandle(&Setup.File), STREAM_READ, 256);
    Result = FLT_ERR_OPEN;
    if (stream == -1) return;
    Result = LoadPngIconImage(&Setup.Request, stream, (entry ? *entry : fromFile).data());
    CoreCloseStream(stream);
  }
  ~PngLoad() {
    if (Setup.Image.HostStorage != nullptr) CoreFreeBitmap(&Setup.Image);
  }
};

std::vector<uint32_t> Flags(const RowCollector& c) {
  std::vector<uint32_t> flags;
  for (const DeliveredRow& row : c.Rows) flags.push_back(row.Flags);
  return flags;
}

// A host bitmap wider than the decoded stream reads rows of its own length:
// the decoded bytes, then zeros, never bytes past the filter's row buffer.
TEST(PngIconLoad, RowsCoverAHostWiderThanTheStream) {
  gDecoder = FakeDecoder{};
  PngLoad load;
  load.Setup.Collector.RowBytes = 64;
  load.Run(PngIconFile(SomePng(), 4, 8), 3, nullptr, 64);
  ASSERT_EQ(load.Result, FLT_SUCCESS);
  const RowCollector& c = load.Setup.Collector;
  ASSERT_EQ(c.Rows.size(), 3u);
  for (int32_t r = 0; r < 3; ++r) {
    std::vector<uint8_t> want(64, 0);
    std::fill(want.begin(), want.begin() + 4, static_cast<uint8_t>(0x40 + r));
    EXPECT_EQ(c.Rows[r].Bytes, want) << r;
  }
}

TEST(PngIconLoad, HandsOnRowsAndFillsTheTarget) {
  gDecoder = FakeDecoder{};
  const std::vector<uint8_t> png = SomePng();
  PngLoad load;
  load.Run(PngIconFile(png, 4, 0x1234), 3);
  ASSERT_EQ(load.Result, FLT_SUCCESS);
  // What the host's decoder was given.
  EXPECT_EQ(gDecoder.Png, png);
  EXPECT_EQ(gDecoder.Size, png.size());
  EXPECT_EQ(gDecoder.BitCount, 0x1234u);  // the entry's field at offset 6, as it stands
  EXPECT_EQ(gDecoder.DescriptorSize, IMAGE_DESCRIPTOR_SIZE);
  EXPECT_EQ(gDecoder.Arg5, 1);
  EXPECT_EQ(gDecoder.Arg7, 0);
  EXPECT_EQ(gDecoder.FormatDuringCall, FMT_PNG);
  EXPECT_EQ(gDecoder.FlagsDuringCall, FILE_INFO_PNG_LOAD_FLAGS);
  EXPECT_EQ(load.Setup.Info.Format, FMT_ICO_PNG);
  EXPECT_EQ(load.Setup.Info.Flags, FILE_INFO_PNG_LOAD_FLAGS);
  // Rows in storage order, one call each.
  const RowCollector& c = load.Setup.Collector;
  ASSERT_EQ(c.Rows.size(), 3u);
  EXPECT_EQ(Flags(c), (std::vector<uint32_t>{EVERY_ROW | LINE_FIRST_ROW, EVERY_ROW, EVERY_ROW | LINE_LAST_ROW}));
  for (int32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(c.Rows[r].Index, r);
    EXPECT_EQ(c.Rows[r].Count, 1);
    EXPECT_EQ(c.Rows[r].Bytes, std::vector<uint8_t>(4, static_cast<uint8_t>(0x40 + r)));
  }
  const ImageDescriptor& target = load.Setup.Image;
  EXPECT_EQ(target.ColorCount, 4);
  ASSERT_NE(target.Palette, nullptr);
  EXPECT_EQ(target.Palette[4], 4);
  EXPECT_EQ(target.XResolution, 72);
  EXPECT_EQ(target.YResolution, 96);
  EXPECT_EQ(target.ViewPerspective, VIEW_TOP_LEFT);
  EXPECT_EQ(target.Order, 1);
  EXPECT_EQ(target.Width, 4);  // the host's choice stays
  EXPECT_EQ(target.BitsPerPixel, 8);
}

// A cursor's PNG page through fltLoad: a host that asks gets it as the query
// describes it (FMT_CUR, the decoder's depth rather than the hotspot's row);
// one that does not gets the load as it always was.
TEST(PngIconLoad, CursorPagesForAHostThatAsks) {
  const std::vector<uint8_t> png = SomePng();
  ByteWriter w;
  w.U16(0).U16(2).U16(1).U8(4).U8(3).U8(0).U8(0).U16(5).U16(2);  // hotspot 5,2
  w.U32(static_cast<uint32_t>(png.size())).U32(22).Raw(png);
  struct Case {
    const char* Name;
    uint32_t Flags;
    uint32_t BitCount;
    int32_t Format;
  } cases[] = {
      {"not asked", 0, 2, FMT_ICO_PNG},
      {"not asked, other layouts asked", LOAD_EXACT_PIXELS | LOAD_MORE_LAYOUTS, 2, FMT_ICO_PNG},
      {"asked", LOAD_CURSOR_PNG_PAGES, 0, FMT_CUR},
      {"asked with the layouts", LOAD_CURSOR_PNG_PAGES | LOAD_EXACT_PIXELS | LOAD_MORE_LAYOUTS, 0, FMT_CUR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    gDecoder = FakeDecoder{};
    {
      Load load(w.Bytes, 4, 3, 8, 4);
      load.Setup->Options.Flags = c.Flags;
      load.Request().PngLoadCallback = FakePngLoad;
      ASSERT_EQ(load.Run(), FLT_SUCCESS);
      EXPECT_EQ(gDecoder.Png, png);
      EXPECT_EQ(gDecoder.BitCount, c.BitCount);
      EXPECT_EQ(load.Setup->Info.Format, c.Format);
      ASSERT_EQ(load.Delivered().size(), 3u);
      EXPECT_EQ(load.Delivered()[2].Bytes, std::vector<uint8_t>(4, 0x42));
    }
    EXPECT_TRUE(NothingAlive());
  }
}

TEST(PngIconLoad, LastRowFlagsForTargetsOfOtherHeights) {
  struct Case { int32_t Decoded, Target; std::vector<uint32_t> Want; } cases[] = {
      {1, 1, {0x0F}},
      {4, 2, {0x07, 0x0B, 0x03, 0x0B}},  // the target's last row too, and on to the end
      {2, 5, {0x07, 0x0B}},
  };
  for (const Case& c : cases) {
    gDecoder = FakeDecoder{};
    gDecoder.Height = c.Decoded;
    PngLoad load;
    load.Run(PngIconFile(SomePng(), 4, 8), c.Target);
    ASSERT_EQ(load.Result, FLT_SUCCESS);
    EXPECT_EQ(Flags(load.Setup.Collector), c.Want) << c.Decoded << " rows, target " << c.Target;
  }
}

TEST(PngIconLoad, TrueColourTakesTheEntrysColourCountAndNoPalette) {
  gDecoder = FakeDecoder{};
  gDecoder.Bits = 32;
  PngLoad load;
  load.Run(PngIconFile(SomePng(), 0, 32), 3);
  ASSERT_EQ(load.Result, FLT_SUCCESS);
  EXPECT_EQ(load.Setup.Image.ColorCount, 0);
  EXPECT_EQ(load.Setup.Image.Palette, nullptr);
  EXPECT_EQ(load.Setup.Collector.Rows.size(), 3u);
}

TEST(PngIconLoad, FailuresReleaseEverything) {
  const std::vector<uint8_t> file = PngIconFile(SomePng(), 4, 8);
  auto entryWith = [&](uint32_t size, uint32_t offset) {
    std::vector<uint8_t> entry(file.begin() + 6, file.begin() + 22);
    for (int i = 0; i < 4; ++i) entry[8 + i] = static_cast<uint8_t>(size >> (8 * i));
    for (int i = 0; i < 4; ++i) entry[12 + i] = static_cast<uint8_t>(offset >> (8 * i));
    return entry;
  };
  struct Case {
    const char* Name;
    int32_t DecoderResult;
    int32_t StopAfterRows;
    std::vector<uint8_t> Entry;
    int32_t Want;
    int32_t WantFormat;
  } cases[] = {
      {"decoder fails with 0", 0, -1, {}, 0, FMT_ICO_PNG},
      {"decoder fails with -5", -5, -1, {}, -5, FMT_ICO_PNG},
      {"host stops after a row", 1, 1, {}, 7, FMT_ICO_PNG},
      {"size claims 4 GiB", 1, -1, entryWith(0xFFFFFFF0u, 22), FLT_ERR_READ, FMT_ICO},
      {"size one byte past the end", 1, -1, entryWith(49, 22), FLT_ERR_READ, FMT_ICO},
      {"offset past the end", 1, -1, entryWith(48, 0xFFFFFFFFu), FLT_ERR_READ, FMT_ICO},
      {"size below a signature", 1, -1, entryWith(4, 22), FLT_ERR_READ, FMT_ICO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    gDecoder = FakeDecoder{};
    gDecoder.Result = c.DecoderResult;
    {
      PngLoad load;
      load.Setup.Collector.StopAfter = c.StopAfterRows;
      load.Setup.Collector.StopResult = 7;
      ImgResetCounts();
      load.Run(file, 3, c.Entry.empty() ? nullptr : &c.Entry);
      EXPECT_EQ(load.Result, c.Want);
      EXPECT_EQ(load.Setup.Info.Format, c.WantFormat);
      if (c.Want == FLT_ERR_READ) {
        EXPECT_EQ(ImgCallCount(IMG_OP_ALLOC), 0);  // nothing sized by the claim
        EXPECT_EQ(gDecoder.Calls, 0);
      }
    }
    EXPECT_TRUE(NothingAlive());
  }
  // Every core call failing in turn.
  gDecoder = FakeDecoder{};
  const int runs = RunFaultLoop(
      [&] {
        PngLoad load;
        load.Run(file, 3);
        return load.Result;
      },
      [](int32_t result, int64_t nth, bool faulted) {
        if (!faulted) {
          EXPECT_EQ(result, FLT_SUCCESS) << nth;
        }
      });
  EXPECT_GE(runs, 8);
}

// A host that gives no PNG callback gets -13 from every entry point that
// meets a PNG page, as from the query, and no file is made or changed.
TEST(PngIconCallbacks, MissingCallbackIsAnInvalidRequest) {
  const std::vector<uint8_t> icon = PngIconFile(SomePng(), 0, 32);
  {
    PngLoad load;
    load.Setup.File = MemoryFile(icon);
    load.Setup.Image.Width = 4;
    load.Setup.Image.Height = 3;
    load.Setup.Image.BitsPerPixel = 32;
    load.Setup.Options.PageNumber = 1;
    load.Setup.Wire();
    load.Setup.Request.PngLoadCallback = nullptr;
    EXPECT_EQ(fltLoad(&load.Setup.Request), FLT_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(load.Setup.Collector.Rows.empty());
  }
  struct Case {
    const char* Name;
    std::vector<uint8_t> Before;  // empty: no file yet
    uint32_t OptionFlags;
    int32_t Page;
  } cases[] = {
      {"new file", {}, 0, 1},
      {"insert page", icon, SAVE_INSERT_PAGE, 1},
      {"replace page", icon, SAVE_REPLACE_PAGE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SaveHost host;
    host.DescribeSource(8, 8, 32);
    if (!c.Before.empty()) host.File = MemoryFile(c.Before);
    host.Prepare(FMT_ICO_PNG, 32);
    host.Options.Flags = c.OptionFlags;
    host.Options.PageNumber = c.Page;
    host.Request.PngSaveCallback = nullptr;
    EXPECT_EQ(fltSave(&host.Request), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(host.File.Exists(), !c.Before.empty());
    EXPECT_EQ(host.Output(), c.Before);
    EXPECT_EQ(host.ConvertCalls, 0);
  }
  EXPECT_TRUE(NothingAlive());
}

// --- SavePngIconFile and a PNG page appended to an icon file -------------

struct PngSave {
  ImageDescriptor Image{};
  SaveOptions Options{};
  SaveRequest Request{};
  imgcore::File File;
  PngSave(int32_t width, int32_t height, int32_t depth, std::vector<uint8_t> bytes = {}) {
    File = MemoryFile(bytes);
    Image.Width = width;
    Image.Height = height;
    Request.FileHandle = ImgHandle(&File);
    Request.Image = &Image;
    Request.BitsPerPixel = depth;
    Request.Format = FMT_ICO_PNG;
    Request.Options = &Options;
    Request.PngSaveCallback = FakePngSave;
  }
  // Appends the image as a new last page of the icon file, as fltSave does
  // for a page number past the file's pages.
  int32_t AppendPage() {
    Options.Flags = 0;
    Options.PageNumber = 1 + (File.Bytes().size() >= 6 ? ReadU16(File.Bytes(), 4) : 0);
    return SaveIconPage(&Request).Code;
  }
};

TEST(PngIconSave, NewFileIsHeaderEntryAndStream) {
  FakePng() = FakePngEncoder{};
  FakePng().Size = 321;
  PngSave save(48, 48, 32);
  ASSERT_EQ(SavePngIconFile(&save.Request), FLT_SUCCESS);
  EXPECT_TRUE(NothingAlive());
  const std::vector<uint8_t>& b = save.File.Bytes();
  ASSERT_EQ(b.size(), 22u + 321);
  EXPECT_TRUE(ValidIconFile(b, 1, 1));
  auto e = ParseEntries(b)[0];
  EXPECT_EQ(e.Offset, 22u);
  EXPECT_EQ(e.Size, 321u);
  EXPECT_EQ(PageData(b, e), FakePng().Bytes());
  EXPECT_EQ(FakePng().SeenFormat, FMT_PNG);
  EXPECT_EQ(FakePng().SeenDepth, 32);
}

TEST(PngIconSave, EntryBytesForSizesAndDepths) {
  struct Case { int32_t W, H, Depth; uint8_t Width, Height, Colors; uint16_t Bits; } cases[] = {
      {256, 256, 32, 0, 0, 0, 32}, {255, 16, 24, 255, 16, 0, 24}, {32, 32, 4, 32, 32, 16, 4},
      {16, 8, 1, 16, 8, 2, 1},     {64, 64, 8, 64, 64, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " at " << c.Depth);
    FakePng() = FakePngEncoder{};
    PngSave save(c.W, c.H, c.Depth);
    ASSERT_EQ(SavePngIconFile(&save.Request), FLT_SUCCESS);
    auto e = ParseEntries(save.File.Bytes())[0];
    EXPECT_EQ(e.Width, c.Width);
    EXPECT_EQ(e.Height, c.Height);
    EXPECT_EQ(e.Colors, c.Colors);
    EXPECT_EQ(e.Reserved, 0);
    EXPECT_EQ(e.Planes, 0);
    EXPECT_EQ(e.BitCount, c.Bits);
  }
}

TEST(PngIconSave, EncoderFailuresLeaveOnlyTheHeaderAndNoBlock) {
  const std::vector<uint8_t> header = {0, 0, 1, 0, 1, 0};
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE(variant);
    FakePng() = FakePngEncoder{};
    if (variant == 0) FakePng().Result = -42;
    if (variant == 1) FakePng().NullHandle = true;
    if (variant == 2) FakePng().Size = 0;
    if (variant == 3) FakePng().BlockSize = 10;
    PngSave save(16, 16, 32);
    EXPECT_EQ(SavePngIconFile(&save.Request), variant == 0 ? -42 : FLT_ERR_NO_MEMORY);
    EXPECT_EQ(save.File.Bytes(), header);
    EXPECT_TRUE(NothingAlive());
  }
}

// A 1000-byte one-page file: the directory grows by the new entry, the old
// page moves behind it unchanged, and the stream goes at the end.
TEST(PngIconSave, AppendedPageOnA1000ByteFile) {
  const std::vector<uint8_t> before = MakeIconFile({PatternPage(978, 1)});
  ASSERT_EQ(before.size(), 1000u);
  FakePng() = FakePngEncoder{};
  PngSave save(20, 30, 24, before);
  ASSERT_EQ(save.AppendPage(), FLT_SUCCESS);
  EXPECT_TRUE(NothingAlive());
  const std::vector<uint8_t>& b = save.File.Bytes();
  ASSERT_EQ(b.size(), 1000u + 16 + 100);
  ASSERT_TRUE(ValidIconFile(b, 2, 1));
  const std::vector<ParsedEntry> entries = ParseEntries(b);
  EXPECT_EQ(PageData(b, entries[0]), std::vector<uint8_t>(before.begin() + 22, before.end()));
  EXPECT_EQ(entries[1].Width, 20);
  EXPECT_EQ(entries[1].Height, 30);
  EXPECT_EQ(entries[1].BitCount, 24);
  EXPECT_EQ(entries[1].Size, 100u);
  EXPECT_EQ(entries[1].Offset, 1016u);
  EXPECT_EQ(PageData(b, entries[1]), FakePng().Bytes());

  // A failing encoder leaves the file alone and the stream closed.
  FakePng().Result = 0;
  PngSave failing(20, 30, 24, before);
  EXPECT_EQ(failing.AppendPage(), 0);
  EXPECT_EQ(failing.File.Bytes(), before);
  EXPECT_TRUE(NothingAlive());
}

// Every core call of both writers failing in turn: nothing stays alive
// (stream, global block, lock), and a run either writes the whole file or fails.
TEST(PngIconSave, EveryFaultReleasesTheBlock) {
  FakePng() = FakePngEncoder{};
  for (int32_t shortBy : {-1, 3}) {
    int runs = RunFaultLoop(
        [] {
          PngSave save(16, 16, 32);
          int32_t result = SavePngIconFile(&save.Request);
          if (result == FLT_SUCCESS) {
            EXPECT_EQ(save.File.Bytes().size(), 122u);
          }
          return result;
        },
        [](int32_t result, int64_t nth, bool faulted) {
          if (faulted) {
            EXPECT_NE(result, FLT_SUCCESS) << nth;
          }
        },
        shortBy);
    EXPECT_GE(runs, 4);
    runs = RunFaultLoop(
        [] {
          PngSave save(16, 16, 32, MakeIconFile({PatternPage(978, 1)}));
          return save.AppendPage();
        },
        [](int32_t result, int64_t nth, bool faulted) {
          if (faulted) {
            EXPECT_NE(result, FLT_SUCCESS) << nth;
          }
        },
        shortBy);
    EXPECT_GE(runs, 6);
  }
}

// The PNG stream is written last and may still wait in the core's buffer;
// a failure to put it on the file is a failed save, not one the close drops.
TEST(PngIconSave, FailedFinalCommitIsAWriteError) {
  FakePng() = FakePngEncoder{};
  FakePng().Size = 1500;
  const std::vector<uint8_t> before = MakeIconFile({PatternPage(978, 1)});
  struct Case {
    const char* Name;
    std::function<int32_t(PngSave&)> Run;
  } cases[] = {
      {"new file", [](PngSave& save) { return SavePngIconFile(&save.Request); }},
      {"appended page", [](PngSave& save) { return save.AppendPage(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      PngSave clean(16, 16, 32, before);
      ImgResetCounts();
      ASSERT_EQ(c.Run(clean), FLT_SUCCESS);
      const int64_t seeks = ImgCallCount(IMG_OP_SEEK);  // the commit is the last
      ASSERT_GE(seeks, 1);
      PngSave save(16, 16, 32, before);
      ImgSetFault(IMG_OP_SEEK, seeks, -1);
      EXPECT_EQ(c.Run(save), FLT_ERR_WRITE);
      EXPECT_TRUE(ImgFaultFired());
      ImgClearFault();
    }
    EXPECT_TRUE(NothingAlive());
  }
#ifndef _WIN32
  // A disk that is full: the whole small file waits in the buffer.
  if (FullDevicePath() != nullptr) {
    PngSave full(16, 16, 32);
    full.File = imgcore::File::Disk(FullDevicePath());
    EXPECT_EQ(SavePngIconFile(&full.Request), FLT_ERR_WRITE);
    EXPECT_TRUE(NothingAlive());
  }
#endif
}

}  // namespace
