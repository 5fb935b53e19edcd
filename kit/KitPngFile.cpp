// PNG files out of the kit: bmpkit_save and bmpkit_save_memory at FMT_PNG
// through the kit's PNG writer, and an icon's PNG page copied out as a PNG
// file once it is known to decode.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "KitInternal.h"
#include "KitPngFile.h"
#include "PngChunks.h"
#include "PngEncode.h"
#include "ThreadBudget.h"
#include "core/Core.h"

namespace bmpkit {
namespace {

bool ChoiceOf(const BmpkitSave* save, PngChoice* choice, std::string* error) {
  if (save->edit != BMPKIT_NEW_FILE) {
    *error = "a PNG file has one page: it is written new, not edited";
    return false;
  }
  if (save->png_level != BMPKIT_PNG_LEVEL_DEFAULT && save->png_level != BMPKIT_PNG_LEVEL_FAST &&
      save->png_level != BMPKIT_PNG_LEVEL_BEST) {
    *error = "no PNG level " + std::to_string(save->png_level) + " (0 default, 1 fast, 2 best)";
    return false;
  }
  if (save->threads < 0) {
    *error = "a negative thread count";
    return false;
  }
  choice->Bits = save->bits_per_pixel;
  choice->Level = save->png_level == BMPKIT_PNG_LEVEL_FAST   ? PngLevel::Fast
                  : save->png_level == BMPKIT_PNG_LEVEL_BEST ? PngLevel::Best
                                                             : PngLevel::Default;
  choice->Threads = static_cast<unsigned>(save->threads);
  return true;
}

void Report(BmpkitSaved* saved, int32_t bits) {
  if (saved == nullptr) return;
  saved->format = FMT_PNG;
  saved->bits_per_pixel = bits;
  saved->kept_alpha = bits == 32 ? 1 : 0;
}


// A buffer from malloc that the caller takes: the PNG is written once,
// straight into what bmpkit_free releases.
struct MallocBuffer {
  uint8_t* Data = nullptr;
  size_t Size = 0, Room = 0;
  ~MallocBuffer() { free(Data); }
  bool Put(const uint8_t* bytes, size_t count) {
    if (count > SIZE_MAX - Size) return false;
    if (Size + count > Room) {
      size_t room = Room > SIZE_MAX / 2 ? SIZE_MAX : Room * 2;
      if (room < Size + count) room = Size + count;
      if (room < 4096) room = 4096;
      uint8_t* grown = static_cast<uint8_t*>(realloc(Data, room));
      if (grown == nullptr) return false;
      Data = grown;
      Room = room;
    }
    memcpy(Data + Size, bytes, count);
    Size += count;
    return true;
  }
};

int32_t WritePngFile(const char* path, const BmpkitImage* image, const BmpkitSave* save,
                     BmpkitSaved* saved) {
  PngChoice choice;
  std::string reason;
  if (image == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no picture to save");
  if (!ChoiceOf(save, &choice, &reason)) return Fail(FLT_ERR_INVALID_PARAMETER, reason);
  struct stat before;
  const bool existed = lstat(path, &before) == 0;
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return Fail(FLT_ERR_CREATE, "cannot create the file: " + std::string(strerror(errno)));
  const PngSink sink = [file](const uint8_t* bytes, size_t size, std::string* error) {
    if (fwrite(bytes, 1, size, file) == size) return true;
    *error = std::string("cannot write the file: ") + strerror(errno);
    return false;
  };
  int32_t bits = 0, code = FLT_SUCCESS;
  bool ok = EncodePngImage(*image, choice, sink, &bits, &reason, &code);
  const int closeErrno = fclose(file) == 0 ? 0 : errno;
  if (ok && closeErrno != 0) {
    ok = false;
    code = FLT_ERR_WRITE;
    reason = std::string("cannot write the file: ") + strerror(closeErrno);
  }
  if (!ok) {
    // A file the save made and could not finish is no PNG: it goes. What was
    // there before (a device, a file it replaced) is left to the caller.
    struct stat after;
    if (!existed && lstat(path, &after) == 0 && S_ISREG(after.st_mode)) unlink(path);
    return Fail(code, reason);
  }
  Report(saved, bits);
  return Succeed();
}

int32_t WritePngMemory(const BmpkitImage* image, const BmpkitSave* save, uint8_t** data,
                       size_t* size, BmpkitSaved* saved) {
  PngChoice choice;
  std::string reason;
  if (image == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no picture to save");
  if (!ChoiceOf(save, &choice, &reason)) return Fail(FLT_ERR_INVALID_PARAMETER, reason);
  MallocBuffer buffer;
  const PngSink sink = [&buffer](const uint8_t* bytes, size_t count, std::string* error) {
    if (buffer.Put(bytes, count)) return true;
    *error = "out of memory for the PNG";
    return false;
  };
  int32_t bits = 0, code = FLT_SUCCESS;
  if (!EncodePngImage(*image, choice, sink, &bits, &reason, &code))
    return Fail(code == FLT_ERR_WRITE ? int32_t{FLT_ERR_NO_MEMORY} : code, reason);
  *data = buffer.Data;
  *size = buffer.Size;
  buffer.Data = nullptr;
  Report(saved, bits);
  return Succeed();
}

}  // namespace

int32_t SavePngFile(const char* path, const BmpkitImage* image, const BmpkitSave* save,
                    BmpkitSaved* saved) {
  try {
    return WritePngFile(path, image, save, saved);
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

int32_t SavePngMemory(const BmpkitImage* image, const BmpkitSave* save, uint8_t** data, size_t* size,
                      BmpkitSaved* saved) {
  try {
    return WritePngMemory(image, save, data, size, saved);
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

namespace {

// Where an icon directory places page (from 1): its entry's byte count and
// offset.
bool ReadPagePlace(KitFile* file, int32_t page, uint32_t* offset, uint32_t* bytes) {
  CoreStream stream = CoreOpenStream(file->Handle(), STREAM_READ, 256);
  if (stream == -1) return false;
  uint8_t entry[16];
  const int64_t at = 6 + 16 * static_cast<int64_t>(page - 1);
  const bool ok = CoreSeek(stream, at, SEEK_FROM_START) == at &&
                  CoreRead(stream, entry, sizeof entry) == sizeof entry;
  CoreCloseStream(stream);
  if (!ok) return false;
  auto u32 = [](const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  };
  *bytes = u32(entry + 8);
  *offset = u32(entry + 12);
  return true;
}

// The bytes from offset on, count of them; false when the file holds fewer.
// The buffer grows as the bytes arrive, so a count a file claims but does
// not hold costs no more than the file.
bool ReadRange(KitFile* file, uint32_t offset, uint32_t count, std::vector<uint8_t>* out) {
  CoreStream stream = CoreOpenStream(file->Handle(), STREAM_READ, 1 << 16);
  if (stream == -1) return false;
  bool ok = CoreSeek(stream, offset, SEEK_FROM_START) == static_cast<int64_t>(offset);
  out->clear();
  constexpr uint32_t kPiece = 1u << 20;
  while (ok && out->size() < count) {
    const uint32_t want = std::min<uint32_t>(kPiece, count - static_cast<uint32_t>(out->size()));
    const size_t had = out->size();
    out->resize(had + want);
    const uint32_t got = CoreRead(stream, out->data() + had, want);
    out->resize(had + got);
    ok = got == want;
  }
  CoreCloseStream(stream);
  return ok;
}

const char kDoesNotDecode[] = "the PNG page does not decode: ";

int32_t CopyPngPage(const BmpkitSource* source, int32_t page, uint8_t** data, size_t* size) {
  KitFile file;
  std::string reason;
  if (!PrepareFile(source, &file, &reason)) return Fail(FLT_ERR_OPEN, reason);
  const IconHeader header = ReadIconHeader(&file);
  if (!header.Read) return Fail(BMPKIT_ERR_NOT_ICON, "not an icon or cursor file");
  if (page < 1 || page > header.Count)
    return Fail(FLT_ERR_PAGE_RANGE, "no page " + std::to_string(page) + " (the file has " +
                                        std::to_string(header.Count) + ")");
  uint32_t offset = 0, count = 0;
  std::vector<uint8_t> bytes;
  if (!ReadPagePlace(&file, page, &offset, &count) || !ReadRange(&file, offset, count, &bytes))
    return Fail(FLT_ERR_FORMAT, "the page ends before its size");
  BmpkitInfo info;
  const int32_t described = bmpkit_info(source, page, &info);
  if (described != FLT_SUCCESS) return described;
  if (info.png_page == 0) return Fail(BMPKIT_ERR_PNG, "page " + std::to_string(page) + " is not stored as PNG");
  const std::string refusal = PictureLimitRefusal(static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height));
  if (!refusal.empty()) return Fail(BMPKIT_ERR_TOO_LARGE, refusal);
  const std::string fault = PngChunksFault(bytes.data(), bytes.size());
  if (!fault.empty()) return Fail(FLT_ERR_FORMAT, kDoesNotDecode + fault);
  // A stream the quick check cannot vouch for is decoded: a lenient decoder
  // may still take it, and then so does any reader of the copy.
  if (!PngImageDataInflates(bytes.data(), bytes.size())) {
    Picture decoded;
    int32_t code = BMPKIT_ERR_PNG;
    if (!DecodePng(bytes.data(), bytes.size(), &decoded, &reason, &code))
      return Fail(code == FLT_ERR_NO_MEMORY || code == BMPKIT_ERR_TOO_LARGE ? code : int32_t{FLT_ERR_FORMAT},
                  code == BMPKIT_ERR_TOO_LARGE ? reason : kDoesNotDecode + reason);
  }
  *data = static_cast<uint8_t*>(malloc(bytes.size() + 1));
  if (*data == nullptr) return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  memcpy(*data, bytes.data(), bytes.size());
  *size = bytes.size();
  return Succeed();
}

}  // namespace
}  // namespace bmpkit

using namespace bmpkit;

extern "C" {

BMPKIT_API int32_t bmpkit_png_level_named(const char* name) {
  if (name == nullptr) return -1;
  if (strcmp(name, "default") == 0) return BMPKIT_PNG_LEVEL_DEFAULT;
  if (strcmp(name, "fast") == 0) return BMPKIT_PNG_LEVEL_FAST;
  if (strcmp(name, "best") == 0) return BMPKIT_PNG_LEVEL_BEST;
  return -1;
}

BMPKIT_API uint32_t bmpkit_usable_cores(void) { return UsableCores(); }

BMPKIT_API uint32_t bmpkit_threads_per_worker(uint32_t cores, size_t workers) {
  return ThreadsPerWorker(cores, workers);
}

BMPKIT_API int32_t bmpkit_copy_png_page(const BmpkitSource* source, int32_t page, uint8_t** data,
                                        size_t* size) {
  if (data == nullptr || size == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "nowhere to put the page");
  *data = nullptr;
  *size = 0;
  try {
    return CopyPngPage(source, page, data, size);
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

}  // extern "C"
