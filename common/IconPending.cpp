// Placeholder until icon pages are built.
#include "Bmp.h"
#include "Icon.h"
// Every icon operation here fails at once with an error code, leaving its request unread.
int32_t DeleteIconPage(DeletePageRequest*) { return FLT_FAILURE; }
int32_t LoadPngIconImage(LoadRequest*, CoreStream, const uint8_t*) { return FLT_FAILURE; }
int32_t SavePngIconFile(SaveRequest*) { return FLT_FAILURE; }
// Closes the stream even though it fails, so the caller must not use or close it afterwards.
int32_t WritePngIconEntry(SaveRequest*, CoreStream stream, int64_t) { CoreCloseStream(stream); return FLT_FAILURE; }
int32_t SaveIconPage(SaveRequest*) { return FLT_ERR_CREATE; }
int32_t MoveFileRegion(CoreStream, uint32_t, uint32_t) { return FLT_FAILURE; }
