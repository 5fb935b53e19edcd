#include "Layouts.h"

#include "../core/Core.h"

bool IsPngSignature(const uint8_t* signature) {
  static const uint8_t kPng[PNG_SIGNATURE_SIZE] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static const uint8_t kPngVariant[PNG_SIGNATURE_SIZE] = {0x89, 0x50, 0x4E, 0x47,
                                                          0x0D, 0x0A, 0x0D, 0x05};
  return CoreMemCompare(signature, kPng, PNG_SIGNATURE_SIZE) == 0 ||
         CoreMemCompare(signature, kPngVariant, PNG_SIGNATURE_SIZE) == 0;
}

int32_t DpiFromPixelsPerMetre(int32_t pixelsPerMetre) {
  // 64-bit so that absurd header values cannot overflow; the result of any
  // 32-bit input fits in 32 bits again.
  return static_cast<int32_t>((static_cast<int64_t>(pixelsPerMetre) * 254 + 5000) / 10000);
}

uint32_t PixelsPerMetreFromDpi(int32_t dpi) {
  // Unsigned 32-bit on purpose: the written field wraps like the format's
  // other writers do for absurd resolutions.
  return (static_cast<uint32_t>(dpi) * 10000u + 127u) / 254u;
}
