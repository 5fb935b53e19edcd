// imgcore beyond the core operations: what a host and the tests need to hand
// files to the filter, look at bitmaps, and watch and break the core.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "../core/Core.h"
#include "../core/CoreGlobal.h"

// A file the host hands to the filter: its address is the FltFileHandle.
// Either a file on disk (Path) or a file in memory (Bytes), owned by the host.
struct ImgFile {
  bool InMemory = false;
  std::string Path;            // on disk
  std::vector<uint8_t> Bytes;  // in memory
  bool Exists = true;          // in memory: an absent file until created
};

inline FltFileHandle ImgHandle(ImgFile* file) { return static_cast<FltFileHandle>(file); }

// Live objects, for leak checks.
struct ImgLiveCounts {
  int64_t Allocations;   // CoreAlloc blocks not yet freed
  int64_t Streams;       // open streams
  int64_t Bitmaps;       // descriptors holding storage
  int64_t GlobalBlocks;  // global-memory blocks not yet freed
  int64_t GlobalLocks;   // GlobalLock calls not yet unlocked
  int64_t Accesses;      // CoreAccessBitmap calls not yet released
};
CORE_API ImgLiveCounts ImgGetLiveCounts();
// Bytes that live CoreAlloc blocks were asked for, and the most that were
// live at once since the last reset: what a call held at its peak.
struct ImgAllocationBytes {
  uint64_t Live;
  uint64_t Peak;
};
CORE_API ImgAllocationBytes ImgGetAllocationBytes();
// Starts a new peak from the bytes live now.
CORE_API void ImgResetPeakAllocationBytes();
// "file:line" of every live allocation (file as tagged, UTF-16 narrowed).
CORE_API std::vector<std::string> ImgLiveAllocationTags();

// Largest block CoreAlloc and bitmap storage hand out (default 1 GiB): a
// host's guard against sizes claimed by hostile files.
CORE_API void ImgSetAllocationLimit(uint64_t bytes);

// Fault plan: the Nth call (from 1) of an operation class fails.
enum ImgOp : int32_t {
  IMG_OP_ANY = 0,  // every fallible call below counts
  IMG_OP_ALLOC,    // CoreAlloc gives null
  IMG_OP_OPEN,     // CoreOpenStream gives -1
  IMG_OP_READ,     // CoreRead comes up short
  IMG_OP_WRITE,    // CoreWrite comes up short
  IMG_OP_SEEK,     // CoreSeek gives -1
  IMG_OP_BITMAP,   // CoreInitBitmap/AllocBitmap/CreateBitmap/FillBitmap/AccessBitmap/GetRow/PutRow give 0
  IMG_OP_COUNT
};
// shortBy: for reads and writes, how many bytes fewer than asked move; a
// negative value (or one at least the count) moves 0 bytes.
CORE_API void ImgSetFault(ImgOp op, int64_t nth, int32_t shortBy);
CORE_API void ImgClearFault();
CORE_API bool ImgFaultFired();
// Calls of op since the last ImgResetCounts (or ImgSetFault).
CORE_API int64_t ImgCallCount(ImgOp op);
CORE_API void ImgResetCounts();
// Called when a fault fires: a place to break on in a debugger.
extern "C" CORE_API void ImgFaultBreakpoint();

// The other action of the fault plan: at the Nth call (from 1) of op the
// process ends at once with IMG_STOP_EXIT_STATUS, before the call does
// anything, as a kill or a crash would end it: nothing still buffered in a
// stream is written, no destructor or exit handler runs. It replaces any
// fault armed before, as ImgSetFault replaces a stop.
enum : int32_t { IMG_STOP_EXIT_STATUS = 86 };
CORE_API void ImgSetStop(ImgOp op, int64_t nth);
// A process under test is told where to stop by its environment, read once
// when imgcore is loaded:
//   IMGCORE_STOP_AT=N        the Nth fallible call of any class
//   IMGCORE_STOP_AT=CLASS:N  the Nth of one class: alloc, open, read, write,
//                            seek or bitmap
// N is a decimal number from 1. A value of any other form arms nothing, so a
// check should see the stop status where it expects one.
#define IMG_STOP_ENVIRONMENT "IMGCORE_STOP_AT"

// The least alpha that imgcore's MakeMask draws; below it a 32-bit
// source's pixel is transparent in the mask.
enum : uint8_t { IMG_MASK_DRAWN_ALPHA = 128 };

// The callback table: by default imgcore's own ApplyMask and MakeMask;
// a host or a test can replace either or set it null.
CORE_API void ImgSetApplyMaskCallback(ApplyMaskCallbackFn callback);
CORE_API void ImgSetMakeMaskCallback(MakeMaskCallbackFn callback);
CORE_API void ImgRestoreDefaultCallbacks();
CORE_API ApplyMaskCallbackFn ImgDefaultApplyMaskCallback();
CORE_API MakeMaskCallbackFn ImgDefaultMakeMaskCallback();

// Direct access to a bitmap's storage row (null when there is none or the
// row is outside the bitmap).
CORE_API uint8_t* ImgBitmapRow(ImageDescriptor* image, int32_t row);
// Transparency of a bitmap's storage row, one byte per pixel (1 transparent),
// set by the ApplyMask callback; null while no mask was applied.
CORE_API const uint8_t* ImgTransparencyRow(const ImageDescriptor* image, int32_t row);
