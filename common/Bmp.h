// The bodies of the four entry points. Each lives in the unit of its
// subsystem: InfoQuery in Info, LoadImageFile in Load, SaveImageFile in Save,
// DeleteIconPage in Icon.
#pragma once

#include "../filter/FilterRecords.h"

int32_t InfoQuery(InfoRequest* request);
int32_t LoadImageFile(LoadRequest* request);
int32_t SaveImageFile(SaveRequest* request);
int32_t DeleteIconPage(DeletePageRequest* request);
