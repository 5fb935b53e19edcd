// bmptool's save side: the host conversion callbacks and the PNG encoder
// callback that fltSave calls, and one call that saves a HostImage.
#pragma once

#include <stdint.h>

#include <string>

#include "FilterModule.h"
#include "HostImage.h"

struct SaveChoice {
  int32_t Format = 0;
  int32_t BitsPerPixel = 0;  // 0: default
  int32_t Page = 0;
  uint32_t PageFlags = 0;
  bool PngPages = false;     // page operations write FMT_ICO_PNG pages
};

// 0 on success, else the filter's result code (with error naming it). A
// filter result of 0 (FLT_FAILURE) comes back as SAVE_RESULT_FAILURE so that
// it cannot be taken for success.
// What a save wrote: the filter writes an RLE format at other depths uncompressed.
struct SaveOutcome {
  int32_t Format = 0;
  int32_t BitsPerPixel = 0;
  bool KeptAlpha = false;  // a 32-bit file whose pixels carry the alpha
};

// The file written is writePath; messages name outPath, the file the user
// named. outcome (may be null) receives the format and depth written.
int SaveHostImage(const FilterModule& module, const HostImage& image, const std::string& outPath,
                  const std::string& writePath, const SaveChoice& choice, std::string* error,
                  SaveOutcome* outcome = nullptr);
enum : int { SAVE_RESULT_FAILURE = -1000000 };

// The depth a save uses when none is asked for: the source's own, 24 for
// sources the format cannot hold, and 32 only where the format keeps alpha;
// 32 for a picture with alpha wherever the filter keeps it.
int32_t DefaultSaveDepth(int32_t format, int32_t sourceBits, bool hasAlpha = false);
// Whether any pixel of the picture is not opaque.
bool HasAlpha(const HostImage& image);

// The host callbacks, exposed for tests of the host itself.
int32_t FLT_CALL HostConvertCallback(ImageDescriptor* source, ImageDescriptor** converted,
                                     int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                                     int32_t arg6, FltHostValue hostParam1,
                                     FltHostValue hostParam2, uint8_t** paletteBlock);
int32_t FLT_CALL HostGetRowsCallback(ImageDescriptor* source, ImageDescriptor* converted,
                                     uint8_t* rowBuffer, int32_t row, int32_t rowCount,
                                     uint32_t flags, FltHostValue hostParam1,
                                     FltHostValue hostParam2, uint8_t* paletteBlock);
int32_t FLT_CALL HostReleaseCallback(ImageDescriptor* source, ImageDescriptor** converted,
                                     uint32_t* flags, uint8_t** rowBuffer,
                                     uint8_t** paletteBlock);
int32_t FLT_CALL HostPngSaveCallback(FltGlobalHandle* block, ImageDescriptor* image,
                                     int32_t format, int32_t bits, int32_t arg5, uint32_t* size,
                                     int32_t arg7);
