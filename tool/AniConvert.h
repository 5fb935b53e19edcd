// bmptool convert of an animated cursor: an animated PNG of its steps, or
// its frames one by one (PNG pictures, or the icon and cursor files they are).
#pragma once

#include <stdint.h>

#include <string>

#include "Input.h"

// format: the target's format code (FMT_PNG, FMT_ICO, FMT_CUR, ...); page 0:
// the whole animation, else that frame (allFrames: every frame, into OUT
// with -1, -2, ... before its extension). The exit status; the summary (or
// the failure) is printed.
int ConvertAnimatedCursor(const Input& input, const std::string& out, int32_t format, int32_t page,
                          bool allFrames, bool quiet);
