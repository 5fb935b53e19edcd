// Inputs opened once: every kit call on one reads through its descriptor
// (or its bytes in memory, for a pipe), never the path again.
#include "KitInternal.h"

struct BmpkitInput {
  int Fd = -1;
};

using namespace bmpkit;

extern "C" {

BMPKIT_API int32_t bmpkit_input_open(const char* path, BmpkitInput** input) {
  (void)path;
  if (input != nullptr) *input = nullptr;
  return Fail(FLT_ERR_OPEN, "not written yet");
}

BMPKIT_API int32_t bmpkit_input_from_fd(int fd, BmpkitInput** input) {
  (void)fd;
  if (input != nullptr) *input = nullptr;
  return Fail(FLT_ERR_OPEN, "not written yet");
}

BMPKIT_API uint64_t bmpkit_input_size(const BmpkitInput* input) {
  (void)input;
  return 0;
}

BMPKIT_API int64_t bmpkit_input_read(BmpkitInput* input, uint64_t offset, void* out,
                                     size_t count) {
  (void)input;
  (void)offset;
  (void)out;
  (void)count;
  return -1;
}

BMPKIT_API void bmpkit_input_close(BmpkitInput* input) { delete input; }

}  // extern "C"
