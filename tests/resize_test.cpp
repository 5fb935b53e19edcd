// The kit loads its resize library on the first resize. Here the library
// cannot be loaded (pointed at a name that does not exist before any
// resize): the resize fails cleanly, naming the library, and writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/KitResize.h"
#include "kit/bmpkit_resize.h"

namespace {

TEST(Resize, WithoutItsLibraryFailsNamingIt) {
  bmpkit::gResizeLibrary = "libstb-absent.so.0";
  const std::vector<uint8_t> rgba(4 * 4 * 4, 200);
  std::vector<uint8_t> out(2 * 2 * 4, 7);
  for (int attempt = 0; attempt < 2; ++attempt) {  // the second from the remembered failure
    EXPECT_NE(bmpkit_resize_rgba(rgba.data(), 4, 4, out.data(), 2, 2, 0), FLT_SUCCESS);
    const std::string why = bmpkit_last_error();
    EXPECT_NE(why.find("cannot load libstb-absent.so.0"), std::string::npos) << why;
    EXPECT_EQ(out, std::vector<uint8_t>(2 * 2 * 4, 7));
  }
}

}  // namespace
