// Windows global memory, which the host's PNG encoder hands the filter.
// On Windows these are the system's own calls; elsewhere the imaging core
// supplies stand-ins with the same meaning.
#pragma once

#include "Core.h"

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
#else
enum : uint32_t { GMEM_MOVEABLE = 0x2, GMEM_ZEROINIT = 0x40 };
extern "C" {
CORE_API FltGlobalHandle GlobalAlloc(uint32_t flags, uintptr_t bytes);
CORE_API void* GlobalLock(FltGlobalHandle block);
CORE_API int32_t GlobalUnlock(FltGlobalHandle block);
CORE_API FltGlobalHandle GlobalFree(FltGlobalHandle block);
CORE_API uintptr_t GlobalSize(FltGlobalHandle block);
}
#endif
