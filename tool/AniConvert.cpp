// Conversions of an animated cursor, each through one call of the kit.
#include "AniConvert.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Causes.h"
#include "Describe.h"
#include "OutputFile.h"
#include "kit/bmpkit.h"

namespace {

int Fail(const std::string& message) { return ReportFailure("convert", message); }

// Bytes put at out, through a file beside it.
int PutBytes(const Input& input, const std::string& out, const uint8_t* data, size_t size) {
  OutputFile output;
  std::string error;
  if (!output.Begin(out, &error)) return Fail(out + ": " + error);
  if (output.ReplacesOneOf({input.Named()})) output.SyncOnReplace();
  if (!output.Write(data, size, &error) || !output.Commit(&error))
    return Fail(out + ": " + error);
  return 0;
}

// The kit's bytes put at out, and freed.
int PutFile(const Input& input, const std::string& out, uint8_t* data, size_t size) {
  struct Free {
    uint8_t* Bytes;
    ~Free() { bmpkit_free(Bytes); }
  } freeData{data};
  return PutBytes(input, out, data, size);
}

// A frame's file as out: as it is for ICO and CUR, else its first page as a PNG.
int WriteFrame(const Input& input, const std::string& out, int32_t format, const BmpkitSource& file) {
  if (format == FMT_ICO || format == FMT_CUR)
    return PutBytes(input, out, static_cast<const uint8_t*>(file.data), file.size);
  BmpkitImage image;
  if (bmpkit_load(&file, 1, 0, nullptr, &image) != FLT_SUCCESS)
    return Fail(input.Shown() + ": " + bmpkit_last_error());
  uint8_t* data = nullptr;
  size_t size = 0;
  const int32_t rc = bmpkit_save_memory(&image, FMT_PNG, 0, &data, &size, nullptr);
  bmpkit_image_free(&image);
  if (rc != FLT_SUCCESS) return Fail(out + ": " + bmpkit_last_error());
  return PutFile(input, out, data, size);
}

// Frame (from 1) of the input as out.
int ConvertFrame(const Input& input, const std::string& out, int32_t format, int32_t frame) {
  const BmpkitSource source = input.Source();
  uint8_t* data = nullptr;
  size_t size = 0;
  if (bmpkit_ani_frame_file(&source, frame, &data, &size) != FLT_SUCCESS)
    return Fail(input.Shown() + ": " + bmpkit_last_error());
  struct Free {
    uint8_t* Bytes;
    ~Free() { bmpkit_free(Bytes); }
  } freeData{data};
  return WriteFrame(input, out, format, BmpkitSource{nullptr, data, size, nullptr});
}

std::string NumberedPath(const std::string& out, int32_t n) {
  const size_t slash = out.find_last_of('/'), dot = out.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string suffix = "-" + std::to_string(n);
  return hasExt ? out.substr(0, dot) + suffix + out.substr(dot) : out + suffix;
}

// Every frame to its numbered path, the file read once.
struct EveryFrame {
  const Input* In;
  const std::string* Out;
  int32_t Format;
  bool Quiet;
  int Status = 0;
};

int32_t WriteNumberedFrame(void* context, int32_t frame, const BmpkitSource* file) {
  auto* every = static_cast<EveryFrame*>(context);
  const std::string path = NumberedPath(*every->Out, frame);
  if (WriteFrame(*every->In, path, every->Format, *file) != 0) every->Status = 1;
  else if (!every->Quiet) std::printf("%s: frame %d of %s\n", path.c_str(), frame, every->In->Shown().c_str());
  return FLT_SUCCESS;
}

}  // namespace

int ConvertAnimatedCursor(const Input& input, const std::string& out, int32_t format, int32_t page,
                          bool allFrames, bool quiet) {
  const std::string in = input.Shown();
  if (format != FMT_PNG && format != FMT_ICO && format != FMT_CUR)
    return Fail(in + ": an animated cursor converts to PNG (an animated PNG, or a frame's picture with "
                     "--page) or, a frame at a time, to the icon or cursor file it is");
  if (allFrames) {
    const BmpkitSource source = input.Source();
    EveryFrame every{&input, &out, format, quiet};
    if (bmpkit_ani_each_frame(&source, WriteNumberedFrame, &every) != FLT_SUCCESS)
      return Fail(in + ": " + bmpkit_last_error());
    return every.Status;
  }
  if (page > 0 || format != FMT_PNG) {
    if (ConvertFrame(input, out, format, page > 0 ? page : 1) != 0) return 1;
    if (!quiet) std::printf("%s: frame %d of %s\n", out.c_str(), page > 0 ? page : 1, in.c_str());
    return 0;
  }
  const BmpkitSource source = input.Source();
  uint8_t* data = nullptr;
  size_t size = 0;
  if (bmpkit_ani_apng_memory(&source, &data, &size) != FLT_SUCCESS) return Fail(in + ": " + bmpkit_last_error());
  if (PutFile(input, out, data, size) != 0) return 1;
  if (!quiet) std::printf("%s: animated PNG of %s\n", out.c_str(), in.c_str());
  return 0;
}
