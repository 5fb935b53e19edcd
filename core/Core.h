// The filter's view of the host's imaging core: streams, memory, palettes,
// bitmaps, global memory and the callback table. The host supplies these
// (here: our imgcore library); the filter never reaches the platform directly.
#pragma once

#include <stdint.h>

#include "../filter/FilterRecords.h"

#if defined(_WIN32)
#if defined(IMGCORE_BUILDING)
#define CORE_API __declspec(dllexport)
#else
#define CORE_API __declspec(dllimport)
#endif
#else
#define CORE_API __attribute__((visibility("default")))
#endif

// Stream access modes.
FLT_ENUM(int32_t) {
  STREAM_READ = 0,
  STREAM_READ_WRITE = 2,  // fails on an absent file
  STREAM_CREATE = 0x102,  // creates or truncates
};

// Seek origins.
FLT_ENUM(int32_t) {
  SEEK_FROM_START = 0,
  SEEK_FROM_CURRENT = 1,
  SEEK_FROM_END = 2,
};

// Kinds of CoreTrackHandle.
FLT_ENUM(int32_t) {
  TRACK_HANDLE = 1,  // released with CoreFreeHandle
  TRACK_GLOBAL = 3,  // released with CoreFreeGlobal
};

// The colour value of CoreFillBitmap that names palette index 1.
FLT_ENUM(uint32_t) { CORE_PALETTE_INDEX_1 = 0x1000001 };

// Callbacks that the imaging core supplies in the callback table.
typedef int32_t(FLT_CALL* ApplyMaskCallbackFn)(ImageDescriptor* image, int32_t arg2,
                                               ImageDescriptor* mask, int32_t arg4);
typedef int32_t(FLT_CALL* MakeMaskCallbackFn)(ImageDescriptor* source, ImageDescriptor* mask,
                                              int32_t descriptorSize);

FLT_ENUM(int32_t) {
  CORE_CALLBACK_SLOTS = 20,
  CORE_SLOT_APPLY_MASK = 2,
  CORE_SLOT_MAKE_MASK = 17,
};

// The table CoreGetCallbacks fills. Process-wide, refilled without a lock:
// every slot is atomic so concurrent refills and reads are not a data race.
// Only the filter reads it, so C sees the name alone.
#ifdef __cplusplus
#include <atomic>
struct CoreCallbackTable {
  std::atomic<void*> Slots[CORE_CALLBACK_SLOTS];
};
#else
typedef struct CoreCallbackTable CoreCallbackTable;
#endif

#ifdef __cplusplus
extern "C" {
#endif
CORE_API CoreStream CoreOpenStream(FltFileHandle file, int32_t mode, int32_t bufferSize);
CORE_API void CoreCloseStream(CoreStream stream);
CORE_API uint32_t CoreRead(CoreStream stream, void* buffer, uint32_t count);
CORE_API uint32_t CoreWrite(CoreStream stream, const void* buffer, uint32_t count);
CORE_API int64_t CoreSeek(CoreStream stream, int64_t offset, int32_t origin);

CORE_API void* CoreAlloc(uint32_t count, uint32_t size, int32_t line, const FltChar16* file);
CORE_API void CoreFree(void* block, int32_t line, const FltChar16* file);
CORE_API void CoreMemCopy(void* destination, const void* source, uint32_t count);
CORE_API void CoreMemFill(void* destination, int32_t value, uint32_t count);
CORE_API int32_t CoreMemCompare(const void* a, const void* b, uint32_t count);

CORE_API void CoreTrackHandle(int32_t kind, FltGlobalHandle handle, int32_t line,
                              const FltChar16* file);
CORE_API void CoreFreeHandle(FltGlobalHandle handle, int32_t line, const FltChar16* file);
CORE_API void CoreFreeGlobal(FltGlobalHandle handle, int32_t line, const FltChar16* file);

CORE_API void CoreSetPalette(ImageDescriptor* image, const uint8_t* entries, int32_t count);
CORE_API void CoreDefaultPalette(uint8_t* entries, int32_t bitsPerPixel);

CORE_API int32_t CoreInitBitmap(ImageDescriptor* image, int32_t descriptorSize, int32_t width,
                                int32_t height, int32_t bitsPerPixel);
// Bitmap storage. storageType 1 asks for storage in plain memory, the only kind
// the filter asks for; the reserved arguments are always 0. Row indices
// follow the descriptor's ViewPerspective: with VIEW_BOTTOM_LEFT, row 0 is the
// bottom row of the picture.
CORE_API int32_t CoreAllocBitmap(ImageDescriptor* image, int32_t storageType);
CORE_API int32_t CoreCreateBitmap(ImageDescriptor* image, int32_t descriptorSize,
                                  int32_t storageType, int32_t width, int32_t height,
                                  int32_t bitsPerPixel, int32_t reserved7, const uint8_t* palette,
                                  int32_t viewPerspective, int32_t reserved10, int32_t reserved11);
CORE_API int32_t CoreFillBitmap(ImageDescriptor* image, uint32_t color);
CORE_API int32_t CoreAccessBitmap(ImageDescriptor* image);
CORE_API int32_t CoreReleaseBitmap(ImageDescriptor* image);
CORE_API int32_t CoreGetRow(ImageDescriptor* image, uint8_t* buffer, int32_t row, uint32_t count);
CORE_API int32_t CorePutRow(ImageDescriptor* image, const uint8_t* buffer, int32_t row,
                            uint32_t count);
CORE_API int32_t CoreFreeBitmap(ImageDescriptor* image);

CORE_API void CoreGetCallbacks(CoreCallbackTable* table);
#ifdef __cplusplus
}
#endif
