// Plain words for every result code, in C and C++: what bmptool, the kit and
// any host print beside a code. Header-only, so the module exports nothing
// more than its four entry points. docs/result-codes.md gives each code's
// typical causes.
#pragma once

#include <stdint.h>

#include "FilterCodes.h"

// A static string, never null; "unknown error" for a code of no entry point
// (a host callback's own failure code comes back unchanged).
static inline const char* fltResultText(int32_t code) {
  switch (code) {
    case FLT_SUCCESS: return "success";
    case FLT_FAILURE: return "image header of an unsupported size";
    case FLT_ERR_NO_MEMORY: return "out of memory";
    case FLT_ERR_SEEK: return "cannot seek in the file";
    case FLT_ERR_WRITE: return "cannot write the file";
    case FLT_ERR_READ: return "cannot read the file (truncated or damaged)";
    case FLT_ERR_FORMAT: return "not a file of a handled kind";
    case FLT_ERR_OPEN: return "cannot open the file";
    case FLT_ERR_ICON_SIZE: return "image too large for an icon or cursor";
    case FLT_ERR_INVALID_PARAMETER: return "invalid request";
    case FLT_ERR_CREATE: return "cannot create the file";
    case FLT_ERR_BITS_PER_PIXEL: return "bit depth not supported";
    case FLT_ERR_PAGE_RANGE: return "page number out of range";
    case FLT_ERR_LAST_PAGE: return "cannot delete the only page";
    default: return "unknown error";
  }
}
