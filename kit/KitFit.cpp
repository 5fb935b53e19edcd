// A picture fitted on a page, and a point of it carried along (bmpkit_fit.h).
#include <algorithm>
#include <string>

#include "KitInternal.h"
#include "bmpkit_fit.h"

using namespace bmpkit;

namespace {

// Scales a picture so that its longer side fills a square page, centres it, and maps a pixel of
// the picture to its place on that page. The placement the first call fills is what the second one
// takes, along with the same picture size. Bad arguments are refused before anything is written.
int32_t Refuse(const std::string& reason) {
  return FailNoting(FLT_ERR_INVALID_PARAMETER, reason, BMPKIT_KIND_BAD_REQUEST, "");
}

}  // namespace

BMPKIT_API int32_t bmpkit_fit_square(int32_t width, int32_t height, int32_t side, BmpkitPlacement* placed) {
  if (placed == nullptr) return Refuse("no placement given");
  if (width < 1 || height < 1 || side < 1)
    return Refuse("cannot fit a " + std::to_string(width) + " x " + std::to_string(height) + " picture on a " +
                  std::to_string(side) + "-pixel page");
  // In whole numbers, so that every caller rounds alike: the shorter side
  // to the nearest pixel.
  const int64_t longest = std::max(width, height);
  // Adding half the divisor rounds to nearest: 300 x 200 on 64 gives a height of (25600 + 300) /
  // 600 = 43. The floor of 1 keeps a 1000 x 1 picture visible on 16, where the division gives 0.
  placed->width = std::max<int32_t>(1, static_cast<int32_t>((int64_t{width} * side * 2 + longest) / (2 * longest)));
  placed->height = std::max<int32_t>(1, static_cast<int32_t>((int64_t{height} * side * 2 + longest) / (2 * longest)));
  // An odd spare pixel goes right or below: 43 rows on 64 start at 10 and leave 11 under them.
  placed->left = (side - placed->width) / 2;
  placed->top = (side - placed->height) / 2;
  return Succeed();
}

BMPKIT_API int32_t bmpkit_place_point(int32_t x, int32_t y, int32_t width, int32_t height,
                                      const BmpkitPlacement* placed, int32_t* page_x, int32_t* page_y) {
  if (placed == nullptr || page_x == nullptr || page_y == nullptr) return Refuse("no placement or point given");
  if (width < 1 || height < 1 || placed->width < 1 || placed->height < 1)
    return Refuse("a picture or placement below 1 pixel");
  // The strict upper bound keeps the result inside the placement: row 199 of 200 on 43 rows from
  // 10 gives 10 + 42 = 52, the last one.
  if (x < 0 || y < 0 || x >= width || y >= height)
    return Refuse("the point " + std::to_string(x) + "," + std::to_string(y) + " lies outside the " +
                  std::to_string(width) + " x " + std::to_string(height) + " picture");
  *page_x = static_cast<int32_t>(placed->left + int64_t{x} * placed->width / width);
  *page_y = static_cast<int32_t>(placed->top + int64_t{y} * placed->height / height);
  return Succeed();
}
