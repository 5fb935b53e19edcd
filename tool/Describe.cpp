#include "Describe.h"

#include <sys/stat.h>

#include "kit/bmpkit_png.h"
#include "imgcore/imgcore.h"

bool IsFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int32_t DescribeFile(const FilterModule& module, const std::string& path, LoadOptions* options,
                     FileInfoRecord* info) {
  if (IsFolder(path)) return FLT_ERR_OPEN;
  imgcore::File file = imgcore::File::Disk(path);
  // The query reads headers only: a small stream buffer is enough.
  CoreStream stream = CoreOpenStream(ImgHandle(&file), STREAM_READ, 256);
  if (stream == -1) return FLT_ERR_OPEN;
  // bmptool reads every layout it can, each pixel exactly.
  options->Flags |= kAskedLoadFlags;
  InfoRequest request{};
  request.Stream = stream;
  request.FileInfo = info;
  request.Options = options;
  request.PngInfoCallback = bmpkit_png_info_callback;
  int32_t result = module.Info(&request);
  CoreCloseStream(stream);
  return result;
}

std::string Counted(size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
