// bmptool convert of an animated cursor: an animated PNG of its steps, or
// its frames one by one (PNG pictures, or the icon and cursor files they are).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "Input.h"

// What a conversion did: a summary line for each file written, a message
// for each failure. The caller prints them (a batch, after its progress).
struct AniOutcome {
  std::vector<std::string> Done;
  std::vector<std::string> Failures;
};

// format: the target's format code (FMT_PNG, FMT_ICO, FMT_CUR, ...); page 0:
// the whole animation, else that frame (allFrames: every frame, into OUT
// with -1, -2, ... before its extension); OUT "-" is standard output. 0 when
// everything was written, else 1.
int ConvertAnimatedCursor(const Input& input, const std::string& out, int32_t format, int32_t page,
                          bool allFrames, AniOutcome* outcome);
