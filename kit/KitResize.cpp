// The kit's resize: separable, premultiplied, Catmull-Rom. Of the filters
// tried on photographs it comes closest to the box-filtered picture at icon
// sizes (closer than Pillow's Lanczos and bicubic), without Lanczos's
// ringing at hard edges.
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "KitInternal.h"
#include "bmpkit_resize.h"

using bmpkit::Fail;
using bmpkit::Succeed;

namespace {

constexpr double kSupport = 2.0;  // the cubic's reach, in source pixels at scale 1

// The weight is 1 at distance 0 and 0 at distances 1 and 2, where the pieces meet. Between 1 and 2
// it is negative, for example -0.0625 at 1.5, so a weighted sum can leave the 0 to 255 range.
double CatmullRom(double x) {
  x = std::fabs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

// Each output pixel's source span along one axis and its normalised weights.
struct Taps {
  // Output pixel o reads Count[o] source pixels from Start[o] on, with weights from Weights[o *
  // Stride]; slots beyond Count[o] are not read.
  std::vector<int32_t> Start, Count;
  std::vector<float> Weights;  // Stride per output pixel
  size_t Stride = 0;
};

void MakeTaps(int32_t in, int32_t out, Taps* taps) {
  const double scale = static_cast<double>(in) / out;
  // Shrinking stretches the filter over more source pixels so that none is skipped; enlarging
  // keeps the plain reach of 2. From 8 pixels to 2, scale is 4, reach 8 and Stride 18.
  const double widen = scale > 1 ? scale : 1;
  const double reach = kSupport * widen;
  taps->Stride = static_cast<size_t>(std::ceil(reach)) * 2 + 2;
  taps->Start.resize(static_cast<size_t>(out));
  taps->Count.resize(static_cast<size_t>(out));
  taps->Weights.assign(static_cast<size_t>(out) * taps->Stride, 0.0f);
  for (int32_t o = 0; o < out; ++o) {
    // Pixel centres lie at half positions in both pictures. From 2 pixels to 4, output 0 is
    // centred at 0.25 in the source.
    const double centre = (o + 0.5) * scale;
    int64_t lo = static_cast<int64_t>(std::floor(centre - reach));
    int64_t hi = static_cast<int64_t>(std::ceil(centre + reach));
    if (lo < 0) lo = 0;
    if (hi > in) hi = in;
    // Rounding both ends outwards adds less than 2 to twice the reach, which Stride allows for;
    // this limit keeps the writes inside the pixel's own slots regardless.
    if (hi - lo > static_cast<int64_t>(taps->Stride)) hi = lo + static_cast<int64_t>(taps->Stride);
    float* weights = &taps->Weights[static_cast<size_t>(o) * taps->Stride];
    // Dividing by the sum keeps flat areas at their value, also where the picture's edge cuts the
    // span. For the centre at 0.25 above, the weights 0.867 and -0.070 become 1.088 and -0.088.
    double sum = 0;
    for (int64_t i = lo; i < hi; ++i) {
      const double w = CatmullRom((static_cast<double>(i) + 0.5 - centre) / widen);
      weights[i - lo] = static_cast<float>(w);
      sum += w;
    }
    // The span always holds the nearest source pixel, whose weight is the largest.
    if (sum != 0)
      for (int64_t i = lo; i < hi; ++i) weights[i - lo] = static_cast<float>(weights[i - lo] / sum);
    taps->Start[static_cast<size_t>(o)] = static_cast<int32_t>(lo);
    taps->Count[static_cast<size_t>(o)] = static_cast<int32_t>(hi - lo);
  }
}

// Clamps before the cast, because converting a float outside the byte's range is undefined; the
// filter's negative weights do produce such values.
uint8_t Channel(float v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v + 0.5f);
}

// Expects sizes of at least 1, source rows without padding and a stride of at least outWidth * 4
// bytes. Allocation failures leave as exceptions, before the first byte of out is written.
void Resize(const uint8_t* rgba, int32_t width, int32_t height, uint8_t* out, int32_t outWidth,
            int32_t outHeight, size_t stride) {
  Taps across, down;
  MakeTaps(width, outWidth, &across);
  MakeTaps(height, outHeight, &down);
  const size_t ow = static_cast<size_t>(outWidth);
  // Rows scaled across, premultiplied, then columns down.
  std::vector<float> row(static_cast<size_t>(width) * 4);
  // Holds every source row at the output width, four floats per pixel, so memory grows with the
  // source height as well as the output width.
  std::vector<float> across_rows(ow * static_cast<size_t>(height) * 4);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* source = rgba + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
      // Colours are weighted by their alpha so that transparent pixels do not bleed into their
      // neighbours. A red of 200 at alpha 51 is summed as 40, and the second pass gets 200 back as
      // 40 * 255 / 51.
      const float alpha = source[x * 4 + 3];
      const float share = alpha / 255.0f;
      for (size_t c = 0; c < 3; ++c) row[x * 4 + c] = source[x * 4 + c] * share;
      row[x * 4 + 3] = alpha;
    }
    float* target = &across_rows[static_cast<size_t>(y) * ow * 4];
    for (size_t o = 0; o < ow; ++o) {
      const float* weights = &across.Weights[o * across.Stride];
      const float* from = &row[static_cast<size_t>(across.Start[o]) * 4];
      float sum[4] = {0, 0, 0, 0};
      for (int32_t i = 0; i < across.Count[o]; ++i)
        for (size_t c = 0; c < 4; ++c) sum[c] += weights[i] * from[static_cast<size_t>(i) * 4 + c];
      std::memcpy(target + o * 4, sum, sizeof sum);
    }
  }
  for (int32_t y = 0; y < outHeight; ++y) {
    const float* weights = &down.Weights[static_cast<size_t>(y) * down.Stride];
    const size_t first = static_cast<size_t>(down.Start[static_cast<size_t>(y)]);
    uint8_t* target = out + static_cast<size_t>(y) * stride;
    for (size_t o = 0; o < ow; ++o) {
      float sum[4] = {0, 0, 0, 0};
      for (int32_t i = 0; i < down.Count[static_cast<size_t>(y)]; ++i) {
        // Steps down one column: each further tap lies a whole row of ow pixels on.
        const float* from = &across_rows[((first + static_cast<size_t>(i)) * ow + o) * 4];
        for (size_t c = 0; c < 4; ++c) sum[c] += weights[i] * from[c];
      }
      // Colours from the alpha as summed, not as rounded.
      const uint8_t alpha = Channel(sum[3]);
      // A rounded alpha of 1 or more means sum[3] is at least 0.5, so the division never meets
      // zero; fully transparent pixels are stored as all zeros.
      for (size_t c = 0; c < 3; ++c) target[o * 4 + c] = alpha == 0 ? 0 : Channel(sum[c] * 255.0f / sum[3]);
      target[o * 4 + 3] = alpha;
    }
  }
}

}  // namespace

extern "C" BMPKIT_API int32_t bmpkit_resize_rgba(const uint8_t* rgba, int32_t width, int32_t height,
                                                 uint8_t* out, int32_t out_width, int32_t out_height,
                                                 int32_t out_stride) {
  if (rgba == nullptr || out == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no picture to resize");
  if (width < 1 || height < 1 || out_width < 1 || out_height < 1)
    return Fail(FLT_ERR_INVALID_PARAMETER, "a resize to or from no pixels");
  // Computed in 64 bits, as four times a large out_width would overflow an int32_t.
  const uint64_t rowBytes = static_cast<uint64_t>(out_width) * 4;
  if (out_stride < 0 || (out_stride != 0 && static_cast<uint64_t>(out_stride) < rowBytes))
    return Fail(FLT_ERR_INVALID_PARAMETER, "the output rows are shorter than the output width");
  // A stride of 0 asks for packed rows; with a larger one, the bytes between rows are left
  // untouched.
  const size_t stride = out_stride != 0 ? static_cast<size_t>(out_stride) : static_cast<size_t>(rowBytes);
  // An equal size is copied byte for byte, which also keeps the colours of fully transparent
  // pixels that Resize would set to zero.
  if (width == out_width && height == out_height) {
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(out + static_cast<size_t>(y) * stride, rgba + static_cast<size_t>(y) * rowBytes,
                  static_cast<size_t>(rowBytes));
    return Succeed();
  }
  // Exceptions are turned into an error code here so that none reaches a caller through the C
  // interface.
  try {
    Resize(rgba, width, height, out, out_width, out_height, stride);
  } catch (const std::exception&) {  // bad_alloc, or a length no vector holds
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
  return Succeed();
}
