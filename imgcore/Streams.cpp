// Buffered streams on files on disk and in memory.
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "Internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif


namespace {

// Streams buffer at most this much, whatever the caller asks.
constexpr int32_t kMaxBufferSize = 1 << 20;

// --- the platform's files ---------------------------------------------------

#if defined(_WIN32)
struct OsFile {
  HANDLE Handle = INVALID_HANDLE_VALUE;
};

bool OsOpen(OsFile& os, const std::string& path, int32_t mode) {
  DWORD access = mode == STREAM_READ ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = mode == STREAM_CREATE ? CREATE_ALWAYS : OPEN_EXISTING;
  // Paths are UTF-8; the wide call keeps names outside the ANSI code page.
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
  if (units <= 0) return false;
  std::wstring wide;
  try {
    wide.assign(static_cast<size_t>(units), L'\0');
  } catch (...) {
    return false;
  }
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, &wide[0], units) != units)
    return false;
  os.Handle = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return os.Handle != INVALID_HANDLE_VALUE;
}

void OsClose(OsFile& os) {
  if (os.Handle != INVALID_HANDLE_VALUE) CloseHandle(os.Handle);
  os.Handle = INVALID_HANDLE_VALUE;
}

bool OsPlace(OsFile& os, int64_t at) {
  LARGE_INTEGER to;
  to.QuadPart = at;
  return SetFilePointerEx(os.Handle, to, nullptr, FILE_BEGIN) != 0;
}

uint32_t OsReadAt(OsFile& os, int64_t at, uint8_t* buffer, uint32_t count) {
  if (count == 0 || !OsPlace(os, at)) return 0;
  uint32_t moved = 0;
  while (moved < count) {
    DWORD got = 0;
    if (!ReadFile(os.Handle, buffer + moved, count - moved, &got, nullptr) || got == 0) break;
    moved += got;
  }
  return moved;
}

uint32_t OsWriteAt(OsFile& os, int64_t at, const uint8_t* buffer, uint32_t count) {
  if (count == 0 || !OsPlace(os, at)) return 0;
  uint32_t moved = 0;
  while (moved < count) {
    DWORD put = 0;
    if (!WriteFile(os.Handle, buffer + moved, count - moved, &put, nullptr) || put == 0) break;
    moved += put;
  }
  return moved;
}

bool OsTruncate(OsFile& os, int64_t size) {
  return OsPlace(os, size) && SetEndOfFile(os.Handle) != 0;
}

int64_t OsSize(OsFile& os) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(os.Handle, &size)) return -1;
  return size.QuadPart;
}
#else
struct OsFile {
  int Descriptor = -1;
  bool Borrowed = false;  // the host's descriptor, left open when the stream closes
};

bool OsOpen(OsFile& os, const std::string& path, int32_t mode) {
  int flags = mode == STREAM_READ ? O_RDONLY : O_RDWR;
  if (mode == STREAM_CREATE) flags |= O_CREAT;
  do {
    os.Descriptor = open(path.c_str(), flags | O_CLOEXEC, 0644);
  } while (os.Descriptor < 0 && errno == EINTR);
  if (os.Descriptor < 0) return false;
  // Emptied only when it holds bytes: ext4 takes a truncation to nothing for
  // a file rewritten in place and starts writing it to disk at its close, a
  // flush a fresh file (a host's temporary copy) has no need of.
  struct stat found;
  if (mode == STREAM_CREATE && fstat(os.Descriptor, &found) == 0 && S_ISREG(found.st_mode) &&
      found.st_size > 0 && ftruncate(os.Descriptor, 0) != 0) {
    const int saved = errno;
    close(os.Descriptor);
    os.Descriptor = -1;
    errno = saved;
    return false;
  }
  return true;
}

// A stream on a descriptor the host opened, borrowed for the stream's life
// (the host keeps it open as long as the file): every read is positioned
// (pread), so streams on one descriptor never move each other, and closing
// the stream leaves it open. Read only.
bool OsOpenDescriptor(OsFile& os, int descriptor, int32_t mode) {
  if (mode != STREAM_READ || descriptor < 0) return false;
  os.Descriptor = descriptor;
  os.Borrowed = true;
  return true;
}

void OsClose(OsFile& os) {
  if (os.Descriptor >= 0 && !os.Borrowed) close(os.Descriptor);
  os.Descriptor = -1;
  os.Borrowed = false;
}

uint32_t OsReadAt(OsFile& os, int64_t at, uint8_t* buffer, uint32_t count) {
  uint32_t moved = 0;
  while (moved < count) {
    ssize_t got = pread(os.Descriptor, buffer + moved, count - moved, at + moved);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    moved += static_cast<uint32_t>(got);
  }
  return moved;
}

uint32_t OsWriteAt(OsFile& os, int64_t at, const uint8_t* buffer, uint32_t count) {
  uint32_t moved = 0;
  while (moved < count) {
    ssize_t put = pwrite(os.Descriptor, buffer + moved, count - moved, at + moved);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    moved += static_cast<uint32_t>(put);
  }
  return moved;
}

bool OsTruncate(OsFile& os, int64_t size) {
  int result;
  do {
    result = ftruncate(os.Descriptor, static_cast<off_t>(size));
  } while (result < 0 && errno == EINTR);
  return result == 0;
}

int64_t OsSize(OsFile& os) {
  struct stat info;
  if (fstat(os.Descriptor, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}
#endif

}  // namespace

// --- files ------------------------------------------------------------------

struct ImgFile {
  bool InMemory = false;
  std::string Path;            // on disk
  std::vector<uint8_t> Bytes;  // in memory
  bool Exists = true;          // in memory: an absent file until created
  int Descriptor = -1;         // on disk: read through the host's descriptor, not the path
};

extern "C" {

CORE_API ImgFile* ImgFileOnDisk(const char* path) {
  if (path == nullptr) return nullptr;
  ImgFile* file = new (std::nothrow) ImgFile;
  if (file == nullptr) return nullptr;
  try {
    file->Path = path;
  } catch (...) {
    delete file;
    return nullptr;
  }
  return file;
}

CORE_API ImgFile* ImgFileOnDescriptor(int descriptor) {
#if defined(_WIN32)
  (void)descriptor;
  return nullptr;
#else
  if (descriptor < 0) return nullptr;
  ImgFile* file = new (std::nothrow) ImgFile;
  if (file == nullptr) return nullptr;
  file->Descriptor = descriptor;
  return file;
#endif
}

CORE_API ImgFile* ImgFileInMemory(const uint8_t* bytes, uint64_t size) {
  if (bytes == nullptr && size != 0) return nullptr;
  ImgFile* file = new (std::nothrow) ImgFile;
  if (file == nullptr) return nullptr;
  file->InMemory = true;
  if (ImgFileSetBytes(file, bytes, size)) return file;
  delete file;
  return nullptr;
}

CORE_API ImgFile* ImgFileAbsent(void) {
  ImgFile* file = new (std::nothrow) ImgFile;
  if (file == nullptr) return nullptr;
  file->InMemory = true;
  file->Exists = false;
  return file;
}

CORE_API void ImgFileRelease(ImgFile* file) { delete file; }

CORE_API int32_t ImgFileIsInMemory(const ImgFile* file) {
  return file != nullptr && file->InMemory ? 1 : 0;
}

CORE_API const char* ImgFilePath(const ImgFile* file) {
  return file != nullptr && !file->InMemory ? file->Path.c_str() : "";
}

CORE_API int32_t ImgFileExists(const ImgFile* file) {
  return file != nullptr && file->InMemory && file->Exists ? 1 : 0;
}

CORE_API const uint8_t* ImgFileBytes(const ImgFile* file, uint64_t* size) {
  bool any = file != nullptr && file->InMemory && !file->Bytes.empty();
  if (size != nullptr) *size = any ? file->Bytes.size() : 0;
  return any ? file->Bytes.data() : nullptr;
}

CORE_API int32_t ImgFileSetBytes(ImgFile* file, const uint8_t* bytes, uint64_t size) {
  if (file == nullptr || !file->InMemory || (bytes == nullptr && size != 0)) return 0;
  if (size > SIZE_MAX / 2) return 0;
  try {
    file->Bytes.assign(bytes, bytes + static_cast<size_t>(size));
  } catch (...) {
    return 0;
  }
  file->Exists = true;
  return 1;
}

CORE_API int32_t ImgFileAssign(ImgFile* file, const ImgFile* from) {
  if (file == nullptr || from == nullptr) return 0;
  if (file == from) return 1;
  try {
    ImgFile copy = *from;
    *file = std::move(copy);
  } catch (...) {
    return 0;
  }
  return 1;
}

}  // extern "C"

namespace {

// --- streams ----------------------------------------------------------------

struct StreamObject {
  ImgFile* File;
  bool Writable;
  int64_t Position;
  // Disk files only. The buffer holds either bytes read ahead (Dirty false)
  // or bytes written and not yet on disk (Dirty true), both for the file
  // range [BufferStart, BufferStart + BufferLength).
  OsFile Os;
  uint8_t* Buffer;
  uint32_t BufferSize;
  uint32_t ReadSize;  // the size asked for: what reads buffer, however writes grew it
  int64_t BufferStart;
  uint32_t BufferLength;
  bool Dirty;
  int64_t WriteEnd;  // where the last write ended; -1 before the first
  // A failure that the call meeting it could not report (a 0-byte write
  // that could not flush or cut the file): the next flush reports it.
  bool Unreported;
};

StreamObject* ToObject(CoreStream stream) {
  if (stream == -1 || stream == 0) return nullptr;
  return reinterpret_cast<StreamObject*>(stream);
}

// Puts pending writes on disk; the bytes stay as read-ahead, as they now
// match the file.
bool Flush(StreamObject& s) {
  bool earlierFine = !s.Unreported;
  s.Unreported = false;
  if (!s.Dirty) return earlierFine;
  uint32_t put = OsWriteAt(s.Os, s.BufferStart, s.Buffer, s.BufferLength);
  s.Dirty = false;
  if (put != s.BufferLength) {
    s.BufferLength = 0;
    return false;
  }
  return earlierFine;
}

// A failed flush is reported by the call that caused it (a short read or
// write, a failed seek), or by the next flush when that call cannot report
// it; never dropped: otherwise a save could report success for bytes that
// never reached the disk.
bool DropBuffer(StreamObject& s) {
  bool flushed = Flush(s);
  s.BufferLength = 0;
  return flushed;
}

uint32_t ReadDisk(StreamObject& s, uint8_t* out, uint32_t count) {
  if (!Flush(s)) return 0;
  if (count >= s.ReadSize) {
    // Large reads go straight to the caller's memory.
    s.BufferLength = 0;
    uint32_t got = OsReadAt(s.Os, s.Position, out, count);
    s.Position += got;
    return got;
  }
  uint32_t moved = 0;
  while (moved < count) {
    int64_t bufferEnd = s.BufferStart + s.BufferLength;
    if (s.BufferLength > 0 && s.Position >= s.BufferStart && s.Position < bufferEnd) {
      uint32_t take = static_cast<uint32_t>(bufferEnd - s.Position);
      if (take > count - moved) take = count - moved;
      memcpy(out + moved, s.Buffer + (s.Position - s.BufferStart), take);
      s.Position += take;
      moved += take;
      continue;
    }
    s.BufferStart = s.Position;
    s.BufferLength = OsReadAt(s.Os, s.Position, s.Buffer, s.ReadSize);
    if (s.BufferLength == 0) break;  // end of file
  }
  return moved;
}

// A stream that goes on writing where its last write ended is writing a file
// front to back: its buffer grows, doubling up to kMaxBufferSize, so that
// small pieces and whole rows alike reach the disk in few large writes. The
// buffer size a caller asks for is where its writes start, not where they
// stay; reads keep it.
void GrowForSequentialWrite(StreamObject& s, uint32_t count) {
  if (s.Position != s.WriteEnd || s.BufferSize >= static_cast<uint32_t>(kMaxBufferSize)) return;
  // Bytes read ahead are dropped by the write, so only pending ones need room.
  uint64_t pending = s.Dirty ? s.BufferLength : 0;
  if (count < s.BufferSize && pending + count <= s.BufferSize) return;
  uint64_t size = static_cast<uint64_t>(s.BufferSize) * 2;
  while (size < static_cast<uint64_t>(count) * 2 && size < static_cast<uint64_t>(kMaxBufferSize)) size *= 2;
  if (size > static_cast<uint64_t>(kMaxBufferSize)) size = kMaxBufferSize;
  // realloc keeps the pending bytes; on failure the old buffer stays.
  uint8_t* grown = static_cast<uint8_t*>(realloc(s.Buffer, static_cast<size_t>(size)));
  if (grown == nullptr) return;
  s.Buffer = grown;
  s.BufferSize = static_cast<uint32_t>(size);
}

uint32_t WriteDiskBuffered(StreamObject& s, const uint8_t* in, uint32_t count) {
  if (count >= s.BufferSize) {
    if (!DropBuffer(s)) return 0;
    uint32_t put = OsWriteAt(s.Os, s.Position, in, count);
    s.Position += put;
    return put;
  }
  bool appends = s.Dirty && s.Position == s.BufferStart + s.BufferLength &&
                 s.BufferLength + count <= s.BufferSize;
  if (!appends) {
    if (!Flush(s)) return 0;
    s.BufferStart = s.Position;
    s.BufferLength = 0;
    s.Dirty = true;
  }
  memcpy(s.Buffer + s.BufferLength, in, count);
  s.BufferLength += count;
  s.Position += count;
  return count;
}

uint32_t WriteDisk(StreamObject& s, const uint8_t* in, uint32_t count) {
  GrowForSequentialWrite(s, count);
  uint32_t put = WriteDiskBuffered(s, in, count);
  s.WriteEnd = s.Position;
  return put;
}

uint32_t ReadMemory(StreamObject& s, uint8_t* out, uint32_t count) {
  const std::vector<uint8_t>& bytes = s.File->Bytes;
  if (s.Position >= static_cast<int64_t>(bytes.size())) return 0;
  uint64_t left = bytes.size() - static_cast<uint64_t>(s.Position);
  uint32_t take = left < count ? static_cast<uint32_t>(left) : count;
  memcpy(out, bytes.data() + s.Position, take);
  s.Position += take;
  return take;
}

uint32_t WriteMemory(StreamObject& s, const uint8_t* in, uint32_t count) {
  std::vector<uint8_t>& bytes = s.File->Bytes;
  uint64_t end = static_cast<uint64_t>(s.Position) + count;
  if (end > SIZE_MAX / 2) return 0;
  try {
    if (end > bytes.size()) bytes.resize(static_cast<size_t>(end));  // zero-fills any gap
  } catch (...) {
    return 0;
  }
  memcpy(bytes.data() + s.Position, in, count);
  s.Position += count;
  return count;
}

bool Truncate(StreamObject& s) {
  if (s.File->InMemory) {
    if (static_cast<uint64_t>(s.Position) > SIZE_MAX / 2) return false;
    try {
      s.File->Bytes.resize(static_cast<size_t>(s.Position));
    } catch (...) {
      return false;
    }
    return true;
  }
  if (!DropBuffer(s) || !OsTruncate(s.Os, s.Position)) {
    // A 0-byte write returns 0 whatever happens, so keep the failure for
    // the next call that flushes (the seek to the end that commits a file).
    s.Unreported = true;
    return false;
  }
  return true;
}

int64_t EndPosition(StreamObject& s) {
  if (s.File->InMemory) return static_cast<int64_t>(s.File->Bytes.size());
  if (!Flush(s)) return -1;
  return OsSize(s.Os);
}

}  // namespace

// A file on disk by its path, or by the host's descriptor.
static bool OpenOnDisk(OsFile& os, const ImgFile& file, int32_t mode) {
#if !defined(_WIN32)
  if (file.Descriptor >= 0) return OsOpenDescriptor(os, file.Descriptor, mode);
#endif
  return OsOpen(os, file.Path, mode);
}

extern "C" {

CORE_API CoreStream CoreOpenStream(FltFileHandle handle, int32_t mode, int32_t bufferSize) {
  ImgFile* file = static_cast<ImgFile*>(handle);
  if (file == nullptr) return -1;
  if (mode != STREAM_READ && mode != STREAM_READ_WRITE && mode != STREAM_CREATE) return -1;
  if (imgcore::CountCall(IMG_OP_OPEN)) return -1;
  if (bufferSize < 1) bufferSize = 1;
  if (bufferSize > kMaxBufferSize) bufferSize = kMaxBufferSize;

  StreamObject* s = new (std::nothrow) StreamObject{};
  if (s == nullptr) return -1;
  s->File = file;
  s->Writable = mode != STREAM_READ;
  if (file->InMemory) {
    if (mode == STREAM_CREATE) {
      file->Bytes.clear();
      file->Exists = true;
    } else if (!file->Exists) {
      delete s;
      return -1;
    }
  } else {
    s->Buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(bufferSize)));
    s->BufferSize = static_cast<uint32_t>(bufferSize);
    s->ReadSize = s->BufferSize;
    s->WriteEnd = -1;
    if (s->Buffer == nullptr || !OpenOnDisk(s->Os, *file, mode)) {
      free(s->Buffer);
      delete s;
      return -1;
    }
  }
  imgcore::CountLive(IMG_LIVE_STREAMS, 1);
  return reinterpret_cast<CoreStream>(s);
}

CORE_API void CoreCloseStream(CoreStream stream) {
  StreamObject* s = ToObject(stream);
  if (s == nullptr) return;
  if (!s->File->InMemory) {
    Flush(*s);
    OsClose(s->Os);
    free(s->Buffer);
  }
  delete s;
  imgcore::CountLive(IMG_LIVE_STREAMS, -1);
}

CORE_API uint32_t CoreRead(CoreStream stream, void* buffer, uint32_t count) {
  StreamObject* s = ToObject(stream);
  if (s == nullptr || (buffer == nullptr && count != 0)) return 0;
  int32_t shortBy = 0;
  if (imgcore::CountCall(IMG_OP_READ, &shortBy, count != 0)) count = imgcore::ShortCount(count, shortBy);
  if (count == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  return s->File->InMemory ? ReadMemory(*s, out, count) : ReadDisk(*s, out, count);
}

CORE_API uint32_t CoreWrite(CoreStream stream, const void* buffer, uint32_t count) {
  StreamObject* s = ToObject(stream);
  if (s == nullptr || (buffer == nullptr && count != 0)) return 0;
  int32_t shortBy = 0;
  bool fired = imgcore::CountCall(IMG_OP_WRITE, &shortBy, count != 0);
  if (!s->Writable) return 0;
  if (count == 0) {
    // Writing nothing ends the file here.
    Truncate(*s);
    return 0;
  }
  if (fired) {
    count = imgcore::ShortCount(count, shortBy);
    if (count == 0) return 0;
  }
  if (s->Position > INT64_MAX - static_cast<int64_t>(count)) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  return s->File->InMemory ? WriteMemory(*s, in, count) : WriteDisk(*s, in, count);
}

CORE_API int64_t CoreSeek(CoreStream stream, int64_t offset, int32_t origin) {
  StreamObject* s = ToObject(stream);
  if (s == nullptr) return -1;
  if (imgcore::CountCall(IMG_OP_SEEK)) return -1;
  int64_t base;
  switch (origin) {
    case SEEK_FROM_START: base = 0; break;
    case SEEK_FROM_CURRENT: base = s->Position; break;
    case SEEK_FROM_END: base = EndPosition(*s); break;
    default: return -1;
  }
  if (base < 0) return -1;
  // Both are at most INT64_MAX in size, so only a positive sum can overflow.
  if (offset > 0 && base > INT64_MAX - offset) return -1;
  int64_t target = base + offset;
  if (target < 0) return -1;
  if (target != s->Position && !s->File->InMemory && !Flush(*s)) return -1;
  s->Position = target;
  return target;
}

}  // extern "C"
