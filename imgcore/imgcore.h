// imgcore for hosts: the core operations the filter calls, the files a host
// hands it, direct access to bitmaps and the mask callbacks of the callback
// table. C and C++; every call has C linkage and passes only C types.
#pragma once

#include <stdint.h>

#include "../core/Core.h"
#include "../core/CoreGlobal.h"

#ifdef __cplusplus
extern "C" {
#endif

// A file the host hands to the filter: its address, through ImgHandle, is
// the FltFileHandle of a request. Either a file on disk, named by its path,
// or a file in memory whose bytes imgcore keeps. The host makes it with one
// of the calls below and releases it with ImgFileRelease once no stream on
// it is open. Each returns null when there is no memory for it.
typedef struct ImgFile ImgFile;
// A file on disk; path is UTF-8 and copied. Nothing is opened yet.
CORE_API ImgFile* ImgFileOnDisk(const char* path);
// A file on disk read through descriptor, which the host opened for reading
// and keeps open (and closes) for as long as the file is in use: each stream
// reads it at its own positions (pread), never closes it, and never opens the file by
// name, so a file renamed over the path meanwhile is not seen. Streams that
// write fail to open. Not on Windows (null).
CORE_API ImgFile* ImgFileOnDescriptor(int descriptor);
// A file in memory holding a copy of size bytes (bytes may be null for none).
CORE_API ImgFile* ImgFileInMemory(const uint8_t* bytes, uint64_t size);
// A file in memory that does not exist until a stream creates it: opening it
// to read or to change fails, as for a missing file on disk.
CORE_API ImgFile* ImgFileAbsent(void);
CORE_API void ImgFileRelease(ImgFile* file);

// 1 for a file in memory, 0 for one on disk.
CORE_API int32_t ImgFileIsInMemory(const ImgFile* file);
// The path of a file on disk; "" for a file in memory.
CORE_API const char* ImgFilePath(const ImgFile* file);
// A file in memory: 1 once it exists (made with bytes, or created by a stream).
CORE_API int32_t ImgFileExists(const ImgFile* file);
// The bytes of a file in memory and their count (null and 0 for a file on
// disk or an empty one). They stay valid until the next write to the file,
// ImgFileSetBytes or ImgFileRelease.
CORE_API const uint8_t* ImgFileBytes(const ImgFile* file, uint64_t* size);
// Replaces the bytes of a file in memory (which then exists): 1, or 0 when
// the file is on disk or there is no memory (the bytes are then unchanged).
CORE_API int32_t ImgFileSetBytes(ImgFile* file, const uint8_t* bytes, uint64_t size);

// Makes file a copy of from (its kind, path or bytes), keeping file's own
// address, so requests holding its handle see the copy: 1, or 0 when there
// is no memory (file is then unchanged).
CORE_API int32_t ImgFileAssign(ImgFile* file, const ImgFile* from);

static inline FltFileHandle ImgHandle(ImgFile* file) { return (FltFileHandle)file; }

// Largest block CoreAlloc and bitmap storage hand out (default 1 GiB): a
// host's guard against sizes claimed by hostile files.
CORE_API void ImgSetAllocationLimit(uint64_t bytes);

// The least alpha that imgcore's MakeMask draws; below it a 32-bit
// source's pixel is transparent in the mask.
FLT_ENUM(uint8_t) { IMG_MASK_DRAWN_ALPHA = 128 };

// The callback table: by default imgcore's own ApplyMask and MakeMask;
// a host or a test can replace either or set it null.
CORE_API void ImgSetApplyMaskCallback(ApplyMaskCallbackFn callback);
CORE_API void ImgSetMakeMaskCallback(MakeMaskCallbackFn callback);
CORE_API void ImgRestoreDefaultCallbacks(void);
CORE_API ApplyMaskCallbackFn ImgDefaultApplyMaskCallback(void);
CORE_API MakeMaskCallbackFn ImgDefaultMakeMaskCallback(void);

// Direct access to a bitmap's storage row (null when there is none or the
// row is outside the bitmap).
CORE_API uint8_t* ImgBitmapRow(ImageDescriptor* image, int32_t row);
// Transparency of a bitmap's storage row, one byte per pixel (1 transparent),
// set by the ApplyMask callback; null while no mask was applied.
CORE_API const uint8_t* ImgTransparencyRow(const ImageDescriptor* image, int32_t row);

#ifdef __cplusplus
}  // extern "C"

#include <new>
#include <string>
#include <utility>
#include <vector>

namespace imgcore {

// An ImgFile that releases itself, for C++ hosts. Copies are deep (a file in
// memory gets bytes of its own), and assigning to a File keeps its handle:
// a request wired to it sees the new file. Running out of memory throws
// std::bad_alloc.
class File {
 public:
  File() = default;  // no file: a null handle
  static File Disk(const std::string& path) { return File(ImgFileOnDisk(path.c_str())); }
  static File Memory(const std::vector<uint8_t>& bytes) {
    return File(ImgFileInMemory(bytes.data(), bytes.size()));
  }
  static File Absent() { return File(ImgFileAbsent()); }

  File(const File& other) {
    if (other.file_ != nullptr) {
      file_ = Absent().Release();
      *this = other;
    }
  }
  File(File&& other) noexcept : file_(other.Release()) {}
  File& operator=(const File& other) {
    if (this == &other) return *this;
    if (file_ == nullptr || other.file_ == nullptr) {
      File copy(other);
      std::swap(file_, copy.file_);
    } else if (!ImgFileAssign(file_, other.file_)) {
      throw std::bad_alloc();
    }
    return *this;
  }
  File& operator=(File&& other) {
    if (file_ == nullptr || other.file_ == nullptr) {
      std::swap(file_, other.file_);
      return *this;
    }
    return *this = static_cast<const File&>(other);
  }
  ~File() { ImgFileRelease(file_); }

  ImgFile* Get() const { return file_; }
  FltFileHandle Handle() const { return ImgHandle(file_); }
  bool IsInMemory() const { return ImgFileIsInMemory(file_) != 0; }
  std::string Path() const { return ImgFilePath(file_); }
  bool Exists() const { return ImgFileExists(file_) != 0; }
  std::vector<uint8_t> Bytes() const {
    uint64_t size = 0;
    const uint8_t* bytes = ImgFileBytes(file_, &size);
    return bytes == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes, bytes + size);
  }
  void SetBytes(const std::vector<uint8_t>& bytes) {
    if (!ImgFileSetBytes(file_, bytes.data(), bytes.size())) throw std::bad_alloc();
  }

 private:
  explicit File(ImgFile* file) : file_(file) {
    if (file_ == nullptr) throw std::bad_alloc();
  }
  ImgFile* Release() { return std::exchange(file_, nullptr); }
  ImgFile* file_ = nullptr;
};

}  // namespace imgcore

inline FltFileHandle ImgHandle(imgcore::File* file) { return file->Handle(); }
#endif  // __cplusplus
