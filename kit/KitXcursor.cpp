// X11 cursor files (the Xcursor format of libXcursor) from cursors, icons
// and animated cursors: every page loaded by the kit's own calls, one image
// chunk per nominal size and step.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "KitAni.h"
#include "KitInternal.h"
#include "bmpkit_ani.h"
#include "common/Layouts.h"

namespace {

using namespace bmpkit;
using Bytes = std::vector<uint8_t>;

enum : uint32_t {
  // Written low byte first, as Xcursor files are, this gives the bytes 58 63 75 72.
  XCURSOR_MAGIC = 0x72756358,  // "Xcur"
  XCURSOR_FILE_HEADER = 16,
  XCURSOR_VERSION = 0x10000,
  XCURSOR_TOC_ENTRY = 12,
  XCURSOR_IMAGE_TYPE = 0xFFFD0002,
  // Nine 32-bit words, the ones WriteXcursor emits before each image's pixels; the count there and
  // this size must change together.
  XCURSOR_IMAGE_HEADER = 36,
  XCURSOR_IMAGE_VERSION = 1,
};

// One page of a frame, as Xcursor keeps it.
struct CursorPage {
  uint32_t Width = 0, Height = 0, HotX = 0, HotY = 0;
  // The source page's depth, kept only to choose between pages of equal nominal size; it is not
  // written out.
  int32_t Bits = 0;
  std::vector<uint32_t> Argb;  // premultiplied
};
// The pages of a frame by nominal size (the larger side): the deepest of each.
using FramePages = std::map<uint32_t, CursorPage>;

// One showing of a frame: Frame indexes the vector of FramePages, and several steps may name the
// same frame.
struct Step {
  size_t Frame;
  uint32_t Delay;  // milliseconds
};

// Reads four bytes a pixel, red first and alpha last, with no padding between rows.
void ToPremultipliedArgb(const BmpkitImage& image, std::vector<uint32_t>* out) {
  const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  out->resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = image.pixels + 4 * i;
    const uint32_t a = p[3];
    // Rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100. A channel of 255 gives
    // exactly the alpha, so no result exceeds it or spills into the next byte.
    auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
    (*out)[i] = (a << 24) | (scale(p[0]) << 16) | (scale(p[1]) << 8) | scale(p[2]);
  }
}

// Adds the page under its larger side unless one at least as deep is already there, so at equal
// depth the earlier page stays.
int32_t LoadCursorPage(const BmpkitSource* file, int32_t page, FramePages* pages) {
  BmpkitInfo info;
  int32_t rc = bmpkit_info(file, page, &info);
  if (rc != FLT_SUCCESS) return rc;
  const uint32_t nominal = static_cast<uint32_t>(std::max(info.width, info.height));
  auto found = pages->find(nominal);
  // Decided from the info alone, so a 32 x 32 page of 8 bits met after one of 32 bits is never
  // decoded.
  if (found != pages->end() && found->second.Bits >= info.bits_per_pixel) return FLT_SUCCESS;
  BmpkitImage image;
  rc = bmpkit_load(file, page, 0, nullptr, &image);
  if (rc != FLT_SUCCESS) return rc;
  CursorPage cursor;
  cursor.Width = static_cast<uint32_t>(image.width);
  cursor.Height = static_cast<uint32_t>(image.height);
  // Icons have no hotspot: their top left corner points.
  cursor.HotX = info.hotspot_x > 0 ? std::min<uint32_t>(info.hotspot_x, cursor.Width) : 0;
  // The limit is the height itself, not the last row: 40 in an image 32 high becomes 32.
  cursor.HotY = info.hotspot_y > 0 ? std::min<uint32_t>(info.hotspot_y, cursor.Height) : 0;
  cursor.Bits = info.bits_per_pixel;
  ToPremultipliedArgb(image, &cursor.Argb);
  // The conversion reads image.pixels, so the release has to follow it.
  bmpkit_image_free(&image);
  (*pages)[nominal] = std::move(cursor);
  return FLT_SUCCESS;
}

// Pages count from 1, and the first one's info tells how many there are. The first failure ends
// the loop and is returned.
int32_t LoadFramePages(const BmpkitSource* file, FramePages* pages) {
  BmpkitInfo first;
  int32_t rc = bmpkit_info(file, 1, &first);
  if (rc != FLT_SUCCESS) return rc;
  for (int32_t page = 1; page <= first.pages && rc == FLT_SUCCESS; ++page)
    rc = LoadCursorPage(file, page, pages);
  return rc;
}

// The frames and steps of an .ani, read through one open.
int32_t ReadAnimatedSource(const BmpkitSource* source, std::vector<FramePages>* frames,
                           std::vector<Step>* steps) {
  AniContents ani;
  int32_t rc = ReadAniContents(source, false, &ani);
  if (rc != FLT_SUCCESS) return rc;
  for (const AniStep& s : ani.Steps)
    steps->push_back({s.Frame, static_cast<uint32_t>(AniMilliseconds(s.Jiffies))});
  // One entry per file, in file order, so that a step's Frame finds its pages.
  frames->resize(ani.Files.size());
  for (size_t f = 0; f < ani.Files.size() && rc == FLT_SUCCESS; ++f) {
    // Borrows the bytes held by ani, which must stay alive and unchanged while the pages load.
    const BmpkitSource frame = {nullptr, ani.Files[f].data(), ani.Files[f].size(), nullptr};
    rc = LoadFramePages(&frame, &(*frames)[f]);
  }
  return rc;
}

// The images in file order: by nominal size, then step.
struct Placed {
  uint32_t Nominal;
  // Points into the frames' maps, which must outlive the placed list.
  const CursorPage* Page;
  uint32_t Delay;
};

// With frame 0 at 32 and 48, frame 1 at 32 only and one step for each, this gives four images: 32,
// 32, 48, 48, the last being frame 1's 32 page listed under 48. Each frame a step names needs at
// least one page, since the fallback steps back from the map's end.
std::vector<Placed> PlaceImages(const std::vector<FramePages>& frames, const std::vector<Step>& steps) {
  std::vector<uint32_t> sizes;
  for (const FramePages& f : frames)
    for (const auto& entry : f) sizes.push_back(entry.first);
  std::sort(sizes.begin(), sizes.end());
  // unique drops only neighbouring duplicates, hence the sort first.
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  std::vector<Placed> placed;
  for (uint32_t nominal : sizes) {
    for (const Step& step : steps) {
      const FramePages& pages = frames[step.Frame];
      auto found = pages.find(nominal);
      // A frame without this size shows its nearest larger, else its largest.
      if (found == pages.end()) found = pages.lower_bound(nominal);
      if (found == pages.end()) found = std::prev(pages.end());
      placed.push_back({nominal, &found->second, step.Delay});
    }
  }
  return placed;
}

void AppendU32(Bytes* out, uint32_t value) {
  uint8_t bytes[4];
  PutU32(bytes, value);
  out->insert(out->end(), bytes, bytes + 4);
}

// Sizes the whole file before writing, in 64 bits so that the sum cannot wrap before the limit is
// checked. One 32 x 32 image takes 16 + 12 + 36 + 4096 = 4160 bytes.
int32_t WriteXcursor(const std::vector<Placed>& images, Bytes* out) {
  uint64_t total = XCURSOR_FILE_HEADER + uint64_t{XCURSOR_TOC_ENTRY} * images.size();
  for (const Placed& p : images)
    total += XCURSOR_IMAGE_HEADER + 4 * uint64_t{p.Page->Width} * p.Page->Height;
  if (total > BMPKIT_MAX_BYTES)
    return Fail(BMPKIT_ERR_TOO_LARGE, "the X11 cursor would take " + std::to_string(total) + " bytes");
  out->reserve(static_cast<size_t>(total));
  AppendU32(out, XCURSOR_MAGIC);
  AppendU32(out, XCURSOR_FILE_HEADER);
  AppendU32(out, XCURSOR_VERSION);
  AppendU32(out, static_cast<uint32_t>(images.size()));
  // The first image follows the whole table: with two images it starts at 16 + 24 = 40, and if
  // that one is 32 x 32 the second starts at 4172.
  uint64_t position = XCURSOR_FILE_HEADER + uint64_t{XCURSOR_TOC_ENTRY} * images.size();
  for (const Placed& p : images) {
    AppendU32(out, XCURSOR_IMAGE_TYPE);
    AppendU32(out, p.Nominal);
    AppendU32(out, static_cast<uint32_t>(position));
    position += XCURSOR_IMAGE_HEADER + 4 * uint64_t{p.Page->Width} * p.Page->Height;
  }
  // Same order as the table above, or its positions would point at the wrong images.
  for (const Placed& p : images) {
    const CursorPage& page = *p.Page;
    for (uint32_t v : {uint32_t{XCURSOR_IMAGE_HEADER}, uint32_t{XCURSOR_IMAGE_TYPE}, p.Nominal,
                       uint32_t{XCURSOR_IMAGE_VERSION}, page.Width, page.Height, page.HotX,
                       page.HotY, p.Delay})
      AppendU32(out, v);
    // Argb must hold exactly Width x Height pixels, as the total and the positions were worked out
    // from those two.
    for (uint32_t pixel : page.Argb) AppendU32(out, pixel);
  }
  return FLT_SUCCESS;
}

int32_t MakeXcursor(const BmpkitSource* source, Bytes* out) {
  std::vector<FramePages> frames;
  std::vector<Step> steps;
  BmpkitInfo info;
  int32_t rc;
  // A source that bmpkit_info cannot read also goes to the animated reader, whose error is then
  // the one reported.
  if (bmpkit_info(source, 1, &info) == FLT_SUCCESS && IsIconFormat(info.format)) {
    frames.resize(1);
    // A still picture is a single step with no delay.
    steps.push_back({0, 0});
    rc = LoadFramePages(source, &frames[0]);
  } else {
    rc = ReadAnimatedSource(source, &frames, &steps);
  }
  if (rc != FLT_SUCCESS) return rc;
  // frames stays in scope until the write returns, which the pointers in the placed list rely on.
  return WriteXcursor(PlaceImages(frames, steps), out);
}

}  // namespace

extern "C" BMPKIT_API int32_t bmpkit_xcursor_memory(const BmpkitSource* source, uint8_t** data,
                                                    size_t* size) {
  if (data == nullptr || size == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "nowhere to put the file");
  *data = nullptr;
  *size = 0;
  try {
    Bytes file;
    const int32_t rc = MakeXcursor(source, &file);
    if (rc != FLT_SUCCESS) return rc;
    return HandOverBytes(file, data, size);
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes an error code here, so that exception does not cross the C
    // interface.
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}
