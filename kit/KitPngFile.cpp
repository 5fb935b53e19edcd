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

#include "KitDescriptors.h"
#include "KitHeaders.h"
#include "KitInternal.h"
#include "KitPngFile.h"
#include "PngChunks.h"
#include "PngEncode.h"
#include "ThreadBudget.h"
#include "common/StreamIo.h"
#include "core/Core.h"

namespace bmpkit {
namespace {

// Produces PNG output by two routes. A save checks its options, then lets the encoder push bytes
// into a sink, which is either a stdio file or a growing malloc buffer, and reports the depth
// written. A page copy encodes nothing: it finds the page in an icon, checks that its bytes are a
// PNG that decodes, and hands over those same bytes. The outer functions turn a failed C++
// allocation into an error code.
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
  // The depth is not checked here; the encoder judges it and refuses through its own code.
  choice->Bits = save->bits_per_pixel;
  choice->Level = save->png_level == BMPKIT_PNG_LEVEL_FAST   ? PngLevel::Fast
                  : save->png_level == BMPKIT_PNG_LEVEL_BEST ? PngLevel::Best
                                                             : PngLevel::Default;
  // Negative counts were refused above; a -1 would turn into 4294967295 threads in this cast.
  choice->Threads = static_cast<unsigned>(save->threads);
  return true;
}

// Both savers call this only after success, so a failed save leaves the caller's record as it was.
// The depth is the one the encoder gave back, not the one asked for.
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
  // Appends bytes, at least doubling the room when it runs out, so many small writes cost few
  // reallocations. The first 100 bytes get a room of 4096; 5000 more need 5100, and doubling gives
  // 8192. False leaves the bytes gathered so far intact.
  bool Put(const uint8_t* bytes, size_t count) {
    // Tested by subtraction, so that Size + count below cannot wrap around.
    if (count > SIZE_MAX - Size) return false;
    if (Size + count > Room) {
      size_t room = Room > SIZE_MAX / 2 ? SIZE_MAX : Room * 2;
      if (room < Size + count) room = Size + count;
      if (room < 4096) room = 4096;
      // Kept apart from Data until it is known to have worked: a failed realloc leaves the old
      // block allocated, and the destructor must still find it.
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
  // Asked before the open, which may itself make the file. lstat does not follow links, so a link
  // that leads nowhere counts as existing and is not removed after a failure.
  const bool existed = lstat(path, &before) == 0;
  const int fd = OpenToWrite(path);
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (file == nullptr) {
    // Taken before close, which may change errno.
    const int saved = errno;
    // When fdopen fails the descriptor is still ours to close; once it works, fclose closes both.
    if (fd >= 0) close(fd);
    return Fail(FLT_ERR_CREATE, "cannot create the file: " + std::string(strerror(saved)));
  }
  const PngSink sink = [file](const uint8_t* bytes, size_t size, std::string* error) {
    if (fwrite(bytes, 1, size, file) == size) return true;
    *error = std::string("cannot write the file: ") + strerror(errno);
    return false;
  };
  int32_t bits = 0, code = FLT_SUCCESS;
  bool ok = EncodePngImage(*image, choice, sink, &bits, &reason, &code);
  // fclose writes out what stdio still buffers, so a full disk may show only here. Its result
  // therefore counts as part of the save, but a failure of the encoder keeps its own code and
  // reason.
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
  // This sink fails only when the buffer cannot grow, so a write error from the encoder means a
  // lack of memory here.
  if (!EncodePngImage(*image, choice, sink, &bits, &reason, &code))
    return Fail(code == FLT_ERR_WRITE ? int32_t{FLT_ERR_NO_MEMORY} : code, reason);
  *data = buffer.Data;
  *size = buffer.Size;
  // The block is the caller's from here on; without this the destructor would free it on return.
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

// An exception on the way unwinds through the buffer, which frees what it gathered, and the
// caller's data and size are not yet touched.
int32_t SavePngMemory(const BmpkitImage* image, const BmpkitSave* save, uint8_t** data, size_t* size,
                      BmpkitSaved* saved) {
  try {
    return WritePngMemory(image, save, data, size, saved);
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

namespace {

// A block from malloc that the caller takes on success.
struct OwnedBlock {
  uint8_t* Data = nullptr;
  ~OwnedBlock() { free(Data); }
};

const char kDoesNotDecode[] = "the PNG page does not decode: ";

// Pages count from 1. The checks go from the file to its directory, to the entry and at last to
// the page's bytes, and the first that fails gives the code and the reason.
int32_t CopyPngPage(const BmpkitSource* source, int32_t page, uint8_t** data, size_t* size) {
  KitFile file;
  std::string reason;
  if (!PrepareFile(source, &file, &reason)) return Fail(FLT_ERR_OPEN, reason);
  CoreStream stream = CoreOpenStream(file.Handle(), STREAM_READ, 4096);
  if (stream == -1) return Fail(FLT_ERR_OPEN, "cannot open the file");
  // Closes the stream on every return below. It is declared after the file, so it runs first,
  // while the file is still held.
  struct Close {
    CoreStream Stream;
    ~Close() { CoreCloseStream(Stream); }
  } close{stream};
  PageHeaders headers;
  if (!ReadPageHeaders(stream, page, 0, &headers)) return Fail(FLT_ERR_READ, "cannot read the file");
  if (!headers.Icon) return Fail(BMPKIT_ERR_NOT_ICON, "not an icon or cursor file");
  if (page < 1 || page > headers.Count)
    return Fail(FLT_ERR_PAGE_RANGE, "no page " + std::to_string(page) + " (the file has " +
                                        std::to_string(headers.Count) + ")");
  if (!headers.HasEntry) return Fail(FLT_ERR_FORMAT, "the page ends before its size");
  if (!headers.Png) return Fail(BMPKIT_ERR_PNG, "page " + std::to_string(page) + " is not stored as PNG");
  // The sizes come from the file: nothing is allocated past what it holds.
  const uint64_t offset = GetU32(headers.Entry.ImageOffset), count = GetU32(headers.Entry.BytesInResource);
  // The offset is tested first, so the subtraction cannot wrap. In a file of 1000 bytes, a page at
  // 900 that claims 200 is refused, as only 100 are left.
  if (offset > headers.FileLength || count > headers.FileLength - offset)
    return Fail(FLT_ERR_FORMAT, "the page ends before its size");
  OwnedBlock bytes;
  // One byte more than needed, because malloc(0) may return null and an empty page would then pass
  // for a lack of memory.
  bytes.Data = static_cast<uint8_t*>(malloc(static_cast<size_t>(count) + 1));
  if (bytes.Data == nullptr) return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  if (ReadAt(stream, offset, bytes.Data, static_cast<uint32_t>(count)) != FLT_SUCCESS)
    return Fail(FLT_ERR_FORMAT, "the page ends before its size");
  const size_t length = static_cast<size_t>(count);
  const std::string fault = PngChunksFault(bytes.Data, length);
  if (!fault.empty()) return Fail(FLT_ERR_FORMAT, kDoesNotDecode + fault);
  // Its size, from the IHDR the check passed.
  const std::string refusal = PictureLimitRefusal(GetU32BigEndian(bytes.Data + 16), GetU32BigEndian(bytes.Data + 20));
  // Width and height stand at bytes 16 and 20, after 8 bytes of signature, 4 of chunk length and 4
  // of chunk type. The limit is tested here because a page that passes the quick check below never
  // reaches DecodePng, which has the same test.
  if (!refusal.empty()) return Fail(BMPKIT_ERR_TOO_LARGE, refusal);
  // A stream the quick check cannot vouch for is decoded: a lenient decoder
  // may still take it, and then so does any reader of the copy.
  if (!PngImageDataInflates(bytes.Data, length)) {
    // Only whether the decode works matters: the pixels are dropped, and the caller gets the
    // page's bytes as stored.
    Picture decoded;
    int32_t code = BMPKIT_ERR_PNG;
    // Lack of memory and a picture over the limit keep their own codes; any other failure is
    // reported as a bad format.
    if (!DecodePng(bytes.Data, length, &decoded, &reason, &code))
      return Fail(code == FLT_ERR_NO_MEMORY || code == BMPKIT_ERR_TOO_LARGE ? code : int32_t{FLT_ERR_FORMAT},
                  code == BMPKIT_ERR_TOO_LARGE ? reason : kDoesNotDecode + reason);
  }
  *data = bytes.Data;
  *size = length;
  // Returns before this point leave the block to its destructor; now the caller has to release it.
  bytes.Data = nullptr;
  return Succeed();
}

}  // namespace
}  // namespace bmpkit

using namespace bmpkit;

extern "C" {

// Names match exactly, in lower case. The -1 for a null or unknown name is no level, so a save
// given it is refused by ChoiceOf.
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

// Both results are cleared before the work starts, so a failure past the null check leaves a null
// pointer and size 0, not stale values.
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
