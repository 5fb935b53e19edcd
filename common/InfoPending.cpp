// Placeholder until the information query is built.
#include "Bmp.h"
int32_t InfoQuery(InfoRequest*) { return FLT_FAILURE; }
