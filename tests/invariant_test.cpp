// A broken invariant of the module traps in test builds instead of passing
// for a plausible error code that a caller might handle.
#include <gtest/gtest.h>

#include "common/Load.h"

namespace {

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
TEST(InvariantTest, RowsNoDriverWouldPassTrap) {
  // The load driver never hands the row pipeline an empty or negative image.
  LoadRequest request{};
  request.ReadBufferSize = 4096;
  const StoredRows empty{0, 0, 1, 24, 0, false, false};
  EXPECT_DEATH(ReadImageRows(&request, -1, empty), "");
  const StoredRows narrowBuffer{8, 4, 1, 24, 0, false, false};
  EXPECT_DEATH(ReadImageRows(&request, -1, narrowBuffer), "");
}
#endif

}  // namespace
