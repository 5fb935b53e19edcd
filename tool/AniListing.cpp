// Animated cursors in bmptool's listings, from the kit's description.
#include "AniListing.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Causes.h"
#include "Describe.h"
#include "kit/bmpkit.h"

namespace {

// The kit's description; false with its reason printed for the command.
bool DescribeAni(const BmpkitSource& source, const std::string& shown, const char* command, BmpkitAni* ani) {
  // On true the caller owns what ani holds and must give it to bmpkit_ani_free; on false the
  // callers return at once and free nothing.
  if (bmpkit_ani_describe(&source, ani) == FLT_SUCCESS) return true;
  ReportFailure(command, shown + ": " + bmpkit_last_error());
  return false;
}

// Each frame's depth (its first page's), or why it has none, from one
// reading of the file.
struct FrameDepths {
  // Parallel arrays, one slot a frame, where slot i belongs to frame i + 1. Bits is 0 unless
  // Result is FLT_SUCCESS.
  std::vector<int32_t> Result, Bits;
  std::vector<std::string> Error;
};

// Called back by bmpkit_ani_each_frame for a frame of the walk; context is the FrameDepths that
// DepthsOf sized beforehand, and file is that frame as a source of its own.
int32_t RecordDepth(void* context, int32_t frame, const BmpkitSource* file) {
  auto* depths = static_cast<FrameDepths*>(context);
  // The arrays were sized from an earlier description, so a number outside them is turned away
  // before it is used as an index: with 3 slots, frames 1 to 3 pass, 0 and 4 do not.
  if (frame < 1 || static_cast<size_t>(frame) > depths->Result.size()) return FLT_ERR_FORMAT;
  const size_t i = static_cast<size_t>(frame - 1);
  BmpkitInfo info;
  depths->Result[i] = bmpkit_info(file, 1, &info);
  // info is read only after a successful call, since it starts uninitialized.
  depths->Bits[i] = depths->Result[i] == FLT_SUCCESS ? info.bits_per_pixel : 0;
  // The text is copied now, because a later kit call may replace the last error.
  if (depths->Result[i] != FLT_SUCCESS) depths->Error[i] = bmpkit_last_error();
  // A frame that cannot be read is noted in its own slot and is no failure of the walk, hence
  // success here.
  return FLT_SUCCESS;
}

// frames must not be negative, as it becomes the size of the arrays; ListAniFrames passes the
// count of a description that succeeded.
FrameDepths DepthsOf(const BmpkitSource& source, int32_t frames) {
  const size_t count = static_cast<size_t>(frames);
  // Each slot starts as a read error with no text, so a frame the walk never reaches cannot pass
  // for a readable one of 0 bits.
  FrameDepths depths{std::vector<int32_t>(count, FLT_ERR_READ), std::vector<int32_t>(count, 0),
                     std::vector<std::string>(count)};
  if (bmpkit_ani_each_frame(&source, RecordDepth, &depths) != FLT_SUCCESS) {
    // What the walk did not reach has the walk's reason.
    const std::string reason = bmpkit_last_error();
    // Slots filled by RecordDepth keep their own outcome. If a walk over 5 frames fails after the
    // third, only frames 4 and 5 take its reason.
    for (size_t i = 0; i < count; ++i)
      if (depths.Error[i].empty() && depths.Result[i] != FLT_SUCCESS) depths.Error[i] = reason;
  }
  return depths;
}

std::string Hotspot(const BmpkitAniFrame& f) {
  return f.cursor ? std::to_string(f.hotspot_x) + "," + std::to_string(f.hotspot_y) : "none";
}

// An icon gives null, not [0,0], which is a real hotspot in a cursor's top left corner.
std::string JsonHotspot(const BmpkitAniFrame& f) {
  return f.cursor ? "[" + std::to_string(f.hotspot_x) + "," + std::to_string(f.hotspot_y) + "]" : "null";
}

std::string JsonFrames(const BmpkitAni& ani) {
  std::string out = "[";
  for (int32_t i = 0; i < ani.frames; ++i) {
    const BmpkitAniFrame& f = ani.frame[i];
    // The std::string around the separator makes each + join text; two plain literals could not be
    // added. The comma goes before each element but the first, so no frames give "[]".
    out += std::string(i ? "," : "") + "{\"frame\":" + std::to_string(i + 1) + ",\"kind\":\"" +
           (f.cursor ? "cursor" : "icon") + "\",\"pages\":" + std::to_string(f.pages) +
           ",\"width\":" + std::to_string(f.width) + ",\"height\":" + std::to_string(f.height) +
           ",\"hotspot\":" + JsonHotspot(f) + "}";
  }
  return out + "]";
}

std::string JsonSteps(const BmpkitAni& ani) {
  std::string out = "[";
  for (int32_t i = 0; i < ani.steps; ++i) {
    // The step's own number is counted from the loop, while s.frame is printed just as the kit
    // gives it.
    const BmpkitAniStep& s = ani.step[i];
    out += std::string(i ? "," : "") + "{\"step\":" + std::to_string(i + 1) + ",\"frame\":" +
           std::to_string(s.frame) + ",\"jiffies\":" + std::to_string(s.jiffies) +
           ",\"milliseconds\":" + std::to_string(s.milliseconds) + "}";
  }
  return out + "]";
}

void PrintSteps(const BmpkitAni& ani) {
  for (int32_t i = 0; i < ani.steps; ++i)
    std::printf("  step %d: frame %d, %d ms (%d jiffies)\n", i + 1, ani.step[i].frame,
                ani.step[i].milliseconds, ani.step[i].jiffies);
}

}  // namespace

bool IsAnimatedCursorFile(const BmpkitSource& source) {
  // Compared with 1, not tested for nonzero, so an error code is not taken for a match.
  return bmpkit_ani_signature(&source) == 1;
}

bool IsAnimatedCursorFile(const std::string& named) {
  if (named == "-") return false;
  // The source only borrows the characters of named, which outlive this call.
  const BmpkitSource source = {named.c_str(), nullptr, 0, nullptr};
  return IsAnimatedCursorFile(source);
}

int PrintAniDescription(const BmpkitSource& source, const std::string& shown, bool json) {
  BmpkitAni ani;
  if (!DescribeAni(source, shown, "info", &ani)) return 1;
  if (json) {
    // The format puts no quotes around these %s, so JsonString has to supply them. The temporary
    // strings live until printf returns, which keeps their c_str() pointers valid.
    std::printf("{\"file\":%s,\"result\":1,\"format\":\"ANI\",\"frames\":%d,\"steps\":%d,\"title\":%s,"
                "\"author\":%s,\"frame\":%s,\"step\":%s}\n",
                JsonString(shown).c_str(), ani.frames, ani.steps, JsonString(ani.title).c_str(),
                JsonString(ani.author).c_str(), JsonFrames(ani).c_str(), JsonSteps(ani).c_str());
  } else {
    // Title and author each take two %s, a label and the text; an empty text empties its label
    // too, so neither leaves a trace in the line.
    std::printf("%s: ANI, %s, %s%s%s%s%s\n", shown.c_str(), Counted(static_cast<size_t>(ani.frames), "frame").c_str(),
                Counted(static_cast<size_t>(ani.steps), "step").c_str(), ani.title[0] ? ", title " : "",
                ani.title, ani.author[0] ? ", author " : "", ani.author);
    for (int32_t i = 0; i < ani.frames; ++i) {
      const BmpkitAniFrame& f = ani.frame[i];
      std::printf("  frame %d: %s, %s, %dx%d, hotspot %s\n", i + 1, f.cursor ? "cursor" : "icon",
                  Counted(static_cast<size_t>(f.pages), "page").c_str(), f.width, f.height, Hotspot(f).c_str());
    }
    PrintSteps(ani);
  }
  bmpkit_ani_free(&ani);
  return 0;
}

int ListAniFrames(const BmpkitSource& source, const std::string& path, bool json) {
  BmpkitAni ani;
  if (!DescribeAni(source, path, "pages", &ani)) return 1;
  int status = 0;
  const FrameDepths depths = DepthsOf(source, ani.frames);
  for (int32_t i = 0; i < ani.frames; ++i) {
    const BmpkitAniFrame& f = ani.frame[i];
    const int32_t rc = depths.Result[static_cast<size_t>(i)];
    // An unreadable frame sets the exit status and is reported on standard error, but its row is
    // still printed, with 0 bits, and the listing goes on.
    if (rc != FLT_SUCCESS) {
      status = 1;
      ReportFailure("pages", path + ": frame " + std::to_string(i + 1) + ": " + depths.Error[static_cast<size_t>(i)]);
    }
    const int32_t bits = depths.Bits[static_cast<size_t>(i)];
    if (json) {
      std::printf("{\"file\":%s,\"frame\":%d,\"result\":%d,\"kind\":\"%s\",\"pages\":%d,\"width\":%d,"
                  "\"height\":%d,\"bits_per_pixel\":%d,\"hotspot\":%s}\n",
                  JsonString(path).c_str(), i + 1, rc, f.cursor ? "cursor" : "icon", f.pages, f.width,
                  f.height, bits, JsonHotspot(f).c_str());
    } else {
      std::printf("%3d  %dx%d  %d bits  %s, %s, hotspot %s%s\n", i + 1, f.width, f.height, bits,
                  f.cursor ? "cursor" : "icon", Counted(static_cast<size_t>(f.pages), "page").c_str(),
                  Hotspot(f).c_str(), rc == FLT_SUCCESS ? "" : "  (unreadable)");
    }
  }
  // The steps follow as a last object on a line of its own, so the JSON output is one object a
  // line and not a single array.
  if (json) {
    std::printf("{\"file\":%s,\"steps\":%s}\n", JsonString(path).c_str(), JsonSteps(ani).c_str());
  } else {
    PrintSteps(ani);
  }
  bmpkit_ani_free(&ani);
  return status;
}
