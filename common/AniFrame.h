// A frame of an animated cursor, described and loaded through the icon
// readers, for a host that set LOAD_ANIMATED_CURSORS.
#pragma once

#include "../filter/FilterRecords.h"

// Whether the host asked for animated cursors.
inline bool AsksForAnimatedCursors(const LoadOptions* options) {
  return options != nullptr && (options->Flags & LOAD_ANIMATED_CURSORS) != 0;
}

// fltInfo of an .ani: the frame that Options->PageNumber selects (held to
// the frames, as an icon's page is) described as its icon file's first
// page; Format FMT_ANI, TotalPages the frames, PageNumber the frame.
int32_t DescribeAniFrame(InfoRequest* request);
// fltLoad of an .ani on its open stream: that frame's first page.
int32_t LoadAniFrame(LoadRequest* request, CoreStream stream);
