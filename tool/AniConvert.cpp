// Conversions of an animated cursor, each through one call of the kit.
#include "AniConvert.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Causes.h"
#include "Describe.h"
#include "FileBytes.h"
#include "OutputFile.h"
#include "kit/bmpkit.h"

namespace {

int Fail(const std::string& message) { return ReportFailure("convert", message); }

// The kit's bytes put at out, through a file beside it.
int PutFile(const std::string& in, const std::string& out, uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  bmpkit_free(data);
  OutputFile output;
  std::string error;
  if (!output.Begin(out, &error)) return Fail(out + ": " + error);
  if (output.ReplacesOneOf({in})) output.SyncOnReplace();
  if (!WriteFileBytes(output.WritePath(), bytes, &error) || !output.Commit(&error))
    return Fail(out + ": " + error);
  return 0;
}

// A frame as a PNG of its first page, or (ICO, CUR) as the file it is.
int ConvertFrame(const std::string& in, const std::string& out, int32_t format, int32_t frame) {
  const BmpkitSource source = {in.c_str(), nullptr, 0};
  uint8_t* data = nullptr;
  size_t size = 0;
  if (format == FMT_ICO || format == FMT_CUR) {
    if (bmpkit_ani_frame_file(&source, frame, &data, &size) != FLT_SUCCESS)
      return Fail(in + ": " + bmpkit_last_error());
    return PutFile(in, out, data, size);
  }
  BmpkitImage image;
  if (bmpkit_ani_load(&source, frame, 1, 0, &image) != FLT_SUCCESS) return Fail(in + ": " + bmpkit_last_error());
  const int32_t rc = bmpkit_save_memory(&image, FMT_PNG, 0, &data, &size, nullptr);
  bmpkit_image_free(&image);
  if (rc != FLT_SUCCESS) return Fail(out + ": " + bmpkit_last_error());
  return PutFile(in, out, data, size);
}

std::string NumberedPath(const std::string& out, int32_t n) {
  const size_t slash = out.find_last_of('/'), dot = out.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string suffix = "-" + std::to_string(n);
  return hasExt ? out.substr(0, dot) + suffix + out.substr(dot) : out + suffix;
}

}  // namespace

int ConvertAnimatedCursor(const std::string& in, const std::string& out, int32_t format, int32_t page,
                          bool allFrames, bool quiet) {
  if (format != 0 && format != FMT_ICO && format != FMT_CUR)
    return Fail(in + ": an animated cursor converts to PNG (an animated PNG, or a frame's picture with "
                     "--page) or, a frame at a time, to the icon or cursor file it is");
  if (allFrames) {
    const BmpkitSource source = {in.c_str(), nullptr, 0};
    BmpkitAni ani;
    if (bmpkit_ani_describe(&source, &ani) != FLT_SUCCESS) return Fail(in + ": " + bmpkit_last_error());
    const int32_t frames = ani.frames;
    bmpkit_ani_free(&ani);
    int status = 0;
    for (int32_t f = 1; f <= frames; ++f) {
      const std::string path = NumberedPath(out, f);
      if (ConvertFrame(in, path, format, f) != 0) status = 1;
      else if (!quiet) std::printf("%s: frame %d of %s\n", path.c_str(), f, in.c_str());
    }
    return status;
  }
  if (page > 0 || format != 0) {
    if (ConvertFrame(in, out, format, page > 0 ? page : 1) != 0) return 1;
    if (!quiet) std::printf("%s: frame %d of %s\n", out.c_str(), page > 0 ? page : 1, in.c_str());
    return 0;
  }
  const BmpkitSource source = {in.c_str(), nullptr, 0};
  uint8_t* data = nullptr;
  size_t size = 0;
  if (bmpkit_ani_apng_memory(&source, &data, &size) != FLT_SUCCESS) return Fail(in + ": " + bmpkit_last_error());
  if (PutFile(in, out, data, size) != 0) return 1;
  if (!quiet) std::printf("%s: animated PNG of %s\n", out.c_str(), in.c_str());
  return 0;
}
