// An animated cursor as an animated PNG: each frame encoded once by the
// kit's PNG writer onto a common canvas, its image data then sent as an
// APNG frame (fcTL, and fdAT after the first) for every step that shows it.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KitAni.h"
#include "KitInternal.h"
#include "PngChunks.h"
#include "PngEncode.h"
#include "bmpkit_ani.h"

namespace {

using namespace bmpkit;
using Bytes = std::vector<uint8_t>;

enum : uint32_t { PNG_CHUNK_OVERHEAD = 12, IHDR_SIZE = 13, FCTL_SIZE = 26 };

constexpr uint32_t Tag(const char (&id)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(id[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(id[3]));
}

void AppendU32(Bytes* out, uint32_t v) {
  uint8_t b[4];
  PutU32BigEndian(b, v);
  out->insert(out->end(), b, b + 4);
}

// A chunk appended to out, by the PNG writer's one chunk writer.
void AppendChunk(Bytes* out, const char type[4], const uint8_t* data, size_t size) {
  const PngSink sink = [out](const uint8_t* bytes, size_t count, std::string*) {
    out->insert(out->end(), bytes, bytes + count);
    return true;
  };
  std::string unused;
  WritePngChunk(sink, type, data, size, &unused);
}

// One encoded frame: its header chunk's data and its image data.
struct EncodedFrame {
  Bytes Header;
  std::vector<Bytes> Data;  // the IDAT chunks' data, in order
};

// The chunks of a PNG the kit's writer made.
bool SplitPng(const Bytes& png, EncodedFrame* out) {
  if (!StartsWithPngSignature(png.data(), png.size())) return false;
  size_t at = sizeof kPngSignature;
  while (at + PNG_CHUNK_OVERHEAD <= png.size()) {
    const uint32_t size = GetU32BigEndian(&png[at]);
    const uint32_t tag = GetU32BigEndian(&png[at + 4]);
    if (size > png.size() - at - PNG_CHUNK_OVERHEAD) return false;
    const uint8_t* data = &png[at + 8];
    if (tag == Tag("IHDR")) out->Header.assign(data, data + size);
    if (tag == Tag("IDAT")) out->Data.emplace_back(data, data + size);
    if (tag == Tag("IEND")) return out->Header.size() == IHDR_SIZE && !out->Data.empty();
    at += PNG_CHUNK_OVERHEAD + size;
  }
  return false;
}

// A frame's first page, placed at the top left of a transparent canvas.
int32_t EncodeFrame(const BmpkitSource* frame, uint32_t width, uint32_t height, EncodedFrame* out) {
  BmpkitImage page;
  int32_t rc = bmpkit_load(frame, 1, 0, nullptr, &page);
  if (rc != FLT_SUCCESS) return rc;
  // Freed on every way out, running out of memory for the canvas among them.
  struct PageGuard {
    BmpkitImage* Image;
    ~PageGuard() { bmpkit_image_free(Image); }
  } freePage{&page};
  std::vector<uint8_t> canvas;
  BmpkitImage picture{};
  picture.width = static_cast<int32_t>(width);
  picture.height = static_cast<int32_t>(height);
  if (static_cast<uint32_t>(page.width) == width && static_cast<uint32_t>(page.height) == height) {
    picture.pixels = page.pixels;  // the page fills the canvas: encoded where it is
  } else {
    canvas.assign(static_cast<size_t>(width) * height * 4, 0);
    // The canvas was sized from the pages' descriptions; a page that loads
    // larger than it said is cut to it.
    const uint32_t rows = std::min<uint32_t>(static_cast<uint32_t>(page.height), height);
    const size_t rowBytes = std::min<size_t>(static_cast<size_t>(page.width), width) * 4;
    for (uint32_t y = 0; y < rows; ++y)
      memcpy(&canvas[static_cast<size_t>(y) * width * 4], page.pixels + static_cast<size_t>(y) * page.width * 4,
             rowBytes);
    picture.pixels = canvas.data();
  }
  PngChoice choice;
  choice.Bits = 32;  // every frame of one colour type, as the header says
  choice.Threads = 1;
  Bytes png;
  const PngSink sink = [&png](const uint8_t* bytes, size_t count, std::string*) {
    png.insert(png.end(), bytes, bytes + count);
    return true;
  };
  std::string reason;
  int32_t code = FLT_SUCCESS;
  if (!EncodePngImage(picture, choice, sink, nullptr, &reason, &code)) return Fail(code, reason);
  if (!SplitPng(png, out)) return Fail(BMPKIT_ERR_PNG, "the PNG writer's frame does not split into chunks");
  return FLT_SUCCESS;
}

// Every shown frame's first page encoded on a canvas as large as the largest.
int32_t EncodeShownFrames(const std::vector<Bytes>& files, std::vector<EncodedFrame>* encoded,
                          uint32_t* width, uint32_t* height) {
  *width = *height = 1;
  for (const Bytes& file : files) {
    if (file.empty()) continue;
    const BmpkitSource frame = {nullptr, file.data(), file.size(), nullptr};
    BmpkitInfo info;
    const int32_t rc = bmpkit_info(&frame, 1, &info);
    if (rc != FLT_SUCCESS) return rc;
    *width = std::max(*width, static_cast<uint32_t>(std::max(info.width, 1)));
    *height = std::max(*height, static_cast<uint32_t>(std::max(info.height, 1)));
  }
  const std::string refusal = PictureLimitRefusal(*width, *height);
  if (!refusal.empty()) return Fail(BMPKIT_ERR_TOO_LARGE, refusal);
  encoded->assign(files.size(), EncodedFrame());
  for (size_t f = 0; f < files.size(); ++f) {
    if (files[f].empty()) continue;
    const BmpkitSource frame = {nullptr, files[f].data(), files[f].size(), nullptr};
    const int32_t rc = EncodeFrame(&frame, *width, *height, &(*encoded)[f]);
    if (rc != FLT_SUCCESS) return rc;
  }
  return FLT_SUCCESS;
}

Bytes FrameControl(uint32_t sequence, uint32_t width, uint32_t height, int32_t milliseconds) {
  Bytes fctl;
  AppendU32(&fctl, sequence);
  AppendU32(&fctl, width);
  AppendU32(&fctl, height);
  AppendU32(&fctl, 0);  // x offset
  AppendU32(&fctl, 0);  // y offset
  // The delay as a fraction of 16-bit parts: milliseconds over 1000, or
  // centiseconds over 100 when the milliseconds do not fit.
  const bool centi = milliseconds > 0xFFFF;
  const uint32_t numerator = std::min<uint32_t>(centi ? milliseconds / 10 : milliseconds, 0xFFFF);
  const uint32_t denominator = centi ? 100 : 1000;
  fctl.push_back(static_cast<uint8_t>(numerator >> 8));
  fctl.push_back(static_cast<uint8_t>(numerator));
  fctl.push_back(static_cast<uint8_t>(denominator >> 8));
  fctl.push_back(static_cast<uint8_t>(denominator));
  fctl.push_back(0);  // dispose: none (the next frame covers the canvas)
  fctl.push_back(0);  // blend: source
  return fctl;
}

int32_t MakeApng(const BmpkitSource* source, Bytes* out) {
  AniContents ani;
  int32_t rc = ReadAniContents(source, true, &ani);
  if (rc == FLT_SUCCESS && ani.Steps.empty()) rc = Fail(FLT_ERR_FORMAT, "an animated cursor with no steps");
  std::vector<EncodedFrame> encoded;
  uint32_t width = 0, height = 0;
  if (rc == FLT_SUCCESS) rc = EncodeShownFrames(ani.Files, &encoded, &width, &height);
  if (rc != FLT_SUCCESS) return rc;
  const std::vector<AniStep>& steps = ani.Steps;
  out->assign(kPngSignature, kPngSignature + sizeof kPngSignature);
  const Bytes& header = encoded[steps[0].Frame].Header;
  AppendChunk(out, "IHDR", header.data(), header.size());
  Bytes actl;
  AppendU32(&actl, static_cast<uint32_t>(steps.size()));
  AppendU32(&actl, 0);  // played forever, as a cursor is
  AppendChunk(out, "acTL", actl.data(), actl.size());
  uint32_t sequence = 0;
  for (size_t k = 0; k < steps.size(); ++k) {
    const Bytes fctl = FrameControl(sequence++, width, height, AniMilliseconds(steps[k].Jiffies));
    AppendChunk(out, "fcTL", fctl.data(), fctl.size());
    for (const Bytes& data : encoded[steps[k].Frame].Data) {
      if (k == 0) {
        AppendChunk(out, "IDAT", data.data(), data.size());
        continue;
      }
      Bytes fdat;
      AppendU32(&fdat, sequence++);
      fdat.insert(fdat.end(), data.begin(), data.end());
      AppendChunk(out, "fdAT", fdat.data(), fdat.size());
    }
    if (out->size() > BMPKIT_MAX_BYTES)
      return Fail(BMPKIT_ERR_TOO_LARGE, "the animated PNG would take more than " + std::to_string(BMPKIT_MAX_BYTES) + " bytes");
  }
  AppendChunk(out, "IEND", nullptr, 0);
  return FLT_SUCCESS;
}

}  // namespace

extern "C" BMPKIT_API int32_t bmpkit_ani_apng_memory(const BmpkitSource* source, uint8_t** data,
                                                     size_t* size) {
  if (data == nullptr || size == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "nowhere to put the file");
  *data = nullptr;
  *size = 0;
  try {
    Bytes file;
    const int32_t rc = MakeApng(source, &file);
    if (rc != FLT_SUCCESS) return rc;
    return HandOverBytes(file, data, size);
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}
