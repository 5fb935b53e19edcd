// What info and pages list show of an animated cursor: its frames, steps
// and rates, as the kit describes them.
#pragma once

#include <string>

#include "kit/bmpkit.h"

// True when the input starts as an animated cursor does.
bool IsAnimatedCursorFile(const BmpkitSource& source);
// The same of a file named on the command line ('-' is not one).
bool IsAnimatedCursorFile(const std::string& named);
// bmptool info of an .ani: a line for the file, then one per frame and per
// step; with json, one object. The exit status (0, or 1 when it is damaged).
int PrintAniDescription(const BmpkitSource& source, const std::string& shown, bool json);
// bmptool pages list of an .ani: a line (or JSON object) per frame, with its
// first page's size, depth and hotspot, then one per step.
int ListAniFrames(const BmpkitSource& source, const std::string& shown, bool json);
