#include "KitEdit.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>

#include "KitInternal.h"
#include "KitOutput.h"

namespace bmpkit {

namespace {
const char kOpenDescriptorPath[] = "/proc/self/fd/";
}  // namespace

int32_t EditSafely(const char* path, EditStart start, int32_t (*body)(const char* copy, void* context),
                   void* context) {
  if (path == nullptr || path[0] == '\0') return Fail(FLT_ERR_OPEN, "no file name given");
  if (IsFolder(path)) return Fail(FLT_ERR_OPEN, "a folder, not an icon or cursor file");
  try {
    // An open descriptor's file (a copy some writer is already editing, as
    // bmptool's are): no name to put a copy in place of, so edited where it is.
    if (strncmp(path, kOpenDescriptorPath, sizeof kOpenDescriptorPath - 1) == 0) {
      const int32_t result = body(path, context);
      return result == FLT_SUCCESS ? Succeed() : result;
    }
    struct stat status;
    if (start == EditStart::CopyExisting && stat(path, &status) != 0)
      return Fail(FLT_ERR_OPEN, std::string("cannot open the file: ") + strerror(errno));
    OutputFile output;
    std::string error;
    if (!output.Begin(path, &error, kKitTemporaryPrefix)) return Fail(FLT_ERR_CREATE, error);
    output.SyncOnReplace();  // the old file is the only copy of its other pages
    output.PageEdit();
    if (!output.Lock(&error)) return Fail(FLT_ERR_OPEN, error);
    // Under the lock: the file as the last edit left it.
    const bool exists = stat(path, &status) == 0;
    if (!exists && start == EditStart::CopyExisting)
      return Fail(FLT_ERR_OPEN, std::string("cannot open the file: ") + strerror(ENOENT));
    if (exists && !output.CopyExisting(&error)) return Fail(FLT_ERR_READ, error);
    const int32_t result = body(output.WritePath().c_str(), context);
    if (result != FLT_SUCCESS) return result;
    if (!output.Commit(&error)) return Fail(FLT_ERR_WRITE, error);
    return Succeed();
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

}  // namespace bmpkit

extern "C" {

BMPKIT_API int32_t bmpkit_compact_icon(const char* path) {
  return bmpkit::EditSafely(
      path, bmpkit::EditStart::CopyExisting,
      [](const char* copy, void*) -> int32_t {
        bmpkit::KitFile file;
        file.OpenDisk(copy);
        bmpkit::IconHeader header = bmpkit::ReadIconHeader(&file);
        if (!header.Read) return bmpkit::Fail(BMPKIT_ERR_NOT_ICON, "not an icon or cursor file");
        return FLT_SUCCESS;
      },
      nullptr);
}

}  // extern "C"
