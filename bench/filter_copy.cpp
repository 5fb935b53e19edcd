// The floor of a BMP -> BMP conversion: the filter's own load of a file into
// a bitmap at the file's depth, and its save of that bitmap as a BMP at the
// same depth, in one process with nothing else (tool_bench.py times it
// beside bmptool).
//   filter_copy IN.bmp OUT.bmp
#include "BenchPicture.h"

using namespace bench;

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: filter_copy IN.bmp OUT.bmp\n");
    return 2;
  }
  imgcore::File in = imgcore::File::Disk(argv[1]);
  FileInfoRecord info{};
  int32_t rc = DescribeFile(&in, &info);
  if (rc == FLT_ERR_OPEN) Fail(std::string("cannot open ") + argv[1]);
  if (rc != FLT_SUCCESS) Fail("fltInfo: " + std::to_string(rc));

  SaveSource source;
  if (CoreCreateBitmap(&source.Image, IMAGE_DESCRIPTOR_SIZE, 1, info.Width, info.Height,
                       info.BitsPerPixel, 0, nullptr, info.ViewPerspective, 0, 0) != 1)
    Fail("no bitmap");
  source.Made = true;
  source.Image.Order = info.Order;
  LoadRequest load{};
  load.FileHandle = ImgHandle(&in);
  load.Image = &source.Image;
  load.LineCallback = PlaceRow;
  load.ReadBufferSize = 1 << 20;
  load.FileInfo = &info;
  LoadOptions loadOptions{};
  loadOptions.PageNumber = 1;
  load.Options = &loadOptions;
  rc = fltLoad(&load);
  if (rc != FLT_SUCCESS) Fail("fltLoad: " + std::to_string(rc));

  source.PaletteBlock.assign(8 + 1024, 0);
  if (source.Image.Palette != nullptr && source.Image.ColorCount > 0)
    memcpy(source.PaletteBlock.data() + 8, source.Image.Palette,
           static_cast<size_t>(std::min(source.Image.ColorCount, 256)) * 4);
  imgcore::File out = imgcore::File::Disk(argv[2]);
  rc = SaveThroughFilter(source, &out, FMT_BMP, info.BitsPerPixel);
  if (rc != FLT_SUCCESS) Fail("fltSave: " + std::to_string(rc));
  return 0;
}
