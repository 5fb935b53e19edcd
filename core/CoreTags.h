// Every allocation and tracked handle carries the caller's line and this
// source tag, so the host can say where a leak came from.
#pragma once

#include "Core.h"

#define BMP_SOURCE_TAG u".\\common\\Bmp"

#define BMP_ALLOC(count, size) CoreAlloc((count), (size), __LINE__, BMP_SOURCE_TAG)
#define BMP_FREE(block) CoreFree((block), __LINE__, BMP_SOURCE_TAG)
#define BMP_TRACK_HANDLE(kind, handle) CoreTrackHandle((kind), (handle), __LINE__, BMP_SOURCE_TAG)
#define BMP_FREE_HANDLE(handle) CoreFreeHandle((handle), __LINE__, BMP_SOURCE_TAG)
#define BMP_FREE_GLOBAL(handle) CoreFreeGlobal((handle), __LINE__, BMP_SOURCE_TAG)
