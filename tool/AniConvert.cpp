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

// The kit's bytes put at out, through a file beside it.
int PutFile(const Input& input, const std::string& out, uint8_t* data, size_t size) {
  struct Free {
    uint8_t* Bytes;
    ~Free() { bmpkit_free(Bytes); }
  } freeData{data};
  OutputFile output;
  std::string error;
  if (!output.Begin(out, &error)) return Fail(out + ": " + error);
  if (output.ReplacesOneOf({input.Named()})) output.SyncOnReplace();
  if (!output.Write(data, size, &error) || !output.Commit(&error))
    return Fail(out + ": " + error);
  return 0;
}

// A frame as a PNG of its first page, or (ICO, CUR) as the file it is.
int ConvertFrame(const Input& input, const std::string& out, int32_t format, int32_t frame) {
  const BmpkitSource source = input.Source();
  const std::string in = input.Shown();
  uint8_t* data = nullptr;
  size_t size = 0;
  if (format == FMT_ICO || format == FMT_CUR) {
    if (bmpkit_ani_frame_file(&source, frame, &data, &size) != FLT_SUCCESS)
      return Fail(in + ": " + bmpkit_last_error());
    return PutFile(input, out, data, size);
  }
  BmpkitImage image;
  if (bmpkit_ani_load(&source, frame, 1, 0, &image) != FLT_SUCCESS) return Fail(in + ": " + bmpkit_last_error());
  const int32_t rc = bmpkit_save_memory(&image, FMT_PNG, 0, &data, &size, nullptr);
  bmpkit_image_free(&image);
  if (rc != FLT_SUCCESS) return Fail(out + ": " + bmpkit_last_error());
  return PutFile(input, out, data, size);
}

std::string NumberedPath(const std::string& out, int32_t n) {
  const size_t slash = out.find_last_of('/'), dot = out.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string suffix = "-" + std::to_string(n);
  return hasExt ? out.substr(0, dot) + suffix + out.substr(dot) : out + suffix;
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
    BmpkitAni ani;
    if (bmpkit_ani_describe(&source, &ani) != FLT_SUCCESS) return Fail(in + ": " + bmpkit_last_error());
    const int32_t frames = ani.frames;
    bmpkit_ani_free(&ani);
    int status = 0;
    for (int32_t f = 1; f <= frames; ++f) {
      const std::string path = NumberedPath(out, f);
      if (ConvertFrame(input, path, format, f) != 0) status = 1;
      else if (!quiet) std::printf("%s: frame %d of %s\n", path.c_str(), f, in.c_str());
    }
    return status;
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
