// A Windows host's view of the module: bmpfilter.dll loaded with LoadLibrary,
// its entry points found by their plain names, and a file described, loaded,
// saved and edited through them. The records cross the boundary as a host
// compiled elsewhere lays them out (SaveRequest packed to 2 bytes).
#include <gtest/gtest.h>

#if defined(_WIN32)

#include <windows.h>

#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/SaveHost.h"
#include "support/TestHost.h"

namespace {

// The loaded module and its four entry points, all null until SetUpTestSuite fills them and null
// again after TearDownTestSuite.
struct FilterDll {
  HMODULE Module = nullptr;
  FltInfoFn Info = nullptr;
  FltLoadFn Load = nullptr;
  FltSaveFn Save = nullptr;
  FltDeletePageFn DeletePage = nullptr;
};

// One instance for the whole suite: the static set-up fills it, and the tests and the free helpers
// Describe and LoadRows call through it.
FilterDll& Dll() {
  static FilterDll dll;
  return dll;
}

// A name the module does not export gives null here; SetUp turns that into a failed assertion. Fn
// must match the real signature of the entry point, as the cast checks nothing.
template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class Win32HostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FilterDll& dll = Dll();
    dll.Module = LoadLibraryA(BMPFILTER_MODULE_PATH);
    // No assertion here: the module stays null and SetUp reports it for each test.
    if (dll.Module == nullptr) return;
    dll.Info = Resolve<FltInfoFn>(dll.Module, "fltInfo");
    dll.Load = Resolve<FltLoadFn>(dll.Module, "fltLoad");
    dll.Save = Resolve<FltSaveFn>(dll.Module, "fltSave");
    dll.DeletePage = Resolve<FltDeletePageFn>(dll.Module, "fltDeletePage");
  }
  static void TearDownTestSuite() {
    if (Dll().Module != nullptr) FreeLibrary(Dll().Module);
    // Drops the entry points together with the module, since they point into code that FreeLibrary
    // may have unmapped.
    Dll() = FilterDll{};
  }
  // A fatal failure in SetUp makes gtest skip the test body, so the tests can call the entry
  // points without checking them for null.
  void SetUp() override {
    ASSERT_NE(Dll().Module, nullptr) << "LoadLibraryA(" << BMPFILTER_MODULE_PATH
                                     << ") failed: " << GetLastError();
    ASSERT_TRUE(Dll().Info && Dll().Load && Dll().Save && Dll().DeletePage);
  }
  // Runs after the test body has returned, so the files, hosts and setups local to it are already
  // destroyed when the counts are read.
  void TearDown() override { EXPECT_TRUE(NothingAlive()); }
};

// A bottom-up 24-bit BMP whose pixel (x, y) of the picture (y from the top)
// is blue x, green y, red seed.
std::vector<uint8_t> Bmp24(int32_t width, int32_t height, uint8_t seed) {
  // Stored rows are padded to 4 bytes: 5 pixels take 15 bytes and are stored as 16, so a 5 x 3
  // picture has 48 bytes of pixels and the file 102.
  const uint32_t rowBytes = StoredRowBytes(width, 24);
  const uint32_t image = rowBytes * static_cast<uint32_t>(height);
  ByteWriter w;
  // The pixels start at 54, after the 14-byte file header and the 40-byte info header.
  w.Text("BM").U32(54 + image).U16(0).U16(0).U32(54);
  // 3779 pixels per metre is 96 per inch after rounding, the XResolution that DescribesAndLoadsBmp
  // expects.
  w.U32(40).I32(width).I32(height).U16(1).U16(24).U32(0).U32(image).U32(3779).U32(3779)
      .U32(0).U32(0);
  // A positive height means the bottom row is stored first, so y counts down while still naming
  // the picture's row from the top.
  for (int32_t y = height - 1; y >= 0; --y) {
    for (int32_t x = 0; x < width; ++x) w.U8(x).U8(y).U8(seed);
    w.Fill(rowBytes - 3 * static_cast<uint32_t>(width), 0);
  }
  return w.Bytes;
}

// The picture's rows, top row first, as 24-bit stored rows.
PixelRows Picture24(int32_t width, int32_t height, uint8_t seed) {
  PixelRows rows;
  for (int32_t y = 0; y < height; ++y) {
    // Zero-filled so that the padding equals the zeros Bmp24 writes, as the tests compare whole
    // stored rows.
    std::vector<uint8_t> row(StoredRowBytes(width, 24), 0);
    for (int32_t x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(x);
      row[3 * x + 1] = static_cast<uint8_t>(y);
      row[3 * x + 2] = seed;
    }
    rows.push_back(row);
  }
  return rows;
}

// An icon file of 1-bit classic pages, one square page per size.
std::vector<uint8_t> Icon1(const std::vector<int32_t>& sizes) {
  ByteWriter w;
  w.U16(0).U16(1).U16(static_cast<uint32_t>(sizes.size()));
  // Page data follows the 6-byte directory header and one 16-byte entry per page. For sizes 2, 3
  // and 5 the first page starts at 6 + 48 = 54.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(sizes.size());
  std::vector<uint32_t> lengths;
  for (int32_t size : sizes) {
    // A page is its 40-byte header, two 4-byte palette entries and two masks with equal row
    // lengths. Size 2 has 4-byte rows, so 48 + 2 * 4 * 2 = 64 bytes, and the next page starts at
    // 118.
    uint32_t length = 40 + 8 + 2 * StoredRowBytes(size, 1) * static_cast<uint32_t>(size);
    w.U8(size).U8(size).U8(2).U8(0).U16(1).U16(1).U32(length).U32(offset);
    offset += length;
    lengths.push_back(length);
  }
  for (int32_t size : sizes) {
    const uint32_t rowBytes = StoredRowBytes(size, 1);
    // The header's height covers both masks, the XOR rows and the AND rows, hence twice the page
    // size.
    w.U32(40).I32(size).I32(2 * size).U16(1).U16(1).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    w.U32(0x00000000).U32(0x00FFFFFF);
    for (int32_t y = 0; y < size; ++y) w.Fill(rowBytes, y % 2 ? 0xAA : 0x55);  // XOR
    w.Fill(rowBytes * static_cast<uint32_t>(size), 0);                          // AND: opaque
  }
  return w.Bytes;
}

// Does what DescribeFile does, but through the DLL's entry point. The result code is handed back
// only when asked for; a caller that leaves it out sees only the record.
FileInfoRecord Describe(imgcore::File& file, int32_t page = 1, int32_t* result = nullptr) {
  FileInfoRecord info{};
  LoadOptions options{};
  options.PageNumber = page;
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
  EXPECT_NE(stream, -1);
  InfoRequest request{};
  request.Stream = stream;
  request.FileInfo = &info;
  request.Options = &options;
  int32_t got = Dll().Info(&request);
  if (result != nullptr) *result = got;
  CoreCloseStream(stream);
  return info;
}

// Loads a file through the DLL into rows, in the order the file stores them.
std::vector<std::vector<uint8_t>> LoadRows(const std::vector<uint8_t>& bytes, int32_t* result) {
  LoadSetup setup;
  setup.File = MemoryFile(bytes);
  setup.Options.PageNumber = 1;
  setup.Info = Describe(setup.File);
  setup.Image.Width = setup.Info.Width;
  setup.Image.Height = setup.Info.Height;
  setup.Image.BitsPerPixel = setup.Info.BitsPerPixel;
  setup.Image.Order = setup.Info.Order;
  // CollectRows copies this many bytes of each row, so it has to be set before Load runs.
  setup.Collector.RowBytes = StoredRowBytes(setup.Info.Width, setup.Info.BitsPerPixel);
  // Stores the addresses of setup's own members in the request, so setup must stay where it is
  // until the load is done.
  setup.Wire();
  *result = Dll().Load(&setup.Request);
  std::vector<std::vector<uint8_t>> rows;
  for (const DeliveredRow& row : setup.Collector.Rows) rows.push_back(row.Bytes);
  // An icon's mask leaves the host's bitmap holding what the core made of it.
  CoreFreeBitmap(&setup.Image);
  return rows;
}

// "@4" is the suffix 32-bit Windows gives a stdcall function with 4 bytes of arguments; a host
// looks for the names without it.
TEST_F(Win32HostTest, EntryPointsHavePlainNamesAndRefuseNull) {
  HMODULE module = Dll().Module;
  for (const char* decorated : {"fltInfo@4", "fltLoad@4", "fltSave@4", "fltDeletePage@4"})
    EXPECT_EQ(GetProcAddress(module, decorated), nullptr) << decorated;
  EXPECT_EQ(Dll().Info(nullptr), FLT_ERR_INVALID_PARAMETER);
  EXPECT_EQ(Dll().Load(nullptr), FLT_ERR_INVALID_PARAMETER);
  EXPECT_EQ(Dll().Save(nullptr), FLT_ERR_INVALID_PARAMETER);
  EXPECT_EQ(Dll().DeletePage(nullptr), FLT_ERR_INVALID_PARAMETER);
}

TEST_F(Win32HostTest, DescribesAndLoadsBmp) {
  const std::vector<uint8_t> bytes = Bmp24(5, 3, 0x40);
  imgcore::File file = MemoryFile(bytes);
  int32_t result = 0;
  FileInfoRecord info = Describe(file, 1, &result);
  ASSERT_EQ(result, FLT_SUCCESS);
  EXPECT_EQ(info.Format, FMT_BMP);
  EXPECT_EQ(info.Width, 5);
  EXPECT_EQ(info.Height, 3);
  EXPECT_EQ(info.BitsPerPixel, 24);
  EXPECT_EQ(info.ViewPerspective, VIEW_BOTTOM_LEFT);
  EXPECT_EQ(info.XResolution, 96);

  std::vector<std::vector<uint8_t>> rows = LoadRows(bytes, &result);
  ASSERT_EQ(result, FLT_SUCCESS);
  PixelRows picture = Picture24(5, 3, 0x40);
  ASSERT_EQ(rows.size(), 3u);
  // Rows arrive in file order, bottom row first: delivered row 0 is picture row 2.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], picture[2 - i]) << "file row " << i;
}

// The source picture is top-left but the saved file is bottom-up, so the rows load back in
// reverse, row 0 matching picture row 3.
TEST_F(Win32HostTest, SavedBmpLoadsBack) {
  SaveHost host;
  ASSERT_TRUE(host.MakePicture(6, 4, 24, VIEW_TOP_LEFT, Picture24(6, 4, 0x11)));
  SaveRequest& request = host.Prepare(FMT_BMP, 24);
  ASSERT_EQ(Dll().Save(&request), FLT_SUCCESS);
  EXPECT_EQ(host.ReleaseCalls, 1);
  EXPECT_FALSE(host.BadArguments);
  host.FreeSource();

  int32_t result = 0;
  std::vector<std::vector<uint8_t>> rows = LoadRows(host.Output(), &result);
  ASSERT_EQ(result, FLT_SUCCESS);
  PixelRows picture = Picture24(6, 4, 0x11);
  ASSERT_EQ(rows.size(), 4u);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], picture[3 - i]) << "file row " << i;
}

// An icon save reads SaveRequest.Options, which lies off a 4-byte boundary;
// inserting a page edits the file in place.
TEST_F(Win32HostTest, SavesIconAndInsertsPage) {
  SaveHost first;
  ASSERT_TRUE(first.MakePicture(4, 4, 24, VIEW_TOP_LEFT, Picture24(4, 4, 0x22)));
  ASSERT_EQ(Dll().Save(&first.Prepare(FMT_ICO, 24)), FLT_SUCCESS);
  first.FreeSource();
  imgcore::File icon = MemoryFile(first.Output());
  FileInfoRecord info = Describe(icon);
  EXPECT_EQ(info.Format, FMT_ICO);
  EXPECT_EQ(info.TotalPages, 1);
  EXPECT_EQ(info.Width, 4);

  SaveHost second;
  ASSERT_TRUE(second.MakePicture(8, 8, 24, VIEW_TOP_LEFT, Picture24(8, 8, 0x33)));
  SaveRequest& request = second.Prepare(FMT_ICO, 24);
  // Replaced after Prepare, so the save starts from the one-page icon written above.
  second.File = MemoryFile(first.Output());
  second.Options.Flags = SAVE_INSERT_PAGE;
  second.Options.PageNumber = 1;
  ASSERT_EQ(Dll().Save(&request), FLT_SUCCESS);
  second.FreeSource();

  imgcore::File edited = MemoryFile(second.Output());
  // The inserted page takes number 1 and moves the 4 x 4 page to number 2.
  info = Describe(edited, 1);
  EXPECT_EQ(info.TotalPages, 2);
  EXPECT_EQ(info.Width, 8);
  EXPECT_EQ(Describe(edited, 2).Width, 4);
}

TEST_F(Win32HostTest, DeletesIconPage) {
  imgcore::File file = MemoryFile(Icon1({2, 3, 5}));
  ASSERT_EQ(Describe(file).TotalPages, 3);

  DeletePageRequest request{};
  request.FileHandle = ImgHandle(&file);
  // One past the last of three pages. The refused call is followed by a valid one on the same
  // file, which must still find its three pages.
  request.PageNumber = 4;
  EXPECT_EQ(Dll().DeletePage(&request), FLT_ERR_PAGE_RANGE);
  request.PageNumber = 2;
  ASSERT_EQ(Dll().DeletePage(&request), FLT_SUCCESS);

  FileInfoRecord info = Describe(file, 1);
  EXPECT_EQ(info.TotalPages, 2);
  EXPECT_EQ(info.Width, 2);
  // Deleting page 2 moves the 5 x 5 page up from 3 to 2.
  EXPECT_EQ(Describe(file, 2).Width, 5);
  int32_t result = 0;
  // Loads page 1 from the edited bytes, which shows that the directory still leads to readable
  // page data.
  LoadRows(file.Bytes(), &result);
  EXPECT_EQ(result, FLT_SUCCESS);
}

}  // namespace

#else

// Keeps the suite's name present on other platforms, as a skipped test.
TEST(Win32HostTest, WindowsOnly) { GTEST_SKIP() << "the Windows host test runs on the Windows builds"; }

#endif
