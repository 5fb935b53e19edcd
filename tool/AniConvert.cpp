// Conversions of an animated cursor, each through one call of the kit.
#include "AniConvert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Causes.h"
#include "Describe.h"
#include "OutputFile.h"
#include "kit/bmpkit.h"

namespace {

// Converts an animated cursor to an animated PNG, to one frame's file or to a file for every
// frame, as ConvertAnimatedCursor chooses from format, page and allFrames. The kit returns its
// results in memory, WriteFrame makes a PNG of a frame where one is asked for, and all paths end
// in PutBytes. Messages gather in the AniOutcome, while the functions return 0 or 1; Fail records
// one and returns that 1.
int Fail(AniOutcome* outcome, const std::string& message) {
  outcome->Failures.push_back(message);
  return 1;
}

// Bytes put at out ("-": standard output), through a file beside it.
int PutBytes(const Input& input, const std::string& out, const uint8_t* data, size_t size, AniOutcome* outcome) {
  if (out == "-") {
    // The flush belongs to the check: fwrite may only fill the buffer, and a full disk then shows
    // up when it is flushed.
    if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0)
      return Fail(outcome, "(standard output): cannot write: " + std::string(std::strerror(errno)));
    return 0;
  }
  OutputFile output;
  std::string error;
  if (!output.Begin(out, &error)) return Fail(outcome, out + ": " + error);
  // Decided between Begin and Commit, for the case where out is the very file being converted.
  if (output.ReplacesOneOf({input.Named()})) output.SyncOnReplace();
  if (!output.Write(data, size, &error) || !output.Commit(&error))
    return Fail(outcome, out + ": " + error);
  return 0;
}

// The kit's bytes put at out, and freed.
int PutFile(const Input& input, const std::string& out, uint8_t* data, size_t size, AniOutcome* outcome) {
  // PutFile takes over data and frees it even when the write fails, so callers must not free it
  // again.
  struct Free {
    uint8_t* Bytes;
    ~Free() { bmpkit_free(Bytes); }
  } freeData{data};
  return PutBytes(input, out, data, size, outcome);
}

// A frame's file as out: as it is for ICO and CUR, else its first page as a PNG.
int WriteFrame(const Input& input, const std::string& out, int32_t format, const BmpkitSource& file,
               AniOutcome* outcome) {
  // The bytes go out unchanged, so the format asked for does not turn a cursor into an icon or the
  // reverse.
  if (format == FMT_ICO || format == FMT_CUR)
    return PutBytes(input, out, static_cast<const uint8_t*>(file.data), file.size, outcome);
  BmpkitImage image;
  if (bmpkit_load(&file, 1, 0, nullptr, &image) != FLT_SUCCESS)
    return Fail(outcome, input.Shown() + ": " + bmpkit_last_error());
  uint8_t* data = nullptr;
  size_t size = 0;
  const int32_t rc = bmpkit_save_memory(&image, FMT_PNG, 0, &data, &size, nullptr);
  // The result is kept in rc so that the image is freed before either return.
  bmpkit_image_free(&image);
  if (rc != FLT_SUCCESS) return Fail(outcome, out + ": " + bmpkit_last_error());
  return PutFile(input, out, data, size, outcome);
}

// Frame (from 1) of the input as out.
int ConvertFrame(const Input& input, const std::string& out, int32_t format, int32_t frame, AniOutcome* outcome) {
  const BmpkitSource source = input.Source();
  uint8_t* data = nullptr;
  size_t size = 0;
  if (bmpkit_ani_frame_file(&source, frame, &data, &size) != FLT_SUCCESS)
    return Fail(outcome, input.Shown() + ": " + bmpkit_last_error());
  // The source passed to WriteFrame points into data without owning it; this guard frees the
  // buffer after WriteFrame has returned.
  struct Free {
    uint8_t* Bytes;
    ~Free() { bmpkit_free(Bytes); }
  } freeData{data};
  return WriteFrame(input, out, format, BmpkitSource{nullptr, data, size, nullptr}, outcome);
}

// Every frame to its numbered path, the file read once.
std::string FrameLine(const std::string& out, int32_t frame, const Input& input) {
  return (out == "-" ? "(standard output)" : out) + ": frame " + std::to_string(frame) + " of " + input.Shown();
}

// Carries the call's arguments through the kit's void pointer. It borrows them from
// ConvertAnimatedCursor, which outlives the walk. Status goes from 0 to 1 at the first failed
// frame and stays there.
struct EveryFrame {
  const Input* In;
  const std::string* Out;
  int32_t Format;
  AniOutcome* Outcome;
  int Status = 0;
};

int32_t WriteNumberedFrame(void* context, int32_t frame, const BmpkitSource* file) {
  auto* every = static_cast<EveryFrame*>(context);
  const std::string path = PathWithSuffix(*every->Out, "-" + std::to_string(frame));
  if (WriteFrame(*every->In, path, every->Format, *file, every->Outcome) != 0) every->Status = 1;
  else every->Outcome->Done.push_back(FrameLine(path, frame, *every->In));
  // Success even when this frame could not be written: the failure is kept in Status and Outcome,
  // not reported to the kit as its own.
  return FLT_SUCCESS;
}

}  // namespace

int ConvertAnimatedCursor(const Input& input, const std::string& out, int32_t format, int32_t page,
                          bool allFrames, AniOutcome* outcome) {
  const std::string in = input.Shown();
  if (format != FMT_PNG && format != FMT_ICO && format != FMT_CUR)
    return Fail(outcome, in + ": an animated cursor converts to PNG (an animated PNG, or a frame's picture with "
                              "--page) or, a frame at a time, to the icon or cursor file it is");
  if (allFrames) {
    const BmpkitSource source = input.Source();
    EveryFrame every{&input, &out, format, outcome};
    // This is a failure of the walk itself. Frames written before it stay listed in Done.
    if (bmpkit_ani_each_frame(&source, WriteNumberedFrame, &every) != FLT_SUCCESS)
      return Fail(outcome, in + ": " + bmpkit_last_error());
    return every.Status;
  }
  // Page 0 means that no frame was chosen: ICO and CUR then take frame 1, while PNG goes on to the
  // animated PNG below. With page 3, each of the three formats gets frame 3.
  if (page > 0 || format != FMT_PNG) {
    const int32_t frame = page > 0 ? page : 1;
    if (ConvertFrame(input, out, format, frame, outcome) != 0) return 1;
    outcome->Done.push_back(FrameLine(out, frame, input));
    return 0;
  }
  const BmpkitSource source = input.Source();
  uint8_t* data = nullptr;
  size_t size = 0;
  if (bmpkit_ani_apng_memory(&source, &data, &size) != FLT_SUCCESS)
    return Fail(outcome, in + ": " + bmpkit_last_error());
  // PutFile frees data whatever the outcome, so nothing is left to release here.
  if (PutFile(input, out, data, size, outcome) != 0) return 1;
  outcome->Done.push_back((out == "-" ? std::string("(standard output)") : out) + ": animated PNG of " + in);
  return 0;
}
