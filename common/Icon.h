// Icon pages: PNG-compressed icon images, page deletion, the file region mover
// and the multi-page icon save.
#pragma once

#include <stdint.h>

#include "../core/Core.h"
#include "../filter/FilterRecords.h"

// Loads the PNG image of one directory entry (16 bytes as read from the
// file). The stream stays open; the load driver closes it.
int32_t LoadPngIconImage(LoadRequest* request, CoreStream stream, const uint8_t* entry);
// Writes a new icon file holding one PNG image.
int32_t SavePngIconFile(SaveRequest* request);
// Writes the entry of a new PNG image at entryPosition and appends the PNG
// stream; closes the stream on every path.
int32_t WritePngIconEntry(SaveRequest* request, CoreStream stream, int64_t entryPosition);

// Moves every byte from source to the end of the file so that it starts at
// destination; the file shrinks or grows accordingly.
int32_t MoveFileRegion(CoreStream stream, uint32_t source, uint32_t destination);

// Inserts, appends or replaces a page of an existing icon or cursor file.
// FLT_ERR_CREATE: there is no icon file to change.
int32_t SaveIconPage(SaveRequest* request);
