// The four entry points called from many threads at once, as a host with a
// pool of workers calls them: queries and loads share files (in memory and
// on disk), saves, page edits and deletions each change a file of their own.
// Every outcome must be the one a single-threaded run gives, and nothing
// may race (this test runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "LoadFixtures.h"
#include "support/SaveHost.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What one call left for the host to see: its result and the bytes it
// produced (a description, the rows delivered, the file written).
struct Outcome {
  int32_t Result = 0;
  Bytes Data;
  // Both parts must match, so a call that returns the right code but different bytes still counts
  // as a mismatch.
  bool operator==(const Outcome& other) const {
    return Result == other.Result && Data == other.Data;
  }
};

// Adds the raw bytes to the end, so an outcome is one flat sequence in the order in which things
// happened.
void Append(Bytes* to, const void* bytes, size_t size) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  to->insert(to->end(), b, b + size);
}

std::string DiskPath(const std::string& name) { return ::testing::TempDir() + "entry_concurrency_" + name; }

// Replaces whatever the path held. The stream closes on return, so the file is complete before a
// caller opens it.
void PutDisk(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, so a missing result differs from an expected one
// instead of stopping the test.
Bytes ReadDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- queries and loads --------------------------------------------------------

int32_t FLT_CALL DescribePng(const uint8_t* png, FileInfoRecord* info, int32_t, uint32_t size,
                             int32_t, int32_t) {
  // Nothing is decoded: the description is worked out from the length and the last byte, so it
  // shows whether the right bytes arrived. For the 1032-byte stream that EncodePng makes of a 32 x
  // 32 picture, that is width 1032 and height 35.
  info->Width = static_cast<int32_t>(size);
  info->Height = png[size - 1];
  info->BitsPerPixel = 32;
  return FLT_SUCCESS;
}

// Keeps the whole record, so a difference in any of its fields shows up. LoadPage relies on the
// record being the only content of Data at this point.
Outcome Describe(imgcore::File* file, int32_t page) {
  Outcome out;
  FileInfoRecord info{};
  LoadOptions options{};
  options.PageNumber = page;
  out.Result = DescribeFile(*file, &info, &options, DescribePng);
  Append(&out.Data, &info, sizeof(info));
  return out;
}

int32_t FLT_CALL KeepRow(FileInfoRecord*, ImageDescriptor* image, uint8_t* row, uint32_t flags,
                         int32_t rowIndex, int32_t rowCount, FltHostValue data) {
  // The host value carries the address of the caller's own buffer, so threads running this
  // callback at once share nothing. Flags, index and count go in before the pixels, which makes
  // the order and grouping of the deliveries part of the outcome.
  Bytes* rows = reinterpret_cast<Bytes*>(data);
  Append(rows, &flags, sizeof(flags));
  Append(rows, &rowIndex, sizeof(rowIndex));
  Append(rows, &rowCount, sizeof(rowCount));
  Append(rows, row, StoredRowBytes(image->Width, image->BitsPerPixel));
  return FLT_SUCCESS;
}

// Queries first and sizes the image from the answer, as a host would. The outcome ends up holding
// the description, the delivered rows, the palette and any transparency rows, in that order.
Outcome LoadPage(imgcore::File* file, int32_t page) {
  Outcome out = Describe(file, page);
  // A failed query leaves no dimensions to load with, so its own outcome is returned.
  if (out.Result != FLT_SUCCESS) return out;
  FileInfoRecord info;
  std::memcpy(&info, out.Data.data(), sizeof(info));
  ImageDescriptor image{};
  image.Width = info.Width;
  image.Height = info.Height;
  image.BitsPerPixel = info.BitsPerPixel;
  image.Order = info.Order;
  LoadOptions options{};
  options.PageNumber = page;
  LoadRequest request{};
  request.FileHandle = ImgHandle(file);
  request.Image = &image;
  request.LineCallback = KeepRow;
  // KeepRow appends to out.Data during the load, behind the record that was copied out of it
  // above.
  request.LineCallbackData = reinterpret_cast<FltHostValue>(&out.Data);
  // A small buffer makes one load take several reads. 61 is no multiple of the 24-byte rows of the
  // shared bitmap, so its end need not fall on the end of a row.
  request.ReadBufferSize = 61;
  request.FileInfo = &info;
  request.Options = &options;
  out.Result = fltLoad(&request);
  if (image.Palette != nullptr) Append(&out.Data, image.Palette, 4 * static_cast<size_t>(image.ColorCount));
  for (int32_t r = 0; r < image.Height; ++r) {
    // Rows without a transparency plane give null and add nothing to the outcome.
    const uint8_t* plane = ImgTransparencyRow(&image, r);
    if (plane != nullptr) Append(&out.Data, plane, static_cast<size_t>(image.Width));
  }
  // Comes last, because the palette and the transparency rows are read through the image.
  CoreFreeBitmap(&image);
  return out;
}

// --- saves: a host whose callbacks keep their state in the host parameter -----

struct ThreadHost {
  // Each save has one of these on its own stack and passes its address as the first host
  // parameter, so the callbacks need no globals and no lock.
  ImageDescriptor Converted{};
  // The saver gets raw pointers into both buffers, so neither may be resized or destroyed before
  // fltSave returns.
  Bytes Row, PaletteBlock;
};

int32_t FLT_CALL Convert(ImageDescriptor* source, ImageDescriptor** converted, int32_t, uint32_t*,
                         uint8_t** rowBuffer, int32_t, FltHostValue hostParam1, FltHostValue,
                         uint8_t** paletteBlock) {
  ThreadHost* host = reinterpret_cast<ThreadHost*>(hostParam1);
  // The descriptor is copied whole, so the converted image has the same depth and row length as
  // the source.
  host->Converted = *source;
  // The filler marks bytes that no row was copied into; GetRows overwrites it for each row it
  // delivers.
  host->Row.assign(static_cast<size_t>(source->BytesPerLine), 0xCD);
  // Leaves room for 256 entries of 4 bytes behind the head. Entries beyond the source's colours
  // stay zero, as does the whole block when there is no palette.
  host->PaletteBlock.assign(PALETTE_BLOCK_HEAD + 1024, 0);
  if (source->Palette != nullptr)
    std::memcpy(host->PaletteBlock.data() + PALETTE_BLOCK_HEAD, source->Palette,
                4 * static_cast<size_t>(source->ColorCount));
  *converted = &host->Converted;
  *rowBuffer = host->Row.data();
  *paletteBlock = host->PaletteBlock.data();
  return 1;
}

int32_t FLT_CALL GetRows(ImageDescriptor* source, ImageDescriptor* converted, uint8_t* rowBuffer,
                         int32_t row, int32_t, uint32_t, FltHostValue, FltHostValue, uint8_t*) {
  // Copies one stored row. The converted descriptor is a copy of the source's, so this length fits
  // both the source row and the buffer that Convert sized.
  std::memcpy(rowBuffer, ImgBitmapRow(source, row), static_cast<size_t>(converted->BytesPerLine));
  return 1;
}

// Has nothing to free: the buffers belong to the ThreadHost and go with it when SaveInto returns.
int32_t FLT_CALL Release(ImageDescriptor*, ImageDescriptor**, uint32_t*, uint8_t**, uint8_t**) {
  return 1;
}

// A stand-in PNG stream that depends on the picture's size only.
int32_t FLT_CALL EncodePng(FltGlobalHandle* block, ImageDescriptor* image, int32_t, int32_t, int32_t,
                           uint32_t* size, int32_t) {
  // The signature and one byte per pixel: a 20 x 20 picture gives 408 bytes. The content follows
  // from the size alone, so repeated saves can be compared byte for byte.
  const uint32_t n = 8 + static_cast<uint32_t>(image->Width * image->Height);
  FltGlobalHandle handle = CoreGlobalAlloc(CORE_GMEM_MOVEABLE, n);
  if (handle == nullptr) return -1000;
  uint8_t* bytes = static_cast<uint8_t*>(CoreGlobalLock(handle));
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::memcpy(bytes, kSignature, 8);
  for (uint32_t i = 8; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 5);
  // The block is unlocked before its handle is passed on, and it is not freed here once the call
  // has succeeded.
  CoreGlobalUnlock(handle);
  *block = handle;
  *size = n;
  return 1;
}

// Everything that decides what a save writes. Two saves of the same job into equal files must
// therefore leave equal bytes.
struct SaveJob {
  int32_t Format, Depth, Width, Height;
  uint32_t OptionFlags;
  int32_t Page;
};

// Builds the source picture from the job alone, saves it into the file and frees it again. All
// working state is local, so any number of threads may call this at once, each with its own file.
int32_t SaveInto(imgcore::File* file, const SaveJob& job) {
  ImageDescriptor source{};
  PixelRows rows;
  for (int32_t y = 0; y < job.Height; ++y) rows.push_back(PatternRow(job.Width, job.Depth, 40 + y));
  // Depths up to 8 bits get a full palette, 16 colours at 4 bits for example. Deeper pictures get
  // an empty one, passed on as null.
  const Bytes palette = DistinctPalette(job.Depth <= 8 ? 1 << job.Depth : 0);
  if (CoreCreateBitmap(&source, IMAGE_DESCRIPTOR_SIZE, 1, job.Width, job.Height, job.Depth, 0,
                       palette.empty() ? nullptr : palette.data(), VIEW_TOP_LEFT, 0, 0) != 1)
    return -1000;
  for (int32_t y = 0; y < job.Height; ++y)
    CorePutRow(&source, rows[y].data(), y, static_cast<uint32_t>(rows[y].size()));
  // Must outlive the call to fltSave, which hands its address to the callbacks.
  ThreadHost host;
  SaveOptions options{};
  options.Flags = job.OptionFlags;
  options.PageNumber = job.Page;
  SaveRequest request{};
  request.FileHandle = ImgHandle(file);
  request.Image = &source;
  request.BitsPerPixel = job.Depth;
  request.Format = job.Format;
  request.HostParam1 = reinterpret_cast<FltHostValue>(&host);
  request.Options = &options;
  request.ConvertCallback = Convert;
  request.ReleaseCallback = Release;
  request.GetRowsCallback = GetRows;
  request.PngSaveCallback = EncodePng;
  // The result is kept so that the source bitmap is freed whether or not the save succeeds.
  const int32_t result = fltSave(&request);
  CoreFreeBitmap(&source);
  return result;
}

// A file of one caller's own, in memory or on disk, starting with `start`
// (empty: absent); the outcome holds what the call left in it.
Outcome ChangeOwnFile(bool onDisk, const std::string& name, const Bytes& start,
                      const std::function<int32_t(imgcore::File*)>& change) {
  Outcome out;
  if (onDisk) {
    const std::string path = DiskPath(name);
    // A file left by an interrupted run would break the cases that start from an absent file.
    remove(path.c_str());
    if (!start.empty()) PutDisk(path, start);
    imgcore::File file = imgcore::File::Disk(path);
    out.Result = change(&file);
    // The content is read back after a failed change too, so the outcome also shows what a failure
    // left behind.
    out.Data = ReadDisk(path);
    remove(path.c_str());
  } else {
    imgcore::File file = start.empty() ? imgcore::File::Absent() : imgcore::File::Memory(start);
    out.Result = change(&file);
    out.Data = file.Bytes();
  }
  return out;
}

// --- the jobs -------------------------------------------------------------------

struct Job {
  std::string Name;
  // Runs the call for one caller (its number names the files it owns).
  std::function<Outcome(int caller)> Run;
};

// Jobs keeps references into this object, so it must outlive them. Once the threads run, nothing
// assigns to its members, and the edits start from Icon rather than from the shared icon files.
struct SharedFiles {
  imgcore::File BitmapInMemory, RleInMemory, IconInMemory;
  imgcore::File BitmapOnDisk, IconOnDisk;
  Bytes Icon;
};

// Builds the icon by saving into an absent file and then inserting two pages. The page number -1
// is used for both, and the jobs later treat the PNG page as page 3. An empty result means that
// one of the saves failed.
Bytes ThreePageIcon() {
  imgcore::File file = imgcore::File::Absent();
  const SaveJob pages[] = {{FMT_ICO, 4, 16, 16, 0, 1},
                           {FMT_ICO, 8, 24, 12, SAVE_INSERT_PAGE, -1},
                           {FMT_ICO_PNG, 32, 32, 32, SAVE_INSERT_PAGE, -1}};
  for (const SaveJob& page : pages)
    if (SaveInto(&file, page) != FLT_SUCCESS) return {};
  return file.Bytes();
}

// Each job wraps one call with fixed inputs. Apart from the names of its files on disk, nothing
// about a job depends on the caller's number, so one expected outcome serves every thread.
std::vector<Job> Jobs(SharedFiles& shared) {
  std::vector<Job> jobs;
  // Shared files: many callers read each at once.
  jobs.push_back({"describe shared bitmap", [&](int) { return Describe(&shared.BitmapInMemory, 1); }});
  jobs.push_back({"load shared bitmap", [&](int) { return LoadPage(&shared.BitmapInMemory, 1); }});
  jobs.push_back({"load shared rle", [&](int) { return LoadPage(&shared.RleInMemory, 1); }});
  jobs.push_back({"load shared icon page 2", [&](int) { return LoadPage(&shared.IconInMemory, 2); }});
  jobs.push_back({"describe shared png page", [&](int) { return Describe(&shared.IconInMemory, 3); }});
  jobs.push_back({"load shared disk bitmap", [&](int) { return LoadPage(&shared.BitmapOnDisk, 1); }});
  jobs.push_back({"load shared disk icon page 1", [&](int) { return LoadPage(&shared.IconOnDisk, 1); }});
  // Files of each caller's own: saves, page edits and deletions.
  const SaveJob saves[] = {{FMT_BMP, 24, 13, 7, 0, 1},   {FMT_BMP_RLE, 4, 17, 6, 0, 1},
                           {FMT_OS2_2, 8, 9, 5, 0, 1},   {FMT_CUR, 1, 32, 32, 0, 1},
                           {FMT_ICO_PNG, 32, 20, 20, 0, 1}};
  const SaveJob edits[] = {{FMT_ICO, 4, 10, 10, SAVE_INSERT_PAGE, 1},
                           {FMT_ICO, 24, 8, 8, SAVE_REPLACE_PAGE, 2},
                           {FMT_ICO_PNG, 32, 12, 12, SAVE_INSERT_PAGE, -1}};
  for (bool onDisk : {false, true}) {
    const std::string where = onDisk ? " on disk" : " in memory";
    for (size_t i = 0; i < std::size(saves); ++i) {
      const SaveJob job = saves[i];
      // Captures by value, because the loop variables are gone by the time the job runs. The inner
      // lambda may use references, as it is called before this one returns.
      jobs.push_back({"save " + std::to_string(i) + where, [=](int caller) {
                        // The name joins the operation, its index and the caller, so no two
                        // threads ever work on the same path.
                        return ChangeOwnFile(onDisk, "save" + std::to_string(i) + "_" + std::to_string(caller), {},
                                             [&](imgcore::File* file) { return SaveInto(file, job); });
                      }});
    }
    for (size_t i = 0; i < std::size(edits); ++i) {
      const SaveJob job = edits[i];
      // Only the shared files are captured by reference; the edit starts from a copy of the icon
      // bytes in a file of its own.
      jobs.push_back({"edit " + std::to_string(i) + where, [=, &shared](int caller) {
                        return ChangeOwnFile(onDisk, "edit" + std::to_string(i) + "_" + std::to_string(caller),
                                             shared.Icon,
                                             [&](imgcore::File* file) { return SaveInto(file, job); });
                      }});
    }
    // The first and the last page: removing page 1 moves all the image data behind it, while page
    // 3 has none after it.
    for (int32_t page : {1, 3}) {
      jobs.push_back({"delete page " + std::to_string(page) + where, [=, &shared](int caller) {
                        return ChangeOwnFile(onDisk, "delete" + std::to_string(page) + "_" + std::to_string(caller),
                                             shared.Icon, [&](imgcore::File* file) {
                                               DeletePageRequest request{ImgHandle(file), page};
                                               return fltDeletePage(&request);
                                             });
                      }});
    }
  }
  return jobs;
}

TEST(EntryPointConcurrency, EveryEntryPointFromManyThreadsGivesTheSingleThreadedOutcome) {
  BmpBuilder bitmap;
  bitmap.Width = 21;
  bitmap.Height = 9;
  bitmap.Bits = 8;
  bitmap.Palette = GrayPalette(256);
  // 21 pixels of 8 bits are stored in rows of 24 bytes, padding included.
  for (int i = 0; i < 24 * 9; ++i) bitmap.Pixels.push_back(static_cast<uint8_t>(i * 7));
  BmpBuilder rle = bitmap;
  rle.Width = 6;
  rle.Height = 3;
  rle.Compression = 1;
  // Three 7s and the literals 1, 2, 3 with a pad byte fill the first row. After the end of line,
  // the delta moves 2 right and 1 up, which skips the second row and two pixels of the third. The
  // run of six 9s then has four columns left, and 0, 1 ends the bitmap.
  rle.Pixels = {3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 6, 9, 0, 1};
  SharedFiles shared;
  shared.Icon = ThreePageIcon();
  // Stops here if a page could not be saved, since the edits and deletions all start from this
  // icon.
  ASSERT_FALSE(shared.Icon.empty());
  shared.BitmapInMemory = imgcore::File::Memory(BuildBmp(bitmap));
  shared.RleInMemory = imgcore::File::Memory(BuildBmp(rle));
  shared.IconInMemory = imgcore::File::Memory(shared.Icon);
  PutDisk(DiskPath("shared.bmp"), BuildBmp(bitmap));
  PutDisk(DiskPath("shared.ico"), shared.Icon);
  shared.BitmapOnDisk = imgcore::File::Disk(DiskPath("shared.bmp"));
  shared.IconOnDisk = imgcore::File::Disk(DiskPath("shared.ico"));

  const std::vector<Job> jobs = Jobs(shared);
  // Filled completely before the first thread starts and only read afterwards, so the threads need
  // no lock for it.
  std::vector<Outcome> expected;
  for (const Job& job : jobs) {
    expected.push_back(job.Run(0));
    // A job that fails on its own proves nothing when it fails in a crowd.
    EXPECT_EQ(expected.back().Result, FLT_SUCCESS) << job.Name;
  }

  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  // One list per thread, so a mismatch can be noted without a lock.
  std::vector<std::vector<std::string>> mismatches(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Start together, so the calls overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        // There are 27 jobs. In the first round the eight threads begin at jobs 0, 5, 10, 15, 20,
        // 25, 3 and 8, and each later round starts one job further on.
        for (size_t k = 0; k < jobs.size(); ++k) {
          // Each thread walks the jobs from a place of its own.
          const size_t j = (k + static_cast<size_t>(t) * 5 + static_cast<size_t>(round)) % jobs.size();
          // Callers are numbered from 1 here, as the single-threaded pass used 0.
          if (!(jobs[j].Run(t + 1) == expected[j]))
            mismatches[t].push_back(jobs[j].Name + " in round " + std::to_string(round));
        }
      }
    });
  }
  // All threads must be done before their lists are read and the shared disk files removed.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (const std::string& m : mismatches[t]) ADD_FAILURE() << "thread " << t << ": " << m;
  remove(DiskPath("shared.bmp").c_str());
  remove(DiskPath("shared.ico").c_str());
  EXPECT_TRUE(NothingAlive());
}

}  // namespace
