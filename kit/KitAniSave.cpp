// New animated cursors: each frame an icon or cursor file (the caller's, or
// one the kit saves from a picture), the header, names, rates and sequence
// around them, and the result read back by the module's layout rules
// before the caller gets it.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "KitAni.h"
#include "KitInternal.h"
#include "bmpkit_ani.h"
#include "bmpkit_fit.h"
#include "common/Icon.h"
#include "common/Layouts.h"

namespace {

using namespace bmpkit;
using Bytes = std::vector<uint8_t>;

// Builds an animated cursor in memory from a caller's request. SaveAni checks the request, has
// BuildForm write the header, names, rates, sequence and frames into one buffer, and wraps that as
// a RIFF chunk. Each frame is either an icon or cursor file taken unchanged, or pictures saved one
// page at a time and joined under one directory. The finished bytes are opened again with OpenAni,
// and the caller receives them only if that succeeds. The request check must come first, because
// the later steps index the caller's arrays and convert rates without testing them again.
enum : int32_t { DEFAULT_RATE_MS = 100 };

void AppendU32(Bytes* out, uint32_t value) {
  uint8_t bytes[4];
  PutU32(bytes, value);
  out->insert(out->end(), bytes, bytes + 4);
}

// id, size, data and the pad byte of an odd size.
void AppendChunk(Bytes* out, const char (&id)[5], const Bytes& data) {
  AppendU32(out, FourCc(id));
  // The size leaves out the pad byte. Five bytes of data store a size of 5 but take 14 bytes in
  // all: 8 for id and size, 5 of data, 1 of padding.
  AppendU32(out, static_cast<uint32_t>(data.size()));
  out->insert(out->end(), data.begin(), data.end());
  if (data.size() % 2 != 0) out->push_back(0);
}

// The type is the first four bytes of a list's data and counts in its size, so this goes into the
// empty buffer before any chunk.
void AppendListHead(Bytes* list, const char (&type)[5]) { AppendU32(list, FourCc(type)); }

// Milliseconds as jiffies, to the nearest, at least one.
uint32_t JiffiesOf(int32_t ms) {
  // Adding 500 rounds to the nearest: 100 ms gives 6500 / 1000 = 6. For 8 ms the result is 980 /
  // 1000 = 0, raised to 1 below. ms must not be negative, which CheckRequest sees to.
  const uint64_t jiffies = (static_cast<uint64_t>(ms) * 60 + 500) / 1000;
  return jiffies == 0 ? 1 : static_cast<uint32_t>(jiffies);
}

// "" when the request can be written, else why not.
std::string CheckRequest(const BmpkitAniSave* save, int32_t steps) {
  // The counts are settled before the loop, which reads steps entries from each array the caller
  // gave.
  if (save->frames == nullptr || save->frame_count < 1 ||
      static_cast<uint32_t>(save->frame_count) > ANI_MAX_FRAMES)
    return "an animated cursor takes 1 to " + std::to_string(ANI_MAX_FRAMES) + " frames";
  if (steps < 1 || static_cast<uint32_t>(steps) > ANI_MAX_STEPS)
    return "an animated cursor takes 1 to " + std::to_string(ANI_MAX_STEPS) + " steps";
  // 0 passes here, as it asks for the default rate; a rate given for a single step has to be above
  // 0.
  if (save->rate_ms < 0) return "a rate must be positive";
  for (int32_t i = 0; i < steps; ++i) {
    if (save->sequence != nullptr && (save->sequence[i] < 1 || save->sequence[i] > save->frame_count))
      return "step " + std::to_string(i + 1) + " names frame " + std::to_string(save->sequence[i]) +
             " of " + std::to_string(save->frame_count);
    if (save->rates_ms != nullptr && save->rates_ms[i] <= 0)
      return "step " + std::to_string(i + 1) + " has a rate of " + std::to_string(save->rates_ms[i]) +
             " ms; rates must be positive";
  }
  return "";
}

// A picture as a one-page 32-bit cursor (with its hotspot) or icon file.
int32_t SavePicturePage(const BmpkitImage* image, bool icon, int32_t x, int32_t y, Bytes* out) {
  BmpkitSave save;
  memset(&save, 0, sizeof save);
  save.format = icon ? FMT_ICO : FMT_CUR;
  save.bits_per_pixel = 32;
  save.edit = BMPKIT_NEW_FILE;
  // An icon has no hotspot, so x and y count only for a cursor.
  save.hotspot_given = icon ? 0 : 1;
  save.hotspot_x = x;
  save.hotspot_y = y;
  uint8_t* data = nullptr;
  size_t size = 0;
  const int32_t rc = bmpkit_save_memory_as(image, &save, &data, &size, nullptr);
  if (rc != FLT_SUCCESS) return rc;
  // The saved file comes in a buffer of the kit's own, copied here and then given back with
  // bmpkit_free.
  out->assign(data, data + size);
  bmpkit_free(data);
  return FLT_SUCCESS;
}

// One-page files as the pages of one: their entries in one directory, each
// pointing at its image data, which follows the directory in order. False
// when a file's entry points outside it.
bool JoinPages(const std::vector<Bytes>& files, Bytes* joined) {
  Bytes& out = *joined;
  // Room for the directory and all its entries is taken first, so the first image's data starts
  // right behind them. files must not be empty.
  out.assign(ICON_DIR_SIZE + ICON_ENTRY_SIZE * files.size(), 0);
  // The header, with its icon or cursor type, comes from the first file, so the files must all be
  // of one kind. Its page count of one is then overwritten.
  CoreMemCopy(out.data(), files[0].data(), ICON_DIR_SIZE);
  SetIconDirCount(out.data(), static_cast<uint16_t>(files.size()));
  for (size_t p = 0; p < files.size(); ++p) {
    const IconDirEntry_Layout* from = IconEntryAt(files[p].data(), 1);
    IconDirEntry_Layout* to = IconEntryAt(out.data(), static_cast<int64_t>(p) + 1);
    *to = *from;
    // Held in 64 bits so that the sum of two 32-bit fields cannot wrap past the test below.
    const uint64_t offset = GetU32(from->ImageOffset), size = GetU32(from->BytesInResource);
    if (offset + size > files[p].size() || out.size() > UINT32_MAX - size) return false;
    // The new offset is the current end of out, where the data is about to go. It must be written
    // before the insert, which may move the buffer and leave the entry pointer dangling.
    PutU32(to->ImageOffset, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), files[p].begin() + static_cast<ptrdiff_t>(offset),
               files[p].begin() + static_cast<ptrdiff_t>(offset + size));
  }
  return true;
}

// Pictures as the pages of one cursor or icon file.
int32_t SavePictureFrame(const BmpkitAniFrameInput& input, bool icon, Bytes* out) {
  // An image_count of 0 or less is taken as one picture, so input.image must point to at least
  // one.
  const int32_t count = input.image_count > 1 ? input.image_count : 1;
  if (static_cast<uint32_t>(count) > ICON_MAX_PAGES) return Fail(FLT_ERR_INVALID_PARAMETER, "a frame holds at most 65535 pages");
  const BmpkitImage* largest = &input.image[0];
  for (int32_t p = 1; p < count; ++p)
    if (input.image[p].width > largest->width) largest = &input.image[p];
  // The picture the hotspot is a point of: the one the pages were scaled from.
  const bool referenceGiven = input.hotspot_width != 0 || input.hotspot_height != 0;
  if (!icon && referenceGiven && (input.hotspot_width < 1 || input.hotspot_height < 1))
    return Fail(FLT_ERR_INVALID_PARAMETER, "the hotspot's picture size " +
                                               std::to_string(input.hotspot_width) + "x" +
                                               std::to_string(input.hotspot_height) + " is not a size");
  const int32_t referenceWidth = referenceGiven ? input.hotspot_width : largest->width;
  const int32_t referenceHeight = referenceGiven ? input.hotspot_height : largest->height;
  // Positions start at 0: in a picture 32 wide, x may be 0 to 31.
  if (!icon && (input.hotspot_x < 0 || input.hotspot_y < 0 || input.hotspot_x >= referenceWidth ||
                input.hotspot_y >= referenceHeight))
    return Fail(FLT_ERR_INVALID_PARAMETER, "the hotspot " + std::to_string(input.hotspot_x) + "," +
                                               std::to_string(input.hotspot_y) +
                                               " lies outside the picture");
  std::vector<Bytes> files(static_cast<size_t>(count));
  for (int32_t p = 0; p < count; ++p) {
    const BmpkitImage* image = &input.image[p];
    int32_t x = 0, y = 0;
    // Each page's own size at offset 0,0 is the target, so the one hotspot is carried from the
    // reference picture to its place on every page.
    const BmpkitPlacement placed = {image->width, image->height, 0, 0};
    if (!icon) {
      const int32_t placedRc =
          bmpkit_place_point(input.hotspot_x, input.hotspot_y, referenceWidth, referenceHeight, &placed, &x, &y);
      if (placedRc != FLT_SUCCESS) return placedRc;
    }
    const int32_t rc = SavePicturePage(image, icon, x, y, &files[static_cast<size_t>(p)]);
    if (rc != FLT_SUCCESS) return rc;
  }
  // A single page is already a complete file and needs no joining.
  if (count == 1) {
    *out = std::move(files[0]);
    return FLT_SUCCESS;
  }
  if (!JoinPages(files, out)) return Fail(BMPKIT_ERR_FAILURE, "a saved page points outside its file");
  return FLT_SUCCESS;
}

// An icon or cursor file as it is, any other picture file loaded.
int32_t FileFrame(const BmpkitAniFrameInput& input, const std::string& which, bool icon, Bytes* out) {
  BmpkitInfo info;
  // Such a file keeps all its pages and its own hotspots; the request's hotspot and icon choice do
  // not touch it. If the description fails, the load below gets its turn and supplies the error.
  if (bmpkit_info(&input.source, 1, &info) == FLT_SUCCESS && IsIconFormat(info.format)) {
    std::string error;
    if (!ReadSourceBytes(&input.source, BMPKIT_MAX_BYTES, out, &error)) return Fail(FLT_ERR_READ, which + ": " + error);
    if (out->size() >= BMPKIT_MAX_BYTES) return Fail(BMPKIT_ERR_TOO_LARGE, which + " is too large");
    return FLT_SUCCESS;
  }
  BmpkitImage picture;
  int32_t rc = bmpkit_load(&input.source, 1, 0, nullptr, &picture);
  if (rc != FLT_SUCCESS) return Fail(rc, which + ": " + bmpkit_last_error());
  // The copy keeps the caller's hotspot and its reference size while the loaded picture takes the
  // place of the images.
  BmpkitAniFrameInput loaded = input;
  loaded.image = &picture;
  loaded.image_count = 1;
  rc = SavePictureFrame(loaded, icon, out);
  // Reached whether the save worked or was refused, so the result is held in rc until the picture
  // is freed.
  bmpkit_image_free(&picture);
  return rc;
}

int32_t FrameFile(const BmpkitAniFrameInput& input, int32_t index, bool icon, Bytes* out) {
  const std::string which = "frame " + std::to_string(index + 1);
  // A file or memory source wins over pictures when a frame has both.
  if (input.source.path != nullptr || input.source.data != nullptr) return FileFrame(input, which, icon, out);
  if (input.image == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, which + " has neither file nor picture");
  return SavePictureFrame(input, icon, out);
}

// Nine 32-bit values in fixed order, 36 bytes, beginning with the header's own size.
Bytes HeaderChunkData(const BmpkitAniSave* save, int32_t steps) {
  Bytes data;
  AppendU32(&data, sizeof(AniHeader_Layout));
  AppendU32(&data, static_cast<uint32_t>(save->frame_count));
  AppendU32(&data, static_cast<uint32_t>(steps));
  for (int i = 0; i < 4; ++i) AppendU32(&data, 0);  // width, height, depth, planes: the frames'
  AppendU32(&data, JiffiesOf(save->rate_ms != 0 ? save->rate_ms : DEFAULT_RATE_MS));
  // The sequence flag follows the same test that makes BuildForm write the "seq " chunk, so the
  // two must change together.
  AppendU32(&data, uint32_t{ANI_ICON_FRAMES} | (save->sequence != nullptr ? uint32_t{ANI_SEQUENCE} : 0u));
  return data;
}

// The names, each with its terminating 0.
void AppendInfoList(const BmpkitAniSave* save, Bytes* out) {
  // An empty name is treated like a missing one, and with neither name no list is written at all.
  const bool title = save->title != nullptr && save->title[0] != 0;
  const bool author = save->author != nullptr && save->author[0] != 0;
  if (!title && !author) return;
  Bytes list;
  AppendListHead(&list, "INFO");
  if (title) AppendChunk(&list, "INAM", Bytes(save->title, save->title + strlen(save->title) + 1));
  if (author) AppendChunk(&list, "IART", Bytes(save->author, save->author + strlen(save->author) + 1));
  AppendChunk(out, "LIST", list);
}

// The chunks inside the RIFF form. Readers want the header before the names.
int32_t BuildForm(const BmpkitAniSave* save, int32_t steps, Bytes* form) {
  AppendListHead(form, "ACON");
  AppendChunk(form, "anih", HeaderChunkData(save, steps));
  AppendInfoList(save, form);
  if (save->rates_ms != nullptr) {
    Bytes rates;
    // One rate for each step, not for each frame: a frame shown twice can have two durations.
    for (int32_t i = 0; i < steps; ++i) AppendU32(&rates, JiffiesOf(save->rates_ms[i]));
    AppendChunk(form, "rate", rates);
  }
  if (save->sequence != nullptr) {
    Bytes sequence;
    // Callers number frames from 1 and the file from 0; CheckRequest has already ruled out
    // anything below 1.
    for (int32_t i = 0; i < steps; ++i) AppendU32(&sequence, static_cast<uint32_t>(save->sequence[i] - 1));
    AppendChunk(form, "seq ", sequence);
  }
  Bytes frames;
  AppendListHead(&frames, "fram");
  for (int32_t i = 0; i < save->frame_count; ++i) {
    Bytes file;
    const int32_t rc = FrameFile(save->frames[i], i, save->icon_frames != 0, &file);
    if (rc != FLT_SUCCESS) return rc;
    AppendChunk(&frames, "icon", file);
    // Tested after each frame, so an oversized request stops early and the list's length still
    // fits the 32-bit size field it is written to.
    if (frames.size() > UINT32_MAX / 2) return Fail(BMPKIT_ERR_TOO_LARGE, "the frames are too large for one file");
  }
  AppendChunk(form, "LIST", frames);
  return FLT_SUCCESS;
}

// What a reader will make of the file: the module's rules, on the bytes.
int32_t CheckWritten(const Bytes& file) {
  // The source only points at file, which must stay unchanged while ani is open.
  const BmpkitSource source = {nullptr, file.data(), file.size(), nullptr};
  AniSource ani;
  const int32_t rc = OpenAni(&source, &ani);
  // The message of the failed open is read and built into the new one before Fail records it.
  if (rc != FLT_SUCCESS) return Fail(rc, std::string("the frames do not make an animated cursor: ") + bmpkit_last_error());
  return FLT_SUCCESS;
}

int32_t SaveAni(const BmpkitAniSave* save, uint8_t** data, size_t* size) {
  // Without a sequence each frame is shown once in order, so save->steps is ignored and rates_ms
  // needs frame_count entries.
  const int32_t steps = save->sequence != nullptr ? save->steps : save->frame_count;
  const std::string refusal = CheckRequest(save, steps);
  if (!refusal.empty()) return Fail(FLT_ERR_INVALID_PARAMETER, refusal);
  Bytes form;
  int32_t rc = BuildForm(save, steps, &form);
  if (rc != FLT_SUCCESS) return rc;
  Bytes file;
  AppendChunk(&file, "RIFF", form);
  rc = CheckWritten(file);
  if (rc != FLT_SUCCESS) return rc;
  // Comes last, so a file that failed the read-back leaves the caller's pointer null and size 0.
  return HandOverBytes(file, data, size);
}

}  // namespace

extern "C" BMPKIT_API int32_t bmpkit_ani_save_memory(const BmpkitAniSave* save, uint8_t** data,
                                                     size_t* size) {
  if (data == nullptr || size == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "nowhere to put the file");
  *data = nullptr;
  *size = 0;
  if (save == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "nothing to save");
  try {
    return SaveAni(save, data, size);
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}
