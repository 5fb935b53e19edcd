// What info and pages list show of an animated cursor: its frames, steps
// and rates, as the kit describes them.
#pragma once

#include <string>

// True when the file starts as an animated cursor does.
bool IsAnimatedCursorFile(const std::string& path);
// bmptool info of an .ani: a line for the file, then one per frame and per
// step; with json, one object. The exit status (0, or 1 when it is damaged).
int PrintAniDescription(const std::string& path, const std::string& shown, bool json);
// bmptool pages list of an .ani: a line (or JSON object) per frame, with its
// first page's size, depth and hotspot, then one per step.
int ListAniFrames(const std::string& path, bool json);
