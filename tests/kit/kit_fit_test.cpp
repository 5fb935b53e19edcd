// A picture fitted on a square page and a point carried with it: the rule
// bmptool icon and the animated cursor saves place pages and hotspots by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/bmpkit_fit.h"

namespace {

struct Case {
  int32_t Width, Height, Side;     // the picture, the page
  int32_t X, Y;                    // a point of the picture
  BmpkitPlacement Placed;          // where the picture lies
  int32_t PageX, PageY;            // where the point lands
};

TEST(KitFit, PicturesAndTheirPointsOnEveryPageSize) {
  const std::vector<Case> cases = {
      {64, 64, 32, 4, 2, {32, 32, 0, 0}, 2, 1},       // the arrow users named
      {64, 64, 16, 63, 63, {16, 16, 0, 0}, 15, 15},   // the last pixel stays on the page
      {256, 256, 255, 255, 0, {255, 255, 0, 0}, 254, 0},
      {16, 16, 48, 15, 1, {48, 48, 0, 0}, 45, 3},     // enlarged: the pixel's first
      {64, 20, 32, 50, 19, {32, 10, 0, 11}, 25, 20},  // wider: centred down
      {20, 64, 32, 3, 60, {10, 32, 11, 0}, 12, 30},   // taller: centred across
      {300, 7, 16, 299, 6, {16, 1, 0, 7}, 15, 7},     // the short side at least 1
      {3, 2, 24, 1, 1, {24, 16, 0, 4}, 8, 12},        // 2 * 24 / 3: exact
      {40, 30, 16, 0, 0, {16, 12, 0, 2}, 0, 2},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.Width) + "x" + std::to_string(c.Height) + " on " +
                             std::to_string(c.Side);
    BmpkitPlacement placed{};
    ASSERT_EQ(bmpkit_fit_square(c.Width, c.Height, c.Side, &placed), FLT_SUCCESS) << what;
    EXPECT_EQ(placed.width, c.Placed.width) << what;
    EXPECT_EQ(placed.height, c.Placed.height) << what;
    EXPECT_EQ(placed.left, c.Placed.left) << what;
    EXPECT_EQ(placed.top, c.Placed.top) << what;
    int32_t x = -1, y = -1;
    ASSERT_EQ(bmpkit_place_point(c.X, c.Y, c.Width, c.Height, &placed, &x, &y), FLT_SUCCESS) << what;
    EXPECT_EQ(x, c.PageX) << what;
    EXPECT_EQ(y, c.PageY) << what;
  }
}

TEST(KitFit, MisusesAreBadRequests) {
  BmpkitPlacement placed{16, 16, 0, 0};
  int32_t x = 0, y = 0;
  const std::vector<int32_t> codes = {
      bmpkit_fit_square(0, 16, 16, &placed),
      bmpkit_fit_square(16, 16, 0, &placed),
      bmpkit_fit_square(16, 16, 16, nullptr),
      bmpkit_place_point(16, 0, 16, 16, &placed, &x, &y),
      bmpkit_place_point(0, -1, 16, 16, &placed, &x, &y),
      bmpkit_place_point(0, 0, 0, 16, &placed, &x, &y),
      bmpkit_place_point(0, 0, 16, 16, nullptr, &x, &y),
      bmpkit_place_point(0, 0, 16, 16, &placed, nullptr, &y),
  };
  for (size_t k = 0; k < codes.size(); ++k) {
    EXPECT_EQ(codes[k], FLT_ERR_INVALID_PARAMETER) << "case " << k;
    EXPECT_EQ(bmpkit_kind_of(codes[k]), BMPKIT_KIND_BAD_REQUEST) << "case " << k;
  }
  ASSERT_EQ(bmpkit_place_point(16, 0, 16, 16, &placed, &x, &y), FLT_ERR_INVALID_PARAMETER);
  EXPECT_NE(std::string(bmpkit_last_error()).find("16,0 lies outside the 16 x 16 picture"), std::string::npos)
      << bmpkit_last_error();
}

}  // namespace
