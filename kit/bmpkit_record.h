/* The module's own description record through the kit, for hosts that show
 * every field of it as fltInfo fills it (bmptool info), a refused file's
 * too: the module fills what it read before it refused (the format, a size
 * out of range, a bit count no load takes), where a failed bmpkit_info
 * leaves its record empty.
 *
 * The kit opens the source (an opened input, a path or bytes in memory),
 * asks the module with the flags of every kit description (every layout,
 * each pixel exactly) and the kit's PNG callback, and describes a PNG file
 * from its header chunks as the PNG callback does (Format FMT_PNG, no
 * pages). */
#ifndef BMPKIT_RECORD_H
#define BMPKIT_RECORD_H

#include "bmpkit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes page (from 1; a page past the last describes the last) into
 * record, whose StructSize the kit sets, and, when facts is not NULL, the
 * page's facts as bmpkit_info gives them (a PNG file's: its kind name, no
 * hotspot). FLT_SUCCESS, or the failure as bmpkit_info reports it
 * (bmpkit_last_failure: its kind and the refused feature). */
BMPKIT_API int32_t bmpkit_describe_record(const BmpkitSource* source, int32_t page,
                                          FileInfoRecord* record, BmpkitInfo* facts);

#ifdef __cplusplus
}
#endif

#endif
