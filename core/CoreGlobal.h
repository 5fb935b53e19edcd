// Windows global memory, which the host's PNG encoder hands the filter.
// On Windows these are the system's own calls; elsewhere the imaging core
// supplies stand-ins with the same meaning.
#pragma once

#include "Core.h"

#if defined(_WIN32)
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
