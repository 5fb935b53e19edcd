// Where imgcore tells its testing library (libimgcore_testing, loaded only
// into test processes) what it does: each fallible call, the live objects
// and the blocks it hands out. The shipped library defines none of these:
// on ELF they are weak references, null unless a test process loaded the
// testing library; where there are no weak references across libraries
// (Windows DLLs) the testing sources are built into imgcore itself.
#pragma once

#include <stdint.h>

#include <string>

#include "imgcore.h"

#if defined(__ELF__) && !defined(IMGCORE_TESTING_LIBRARY)
#define IMG_TESTING_HOOK __attribute__((weak, visibility("default")))
#define IMG_TESTING_LOADED(hook) ((hook) != nullptr)
#else
#define IMG_TESTING_HOOK CORE_API
#define IMG_TESTING_LOADED(hook) true
#endif

// The live objects a leak check counts.
enum ImgLiveKind : int32_t {
  IMG_LIVE_ALLOCATIONS,
  IMG_LIVE_STREAMS,
  IMG_LIVE_BITMAPS,
  IMG_LIVE_GLOBAL_BLOCKS,
  IMG_LIVE_GLOBAL_LOCKS,
  IMG_LIVE_ACCESSES,
  IMG_LIVE_KINDS
};

extern "C" {
// One fallible call of class op (an ImgOp); true when the armed fault fires
// on it, with *shortBy (when given) how far a read or write falls short.
IMG_TESTING_HOOK bool ImgTestingCountCall(int32_t op, int32_t* shortBy);
IMG_TESTING_HOOK void ImgTestingCountLive(int32_t kind, int64_t delta);
// A CoreAlloc block given out (its size and the caller's tag) and taken back.
IMG_TESTING_HOOK void ImgTestingBlockGiven(const void* block, uint64_t bytes, int32_t line,
                                           const char16_t* file);
IMG_TESTING_HOOK void ImgTestingBlockTaken(const void* block);
}

namespace imgcore {

// An allocation's tag, file narrowed from UTF-16 to UTF-8 (a lone surrogate
// as '?'); built into imgcore and its testing library alike.
std::string NarrowTag(const char16_t* file);

}  // namespace imgcore
