// Windows global memory, which the host's PNG encoder hands the filter.
// On Windows the CoreGlobal calls are the system's own (GlobalAlloc, ...);
// elsewhere the imaging core supplies them with the same meaning, under
// these names only, so that no program off Windows sees the system's names.
#pragma once

#include "Core.h"

// The flags of CoreGlobalAlloc, with the values of GMEM_MOVEABLE and GMEM_ZEROINIT.
FLT_ENUM(uint32_t) { CORE_GMEM_MOVEABLE = 0x2, CORE_GMEM_ZEROINIT = 0x40 };

#if defined(_WIN32)
// Only the memory calls are wanted: no GDI macros (BI_RGB, ...) over our own
// names, no min/max macros over std::min and std::max.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOGDI
#define NOGDI
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

static inline FltGlobalHandle CoreGlobalAlloc(uint32_t flags, uintptr_t bytes) {
  return GlobalAlloc(flags, bytes);
}
static inline void* CoreGlobalLock(FltGlobalHandle block) { return GlobalLock(block); }
// 1 while the block stays locked, else 0.
static inline int32_t CoreGlobalUnlock(FltGlobalHandle block) {
  return GlobalUnlock(block) ? 1 : 0;
}
static inline FltGlobalHandle CoreGlobalFree(FltGlobalHandle block) { return GlobalFree(block); }
static inline uintptr_t CoreGlobalSize(FltGlobalHandle block) { return GlobalSize(block); }
#else
#ifdef __cplusplus
extern "C" {
#endif
CORE_API FltGlobalHandle CoreGlobalAlloc(uint32_t flags, uintptr_t bytes);
CORE_API void* CoreGlobalLock(FltGlobalHandle block);
// 1 while the block stays locked, else 0.
CORE_API int32_t CoreGlobalUnlock(FltGlobalHandle block);
// Null once freed; the handle itself when it is no block of CoreGlobalAlloc.
CORE_API FltGlobalHandle CoreGlobalFree(FltGlobalHandle block);
CORE_API uintptr_t CoreGlobalSize(FltGlobalHandle block);
#ifdef __cplusplus
}
#endif
#endif
