// The four entry points of the bmpfilter module.
#pragma once

#include "FilterCodes.h"
#include "FilterRecords.h"
#include "FilterResults.h"

#if defined(_WIN32)
#if defined(BMPFILTER_BUILDING)
#define FLT_EXPORT __declspec(dllexport)
#elif defined(BMPFILTER_STATIC)
#define FLT_EXPORT  // linked with the filter's objects, not with the DLL
#else
#define FLT_EXPORT __declspec(dllimport)
#endif
#else
#define FLT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif
FLT_EXPORT int32_t FLT_CALL fltInfo(InfoRequest* request);
FLT_EXPORT int32_t FLT_CALL fltLoad(LoadRequest* request);
FLT_EXPORT int32_t FLT_CALL fltSave(SaveRequest* request);
FLT_EXPORT int32_t FLT_CALL fltDeletePage(DeletePageRequest* request);
#ifdef __cplusplus
}
#endif

// Types of the entry points, for hosts that resolve them by name.
typedef int32_t(FLT_CALL* FltInfoFn)(InfoRequest*);
typedef int32_t(FLT_CALL* FltLoadFn)(LoadRequest*);
typedef int32_t(FLT_CALL* FltSaveFn)(SaveRequest*);
typedef int32_t(FLT_CALL* FltDeletePageFn)(DeletePageRequest*);
