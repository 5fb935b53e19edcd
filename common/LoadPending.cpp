// Placeholder until loading is built.
#include "Bmp.h"
int32_t LoadImageFile(LoadRequest*) { return FLT_FAILURE; }
