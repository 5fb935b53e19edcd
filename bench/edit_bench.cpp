// Page edits of a 200 MB icon: the filter's edit in place (what bmptool did
// before its edits were made atomic, and what a host calling the filter does)
// beside bmptool's atomic edit: a copy beside the icon under the folder's
// lock, the same edit on the copy, fsync of the copy and of the folder, and
// the rename over the icon. Inserting page 1 moves every byte of the file;
// deleting page 1 moves all but one page's.
#include <benchmark/benchmark.h>

#include "BenchPicture.h"
#include "tool/OutputFile.h"

using namespace bench;

namespace {

constexpr int32_t kPageSide = 255;   // the largest classic page a directory entry sizes
constexpr int32_t kPageCount = 750;  // 750 pages of 268,300 bytes: 201 MB

struct EditSetup {
  std::string Icon;      // the file each edit changes
  std::string Pristine;  // the icon as made, copied back before each edit
  SaveSource Page;       // the page an insert adds
  uint64_t IconBytes = 0;
};

EditSetup* gSetup = nullptr;

void PutU16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// An icon of kPageCount 32-bit classic pages, each its own shade.
std::vector<uint8_t> MakeIcon() {
  const uint32_t maskRow = (kPageSide + 31) / 32 * 4;
  const uint32_t image = 40 + kPageSide * kPageSide * 4 + maskRow * kPageSide;
  std::vector<uint8_t> out;
  out.reserve(6 + 16 * kPageCount + static_cast<size_t>(image) * kPageCount);
  PutU16(&out, 0);
  PutU16(&out, 1);
  PutU16(&out, kPageCount);
  for (int32_t i = 0; i < kPageCount; ++i) {
    out.push_back(static_cast<uint8_t>(kPageSide));
    out.push_back(static_cast<uint8_t>(kPageSide));
    out.push_back(0);
    out.push_back(0);
    PutU16(&out, 1);
    PutU16(&out, 32);
    PutU32(&out, image);
    PutU32(&out, 6 + 16 * kPageCount + image * static_cast<uint32_t>(i));
  }
  for (int32_t i = 0; i < kPageCount; ++i) {
    PutU32(&out, 40);
    PutU32(&out, kPageSide);
    PutU32(&out, 2 * kPageSide);
    PutU16(&out, 1);
    PutU16(&out, 32);
    for (int k = 0; k < 6; ++k) PutU32(&out, 0);
    out.insert(out.end(), static_cast<size_t>(kPageSide) * kPageSide * 4,
               static_cast<uint8_t>(i * 7));
    out.insert(out.end(), static_cast<size_t>(maskRow) * kPageSide, 0);
  }
  return out;
}

bool Restore(const EditSetup& s) {
  return WriteWholeFile(s.Icon, ReadWholeFile(s.Pristine));
}

int32_t InsertPage(EditSetup& s, const std::string& path) {
  imgcore::File file = imgcore::File::Disk(path);
  SaveOptions options{};
  options.PageNumber = 1;
  options.Flags = SAVE_INSERT_PAGE;
  SaveRequest request{};
  request.FileHandle = ImgHandle(&file);
  request.Image = &s.Page.Image;
  request.BitsPerPixel = 24;
  request.Format = FMT_ICO;
  request.HostParam1 = reinterpret_cast<FltHostValue>(&s.Page);
  request.Options = &options;
  request.ConvertCallback = SourceConvert;
  request.ReleaseCallback = SourceRelease;
  request.GetRowsCallback = SourceGetRows;
  return fltSave(&request);
}

int32_t DeleteFirstPage(const std::string& path) {
  imgcore::File file = imgcore::File::Disk(path);
  DeletePageRequest request{};
  request.FileHandle = ImgHandle(&file);
  request.PageNumber = 1;
  return fltDeletePage(&request);
}

int32_t Edit(EditSetup& s, const std::string& path, bool insert) {
  return insert ? InsertPage(s, path) : DeleteFirstPage(path);
}

// The edit as bmptool makes it; FLT_SUCCESS or the failing step's code.
int32_t AtomicEdit(EditSetup& s, bool insert, std::string* error) {
  OutputFile output;
  if (!output.Begin(s.Icon, error) || !output.Lock(error) || !output.CopyExisting(error))
    return FLT_ERR_CREATE;
  int32_t rc = Edit(s, output.WritePath(), insert);
  if (rc == FLT_SUCCESS && !output.Commit(error)) return FLT_ERR_WRITE;
  return rc;
}

void BM_Edit(benchmark::State& state, bool atomic, bool insert) {
  EditSetup& s = *gSetup;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Restore(s)) {
      state.SkipWithError("cannot restore the icon");
      break;
    }
    state.ResumeTiming();
    std::string error;
    int32_t rc = atomic ? AtomicEdit(s, insert, &error) : Edit(s, s.Icon, insert);
    if (rc != FLT_SUCCESS) {
      state.SkipWithError(("the edit failed: " + std::to_string(rc) + " " + error).c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.IconBytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  ScratchDir dir;
  EditSetup setup;
  gSetup = &setup;
  setup.Icon = dir.File("large.ico");
  setup.Pristine = dir.File("pristine.ico");
  {
    const std::vector<uint8_t> icon = MakeIcon();
    setup.IconBytes = icon.size();
    if (!WriteWholeFile(setup.Pristine, icon)) Fail("cannot write the icon");
  }
  std::vector<uint8_t> pixels(32 * 32 * 3, 0x55);
  if (!setup.Page.Make(pixels.data(), 32 * 3, 32, 32, 24, {})) Fail("the page's bitmap");
  // Both ways of editing must make the same file.
  for (bool insert : {true, false}) {
    std::string error;
    if (!Restore(setup) || Edit(setup, setup.Icon, insert) != FLT_SUCCESS)
      Fail("the edit in place");
    const std::vector<uint8_t> inPlace = ReadWholeFile(setup.Icon);
    if (!Restore(setup) || AtomicEdit(setup, insert, &error) != FLT_SUCCESS)
      Fail("the atomic edit: " + error);
    if (ReadWholeFile(setup.Icon) != inPlace) Fail("the two edits made different files");
  }
  fprintf(stderr, "icon: %d pages, %llu bytes\n", kPageCount,
          static_cast<unsigned long long>(setup.IconBytes));

  benchmark::RegisterBenchmark("icon_edit/in_place/insert_page_1", BM_Edit, false, true)
      ->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("icon_edit/atomic/insert_page_1", BM_Edit, true, true)
      ->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("icon_edit/in_place/delete_page_1", BM_Edit, false, false)
      ->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("icon_edit/atomic/delete_page_1", BM_Edit, true, false)
      ->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
