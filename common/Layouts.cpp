/*
 * Decides whether image data is a PNG stream by comparing its leading bytes with two accepted
 * signatures.
 */
#include "Layouts.h"

#include "../core/Core.h"

// No length is passed, so the caller must hold all 8 bytes.
bool IsPngSignature(const uint8_t* signature) {
  static const uint8_t kPng[PNG_SIGNATURE_SIZE] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static const uint8_t kPngVariant[PNG_SIGNATURE_SIZE] = {0x89, 0x50, 0x4E, 0x47,
                                                          0x0D, 0x0A, 0x0D, 0x05};
  return CoreMemCompare(signature, kPng, PNG_SIGNATURE_SIZE) == 0 ||
         CoreMemCompare(signature, kPngVariant, PNG_SIGNATURE_SIZE) == 0;
}
