// The caller's requests checked before anything is read or written: a
// value the kit does not know (a format, an edit kind, a pixel layout) or a
// picture that contradicts itself is refused as a bad request, never taken
// as some default.
#pragma once

#include <stdint.h>

#include "bmpkit.h"

namespace bmpkit {

// The formats bmpkit_save writes: those of the format table (bmpkit_formats).
bool IsSaveFormat(int32_t format);
// Each returns FLT_SUCCESS, or fails (Fail) with FLT_ERR_INVALID_PARAMETER
// and the value named.
int32_t CheckSaveChoice(const BmpkitSave* save);
int32_t CheckSaveFormat(int32_t format);
// The picture's layout value and, for indices, that each has its palette entry.
int32_t CheckPictureValues(const BmpkitImage* image);
// Headerless data: one of the raw formats, a size, and masks that select bits.
int32_t CheckRawRequest(const BmpkitRaw* raw);

}  // namespace bmpkit
