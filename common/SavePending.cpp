// Placeholder until saving is built.
#include "Bmp.h"
#include "Save.h"
// Each save attempt ends at once with FLT_FAILURE; the request is neither read nor changed.
int32_t SaveImageFile(SaveRequest*) { return FLT_FAILURE; }
ImageDescriptor* CreateSaveMask(ImageDescriptor*) { return nullptr; }
void InvertBytes(uint8_t*, int32_t) {}
void FreeSaveMask(ImageDescriptor*) {}
bool WritePalette(CoreStream, const uint8_t*, uint32_t) { return false; }
