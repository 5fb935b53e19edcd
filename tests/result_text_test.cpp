// The words for result codes: every code an entry point gives has words of
// its own, so no message falls back to "unknown error" for a known code.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "filter/bmpfilter.h"

namespace {

TEST(ResultText, EveryCodeHasWordsOfItsOwn) {
  const int32_t codes[] = {FLT_SUCCESS, FLT_FAILURE, FLT_ERR_NO_MEMORY, FLT_ERR_SEEK,
                           FLT_ERR_WRITE, FLT_ERR_READ, FLT_ERR_FORMAT, FLT_ERR_OPEN,
                           FLT_ERR_ICON_SIZE, FLT_ERR_INVALID_PARAMETER, FLT_ERR_CREATE,
                           FLT_ERR_BITS_PER_PIXEL, FLT_ERR_PAGE_RANGE, FLT_ERR_LAST_PAGE};
  const std::string unknown = fltResultText(12345);
  std::set<std::string> seen;
  for (int32_t code : codes) {
    SCOPED_TRACE(code);
    const std::string text = fltResultText(code);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, unknown);
    EXPECT_TRUE(seen.insert(text).second) << "shared words: " << text;
  }
  EXPECT_EQ(unknown, "unknown error");
  EXPECT_EQ(std::string(fltResultText(-2)), unknown);  // a callback's own code
}

}  // namespace
