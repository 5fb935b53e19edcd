// The output file's C interface, for hosts that write through it.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "KitDescriptors.h"
#include "KitInternal.h"
#include "KitOutput.h"
#include "KitTemporaries.h"

// Gives C callers one opaque handle around an OutputFile. A host begins an output, sets its flags,
// locks it and copies the old file in when it means to edit, writes the bytes here or through the
// write path, then commits and frees. Outcomes go through Succeed and Fail, so the host gets a
// code while the reason is recorded. The two temporary functions at the end need no handle: they
// hand out a tracked file as a descriptor, a name and a slot.
struct BmpkitOutput {
  bmpkit::OutputFile File;
};

using namespace bmpkit;

namespace {

int32_t Result(bool ok, int32_t code, const std::string& error) {
  return ok ? Succeed() : Fail(code, error);
}

}  // namespace

extern "C" {

BMPKIT_API BmpkitOutput* bmpkit_output_begin(const char* path, const char* prefix) {
  if (path == nullptr || path[0] == '\0') {
    FailNoting(FLT_ERR_CREATE, "no file name given", BMPKIT_KIND_BAD_REQUEST, "");
    return nullptr;
  }
  try {
    BmpkitOutput* output = new BmpkitOutput();
    std::string error;
    // A null prefix means the kit's own prefix here, not bmptool's, which is the default argument
    // of Begin.
    if (!output->File.Begin(path, &error, prefix != nullptr ? prefix : kKitTemporaryPrefix)) {
      delete output;
      Fail(FLT_ERR_CREATE, error);
      return nullptr;
    }
    Succeed();
    return output;
  } catch (const std::bad_alloc&) {
    Fail(FLT_ERR_NO_MEMORY, "out of memory");
    return nullptr;
  }
}

// Flags only switch things on: a bit left out does not undo an earlier call. Set the page edit
// flag before locking, because Lock is what clears the copies stopped edits left.
BMPKIT_API void bmpkit_output_set_flags(BmpkitOutput* output, uint32_t flags) {
  if (output == nullptr) return;
  if (flags & BMPKIT_OUTPUT_SYNC_ALWAYS) output->File.SyncAlways();
  if (flags & BMPKIT_OUTPUT_SYNC_ON_REPLACE) output->File.SyncOnReplace();
  if (flags & BMPKIT_OUTPUT_PAGE_EDIT) output->File.PageEdit();
}

// The pointer leads into the output's own string, so it must not be used once the output is freed.
BMPKIT_API const char* bmpkit_output_write_path(const BmpkitOutput* output) {
  return output != nullptr ? output->File.WritePath().c_str() : "";
}

BMPKIT_API int32_t bmpkit_output_is_copy(const BmpkitOutput* output) {
  return output != nullptr && output->File.Temporary() ? 1 : 0;
}

// Compares with the file that Begin found at the path, not with whatever stands there now.
BMPKIT_API int32_t bmpkit_output_replaces(const BmpkitOutput* output, const char* other) {
  if (output == nullptr || other == nullptr) return 0;
  try {
    return output->File.ReplacesOneOf({other}) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

BMPKIT_API int32_t bmpkit_output_write(BmpkitOutput* output, const uint8_t* bytes, size_t size) {
  if (output == nullptr) return FailNoting(FLT_ERR_INVALID_PARAMETER, "no output", BMPKIT_KIND_BAD_REQUEST, "");
  // Null bytes with size 0 pass, so an empty file can be written.
  if (bytes == nullptr && size != 0)
    return FailNoting(FLT_ERR_INVALID_PARAMETER, "no bytes to write", BMPKIT_KIND_BAD_REQUEST, "");
  try {
    const Descriptor file(OpenToWrite(output->File.WritePath().c_str()));
    if (file.Fd < 0) return Fail(FLT_ERR_CREATE, SystemReason("cannot create the file", errno));
    std::string error;
    return Result(WriteAll(file.Fd, bytes, size, "cannot write the file", &error), FLT_ERR_WRITE, error);
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

BMPKIT_API int32_t bmpkit_output_lock(BmpkitOutput* output) {
  if (output == nullptr) return FailNoting(FLT_ERR_INVALID_PARAMETER, "no output", BMPKIT_KIND_BAD_REQUEST, "");
  std::string error;
  return Result(output->File.Lock(&error), FLT_ERR_OPEN, error);
}

BMPKIT_API int32_t bmpkit_output_copy_existing(BmpkitOutput* output) {
  if (output == nullptr) return FailNoting(FLT_ERR_INVALID_PARAMETER, "no output", BMPKIT_KIND_BAD_REQUEST, "");
  std::string error;
  return Result(output->File.CopyExisting(&error), FLT_ERR_READ, error);
}

// The handle outlives the commit, whether it worked or not, and still has to be freed; after a
// failure that is what removes the temporary.
BMPKIT_API int32_t bmpkit_output_commit(BmpkitOutput* output) {
  if (output == nullptr) return FailNoting(FLT_ERR_INVALID_PARAMETER, "no output", BMPKIT_KIND_BAD_REQUEST, "");
  std::string error;
  return Result(output->File.Commit(&error), FLT_ERR_WRITE, error);
}

BMPKIT_API void bmpkit_output_free(BmpkitOutput* output) { delete output; }

BMPKIT_API int bmpkit_temporary_create(const char* pattern, char* name, size_t capacity, int32_t* slot) {
  if (pattern == nullptr || name == nullptr || slot == nullptr) {
    errno = EINVAL;
    return -1;
  }
  try {
    std::string made;
    int tracked = -1;
    const int fd = CreateTrackedTemporary(pattern, &made, &tracked);
    if (fd < 0) return -1;
    // The terminating zero counts too: a name of 20 characters needs a capacity of 21.
    if (made.size() + 1 > capacity) {
      // The file goes before its slot is given up, so a stop between the two steps still finds it
      // tracked.
      unlink(made.c_str());
      ForgetTemporary(tracked);
      close(fd);
      // Set last, since unlink and close may change errno themselves.
      errno = ENAMETOOLONG;
      return -1;
    }
    memcpy(name, made.c_str(), made.size() + 1);
    *slot = tracked;
    return fd;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

BMPKIT_API void bmpkit_temporary_forget(int32_t slot) { ForgetTemporary(slot); }

}  // extern "C"
