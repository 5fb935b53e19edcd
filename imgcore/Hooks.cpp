// The calls imgcore makes to its testing library, when a test process has it.
#include "Internal.h"

namespace imgcore {

bool CountCall(ImgOp op, int32_t* shortBy, bool canFail) {
  // A call that cannot fail (a 0-byte read or write) is not counted, so the
  // fault loop's Nth call is always one that can be made to fail.
  if (!canFail || !IMG_TESTING_LOADED(ImgTestingCountCall)) return false;
  return ImgTestingCountCall(op, shortBy);
}

void CountLive(ImgLiveKind kind, int64_t delta) {
  if (IMG_TESTING_LOADED(ImgTestingCountLive)) ImgTestingCountLive(kind, delta);
}

uint32_t ShortCount(uint32_t count, int32_t shortBy) {
  if (shortBy < 0 || static_cast<uint32_t>(shortBy) >= count) return 0;
  return count - static_cast<uint32_t>(shortBy);
}

}  // namespace imgcore
