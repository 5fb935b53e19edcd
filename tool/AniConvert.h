// bmptool convert of an animated cursor: an animated PNG of its steps, or
// its frames one by one (PNG pictures, or the icon and cursor files they are).
#pragma once

#include <stdint.h>

#include <string>

// format: the target's format code (0 PNG, FMT_ICO, FMT_CUR, ...); page 0:
// the whole animation, else that frame (allFrames: every frame, into OUT
// with -1, -2, ... before its extension). The exit status; the summary (or
// the failure) is printed.
int ConvertAnimatedCursor(const std::string& in, const std::string& out, int32_t format, int32_t page,
                          bool allFrames, bool quiet);
