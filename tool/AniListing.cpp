// Animated cursors in bmptool's listings, from the kit's description.
#include "AniListing.h"

#include <cstdio>
#include <string>

#include "Causes.h"
#include "Describe.h"
#include "kit/bmpkit.h"

namespace {

// The kit's description; false with its reason printed for the command.
bool DescribeAni(const BmpkitSource& source, const std::string& shown, const char* command, BmpkitAni* ani) {
  if (bmpkit_ani_describe(&source, ani) == FLT_SUCCESS) return true;
  ReportFailure(command, shown + ": " + bmpkit_last_error());
  return false;
}

std::string Hotspot(const BmpkitAniFrame& f) {
  return f.cursor ? std::to_string(f.hotspot_x) + "," + std::to_string(f.hotspot_y) : "none";
}

std::string JsonHotspot(const BmpkitAniFrame& f) {
  return f.cursor ? "[" + std::to_string(f.hotspot_x) + "," + std::to_string(f.hotspot_y) + "]" : "null";
}

std::string JsonFrames(const BmpkitAni& ani) {
  std::string out = "[";
  for (int32_t i = 0; i < ani.frames; ++i) {
    const BmpkitAniFrame& f = ani.frame[i];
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
  return bmpkit_ani_signature(&source) == 1;
}

bool IsAnimatedCursorFile(const std::string& named) {
  if (named == "-") return false;
  const BmpkitSource source = {named.c_str(), nullptr, 0, nullptr};
  return IsAnimatedCursorFile(source);
}

int PrintAniDescription(const BmpkitSource& source, const std::string& shown, bool json) {
  BmpkitAni ani;
  if (!DescribeAni(source, shown, "info", &ani)) return 1;
  if (json) {
    std::printf("{\"file\":%s,\"result\":1,\"format\":\"ANI\",\"frames\":%d,\"steps\":%d,\"title\":%s,"
                "\"author\":%s,\"frame\":%s,\"step\":%s}\n",
                JsonString(shown).c_str(), ani.frames, ani.steps, JsonString(ani.title).c_str(),
                JsonString(ani.author).c_str(), JsonFrames(ani).c_str(), JsonSteps(ani).c_str());
  } else {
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
  for (int32_t i = 0; i < ani.frames; ++i) {
    const BmpkitAniFrame& f = ani.frame[i];
    BmpkitInfo info;
    const int32_t rc = bmpkit_ani_frame_info(&source, i + 1, 1, &info);
    if (rc != FLT_SUCCESS) {
      status = 1;
      ReportFailure("pages", path + ": frame " + std::to_string(i + 1) + ": " + bmpkit_last_error());
    }
    const int32_t bits = rc == FLT_SUCCESS ? info.bits_per_pixel : 0;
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
  if (json) {
    std::printf("{\"file\":%s,\"steps\":%s}\n", JsonString(path).c_str(), JsonSteps(ani).c_str());
  } else {
    PrintSteps(ani);
  }
  bmpkit_ani_free(&ani);
  return status;
}
